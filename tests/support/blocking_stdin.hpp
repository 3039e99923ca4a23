#pragma once
// Standard input as a terminal that never answers: a pipe whose writing end
// stays open, so that a read waits for ever. For death tests of paths that
// must stop instead of waiting; the alarm only ends a child that waits, so
// that the test fails instead of hanging.

#include <unistd.h>

#include <cstdlib>

namespace test_support {

inline void stdin_that_never_answers() {
  int fd[2];
  if (::pipe(fd) != 0 || ::dup2(fd[0], STDIN_FILENO) < 0) std::_Exit(3);
  // fd[1] is kept open: a read of standard input would wait.
  ::alarm(60);
}

}  // namespace test_support
