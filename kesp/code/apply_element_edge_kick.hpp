#pragma once
// What happens to a particle at a face of an element: fringe fields of bends,
// quadrupoles, solenoids and multipoles, the electric longitudinal fringe,
// the potential step of electrostatic and RF elements, the RF coupler kick
// and the matching spin rotation.

#include <functional>
#include <optional>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// The next fringe edge of a step integrator, as the edge finder and the edge
// kicks share it. hard_location is an index into location (-1: none).
struct fringe_edge_info_struct {
  ele_struct* hard_ele = nullptr;
  double s_edge_body = 0;
  double ds_edge = 0;
  int particle_at = 1;
  int hard_location = -1;
  std::vector<int> location;
};

// The kicks at track edge fringe_info.particle_at of track_ele. With
// fringe_info.hard_ele set (step integrators) the kicks are those of that
// element (track_ele or one of its lords) at s_edge_body, and its location
// entry moves on; track_ele's FRINGE_AT and orientation decide whether
// anything acts. Solenoids pass that gate at both ends; apply_sol_fringe
// switches their fringe. rf_time replaces the particle's RF clock.
void apply_element_edge_kick(coord_struct& orb, fringe_edge_info_struct& fringe_info, const ele_struct& track_ele,
                             const lat_param_struct& param, bool track_spin, mat6_t* mat6 = nullptr,
                             bool make_matrix = false, std::optional<double> rf_time = std::nullopt,
                             bool apply_sol_fringe = true);

// The potential step of ele's electric multipoles alone at track edge
// particle_at (in the body frame, the orbit only), for the bodies that kick
// by those multipoles between faces of their own: a static field gives the
// energy back only if its potential is stepped onto at the entrance and off
// at the exit. FRINGE_AT gates it as every face. exact_bend false takes a
// bend's straight expansion, for a body that kicks by it.
void electric_multipole_potential_step(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param,
                                       int particle_at, bool exact_bend = true, mat6_t* mat6 = nullptr,
                                       bool make_matrix = false);

// The field of a cavity face just inside it, in the body's frame: ez (V/m)
// and bz (T), and dez_dt (V/m/s), the rate of ez in time, for the face's
// energy. The rest is read only for the matrix: the slopes across (d/dx,
// d/dy) and in time of the fields the kick reads.
struct cavity_face_field {
  double ez = 0, bz = 0, dez_dt = 0;
  double dez_dx = 0, dez_dy = 0, dbz_dx = 0, dbz_dy = 0;
  double dbz_dt = 0, d2ez_dt2 = 0, d2ez_dt_dx = 0, d2ez_dt_dy = 0;
  // The slope along s inside the face (body s), and its rate.
  double dez_ds = 0, d2ez_ds_dt = 0;
};

// The face's field from field_at(dt, with_slopes), the field at the
// particle's RF clock plus dt; the rates in time are central differences of
// one part in 1e5 of a period (relative error below 1e-9; the second rate,
// for the matrix, below 1e-10). Slopes only with make_matrix.
cavity_face_field cavity_face_field_of(const std::function<em_field_struct(double, bool)>& field_at,
                                       double rf_frequency, bool make_matrix);

// The face of a field along s met at track edge particle_at of an element of
// the given orientation: the transverse fields of the step, -r/2 of it, kick
// the orbit and, with do_spin, turn the spin (in the body's frame). Every
// cavity face goes through here, so the step is one whichever way and
// whatever charge crosses it: the electric part follows orientation times
// direction. The electric impulse is taken over the crossing's time (1/beta
// of its kick per p0c), with the energy r^2/(4 v) dez_dt and the lag that
// make the face symplectic. With make_matrix mat6 takes the kick's matrix,
// the field's clock being -z/(beta c).
void cavity_face_kick(coord_struct& orb, int particle_at, int orientation, const cavity_face_field& field,
                      bool do_spin, mat6_t* mat6 = nullptr, bool make_matrix = false);

// Whether the fringe of ele acts at track edge particle_at for this particle.
bool fringe_here(const ele_struct& ele, const coord_struct& orbit, int particle_at);

}  // namespace kesp
