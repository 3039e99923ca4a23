#pragma once
// Elements, particles and matrix checks shared by the edge-kick tests.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "kesp/modules/kesp_struct.hpp"
#include "tracking_fixtures.hpp"

namespace edge_test {

using kesp::mat6_t;

// Reference momentum of the stored muons (eV).
inline constexpr double p0c_magic = 3.0943497e9;

inline kesp::ele_struct make_ele(int key, double len = 1) {
  kesp::ele_struct e;
  e.key = key;
  e.value[kesp::l] = len;
  e.value[kesp::fringe_type] = kesp::full;
  e.value[kesp::fringe_at] = kesp::both_ends;
  e.value[kesp::higher_order_fringe_type] = kesp::full;
  e.value[kesp::p0c] = p0c_magic;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  e.value[kesp::e_tot] = std::sqrt(p0c_magic * p0c_magic + m * m);
  return e;
}

inline kesp::lat_param_struct muon_param() {
  kesp::lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

inline kesp::coord_struct particle(const std::array<double, 6>& vec, int direction = 1) {
  kesp::coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c_magic, vec);
  o.direction = direction;
  return o;
}

// J^T S J, S the unit symplectic form in (x, px), (y, py), (z, pz).
inline void expect_symplectic(const mat6_t& J, double tol) {
  auto S = [](int i, int j) { return (i / 2 == j / 2) ? (i % 2 == 0 && j == i + 1 ? 1.0 : (i % 2 == 1 && j == i - 1 ? -1.0 : 0.0)) : 0.0; };
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double sum = 0;
      for (int k = 0; k < 6; ++k)
        for (int m = 0; m < 6; ++m) sum += J[k][i] * S(k, m) * J[m][j];
      EXPECT_NEAR(sum, S(i, j), tol) << "(" << i << "," << j << ")";
    }
}

inline mat6_t random_like_mat() {
  // A fixed non-trivial incoming matrix, so that the chain rule is seen.
  mat6_t m = tracking_test::unit6();
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) m[i][j] += 0.01 * ((i * 7 + j * 3) % 5 - 2);
  return m;
}

inline mat6_t mul(const mat6_t& a, const mat6_t& b) {
  mat6_t r{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) r[i][j] += a[i][k] * b[k][j];
  return r;
}

}  // namespace edge_test
