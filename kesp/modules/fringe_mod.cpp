// Edge kicks of bends (linear, second-order, soft-edge, no-edge-angle models
// and the dispatcher with its spin rotation) and of quadrupoles and
// multipoles (hard-edge multipole fringe, soft quadrupole fringe).

#include "kesp/modules/fringe_mod.hpp"

#include <bit>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/modules/bend_face_maps.hpp"
#include "kesp/modules/fringe_dual.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace kesp {

using fringe_detail::dual6;
using fringe_detail::switch_code;
using fringe_detail::value_of;

namespace {

int face_end(const ele_struct& ele, const coord_struct& orb, int particle_at) {
  return physical_ele_end(particle_at, orb.direction, ele.orientation);
}

bool fringe_at_end(const ele_struct& ele, const coord_struct& orb, int particle_at) {
  return at_this_ele_end(face_end(ele, orb, particle_at), switch_code(ele.value[fringe_at]));
}

struct face_values {
  double e, fint, hgap;
};

face_values face_of(const ele_struct& ele, const coord_struct& orb, int particle_at) {
  if (face_end(ele, orb, particle_at) == entrance_end) return {ele.value[e1], ele.value[fint], ele.value[hgap]};
  return {ele.value[e2], ele.value[fintx], ele.value[hgapx]};
}

// sin, cos and tan of an edge angle. A lattice has few edge angles and a
// particle meets the same ones edge after edge, so the last angle's values
// are kept (per thread), matched bit for bit.
struct edge_trig {
  double e, sin_e, cos_e, tan_e;
};

const edge_trig& trig_of_edge(double e) {
  thread_local edge_trig last{0.0, 0.0, 1.0, 0.0};
  if (std::bit_cast<std::uint64_t>(e) != std::bit_cast<std::uint64_t>(last.e))
    last = {e, std::sin(e), std::cos(e), std::tan(e)};
  return last;
}

double bend_c_d(const ele_struct& ele, const coord_struct& orb, const lat_param_struct& param) {
  return ele.orientation * orb.direction * rel_tracking_charge_to_mass(orb, param);
}

// The switch of the quadrupole/multipole fringe models.
int multipole_fringe_switch(const ele_struct& ele) {
  return switch_code(ele.key == sbend ? ele.value[higher_order_fringe_type] : ele.value[fringe_type]);
}

// A face this close to parallel to the orbit (an edge angle of pi/2 as the
// lattice gives it) has no finite edge focusing: the particle is lost.
constexpr double face_cos_min = 1e-12;

void unit(mat6_t& m) {
  m = {};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
}

// --- hard multipole fringe ---

// --- soft quadrupole fringe ---

// fq1_kp, fq2_kp: FQ1 and FQ2 times k p; a and f carry the 1/p of k.
template <class T>
void soft_quad_map(std::array<T, 6>& v, double fq1_kp, double fq2_kp) {
  using std::exp;
  const T p = 1 + v[5];
  const T a = fq1_kp / p;
  const T f = fq2_kp / p;
  const T m = exp(a);
  const T gx = v[1] / p, ty = v[3] / p;
  const T x = v[0], y = v[2];
  v[4] = v[4] - ((1 + a / 2) * f * gx / m + a * x) * gx + ((1 - a / 2) * f * m * ty + a * y) * ty;
  v[0] = x * m + f * gx;
  v[1] = v[1] / m;
  v[2] = y / m - f * ty;
  v[3] = v[3] * m;
}

template <class Map>
void apply_with_jacobian(coord_struct& orb, mat6_t* mat6, bool make_matrix, Map map) {
  if (make_matrix && mat6 != nullptr) {
    auto v = fringe_detail::seed_all(orb.vec);
    if (!map(v)) return;
    mat6_t jac;
    fringe_detail::split(v, orb.vec, jac);
    fringe_detail::mat6_left_mul(jac, *mat6);
  } else {
    map(orb.vec);
  }
}

}  // namespace

std::array<double, 2> quadrupole_order_fringe(const ele_struct& ele) {
  std::array<double, 2> k{ele.value[k1], 0};
  const double len = ele.value[l];
  if (len == 0 || (!ele.a_pole && !ele.b_pole)) return k;
  multipole_array_t a, b;
  int ix_max = -1;
  multipole_ele_to_ab(ele, false, ix_max, a, b);
  k[0] += b[1] / len;
  k[1] += a[1] / len;
  return k;
}

