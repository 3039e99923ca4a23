// Patch drift step and super drift: the identity patch, each part of the
// patch alone in both directions, the reverse step's choice of j, the clear
// codes, the whole element with its node record, and the real_8 twin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/order_one.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/tracking/s_euclidean.hpp"

namespace {

using namespace vok::s_def_kind;
namespace se = vok::s_euclidean;
namespace pt = vok::polymorphic_taylor;

using v6 = vec6<double>;
using p6 = vec6<real_8>;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

// A super drift over the chart and length of a drift-kick-drift magnet,
// with the identity patch of a new record.
template <class T>
struct super {
  dkd2_test::magnet<T> m;
  vok::superdrift_g<T> el;
  super(double l, int nst, bool exact, double beta = 1) : m(l, {0}, {}, 2, nst, exact, beta) {
    el.p = &m.p;
    el.l = &m.l;
    el.d = std::array<double, 3>{0, 0, 0};
    el.ang = std::array<double, 3>{0, 0, 0};
    el.a_x1 = el.a_x2 = 1;
  }
};

v6 patched(const super<double>& s, v6 x, int j, const internal_state& k = {}) {
  patch_driftr(s.el, x, k, s.m.p.exact, j);
  return x;
}

class SuperDrift : public loss_test::LossFlag {};

TEST_F(SuperDrift, PartsOfThePatchInBothDirections) {
  super<double> s(1, 1, true);
  for (int j : {1, -1, 0, 2}) EXPECT_EQ(patched(s, start, j), start) << j;
  v6 flipped = start;
  flipped[2] = -flipped[2];
  flipped[3] = -flipped[3];
  for (auto* a : {&s.el.a_x1, &s.el.a_x2}) {
    *a = -1;
    for (int j : {1, -1}) EXPECT_EQ(patched(s, start, j), flipped) << j;
    *a = 1;
  }
  s.el.d = std::array<double, 3>{0.01, -0.02, 0};
  v6 in = patched(s, start, 1), out = patched(s, start, -1);
  EXPECT_NEAR(in[0], start[0] - 0.01, 1e-18);
  EXPECT_NEAR(in[2], start[2] + 0.02, 1e-18);
  EXPECT_NEAR(out[0], start[0] + 0.01, 1e-18);
  EXPECT_NEAR(out[2], start[2] - 0.02, 1e-18);
  s.el.d = std::array<double, 3>{0, 0, 0};
  s.el.ang = std::array<double, 3>{0, 0, 0.3};
  v6 turned = start, back = start;
  se::rot_xyr(0.3, turned);
  se::rot_xyr(-0.3, back);
  EXPECT_EQ(patched(s, start, 1), turned);
  EXPECT_EQ(patched(s, start, -1), back);
  EXPECT_EQ(patched(s, start, 0), back);
  s.el.ang = std::array<double, 3>{0, 0.02, 0};
  v6 xz = start;
  se::rot_xzr(0.02, xz, 1, true, false);
  EXPECT_EQ(patched(s, start, 1), xz);
  EXPECT_EQ(patched(s, start, -1), xz);
}

TEST_F(SuperDrift, ClearCodes) {
  super<double> s(1, 1, true);
  zeror_superdrift(s.el, 5);
  EXPECT_TRUE(s.el.d && s.el.ang && s.el.a_x1 && s.el.a_x2);
  zeror_superdrift(s.el, -1);
  EXPECT_FALSE(s.el.d || s.el.ang || s.el.a_x1 || s.el.a_x2);
  super<double> t(1, 1, true);
  t.el.d.reset();
  zeror_superdrift(t.el, -1);  // nothing without d
  EXPECT_TRUE(t.el.ang && t.el.a_x1);
  zeror_superdrift(t.el, 0);
  EXPECT_FALSE(t.el.ang || t.el.a_x1 || t.el.a_x2);
  EXPECT_EQ(t.el.p, &t.m.p);
}

TEST_F(SuperDrift, WholeElementIsThePatchAroundTheDrift) {
  for (int dir : {1, -1}) {
    super<double> s(2, 4, true);
    s.m.dir = dir;
    s.el.d = std::array<double, 3>{0.01, 0.002, 0.1};
    s.el.ang = std::array<double, 3>{0.01, -0.02, 0.3};
    s.el.a_x2 = -1;
    dkd2_test::node_record rec(4);
    v6 x = start;
    super_drift_r(s.el, x, {}, &rec.mid);
    v6 want = start;
    if (dir == 1) want = patched(s, want, 1);
    EXPECT_EQ(rec.mid.x(0), want);
    for (int i = 1; i <= 4; ++i) {
      driftr(0.5, 0.5, 1, {}, true, false, want);
      EXPECT_EQ(rec.mid.x(i), want) << dir << " " << i;
    }
    if (dir == -1) want = patched(s, want, -1);
    EXPECT_EQ(x, want) << dir;
  }
  // No steps: the patch alone.
  super<double> s(2, 0, true);
  s.el.d = std::array<double, 3>{0.01, 0, 0};
  v6 x = start;
  super_drift_r(s.el, x, {});
  EXPECT_EQ(x, patched(s, start, 1));
}

TEST_F(SuperDrift, ExactElementIsOneExactDrift) {
  // l = ld = 2, nst 4, px 0.01: x1 = 2 0.01/sqrt(0.9999), x6 = 2/sqrt(0.9999) - 2.
  super<double> s(2, 4, true);
  v6 x = {0, 0.01, 0, 0, 0, 0};
  super_drift_r(s.el, x, {});
  EXPECT_NEAR(x[0], 0.02 / std::sqrt(0.9999), 1e-17);
  EXPECT_NEAR(x[5], 2 / std::sqrt(0.9999) - 2, 1e-15);
  super<double> e(2, 4, false);
  v6 y = {0, 0.01, 0, 0, 0, 0};
  super_drift_r(e.el, y, {});
  EXPECT_NEAR(y[0], 0.02, 1e-17);
  EXPECT_NEAR(y[5], 0.0001, 1e-17);
}

class SuperDriftPoly : public poly_test::PolyReal {};

TEST_F(SuperDriftPoly, PlainRealsGiveTheRealFormsBitsAndThePatchIsSymplectic) {
  for (int mode = 0; mode < 8; ++mode) {
    internal_state k;
    k.time = mode & 1;
    const bool exact = mode & 2;
    const int dir = mode & 4 ? -1 : 1;
    super<double> r(1.3, 3, exact, 0.8);
    super<real_8> p(1.3, 3, exact, 0.8);
    for (auto* el : {&r.el.d, &p.el.d}) *el = std::array<double, 3>{0.01, 0.002, 0.1};
    for (auto* el : {&r.el.ang, &p.el.ang}) *el = std::array<double, 3>{0.01, -0.02, 0.3};
    r.el.a_x1 = p.el.a_x1 = -1;
    r.m.dir = p.m.dir = dir;
    v6 xr = start;
    p6 xp;
    for (int i = 0; i < 6; ++i) dkd2_test::ready(xp[i], start[i]);
    super_drift_r(r.el, xr, k);
    super_drift_p(p.el, xp, k);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(xp[i].r, xr[i]) << mode << " " << i;
      pt::k_opt(xp[i]);
    }
    p6 x;
    for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
    patch_driftp(p.el, x, k, exact, dir);
    double m[6][6];
    order_one::take_linear(x, m);
    EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << mode;
  }
}

}  // namespace
