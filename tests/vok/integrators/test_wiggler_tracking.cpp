// Wiggler integration: the averaged focusing of a planar wiggler, the
// symplectic condition of a step, agreement of the three methods, the
// field-free path length, step positions, the exit offset, the kick integral
// and the real_8 step on plain reals and on series.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cmath>
#include <numbers>

#include "tests/vok/integrators/morlan_poly_fixture.hpp"
#include "tests/vok/integrators/wiggler_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"

namespace {

using namespace wiggler_test;
namespace pt = vok::polymorphic_taylor;
namespace pc = vok::precision_constants;
using v6 = std::array<double, 6>;
using real_8 = pt::real_8;
using vok::s_status::internal_state;

internal_state state(bool time = false, int totalpath = 0) { return dkd2_test::state(time, totalpath); }

// Planar wiggler: form 1, kx 0, ky = kz = 2 pi / 0.1, amplitude a.
template <class T>
struct planar : wiggler<T> {
  double beta0 = 1;
  planar(double a, int method, int nst, double length = 1) : wiggler<T>(1, 0, 1, length) {
    const double k = 2 * std::numbers::pi / 0.1;
    this->set(1, {1, a, 0, k, k});
    this->p.beta0 = &beta0;
    this->p.method = method;
    this->p.nst = nst;
    this->p.exact = false;
  }
};

class WigglerTrack : public loss_test::LossFlag {
 protected:
  void SetUp() override {
    LossFlag::SetUp();
    pc::make_yoshida();
  }
};

void whole(const vok::nebro& o, v6& x, const internal_state& k) { nw::intr(o, x, k); }

// d x_out / d x_in(j) by central differences about x.
std::array<v6, 6> jacobian(const vok::nebro& o, const v6& x, const internal_state& k, double h = 1e-7) {
  std::array<v6, 6> m{};
  for (int j = 0; j < 6; ++j) {
    v6 a = x, b = x;
    a[j] += h, b[j] -= h;
    whole(o, a, k);
    whole(o, b, k);
    for (int i = 0; i < 6; ++i) m[i][j] = (a[i] - b[i]) / (2 * h);
  }
  return m;
}

TEST_F(WigglerTrack, PlanarWigglerFocusesVerticallyAsItsAverage) {
  planar<double> w(0.1, 6, 200);
  const auto m = jacobian(w.o, v6{}, state(), 1e-6);
  const double k = 0.1 * 0.1 / 2;
  const double expect = -std::sqrt(k) * std::sin(std::sqrt(k) * 1.0);
  EXPECT_NEAR(expect, -0.0049958, 1e-7);
  EXPECT_NEAR(m[3][2] / expect, 1, 0.01);
  EXPECT_LT(std::abs(m[1][0]), 1e-5);
}

TEST_F(WigglerTrack, StepIsSymplecticOnBothCharts) {
  for (bool exact : {false, true}) {
    for (bool time : {false, true}) {
      planar<double> w(0.3, 4, 20, 0.35);
      w.p.exact = exact;
      w.beta0 = time ? 0.6 : 1.0;
      w.set(1, {2, 0.4, 5, 8, std::sqrt(89.0), 0.3, 1e-3, -2e-3});
      w.o.p->permfringe = 1;
      w.o.w->ey(1) = -1, w.o.w->ey(2) = 4, w.o.w->ey(3) = 0.5;
      const auto m = jacobian(w.o, v6{2e-3, 1e-3, -1e-3, 2e-4, 1e-3, 0}, state(time, 1));
      double mm[6][6];
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) mm[i][j] = m[i][j];
      EXPECT_LT(loss_test::symplectic_error(mm), 1e-7) << "exact " << exact << " time " << time;
    }
  }
}

TEST_F(WigglerTrack, MethodsAgreeAndConverge) {
  const v6 start = {1e-3, -2e-4, 5e-4, 1e-4, 2e-3, 0};
  std::array<v6, 3> out;
  const std::array<std::array<int, 2>, 3> runs = {{{2, 4000}, {4, 800}, {6, 400}}};
  for (int r = 0; r < 3; ++r) {
    planar<double> w(0.2, runs[r][0], runs[r][1]);
    out[r] = start;
    whole(w.o, out[r], state());
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(out[0][i], out[2][i], 2e-9) << i;
    EXPECT_NEAR(out[1][i], out[2][i], 2e-10) << i;
  }
  EXPECT_GT(std::abs(out[2][3] - start[3]), 1e-6);  // the field acted
}

