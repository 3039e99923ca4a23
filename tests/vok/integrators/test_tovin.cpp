// Kind-58 field map: the object's shape and copies, Maxwell's relations of
// the field from random tables, the unusable tables, the ray equations' limits,
// the conversions' round trip, the real_8 twins, the node walk and the
// recording pass.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string>

#include "tests/vok/integrators/tovin_fixture.hpp"
#include "tests/vok/integrators/node_walk_fixture.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace {

using namespace vok::s_def_kind;
using tovin_test::field_map;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;
using a3 = std::array<double, 3>;
using da32 = std::array<std::array<double, 2>, 3>;

struct fields {
  double psie = 0, psim = 0;
  a3 e{}, b{}, a{};
  da32 da{};
};

fields at(const vok::tovin& el, double x, double y, double z, bool kick = false) {
  fields f;
  const v6 v = {x, 0, y, 0, 0, 0};
  b_e_fieldr(el, v, z, {&f.psie, &f.e, &f.psim, &f.b, &f.a, &f.da}, kick);
  return f;
}

void fill_random(vok::tovin& el, unsigned seed) {
  std::mt19937 g(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  const int m = *el.m;
  for (int i = 0; i <= m; ++i) {
    el.dz[static_cast<std::size_t>(i)] = 0.7 + 0.2 * i;
    el.t[static_cast<std::size_t>(i)] = u(g);
    el.te[static_cast<std::size_t>(i)] = u(g);
  }
  for (auto& c : el.b) c = {u(g), u(g)};
  for (auto& c : el.e) c = {u(g), u(g)};
}

TEST(TovinObject, FreshTablesHaveTheirShape) {
  field_map<double> f(2, 1);
  EXPECT_EQ(*f.el.n, 2);
  EXPECT_EQ(*f.el.m, 1);
  EXPECT_EQ(f.el.b.size(), 4u);
  EXPECT_EQ(f.el.dz.size(), 2u);
  EXPECT_EQ(*f.el.scale, 1.0);
  EXPECT_FALSE(*f.el.xprime);
  field_map<double> g5(5, 2);
  EXPECT_EQ(g5.el.b.size(), 12u);  // 3 rows, j = -2..1
  g5.el.bij(2, -2) = 3.0;
  EXPECT_EQ(g5.el.b[8], 3.0);
  field_map<double> g1(1, 1);
  EXPECT_TRUE(g1.el.b.empty());
}

TEST(TovinObject, ReleaseKeepsSharedMembersAndOtherCodesDoNothing) {
  field_map<double> f(4, 2);
  zero_tovinr(f.el, 2);
  EXPECT_TRUE(f.el.scale.has_value());
  zero_tovinr(f.el, -1);
  EXPECT_FALSE(f.el.scale || f.el.n || f.el.xprime);
  EXPECT_TRUE(f.el.b.empty() && f.el.dz.empty());
  EXPECT_EQ(f.el.p, &f.p);
  EXPECT_EQ(f.el.l, &f.l);
  pointers_tovinr(f.el);  // the fixture's release needs the scalars
}

TEST(TovinObject, CopiesCarryTablesAndKnobValue) {
  field_map<double> a(4, 2);
  fill_random(a.el, 3);
  *a.el.angc = 0.1;
  *a.el.xprime = true;
  *a.el.scale = 1.5;
  field_map<double> b(4, 2);
  copytovin_el_el(a.el, b.el);
  EXPECT_EQ(b.el.b, a.el.b);
  EXPECT_EQ(b.el.dz, a.el.dz);
  EXPECT_EQ(*b.el.angc, 0.1);
  EXPECT_TRUE(*b.el.xprime);
  EXPECT_EQ(*b.el.scale, 1.5);
  field_map<real_8> p(4, 2);
  copytovin_el_elp(a.el, p.el);
  EXPECT_EQ(p.el.e, a.el.e);
  pt::make_it_knobr(*p.el.scale, 1, 1.0);
  field_map<double> c(4, 2);
  copytovin_elp_el(p.el, c.el);
  EXPECT_EQ(*c.el.scale, 1.5);
  reset_tovin(p.el);
  EXPECT_EQ(p.el.scale->kind, 1);
  EXPECT_EQ(p.el.scale->r, 1.5);
}

// Central differences of step d; the truncation is below 1e-9 for these fields.
TEST(TovinField, RandomTablesObeyMaxwell) {
  for (const int n : {4, 5}) {
    field_map<double> f(n, 3, 1, 2.0);
    fill_random(f.el, static_cast<unsigned>(n));
    const double d = 1e-5;
    for (const auto& q : {a3{0.03, -0.02, 0.4}, a3{-0.1, 0.07, 1.3}, a3{0, 0, 0.2}}) {
      const double x = q[0], y = q[1], z = q[2];
      const fields c = at(f.el, x, y, z);
      const fields xp = at(f.el, x + d, y, z), xm = at(f.el, x - d, y, z);
      const fields yp = at(f.el, x, y + d, z), ym = at(f.el, x, y - d, z);
      const fields zp = at(f.el, x, y, z + d), zm = at(f.el, x, y, z - d);
      auto dx = [&](auto get) { return (get(xp) - get(xm)) / (2 * d); };
      auto dy = [&](auto get) { return (get(yp) - get(ym)) / (2 * d); };
      auto dzf = [&](auto get) { return (get(zp) - get(zm)) / (2 * d); };
      const double tol = 1e-8;
      EXPECT_NEAR(c.b[0], dx([](const fields& v) { return v.psim; }), tol);
      EXPECT_NEAR(c.b[1], dy([](const fields& v) { return v.psim; }), tol);
      EXPECT_NEAR(c.b[2], dzf([](const fields& v) { return v.psim; }), tol);
      EXPECT_NEAR(c.e[0], -dx([](const fields& v) { return v.psie; }), tol);
      EXPECT_NEAR(c.e[1], -dy([](const fields& v) { return v.psie; }), tol);
      EXPECT_NEAR(c.e[2], -dzf([](const fields& v) { return v.psie; }), tol);
      const double a2z = dzf([](const fields& v) { return v.a[1]; });
      const double a1z = dzf([](const fields& v) { return v.a[0]; });
      EXPECT_NEAR(c.b[0], dy([](const fields& v) { return v.a[2]; }) - a2z, tol);
      EXPECT_NEAR(c.b[1], a1z - dx([](const fields& v) { return v.a[2]; }), tol);
      EXPECT_NEAR(c.b[2], dx([](const fields& v) { return v.a[1]; }) - dy([](const fields& v) { return v.a[0]; }),
                  tol);
      for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_NEAR(c.da[k][0], dx([k](const fields& v) { return v.a[k]; }), tol);
        EXPECT_NEAR(c.da[k][1], dy([k](const fields& v) { return v.a[k]; }), tol);
      }
      // Scale doubles the field and its potentials, not a.
      *f.el.scale = 2;
      const fields s = at(f.el, x, y, z);
      *f.el.scale = 1;
      EXPECT_EQ(s.psim, 2 * c.psim);
      EXPECT_EQ(s.psie, 2 * c.psie);
      EXPECT_EQ(s.b[1], 2 * c.b[1]);
      EXPECT_EQ(s.e[2], 2 * c.e[2]);
      EXPECT_EQ(s.a, c.a);
      EXPECT_EQ(s.da, c.da);
    }
  }
}

