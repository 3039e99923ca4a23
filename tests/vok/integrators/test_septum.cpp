// Electric septum: the guarded sinh(x)/x, the invariants of a step, the
// closed-form orbit from the axis, independence of the number of steps, the
// field-free septum as drifts, the turned field, the node slots, a field too
// strong to follow, the energy left in global_e, the real_8 twin and the
// symplectic condition of a step.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <string>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_extend_poly.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

using namespace vok::s_def_kind;
using dkd2_test::ready;
using dkd2_test::release;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;
using vok::s_extend_poly::sinehx_x;

using v6 = vec6<double>;
using p6 = vec6<real_8>;

// A septum with its own chart; volt in units of p0c / volt_c per metre of h.
template <class T>
struct septum {
  vok::magnet_chart p;
  double beta0 = 1, gamma0i = 0, charge = 1;
  int dir = 1;
  T l{}, volt{}, phas{};
  vok::eseptum_g<T> el;

  septum(double length, double v, double a, int nst, bool exact, double beta = 1, double p0c = 2.0) {
    beta0 = beta;
    gamma0i = std::sqrt(1 - beta * beta);
    p.beta0 = &beta0;
    p.gamma0i = &gamma0i;
    p.charge = &charge;
    p.dir = &dir;
    p.p0c = p0c;
    p.ld = length;
    p.nst = nst;
    p.exact = exact;
    ready(l, length);
    ready(volt, v);
    ready(phas, a);
    el = {&p, &l, &volt, &phas};
  }
  ~septum() {
    release(l);
    release(volt);
    release(phas);
  }
  septum(const septum&) = delete;
  septum& operator=(const septum&) = delete;
};

using dkd2_test::start;
using dkd2_test::state;

using SinhOverX = loss_test::LossFlag;

TEST_F(SinhOverX, GuardedValues) {
  const bool saved = pc::root_check;
  EXPECT_EQ(sinehx_x(0.0), 1.0);
  EXPECT_NEAR(sinehx_x(2.0), std::sinh(2.0) / 2.0, 1e-15);
  EXPECT_NEAR(sinehx_x(-1e-5), 1 + 1e-10 / 6, 1e-16);
  EXPECT_TRUE(pc::check_stable);
  struct row {
    double x;
    bool root_check;
    double want;
    const char* message;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const row& r : {row{20, true, 0, "Sa_extend_poly SINEXHX_X : argument out of range"},
                       row{-20, false, 1, "Sa_extend_poly SINEXHX_X : should never happen"},
                       row{nan, true, 1, "Sa_extend_poly SINEXHX_X : should never happen"}}) {
    pc::check_stable = true;
    pc::root_check = r.root_check;
    EXPECT_EQ(sinehx_x(r.x), r.want) << r.x;
    EXPECT_FALSE(pc::check_stable);
    EXPECT_EQ(pc::messagelost.substr(0, std::string(r.message).size()), r.message);
  }
  pc::root_check = saved;
  pc::set_messagelost("none");
  EXPECT_EQ(sinehx_x(20), 1.0);
  EXPECT_EQ(pc::messagelost.substr(0, 4), "none");
}

using Septum = loss_test::LossFlag;

TEST_F(Septum, StepKeepsItsInvariants) {
  for (int mode = 0; mode < 4; ++mode) {
    const bool time = mode & 1;
    const double a = (mode & 2) ? 0.7 : 0.0;
    septum<double> s(1.2, 30, a, 1, true, 0.8);
    const double h = 30 * pc::volt_c / 2.0;
    const v6 x0 = {2e-3, 0.01, -1e-3, -0.02, 0.004, 0.1};
    v6 x = x0;
    sepr(s.el, x, state(time, 0), 1);
    auto frame = [&](const v6& v) {
      return std::array<double, 3>{v[1] * std::cos(a) - v[3] * std::sin(a), v[2] * std::cos(a) + v[0] * std::sin(a),
                                   v[3] * std::cos(a) + v[1] * std::sin(a)};
    };
    const auto b = frame(x0), e = frame(x);
    const double w = time ? 1 / 0.8 + x0[4] : 1 + x0[4];
    EXPECT_NEAR(e[0], b[0], 1e-17) << mode;
    EXPECT_EQ(x[4], x0[4]);
    const double i0 = (w + h * b[1]) * (w + h * b[1]) - b[2] * b[2];
    const double i1 = (w + h * e[1]) * (w + h * e[1]) - e[2] * e[2];
    EXPECT_NEAR(i1, i0, 1e-15) << mode;
    EXPECT_GT(std::abs(e[2] - b[2]), 1e-3) << mode;  // the field did act
  }
}

