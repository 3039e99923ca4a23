// Closed orbits and linear maps of a branch's ring computed by the Taylor
// tracking library, optionally restated in kesp coordinates.

#include <array>
#include <optional>
#include <vector>

#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/mat_product.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/optics/s_fitting_new.hpp"
#include "vok/tracking/s_status.hpp"

namespace kesp {

namespace {

namespace vss = vok::s_status;
using maps_t = bool (*)(vok::fibre*, const vss::internal_state&, const std::array<double, 6>&);

// The orbit in place in kesp coordinates; with jacobian, its Jacobian.
void orbit_to_kesp(std::vector<double>& orbit, double beta0, mat6_t* jacobian) {
  std::array<double, 6> v{};
  for (int i = 0; i < 6; ++i) v[static_cast<std::size_t>(i)] = orbit[static_cast<std::size_t>(i)];
  vec_vok_to_kesp(v, beta0, v, jacobian);
  for (int i = 0; i < 6; ++i) orbit[static_cast<std::size_t>(i)] = v[static_cast<std::size_t>(i)];
}

// The maps are computed at order 1: the packages go back to the order in
// force, or later element maps would come out linear.
void restore_taylor_order() {
  if (vok_com.order_in_force == 0) return;
  if (vok_com.spin_maps_on) {
    vss::init_all(vss::default_k, vok_com.order_in_force, 0);
  } else {
    vss::s_init(vss::default_k, vok_com.order_in_force, 0);
    spin_init_needed = true;
  }
}

// The element walk with the orbit passed by value, as the one-turn walk's type.
bool linear_one_magnet_maps(vok::fibre* f1, const vss::internal_state& state, const std::array<double, 6>& closed) {
  return vok::s_fitting_new::detail::linear_one_magnet_maps_about(f1, state, closed);
}

// The library's linear-map computation (compute_linear_one_turn_maps and its
// element twin), its orbit search made on its own first: the map walk resets
// the library's loss flag at every step, so a failed search is seen only
// before it.
void linear_maps(branch_struct& branch, bool convert_to_kesp, std::optional<double> pz, maps_t maps,
                 bool exit_orbit, const char* who) {
  vok::fibre* start = branch.ele[1].vok_fibre;
  std::array<double, 6> closed{};
  if (pz) closed[static_cast<std::size_t>(4 + vok::precision_constants::ndpt_kesp)] = *pz;
  vok::s_fitting_new::find_orbit_layout_noda_object(closed, vss::default_k, 1e-8, std::nullopt, start);
  const bool found = vok::precision_constants::check_stable;
  if (found) maps(start, vss::default_k, closed);
  restore_taylor_order();
  if (!found || !vok::precision_constants::check_stable) {
    sim_utils::out_io(sim_utils::s_error, who, "CLOSED ORBIT SEARCH FAILED.");
    vok::definition::reset_aperture_flag();
    return;
  }
  if (!convert_to_kesp) return;

  // A fibre's entrance orbit is still in the reference it arrives with, its
  // entrance energy patch not yet taken; its exit orbit is in the one the
  // next fibre is entered with. An element's matrix joins the two, each
  // with the Jacobian at its own orbit.
  // A one-turn matrix ends a turn later: where the search closes the
  // transverse orbit alone, T has moved on by the turn's slip, which the
  // library's orbit at the start fibre, left at the turn's end, holds.
  const auto t_slot = static_cast<std::size_t>(5 - vok::precision_constants::ndpt_kesp);
  const double slip = exit_orbit ? 0 : start->info_block->vector_a[t_slot] - closed[t_slot];
  vok::fibre* f = start;
  const int n = start->parent_layout->n.value_or(0);
  for (int k = 0; k < n; ++k, f = f->next) {
    vok::info& info = *f->info_block;
    mat6_t c{}, c_inv{};
    mat6_t c_out{};
    if (exit_orbit) {
      orbit_to_kesp(info.vector_a, vok_beta0_reaching(*f), &c);
      orbit_to_kesp(info.vector_b, vok_beta0_reaching(*f->next), &c_out);
    } else {
      std::vector<double> entrance = info.vector_a, turned = info.vector_a;
      if (f == start) {
        entrance[t_slot] -= slip;
      } else {
        turned[t_slot] += slip;
      }
      const double beta0 = vok_beta0_reaching(*f);
      orbit_to_kesp(entrance, beta0, &c);
      orbit_to_kesp(turned, beta0, &c_out);
      orbit_to_kesp(info.vector_a, beta0, nullptr);
    }
    bool ok = true;
    sim_utils::mat_inverse(sim_utils::mview(std::as_const(c)), sim_utils::mview(c_inv), &ok, true);
    if (!ok) {
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      continue;
    }
    *info.matrix = sim_utils::mat_product(sim_utils::mat_product(c_out, *info.matrix), c_inv);
  }
}

}  // namespace

void vok_one_turn_mat_and_closed_orbit_calc(branch_struct& branch, bool convert_to_kesp, std::optional<double> pz) {
  linear_maps(branch, convert_to_kesp, pz, vok::s_fitting_new::detail::linear_one_turn_maps_about, false,
              "vok_one_turn_mat_and_closed_orbit_calc");
}

void vok_transfer_mat_and_closed_orbit_calc(branch_struct& branch, bool convert_to_kesp, std::optional<double> pz) {
  linear_maps(branch, convert_to_kesp, pz, linear_one_magnet_maps, true,
              "vok_transfer_mat_and_closed_orbit_calc");
}

}  // namespace kesp