TEST(TovinField, UniformFieldsFromTheLowestTerms) {
  field_map<double> f(2, 1);
  f.el.dz = {1, 1};
  f.el.t[1] = std::numbers::pi / 2;
  f.el.bij(1, 0) = 0.2;       // uniform vertical field 0.2 / 2
  f.el.bij(0, 0) = {0, -0.3};  // uniform longitudinal field 0.3
  const fields c = at(f.el, 0.4, -0.2, 0.7);
  EXPECT_NEAR(c.b[0], 0, 1e-16);
  EXPECT_NEAR(c.b[1], 0.1, 1e-16);
  EXPECT_NEAR(c.b[2], 0.3, 1e-16);
  EXPECT_NEAR(c.psim, 0.1 * -0.2 + 0.3 * 0.7, 1e-15);
}

// Met backwards (s run the other way) the field's transverse part turns,
// and so does the part along s of the potential whose curl it is: its
// transverse part stays, as the canonical equations need (a reversed
// canonical map stood 9.7e-3 off in py when it turned with the field's).
TEST(TovinField, KickFlipsTheDirectionalComponents) {
  field_map<double> f(4, 2, 1, 3.0);
  fill_random(f.el, 11);
  const fields c = at(f.el, 0.05, 0.02, 0.3);
  f.dir = -1;
  const fields k = at(f.el, 0.05, 0.02, 0.3, true);
  EXPECT_EQ(k.b[0], -c.b[0]);
  EXPECT_EQ(k.b[1], -c.b[1]);
  EXPECT_EQ(k.b[2], c.b[2]);
  EXPECT_EQ(k.a[0], c.a[0]);
  EXPECT_EQ(k.a[1], c.a[1]);
  EXPECT_EQ(k.a[2], -c.a[2]);
  EXPECT_EQ(k.da[1][1], c.da[1][1]);
  EXPECT_EQ(k.da[2][0], -c.da[2][0]);
  EXPECT_EQ(k.e[0], c.e[0]);
  EXPECT_EQ(k.e[2], -c.e[2]);
  EXPECT_EQ(k.psim, c.psim);
}

