// Linear normalisation of one-turn maps: Courant-Snyder blocks with known
// Twiss parameters and tunes, the plane order set by the user or read from
// the terminal, and eigenvectors without a symplectic pair.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <utility>
#include <vector>

#include "numerical/nr_view.hpp"
#include "tests/support/blocking_stdin.hpp"
#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace {

namespace ct = vok::c_tpsa;
constexpr double twopi = 2 * std::numbers::pi;

struct plane {
  double beta, alpha, tune;
};

// Column-major n x n (6 unless a map has more components).
struct mat6 {
  int n = 6;
  std::vector<double> a = std::vector<double>(static_cast<std::size_t>(n * n), 0.0);
  mat6() = default;
  explicit mat6(int size) : n(size), a(static_cast<std::size_t>(size * size), 0.0) {}
  double& operator()(int i, int j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; }
};

// The one-turn matrix of uncoupled planes: [[cos + a sin, b sin], [-g sin, cos - a sin]].
mat6 courant_snyder(const std::vector<plane>& p, int size = 6) {
  mat6 m(size);
  for (int k = 1; k <= static_cast<int>(p.size()); ++k) {
    const plane& q = p[static_cast<std::size_t>(k - 1)];
    const double mu = twopi * q.tune, c = std::cos(mu), s = std::sin(mu);
    const double g = (1 + q.alpha * q.alpha) / q.beta;
    m(2 * k - 1, 2 * k - 1) = c + q.alpha * s;
    m(2 * k - 1, 2 * k) = q.beta * s;
    m(2 * k, 2 * k - 1) = -g * s;
    m(2 * k, 2 * k) = c - q.alpha * s;
  }
  return m;
}

class CLinearA : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(2, 3, 0);
    saved_ = {ct::c_verbose, ct::c_normal_auto, ct::c_mess_up_vector};
    saved_mirso_ = ct::i_mirso;
    saved_mess_ = {ct::a_mess, ct::b_mess};
    ct::c_verbose = false;
  }
  void TearDown() override {
    ct::c_verbose = saved_[0];
    ct::c_normal_auto = saved_[1];
    ct::c_mess_up_vector = saved_[2];
    ct::i_mirso = saved_mirso_;
    ct::a_mess = saved_mess_[0];
    ct::b_mess = saved_mess_[1];
    CMapForms::TearDown();
  }
  ct::c_damap& map_of(mat6 m) {
    ct::c_damap& x = make();
    ct::c_identityequalmap(x, 1);
    ct::r_mapmatrixr(x, numerical::mat_view<const double>(m.a.data(), m.n, m.n));
    return x;
  }
  static mat6 matrix_of(const ct::c_damap& x) {
    mat6 m(x.n);
    ct::r_matrixmapr(numerical::mat_view<double>(m.a.data(), m.n, m.n), x);
    return m;
  }
  // The layer restarted with a coasting plane on variables 5 and 6 and rf
  // modulated planes behind it.
  static void start_coasting(int nd, int rf) {
    testing::internal::CaptureStdout();
    ct::c_init(2, nd, 0, 5, rf);
    testing::internal::GetCapturedStdout();
    vok::c_dabnew::c_watch_user = false;
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
    ASSERT_EQ(ct::ndptb, 6);
  }
  // a1^-1 M a1: every oscillating plane of `tunes` a rotation by its tune,
  // nothing from the other variables in it.
  static void expect_rotations(const mat6& r, const std::vector<std::pair<int, double>>& tunes) {
    for (const auto& [k, tune] : tunes) {
      const double mu = twopi * tune;
      EXPECT_NEAR(r(2 * k - 1, 2 * k - 1), std::cos(mu), 1e-13) << k;
      EXPECT_NEAR(r(2 * k, 2 * k), std::cos(mu), 1e-13) << k;
      EXPECT_NEAR(std::abs(r(2 * k - 1, 2 * k)), std::abs(std::sin(mu)), 1e-13) << k;
      EXPECT_NEAR(r(2 * k, 2 * k - 1), -r(2 * k - 1, 2 * k), 1e-13) << k;
      for (int j = 1; j <= r.n; ++j)
        if ((j + 1) / 2 != k) {
          EXPECT_NEAR(r(2 * k - 1, j), 0.0, 1e-13) << k << ' ' << j;
          EXPECT_NEAR(r(2 * k, j), 0.0, 1e-13) << k << ' ' << j;
        }
    }
  }

private:
  std::array<bool, 3> saved_{};
  std::array<int, 4> saved_mirso_{};
  std::array<double, 2> saved_mess_{};
};

