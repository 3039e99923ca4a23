#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <vector>

#include <unistd.h>

#include "numerical/indexx.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

std::vector<int> iota1(int n) {
  std::vector<int> v(n);
  for (int i = 0; i < n; ++i) v[i] = i + 1;
  return v;
}

}  // namespace

TEST(Indexx, SmallAndTiedKeysGiveDocumentedOrder) {
  struct Case {
    std::vector<double> keys;
    std::vector<int> index;
  };
  const std::vector<Case> cases = {
      {{}, {}},
      {{4.5}, {1}},
      {{3, 1, 2}, {2, 3, 1}},
      // Up to 15 keys straight insertion keeps ties in input order.
      {std::vector<double>(15, 1.0), iota1(15)},
      {{2, 1, 2, 1, 2}, {2, 4, 1, 3, 5}},
      // Partitioning does not keep ties in input order.
      {std::vector<double>(16, 1.0), {1, 10, 15, 14, 13, 12, 11, 8, 9, 2, 7, 6, 5, 4, 3, 16}},
      {std::vector<double>(20, 1.0), {1, 12, 19, 18, 17, 16, 15, 14, 13, 10, 11, 2, 9, 8, 7, 6, 5, 4, 3, 20}},
  };
  for (const auto& c : cases) {
    std::vector<int> index(c.keys.size(), -7);
    indexx_dp(c.keys, index);
    EXPECT_EQ(index, c.index) << c.keys.size() << " keys";
    std::vector<int> ikeys(c.keys.begin(), c.keys.end());
    std::fill(index.begin(), index.end(), -7);
    indexx_i4b(ikeys, index);
    EXPECT_EQ(index, c.index) << c.keys.size() << " integer keys";
  }
}

TEST(Indexx, IntegerKeysCompareSigned) {
  std::vector<int> keys = {5, -3, 0};
  std::vector<int> index(3);
  indexx_i4b(keys, index);
  EXPECT_EQ(index, (std::vector<int>{2, 3, 1}));
}

TEST(Indexx, SortsLargeArraysWithManyTiesLeavingKeysAlone) {
  std::mt19937 gen(11);
  for (int n : {16, 17, 100, 5000}) {
    std::uniform_int_distribution<int> pick(-n / 4, n / 4);
    std::vector<int> ikeys(n);
    for (int& k : ikeys) k = pick(gen);
    std::vector<double> keys(ikeys.begin(), ikeys.end());
    for (double& k : keys) k *= 0.37;
    const std::vector<double> keys0 = keys;
    const std::vector<int> ikeys0 = ikeys;
    std::vector<double> sorted = keys;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int> isorted = ikeys;
    std::sort(isorted.begin(), isorted.end());

    // Keys and index as strided views into interleaved storage.
    std::vector<double> kstore(2 * n);
    for (int i = 0; i < n; ++i) kstore[2 * i] = keys[i];
    std::vector<int> istore(2 * n, -1);
    indexx_dp(crvec(kstore.data(), n, 2), ivec(istore.data(), n, 2));
    std::vector<int> index(n), iindex(n);
    for (int i = 0; i < n; ++i) {
      index[i] = istore[2 * i];
      EXPECT_EQ(istore[2 * i + 1], -1);
    }
    indexx_i4b(ikeys, iindex);

    EXPECT_EQ(keys, keys0);
    EXPECT_EQ(ikeys, ikeys0);
    for (const auto* idx : {&index, &iindex}) {
      std::vector<int> perm = *idx;
      std::sort(perm.begin(), perm.end());
      EXPECT_EQ(perm, iota1(n)) << n;
    }
    for (int i = 0; i < n; ++i) {
      EXPECT_EQ(keys[index[i] - 1], sorted[i]) << n << " " << i;
      EXPECT_EQ(ikeys[iindex[i] - 1], isorted[i]) << n << " " << i;
    }
  }
}

TEST(IndexxDeath, LengthMismatchReportsIndexxDpTagForBothKinds) {
  std::vector<double> keys(4, 1.0);
  std::vector<int> ikeys(4, 1);
  std::vector<int> index(3);
  const char* const msg = " nrerror: an assert_eq failed with this tag:indexx_dp\n";
  EXPECT_EXIT(stdout_to_stderr([&] { indexx_dp(keys, index); }), [](int) { return true; }, msg);
  EXPECT_EXIT(stdout_to_stderr([&] { indexx_i4b(ikeys, index); }), [](int) { return true; }, msg);
}