struct unusable_case {
  const char* what;
  int m;
  double p0c;
  bool dz_zero_under_coefficient;
};

TEST(TovinField, UnusableTablesGiveZeroFieldAndLoss) {
  // A fresh table (every dz 0, no coefficient) is a zero field, no loss.
  {
    field_map<double> f(4, 2);
    pc::check_stable = true;
    const fields c = at(f.el, 0.1, 0.1, 0.5);
    EXPECT_TRUE(pc::check_stable);
    EXPECT_EQ(c.b, (a3{0, 0, 0}));
    EXPECT_EQ(c.psie, 0.0);
  }
  for (const auto& u : {unusable_case{"m above 22", 23, 1, false}, unusable_case{"p0c zero", 2, 0, false},
                        unusable_case{"dz zero", 2, 1, true}}) {
    field_map<double> f(4, u.m, 1, u.p0c);
    fill_random(f.el, 5);
    if (u.dz_zero_under_coefficient) f.el.dz[1] = 0;
    pc::check_stable = true;
    const fields c = at(f.el, 0.1, 0.1, 0.5);
    EXPECT_FALSE(pc::check_stable) << u.what;
    pc::check_stable = true;
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_EQ(c.b[k], 0.0) << u.what;
      EXPECT_EQ(c.e[k], 0.0) << u.what;
      EXPECT_EQ(c.a[k], 0.0) << u.what;
    }
    EXPECT_EQ(c.psim, 0.0) << u.what;
    EXPECT_EQ(c.psie, 0.0) << u.what;
  }
}

vok::s_status::internal_state tp_state(int totalpath) { return dkd2_test::state(false, totalpath); }

TEST(TovinRays, FieldFreeSlopeAndCanonicalLimits) {
  const a3 zero{};
  const da32 dz0{};
  const v6 x = {0.01, 0.03, -0.02, -0.04, 0, 0};
  for (const bool exact : {true, false}) {
    v6 f;
    fx_newr(f, x, tp_state(0), exact, 0, 1, zero, zero, 0.0);
    EXPECT_EQ(f[1], 0.0);
    EXPECT_EQ(f[3], 0.0);
    EXPECT_EQ(f[0], 0.03);
    const double s2 = 0.03 * 0.03 + 0.04 * 0.04;
    EXPECT_NEAR(f[5], exact ? std::sqrt(1 + s2) - 1 : s2 / 2, 1e-16);
    // On the reference of a curved line: f2 = h, f6 = totalpath.
    const v6 o = {0, 0, 0, 0, 0, 0};
    fx_newr(f, o, tp_state(1), exact, 0.25, 1, zero, zero, 0.0);
    EXPECT_DOUBLE_EQ(f[1], 0.25);
    EXPECT_DOUBLE_EQ(f[5], 1.0);
  }
  v6 f;
  fx_newcr(f, x, tp_state(1), true, 0, 1, zero, zero, dz0, zero, 0.0);
  const double pz = std::sqrt(1 - 0.03 * 0.03 - 0.04 * 0.04);
  EXPECT_DOUBLE_EQ(f[0], 0.03 / pz);
  EXPECT_DOUBLE_EQ(f[2], -0.04 / pz);
  EXPECT_EQ(f[1], 0.0);
  EXPECT_DOUBLE_EQ(f[5], 1 / pz);
}

