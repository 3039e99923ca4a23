// Radiation integrals of one element: Romberg integration of the nine
// integrands (trapezoid sums extrapolated to zero step by polynomial
// extrapolation over up to four levels; 1e-4 relative to the element value
// plus 1e-6 of the running total), fed by the optics and path curvature at
// any position inside the element, from cached track points or by tracking.

#include "kesp/code/rad_int_support.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kesp/code/g_bending_strength_from_em_field.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/mat6_corrections.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "numerical/polint.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/bracket_index.hpp"

namespace kesp {

namespace {

constexpr int n_int = 9;
constexpr int n_rows = 5;

// Romberg state, kept for the whole run.
struct romberg_state {
  std::array<double, n_rows> h{};
  std::array<std::array<double, n_int>, n_rows> sum{};
  std::array<double, n_int> level_sum{};
  std::array<double, n_int> t_start{};
  std::array<double, n_int> value{};
  std::array<double, n_int> d_value{};
  std::array<double, n_int> eps{};
};

// propagate_part_way's working copies, kept for the whole run.
struct part_way_state {
  const ele_struct* last_ele = nullptr;
  int ix_last = -1;
  ele_struct work;
  ele_struct runt;
  mat4_t v{}, v_inv{};
};

romberg_state& rom() {
  static romberg_state r;
  return r;
}

part_way_state& pws() {
  static part_way_state p;
  return p;
}

bool is_wiggler_like(const ele_struct& ele) { return ele.key == wiggler || ele.key == undulator; }

bool is_field_model(int field_calc) { return field_calc == planar_model || field_calc == helical_model; }

double& int_field(rad_int1_struct& r, int m) {
  switch (m) {
    case 0: return r.i1;
    case 1: return r.i2;
    case 2: return r.i3;
    case 3: return r.i4a;
    case 4: return r.i4b;
    case 5: return r.i5a;
    case 6: return r.i5b;
    case 7: return r.i0;
    default: return r.i6b;
  }
}

// The nine integrands at the position propagate_part_way left in info.
std::array<double, n_int> integrands(const rad_int_info_struct& info, double gamma) {
  const double g2 = info.g_sqr;
  const double g3 = g2 * info.g;
  auto i4 = [&](const std::array<double, 4>& eta) {
    return (eta[0] * info.g_x + eta[2] * info.g_y) * g2 + eta[0] * info.dg_sqr_dx + eta[2] * info.dg_sqr_dy;
  };
  auto curly_h = [](const twiss_struct& t) {
    return t.gamma * t.eta * t.eta + 2 * t.alpha * t.eta * t.etap + t.beta * t.etap * t.etap;
  };
  return {(info.eta_a[0] + info.eta_b[0]) * info.g_x + (info.eta_a[2] + info.eta_b[2]) * info.g_y,
          g2,
          g3,
          i4(info.eta_a),
          i4(info.eta_b),
          curly_h(info.a) * g3,
          curly_h(info.b) * g3,
          gamma * info.g,
          info.b.beta * g3};
}

void eta_vectors(const ele_struct& ele, const mat4_t& v, std::array<double, 4>& eta_a, std::array<double, 4>& eta_b) {
  for (int i = 0; i < 4; ++i) {
    eta_a[i] = v[i][0] * ele.a.eta + v[i][1] * ele.a.etap;
    eta_b[i] = v[i][2] * ele.b.eta + v[i][3] * ele.b.etap;
  }
}

void set_g_sqr(rad_int_info_struct& info, const rad_int_track_point_struct& pt) {
  info.g_sqr = info.g_x * info.g_x + info.g_y * info.g_y;
  info.g = std::sqrt(info.g_sqr);
  info.dg_sqr_dx = 2 * (pt.dgx_dx * info.g_x + pt.dgy_dx * info.g_y);
  info.dg_sqr_dy = 2 * (pt.dgx_dy * info.g_x + pt.dgy_dy * info.g_y);
}

void interpolate_twiss(twiss_struct& out, const twiss_struct& t0, const twiss_struct& t1, double f0, double f1) {
  out.beta = f0 * t0.beta + f1 * t1.beta;
  out.alpha = f0 * t0.alpha + f1 * t1.alpha;
  out.gamma = f0 * t0.gamma + f1 * t1.gamma;
  out.eta = f0 * t0.eta + f1 * t1.eta;
  out.etap = f0 * t0.etap + f1 * t1.etap;
}

void cached_part_way(const coord_struct& orb_start, const lat_param_struct& param, rad_int_track_point_struct& pt,
                     rad_int_info_struct& info, double s, const ele_struct& ele, const ele_struct& ele_start) {
  part_way_state& st = pws();
  const auto& pts = info.cache->pt;
  const int last = static_cast<int>(pts.size()) - 1;
  int i = sim_utils::bracket_index_of([&](int k) { return pts[static_cast<std::size_t>(k)].s; }, 0, last, s);
  i = std::clamp(i, 0, std::max(last - 1, 0));
  const rad_int_track_point_struct& p0 = pts[static_cast<std::size_t>(i)];
  const rad_int_track_point_struct& p1 = pts[static_cast<std::size_t>(std::min(i + 1, last))];
  const double ds = p1.s - p0.s;
  const double f1 = ds != 0 ? (s - p0.s) / ds : 0;
  const double f0 = 1 - f1;

  info.g_x = info.g_y = 0;
  for (int k = 0; k < 2; ++k) {
    const rad_int_track_point_struct& p = k == 0 ? p0 : p1;
    const double f = k == 0 ? f0 : f1;
    std::array<double, 2> at{};
    for (int r : {0, 2}) {
      double x = p.vec0[r];
      for (int j = 0; j < 6; ++j) x += p.mat6[r][j] * orb_start.vec[j];
      at[r / 2] = x - p.ref_orb_out.vec[r];
    }
    info.g_x += f * (p.g_x0 + p.dgx_dx * at[0] + p.dgx_dy * at[1]);
    info.g_y += f * (p.g_y0 + p.dgy_dx * at[0] + p.dgy_dy * at[1]);
  }
  pt.dgx_dx = f0 * p0.dgx_dx + f1 * p1.dgx_dx;
  pt.dgx_dy = f0 * p0.dgx_dy + f1 * p1.dgx_dy;
  pt.dgy_dx = f0 * p0.dgy_dx + f1 * p1.dgy_dx;
  pt.dgy_dy = f0 * p0.dgy_dy + f1 * p1.dgy_dy;
  set_g_sqr(info, pt);

  double tilt = ele.value[tilt_tot];
  if (ele.key == sbend) tilt += ele.value[ref_tilt_tot];
  if (tilt != 0) {
    const double c = std::cos(tilt), sn = std::sin(tilt);
    auto rot = [&](double& x, double& y) {
      const double x1 = x * c - y * sn;
      y = y * c + x * sn;
      x = x1;
    };
    rot(info.g_x, info.g_y);
    rot(info.dg_sqr_dx, info.dg_sqr_dy);
  }

  std::array<twiss_struct, 2> a{}, b{};
  std::array<std::array<double, 4>, 2> ea{}, eb{};
  for (int k = 0; k < 2; ++k) {
    const rad_int_track_point_struct& p = k == 0 ? p0 : p1;
    st.work.mat6 = p.mat6;
    st.work.vec0 = p.vec0;
    st.work.ref_orb_in = st.work.mat6_orb_in = p.ref_orb_in;
    st.work.ref_orb_out = st.work.mat6_orb_out = p.ref_orb_out;
    mat6_add_offsets(st.work, param);
    twiss_propagate1(ele_start, st.work);
    make_v_mats(st.work, &st.v, &st.v_inv);
    a[static_cast<std::size_t>(k)] = st.work.a;
    b[static_cast<std::size_t>(k)] = st.work.b;
    eta_vectors(st.work, st.v, ea[static_cast<std::size_t>(k)], eb[static_cast<std::size_t>(k)]);
  }
  interpolate_twiss(info.a, a[0], a[1], f0, f1);
  interpolate_twiss(info.b, b[0], b[1], f0, f1);
  for (int i4 = 0; i4 < 4; ++i4) {
    info.eta_a[static_cast<std::size_t>(i4)] = f0 * ea[0][static_cast<std::size_t>(i4)] + f1 * ea[1][static_cast<std::size_t>(i4)];
    info.eta_b[static_cast<std::size_t>(i4)] = f0 * eb[0][static_cast<std::size_t>(i4)] + f1 * eb[1][static_cast<std::size_t>(i4)];
  }
}

void tracked_part_way(const coord_struct& orb_start, const lat_param_struct& param, rad_int_track_point_struct& pt,
                      rad_int_info_struct& info, double& s, const ele_struct& ele, const ele_struct& ele_start) {
  part_way_state& st = pws();
  const double len = ele.value[l];
  double s2 = s + 0.001;
  if (s2 > len) {
    s = std::max(0.0, s - 0.001);
    s2 = std::min(len, s + 0.001);
  }

  const int saved_tracking = st.work.tracking_method;
  const int saved_mat6 = st.work.mat6_calc_method;
  if (is_wiggler_like(st.work) && st.work.tracking_method == taylor) {
    if (is_field_model(field_calc_of(st.work))) {
      st.work.tracking_method = symp_lie_kesp;
      st.work.mat6_calc_method = symp_lie_kesp;
    }
  }

  coord_struct orb_s;
  twiss_and_track_intra_ele(st.work, param, 0, s, true, false, &orb_start, &orb_s, &ele_start, &st.runt);
  info.a = st.runt.a;
  info.b = st.runt.b;
  make_v_mats(st.runt, &st.v, &st.v_inv);
  eta_vectors(st.runt, st.v, info.eta_a, info.eta_b);

  const bool from_field = is_wiggler_like(st.work) && st.work.tracking_method != custom;
  if (from_field) {
    calc_wiggler_g_params(st.work, param, s, orb_s, pt, &info);
  } else {
    coord_struct orb_s2;
    twiss_and_track_intra_ele(st.work, param, s, s2, false, false, &orb_s, &orb_s2);
    info.g_x = pt.g_x0;
    info.g_y = pt.g_y0;
    // A zero-length element has no difference step: no bending seen.
    if (s2 != s) {
      info.g_x -= (orb_s2.vec[1] - orb_s.vec[1]) / (s2 - s);
      info.g_y -= (orb_s2.vec[3] - orb_s.vec[3]) / (s2 - s);
    }
  }
  st.work.tracking_method = saved_tracking;
  st.work.mat6_calc_method = saved_mat6;

  set_g_sqr(info, pt);

  if (!from_field && len != 0) {
    int ix_pole_max = -1;
    multipole_array_t a_pole{}, b_pole{};
    multipole_ele_to_ab(ele, true, ix_pole_max, a_pole, b_pole);
    for (int n = 0; n <= ix_pole_max; ++n) {
      const auto un = static_cast<std::size_t>(n);
      if (a_pole[un] == 0 && b_pole[un] == 0) continue;
      double kx = 0, ky = 0;
      multipole_deriv_t k{};
      ab_multipole_kick(a_pole[un], b_pole[un], n, param.particle, ele.orientation, orb_s, kx, ky, &k);
      info.dg_sqr_dx -= 2 * (k[0][0] * info.g_x + k[1][0] * info.g_y) / len;
      info.dg_sqr_dy -= 2 * (k[0][1] * info.g_x + k[1][1] * info.g_y) / len;
    }
  }
}

}  // namespace

void qromb_rad_int(const lat_param_struct& param, const std::array<bool, 9>& do_int, rad_int_track_point_struct& pt,
                   rad_int_info_struct& info, rad_int1_struct& int_tot, rad_int1_struct& int_ele) {
  romberg_state& r = rom();
  const ele_struct& ele = *info.ele;

  coord_struct orb_start = (*info.orbit)[static_cast<std::size_t>(ele.ix_ele - 1)];
  const double gamma = ele.value[e_tot] / sim_utils::mass_of(param.particle);
  // The cached track points hold the element's steering.
  if (info.cache) offset_particle(ele, param, true, orb_start, true, false);
  const double len = ele.value[l];

  int j_min = 3, j_max = 14;
  if (is_wiggler_like(ele)) {
    if (is_field_model(field_calc_of(ele))) {
      j_min = static_cast<int>(std::log(std::max(1.0, ele.value[n_pole])) / std::log(2.0)) + 3;
      j_max = j_min + 8;
    } else {
      j_min = 5;
      j_max = 16;
    }
  }

  r.h[0] = 4;
  r.sum[0].fill(0);
  for (int m = 0; m < n_int; ++m) r.t_start[static_cast<std::size_t>(m)] = int_field(int_tot, m);
  r.value.fill(0);

  double max_ratio = 0;
  for (int j = 1; j <= j_max; ++j) {
    const int n_pts = j == 1 ? 2 : 1 << (j - 2);
    const double del = j == 1 ? len : len / static_cast<double>(1 << (j - 2));
    r.level_sum.fill(0);
    // A zero-length element integrates to 0: its integrands need a
    // difference step it does not have.
    if (len != 0) {
      for (int i = 0; i < n_pts; ++i) {
        double s = j == 1 ? (i == 0 ? 0 : len) : del / 2 + i * del;
        propagate_part_way(orb_start, param, pt, info, s);
        const auto f = integrands(info, gamma);
        for (int m = 0; m < n_int; ++m) r.level_sum[static_cast<std::size_t>(m)] += f[static_cast<std::size_t>(m)];
      }
    }

    int k = j;
    if (j >= n_rows) {
      for (int row = 1; row < n_rows; ++row) {
        r.h[static_cast<std::size_t>(row - 1)] = r.h[static_cast<std::size_t>(row)];
        r.sum[static_cast<std::size_t>(row - 1)] = r.sum[static_cast<std::size_t>(row)];
      }
      k = n_rows - 1;
    }
    const auto uk = static_cast<std::size_t>(k);
    r.h[uk] = r.h[uk - 1] / 4;
    for (int m = 0; m < n_int; ++m) {
      const auto um = static_cast<std::size_t>(m);
      r.sum[uk][um] = (r.sum[uk - 1][um] + del * r.level_sum[um]) / 2;
    }

    if (j < j_min) continue;
    bool all_converged = true;
    max_ratio = 0;
    for (int m = 0; m < n_int; ++m) {
      const auto um = static_cast<std::size_t>(m);
      if (!do_int[um]) continue;
      std::array<double, n_rows> ys{};
      for (int row = 1; row <= k; ++row) ys[static_cast<std::size_t>(row - 1)] = r.sum[static_cast<std::size_t>(row)][um];
      numerical::polint({r.h.data() + 1, k}, {ys.data(), k}, 0.0, r.value[um], r.d_value[um]);
      r.eps[um] = 1e-4 * std::abs(r.value[um]) + 1e-6 * std::abs(r.t_start[um]);
      if (!(std::abs(r.d_value[um]) <= r.eps[um])) all_converged = false;
      if (r.eps[um] != 0) max_ratio = std::max(max_ratio, std::abs(r.d_value[um]) / r.eps[um]);
    }

    if (all_converged || j == j_max) {
      for (int m = 0; m < n_int; ++m) {
        const auto um = static_cast<std::size_t>(m);
        int_field(int_ele, m) += r.value[um];
        int_field(int_tot, m) = r.t_start[um] + int_field(int_ele, m);
      }
      int_ele.n_steps = j;
      if (all_converged) return;
    }
  }

  sim_utils::out_io(sim_utils::s_warn, "qromb_rad_int",
                    {"Note: Radiation Integral is not converging \\es12.3\\ ", "For element: " + ele.name},
                    sim_utils::out_io_nums{.r_array = std::vector<double>{max_ratio}});
}

void propagate_part_way(const coord_struct& orb_start, const lat_param_struct& param, rad_int_track_point_struct& pt,
                        rad_int_info_struct& info, double& s) {
  part_way_state& st = pws();
  const ele_struct& ele = *info.ele;
  // Keyed on the element itself too, so that another lattice's element of
  // the same index is never served a stale copy.
  if (ele.ix_ele != st.ix_last || &ele != st.last_ele) {
    ele_equal_ele(st.work, ele);
    st.ix_last = ele.ix_ele;
    st.last_ele = &ele;
  }
  const ele_struct& ele_start = info.branch->ele[ele.ix_ele - 1];

  if (info.cache)
    cached_part_way(orb_start, param, pt, info, s, ele, ele_start);
  else
    tracked_part_way(orb_start, param, pt, info, s, ele, ele_start);
}

void calc_wiggler_g_params(ele_struct& ele, const lat_param_struct& param, double s, const coord_struct& orbit,
                           rad_int_track_point_struct& pt, rad_int_info_struct* info) {
  std::array<double, 3> g{};
  std::array<std::array<double, 3>, 3> dg{};
  g_bending_strength_from_em_field(ele, param, s, orbit, false, g, &dg);
  pt.g_x0 = g[0];
  pt.g_y0 = g[1];
  pt.dgx_dx = dg[0][0];
  pt.dgx_dy = dg[0][1];
  pt.dgy_dx = dg[1][0];
  pt.dgy_dy = dg[1][1];
  if (info) {
    info->g_x = g[0];
    info->g_y = g[1];
  }
}

}  // namespace kesp