// The whole path, L, or in the time state the whole time, L over the
// particle's own speed: with x(5) = dE / p0c, E / p0c = 1/beta0 + x(5) and
// m / p0c = sqrt(1/beta0^2 - 1), so 1/beta = E / sqrt(E^2 - m^2).
TEST_F(WigglerTrack, FieldFreeWigglerAddsTotalPathAndDrifts) {
  for (bool time : {false, true}) {
    for (bool exact : {false, true}) {
      planar<double> w(0.0, 4, 7, 1.3);
      w.p.exact = exact;
      w.beta0 = time ? 0.5 : 1.0;
      v6 x = {1e-3, 0, -2e-3, 0, 1e-3, 0.25};
      whole(w.o, x, state(time, 1));
      const double e = 2 + 1e-3, m2 = 3;
      EXPECT_NEAR(x[5], 0.25 + 1.3 * (time ? e / std::sqrt(e * e - m2) : 1), 1e-14);
      EXPECT_EQ(x[0], 1e-3);
      EXPECT_EQ(x[2], -2e-3);
    }
  }
  // a slope drifts as a straight line in the expanded form
  planar<double> w(0.0, 2, 3, 2.0);
  v6 x = {0, 1e-3, 0, -2e-3, 0.01, 0};
  whole(w.o, x, state());
  EXPECT_NEAR(x[0], 2.0 * 1e-3 / 1.01, 1e-16);
  EXPECT_NEAR(x[2], -2.0 * 2e-3 / 1.01, 1e-16);
}

TEST_F(WigglerTrack, StepPositionsAndExitOffset) {
  planar<double> w(0.1, 2, 4, 2.0);
  double z;
  nw::get_z_wir(w.o, 1, z);
  EXPECT_EQ(z, 0);
  nw::get_z_wir(w.o, 3, z);
  EXPECT_EQ(z, 1.0);
  w.dir = -1;
  nw::get_z_wir(w.o, 1, z);
  EXPECT_EQ(z, 2.0);
  nw::get_z_wir(w.o, 2, z);
  EXPECT_EQ(z, 1.5);

  planar<double> f(0.0, 2, 1, 1.0);
  for (int i = 1; i <= 6; ++i) f.o.internal(i) = 1e-3 * i;
  f.beta0 = 0.5;
  for (int dir : {1, -1}) {
    for (bool time : {false, true}) {
      f.dir = dir;
      v6 x{}, y{};
      nw::adjust_wir(f.o, x, state(time), 2);
      nw::adjust_wir(f.o, y, state(time), 1);
      if (dir == 1) {
        for (int i = 0; i < 5; ++i) EXPECT_EQ(x[i], -1e-3 * (i + 1));
        EXPECT_EQ(x[5], time ? -6e-3 / 0.5 : -6e-3);
        EXPECT_EQ(y, v6{});
      } else {
        EXPECT_EQ(x, v6{});
        EXPECT_EQ(y[0], -1e-3);
      }
      // intr takes the design's exit offsets and path off where the particle
      // leaves, whichever way the fibre is walked
      v6 t{};
      nw::intr(f.o, t, state(time));
      EXPECT_EQ(t[0], -1e-3);
    }
  }
}

TEST_F(WigglerTrack, KickIntegralForms) {
  wiggler<double> w(0, 0);
  auto& ex = w.o.w->ex;
  auto& ey = w.o.w->ey;
  // triples 1 and 3 of ex, 2 of ey
  ex(1) = 2, ex(2) = 3, ex(3) = 0.4;
  ex(7) = -0.5, ex(8) = 1.5, ex(9) = -0.2;
  ey(4) = 1.2, ey(5) = 2.5, ey(6) = 0.7;
  const double X = 0.11;
  double kx, ky;
  for (int mode : {1, 2, 0}) {
    nw::kick_integral_r(w.o, v6{X, 0, 0, 0, 0, 0}, kx, ky, mode);
    EXPECT_NEAR(kx, -1e-4 * (2 * std::sin(3 * X + 0.4) - 0.5 * std::sin(1.5 * X - 0.2)), 1e-18);
    EXPECT_NEAR(ky, 1e-4 * 1.2 * std::sin(2.5 * X + 0.7), 1e-18);
  }
  // off the plane: the full form against the reduced one
  const double Y = 0.05;
  nw::kick_integral_r(w.o, v6{X, 0, Y, 0, 0, 0}, kx, ky, 1);
  const double fx = 1e-4 * (1.2 * std::cos(2.5 * X + 0.7) * std::sinh(2.5 * Y) -
                            2 * std::sin(3 * X + 0.4) * std::cosh(3 * Y) + 0.5 * std::sin(1.5 * X - 0.2) * std::cosh(1.5 * Y));
  EXPECT_NEAR(kx, fx, 1e-18);
  nw::kick_integral_r(w.o, v6{X, 0, Y, 0, 0, 0}, kx, ky, 2);
  const double ry = 1e-4 * (1.2 * std::sin(2.5 * X + 0.7) * std::cosh(2.5 * Y) - 2 * std::cos(0.4) * std::sinh(3 * Y) +
                            0.5 * std::cos(-0.2) * std::sinh(1.5 * Y));
  EXPECT_NEAR(ky, ry, 1e-18);
  // K = 0: -1e-4 A sin(P) in kx alone
  wiggler<double> z(0, 0);
  z.o.w->ex(1) = 3, z.o.w->ex(3) = 0.6;
  nw::kick_integral_r(z.o, v6{0.3, 0, 0.2, 0, 0, 0}, kx, ky, 1);
  EXPECT_NEAR(kx, -1e-4 * 3 * std::sin(0.6), 1e-19);
  EXPECT_EQ(ky, 0);
  // the kick applies it only while permfringe is positive
  for (int pf : {0, -1, 1}) {
    z.p.permfringe = pf;
    v6 x{0.3, 0, 0.2, 0, 0, 0};
    nw::kickr(z.o, 0.5, 0.0, x);
    EXPECT_NEAR(x[1], pf > 0 ? -0.5e-4 * 3 * std::sin(0.6) : 0.0, 1e-19);
  }
}

