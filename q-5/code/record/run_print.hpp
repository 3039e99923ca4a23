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

// While it lives, the library's errors are held, not printed, and the error
// stop is off: the caller, which goes on after them, says what the run does
// instead, with the library's words (`last`).
class held_library_errors {
 public:
  held_library_errors();
  ~held_library_errors();
  held_library_errors(const held_library_errors&) = delete;
  held_library_errors& operator=(const held_library_errors&) = delete;
  // The last error held, as one line ("ROUTINE: TEXT; TEXT"); empty when none.
  std::string last() const;

 private:
  bool print_;
  bool stop_;
};

}  // namespace q5
