// Eigen-analysis, linear normal form and envelope diagonalisation of the Lie
// library, against analytic results and GSL.

#include <gsl/gsl_complex.h>
#include <gsl/gsl_complex_math.h>
#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "tests/vok/lie/lie_fixture.hpp"
#include "vok/base/matinv.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace {

namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;
namespace pc = vok::precision_constants;
using lie::mat6;
using lie::mat8;
constexpr double pi = std::numbers::pi;

class LieLinear : public lie_test::LieMaps {
protected:
  void SetUp() override {
    LieMaps::SetUp();
    pc::check_stable = true;
  }
  void TearDown() override {
    pc::stable_da = true;
    pc::check_stable = true;
    lie::nplane = {0, 1, 3, 5, 7};
    LieMaps::TearDown();
  }
};

template <int N>
lie::lie_matrix<N> product(const lie::lie_matrix<N>& a, const lie::lie_matrix<N>& b, int n) {
  lie::lie_matrix<N> c;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      for (int k = 1; k <= n; ++k) c(i, j) += a(i, k) * b(k, j);
  return c;
}

template <int N>
lie::lie_matrix<N> rotations(const std::vector<double>& mu, double damp = 1.0) {
  lie::lie_matrix<N> r;
  for (int k = 1; k <= static_cast<int>(mu.size()); ++k) {
    const double m = mu[static_cast<std::size_t>(k - 1)];
    r(2 * k - 1, 2 * k - 1) = damp * std::cos(m);
    r(2 * k - 1, 2 * k) = damp * std::sin(m);
    r(2 * k, 2 * k - 1) = -damp * std::sin(m);
    r(2 * k, 2 * k) = damp * std::cos(m);
  }
  return r;
}

// A symplectic matrix: a product of symplectic shears mixing the planes.
template <int N>
lie::lie_matrix<N> symplectic(int n, std::mt19937& gen, double size) {
  std::uniform_real_distribution<double> u(-size, size);
  lie::lie_matrix<N> a;
  for (int i = 1; i <= n; ++i) a(i, i) = 1;
  for (int round = 0; round < 3; ++round) {
    // [[I, S], [0, I]] in (q, p) order with S symmetric, then its transpose.
    for (int side = 0; side < 2; ++side) {
      lie::lie_matrix<N> s;
      for (int i = 1; i <= n; ++i) s(i, i) = 1;
      for (int k = 1; k <= n / 2; ++k)
        for (int l = k; l <= n / 2; ++l) {
          const double v = u(gen);
          if (side == 0) {
            s(2 * k - 1, 2 * l) += v;
            if (l != k) s(2 * l - 1, 2 * k) += v;
          } else {
            s(2 * k, 2 * l - 1) += v;
            if (l != k) s(2 * l, 2 * k - 1) += v;
          }
        }
      a = product(s, a, n);
    }
  }
  return a;
}

template <int N>
lie::lie_matrix<N> inverse_symplectic(const lie::lie_matrix<N>& a, int n) {
  // A^-1 = -J A^T J.
  lie::lie_matrix<N> j, at;
  for (int k = 1; k <= n / 2; ++k) {
    j(2 * k - 1, 2 * k) = 1;
    j(2 * k, 2 * k - 1) = -1;
  }
  for (int i = 1; i <= n; ++i)
    for (int k = 1; k <= n; ++k) at(i, k) = a(k, i);
  auto r = product(product(j, at, n), j, n);
  for (double& x : r.a) x = -x;
  return r;
}

TEST_F(LieLinear, EigenvaluesOfARotation) {
  start(2, 2, 1);
  mat8 m = rotations<8>({2.0});
  std::array<double, 8> wr{}, wi{};
  mat8 vr, vi;
  lie::eig6(m, wr, wi, vr, vi);
  EXPECT_NEAR(wr[0], -0.4161468365471424, 1e-15);
  EXPECT_NEAR(wr[1], -0.4161468365471424, 1e-15);
  EXPECT_NEAR(wi[0], 0.9092974268256817, 1e-15);
  EXPECT_NEAR(wi[1], -0.9092974268256817, 1e-15);
}

