// Eigen-analysis of one-turn matrices in the complex normal form: rotations
// with known eigenvalues, damped planes, random symplectic matrices against
// GSL, and the overflow-safe complex division.

#include <gsl/gsl_complex.h>
#include <gsl/gsl_complex_math.h>
#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace {

namespace ct = vok::c_tpsa;
namespace pc = vok::precision_constants;
using ct::mat10;
using ct::vec10;
using C = std::complex<double>;

class CEigen : public c_series_test::CSeries {
protected:
  void SetUp() override {
    CSeries::SetUp();
    start(2, 3, 0);
    saved_print_ = pc::lielib_print;
  }
  void TearDown() override {
    pc::lielib_print = saved_print_;
    pc::stable_da = true;
    CSeries::TearDown();
  }

private:
  std::array<int, 16> saved_print_{};
};

mat10 product(const mat10& a, const mat10& b, int n) {
  mat10 c;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

mat10 rotations(const std::vector<double>& mu, int scaled = 0, double scale = 1.0) {
  mat10 r;
  for (int k = 1; k <= static_cast<int>(mu.size()); ++k) {
    const double m = mu[static_cast<std::size_t>(k - 1)];
    const double f = k == scaled ? scale : 1.0;
    r(2 * k - 1, 2 * k - 1) = f * std::cos(m);
    r(2 * k - 1, 2 * k) = f * std::sin(m);
    r(2 * k, 2 * k - 1) = -f * std::sin(m);
    r(2 * k, 2 * k) = f * std::cos(m);
  }
  return r;
}

// Symplectic shears [[I, S], [0, I]] and their transposes (S symmetric, in
// (q, p) order): they couple every plane.
mat10 symplectic(int n, std::mt19937& gen, double size) {
  std::uniform_real_distribution<double> u(-size, size);
  mat10 a;
  for (int i = 1; i <= n; ++i) a(i, i) = 1;
  for (int round = 0; round < 3; ++round)
    for (int side = 0; side < 2; ++side) {
      mat10 s;
      for (int i = 1; i <= n; ++i) s(i, i) = 1;
      for (int k = 1; k <= n / 2; ++k)
        for (int l = k; l <= n / 2; ++l) {
          const double v = u(gen);
          const int r1 = side == 0 ? 2 * k - 1 : 2 * k, c1 = side == 0 ? 2 * l : 2 * l - 1;
          const int r2 = side == 0 ? 2 * l - 1 : 2 * l, c2 = side == 0 ? 2 * k : 2 * k - 1;
          s(r1, c1) += v;
          if (l != k) s(r2, c2) += v;
        }
      a = product(s, a, n);
    }
  return a;
}

mat10 symplectic_inverse(const mat10& a, int n) {
  // A^-1 = -J A^T J.
  mat10 j, at;
  for (int k = 1; k <= n / 2; ++k) {
    j(2 * k - 1, 2 * k) = 1;
    j(2 * k, 2 * k - 1) = -1;
  }
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) at(i, k) = a(k, i);
  mat10 r = product(product(j, at, n), j, n);
  for (double& x : r.a) x = -x;
  return r;
}

TEST_F(CEigen, RotationsGiveConjugatePairsInPlaneOrder) {
  const std::vector<double> mu{0.3, 0.5, 0.7};
  vec10 wr{}, wi{};
  mat10 vr, vi;
  testing::internal::CaptureStdout();
  ct::c_eig6(rotations(mu), wr, wi, vr, vi);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // Each block's pair: cos mu +- i sin mu, in some order of the blocks.
  std::vector<double> found;
  for (int i = 1; i <= 3; ++i) {
    const auto j = static_cast<std::size_t>(2 * i - 2);
    EXPECT_GT(wi[j], 0.0);
    EXPECT_EQ(wi[j + 1], -wi[j]);
    EXPECT_EQ(wr[j + 1], wr[j]);
    found.push_back(std::atan2(wi[j], wr[j]));
    for (int r = 1; r <= 6; ++r) {
      EXPECT_EQ(vr(r, 2 * i), vr(r, 2 * i - 1));
      EXPECT_EQ(vi(r, 2 * i), -vi(r, 2 * i - 1));
    }
  }
  std::sort(found.begin(), found.end());
  for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(found[k], mu[k], 1e-14);
}

TEST_F(CEigen, DampedPlaneIsReportedOnlyWhenAsked) {
  struct row {
    int print;
    std::size_t warnings;
  };
  for (const row t : {row{1, 2}, row{0, 0}}) {
    pc::lielib_print[4] = t.print;
    vec10 wr{}, wi{};
    mat10 vr, vi;
    testing::internal::CaptureStdout();
    ct::c_eig6(rotations({0.3, 0.5, 0.7}, 2, 0.9), wr, wi, vr, vi);
    const std::string out = testing::internal::GetCapturedStdout();
    std::size_t n = 0;
    for (std::size_t p = out.find("EIG6: Eigenvalues off the unit circle!"); p != std::string::npos;
         p = out.find("EIG6: Eigenvalues off the unit circle!", p + 1)) {
      ++n;
      const std::size_t nl = out.find('\n', p);
      EXPECT_NEAR(std::stod(out.substr(nl + 1)), 0.9, 1e-14);
    }
    EXPECT_EQ(n, t.warnings) << out;
  }
}

