#pragma once
// Particles and the central-difference Jacobian for the track-record, RF
// clock and Patch tests.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace k22_test {

using kesp::mat6_t;

inline mat6_t unit6() {
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

// An alive particle of `species` with reference momentum p0c whose velocity
// matches its momentum (1 + pz) p0c.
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

// Central-difference Jacobian of `map` about `base`, step h; each probe's
// velocity follows its pz.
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
      p.beta = pc / std::sqrt(pc * pc + m * m);
      map(p);
    }
    for (int i = 0; i < 6; ++i) jac[i][j] = (o[0].vec[i] - o[1].vec[i]) / (2 * h);
  }
  return jac;
}

inline void expect_mat_near(const mat6_t& a, const mat6_t& b, double tol) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << "(" << i << "," << j << ")";
}

}  // namespace k22_test
