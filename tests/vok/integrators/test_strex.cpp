// Kinds 46 and 50: the exact dipole map against its closed form from rest
// and as a flow, its field-free limit, the kick, the steps of every method,
// the faces of both models and sides, a particle lost in the body, the
// real_8 twin and the linear map of the whole element.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/vok/integrators/straight_series.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"

namespace {

using namespace vok::s_def_kind;
using straight_test::magnet;
namespace pt = vok::polymorphic_taylor;
namespace pc = vok::precision_constants;
using v6 = vec6<double>;
using p6 = vec6<real_8>;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

template <class T>
struct strex_magnet : magnet<T> {
  vok::strex_g<T> el;
  strex_magnet(double l, const std::vector<double>& b, const std::vector<double>& a, int method, int nst, bool exact,
               bool driftkick, bool likemad = false, double beta = 1)
      : magnet<T>(l, b, a, method, nst, exact, beta) {
    this->aim(el);
    el.driftkick = driftkick;
    el.likemad = likemad;
    el.kick_spacing = 1;
  }
};

class Strex : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    pc::make_yoshida();
  }
};

TEST_F(Strex, DipoleMapFromRestIsTheCircle) {
  // B = dc bn(1) = 0.8, step 0.5, total path: the arc of radius 1/B.
  const double b = 0.8, h = 0.5;
  strex_magnet<double> m(h, {b}, {}, 2, 1, true, false);
  internal_state k;
  k.totalpath = 1;
  v6 x = {};
  sparr(m.el, h, h, x, k);
  const double phi = std::asin(h * b) / b;
  EXPECT_NEAR(x[0], (std::sqrt(1 - h * h * b * b) - 1) / b, 1e-16);
  EXPECT_NEAR(x[1], -h * b, 1e-16);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_NEAR(x[5], phi, 1e-15);
  // The reference path comes off with totalpath 0; ld / beta0 in time mode.
  for (bool time : {false, true}) {
    internal_state a, z;
    a.time = z.time = time;
    a.totalpath = 1;
    strex_magnet<double> n(h, {b}, {}, 2, 1, true, false, false, 0.6);
    v6 xa = start, xz = start;
    sparr(n.el, h, 0.7, xa, a);
    sparr(n.el, h, 0.7, xz, z);
    EXPECT_NEAR(xa[5] - xz[5], time ? 0.7 / 0.6 : 0.7, 1e-15);
  }
}

TEST_F(Strex, DipoleMapIsAFlow) {
  for (bool time : {false, true}) {
    internal_state k;
    k.time = time;
    strex_magnet<double> m(1, {0.6}, {}, 2, 1, true, false, false, 0.7);
    m.dir = -1;
    v6 a = start, b = start;
    sparr(m.el, 0.3, 0.3, a, k);
    sparr(m.el, 0.4, 0.4, a, k);
    sparr(m.el, 0.7, 0.7, b, k);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 2e-16) << time << " " << i;
  }
}

TEST_F(Strex, DipoleMapWithoutFieldIsTheExactDrift) {
  for (bool time : {false, true}) {
    internal_state k;
    k.time = time;
    strex_magnet<double> m(1, {0.0, 0.4}, {}, 2, 1, false, false, false, 0.7);
    v6 x = start, d = start;
    sparr(m.el, 0.9, 0.8, x, k);
    driftr(0.9, 0.8, 0.7, k, true, time, d);
    EXPECT_EQ(x, d);
  }
}

TEST_F(Strex, KickOfDipoleAndQuadrupole) {
  strex_magnet<double> dip(1, {0.3}, {}, 2, 1, true, false);
  v6 x = start;
  kickexr(dip.el, 0.4, x);
  EXPECT_NEAR(x[1], start[1], 2e-17);
  EXPECT_EQ(x[3], start[3]);
  strex_magnet<double> quad(1, {0, 1.5}, {}, 2, 1, true, true);
  quad.charge = -1;
  x = start;
  kickexr(quad.el, 0.4, x);
  EXPECT_NEAR(x[1], start[1] + 0.4 * 1.5 * start[0], 1e-18);
  EXPECT_NEAR(x[3], start[3] - 0.4 * 1.5 * start[2], 1e-18);
  EXPECT_EQ(x[0], start[0]);
}

