// Exact sector bend: the kind object's owned fields, and its curved
// coefficient arrays checked against Maxwell's equations in the curved frame
// (central differences of the evaluated fields and potentials), the straight
// multipoles at zero curvature, and the terms an expanded bend keeps.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <vector>

#include "tests/vok/integrators/morlan_fixture.hpp"
#include "tests/vok/integrators/morlan_poly_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace {

using namespace vok::s_def_kind;
using morlan_test::bend;
namespace pc = vok::precision_constants;
using v6 = vec6<double>;

class MorlanCoef : public ::testing::Test {
 protected:
  void SetUp() override { morlan_test::load_curved_sets(); }
};

// Deterministic coefficients of order 1..4.
std::vector<double> mix(double seed) {
  std::vector<double> v;
  for (int i = 1; i <= 4; ++i) v.push_back(std::sin(seed * i + 0.3) * 0.8);
  return v;
}

struct fields {
  double bx, by, vm, ex, ey, phi;
};

fields at(const vok::MORLAN& el, double x, double y) {
  std::array<double, 3> E{}, B{};
  double phi = 0, vm = 0;
  getelectricr(el, E, phi, B, vm, v6{x, 0, y, 0, 0, 0});
  return {B[0], B[1], vm, E[0], E[1], phi};
}

TEST_F(MorlanCoef, SetUpAndRelease) {
  bend<double> m(1, 0.5, {0.5}, {}, 2, 1);
  EXPECT_EQ(m.el.driftkick, true);
  EXPECT_EQ(m.el.kick_spacing, 1);
  for (auto* a : {&m.el.bx_coef, &m.el.by_coef, &m.el.ex_coef, &m.el.ey_coef, &m.el.epot_coef, &m.el.bpot_coef})
    EXPECT_EQ(a->size(), 276);
  for (double v : m.el.ae.v) EXPECT_EQ(v, 0.0);
  // -1 without the electric group releases only the magnetic arrays and switches.
  vok::MORLAN o;
  o.bx_coef = m.el.bx_coef;
  o.by_coef = m.el.by_coef;
  o.bpot_coef = m.el.bpot_coef;
  o.driftkick = true;
  o.kick_spacing = 1;
  o.p = &m.p;
  zeror_morlan(o, -1);
  EXPECT_FALSE(o.bx_coef.allocated);
  EXPECT_FALSE(o.driftkick.has_value());
  EXPECT_FALSE(o.kick_spacing.has_value());
  EXPECT_EQ(o.bpot_coef.size(), 276);
  zeror_morlan(o, -1);  // again: harmless
  zeror_morlan(o, 0);
  EXPECT_FALSE(o.bpot_coef.allocated);
  EXPECT_EQ(o.p, &m.p);
  // Code 0 keeps the references into the element.
  zeror_morlan(m.el, 0);
  EXPECT_EQ(m.el.bn, &m.bn);
  EXPECT_FALSE(m.el.ex_coef.allocated);
  EXPECT_FALSE(m.el.driftkick.has_value());
}

TEST_F(MorlanCoef, CurvedFieldsObeyMaxwell) {
  const double h = 0.5, e = 1e-5;
  bend<double> m(1, h, mix(1.1), mix(2.3), 2, 1);
  m.set_electric(mix(3.7), mix(0.9));
  const double scale = pc::volt_c / m.p.p0c;
  for (auto [x, y] : {std::pair{0.04, -0.03}, std::pair{-0.06, 0.05}, std::pair{0.0, 0.0}}) {
    const fields c = at(m.el, x, y), xp = at(m.el, x + e, y), xm = at(m.el, x - e, y), yp = at(m.el, x, y + e),
                 ym = at(m.el, x, y - e);
    auto dx = [&](double fields::*f) { return (xp.*f - xm.*f) / (2 * e); };
    auto dy = [&](double fields::*f) { return (yp.*f - ym.*f) / (2 * e); };
    // Divergence with the metric factor 1 + h x, curl along s.
    const double divb = ((1 + h * (x + e)) * xp.bx - (1 + h * (x - e)) * xm.bx) / (2 * e) + (1 + h * x) * dy(&fields::by);
    const double dive = ((1 + h * (x + e)) * xp.ex - (1 + h * (x - e)) * xm.ex) / (2 * e) + (1 + h * x) * dy(&fields::ey);
    EXPECT_NEAR(divb, 0, 1e-8) << x << " " << y;
    EXPECT_NEAR(dx(&fields::by) - dy(&fields::bx), 0, 1e-8);
    EXPECT_NEAR(dive / scale, 0, 1e-8);
    EXPECT_NEAR((dx(&fields::ey) - dy(&fields::ex)) / scale, 0, 1e-8);
    EXPECT_NEAR(c.bx, -dx(&fields::vm), 1e-8);
    EXPECT_NEAR(c.by, -dy(&fields::vm), 1e-8);
    EXPECT_NEAR(c.ex / scale, -dx(&fields::phi) / scale, 1e-8);
    EXPECT_NEAR(c.ey / scale, -dy(&fields::phi) / scale, 1e-8);
  }
}

