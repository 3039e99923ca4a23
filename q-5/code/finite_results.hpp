#pragma once
// The guard that keeps non-numbers out of the result files: a writer hands
// the numbers of a line, each with the name of its quantity, before it
// writes them.

#include <initializer_list>
#include <span>
#include <string_view>

#include "record_io/format.hpp"

namespace q5 {

// True when every real (and complex) item of `items` is finite. Else a fatal
// message from `routine`: "FILE: QUANTITY is not finite (VALUE): the run
// stops rather than write it", with `file` the result file and `names[i]`
// the quantity of items[i] ("column i + 1" when `names` is shorter), then the
// error stop; false with stop_on_error off. Items whose flag in `exempt` is
// set are not checked. No allocation on the finite path.
bool result_line_finite(std::string_view routine, std::string_view file, std::span<const record_io::item> items,
                        std::span<const std::string_view> names = {}, std::span<const bool> exempt = {});

// The same for the file open on unit `lun` (its path as the unit table
// holds it); always true for standard output, which is no result file.
bool result_line_finite(std::string_view routine, int lun, std::span<const record_io::item> items,
                        std::span<const std::string_view> names = {}, std::span<const bool> exempt = {});

// The records of a result line on unit `lun` (nothing for unit 0), its
// numbers checked first: nothing is written when one is not finite.
inline void write_checked_items(std::string_view routine, int lun, const record_io::compiled_format& f,
                                std::span<const record_io::item> items,
                                std::span<const std::string_view> names = {}) {
  if (lun != 0 && result_line_finite(routine, lun, items, names)) record_io::write_formatted(lun, f, items);
}
inline void write_checked_items(std::string_view routine, int lun, const record_io::compiled_format& f,
                                std::initializer_list<record_io::item> items,
                                std::span<const std::string_view> names = {}) {
  write_checked_items(routine, lun, f, std::span<const record_io::item>(items.begin(), items.size()), names);
}

}  // namespace q5
