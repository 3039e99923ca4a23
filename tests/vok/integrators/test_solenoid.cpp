// Solenoid kind: the solenoid map against the closed-form helix, the kinetic
// transverse momentum it keeps, no field = drift, the multipole kick and its
// centre shift, the orders of the methods, the unsupported-method line, the
// recording pass, the real_8 twin and the symplectic condition of a step.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

using namespace vok::s_def_kind;
using dkd2_test::ready;
using dkd2_test::release;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;

using v6 = vec6<double>;
using p6 = vec6<real_8>;

// A solenoid on the chart, length and multipoles of the drift-kick-drift
// test magnet, with its strength and centre shift.
template <class T>
struct solenoid : dkd2_test::magnet<T> {
  T b_sol{};
  vok::sol5_g<T> el;

  solenoid(double length, double bs, const std::vector<double>& b, const std::vector<double>& a, int method, int nst,
           bool exact, double beta = 1, double dx = 0, double dy = 0)
      : dkd2_test::magnet<T>(length, b, a, method, nst, exact, beta) {
    ready(b_sol, bs);
    el.p = &this->p;
    el.l = &this->l;
    el.b_sol = &b_sol;
    el.an = &this->an;
    el.bn = &this->bn;
    el.fint = &this->fint;
    el.hgap = &this->hgap;
    el.h1 = &this->h1;
    el.h2 = &this->h2;
    el.va = &this->va;
    el.vs = &this->vs;
    for (auto* v : {&el.dx, &el.dy, &el.pitch_x, &el.pitch_y}) {
      v->emplace();
      ready(**v, 0.0);
    }
    ready(*el.dx, dx);
    ready(*el.dy, dy);
  }
  ~solenoid() {
    release(b_sol);
    for (auto* v : {&el.dx, &el.dy, &el.pitch_x, &el.pitch_y})
      if (*v) release(**v);
  }
};

class Solenoid : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    pc::make_yoshida();
  }
};

using dkd2_test::start;
using dkd2_test::state;

// The helix of a charge in a uniform longitudinal field: the kinetic
// transverse momentum (x2 + B x3 / 2, x4 - B x1 / 2) turns by B tau, tau the
// step over pz, and the positions follow its integral; exact model.
v6 helix(const v6& x, double bb, double h, double beta0, bool time, int totalpath) {
  const double kx = x[1] + bb / 2 * x[2], ky = x[3] - bb / 2 * x[0];
  const double p2 = time ? 1 + 2 * x[4] / beta0 + x[4] * x[4] : (1 + x[4]) * (1 + x[4]);
  const double pz = std::sqrt(p2 - kx * kx - ky * ky);
  const double a = bb * h / pz, c = std::cos(a), s = std::sin(a);
  v6 y = x;
  y[0] = x[0] + (kx * s + ky * (1 - c)) / bb;
  y[2] = x[2] + (kx * (c - 1) + ky * s) / bb;
  const double kxn = kx * c + ky * s, kyn = -kx * s + ky * c;
  y[1] = kxn - bb / 2 * y[2];
  y[3] = kyn + bb / 2 * y[0];
  const double w = time ? 1 / beta0 + x[4] : 1 + x[4];
  y[5] = x[5] + h * w / pz - (1 - totalpath) * h * (time ? 1 / beta0 : 1);
  return y;
}

