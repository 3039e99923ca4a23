// Coordinate conversion between the kesp and vok forms. The square roots are
// written as differences without cancellation for small deviations.

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/code/element_end_tools.hpp"

#include <cmath>

#include "kesp/interface/vok_interface_taylor_work.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"

namespace kesp {

using vok_taylor_work::pt_of_pz;
using vok_taylor_work::pz_of_pt;
using vok_taylor_work::time_of_z;
using vok_taylor_work::z_of_time;

void vec_kesp_to_vok(const std::array<double, 6>& vec_in, double beta0, std::array<double, 6>& vec_out,
                     mat6_t* mat6) {
  const std::array<double, 6> v = vec_in;
  const double z = v[4], pz = v[5];
  const double ib = 1 / beta0;
  const double pt = pt_of_pz(pz, ib);
  const double T = time_of_z(z, pt, pz, ib);
  vec_out = v;
  vec_out[4] = pt;
  vec_out[5] = T;
  if (mat6 == nullptr) return;
  mat6_t& m = *mat6;
  m = {};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  const double t = std::sqrt(ib * ib + (2 + pz) * pz);
  const double b2 = beta0 * beta0;
  const double den = 1 + b2 * (2 + pz) * pz;
  m[4][4] = 0;
  m[4][5] = t * (1 + pz) * b2 / den;
  m[5][4] = -(ib + beta0 * (2 + pz) * pz / (beta0 * t + 1)) / (1 + pz);
  m[5][5] = -t * z * (b2 - 1) / ((1 + pz) * (1 + pz) * den);
}

namespace {
// Where the reference energy may change (an lcavity, whatever it gains: a gain
// below the bookkeeping's resolution, at zero crossing, must not switch the
// reference).
bool energy_may_change(const ele_struct& ele) {
  return ele.key == lcavity || ele.value[p0c] != ele.value[p0c_start];
}
}  // namespace

// A cavity's fibre times against the straight pass at the exit speed, the
// drift before its hard edge at the entrance speed, where that drift is
// tracked. That is known before the element's own reference time, which the
// bookkeeping finds by tracking the reference through the fibre.
double vok_reference_time(const ele_struct& ele) {
  // A patch's fibre times it as the bookkeeping does, its time offset with
  // its length at the exit's speed, whatever the energies.
  if ((ele.key != rfcavity && !energy_may_change(ele)) || ele.key == patch) return ele.value[delta_ref_time];
  const double d = tracking_uses_end_drifts(ele) ? (ele.value[l] - hard_edge_model_length(ele)) / 2 : 0;
  return ((ele.value[l] - d) * ele.value[e_tot] / ele.value[p0c] + d * ele.value[e_tot_start] / ele.value[p0c_start]) /
         sim_utils::c_light;
}

// z against the element's own reference time, where that is not the
// straight pass's: an rfcavity's reference crosses at zero phase, gaining and
// losing along the standing wave, and so slips. Until the bookkeeping has
// found that time (zero), or without voltage, the maps time the element as
// the straight pass.
double vok_z_shift(const ele_struct& ele) {
  const bool slips = ele.key == rfcavity && ele.is_on && ele.value[voltage] != 0 && ele.value[delta_ref_time] != 0;
  if (!slips && !energy_may_change(ele)) return 0;
  return sim_utils::c_light * (ele.value[delta_ref_time] - vok_reference_time(ele));
}

namespace {

// The thin bend of a Multipole's k0l: its bend knl (0 if none), its tilt and
// the frame's turn as a rotation vector of the spin.
struct thin_bend {
  double knl = 0, c = 1, s = 0;
  sim_utils::vec3_t frame{};
};

thin_bend thin_bend_of(const ele_struct& ele, int species, int ref_species) {
  thin_bend tb;
  if (ele.key != multipole || !ele.is_on) return tb;
  int ix_max = -1;
  multipole_array_t knl{}, tilt{};
  multipole_ele_to_kt(ele, true, ix_max, knl, tilt);
  if (ix_max < 0 || knl[0] == 0) return tb;
  const double f = ele.orientation * rel_tracking_charge_to_mass(species, ref_species);
  tb.knl = f * knl[0];
  tb.c = std::cos(tilt[0]);
  tb.s = std::sin(tilt[0]);
  // The library turns the spin by the kick over the mean of 1/ps before and
  // after it; the frame turns as the reference's velocity does by that
  // reckoning, so that the spin keeps to its orbit. By the kick alone it
  // was off by (1 + a gamma) k0l^3 / 4. Its axis is the orbit's turn's
  // above, in the lab's frame with the element's tilt: without the tilt it
  // was 4.6e-5 off for k0l 1e-3 and tilt 0.1.
  const double k = std::abs(knl[0]), f_turn = k < 1 ? (1 + 1 / std::sqrt(1 - k * k)) / 2 : 1;
  tb.frame = {-f_turn * knl[0] * tb.s, f_turn * knl[0] * tb.c, 0};
  return tb;
}

// dst += f src, term by term.
void add_scaled(taylor_struct& dst, const taylor_struct& src, double f) {
  if (f == 0) return;
  for (const taylor_term_struct& t : src.term.v) add_taylor_term(dst, f * t.coef, t.exponent);
}

}  // namespace

void thin_bend_after_fibre(const ele_struct& ele, const lat_param_struct& param, coord_struct& orb) {
  const thin_bend tb = thin_bend_of(ele, orb.species, param.particle);
  if (tb.knl == 0) return;
  auto& v = orb.vec;
  const double k = orb.direction * tb.knl;
  v[1] += tb.c * k * (1 + v[5]);
  v[3] += tb.s * k * (1 + v[5]);
  v[4] -= k * (tb.c * v[0] + tb.s * v[2]);
  if (kesp_com.spin_tracking_on) rotate_spin(tb.frame, orb.spin);
}

void thin_bend_after_fibre(const ele_struct& ele, const lat_param_struct& param, std::array<taylor_struct, 6>& orbital,
                           std::array<taylor_struct, 4>* spin) {
  const thin_bend tb = thin_bend_of(ele, default_tracking_species(param), param.particle);
  if (tb.knl == 0) return;
  const std::array<int, 6> one{};
  const std::array<taylor_struct, 6> in = orbital;
  add_taylor_term(orbital[1], tb.c * tb.knl, one);
  add_scaled(orbital[1], in[5], tb.c * tb.knl);
  add_taylor_term(orbital[3], tb.s * tb.knl, one);
  add_scaled(orbital[3], in[5], tb.s * tb.knl);
  add_scaled(orbital[4], in[0], -tb.knl * tb.c);
  add_scaled(orbital[4], in[2], -tb.knl * tb.s);
  if (spin == nullptr || !(*spin)[0].term.allocated) return;
  // The frame's turn after the map's: q = q_frame q_map, linear in q_map.
  const sim_utils::quat_t a = sim_utils::omega_to_quat(tb.frame);
  const std::array<taylor_struct, 4> q = *spin;
  for (int i = 0; i < 4; ++i) {
    init_taylor_series((*spin)[i], 0);
    (*spin)[i].ref = q[i].ref;
  }
  const double m[4][4] = {{a[0], -a[1], -a[2], -a[3]},
                          {a[1], a[0], -a[3], a[2]},
                          {a[2], a[3], a[0], -a[1]},
                          {a[3], -a[2], a[1], a[0]}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) add_scaled((*spin)[i], q[j], m[i][j]);
}

void vec_vok_to_kesp(const std::array<double, 6>& vec_in, double beta0, std::array<double, 6>& vec_out,
                     mat6_t* mat6, int* state) {
  if (state != nullptr) *state = alive;
  const std::array<double, 6> v = vec_in;
  const double pt = v[4], T = v[5];
  const double ib = 1 / beta0;
  const double g = 1 + pt * pt + 2 * pt * ib;
  if (g <= 0) {
    if (state != nullptr) *state = lost_z_aperture;
    return;
  }
  const double pz = pz_of_pt(pt, ib);
  const double z = z_of_time(T, pz, pt, ib);
  vec_out = v;
  vec_out[4] = z;
  vec_out[5] = pz;
  if (mat6 == nullptr) return;
  mat6_t& m = *mat6;
  m = {};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  const double t = std::sqrt(2 * pt * ib + 1 + pt * pt);
  const double u = 1 + pt * beta0;
  const double w = 2 * pt + beta0 + pt * pt * beta0;
  m[4][4] = T * t * beta0 * (beta0 * beta0 - 1) / (u * u * w);
  m[4][5] = -((2 + pt * beta0) * pt / ((1 + t) * beta0) + 1) / (pt + ib);
  m[5][4] = t * u / w;
  m[5][5] = 0;
}

void sigma_mat_vok_to_kesp(const mat6_t& sigma_vok, double a, mat6_t& sigma_kesp) {
  const mat6_t in = sigma_vok;
  mat6_t& out = sigma_kesp;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) out[i][j] = in[i][j];
    out[i][4] = a * in[i][5];
    out[4][i] = a * in[5][i];
    out[i][5] = in[i][4] / a;
    out[5][i] = in[4][i] / a;
  }
  out[4][4] = a * a * in[5][5];
  out[5][5] = in[4][4] / (a * a);
  out[4][5] = in[4][5];
  out[5][4] = in[5][4];
}

}  // namespace kesp
