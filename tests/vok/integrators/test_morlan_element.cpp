// The sector bend's faces, integration step and whole element: hard-edge
// edge focusing, faces that reduce to the identity, the wedge kicks' signs,
// exactness of the body through the dipole, the kick pattern of method 1,
// unsupported methods, the node record, and on real_8 the twins, the
// symplectic linear map against central differences and a knob quadrupole.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tests/vok/integrators/morlan_poly_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace {

using namespace vok::s_def_kind;
using morlan_test::bend;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;

class MorlanElement : public loss_test::LossFlag {
 protected:
  void SetUp() override {
    LossFlag::SetUp();
    morlan_test::load_curved_sets();
    pc::make_yoshida();
    saved_mad8_ = mad8_wedge;
  }
  void TearDown() override {
    mad8_wedge = saved_mad8_;
    LossFlag::TearDown();
  }
  bool saved_mad8_ = true;
};

const v6 start = {0.01, 0.003, 0.002, 0.001, 0.02, 0.1};

v6 face(const vok::MORLAN& el, v6 x, int j, const internal_state& k = {}) {
  fringe_morlanr(el, x, k, j);
  return x;
}

TEST_F(MorlanElement, EdgeAngleGivesTheHardEdgeFocusing) {
  // A face turned by e in the field b: px' = px + tan(e) b x to first order
  // (no fringe field, so nothing vertical), at either end.
  mad8_wedge = false;
  const double b = 0.5, e = 0.2, d = 1e-6;
  bend<double> m(1, b, {b}, {}, 2, 1);
  m.p.edge(1) = m.p.edge(2) = e;
  for (int j : {1, 2}) {
    const v6 o = face(m.el, v6{}, j), xp = face(m.el, v6{d, 0, 0, 0, 0, 0}, j),
             yp = face(m.el, v6{0, 0, d, 0, 0, 0}, j);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(o[i], 0.0, 1e-16) << j << " " << i;
    EXPECT_NEAR((xp[1] - o[1]) / d, std::tan(e) * b, 1e-6) << j;
    EXPECT_NEAR((xp[0] - o[0]) / d, 1.0, 1e-6) << j;
    EXPECT_NEAR((yp[3] - o[3]) / d, 0.0, 1e-6) << j;
  }
  // With no field the turn and the wedge cancel.
  bend<double> f(1, b, {0.0}, {}, 2, 1);
  f.p.edge(1) = e;
  const v6 x = face(f.el, start, 1);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-16) << i;
  // A face without angle, curvature or fringes does nothing.
  bend<double> z(1, b, {b, 0.3}, {}, 2, 1);
  EXPECT_EQ(face(z.el, start, 1), start);
  EXPECT_EQ(face(z.el, start, 2), start);
}

TEST_F(MorlanElement, WedgeKicksFollowTheSwitchesAndTheDirection) {
  // No dipole: the face is a turn by e, the kick, the turn back, so for a
  // small e the kick is seen directly, K = dir e bn(2) (relative O(e)).
  const double e = 1e-3, b2 = 0.8;
  auto kick_of = [&](int dir, bool mad8, int perm, bool fr) {
    bend<double> m(1, 0.5, {0.0, b2}, {}, 2, 1);
    m.p.edge(1) = m.p.edge(2) = e;
    m.p.kin = m.p.kex = true;  // no multipole or quadrupole fringe
    m.dir = dir;
    m.p.permfringe = perm;
    mad8_wedge = mad8;
    internal_state s;
    s.fringe = fr;
    const v6 x = face(m.el, start, 1, s);
    return std::array<double, 2>{x[1] - start[1], x[3] - start[3]};
  };
  const double x = start[0], y = start[2];
  const auto none = kick_of(1, false, 0, false);
  EXPECT_NEAR(none[0], 0.0, 3e-17);
  EXPECT_NEAR(none[1], 0.0, 3e-17);
  const auto mad8 = kick_of(1, true, 0, false);
  EXPECT_NEAR(mad8[0], e * b2 * (x * x - y * y), 2e-3 * e * b2 * x * x);
  EXPECT_NEAR(mad8[1], -e * b2 * 2 * x * y, 2e-3 * e * b2 * x * y);
  const auto back = kick_of(-1, true, 0, false);
  EXPECT_NEAR(back[0], -mad8[0], 2e-3 * std::abs(mad8[0]));
  // The fringe flag or a permanent fringe ask for the quadrupole wedge kick
  // instead, whose coefficients leave the gradient's hard fringe at the
  // face's slope its share: where that fringe is not met (killed here, or
  // permfringe 2 without it) the MAD8 kick stands, which they took a quarter
  // over in x^2 before. Without the MAD8 wedge they stand alone.
  for (auto [perm, fr] : {std::pair{0, true}, std::pair{2, false}}) {
    const auto wm = kick_of(1, true, perm, fr);
    EXPECT_NEAR(wm[0], mad8[0], 2e-3 * e * b2 * x * x);
    EXPECT_NEAR(wm[1], mad8[1], 2e-3 * e * b2 * x * y);
    const auto wq = kick_of(1, false, perm, fr);
    EXPECT_NEAR(wq[0], e * b2 * (wedge_coeff[1] * x * x - wedge_coeff[2] * y * y / 2), 2e-3 * e * b2 * x * x);
    EXPECT_NEAR(wq[1], -e * b2 * wedge_coeff[2] * x * y, 2e-3 * e * b2 * x * y);
  }
}

