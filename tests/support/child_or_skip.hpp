#pragma once
// A test body in a forked child that may find the system unable to stage its
// case (no other user to become, a mechanism refused): it then says why and
// the test is skipped; else the child's checks decide the test.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace child_or_skip {

constexpr int skip_status = 77;

// Runs `f` (returning "" when it ran its checks, else why it could not) in a
// forked child. Returns the reason for a skip, "" when the child ran.
template <class F>
std::string run(F f) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    close(fds[0]);
    dup2(2, 1);
    const std::string why = f();
    if (!why.empty()) {
      if (write(fds[1], why.data(), why.size()) < 0) std::_Exit(2);
      std::_Exit(skip_status);
    }
    const ::testing::TestResult* result = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    for (int i = 0; i < result->total_part_count(); ++i) {
      const ::testing::TestPartResult& part = result->GetTestPartResult(i);
      if (part.failed()) std::fprintf(stderr, "%s:%d: %s\n", part.file_name(), part.line_number(), part.message());
    }
    std::fflush(nullptr);
    std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  close(fds[1]);
  std::string why;
  char buf[256];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) why.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == skip_status) return why.empty() ? "cannot stage the case" : why;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return {};
}

// The unprivileged user a root test process becomes so that file modes bind.
constexpr uid_t nobody = 65534;

// In a child: file modes bind from here on. Root (which modes do not bind)
// becomes `nobody`; another user is bound already. "" when done, else why not.
inline std::string drop_root() {
  if (geteuid() != 0) return {};
  if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
    return "root cannot become an unprivileged user here";
  return {};
}

}  // namespace child_or_skip