TEST_F(Septum, ExactOrbitFromTheAxis) {
  // x4 = w sinh(h L / pz), x3 = w (cosh(h L / pz) - 1) / h, pz fixed at entry.
  for (bool time : {false, true}) {
    septum<double> s(1.5, 40, 0.0, 3, true, 0.6, 4.0);
    const double h = 40 * pc::volt_c / 4.0, d = 0.01;
    const double w = time ? 1 / 0.6 + d : 1 + d;
    const double pz = time ? std::sqrt(w * w - (1 - 0.36) / 0.36) : w;
    v6 x = {0, 0, 0, 0, d, 0};
    sympsepr(s.el, x, state(time, 1));
    const double u = h * 1.5 / pz;
    EXPECT_NEAR(x[3], w * std::sinh(u), 1e-15) << time;
    EXPECT_NEAR(x[2], 2 * w * std::sinh(u / 2) * std::sinh(u / 2) / h, 1e-15) << time;
    EXPECT_EQ(x[0], 0.0);
    EXPECT_EQ(x[1], 0.0);
    // c t or the path: the integral of (w + h x3) ds / pz, w sinh(u) / h.
    EXPECT_NEAR(x[5], w * std::sinh(u) / h, 1e-14) << time;
    EXPECT_NEAR(vok::definition::global_e, (x[4] + h * x[2]) * 4.0, 1e-15);
  }
}

TEST_F(Septum, ExactResultDoesNotDependOnTheSteps) {
  for (int mode = 0; mode < 4; ++mode) {
    const bool time = mode & 1;
    const int tp = (mode & 2) ? 1 : 0;
    v6 one = start;
    septum<double> s1(0.9, -25, 0.4, 1, true, 0.7);
    sympsepr(s1.el, one, state(time, tp));
    for (int n : {2, 5}) {
      septum<double> s(0.9, -25, 0.4, n, true, 0.7);
      v6 x = start;
      sympsepr(s.el, x, state(time, tp));
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], one[i], 1e-15) << mode << " " << n << " " << i;
    }
    EXPECT_GT(std::abs(one[3] - start[3]), 1e-4);
  }
}

TEST_F(Septum, WithoutFieldItDrifts) {
  for (int mode = 0; mode < 8; ++mode) {
    const bool time = mode & 1, exact = mode & 2;
    const int tp = (mode & 4) ? 1 : 0;
    septum<double> s(1.1, 0, 0.3, 3, exact, 0.7);
    s.p.ld = 1.0;
    v6 x = start;
    sympsepr(s.el, x, state(time, tp));
    v6 d = start;
    if (exact) {
      driftr(1.1, 1.0, 0.7, state(time, tp), true, time, d);
    } else {
      // Half the length expanded, half exact, the design length taken once.
      driftr(0.55, 0.5, 0.7, state(time, tp), false, time, d);
      driftr(0.55, 0.5, 0.7, state(time, tp), true, time, d);
    }
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], d[i], 1e-15) << mode << " " << i;
  }
}

TEST_F(Septum, QuarterTurnPutsTheFieldAlongX) {
  septum<double> s(1.0, 40, std::numbers::pi / 2, 1, true);
  const double h = 0.02, w = 1.0;
  v6 x = {0, 0, 0, 0, 0, 0};
  sympsepr(s.el, x, state(false, 1));
  EXPECT_NEAR(x[1], w * std::sinh(h), 1e-16);
  EXPECT_NEAR(x[0], 2 * w * std::sinh(h / 2) * std::sinh(h / 2) / h, 1e-16);
  EXPECT_NEAR(x[2], 0.0, 1e-17);
  EXPECT_NEAR(x[3], 0.0, 1e-17);
}

