// Drift-kick-drift integrator: orders of the methods against the harmonic
// oscillator of a thin-lens-free quadrupole, methods without fields as one
// drift, the sub-stepped method 1, the unsupported-method line, the sign of
// the charge, the real_8 twin and the symplectic condition of a step.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/order_one.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

using namespace vok::s_def_kind;
using dkd2_test::magnet;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;

using v6 = vec6<double>;

class Dkd2 : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    pc::make_yoshida();
  }
};

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

v6 through(magnet<double>& m, v6 x, const internal_state& k = {}) {
  inter(m.el, x, k);
  return x;
}

TEST_F(Dkd2, ErrorFallsWithTheOrderOfTheMethod) {
  // Expanded quadrupole, bn(2) = 1 over 1 m: x'' = -x, x1(L) = x1(0) cos L.
  struct row {
    int method, n1;
    double ratio;
  };
  const row rows[] = {{2, 4, 4}, {2, 8, 4}, {4, 2, 16}, {4, 4, 16}, {6, 1, 64}, {6, 2, 64}};
  for (const row& r : rows) {
    magnet<double> a(1, {0, 1}, {}, r.method, r.n1, false), b(1, {0, 1}, {}, r.method, 2 * r.n1, false);
    const v6 x0 = {1e-3, 0, 0, 0, 0, 0};
    const double ea = std::abs(through(a, x0)[0] - 1e-3 * std::cos(1.0));
    const double eb = std::abs(through(b, x0)[0] - 1e-3 * std::cos(1.0));
    EXPECT_NEAR(ea / eb, r.ratio, 0.15 * r.ratio) << r.method << " " << r.n1 << " " << ea << " " << eb;
  }
}

TEST_F(Dkd2, WithoutFieldsEveryMethodIsOneDrift) {
  for (int method : {1, 2, 4, 6}) {
    for (bool time : {false, true}) {
      internal_state k;
      k.time = time;
      magnet<double> m(1.7, {0, 0, 0}, {}, method, 4, true, 0.6);
      v6 d = start;
      driftr(1.7, 1.7, 0.6, k, true, time, d);
      const v6 x = through(m, start, k);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], d[i], 1e-15) << method << time << " " << i;
    }
  }
}

TEST_F(Dkd2, SubSteppedMethodOne) {
  // f = 1, N = 2 is D(L/2) K(L) D(L/2); f = 2, N = 8 is method 2 with N = 2.
  struct row {
    int f, n, n2;
  };
  for (const row& r : {row{1, 2, 1}, row{2, 8, 2}, row{3, 12, 2}}) {
    magnet<double> one(0.8, {0.01, 0.5, 0.3}, {0, 0.1}, 1, r.n, true), two(0.8, {0.01, 0.5, 0.3}, {0, 0.1}, 2, r.n2, true);
    one.el.f = r.f;
    const v6 a = through(one, start), b = through(two, start);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a[i], b[i], 1e-15) << r.f << " " << i;
  }
  // f = 1, N = 1: no kick at all.
  magnet<double> m(0.8, {0.01, 0.5}, {}, 1, 1, true);
  v6 d = start;
  driftr(0.8, 0.8, 1, {}, true, false, d);
  EXPECT_EQ(through(m, start), d);
}

TEST_F(Dkd2, MethodOneWithTooFewStepsOnlyDrifts) {
  // N < 2f: the kick length L / ((N div f) div 2) would divide by zero.
  magnet<double> m(0.8, {0.01, 0.5}, {}, 1, 3, true);
  m.el.f = 2;
  v6 d = start;
  for (int i = 0; i < 3; ++i) driftr(0.8 / 3, 0.8 / 3, 1, {}, true, false, d);
  const v6 x = through(m, start);
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(std::isfinite(x[i]));
    EXPECT_NEAR(x[i], d[i], 1e-16);
  }
}