std::array<double, 2> quadrupole_order_field(const ele_struct& ele, const lat_param_struct& param) {
  const double q = sim_utils::charge_of(param.particle);
  const double to_field = q == 0 ? 0 : ele.value[p0c] / (q * sim_utils::c_light);
  const std::array<double, 2> k = quadrupole_order_fringe(ele);
  return {to_field * k[0], to_field * k[1]};
}

namespace {

// A bend's hard faces (the second-order ones and the full one) take the
// wedge of its body's field; the soft and linear faces take none.
bool face_takes_wedge(int ft) { return ft == hard_edge_only || ft == basic_bend || ft == sad_full || ft == full; }

}  // namespace

double multipole_dipole_from_poles(const ele_struct& ele) {
  const auto& v = ele.value;
  if (ele.key != sbend || !ele.is_on || v[l] == 0) return 0;
  multipole_array_t a, b;
  int ix_max = -1;
  multipole_ele_to_ab(ele, false, ix_max, a, b, magnetic_pole, include_kicks_except_k1);
  return ix_max >= 0 ? b[0] / v[l] : 0.0;
}

double bend_face_dipole(const ele_struct& ele) {
  return ele.value[g] + ele.value[g_err] + multipole_dipole_of(ele);
}

bool bend_wedge_poles_of(const ele_struct& ele, const lat_param_struct& param, int particle_at, const coord_struct& orb,
                         bend_faces::wedge_poles& w) {
  w.n_max = -1;
  const auto& v = ele.value;
  if (ele.key != sbend || !ele.is_on || v[l] == 0 || !bend_field_beyond_gradient(ele)) return false;
  if (!face_takes_wedge(switch_code(v[fringe_type])) || !fringe_at_end(ele, orb, particle_at)) return false;
  const double t = trig_of_edge(face_of(ele, orb, particle_at).e).tan_e;
  if (t == 0) return false;
  multipole_array_t a, b;
  int ix_max = -1;
  // k2 and the kicks with the multipoles, as the body takes them; k1 and b1
  // are the gradient's face, g and g_err and the normal dipole the dipole's
  // (multipole_dipole_of)
  multipole_ele_to_ab(ele, false, ix_max, a, b, magnetic_pole, include_kicks_except_k1);
  for (int n = 0; n <= ix_max; ++n) {
    w.a[n] = n == 1 ? 0.0 : a[n] / v[l];
    w.b[n] = n <= 1 ? 0.0 : b[n] / v[l];
    if (w.a[n] != 0 || w.b[n] != 0) w.n_max = n;
  }
  if (w.n_max < 0) return false;
  const double q = sim_utils::charge_of(param.particle);
  // bend_c_d's, spelt out: a call here would keep the compiler from
  // inlining it into the faces' hot path
  w.kick = ele.orientation * orb.direction * rel_tracking_charge_to_mass(orb, param) * t;
  w.field = q == 0 ? 0 : t * v[p0c] / (q * sim_utils::c_light);
  return true;
}

bool hard_multipole_fringe_on(const ele_struct& ele) {
  const int model = multipole_fringe_switch(ele);
  return (model == hard_edge_only || model == full) && switch_code(ele.value[fringe_type]) != none;
}

namespace {

// The hard multipole fringe at this face: false where it does nothing.
bool hard_multipole_face_of(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                            const coord_struct& orb, const multipole_array_t* a_pole,
                            const multipole_array_t* b_pole, bend_faces::pole_set& poles, double& s_cd) {
  if (!hard_multipole_fringe_on(ele)) return false;
  if (!fringe_at_end(ele, orb, particle_at)) return false;

  switch (ele.key) {
    case sbend:
    case quadrupole: {
      const std::array<double, 2> k = quadrupole_order_fringe(ele);
      poles.b[1] = k[0];
      poles.a[1] = k[1];
      poles.n_max = 1;
      break;
    }
    case sextupole:
      poles.a[1] = poles.b[1] = 0;
      poles.a[2] = 0;
      poles.b[2] = ele.value[k2];
      poles.n_max = 2;
      break;
    case sad_mult: {
      const double len = ele.value[l];
      // A thin SAD multipole has no body for a fringe to bound.
      if (len == 0) return false;
      const multipole_array_t* a = a_pole ? a_pole : (ele.a_pole ? &*ele.a_pole : nullptr);
      const multipole_array_t* b = b_pole ? b_pole : (ele.b_pole ? &*ele.b_pole : nullptr);
      for (int n = 1; n <= n_pole_maxx; ++n) {
        poles.a[n] = a ? (*a)[n] / len : 0;
        poles.b[n] = b ? (*b)[n] / len : 0;
        if (poles.a[n] != 0 || poles.b[n] != 0) poles.n_max = n;
      }
      break;
    }
    case solenoid:
    case sol_quad:
    case bend_sol_quad:
      // The standard body of these kinds has no multipole face: their end
      // field is the solenoid's alone.
      return false;
    default:
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      return false;
  }
  if (poles.n_max < 1) return false;

  double c_d = ele.orientation * orb.direction;
  if (ele.branch != nullptr) c_d *= rel_tracking_charge_to_mass(orb, param);
  s_cd = (particle_at == entering_edge ? -1 : 1) * c_d;
  return true;
}

}  // namespace

