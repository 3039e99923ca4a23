#pragma once
// The ways every stage of a run speaks: a line on standard output, a fatal
// message followed by the error stop, and the library's errors held where
// the run goes on after them.

#include <string>
#include <string_view>

namespace q5 {

// Shared by the stages: one line on standard output, flushed at once; and a
// fatal message from `routine`, the error stop when it is on, false else.
void run_print(std::string_view line);
bool run_fail(std::string_view routine, std::string_view line);

// While it lives, the library's errors are held, not printed: the caller,
// which goes on after them, says what the run does instead, with the
// library's words (`last`). With `stop_off` the error stop is off too (a
// search whose failure the caller reports); else an error that stops the run
// stops it still, and is printed as it stops.
class held_library_errors {
 public:
  explicit held_library_errors(bool stop_off = true);
  ~held_library_errors();
  held_library_errors(const held_library_errors&) = delete;
  held_library_errors& operator=(const held_library_errors&) = delete;
  // The last error held, as one line ("ROUTINE: TEXT; TEXT"); empty when none.
  std::string last() const;

 private:
  static void print_and_stop();
  bool print_;
  bool stop_;
  void (*hook_)();
  held_library_errors* outer_;
};

}  // namespace q5
