// Kind 36: field-free steps as drifts, the quadrupole's step matrices against
// their closed forms, the stop of the series on non-finite input and at
// nmaxi, a missing quadrupole entry, the real_8 twin and the linear map.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "tests/vok/integrators/straight_series.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/layouts/mad_like.hpp"

namespace {

using namespace vok::s_def_kind;
using straight_test::magnet;
namespace pt = vok::polymorphic_taylor;
using v6 = vec6<double>;
using p6 = vec6<real_8>;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

template <class T>
struct ktk_magnet : magnet<T> {
  vok::ktk_g<T> el;
  using magnet<T>::magnet;
  ktk_magnet(double l, const std::vector<double>& b, const std::vector<double>& a, int method, int nst, bool exact,
             double beta = 1)
      : magnet<T>(l, b, a, method, nst, exact, beta) {
    this->aim(el);
    el.matx.emplace();
    el.maty.emplace();
    el.lx.emplace();
    el.ly.emplace();
  }
};

class Ktk : public loss_test::LossFlag {};

TEST_F(Ktk, FieldFreeStepsAreTheDrift) {
  for (int method : {2, 4, 6, 20}) {
    // 20: method 2 with its half-step pushes around the kick.
    old_implementation_of_sixtrack = method != 20;
    if (method == 20) method = 2;
    for (int mode = 0; mode < 8; ++mode) {
      internal_state k;
      k.time = mode & 1;
      k.totalpath = (mode >> 1) & 1;
      const bool exact = mode & 4;
      ktk_magnet<double> m(1.3, {0, 0}, {}, method, 3, exact, 0.7);
      v6 x = start, d = start;
      intktkr(m.el, x, k);
      driftr(1.3, 1.3, 0.7, k, exact, k.time, d);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], d[i], 2e-15) << method << " " << mode << " " << i;
      // The push of a field-free step moves x by DH px / (1 + delta).
      getmatr(m.el, start, {});
      const double dh = (method == 2 && old_implementation_of_sixtrack ? 1.0 : method == 6 ? 0.25 : 0.5) * 1.3 / 3;
      EXPECT_NEAR((*m.el.matx)(1, 2), dh / (1 + start[4]), 1e-16) << method << old_implementation_of_sixtrack;
    }
  }
  old_implementation_of_sixtrack = true;
}

TEST_F(Ktk, QuadrupoleMatricesAreTheClosedForms) {
  // Method 2 (old scheme): one push of the whole step; time clear, delta 3e-3.
  const double kq = 1.7, l = 0.6, delta = 3e-3;
  ktk_magnet<double> m(l, {0, kq}, {}, 2, 2, false);
  v6 x = {0, 0, 0, 0, delta, 0};
  getmatr(m.el, x, {});
  const double dh = l / 2, w = std::sqrt(kq / (1 + delta)), phi = dh * w;
  const double s = std::sqrt(kq * (1 + delta));
  const auto& mx = *m.el.matx;
  const auto& my = *m.el.maty;
  EXPECT_NEAR(mx(1, 1), std::cos(phi), 1e-15);
  EXPECT_NEAR(mx(1, 2), std::sin(phi) / s, 1e-15);
  EXPECT_NEAR(mx(2, 1), -s * std::sin(phi), 1e-15);
  EXPECT_NEAR(mx(2, 2), std::cos(phi), 1e-15);
  EXPECT_EQ(mx(1, 3), 0.0);
  EXPECT_NEAR(my(1, 1), std::cosh(phi), 1e-15);
  EXPECT_NEAR(my(1, 2), std::sinh(phi) / s, 1e-15);
  EXPECT_NEAR(my(2, 1), s * std::sinh(phi), 1e-15);
  // Coefficient of x^2 in the path excess: from x = 1, px = 0 the push
  // moves px = -s sin(w z); the excess is the integral of px^2 / (2 (1+d)^2).
  const double cx2 = s * s / (2 * (1 + delta) * (1 + delta)) * (dh / 2 - std::sin(2 * phi) / (4 * w));
  EXPECT_NEAR((*m.el.lx)(4), cx2, 1e-15);
  EXPECT_EQ((*m.el.lx)(1), 0.0);
}

TEST_F(Ktk, MissingQuadrupoleEntryCountsZero) {
  ktk_magnet<double> one(0.8, {0.02}, {0.01}, 4, 2, true), two(0.8, {0.02, 0}, {0.01, 0}, 4, 2, true);
  v6 a = start, b = start;
  intktkr(one.el, a, {});
  intktkr(two.el, b, {});
  EXPECT_EQ(a, b);
}

TEST_F(Ktk, NonFiniteSeriesStopsAndMarksTheParticle) {
  ktk_magnet<double> m(0.8, {0, 1.2}, {}, 2, 1, false);
  v6 x = start;
  x[4] = std::numeric_limits<double>::quiet_NaN();
  testing::internal::CaptureStdout();
  getmatr(m.el, x, {});
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string line = " EXPSOLR FAILED TO CONVERGE IN  10000  ITERATIONS\n";
  EXPECT_EQ(out, line + line + line + line);
  EXPECT_FALSE(vok::precision_constants::check_stable);
}