TEST(TovinRays, LongitudinalFieldTurnsTheSlopes) {
  const v6 x = {0, 0.02, 0, -0.05, 0.1, 0};
  v6 f;
  const double delt = 1.1;  // beta0 1: the total momentum 1 + delta
  fx_newr(f, x, tp_state(1), false, 0, 1, a3{0, 0, 0.4}, a3{}, 0.0);
  EXPECT_DOUBLE_EQ(f[1], -0.05 * 0.4 / delt);
  EXPECT_DOUBLE_EQ(f[3], -0.02 * 0.4 / delt);
}

TEST(TovinRays, TooLargeMomentumIsALoss) {
  v6 f;
  const v6 x = {0, 1.5, 0, 0, 0, 0};
  pc::check_stable = true;
  fx_newcr(f, x, tp_state(1), true, 0, 1, a3{}, a3{}, da32{}, a3{}, 0.0);
  EXPECT_FALSE(pc::check_stable);
  pc::check_stable = true;
  v6 y = x;
  gen_conv_to_xpr(y, a3{}, 0.0, true, 1, 0);
  EXPECT_FALSE(pc::check_stable);
  pc::check_stable = true;
}

TEST(TovinRays, ConversionsRoundTrip) {
  const v6 x0 = {0.02, 0.013, -0.01, -0.021, 0.004, 0.3};
  const a3 a = {0.003, -0.002, 0.5};
  for (const int pa : {1, 0}) {
    put_a_tovin = pa;
    for (const bool exact : {true, false}) {
      v6 x = x0;
      gen_conv_to_xpr(x, a, 0.001, exact, 0.8, 0.3);
      EXPECT_NE(x[1], x0[1]);
      gen_conv_to_pxr(x, a, 0.001, exact, 0.8, 0.3);
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], x0[i], 1e-15) << i;
    }
  }
  put_a_tovin = 1;
  // Without A: a zero vector potential leaves the momenta mechanical.
  v6 x = x0, y = x0;
  put_a_tovin = 0;
  gen_conv_to_xpr(x, a, 0.0, false, 1, 0);
  put_a_tovin = 1;
  gen_conv_to_xpr(y, a3{}, 0.0, false, 1, 0);
  EXPECT_EQ(x, y);
}

