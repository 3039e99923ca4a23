// Frame turns and shifts of a phase-space vector: closed-form values, inverse
// pairs, symmetry of the planes, losses, the real_8 twin on plain reals and
// the symplectic condition of the order-1 Taylor map; the small-angle moves,
// their exchange rule and the reduction of a list.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_euclidean.hpp"

namespace {

using namespace vok::s_euclidean;
namespace pc = vok::precision_constants;
namespace pt = vok::polymorphic_taylor;

using v6 = vec6<double>;

using Euclid = loss_test::LossFlag;

const v6 start = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 1e-4};

TEST_F(Euclid, ExactXzTurnOfALineAtTheTurnAngle) {
  // A ray at slope -a leaves along the new axis: x1 -> x1 cos a, x6 += x1 sin a.
  v6 x = {0.003, -1.01 * std::sin(0.2), 0, 0, 0.01, 0};
  rot_xzr(0.2, x, 0.5, true, false);
  EXPECT_NEAR(x[0], 0.002940199733523725, 1e-17);
  EXPECT_NEAR(x[1], 0.0, 1e-16);
  EXPECT_NEAR(x[5], 5.960079923851836e-4, 1e-18);
  EXPECT_EQ(x[2], 0.0);
  EXPECT_EQ(x[3], 0.0);
  EXPECT_EQ(x[4], 0.01);
  EXPECT_TRUE(pc::check_stable);
}

TEST_F(Euclid, TurnsUndoneByTheOppositeTurn) {
  struct row {
    int plane;  // 0 x-z, 1 y-z, 2 x-y
    bool exact, time;
  };
  const row rows[] = {{0, true, false}, {0, true, true}, {0, false, false}, {0, false, true},
                      {1, true, false}, {1, true, true}, {1, false, false}, {1, false, true},
                      {2, false, false}};
  for (const row& r : rows) {
    v6 x = start;
    auto turn = [&](double a) {
      if (r.plane == 0) rot_xzr(a, x, 0.6, r.exact, r.time);
      if (r.plane == 1) rot_yzr(a, x, 0.6, r.exact, r.time);
      if (r.plane == 2) rot_xyr(a, x);
    };
    turn(0.13);
    turn(-0.13);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-15) << r.plane << r.exact << r.time << " " << i;
  }
}

TEST_F(Euclid, OnAxisTurnChangesOnlyTheMomentum) {
  for (bool time : {false, true}) {
    const double beta0 = 0.7, a = 0.25;
    v6 x = {0, 0, 0, 0, 0.02, 0.5};
    const double p2 = time ? 1 + 2 * 0.02 / beta0 + 0.02 * 0.02 : 1.02 * 1.02;
    rot_xzr(a, x, beta0, true, time);
    EXPECT_EQ(x[0], 0.0);
    EXPECT_NEAR(x[1], std::sqrt(p2) * std::sin(a), 1e-15);
    EXPECT_EQ(x[5], 0.5);
  }
}

TEST_F(Euclid, YzTurnIsTheXzTurnWithPlanesExchanged) {
  for (bool exact : {false, true}) {
    for (bool time : {false, true}) {
      v6 x = start, y = {start[2], start[3], start[0], start[1], start[4], start[5]};
      rot_yzr(-0.31, x, 0.4, exact, time);
      rot_xzr(-0.31, y, 0.4, exact, time);
      const v6 back = {y[2], y[3], y[0], y[1], y[4], y[5]};
      for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], back[i]);
    }
  }
}

TEST_F(Euclid, ShiftAlongZIsAnExactDrift) {
  // Time mode, no transverse momentum, on energy: c t grows by L / beta0.
  v6 x = {1e-3, 0, -2e-3, 0, 0, 0};
  transr({0, 0, 2.0}, x, 0.8, true, true);
  EXPECT_NEAR(x[5], 2.0 / 0.8, 1e-15);
  EXPECT_EQ(x[0], 1e-3);
  // Path mode with slopes: straight line, path L (1 + d) / pz.
  v6 y = {1e-3, 0.01, -2e-3, -0.02, 0.05, 0};
  transr({1e-3, 2e-3, 1.5}, y, 0.8, true, false);
  const double pz = std::sqrt(1.05 * 1.05 - 0.01 * 0.01 - 0.02 * 0.02);
  EXPECT_NEAR(y[0], 0.0 + 1.5 * 0.01 / pz, 1e-16);
  EXPECT_NEAR(y[2], -4e-3 - 1.5 * 0.02 / pz, 1e-16);
  EXPECT_NEAR(y[5], 1.5 * 1.05 / pz, 1e-15);
  // The expanded shift is the exact one to second order in the slopes: the
  // positions differ by about L p^3 / 2, the path by about L p^4 * 3 / 8.
  v6 z = {0, 1e-4, 0, -2e-4, 0.05, 0}, e = z;
  transr({0, 0, 1.5}, z, 0.8, true, false);
  transr({0, 0, 1.5}, e, 0.8, false, false);
  const double tol[6] = {1e-11, 0, 1e-11, 0, 0, 3e-15};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(z[i], e[i], tol[i]) << i;
}