TEST_F(Ktk, SeriesWithoutTermsPrintsTheLimit) {
  const int saved = nmaxi;
  nmaxi = 0;
  const std::array<std::array<double, 3>, 3> h = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 0}}};
  vok::mat23<double> ht;
  testing::internal::CaptureStdout();
  expr(h, ht);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " EXPSOLR FAILED TO CONVERGE IN     0  ITERATIONS\n");
  nmaxi = saved;
  EXPECT_EQ(ht(1, 1), 1.0);
  EXPECT_EQ(ht(1, 2), 0.0);
  EXPECT_EQ(ht(2, 2), 1.0);
  EXPECT_TRUE(vok::precision_constants::check_stable);
}

TEST_F(Ktk, UnsupportedMethodLeavesTheVector) {
  ktk_magnet<double> m(0.8, {0, 1.2}, {}, 3, 3, false);
  v6 x = start;
  testing::internal::CaptureStdout();
  intktkr(m.el, x, {});
  const std::string line = " THE METHOD     3  IS NOT SUPPORTED\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line + line);
  EXPECT_EQ(x, start);
}

TEST(StepArrays, IndexAsTheFormulasWrite) {
  vok::vec1<double, 6> lx;
  vok::mat23<double> m;
  lx(1) = 1;
  lx(6) = 6;
  m(1, 1) = 11;
  m(2, 3) = 23;
  EXPECT_EQ(lx.v[0], 1);
  EXPECT_EQ(lx.v[5], 6);
  EXPECT_EQ(m.v[0][0], 11);
  EXPECT_EQ(m.v[1][2], 23);
}

TEST_F(Ktk, UnsupportedMethodStillAppliesTheFaces) {
  ktk_magnet<double> m(0.8, {0.01, 1.2, 0.5}, {}, 3, 2, false);
  m.p.permfringe = 1;
  v6 x = start, y = start;
  testing::internal::CaptureStdout();
  sympintktkr(m.el, x, {});
  const std::string line = " THE METHOD     3  IS NOT SUPPORTED\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
  fringe_straightr(nullptr, nullptr, &m.el, nullptr, y, {}, 1);
  fringe_straightr(nullptr, nullptr, &m.el, nullptr, y, {}, 2);
  EXPECT_EQ(x, y);
  EXPECT_NE(x, start);
}

class KtkPoly : public poly_test::PolyReal {};

TEST_F(KtkPoly, PlainRealsGiveTheRealFormsNumbers) {
  for (int method : {2, 4, 6}) {
    for (int mode = 0; mode < 4; ++mode) {
      internal_state k;
      k.time = mode & 1;
      const bool exact = mode & 2;
      ktk_magnet<double> r(0.7, {0.01, 0.9, -0.4, 0.3}, {0.002, 0.1, 0.05}, method, 3, exact, 0.8);
      ktk_magnet<real_8> p(0.7, {0.01, 0.9, -0.4, 0.3}, {0.002, 0.1, 0.05}, method, 3, exact, 0.8);
      r.p.b0 = p.p.b0 = exact ? 0.0 : 0.03;
      v6 xr = start;
      p6 xp;
      for (int i = 0; i < 6; ++i) straight_test::ready(xp[i], start[i]);
      intktkr(r.el, xr, k);
      intktkd(p.el, xp, k);
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1);
        EXPECT_NEAR(xp[i].r, xr[i], 1e-15 * (1 + std::abs(xr[i]))) << method << mode << " " << i;
        pt::k_opt(xp[i]);
      }
    }
  }
}

TEST_F(KtkPoly, LinearMapIsTheRealJacobianAndSymplectic) {
  for (int method : {2, 4, 6}) {
    for (int mode = 0; mode < 4; ++mode) {
      internal_state k;
      k.time = mode & 1;
      const bool exact = mode & 2;
      const std::vector<double> b = {0.01, 0.9, -0.4, 0.3}, a = {0.002, 0.1, 0.05};
      // The series stop follows constant parts only: short pushes keep the
      // derivative parts converged to rounding.
      ktk_magnet<double> r(0.7, b, a, method, 4, exact, 0.8);
      ktk_magnet<real_8> p(0.7, b, a, method, 4, exact, 0.8);
      r.p.b0 = p.p.b0 = exact ? 0.0 : 0.03;
      p6 x;
      for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
      intktkd(p.el, x, k);
      double lin[6][6], jac[6][6];
      straight_test::linear_part(x, lin);
      straight_test::central_jacobian([&](v6& y) { intktkr(r.el, y, k); }, start, jac);
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(lin[i][j], jac[i][j], 1e-8) << method << mode << " " << i << j;
      EXPECT_LT(loss_test::symplectic_error(lin), 1e-13) << method << " " << mode;
    }
  }
}

}  // namespace
