// End maps of magnets: the field of a straight multipole, the multipole and
// quadrupole fringes, the dipole fringe, face and edge, the wedge and the
// parallel-face edge; analytic cases, losses at singular points, the real_8
// twins and the symplectic condition of their order-1 Taylor forms.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/order_one.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status_chart.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/tracking/s_euclidean.hpp"

namespace {

using namespace vok::s_def_kind;
using dkd2_test::magnet;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;

using v6 = vec6<double>;
using p6 = vec6<real_8>;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

bool finite(const v6& x) {
  for (double v : x)
    if (!std::isfinite(v)) return false;
  return true;
}

// A magnet with every end parameter set, on either number type.
template <class T>
void dress(magnet<T>& m, bool exact) {
  m.p.exact = exact;
  m.p.bendfringe = true;
  m.p.b0 = 0.1;
  m.p.lc = 0.6;
  m.p.edge(1) = 0.1;
  m.p.edge(2) = 0.15;
  m.p.permfringe = 3;
  m.p.highest = 3;
  const double fint[2] = {0.5, 0.4}, hgap[2] = {0.02, 0.03};
  for (int i = 0; i < 2; ++i) {
    dkd2_test::release(m.fint.v[i]);
    dkd2_test::ready(m.fint.v[i], fint[i]);
    dkd2_test::release(m.hgap.v[i]);
    dkd2_test::ready(m.hgap.v[i], hgap[i]);
  }
  const double vals[4] = {0.3, -0.2, 0.7, 0.4};
  T* fields[4] = {&m.h1, &m.h2, &m.va, &m.vs};
  for (int i = 0; i < 4; ++i) {
    dkd2_test::release(*fields[i]);
    dkd2_test::ready(*fields[i], vals[i]);
  }
}

class Fringe : public loss_test::LossFlag {};

TEST_F(Fringe, FieldOfAStraightMultipole) {
  magnet<double> q(1, {0, 2.0}, {0, 0.5}, 2, 1, false);
  std::array<double, 3> b{};
  const v6 x = {0.3, 9, -0.2, 9, 9, 9};
  getnewbr(q.an, q.bn, 0.7, 2, b, x);
  // (2 + 0.5 i)(0.3 - 0.2 i) = 0.7 - 0.25 i: By 0.7, Bx -0.25 with the skew.
  EXPECT_NEAR(b[0], 2.0 * -0.2 + 0.5 * 0.3, 1e-16);
  EXPECT_NEAR(b[1], 2.0 * 0.3 + 0.5 * 0.2, 1e-16);
  EXPECT_EQ(b[2], 0.7);
  getnewbr(q.an, q.bn, 0.7, 0, b, x);
  EXPECT_EQ(b, (std::array<double, 3>{0, 0, 0.7}));
  magnet<double> d(1, {0.4, 5}, {0.1, 5}, 2, 1, false);
  getnewbr(d.an, d.bn, 0, 1, b, x);
  EXPECT_EQ(b, (std::array<double, 3>{0.1, 0.4, 0}));
}

TEST_F(Fringe, MultipoleFringeOfANormalQuadrupole) {
  const double kq = 1.7, x1 = 0.02, x3 = -0.015;
  for (int pos : {1, 2}) {
    magnet<double> q(1, {0, kq}, {}, 2, 1, true);
    v6 x = {x1, 0, x3, 0, 0, 0.25};
    multipole_fringer(q.p, q.an, q.bn, pos, x, {});
    const double sign = pos == 1 ? 1 : -1;
    EXPECT_NEAR(x[0], x1 + sign * kq * (x1 * x1 * x1 + 3 * x1 * x3 * x3) / 12, 1e-17) << pos;
    EXPECT_NEAR(x[2], x3 - sign * kq * (x3 * x3 * x3 + 3 * x1 * x1 * x3) / 12, 1e-17) << pos;
    EXPECT_EQ(x[1], 0);
    EXPECT_EQ(x[3], 0);
    EXPECT_EQ(x[5], 0.25);
  }
  // A dipole alone, or a killed end, is left alone.
  magnet<double> d(1, {0.3}, {0.2}, 2, 1, true);
  v6 x = start;
  multipole_fringer(d.p, d.an, d.bn, 1, x, {});
  EXPECT_EQ(x, start);
  magnet<double> q(1, {0, kq}, {}, 2, 1, true);
  q.p.kex = true;
  multipole_fringer(q.p, q.an, q.bn, 2, x, {});
  EXPECT_EQ(x, start);
}

TEST_F(Fringe, MultipoleFringeLosesAtSingularPoints) {
  // Normal quadrupole K = 4 at x1 = 1, x3 = 0: D = 1 - K x1^2 / 4 = 0.
  struct row {
    v6 x;
    std::string text;
  };
  for (const row& r : {row{{1, 0.1, 0, 0.2, 0, 0}, "zero determinant"}, row{{0.1, 0.1, 0.2, 0.2, -1, 0}, "zero momentum"}}) {
    magnet<double> q(1, {0, 4}, {}, 2, 1, false);
    pc::check_stable = true;
    v6 x = r.x;
    multipole_fringer(q.p, q.an, q.bn, 1, x, {});
    EXPECT_FALSE(pc::check_stable);
    EXPECT_NE(pc::messagelost.find(r.text), std::string::npos) << pc::messagelost;
    EXPECT_EQ(x, v6{});
  }
}

TEST_F(Fringe, QuadrupoleFringe) {
  magnet<double> q(1, {0, 0.8}, {}, 2, 1, false);
  v6 x = start;
  fringe2quadr(q.p, 0.8, 0, 0, 0, 1, x, {});
  EXPECT_EQ(x, start);
  // va = 0: x1 gains F2 x2 / P, x3 loses F2 x4 / P, F2 = vs K / P.
  const double vs = 0.3, pp = 1 + start[4], f2 = vs * 0.8 / pp;
  x = start;
  fringe2quadr(q.p, 0.8, 0, 0, vs, 2, x, {});
  EXPECT_NEAR(x[0], start[0] + f2 * start[1] / pp, 1e-18);
  EXPECT_NEAR(x[2], start[2] - f2 * start[3] / pp, 1e-18);
  EXPECT_NEAR(x[5], start[5] + f2 * (start[1] * start[1] - start[3] * start[3]) / (pp * pp), 1e-18);
  // vs = 0: the planes are scaled by exp(-+F1), F1 = -q va |va| K / (24 P).
  const double va = 1.5, f1 = -va * va * 0.8 / (24 * pp);
  x = start;
  fringe2quadr(q.p, 0.8, 0, va, 0, 1, x, {});
  EXPECT_NEAR(x[0], start[0] * std::exp(f1), 1e-18);
  EXPECT_NEAR(x[1], start[1] * std::exp(-f1), 1e-18);
  EXPECT_NEAR(x[3], start[3] * std::exp(f1), 1e-18);
  // A skew quadrupole is the normal one turned by -pi/4.
  v6 s = start, n = start;
  fringe2quadr(q.p, 0, 0.8, va, vs, 1, s, {});
  vok::s_euclidean::rot_xyr(-M_PI / 4, n);
  fringe2quadr(q.p, 0.8, 0, va, vs, 1, n, {});
  vok::s_euclidean::rot_xyr(M_PI / 4, n);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(s[i], n[i], 1e-18) << i;
  // Charge 0.5 counts as 0: only F2 acts.
  q.charge = 0.5;
  v6 h = start, z = start;
  fringe2quadr(q.p, 0.8, 0, va, vs, 1, h, {});
  fringe2quadr(q.p, 0.8, 0, 0, vs, 1, z, {});
  EXPECT_EQ(h, z);
  // P = 0 is a loss, never a division by zero.
  x = {0.1, 0.1, 0.1, 0.1, -1, 0};
  fringe2quadr(q.p, 0.8, 0, va, vs, 1, x, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_TRUE(finite(x));
}

TEST_F(Fringe, DipoleFringe) {
  magnet<double> m(1, {0.2}, {}, 2, 1, true);
  m.p.bendfringe = true;
  const double fint = 0.5, hgap = 0.03;
  v6 x = {1e-3, 2e-3, 0, 3e-3, 1e-3, 0};
  fringe_dipoler(m.p, m.bn, fint, hgap, 1, x, {});
  EXPECT_EQ(x, (v6{1e-3, 2e-3, 0, 3e-3, 1e-3, 0}));  // y = 0: every change carries y'
  // Opposite ends kick with opposite signs (fint = hgap = 0: psi is the slope angle).
  v6 a = start, b = start;
  fringe_dipoler(m.p, m.bn, 0, 0, 1, a, {});
  fringe_dipoler(m.p, m.bn, 0, 0, 2, b, {});
  const double pz = std::sqrt((1 + start[4]) * (1 + start[4]) - start[1] * start[1] - start[3] * start[3]);
  const double xp = start[1] / pz, yp = start[3] / pz;
  const double phi = 0.2 * std::tan(std::atan(xp / (1 + yp * yp)));
  EXPECT_NEAR(a[3] - start[3], -(b[3] - start[3]), 1e-6 * std::abs(a[3] - start[3]));
  EXPECT_NEAR(a[3] - start[3], -phi * start[2], 1e-12);
  // Expanded chart or no bend fringe: nothing.
  for (auto set : {std::function<void()>([&] { m.p.exact = false; }), std::function<void()>([&] {
                     m.p.exact = true;
                     m.p.bendfringe = false;
                   })}) {
    set();
    v6 y = start;
    fringe_dipoler(m.p, m.bn, fint, hgap, 1, y, {});
    EXPECT_EQ(y, start);
  }
  m.p.exact = m.p.bendfringe = true;
  // Transverse momentum above the total: lost, zero vector.
  v6 lost = {1e-3, 0.8, 1e-3, 0.8, 0, 0};
  fringe_dipoler(m.p, m.bn, fint, hgap, 1, lost, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(lost, v6{});
  // An overflowing fringe integral makes psi undefined: lost, never NaN.
  pc::check_stable = true;
  v6 big = start;
  fringe_dipoler(m.p, m.bn, 1e200, 1e200, 1, big, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("cos(psi)"), std::string::npos) << pc::messagelost;
  EXPECT_EQ(big, v6{});
}

TEST_F(Fringe, PoleFace) {
  magnet<double> m(1, {0.2}, {}, 2, 1, true);
  v6 x = start;
  newfacer(m.p, m.bn, 0, x, {});
  EXPECT_EQ(x, start);
  // y = 0: only the quadratic term, before the map forwards, after it backwards.
  for (int dir : {1, -1}) {
    m.dir = dir;
    v6 y = {0.01, 2e-3, 0, 1e-3, 0, 0};
    newfacer(m.p, m.bn, 0.5, y, {});
    EXPECT_NEAR(y[1], 2e-3 + dir * 0.5 * 0.2 * 0.5 * 1e-4, 1e-19) << dir;
    EXPECT_EQ(y[0], 0.01);
    EXPECT_EQ(y[3], 1e-3);
  }
  m.dir = 1;
  // dxi_ddel at x5 = 0 is -2 xi / pm^2: x6 changes by 2 xi x1 y^2 / pm^2.
  v6 z = {0, 0, 0.1, 0, 0, 0};
  newfacer(m.p, m.bn, 0.5, z, {});
  EXPECT_EQ(z[5], 0);
  // 1 - dxi_px y^2 = 0: lost, never inf. P = 1.25, x2 = 0.75 give pm = 1,
  // dxi_px = 1.5 xi with xi = bn(1) h P; y = 2 needs dxi_px = 1/4.
  const double pp = 1.25, x2 = 0.75, y = 2;
  double h = (1.0 / 6.0) / pp;
  for (int i = 0; i < 8 && 2 * x2 * (h * pp) != 0.25; ++i) h = std::nextafter(h, i % 2 ? 0.0 : 1.0);
  ASSERT_EQ(2 * x2 * (h * pp), 0.25);
  magnet<double> u(1, {1.0}, {}, 2, 1, true);
  v6 s = {0, x2, y, 0, pp - 1, 0};
  newfacer(u.p, u.bn, h, s, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("newface"), std::string::npos) << pc::messagelost;
  EXPECT_EQ(s, v6{});
  // pm = 0: all the momentum is horizontal.
  pc::check_stable = true;
  v6 flat = {0.01, 1, 0.02, 0, 0, 0};
  newfacer(m.p, m.bn, 0.5, flat, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(flat, v6{});
}

TEST_F(Fringe, ExpandedEdge) {
  magnet<double> m(1, {0.2}, {}, 2, 1, false);
  v6 x = start;
  edger(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, 1, x, {});
  EXPECT_EQ(x, start);
  // b0 set, no bend fringe: horizontal edge focusing only.
  m.p.b0 = 0.2;
  m.p.edge(2) = 0.1;
  x = start;
  edger(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, 2, x, {});
  EXPECT_NEAR(x[1], start[1] + 0.2 * std::tan(0.1) * start[0], 1e-18);
  for (int i : {0, 2, 3, 4, 5}) EXPECT_EQ(x[i], start[i]);
  // With the fringe, y' changes by -b tan(psi) y - 4 fsad b^2 y^3.
  m.p.bendfringe = true;
  m.fint(2) = 0.5;
  m.hgap(2) = 0.04;
  x = start;
  edger(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, 2, x, {});
  const double e = 0.1, psi = e - 2 * 0.2 * 0.02 * (1 + std::sin(e) * std::sin(e)) / std::cos(e);
  const double fsad = 1 / (2 * 0.02) / 36, y = start[2];
  EXPECT_NEAR(x[3], start[3] - 0.2 * std::tan(psi) * y - 4 * fsad * 0.04 * y * y * y, 1e-18);
  // An overflowing fringe integral leaves psi undefined: lost, never NaN.
  m.fint(2) = m.hgap(2) = 1e200;
  x = start;
  edger(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, 2, x, {});
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("cos(psi)"), std::string::npos) << pc::messagelost;
  EXPECT_TRUE(finite(x));
}

class Wedge : public loss_test::LossFlag {};

TEST_F(Wedge, TurnsBackAndReducesToTheExactTurn) {
  for (bool time : {false, true}) {
    internal_state k;
    k.time = time;
    magnet<double> m(1, {0.3}, {}, 2, 1, true, 0.7);
    v6 x = start;
    wedge(0.12, x, k, m.p, 0.3);
    EXPECT_NE(x, start);
    wedge(-0.12, x, k, m.p, 0.3);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-15) << time << i;
    v6 z = start, r = start;
    wedge(0.12, z, k, m.p, 0.0);
    vok::s_euclidean::rot_xzr(0.12, r, 0.7, true, time);
    EXPECT_EQ(z, r);
    v6 o = start;
    wedge(0.0, o, k, m.p, 0.3);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(o[i], start[i], 1e-18) << i;
  }
}

TEST_F(Wedge, ZeroDenominatorIsALoss) {
  // a = pi, b1 x1 = pz = 1, x2 = 0: pz cos a - x2 sin a + pz' = 0.
  magnet<double> m(1, {1}, {}, 2, 1, true);
  v6 x = {1, 0, 0.1, 0, 0, 0};
  wedge(M_PI, x, {}, m.p, 1.0);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("wedge"), std::string::npos) << pc::messagelost;
  EXPECT_TRUE(finite(x));
}

TEST_F(Wedge, ParallelFaceEdgeIsTheExactEdge) {
  for (int dir : {1, -1}) {
    for (int pos : {1, 2}) {
      magnet<double> m(1, {0.2}, {}, 2, 1, true);
      dress(m, true);
      m.dir = dir;
      v6 a = start, b = start;
      edge_true_parallelr(m.p, m.bn, m.h1, m.h2, m.fint(pos), m.hgap(pos), pos, a, {});
      edger(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, pos, b, {});
      EXPECT_EQ(a, b) << dir << pos;
      EXPECT_NE(a, start);
    }
  }
}

TEST_F(Wedge, ParallelFaceEdgeRefusesAnExpandedChart) {
  magnet<double> m(1, {0.2}, {}, 2, 1, false);
  v6 x = start;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        edge_true_parallelr(m.p, m.bn, 0, 0, 0, 0, 1, x, {});
      },
      testing::ExitedWithCode(EXIT_FAILURE), " ERROR 777\n(.*\n)?STOP 777");
}