TEST_F(CEigen, RandomSymplecticMatricesAgreeWithGsl) {
  std::mt19937 gen(11);
  for (const double size : {0.1, 0.4, 0.8}) {
    const mat10 a = symplectic(6, gen, size);
    const mat10 m = product(product(a, rotations({0.21, 1.3, 2.4}), 6), symplectic_inverse(a, 6), 6);
    vec10 wr{}, wi{};
    mat10 vr, vi;
    testing::internal::CaptureStdout();
    ct::c_eig6(m, wr, wi, vr, vi);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    gsl_matrix* g = gsl_matrix_alloc(6, 6);
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j)
        gsl_matrix_set(g, static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - 1), m(i, j));
    gsl_vector_complex* ev = gsl_vector_complex_alloc(6);
    gsl_matrix_complex* evec = gsl_matrix_complex_alloc(6, 6);
    gsl_eigen_nonsymmv_workspace* ws = gsl_eigen_nonsymmv_alloc(6);
    ASSERT_EQ(gsl_eigen_nonsymmv(g, ev, evec, ws), 0);
    std::vector<C> ref, got;
    for (std::size_t i = 0; i < 6; ++i) {
      const gsl_complex z = gsl_vector_complex_get(ev, i);
      ref.emplace_back(GSL_REAL(z), GSL_IMAG(z));
      got.emplace_back(wr[i], wi[i]);
    }
    gsl_eigen_nonsymmv_free(ws);
    gsl_matrix_complex_free(evec);
    gsl_vector_complex_free(ev);
    gsl_matrix_free(g);
    auto order = [](C x, C y) { return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag(); };
    std::sort(ref.begin(), ref.end(), order);
    std::vector<C> sorted = got;
    std::sort(sorted.begin(), sorted.end(), order);
    for (std::size_t i = 0; i < 6; ++i) {
      EXPECT_LT(std::abs(ref[i] - sorted[i]), 1e-12) << size << ' ' << i;
      EXPECT_NEAR(std::abs(got[i]), 1.0, 1e-12);
    }
    // M v = lambda v for the first vector of every pair.
    for (int k = 1; k <= 3; ++k) {
      const C lambda = got[static_cast<std::size_t>(2 * k - 2)];
      EXPECT_GT(lambda.imag(), 0.0);
      double scale = 0;
      for (int i = 1; i <= 6; ++i) scale = std::max(scale, std::abs(C(vr(i, 2 * k - 1), vi(i, 2 * k - 1))));
      for (int i = 1; i <= 6; ++i) {
        C mv = 0;
        for (int l = 1; l <= 6; ++l) mv += m(i, l) * C(vr(l, 2 * k - 1), vi(l, 2 * k - 1));
        EXPECT_LT(std::abs(mv - lambda * C(vr(i, 2 * k - 1), vi(i, 2 * k - 1))), 1e-12 * scale);
      }
    }
  }
}

TEST_F(CEigen, NothingIsDoneWhileTheLibraryIsUnstable) {
  pc::stable_da = false;
  vec10 wr{}, wi{};
  wr.fill(7.0);
  mat10 vr, vi;
  ct::c_eig6(rotations({0.3, 0.5, 0.7}), wr, wi, vr, vi);
  EXPECT_EQ(wr[0], 7.0);
  EXPECT_EQ(vr(1, 1), 0.0);
}

TEST_F(CEigen, FailedIterationStops) {
  mat10 m;
  for (double& x : m.a) x = std::nan("");
  auto run = [&m] {
    dup2(2, 1);
    vec10 wr{};
    vec10 wi{};
    mat10 vr;
    mat10 vi;
    ct::c_eig6(m, wr, wi, vr, vi);
  };
  EXPECT_EXIT(run(), da_test::failed, "ERROR IN C_EIG6");
}

TEST_F(CEigen, ComplexDivision) {
  struct row {
    double c, d, e, f, a, b;
  };
  for (const row t : {row{1, 0, 0, 2, 0, -0.5}, row{1, 1, 2, 0, 0.5, 0.5}, row{3, -4, 1e-300, 2e-300, -1e300, -2e300}}) {
    double a = 9, b = 9;
    ct::etdiv(a, b, t.c, t.d, t.e, t.f);
    EXPECT_NEAR(a, t.a, 1e-15 * std::abs(t.a) + 1e-300) << t.c;
    EXPECT_NEAR(b, t.b, 1e-15 * std::abs(t.b) + 1e-300) << t.c;
  }
}

}  // namespace
