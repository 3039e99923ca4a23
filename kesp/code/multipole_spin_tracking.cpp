// Spin rotation through the thin kick of an element's multipoles, its
// steering kicks included as the orbit's thin kick has them: the integrated
// magnetic field at the particle, the turn of the frame by a
// Multipole's dipole kick, then each electric order in turn.

#include <cmath>

#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

void multipole_spin_rotation(const ele_struct& ele, const lat_param_struct& param, const multipole_array_t& a,
                             const multipole_array_t& b, int ix_pole_max, coord_struct& orb) {
  if (ix_pole_max < 0) return;
  const int sign_z_vel = ele.orientation * orb.direction;
  // orb is the mean of the orbit before and after the kick, but a
  // Multipole's exit momenta are in the frame its dipole turned: the mean
  // velocity is taken back into the entry frame, where the field is.
  // Otherwise the field along it is off by half that turn times the
  // gradient's field, (a gamma) k0l k1l x / 2 in the spin. Run backwards
  // the turned half is the entering one, the same half turn in the element.
  const bool turns = ele.key == multipole && (a[0] != 0 || b[0] != 0);
  // The reference's share of its mean velocity along s, by which the field
  // is divided below: its spin turns (1 + a gamma) times the frame's turn.
  const double vs_ref = turns ? std::sqrt(1 - (a[0] * a[0] + b[0] * b[0]) / 4) : 1;
  if (turns) {
    const double f = ele.orientation * rel_tracking_charge_to_mass(orb, param) * (1 + orb.vec[5]) / 2;
    orb.vec[1] -= f * b[0];
    orb.vec[3] += f * a[0];
  }
  // F = sum (b_n + i a_n) (x + i y)^n
  const double x = orb.vec[0], y = orb.vec[2];
  double f_re = b[0], f_im = a[0];
  if (x != 0 || y != 0) {
    double wr = 1, wi = 0;
    for (int n = 1; n <= ix_pole_max; ++n) {
      const double w1r = wr * x - wi * y;
      wi = wr * y + wi * x;
      wr = w1r;
      f_re += b[n] * wr - a[n] * wi;
      f_im += b[n] * wi + a[n] * wr;
    }
  }
  // Run backwards the particle comes in the turned frame and leaves in the
  // first, where the field is: out and back the spin came back turned by
  // twice (1 + a gamma) k0l, by the frame's turn taken the way out.
  const sim_utils::vec3_t frame_turn = {orb.direction * a[0], orb.direction * b[0], 0};
  if (turns && orb.direction == -1) rotate_spin(frame_turn, orb.spin);
  if (f_re != 0 || f_im != 0) {
    const double f = vs_ref * ele.value[p0c] / (sim_utils::charge_of(param.particle) * sim_utils::c_light);
    rotate_spin_given_field(orb, sign_z_vel, {f * f_im, f * f_re, 0});
  }
  // The spin is carried in the frame that the dipole kick turns; that frame
  // turns against the field's own rotation, as an Sbend's does.
  if (turns && orb.direction == 1) rotate_spin(frame_turn, orb.spin);
}

void multipole_spin_tracking(const ele_struct& ele, const lat_param_struct& param, coord_struct& orb) {
  multipole_array_t a{}, b{};
  int ix_pole_max = -1;
  const int sign_z_vel = ele.orientation * orb.direction;

  multipole_ele_to_ab(ele, false, ix_pole_max, a, b, magnetic_pole, include_kicks_all);
  // An AC kicker's field at the particle's time, as its orbit's kick takes it.
  if (ele.key == ac_kicker && ix_pole_max >= 0) {
    const double amp = ac_kicker_amp(ele, particle_rf_time(orb, ele, true, 0.0));
    for (int n = 0; n <= ix_pole_max; ++n) a[n] *= amp, b[n] *= amp;
  }
  multipole_spin_rotation(ele, param, a, b, ix_pole_max, orb);

  multipole_ele_to_ab(ele, false, ix_pole_max, a, b, electric_pole);
  const double len = ele.value[l];
  for (int n = 0; n <= ix_pole_max; ++n) {
    if (a[n] == 0 && b[n] == 0) continue;
    double ex = 0, ey = 0;
    elec_multipole_field(a[n], b[n], n, orb, ex, ey, nullptr, false);
    rotate_spin_given_field(orb, sign_z_vel, {}, {len * ex, len * ey, 0});
  }
}

}  // namespace kesp
