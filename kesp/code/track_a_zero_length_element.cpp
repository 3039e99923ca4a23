// An element of zero length met by a step integrator: its edge kicks and its
// thin magnetic multipole kick, timed for an AC kicker, instead of steps.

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
  // The steering kicks belong to the element's body, which has no length here.
  offset_particle(ele, param, true, end_orb, true, false);

  fringe_edge_info_struct fringe_info;
  fringe_info.particle_at = entering_edge;
  apply_element_edge_kick(end_orb, fringe_info, ele, param, false);

  multipole_array_t a{}, b{};
  int ix_pole_max = -1;
  multipole_ele_to_ab(ele, false, ix_pole_max, a, b, magnetic_pole);
  if (ix_pole_max >= 0) {
    const double t = particle_rf_time(end_orb, ele, false, 0.0);
    ab_multipole_kicks(a, b, param.particle, ele, end_orb, magnetic_pole, ac_kicker_amp(ele, t));
  }

  fringe_info.particle_at = leaving_edge;
  apply_element_edge_kick(end_orb, fringe_info, ele, param, false);

  offset_particle(ele, param, false, end_orb, true, false);

  if (track != nullptr) save_a_step(*track, ele, param, false, end_orb, 0.0);
}

}  // namespace kesp