TEST_F(Solenoid, MapIsTheHelix) {
  struct row {
    double b_sol, charge;
    v6 x;
    bool time;
    int tp;
  };
  const row rows[] = {{0.9, 1, {0, 0.01, 0, 0, 0, 0}, false, 1},
                      {0.9, -1, {0, 0.01, 0, 0, 0.02, 0}, false, 0},
                      {-2.5, 1, start, false, 1},
                      {1.7, 1, {3e-3, -0.02, 2e-3, 0.015, -0.01, 0.3}, true, 0},
                      {1.7, -1, start, true, 1}};
  for (const row& r : rows) {
    solenoid<double> s(1, r.b_sol, {0}, {}, 2, 1, true, 0.7);
    s.charge = r.charge;
    const internal_state k = state(r.time, r.tp);
    v6 x = r.x;
    kick_solr(s.el, 0.6, x, k);
    const v6 want = helix(r.x, r.b_sol * r.charge, 0.6, 0.7, r.time, r.tp);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], want[i], 1e-15) << r.b_sol << " " << r.charge << " " << i;
  }
  // On the axis with momentum p0 along x: a circle of radius p0 / B through
  // the origin, the momentum turned by twice the Larmor angle.
  solenoid<double> s(1, 0.5, {0}, {}, 2, 1, true);
  v6 x = {0, 0.01, 0, 0, 0, 0};
  kick_solr(s.el, 2.0, x, state(false, 1));
  const double a = 0.5 * 2.0 / std::sqrt(1 - 1e-4);
  EXPECT_NEAR(x[0], 0.02 * std::sin(a), 1e-17);
  EXPECT_NEAR(x[2], 0.02 * (std::cos(a) - 1), 1e-17);
  EXPECT_NEAR(x[1] + 0.25 * x[2], 0.01 * std::cos(a), 1e-17);
  EXPECT_NEAR(x[3] - 0.25 * x[0], -0.01 * std::sin(a), 1e-17);
}

TEST_F(Solenoid, KineticTransverseMomentumIsKept) {
  for (int mode = 0; mode < 4; ++mode) {
    const bool exact = mode & 1, time = mode & 2;
    for (double bs : {0.3, -1.9}) {
      solenoid<double> s(1, bs, {0}, {}, 2, 1, exact, 0.8);
      s.charge = -1;
      const double bb = -bs;
      v6 x = {2e-3, -0.03, -1e-3, 0.02, 0.01, 0};
      const double k0 = std::hypot(x[1] + bb / 2 * x[2], x[3] - bb / 2 * x[0]);
      kick_solr(s.el, 0.9, x, state(time, 0));
      EXPECT_NEAR(std::hypot(x[1] + bb / 2 * x[2], x[3] - bb / 2 * x[0]), k0, 1e-16) << mode << " " << bs;
    }
  }
}

TEST_F(Solenoid, WithoutFieldsAStepIsADrift) {
  for (int method : {2, 4, 6}) {
    for (int mode = 0; mode < 8; ++mode) {
      const bool exact = mode & 1, time = mode & 2;
      const int tp = (mode & 4) ? 1 : 0;
      solenoid<double> s(1.6, 0.0, {0, 0}, {}, method, 4, exact, 0.6);
      v6 x = start, d = start;
      inter_sol5(s.el, x, state(time, tp));
      driftr(0.4, 0.4, 0.6, state(time, tp), exact, time, d);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], d[i], 1e-15) << method << mode << " " << i;
    }
  }
}

// With the field only the kicks do nothing and each method's solenoid steps
// add up to the whole step.
TEST_F(Solenoid, EveryMethodAddsUpToTheWholeStep) {
  for (int method : {2, 4, 6}) {
    for (bool time : {false, true}) {
      solenoid<double> s(1.6, 1.3, {0, 0}, {}, method, 4, true, 0.6);
      v6 x = start;
      inter_sol5(s.el, x, state(time, 1));
      const v6 want = helix(start, 1.3, 0.4, 0.6, time, 1);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], want[i], 1e-15) << method << time << " " << i;
    }
  }
}