// --- twins -------------------------------------------------------------------

// The arctangent and arcsine of a series go through the pair series, whose
// order the full library start would set.
class FringePoly : public poly_test::PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    saved_no_ = vok::complex_taylor::no;
    vok::complex_taylor::set_in_complex(true);
  }
  void TearDown() override {
    vok::complex_taylor::no = saved_no_;
    PolyReal::TearDown();
  }

private:
  int saved_no_ = 0;
};

// Each map on a magnet of either number type.
struct map_case {
  const char* name;
  bool symplectic;  // the face map is not (its dxi_ddel leaves out dP/d delta)
  bool exact_only;
  std::function<void(magnet<double>&, v6&, const internal_state&)> r;
  std::function<void(magnet<real_8>&, p6&, const internal_state&)> p;
};

#define BOTH(body)                                                                   \
  [](magnet<double>& m, v6& x, const internal_state& k) { (void)k; body; }, [](magnet<real_8>& m, p6& x, const internal_state& k) { (void)k; body; }

std::vector<map_case> cases() {
  return {
      {"multipole 1", true, false, BOTH(multipole_fringe(m.p, m.an, m.bn, 1, x, k))},
      {"multipole 2", true, false, BOTH(multipole_fringe(m.p, m.an, m.bn, 2, x, k))},
      {"quadrupole 1", true, false, BOTH(fringe2quad(m.p, m.bn(2), m.an(2), m.va, m.vs, 1, x, k))},
      {"quadrupole 2", true, false, BOTH(fringe2quad(m.p, m.bn(2), m.an(2), m.va, m.vs, 2, x, k))},
      {"dipole fringe 1", true, true, BOTH(fringe_dipole(m.p, m.bn, m.fint(1), m.hgap(1), 1, x, k))},
      {"dipole fringe 2", true, true, BOTH(fringe_dipole(m.p, m.bn, m.fint(2), m.hgap(2), 2, x, k))},
      {"face map", false, false, BOTH(newface(m.p, m.bn, m.h1, x, k))},
      {"expanded face", true, false, BOTH(face(0.7, m.bn, m.h2, 0.2, x))},
      {"edge 1", true, false, BOTH(edge(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, 1, x, k))},
      {"edge 2", true, false, BOTH(edge(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, 2, x, k))},
      {"wedge", true, false, BOTH(wedge(0.13, x, k, m.p, m.bn(1)))},
      {"parallel face", false, true, BOTH(edge_true_parallel(m.p, m.bn, m.h1, m.h2, m.fint(2), m.hgap(2), 2, x, k))},
      {"straight 1", true, false, BOTH(fringe_straight(m.el, x, k, 1))},
      {"straight 2", true, false, BOTH(fringe_straight(m.el, x, k, 2))},
  };
}

