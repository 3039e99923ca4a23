// One-turn quantities at an element on its branch's tracking layout:
// equilibrium emittances from the radiation normal form, and the one-turn
// Taylor map.

#include <array>
#include <span>

#include "kesp/interface/vok_interface_taylor.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/interface/vok_normal_scope.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/misc/utilities_mod.hpp"
#include "vok/complex/c_tpsa.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_seeded_probe.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace {

namespace ct = vok::c_tpsa;
namespace vss = vok::s_status;
using vok_normal_detail::kesp_units_scope;
using vok_normal_detail::work_c_normal_form;

using ct::seeded_probe;

// Without the branch's layouts there is no fibre to start from: reported
// (stop on error honoured) instead of followed.
bool fibre_missing(const vok::fibre* f, const char* routine, const ele_struct& ele) {
  if (f != nullptr) return false;
  sim_utils::out_io(sim_utils::s_error, routine, "NO FIBRE ASSOCIATED WITH ELEMENT: " + ele.name);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return true;
}

bool branch_rf_on(const ele_struct& ele) {
  const branch_struct* branch = pointer_to_branch_given_ele(ele);
  return branch != nullptr && rf_is_on(*branch);
}

}  // namespace

void vok_emit_calc(const ele_struct& ele, normal_modes_struct& norm_mode, mat6_t& sigma_mat,
                   coord_struct& closed_orb) {
  if (!branch_rf_on(ele)) {
    sim_utils::out_io(sim_utils::s_error, "vok_emit_calc", "RF is not on! Cannot compute emittances in VOK.");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  vok::fibre* ref = ele.vok_fibre != nullptr ? pointer_to_vok_ref_fibre(ele) : nullptr;
  if (fibre_missing(ref, "vok_emit_calc", ele)) return;
  const kesp_units_scope scope(true);
  vss::internal_state state = vss::default_k - vss::nocavity + vss::radiation;
  vok::s_fitting_new::find_orbit_layout_noda_object(closed_orb.vec, state, 1e-8, std::nullopt, ref);
  state = state + vss::envelope;
  vss::init_all(state, 1, 0);
  {
    ct::work_map one_turn;
    work_c_normal_form nf;
    {
      seeded_probe p(closed_orb.vec);
      vok::vok_spin::track_node_layout_flag_pr_t12_p(p.xs, state, ref);
      ct::equal_c_map_ray8(one_turn.m, p.xs);
    }
    double loss = 0, relative_loss = 0;
    vok::s_family::get_loss(*ref->parent_layout, loss, relative_loss);
    norm_mode.e_loss = 1e9 * loss;
    ct::c_normal(one_turn.m, nf.x);
    init_coord2(closed_orb, closed_orb, &ele, downstream_end);
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j) sigma_mat[i][j] = nf.x.sigma_b[i][j].real();
    anormal_mode_struct* modes[] = {&norm_mode.a, &norm_mode.b, &norm_mode.z};
    for (std::size_t k = 1; k <= 3; ++k) {
      modes[k - 1]->tune = nf.x.tune[k];
      modes[k - 1]->alpha_damp = nf.x.damping[k];
      modes[k - 1]->emittance = nf.x.emittance[k];
    }
  }
}

void vok_one_turn_map_at_ele(const ele_struct& ele, std::array<taylor_struct, 6>& orb_map,
                             std::array<taylor_struct, 4>* spin_map, std::optional<double> pz,
                             std::optional<int> order) {
  if (fibre_missing(ele.vok_fibre, "vok_one_turn_map_at_ele", ele)) return;
  const bool spin = spin_map != nullptr && kesp_com.spin_tracking_on;
  vss::internal_state state = branch_rf_on(ele) ? vss::default_k - vss::nocavity : vss::default_k + vss::nocavity;
  if (spin) state = state + vss::spin;
  const kesp_units_scope scope(true);
  vss::s_init(state, sim_utils::integer_option(vok_com.order_in_force, order), 0);
  std::array<double, 6> orbit{};
  if (pz) orbit[5] = *pz;
  vok::fibre* start = pointer_to_vok_ref_fibre(ele);
  vok::s_fitting_new::find_orbit_layout_noda_object(orbit, state, 1e-5, std::nullopt, start);
  seeded_probe p(orbit);
  vok::vok_spin::track_node_layout_flag_pr_t12_p(p.xs, state, start);
  for (std::size_t i = 0; i < 6; ++i) orb_map[i].ref = orbit[i];
  kesp_taylor_equal_real_8(orb_map, p.xs.orbit);
  if (spin) kesp_taylor_equal_real_8(*spin_map, p.xs.quat.x);
}

}  // namespace kesp
