#pragma once
// Runs a process out of file descriptors, as a crowded system would: the
// limit is lowered and every descriptor under it taken, so that the next
// open fails with EMFILE. For a forked child only.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace descriptor_squeeze {

// Takes every descriptor under a limit of 64 and gives `spare` back; the
// descriptors held are returned for `release`.
inline std::vector<int> take_all(int spare = 0) {
  std::vector<int> held;
  rlimit limit{};
  EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 64);
  EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  for (int fd = dup(0); fd >= 0; fd = dup(0)) held.push_back(fd);
  EXPECT_EQ(errno, EMFILE);
  for (; spare > 0 && !held.empty(); --spare) {
    close(held.back());
    held.pop_back();
  }
  return held;
}

// The sanitizers' own checks need a descriptor or two: give them back before
// the checks.
inline void release(std::vector<int>& held) {
  for (const int fd : held) close(fd);
  held.clear();
}

}  // namespace descriptor_squeeze
