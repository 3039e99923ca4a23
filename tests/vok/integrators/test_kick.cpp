// Thin kick element: each field alone against its analytic effect, the
// displacement undone, the half-angle turns, the thin solenoid, the
// recording pass, the clear codes and the real_8 twin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/order_one.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

using namespace vok::s_def_kind;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using dkd2_test::ready;
using dkd2_test::release;

using v6 = vec6<double>;
using p6 = vec6<real_8>;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

// A thin kick with its own chart and element values, own fields at the
// values of a new record.
template <class T>
struct thin {
  vok::magnet_chart p;
  double beta0 = 1, charge = 1;
  int dir = 1;
  sim_utils::bounded_array<T> an, bn;
  T b_sol{};
  vok::kickt3_g<T> el;

  explicit thin(const std::vector<double>& b = {0}, double beta = 1) {
    beta0 = beta;
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.nmul = static_cast<int>(b.size());
    an.allocated = bn.allocated = true;
    an.v.resize(b.size());
    bn.v.resize(b.size());
    for (std::size_t i = 0; i < b.size(); ++i) {
      ready(bn.v[i], b[i]);
      ready(an.v[i], 0.0);
    }
    ready(b_sol, 0.0);
    el.p = &p;
    el.an = &an;
    el.bn = &bn;
    el.b_sol = &b_sol;
    for (auto* f : {&el.thin_h_foc, &el.thin_v_foc, &el.thin_h_angle, &el.thin_v_angle, &el.hf, &el.vf}) {
      f->emplace();
      ready(**f, 0.0);
    }
    el.patch = false;
    el.ls = 1;
    el.dx = el.dy = el.pitch_x = el.pitch_y = 0;
  }
  void set(std::optional<T>& f, double v) {
    release(*f);
    ready(*f, v);
  }
  ~thin() {
    for (auto& v : an.v) release(v);
    for (auto& v : bn.v) release(v);
    release(b_sol);
    for (auto* f : {&el.thin_h_foc, &el.thin_v_foc, &el.thin_h_angle, &el.thin_v_angle, &el.hf, &el.vf})
      if (*f) release(**f);
  }
  thin(const thin&) = delete;
  thin& operator=(const thin&) = delete;
};

v6 kicked(thin<double>& t, v6 x, const internal_state& k = {}) {
  kicktr(t.el, x, k);
  return x;
}

class Kick : public loss_test::LossFlag {};

TEST_F(Kick, NewRecordIsTheIdentity) {
  thin<double> t;
  EXPECT_EQ(kicked(t, start), start);
  t.el.pitch_x = 0.3;
  t.el.pitch_y = -0.2;
  EXPECT_EQ(kicked(t, start), start);
  t.el.dx = 0.01;
  t.el.dy = -0.02;
  const v6 x = kicked(t, start);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-18) << i;
}

TEST_F(Kick, FocusingTermsActOnTheDisplacedPosition) {
  struct row {
    int field;  // 0 thin_h_foc, 1 hf, 2 thin_v_foc, 3 vf
    int out;
    double sign;
  };
  for (const row& r : {row{0, 1, -1}, row{1, 1, 1}, row{2, 3, -1}, row{3, 3, 1}}) {
    for (int dir : {1, -1}) {
      thin<double> t;
      t.dir = dir;
      t.el.dx = 0.004;
      t.el.dy = -0.003;
      std::optional<double>* f[] = {&t.el.thin_h_foc, &t.el.hf, &t.el.thin_v_foc, &t.el.vf};
      t.set(*f[r.field], 0.7);
      const v6 x = kicked(t, start);
      const double pos = r.out == 1 ? start[0] - 0.004 : start[2] + 0.003;
      EXPECT_NEAR(x[r.out], start[r.out] + r.sign * 0.7 * pos, 1e-18) << r.field;
      for (int i : {0, 2, 4, 5}) EXPECT_NEAR(x[i], start[i], 1e-18) << r.field << " " << i;
    }
  }
}

TEST_F(Kick, BendingAngleAndItsHalfTurns) {
  for (int dir : {1, -1}) {
    thin<double> t;
    t.dir = dir;
    t.el.dx = 0.002;
    t.set(t.el.thin_h_angle, 0.05);
    t.set(t.el.thin_v_angle, -0.03);
    const v6 x = kicked(t, start);
    const double q = dir;
    EXPECT_NEAR(x[1], start[1] + q * 0.05 * start[4], 1e-18);
    EXPECT_NEAR(x[3], start[3] - q * 0.03 * start[4], 1e-18);
    EXPECT_NEAR(x[5], start[5] + q * (0.05 * (start[0] - 0.002) - 0.03 * start[2]), 1e-18);
    // With the patch the frame turns by -a/2 before and after; the kick
    // keeps the positions from before the first turn.
    t.el.patch = true;
    v6 want = start;
    want[0] -= 0.002;
    vok::s_euclidean::rot_xzr(-0.025, want, 1, true, false);
    want[1] += q * 0.05 * want[4];
    want[3] -= q * 0.03 * want[4];
    want[5] += q * (0.05 * (start[0] - 0.002) - 0.03 * start[2]);
    vok::s_euclidean::rot_xzr(-0.025, want, 1, true, false);
    want[0] += 0.002;
    const v6 y = kicked(t, start);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(y[i], want[i], 1e-18) << dir << " " << i;
  }
}

