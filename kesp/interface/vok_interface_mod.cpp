// Coordinate conversion between the kesp and vok forms. The square roots are
// written as differences without cancellation for small deviations.

#include "kesp/interface/vok_interface_mod.hpp"

#include <cmath>

#include "kesp/interface/vok_interface_taylor_work.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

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
bool reference_energy_changes(const ele_struct& ele) { return ele.value[p0c] != ele.value[p0c_start]; }
}  // namespace

double vok_reference_time(const ele_struct& ele) {
  if (!reference_energy_changes(ele)) return ele.value[delta_ref_time];
  return ele.value[l] * ele.value[e_tot] / (ele.value[p0c] * sim_utils::c_light);
}

double vok_z_shift(const ele_struct& ele) {
  if (!reference_energy_changes(ele)) return 0;
  return sim_utils::c_light * (ele.value[delta_ref_time] - vok_reference_time(ele));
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
