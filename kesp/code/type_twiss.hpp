#pragma once
// The Twiss functions of an element as text.

#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Four lines (compact) or seven (full, with coupling and all dispersions),
// the phase in radians (1), degrees (2) or cycles (3); 0 lists nothing.
// With `lines` (grown as needed) `n_lines` receives the count; without, the
// lines go to standard output. Any other unit code delivers one error line.
void type_twiss(const ele_struct& ele, int frequency_units = 1, bool compact = false,
                sim_utils::string_array* lines = nullptr, int* n_lines = nullptr);

// The same lines appended to `out`, without trailing blanks; false when
// nothing was written (unit code 0).
bool type_twiss_lines(const ele_struct& ele, int frequency_units, bool compact, std::vector<std::string>& out);

}  // namespace kesp
