#include "kesp/code/match_ele_to_mat6.hpp"

#include <cmath>

#include "kesp/code/transfer_mat_from_twiss.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/matrix/determinant.hpp"

namespace kesp {

namespace {

using vec6 = std::array<double, 6>;

void make_unit(mat6_t& m) {
  m = mat6_t{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
}

void set_ends(ele_struct& rec, const ele_struct& ele, int beta_a_ix, int alpha_a_ix, int beta_b_ix, int alpha_b_ix,
              int eta_x_ix, int c11_ix, double phi_a, double phi_b) {
  const auto& v = ele.value;
  rec.name = ele.name;
  rec.a.beta = v[beta_a_ix];
  rec.a.alpha = v[alpha_a_ix];
  rec.a.phi = phi_a;
  rec.b.beta = v[beta_b_ix];
  rec.b.alpha = v[alpha_b_ix];
  rec.b.phi = phi_b;
  rec.x.eta = v[eta_x_ix];
  rec.x.etap = v[eta_x_ix + 1];
  rec.y.eta = v[eta_x_ix + 2];
  rec.y.etap = v[eta_x_ix + 3];
  rec.c_mat = {{{v[c11_ix], v[c11_ix + 1]}, {v[c11_ix + 2], v[c11_ix + 3]}}};
  rec.gamma_c = std::sqrt(1 - sim_utils::determinant(sim_utils::mview(rec.c_mat)));
}

}  // namespace

void match_ele_to_mat6(ele_struct& ele, const coord_struct& orbit_in, mat6_t& mat6, vec6& vec0, bool& err_flag,
                       const ele_struct* prev_ele, bool with_delay) {
  auto& v = ele.value;
  const bool match_end_on = v[match_end] != 0;
  const vec6 orb0 = {v[x0], v[px0], v[y0_k], v[py0], v[z0], v[pz0]};
  const vec6 orb1 = {v[x1], v[px1], v[y1_k], v[py1], v[z1], v[pz1]};

  if (!match_end_on && v[beta_a0] == 0 && v[alpha_a0] == 0 && v[beta_b0] == 0 && v[alpha_b0] == 0 &&
      v[beta_a1] == 0 && v[alpha_a1] == 0 && v[beta_b1] == 0 && v[alpha_b1] == 0) {
    make_unit(mat6);
    for (int i = 0; i < 6; ++i) vec0[i] = orb1[i] - orb0[i];
    err_flag = false;
    return;
  }

  const mat6_t mat6_in = mat6;
  const vec6 vec0_in = vec0;

  if (v[beta_a1] <= 0 || v[beta_b1] <= 0) {
    mat6 = mat6_t{};
    vec0 = vec6{};
    err_flag = true;
    kill_ele_maps(ele);
    return;
  }

  if (match_end_on) {
    if (!prev_ele) prev_ele = pointer_to_next_ele(ele, -1);
    // An element outside a branch has nothing before it: its own entrance
    // values stand.
    if (prev_ele) {
      const ele_struct& p = *prev_ele;
      v[beta_a0] = p.a.beta;
      v[alpha_a0] = p.a.alpha;
      v[beta_b0] = p.b.beta;
      v[alpha_b0] = p.b.alpha;
      v[eta_x0] = p.x.eta;
      v[etap_x0] = p.x.etap;
      v[eta_y0] = p.y.eta;
      v[etap_y0] = p.y.etap;
      v[c11_mat0] = p.c_mat[0][0];
      v[c12_mat0] = p.c_mat[0][1];
      v[c21_mat0] = p.c_mat[1][0];
      v[c22_mat0] = p.c_mat[1][1];
    }
    if (v[beta_a0] == 0 || v[beta_b0] == 0) {
      make_unit(mat6);
      vec0 = vec6{};
      err_flag = false;
      kill_ele_maps(ele);
      return;
    }
  }

  if (v[beta_a0] <= 0 || v[beta_b0] <= 0) {
    mat6 = mat6_t{};
    err_flag = true;
    kill_ele_maps(ele);
    return;
  }

  err_flag = false;
  ele_struct ele0, ele1;
  set_ends(ele0, ele, beta_a0, alpha_a0, beta_b0, alpha_b0, eta_x0, c11_mat0, 0, 0);
  set_ends(ele1, ele, beta_a1, alpha_a1, beta_b1, alpha_b1, eta_x1, c11_mat1, v[dphi_a], v[dphi_b]);

  transfer_mat_from_twiss(ele0, ele1, orb0, orb1, mat6);

  if (with_delay && v[delta_time] != 0) {
    const int species = ele.branch && ele.branch->param ? ele.branch->param->particle : lat_param_struct{}.particle;
    const double mass = sim_utils::mass_of(species);
    const double e_tot = (1 + orbit_in.vec[5]) * v[p0c] / orbit_in.beta;
    const double k = -sim_utils::c_light * mass * mass * v[p0c] * v[delta_time] / (e_tot * e_tot * e_tot);
    for (int i = 0; i < 6; ++i) mat6[i][5] += k * mat6[i][4];
  }

  for (int i = 0; i < 6; ++i) {
    double sum = 0;
    for (int j = 0; j < 6; ++j) sum += mat6[i][j] * orb0[j];
    vec0[i] = orb1[i] - sum;
  }

  if (mat6 != mat6_in || vec0 != vec0_in) kill_ele_maps(ele);
}

}  // namespace kesp
