// Standard body of the solenoid and the solenoid-quadrupole.

#include "kesp/code/track_a_sol_quad.hpp"

#include <array>
#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

namespace {

// A value with its derivative in the relative momentum: the pz column of the
// sol_quad map and of its path length come out exact, without a hand-expanded
// derivative of every closed form.
struct dual {
  double v = 0;
  double d = 0;
};

inline dual operator+(dual a, dual b) { return {a.v + b.v, a.d + b.d}; }
inline dual operator-(dual a, dual b) { return {a.v - b.v, a.d - b.d}; }
inline dual operator-(dual a) { return {-a.v, -a.d}; }
inline dual operator*(dual a, dual b) { return {a.v * b.v, a.d * b.v + a.v * b.d}; }
inline dual operator*(double a, dual b) { return {a * b.v, a * b.d}; }
inline dual operator*(dual a, double b) { return {a.v * b, a.d * b}; }
inline dual operator/(dual a, dual b) { return {a.v / b.v, (a.d * b.v - a.v * b.d) / (b.v * b.v)}; }
inline dual operator/(dual a, double b) { return {a.v / b, a.d / b}; }
inline dual sqrt(dual a) {
  const double r = std::sqrt(a.v);
  return {r, a.d / (2 * r)};
}
inline dual cos(dual a) { return {std::cos(a.v), -std::sin(a.v) * a.d}; }
inline dual sin(dual a) { return {std::sin(a.v), std::cos(a.v) * a.d}; }
inline dual cosh(dual a) { return {std::cosh(a.v), std::sinh(a.v) * a.d}; }
inline dual sinh(dual a) { return {std::sinh(a.v), std::cosh(a.v) * a.d}; }

using mat4d = std::array<std::array<dual, 4>, 4>;

// The frequencies of the coupled motion x'' = ksn y' - kn x,
// y'' = -ksn x' + kn y.
struct sol_quad_modes {
  dual ksn, kn, s2, cr, fp, wp, fm, wm;

  sol_quad_modes(dual ksn_in, dual kn_in) : ksn(ksn_in), kn(kn_in) {
    s2 = ksn * ksn;
    cr = sqrt(4.0 * kn * kn + s2 * s2);
    fp = (cr + s2) / 2.0;
    wp = sqrt(fp);
    // (cr - s2)/2 cancels when the solenoid dominates.
    if (0.01 * cr.v > std::abs(kn.v)) {
      const dual u = (kn / s2) * (kn / s2);
      fm = s2 * (u + 2.0 * u * u * u - u * u);
    } else {
      fm = (cr - s2) / 2.0;
    }
    wm = sqrt(fm);
  }

  // Transfer matrix over (x, px/p, y, py/p) for a length s.
  void m0(double s, mat4d& m) const {
    const dual ws_p = wp * s, ws_m = wm * s;
    const dual cp = cos(ws_p), sp = sin(ws_p), cm = cosh(ws_m), sm = sinh(ws_m);
    const dual qm = std::abs(wm.v) < 1e-10 ? dual{s, 0} : sm / wm;
    const dual pp = 2.0 * fp + 2.0 * kn, mp = 2.0 * fp - 2.0 * kn;
    const dual pm = 2.0 * fm + 2.0 * kn, mm = 2.0 * fm - 2.0 * kn;
    const dual a = s2 * mp + 4.0 * kn * pp;
    const dual b = s2 * pm + 4.0 * kn * mm;
    const dual two_cr = 2.0 * cr;

    m[0][0] = m[1][1] = ((cr + 2.0 * kn) * cp + (cr - 2.0 * kn) * cm) / two_cr;
    m[2][2] = m[3][3] = ((cr + 2.0 * kn) * cm + (cr - 2.0 * kn) * cp) / two_cr;
    m[0][1] = (pm * wp * sp - mp * wm * sm) / (two_cr * kn);
    m[2][3] = (mp * sp / wp + pm * qm) / two_cr;
    m[1][0] = -(a * sp / wp + b * qm) / (8.0 * cr);
    m[3][2] = (a * wm * sm - b * wp * sp) / (8.0 * cr * kn);
    m[0][2] = (pp * wm * sm - mm * wp * sp) * ksn / (4.0 * cr * kn);
    m[3][1] = -m[0][2];
    m[0][3] = ksn * (cm - cp) / cr;
    m[2][1] = -m[0][3];
    m[1][3] = (pp * sp / wp + mm * qm) * ksn / (4.0 * cr);
    m[2][0] = -m[1][3];
    m[3][0] = ksn * ksn * ksn * (cm - cp) / (4.0 * cr);
    m[1][2] = -m[3][0];
  }
};

// 8-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr std::array<double, 8> gl_x = {-0.9602898564975363, -0.7966664774136267, -0.5255324099163290,
                                        -0.1834346424956498, 0.1834346424956498,  0.5255324099163290,
                                        0.7966664774136267,  0.9602898564975363};
