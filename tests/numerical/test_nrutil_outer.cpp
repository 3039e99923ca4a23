// Outer operations, scatter, diagonals, unit matrix, triangle masks and the
// norm. The stops of the size assertions are checked with the other stops.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include "numerical/nrutil.hpp"

namespace {

using namespace numerical;

constexpr double inf = std::numeric_limits<double>::infinity();

TEST(NrutilOuter, ProductHasOneRowPerFirstElement) {
  const std::vector<double> a{1, 2, 3}, b{10, -0.5};
  nr_matrix<double> m = outerprod_r(a, b);
  ASSERT_EQ(m.rows(), 3);
  ASSERT_EQ(m.cols(), 2);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(m(i, 1), 10.0 * i);
    EXPECT_EQ(m(i, 2), -0.5 * i);
  }
  EXPECT_EQ(outerprod(a, crvec()).cols(), 0);
  EXPECT_EQ(outerprod_d(crvec(), b).rows(), 0);
}

TEST(NrutilOuter, StridedSectionsGiveSameValuesAsCopies) {
  nr_matrix<double> src(3, 4);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) src(i, j) = 1.5 * i - 0.25 * j * j;
  crvec row = src.view().row(2).sub(2, 4);
  crvec col = src.view().col(3);
  nr_matrix<double> from_views = outerprod_r(row, col);
  nr_matrix<double> from_copies = outerprod_r(row.to_vector(), col.to_vector());
  ASSERT_EQ(from_views.rows(), 3);
  ASSERT_EQ(from_views.cols(), 3);
  EXPECT_EQ(from_views.a, from_copies.a);
  EXPECT_EQ(from_views(1, 2), src(2, 2) * src(2, 3));
}

TEST(NrutilOuter, OtherOperationsKeepFirstArgumentOnTheLeft) {
  const std::vector<double> a{6, 0}, b{3, -2, 0};
  nr_matrix<double> d = outerdiv(a, b), s = outersum(a, b), f = outerdiff_r(a, b);
  EXPECT_EQ(d(1, 1), 2.0);
  EXPECT_EQ(d(1, 2), -3.0);
  EXPECT_EQ(d(1, 3), inf);
  EXPECT_TRUE(std::isnan(d(2, 3)));
  EXPECT_EQ(s(2, 2), -2.0);
  EXPECT_EQ(f(1, 2), 8.0);
  EXPECT_EQ(outerdiff_d(a, b)(2, 1), -3.0);

  nr_matrix<int> fi = outerdiff_i(std::vector<int>{1, 2, 3}, std::vector<int>{1, 2});
  const int want[3][2] = {{0, -1}, {1, 0}, {2, 1}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(fi(i, j), want[i - 1][j - 1]);

  const std::array<bool, 3> free_row{true, false, true};
  nr_matrix<bool> both = outerand(free_row, free_row);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_EQ(both(i, j), i != 2 && j != 2) << i << "," << j;
}

TEST(NrutilScatter, AddsInAscendingOrderAndSkipsOutOfRange) {
  // (1e16 + 1) + 1 stays 1e16, 1e16 + (1 + 1) would not: the order shows.
  std::vector<double> dest{0, 1e16, 0, 0, 0};
  scatter_add_r(dest, std::vector<double>{1, 50, 1, 70}, std::vector<int>{2, 0, 2, 7});
  EXPECT_EQ(dest, (std::vector<double>{0, 1e16, 0, 0, 0}));

  std::vector<double> d2(3, 1.0);
  scatter_add_d(d2, std::vector<double>{0.5, 2, 4}, std::vector<int>{3, -1, 1});
  EXPECT_EQ(d2, (std::vector<double>{5, 1, 1.5}));
}

TEST(NrutilScatter, MaxKeepsOnlyStrictlyGreaterDestination) {
  std::vector<double> dest{5.0, 0.0, 1.0, std::nan("")};
  scatter_max_r(dest, std::vector<double>{4.0, -0.0, 2.0, 3.0}, std::vector<int>{1, 2, 3, 4});
  EXPECT_EQ(dest[0], 5.0);
  EXPECT_TRUE(std::signbit(dest[1]));  // equal: the source value is taken
  EXPECT_EQ(dest[2], 2.0);
  EXPECT_EQ(dest[3], 3.0);
  std::vector<double> d2{1.0};
  scatter_max_d(d2, std::vector<double>{std::nan("")}, std::vector<int>{1});
  EXPECT_TRUE(std::isnan(d2[0]));
}

TEST(NrutilDiag, RectangularMatricesUseTheShorterSide) {
  nr_matrix<double> m(3, 5, 1.0);
  diagadd_rv(m, std::vector<double>{1, 2, 3});
  EXPECT_EQ(m(1, 1), 2.0);
  EXPECT_EQ(m(3, 3), 4.0);
  EXPECT_EQ(m(3, 4), 1.0);
  diagadd_r(m, 0.5);
  EXPECT_EQ(m(2, 2), 3.5);
  EXPECT_EQ(m(1, 2), 1.0);

  nr_matrix<double> t(4, 2, 2.0);
  diagmult_r(t, 3.0);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 2; ++j) EXPECT_EQ(t(i, j), i == j ? 6.0 : 2.0);
  diagmult_rv(t, std::vector<double>{0.5, -1});
  EXPECT_EQ(t(1, 1), 3.0);
  EXPECT_EQ(t(2, 2), -6.0);
}

