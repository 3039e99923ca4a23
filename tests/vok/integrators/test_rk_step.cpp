// Runge-Kutta steps on a linear system y' = A y multiply y by their stability
// polynomial R(hA); the real_8 form on plain reals gives the same bits.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/integrators/s_def_kind_rk.hpp"

namespace {

using vok::s_euclidean::vec6;
using mat = std::array<std::array<double, 6>, 6>;

// A fixed, non-normal matrix with entries of order 1.
mat system_matrix() {
  mat a{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) a[i][j] = std::sin(1.0 + 3 * i + 7 * j) * (i == j ? 2.0 : 1.0);
  return a;
}

vec6<double> times(const mat& a, const vec6<double>& y) {
  vec6<double> r{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) r[i] += a[i][j] * y[j];
  return r;
}

// sum of c_n (hA)^n y.
vec6<double> polynomial(const std::vector<double>& c, double h, const mat& a, vec6<double> y) {
  vec6<double> sum{};
  for (double cn : c) {
    for (int i = 0; i < 6; ++i) sum[i] += cn * y[i];
    y = times(a, y);
    for (double& v : y) v *= h;
  }
  return sum;
}

template <int order>
vec6<double> step(double h, const mat& a, vec6<double> y) {
  vok::s_def_kind::rk_step<order>(h, y, [&](const vec6<double>& x, vec6<double>& f) { f = times(a, x); });
  return y;
}

TEST(RkStep, MultipliesByItsStabilityPolynomial) {
  const mat a = system_matrix();
  const vec6<double> y0 = {0.3, -0.2, 0.1, 0.5, -0.4, 0.25};
  const std::vector<double> r2 = {1, 1, 1.0 / 2};
  const std::vector<double> r4 = {1, 1, 1.0 / 2, 1.0 / 6, 1.0 / 24};
  const std::vector<double> r6 = {1, 1, 1.0 / 2, 1.0 / 6, 1.0 / 24, 1.0 / 120, 1.0 / 720, 1.0 / 4480, 1.0 / 483840};
  for (double h : {0.05, 0.3}) {
    const vec6<double> s2 = step<2>(h, a, y0), s4 = step<4>(h, a, y0), s6 = step<6>(h, a, y0);
    const vec6<double> e2 = polynomial(r2, h, a, y0), e4 = polynomial(r4, h, a, y0), e6 = polynomial(r6, h, a, y0);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(s2[i], e2[i], 1e-14) << h << " " << i;
      EXPECT_NEAR(s4[i], e4[i], 1e-14) << h << " " << i;
      EXPECT_NEAR(s6[i], e6[i], 1e-14) << h << " " << i;
    }
  }
}

class RkStepPoly : public poly_test::PolyReal {};

TEST_F(RkStepPoly, PlainRealsGiveTheRealFormsBits) {
  namespace pt = vok::polymorphic_taylor;
  const mat a = system_matrix();
  const vec6<double> y0 = {0.3, -0.2, 0.1, 0.5, -0.4, 0.25};
  const vec6<double> yr = step<6>(0.3, a, y0);
  vec6<pt::real_8> y;
  pt::allocpolyn(y);
  for (int i = 0; i < 6; ++i) pt::dequaldacon(y[i], y0[i]);
  pt::real_8 h;
  pt::a_opt(h);
  pt::dequaldacon(h, 0.3);
  vok::s_def_kind::rk_step<6>(h, y, [&](const vec6<pt::real_8>& x, vec6<pt::real_8>& f) {
    for (int i = 0; i < 6; ++i) {
      pt::dequaldacon(f[i], 0.0);
      for (int j = 0; j < 6; ++j) pt::equal(f[i], f[i] + a[i][j] * x[j]);
    }
  });
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(y[i].kind, 1);
    EXPECT_EQ(y[i].r, yr[i]) << i;
  }
  pt::k_opt(h);
  pt::resetpolyn0(y);
}

}  // namespace