TEST_F(FringePoly, PlainRealsGiveTheRealFormsBits) {
  for (const map_case& c : cases()) {
    for (int mode = 0; mode < 8; ++mode) {
      const bool exact = mode & 1;
      if (c.exact_only && !exact) continue;
      internal_state k;
      k.time = mode & 2;
      k.fringe = true;
      const int dir = mode & 4 ? -1 : 1;
      magnet<double> r(0.6, {0.02, 0.7, -0.4}, {0.002, 0.1, 0.05}, 2, 1, exact, 0.8);
      magnet<real_8> p(0.6, {0.02, 0.7, -0.4}, {0.002, 0.1, 0.05}, 2, 1, exact, 0.8);
      dress(r, exact);
      dress(p, exact);
      r.dir = p.dir = dir;
      v6 xr = start;
      p6 xp;
      for (int i = 0; i < 6; ++i) dkd2_test::ready(xp[i], start[i]);
      c.r(r, xr, k);
      c.p(p, xp, k);
      EXPECT_TRUE(pc::check_stable) << c.name;
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xp[i].kind, 1) << c.name;
        EXPECT_EQ(xp[i].r, xr[i]) << c.name << " mode " << mode << " " << i;
        pt::k_opt(xp[i]);
      }
    }
  }
}

TEST_F(FringePoly, OrderOneFormsAreSymplectic) {
  for (const map_case& c : cases()) {
    if (!c.symplectic) continue;
    for (int mode = 0; mode < 8; ++mode) {
      const bool exact = mode & 1;
      if (c.exact_only && !exact) continue;
      // The exact edge holds the face map.
      if (exact && (std::string(c.name).starts_with("edge") || std::string(c.name).starts_with("straight"))) continue;
      internal_state k;
      k.time = mode & 2;
      k.fringe = true;
      magnet<real_8> p(0.6, {0.02, 0.7, -0.4}, {0.002, 0.1, 0.05}, 2, 1, exact, 0.8);
      dress(p, exact);
      p.dir = mode & 4 ? -1 : 1;
      p6 x;
      for (int i = 0; i < 6; ++i) x[i] = series(start[i], 1.0, i + 1);
      c.p(p, x, k);
      double m[6][6];
      order_one::take_linear(x, m);
      EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << c.name << " mode " << mode;
    }
  }
}

