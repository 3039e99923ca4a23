// Stochastic kick of a map and the linear normalisation it uses.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace {

using namespace vok::c_tpsa;
using C = std::complex<double>;
using c_series_test::exps;
using mat = std::array<std::array<double, 6>, 6>;

mat mul(const mat& a, const mat& b) {
  mat c{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

mat transpose(const mat& a) {
  mat t{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) t[i][j] = a[j][i];
  return t;
}

// A random symplectic matrix: unit-determinant blocks times symplectic
// shears coupling the planes (lower and upper, symmetric couplings).
mat random_symplectic(unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.6, 0.6);
  mat a{};
  for (int k = 0; k < 6; k += 2) {
    const double p = 1.0 + u(gen), q = u(gen), r = u(gen);
    a[k][k] = p;
    a[k][k + 1] = q;
    a[k + 1][k] = r;
    a[k + 1][k + 1] = (1.0 + q * r) / p;
  }
  for (int pass = 0; pass < 2; ++pass) {
    // x' = x, p' = p + S x (S symmetric over the positions), then swapped.
    mat sh{};
    for (int i = 0; i < 6; ++i) sh[i][i] = 1.0;
    std::array<std::array<double, 3>, 3> s{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j <= i; ++j) s[i][j] = s[j][i] = u(gen);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        if (pass == 0) sh[2 * i + 1][2 * j] = s[i][j];
        else sh[2 * i][2 * j + 1] = s[i][j];
      }
    a = mul(sh, a);
  }
  return a;
}

class StochasticKick : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    saved_verbose_ = c_verbose;
    saved_global_ = vok::precision_constants::global_verbose;
    c_verbose = false;
    start(2, 3, 0);
  }
  void TearDown() override {
    c_verbose = saved_verbose_;
    vok::precision_constants::global_verbose = saved_global_;
    CMapForms::TearDown();
  }
  // The identity map carrying the diffusion b.
  c_damap& diffusing(const mat& b) {
    c_damap& m = make();
    c_identityequalmap(m, 1);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) m.stochastic[i][j] = b[i][j];
    return m;
  }

private:
  bool saved_verbose_ = true;
  bool saved_global_ = false;
};

// B = A^-T diag(d1, d1, d2, d2, d3, d3) A^-1 has the symplectic spectrum d.
TEST_F(StochasticKick, KickReproducesTheDiffusionWithItsModes) {
  for (const unsigned seed : {3u, 17u, 40u}) {
    const mat a = random_symplectic(seed);
    mat j{};
    for (int k = 0; k < 6; k += 2) {
      j[k][k + 1] = 1.0;
      j[k + 1][k] = -1.0;
    }
    mat ai = mul(mul(j, transpose(a)), j);
    for (auto& row : ai)
      for (double& v : row) v = -v;
    const std::array<double, 3> d = {0.4, 1.3, 2.6};
    mat diag{};
    for (int k = 0; k < 6; ++k) diag[k][k] = d[static_cast<std::size_t>(k / 2)];
    const mat b = mul(mul(transpose(ai), diag), ai);
    c_damap& m = diffusing(b);
    mat kick{};
    std::array<double, 6> rms{};
    testing::internal::CaptureStdout();
    c_stochastic_kick(m, kick, rms, 1e-8);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    std::array<double, 3> got{};
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(rms[2 * k] * rms[2 * k], rms[2 * k + 1] * rms[2 * k + 1], 1e-10) << seed;
      got[static_cast<std::size_t>(k)] = rms[2 * k] * rms[2 * k];
    }
    std::sort(got.begin(), got.end());
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], d[k], 1e-10) << seed;
    mat r2{};
    for (int k = 0; k < 6; ++k) r2[k][k] = rms[k] * rms[k];
    const mat back = mul(mul(kick, r2), transpose(kick));
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(back[i][k], b[i][k], 1e-12) << seed << i << k;
  }
}