TEST_F(LieLinear, EigenpairsAgreeWithGsl) {
  start(2, 6, 3);
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-0.4, 0.4);
  // Three complex pairs, some off the unit circle; a general similarity.
  mat8 a, r = rotations<8>({0.7, 1.9, 2.8});
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) a(i, j) = (i == j ? 1.0 : 0.0) + u(gen);
  for (int j = 1; j <= 2; ++j) r(3, j + 2) *= 1.02, r(4, j + 2) *= 1.02;
  mat8 ai;
  int ier = 0;
  {
    std::array<double, 64> in{}, out{};
    in = a.a;
    vok::da_arrays::matinv(in, out, 6, 8, ier);
    ai.a = out;
  }
  ASSERT_EQ(ier, 0);
  const mat8 m = product(product(a, r, 6), ai, 6);
  std::array<double, 8> wr{}, wi{};
  mat8 vr, vi;
  lie::eig6(m, wr, wi, vr, vi);
  ASSERT_TRUE(pc::stable_da);

  gsl_matrix* g = gsl_matrix_alloc(6, 6);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) gsl_matrix_set(g, static_cast<std::size_t>(i - 1), static_cast<std::size_t>(j - 1), m(i, j));
  gsl_vector_complex* ev = gsl_vector_complex_alloc(6);
  gsl_eigen_nonsymm_workspace* ws = gsl_eigen_nonsymm_alloc(6);
  ASSERT_EQ(gsl_eigen_nonsymm(g, ev, ws), 0);
  std::vector<std::complex<double>> ref, got;
  for (std::size_t i = 0; i < 6; ++i) {
    const gsl_complex z = gsl_vector_complex_get(ev, i);
    ref.emplace_back(GSL_REAL(z), GSL_IMAG(z));
    got.emplace_back(wr[i], wi[i]);
  }
  gsl_eigen_nonsymm_free(ws);
  gsl_vector_complex_free(ev);
  gsl_matrix_free(g);
  auto order = [](std::complex<double> x, std::complex<double> y) {
    return x.real() != y.real() ? x.real() < y.real() : x.imag() < y.imag();
  };
  std::sort(ref.begin(), ref.end(), order);
  std::sort(got.begin(), got.end(), order);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_LT(std::abs(ref[i] - got[i]), 1e-12) << i;
  // Pairs with the positive imaginary part first; M v = lambda v.
  for (int k = 1; k <= 3; ++k) {
    const auto j = static_cast<std::size_t>(2 * k - 2);
    EXPECT_GT(wi[j], 0.0);
    EXPECT_EQ(wi[j + 1], -wi[j]);
    const std::complex<double> lambda(wr[j], wi[j]);
    for (int i = 1; i <= 6; ++i) {
      std::complex<double> mv = 0;
      for (int l = 1; l <= 6; ++l) mv += m(i, l) * std::complex<double>(vr(l, 2 * k - 1), vi(l, 2 * k - 1));
      EXPECT_LT(std::abs(mv - lambda * std::complex<double>(vr(i, 2 * k - 1), vi(i, 2 * k - 1))), 1e-12);
      EXPECT_EQ(vi(i, 2 * k), -vi(i, 2 * k - 1));
    }
  }
}

TEST_F(LieLinear, ComplexDivisionMatchesTheDirectQuotient) {
  struct case_t {
    double c, d, e, f;
  };
  for (const case_t t : {case_t{1, 2, 3, 0}, case_t{1, 2, 0, 4}, case_t{-3, 0.5, 1e-3, 2e5}, case_t{7, -1, -2, 1.5}}) {
    double a = 0, b = 0;
    lie::etdiv(a, b, t.c, t.d, t.e, t.f);
    const std::complex<double> q = std::complex<double>(t.c, t.d) / std::complex<double>(t.e, t.f);
    EXPECT_NEAR(a, q.real(), 1e-15 * std::abs(q));
    EXPECT_NEAR(b, q.imag(), 1e-15 * std::abs(q));
  }
}

