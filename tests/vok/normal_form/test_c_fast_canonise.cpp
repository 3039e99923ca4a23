// Canonisation of linear normalising maps: rotations and scalings of single
// planes with known phases and dampings, the spin rotation about y, and the
// determinant by elimination.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <vector>

#include "numerical/nr_view.hpp"
#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace {

namespace ct = vok::c_tpsa;
constexpr double pi = std::numbers::pi;
using mat = std::array<double, 36>;

class CFastCanonise : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(2, 3, 0);
  }
  // Plane blocks [[c, s], [-s, c]] scaled by lambda, all in one map.
  ct::c_damap& blocks(const std::array<double, 3>& phi, const std::array<double, 3>& lambda) {
    mat m{};
    for (std::size_t k = 0; k < 3; ++k) {
      const auto i = static_cast<std::ptrdiff_t>(2 * k);
      m[static_cast<std::size_t>(i + i * 6)] = lambda[k] * std::cos(phi[k]);
      m[static_cast<std::size_t>(i + (i + 1) * 6)] = lambda[k] * std::sin(phi[k]);
      m[static_cast<std::size_t>(i + 1 + i * 6)] = -lambda[k] * std::sin(phi[k]);
      m[static_cast<std::size_t>(i + 1 + (i + 1) * 6)] = lambda[k] * std::cos(phi[k]);
    }
    ct::c_damap& a = make();
    ct::c_identityequalmap(a, 1);
    ct::r_mapmatrixr(a, numerical::mat_view<const double>(m.data(), 6, 6));
    return a;
  }
  static mat matrix_of(const ct::c_damap& a) {
    mat m{};
    ct::r_matrixmapr(numerical::mat_view<double>(m.data(), 6, 6), a);
    return m;
  }
};

TEST_F(CFastCanonise, PlaneRotationsAddTheirPhaseAndScalesTheirDamping) {
  struct row {
    std::array<double, 3> phi, lambda, turns;
  };
  for (const row& t : {row{{0.4, -1.2, 3 * pi / 2}, {1, 1, 1}, {0.4 / (2 * pi), -1.2 / (2 * pi), -0.25}},
                      row{{0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
                      row{{2.0, 0.1, -0.3}, {0.9, 1.0, 1.1}, {2.0 / (2 * pi), 0.1 / (2 * pi), -0.3 / (2 * pi)}}}) {
    ct::c_damap& a = blocks(t.phi, t.lambda);
    ct::c_damap& ac = make();
    std::array<double, 5> phase{0, 0.5, 0.5, 0.5, 0}, damping{};
    ct::c_fast_canonise(a, ac, phase, damping);
    const mat m = matrix_of(ac);
    for (std::size_t k = 0; k < 3; ++k) {
      EXPECT_NEAR(phase[k + 1], 0.5 + t.turns[k], 1e-15) << k;
      EXPECT_NEAR(damping[k + 1], -std::log(t.lambda[k]), 1e-15) << k;
      // The canonised block is the identity: rotation and scale removed.
      const std::size_t i = 2 * k;
      EXPECT_NEAR(m[i + i * 6], 1.0, 1e-15);
      EXPECT_NEAR(m[i + (i + 1) * 6], 0.0, 1e-15);
      EXPECT_NEAR(m[i + 1 + i * 6], 0.0, 1e-15);
      EXPECT_NEAR(m[i + 1 + (i + 1) * 6], 1.0, 1e-15);
    }
    // A second call adds the same phases again.
    ct::c_fast_canonise(a, ac, phase, damping);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(phase[k + 1], 0.5 + 2 * t.turns[k], 1e-15);
  }
}

TEST_F(CFastCanonise, SpinRotationAboutYGoesToTheSpinTune) {
  vok::precision_constants::use_quaternion = true;
  struct row {
    double phi;
  };
  for (const row t : {row{0.3}, row{-1.2}, row{2 * pi * 0.0341654836913}}) {
    ct::c_damap& a = blocks({0.2, 0.3, 0.4}, {1, 1, 1});
    ct::equal(a.q.x[0], ct::c_dputint0r(std::cos(t.phi / 2), 0));
    ct::equal(a.q.x[2], ct::c_dputint0r(std::sin(t.phi / 2), 0));
    ct::c_damap& ac = make();
    std::array<double, 3> spin_tune{0, 0.25, 0};
    ct::c_fast_canonise(a, ac, {}, {}, nullptr, nullptr, nullptr, spin_tune, true);
    EXPECT_NEAR(spin_tune[1], 0.25 - t.phi / (2 * pi), 1e-15) << t.phi;
    EXPECT_EQ(spin_tune[2], 0.0);
    EXPECT_NEAR(ct::getintmat(ac.q.x[0], 0).real(), 1.0, 1e-15);
    EXPECT_NEAR(ct::getintmat(ac.q.x[2], 0).real(), 0.0, 1e-15);
  }
}

TEST_F(CFastCanonise, WithoutSpinTheQuaternionIsLeftAlone) {
  vok::precision_constants::use_quaternion = true;
  ct::c_damap& a = blocks({0.2, 0.3, 0.4}, {1, 1, 1});
  ct::equal(a.q.x[2], ct::c_dputint0r(0.5, 0));
  ct::c_damap& ac = make();
  ct::equal(ac.q.x[1], ct::c_dputint0r(0.7, 0));
  std::array<double, 3> spin_tune{0, 0.25, 0};
  ct::c_fast_canonise(a, ac, {}, {}, nullptr, nullptr, nullptr, spin_tune, false);
  EXPECT_EQ(spin_tune[1], 0.25);
  EXPECT_EQ(ct::getintmat(ac.q.x[1], 0).real(), 0.7);
}

TEST_F(CFastCanonise, DegeneratePlaneIsReported) {
  ct::c_damap& a = blocks({0.2, 0.3, 0.4}, {1, 0, 1});
  ct::c_damap& ac = make();
  testing::internal::CaptureStdout();
  ct::c_fast_canonise(a, ac);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("plane"), std::string::npos) << out;
  EXPECT_NE(out.find('2'), std::string::npos) << out;
}

TEST(FindDet, EliminationWithoutPivotSearch) {
  struct row {
    std::vector<double> a;  // by columns
    int n;
    double det;
  };
  for (const row& t : {row{{0, 1, 1, 0}, 2, -1.0}, row{{0.001, 4, 3, 5, 2, 1, 1, 7, 8}, 3, -56.991},
                       row{{0, 0, 0, 1, 2, 3, 4, 5, 6}, 3, 0.0}, row{{2.5}, 1, 2.5}, row{{}, 0, 1.0}}) {
    EXPECT_NEAR(ct::finddet(t.a, t.n), t.det, 1e-12 * std::abs(t.det)) << t.n;
  }
}

}  // namespace