constexpr std::array<double, 8> gl_w = {0.1012285362903763, 0.2223810344533745, 0.3137066458778873,
                                        0.3626837833783620, 0.3626837833783620, 0.3137066458778873,
                                        0.2223810344533745, 0.1012285362903763};

// Path length -1/2 int (x'^2 + y'^2) ds over the canonical start: the
// integrand is a sum of trigonometric and hyperbolic terms, integrated to
// rounding by Gauss-Legendre on sub-intervals of at most half a radian of
// phase.
mat4d path_coef(const sol_quad_modes& md, double length, dual p) {
  const double phase = std::abs(length) * (md.wp.v + md.wm.v + std::abs(md.ksn.v));
  // Near rest the phase grows as 1 / (1 + pz) with a solenoid, as its root
  // with a gradient alone: 1e14 radians at 1e-15 of rest, so many
  // sub-intervals that a track took minutes, and past 1e9 radians their count
  // overflowed an int. Beyond 2048 radians the form over 2^m equal
  // sub-intervals is built by doubling: the form over 2s is the one over s
  // plus the same seen through the map over s, m steps in all. Below, nothing
  // changes.
  const bool doubled = !(phase <= 2048);
  int m = 0;
  if (doubled && std::isfinite(phase)) std::frexp(phase / 0.5, &m);
  const int n_sub = doubled ? 1 : phase < 0.5 ? 1 : static_cast<int>(std::ceil(phase / 0.5));
  const double h = doubled ? std::ldexp(length, -m) : length / n_sub;
  const dual half_ksn = md.ksn / 2.0;
  // The doubling works in the map's own variables, the momenta over p.
  const std::array<dual, 4> dscale = {dual{1, 0}, dual{1, 0} / p, dual{1, 0}, dual{1, 0} / p};
  const std::array<dual, 4> unit = {dual{1, 0}, dual{1, 0}, dual{1, 0}, dual{1, 0}};
  const std::array<dual, 4>& scale = doubled ? unit : dscale;
  mat4d dz_coef{}, mk;
  for (int isub = 0; isub < n_sub; ++isub) {
    for (std::size_t k = 0; k < gl_x.size(); ++k) {
      const double s = h * (isub + 0.5 * (1 + gl_x[k]));
      md.m0(s, mk);
      std::array<dual, 4> xs, ys;
      for (int j = 0; j < 4; ++j) {
        xs[j] = (mk[1][j] + half_ksn * mk[2][j]) * scale[j];
        ys[j] = (mk[3][j] - half_ksn * mk[0][j]) * scale[j];
      }
      const double w = -0.25 * h * gl_w[k];
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) dz_coef[i][j] = dz_coef[i][j] + w * (xs[i] * xs[j] + ys[i] * ys[j]);
    }
  }
  if (!doubled) return dz_coef;
  if (!std::isfinite(phase)) {
    for (auto& row : dz_coef) row.fill(dual{phase - phase, 0});
    return dz_coef;
  }
  // Q(2s) = Q(s) + M(s)^T Q(s) M(s).
  for (int level = 0; level < m; ++level) {
    md.m0(std::ldexp(h, level), mk);
    mat4d qm{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int q = 0; q < 4; ++q) qm[i][j] = qm[i][j] + dz_coef[i][q] * mk[q][j];
    mat4d next = dz_coef;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int q = 0; q < 4; ++q) next[i][j] = next[i][j] + mk[q][i] * qm[q][j];
    dz_coef = next;
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) dz_coef[i][j] = dz_coef[i][j] * dscale[i] * dscale[j];
  return dz_coef;
}

}  // namespace

