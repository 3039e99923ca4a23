#pragma once
// A line checked before its file is made: a writer that must not leave a
// file cut short by a non-number hands the numbers of the line, each with the
// name of its quantity, before it opens the file. Lines written to a result
// file are checked by the unit layer (record_io::write_formatted) anyway.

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

}  // namespace q5