TEST_F(FringePoly, TaylorQuadrupoleStrengthStopsUnlessAllowed) {
  magnet<real_8> q(1, {0, 0.8}, {}, 2, 1, false);
  real_8 b2 = series(0.8, 1.0, 7);
  p6 x;
  for (int i = 0; i < 6; ++i) dkd2_test::ready(x[i], start[i]);
  // A killed end returns first.
  q.p.kin = true;
  fringe2quadp(q.p, b2, q.an(2), q.va, q.vs, 1, x, {});
  for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i].r, start[i]);
  q.p.kin = false;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        fringe2quadp(q.p, b2, q.an(2), q.va, q.vs, 1, x, {});
      },
      testing::ExitedWithCode(EXIT_FAILURE), " quadrupole strengths cannot be Taylors in FRINGE2QUADP ");
  // Allowed: the map takes the strength's real value.
  tpsa_quad_sad = true;
  dkd2_test::release(q.va);
  dkd2_test::ready(q.va, 0.9);
  p6 y;
  for (int i = 0; i < 6; ++i) dkd2_test::ready(y[i], start[i]);
  fringe2quadp(q.p, b2, q.an(2), q.va, q.vs, 1, x, {});
  fringe2quadp(q.p, q.bn(2), q.an(2), q.va, q.vs, 1, y, {});
  tpsa_quad_sad = false;
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(x[i].r, y[i].r) << i;
    pt::k_opt(x[i], &y[i]);
  }
  pt::k_opt(b2);
}

}  // namespace

