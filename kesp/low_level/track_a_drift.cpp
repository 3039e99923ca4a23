#include "kesp/low_level/track_a_drift.hpp"

#include "kesp/low_level/apply_energy_kick.hpp"

#include <cmath>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

// beta_ref 0: the reference is the particle's own species at p0c.
void drift_body(coord_struct& orbit, double length, mat6_t* mat6, bool make_matrix, bool include_ref_motion,
                double beta_ref) {
  auto& v = orbit.vec;
  const double rp = 1 + v[5];
  const double px = v[1] / rp;
  const double py = v[3] / rp;
  const double g = px * px + py * py;

  if (g >= 1) {
    orbit.state = lost_z_aperture;
    return;
  }

  const double pl = std::sqrt(1 - g);
  v[0] += length * px / pl;
  v[2] += length * py / pl;

  double dz;
  if (orbit.beta > 0) {
    if (include_ref_motion) {
      orbit.s += orbit.direction * length;
      // beta/beta0 - 1/pl as two small differences, so that a particle near
      // the reference keeps its relative precision.
      const double mc2 = sim_utils::mass_of(orbit.species);
      const double p = orbit.p0c * rp;
      const double b = beta_ref > 0 ? orbit.beta / beta_ref - 1
                                    : sim_utils::sqrt_one((2 * v[5] + v[5] * v[5]) * mc2 * mc2 / (mc2 * mc2 + p * p));
      dz = length * (b + sim_utils::sqrt_one(-g) / pl);
    } else {
      dz = -length / pl;
    }
    orbit.t += length / (sim_utils::c_light * pl * orbit.beta);
  } else {
    if (include_ref_motion) {
      orbit.s += orbit.direction * length;
      dz = (1 - 1 / pl) * length;
    } else {
      dz = -length / pl;
    }
  }
  v[4] += dz;

  if (!make_matrix) return;

  const double pl2 = pl * pl;
  const double h = length / (rp * pl);
  double d56 = h * g / pl2;
  // The velocity term only exists where the velocity is known; an unset beta
  // would otherwise give a term of the wrong sign.
  if (include_ref_motion && orbit.beta > 0) {
    const double mc2 = sim_utils::mass_of(orbit.species);
    const double e0 = beta_ref > 0 ? orbit.p0c / beta_ref : std::sqrt(orbit.p0c * orbit.p0c + mc2 * mc2);
    const double e = rp * orbit.p0c / orbit.beta;
    d56 += length * mc2 * mc2 * e0 / (e * e * e);
  }
  const double d12 = h * (1 + px * px / pl2);
  const double d34 = h * (1 + py * py / pl2);
  const double d14 = h * px * py / pl2;
  const double d16 = -h * px / pl2;
  const double d36 = -h * py / pl2;

  // D mat6 row by row: only rows x, y and z of D differ from the unit matrix.
  mat6_t& m = *mat6;
  for (int j = 0; j < 6; ++j) {
    const double m1 = m[1][j], m3 = m[3][j], m5 = m[5][j];
    m[0][j] += d12 * m1 + d14 * m3 + d16 * m5;
    m[2][j] += d14 * m1 + d34 * m3 + d36 * m5;
    m[4][j] += d16 * m1 + d36 * m3 + d56 * m5;
  }
}

}  // namespace

void track_a_drift(coord_struct& orbit, double length, mat6_t* mat6, bool make_matrix, bool include_ref_motion) {
  drift_body(orbit, length, mat6, make_matrix, include_ref_motion, 0);
}

void track_a_drift(coord_struct& orbit, const ele_struct& ele, double length, mat6_t* mat6, bool make_matrix) {
  drift_body(orbit, length, mat6, make_matrix, true, other_species_reference_beta(orbit, ele));
}

}  // namespace kesp