void hard_multipole_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                              coord_struct& orb, mat6_t* mat6, bool make_matrix, const multipole_array_t* a_pole,
                              const multipole_array_t* b_pole) {
  bend_faces::pole_set poles;
  double s_cd;
  if (!hard_multipole_face_of(ele, param, particle_at, orb, a_pole, b_pole, poles, s_cd)) return;
  bool ok = true;
  apply_with_jacobian(orb, mat6, make_matrix, [&](auto& v) {
    using form = plain_form<std::decay_t<decltype(v[0])>>;
    return ok = bend_faces::hard_multipole_map<form>(v, poles, s_cd);
  });
  // The implicit map has no solution: the particle cannot be carried on.
  if (!ok) orb.state = lost;
}

void soft_quadrupole_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                               coord_struct& orb, mat6_t* mat6, bool make_matrix, std::optional<double> k1_arg) {
  const int model = multipole_fringe_switch(ele);
  if (model != soft_edge_only && model != full) return;
  if (switch_code(ele.value[fringe_type]) == none) return;
  if (!fringe_at_end(ele, orb, particle_at)) return;

  double k_p;  // k times p
  // The skew part turns the field's frame: the map acts where the whole
  // quadrupole-order field is normal, turned by phi.
  double phi = 0;
  if (ele.key == quadrupole) {
    double c_d = ele.orientation * orb.direction;
    if (ele.branch != nullptr) c_d *= rel_tracking_charge_to_mass(orb, param);
    const std::array<double, 2> k = quadrupole_order_fringe(ele);
    k_p = c_d * k[0];
    if (k[1] != 0) {
      k_p = c_d * std::hypot(k[0], k[1]);
      phi = -std::atan2(k[1], k[0]) / 2;
    }
  } else if (ele.key == sad_mult) {
    k_p = k1_arg.value_or(0);
  } else {
    return;
  }
  double a_p = ele.value[fq1] * k_p;
  if (particle_at == leaving_edge) a_p = -a_p;
  const double f_p = ele.value[fq2] * k_p;
  if (a_p == 0 && f_p == 0) return;
  const double c = std::cos(phi), s = std::sin(phi);
  apply_with_jacobian(orb, mat6, make_matrix, [&](auto& v) {
    const auto turn = [&v](double cs, double sn) {
      for (int i = 0; i < 2; ++i) {
        const auto xi = v[i], yi = v[i + 2];
        v[i] = cs * xi + sn * yi;
        v[i + 2] = cs * yi - sn * xi;
      }
    };
    if (phi != 0) turn(c, s);
    soft_quad_map(v, a_p, f_p);
    if (phi != 0) turn(c, -s);
    return true;
  });
}

// --- bends ---

namespace {

// The soft-edge face in the field's frame, with its matrix.
void apply_with_jacobian_soft(coord_struct& orb, mat6_t* mat6, bool make_matrix, double F, double k, double q = 1) {
  const bool with_mat = make_matrix && mat6 != nullptr;
  const std::array<double, 6> v = orb.vec;
  bend_faces::soft_map<plain_number>(orb.vec, F, k, q);
  if (with_mat) {
    const double px = v[1], y = v[2], p = 1 + v[5];
    const double c1 = F * F * k / (24 * p), c2 = q * F * k * k / (6 * p), c3 = 2 * k * k / (3 * F * p);
    const double y2 = y * y;
    mat6_t K;
    unit(K);
    K[0][5] = c1 / p;
    K[3][2] = c2 - 3 * c3 * y2;
    K[3][5] = -(c2 - c3 * y2) * y / p;
    K[4][1] = c1 / p;
    K[4][2] = (c2 - c3 * y2) * y / p;
    // The true pz derivative of the z update (c1, c2 and c3 carry 1/p).
    K[4][5] = (c3 * y2 * y2 / 2 - c2 * y2 - 2 * c1 * px) / (p * p);
    fringe_detail::mat6_left_mul(K, *mat6);
  }
}

}  // namespace