TEST_F(Septum, NodeSlots) {
  vok::element e;
  vok::s_status::alloc_p(e.p);
  e.p->nst = 3;
  vok::fibre f;
  f.mag = &e;
  vok::mid_orbit mid;
  vok::s_def_all_kinds::alloc_fibre(mid, f);
  septum<double> s(0.9, 30, 0.0, 3, true);
  // Step 2 of 3 records the vector after its first half: a septum of l / 6.
  v6 x = start;
  sepr(s.el, x, {}, 2, &mid);
  septum<double> part(0.15, 30, 0.0, 1, true);
  v6 half = start;
  sympsepr(part.el, half, {});
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(mid.x(1)[i], half[i], 1e-16) << i;
  v6 y = start;
  sympsepr(s.el, y, {}, &mid);
  EXPECT_EQ(mid.x(0), start);
  EXPECT_EQ(mid.x(1), y);
  vok::kill_midr(mid);
  vok::s_status::dealloc_p(e.p);
}

TEST_F(Septum, FieldTooStrongIsALoss) {
  septum<double> s(1.0, 60000, 0.0, 1, true);
  v6 x = start;
  sympsepr(s.el, x, {});
  EXPECT_FALSE(pc::check_stable);
  const std::string m = pc::messagelost;
  EXPECT_TRUE(m.find("sineh") != std::string::npos || m.find("SINEXHX_X") != std::string::npos) << m;
  for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(Septum, FieldAndPotential) {
  septum<double> s(1.0, 30, std::numbers::pi / 6, 1, true);
  std::array<double, 3> e{};
  double phi = 0;
  electric_field_septumr(s.el, e, phi, start);
  const double v = 30 * pc::volt_c / 2.0;
  EXPECT_NEAR(e[0], v / 2, 1e-17);
  EXPECT_NEAR(e[1], v * std::sqrt(3.0) / 2, 1e-17);
  EXPECT_EQ(e[2], 0.0);
  EXPECT_NEAR(phi, -(v / 2 * start[0] + v * std::sqrt(3.0) / 2 * start[2]), 1e-19);
}

using SeptumPoly = poly_test::PolyRealPairs;

TEST_F(SeptumPoly, PlainRealsGiveTheRealFormsBits) {
  for (int mode = 0; mode < 8; ++mode) {
    const bool time = mode & 1, exact = mode & 2;
    const internal_state k = state(time, (mode & 4) ? 1 : 0);
    septum<double> r(0.9, -25, 0.4, 3, exact, 0.7);
    septum<real_8> p(0.9, -25, 0.4, 3, exact, 0.7);
    v6 xr = start;
    p6 xp;
    for (int i = 0; i < 6; ++i) ready(xp[i], start[i]);
    sympsepr(r.el, xr, k);
    const double ger = vok::definition::global_e;
    sympsepp(p.el, xp, k);
    EXPECT_EQ(vok::definition::global_e, ger);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(xp[i].kind, 1);
      EXPECT_EQ(xp[i].r, xr[i]) << mode << " " << i;
    }
    std::array<double, 3> er{};
    double phr = 0;
    std::array<real_8, 3> ep;
    real_8 php;
    for (auto& v : ep) pt::a_opt(v);
    pt::a_opt(php);
    electric_field_septumr(r.el, er, phr, xr);
    electric_field_septump(p.el, ep, php, xp);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(ep[i].r, er[i]) << i;
    EXPECT_EQ(php.r, phr);
    for (auto& v : ep) pt::k_opt(v);
    pt::k_opt(php);
    for (auto& v : xp) pt::k_opt(v);
  }
}

TEST_F(SeptumPoly, OrderOneStepIsSymplectic) {
  for (int mode = 0; mode < 4; ++mode) {
    const bool time = mode & 1, exact = mode & 2;
    septum<real_8> p(0.9, -25, 0.4, 2, exact, 0.7);
    p6 x;
    for (int i = 0; i < 6; ++i) x[i] = series(start[i] * 10, 1.0, i + 1);
    sepp(p.el, x, state(time, 0), 1);
    double m[6][6];
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) m[i][j] = poly_test::coef(x[i].t, {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5});
      pt::k_opt(x[i]);
    }
    EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << mode;
    // The potential reaches the path (to first order only when beta0 < 1).
    if (time) {
      EXPECT_GT(std::abs(m[5][2]), 1e-3) << mode;
    }
  }
}

}  // namespace
