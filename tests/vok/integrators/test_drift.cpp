// Drift maps: closed-form steps, composition, the time and path forms at
// beta0 = 1, losses (never a NaN), the real_8 twin on plain reals and the
// symplectic condition of the order-1 Taylor map.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/vok/integrators/order_one.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace {

using namespace vok::s_def_kind;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using vok::s_status::internal_state;

using v6 = vec6<double>;

using Drift = loss_test::LossFlag;

internal_state state(int totalpath) {
  internal_state k;
  k.totalpath = totalpath;
  return k;
}

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

TEST_F(Drift, ExactTimeDriftTakesTheFlightTime) {
  // beta0 0.5, delta 0.1: p = sqrt(1.41), E/(p0 c) = 2.1, so c t = L 2.1 / sqrt(1.41).
  v6 x = {0, 0, 0, 0, 0.1, 0};
  driftr(1, 1, 0.5, state(1), true, true, x);
  EXPECT_NEAR(x[5], 2.1 / std::sqrt(1.41), 1e-15);
  // Path form with a slope: straight line, path L (1 + d) / pz.
  v6 y = {0, 0.01, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) driftr(0.5, 0.5, 1, state(0), true, false, y);
  EXPECT_NEAR(y[0], 2 * 0.01 / std::sqrt(0.9999), 1e-16);
  EXPECT_NEAR(y[5], 2 / std::sqrt(0.9999) - 2, 1e-15);
  v6 z = {0, 0.01, 0, 0, 0, 0};
  for (int i = 0; i < 4; ++i) driftr(0.5, 0.5, 1, state(0), false, false, z);
  EXPECT_NEAR(z[0], 0.02, 1e-17);
  EXPECT_NEAR(z[5], 1e-4, 1e-18);
}

TEST_F(Drift, TwoDriftsAreOne) {
  for (int mode = 0; mode < 8; ++mode) {
    const bool exact = mode & 1, time = mode & 2;
    const int tp = (mode & 4) ? 1 : 0;
    v6 a = start, b = start;
    driftr(0.7, 0.6, 0.8, state(tp), exact, time, a);
    driftr(1.3, 1.1, 0.8, state(tp), exact, time, a);
    driftr(2.0, 1.7, 0.8, state(tp), exact, time, b);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-15) << mode << " " << i;
    // The reference particle keeps x6 = 0 when ld = l and the path is relative.
    v6 o{};
    driftr(1.5, 1.5, 0.8, state(0), exact, time, o);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(o[i], 0.0, 1e-15) << mode << " " << i;
  }
}

TEST_F(Drift, TimeFormAtBetaOneIsThePathForm) {
  for (bool exact : {false, true}) {
    for (int tp : {0, 1}) {
      v6 a = start, b = start;
      driftr(1.2, 1.0, 1.0, state(tp), exact, true, a);
      driftr(1.2, 1.0, 1.0, state(tp), exact, false, b);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-15) << exact << tp << " " << i;
    }
  }
}

TEST_F(Drift, LossesKeepTheVectorFinite) {
  // Transverse momentum over the total: root's message, step with pz = 1.
  v6 x = {0, 0.8, 0, 0.7, 0, 0};
  driftr(1, 1, 1, state(1), true, false, x);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("root"), std::string::npos);
  EXPECT_DOUBLE_EQ(x[0], 0.8);
  EXPECT_DOUBLE_EQ(x[5], 1.0);
  // Flag already down: pz = 1 without looking.
  v6 y = {0, 0.1, 0, 0, 0, 0};
  driftr(1, 1, 1, state(1), true, false, y);
  EXPECT_EQ(y[0], 0.1);
  EXPECT_EQ(y[5], 1.0);
  // Expanded path form at 1 + delta = 0: a loss, not a division by zero.
  pc::check_stable = true;
  v6 z = {1e-3, 0.01, 0, 0, -1, 0};
  const v6 z0 = z;
  driftr(1, 1, 1, state(1), false, false, z);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("1 + delta = 0"), std::string::npos) << pc::messagelost;
  for (int i = 0; i < 6; ++i) EXPECT_EQ(z[i], z0[i]);
}

