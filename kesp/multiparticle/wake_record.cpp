// The element's wake record: sizing, and the gradient loss the short-range
// wake of a bunch causes in a linac cavity.

#include <cmath>

#include "kesp/code/wall_and_photon_tools.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

namespace {

// A list of n fresh records, numbered from 1; one already of that size keeps
// its contents.
template <class T>
void size_wake_list(sim_utils::bounded_array<T>& arr, int n) {
  if (arr.allocated && arr.size() == n) return;
  arr.lb = 1;
  arr.v.assign(static_cast<std::size_t>(n < 0 ? 0 : n), T{});
  arr.allocated = true;
}

}  // namespace

void init_wake(std::unique_ptr<wake_struct>& wake, int n_sr_long, int n_sr_trans, int n_lr_mode, int n_lr_spline,
               bool always_allocate) {
  if (n_sr_long == 0 && n_sr_trans == 0 && n_lr_mode == 0 && n_lr_spline == 0 && !always_allocate) {
    wake.reset();
    return;
  }
  if (!wake) wake = std::make_unique<wake_struct>();
  size_wake_list(wake->sr_long.mode, n_sr_long);
  size_wake_list(wake->sr_trans.mode, n_sr_trans);
  size_wake_list(wake->lr, n_lr_mode);
  size_wake_list(wake->lr_wake_spline, n_lr_spline);
}

double gradient_shift_sr_wake(const ele_struct& ele, const lat_param_struct& param) {
  if (!kesp_com.sr_wakes_on || ele.value[l] == 0) return 0;
  return ele.value[e_loss] * param.n_part * std::abs(sim_utils::charge_of(param.particle)) *
         sim_utils::e_charge / ele.value[l];
}

}  // namespace kesp