TEST_F(Kick, MultipoleKickIsIntegrated) {
  // bn(2) = 0.8 integrated: x2 -= q 0.8 x1, x4 += q 0.8 x3.
  thin<double> t({0, 0.8});
  for (int dir : {1, -1}) {
    t.dir = dir;
    const v6 x = kicked(t, start);
    EXPECT_NEAR(x[1], start[1] - dir * 0.8 * start[0], 1e-18);
    EXPECT_NEAR(x[3], start[3] + dir * 0.8 * start[2], 1e-18);
  }
}

TEST_F(Kick, ThinSolenoidTurnsAndFocuses) {
  for (int dir : {1, -1}) {
    thin<double> t;
    t.dir = dir;
    t.el.ls = 0.4;
    t.b_sol = 0.3;
    v6 x0 = start;
    x0[4] = 0;
    const v6 x = kicked(t, x0);
    const double th = 0.3 * 0.4 / 2, c = std::cos(th), s = std::sin(th), f = 0.4 * 0.09;
    const double x1 = c * x0[0] + s * x0[2], x3 = c * x0[2] - s * x0[0];
    EXPECT_NEAR(x[0], x1, 1e-18);
    EXPECT_NEAR(x[2], x3, 1e-18);
    EXPECT_NEAR(x[1], c * x0[1] + s * x0[3] - f * x1 / 4, 1e-18);
    EXPECT_NEAR(x[3], c * x0[3] - s * x0[1] - f * x3 / 4, 1e-18);
    EXPECT_NEAR(x[5], x0[5] + th * (x0[2] * x0[1] - x0[0] * x0[3]) + f * (x1 * x1 + x3 * x3) / 8, 1e-18);
  }
  // 1 + delta = 0: lost, never NaN.
  thin<double> t;
  const v6 x = kicked(t, {0.1, 0.1, 0.1, 0.1, -1, 0});
  EXPECT_FALSE(pc::check_stable);
  for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Kick, RecordingPassSkipsOnlyTheKick) {
  thin<double> t({0, 0.8});
  t.el.dx = 0.002;
  t.b_sol = 0.3;
  dkd2_test::node_record rec(1);
  vok::mid_orbit& mid = rec.mid;
  v6 x = start;
  kicktr(t.el, x, {}, &mid);
  v6 displaced = start;
  displaced[0] -= 0.002;
  EXPECT_EQ(mid.x(0), displaced);
  EXPECT_EQ(mid.x(1), displaced);
  thin<double> sol;
  sol.el.dx = 0.002;
  sol.b_sol = 0.3;
  EXPECT_EQ(x, kicked(sol, start));
}

TEST_F(Kick, ClearCodes) {
  thin<double> t;
  zeror_kickt3(t.el, 5);
  EXPECT_TRUE(t.el.thin_h_foc && t.el.ls && t.el.patch && t.el.pitch_y);
  zeror_kickt3(t.el, -1);
  EXPECT_FALSE(t.el.thin_h_foc || t.el.hf || t.el.ls || t.el.patch || t.el.dx || t.el.pitch_y);
  EXPECT_NE(t.el.b_sol, nullptr);
  thin<double> u;
  u.el.thin_h_foc.reset();
  zeror_kickt3(u.el, -1);  // nothing without thin_h_foc
  EXPECT_TRUE(u.el.hf && u.el.ls);
  zeror_kickt3(u.el, 0);
  EXPECT_FALSE(u.el.hf || u.el.ls || u.el.dy);
}

class KickPoly : public poly_test::PolyReal {};

TEST_F(KickPoly, PlainRealsGiveTheRealFormsBitsAndOrderOneIsSymplectic) {
  for (int mode = 0; mode < 4; ++mode) {
    internal_state k;
    k.time = mode & 1;
    const bool patch = mode & 2;
    thin<double> r({0.01, 0.8, -0.3}, 0.8);
    thin<real_8> p({0.01, 0.8, -0.3}, 0.8);
    const double vals[6] = {0.2, -0.1, 0.03, -0.02, 0.05, 0.07};
    std::optional<double>* rf[6] = {&r.el.thin_h_foc, &r.el.thin_v_foc, &r.el.thin_h_angle, &r.el.thin_v_angle, &r.el.hf, &r.el.vf};
    std::optional<real_8>* pf[6] = {&p.el.thin_h_foc, &p.el.thin_v_foc, &p.el.thin_h_angle, &p.el.thin_v_angle, &p.el.hf, &p.el.vf};
    for (int i = 0; i < 6; ++i) {
      r.set(*rf[i], vals[i]);
      p.set(*pf[i], vals[i]);
    }
    r.b_sol = 0.3;
    release(p.b_sol);
    ready(p.b_sol, 0.3);
    for (auto* t : {&r.el.patch, &p.el.patch}) *t = patch;
    r.el.ls = p.el.ls = 0.4;
    r.el.dx = p.el.dx = 0.002;
    r.el.dy = p.el.dy = -0.001;
    v6 xr = start;
    p6 xp;
    for (int i = 0; i < 6; ++i) ready(xp[i], start[i]);
    kicktr(r.el, xr, k);
    kicktp(p.el, xp, k);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(xp[i].r, xr[i]) << mode << " " << i;
      pt::k_opt(xp[i]);
    }
    p6 x;
    for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
    kicktp(p.el, x, k);
    double m[6][6];
    order_one::take_linear(x, m);
    // With the turns the kick reads positions of the frame before the first
    // turn, which is not symplectic; without them it is.
    if (!patch) {
      EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << mode;
    }
  }
}

}  // namespace