TEST_F(Euclid, UnreachablePlaneIsALossNotANan) {
  // 1 - x2 tan a / pz < 0: the ray runs away from the turned plane.
  struct row {
    int plane;
    v6 x;
    double a;
  };
  const row rows[] = {{0, {1e-3, 0.9, 0, 0, 0, 0}, 0.5}, {1, {0, 0, 1e-3, 0.9, 0, 0}, 0.5},
                      {0, {1e-3, -0.9, 0, 0, 0, 0}, -0.5}};
  for (const row& r : rows) {
    pc::check_stable = true;
    v6 x = r.x;
    if (r.plane == 0) rot_xzr(r.a, x, 1, true, false);
    if (r.plane == 1) rot_yzr(r.a, x, 1, true, false);
    EXPECT_FALSE(pc::check_stable);
    EXPECT_NE(pc::messagelost.find("cannot be reached"), std::string::npos) << pc::messagelost;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], r.x[i]);
  }
  // Transverse momentum above the total: the root's loss, a finite result.
  pc::check_stable = true;
  v6 x = {0, 0.8, 0, 0.8, 0, 0};
  rot_xzr(0.1, x, 1, true, false);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NE(pc::messagelost.find("root"), std::string::npos) << pc::messagelost;
  for (double v : x) EXPECT_TRUE(std::isfinite(v));
}

// --- small-angle moves -----------------------------------------------------------

e_general move1(double ax, double ay) {
  e_general e;
  e.kind = 1;
  e.r_xy = {ax, ay};
  return e;
}
e_general move2(double th) {
  e_general e;
  e.kind = 2;
  e.r_z = th;
  return e;
}
e_general move3(double dx, double dy, double dz, double coeff, double l_design) {
  e_general e;
  e.kind = 3;
  e.t_xyz.d = {dx, dy, dz};
  e.t_xyz.coeff = coeff;
  e.t_xyz.l_design = l_design;
  return e;
}

TEST_F(Euclid, ZeroMovesLeaveTheVector) {
  for (bool time : {false, true}) {
    e_general e = move3(1, 2, 3, 4, 5);
    zero_e_general(e, 3);
    std::vector<e_general> list = {move1(0.1, 0.2), move2(0.3), move3(1, 2, 3, 0, 0)};
    zero_e_general_s(list);
    v6 x = start;
    track_e_general(e, x, 0.7, time);
    track_e_general_s(list, x, 0.7, time);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(x[i], start[i]);
    for (const auto& m : list) EXPECT_EQ(m.kind, 0);
  }
}

TEST_F(Euclid, DesignLengthTranslation) {
  // Drift of L with design length L: only the slope excess L x2^2 / (2 (1 + d)^2).
  for (bool sixtrack : {false, true}) {
    e_general e = move3(0, 0, 1.5, 0, 1.5);
    e.t_xyz.sixtrack = sixtrack;
    v6 x = {1e-3, 0, 0, 0, 0.02, 0.1};
    track_e_general(e, x, 1, false);
    EXPECT_NEAR(x[5], 0.1, 2e-16);
    v6 y = {1e-3, 0.01, 0, 0, 0.02, 0.1};
    track_e_general(e, y, 1, false);
    EXPECT_NEAR(y[5], 0.1 + 1.5 * 1e-4 / (2 * 1.02 * 1.02), 1e-16);
    EXPECT_NEAR(y[0], 1e-3 + 1.5 * 0.01 / 1.02, 1e-16);
  }
}