TEST_F(Solenoid, MultipoleKickAtTheShiftedCentre) {
  // Dipole and quadrupole, normal and skew: by = b1 + b2 X - a2 Y, bx = a1 + a2 X + b2 Y.
  solenoid<double> s(1, 0.7, {0.01, 0.5}, {-0.02, 0.3}, 2, 1, true, 1, 2e-3, -1e-3);
  const double X = start[0] - 2e-3, Y = start[2] + 1e-3;
  const double by = 0.01 + 0.5 * X - 0.3 * Y, bx = -0.02 + 0.3 * X + 0.5 * Y;
  std::array<double, 3> b{};
  getmulb_solr(s.el, b, start);
  EXPECT_NEAR(b[0], bx, 1e-17);
  EXPECT_NEAR(b[1], by, 1e-17);
  EXPECT_EQ(b[2], 0.7);
  for (int dir : {1, -1}) {
    s.dir = dir;
    v6 x = start;
    kickmulr(s.el, 0.25, x);
    EXPECT_NEAR(x[1], start[1] - 0.25 * dir * by, 1e-17) << dir;
    EXPECT_NEAR(x[3], start[3] + 0.25 * dir * bx, 1e-17) << dir;
    EXPECT_EQ(x[0], start[0]);
    EXPECT_EQ(x[2], start[2]);
    EXPECT_EQ(x[4], start[4]);
    EXPECT_EQ(x[5], start[5]);
  }
  s.p.nmul = 0;
  v6 x = start;
  kickmulr(s.el, 0.25, x);
  EXPECT_EQ(x, start);
}

TEST_F(Solenoid, ErrorFallsWithTheOrderOfTheMethod) {
  // Against a fine sixth-order integration of the same magnet.
  solenoid<double> ref(1, 0.8, {0, 0.6, 0.4}, {0, 0.2}, 6, 64, false);
  v6 want = start;
  intesolr(ref.el, want, {});
  struct row {
    int method, n1;
    double ratio;
  };
  for (const row& r : {row{2, 4, 4}, row{4, 2, 16}, row{6, 1, 64}}) {
    solenoid<double> a(1, 0.8, {0, 0.6, 0.4}, {0, 0.2}, r.method, r.n1, false),
        b(1, 0.8, {0, 0.6, 0.4}, {0, 0.2}, r.method, 2 * r.n1, false);
    v6 xa = start, xb = start;
    intesolr(a.el, xa, {});
    intesolr(b.el, xb, {});
    const double ea = std::abs(xa[0] - want[0]), eb = std::abs(xb[0] - want[0]);
    EXPECT_NEAR(ea / eb, r.ratio, 0.2 * r.ratio) << r.method << " " << ea << " " << eb;
  }
}

TEST_F(Solenoid, UnsupportedMethodPrintsOncePerStep) {
  solenoid<double> s(0.8, 0.5, {0.01, 0.5}, {}, 3, 4, true);
  testing::internal::CaptureStdout();
  v6 x = start;
  intesolr(s.el, x, {});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = " THE METHOD     3  IS NOT SUPPORTED\n";
  EXPECT_EQ(out, line + line + line + line);
  EXPECT_EQ(x, start);
}

TEST_F(Solenoid, ExpandedPathAtZeroMomentumIsALoss) {
  solenoid<double> s(1, 0.5, {0}, {}, 2, 1, false);
  v6 x = {1e-3, 1e-3, 0, 0, -1, 0};
  const v6 x0 = x;
  kick_solr(s.el, 0.5, x, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(x, x0);
}

TEST_F(Solenoid, RecordingPassStoresTheUnchangedVector) {
  solenoid<double> s(0.8, 0.5, {0.01, 0.5}, {}, 2, 3, true);
  vok::element e;
  vok::s_status::alloc_p(e.p);
  e.p->nst = 3;
  vok::fibre f;
  f.mag = &e;
  vok::mid_orbit mid;
  vok::s_def_all_kinds::alloc_fibre(mid, f);
  v6 x = start;
  sympintsolr(s.el, x, {}, &mid);
  EXPECT_EQ(x, start);
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(mid.x(i), start) << i;
  EXPECT_EQ(mid.x(4), v6{});
  vok::kill_midr(mid);
  vok::s_status::dealloc_p(e.p);
}

TEST_F(Solenoid, ElementWithoutFringeFieldsIsItsBody) {
  solenoid<double> s(0.8, 0.5, {0, 0.5}, {0, 0.1}, 4, 3, true);
  v6 x = start, y = start;
  sympintsolr(s.el, x, {});
  intesolr(s.el, y, {});
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 1e-18) << i;
}

