#pragma once
// A test body run in a child process: the child's checks decide its exit
// status, and its failures are written to stderr, which the parent shows.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace child_run {

template <class F>
void run(F f) {
  dup2(2, 1);
  f();
  const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
  for (int i = 0; i < result->total_part_count(); ++i) {
    const ::testing::TestPartResult& part = result->GetTestPartResult(i);
    if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
  }
  std::exit(::testing::Test::HasFailure() ? 1 : 0);
}

}  // namespace child_run

// A forked child: it inherits what the process holds.
#define IN_CHILD(...) EXPECT_EXIT(child_run::run([&] __VA_ARGS__), ::testing::ExitedWithCode(0), "")

// A child started afresh, running only this test: nothing that earlier tests
// of the process started (a library, its switches) is inherited.
#define IN_FRESH_CHILD(...)                                                              \
  do {                                                                                   \
    const std::string style_ = GTEST_FLAG_GET(death_test_style);                         \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                                      \
    EXPECT_EXIT(child_run::run([&] __VA_ARGS__), ::testing::ExitedWithCode(0), "");      \
    GTEST_FLAG_SET(death_test_style, style_);                                            \
  } while (0)