namespace {

bool linear_face_of(const ele_struct& ele, const lat_param_struct& param, int particle_at, const coord_struct& orb,
                    double& kx, double& ky) {
  const face_values f = face_of(ele, orb, particle_at);
  const double gv = ele.is_on ? bend_face_dipole(ele) * bend_c_d(ele, orb, param) : 0.0;
  const double ce = std::cos(f.e);
  if (std::abs(ce) < face_cos_min) return false;
  kx = gv * std::tan(f.e);
  ky = -kx;
  if (f.fint != 0) {
    const double se = std::sin(f.e);
    ky = -gv * std::tan(f.e - 2 * f.fint * f.hgap * gv * (1 + se * se) / ce);
  }
  return true;
}

}  // namespace

void linear_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                           mat6_t* mat6, bool make_matrix) {
  double kx, ky;
  if (!linear_face_of(ele, param, particle_at, orb, kx, ky)) {
    orb.state = lost;
    return;
  }
  bend_faces::linear_map<plain_number>(orb.vec, kx, ky);
  if (make_matrix && mat6 != nullptr) {
    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      m[1][j] += kx * m[0][j];
      m[3][j] += ky * m[2][j];
    }
  }
}

namespace {

bool second_order_face_of(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                          const coord_struct& orb, bend_faces::second_order_face& f) {
  const face_values fv = face_of(ele, orb, particle_at);
  const double c_d = bend_c_d(ele, orb, param);
  const double gv = ele.is_on ? bend_face_dipole(ele) * c_d : 0.0;
  // the gradient as the hard fringe takes it: normal (k1 with the b1
  // multipole) and skew (the a1 multipole)
  const std::array<double, 2> KA = ele.is_on ? quadrupole_order_fringe(ele) : std::array<double, 2>{0, 0};
  const double K = KA[0];
  const edge_trig& trig = trig_of_edge(fv.e);
  const double ce = trig.cos_e;
  if (std::abs(ce) < face_cos_min) return false;
  const int ft = switch_code(ele.value[fringe_type]);
  // The face of full gap 2 hgap, as the linear and soft faces take it: the
  // vertical focusing g psi y with psi = 2 fint hgap g (1 + sin^2 e) / cos e.
  const double fh = (ft == hard_edge_only || ft == sad_full) ? 0.0 : 2 * fv.fint * fv.hgap;
  const double t = trig.tan_e, se = trig.sin_e;
  f.gv = gv;
  f.t = t;
  f.kx = gv * t;
  f.gs = gv / (ce * ce);
  f.gt = gv * t * t;
  f.kq = c_d * K * t;
  f.ka = c_d * KA[1] * t;
  f.hf = fh * gv * gv * (1 + se * se) / (ce * ce * ce);
  f.entering = particle_at == entering_edge;
  return true;
}

}  // namespace