void solenoid_track_and_mat(const ele_struct& ele, double length, const lat_param_struct& param,
                            const coord_struct& start_orb, coord_struct& end_orb, mat6_t* mat6) {
  const std::array<double, 6> vec0 = start_orb.vec;
  end_orb = start_orb;

  const double rel_p = 1 + vec0[5];
  const double ks_val = ele.value[ks] * rel_tracking_charge_to_mass(start_orb, param);
  const double kss = ks_val / 2;

  const double px_k = vec0[1] + kss * vec0[2];
  const double py_k = vec0[3] - kss * vec0[0];
  const double ps = std::sqrt(rel_p * rel_p - px_k * px_k - py_k * py_k);
  const double beta = start_orb.beta;

  end_orb.vec[4] = vec0[4] + (ele.value[e_tot] * beta / ele.value[p0c] - rel_p / ps) * length;

  const double theta = kss * length / ps;
  std::array<std::array<double, 4>, 4> mat4;
  double au, u;
  if (std::abs(theta) < 1e-10) {
    const double lp = length / ps;
    mat4 = {{{1, lp, theta, lp * theta},
             {-kss * theta, 1, -kss * theta * theta, theta},
             {-theta, -lp * theta, 1, lp},
             {kss * theta * theta, -theta, -kss * theta, 1}}};
    au = 1 - theta * theta;
    u = theta;
  } else {
    const double c = std::cos(theta), s = std::sin(theta);
    mat4 = {{{c * c, s * c / kss, s * c, s * s / kss},
             {-kss * s * c, c * c, -kss * s * s, s * c},
             {-s * c, -s * s / kss, c * c, s * c / kss},
             {kss * s * s, -s * c, -kss * s * c, c * c}}};
    au = c * c - s * s;
    u = s * c;
  }

  for (int i = 0; i < 4; ++i) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) sum += mat4[i][j] * vec0[j];
    end_orb.vec[i] = sum;
  }

  end_orb.t = start_orb.t + rel_p * length / (sim_utils::c_light * ps * beta);
  end_orb.s = start_orb.direction == 1 ? ele.s : ele.s_start;

  if (mat6 == nullptr) return;

  mat6_t& m = *mat6;
  m = mat6_t{};
  const std::array<double, 4> d = {kss * py_k / ps, -px_k / ps, -kss * px_k / ps, -py_k / ps};
  const double a1 = 2 * u * py_k + au * px_k;
  const double a2 = au * py_k - 2 * u * px_k;
  const std::array<double, 4> a = {a1, a2, a2, -a1};
  for (int i = 0; i < 4; ++i) {
    const double scale = (i == 0 || i == 2) ? length / ps : theta;
    for (int j = 0; j < 4; ++j) m[i][j] = mat4[i][j] - d[j] * scale * a[i] / ps;
  }
  for (int j = 0; j < 4; ++j) m[4][j] = d[j] * rel_p * length / (ps * ps);
  m[4][4] = 1;
  m[5][5] = 1;
  for (int i = 0; i < 4; ++i)
    m[i][5] = m[4][1] * m[i][0] - m[4][0] * m[i][1] + m[4][3] * m[i][2] - m[4][2] * m[i][3];
  const double mass = sim_utils::mass_of(start_orb.species);
  const double e_part = rel_p * ele.value[p0c] / beta;
  m[4][5] = (ele.value[e_tot] * mass * mass / (e_part * e_part * e_part) - 1 / ps + rel_p * rel_p / (ps * ps * ps)) *
            length;
}

