#include "kesp/code/track_records.hpp"

#include <algorithm>
#include <cmath>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/track_a_element.hpp"

namespace kesp {

void save_a_step(track_struct& track, ele_struct& ele, const lat_param_struct& param, bool in_body_frame,
                 const coord_struct& orbit, double s_pos, bool save_field, const mat6_t* mat6, bool make_matrix,
                 std::optional<double> rf_time) {
  int n_prev = track.n_pt;
  if (track.pt.empty()) {
    track.pt.resize(101);
    track.n_bad = 0;
    track.n_ok = 0;
    n_prev = -1;
  } else if (track.n_pt < 0) {
    track.n_bad = 0;
    track.n_ok = 0;
    n_prev = -1;
  }

  const int i = n_prev + 1;
  track.n_pt = i;
  // Old points keep their place; the new ones are fresh.
  if (i >= static_cast<int>(track.pt.size())) track.pt.resize(static_cast<std::size_t>(static_cast<int>(1.5 * i)) + 1);

  track_point_struct& p = track.pt[static_cast<std::size_t>(i)];
  p.orb = orbit;
  p.orb.ix_ele = ele.ix_ele;
  const bool with_mat = make_matrix && mat6 != nullptr;
  if (with_mat) {
    p.mat6 = *mat6;
  } else {
    p.mat6 = mat6_t{};
  }

  double s_out = s_pos;
  if (in_body_frame) {
    offset_particle(ele, param, false, p.orb, true, false, false, s_pos, &s_out, false,
                    with_mat ? &p.mat6 : nullptr, with_mat);
  }
  p.s_body = s_pos;

  if (save_field)
    em_field_calc(ele, param, s_out, orbit, in_body_frame, p.field, false, nullptr, false, true, false, rf_time);
}

namespace {

// Hermite cubic from (q0, slope0) at 0 to (q1, slope1) at len.
void hermite_fit(double q0, double slope0, double q1, double slope1, double len, std::array<double, 4>& c) {
  c[0] = q0;
  c[1] = slope0;
  if (len == 0) {
    c[2] = 0;
    c[3] = 0;
    return;
  }
  const double d = q1 - q0 - len * c[1];
  c[2] = 3 * d / (len * len) - (slope1 - c[1]) / len;
  c[3] = (slope1 - c[1]) / (len * len) - 2 * d / (len * len * len);
}

}  // namespace

// px / (1 + pz) misses a bend's curved path, the slope's g x px: its spin
// was 4e-8 off at 30 mm through 13 degrees, growing as the square of the
// offset.
std::array<double, 2> orbit_slopes(const ele_struct& ele, const std::array<double, 6>& vec) {
  const double rp = 1 + vec[5];
  const double ps = std::sqrt(std::max(0.0, rp * rp - vec[1] * vec[1] - vec[3] * vec[3]));
  if (ps == 0) return {vec[1] / rp, vec[3] / rp};
  const double f = (1 + reference_curvature(ele) * vec[0]) / ps;
  return {f * vec[1], f * vec[3]};
}

std::array<double, 2> slope_momenta(const ele_struct& ele, double x, double x_slope, double y_slope, double pz) {
  const double h = 1 + reference_curvature(ele) * x;
  const double u = x_slope / h, w = y_slope / h;
  const double ps = (1 + pz) / std::sqrt(1 + u * u + w * w);
  return {ps * u, ps * w};
}

void spline_fit_orbit(const ele_struct& ele, const coord_struct& start_orb, const coord_struct& end_orb,
                      std::array<double, 4>& spline_x, std::array<double, 4>& spline_y,
                      std::optional<double> span) {
  const double len = span ? *span : std::abs(ele.value[l]);
  const auto& v0 = start_orb.vec;
  const auto& v1 = end_orb.vec;
  const std::array<double, 2> d0 = orbit_slopes(ele, v0), d1 = orbit_slopes(ele, v1);
  hermite_fit(v0[0], d0[0], v1[0], d1[0], len, spline_x);
  hermite_fit(v0[2], d0[1], v1[2], d1[1], len, spline_y);
}

}  // namespace kesp
