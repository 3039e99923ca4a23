// Beam-beam kick: the complex error function at known values and against
// GSL's Dawson function, the flat- and round-bunch kicks against the field
// integral (GSL qagiu), symmetries, the frame patch, and the series form.

#include <gtest/gtest.h>

#include <gsl/gsl_integration.h>
#include <gsl/gsl_sf_dawson.h>
#include <gsl/gsl_sf_erf.h>

#include <array>
#include <cmath>
#include <numbers>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/layouts/beam_beam_vok.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace bb = vok::beam_beam_vok;
namespace pt = vok::polymorphic_taylor;
using v6 = std::array<double, 6>;

TEST(ErrorFunction, KnownValuesInBothHalfPlanes) {
  struct row {
    double x, y, wx, wy;
  };
  const row rows[] = {{1, 1, 0.30474420525691259, 0.20821893820283163},
                      {1, -1, -1.1370378783511974, 2.026813791854195},
                      {-1, 1, 0.30474420525691259, -0.20821893820283163}};
  for (const row& r : rows) {
    double wx = 0, wy = 0;
    bb::ccperrfr(r.x, r.y, wx, wy);
    EXPECT_NEAR(wx, r.wx, 1e-12) << r.x << " " << r.y;
    EXPECT_NEAR(wy, r.wy, 1e-12) << r.x << " " << r.y;
  }
  // w(0) = 1 to the method's accuracy
  double wx = 0, wy = 0;
  bb::ccperrfr(0, 0, wx, wy);
  EXPECT_NEAR(wx, 1.0, 1e-10);
  EXPECT_EQ(wy, 0.0);
}

TEST(ErrorFunction, RealAxisIsGaussianAndDawson) {
  // w(x) = exp(-x^2) + i 2/sqrt(pi) F(x); inner and outer regions, to the
  // method's accuracy of about 1e-11.
  for (double x : {0.3, -1.7, 4.0, 6.5, -9.0}) {
    double wx = 0, wy = 0;
    bb::ccperrfr(x, 0, wx, wy);
    EXPECT_NEAR(wx, std::exp(-x * x), 1e-10) << x;
    EXPECT_NEAR(wy, 2 / std::sqrt(std::numbers::pi) * gsl_sf_dawson(x), 1e-10) << x;
  }
  // imaginary axis: w(i y) = exp(y^2) erfc(y)
  for (double y : {0.4, 3.0, 5.0}) {
    double wx = 0, wy = 0;
    bb::ccperrfr(0, y, wx, wy);
    EXPECT_NEAR(wx, std::exp(y * y) * gsl_sf_erfc(y), 1e-10) << y;
    EXPECT_NEAR(wy, 0, 1e-15);
  }
}

// The kick as the field integral: S d_u int_0^inf exp(-dx^2/(2sx^2+q) -
// dy^2/(2sy^2+q)) (2su^2+q)^(-3/2) (2sv^2+q)^(-1/2) dq, u the kicked plane.
struct integrand {
  double sx, sy, dx, dy;
  bool horizontal;
};

double field(double q, void* p) {
  const integrand& f = *static_cast<integrand*>(p);
  const double ax = 2 * f.sx * f.sx + q, ay = 2 * f.sy * f.sy + q;
  const double g = std::exp(-f.dx * f.dx / ax - f.dy * f.dy / ay);
  return f.horizontal ? g / (ax * std::sqrt(ax) * std::sqrt(ay)) : g / (ay * std::sqrt(ay) * std::sqrt(ax));
}

double integral_kick(double s, const integrand& f) {
  gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
  gsl_function fn{&field, const_cast<integrand*>(&f)};
  double r = 0, err = 0;
  gsl_integration_qagiu(&fn, 0, 0, 1e-13, 2000, w, &r, &err);
  gsl_integration_workspace_free(w);
  return s * (f.horizontal ? f.dx : f.dy) * r;
}

vok::beam_beam_node bunch(double sx, double sy, double s, double xc = 0, double yc = 0) {
  vok::beam_beam_node b;
  b.sigma_x = sx;
  b.sigma_y = sy;
  b.strength = s;
  b.x_centre = xc;
  b.y_centre = yc;
  return b;
}

