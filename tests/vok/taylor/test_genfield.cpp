// The generating-function form of a map: round trips, the push of points
// against the map itself, symplecticity of the push, and Newton failures.

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"

namespace {

using namespace map_test;
namespace tl = vok::tpsalie;
namespace ta = vok::tpsalie_analysis;
namespace pc = vok::precision_constants;
using point = std::array<double, 100>;

class GenField : public Package {
protected:
  void TearDown() override {
    pc::check_stable = true;
    Package::TearDown();
  }
  // Rotations by 2 pi tune in each plane.
  static void rotation(tl::damap& m, std::array<double, 2> tune) {
    for (int p = 0; p < ta::nd; ++p) {
      const double c = std::cos(2 * std::numbers::pi * tune[p]), s = std::sin(2 * std::numbers::pi * tune[p]);
      std::vector<int> x(2 * p + 1, 0), q(2 * p + 2, 0);
      x[2 * p] = 1;
      q[2 * p + 1] = 1;
      set_poly(m.component[2 * p + 1], {{c, x}, {s, q}});
      set_poly(m.component[2 * p + 2], {{-s, x}, {c, q}});
    }
  }
  // A sextupole kick of strength k in two planes (in one: p -= k x^2).
  static void kick(tl::damap& m, double k) {
    set_poly(m.component[1], {{1.0, {1}}});
    set_poly(m.component[2], {{1.0, {0, 1}}, {-k, {2}}, {k, {0, 0, 2}}});
    if (ta::nd < 2) return;
    set_poly(m.component[3], {{1.0, {0, 0, 1}}});
    set_poly(m.component[4], {{1.0, {0, 0, 0, 1}}, {2 * k, {1, 0, 1}}});
  }
  // Over the orders below `below` (the generating function of order no
  // carries the map through order no - 1).
  static double distance(const tl::damap& a, const tl::damap& b, int below) {
    double d = 0;
    for (int i = 1; i <= ta::nd2; ++i)
      d += vok::tpsa::full_abst(vok::tpsa::cutorder(a.component[i] - b.component[i], below));
    return d;
  }
};

TEST_F(GenField, LinearMapGivesItsMatrixTimesThePoint) {
  start(3, 2, 0);
  tl::damap m;
  tl::allocmap(m);
  rotation(m, {0.21, 0.37});
  vok::genfield g;
  ta::allocgen(g);
  ta::equalgenmap(g, m);
  const point x{1e-3, -2e-3, 3e-4, 5e-4};
  const point y = vok::pushgen(g, x);
  const point expect = tl::pushmap(m, x);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(y[i], expect[i], 1e-18) << i;
  EXPECT_TRUE(pc::check_stable);
  ta::killgen(g);
  tl::killmap(m);
}

TEST_F(GenField, MapRebuiltFromTheRecord) {
  start(4, 2, 0);
  tl::damap r, k, m, back;
  tl::allocmap(r);
  tl::allocmap(k);
  tl::allocmap(m);
  tl::allocmap(back);
  rotation(r, {0.21, 0.37});
  kick(k, 0.4);
  tl::equalmap(m, tl::concat(r, k));
  const std::array<double, 4> orbit{1e-3, 0.0, -2e-3, 4e-4};
  tl::dpokmap(m, orbit);
  for (const bool no_linear : {false, true}) {
    vok::genfield g;
    ta::allocgen(g);
    g.no_linear = no_linear;
    ta::equalgenmap(g, m);
    ta::equalmapgen(back, g);
    EXPECT_LT(distance(back, m, 4), 1e-13) << no_linear;
    for (int i = 1; i <= 4; ++i) EXPECT_EQ(g.constant[i], orbit[i - 1]);
    ta::killgen(g);
  }
  // Split at a linear map of its own (not the map's linear part): the map
  // rebuilt is still the map, and the record's linear part is that map.
  tl::damap l;
  tl::allocmap(l);
  rotation(l, {0.05, 0.43});
  vok::genfield g;
  ta::allocgen(g);
  ta::equalgenmap(g, m, l);
  ta::equalmapgen(back, g);
  EXPECT_LT(distance(back, m, 4), 1e-13);
  for (int i = 1; i <= 4; ++i) EXPECT_LT(vok::tpsa::full_abst(g.linear[i] - l.component[i]), 1e-16) << i;
  ta::killgen(g);
  tl::killmap(l);
  tl::killmap(r);
  tl::killmap(k);
  tl::killmap(m);
  tl::killmap(back);
}

// A map whose truncation is not symplectic: two kicks around a rotation.
class GenFieldNonlinear : public GenField {
protected:
  void build(int order) {
    start(order, 2, 1);
    tl::allocmap(m);
    tl::damap r, k;
    tl::allocmap(r);
    tl::allocmap(k);
    rotation(r, {0.21, 0.37});
    kick(k, 0.8);
    tl::equalmap(m, tl::concat(k, tl::concat(r, k)));
    tl::killmap(r);
    tl::killmap(k);
  }
  void TearDown() override {
    tl::killmap(m);
    GenField::TearDown();
  }
  tl::damap m;
};

TEST_F(GenFieldNonlinear, PushIsSymplectic) {
  build(3);
  vok::genfield g;
  ta::allocgen(g);
  ta::equalgenmap(g, m);
  const point x0{0.02, -0.01, 0.015, 0.005, 0.3};
  const double h = 1e-6;
  gsl_matrix* jac = gsl_matrix_alloc(4, 4);
  gsl_matrix* jac_map = gsl_matrix_alloc(4, 4);
  for (int j = 0; j < 4; ++j) {
    point a = x0, b = x0;
    a[j] += h;
    b[j] -= h;
    const point ya = vok::pushgen(g, a), yb = vok::pushgen(g, b);
    const point za = tl::pushmap(m, a), zb = tl::pushmap(m, b);
    for (int i = 0; i < 4; ++i) {
      gsl_matrix_set(jac, i, j, (ya[i] - yb[i]) / (2 * h));
      gsl_matrix_set(jac_map, i, j, (za[i] - zb[i]) / (2 * h));
    }
    EXPECT_EQ(ya[4], 0.3);  // the parameter passes through
  }
  gsl_permutation* perm = gsl_permutation_alloc(4);
  int sign = 0;
  gsl_linalg_LU_decomp(jac, perm, &sign);
  EXPECT_NEAR(gsl_linalg_LU_det(jac, sign), 1.0, 1e-8);
  // The truncated map itself is not symplectic at this amplitude.
  gsl_linalg_LU_decomp(jac_map, perm, &sign);
  EXPECT_GT(std::abs(gsl_linalg_LU_det(jac_map, sign) - 1.0), 1e-6);
  gsl_permutation_free(perm);
  gsl_matrix_free(jac);
  gsl_matrix_free(jac_map);
  ta::killgen(g);
}

TEST_F(GenFieldNonlinear, SubStepsAgreeToTruncation) {
  build(5);
  const point x{1e-3, -5e-4, 7e-4, 2e-4};
  std::array<point, 2> y;
  for (int k = 0; k < 2; ++k) {
    vok::genfield g;
    ta::allocgen(g);
    g.nstep = k == 0 ? 1 : 3;
    ta::equalgenmap(g, m);
    y[k] = vok::pushgen(g, x);
    ta::killgen(g);
  }
  const point z = tl::pushmap(m, x);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(y[1][i], y[0][i], 1e-15) << i;
    EXPECT_NEAR(y[0][i], z[i], 1e-15) << i;
  }
}

TEST_F(GenFieldNonlinear, FailedNewtonIsReportedAndTheNextCallComputes) {
  build(3);
  vok::genfield g;
  ta::allocgen(g);
  ta::equalgenmap(g, m);
  const point x{0.02, -0.01, 0.015, 0.005};
  const point good = vok::pushgen(g, x);
  for (const int imax : {1, 0}) {
    pc::check_stable = true;
    g.imax = imax;
    const point y = vok::pushgen(g, x);
    for (double v : y) EXPECT_EQ(v, 0.0);
    EXPECT_FALSE(pc::check_stable) << imax;
    EXPECT_NE(pc::messagelost.find("pushgen"), std::string::npos);
  }
  pc::check_stable = true;
  g.imax = 1000;
  const point again = vok::pushgen(g, x);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(again[i], good[i]);
  EXPECT_TRUE(pc::check_stable);
  ta::killgen(g);
}

}  // namespace
