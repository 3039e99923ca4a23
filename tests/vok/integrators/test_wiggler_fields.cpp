// Wiggler fields and potentials: Maxwell's relations of every form by central
// differences (div B, curl B, E = -grad phi, curl A = B with the uniform
// offset, the gradient pairs of the drift potentials), closed values at the
// axis, the guards of the real form against the unguarded real_8 twin, the
// charge and direction switches, k_normal and eval_thin_q, the records.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <tuple>

#include <unistd.h>

#include "tests/vok/integrators/wiggler_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"

namespace {

using namespace wiggler_test;
namespace pt = vok::polymorphic_taylor;
namespace pc = vok::precision_constants;
using v6 = std::array<double, 6>;
using v3 = std::array<double, 3>;
using real_8 = pt::real_8;

constexpr double h = 1e-5;
constexpr double tol = 1e-8;

// A point (x, y, z) and the three fields/potentials at it.
struct probe {
  const vok::nebro& o;
  v3 b(double x, double y, double z) const {
    v3 r;
    nw::b_fieldr(o, z, v6{x, 0, y, 0, 0, 0}, r);
    return r;
  }
  v3 e(double x, double y, double z) const {
    v3 r;
    nw::e_fieldr(o, z, v6{x, 0, y, 0, 0, 0}, r);
    return r;
  }
  double phi(double x, double y, double z) const {
    double r;
    nw::e_potentialr(o, z, v6{x, 0, y, 0, 0, 0}, r);
    return r;
  }
  // (A_x, G_x), (G_y, A_y), (dAz/dx, dAz/dy)
  std::array<double, 2> cx(double x, double y, double z) const {
    std::array<double, 2> r;
    nw::compx_r(o, z, v6{x, 0, y, 0, 0, 0}, r[0], r[1]);
    return r;
  }
  std::array<double, 2> cy(double x, double y, double z) const {
    std::array<double, 2> r;
    nw::compy_r(o, z, v6{x, 0, y, 0, 0, 0}, r[0], r[1]);
    return r;
  }
  std::array<double, 2> cz(double x, double y, double z) const {
    std::array<double, 2> r;
    nw::compz_r(o, z, v6{x, 0, y, 0, 0, 0}, r[0], r[1]);
    return r;
  }
};

// Central difference of f along axis d (0 x, 1 y, 2 z) at p.
template <class F>
auto diff(F f, std::array<double, 3> p, int d) {
  auto q = p, r = p;
  q[d] += h;
  r[d] -= h;
  auto a = f(q[0], q[1], q[2]);
  auto b = f(r[0], r[1], r[2]);
  if constexpr (std::is_same_v<decltype(a), double>) {
    return (a - b) / (2 * h);
  } else {
    auto c = a;
    for (std::size_t i = 0; i < a.size(); ++i) c[i] = (a[i] - b[i]) / (2 * h);
    return c;
  }
}

class WigglerForms : public loss_test::LossFlag, public ::testing::WithParamInterface<int> {};

TEST_P(WigglerForms, FieldsObeyMaxwellAndPotentialsGiveThem) {
  const int form = GetParam();
  std::mt19937 gen(1000 + form);
  std::uniform_real_distribution<double> k(0.5, 3.0), pos(-0.4, 0.4), ph(-1, 1);
  for (int trial = 0; trial < 4; ++trial) {
    wiggler<double> w(1, 1, 2.5);
    term t = obeying(form, 1.3, k(gen), k(gen), ph(gen));
    t.x0 = 0.1 * ph(gen);
    t.y0 = 0.1 * ph(gen);
    w.set(1, t);
    term te = obeying(form, 0.7, k(gen), k(gen), ph(gen));
    te.x0 = 0.1 * ph(gen);
    w.set_electric(1, te);
    *w.o.w->offset = 0.3;
    probe pr{w.o};
    const std::array<double, 3> p = {pos(gen), pos(gen), pos(gen)};
    auto bx = [&](int d) { return diff([&](double x, double y, double z) { return pr.b(x, y, z); }, p, d); };
    const v3 dbx = bx(0), dby = bx(1), dbz = bx(2);
    EXPECT_NEAR(dbx[0] + dby[1] + dbz[2], 0, tol) << "div B";
    EXPECT_NEAR(dby[2] - dbz[1], 0, tol) << "curl B x";
    EXPECT_NEAR(dbz[0] - dbx[2], 0, tol) << "curl B y";
    EXPECT_NEAR(dbx[1] - dby[0], 0, tol) << "curl B z";

    const v3 e = pr.e(p[0], p[1], p[2]);
    for (int d = 0; d < 3; ++d) {
      const double g = diff([&](double x, double y, double z) { return pr.phi(x, y, z); }, p, d);
      EXPECT_NEAR(e[d], -g, tol) << "E = -grad phi, axis " << d;
    }

    const v3 b = pr.b(p[0], p[1], p[2]);
    auto cx = [&](double x, double y, double z) { return pr.cx(x, y, z); };
    auto cy = [&](double x, double y, double z) { return pr.cy(x, y, z); };
    auto cz = [&](double x, double y, double z) { return pr.cz(x, y, z); };
    const auto az = pr.cz(p[0], p[1], p[2]);
    const auto dax_dy = diff(cx, p, 1), dax_dz = diff(cx, p, 2), dax_dx = diff(cx, p, 0);
    const auto day_dx = diff(cy, p, 0), day_dz = diff(cy, p, 2), day_dy = diff(cy, p, 1);
    EXPECT_NEAR(az[1] - day_dz[0], b[0], tol) << "curl A x";
    EXPECT_NEAR(dax_dz[0] - az[0], b[1], tol) << "curl A y";
    EXPECT_NEAR(day_dx[0] - dax_dy[0], b[2], tol) << "curl A z";
    EXPECT_NEAR(dax_dx[1], dax_dy[0], tol) << "dGx/dx = dAx/dy";
    EXPECT_NEAR(day_dy[1], day_dx[0], tol) << "dGy/dy = dAy/dx";
    EXPECT_NEAR(diff(cz, p, 1)[0], diff(cz, p, 0)[1], tol) << "gradient of A_z";
  }
}

INSTANTIATE_TEST_SUITE_P(AllForms, WigglerForms, ::testing::Range(1, 13));

// real_8 plain reals give the real numbers, for every routine.
TEST_P(WigglerForms, PolymorphicTwinsMatchTheRealForm) {
  const int form = GetParam();
  const term t = obeying(form, 0.9, 1.7, 0.8, 0.4);
  wiggler<double> w(1, 1, 2.0);
  wiggler<real_8> wp(1, 1, 2.0);
  w.set(1, t), wp.set(1, t), w.set_electric(1, t), wp.set_electric(1, t);
  const v6 x = {0.13, 0, -0.21, 0, 0, 0};
  std::array<real_8, 6> xp;
  for (int i = 0; i < 6; ++i) ready(xp[i], x[i]);
  real_8 z, r1, r2;
  ready(z, 0.37), ready(r1, 0), ready(r2, 0);
  v3 b, e;
  std::array<real_8, 3> bp, ep;
  for (auto* a : {&bp, &ep})
    for (auto& c : *a) ready(c, 0);
  nw::b_fieldr(w.o, 0.37, x, b);
  nw::b_fieldp(wp.o, z, xp, bp);
  nw::e_fieldr(w.o, 0.37, x, e);
  nw::e_fieldp(wp.o, z, xp, ep);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(bp[i].r, b[i], 1e-14);
    EXPECT_NEAR(ep[i].r, e[i], 1e-14);
  }
  double s1, s2;
  nw::e_potentialr(w.o, 0.37, x, s1);
  nw::e_potentialp(wp.o, z, xp, r1);
  EXPECT_NEAR(r1.r, s1, 1e-14);
  using R = void (*)(const vok::nebro&, double, const v6&, double&, double&);
  using P = void (*)(const vok::nebrop&, const real_8&, const std::array<real_8, 6>&, real_8&, real_8&);
  const std::array<std::tuple<R, P>, 3> comps = {
      {{nw::compx_r, nw::compx_p}, {nw::compy_r, nw::compy_p}, {nw::compz_r, nw::compz_p}}};
  for (auto [fr, fp] : comps) {
    fr(w.o, 0.37, x, s1, s2);
    fp(wp.o, z, xp, r1, r2);
    EXPECT_NEAR(r1.r, s1, 1e-14);
    EXPECT_NEAR(r2.r, s2, 1e-14);
  }
  for (auto& c : xp) pt::k_opt(c);
  for (auto* a : {&bp, &ep})
    for (auto& c : *a) pt::k_opt(c);
  pt::k_opt(z), pt::k_opt(r1), pt::k_opt(r2);
}