TEST(BeamBeamKick, FlatBunchMatchesTheFieldIntegral) {
  struct row {
    double sx, sy, dx, dy;
  };
  const row rows[] = {{2, 1, 0.5, 0.3},   {2, 1, -3.0, 1.5}, {2, 1, 0.1, -4.0}, {2, 1, 0, 0.7},
                      {2, 1, 40.0, 3.0},  {1, 2, 0.5, 0.3},  {1, 2, -1.2, -2.5}, {1.01, 1, 0.8, -0.6},
                      {1, 2, 2.0, 35.0}};
  const double s = 0.7, xc = 0.2, yc = -0.1;
  for (const row& r : rows) {
    const vok::beam_beam_node b = bunch(r.sx, r.sy, s, xc, yc);
    v6 x = {r.dx + xc, 0.01, r.dy + yc, -0.02, 0.3, 0.4};
    bb::bbkickr(b, x);
    const double kx = integral_kick(s, {r.sx, r.sy, r.dx, r.dy, true});
    const double ky = integral_kick(s, {r.sx, r.sy, r.dx, r.dy, false});
    EXPECT_NEAR(x[1] - 0.01, kx, 1e-9 * std::max(1.0, std::fabs(kx))) << r.sx << " " << r.dx << " " << r.dy;
    EXPECT_NEAR(x[3] + 0.02, ky, 1e-9 * std::max(1.0, std::fabs(ky))) << r.sx << " " << r.dx << " " << r.dy;
    EXPECT_EQ(x[0], r.dx + xc);
    EXPECT_EQ(x[4], 0.3);
    EXPECT_EQ(x[5], 0.4);
  }
}

TEST(BeamBeamKick, RoundBunchClosedFormAndFarField) {
  const double s = 1.3, sigma = 0.5;
  struct row {
    double dx, dy;
  };
  for (const row& r : {row{0.2, -0.1}, row{1.0, 0.5}, row{-4.0, 3.0}, row{9.0, -2.0}}) {
    const vok::beam_beam_node b = bunch(sigma, sigma, s);
    v6 x = {r.dx, 0, r.dy, 0, 0, 0};
    bb::bbkickr(b, x);
    const double r2 = r.dx * r.dx + r.dy * r.dy;
    EXPECT_NEAR(x[1], integral_kick(s, {sigma, sigma, r.dx, r.dy, true}), 1e-10);
    EXPECT_NEAR(x[3], integral_kick(s, {sigma, sigma, r.dx, r.dy, false}), 1e-10);
    if (r2 / (2 * sigma * sigma) > 150) {
      EXPECT_EQ(x[1], s * r.dx / r2);
      EXPECT_EQ(x[3], s * r.dy / r2);
    }
  }
  v6 centre = {0, 0.1, 0, 0.2, 0, 0};
  bb::bbkickr(bunch(sigma, sigma, s), centre);
  EXPECT_EQ(centre[1], 0.1);
  EXPECT_EQ(centre[3], 0.2);
}

TEST(BeamBeamKick, MirrorSymmetryZeroStrengthAndOrbitKick) {
  const vok::beam_beam_node b = bunch(2, 1, 0.9);
  v6 a = {0.7, 0, 0.4, 0, 0, 0}, mx = {-0.7, 0, 0.4, 0, 0, 0}, my = {0.7, 0, -0.4, 0, 0, 0};
  bb::bbkickr(b, a);
  bb::bbkickr(b, mx);
  bb::bbkickr(b, my);
  EXPECT_EQ(mx[1], -a[1]);
  EXPECT_EQ(mx[3], a[3]);
  EXPECT_EQ(my[1], a[1]);
  EXPECT_EQ(my[3], -a[3]);
  v6 axis = {0, 0, 0.4, 0, 0, 0};
  bb::bbkickr(b, axis);
  EXPECT_EQ(axis[1], 0.0);
  // the closed orbit's own kick taken away leaves it unkicked
  vok::beam_beam_node c = b;
  c.orbit_kick[1] = a[1];
  c.orbit_kick[2] = a[3];
  v6 o = {0.7, 0.05, 0.4, -0.05, 0.1, 0.2};
  bb::bbkickr(c, o);
  const v6 o0 = {0.7, 0.05, 0.4, -0.05, 0.1, 0.2};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(o[i], o0[i], 1e-16) << i;
  vok::beam_beam_node off = b;
  off.strength = 0;
  v6 z = {0.7, 0.05, 0.4, -0.05, 0.1, 0.2};
  bb::bbkickr(off, z);
  EXPECT_EQ(z, (v6{0.7, 0.05, 0.4, -0.05, 0.1, 0.2}));
}

using BeamBeamPatch = loss_test::LossFlag;

