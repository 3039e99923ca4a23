#include "kesp/code/g_bending_strength_from_em_field.hpp"

#include <cmath>

#include "kesp/code/em_field_calc.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

namespace {

using vec3 = std::array<double, 3>;

// -f times the part of the force q (E + beta c v x B) across the unit
// velocity v.
vec3 g_from_field(const vec3& b, const vec3& e, const vec3& v, double q, double beta, double f) {
  const double bc = beta * sim_utils::c_light;
  const vec3 vxb = {v[1] * b[2] - v[2] * b[1], v[2] * b[0] - v[0] * b[2], v[0] * b[1] - v[1] * b[0]};
  vec3 force;
  for (int i = 0; i < 3; ++i) force[i] = q * (e[i] + bc * vxb[i]);
  const double along = force[0] * v[0] + force[1] * v[1] + force[2] * v[2];
  vec3 g;
  for (int i = 0; i < 3; ++i) g[i] = -f * (force[i] - along * v[i]);
  return g;
}

}  // namespace

void g_bending_strength_from_em_field(ele_struct& ele, const lat_param_struct& param, double s_rel,
                                      const coord_struct& orbit, bool local_ref_frame, std::array<double, 3>& g,
                                      std::array<std::array<double, 3>, 3>* dg) {
  em_field_struct field;
  em_field_calc(ele, param, s_rel, orbit, local_ref_frame, field, dg != nullptr);

  const auto& vec = orbit.vec;
  const double rel_p = 1 + vec[5];
  const double vx = vec[1] / rel_p, vy = vec[3] / rel_p;
  const vec3 v_hat = {vx, vy, std::sqrt(1 - vx * vx - vy * vy)};
  // A force bends the path by F_perp / (p v): the 1/beta is needed whenever
  // the particle is not ultra-relativistic.
  const double f = 1 / (ele.value[p0c] * rel_p * orbit.beta);
  const double q = sim_utils::charge_of(param.particle);

  g = g_from_field(field.B, field.E, v_hat, q, orbit.beta, f);
  if (!dg) return;
  for (int j = 0; j < 3; ++j) {
    const vec3 db = {field.dB[0][j], field.dB[1][j], field.dB[2][j]};
    const vec3 de = {field.dE[0][j], field.dE[1][j], field.dE[2][j]};
    const vec3 col = g_from_field(db, de, v_hat, q, orbit.beta, f);
    for (int i = 0; i < 3; ++i) (*dg)[i][j] = col[i];
  }
}

}  // namespace kesp