TEST_F(MorlanElement, DipoleBodyThroughTheSectorMapIsExact) {
  // driftkick false: the kicks cancel the dipole, so every method is one
  // exact sector map over the whole length.
  internal_state k;
  k.time = true;
  for (int method : {1, 2, 4, 6}) {
    bend<double> m(1.3, 0.4, {0.43}, {}, method, 4, true, 0.7);
    m.el.driftkick = false;
    v6 x = start, y = start;
    ssympintr(m.el, x, k);
    ssecr(m.el, 1.3, 1.3, y, k);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 2e-15) << method << " " << i;
  }
  // No field and driftkick true: nst rotations.
  for (int method : {1, 2, 4, 6}) {
    bend<double> m(1.3, 0.4, {}, {}, method, 4, true, 0.7);
    v6 x = start, y = start;
    ssympintr(m.el, x, k);
    for (int i = 0; i < 4; ++i) sprotr(m.el, 1.3 / 4, 1.3 / 4, y, k);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 2e-15) << method << " " << i;
  }
}

TEST_F(MorlanElement, MethodOneKicksEveryTwoSpacings) {
  struct row {
    int spacing, nst;
    std::vector<int> kicked;
  };
  for (const row& r : {row{1, 4, {2, 4}}, row{2, 8, {3, 7}}, row{1, 1, {}}, row{2, 3, {}}}) {
    bend<double> m(0.8, 0.3, {0.2, 0.5}, {0.0, 0.1}, 1, r.nst);
    m.el.kick_spacing = r.spacing;
    v6 x = start, y = start;
    sinter(m.el, x, {});
    const int groups = (r.nst / r.spacing) / 2;
    for (int i = 1; i <= r.nst; ++i) {
      if (std::find(r.kicked.begin(), r.kicked.end(), i) != r.kicked.end()) skickr(m.el, 0.8 / groups, y);
      sprotr(m.el, 0.8 / r.nst, 0.8 / r.nst, y, {});
    }
    for (int i = 0; i < 6; ++i) {
      EXPECT_TRUE(std::isfinite(x[i]));
      EXPECT_EQ(x[i], y[i]) << r.spacing << " " << r.nst << " " << i;
    }
  }
}

TEST_F(MorlanElement, UnsupportedMethodsPrintOncePerStepAndFacesStillAct) {
  struct row {
    int method;
    bool electric;
    int spacing;
  };
  for (const row& r : {row{3, false, 1}, row{1, true, 1}, row{1, false, 0}}) {
    bend<double> m(0.8, 0.3, {0.3}, {}, r.method, 3);
    m.el.kick_spacing = r.spacing;
    if (r.electric) m.set_electric({0.1}, {});
    m.p.edge(1) = m.p.edge(2) = 0.05;
    v6 f = start;
    fringe_morlanr(m.el, f, {}, 1);
    fringe_morlanr(m.el, f, {}, 2);
    testing::internal::CaptureStdout();
    v6 x = start;
    ssympintr(m.el, x, {});
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = " THE METHOD     " + std::to_string(r.method) + "  IS NOT SUPPORTED\n";
    EXPECT_EQ(out, line + line + line);
    EXPECT_EQ(x, f);
  }
}