namespace {

// --- straight-magnet fringe and the whole drift-kick-drift magnet ------------

class StraightEnds : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    pc::make_yoshida();
  }
};

TEST_F(StraightEnds, OrderAndSwitchesOfTheEndMaps) {
  // permfringe and the state's flag select the multipole (M) and quadrupole
  // (Q) fringes; the edge acts always and outermost.
  struct row {
    int permfringe;
    bool flag, m, q;
  };
  const row rows[] = {{0, false, false, false}, {0, true, true, false}, {1, false, true, false},
                      {2, false, false, true},  {2, true, true, true},  {3, false, true, true},
                      {5, false, false, false}, {5, true, true, false}};
  for (const row& r : rows) {
    for (int dir : {1, -1}) {
      for (int side : {1, 2, 7}) {
        magnet<double> m(0.6, {0.02, 0.7, -0.4}, {0.002, 0.1, 0.05}, 2, 1, false);
        dress(m, false);
        m.p.permfringe = r.permfringe;
        m.dir = dir;
        internal_state k;
        k.fringe = r.flag;
        const int pos = (side == 1) == (dir == 1) ? 1 : 2;
        v6 want = start;
        const auto e = [&] { edger(m.p, m.bn, m.h1, m.h2, m.fint, m.hgap, pos, want, k); };
        const auto mf = [&] {
          if (r.m) multipole_fringer(m.p, m.an, m.bn, pos, want, k);
        };
        const auto qf = [&] {
          if (r.q) fringe2quadr(m.p, m.bn(2), m.an(2), m.va, m.vs, pos, want, k);
        };
        if (side == 1) {
          e(), mf(), qf();
        } else {
          qf(), mf(), e();
        }
        v6 x = start;
        fringe_straightr(&m.el, nullptr, nullptr, nullptr, x, k, side);
        EXPECT_EQ(x, want) << r.permfringe << r.flag << " dir " << dir << " side " << side;
        if (r.m || r.q) {
          EXPECT_NE(x, start);
        }
      }
    }
  }
  v6 x = start;
  fringe_straightr(nullptr, nullptr, nullptr, nullptr, x, {}, 1);
  EXPECT_EQ(x, start);
}