TEST_F(StochasticKick, DiffusionMovedToTheEntranceAndKept) {
  // m: a drift-like shear x += 2 p; its inverse has -2.
  mat b{};
  b[1][1] = 1.0;
  b[3][3] = 2.0;
  b[5][5] = 3.0;
  c_damap& m = diffusing(b);
  set(m.v[1], {{{1, 0, 0, 0, 0, 0}, 1.0}, {{0, 1, 0, 0, 0, 0}, 2.0}});
  mat kick{};
  std::array<double, 6> rms{};
  testing::internal::CaptureStdout();
  c_stochastic_kick(m, kick, rms, 1e-8);
  testing::internal::GetCapturedStdout();
  // M1 E M1^T with M1 x = x - 2 p: (1,1) = 4, (1,2) = (2,1) = -2.
  EXPECT_NEAR(m.stochastic[0][0].real(), 4.0, 1e-14);
  EXPECT_NEAR(m.stochastic[0][1].real(), -2.0, 1e-14);
  EXPECT_NEAR(m.stochastic[1][0].real(), -2.0, 1e-14);
  EXPECT_NEAR(m.stochastic[3][3].real(), 2.0, 1e-14);
}

TEST_F(StochasticKick, ZeroDiffusionGivesNoKick) {
  vok::precision_constants::global_verbose = true;
  c_verbose = true;
  c_damap& m = diffusing(mat{});
  mat kick;
  for (auto& row : kick) row.fill(7.0);
  std::array<double, 6> rms;
  rms.fill(7.0);
  testing::internal::CaptureStdout();
  c_stochastic_kick(m, kick, rms, 1e-3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(rms[i], 0.0);
    for (int k = 0; k < 6; ++k) EXPECT_EQ(kick[i][k], 0.0);
  }
}

// A negative plane keeps its sign under any symplectic congruence.
TEST_F(StochasticKick, NegativePlaneReportedWithoutKick) {
  mat b{};
  const double d[6] = {1.0, 1.0, 2.0, 2.0, -3.0, -3.0};
  for (int k = 0; k < 6; ++k) b[k][k] = d[k];
  c_damap& m = diffusing(b);
  mat kick{};
  std::array<double, 6> rms{};
  testing::internal::CaptureStdout();
  c_stochastic_kick(m, kick, rms, 1e-8);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("fluctuations ill defined in plane"), std::string::npos) << out;
  EXPECT_EQ(rms[4], 0.0);
  EXPECT_EQ(rms[5], 0.0);
  EXPECT_NEAR(rms[0] * rms[0], 1.0, 1e-12);
  EXPECT_NEAR(rms[2] * rms[2], 2.0, 1e-12);
}

TEST_F(StochasticKick, LinearNormalisationOfPlainRotations) {
  struct row {
    double mu[3];
    bool identity;
  };
  const double pi = std::acos(-1.0);
  for (const row& r : {row{{0.0, 0.0, 0.0}, true}, row{{pi, pi, pi}, true}, row{{0.7, -1.1, 0.2}, false}}) {
    c_damap& m = make();
    c_identityequalmap(m, 1);
    for (int k = 0; k < 3; ++k) {
      const double c = std::cos(r.mu[k]), s = std::sin(r.mu[k]);
      exps ex(6, 0), ep(6, 0);
      ex[2 * k] = 1;
      ep[2 * k + 1] = 1;
      set(m.v[2 * k + 1], {{ex, c}, {ep, s}});
      set(m.v[2 * k + 2], {{ep, c}, {ex, -s}});
    }
    c_damap& a = make();
    c_linear_a_stoch(m, a);
    mat l{};
    r_matrixmapr(numerical::mat_view<double>(&l[0][0], 6, 6, 6, 1), a);
    for (int i = 0; i < 6; ++i)
      for (int k = 0; k < 6; ++k) {
        if (i != k) {
          EXPECT_NEAR(l[i][k], 0.0, 1e-13) << i << k;
        }
      }
    for (int k = 0; k < 6; k += 2) {
      EXPECT_NEAR(std::abs(l[k][k]), 1.0, 1e-13);
      EXPECT_NEAR(l[k][k], l[k + 1][k + 1], 1e-13);
      if (r.identity) {
        EXPECT_EQ(l[k][k], 1.0);
      }
    }
  }
}

}  // namespace
