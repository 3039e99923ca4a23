// An element of zero length met by a step integrator: its edge kicks and its
// thin magnetic multipole kick with its steering, timed for an AC kicker,
// instead of steps.

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/multipole_mod.hpp"

namespace kesp {

void track_a_zero_length_element(const coord_struct& start_orb, ele_struct& ele, const lat_param_struct& param,
                                 coord_struct& end_orb, bool& /*err_flag*/, track_struct* track) {
  if (track != nullptr) save_a_step(*track, ele, param, false, start_orb, 0.0);

  end_orb = start_orb;
  // The integrators carry the spin themselves: here it turns with the thin
  // kick, as the standard method's spin does.
  const bool set_spin = ele.spin_tracking_method == tracking && kesp_com.spin_tracking_on;
  // The steering is part of the thin kick below, as in the standard body.
  offset_particle(ele, param, true, end_orb, true, false, true, std::nullopt, nullptr, set_spin);

  fringe_edge_info_struct fringe_info;
  fringe_info.particle_at = entering_edge;
  apply_element_edge_kick(end_orb, fringe_info, ele, param, set_spin);

  multipole_array_t a{}, b{};
  int ix_pole_max = -1;
  multipole_ele_to_ab(ele, false, ix_pole_max, a, b, magnetic_pole, include_kicks_all);
  if (ix_pole_max >= 0) {
    const double t = particle_rf_time(end_orb, ele, false, 0.0);
    const double amp = ac_kicker_amp(ele, t);
    const coord_struct before = end_orb;
    ab_multipole_kicks(a, b, param.particle, ele, end_orb, magnetic_pole, amp);
    if (set_spin && amp != 0) {
      coord_struct mean = end_orb;
      for (int i = 0; i < 6; ++i) mean.vec[i] = (before.vec[i] + end_orb.vec[i]) / 2;
      for (int i = 0; i <= ix_pole_max; ++i) {
        a[i] *= amp;
        b[i] *= amp;
      }
      multipole_spin_rotation(ele, param, a, b, ix_pole_max, mean);
      end_orb.spin = mean.spin;
    }
  }

  fringe_info.particle_at = leaving_edge;
  apply_element_edge_kick(end_orb, fringe_info, ele, param, set_spin);

  offset_particle(ele, param, false, end_orb, true, false, true, std::nullopt, nullptr, set_spin);

  if (track != nullptr) save_a_step(*track, ele, param, false, end_orb, 0.0);
}

}  // namespace kesp