class WigglerValues : public loss_test::LossFlag {};

TEST_F(WigglerValues, AxisValuesOfFormsOneTwoAndElevenAndTheOffset) {
  const v6 zero{};
  v3 b;
  {
    wiggler<double> w(1, 0);
    w.set(1, obeying(1, 0.7, 1.2, 2.0));
    *w.o.w->offset = 0.05;
    nw::b_fieldr(w.o, 0, zero, b);
    EXPECT_EQ(b[0], 0);
    EXPECT_DOUBLE_EQ(b[1], 0.75);
    EXPECT_EQ(b[2], 0);
  }
  {
    wiggler<double> w(1, 0);
    w.set(1, {2, 0.7, 3, 4, 5});
    nw::b_fieldr(w.o, 0, zero, b);
    EXPECT_DOUBLE_EQ(b[1], 0.7 * 4 / 5);
    EXPECT_EQ(b[0], 0);
    EXPECT_EQ(b[2], 0);
  }
  {
    // form 11 electric at the axis: E = 0, phi = -a volt_c / (kz p0c)
    wiggler<double> w(0, 1, 2.0);
    w.set_electric(1, {11, 3.0, 3, 4, 5});
    v3 e;
    double phi;
    nw::e_fieldr(w.o, 0, zero, e);
    nw::e_potentialr(w.o, 0, zero, phi);
    EXPECT_EQ(e[0], 0); EXPECT_EQ(e[1], 0); EXPECT_EQ(e[2], 0);
    EXPECT_DOUBLE_EQ(phi, -3.0 * 1e-3 / (5 * 2.0));
  }
  {
    // no terms: only the offset, in By and in compz's first result
    wiggler<double> w(0, 0);
    *w.o.w->offset = 0.2;
    w.charge = -1;
    nw::b_fieldr(w.o, 0, zero, b);
    EXPECT_EQ(b[1], 0.2);
    double dx, dy;
    nw::compz_r(w.o, 0, zero, dx, dy);
    EXPECT_EQ(dx, 0.2);  // -offset charge dir
    EXPECT_EQ(dy, 0);
  }
}

