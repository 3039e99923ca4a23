#pragma once

namespace sim_utils {

// The error stop: closes every file open on units 30 to 60, writes the stop
// lines to standard output and ends the process with a failure status.
[[noreturn]] void err_exit();

}  // namespace sim_utils