TEST_F(LieLinear, FailedIterationIsReportedAndStopsTheLibrary) {
  start(2, 4, 2);
  da_test::feed_zeros();
  // No splitting test succeeds on undefined entries.
  mat8 m;
  m.a.fill(std::nan(""));
  std::array<double, 8> wr{}, wi{};
  mat8 vr, vi;
  testing::internal::CaptureStdout();
  lie::eig6(m, wr, wi, vr, vi);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  ERROR IN EIG6"), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("eig6"), std::string::npos);
}

TEST_F(LieLinear, SymplecticGramSchmidtMakesASymplecticBasis) {
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1, 1);
  mat6 m;
  for (double& x : m.a) x = u(gen);
  for (int i = 1; i <= 6; ++i) m(i, i) += 3;
  lie::sympl3(m);
  auto S = [&m](int r, int s) {
    double v = 0;
    for (int j = 1; j <= 3; ++j) v += m(r, 2 * j - 1) * m(s, 2 * j) - m(r, 2 * j) * m(s, 2 * j - 1);
    return v;
  };
  for (int r = 1; r <= 6; ++r)
    for (int s = r + 1; s <= 6; ++s) EXPECT_NEAR(S(r, s), (r % 2 == 1 && s == r + 1) ? 1.0 : 0.0, 1e-13) << r << s;
  const mat6 once = m;
  lie::sympl3(m);
  for (std::size_t i = 0; i < 36; ++i) EXPECT_NEAR(m.a[i], once.a[i], 1e-13);
}

TEST_F(LieLinear, CourantSnyderNormalFormOfOnePlane) {
  start(2, 2, 1);
  const double beta = 10, alpha = 0.5, gamma = (1 + alpha * alpha) / beta;
  for (const double mu : {2 * pi * 0.31, 2 * pi * 0.77}) {
    for (const double r : {1.0, 0.9}) {
      SCOPED_TRACE(testing::Message() << mu << " " << r);
      mat8 m, sa, sai, cr;
      m(1, 1) = r * (std::cos(mu) + alpha * std::sin(mu));
      m(1, 2) = r * beta * std::sin(mu);
      m(2, 1) = -r * gamma * std::sin(mu);
      m(2, 2) = r * (std::cos(mu) - alpha * std::sin(mu));
      const mat8 given = m;
      std::array<double, 4> st{};
      lie::mapflol(sa, sai, cr, m, st);
      ASSERT_TRUE(pc::stable_da);
      EXPECT_EQ(st[0], 1.0);
      EXPECT_NEAR(sai(1, 1), 0.31622776601683794, 1e-14);
      EXPECT_NEAR(sai(1, 2), 0.0, 1e-14);
      EXPECT_NEAR(sai(2, 1), 0.15811388300841897, 1e-14);
      EXPECT_NEAR(sai(2, 2), 3.1622776601683795, 1e-14);
      const mat8 rot = rotations<8>({mu}, r);
      for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) EXPECT_NEAR(cr(i, j), rot(i, j), 1e-14) << i << j;
      const mat8 id = product(sa, sai, 2);
      const mat8 am = product(sai, given, 2);
      for (int i = 1; i <= 2; ++i)
        for (int j = 1; j <= 2; ++j) {
          EXPECT_NEAR(id(i, j), i == j ? 1.0 : 0.0, 1e-14);
          EXPECT_NEAR(m(i, j), am(i, j), 1e-14);
        }
    }
  }
}