TEST_F(WigglerValues, ChargeAndDirectionSwitches) {
  wiggler<double> w(1, 1, 1.0);
  w.set(1, obeying(4, 0.7, 1.2, 2.0, 0.3));
  w.set_electric(1, obeying(4, 0.7, 1.2, 2.0, 0.3));
  const v6 x = {0.1, 0, 0.2, 0, 0, 0};
  v3 b0, b1, e0, e1;
  nw::b_fieldr(w.o, 0.1, x, b0);
  nw::e_fieldr(w.o, 0.1, x, e0);
  w.dir = -1;
  nw::b_fieldr(w.o, 0.1, x, b1, true);
  EXPECT_EQ(b1[0], -b0[0]); EXPECT_EQ(b1[1], -b0[1]); EXPECT_EQ(b1[2], b0[2]);
  nw::b_fieldr(w.o, 0.1, x, b1, false);
  EXPECT_EQ(b1, b0);
  w.charge = -1;
  nw::e_fieldr(w.o, 0.1, x, e1, true);
  EXPECT_EQ(e1[0], -e0[0]); EXPECT_EQ(e1[1], -e0[1]); EXPECT_EQ(e1[2], e0[2]);
  // compx, compy follow the charge only; compz charge and dir
  w.charge = 1;
  double a0, g0, a1, g1;
  nw::compz_r(w.o, 0.1, x, a1, g1);
  w.dir = 1;
  nw::compz_r(w.o, 0.1, x, a0, g0);
  EXPECT_EQ(a1, -a0); EXPECT_EQ(g1, -g0);
  nw::compx_r(w.o, 0.1, x, a0, g0);
  w.charge = -1;
  nw::compx_r(w.o, 0.1, x, a1, g1);
  EXPECT_EQ(a1, -a0); EXPECT_EQ(g1, -g0);
}