// In both states: in the time state the Runge-Kutta steps' time runs at the
// particle's own speed, which the split operator's path part must match.
TEST_F(WigglerTrack, SplitOperatorAndRungeKuttaInSlopesAgree) {
  const v6 start = {1e-3, -2e-4, 5e-4, 1e-4, 2e-3, 0};
  for (bool time : {false, true}) {
    std::array<v6, 4> out;
    for (int r = 0; r < 4; ++r) {
      planar<double> w(0.1, r == 0 ? 6 : 2 * r, r == 0 ? 200 : (r == 1 ? 8000 : 400));
      w.beta0 = time ? 0.6 : 1.0;
      *w.o.xprime = r > 0;
      out[r] = start;
      whole(w.o, out[r], state(time));
    }
    for (int r = 1; r < 4; ++r)
      for (int i = 0; i < 6; ++i)
        EXPECT_NEAR(out[r][i], out[0][i], 1e-8) << "order " << 2 * r << " coordinate " << i << " time " << time;
    EXPECT_GT(std::abs(out[0][3] - start[3]), 1e-6);
  }
}

TEST_F(WigglerTrack, RungeKuttaOnAFieldFreeWigglerIsAStraightLine) {
  for (int order : {2, 4, 6}) {
    planar<double> w(0.0, order, 1);
    v6 y = {1e-3, 2e-3, -1e-3, 3e-3, 0.01, 0.5};
    double z = 0.2;
    const double h = 0.3;
    if (order == 2) nw::rk2nebror(z, h, w.o, y, state());
    if (order == 4) nw::rk4nebror(z, h, w.o, y, state());
    if (order == 6) nw::rk6nebror(z, h, w.o, y, state());
    EXPECT_NEAR(z, 0.5, 1e-16);
    EXPECT_NEAR(y[0], 1e-3 + h * 2e-3, 1e-17);
    EXPECT_NEAR(y[2], -1e-3 + h * 3e-3, 1e-17);
    EXPECT_EQ(y[1], 2e-3);
    EXPECT_EQ(y[4], 0.01);
    EXPECT_NEAR(vok::definition::global_e, 0.01 * w.p.p0c, 1e-17);
  }
}

TEST(WigglerTrackDeath, UnsupportedMethodWritesItsLineAndPauses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        if (!std::freopen("/dev/null", "r", stdin)) std::abort();
        planar<double> w(0.1, 3, 2);
        v6 x{};
        nw::int_nebror(w.o, x, state(), 1);
      },
      ::testing::ExitedWithCode(1), "THE METHOD +3 +IS NOT SUPPORTED(.|\n)*ipause=mypause");
}

class WigglerPoly : public morlan_test::Poly {};

TEST_F(WigglerPoly, StepOnSeriesGivesTheRealStepAndItsJacobian) {
 for (bool xprime : {false, true}) {
  planar<double> w(0.3, 4, 5, 0.35);
  planar<real_8> wp(0.3, 4, 5, 0.35);
  const term t{2, 0.4, 5, 8, std::sqrt(89.0), 0.3, 1e-3, -2e-3};
  w.set(1, t), wp.set(1, t);
  for (auto* c : {&w.p, &wp.p}) c->permfringe = 1, c->exact = true;
  w.o.w->ex(1) = 2, w.o.w->ex(2) = 3;
  wp.o.w->ex(1) = 2, wp.o.w->ex(2) = 3;
  *w.o.xprime = *wp.o.xprime = xprime;
  const v6 x0 = {2e-3, 1e-3, -1e-3, 2e-4, 1e-3, 0};
  std::array<real_8, 6> xp;
  for (int i = 0; i < 6; ++i) xp[i] = series(x0[i], 1, i + 1);
  nw::intp(wp.o, xp, state(false, 1));
  v6 x = x0;
  nw::intr(w.o, x, state(false, 1));
  const auto m = jacobian(w.o, x0, state(false, 1));
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(xp[i].t.i ? poly_test::coef(xp[i].t, {}) : xp[i].r, x[i], 1e-15) << i;
    for (int j = 0; j < 6; ++j) {
      std::array<int, 8> e{};
      e[j] = 1;
      const double c = vok::tpsa::getint(xp[i].t, std::vector<int>(e.begin(), e.end()));
      EXPECT_NEAR(c, m[i][j], 1e-7) << i << " " << j << " xprime " << xprime;
    }
  }
  for (auto& c : xp) pt::k_opt(c);
 }
}

}  // namespace