void second_order_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                                 coord_struct& orb, mat6_t* mat6, bool make_matrix) {
  bend_faces::second_order_face face;
  const std::array<double, 6> v = orb.vec;
  if (!second_order_face_of(ele, param, particle_at, orb, face) ||
      !bend_faces::second_order_map<plain_number>(orb.vec, face)) {
    orb.vec = v;
    orb.state = lost;
    return;
  }
  if (!make_matrix || mat6 == nullptr) return;
  // The Jacobian of the generating function's map (bend_face_maps.hpp), at
  // the incoming vector: M P = w with M = (1 + Da)^T and w = p - grad V.
  const double kx = face.kx, gs = face.gs, gt = face.gt, kq = face.kq, hf = face.hf, ka = face.ka;
  const double s = face.entering ? 1.0 : -1.0;
  const bend_faces::second_order_terms c = bend_faces::second_order_terms_of(face);
  const double x = v[0], y = v[2], r = 1 / (1 + v[5]);
  const double a = (s / 2) * r * (gs * y * y - gt * x * x), b = s * r * gt * x * y;
  const double ax = -s * r * gt * x, ay = s * r * gs * y, bx = s * r * gt * y, by = s * r * gt * x;
  // the gradient and Hessian of V's r part
  const double vx = r * (c.c3 * x * x + c.c1 * y * y - kq * (x * x - y * y) + 2 * ka * x * y);
  const double vy = r * ((2 * (kq + c.c1) * x - hf) * y + ka * (x * x - y * y));
  const double vxx = 2 * r * ((c.c3 - kq) * x + ka * y), vxy = 2 * r * ((kq + c.c1) * y + ka * x);
  const double vyy = r * (2 * (kq + c.c1) * x - hf - 2 * ka * y);
  const double D = (1 + ax) * (1 + by) - bx * ay;
  const double Px = orb.vec[1], Py = orb.vec[3];
  // dP = M^-1 (dw - dM P) for each incoming coordinate
  const auto solve = [&](double ux, double uy, double& dPx, double& dPy) {
    dPx = ((1 + by) * ux - bx * uy) / D;
    dPy = ((1 + ax) * uy - ay * ux) / D;
  };
  std::array<double, 6> dPx{}, dPy{};
  solve(-(vxx - kx) + s * r * gt * Px, -vxy - s * r * gt * Py, dPx[0], dPy[0]);
  solve(1, 0, dPx[1], dPy[1]);
  solve(-vxy - s * r * gt * Py, -(vyy + kx) - s * r * gs * Px, dPx[2], dPy[2]);
  solve(0, 1, dPx[3], dPy[3]);
  solve(r * vx + r * (ax * Px + bx * Py), r * vy + r * (ay * Px + by * Py), dPx[5], dPy[5]);
  const double vr = r * ((c.c3 - kq) * x * x * x / 3 + (kq + c.c1) * x * y * y - hf * y * y / 2 +
                          ka * (x * x * y - y * y * y / 3));
  const double dz = -r * (a * Px + b * Py + vr);

  mat6_t J;
  unit(J);
  J[0][0] = 1 + ax;
  J[0][2] = ay;
  J[0][5] = -r * a;
  J[2][0] = bx;
  J[2][2] = 1 + by;
  J[2][5] = -r * b;
  for (int j : {0, 1, 2, 3, 5}) {
    J[1][j] = dPx[j];
    J[3][j] = dPy[j];
    J[4][j] = -r * (a * dPx[j] + b * dPy[j]);
  }
  J[4][0] -= r * (ax * Px + bx * Py + vx);
  J[4][2] -= r * (ay * Px + by * Py + vy);
  J[4][5] -= 2 * r * dz;
  fringe_detail::mat6_left_mul(J, *mat6);
}

namespace {

bool soft_sbend_face_of(const ele_struct& ele, const lat_param_struct& param, int particle_at, const coord_struct& orb,
                        double& F, double& k, double* q = nullptr) {
  const face_values fv = face_of(ele, orb, particle_at);
  if (q) {
    const edge_trig& trig = trig_of_edge(fv.e);
    *q = bend_faces::soft_face_angle_factor(trig.sin_e, trig.cos_e);
  }
  F = 12 * fv.fint * fv.hgap;
  if (F == 0) return false;
  const double gv = bend_face_dipole(ele);
  if (gv == 0) return false;
  k = gv * bend_c_d(ele, orb, param);
  if (particle_at == leaving_edge) k = -k;
  return true;
}

}  // namespace

void soft_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                         mat6_t* mat6, bool make_matrix, std::optional<double> k0, std::optional<double> tilt_arg) {
  const int ft = switch_code(ele.value[fringe_type]);
  if (ele.key == sbend) {
    if (ft != soft_edge_only && ft != sad_full) return;
  } else if (ft != soft_edge_only && ft != full) {
    return;
  }
  double F, gv, theta = 0;
  if (ele.key == sbend) {
    double k, q;
    if (!soft_sbend_face_of(ele, param, particle_at, orb, F, k, &q)) return;
    apply_with_jacobian_soft(orb, mat6, make_matrix, F, k, q);
    return;
  } else if (ele.key == sad_mult) {
    // FRINGE_AT holds for this face as for the element's other face kicks.
    if (!fringe_at_end(ele, orb, particle_at)) return;
    F = face_end(ele, orb, particle_at) == entrance_end ? ele.value[fb1] : ele.value[fb2];
    if (F == 0) return;
    const double len = ele.value[l];
    if (len == 0) return;  // a thin SAD multipole: no strength per length
    if (k0) {
      gv = *k0 / len;
      theta = tilt_arg.value_or(0);
    } else {
      const double a0 = ele.a_pole ? (*ele.a_pole)[0] : 0, b0 = ele.b_pole ? (*ele.b_pole)[0] : 0;
      gv = std::sqrt(a0 * a0 + b0 * b0) / len;
      theta = -std::atan2(a0, b0);
    }
  } else {
    return;
  }
  if (gv == 0) return;
  double k = gv * bend_c_d(ele, orb, param);
  if (particle_at == leaving_edge) k = -k;

  const bool with_mat = make_matrix && mat6 != nullptr;
  tilt_coords(theta, orb.vec, mat6, with_mat);
  apply_with_jacobian_soft(orb, mat6, make_matrix, F, k);
  tilt_coords(-theta, orb.vec, mat6, with_mat);
}

