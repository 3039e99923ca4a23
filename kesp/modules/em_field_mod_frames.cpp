// Frames of field maps, grid interpolation, rotations of field records and
// numerical field derivatives.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/modules/em_field_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::mat3_t;
using sim_utils::vec3_t;

namespace {

std::string name40(const ele_struct& ele) {
  std::string s = ele.name;
  if (s.size() < 40) s.resize(40, ' ');
  return s;
}

std::string trimmed(std::string s) {
  s.erase(s.find_last_not_of(' ') + 1);
  return s;
}

mat3_t mat3_product3(const mat3_t& a, const mat3_t& b, const mat3_t& c) { return mat3_mul(mat3_mul(a, b), c); }

}  // namespace

void to_field_map_coords(const ele_struct& ele, const coord_struct& local_orb, double s_pos, int anchor,
                         const std::array<double, 3>& r0, bool curved_ref_frame, double& x, double& y, double& z,
                         double& cos_ang, double& sin_ang, bool& err_flag) {
  err_flag = false;
  const auto& v = ele.value;
  double s0;
  switch (anchor) {
    case anchor_beginning: s0 = 0; break;
    case anchor_center: s0 = v[l] / 2; break;
    case anchor_end: s0 = v[l]; break;
    default:
      sim_utils::out_io(sim_utils::s_fatal, "to_field_map_coords",
                        "BAD ELE_ANCHOR_PT FOR FIELD GRID IN ELEMENT: " + name40(ele));
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      err_flag = true;
      return;
  }

  z = s_pos - s0;
  x = local_orb.vec[0];
  if (ele.key == sbend && v[g] != 0 && !curved_ref_frame) {
    const double theta = z * v[g];
    cos_ang = std::cos(theta);
    sin_ang = std::sin(theta);
    const double rho_v = v[rho];
    const double x_in = x;
    x = cos_ang * (x_in + rho_v) - rho_v;
    z = sin_ang * (x_in + rho_v);
  }
  x -= r0[0];
  y = local_orb.vec[2] - r0[1];
  z -= r0[2];
}

void restore_curvilinear_field(const ele_struct& ele, double cos_ang, double sin_ang, std::array<double, 3>& v) {
  if (ele.value[g] == 0) return;
  const double a = v[0], c = v[2];
  v[0] = cos_ang * a + sin_ang * c;
  v[2] = cos_ang * c - sin_ang * a;
}