TEST_F(MorlanElement, NodeRecordStoresTheUnchangedVector) {
  bend<double> m(0.8, 0.3, {0.3}, {}, 2, 4);
  vok::element e;
  vok::s_status::alloc_p(e.p);
  e.p->nst = 4;
  vok::fibre f;
  f.mag = &e;
  vok::mid_orbit mid;
  vok::s_def_all_kinds::alloc_fibre(mid, f);
  v6 x = start;
  ssympintr(m.el, x, {}, &mid);
  EXPECT_EQ(x, start);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(mid.x(i), start) << i;
  vok::kill_midr(mid);
  vok::s_status::dealloc_p(e.p);
}

class MorlanElementPoly : public morlan_test::Poly {};

using p6 = vec6<real_8>;

// The real map's Jacobian by central differences.
template <class F>
std::array<std::array<double, 6>, 6> jacobian(F&& f, const v6& x0, double d) {
  std::array<std::array<double, 6>, 6> j{};
  for (int c = 0; c < 6; ++c) {
    v6 a = x0, b = x0;
    a[c] += d;
    b[c] -= d;
    f(a);
    f(b);
    for (int r = 0; r < 6; ++r) j[r][c] = (a[r] - b[r]) / (2 * d);
  }
  return j;
}

TEST_F(MorlanElementPoly, TwinsAndTheLinearMap) {
  for (int mode = 0; mode < 4; ++mode) {
    const bool electric = mode & 2;
    internal_state k;
    k.time = mode & 1;
    bend<double> r(0.7, 0.3, {0.25, 0.6, 0.4}, {0.0, 0.1}, 4, 3, true, 0.8);
    bend<real_8> p(0.7, 0.3, {0.25, 0.6, 0.4}, {0.0, 0.1}, 4, 3, true, 0.8);
    for (auto* ch : {&r.p, &p.p}) ch->edge(1) = 0.05, ch->edge(2) = 0.1;
    if (electric) {
      r.set_electric({0.2, 0.1}, {0.05});
      p.set_electric({0.2, 0.1}, {0.05});
    }
    r.el.driftkick = p.el.driftkick = mode != 1;
    // Plain real_8 numbers: the real bits up to rounding.
    v6 xr = start;
    p6 xp;
    pt::allocpolyn(xp);
    for (int i = 0; i < 6; ++i) pt::dequaldacon(xp[i], start[i]);
    ssympintr(r.el, xr, k);
    ssympintp(p.el, xp, k);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(xp[i].r, xr[i], 1e-15) << mode << " " << i;
    // Series: the linear part is the real map's Jacobian and symplectic.
    p6 xs;
    for (int i = 0; i < 6; ++i) xs[i] = series(start[i], 1.0, i + 1);
    ssympintp(p.el, xs, k);
    double m[6][6];
    const auto jac = jacobian([&](v6& x) { ssympintr(r.el, x, k); }, start, 1e-6);
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        m[i][j] = poly_test::coef(xs[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5});
        EXPECT_NEAR(m[i][j], jac[i][j], 1e-8) << mode << " " << i << j;
      }
    }
    if (!electric) {
      EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << mode;
    }
    pt::resetpolyn0(xp);
    pt::resetpolyn0(xs);
  }
}

