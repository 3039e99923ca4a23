#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "numerical/ludcmp.hpp"
#include "stop_support.hpp"

using namespace numerical;

namespace {

using numerical_test::expect_stop;
using numerical_test::stdout_to_stderr;

bool failed(int status) { return !(WIFEXITED(status) && WEXITSTATUS(status) == 0); }
bool any_status(int) { return true; }

nr_matrix<double> from_rows(const std::vector<std::vector<double>>& rows) {
  nr_matrix<double> m(static_cast<int>(rows.size()), rows.empty() ? 0 : static_cast<int>(rows[0].size()));
  for (int i = 1; i <= m.rows(); ++i)
    for (int j = 1; j <= m.cols(); ++j) m(i, j) = rows[i - 1][j - 1];
  return m;
}

}  // namespace

TEST(Ludcmp, InvertsHilbertMatrixHeldInsideLargerArray) {
  // 3x3 Hilbert matrix as the top-left block of a 5x4 array (leading
  // dimension 5), so the factorisation must respect the view's strides.
  std::vector<double> store(20, 99.0);
  rmat a(store.data(), 3, 3, 1, 5);
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) a(i, j) = 1.0 / (i + j - 1);
  std::vector<int> indx(3);
  double d = 0.0;
  ludcmp(a, indx, d);

  const double inverse[3][3] = {{9, -36, 30}, {-36, 192, -180}, {30, -180, 180}};
  for (int j = 1; j <= 3; ++j) {
    std::vector<double> col(3, 0.0);
    col[j - 1] = 1.0;
    lubksb(a, indx, col);
    for (int i = 1; i <= 3; ++i)
      EXPECT_NEAR(col[i - 1], inverse[i - 1][j - 1], 1e-12 * std::abs(inverse[i - 1][j - 1])) << i << "," << j;
  }
  // det(H3) = 1/2160.
  const double det = d * a(1, 1) * a(2, 2) * a(3, 3);
  EXPECT_NEAR(det, 1.0 / 2160.0, 1e-15);
  for (int k = 0; k < 20; ++k) {
    if (k % 5 >= 3 || k >= 15) {
      EXPECT_EQ(store[k], 99.0) << k;
    }
  }
}

TEST(Ludcmp, PivotsRecordsExchangesAndParity) {
  struct Case {
    std::vector<std::vector<double>> rows;
    std::vector<int> indx;
    double d;
    double det;
  };
  const std::vector<Case> cases = {
      // The rows are exchanged at step 1.
      {{{0, 1}, {1, 0}}, {2, 2}, -1.0, -1.0},
      // Implicit scaling: candidates 2/1000 and 1/1 pick row 2, where plain
      // partial pivoting would keep row 1.
      {{{2, 1000}, {1, 1}}, {2, 2}, -1.0, 2.0 - 1000.0},
      // Two exchanges give even parity.
      {{{0, 0, 1}, {1, 0, 0}, {0, 1, 0}}, {2, 3, 3}, 1.0, 1.0},
      {{{2, -1, 0}, {-1, 2, -1}, {0, -1, 2}}, {1, 2, 3}, 1.0, 4.0},
      // Row 1 moves to position 2 at step 1 and must take its scale 1/10 along:
      // at step 2 the candidates are 11/10 and 5/4, so row 3 pivots (with the
      // scale 1 left behind, 11 would win).
      {{{1, 10, 0}, {1, -1, 1}, {2, 3, -4}}, {2, 3, 3}, 1.0, 61.0},
  };
  for (const auto& c : cases) {
    auto a = from_rows(c.rows);
    const int n = a.rows();
    std::vector<int> indx(n);
    double d = 0.0;
    ludcmp(a, indx, d);
    EXPECT_EQ(indx, c.indx);
    EXPECT_EQ(d, c.d);
    double det = d;
    for (int i = 1; i <= n; ++i) det *= a(i, i);
    EXPECT_NEAR(det, c.det, 1e-12 * std::abs(c.det));
  }
}

