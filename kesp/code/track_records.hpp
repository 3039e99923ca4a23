#pragma once
// The path of one particle through one element, point by point, as the
// stepping integrators save it, and the cubic through an element's end
// orbits.

#include <array>
#include <optional>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// One saved point. A fresh point holds the default particle and zeros.
struct track_point_struct {
  double s_body = 0;  // position in the body from the entrance, m
  coord_struct orb;
  em_field_struct field;
  std::array<double, 6> vec0{};
  mat6_t mat6{};
  friend bool operator==(const track_point_struct&, const track_point_struct&) = default;
};

// Points from index 0; an empty `pt` has never been allocated. A caller
// empties the record by setting n_pt to -1; the storage stays.
struct track_struct {
  std::vector<track_point_struct> pt;
  double ds_save = 0;  // m; every step is saved when not positive
  int n_pt = -1;
  int n_bad = 0;
  int n_ok = 0;
  friend bool operator==(const track_struct&, const track_struct&) = default;
};

// Appends orbit at body position s_pos. in_body_frame: orbit is in the
// element's body frame (the stored point is taken to the lab frame). With
// save_field the field at the point is stored; with make_matrix *mat6 is
// stored, else a zero matrix. Storage starts at 101 points and grows to
// int(1.5 i) + 1 when index i does not fit. The field of a point is left as
// it was unless save_field is set. A given rf_time is the time of the field
// (time-dependent elements), in place of the particle's own.
void save_a_step(track_struct& track, ele_struct& ele, const lat_param_struct& param, bool in_body_frame,
                 const coord_struct& orbit, double s_pos, bool save_field = false, const mat6_t* mat6 = nullptr,
                 bool make_matrix = false, std::optional<double> rf_time = std::nullopt);

// The slopes (dx/ds, dy/ds) along the body of an orbit in its frame, and the
// momenta (px, py) of slopes at x and pz: dx/ds = (1 + g x) px / ps, with ps
// the momentum along s and 1 + g x the path per unit s of a bend's curved
// frame.
std::array<double, 2> orbit_slopes(const ele_struct& ele, const std::array<double, 6>& vec);
std::array<double, 2> slope_momenta(const ele_struct& ele, double x, double x_slope, double y_slope, double pz);

// Coefficients c0..c3 of the cubics x(s) and y(s), s from 0 to |L| (or to
// span, the path between the two orbits), that meet the positions and slopes
// (orbit_slopes) of the two orbits. For a length 0 the cubic is the straight
// line from the entrance (c2 = c3 = 0).
void spline_fit_orbit(const ele_struct& ele, const coord_struct& start_orb, const coord_struct& end_orb,
                      std::array<double, 4>& spline_x, std::array<double, 4>& spline_y,
                      std::optional<double> span = std::nullopt);

}  // namespace kesp
