#pragma once
// Elements and field checks for the field tests: a magic-momentum antimuon
// element, and the Jacobian of E and B at a point by central differences in
// x, y and s (and in time through rf_time), from which divergence and curl
// follow.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace em_field_test {

using mat3 = std::array<std::array<double, 3>, 3>;
constexpr double c_light = 299792458.0;
constexpr double p0c_magic = 3.0943497e9;

inline kesp::lat_param_struct muon_param() {
  kesp::lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

inline kesp::ele_struct make_ele(int key, double len, double p0c = p0c_magic) {
  kesp::init_attribute_name_array();
  kesp::ele_struct e;
  e.name = "E1";
  e.key = key;
  e.value[kesp::l] = len;
  e.value[kesp::p0c] = p0c;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  e.value[kesp::e_tot] = std::sqrt(p0c * p0c + m * m);
  return e;
}

inline kesp::coord_struct at(double x, double y, double p0c = p0c_magic) {
  kesp::coord_struct o;
  o.species = sim_utils::antimuon;
  o.state = kesp::alive;
  o.p0c = p0c;
  o.vec[0] = x;
  o.vec[2] = y;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  o.beta = p0c / std::sqrt(p0c * p0c + m * m);
  return o;
}

inline kesp::em_field_struct field_at(kesp::ele_struct& ele, double s, double x, double y,
                                      std::optional<double> rf_time = std::nullopt, bool dfield = false) {
  kesp::em_field_struct f;
  const kesp::coord_struct o = at(x, y);
  kesp::em_field_calc(ele, muon_param(), s, o, true, f, dfield, nullptr, false, true, false, rf_time);
  return f;
}

struct jacobian {
  mat3 dE{};  // dE[i][j] = dE_i / dx_j, x_j = x, y, s
  mat3 dB{};
  std::array<double, 3> dE_dt{};
  std::array<double, 3> dB_dt{};
};

// Central differences with step h in space and ht in time (time only when
// rf_time is given).
inline jacobian numeric_jacobian(kesp::ele_struct& ele, double s, double x, double y,
                                 std::optional<double> rf_time = std::nullopt, double h = 1e-5, double ht = 0) {
  jacobian j;
  for (int col = 0; col < 3; ++col) {
    std::array<double, 3> lo = {x, y, s}, hi = lo;
    lo[static_cast<std::size_t>(col)] -= h;
    hi[static_cast<std::size_t>(col)] += h;
    const auto f0 = field_at(ele, lo[2], lo[0], lo[1], rf_time);
    const auto f1 = field_at(ele, hi[2], hi[0], hi[1], rf_time);
    for (std::size_t i = 0; i < 3; ++i) {
      j.dE[i][static_cast<std::size_t>(col)] = (f1.E[i] - f0.E[i]) / (2 * h);
      j.dB[i][static_cast<std::size_t>(col)] = (f1.B[i] - f0.B[i]) / (2 * h);
    }
  }
  if (rf_time && ht > 0) {
    const auto f0 = field_at(ele, s, x, y, *rf_time - ht);
    const auto f1 = field_at(ele, s, x, y, *rf_time + ht);
    for (std::size_t i = 0; i < 3; ++i) {
      j.dE_dt[i] = (f1.E[i] - f0.E[i]) / (2 * ht);
      j.dB_dt[i] = (f1.B[i] - f0.B[i]) / (2 * ht);
    }
  }
  return j;
}

inline double div(const mat3& d) { return d[0][0] + d[1][1] + d[2][2]; }

inline std::array<double, 3> curl(const mat3& d) {
  return {d[2][1] - d[1][2], d[0][2] - d[2][0], d[1][0] - d[0][1]};
}

inline void expect_mat_near(const mat3& a, const mat3& b, double tol, const char* what) {
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(a[i][k], b[i][k], tol) << what << " (" << i << "," << k << ")";
}

// div B = 0 and curl B = 0 (a static magnetic field in vacuum).
inline void expect_static_vacuum(const mat3& d, double tol, const char* what) {
  EXPECT_NEAR(div(d), 0, tol) << what << " div";
  const auto c = curl(d);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(c[i], 0, tol) << what << " curl " << i;
}

}  // namespace em_field_test