TEST(NrutilDiag, GetAndPutDiagonal) {
  nr_matrix<double> m(3, 3);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) m(i, j) = 10 * i + j;
  EXPECT_EQ(get_diag_rv(m), (std::vector<double>{11, 22, 33}));
  EXPECT_EQ(get_diag_dv(m.view().block(2, 3, 2, 3)), (std::vector<double>{22, 33}));
  EXPECT_TRUE(get_diag(nr_matrix<double>(0, 0)).empty());

  const std::vector<double> v{-1, -2, -3};
  put_diag_rv(v, m);
  EXPECT_EQ(get_diag_rv(m), v);
  EXPECT_EQ(m(1, 2), 12.0);
  put_diag_r(7.0, m.view().block(1, 2, 1, 3));
  EXPECT_EQ(m(1, 1), 7.0);
  EXPECT_EQ(m(2, 2), 7.0);
  EXPECT_EQ(m(3, 3), -3.0);
}

TEST(NrutilUnitMatrix, RectangularGivesLeadingIdentityInsideBlock) {
  nr_matrix<double> big(3, 4, 9.0);
  unit_matrix(big.view().block(1, 2, 2, 4));
  const double want[3][4] = {{9, 1, 0, 0}, {9, 0, 1, 0}, {9, 9, 9, 9}};
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_EQ(big(i, j), want[i - 1][j - 1]) << i << "," << j;
}

TEST(NrutilTriangle, MasksFollowOffset) {
  struct Case {
    bool upper;
    int extra;
    std::array<std::array<bool, 3>, 3> want;
  };
  const bool T = true, F = false;
  const Case cases[] = {
      {true, 0, {{{F, T, T}, {F, F, T}, {F, F, F}}}},
      {true, 1, {{{T, T, T}, {F, T, T}, {F, F, T}}}},
      {true, 2, {{{T, T, T}, {T, T, T}, {F, T, T}}}},
      {true, -1, {{{F, F, T}, {F, F, F}, {F, F, F}}}},
      {false, 0, {{{F, F, F}, {T, F, F}, {T, T, F}}}},
      {false, 1, {{{T, F, F}, {T, T, F}, {T, T, T}}}},
      {false, -1, {{{F, F, F}, {F, F, F}, {T, F, F}}}},
  };
  for (const Case& c : cases) {
    nr_matrix<bool> m = c.upper ? upper_triangle(3, 3, c.extra) : lower_triangle(3, 3, c.extra);
    for (int r = 1; r <= 3; ++r)
      for (int col = 1; col <= 3; ++col)
        EXPECT_EQ(m(r, col), c.want[static_cast<std::size_t>(r - 1)][static_cast<std::size_t>(col - 1)])
            << (c.upper ? "upper " : "lower ") << c.extra << " at " << r << "," << col;
  }
  // An absent offset counts as 0.
  nr_matrix<bool> up = upper_triangle(3, 3), low = lower_triangle(3, 3);
  EXPECT_TRUE(up(1, 2) && !up(1, 1) && !up(2, 1));
  EXPECT_TRUE(low(2, 1) && !low(1, 1) && !low(1, 2));
  nr_matrix<bool> e = upper_triangle(0, 4);
  EXPECT_EQ(e.rows(), 0);
  nr_matrix<bool> wide = lower_triangle(2, 4);
  EXPECT_EQ(wide.cols(), 4);
  EXPECT_TRUE(wide(2, 1));
  EXPECT_FALSE(wide(2, 4));
}

TEST(NrutilVabs, EuclideanNorm) {
  EXPECT_EQ(vabs(std::vector<double>{3, 4}), 5.0);
  EXPECT_EQ(vabs(crvec()), 0.0);
  nr_matrix<double> m(2, 2);
  m(1, 1) = -5;
  m(1, 2) = 12;
  EXPECT_EQ(vabs(m.view().row(1)), 13.0);
}

}  // namespace