TEST_F(WigglerValues, ZeroIndependentWaveNumbersGiveTheLimits) {
  const v6 x = {0.3, 0, 0.2, 0, 0, 0};
  const double z = 0.1;
  double ax, gx, ay, gy;
  {
    // form 1, kx = 0: A_y = -a (kz/ky) X sinh(ky Y) sin theta
    wiggler<double> w(1, 0);
    w.set(1, {1, 0.5, 0, 2, 2});
    nw::compy_r(w.o, z, x, ay, gy);
    EXPECT_NEAR(ay, -0.5 * 0.3 * std::sinh(0.4) * std::sin(0.2), 1e-15);
  }
  {
    // form 5, ky = 0: A_x = a Y sinh(kx X) sin theta
    wiggler<double> w(1, 0);
    w.set(1, {5, 0.5, 2, 0, 2});
    nw::compx_r(w.o, z, x, ax, gx);
    EXPECT_NEAR(ax, 0.5 * 0.2 * std::sinh(0.6) * std::sin(0.2), 1e-15);
  }
  {
    // form 4, kx = 0: G_x = 0
    wiggler<double> w(1, 0);
    w.set(1, {4, 0.5, 0, 2, 2});
    nw::compx_r(w.o, z, x, ax, gx);
    EXPECT_EQ(gx, 0);
  }
}

TEST_F(WigglerValues, GuardTripsInTheRealFormOnly) {
  // form 1 with |ky Y| > 10: sh gives 0, ch 1
  const term t{1, 0.8, 1.0, 50.0, std::sqrt(50.0 * 50 - 1)};
  const double X = 0.3, Y = 0.25, z = 0.02;
  wiggler<double> w(1, 0);
  w.set(1, t);
  v3 b;
  nw::b_fieldr(w.o, z, v6{X, 0, Y, 0, 0, 0}, b);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(b[0], 0);
  EXPECT_DOUBLE_EQ(b[1], 0.8 * std::cos(X) * std::cos(t.kz * z));
  EXPECT_EQ(b[2], 0);

  pc::check_stable = true;
  wiggler<real_8> wp(1, 0);
  wp.set(1, t);
  std::array<real_8, 6> xp;
  for (auto& c : xp) ready(c, 0);
  ready(xp[0], X), ready(xp[2], Y);
  real_8 zp;
  ready(zp, z);
  std::array<real_8, 3> bp;
  for (auto& c : bp) ready(c, 0);
  nw::b_fieldp(wp.o, zp, xp, bp);
  EXPECT_TRUE(pc::check_stable);
  const double th = t.kz * z;
  EXPECT_NEAR(bp[1].r / (0.8 * std::cos(X) * std::cosh(50 * Y) * std::cos(th)), 1, 1e-13);
  EXPECT_NEAR(bp[0].r / (-0.8 / 50 * std::sin(X) * std::sinh(50 * Y) * std::cos(th)), 1, 1e-13);
  for (auto* a : {&bp}) for (auto& c : *a) pt::k_opt(c);
  for (auto& c : xp) pt::k_opt(c);
  pt::k_opt(zp);
}

TEST_F(WigglerValues, FormTwoGuardMakesBothCoshOne) {
  // |ky Y| > 10 trips at Bx's y factor; By's two ch then give 1
  wiggler<double> w(1, 0);
  w.set(1, {2, 0.6, 0.5, 60, std::sqrt(0.25 + 3600)});
  v3 b;
  nw::b_fieldr(w.o, 0.0, v6{0.1, 0, 0.2, 0, 0, 0}, b);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(b[0], 0);
  EXPECT_DOUBLE_EQ(b[1], 0.6 * 60 / std::sqrt(0.25 + 3600));
  EXPECT_EQ(b[2], 0);
}

// A point met again after the aperture was lowered is tested against the new
// aperture, not answered with the value the old one let through.
TEST_F(WigglerValues, LoweredApertureGuardsARepeatedPoint) {
  const double saved = pc::hyperbolic_aperture;
  wiggler<double> w(1, 0);
  w.set(1, {1, 1.0, 0.0, 1.0, 1.0});  // By = cos(0 x) cosh(y) cos(z)
  const v6 x{0, 0, 12, 0, 0, 0};
  v3 b;
  pc::hyperbolic_aperture = 20;
  nw::b_fieldr(w.o, 0.0, x, b);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_NEAR(b[1] / std::cosh(12.0), 1, 1e-14);
  pc::hyperbolic_aperture = 10;
  nw::b_fieldr(w.o, 0.0, x, b);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(b[1], 1.0);
  // Raised again, the same point is served its full value.
  pc::check_stable = true;
  pc::hyperbolic_aperture = 20;
  nw::b_fieldr(w.o, 0.0, x, b);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_NEAR(b[1] / std::cosh(12.0), 1, 1e-14);
  pc::hyperbolic_aperture = saved;
}

