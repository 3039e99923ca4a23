#pragma once

namespace sim_utils {

// The error stop: calls err_exit_hook (once), runs the releases of the open
// release_on_stop scopes, closes every file open on units 30 to 60 (an
// unfinished atomic_replace file discarded), writes the stop lines to
// standard output and ends the process with a failure status.
[[noreturn]] void err_exit();

// A program's last word on an error stop, while its files are still open
// (nullptr: none). Cleared before it is called, so a stop inside it ends
// the process without calling it again.
inline void (*err_exit_hook)() = nullptr;

// A scope whose records hold counted links (a parse and its tables) gives
// them back however the process ends while it is open: err_exit, a stop
// that ends the process on its own (std::exit), or an exception that leaves
// the scope. The scope's own normal end releases them itself. Releases run
// innermost scope first, each at most once; a release must not stop.
class release_on_stop {
 public:
  explicit release_on_stop(void (*release)());
  ~release_on_stop();
  release_on_stop(const release_on_stop&) = delete;
  release_on_stop& operator=(const release_on_stop&) = delete;

  // Runs and forgets the release of every open scope, innermost first.
  static void release_all();

 private:
  void (*release_)();
  release_on_stop* outer_;
  int exceptions_;
};

}  // namespace sim_utils