TEST(Ludcmp, SingularWithoutZeroRowGetsTinyPivot) {
  // Equal scaled candidates: the first row wins and the second pivot is 0.
  auto a = from_rows({{1, 1}, {2, 2}});
  std::vector<int> indx(2);
  double d = 0.0;
  ludcmp(a, indx, d);
  EXPECT_EQ(indx, (std::vector<int>{1, 2}));
  EXPECT_EQ(d, 1.0);
  EXPECT_EQ(a(2, 1), 2.0);
  EXPECT_EQ(a(2, 2), 1e-20);
}

TEST(Ludcmp, EmptyMatrixLeavesParityOne) {
  std::vector<int> indx;
  double d = 0.0;
  ludcmp(rmat(nullptr, 0, 0), indx, d);
  EXPECT_EQ(d, 1.0);
}

TEST(Ludcmp, SolvesLargerRandomSystem) {
  // Larger than any fixed scratch the routine might keep.
  const int n = 20;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  nr_matrix<double> a(n, n), a0;
  for (double& x : a.a) x = u(gen);
  a0 = a;
  std::vector<double> x(n), b(n, 0.0);
  for (double& v : x) v = u(gen);
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) b[i - 1] += a0(i, j) * x[j - 1];
  std::vector<int> indx(n);
  double d;
  ludcmp(a, indx, d);
  lubksb(a, indx, b);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(b[i], x[i], 1e-10) << i;
}

TEST(Lubksb, TouchesOnlyFirstNElementsAndKeepsZeroRightHandSide) {
  auto a = from_rows({{4, 1}, {2, 3}});
  std::vector<int> indx(2);
  double d;
  ludcmp(a, indx, d);
  // (4 1; 2 3) x = (5, 5) has x = (1, 1).
  std::vector<double> b = {5.0, 5.0, 7.0};
  lubksb(a, indx, b);
  EXPECT_NEAR(b[0], 1.0, 1e-15);
  EXPECT_NEAR(b[1], 1.0, 1e-15);
  EXPECT_EQ(b[2], 7.0);
  std::vector<double> z = {0.0, 0.0};
  lubksb(a, indx, z);
  EXPECT_EQ(z, (std::vector<double>{0.0, 0.0}));
}

TEST(Lubksb, SolvesWithStridedRightHandSide) {
  auto a = from_rows({{0, 2, 0}, {1, 0, 0}, {0, 0, 4}});
  std::vector<int> indx(3);
  double d;
  ludcmp(a, indx, d);
  // b = (2, 3, 8) at every second element: x = (3, 1, 2).
  std::vector<double> store = {2, -1, 3, -1, 8};
  lubksb(a, indx, rvec(store.data(), 3, 2));
  EXPECT_EQ(store, (std::vector<double>{3, -1, 1, -1, 2}));
}

TEST(LudcmpDeath, ZeroRowStopsBeforeFactoring) {
  for (const auto& rows : std::vector<std::vector<std::vector<double>>>{
           {{1, 2, 3}, {0, 0, 0}, {4, 5, 7}}, {{0}}}) {
    auto a = from_rows(rows);
    std::vector<int> indx(a.rows());
    double d;
    EXPECT_EXIT(stdout_to_stderr([&] { ludcmp(a, indx, d); }), failed, " nrerror: singular matrix in ludcmp\n");
  }
}

TEST(LudcmpDeath, SizeMismatchNamesRoutine) {
  nr_matrix<double> rect(2, 3, 1.0), sq(2, 2, 1.0);
  std::vector<int> indx2(2), indx3(3);
  std::vector<double> b(2);
  double d;
  EXPECT_EXIT(stdout_to_stderr([&] { ludcmp(rect, indx2, d); }), any_status,
              " nrerror: an assert_eq failed with this tag:ludcmp\n");
  EXPECT_EXIT(stdout_to_stderr([&] { lubksb(sq, indx3, b); }), any_status,
              " nrerror: an assert_eq failed with this tag:lubksb\n");
}