void grid_field_linear_interpolate(const ele_struct& ele, const coord_struct& orbit, const grid_field_struct& grid,
                                   grid_field_pt1_struct& g_field, bool& err_flag, double x1, double x2, double x3,
                                   bool allow_s_out_of_bounds, bool print_err) {
  g_field = grid_field_pt1_struct{};
  err_flag = false;
  const int mode_z = allow_s_out_of_bounds ? 3 : 2;
  const int dim = grid.geometry == rotationally_symmetric_rz ? 2 : grid.geometry == xyz ? 3 : 0;
  if (dim == 0) {
    sim_utils::out_io(sim_utils::s_fatal, "grid_field_linear_interpolate", "BAD DIMENSION: \\i0\\ ", dim);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    err_flag = true;
    return;
  }
  if (!grid.ptr) {
    err_flag = true;
    return;
  }
  const auto& pt = grid.ptr->pt;

  // Cell and fraction along array dimension d (0-based) by the out-of-grid
  // rules of each mode; false (after the message) when x is off the grid.
  auto get_this_index = [&](double x, int d, int& i0, double& rel, int mode) {
    const int lb = pt.lb[d], ub = pt.ub[d];
    const double dr = grid.dr[static_cast<std::size_t>(d)];
    const double xn = dr == 0 ? 0 : x / dr;
    bool ok = dr != 0 && std::abs(xn) < 1e9;
    if (ok) {
      i0 = static_cast<int>(std::floor(xn));
      rel = xn - i0;
      if (i0 >= lb && i0 < ub) return true;
      switch (mode) {
        case 1:
          if (i0 == lb - 1 && rel > 0.5) {
            i0 = lb;
            rel -= 1;
          } else if (i0 == ub && rel < 0.5) {
            i0 = ub - 1;
            rel += 1;
          } else {
            ok = false;
          }
          break;
        case 2:
          ok = dr * (ub - lb) > std::abs(x - dr * (lb + ub) / 2) || i0 == lb - 1 || i0 == ub;
          break;
        default:
          break;
      }
      if (ok) return true;
    } else {
      i0 = 0;
    }

    err_flag = true;
    coord_struct probe = orbit;
    probe.state = alive;
    if (ele.aperture_at == continuous) {
      lat_param_struct param;
      check_aperture_limit(probe, ele, 13, param);
    }
    if (probe.state == alive && print_err) {
      sim_utils::out_io(
          sim_utils::s_error, "grid_field_linear_interpolate",
          {"\\i0\\D GRID_FIELD INTERPOLATION INDEX OUT OF BOUNDS: I\\i0\\ = \\i0\\ (POSITION = \\f12.6\\)",
           "FOR ELEMENT: " + name40(ele) + "  (" + trimmed(ele_loc_to_string(ele)) + ")",
           "PARTICLE POSITION: \\3F12.6\\ ", "SETTING FIELD TO ZERO"},
          sim_utils::out_io_nums{.r_array = std::vector<double>{x, orbit.vec[0], orbit.vec[2], orbit.s - ele.s_start},
                                 .i_array = std::vector<int>{dim, d + 1, i0}});
    }
    return false;
  };

  // A node missing from the array (a one-node axis, a plane beyond the ends)
  // is a zero field.
  const grid_field_pt1_struct zero_pt;
  auto node = [&](int i, int j, int k) -> const grid_field_pt1_struct& {
    if (i < pt.lb[0] || i > pt.ub[0] || j < pt.lb[1] || j > pt.ub[1] || k < pt.lb[2] || k > pt.ub[2]) return zero_pt;
    return pt(i, j, k);
  };

  int iz;
  double fz;
  const int dz = dim == 2 ? 1 : 2;
  if (!get_this_index(dim == 2 ? x2 : x3, dz, iz, fz, mode_z)) return;
  if (iz < pt.lb[dz] - 1 || iz > pt.ub[dz]) return;

  if (dim == 2) {
    int ir;
    double fr;
    if (!get_this_index(x1, 0, ir, fr, 1)) return;
    const double fw = fr * (2 * ir + fr) / (2 * ir + 1);
    const int k = pt.lb[2];
    for (int jz = 0; jz < 2; ++jz) {
      const double wz = jz == 0 ? 1 - fz : fz;
      for (int ii = 0; ii < 2; ++ii) {
        const auto& p = node(ir + ii, iz + jz, k);
        const double wr = (ii == 0 ? 1 - fr : fr) * wz;
        const double wzc = (ii == 0 ? 1 - fw : fw) * wz;
        for (int m = 0; m < 2; ++m) {
          g_field.e[static_cast<std::size_t>(m)] += wr * p.e[static_cast<std::size_t>(m)];
          g_field.b[static_cast<std::size_t>(m)] += wr * p.b[static_cast<std::size_t>(m)];
        }
        g_field.e[2] += wzc * p.e[2];
        g_field.b[2] += wzc * p.b[2];
      }
    }
    return;
  }

  int ix, iy;
  double fx, fy;
  if (!get_this_index(x1, 0, ix, fx, 1)) return;
  if (!get_this_index(x2, 1, iy, fy, 1)) return;
  for (int a = 0; a < 2; ++a)
    for (int b = 0; b < 2; ++b)
      for (int c = 0; c < 2; ++c) {
        const double w = (a == 0 ? 1 - fx : fx) * (b == 0 ? 1 - fy : fy) * (c == 0 ? 1 - fz : fz);
        const auto& p = node(ix + a, iy + b, iz + c);
        for (std::size_t m = 0; m < 3; ++m) {
          g_field.e[m] += w * p.e[m];
          g_field.b[m] += w * p.b[m];
        }
      }
}

void rotate_em_field(em_field_struct& field, const mat3_t& w_mat, const mat3_t& w_inv, bool calc_dfield,
                     bool calc_potential) {
  field.B = mat3_mul(w_mat, field.B);
  field.E = mat3_mul(w_mat, field.E);
  if (calc_potential) field.A = mat3_mul(w_mat, field.A);
  if (calc_dfield) {
    field.dB = mat3_product3(w_mat, field.dB, w_inv);
    field.dE = mat3_product3(w_mat, field.dE, w_inv);
  }
}

void convert_field_ele_to_lab(const ele_struct& ele, double s_pos, bool forward, em_field_struct& field,
                              bool calc_dfield, bool calc_potential) {
  const auto& v = ele.value;
  mat3_t w, w_inv;
  if (ele.key != sbend) {
    floor_angles_to_w_mat(v[x_pitch_tot], v[y_pitch_tot], v[tilt_tot], &w, &w_inv);
  } else {
    mat3_t w0;
    floor_angles_to_w_mat(v[x_pitch], v[y_pitch], v[tilt], &w0);
    // The body's turn from its middle to s: a reversed bend's body curves
    // the other way, as the particle is moved in and out of it.
    const mat3_t ws = w_mat_for_x_pitch(reference_curvature(ele) * (s_pos - v[l] / 2));
    const mat3_t ws_t = mat3_transpose(ws);
    if (v[ref_tilt_tot] == 0) {
      w = mat3_product3(ws, w0, ws_t);
    } else {
      const mat3_t wr = w_mat_for_tilt(v[ref_tilt_tot]);
      const mat3_t wr_inv = w_mat_for_tilt(v[ref_tilt_tot], true);
      w = mat3_mul(mat3_product3(wr, ws, wr_inv), mat3_product3(w0, wr, ws_t));
    }
    w_inv = mat3_transpose(w);
  }
  if (forward) {
    rotate_em_field(field, w, w_inv, calc_dfield, calc_potential);
  } else {
    rotate_em_field(field, w_inv, w, calc_dfield, calc_potential);
  }
}