TEST_F(Strex, FieldFreeMethodsAreOneDrift) {
  for (int method : {1, 2, 4, 6}) {
    for (int mode = 0; mode < 4; ++mode) {
      internal_state k;
      k.time = mode & 1;
      const bool exact = mode & 2;
      strex_magnet<double> m(1.3, {0, 0}, {}, method, 4, exact, true, false, 0.7);
      m.p.ld = 1.1;
      v6 x = start, d = start;
      inteexr(m.el, x, k);
      driftr(1.3, 1.1, 0.7, k, exact, k.time, d);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], d[i], 2e-15) << method << mode << " " << i;
    }
  }
}

TEST_F(Strex, MethodOneKicksOncePerGroup) {
  // f = 1, nst = 4: kicks of l/2 before the drifts of steps 2 and 4;
  // f = 2, nst = 8: before those of steps 3 and 7; nst = 1: no kick.
  struct row {
    int f, nst;
    std::vector<int> kicked;
  };
  for (const row& r : {row{1, 4, {2, 4}}, row{2, 8, {3, 7}}, row{1, 1, {}}}) {
    strex_magnet<double> m(0.8, {0.01, 0.6, 0.3}, {0, 0.1}, 1, r.nst, true, true);
    m.el.kick_spacing = r.f;
    v6 x = start, y = start;
    inteexr(m.el, x, {});
    for (int i = 1; i <= r.nst; ++i) {
      for (int j : r.kicked)
        if (j == i) kickexr(m.el, 0.8 / 2, y);
      driftr(0.8 / r.nst, 0.8 / r.nst, 1, {}, true, false, y);
    }
    EXPECT_EQ(x, y) << r.f << " " << r.nst;
  }
}

TEST_F(Strex, UnsupportedMethodsPrintOncePerStep) {
  struct row {
    int method;
    bool driftkick;
  };
  for (const row& r : {row{3, true}, row{1, false}}) {
    strex_magnet<double> m(0.8, {0.01, 0.5}, {}, r.method, 3, true, r.driftkick);
    v6 x = start;
    testing::internal::CaptureStdout();
    inteexr(m.el, x, {});
    const std::string line = " THE METHOD     " + std::to_string(r.method) + "  IS NOT SUPPORTED\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line + line);
    EXPECT_EQ(x, start);
  }
}

TEST_F(Strex, BackwardFacesUseTheExitData) {
  strex_magnet<double> m(0.8, {0.2, 0.5}, {}, 2, 1, true, false, true);
  m.p.b0 = 0.2;
  m.p.edge.v = {0.03, 0.07};
  m.p.bendfringe = true;
  m.h1 = 0.1;
  m.h2 = -0.3;
  m.fint.v = {0.4, 0.6};
  m.hgap.v = {0.02, 0.03};
  m.dir = -1;
  internal_state k;
  v6 x = start, y = start;
  fringe_strexr(m.el, x, k, 1);
  vok::s_euclidean::rot_xzr(0.07, y, 1, true, false);
  newfacer(m.p, m.bn, -0.3, y, k);
  fringe_dipoler(m.p, m.bn, 0.6, 0.03, 2, y, k);
  wedger(0.2 * 0.8 / 2 - 0.07, y, k, &m.el, nullptr);
  wedge_multipoles_of(0.2 * 0.8 / 2 - 0.07, y, m.el);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, start);
}

TEST_F(Strex, MethodThreeStillAppliesTheFaces) {
  strex_magnet<double> m(0.8, {0.01, 0.5, 0.4}, {}, 3, 2, true, true);
  m.p.permfringe = 1;
  v6 x = start, y = start;
  testing::internal::CaptureStdout();
  sympintexr(m.el, x, {});
  const std::string line = " THE METHOD     3  IS NOT SUPPORTED\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
  fringe_strexr(m.el, y, {}, 1);
  fringe_strexr(m.el, y, {}, 2);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, start);
}

