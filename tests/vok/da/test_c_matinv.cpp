#include <gsl/gsl_complex.h>
#include <gsl/gsl_complex_math.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix_complex_double.h>
#include <gsl/gsl_permutation.h>
#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "vok/da/c_da_arrays.hpp"

using cplx = std::complex<double>;
using vok::c_da_arrays::c_matinv;

namespace {

constexpr cplx I{0.0, 1.0};

std::size_t at(int i, int j, int ld) { return static_cast<std::size_t>(i - 1 + (j - 1) * ld); }

// Column-major n x n from rows written out.
std::vector<cplx> from_rows(const std::vector<std::vector<cplx>>& rows) {
  const int n = static_cast<int>(rows.size());
  std::vector<cplx> m(static_cast<std::size_t>(n * n));
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) m[at(i, j, n)] = rows[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
  return m;
}

}  // namespace

TEST(CMatinv, HermitianTwoByTwoAndRowExchange) {
  struct row {
    std::vector<std::vector<cplx>> a, inverse;
  };
  const row cases[] = {
      {{{1.0, I}, {-I, 2.0}}, {{2.0, -I}, {I, 1.0}}},          // det 1
      {{{0.0, 1.0}, {1.0, 0.0}}, {{0.0, 1.0}, {1.0, 0.0}}},    // needs the exchange
      {{{I, 0.0}, {0.0, 2.0}}, {{-I, 0.0}, {0.0, 0.5}}},
      {{{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}, {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}}},
  };
  for (const auto& c : cases) {
    const int n = static_cast<int>(c.a.size());
    const auto a = from_rows(c.a);
    std::vector<cplx> ai(a.size(), cplx{7.0, 7.0});
    int ier = -1;
    c_matinv(a, ai, n, n, ier);
    EXPECT_EQ(ier, 0);
    EXPECT_EQ(ai, from_rows(c.inverse));
  }
}

TEST(CMatinv, ZeroRowLeavesTheResultAlone) {
  const auto a = from_rows({{1.0, 2.0, I}, {0.0, 0.0, 0.0}, {3.0, I, 1.0}});
  std::vector<cplx> ai(a.size(), cplx{5.0, -1.0});
  const auto before = ai;
  int ier = 0;
  c_matinv(a, ai, 3, 3, ier);
  EXPECT_EQ(ier, 132);
  EXPECT_EQ(ai, before);

  // A singular matrix without a zero row is not detected: huge entries.
  const auto ones = from_rows({{1.0, 1.0}, {1.0, 1.0}});
  std::vector<cplx> oi(4);
  c_matinv(ones, oi, 2, 2, ier);
  EXPECT_EQ(ier, 0);
  EXPECT_GT(std::abs(oi[0]), 1e10);

  // n below 1 touches nothing.
  c_matinv(a, ai, 0, 3, ier);
  EXPECT_EQ(ai, before);
}

// Against GSL's complex LU inverse, inside a larger leading dimension whose
// extra rows stay as they were.
TEST(CMatinv, RandomMatrixAgreesWithGsl) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  const int n = 20;
  const int nmx = 23;
  std::vector<cplx> a(static_cast<std::size_t>(nmx * n));
  gsl_matrix_complex* g = gsl_matrix_complex_alloc(n, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) {
      const cplx z{u(rng), u(rng)};
      a[at(i, j, nmx)] = z;
      gsl_matrix_complex_set(g, static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - 1),
                             gsl_complex_rect(z.real(), z.imag()));
    }
  std::vector<cplx> ai(a.size(), cplx{9.0, 9.0});
  int ier = -1;
  c_matinv(a, ai, n, nmx, ier);
  ASSERT_EQ(ier, 0);

  gsl_permutation* p = gsl_permutation_alloc(n);
  gsl_matrix_complex* gi = gsl_matrix_complex_alloc(n, n);
  int sign = 0;
  gsl_linalg_complex_LU_decomp(g, p, &sign);
  gsl_linalg_complex_LU_invert(g, p, gi);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      const gsl_complex z = gsl_matrix_complex_get(gi, static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - 1));
      EXPECT_NEAR(ai[at(i, j, nmx)].real(), GSL_REAL(z), 1e-11);
      EXPECT_NEAR(ai[at(i, j, nmx)].imag(), GSL_IMAG(z), 1e-11);
    }
    for (int i = n + 1; i <= nmx; ++i) EXPECT_EQ(ai[at(i, j, nmx)], (cplx{9.0, 9.0}));
  }
  // And A A^-1 = I.
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      cplx s{};
      for (int k = 1; k <= n; ++k) s += a[at(i, k, nmx)] * ai[at(k, j, nmx)];
      EXPECT_NEAR(std::abs(s - (i == j ? cplx{1.0} : cplx{})), 0.0, 1e-12);
    }
  gsl_matrix_complex_free(g);
  gsl_matrix_complex_free(gi);
  gsl_permutation_free(p);
}

// Beyond the 400 rows the work storage was once sized for.
TEST(CMatinv, OrderAboveFourHundred) {
  const int n = 401;
  std::vector<cplx> a(static_cast<std::size_t>(n * n));
  for (int i = 1; i <= n; ++i) {
    a[at(i, i, n)] = cplx{2.0, static_cast<double>(i % 3)};
    if (i < n) a[at(i, i + 1, n)] = I;
  }
  std::vector<cplx> ai(a.size());
  int ier = -1;
  c_matinv(a, ai, n, n, ier);
  ASSERT_EQ(ier, 0);
  // Upper bidiagonal: the last row of the inverse is 1/a(n,n) on the diagonal.
  EXPECT_NEAR(std::abs(ai[at(n, n, n)] - 1.0 / a[at(n, n, n)]), 0.0, 1e-15);
  EXPECT_EQ(ai[at(n, 1, n)], cplx{});
}
