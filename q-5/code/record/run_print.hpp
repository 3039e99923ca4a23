#pragma once
// The two ways every stage of a run speaks: a line on standard output, and
// a fatal message followed by the error stop.

#include <string_view>

namespace q5 {

// Shared by the stages: one line on standard output, flushed at once; and a
// fatal message from `routine`, the error stop when it is on, false else.
void run_print(std::string_view line);
bool run_fail(std::string_view routine, std::string_view line);

}  // namespace q5