TEST(WigglerFormsDeath, UnknownFormStops) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int code : {0, 13}) {
    EXPECT_EXIT(
        {
          wiggler<double> w(1, 0);
          w.set(1, {code, 1, 1, 1, 1});
          v3 b;
          dup2(2, 1);
          nw::b_fieldr(w.o, 0, v6{}, b);
        },
        ::testing::ExitedWithCode(1), "ERROR IN b_fieldr: UNKNOWN FORM FOR WIGGLER TERM!");
  }
}

TEST(WigglerNormal, DependentWaveNumberKeepsItsSignInBothTables) {
  wiggler<double> w(3, 1);
  wiggler<real_8> wp(3, 1);
  const std::array<term, 3> in = {{{2, 1, 3, 4, -1}, {2, 1, 3, 4, 0}, {3, 1, -7, 3, 4}}};
  for (int i = 0; i < 3; ++i) w.set(i + 1, in[i]), wp.set(i + 1, in[i]);
  w.set_electric(1, {1, 1, 6, 0, 8}), wp.set_electric(1, {1, 1, 6, 0, 8});
  nw::k_normal(w.o, wp.o);
  const auto& t = *w.o.w;
  EXPECT_EQ(t.k(3, 1), -5);
  EXPECT_EQ(t.k(3, 2), 5);
  EXPECT_EQ(t.k(1, 3), -5);
  EXPECT_EQ(t.ke(2, 1), 10);
  EXPECT_EQ(wp.o.w->k(3, 1).r, -5);
  EXPECT_EQ(wp.o.w->k(1, 3).r, -5);
  EXPECT_EQ(wp.o.w->ke(2, 1).r, 10);
  EXPECT_EQ(t.k(1, 1), 3);
  EXPECT_EQ(t.k(2, 1), 4);
}

TEST(WigglerNormal, ThinFocusingMeasure) {
  wiggler<double> w(1, 0);
  w.set(1, {1, 2, 0, 3, 6});
  double q;
  int nst;
  nw::eval_thin_q(w.o, q, nst);
  EXPECT_DOUBLE_EQ(q, 3);
  EXPECT_EQ(nst, 6);
}

TEST(WigglerRecords, TablesAreCreatedReplacedAndEmptied) {
  vok::undu_r w;
  nw::zero_wr(w, 0);
  nw::pointers_wr(w, 0, 0);
  EXPECT_EQ(*w.n, 0); EXPECT_EQ(*w.ne, 0); EXPECT_EQ(*w.offset, 0);
  EXPECT_EQ(w.ex.v, std::vector<double>(24, 0.0));
  EXPECT_EQ(w.ey.size(), 24);
  EXPECT_FALSE(w.k.allocated || w.a.allocated || w.ke.allocated);
  nw::pointers_wr(w, 3, 0);
  EXPECT_EQ(w.k.v, std::vector<double>(9, 0.0));
  EXPECT_EQ(w.form.v, std::vector<int>(3, 0));
  EXPECT_EQ(w.a.size(), 3);
  EXPECT_FALSE(w.ke.allocated || w.ae.allocated);
  nw::pointers_wr(w, 2, 1);
  EXPECT_EQ(w.a.size(), 2); EXPECT_EQ(w.ae.size(), 1); EXPECT_EQ(*w.ne, 1);
  nw::zero_wr(w, -1);
  EXPECT_FALSE(w.offset || w.n || w.k.allocated || w.ke.allocated || w.ex.allocated);
}

TEST(WigglerRecords, ObjectDefaultsAndCodes) {
  vok::nebro o;
  nw::zero_nebror(o, 0);
  nw::pointers_nebror(o);
  EXPECT_EQ(o.internal.v, std::vector<double>(6, 0.0));
  EXPECT_EQ(*o.n_min_steps, 6);
  EXPECT_FALSE(*o.xprime);
  EXPECT_FALSE(o.w->offset);
  nw::zero_nebror(o, 5);
  EXPECT_TRUE(o.internal.allocated && o.w);
  nw::zero_nebror(o, -1);
  EXPECT_FALSE(o.internal.allocated || o.w || o.xprime);
  nw::zero_nebror(o, -1);  // a second release does nothing
}


}  // namespace
