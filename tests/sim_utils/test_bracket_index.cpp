#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "sim_utils/math/bracket_index.hpp"

using namespace sim_utils;

TEST(BracketIndex, TableFromZeroGivesIntervalOrEnds) {
  const std::vector<double> s = {0, 1, 2};
  struct Case {
    double x;
    int ix;
  };
  const std::vector<Case> cases = {{-0.5, -1}, {0, 0}, {0.5, 0}, {1, 1}, {1.5, 1}, {2, 2}, {7, 2}};
  for (const auto& c : cases) {
    int ix = -99;
    bracket_index(s, 0, 2, c.x, ix);
    EXPECT_EQ(ix, c.ix) << "x = " << c.x;
  }
}

TEST(BracketIndex, EmptyAndSingleEntryTables) {
  const std::vector<double> s = {3.0};
  int ix = -99;
  bracket_index(s, 5, 4, 3.0, ix);
  EXPECT_EQ(ix, 4);
  bracket_index(s, 5, 5, 2.9, ix);
  EXPECT_EQ(ix, 4);
  bracket_index(s, 5, 5, 3.0, ix);
  EXPECT_EQ(ix, 5);
}

// Against std::upper_bound on ascending tables with repeated entries, a
// negative first index and a strided view (one row of a column-major matrix).
TEST(BracketIndex, AgreesWithUpperBoundOnRepeatedEntries) {
  std::mt19937 gen(7);
  std::uniform_int_distribution<int> step(0, 2);
  for (int n : {2, 3, 8, 33}) {
    std::vector<double> table(static_cast<std::size_t>(n));
    double v = -3;
    for (auto& t : table) t = (v += step(gen));
    // Stored as row 2 of a 3 x n matrix.
    std::vector<double> mat(static_cast<std::size_t>(3 * n), -1e9);
    for (int k = 0; k < n; ++k) mat[static_cast<std::size_t>(1 + 3 * k)] = table[static_cast<std::size_t>(k)];
    const numerical::crvec row(mat.data() + 1, n, 3);
    const int i_lo = -4;
    for (double x = table.front() - 1.5; x <= table.back() + 1.5; x += 0.5) {
      const auto above = std::upper_bound(table.begin(), table.end(), x) - table.begin();
      const int expect = i_lo + static_cast<int>(above) - 1;
      int ix = -99;
      bracket_index(row, i_lo, i_lo + n - 1, x, ix);
      EXPECT_EQ(ix, expect) << "n = " << n << ", x = " << x;
    }
  }
}

TEST(MaxNonzero, LastNonzeroOfOneOrTwoArrays) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<double> a = {1, 0, 3, 0, 0};
  const std::vector<double> zeros = {0, -0.0, 0, 0, 0};
  EXPECT_EQ(max_nonzero(0, a), 2);
  EXPECT_EQ(max_nonzero(0, zeros), -1);
  EXPECT_EQ(max_nonzero(0, a, std::vector<double>{0, 0, 0, 0, 5}), 4);
  EXPECT_EQ(max_nonzero(0, zeros, std::vector<double>{0, 2, 0, 0, 0}), 1);
  EXPECT_EQ(max_nonzero(1, a), 3);
  EXPECT_EQ(max_nonzero(-2, std::vector<double>{0, nan, 0}), -1);
  EXPECT_EQ(max_nonzero(3, std::vector<double>{}), 2);
}