TEST(TovinTwins, PlainRealEightMatchesReal) {
  field_map<double> f(5, 3, 1, 2.0);
  fill_random(f.el, 21);
  field_map<real_8> g(5, 3, 1, 2.0);
  copytovin_el_elp(f.el, g.el);
  const v6 x = {0.03, 0.01, -0.02, 0.005, 0.002, 0.1};
  vec6<real_8> xp;
  for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(xp[i], x[i]);
  real_8 z, psie, psim;
  std::array<real_8, 3> e, b, a;
  std::array<std::array<real_8, 2>, 3> da;
  dkd2_test::ready(z, 0.37);
  pt::a_opt(psie, &psim);
  for (std::size_t c = 0; c < 3; ++c) {
    pt::a_opt(e[c], &b[c], &a[c], &da[c][0], &da[c][1]);
  }
  b_e_fieldp(g.el, xp, z, {&psie, &e, &psim, &b, &a, &da}, true);
  fields r;
  b_e_fieldr(f.el, x, 0.37, {&r.psie, &r.e, &r.psim, &r.b, &r.a, &r.da}, true);
  auto near = [](double u, const real_8& v) { EXPECT_NEAR(u, v.r, 1e-15 * (1 + std::abs(u))); };
  near(r.psie, psie);
  near(r.psim, psim);
  for (std::size_t c = 0; c < 3; ++c) {
    near(r.e[c], e[c]);
    near(r.b[c], b[c]);
    near(r.a[c], a[c]);
    near(r.da[c][0], da[c][0]);
    near(r.da[c][1], da[c][1]);
  }
  for (const bool exact : {true, false}) {
    v6 fr;
    vec6<real_8> fp;
    pt::allocpolyn(fp);
    fx_newr(fr, x, tp_state(0), exact, 0.2, 0.9, r.b, r.e, r.psie);
    fx_newp(fp, xp, tp_state(0), exact, 0.2, 0.9, b, e, psie);
    for (std::size_t i = 0; i < 6; ++i) near(fr[i], fp[i]);
    fx_newcr(fr, x, tp_state(0), exact, 0.2, 0.9, r.b, r.a, r.da, r.e, r.psie);
    fx_newcp(fp, xp, tp_state(0), exact, 0.2, 0.9, b, a, da, e, psie);
    for (std::size_t i = 0; i < 6; ++i) near(fr[i], fp[i]);
    v6 cr = x;
    vec6<real_8> cp;
    pt::allocpolyn(cp);
    for (std::size_t i = 0; i < 6; ++i) pt::equal(cp[i], xp[i]);
    gen_conv_to_xpr(cr, r.a, r.psie, exact, 0.9, 0.3);
    gen_conv_to_xpp(cp, a, psie, exact, 0.9, 0.3);
    for (std::size_t i = 0; i < 6; ++i) near(cr[i], cp[i]);
    gen_conv_to_pxr(cr, r.a, r.psie, exact, 0.9, 0.3);
    gen_conv_to_pxp(cp, a, psie, exact, 0.9, 0.3);
    for (std::size_t i = 0; i < 6; ++i) near(cr[i], cp[i]);
    pt::resetpolyn0(cp);
    pt::resetpolyn0(fp);
  }
  pt::k_opt(psie, &psim, &z);
  for (std::size_t c = 0; c < 3; ++c) pt::k_opt(e[c], &b[c], &a[c], &da[c][0], &da[c][1]);
  for (auto& v : xp) dkd2_test::release(v);
}

// Uniform vertical field 0.1 (radius 10) on a straight map of length 1.
template <class T>
void uniform_bend(field_map<T>& f, bool xprime, int method, int nst) {
  f.el.dz = {1, 1};
  f.el.t[1] = std::numbers::pi / 2;
  f.el.bij(1, 0) = 0.2;
  *f.el.xprime = xprime;
  f.p.exact = true;
  f.p.method = method;
  f.p.nst = nst;
}

TEST(TovinElement, UniformFieldFollowsTheCircleInBothForms) {
  const double r = 10, x_end = -(r - std::sqrt(r * r - 1)), path = r * std::asin(0.1);
  for (const bool xprime : {true, false}) {
    field_map<double> f(2, 1);
    uniform_bend(f, xprime, 6, 10);
    v6 x{};
    intertovin(f.el, x, tp_state(1));
    EXPECT_NEAR(x[0], -0.05012562893380057, 1e-10) << xprime;
    EXPECT_NEAR(x[0], x_end, 1e-10);
    EXPECT_NEAR(x[1], -0.1, 1e-10);
    EXPECT_NEAR(x[5], 1.0016742116155979, 1e-10);
    EXPECT_NEAR(x[5], path, 1e-10);
    EXPECT_NEAR(x[2], 0, 1e-15);
  }
  // Lower orders converge to the same circle.
  for (const int method : {2, 4}) {
    field_map<double> f(2, 1);
    uniform_bend(f, true, method, 200);
    v6 x{};
    intertovin(f.el, x, tp_state(1));
    EXPECT_NEAR(x[0], x_end, 1e-7) << method;
  }
}