TEST_F(StraightEnds, WholeMagnetIsEndsAroundTheSteps) {
  for (int nst : {0, 3}) {
    magnet<double> m(0.6, {0.02, 0.7, -0.4}, {0.002, 0.1, 0.05}, 6, nst, false);
    dress(m, false);
    v6 want = start;
    fringe_straightr(&m.el, nullptr, nullptr, nullptr, want, {}, 1);
    inter(m.el, want, {});
    fringe_straightr(&m.el, nullptr, nullptr, nullptr, want, {}, 2);
    v6 x = start;
    sympintr(m.el, x, {});
    EXPECT_EQ(x, want) << nst;
  }
  // An unknown method still gets both ends, and its line once per step.
  magnet<double> m(0.6, {0.02, 0.7}, {}, 3, 2, false);
  dress(m, false);
  v6 ends = start;
  fringe_straightr(&m.el, nullptr, nullptr, nullptr, ends, {}, 1);
  fringe_straightr(&m.el, nullptr, nullptr, nullptr, ends, {}, 2);
  v6 x = start;
  testing::internal::CaptureStdout();
  sympintr(m.el, x, {});
  const std::string line = " THE METHOD     3  IS NOT SUPPORTED\n";
  EXPECT_EQ(testing::internal::GetCapturedStdout(), line + line);
  EXPECT_EQ(x, ends);
}

