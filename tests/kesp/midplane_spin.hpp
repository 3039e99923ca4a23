#pragma once
// In the midplane a field is vertical, so the spin turns about y by exactly
// (1 + a gamma) times the velocity's turn: the angles the closed form reads.

#include <array>
#include <cmath>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace midplane_spin {

inline double velocity_angle(const kesp::coord_struct& o) {
  const double p = 1 + o.vec[5];
  return std::atan2(o.vec[1], std::sqrt(p * p - o.vec[1] * o.vec[1] - o.vec[3] * o.vec[3]));
}

inline double spin_angle(const std::array<double, 3>& s) { return std::atan2(s[0], s[2]); }

// a gamma at the particle's momentum.
inline double a_gamma_of(const kesp::ele_struct& e, int particle, double pz) {
  const double m = sim_utils::mass_of(particle), pc = (1 + pz) * e.value[kesp::p0c];
  return sim_utils::anomalous_moment_of(particle) * std::sqrt(pc * pc + m * m) / m;
}

}  // namespace midplane_spin