TEST_F(Solenoid, ClearCodes) {
  solenoid<double> s(1, 0.5, {0}, {}, 2, 1, true);
  zeror_sol5(s.el, 5);
  EXPECT_TRUE(s.el.dx && s.el.pitch_y);
  zeror_sol5(s.el, -1);
  EXPECT_FALSE(s.el.dx || s.el.dy || s.el.pitch_x || s.el.pitch_y);
  s.el.dx = 1.0;
  zeror_sol5(s.el, 0);
  EXPECT_FALSE(s.el.dx);
}

class SolenoidPoly : public poly_test::PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    pc::make_yoshida();
  }
};

TEST_F(SolenoidPoly, PlainRealsGiveTheRealFormsBits) {
  for (int method : {2, 4, 6}) {
    for (int mode = 0; mode < 8; ++mode) {
      const bool exact = mode & 1;
      const internal_state k = state(mode & 2, (mode & 4) ? 1 : 0);
      solenoid<double> r(0.6, 1.1, {0.01, 0.7, -0.4}, {0.002, 0.1, 0.05}, method, 3, exact, 0.8, 1e-3, -2e-3);
      solenoid<real_8> p(0.6, 1.1, {0.01, 0.7, -0.4}, {0.002, 0.1, 0.05}, method, 3, exact, 0.8, 1e-3, -2e-3);
      r.charge = p.charge = -1;
      v6 xr = start;
      p6 xp;
      for (int i = 0; i < 6; ++i) ready(xp[i], start[i]);
      intesolr(r.el, xr, k);
      intesolp(p.el, xp, k);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_EQ(xp[i].r, xr[i]) << method << mode << " " << i;
        pt::k_opt(xp[i]);
      }
      std::array<double, 3> br{};
      std::array<real_8, 3> bp;
      for (auto& v : bp) pt::a_opt(v);
      for (int i = 0; i < 6; ++i) ready(xp[i], xr[i]);
      getmulb_solr(r.el, br, xr);
      getmulb_solp(p.el, bp, xp);
      for (int i = 0; i < 3; ++i) EXPECT_EQ(bp[i].r, br[i]) << i;
      for (auto& v : bp) pt::k_opt(v);
      for (auto& v : xp) pt::k_opt(v);
    }
  }
}

TEST_F(SolenoidPoly, OrderOneStepIsSymplectic) {
  for (int method : {2, 4, 6}) {
    for (int mode = 0; mode < 4; ++mode) {
      const internal_state k = state(mode & 2, 0);
      solenoid<real_8> p(0.6, 1.1, {0.0, 0.7, -0.4}, {0.0, 0.1, 0.05}, method, 2, mode & 1, 0.8, 1e-3, -2e-3);
      p6 x;
      for (int i = 0; i < 6; ++i) x[i] = series(start[i] * 10, 1.0, i + 1);
      intep_sol5(p.el, x, k);
      double m[6][6];
      for (int i = 0; i < 6; ++i) {
        for (int j = 0; j < 6; ++j) m[i][j] = poly_test::coef(x[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5});
        pt::k_opt(x[i]);
      }
      EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << method << " " << mode;
      // The field reaches the map: x1 depends on x3.
      EXPECT_GT(std::abs(m[0][2]), 1e-3) << method << " " << mode;
    }
  }
}

TEST_F(SolenoidPoly, ReleaseGivesBackTheOwnSeries) {
  solenoid<real_8> p(0.6, 1.1, {0.0}, {}, 2, 1, true);
  pt::k_opt(*p.el.dx);
  *p.el.dx = series(1e-3, 1.0, 1);
  zerop_sol5(p.el, -1);
  EXPECT_FALSE(p.el.dx || p.el.dy || p.el.pitch_x || p.el.pitch_y);
}

}  // namespace