TEST_F(StraightEnds, RecordingPassTakesNoEnds) {
  magnet<double> m(0.8, {0.01, 0.5}, {}, 2, 4, true);
  dress(m, true);
  dkd2_test::node_record rec(4);
  vok::mid_orbit& mid = rec.mid;
  v6 x = start;
  sympintr(m.el, x, {}, &mid);
  EXPECT_EQ(x, start);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(mid.x(i), start) << i;
}

TEST_F(FringePoly, WholeMagnetPlainRealsGiveTheRealFormsBits) {
  for (int mode = 0; mode < 4; ++mode) {
    internal_state k;
    k.time = mode & 2;
    k.fringe = true;
    const bool exact = mode & 1;
    magnet<double> r(0.6, {0.02, 0.7, -0.4}, {0.002, 0.1, 0.05}, 6, 3, exact, 0.8);
    magnet<real_8> p(0.6, {0.02, 0.7, -0.4}, {0.002, 0.1, 0.05}, 6, 3, exact, 0.8);
    dress(r, exact);
    dress(p, exact);
    v6 xr = start;
    p6 xp;
    for (int i = 0; i < 6; ++i) dkd2_test::ready(xp[i], start[i]);
    sympintr(r.el, xr, k);
    sympintp(p.el, xp, k);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(xp[i].r, xr[i]) << mode << " " << i;
      pt::k_opt(xp[i]);
    }
  }
}

}  // namespace