const std::vector<plane> ring{{10, -1.5, 0.31}, {3, 0.4, 0.27}, {1, 0, 0.02}};

TEST_F(CLinearA, CourantSnyderBlocksGiveTwissAndTunes) {
  ct::c_damap& xy = map_of(courant_snyder(ring));
  ct::c_damap& a1 = make();
  ct::c_linear_a(xy, a1);
  ASSERT_TRUE(vok::c_dabnew::c_stable_da);
  const mat6 a = matrix_of(a1);
  // a1 a1^T restricted to a plane is the Twiss matrix [[b, -a], [-a, g]],
  // whatever rotation a1 carries.
  for (int k = 1; k <= 3; ++k) {
    const plane& q = ring[static_cast<std::size_t>(k - 1)];
    auto aat = [&](int i, int j) {
      double s = 0;
      for (int l = 1; l <= 6; ++l) s += a(i, l) * a(j, l);
      return s;
    };
    EXPECT_NEAR(aat(2 * k - 1, 2 * k - 1), q.beta, 1e-12) << k;
    EXPECT_NEAR(aat(2 * k - 1, 2 * k), -q.alpha, 1e-12) << k;
    EXPECT_NEAR(aat(2 * k, 2 * k), (1 + q.alpha * q.alpha) / q.beta, 1e-12) << k;
  }
  // a1^-1 M a1: rotations by the tunes, planes in their own order, no coupling.
  ct::c_damap& r = make();
  ct::c_equalmap(r, ct::c_concat(ct::c_concat(ct::powmap(a1, -1), xy), a1));
  const mat6 rm = matrix_of(r);
  for (int k = 1; k <= 3; ++k) {
    const double mu = twopi * ring[static_cast<std::size_t>(k - 1)].tune;
    EXPECT_NEAR(rm(2 * k - 1, 2 * k - 1), std::cos(mu), 1e-13) << k;
    EXPECT_NEAR(rm(2 * k, 2 * k), std::cos(mu), 1e-13) << k;
    EXPECT_NEAR(std::abs(rm(2 * k - 1, 2 * k)), std::sin(mu), 1e-13) << k;
    EXPECT_NEAR(rm(2 * k, 2 * k - 1), -rm(2 * k - 1, 2 * k), 1e-13) << k;
    for (int j = 1; j <= 6; ++j)
      if ((j + 1) / 2 != k) {
        EXPECT_NEAR(rm(2 * k - 1, j), 0.0, 1e-13);
        EXPECT_NEAR(rm(2 * k, j), 0.0, 1e-13);
      }
  }
}

TEST_F(CLinearA, UserPlaneOrderIsObeyed) {
  ct::c_normal_auto = false;
  ct::i_mirso = {0, 3, 1, 5};
  ct::c_damap& xy = map_of(courant_snyder(ring));
  ct::c_damap& a1 = make();
  testing::internal::CaptureStdout();
  ct::c_linear_a(xy, a1);
  testing::internal::GetCapturedStdout();
  ct::c_damap& r = make();
  ct::c_equalmap(r, ct::c_concat(ct::c_concat(ct::powmap(a1, -1), xy), a1));
  const mat6 rm = matrix_of(r);
  // Normalised plane 1 carries the ring's plane 2 and the reverse.
  const std::array<double, 3> tunes{ring[1].tune, ring[0].tune, ring[2].tune};
  for (int k = 1; k <= 3; ++k)
    EXPECT_NEAR(rm(2 * k - 1, 2 * k - 1), std::cos(twopi * tunes[static_cast<std::size_t>(k - 1)]), 1e-13) << k;
}

TEST_F(CLinearA, UnreadablePlaneOrderStops) {
  ct::c_normal_auto = false;
  ct::i_mirso = {};
  ct::c_damap& xy = map_of(courant_snyder(ring));
  ct::c_damap& a1 = make();
  auto run = [&] {
    dup2(2, 1);
    // A terminal that never answers: the run stops instead of waiting.
    vok::pause_answer_unit = 0;
    test_support::stdin_that_never_answers();
    ct::c_linear_a(xy, a1);
  };
  EXPECT_EXIT(run(), da_test::failed, "c_linear_a: the order of the planes: stopped: the run reads no answer");
}