TEST_F(Strex, ParticleLostInTheBodyLeavesAsZeros) {
  // |px'| beyond pt in the dipole map; the exit face's pole map zeroes x.
  for (bool likemad : {false, true}) {
    strex_magnet<double> m(2.0, {0.9}, {}, 2, 1, true, false, likemad);
    v6 x = {0, 0.5, 0, 0, 0, 0};
    pc::check_stable = true;
    sympintexr(m.el, x, {});
    EXPECT_FALSE(pc::check_stable);
    EXPECT_EQ(x, v6{}) << likemad;
  }
}

class StrexPoly : public straight_test::Series {};

// Bent by its dipole, with faces of both models (flat pole faces: the
// face-curvature map is not symplectic).
template <class T>
void shape(strex_magnet<T>& m) {
  m.p.b0 = 0.1;
  m.p.ld = 0.85;
  m.p.edge.v = {0.02, 0.06};
  m.p.bendfringe = true;
  m.p.permfringe = 1;
  straight_test::ready(m.fint.v[0], 0.5);
  straight_test::ready(m.hgap.v[0], 0.02);
}

TEST_F(StrexPoly, PlainRealsGiveTheRealFormsNumbers) {
  for (int method : {1, 2, 4, 6}) {
    for (int mode = 0; mode < 8; ++mode) {
      internal_state k;
      k.time = mode & 1;
      const bool dk = method == 1 || (mode & 2);
      const bool likemad = mode & 4;
      const std::vector<double> b = {0.1, 0.7, -0.4}, a = {0.0, 0.1, 0.05};
      strex_magnet<double> r(0.8, b, a, method, 4, true, dk, likemad, 0.8);
      strex_magnet<real_8> p(0.8, b, a, method, 4, true, dk, likemad, 0.8);
      shape(r);
      shape(p);
      v6 xr = start;
      p6 xp;
      for (int i = 0; i < 6; ++i) straight_test::ready(xp[i], start[i]);
      sympintexr(r.el, xr, k);
      sympintexp(p.el, xp, k);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_NEAR(xp[i].r, xr[i], 1e-15 * (1 + std::abs(xr[i]))) << method << mode << " " << i;
        pt::k_opt(xp[i]);
      }
    }
  }
}

TEST_F(StrexPoly, LinearMapIsTheRealJacobianAndSymplectic) {
  for (int method : {2, 4, 6}) {
    for (int mode = 0; mode < 8; ++mode) {
      internal_state k;
      k.time = mode & 1;
      const bool dk = mode & 2;
      const bool likemad = mode & 4;
      const std::vector<double> b = {0.1, 0.7, -0.4}, a = {0.0, 0.1, 0.05};
      strex_magnet<double> r(0.8, b, a, method, 3, true, dk, likemad, 0.8);
      strex_magnet<real_8> p(0.8, b, a, method, 3, true, dk, likemad, 0.8);
      shape(r);
      shape(p);
      p6 x;
      for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
      sympintexp(p.el, x, k);
      double lin[6][6], jac[6][6];
      straight_test::linear_part(x, lin);
      straight_test::central_jacobian([&](v6& y) { sympintexr(r.el, y, k); }, start, jac);
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(lin[i][j], jac[i][j], 1e-8) << method << mode << " " << i << j;
      EXPECT_LT(loss_test::symplectic_error(lin), 1e-13) << method << " " << mode;
    }
  }
}

TEST_F(StrexPoly, SteepParticleKeepsItsPolymorphicNumbers) {
  strex_magnet<real_8> m(2.0, {0.9}, {}, 2, 1, true, false);
  p6 x;
  const v6 steep = {0, 0.5, 0, 0, 0, 0};
  for (int i = 0; i < 6; ++i) straight_test::ready(x[i], steep[i]);
  pc::check_stable = true;
  sympintexp(m.el, x, {});
  EXPECT_FALSE(pc::check_stable);
  pc::check_stable = true;
  EXPECT_NE(x[1].r, 0.0);
  for (auto& v : x) pt::k_opt(v);
}

}  // namespace
