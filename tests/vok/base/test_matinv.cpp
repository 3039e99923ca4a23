#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_permutation.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "vok/base/matinv.hpp"

namespace da = vok::da_arrays;

namespace {

// Column-major n x n with leading dimension ld, from rows.
std::vector<double> by_columns(const std::vector<std::vector<double>>& rows, int ld) {
  const int n = static_cast<int>(rows.size());
  std::vector<double> m(static_cast<std::size_t>(ld * n), -77.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) m[static_cast<std::size_t>(i + j * ld)] = rows[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
  return m;
}

double el(const std::vector<double>& m, int i, int j, int ld) { return m[static_cast<std::size_t>(i + j * ld)]; }

// max |A B - I| over the n x n blocks.
double unit_error(const std::vector<double>& a, const std::vector<double>& b, int n, int ld) {
  double worst = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += el(a, i, k, ld) * el(b, k, j, ld);
      worst = std::max(worst, std::abs(s - (i == j ? 1.0 : 0.0)));
    }
  return worst;
}

std::vector<double> random_matrix(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> m(static_cast<std::size_t>(n * n));
  for (double& x : m) x = u(gen);
  return m;
}

}  // namespace

TEST(Matinv, HilbertThreeHasItsIntegerInverse) {
  const auto a = by_columns({{1, 1.0 / 2, 1.0 / 3}, {1.0 / 2, 1.0 / 3, 1.0 / 4}, {1.0 / 3, 1.0 / 4, 1.0 / 5}}, 3);
  const auto a_copy = a;
  std::vector<double> ai(9, 0.0);
  int ier = -1;
  da::matinv(a, ai, 3, 3, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(a, a_copy);
  const double want[3][3] = {{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(el(ai, i, j, 3), want[i][j], 1e-11 * 192) << i << "," << j;
}

TEST(Matinv, PermutationsInvertToTheirTransposes) {
  int ier = -1;
  const auto swap2 = by_columns({{0, 1}, {1, 0}}, 2);
  std::vector<double> ai(4);
  da::matinv(swap2, ai, 2, 2, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ai, swap2);
  const auto cycle = by_columns({{0, 1, 0}, {0, 0, 1}, {1, 0, 0}}, 3);
  std::vector<double> ci(9);
  da::matinv(cycle, ci, 3, 3, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ci, by_columns({{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, 3));
}

TEST(Matinv, BlockInsideALargerLeadingDimensionLeavesTheRestAlone) {
  const int ld = 5;
  const auto a = by_columns({{4, 1}, {2, 3}}, ld);  // entries outside the block are -77
  std::vector<double> ai(a.size(), 55.0);
  int ier = -1;
  da::matinv(a, ai, 2, ld, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_NEAR(el(ai, 0, 0, ld), 0.3, 1e-15);
  EXPECT_NEAR(el(ai, 0, 1, ld), -0.1, 1e-15);
  EXPECT_NEAR(el(ai, 1, 0, ld), -0.2, 1e-15);
  EXPECT_NEAR(el(ai, 1, 1, ld), 0.4, 1e-15);
  for (int i = 2; i < ld; ++i) EXPECT_EQ(el(ai, i, 0, ld), 55.0);
  EXPECT_EQ(ai[ai.size() - 1], 55.0);
}

TEST(Matinv, ZeroRowReports132AndLeavesTheResultUntouched) {
  struct c {
    std::vector<std::vector<double>> rows;
  };
  for (const c& k : {c{{{1, 2, 3}, {0, 0, 0}, {4, 5, 6}}}, c{{{0}}}}) {
    const int n = static_cast<int>(k.rows.size());
    const auto a = by_columns(k.rows, n);
    std::vector<double> ai(a.size(), 9.0);
    int ier = 0;
    da::matinv(a, ai, n, n, ier);
    EXPECT_EQ(ier, 132);
    EXPECT_EQ(ai, std::vector<double>(a.size(), 9.0));
  }
}

TEST(Matinv, SingularWithoutZeroRowGivesHugeEntriesNotAnError) {
  const auto a = by_columns({{1, 2}, {2, 4}}, 2);
  std::vector<double> ai(4);
  int ier = -1;
  da::matinv(a, ai, 2, 2, ier);
  EXPECT_EQ(ier, 0);
  double biggest = 0;
  for (const double x : ai) biggest = std::max(biggest, std::abs(x));
  EXPECT_GT(biggest, 1e19);
  EXPECT_TRUE(std::isfinite(biggest));
}

TEST(Matinv, OrderOneAndEmpty) {
  std::vector<double> a = {4}, ai = {0};
  int ier = -1;
  da::matinv(a, ai, 1, 1, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ai[0], 0.25);
  ai = {3};
  ier = -1;
  da::matinv(a, ai, 0, 1, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(ai[0], 3.0);
  da::matinv({}, {}, -2, 0, ier);
  EXPECT_EQ(ier, 0);
}

TEST(Matinv, RandomFiftyAgreesWithGslAndLargeOrdersWork) {
  const int n = 50;
  const auto a = random_matrix(n, 7);
  std::vector<double> ai(a.size());
  int ier = -1;
  da::matinv(a, ai, n, n, ier);
  ASSERT_EQ(ier, 0);
  EXPECT_LT(unit_error(a, ai, n, n), 1e-11);

  // GSL is row-major: its matrix is our transpose, whose inverse is the
  // transpose of ours.
  gsl_matrix* g = gsl_matrix_alloc(n, n);
  gsl_matrix* gi = gsl_matrix_alloc(n, n);
  gsl_permutation* perm = gsl_permutation_alloc(n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) gsl_matrix_set(g, i, j, el(a, i, j, n));
  int sign = 0;
  gsl_linalg_LU_decomp(g, perm, &sign);
  gsl_linalg_LU_invert(g, perm, gi);
  double worst = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) worst = std::max(worst, std::abs(gsl_matrix_get(gi, i, j) - el(ai, i, j, n)));
  EXPECT_LT(worst, 1e-10);
  gsl_permutation_free(perm);
  gsl_matrix_free(gi);
  gsl_matrix_free(g);

  // Past the 400 of a fixed work area.
  const int big = 420;
  const auto b = random_matrix(big, 11);
  std::vector<double> bi(b.size());
  da::matinv(b, bi, big, big, ier);
  ASSERT_EQ(ier, 0);
  EXPECT_LT(unit_error(b, bi, big, big), 1e-8);
}

TEST(LuNr, FactorsSolveAndRecordTheirPivots) {
  // Equal figures of merit in column 1: the later row is the pivot.
  auto a = by_columns({{1, 0}, {1, 1}}, 2);
  std::vector<int> indx(2);
  double d = 0;
  int ier = -1;
  da::ludcmp_nr(a, 2, 2, indx, d, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(indx[0], 2);
  EXPECT_EQ(d, -1.0);

  // A solve whose right-hand side starts with zeros.
  const auto m = by_columns({{2, 1, 0}, {1, 3, 1}, {0, 1, 4}}, 3);
  auto lu = m;
  std::vector<int> p(3);
  da::ludcmp_nr(lu, 3, 3, p, d, ier);
  ASSERT_EQ(ier, 0);
  const std::vector<double> x = {1, -2, 0.5};
  std::vector<double> b(3, 0.0);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[static_cast<std::size_t>(i)] += el(m, i, j, 3) * x[static_cast<std::size_t>(j)];
  EXPECT_EQ(b[0], 0.0);  // 2 - 2
  da::lubksb_nr(lu, 3, 3, p, b);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[static_cast<std::size_t>(i)], x[static_cast<std::size_t>(i)], 1e-15);
  std::vector<double> zero(3, 0.0);
  da::lubksb_nr(lu, 3, 3, p, zero);
  EXPECT_EQ(zero, std::vector<double>(3, 0.0));
}

TEST(LuNr, ZeroRowAndEmptyLeaveTheMatrixAlone) {
  auto a = by_columns({{1, 2}, {0, 0}}, 2);
  const auto before = a;
  std::vector<int> indx(2, -5);
  double d = -1;
  int ier = 0;
  da::ludcmp_nr(a, 2, 2, indx, d, ier);
  EXPECT_EQ(ier, 132);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(a, before);
  d = -1;
  ier = 5;
  da::ludcmp_nr(a, 0, 2, indx, d, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(a, before);
}