TEST_F(CLinearA, EigenvectorsWithoutSymplecticPairAreReported) {
  // Every eigenvector scaled by zero: no plane has a pair.
  ct::c_mess_up_vector = true;
  ct::a_mess = 0;
  ct::b_mess = 0;
  ct::c_damap& xy = map_of(courant_snyder(ring));
  ct::c_damap& a1 = make();
  testing::internal::CaptureStdout();
  ct::c_linear_a(xy, a1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(vok::c_dabnew::c_stable_da);
  EXPECT_NE(out.find("plane"), std::string::npos) << out;
}

// A coasting plane (energy-like 5, time-like 6) with dispersion into x: the
// eigen-analysis sees the transverse planes alone, and a1 leaves 5 and 6 as
// they are.
TEST_F(CLinearA, CoastingPlaneStaysOutOfTheEigenAnalysis) {
  start_coasting(3, 0);
  mat6 m = courant_snyder({ring[0], ring[1]});
  m(5, 5) = 1;
  m(6, 6) = 1;
  m(6, 5) = 0.7;
  m(1, 5) = 0.4;
  m(2, 5) = -0.1;
  ct::c_damap& xy = map_of(m);
  ct::c_damap& a1 = make();
  ct::c_linear_a(xy, a1);
  ASSERT_TRUE(vok::c_dabnew::c_stable_da);
  const mat6 a = matrix_of(a1);
  for (int i = 1; i <= 6; ++i)
    for (int j = 5; j <= 6; ++j) {
      EXPECT_EQ(a(j, i), i == j ? 1.0 : 0.0) << j << ' ' << i;
      EXPECT_EQ(a(i, j), i == j ? 1.0 : 0.0) << i << ' ' << j;
    }
  for (int k = 1; k <= 2; ++k) {
    const plane& q = ring[static_cast<std::size_t>(k - 1)];
    double b = 0;
    for (int l = 1; l <= 6; ++l) b += a(2 * k - 1, l) * a(2 * k - 1, l);
    EXPECT_NEAR(b, q.beta, 1e-12) << k;
  }
  ct::c_damap& r = make();
  ct::c_equalmap(r, ct::c_concat(ct::c_concat(ct::powmap(a1, -1), xy), a1));
  mat6 rm = matrix_of(r);
  // The dispersion column is not the linear normalisation's to remove.
  for (int i = 1; i <= 4; ++i) rm(i, 5) = 0;
  expect_rotations(rm, {{1, ring[0].tune}, {2, ring[1].tune}});
  EXPECT_NEAR(rm(6, 5), 0.7, 1e-14);
}

// A modulated plane behind the coasting plane, feeding the time-like
// variable: the longitudinal correction takes the feed out, and only when it
// is switched on.
TEST_F(CLinearA, ModulatedPlaneFeedIntoTimeIsRemoved) {
  const bool saved = ct::do_linear_ac_longitudinal;
  constexpr double nu_m = 0.013;
  start_coasting(4, 1);
  ASSERT_EQ(ct::nd2harm, 6);
  for (const bool remove : {true, false}) {
    ct::do_linear_ac_longitudinal = remove;
    mat6 m = courant_snyder({ring[0], ring[1]}, 8);
    m(5, 5) = 1;
    m(6, 6) = 1;
    m(6, 5) = 0.7;
    const double c = std::cos(twopi * nu_m), s = std::sin(twopi * nu_m);
    m(7, 7) = c;
    m(7, 8) = 2 * s;
    m(8, 7) = -s / 2;
    m(8, 8) = c;
    m(6, 7) = 0.3;
    m(6, 8) = -0.2;
    ct::c_damap& xy = map_of(m);
    ct::c_damap& a1 = make();
    ct::c_linear_a(xy, a1);
    ASSERT_TRUE(vok::c_dabnew::c_stable_da);
    ct::c_damap& r = make();
    ct::c_equalmap(r, ct::c_concat(ct::c_concat(ct::powmap(a1, -1), xy), a1));
    const mat6 rm = matrix_of(r);
    expect_rotations(rm, {{1, ring[0].tune}, {2, ring[1].tune}, {4, nu_m}});
    EXPECT_NEAR(rm(6, 5), 0.7, 1e-13);
    EXPECT_NEAR(rm(6, 6), 1.0, 1e-13);
    if (remove) {
      EXPECT_NEAR(rm(6, 7), 0.0, 1e-12);
      EXPECT_NEAR(rm(6, 8), 0.0, 1e-12);
    } else {
      EXPECT_GT(std::abs(rm(6, 7)) + std::abs(rm(6, 8)), 0.1);
    }
  }
  ct::do_linear_ac_longitudinal = saved;
}

}  // namespace
