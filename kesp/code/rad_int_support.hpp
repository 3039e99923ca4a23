#pragma once
// Element-level support of the synchrotron radiation integrals: Romberg
// integration of the nine integrands over one element, the integrands at a
// position inside it, and the curvature of wiggler-like elements from their
// field. (rad_int_cache_common lives in radiation_mod.hpp.)

#include <array>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// One precomputed point of an element: the map from the entrance to s about
// a reference orbit, and the path curvature there with its derivatives.
struct rad_int_track_point_struct {
  double s = 0;  // from the element's entrance (m)
  mat6_t mat6{};
  std::array<double, 6> vec0{};
  coord_struct ref_orb_in;
  coord_struct ref_orb_out;
  double g_x0 = 0;  // curvature on the reference orbit (1/m)
  double g_y0 = 0;
  double dgx_dx = 0;
  double dgx_dy = 0;
  double dgy_dx = 0;
  double dgy_dy = 0;
};

// Track points of one element at s = k * ds_step, k = 0.. (point 0 at the
// entrance). Not the element's rad_int_cache (that one serves the radiation
// kicks).
struct rad_int_track_point_cache_struct {
  double ds_step = 0;
  std::vector<rad_int_track_point_struct> pt;
};

// The working record of one element's integration.
struct rad_int_info_struct {
  branch_struct* branch = nullptr;
  ele_struct* ele = nullptr;
  const std::vector<coord_struct>* orbit = nullptr;  // at each element's exit
  twiss_struct a;
  twiss_struct b;
  const rad_int_track_point_cache_struct* cache = nullptr;  // absent: tracked
  std::array<double, 4> eta_a{};  // (eta_x, eta'_x, eta_y, eta'_y) of mode a
  std::array<double, 4> eta_b{};
  double g = 0;  // curvature magnitude and its square
  double g_sqr = 0;
  double g_x = 0;  // curvature vector (1/m)
  double g_y = 0;
  double dg_sqr_dx = 0;
  double dg_sqr_dy = 0;
};

// Integrals of one element, or running totals over a ring.
struct rad_int1_struct {
  double i0 = 0;
  double i1 = 0;
  double i2 = 0;
  double i3 = 0;
  double i4a = 0;
  double i4b = 0;
  double i4z = 0;  // not touched here
  double i5a = 0;
  double i5b = 0;
  double i6b = 0;
  double n_steps = 0;
};

// Romberg integration of the selected integrands (order: i1, i2, i3, i4a,
// i4b, i5a, i5b, i0, i6b) over info.ele; adds to `int_ele` and sets
// `int_tot` to its start value plus the element's integrals. A zero-length
// element integrates to 0.
void qromb_rad_int(const lat_param_struct& param, const std::array<bool, 9>& do_int,
                   rad_int_track_point_struct& pt, rad_int_info_struct& info, rad_int1_struct& int_tot,
                   rad_int1_struct& int_ele);

// Twiss, normal-mode dispersion and curvature at s inside info.ele into
// `info`. On the tracked path s may be moved back from the exit so that the
// difference step fits in the element.
void propagate_part_way(const coord_struct& orb_start, const lat_param_struct& param,
                        rad_int_track_point_struct& pt, rad_int_info_struct& info, double& s);

// Curvature of a wiggler-like element from its field at s on orbit (lab
// frame) into pt and, when given, info.
void calc_wiggler_g_params(ele_struct& ele, const lat_param_struct& param, double s, const coord_struct& orbit,
                           rad_int_track_point_struct& pt, rad_int_info_struct* info = nullptr);

}  // namespace kesp
