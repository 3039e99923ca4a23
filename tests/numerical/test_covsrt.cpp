#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <vector>

#include <unistd.h>

#include "numerical/covsrt.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

using rows_t = std::vector<std::vector<double>>;

// ma x ma matrix with the packed block in its top-left corner and 99 in every
// other element, which must never reach the result.
nr_matrix<double> packed(int ma, const rows_t& block) {
  nr_matrix<double> m(ma, ma, 99.0);
  for (std::size_t i = 0; i < block.size(); ++i)
    for (std::size_t j = 0; j < block.size(); ++j) m(i + 1, j + 1) = block[i][j];
  return m;
}

rows_t to_rows(const nr_matrix<double>& m) {
  rows_t r(m.rows(), std::vector<double>(m.cols()));
  for (int i = 1; i <= m.rows(); ++i)
    for (int j = 1; j <= m.cols(); ++j) r[i - 1][j - 1] = m(i, j);
  return r;
}

}  // namespace

TEST(Covsrt, SpreadsPackedBlockToParameterPositions) {
  struct Case {
    std::vector<int> mask;  // 0/1, as bool arrays are awkward to list
    rows_t block;
    rows_t result;
  };
  const std::vector<Case> cases = {
      {{0, 1, 1}, {{1, 2}, {2, 4}}, {{0, 0, 0}, {0, 1, 2}, {0, 2, 4}}},
      {{1, 0, 1}, {{1, 2}, {2, 4}}, {{1, 0, 2}, {0, 0, 0}, {2, 0, 4}}},
      // Unsymmetric block: element (p, q) comes from packed (rank p, rank q).
      {{1, 0, 1, 0}, {{1, 2}, {3, 4}}, {{1, 0, 2, 0}, {0, 0, 0, 0}, {3, 0, 4, 0}, {0, 0, 0, 0}}},
      {{0, 1, 0, 1}, {{1, 2}, {3, 4}}, {{0, 0, 0, 0}, {0, 1, 0, 2}, {0, 0, 0, 0}, {0, 3, 0, 4}}},
      {{1, 1, 1}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}, {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}},
      {{0, 0}, {}, {{0, 0}, {0, 0}}},
  };
  for (const auto& c : cases) {
    const int ma = static_cast<int>(c.mask.size());
    auto m = packed(ma, c.block);
    std::unique_ptr<bool[]> mask(new bool[ma]);
    for (int i = 0; i < ma; ++i) mask[i] = c.mask[i] != 0;
    covsrt(m, clvec(mask.get(), ma));
    EXPECT_EQ(to_rows(m), c.result);
  }
}

TEST(CovsrtDeath, ShapeMismatchNamesRoutine) {
  const bool mask3[3] = {true, true, true};
  nr_matrix<double> rect(3, 2), sq(2, 2);
  for (auto* m : {&rect, &sq}) {
    EXPECT_EXIT(stdout_to_stderr([&] { covsrt(*m, clvec(mask3, 3)); }), [](int) { return true; },
                " nrerror: an assert_eq failed with this tag:covsrt\n");
  }
}
