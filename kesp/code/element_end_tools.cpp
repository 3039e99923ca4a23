#include "kesp/code/element_end_tools.hpp"

#include <cmath>
#include <vector>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

void stop_if_asked() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

int element_end_detail::bad_physical_ele_end(int track_end, int track_direction, int ele_orientation) {
  const int od = track_direction * ele_orientation;
  if (od == 1 || od == -1) {
    sim_utils::out_io(sim_utils::s_fatal, "physical_ele_end", "BAD TRACK_END: \\i0\\ ", track_end);
  } else {
    sim_utils::out_io(sim_utils::s_fatal, "physical_ele_end", "BAD ELEMENT ORIENTATION: \\2i4\\ ",
                      sim_utils::out_io_nums{.i_array = std::vector<int>{ele_orientation, track_direction}});
  }
  stop_if_asked();
  return track_end;
}

int stream_ele_end(int physical_end, int ele_orientation) {
  if (physical_end != entrance_end && physical_end != exit_end) return physical_end;
  if (ele_orientation == 1) return physical_end == entrance_end ? upstream_end : downstream_end;
  if (ele_orientation == -1) return physical_end == entrance_end ? downstream_end : upstream_end;
  sim_utils::out_io(sim_utils::s_fatal, "stream_ele_end", "BAD ELEMENT ORIENTATION: \\i0\\ ", ele_orientation);
  stop_if_asked();
  return physical_end;
}

void set_fringe_on_off(double& fringe_at, int ele_end, int on_or_off) {
  constexpr int off = 1, on = 2;
  if ((ele_end != entrance_end && ele_end != exit_end) || (on_or_off != off && on_or_off != on)) {
    // Reported before the stop, so that a bad call does not end the run without a word.
    sim_utils::out_io(sim_utils::s_fatal, "set_fringe_on_off", "BAD END OR SWITCH: \\2i4\\ ",
                      sim_utils::out_io_nums{.i_array = std::vector<int>{ele_end, on_or_off}});
    stop_if_asked();
    return;
  }

  const int other = ele_end == entrance_end ? exit_end : entrance_end;
  const long at = std::lround(fringe_at);
  if (on_or_off == on) {
    if (at == no_end) fringe_at = ele_end;
    else if (at == other) fringe_at = both_ends;
  } else {
    if (at == both_ends) fringe_at = other;
    else if (at == ele_end) fringe_at = no_end;
  }
}

bool particle_is_moving_backwards(const coord_struct& orbit) { return orbit.state == alive && orbit.direction == -1; }

double rel_tracking_charge(const coord_struct& orbit, const lat_param_struct& param) {
  if (orbit.species == sim_utils::photon || param.particle == sim_utils::photon) return 0;
  const int q_ref = sim_utils::charge_of(param.particle);
  return q_ref == 0 ? 0 : static_cast<double>(sim_utils::charge_of(orbit.species)) / q_ref;
}

void angle_to_canonical_coords(coord_struct& orbit) {
  const double rp = 1 + orbit.vec[5];
  orbit.vec[1] *= rp;
  orbit.vec[3] *= rp;
}

void canonical_to_angle_coords(coord_struct& orbit) {
  const double rp = 1 + orbit.vec[5];
  orbit.vec[1] /= rp;
  orbit.vec[3] /= rp;
}

void convert_particle_coordinates_s_to_t(coord_struct& orbit, double s_body, int ele_orientation, double* z_saved) {
  auto& v = orbit.vec;
  if (z_saved) *z_saved = v[4];
  const double rp = 1 + v[5];
  const double ps2 = rp * rp - v[1] * v[1] - v[3] * v[3];
  double ps = 0;
  if (ps2 < 0) orbit.state = lost_z_aperture;  // no longitudinal motion left: no square root to take
  else ps = std::sqrt(ps2);
  const double p0c = orbit.p0c;
  v = {v[0], v[1] * p0c, v[2], v[3] * p0c, s_body, orbit.direction * ele_orientation * p0c * ps};
}

void convert_particle_coordinates_t_to_s(coord_struct& orbit, double z_restore, const ele_struct& ele,
                                         double* s_saved) {
  auto& v = orbit.vec;
  if (s_saved) *s_saved = v[4];
  const double ps = ele.orientation * v[5];
  if (ps > 0) orbit.direction = 1;
  else if (ps < 0) orbit.direction = -1;
  const double p0c = orbit.p0c;
  const double p = std::sqrt(v[1] * v[1] + v[3] * v[3] + v[5] * v[5]);
  v = {v[0], v[1] / p0c, v[2], v[3] / p0c, z_restore, p / p0c - 1};
}

}  // namespace kesp