TEST_F(MorlanElementPoly, KnobQuadrupoleDerivativeAndRestore) {
  // d x / d bn(2) from the knob against a finite difference of the real map,
  // with the knobs switched off outside and asked for by para_in.
  const double b2 = 0.6, d = 1e-6;
  for (bool para : {false, true}) {
    vok::definition::knob = !para;
    internal_state k;
    k.para_in = para;
    bend<real_8> p(0.7, 0.3, {0.25, b2}, {}, 6, 3, true, 0.8);
    pt::k_opt(p.bn(2));
    p.bn(2) = knob(b2, 1, 1.0);
    vok::definition::knob = true;
    p6 xs;
    pt::allocpolyn(xs);
    for (int i = 0; i < 6; ++i) pt::dequaldacon(xs[i], start[i]);
    if (para) {
      bool found = false;
      std::vector<short> an, bn;
      vok::definition::knob = false;
      makepotknob(p.el, found, an, bn, &k);
      EXPECT_TRUE(found);
      EXPECT_FALSE(vok::definition::knob);
      vok::definition::knob = true;
      for (int i = 1; i <= 3; ++i) intep_morlan(p.el, xs, k, i);
      vok::definition::knob = false;
      unmakepotknob(p.el, found, an, bn, &k);
      vok::definition::knob = true;
    } else {
      sintep(p.el, xs, k);
    }
    auto real_at = [&](double q) {
      bend<double> r(0.7, 0.3, {0.25, q}, {}, 6, 3, true, 0.8);
      v6 x = start;
      sinter(r.el, x, k);
      return x;
    };
    const v6 up = real_at(b2 + d), dn = real_at(b2 - d);
    for (int i = 0; i < 6; ++i) {
      const double dk = xs[i].kind == 2 ? poly_test::coef(xs[i].t, {0, 0, 0, 0, 0, 0, 1}) : 0.0;
      EXPECT_NEAR(dk, (up[i] - dn[i]) / (2 * d), 1e-8) << para << i;
    }
    EXPECT_EQ(xs[0].kind, 2);
    EXPECT_EQ(p.bn(2).kind, 3);
    for (int j = 1; j <= 276; ++j) ASSERT_EQ(p.el.by_coef(j).kind, 1) << j;
    bend<double> plain(0.7, 0.3, {0.25, b2}, {}, 6, 3, true, 0.8);
    for (int j = 1; j <= 276; ++j) ASSERT_EQ(p.el.by_coef(j).r, plain.el.by_coef(j)) << j;
    pt::resetpolyn0(xs);
  }
}

TEST_F(MorlanElementPoly, ElectricKnobIsRestored) {
  // A knob electric dipole: the map depends on it, and after the element the
  // electric arrays are plain again and be(1) is a knob again.
  const double be1 = 0.3, d = 1e-6;
  bend<real_8> p(0.7, 0.3, {0.25}, {}, 4, 2, true, 0.8);
  p.set_electric({be1}, {});
  pt::k_opt(p.el.be(1));
  p.el.be(1) = knob(be1, 1, 1.0);
  p6 xs;
  pt::allocpolyn(xs);
  for (int i = 0; i < 6; ++i) pt::dequaldacon(xs[i], start[i]);
  internal_state k;
  ssympintp(p.el, xs, k);
  auto real_at = [&](double q) {
    bend<double> r(0.7, 0.3, {0.25}, {}, 4, 2, true, 0.8);
    r.set_electric({q}, {});
    v6 x = start;
    ssympintr(r.el, x, k);
    return x;
  };
  const v6 up = real_at(be1 + d), dn = real_at(be1 - d);
  EXPECT_EQ(xs[1].kind, 2);
  EXPECT_NEAR(poly_test::coef(xs[1].t, {0, 0, 0, 0, 0, 0, 1}), (up[1] - dn[1]) / (2 * d), 1e-8);
  EXPECT_EQ(p.el.be(1).kind, 3);
  for (int j = 1; j <= 276; ++j) ASSERT_EQ(p.el.ex_coef(j).kind, 1) << j;
  pt::resetpolyn0(xs);
}

TEST_F(MorlanElementPoly, PlainParametersLeaveTheFormAlone) {
  bend<real_8> p(0.7, 0.3, {0.25, 0.6}, {}, 2, 1);
  bool found = true;
  std::vector<short> an, bn;
  vok::definition::knob = false;
  makepotknob(p.el, found, an, bn);
  EXPECT_TRUE(found);  // did not act: left as it was
  EXPECT_TRUE(an.empty());
  vok::definition::knob = true;
  found = true;
  makepotknob(p.el, found, an, bn);
  EXPECT_FALSE(found);
  EXPECT_TRUE(an.empty());
  // A knob length counts, its multipoles stay plain.
  pt::k_opt(p.l);
  p.l = knob(0.7, 1, 1.0);
  makepotknob(p.el, found, an, bn);
  EXPECT_TRUE(found);
  EXPECT_EQ(bn, std::vector<short>(22, 0));
  unmakepotknob(p.el, found, an, bn);
  EXPECT_TRUE(bn.empty());
  EXPECT_EQ(p.bn(2).kind, 1);
}

}  // namespace
