#pragma once
// Death-test helpers. A death test matches only what the dying process
// writes to standard error, while the numerical stops write their messages to
// standard output; these join the one to the other inside the child.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

namespace numerical_test {

template <class F>
void stdout_to_stderr(F f) {
  std::fflush(stdout);
  dup2(STDERR_FILENO, STDOUT_FILENO);
  f();
}

// Expects f to stop the run with `text` among its messages.
template <class F>
void expect_stop(F f, const char* text) {
  EXPECT_EXIT(stdout_to_stderr(f), [](int) { return true; }, text);
}

}  // namespace numerical_test