TEST_F(LieLinear, CoupledSymplecticMapIsNormalisedPlaneByPlane) {
  start(2, 4, 2);
  std::mt19937 gen(17);
  const mat8 a = symplectic<8>(4, gen, 0.2);
  const std::vector<double> mu{2 * pi * 0.28, 2 * pi * 0.61};
  const mat8 m0 = product(product(a, rotations<8>(mu), 4), inverse_symplectic(a, 4), 4);
  mat8 m = m0, sa, sai, cr;
  std::array<double, 4> st{};
  lie::mapflol(sa, sai, cr, m, st);
  ASSERT_TRUE(pc::stable_da);
  EXPECT_EQ(st[0], 1.0);
  EXPECT_EQ(st[1], 1.0);
  const mat8 rot = rotations<8>(mu);
  const mat8 back = product(product(sai, m0, 4), sa, 4);
  const mat8 id = product(sa, sai, 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) {
      EXPECT_NEAR(cr(i, j), rot(i, j), 1e-12) << i << j;
      EXPECT_NEAR(back(i, j), rot(i, j), 1e-12) << i << j;
      EXPECT_NEAR(id(i, j), i == j ? 1.0 : 0.0, 1e-12);
    }
  for (int k = 1; k <= 2; ++k) {
    EXPECT_NEAR(sai(2 * k - 1, 2 * k), 0.0, 1e-14);
    EXPECT_GE(sai(2 * k - 1, 2 * k - 1), 0.0);
  }
  // A^-1 is symplectic.
  const mat8 inv = inverse_symplectic(sai, 4);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 4; ++j) EXPECT_NEAR(inv(i, j), sa(i, j), 1e-12);
}

TEST_F(LieLinear, RealEigenvaluesStopTheLibraryWithAMessage) {
  start(2, 2, 1);
  mat8 m, sa, sai, cr;
  m(1, 1) = 2.0;
  m(2, 2) = 0.5;
  std::array<double, 4> st{9, 9, 9, 9};
  testing::internal::CaptureStdout();
  lie::mapflol(sa, sai, cr, m, st);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pc::stable_da);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(pc::messagelost, "d_lielib mapflol : one of ri components is 0");
  EXPECT_EQ(st[0], 0.0);
  EXPECT_NE(out.find(" HYPERBOLIC NORMAL FORM DETECTED "), std::string::npos);
  for (double x : sa.a) EXPECT_TRUE(std::isfinite(x));
}

TEST_F(LieLinear, EigenvectorColumnsOutsideThePairsAreRefused) {
  start(2, 4, 2);
  for (const std::array<int, 5> planes : {std::array<int, 5>{0, 1, 2, 0, 0}, std::array<int, 5>{0, 5, 1, 0, 0},
                                          std::array<int, 5>{0, 0, 3, 0, 0}}) {
    pc::stable_da = true;
    pc::check_stable = true;
    lie::nplane = planes;
    pc::lielib_print[8] = -1;
    mat8 m = rotations<8>({0.4, 1.3}), sa, sai, cr;
    std::array<double, 4> st{};
    testing::internal::CaptureStdout();
    lie::mapflol(sa, sai, cr, m, st);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(pc::stable_da);
    EXPECT_NE(pc::messagelost.find("eigenvector column"), std::string::npos);
  }
  // Planes given in exchanged order are taken.
  pc::stable_da = true;
  lie::nplane = {0, 3, 1, 0, 0};
  mat8 m = rotations<8>({0.4, 1.3}), sa, sai, cr;
  std::array<double, 4> st{};
  lie::mapflol(sa, sai, cr, m, st);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_NEAR(cr(1, 1), std::cos(0.4), 1e-13);
}

TEST_F(LieLinear, PlaneOrderOfLeastCoupling) {
  start(2, 4, 2);
  mat8 rt;
  rt(1, 3) = 1;
  rt(1, 4) = 2;
  rt(2, 3) = 3;
  rt(2, 4) = 4;
  rt(3, 1) = 5;
  rt(3, 2) = 6;
  rt(4, 1) = 7;
  rt(4, 2) = 8;
  lie::movearou(rt);
  EXPECT_EQ(rt(1, 1), 5);
  EXPECT_EQ(rt(2, 2), 8);
  EXPECT_EQ(rt(3, 3), 1);
  EXPECT_EQ(rt(4, 4), 4);
  EXPECT_EQ(rt(1, 3), 0);
  // Block diagonal already: unchanged.
  const mat8 d = rotations<8>({0.1, 0.2});
  mat8 e = d;
  lie::movearou(e);
  EXPECT_EQ(e.a, d.a);
}

