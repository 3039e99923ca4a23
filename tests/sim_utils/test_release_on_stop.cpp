// Releases held for the life of a scope: run at a stop while the scope is
// open, whichever way the process ends, innermost scope first and once each;
// run when an exception leaves the scope; never after the scope has closed.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "sim_utils/misc/err_exit.hpp"

namespace {

using sim_utils::release_on_stop;

void say_inner() { std::fputs("[inner]", stderr); }
void say_outer() { std::fputs("[outer]", stderr); }
[[noreturn]] void closed_scope_released() { std::abort(); }

int released = 0;
void count_release() { ++released; }

TEST(ReleaseOnStop, AStopRunsTheOpenScopesInnermostFirstOnceEach) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* how;
    void (*stop)();
  } stops[] = {{"err_exit", [] { sim_utils::err_exit(); }}, {"exit", [] { std::exit(EXIT_FAILURE); }}};
  for (const auto& s : stops) {
    EXPECT_EXIT(
        {
          const release_on_stop outer(say_outer);
          { const release_on_stop closed(closed_scope_released); }
          const release_on_stop inner(say_inner);
          s.stop();
        },
        testing::ExitedWithCode(EXIT_FAILURE), "^\\[inner\\]\\[outer\\]$")
        << s.how;
  }
}

TEST(ReleaseOnStop, AnExceptionLeavingTheScopeReleasesAndANormalEndLeavesItToTheScope) {
  released = 0;
  { const release_on_stop scope(count_release); }
  EXPECT_EQ(released, 0);
  try {
    const release_on_stop scope(count_release);
    throw std::runtime_error("out of the scope");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(released, 1);
  // Caught inside the scope, the exception does not end it.
  {
    const release_on_stop scope(count_release);
    try {
      throw std::runtime_error("within the scope");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_EQ(released, 1);
}

}  // namespace