void no_edge_angle_hard_bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at,
                                       coord_struct& orb, mat6_t* mat6, bool make_matrix, std::optional<double> k0,
                                       std::optional<double> tilt_arg) {
  const int ft = switch_code(ele.value[fringe_type]);
  if (ft != full && ft != hard_edge_only) return;
  if (!fringe_at_end(ele, orb, particle_at)) return;
  double gv, theta = 0;
  if (ele.key == sbend) {
    gv = bend_face_dipole(ele);
  } else {
    gv = k0.value_or(0);
    theta = tilt_arg.value_or(0);
  }
  if (gv == 0) return;
  double k = ele.orientation * gv * rel_tracking_charge_to_mass(orb, param) * orb.direction;
  if (particle_at == leaving_edge) k = -k;

  const bool with_mat = make_matrix && mat6 != nullptr;
  tilt_coords(theta, orb.vec);
  const double px = orb.vec[1], y = orb.vec[2], p = 1 + orb.vec[5];
  const double e2v = p * p - px * px;
  // At e2 = 0 the map divides by zero: the particle moves across the face.
  if (e2v <= 0) {
    orb.state = lost;
    return;
  }
  const double s = std::sqrt(e2v), a = k * k * y * y / 12;
  const double y2 = y * y;
  orb.vec[0] += p * p * k * y2 * (1 - a) / (2 * e2v * s);
  orb.vec[3] -= (1 - 2 * a) * k * px * y / s;
  orb.vec[4] -= p * px * k * y2 * (1 - a) / (2 * e2v * s);
  if (with_mat) {
    const double D = 2 * e2v * e2v * s, u = 2 * px * px + p * p;
    mat6_t K;
    unit(K);
    K[0][1] = 3 * k * px * y2 * p * p * (1 - a) / D;
    K[0][2] = p * p * k * y * (1 - 2 * a) / (e2v * s);
    K[0][5] = -p * k * y2 * u * (1 - a) / D;
    K[3][1] = -k * y * p * p * (1 - 2 * a) / (e2v * s);
    K[3][2] = -(1 - 6 * a) * k * px / s;
    K[3][5] = k * px * y * p * (1 - 2 * a) / (e2v * s);
    K[4][1] = -k * y2 * u * p * (1 - a) / D;
    K[4][2] = -k * px * p * y * (1 - 2 * a) / (e2v * s);
    K[4][5] = k * px * y2 * (px * px + 2 * p * p) * (1 - a) / D;
    // K in the tilted frame: mat6 <- R(-theta) K R(theta) mat6.
    mat6_t& m = *mat6;
    std::array<double, 6> dummy{};
    tilt_coords(theta, dummy, &m, true);
    fringe_detail::mat6_left_mul(K, m);
    tilt_coords(-theta, dummy, &m, true);
  }
  tilt_coords(-theta, orb.vec);
}

namespace {

// The body's wedge beyond its dipole and gradient, on the body's side of the
// face's other kicks.
void wedge_pole_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                          mat6_t* mat6, bool make_matrix) {
  bend_faces::wedge_poles w;
  if (!bend_wedge_poles_of(ele, param, particle_at, orb, w)) return;
  apply_with_jacobian(orb, mat6, make_matrix, [&](auto& v) {
    bend_faces::wedge_pole_kick<plain_form<std::decay_t<decltype(v[0])>>>(v, w);
    return true;
  });
}

