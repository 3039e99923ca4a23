// Radiation test and equilibrium moments of a damped map.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <random>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace {

using namespace vok::c_tpsa;
using C = std::complex<double>;
using c_series_test::exps;
using mat6 = std::array<std::array<C, 6>, 6>;

TEST(RadiationTest, AnyNonZeroEntryMeansRadiation) {
  struct row {
    int i, j;
    C value;
    bool want;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (const row& r : {row{0, 0, C(0.0), false}, row{2, 3, C(1e-300), true}, row{5, 0, C(0.0, -2e-310), true},
                       row{1, 4, C(nan, 0.0), true}, row{3, 3, C(-0.5, 0.25), true}}) {
    mat6 e{};
    e[static_cast<std::size_t>(r.i)][static_cast<std::size_t>(r.j)] = r.value;
    bool rad = !r.want;
    c_check_rad(e, rad);
    EXPECT_EQ(rad, r.want) << r.i << r.j;
  }
}

class Radiation : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    start(2, 3, 0);
    alloc_c_normal_form(nf_);
  }
  void TearDown() override {
    kill_c_normal_form(nf_);
    CMapForms::TearDown();
  }
  c_normal_form nf_;
};

// A diagonal damped map in the phasor basis: the moments are the sum over
// turns of Lambda^k D (Lambda^k)^T.
TEST_F(Radiation, MomentsAreTheSummedDiffusion) {
  std::mt19937 gen(31);
  std::uniform_real_distribution<double> mod(0.9, 0.99), ang(-3.0, 3.0), u(-1.0, 1.0);
  std::array<C, 6> lambda{};
  for (C& l : lambda) l = std::polar(mod(gen), ang(gen));
  mat6 d{};
  for (auto& row : d)
    for (C& c : row) c = C(u(gen), u(gen));
  c_damap& m = make();
  for (int i = 1; i <= 6; ++i) {
    exps e(6, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    set(m.v[i], {{e, lambda[static_cast<std::size_t>(i - 1)]}});
  }
  m.stochastic = d;
  c_identityequalmap(nf_.normalising_map, 1);
  c_normal_radiation(m, nf_);

  mat6 want{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      C p = 1.0;
      for (int k = 0; k < 4000; ++k) {
        want[i][j] += p * d[i][j];
        p *= lambda[i] * lambda[j];
      }
      EXPECT_LT(std::abs(nf_.sigma_a[i][j] - want[i][j]), 1e-12 * std::abs(want[i][j])) << i << j;
    }
  for (std::size_t k = 1; k <= 3; ++k)
    EXPECT_NEAR(nf_.emittance[k], 0.5 * std::abs(want[2 * k - 2][2 * k - 1]), 1e-12 * nf_.emittance[k]) << k;

  // Back in ordinary coordinates: F S F^T with F the matrix of from_phasor.
  c_damap& f = make();
  c_equalmap(f, from_phasor());
  mat6 fm{};
  matrixmapr(numerical::mat_view<C>(&fm[0][0], 6, 6, 6, 1), f);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      C s = 0.0;
      for (std::size_t a = 0; a < 6; ++a)
        for (std::size_t b = 0; b < 6; ++b) s += fm[i][a] * want[a][b] * fm[j][b];
      EXPECT_LT(std::abs(nf_.sigma_b[i][j] - s), 1e-11 * (1.0 + std::abs(s))) << i << j;
      EXPECT_EQ(m.stochastic[i][j], nf_.sigma_b[i][j]);
    }
}

TEST_F(Radiation, UndampedPairWithoutDiffusionHasNoMoment) {
  c_damap& m = make();
  const std::array<C, 6> lambda{std::polar(1.0, 0.3), std::polar(1.0, -0.3), 0.95, 0.95, 0.9, 0.9};
  for (int i = 1; i <= 6; ++i) {
    exps e(6, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    set(m.v[i], {{e, lambda[static_cast<std::size_t>(i - 1)]}});
  }
  m.stochastic[2][3] = 0.5;
  c_identityequalmap(nf_.normalising_map, 1);
  c_normal_radiation(m, nf_);
  EXPECT_EQ(nf_.sigma_a[0][1], C(0.0));
  EXPECT_EQ(nf_.emittance[1], 0.0);
  EXPECT_NEAR(std::abs(nf_.sigma_a[2][3] - 0.5 / (1.0 - 0.95 * 0.95)), 0.0, 1e-15);
  for (const auto& row : nf_.sigma_b)
    for (const C& c : row) EXPECT_TRUE(std::isfinite(c.real()) && std::isfinite(c.imag()));
}

}  // namespace