TEST_F(MorlanCoef, StraightMultipolesAtZeroCurvature) {
  const std::vector<double> b = mix(1.7), a = mix(0.4);
  for (bool exact : {true, false}) {
    bend<double> m(1, 0.0, b, a, 2, 1, exact);
    for (auto [x, y] : {std::pair{0.04, -0.03}, std::pair{-0.2, 0.1}}) {
      std::complex<double> sum = 0, z(x, y), zn = 1;
      for (std::size_t n = 0; n < b.size(); ++n, zn *= z) sum += std::complex<double>(b[n], a[n]) * zn;
      const fields f = at(m.el, x, y);
      EXPECT_NEAR(f.by, sum.real(), 1e-15) << exact;
      EXPECT_NEAR(f.bx, sum.imag(), 1e-15) << exact;
    }
  }
}

TEST_F(MorlanCoef, ExpandedBendKeepsTheNormalDipolesCurvatureOnly) {
  // Only the normal dipole keeps its curved terms in the field; potentials
  // and the other multipoles keep their own degree.
  const double h = 0.5;
  bend<double> ex(1, h, {0.5}, {}, 2, 1, true), nx(1, h, {0.5}, {}, 2, 1, false);
  for (int j = 1; j <= 276; ++j) {
    EXPECT_EQ(nx.el.bx_coef(j), ex.el.bx_coef(j)) << j;
    EXPECT_EQ(nx.el.by_coef(j), ex.el.by_coef(j)) << j;
  }
  const auto& s = vok::s_status::S_B_from_V;
  for (int j = 1; j <= 276; ++j) {
    const int d = s.I(j) + s.J(j);
    EXPECT_EQ(nx.el.bpot_coef(j), d == 1 ? ex.el.bpot_coef(j) : 0.0) << j;
  }
  bend<double> skew(1, h, {}, {0.5}, 2, 1, false), skew0(1, 0.0, {}, {0.5}, 2, 1, false);
  for (int j = 1; j <= 276; ++j) EXPECT_EQ(skew.el.bx_coef(j), skew0.el.bx_coef(j)) << j;
  // The magnetic arrays alone, always curved, electric ones untouched.
  nx.set_electric({0.2}, {});
  const double ex1 = nx.el.ex_coef(276);
  bend<double> q(1, h, {0.5, 0.3}, {0.0, 0.1}, 2, 1, true), qn(1, h, {0.5, 0.3}, {0.0, 0.1}, 2, 1, false);
  getanbnr(qn.el);
  getanbnr(nx.el);
  EXPECT_EQ(nx.el.ex_coef(276), ex1);
  for (int j = 1; j <= 276; ++j) {
    EXPECT_EQ(qn.el.by_coef(j), q.el.by_coef(j)) << j;
    EXPECT_EQ(qn.el.bpot_coef(j), q.el.bpot_coef(j)) << j;
  }
  // Twice: nothing accumulates.
  const double by = q.el.by_coef(200);
  getaeber(q.el);
  EXPECT_EQ(q.el.by_coef(200), by);
}

TEST_F(MorlanCoef, ShortMultipoleListsCountAsZeros) {
  // A chart nmul below the sets' degree: the list's missing orders are 0 and
  // every evaluation still uses the arrays' own degree.
  bend<double> full(1, 0.5, {0.5, 0.2}, {0.0, 0.1}, 2, 1, true);
  bend<double> shrt(1, 0.5, {0.5, 0.2}, {0.0, 0.1}, 2, 1, true, 1.0, 2);
  for (int j = 1; j <= 276; ++j) {
    EXPECT_EQ(shrt.el.bx_coef(j), full.el.bx_coef(j)) << j;
    EXPECT_EQ(shrt.el.by_coef(j), full.el.by_coef(j)) << j;
  }
  const fields a = at(full.el, 0.03, 0.02), b = at(shrt.el, 0.03, 0.02);
  EXPECT_EQ(a.by, b.by);
  EXPECT_EQ(a.bx, b.bx);
}

class MorlanCoefPoly : public morlan_test::Poly {};

TEST_F(MorlanCoefPoly, PlainRealsGiveTheRealArrays) {
  for (bool exact : {true, false}) {
    bend<double> r(1, 0.5, mix(1.1), mix(2.3), 2, 1, exact);
    bend<real_8> p(1, 0.5, mix(1.1), mix(2.3), 2, 1, exact);
    r.set_electric(mix(0.2), mix(0.6));
    p.set_electric(mix(0.2), mix(0.6));
    for (int j = 1; j <= 276; ++j) {
      EXPECT_EQ(p.el.by_coef(j).kind, 1);
      EXPECT_EQ(p.el.by_coef(j).r, r.el.by_coef(j));
      EXPECT_EQ(p.el.bx_coef(j).r, r.el.bx_coef(j));
      EXPECT_EQ(p.el.epot_coef(j).r, r.el.epot_coef(j));
      EXPECT_EQ(p.el.bpot_coef(j).r, r.el.bpot_coef(j));
    }
    killmorlan(p.el);
    allocmorlan(p.el);
    for (int j = 1; j <= 276; ++j) EXPECT_EQ(p.el.by_coef(j).kind, 1);
  }
}

}  // namespace
