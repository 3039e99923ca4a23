// Linear normalisation of one-turn maps: Courant-Snyder blocks with known
// Twiss parameters and tunes, the plane order set by the user or read from
// the terminal, and eigenvectors without a symplectic pair.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "numerical/nr_view.hpp"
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

// Column-major 6 x 6.
struct mat6 {
  std::vector<double> a = std::vector<double>(36, 0.0);
  double& operator()(int i, int j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * 6)]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>((i - 1) + (j - 1) * 6)]; }
};

// The one-turn matrix of uncoupled planes: [[cos + a sin, b sin], [-g sin, cos - a sin]].
mat6 courant_snyder(const std::vector<plane>& p) {
  mat6 m;
  for (int k = 1; k <= 3; ++k) {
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
    ct::r_mapmatrixr(x, numerical::mat_view<const double>(m.a.data(), 6, 6));
    return x;
  }
  static mat6 matrix_of(const ct::c_damap& x) {
    mat6 m;
    ct::r_matrixmapr(numerical::mat_view<double>(m.a.data(), 6, 6), x);
    return m;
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
    if (std::freopen("/dev/null", "r", stdin) == nullptr) std::_Exit(3);
    ct::c_linear_a(xy, a1);
  };
  EXPECT_EXIT(run(), da_test::failed, "c_linear_a");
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

}  // namespace