TEST(TovinElement, StepStartsRunBackwardsWithTheDirection) {
  field_map<double> f(2, 1, 2);
  f.p.nst = 4;
  f.dir = -1;
  const std::array<double, 5> back = {2, 1.5, 1, 0.5, 0};
  for (int i = 1; i <= 5; ++i) {
    double z = -1;
    get_z_abr(f.el, i, z);
    EXPECT_DOUBLE_EQ(z, back[static_cast<std::size_t>(i - 1)]);
  }
  f.dir = 1;
  double z = -1;
  get_z_abr(f.el, 4, z);
  EXPECT_DOUBLE_EQ(z, 1.5);
  // A longitudinal field that grows along z: backwards the first step sees
  // the field at z = 2, so global_e in slope form and the turn differ.
  field_map<double> g(4, 0, 2);
  g.el.dz = {1};
  g.el.bij(0, 1) = {0.3, 0};
  g.el.bij(0, 0) = {0, -0.2};
  *g.el.xprime = true;
  g.p.nst = 4;
  g.p.method = 4;
  v6 fw = {0.01, 0.02, 0, 0, 0, 0}, bw = fw;
  for (int i = 1; i <= 4; ++i) inter_tovin_slice(g.el, fw, tp_state(1), i);
  g.dir = -1;
  for (int i = 4; i >= 1; --i) inter_tovin_slice(g.el, bw, tp_state(1), 5 - i);
  EXPECT_NE(fw[3], bw[3]);
}

TEST(TovinElement, UnknownMethodLeavesTheBodyAndPrints) {
  field_map<double> f(2, 1);
  uniform_bend(f, false, 3, 2);
  v6 x = {0.01, 0.02, 0, 0, 0, 0};
  const v6 x0 = x;
  testing::internal::CaptureStdout();
  intertovin(f.el, x, tp_state(1));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(x, x0);
  EXPECT_EQ(out, " THE METHOD     3  IS NOT SUPPORTED\n THE METHOD     3  IS NOT SUPPORTED\n");
}

TEST(TovinElement, FacesMoveIntoTheMapFrame) {
  field_map<double> f(2, 1);
  const v6 x0 = {0.01, 0.02, -0.01, 0.005, 0.001, 0};
  v6 x = x0;
  adjust_tovinr(f.el, x, tp_state(1), 1);
  adjust_tovinr(f.el, x, tp_state(1), 2);
  EXPECT_EQ(x, x0);
  // Rotation and offsets commute differently with hc = 0 and hc != 0.
  *f.el.angc = 0.05;
  *f.el.xc = 0.01;
  *f.el.dc = 0.2;
  v6 a = x0;
  adjust_tovinr(f.el, a, tp_state(1), 1);
  *f.el.hc = 0.1;
  v6 b = x0;
  adjust_tovinr(f.el, b, tp_state(1), 1);
  EXPECT_GT(std::abs(a[0] - b[0]), 1e-6);
}

TEST(TovinTwins, WholeElementOnPlainRealEight) {
  for (const bool xprime : {true, false}) {
    field_map<double> f(4, 2, 1.2, 2.0);
    fill_random(f.el, 7);
    for (auto& c : f.el.b) c *= 0.05;
    for (auto& c : f.el.e) c *= 0.05;
    *f.el.xprime = xprime;
    *f.el.angc = 0.01;
    *f.el.xc = 0.002;
    *f.el.hc = 0.1;
    f.p.exact = true;
    f.p.method = 4;
    f.p.nst = 3;
    field_map<real_8> g(4, 2, 1.2, 2.0);
    copytovin_el_elp(f.el, g.el);
    g.p.exact = true;
    g.p.method = 4;
    g.p.nst = 3;
    v6 x = {0.003, 0.001, -0.002, 0.0005, 0.001, 0};
    vec6<real_8> xp;
    for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(xp[i], x[i]);
    intertovin(f.el, x, tp_state(1));
    const double ge = vok::definition::global_e;
    inteptovin(g.el, xp, tp_state(1));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], xp[i].r, 1e-15 * (1 + std::abs(x[i]))) << i;
    EXPECT_EQ(vok::definition::global_e, ge);
    if (!xprime) {
      EXPECT_EQ(ge, 0.0);
    }
    for (auto& v : xp) dkd2_test::release(v);
  }
}

// A field map off its frame (rotated, offset, curved reference) with a
// random field, as the nodes and the whole element see it.
void placed_random(field_map<double>& f, bool xprime, int method) {
  fill_random(f.el, 11);
  for (auto& c : f.el.b) c *= 0.05;
  for (auto& c : f.el.e) c *= 0.05;
  *f.el.xprime = xprime;
  *f.el.angc = 0.01;
  *f.el.xc = 0.002;
  *f.el.vc = -0.001;
  *f.el.dc = 0.05;
  *f.el.hc = 0.1;
  f.p.exact = true;
  f.p.method = method;
  f.p.nst = 3;
}