// The orbit part of bend_edge_kick for fringe type ft.
void bend_edge_orbit_kicks(int ft, const ele_struct& ele, const lat_param_struct& param, int particle_at,
                           coord_struct& orb, mat6_t* mat6, bool make_matrix) {
  // full takes the multipoles' fringe on its face (exact_bend_edge_kick)
  const bool multipole_here = ft != full;
  if (particle_at == entering_edge && multipole_here)
    hard_multipole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
  // the body's wedge beyond its gradient, where it has such a field
  const bool wedge_here = bend_field_beyond_gradient(ele);
  if (wedge_here && particle_at == leaving_edge) wedge_pole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
  const bend_faces::face_models models = bend_faces::models_of_type(ft, particle_at == entering_edge);
  for (int i = 0; i < models.n; ++i) switch (models.m[i]) {
      case bend_faces::face_model::soft:
        soft_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
        break;
      case bend_faces::face_model::second_order:
        second_order_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
        break;
      case bend_faces::face_model::linear:
        linear_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
        break;
    }
  if (models.n < 0) {
    if (ft == full) {
      exact_bend_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
    } else if (ft != test) {
      sim_utils::out_io(sim_utils::s_fatal, "bend_edge_kick", "UNKNOWN FRINGE_TYPE: \\i0\\ ", ft);
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    }
  }
  if (wedge_here && particle_at == entering_edge && orb.state == alive)
    wedge_pole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
  if (particle_at == leaving_edge && multipole_here)
    hard_multipole_edge_kick(ele, param, particle_at, orb, mat6, make_matrix);
}

bend_faces::face_field face_field_of(const ele_struct& ele, const lat_param_struct& param, const coord_struct& orb,
                                     int particle_at) {
  const double e = face_of(ele, orb, particle_at).e;
  const edge_trig& trig = trig_of_edge(e);
  const int ft = switch_code(ele.value[fringe_type]);
  // the multipoles' normal dipole, which the face's orbit takes, as a field
  double b = ele.value[b_field] + ele.value[b_field_err];
  if (const double dipole = multipole_dipole_of(ele); dipole != 0) {
    const double q_ref = sim_utils::charge_of(param.particle);
    if (q_ref != 0) b += dipole * ele.value[p0c] / (q_ref * sim_utils::c_light);
  }
  const std::array<double, 2> grad = quadrupole_order_field(ele, param);
  bend_faces::face_field f{b,
                           trig.sin_e,
                           trig.cos_e,
                           trig.tan_e,
                           grad[0],
                           0,
                           face_end(ele, orb, particle_at) == exit_end ? -1.0 : 1.0,
                           b * sim_utils::c_light * sim_utils::charge_of(orb.species) / ele.value[p0c]};
  f.a1_grad = grad[1];
  // the exact face's gradient wedge in its frame, with the hard fringe it is
  // paired with there (exact_bend_edge_kick)
  if (ft == full && e != 0) {
    const bool hard = hard_multipole_fringe_on(ele);
    const auto& wc = vok::s_def_kind::wedge_coeff;
    f.face_frame_wedge = e;
    f.frame_kick = vok::s_def_kind::face_gradient_kick_of(e, hard || !vok::s_def_kind::mad8_wedge,
                                                          vok::s_def_kind::mad8_wedge, wc[1], wc[2], hard);
  }
  // the fint focusing of the fringe type's own orbit models, for the spin
  // A soft edge alone gives the orbit no edge kick, so the spin meets no
  // edge's field either: in the midplane it turned by (1 + a gamma) g x tan e
  // where the orbit did not turn.
  if (ft == soft_edge_only) f.tan_e = 0;
  const bend_faces::face_models models = bend_faces::models_of_type(ft, particle_at == entering_edge);
  double kx, ky, F, k;
  bend_faces::second_order_face second;
  for (int i = 0; i < models.n; ++i) switch (models.m[i]) {
      case bend_faces::face_model::soft:
        if (soft_sbend_face_of(ele, param, particle_at, orb, F, k))
          f.fint_ky1 += bend_faces::soft_face_angle_factor(trig.sin_e, trig.cos_e) * F * k * k / 6;
        break;
      case bend_faces::face_model::second_order:
        if (second_order_face_of(ele, param, particle_at, orb, second)) f.fint_ky1 += second.hf;
        f.gradient_over_p = 1;
        break;
      case bend_faces::face_model::linear:
        if (linear_face_of(ele, param, particle_at, orb, kx, ky)) f.fint_ky0 += ky + kx;
        break;
    }
  // the exact face's, at linear order: b^2 2 fint hgap (1 + sin^2 e) / cos^3 e / (1 + pz)
  if (ft == full && ele.is_on) {
    const face_values fv = face_of(ele, orb, particle_at);
    const double gv = bend_face_dipole(ele) * bend_c_d(ele, orb, param);
    f.fint_ky1 += gv * gv * 2 * fv.fint * fv.hgap * (1 + trig.sin_e * trig.sin_e) / (trig.cos_e * trig.cos_e * trig.cos_e);
  }
  return f;
}

}  // namespace