void em_field_derivatives(ele_struct& ele, const lat_param_struct& param, double s_pos, const coord_struct& orbit,
                          bool, em_field_struct& field, std::optional<double> rf_time) {
  em_field_struct f0, f1;
  for (int col = 0; col < 2; ++col) {
    const double del = kesp_com.d_orb[static_cast<std::size_t>(2 * col)];
    coord_struct o = orbit;
    o.vec[static_cast<std::size_t>(2 * col)] = orbit.vec[static_cast<std::size_t>(2 * col)] - del;
    em_field_calc(ele, param, s_pos, std::as_const(o), true, f0, false, nullptr, false, true, false, rf_time);
    o.vec[static_cast<std::size_t>(2 * col)] = orbit.vec[static_cast<std::size_t>(2 * col)] + del;
    em_field_calc(ele, param, s_pos, std::as_const(o), true, f1, false, nullptr, false, true, false, rf_time);
    for (std::size_t i = 0; i < 3; ++i) {
      field.dE[i][static_cast<std::size_t>(col)] = (f1.E[i] - f0.E[i]) / (2 * del);
      field.dB[i][static_cast<std::size_t>(col)] = (f1.B[i] - f0.B[i]) / (2 * del);
    }
  }

  const double del = kesp_com.d_orb[4];
  const double s0 = std::max(0.0, s_pos - del), s1 = std::min(ele.value[l], s_pos + del);
  if (s1 == s0) return;
  em_field_calc(ele, param, s0, orbit, true, f0, false, nullptr, false, true, false, rf_time);
  em_field_calc(ele, param, s1, orbit, true, f1, false, nullptr, false, true, false, rf_time);
  for (std::size_t i = 0; i < 3; ++i) {
    field.dE[i][2] = (f1.E[i] - f0.E[i]) / (s1 - s0);
    field.dB[i][2] = (f1.B[i] - f0.B[i]) / (s1 - s0);
  }
}

vec3_t g_bend_from_em_field(const std::array<double, 3>& B, const std::array<double, 3>& E, const coord_struct& orbit) {
  const double rp = 1 + orbit.vec[5];
  vec3_t vel = {orbit.vec[1] / rp, orbit.vec[3] / rp, 0};
  vel[2] = orbit.direction * std::sqrt(std::max(0.0, 1 - vel[0] * vel[0] - vel[1] * vel[1]));
  const double q = sim_utils::charge_of(orbit.species);
  const double cb = sim_utils::c_light * orbit.beta;
  const vec3_t vxb = {vel[1] * B[2] - vel[2] * B[1], vel[2] * B[0] - vel[0] * B[2], vel[0] * B[1] - vel[1] * B[0]};
  vec3_t force;
  for (int i = 0; i < 3; ++i) force[i] = q * (E[i] + cb * vxb[i]);
  const double fv = force[0] * vel[0] + force[1] * vel[1] + force[2] * vel[2];
  vec3_t g;
  for (int i = 0; i < 3; ++i) g[i] = -(force[i] - fv * vel[i]) / (rp * orbit.p0c);
  return g;
}

double field_interpolate_3d(const std::array<double, 3>& position, const bounded_array3d<double>& mesh,
                            const std::array<double, 3>& deltas, const std::optional<std::array<double, 3>>& origin) {
  std::array<int, 3> i0;
  std::array<double, 3> t;
  for (std::size_t d = 0; d < 3; ++d) {
    const double r = (position[d] - (origin ? (*origin)[d] : 0)) / deltas[d];
    i0[d] = static_cast<int>(r);  // toward zero
    t[d] = r - i0[d];
  }
  auto clamp = [&](int i, int d) { return std::clamp(i, 0, mesh.ub[static_cast<std::size_t>(d)]); };
  // Hermite cubic through p(-1) .. p(2) at fraction u.
  auto cubic = [](const std::array<double, 4>& p, double u) {
    const double m0 = (p[2] - p[0]) / 2, m1 = (p[3] - p[1]) / 2;
    return p[1] + m0 * u + (3 * (p[2] - p[1]) - 2 * m0 - m1) * u * u + (2 * (p[1] - p[2]) + m0 + m1) * u * u * u;
  };

  std::array<double, 4> along_x;
  for (int a = 0; a < 4; ++a) {
    std::array<double, 4> along_y;
    for (int b = 0; b < 4; ++b) {
      std::array<double, 4> along_z;
      for (int c = 0; c < 4; ++c)
        along_z[static_cast<std::size_t>(c)] =
            mesh(clamp(i0[0] - 1 + a, 0), clamp(i0[1] - 1 + b, 1), clamp(i0[2] - 1 + c, 2));
      along_y[static_cast<std::size_t>(b)] = cubic(along_z, t[2]);
    }
    along_x[static_cast<std::size_t>(a)] = cubic(along_y, t[1]);
  }
  return cubic(along_x, t[0]);
}

}  // namespace kesp
