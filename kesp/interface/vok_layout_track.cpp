// Particles and closed orbits through a branch's ring in the Taylor tracking
// library, handed back as kesp coordinates at every element exit.

#include <array>
#include <vector>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace {

namespace vss = vok::s_status;

// What track_all reports for a particle that got through.
constexpr int got_through = -9;

// The fibre at which element i ends, past its exit drift.
vok::fibre* end_fibre(branch_struct& branch, int i) { return pointer_to_vok_ref_fibre(branch.ele[i]); }

// orbit(i) from the vok vector x at the exit of element i, the entrance of
// the fibre end; false when the energy is below the rest energy (the particle
// is then marked lost). x is still in the reference it arrives with: end's
// own, of the next element's energy, is taken only by end's patch.
bool set_from_vok(coord_struct& orb, const std::array<double, 6>& x, const vok::fibre& end, const ele_struct& ele) {
  std::array<double, 6> v{};
  int state = alive;
  vec_vok_to_kesp(x, vok_beta0_reaching(end), v, nullptr, &state);
  if (state != alive) {
    orb.state = state;
    return false;
  }
  init_coord1(orb, v, &ele, downstream_end);
  return true;
}

}  // namespace

void vok_track_all(branch_struct& branch, std::vector<coord_struct>& orbit, int* track_state, bool* err_flag) {
  if (track_state) *track_state = got_through;
  if (err_flag) *err_flag = true;

  coord_struct& o0 = orbit[0];
  if (o0.state == not_set) {
    const std::array<double, 6> vec = o0.vec;
    init_coord1(o0, vec, &branch.ele[0], downstream_end);
  }
  const ele_struct& ele0 = branch.ele[0];
  std::array<double, 6> x{};
  vec_kesp_to_vok(o0.vec, ele0.value[p0c] / ele0.value[e_tot], x);
  // With spin tracking the probe carries the spin's turn from the start.
  const bool spin = kesp_com.spin_tracking_on;
  const vss::internal_state state = spin ? vss::default_k + vss::spin0 : vss::default_k;
  vok::tree_element_module::probe p;
  if (spin) {
    vok::tree_element_module::equal_probe_real6(p, x);
    p.spin_as_quaternion = true;
    p.quat.x = {1, 0, 0, 0};
  }

  lat_param_struct& param = *branch.param;
  const auto stop_at = [&](int i) {
    if (track_state) *track_state = i;
  };
  for (int i = 1; i <= *branch.n_ele_track; ++i) {
    coord_struct& orb = orbit[static_cast<std::size_t>(i)];
    const ele_struct& ele = branch.ele[i];
    orb = orbit[static_cast<std::size_t>(i - 1)];
    check_aperture_limit(orb, ele, entering_edge, param);
    if (orb.state != alive) return stop_at(i);
    if (i == 1 && !has_vok_image(o0.vec)) {
      // Lost at vok's entry conversion, a loss vok clears at its first node.
      orb.state = lost;
      return stop_at(i);
    }

    vok::fibre* end = end_fibre(branch, i);
    if (spin) {
      vok::vok_spin::track_node_layout_flag_pr_t12_r(p, state, end_fibre(branch, i - 1), end);
      x = p.orbit;
    } else {
      vok::vok_spin::track_layout_flag_spint12r_x(x, state, end_fibre(branch, i - 1), end);
    }
    // A loss inside the integrator is a loss of the particle, and the
    // library is made usable again for the next one.
    int vok_state = alive;
    vok::fibre* lost_at = nullptr;
    vok_check_for_lost_particle(vok_state, lost_at, true);
    if (vok_state != alive) {
      orb.state = lost;
      return stop_at(i);
    }
    if (!set_from_vok(orb, x, *end, ele)) return stop_at(i);
    if (spin) orb.spin = sim_utils::rotate_vec_given_quat({p.quat.x[0], p.quat.x[1], p.quat.x[2], p.quat.x[3]}, o0.spin);

    check_aperture_limit(orb, ele, leaving_edge, param);
    if (orb.state != alive) return stop_at(i);
  }
  if (err_flag) *err_flag = false;
}

void vok_closed_orbit_calc(branch_struct& branch, std::vector<coord_struct>& closed_orb,
                           std::optional<bool> radiation_damping_on) {
  const vss::internal_state state = radiation_damping_on.value_or(kesp_com.radiation_damping_on)
                                        ? vss::default_k + vss::radiation
                                        : vss::default_k - vss::radiation;
  reallocate_coord_n(closed_orb, *branch.n_ele_max);

  vok::fibre* start = end_fibre(branch, 0);
  std::array<double, 6> x{};
  vok::s_fitting_new::find_orbit_layout_noda_object(x, state, 1e-7, std::nullopt, start);
  int vok_state = alive;
  vok::fibre* lost_at = nullptr;
  vok_check_for_lost_particle(vok_state, lost_at, true);
  if (vok_state != alive) {
    sim_utils::out_io(sim_utils::s_error, "vok_closed_orbit_calc", "CLOSED ORBIT SEARCH FAILED.");
    return;
  }
  if (!set_from_vok(closed_orb[0], x, *start, branch.ele[0])) return;

  for (int i = 1; i <= *branch.n_ele_track; ++i) {
    vok::fibre* end = end_fibre(branch, i);
    vok::vok_spin::track_layout_flag_spint12r_x(x, state, end_fibre(branch, i - 1), end);
    if (!set_from_vok(closed_orb[static_cast<std::size_t>(i)], x, *end, branch.ele[i])) return;
  }
}

void vok_check_for_lost_particle(int& state, vok::fibre*& lost_at, bool do_reset) {
  if (vok::precision_constants::check_stable) {
    state = alive;
    return;
  }
  state = lost;
  lost_at = vok::definition::lost_fibre;
  if (do_reset) vok::definition::reset_aperture_flag();
}

}  // namespace kesp