void sol_quad_mat6_calc(double ks_in, double k1_in, double length, const ele_struct& ele, coord_struct& orb,
                        mat6_t* mat6, bool make_matrix) {
  auto& v = orb.vec;
  const dual p{1 + v[5], 1};
  const sol_quad_modes md(dual{ks_in, 0} / p, dual{k1_in, 0} / p);

  // The 4x4 block in canonical momenta and its p-derivative.
  mat4d kmat;
  md.m0(length, kmat);
  const std::array<dual, 4> r = {dual{1, 0}, p, dual{1, 0}, p};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) kmat[i][j] = kmat[i][j] * r[i] / r[j];

  const mat4d dz_coef = path_coef(md, length, p);

  const std::array<double, 4> v0 = {v[0], v[1], v[2], v[3]};
  double dz = 0, ddz = 0;
  std::array<double, 4> grad{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      dz += v0[i] * dz_coef[i][j].v * v0[j];
      ddz += v0[i] * dz_coef[i][j].d * v0[j];
      grad[i] += 2 * dz_coef[i][j].v * v0[j];
    }

  if (make_matrix && mat6 != nullptr) {
    mat6_t km{};
    for (int i = 0; i < 4; ++i) {
      double col6 = 0;
      for (int j = 0; j < 4; ++j) {
        km[i][j] = kmat[i][j].v;
        col6 += kmat[i][j].d * v0[j];
      }
      km[i][5] = col6;
      km[4][i] = grad[i];
    }
    km[4][4] = 1;
    km[5][5] = 1;
    const double beta = orb.beta;
    const double mass = sim_utils::mass_of(orb.species);
    const double e_part = p.v * orb.p0c / beta;
    km[4][5] = ddz + length * ele.value[e_tot] * mass * mass / (e_part * e_part * e_part);

    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      std::array<double, 6> col;
      for (int i = 0; i < 6; ++i) {
        double sum = 0;
        for (int q = 0; q < 6; ++q) sum += km[i][q] * m[q][j];
        col[i] = sum;
      }
      for (int i = 0; i < 6; ++i) m[i][j] = col[i];
    }
  }

  v[4] += low_energy_z_correction(orb, ele, length) + dz;
  for (int i = 0; i < 4; ++i) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) sum += kmat[i][j].v * v0[j];
    v[i] = sum;
  }
}

void track_a_sol_quad(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                      bool make_matrix) {
  const double rel_tm = rel_tracking_charge_to_mass(orb, param);
  const double charge_dir = rel_tm * orb.direction * ele.orientation;
  thick_multipoles mp(ele, include_kicks_except_k1);
  const bool use_solenoid = ele.key == solenoid || ele.value[k1] == 0;
  // Without a solenoid the body is a quadrupole's, whose step takes the
  // uniform field exactly.
  const gradient_uniform_field uniform(ele, mp, !use_solenoid && ele.value[ks] == 0);
  // Its own gradient multipoles, and any field kicked inside its solenoid,
  // kicked between the exact steps, are a scheme of second order.
  const int n_step = thick_element_n_step(ele, mp.any(), own_gradient(ele) != 0 || kicks_inside_solenoid(ele));
  const bool want = make_matrix && mat6 != nullptr;

  auto step = [&](coord_struct& p, const coord_struct&, int, double ds) {
    // A step of no length is the identity exactly; the maps round it to 1 - 1e-16.
    if (ds == 0) return true;
    if (use_solenoid) {
      mat6_t kmat;
      solenoid_track_and_mat(ele, ds, param, p, p, want ? &kmat : nullptr);
      if (want) {
        mat6_t& m = *mat6;
        for (int j = 0; j < 6; ++j) {
          std::array<double, 6> col;
          for (int i = 0; i < 6; ++i) {
            double sum = 0;
            for (int q = 0; q < 6; ++q) sum += kmat[i][q] * m[q][j];
            col[i] = sum;
          }
          for (int i = 0; i < 6; ++i) m[i][j] = col[i];
        }
      }
    } else if (uniform.any()) {
      const double k1_p = ele.value[k1] * charge_dir / (1 + p.vec[5]);
      double fx, fy;
      uniform.force(ele, param, p, fx, fy);
      quad_linear_step(p, -k1_p, k1_p, ds, mat6, want, fx, fy);
      p.vec[4] += low_energy_z_correction(p, ele, ds, mat6, want);
    } else {
      sol_quad_mat6_calc(ele.value[ks] * rel_tm, ele.value[k1] * charge_dir, ds, ele, p, mat6, want);
    }
    return true;
  };

  // The maps are canonical: the edges' solenoid fringe is already in them.
  track_thick_element(orb, ele, param, mp, n_step, mat6, make_matrix, step, [](const coord_struct&, int) { return 1.0; },
                      false);
}

}  // namespace kesp