TEST_F(BeamBeamPatch, LeavingUndoesEntering) {
  vok::beam_beam_node b = bunch(1, 1, 1);
  b.angles = {0, 0.02, -0.03, 0.4};
  b.shift = {0, 1e-3, -2e-3, 0.05};
  b.lattice_sign = -1;
  b.kick_sign = -1;
  const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};
  for (bool exact : {true, false}) {
    for (bool time : {true, false}) {
      vok::s_status::internal_state k = vok::s_status::default0;
      k.time = time;
      v6 x = start;
      bb::patch_bbr(b, x, k, 0.6, exact, true);
      EXPECT_NE(x, start);
      bb::patch_bbr(b, x, k, 0.6, exact, false);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-15) << exact << time << i;
    }
  }
  // no turn or shift: the lattice sign alone mirrors y and py
  vok::beam_beam_node m = bunch(1, 1, 1);
  m.lattice_sign = -1;
  v6 x = start;
  bb::patch_bbr(m, x, vok::s_status::default0, 0.6, true, true);
  EXPECT_EQ(x, (v6{start[0], start[1], -start[2], -start[3], start[4], start[5]}));
  EXPECT_TRUE(vok::precision_constants::check_stable);
}

// --- series form -----------------------------------------------------------

class BeamBeamPoly : public poly_test::PolyReal {};

TEST_F(BeamBeamPoly, PlainRealsGiveTheRealKicks) {
  struct row {
    double sx, sy, x1, x3;
  };
  const row rows[] = {{2, 1, 0.5, 0.3}, {2, 1, -3.0, -1.5}, {1, 2, 0.5, -0.3}, {1, 1, 0.3, 0.4}, {1, 1, 30, 1}};
  for (const row& r : rows) {
    const vok::beam_beam_node b = bunch(r.sx, r.sy, 0.8);
    v6 x = {r.x1, 0.01, r.x3, 0.02, 0, 0};
    std::array<pt::real_8, 6> p;
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(p[i]);
      pt::dequaldacon(p[i], x[i]);
    }
    bb::bbkickr(b, x);
    bb::bbkickp(b, p);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(p[i].r, x[i], 1e-15) << r.sx << " " << r.x1 << " " << i;
      pt::k_opt(p[i]);
    }
  }
}

// Constant part and the derivatives against central differences of bbkickr.
TEST_F(BeamBeamPoly, MapIsTheKickAndItsSlopes) {
  struct row {
    double sx, sy, x1, x3;
  };
  const row rows[] = {{2, 1, 0.5, 0.3}, {2, 1, -0.5, -0.3}, {1, 2, -1.1, 0.4}, {1, 1, 0.3, 0.4}, {1, 1, 1e-3, 2e-3}};
  const double h = 1e-5;
  for (const row& r : rows) {
    const vok::beam_beam_node b = bunch(r.sx, r.sy, 0.8);
    std::array<pt::real_8, 6> p;
    const v6 x0 = {r.x1, 0.01, r.x3, 0.02, 0, 0};
    for (int i = 0; i < 6; ++i) p[i] = series(x0[i], 1.0, i + 1);
    bb::bbkickp(b, p);
    v6 x = x0;
    bb::bbkickr(b, x);
    for (int i : {1, 3}) {
      // near a round bunch's centre the real form loses digits in 1 - exp(-t)
      EXPECT_NEAR(poly_test::coef(p[i].t, {0, 0, 0, 0, 0, 0}), x[i], 1e-13) << r.sx << " " << r.x1;
      for (int j : {0, 2}) {
        v6 up = x0, dn = x0;
        up[j] += h;
        dn[j] -= h;
        bb::bbkickr(b, up);
        bb::bbkickr(b, dn);
        const double d = (up[i] - dn[i]) / (2 * h);
        std::initializer_list<int> e = {j == 0, 0, j == 2, 0, 0, 0};
        EXPECT_NEAR(poly_test::coef(p[i].t, e), d, 1e-8) << r.sx << " " << r.x1 << " " << i << j;
      }
    }
    for (auto& v : p) pt::k_opt(v);
  }
}

TEST_F(BeamBeamPoly, CentreOfARoundBunchFocusesLinearly) {
  const vok::beam_beam_node b = bunch(0.5, 0.5, 0.8);
  std::array<pt::real_8, 6> p;
  for (int i = 0; i < 6; ++i) p[i] = series(0, 1.0, i + 1);
  bb::bbkickp(b, p);
  // strength (1 - exp(-t))/r2 -> strength / (2 sigma^2) at the centre
  EXPECT_NEAR(poly_test::coef(p[1].t, {0, 0, 0, 0, 0, 0}), 0, 1e-18);
  EXPECT_NEAR(poly_test::coef(p[1].t, {1, 0, 0, 0, 0, 0}), 0.8 / 0.5, 1e-15);
  EXPECT_NEAR(poly_test::coef(p[3].t, {0, 0, 1, 0, 0, 0}), 0.8 / 0.5, 1e-15);
  // third order: -strength t / 2 / (2 sigma^2) with t = r2 / (2 sigma^2)
  EXPECT_NEAR(poly_test::coef(p[1].t, {3, 0, 0, 0, 0, 0}), -0.8 / 0.5 / 0.5 / 2, 1e-13);
  for (auto& v : p) pt::k_opt(v);
}

}  // namespace