TEST_F(LieLinear, EnvelopePlanesAreTheSquareRootsOfTheEmittances) {
  const std::array<double, 3> eps{4e-6, 1e-6, 9e-8};
  // Uncoupled, and coupled through a symplectic transformation: J E has the
  // same eigenvalues +-i eps in both.
  std::mt19937 gen(23);
  for (int coupled = 0; coupled < 2; ++coupled) {
    mat6 d;
    for (int k = 1; k <= 3; ++k) d(2 * k - 1, 2 * k - 1) = d(2 * k, 2 * k) = eps[static_cast<std::size_t>(k - 1)];
    mat6 e = d;
    if (coupled) {
      const mat6 a = symplectic<6>(6, gen, 0.1);
      mat6 at;
      for (int i = 1; i <= 6; ++i)
        for (int j = 1; j <= 6; ++j) at(i, j) = a(j, i);
      e = product(product(a, d, 6), at, 6);
    }
    mat6 cr, sa, sai;
    std::array<double, 3> theta{};
    testing::internal::CaptureStdout();
    lie::diagonalise_envelope_a(e, cr, sa, sai, theta);
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(pc::stable_da);
    std::array<double, 3> sorted = theta;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_NEAR(sorted[0], std::sqrt(eps[2]), 1e-9) << coupled;
    EXPECT_NEAR(sorted[1], std::sqrt(eps[1]), 1e-9) << coupled;
    EXPECT_NEAR(sorted[2], std::sqrt(eps[0]), 1e-9) << coupled;
    if (!coupled) {
      for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(theta[k], std::sqrt(eps[k]), 1e-12);
    }
  }
  // A zero envelope has no planes: the library stops instead of dividing by 0.
  mat6 zero, cr, sa, sai;
  std::array<double, 3> theta{1, 1, 1};
  lie::diagonalise_envelope_a(zero, cr, sa, sai, theta);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_EQ(theta, (std::array<double, 3>{0, 0, 0}));
  for (double x : cr.a) EXPECT_TRUE(std::isfinite(x));
}

TEST_F(LieLinear, ExactLinearNormalisationOfAMap) {
  start(2, 2, 1);
  const double beta = 10, alpha = 0.5, gamma = (1 + alpha * alpha) / beta;
  for (const double mu : {2 * pi * 0.31, 2 * pi * 0.77}) {
    for (const double r : {1.0, 0.9}) {
      SCOPED_TRACE(testing::Message() << mu << " " << r);
      auto c = fresh_map(2), a2 = fresh_map(2), a2i = fresh_map(2);
      set(c[0], {{{1, 0}, r * (std::cos(mu) + alpha * std::sin(mu))}, {{0, 1}, r * beta * std::sin(mu)}});
      set(c[1], {{{1, 0}, -r * gamma * std::sin(mu)}, {{0, 1}, r * (std::cos(mu) - alpha * std::sin(mu))}});
      std::array<double, 4> q{}, a{}, st{};
      lie::midbflo(c, a2, a2i, q, a, st);
      ASSERT_TRUE(pc::stable_da);
      EXPECT_NEAR(q[0], mu, 1e-13);
      EXPECT_NEAR(a[0], r == 1.0 ? 0.0 : -0.10536051565782628, 1e-14);
      EXPECT_EQ(st[0], 1.0);
      // a2i o c o a2 is the damped rotation.
      auto w = fresh_map(2);
      lie::simil(a2i, c, a2, w);
      EXPECT_LT(distance(w[0], {{{1, 0}, r * std::cos(mu)}, {{0, 1}, r * std::sin(mu)}}), 1e-13);
      EXPECT_LT(distance(w[1], {{{1, 0}, -r * std::sin(mu)}, {{0, 1}, r * std::cos(mu)}}), 1e-13);
    }
  }
}

}  // namespace
