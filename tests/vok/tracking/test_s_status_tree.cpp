// Tree maps compiled from a six-dimensional complex map with spin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>

#include <unistd.h>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status_tree.hpp"

namespace {

using namespace vok::c_tpsa;
using vok::tree_element_module::tree_element;
using c_series_test::exps;
using mat6 = std::array<std::array<double, 6>, 6>;
using vec6 = std::array<double, 6>;

// Rotations of angles 0.3, 0.7, 1.1 in the three planes after a thin skew
// kick (p1 += k x3, p3 += k x1): symplectic, with an invertible position
// block.
mat6 symplectic_matrix() {
  mat6 r{}, k{}, m{};
  const double mu[] = {0.3, 0.7, 1.1};
  for (std::size_t p = 0; p < 3; ++p) {
    r[2 * p][2 * p] = std::cos(mu[p]);
    r[2 * p][2 * p + 1] = std::sin(mu[p]);
    r[2 * p + 1][2 * p] = -std::sin(mu[p]);
    r[2 * p + 1][2 * p + 1] = std::cos(mu[p]);
  }
  for (std::size_t i = 0; i < 6; ++i) k[i][i] = 1.0;
  k[1][2] = 0.2;
  k[3][0] = 0.2;
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      for (std::size_t l = 0; l < 6; ++l) m[i][j] += r[i][l] * k[l][j];
  return m;
}

vec6 times(const mat6& m, const vec6& x) {
  vec6 y{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) y[i] += m[i][j] * x[j];
  return y;
}

class TreeMaps : public c_map_forms_test::CMapForms {
protected:
  void SetUp() override {
    CMapForms::SetUp();
    testing::internal::CaptureStdout();
    vok::tpsalie_analysis::init_map(2, 3, 0, 0, true);
    testing::internal::GetCapturedStdout();
    start(2, 3, 0);
  }
  void TearDown() override {
    vok::tree_element_module::kill_tree_n(t_);
    CMapForms::TearDown();
  }
  c_damap& linear(const mat6& a) {
    c_damap& m = make();
    for (int i = 1; i <= 6; ++i) {
      c_series_test::cpoly p;
      for (int j = 1; j <= 6; ++j) {
        exps e(6, 0);
        e[static_cast<std::size_t>(j - 1)] = 1;
        p[e] = a[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
      }
      set(m.v[i], p);
    }
    return m;
  }
  std::array<tree_element, 3> t_{};
};

TEST_F(TreeMaps, LinearMapCompilesIntoItsMatrix) {
  const mat6 a = symplectic_matrix();
  c_damap& m = linear(a);
  vok::s_status::set_tree_g_complex(t_, m);
  EXPECT_EQ(t_[0].series_count, 6);
  EXPECT_EQ(t_[1].series_count, 9);
  EXPECT_EQ(t_[2].series_count, 15);
  EXPECT_FALSE(t_[2].switch_3);
  const vec6 x{1e-3, -2e-3, 0.5e-3, 1.5e-3, -1e-3, 2e-4};
  const vec6 want = times(a, x);
  std::array<double, 15> y{};
  std::copy(x.begin(), x.end(), y.begin());
  vok::tree_element_module::track_tree_g(t_[0], y);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(y[i], want[i], 1e-18) << i;

  // The mixed-variable element takes outgoing positions and incoming momenta
  // to incoming positions and outgoing momenta.
  std::array<double, 15> z{want[0], x[1], want[2], x[3], want[4], x[5]};
  vok::tree_element_module::track_tree_g(t_[2], z);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(z[i], i % 2 == 0 ? x[i] : want[i], 1e-15) << i;
  // Its Jacobian slots: d(incoming position i)/d(outgoing position j).
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      std::array<double, 15> d{};
      d[static_cast<std::size_t>(2 * j - 2)] = 1.0;
      std::array<double, 15> o{};
      vok::tree_element_module::track_tree_g(t_[2], d);
      vok::tree_element_module::track_tree_g(t_[2], o);
      const std::size_t slot = static_cast<std::size_t>(6 + 3 * (i - 1) + j - 1);
      EXPECT_NEAR(z[slot], d[static_cast<std::size_t>(2 * i - 2)] - o[static_cast<std::size_t>(2 * i - 2)], 1e-14)
          << i << j;
    }
}

TEST_F(TreeMaps, FactoredLinearPartLeavesAnIdentityRemainder) {
  const mat6 a = symplectic_matrix();
  c_damap& m = linear(a);
  vok::s_status::set_tree_g_complex(t_, m, true);
  EXPECT_TRUE(t_[2].switch_3);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) EXPECT_NEAR(t_[2].linear_matrix[i][j], a[i][j], 1e-15) << i << j;
  std::array<double, 15> z{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  vok::tree_element_module::track_tree_g(t_[2], z);
  const std::array<double, 15> want{0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (std::size_t i = 0; i < 15; ++i) EXPECT_NEAR(z[i], want[i], 1e-15) << i;
}

TEST_F(TreeMaps, SpinSlotsHoldQuaternionOrMatrix) {
  struct row {
    bool quaternion;
    bool general;
    std::array<double, 9> want;
  };
  c_damap& m = linear(symplectic_matrix());
  for (const row& r : {row{true, false, {1, 0, 0, 0, 0, 0, 0, 0, 0}}, row{true, true, {0.6, 0, 0.8, 0, 0, 0, 0, 0, 0}},
                       row{false, false, {1, 0, 0, 0, 1, 0, 0, 0, 1}}}) {
    vok::precision_constants::use_quaternion = r.quaternion;
    equalq_r(m.q, r.quaternion && !r.general ? 1.0 : 0.0);
    if (r.general) {
      set(m.q.x[0], {{exps(6, 0), 0.6}});
      set(m.q.x[2], {{exps(6, 0), 0.8}});
    }
    c_identityequalspin(m.s, r.quaternion ? 0 : 1);
    vok::tree_element_module::kill_tree_n(t_);
    vok::s_status::set_tree_g_complex(t_, m);
    std::array<double, 15> s{};
    vok::tree_element_module::track_tree_g(t_[1], s);
    for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(s[i], r.want[i]) << r.quaternion << r.general << i;
  }
  vok::precision_constants::use_quaternion = false;
}

TEST_F(TreeMaps, StochasticMatrixReferredToTheEntrance) {
  const mat6 a = symplectic_matrix();
  c_damap& m = linear(a);
  for (std::size_t i = 0; i < 6; ++i) {
    m.stochastic[i][i] = std::complex<double>(1e-6 * static_cast<double>(i + 1), 3.0);
    m.stochastic[i][5 - i] += std::complex<double>(2e-7, -1.0);
  }
  vok::s_status::set_tree_g_complex(t_, m);
  // a^-1 E a^-T, with a^-1 = -J a^T J for a symplectic a.
  mat6 inv{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      const double sgn = (i % 2 == 0 ? 1.0 : -1.0) * (j % 2 == 0 ? -1.0 : 1.0);
      inv[i][j] = -sgn * a[j ^ 1][i ^ 1];
    }
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < 6; ++k)
        for (std::size_t l = 0; l < 6; ++l) s += inv[i][k] * m.stochastic[k][l].real() * inv[j][l];
      EXPECT_NEAR(t_[0].aux_matrix[i][j], s, 1e-20) << i << j;
      EXPECT_EQ(t_[1].aux_matrix[i][j], 0.0);
    }
}

TEST_F(TreeMaps, FourDimensionalMapStops) {
  c_damap& m = make(4);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vok::s_status::set_tree_g_complex(t_, m);
      },
      testing::ExitedWithCode(EXIT_FAILURE), " you need a 6-d map in SET_TREE_G_complex for VOK ");
}

}  // namespace
