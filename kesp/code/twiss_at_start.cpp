// Periodic Twiss parameters at the start of a branch from the product of its
// element matrices, taken with the RF cavities off.

#include "kesp/code/twiss_at_start.hpp"

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/twiss_decouple.hpp"

namespace kesp {

void twiss_at_start(lat_struct& lat, int* status, int ix_branch) {
  branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  const int n_track = *branch.n_ele_track;

  mat4_t t0{};
  for (int i = 0; i < 4; ++i) t0[i][i] = 1;
  std::array<double, 4> eta{};
  double z56 = 0;

  sim_utils::bounded_array<double> saved_on;
  set_on_off(rfcavity, lat, save_and_off_switch, nullptr, true, ix_branch, &saved_on);

  for (int n = 1; n <= n_track; ++n) {
    const mat6_t& m = branch.ele[n].mat6;
    for (int j = 0; j < 4; ++j) z56 += m[4][j] * eta[j];
    z56 += m[4][5];
    std::array<double, 4> eta_new{};
    mat4_t t_new{};
    for (int i = 0; i < 4; ++i) {
      eta_new[i] = m[i][5];
      for (int j = 0; j < 4; ++j) {
        eta_new[i] += m[i][j] * eta[j];
        double s = 0;
        for (int k = 0; k < 4; ++k) s += m[i][k] * t0[k][j];
        t_new[i][j] = s;
      }
    }
    eta = eta_new;
    t0 = t_new;
  }

  set_on_off(rfcavity, lat, restore_switch, nullptr, true, ix_branch, &saved_on);

  // The z row keeps the map symplectic with the dispersion column.
  mat6_t mat6{};
  for (int i = 0; i < 6; ++i) mat6[i][i] = 1;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) mat6[i][j] = t0[i][j];
    mat6[i][5] = eta[i];
  }
  const std::array<double, 4> w = {-eta[1], eta[0], -eta[3], eta[2]};
  for (int j = 0; j < 4; ++j) {
    double s = 0;
    for (int i = 0; i < 4; ++i) s += w[i] * t0[i][j];
    mat6[4][j] = s;
  }
  mat6[4][5] = z56;
  branch.param->t1_no_rf = mat6;

  // Without tracked elements there is no entrance orbit: take the zero orbit.
  std::array<double, 6> orb0{};
  if (n_track >= 1) orb0 = branch.ele[1].mat6_orb_in.vec;

  ele_struct& ele0 = branch.ele[0];
  int st = ok;
  twiss_from_mat6(mat6, orb0, ele0, branch.param->stable, branch.param->unstable_factor, st, true);
  if (status) *status = st;

  lat.a.tune = ele0.a.phi;
  lat.b.tune = ele0.b.phi;
  ele0.a.phi = 0;
  ele0.b.phi = 0;
  lat.a.stable = st == ok;
  lat.b.stable = st == ok;
}

}  // namespace kesp
