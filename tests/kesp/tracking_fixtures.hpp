#pragma once
// Particles and matrix checks for the tracking tests: particles
// with consistent momentum and velocity, the central-difference Jacobian of
// a map of the phase-space vector, and the determinant of a 6x6 matrix.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace tracking_test {

using kesp::mat6_t;

inline mat6_t unit6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// An alive particle of `species` whose reference momentum is p0c and whose
// velocity matches its momentum (1 + pz) p0c.
inline kesp::coord_struct make_particle(int species, double p0c, const std::array<double, 6>& vec = {}) {
  kesp::coord_struct o;
  o.species = species;
  o.state = kesp::alive;
  o.p0c = p0c;
  o.vec = vec;
  const double m = sim_utils::mass_of(species);
  const double p = p0c * (1 + vec[5]);
  o.beta = p / std::sqrt(p * p + m * m);
  return o;
}

// Central-difference Jacobian of `map` (a callable changing a coord_struct)
// about `base`, step h in every coordinate. The velocity of each probe
// follows its pz, as it does for a real particle, unless it is not set.
template <class Map>
mat6_t jacobian(const kesp::coord_struct& base, Map map, double h = 1e-6) {
  mat6_t jac{};
  const double m = sim_utils::mass_of(base.species);
  for (int j = 0; j < 6; ++j) {
    std::array<kesp::coord_struct, 2> o = {base, base};
    o[0].vec[j] += h;
    o[1].vec[j] -= h;
    for (auto& p : o) {
      const double pc = p.p0c * (1 + p.vec[5]);
      if (base.beta > 0) p.beta = pc / std::sqrt(pc * pc + m * m);
      map(p);
    }
    for (int i = 0; i < 6; ++i) jac[i][j] = (o[0].vec[i] - o[1].vec[i]) / (2 * h);
  }
  return jac;
}

// Central-difference Jacobian of a map of the phase-space vector alone
// about v, step h in every coordinate.
template <class Map>
mat6_t central_jacobian(const Map& f, const std::array<double, 6>& v, double h) {
  mat6_t jac{};
  for (int j = 0; j < 6; ++j) {
    std::array<double, 6> p = v, m = v;
    p[j] += h;
    m[j] -= h;
    const std::array<double, 6> fp = f(p), fm = f(m);
    for (int i = 0; i < 6; ++i) jac[i][j] = (fp[i] - fm[i]) / (2 * h);
  }
  return jac;
}

// A matrix against the Jacobian of map (its output out at v) by central
// differences at h and h / 2, which miss by e and e / 4: the extrapolation
// (4 J(h/2) - J(h)) / 3 is held to |J(h) - J(h/2)| / 3, plus the round-off
// eps S / h of each difference with room for the sums, growing as the root of
// n_steps (S: the larger of the output and held[i], the row's scale).
template <class Map>
void expect_extrapolated_jacobian(const mat6_t& mat, const Map& map, const std::array<double, 6>& v,
                                  const std::array<double, 6>& out, double h, const std::array<double, 6>& held,
                                  double n_steps = 1) {
  const double eps = std::numeric_limits<double>::epsilon();
  const mat6_t j1 = central_jacobian(map, v, h), j2 = central_jacobian(map, v, h / 2);
  for (int i = 0; i < 6; ++i) {
    const double size = std::max(std::abs(out[i]), held[i]);
    for (int j = 0; j < 6; ++j) {
      const double best = (4 * j2[i][j] - j1[i][j]) / 3;
      const double tol = std::abs(j1[i][j] - j2[i][j]) / 3 + 10 * std::sqrt(n_steps) * eps * size / (h / 2);
      EXPECT_NEAR(mat[i][j], best, tol) << "(" << i << "," << j << ")";
    }
  }
}

inline void expect_mat_near(const mat6_t& a, const mat6_t& b, double tol) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << "(" << i << "," << j << ")";
}

// Gaussian elimination with partial pivoting.
inline double det6(mat6_t m) {
  double det = 1;
  for (int c = 0; c < 6; ++c) {
    int piv = c;
    for (int r = c + 1; r < 6; ++r)
      if (std::abs(m[r][c]) > std::abs(m[piv][c])) piv = r;
    if (m[piv][c] == 0) return 0;
    if (piv != c) {
      std::swap(m[piv], m[c]);
      det = -det;
    }
    det *= m[c][c];
    for (int r = c + 1; r < 6; ++r) {
      const double f = m[r][c] / m[c][c];
      for (int k = c; k < 6; ++k) m[r][k] -= f * m[c][k];
    }
  }
  return det;
}

}  // namespace tracking_test