TEST(TovinNodes, WalkingTheNodesIsTheWholeElement) {
  for (const bool xprime : {true, false}) {
    for (const int method : {2, 4, 6}) {
      field_map<double> f(4, 2, 1.2, 2.0);
      placed_random(f, xprime, method);
      const v6 x0 = {0.003, 0.001, -0.002, 0.0005, 0.001, 0};
      v6 whole = x0, walked = x0;
      intertovin(f.el, whole, tp_state(1));
      const double ge = vok::definition::global_e;
      vok::definition::global_e = -1;
      node_walk_test::one_fibre_nodes nodes(f.p.nst);
      nodes.walk([&](int j) { adjust_tovinr(f.el, walked, tp_state(1), j); },
                 [&](int i) { inter_tovin_slice(f.el, walked, tp_state(1), i); });
      EXPECT_EQ(walked, whole) << xprime << method;
      EXPECT_NE(walked, x0);
      EXPECT_EQ(vok::definition::global_e, ge);
    }
  }
}

// Backwards the particle enters through face 2: the node tracker must say so.
TEST(TovinNodes, NodeTrackerEitherWayIsTheWholeElement) {
  for (const int dir : {1, -1}) {
    for (const bool xprime : {true, false}) {
      field_map<double> f(4, 2, 1.2, 2.0);
      placed_random(f, xprime, 4);
      f.dir = dir;
      const v6 x0 = {0.003, 0.001, -0.002, 0.0005, 0.001, 0};
      v6 whole = x0, walked = x0;
      intertovin(f.el, whole, tp_state(1));
      node_walk_test::one_fibre_nodes nodes(f.p.nst);
      node_walk_test::lent_magnet m(nodes, f.p, 58);
      m.lend(m.e.tov, f.el);
      nodes.track(walked, tp_state(1));
      EXPECT_EQ(walked, whole) << dir << " " << xprime;
      EXPECT_NE(walked, x0);
    }
  }
}

TEST(TovinNodes, PolymorphicNodeTrackerEitherWayIsTheWholeElement) {
  const v6 x0 = {0.003, 0.001, -0.002, 0.0005, 0.001, 0};
  for (const int dir : {1, -1}) {
    field_map<double> f(4, 2, 1.2, 2.0);
    placed_random(f, true, 4);
    field_map<real_8> g(4, 2, 1.2, 2.0);
    copytovin_el_elp(f.el, g.el);
    g.p.exact = f.p.exact;
    g.p.method = f.p.method;
    g.p.nst = f.p.nst;
    g.dir = dir;
    vec6<real_8> whole, walked;
    for (std::size_t i = 0; i < 6; ++i) {
      dkd2_test::ready(whole[i], x0[i]);
      dkd2_test::ready(walked[i], x0[i]);
    }
    inteptovin(g.el, whole, tp_state(1));
    node_walk_test::one_fibre_nodes nodes(g.p.nst);
    node_walk_test::lent_magnetp m(nodes, g.p, 58);
    m.lend(m.e.tov, g.el);
    nodes.track(walked, tp_state(1));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(walked[i].r, whole[i].r) << dir << " " << i;
    EXPECT_NE(walked[0].r, x0[0]);
    for (auto* v : {&whole, &walked})
      for (auto& c : *v) dkd2_test::release(c);
  }
}

TEST(TovinNodes, RecordingPassStoresTheUnchangedVectorOnly) {
  for (const int method : {4, 3}) {
    field_map<double> f(4, 2, 1.2, 2.0);
    placed_random(f, true, method);
    dkd2_test::node_record rec(f.p.nst);
    const v6 x0 = {0.003, 0.001, -0.002, 0.0005, 0.001, 0};
    v6 x = x0;
    testing::internal::CaptureStdout();
    intertovin(f.el, x, tp_state(1), &rec.mid);
    // no adjustment, no step: an unsupported method is not even met
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(x, x0);
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(rec.mid.x(i), x0) << i;
    EXPECT_EQ(rec.mid.x(4), v6{});
    EXPECT_EQ(*rec.mid.pos, 3);
  }
}

}  // namespace
