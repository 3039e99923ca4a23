#pragma once

namespace sim_utils {

// The error stop: calls err_exit_hook (once), closes every file open on
// units 30 to 60 (an unfinished atomic_replace file discarded), writes the stop lines to standard output and ends the
// process with a failure status.
[[noreturn]] void err_exit();

// A program's last word on an error stop, while its files are still open
// (nullptr: none). Cleared before it is called, so a stop inside it ends
// the process without calling it again.
inline void (*err_exit_hook)() = nullptr;

}  // namespace sim_utils
