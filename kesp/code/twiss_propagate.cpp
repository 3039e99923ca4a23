// Twiss parameters, coupling and dispersion carried along a branch from one
// element, then copied to the lords.

#include "kesp/code/twiss_propagate.hpp"

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/output_mod.hpp"

namespace kesp {

void twiss_propagate_all(lat_struct& lat, int ix_branch, bool* err_flag, int ie_start, std::optional<int> ie_end,
                         bool zero_uncalculated) {
  branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  if (branch.param->particle == sim_utils::photon) return;

  const int n_track = *branch.n_ele_track;
  const int i0 = ie_start;
  const int i1 = ie_end.value_or(n_track);

  ele_struct& e0 = branch.ele[i0];
  if (e0.a.beta != 0) e0.a.gamma = (1 + e0.a.alpha * e0.a.alpha) / e0.a.beta;
  if (e0.b.beta != 0) e0.b.gamma = (1 + e0.b.alpha * e0.b.alpha) / e0.b.beta;
  mat4_t v_inv{};
  make_v_mats(e0, nullptr, &v_inv);
  const std::array<double, 4> xy = {e0.x.eta, e0.x.etap, e0.y.eta, e0.y.etap};
  std::array<double, 4> ab{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) ab[i] += v_inv[i][j] * xy[j];
  e0.a.eta = ab[0];
  e0.a.etap = ab[1];
  e0.b.eta = ab[2];
  e0.b.etap = ab[3];

  if (err_flag) *err_flag = true;

  for (int i = i0; i < i1; ++i) {
    bool err = false;
    twiss_propagate1(branch.ele[i], branch.ele[i + 1], &err);
    if (err) return;
  }

  if (zero_uncalculated) {
    auto clear = [](ele_struct& e) {
      e.a = twiss_struct{};
      e.b = twiss_struct{};
      e.x = xy_disp_struct{};
      e.y = xy_disp_struct{};
    };
    for (int i = 0; i < i0; ++i) clear(branch.ele[i]);
    for (int i = i1 + 1; i <= n_track; ++i) clear(branch.ele[i]);
  }

  if (branch.param->geometry == closed && i0 == 0 && i1 == n_track &&
      branch.ele[0].mode_flip != branch.ele[n_track].mode_flip) {
    bool err = false;
    do_mode_flip(branch.ele[n_track], &err);
    if (err)
      sim_utils::out_io(sim_utils::s_error, "twiss_propagate_all", "CANNOT MAKE FINAL FLIP STATE EQUAL TO THE INITIAL");
  }

  branch_struct& main = lat.branch[0];
  for (int i = *main.n_ele_track + 1; i <= *main.n_ele_max; ++i) {
    ele_struct& lord = main.ele[i];
    if (lord.n_slave < 1) continue;
    if (lord.lord_status != group_lord && lord.lord_status != super_lord && lord.lord_status != overlay_lord)
      continue;
    const ele_struct* slave = pointer_to_slave(lord, lord.n_slave);
    if (slave && slave->ix_branch == ix_branch) transfer_twiss(*slave, lord);
  }

  if (err_flag) *err_flag = false;
}

}  // namespace kesp