TEST_F(Dkd2, UnsupportedMethodsPrintOncePerStep) {
  struct row {
    int method, f;
  };
  for (const row& r : {row{3, 1}, row{1, 0}}) {
    magnet<double> m(0.8, {0.01, 0.5}, {}, r.method, 4, true);
    m.el.f = r.f;
    testing::internal::CaptureStdout();
    const v6 x = through(m, start);
    const std::string out = testing::internal::GetCapturedStdout();
    const std::string line = " THE METHOD     " + std::to_string(r.method) + "  IS NOT SUPPORTED\n";
    EXPECT_EQ(out, line + line + line + line);
    EXPECT_EQ(x, start);
  }
}

TEST_F(Dkd2, ChargeReversesTheFieldTermsOnly) {
  // Expanded bend with no multipole field: the kick is h (1 + delta) whatever q.
  for (bool exact : {false, true}) {
    magnet<double> a(0.5, {0.02, 0.4}, {0.01, -0.2}, 2, 1, exact), b(0.5, {0.02, 0.4}, {0.01, -0.2}, 2, 1, exact);
    b.charge = -1;
    for (auto* m : {&a, &b}) m->p.b0 = 0.0;
    v6 xa = start, xb = start;
    kickr(a.el, 0.5, xa, {});
    kickr(b.el, 0.5, xb, {});
    EXPECT_NEAR(xa[1] - start[1], -(xb[1] - start[1]), 1e-18);
    EXPECT_NEAR(xa[3] - start[3], -(xb[3] - start[3]), 1e-18);
    magnet<double> c(0.5, {0}, {}, 2, 1, false);
    c.p.b0 = 0.1;
    c.dir = -1;
    v6 xc = start;
    kickr(c.el, 0.5, xc, {});
    EXPECT_NEAR(xc[1], start[1] + 0.5 * 0.1 * (1 + start[4]), 1e-18);
    EXPECT_NEAR(xc[5], start[5] + 0.5 * 0.1 * start[0], 1e-18);
  }
}

class Dkd2Poly : public poly_test::PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    pc::make_yoshida();
  }
};

using p6 = vec6<real_8>;

TEST_F(Dkd2Poly, PlainRealsGiveTheRealFormsBits) {
  for (int method : {1, 2, 4, 6}) {
    for (int mode = 0; mode < 4; ++mode) {
      internal_state k;
      k.time = mode & 2;
      const bool exact = mode & 1;
      magnet<double> r(0.6, {0.01, 0.7, -0.4}, {0.002, 0.1, 0.05}, method, 4, exact, 0.8);
      magnet<real_8> p(0.6, {0.01, 0.7, -0.4}, {0.002, 0.1, 0.05}, method, 4, exact, 0.8);
      r.p.b0 = p.p.b0 = 0.05;
      v6 xr = start;
      p6 xp;
      for (int i = 0; i < 6; ++i) dkd2_test::ready(xp[i], start[i]);
      inter(r.el, xr, k);
      intep(p.el, xp, k);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_EQ(xp[i].r, xr[i]) << method << mode << " " << i;
        pt::k_opt(xp[i]);
      }
    }
  }
}

TEST_F(Dkd2Poly, OrderOneStepIsSymplectic) {
  for (int method : {2, 4, 6}) {
    for (int mode = 0; mode < 4; ++mode) {
      internal_state k;
      k.time = mode & 2;
      magnet<real_8> p(0.6, {0.0, 0.7, -0.4}, {0.0, 0.1, 0.05}, method, 2, mode & 1, 0.8);
      p6 x;
      for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
      intep_dkd2(p.el, x, k, 1);
      double m[6][6];
      order_one::take_linear(x, m);
      EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << method << " " << mode;
    }
  }
}

}  // namespace

namespace {

TEST_F(Dkd2, RecordingPassStoresTheUnchangedVector) {
  magnet<double> m(0.8, {0.01, 0.5}, {}, 2, 4, true);
  dkd2_test::node_record rec(4);
  vok::mid_orbit& mid = rec.mid;
  v6 x = start;
  inter(m.el, x, {}, &mid);
  EXPECT_EQ(x, start);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(mid.x(i), start) << i;
  EXPECT_EQ(mid.x(5), v6{});
  EXPECT_EQ(*mid.pos, 4);
}

}  // namespace