TEST_F(Drift, CheckRootDriftZeroesALostParticle) {
  vok::magnet_chart p;
  double beta0 = 0.9;
  p.beta0 = &beta0;
  struct row {
    bool exact;
    v6 x;
    bool stable_before, zeroed;
  };
  const row rows[] = {{true, {1e-3, 0.9, 0, 0.9, 0, 0}, true, true},
                      {true, {1e-3, 0.1, 0, 0.1, 0, 0}, true, false},
                      {false, {1e-3, 0.9, 0, 0.9, 0, 0}, true, false},
                      {false, {1e-3, 0.1, 0, 0.1, 0, 0}, false, true}};
  for (const row& r : rows) {
    pc::check_stable = r.stable_before;
    p.exact = r.exact;
    v6 x = r.x;
    check_root_drift(p, x, state(0));
    for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], r.zeroed ? 0.0 : r.x[i]);
  }
}

class DriftPoly : public poly_test::PolyReal {};

using p6 = vec6<real_8>;

TEST_F(DriftPoly, PlainRealsGiveTheRealFormsBits) {
  for (int mode = 0; mode < 8; ++mode) {
    const bool exact = mode & 1, time = mode & 2;
    const int tp = (mode & 4) ? 1 : 0;
    v6 r = start;
    p6 p;
    real_8 l;
    pt::a_opt(l);
    pt::dequaldacon(l, 0.9);
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(p[i]);
      pt::dequaldacon(p[i], start[i]);
    }
    driftr(0.9, 0.8, 0.7, state(tp), exact, time, r);
    driftp(l, 0.8, 0.7, state(tp), exact, time, p);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(p[i].kind, 1);
      EXPECT_EQ(p[i].r, r[i]) << mode << " " << i;
      pt::k_opt(p[i]);
    }
    pt::k_opt(l);
  }
}

TEST_F(DriftPoly, OrderOneMapIsSymplectic) {
  for (int mode = 0; mode < 4; ++mode) {
    const bool exact = mode & 1, time = mode & 2;
    p6 p;
    for (int i = 0; i < 6; ++i) p[i] = series(start[i], 1.0, i + 1);
    real_8 l;
    pt::a_opt(l);
    pt::dequaldacon(l, 1.3);
    driftp(l, 1.0, 0.7, state(0), exact, time, p);
    double m[6][6];
    order_one::take_linear(p, m);
    pt::k_opt(l);
    EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << mode;
  }
}

}  // namespace

namespace {

// A drift element of length l = ld over nst steps.
struct drift_element {
  vok::magnet_chart p;
  double beta0 = 1, l;
  vok::drift1_g<double> el;
  drift_element(double length, int nst, int method, bool exact) : l(length) {
    p.beta0 = &beta0;
    p.ld = length;
    p.nst = nst;
    p.method = method;
    p.exact = exact;
    el.p = &p;
    el.l = &l;
  }
};

TEST_F(Drift, DriftElementIsOneDriftOfItsLength) {
  struct row {
    bool exact;
    double x1, x6;
  };
  const row rows[] = {{true, 2 * 0.01 / std::sqrt(0.9999), 2 / std::sqrt(0.9999) - 2}, {false, 0.02, 1e-4}};
  for (const row& r : rows) {
    for (int method : {2, 4, 6}) {
      drift_element d(2, 4, method, r.exact);
      v6 x = {0, 0.01, 0, 0, 0, 0};
      drift_inter(d.el, x, state(0));
      EXPECT_NEAR(x[0], r.x1, 1e-16);
      EXPECT_NEAR(x[5], r.x6, 1e-16);
    }
  }
  drift_element none(2, 0, 2, true);
  v6 x = start;
  drift_inter(none.el, x, state(0));
  EXPECT_EQ(x, start);
}

TEST_F(Drift, DriftElementRefusesOtherMethodsOncePerStep) {
  drift_element d(2, 3, 1, true);
  v6 x = start;
  testing::internal::CaptureStdout();
  drift_inter(d.el, x, state(0));
  const std::string line = " THE METHOD     1  IS NOT SUPPORTED\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line + line);
  EXPECT_EQ(x, start);
}

}  // namespace
