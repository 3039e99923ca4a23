// Enge function values and the elliptical field: its derivation from the
// elliptic potential, the limits near the segment and beyond the foci, the
// foci themselves and the real_8 twin (series near the segment).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_enge.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace vok::s_def_kind;
namespace pc = vok::precision_constants;
namespace t1 = vok::my_own_1d_tpsa;
using v6 = vec6<double>;

struct enge_case {
  std::array<double, 6> a;
  std::array<double, 4> f;  // coefficients 0..3
};

TEST(EngeFunction, ValuesAndDerivatives) {
  const int no = t1::no_my_1d_taylor;
  t1::set_my_taylor_no(5);
  for (const auto& c : {enge_case{{0, 0, 0, 0, 0, 0}, {0.5, 0, 0, 0}},
                        enge_case{{0, 1, 0, 0, 0, 0}, {0.5, -0.25, 0, 1.0 / 48}}}) {
    vok::ENGE e;
    double l = 2;
    e.l = &l;
    e.d = 1;
    e.a = c.a;
    e.n = 0;
    enge_f(e, 1.0);
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(e.f->a[k], c.f[k], 1e-16) << k;
    zeror_enge(e, -1);
    EXPECT_FALSE(e.d || e.a || e.f);
  }
  t1::no_my_1d_taylor = no;
}

// Phi of the elliptic coordinates, straight from its definition.
double phi(double x, double y, double a) {
  const double dm = std::hypot(x - a, y) / a, dp = std::hypot(x + a, y) / a;
  const double mu = std::acosh((dm + dp) / 2), nu = std::acos((dp - dm) / 2);
  const double pi2 = std::numbers::pi / 2;
  return (mu * std::sinh(mu) * std::cosh(mu) + (nu - pi2) * std::sin(nu) * std::cos(nu)) /
         (std::cosh(mu) * std::cosh(mu) - std::cos(nu) * std::cos(nu));
}

std::array<double, 2> field(double w, double a, double x, double y) {
  double bx = -1, by = -1;
  elliptical_b_r(w, a, v6{x, 0, y, 0, 0, 0}, bx, by);
  return {bx, by};
}

TEST(EllipticalField, GradientOfThePotential) {
  const double a = 0.3, w = 1.7, d = 1e-6;
  for (const auto& q : {std::array<double, 2>{0.1, 0.2}, {-0.5, 0.05}, {0.7, -0.4}, {0.0, 0.25}}) {
    const auto b = field(w, a, q[0], q[1]);
    const double dx = (phi(q[0] + d, q[1], a) - phi(q[0] - d, q[1], a)) / (2 * d);
    const double dy = (phi(q[0], q[1] + d, a) - phi(q[0], q[1] - d, a)) / (2 * d);
    EXPECT_NEAR(b[0], w * dy, 1e-7);
    EXPECT_NEAR(b[1], -w * dx, 1e-7);
  }
  EXPECT_EQ(field(w, a, 0.0, 0.25)[1], 0.0);
  EXPECT_EQ(field(w, 0.0, 0.1, 0.2), (std::array<double, 2>{0, 0}));
}

TEST(EllipticalField, LimitsNearTheSegmentAndBeyondTheFoci) {
  const double a = 0.4, w = 1.0;
  pc::check_stable = true;
  const auto s = field(w, a, a / 2, 1e-9 * a);
  const auto s2 = field(w, a, a / 2, 1e-6 * a);
  EXPECT_TRUE(std::isfinite(s[0]) && std::isfinite(s[1]));
  EXPECT_NEAR(s[0] / 1e-9, s2[0] / 1e-6, 1e-5 * std::abs(s2[0] / 1e-6));  // bx grows as y
  EXPECT_NEAR(s[1], s2[1], 1e-5 * std::abs(s2[1]));
  // On the x axis beyond a focus: no horizontal field; by is the limit of
  // by(y) = by0 + c |y| + O(y^2), extrapolated from two heights.
  for (const double x : {1.5 * a, -2.5 * a, 1.2 * a}) {
    const auto b = field(w, a, x, 0.0);
    const double y1 = 1e-6 * a;
    const double lim = 2 * field(w, a, x, y1)[1] - field(w, a, x, 2 * y1)[1];
    EXPECT_EQ(b[0], 0.0);
    EXPECT_NEAR(b[1], lim, 1e-6 * std::abs(lim)) << x;
  }
  EXPECT_TRUE(pc::check_stable);
  const auto f = field(w, a, a, 0.0);
  EXPECT_FALSE(pc::check_stable);
  pc::check_stable = true;
  EXPECT_EQ(f, (std::array<double, 2>{0, 0}));
}

TEST(EllipticalField, RealEightTwinFillsItsSeries) {
  const int no = t1::no_my_1d_taylor;
  t1::set_my_taylor_no(7);
  vok::s_status::val_del = 0.0;
  const double a = 0.4, w = 1.3;
  for (const auto& q : {std::array<double, 2>{0.2, 1e-3}, {0.1, 0.3}, {0.9, 0.5}}) {
    const auto b = field(w, a, q[0], q[1]);
    vec6<real_8> x;
    for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(x[i], 0.0);
    vok::polymorphic_taylor::dequaldacon(x[0], q[0]);
    vok::polymorphic_taylor::dequaldacon(x[2], q[1]);
    real_8 wp, ap, bx, by;
    dkd2_test::ready(wp, w);
    dkd2_test::ready(ap, a);
    dkd2_test::ready(bx, 0);
    dkd2_test::ready(by, 0);
    elliptical_b_p(wp, ap, x, bx, by);
    EXPECT_NEAR(bx.r, b[0], 1e-12 * (1 + std::abs(b[0])));
    EXPECT_NEAR(by.r, b[1], 1e-12 * (1 + std::abs(b[1])));
    for (real_8* v : {&wp, &ap, &bx, &by}) dkd2_test::release(*v);
    for (auto& v : x) dkd2_test::release(v);
  }
  EXPECT_NEAR(vok::s_status::val_del.a[0], std::sqrt(2.0), 1e-15);
  EXPECT_EQ(t1::no_my_1d_taylor, 7);
  t1::no_my_1d_taylor = no;
}

}  // namespace