void bend_edge_kick(const ele_struct& ele, const lat_param_struct& param, int particle_at, coord_struct& orb,
                    mat6_t* mat6, bool make_matrix, bool track_spin) {
  const int ft = switch_code(ele.value[fringe_type]);
  if (ft == none || !fringe_at_end(ele, orb, particle_at)) return;
  if (!track_spin) {
    bend_edge_orbit_kicks(ft, ele, param, particle_at, orb, mat6, make_matrix);
    return;
  }
  const coord_struct orb_in = orb;
  bend_edge_orbit_kicks(ft, ele, param, particle_at, orb, mat6, make_matrix);

  coord_struct mid = orb_in;
  for (int i = 0; i < 6; ++i) mid.vec[i] = (orb_in.vec[i] + orb.vec[i]) / 2;
  const int sign_z = orb_in.direction * ele.orientation;
  const bool entering = particle_at == entering_edge;
  em_field_struct fringe, wedge;
  const bend_faces::face_field field = face_field_of(ele, param, orb_in, particle_at);
  bend_faces::wedge_poles poles;
  if (bend_field_beyond_gradient(ele)) bend_wedge_poles_of(ele, param, particle_at, orb_in, poles);
  bend_faces::face_fields_at<plain_number>(field, orb_in.vec, orb.vec, sign_z, entering, fringe.B, wedge.B, &poles,
                                           hard_multipole_fringe_on(ele));
  // the fringe and the wedge in the order the particle meets them, each with
  // the velocity it is crossed with
  coord_struct at_f = mid, at_w = mid;
  at_f.vec[1] = entering ? orb_in.vec[1] : orb.vec[1];
  at_w.vec[3] = entering ? orb.vec[3] : orb_in.vec[3];
  const sim_utils::vec3_t turn_f = spin_omega(fringe, at_f, sign_z), turn_w = spin_omega(wedge, at_w, sign_z);
  const double a = sim_utils::anomalous_moment_of(orb.species), m = sim_utils::mass_of(orb.species);
  const double pc = (1 + orb_in.vec[5]) * ele.value[p0c];
  sim_utils::vec3_t turn_fint;
  bend_faces::fint_turn_at<plain_number>(field, orb_in.vec, sign_z, a, a * std::sqrt(pc * pc + m * m) / m, turn_fint);
  rotate_spin(entering ? turn_f : turn_w, orb.spin);
  if (entering) rotate_spin(turn_fint, orb.spin);
  rotate_spin(entering ? turn_w : turn_f, orb.spin);
  if (!entering) rotate_spin(turn_fint, orb.spin);
}

bool bend_face_plan_of(const ele_struct& ele, const lat_param_struct& param, int particle_at, const coord_struct& orb,
                       bend_faces::face_plan& plan) {
  plan = {};
  const int ft = switch_code(ele.value[fringe_type]);
  if (ft == none || !fringe_at_end(ele, orb, particle_at)) return true;
  plan.active = true;
  plan.models = bend_faces::models_of_type(ft, particle_at == entering_edge);
  for (int i = 0; i < plan.models.n; ++i) switch (plan.models.m[i]) {
      case bend_faces::face_model::soft:
        plan.soft_on = soft_sbend_face_of(ele, param, particle_at, orb, plan.soft_F, plan.soft_k);
        break;
      case bend_faces::face_model::second_order:
        if (!second_order_face_of(ele, param, particle_at, orb, plan.second)) return false;
        break;
      case bend_faces::face_model::linear:
        if (!linear_face_of(ele, param, particle_at, orb, plan.lin_kx, plan.lin_ky)) return false;
        break;
    }
  plan.field = face_field_of(ele, param, orb, particle_at);
  plan.spin_on = sim_utils::is_true(ele.value[spin_fringe_on]);
  plan.entering = particle_at == entering_edge;
  plan.multipole_on = hard_multipole_face_of(ele, param, particle_at, orb, nullptr, nullptr, plan.poles,
                                             plan.multipole_s_cd);
  bend_wedge_poles_of(ele, param, particle_at, orb, plan.wedge);
  return true;
}

}  // namespace kesp