TEST_F(Euclid, ExchangeKeepsTheProduct) {
  std::mt19937 gen(48);
  std::uniform_real_distribution<double> u(-0.05, 0.05);
  for (bool time : {false, true}) {
    for (int k1 = 1; k1 <= 3; ++k1) {
      for (int k2 = 1; k2 <= 3; ++k2) {
        auto make = [&](int k) {
          if (k == 1) return move1(u(gen), u(gen));
          if (k == 2) return move2(10 * u(gen));
          return move3(u(gen), u(gen), 20 * u(gen), u(gen), u(gen));
        };
        e_general a = make(k1), b = make(k2);
        const e_general a0 = a, b0 = b;
        v6 x = {u(gen), u(gen), u(gen), u(gen), u(gen), u(gen)}, y = x;
        track_e_general(a, x, 0.6, time);
        track_e_general(b, x, 0.6, time);
        commute_e(a, b);
        EXPECT_EQ(a.kind, k2);
        EXPECT_EQ(b.kind, k1);
        track_e_general(a, y, 0.6, time);
        track_e_general(b, y, 0.6, time);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], y[i], 1e-15) << k1 << k2 << time << " " << i;
        // Exchanged back: the moves themselves return.
        commute_e(a, b);
        EXPECT_NEAR(a.r_xy[0], a0.r_xy[0], 1e-15);
        EXPECT_NEAR(b.r_xy[1], b0.r_xy[1], 1e-15);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(a.t_xyz.d[i], a0.t_xyz.d[i], 1e-15);
          EXPECT_NEAR(b.t_xyz.d[i], b0.t_xyz.d[i], 1e-15);
        }
        EXPECT_NEAR(a.t_xyz.coeff, a0.t_xyz.coeff, 1e-15);
        EXPECT_NEAR(b.t_xyz.coeff, b0.t_xyz.coeff, 1e-15);
      }
    }
  }
}

TEST_F(Euclid, RecombineSortsAndSums) {
  std::vector<e_general> list = {move3(1e-3, 2e-3, 0.5, 1e-4, 0.4), move1(0.01, -0.02), move2(0.3),
                                 move1(-0.004, 0.003), move3(-2e-3, 1e-3, 0.25, 0, 0.25), move2(-0.1)};
  const std::vector<e_general> before = list;
  std::array<e_general, 3> er;
  testing::internal::CaptureStdout();
  recombine(list, er);
  const std::string out = testing::internal::GetCapturedStdout();
  std::string kinds;
  for (const auto& m : list) kinds += std::to_string(m.kind);
  EXPECT_EQ(kinds, "112233");
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 6);
  for (bool time : {false, true}) {
    v6 x = start, y = start, z = start;
    track_e_general_s(before, x, 0.6, time);
    track_e_general_s(list, y, 0.6, time);
    track_e_general_s(er, z, 0.6, time);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(x[i], y[i], 1e-15) << i;
      EXPECT_NEAR(x[i], z[i], 1e-15) << i;
    }
  }
  EXPECT_NEAR(er[2].t_xyz.dl_sixtrack, 0.75 - 0.65, 1e-15);
  std::vector<e_general> none;
  recombine(none, er);
  EXPECT_EQ(er[0].kind, 1);
  EXPECT_EQ(er[1].kind, 2);
  EXPECT_EQ(er[2].kind, 3);
  EXPECT_EQ(er[0].r_xy[0], 0.0);
  EXPECT_EQ(er[2].t_xyz.d[2], 0.0);
}

// --- the real_8 form -----------------------------------------------------------

class EuclidPoly : public poly_test::PolyReal {};

using p6 = vec6<pt::real_8>;

// Every map, every mode, applied to both forms.
template <class T>
void apply_all(int k, vec6<T>& x) {
  const bool exact = k % 2 == 0, time = (k / 2) % 2 == 1;
  rot_xz(0.21, x, 0.55, exact, time);
  rot_yz(-0.17, x, 0.55, exact, time);
  rot_xy(0.4, x);
  trans<T>({1e-3, -2e-3, 0.7}, x, 0.55, exact, time);
}

TEST_F(EuclidPoly, PlainRealsGiveTheRealFormsBits) {
  for (int k = 0; k < 4; ++k) {
    v6 r = start;
    p6 p;
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(p[i]);
      pt::dequaldacon(p[i], start[i]);
    }
    apply_all(k, r);
    apply_all(k, p);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(p[i].kind, 1);
      EXPECT_EQ(p[i].r, r[i]) << k << " " << i;
      pt::k_opt(p[i]);
    }
  }
}

TEST_F(EuclidPoly, OrderOneMapIsSymplectic) {
  // Pairs (x1, x2), (x3, x4), (x5, x6) with J = [[0, 1], [-1, 0]] each.
  for (int k = 0; k < 4; ++k) {
    p6 p;
    for (int i = 0; i < 6; ++i) p[i] = series(start[i], 1.0, i + 1);
    v6 r = start;
    apply_all(k, p);
    apply_all(k, r);
    double m[6][6];
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(p[i].kind, 2);
      EXPECT_NEAR(poly_test::coef(p[i].t, {0, 0, 0, 0, 0, 0}), r[i], 1e-15);
      for (int j = 0; j < 6; ++j) {
        std::initializer_list<int> e = {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5};
        m[i][j] = poly_test::coef(p[i].t, e);
      }
      pt::k_opt(p[i]);
    }
    EXPECT_LT(loss_test::symplectic_error(m), 1e-13) << "mode " << k;
  }
}

}  // namespace
