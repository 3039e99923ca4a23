// Standard body of the linac cavity: the whole energy gain in one step, with
// the transverse motion of a particle in a linearly rising energy (adiabatic
// damping and, for a standing wave, the focusing of its end fields and body),
// coupler and half multipole kicks at each end, hard-edge fringe kicks of a
// travelling wave and the gradient shift of the short-range wake.

#include <array>
#include <cmath>
#include <functional>
#include <optional>
#include <tuple>
#include <utility>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/fringe_dual.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/special_functions/modulo2_mod.hpp"

namespace kesp {

using sim_utils::c_light;
using sim_utils::pi;
using sim_utils::twopi;

namespace {

constexpr double sqrt8 = 2.8284271247461903;

// A value with its derivatives in the body's zeta = z/beta0 and energy E
// (forward differentiation for the body's coupling entries).
struct d2 {
  double v = 0, z = 0, e = 0;
};
d2 operator+(d2 a, d2 b) { return {a.v + b.v, a.z + b.z, a.e + b.e}; }
d2 operator*(d2 a, d2 b) { return {a.v * b.v, a.z * b.v + a.v * b.z, a.e * b.v + a.v * b.e}; }
d2 operator/(d2 a, d2 b) {
  const double q = a.v / b.v;
  return {q, (a.z - q * b.z) / b.v, (a.e - q * b.e) / b.v};
}
d2 operator-(d2 a, d2 b) { return {a.v - b.v, a.z - b.z, a.e - b.e}; }
d2 operator*(double s, d2 a) { return {s * a.v, s * a.z, s * a.e}; }
d2 operator+(double s, d2 a) { return {s + a.v, a.z, a.e}; }
d2 sin(d2 a) {
  const double c = std::cos(a.v);
  return {std::sin(a.v), c * a.z, c * a.e};
}
d2 cos(d2 a) {
  const double s = -std::sin(a.v);
  return {std::cos(a.v), s * a.z, s * a.e};
}
d2 log1p(d2 a) { return {std::log1p(a.v), a.z / (1 + a.v), a.e / (1 + a.v)}; }
// sin(a)/a, by its series below 1e-4 (error below 1e-18).
d2 sinc(d2 a) {
  double v, d;
  if (std::abs(a.v) < 1e-4) {
    v = 1 - a.v * a.v / 6;
    d = -a.v / 3;
  } else {
    v = std::sin(a.v) / a.v;
    d = (std::cos(a.v) - v) / a.v;
  }
  return {v, d * a.z, d * a.e};
}

// The hard-edge standing wave met at the particle's own speed along a
// straight way, as its two waves at phase velocity c: the gain, its first
// moment in s (from the element's entrance) and the moments int s^n
// d(q E_s)/d(ct) ds, n = 0..2, of the field's rate.
struct own_speed_wave {
  d2 de, m1;
  std::array<d2, 3> rate;
  // q E_s and its rate in ct just inside the hard edge's entering (a) and
  // leaving (b) face.
  d2 f_a, f_b, r_a, r_b;
};

// int v^n cos(a v) dv over |v| < w/2 for n = 0, 2 and int v sin(a v) dv, by
// their series below a w / 2 = 1e-2 (the next terms below 1e-13 of them).
struct box_moments {
  d2 c0, s1, c2;
};
box_moments box_moments_of(d2 a, double w) {
  const d2 x = (0.5 * w) * a;
  const double half = 0.5 * w, h3 = half * half * half;
  box_moments m;
  if (std::abs(x.v) < 1e-2) {
    const d2 x2 = x * x;
    m.c0 = w * (1 + (-1.0 / 6) * x2 + (1.0 / 120) * (x2 * x2));
    m.s1 = (2 * h3) * ((1.0 / 3) * a + (-1.0 / 30) * (a * x2));
    m.c2 = (2 * h3) * ((1.0 / 3) + (-0.1) * x2 + (1.0 / 168) * (x2 * x2));
    return m;
  }
  const d2 sx = sin(x), cx = cos(x);
  m.c0 = w * (sx / x);
  m.s1 = (2 * h3) * ((sx - x * cx) / (x * x)) * a / x;
  m.c2 = (2 * h3) * (sx / x + 2.0 * cx / (x * x) + (-2.0) * sx / (x * x * x));
  return m;
}

// Where the element lies in the whole cavity it is a piece of (a slice or a
// super slave; the whole is a piece of itself), along the particle's way
// from where it enters the whole.
struct cavity_place {
  double len = 0, l_h = 0;  // the whole's length and hard edge
  double at = 0;            // the piece's entrance
  double piece_len = 0;     // and its length
  // The reference's time to it, by the whole's clock: the piece's own is
  // not yet set while its reference is found.
  double t_at = 0;
  // The piece holds the whole's entering and leaving end.
  bool holds_in = true, holds_out = true;
  // The hard edge's start from the piece's entrance, and its end.
  double edge_in() const { return (len - l_h) / 2 - at; }
  double edge_out() const { return (len + l_h) / 2 - at; }
  // The piece's share of the hard edge, in u from its start; a part outside
  // the whole's ends goes with the end piece.
  std::pair<double, double> share() const {
    const double d = edge_in();
    return {holds_in ? 0.0 : std::max(0.0, -d), holds_out ? l_h : std::min(l_h, piece_len - d)};
  }
};

cavity_place cavity_place_of(const ele_struct& ele, int direction) {
  cavity_place p{ele.value[l], hard_edge_model_length(ele), 0, ele.value[l]};
  if (ele.slave_status != super_slave && ele.slave_status != slice_slave) return p;
  const ele_struct* lord = pointer_to_lord(ele, 1);
  if (lord == nullptr || lord->key != ele.key) return p;
  const double sig = kesp_com.significant_length;
  p.len = lord->value[l];
  p.l_h = hard_edge_model_length(*lord);
  p.at = direction == 1 ? ele.s_start - lord->s_start : lord->s - ele.s;
  p.t_at = p.at / (c_light * rf_clock_beta(*lord));
  p.holds_in = p.at < sig;
  p.holds_out = p.at + ele.value[l] > p.len - sig;
  return p;
}

// amp is the whole's gain on crest at the speed of light, phase the
// particle's at the element's entrance (cosine convention, at the piece's
// place in the whole), beta its speed. The piece takes the part of the
// whole's hard edge it holds, and the faces of it it holds.
own_speed_wave own_speed_wave_of(const ele_struct& ele, const cavity_place& place, double amp, d2 phase,
                                 d2 beta) {
  const auto& v = ele.value;
  own_speed_wave r;
  const double l_h = place.l_h;
  if (l_h <= 0) return r;
  // In u from the hard edge's start: the piece's share [u1, u2].
  const double d = place.edge_in();
  const auto [u1, u2] = place.share();
  if (u2 <= u1) return r;
  const double w = u2 - u1, um = (u1 + u2) / 2, centre = d + um;
  const double d_whole = (place.len - l_h) / 2;
  const double k = twopi * v[rf_frequency] / c_light;
  const double beta_start = v[e_tot_start] > 0 ? v[p0c_start] / v[e_tot_start] : beta.v;
  // The field starts where the reference enters the hard edge; the
  // particle meets q E_s = A cos(phase + k (d + u) / beta - k d_whole / beta_start -+ k u).
  const d2 inv_beta = d2{1, 0, 0} / beta;
  const d2 base = phase + (k * d) * inv_beta + d2{-k * d_whole / beta_start, 0, 0};
  const double amp_l = amp / l_h;
  const bool face_a = u1 == 0, face_b = u2 == l_h;
  for (const double sgn : {1.0, -1.0}) {
    const d2 a = k * inv_beta + d2{-sgn * k, 0, 0};
    const d2 c = base + um * a;  // the phase at the centre
    const box_moments m = box_moments_of(a, w);
    const d2 cc = cos(c), sc = sin(c);
    // cos(c + a v) about the centre: cos c cos(a v) - sin c sin(a v).
    const d2 e0m = cc * m.c0, e1m = (-1.0) * (sc * m.s1);
    r.de = r.de + amp_l * e0m;
    r.m1 = r.m1 + amp_l * (centre * e0m + e1m);
    // Its rate in ct: -k A sin(c + a v).
    const d2 s0m = sc * m.c0, s1m = cc * m.s1, s2m = sc * m.c2;
    const double f = -k * amp_l;
    r.rate[0] = r.rate[0] + f * s0m;
    r.rate[1] = r.rate[1] + f * (centre * s0m + s1m);
    r.rate[2] = r.rate[2] + f * ((centre * centre) * s0m + (2 * centre) * s1m + s2m);
    const d2 c_b = base + l_h * a;
    if (face_a) {
      r.f_a = r.f_a + amp_l * cos(base);
      r.r_a = r.r_a + f * sin(base);
    }
    if (face_b) {
      r.f_b = r.f_b + amp_l * cos(c_b);
      r.r_b = r.r_b + f * sin(c_b);
    }
  }
  return r;
}

// A quadratic form A r0^2 + B r0.r' + C r'^2 of the entrance offset and
// slope: its value, and its gradient over (x, x', y, y', zeta, E).
struct r2_form {
  double v = 0;
  std::array<double, 6> grad{};
};
r2_form r2_form_of(d2 a, d2 b, d2 c, double x, double xp, double y, double yp) {
  const double rr = x * x + y * y, rs = x * xp + y * yp, ss = xp * xp + yp * yp;
  return {a.v * rr + b.v * rs + c.v * ss,
          {2 * a.v * x + b.v * xp, b.v * x + 2 * c.v * xp, 2 * a.v * y + b.v * yp, b.v * y + 2 * c.v * yp,
           a.z * rr + b.z * rs + c.z * ss, a.e * rr + b.e * rs + c.e * ss}};
}

// The gain's r^2 term along the straight way, first order in the field (r0,
// r' the offset and slope at the element's entrance). The wave at phase
// velocity c has E_s flat in r inside; its faces give r^2/(4 v) d(q E_s)/dt,
// E_r = -(r/2) dE_s/ds works along the slope, and the slope's longer way
// meets the wave later. In u from the element's entrance, with the faces at
// u_a and u_b: A r0^2 + B r0.r' + C r'^2.
//
// The same gain, gathered along the way, moves the speed from where it is
// taken on: c dt changes by -(m^2/p^3) int_0^L dW(u) du, int (L - u) of the
// work's density. Its faces' r^2 F/4 is spent inside the edge (the off-axis
// E_s - (r^2/4) F delta' of a hard edge): the lag of the faces' impulse.
// to_cdt is -m^2/p^3.
struct off_axis_terms {
  r2_form gain, cdt;
};
off_axis_terms off_axis_gain(const own_speed_wave& w, d2 beta, double u_a, double u_b, double len, d2 to_cdt,
                             double x, double xp, double y, double yp) {
  const d2 ib = d2{1, 0, 0} / beta, ib4 = 0.25 * ib;
  const d2 a = ib4 * (w.r_a - w.r_b);
  const d2 b = ib4 * ((2 * u_a) * w.r_a - (2 * u_b) * w.r_b) + 0.5 * (w.f_a - w.f_b) + (2.0 * ib4) * w.rate[0];
  const d2 c = ib4 * ((u_a * u_a) * w.r_a - (u_b * u_b) * w.r_b) + 0.5 * (u_a * w.f_a - u_b * w.f_b) + 0.5 * w.de +
               (4.0 * ib4) * w.rate[1];
  // int (L - u) dW: each face's r(u)^2 and r(u) r' terms weighed by L - u
  // (its r^2 F/4 unweighed), the body's by parts along the way.
  const d2 p_a = ((len - u_a) * ib4) * w.r_a + (-0.25) * w.f_a, q_a = (0.5 * (len - u_a)) * w.f_a;
  const d2 p_b = (-(len - u_b)) * (ib4 * w.r_b) + 0.25 * w.f_b, q_b = (-0.5 * (len - u_b)) * w.f_b;
  const d2 ta = p_a + p_b;
  const d2 tb = (2 * u_a) * p_a + (2 * u_b) * p_b + q_a + q_b + (-0.5) * w.de +
                (0.5 * len) * (ib * w.rate[0]) + (-0.5) * (ib * w.rate[1]);
  const d2 tc = (u_a * u_a) * p_a + (u_b * u_b) * p_b + u_a * q_a + u_b * q_b + (0.5 * len) * w.de + (-1.0) * w.m1 +
                len * (ib * w.rate[1]) + (-1.0) * (ib * w.rate[2]);
  return {r2_form_of(a, b, c, x, xp, y, yp),
          r2_form_of(to_cdt * ta, to_cdt * tb, to_cdt * tc, x, xp, y, yp)};
}

// The energies and momenta of the gain, as functions of (zeta, E0).
struct gain_vars {
  d2 e0, e1, pc0, pc1, beta0, phase, cdt;
  d2 de;  // the gain as given, not E1 - E0 (which holds E1's rounding)
};

// Standing-wave focusing: alpha and the body map R (without end kicks).
struct sw_map {
  d2 alpha, r11, r12, r21, r22;
};

// cph: the gain over g L, cos(phase) at the speed of light; the focusing
// of the wave running against the particle stays that of g.
sw_map standing_wave_map(const gain_vars& q, d2 cph, double g, double len) {
  sw_map r;
  const d2 de_rf = (g * len) * cph;
  // The adiabatic part of R12 is pc0 times the integral of ds/pc with E
  // linear in s: pc0 ln((E1 + pc1)/(E0 + pc0)) / (g cos phase). That is a
  // drift of the length without field at any speed; ln(E1/E0) in its place
  // (the same at beta = 1) would give beta0 L.
  if (std::abs(de_rf.v) >= 1e-5 * q.e0.v) {
    // The ratio's logarithm from the gain itself (pc1 - pc0 = dE (E0 + E1)
    // / (pc0 + pc1)): the ratio's rounding, or E1's in E1 - E0, left 1e-12
    // of alpha and 1e-16 m of x, steps that any difference quotient met.
    const d2 rise = q.de * (1 + (q.e0 + q.e1) / (q.pc0 + q.pc1));
    r.alpha = log1p(rise / (q.e0 + q.pc0)) / (sqrt8 * cph);
    r.r12 = (sqrt8 / g) * (q.pc0 * sin(r.alpha));
  } else {
    // That logarithm to second order, dE/pc0 - E0 dE^2/(2 pc0^3), for dE
    // below 1e-5 E0 (the third order is below 1e-10 of it). Near zero
    // crossing alpha need not be small (g L / pc0 of a strong buncher):
    // sin(alpha)/alpha keeps R12 on the closed form there.
    const d2 rr = d2{g * len, 0, 0} / q.pc0;
    const d2 bend = (-0.5) * (de_rf * q.e0 / (q.pc0 * q.pc0));
    r.alpha = (1.0 / sqrt8) * ((1 + bend) * rr);
    r.r12 = len * ((1 + bend) * sinc(r.alpha));
  }
  const d2 ca = cos(r.alpha), sa = sin(r.alpha);
  r.r11 = ca;
  r.r21 = (-g / sqrt8) * (sa / q.pc1);
  r.r22 = q.pc0 * ca / q.pc1;
  return r;
}

// A value with its derivatives over the body's entrance (x, x', y, y',
// zeta, E): the travelling wave's body is written once and gives its matrix.
using dn = fringe_detail::dual6;
using fringe_detail::cos;
using fringe_detail::sin;
using fringe_detail::sqrt;

// The moments int_0^L u^n cos(kappa u) du and the same with sin, n = 0..2;
// below kappa L = 0.5 by their series (24 terms: the next below 1e-30).
struct wave_moments {
  std::array<dn, 3> c, s;
};
wave_moments moments_of(const dn& kappa, double len) {
  wave_moments m;
  const dn kl = len * kappa;
  if (std::abs(kl.v) < 0.5) {
    dn q(1);  // (kappa L)^j / j!
    for (int j = 0; j < 24; ++j) {
      const double sgn = (j / 2) % 2 == 0 ? 1 : -1;
      double ln = len;
      for (int n = 0; n < 3; ++n, ln *= len) {
        const dn term = (sgn * ln / (j + n + 1)) * q;
        if (j % 2 == 0) m.c[n] = m.c[n] + term;
        else m.s[n] = m.s[n] + term;
      }
      q = q * kl / (j + 1);
    }
    return m;
  }
  const dn ck = cos(kl), sk = sin(kl);
  const dn inv = 1 / kappa;
  m.c[0] = sk * inv;
  m.s[0] = (1 - ck) * inv;
  m.c[1] = (len * sk - m.s[0]) * inv;
  m.s[1] = (m.c[0] - len * ck) * inv;
  m.c[2] = (len * len * sk - 2.0 * m.s[1]) * inv;
  m.s[2] = (2.0 * m.c[1] - len * len * ck) * inv;
  return m;
}

// The travelling wave's body along a straight path u = 0..L from the face the
// particle enters by. The wave meets it at psi(u) = psi_in + kappa u, kappa =
// k (1/beta - d), d its direction along s: slow running with the wave, 2 k
// per metre running against it. It gains g int cos(psi) du; its radial
// force, q (r/2) E0 k (d beta - 1) sin(psi), is first order in the field
// (the faces' steps, kicked apart, cancel most of it against a counter-running
// wave); E_r works along the slope. The second order, the ponderomotive
// focusing of a wave running against it, is left out.
struct tw_body {
  dn x, xp, y, yp, z, e1, work;
  double cdt = 0;
  bool lost = false;
};
tw_body travelling_wave_body(const std::array<double, 6>& in, double psi_in, double g, double wake, double len,
                             double k, int d, double mass) {
  tw_body b;
  const std::array<dn, 6> v = fringe_detail::seed_all(in);
  const dn &x = v[0], &xp = v[1], &y = v[2], &yp = v[3], &zeta = v[4], &e0 = v[5];
  const double m2 = mass * mass;
  // The phase follows zeta: a later particle (less z) meets a later wave.
  const dn psi = psi_in - k * (zeta - in[4]);
  const dn pc0 = sqrt(e0 * e0 - m2);
  dn inv_beta = e0 / pc0, e1, pc1, cdt;
  const dn cp = cos(psi), sp = sin(psi);
  wave_moments w;
  // The mean 1/beta of the way from the energies at its ends; once more with
  // the gain it gives (the gain's own curve is left out).
  // int u^n sin(psi) du and int u^n cos(psi) du.
  std::array<dn, 3> sn, cn;
  // 1/beta falls along the way as the energy rises, by -m^2/pc^3 per eV:
  // the phase bends from its chord by curve (u^2 - u L) (energy linear in u).
  dn curve;
  for (int pass = 0; pass < 3; ++pass) {
    w = moments_of(k * (inv_beta - d), len);
    for (int n = 0; n < 3; ++n) {
      sn[n] = sp * w.c[n] + cp * w.s[n];
      cn[n] = cp * w.c[n] - sp * w.s[n];
    }
    // A slope lengthens the way: the particle falls behind the wave by
    // u r'^2 / (2 beta) (in c dt), a phase k times that.
    const dn lag = 0.5 * k * inv_beta * (xp * xp + yp * yp);
    e1 = e0 + g * (cn[0] - curve * (sn[2] - len * sn[1]) - lag * sn[1]) + wake * len;
    if (e1.v <= mass) {
      b.lost = true;
      return b;
    }
    pc1 = sqrt(e1 * e1 - m2);
    const dn pbar = 0.5 * (pc0 + pc1);
    const dn slope = m2 / (pbar * pbar * pbar);
    // The time is the chord's, exact for an energy linear in u, and the
    // work's departure from that line, int (E - E_lin) du; the slope's lag
    // takes its share of the gain as u sin(psi), off the chord too.
    cdt = len * (e0 + e1) / (pc0 + pc1) -
          slope * g * ((0.5 * len * cn[0] - cn[1]) - lag * (0.5 * len * sn[1] - sn[2]));
    inv_beta = cdt / len;
    curve = -0.5 * k / len * slope * (e1 - e0);
  }
  const dn beta = 1 / inv_beta;
  const dn a = g * k / 2 * (beta - d) * inv_beta;
  const dn pbar = 0.5 * (pc0 + pc1);
  // The damped drift, pc0 int du / pc with E linear in u: pc0 times the
  // mean of 1/pc over the gain, by three-point Gauss (its error (dE/E)^6,
  // and no difference of the two energies, whose round-off it would carry).
  const dn de = e1 - e0;
  dn mean_inv_pc;
  for (const auto& [node, weight] : {std::pair{0.5 - 0.5 * std::sqrt(0.6), 5.0 / 18},
                                     std::pair{0.5, 8.0 / 18}, std::pair{0.5 + 0.5 * std::sqrt(0.6), 5.0 / 18}}) {
    const dn e = e0 + node * de;
    mean_inv_pc = mean_inv_pc + weight / sqrt(e * e - m2);
  }
  // The energy swings about that line as the wave slips, by int (E - E_lin)
  // du; 1/pc follows it by -E/pc^3 per eV (a proton's x 1e-9 m at a slope of
  // 1e-4 through 1 MV, its path's r'^2 time 5e-13 m).
  const dn ebar = 0.5 * (e0 + e1);
  mean_inv_pc = mean_inv_pc - ebar / (pbar * pbar * pbar) * (g / len) * (0.5 * len * cn[0] - cn[1]);
  const dn kd = pc0 * mean_inv_pc;
  // The same linear map for either plane. Its slope-on-slope term is taken
  // from the area, det = pc0 / pc1 (Liouville): it differs from the force's
  // own by the force times the damping inside, which the moments leave out.
  const dn m11 = 1 + a / pbar * (len * sn[0] - sn[1]);
  const dn m12 = len * kd + a / pbar * (len * sn[1] - sn[2]);
  const dn m21 = a * sn[0] / pc1;
  const dn m22 = (pc0 / pc1 + m12 * m21) / m11;
  auto plane = [&](const dn& u, const dn& up, dn& u_out, dn& up_out, dn& du) {
    du = (m11 - 1) * u + (m12 - len * kd) * up;
    u_out = m11 * u + m12 * up;
    up_out = m21 * u + m22 * up;
  };
  dn dx, dy;
  plane(x, xp, b.x, b.xp, dx);
  plane(y, yp, b.y, b.yp, dy);
  // The path: the damped slopes, and the slope the force adds on the way.
  const dn dl = 0.5 * cdt * kd * kd * (xp * xp + yp * yp) + inv_beta * (xp * dx + yp * dy);
  const dn rs = x * xp + y * yp, ss = xp * xp + yp * yp;
  b.work = -d * g * k / 2 * (rs * sn[0] + ss * sn[1]);
  // The work, gathered along the way, moves the speed from where it is done
  // on: c dt by -(m^2/p^3) int (L - u) of its density.
  const dn work_cdt = (-m2) / (pbar * pbar * pbar) * (-d * g * k / 2) *
                      (rs * (len * sn[0] - sn[1]) + ss * (len * sn[1] - sn[2]));
  b.z = zeta - cdt - dl - work_cdt;
  b.e1 = e1;
  b.cdt = cdt.v;
  return b;
}

void left_mul(const mat6_t& t, mat6_t& m) {
  mat6_t out{};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k) {
      const double a = t[i][k];
      if (a == 0) continue;
      for (int j = 0; j < 6; ++j) out[i][j] += a * m[k][j];
    }
  m = out;
}

// Hard-edge fringe kick of a travelling wave at track edge particle_at, by
// the face kick every cavity shares, the field following the RF clock.
void tw_fringe_kick(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, int particle_at,
                    mat6_t* mat6, bool make_matrix) {
  ele_struct& fe = const_cast<ele_struct&>(ele);
  // Just inside the face the particle crosses, in body s: a particle that
  // runs against the body enters by its exit face.
  const double ds = kesp_com.significant_length / 10;
  const bool at_entrance = physical_ele_end(particle_at, orb.direction, ele.orientation) == entrance_end;
  const double s = at_entrance ? ds : ele.value[l] - ds;
  // Later on the particle's clock is less z (and more t): the field's own
  // clock, which a reversed element starts from its far face.
  // A cavity's field alone is read with what the element and the face hold
  // fixed taken once for the face's reads.
  const std::optional<cavity_point> cavity = cavity_point_of(fe, param, s, orb.direction);
  const auto field_at = [&](double dt, bool slopes) {
    em_field_struct f;
    coord_struct later = orb;
    later.vec[4] -= orb.beta * c_light * dt;
    later.t += dt;
    if (cavity) f = cavity->body.field_at(cavity->at, later, std::nullopt, slopes);
    else em_field_calc(fe, param, s, static_cast<const coord_struct&>(later), true, f, slopes);
    return f;
  };
  // By reference: the closure, too large for std::function's own store,
  // would be copied to the heap at every face.
  const cavity_face_field field = cavity_face_field_of(std::ref(field_at), ele.value[rf_frequency], make_matrix);
  cavity_face_kick(orb, particle_at, ele.orientation, field, false, mat6, make_matrix);
}

}  // namespace

// The body with the wake's gradient shift (V/m) given; track_a_lcavity asks
// the wake for it.
void track_a_lcavity_with_wake(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param,
                               double wake_gradient, mat6_t* mat6, bool make_matrix) {
  const auto& v = ele.value;
  const double len = v[l];
  if (len == 0) return;

  const thick_multipoles mp(ele, no_kicks);
  offset_particle(ele, param, true, orb, true, true, true, std::nullopt, nullptr, false, mat6, make_matrix);

  auto half_multipole_kicks = [&]() {
    if (mp.n_mag >= 0)
      ab_multipole_kicks(mp.an, mp.bn, param.particle, ele, orb, magnetic_pole, 0.5, mat6, make_matrix);
    if (mp.n_elec >= 0)
      ab_multipole_kicks(mp.an_elec, mp.bn_elec, param.particle, ele, orb, electric_pole, len / 2, mat6, make_matrix);
  };
  half_multipole_kicks();

  const double freq = v[rf_frequency];
  const double omega = twopi * freq / c_light;
  const double t_rf = particle_rf_time(orb, ele, false);
  // A piece of a cavity meets the whole's field at its place in it: its
  // clock runs from the whole's entrance, as the field's does.
  const cavity_place place = cavity_place_of(ele, orb.direction);
  const bool piece = !(place.holds_in && place.holds_out);
  const double t_off = absolute_time_tracking(ele) || place.at == 0 ? rf_ref_time_offset(ele) : -place.t_at;
  double phase = twopi * (v[phi0] + v[phi0_err] + v[phi0_multipass] + v[phi0_autoscale] + (t_rf - t_off) * freq);
  // A particle that runs against the body meets the field along s reversed,
  // and the standing wave from its far end: (-1)^n_cell times its mirror
  // image, a phase of 2 pi f l_hard_edge / c (as the rfcavity's body), the
  // whole cavity's in a piece of it.
  const int d_s = ele.orientation * orb.direction;
  if (d_s == -1) phase += twopi * freq * place.l_h / c_light;
  phase = sim_utils::modulo2_dp(phase, pi);

  rf_coupler_kick(ele, param, entering_edge, phase, orb, mat6, make_matrix);

  // The entrance face changes the energy off the axis: the gain starts from
  // what it leaves.
  const int cav = static_cast<int>(std::lround(v[cavity_type]));
  const bool travelling = cav == traveling_wave;
  if (travelling && fringe_here(ele, orb, entering_edge)) {
    tw_fringe_kick(orb, ele, param, entering_edge, mat6, make_matrix);
    // and its lag moves the clock the body reads.
    phase += twopi * freq * (particle_rf_time(orb, ele, false) - t_rf);
  }

  auto& vec = orb.vec;
  const int species = orb.species;
  const double mass = sim_utils::mass_of(species);
  const double m2 = mass * mass;
  // The gain is the particle's charge times the field along its way.
  const double g = d_s * rel_tracking_charge(orb, param) * e_accel_field(ele, gradient);
  // The wave running with the particle, as a piece meets it: its clock holds
  // the reference's time to it, and a travelling wave is k s on, s the part
  // before it. The standing wave's gain at the speed of light takes the
  // phase the whole's does, met where the reference enters the hard edge.
  const double place_phase = twopi * freq * place.t_at;
  const double wave_phase = phase - (travelling ? omega * place.at : place_phase);
  const double cph = std::cos(wave_phase), sph = std::sin(wave_phase);
  // The reference momenta where the particle enters and leaves.
  const double p0c_start_val = orb.p0c;
  const double p0c_end = orb.direction == 1 ? v[p0c] : v[p0c_start];
  const double pc0 = p0c_start_val * (1 + vec[5]);
  const double beta0 = orb.beta;
  const double e0 = pc0 / beta0;
  const d2 phase_d = {wave_phase, -omega, 0}, beta_d = {beta0, 0, m2 / (pc0 * e0 * e0)};
  // The standing wave in its hard edge, met at the particle's own speed. A
  // particle of another speed than the reference's gains from it as it runs
  // (as through the rfcavity's body), not at the phase it enters with.
  const bool own_wave = !travelling && place.l_h > 0;
  own_speed_wave wave;
  if (own_wave) wave = own_speed_wave_of(ele, place, g * place.len, phase_d + d2{place_phase, 0, 0}, beta_d);
  const bool other_speed = own_wave && other_species_reference_beta(orb, ele) != 0;
  const double g_net = (other_speed ? wave.de.v / len : g * cph) + wake_gradient;
  // A travelling wave's phase runs along the way: its body gives the gain.
  const double rel_p0 = 1 + vec[5];
  const double x = vec[0], y = vec[2];
  const double xp = vec[1] / rel_p0, yp = vec[3] / rel_p0;
  const double zeta = vec[4] / beta0;
  tw_body tw;
  if (travelling) {
    // The wave's phase at the face the particle enters by, the clock's less
    // k s there: a reversed element's phase holds + k L (the standing wave's
    // mirror image), the wave -k L.
    const double psi_in = d_s == -1 ? wave_phase - 2 * omega * (place.len - place.at) : wave_phase;
    tw = travelling_wave_body({x, xp, y, yp, zeta, e0}, psi_in, g, wake_gradient, len, omega, d_s, mass);
  }
  const double de = travelling ? (tw.lost ? -e0 : tw.e1.v - e0) : len * g_net;
  const double e1 = e0 + de;

  if (e1 <= mass || tw.lost) {
    orb.state = lost_z_aperture;
    vec[5] = -1.01;
    if (mat6 != nullptr) *mat6 = mat6_t{};
    return;
  }

  double pc1 = 0, beta1 = 0;
  convert_total_energy_to(e1, species, nullptr, nullptr, &beta1, &pc1);


  // The gain as a function of (zeta, E0), for the matrix.
  gain_vars gv;
  gv.phase = phase_d;
  gv.e0 = {e0, 0, 1};
  gv.pc0 = {pc0, 0, 1 / beta0};
  gv.beta0 = beta_d;
  gv.e1 = other_speed ? d2{e1, wave.de.z, 1 + wave.de.e} : d2{e1, len * g * sph * omega, 1};
  gv.pc1 = {pc1, gv.e1.z / beta1, gv.e1.e / beta1};
  gv.de = {de, gv.e1.z, gv.e1.e - 1};
  gv.cdt = len * ((gv.e0 + gv.e1) / (gv.pc0 + gv.pc1));
  // The chord takes the energy as linear along the length; the standing
  // wave's swings about it inside the hard edge, and the ends drift. 1/beta
  // follows by -m^2/pc^3 per eV: the time of flight moves by that times
  // int (E - E_lin) ds = L dE/2 - int s q E_s ds (its next order, the
  // square of the swing over pc, below 1e-3 of it).
  const d2 pbar = 0.5 * (gv.pc0 + gv.pc1);
  d2 swing_dt;
  if (own_wave && (!piece || other_speed)) {
    swing_dt = (-m2) * ((0.5 * len) * wave.de - wave.m1) / (pbar * pbar * pbar);
  } else if (own_wave) {
    // A piece's energy runs about the whole's chord, not its own: from it at
    // the piece's entrance by what the share before it gave more than the
    // chord, then by its own share. The pieces' swings add up to the whole's.
    cavity_place before = place;
    before.at = 0;
    before.piece_len = place.at;
    before.holds_in = true;
    before.holds_out = false;
    cavity_place whole = before;
    whole.piece_len = place.len;
    whole.holds_out = true;
    const double amp = g * place.len;
    const d2 chord = (1 / place.len) * own_speed_wave_of(ele, whole, amp, phase_d, beta_d).de;
    const d2 lead = own_speed_wave_of(ele, before, amp, phase_d, beta_d).de + (-place.at) * chord;
    swing_dt = (-m2) * (len * lead + len * wave.de - wave.m1 + (-0.5 * len * len) * chord) / (pbar * pbar * pbar);
  }
  gv.cdt = gv.cdt + swing_dt;
  const double cdt = travelling ? tw.cdt : gv.cdt.v;
  orb.t += cdt / c_light;

  double x_out, xp_out, y_out, yp_out, dl, er_work = 0, er_cdt = 0;
  // over the body's entrance coordinates
  std::array<double, 6> er_work_grad{}, er_cdt_grad{};
  mat6_t t{};
  if (travelling) {
    x_out = tw.x.v;
    y_out = tw.y.v;
    xp_out = tw.xp.v;
    yp_out = tw.yp.v;
    dl = zeta - cdt - tw.z.v;
    er_work = tw.work.v;
    if (make_matrix) {
      const std::array<const dn*, 6> rows = {&tw.x, &tw.xp, &tw.y, &tw.yp, &tw.z, &tw.e1};
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) t[i][j] = rows[i]->d[j];
      er_work_grad = tw.work.d;
    }
  } else {
    // The gain over g L: what the wave gives the particle at its own speed.
    const d2 c_eff = other_speed && g != 0 ? (1 / (g * len)) * wave.de : cos(gv.phase);
    const sw_map r = standing_wave_map(gv, c_eff, g, len);
    const double r11 = r.r11.v, r12 = r.r12.v, r21 = r.r21.v, r22 = r.r22.v;
    if (own_wave) {
      const off_axis_terms off = off_axis_gain(wave, beta_d, place.edge_in(), place.edge_out(), len,
                                               d2{-m2, 0, 0} / (pbar * pbar * pbar), x, xp, y, yp);
      er_work = off.gain.v;
      er_work_grad = off.gain.grad;
      er_cdt = off.cdt.v;
      er_cdt_grad = off.cdt.grad;
    }
    // The end kicks are the faces' impulse q E_s r dt, dt = ds / v: per
    // beta p c, not per E (the same at the speed of light; a proton's x
    // moved by x dE / (2 beta^2 gamma^2 E) too little).
    // A piece kicks at an end of the whole's it holds, as the whole does.
    const double g_face = piece ? g * cph + wake_gradient : g_net;
    const double g_in = place.holds_in ? g_face : 0, g_out = place.holds_out ? g_face : 0;
    const double vp0 = pc0 * beta0, vp1 = pc1 * beta1;
    const double xp1 = xp - g_in * x / (2 * vp0);
    const double yp1 = yp - g_in * y / (2 * vp0);
    const double x2 = r11 * x + r12 * xp1;
    const double xp2 = r21 * x + r22 * xp1;
    const double y2 = r11 * y + r12 * yp1;
    const double yp2 = r21 * y + r22 * yp1;
    dl = cdt * ((xp2 + xp1) * xp2 + xp1 * xp1 + (yp2 + yp1) * yp2 + yp1 * yp1) / 6;
    xp_out = xp2 + g_out * x2 / (2 * vp1);
    yp_out = yp2 + g_out * y2 / (2 * vp1);
    x_out = x2;
    y_out = y2;
    // The map above is written for a particle at the speed of light, whose
    // radial force is the path derivative of q E_s r / 2 alone. Below it the
    // force keeps r / (2 beta^2 gamma^2) d(q E_s)/d(ct) per unit of p c,
    // which is first order in the field: its kick along the straight way.
    const d2 bg2 = (gv.pc0 * gv.pc0) / d2{m2, 0, 0};
    std::array<d2, 3> kn;
    for (int n = 0; n < 3; ++n) kn[n] = wave.rate[n] / (2.0 * (bg2 * pbar));
    const d2 c_xx = len * kn[0] - kn[1], c_xp = len * kn[1] - kn[2];
    x_out += c_xx.v * x + c_xp.v * xp;
    xp_out += kn[0].v * x + kn[1].v * xp;
    y_out += c_xx.v * y + c_xp.v * yp;
    yp_out += kn[0].v * y + kn[1].v * yp;
    // Its slope lengthens the way by r'.dr(L), int r' dr'/ds ds to first
    // order: the path above takes the map's slopes alone.
    const double per_l = cdt / len;
    const double lever = xp * (c_xx.v * x + c_xp.v * xp) + yp * (c_xx.v * y + c_xp.v * yp);
    dl += per_l * lever;

    if (make_matrix) {
      // The end kicks of the matrix leave out the wake.
      const d2 g_end = g * (piece ? cos(gv.phase) : c_eff);
      const d2 k_in = (place.holds_in ? -0.5 : 0.0) * (g_end * gv.e0 / (gv.pc0 * gv.pc0));
      const d2 k_out = (place.holds_out ? 0.5 : 0.0) * (g_end * gv.e1 / (gv.pc1 * gv.pc1));
      const d2 t11 = r.r11 + r.r12 * k_in;
      const d2 a2 = r.r21 + r.r22 * k_in;
      const d2 t21 = a2 + k_out * t11;
      const d2 t22 = r.r22 + k_out * r.r12;
      for (int p = 0; p < 2; ++p) {
        const int i = 2 * p;
        const double u = p == 0 ? x : y, up = p == 0 ? xp : yp;
        t[i][i] = t11.v;
        t[i][i + 1] = r.r12.v;
        t[i + 1][i] = t21.v;
        t[i + 1][i + 1] = t22.v;
        t[i][4] = t11.z * u + r.r12.z * up;
        t[i][5] = t11.e * u + r.r12.e * up;
        t[i + 1][4] = t21.z * u + t22.z * up;
        t[i + 1][5] = t21.e * u + t22.e * up;
        // The slow particle's force.
        t[i][i] += c_xx.v;
        t[i][i + 1] += c_xp.v;
        t[i + 1][i] += kn[0].v;
        t[i + 1][i + 1] += kn[1].v;
        t[i][4] += c_xx.z * u + c_xp.z * up;
        t[i][5] += c_xx.e * u + c_xp.e * up;
        t[i + 1][4] += kn[0].z * u + kn[1].z * up;
        t[i + 1][5] += kn[0].e * u + kn[1].e * up;
      }
      // Path correction: against the transverse coordinates with the tracked
      // kicks, against zeta and E with the matrix's.
      const double k0 = -g_in / (2 * vp0);
      const double a_p = r21 + r22 * k0, b_p = r22;
      const double c1 = a_p * a_p + a_p * k0 + k0 * k0;
      const double c2 = a_p * b_p + k0 + (b_p * k0 + a_p) / 2;
      const double c3 = 1 + b_p + b_p * b_p;
      t[4][0] = -(cdt / 3) * (x * c1 + xp * c2);
      t[4][1] = -(cdt / 3) * (xp * c3 + x * c2);
      t[4][2] = -(cdt / 3) * (y * c1 + yp * c2);
      t[4][3] = -(cdt / 3) * (yp * c3 + y * c2);
      const d2 xa1 = xp + k_in * d2{x, 0, 0}, ya1 = yp + k_in * d2{y, 0, 0};
      const d2 xa2 = a2 * d2{x, 0, 0} + r.r22 * d2{xp, 0, 0};
      const d2 ya2 = a2 * d2{y, 0, 0} + r.r22 * d2{yp, 0, 0};
      const d2 dld = (1.0 / 6) * (gv.cdt * ((xa2 + xa1) * xa2 + xa1 * xa1 + (ya2 + ya1) * ya2 + ya1 * ya1));
      t[4][4] = -dld.z;
      t[4][5] = -dld.e;
      for (int j = 0; j < 6; ++j) t[4][j] -= er_cdt_grad[j];
      const auto lever_d = [&](double d2::*part) {
        return xp * ((c_xx.*part) * x + (c_xp.*part) * xp) + yp * ((c_xx.*part) * y + (c_xp.*part) * yp);
      };
      t[4][0] -= per_l * xp * c_xx.v;
      t[4][1] -= per_l * (c_xx.v * x + 2 * c_xp.v * xp);
      t[4][2] -= per_l * yp * c_xx.v;
      t[4][3] -= per_l * (c_xx.v * y + 2 * c_xp.v * yp);
      t[4][4] -= per_l * lever_d(&d2::z) + gv.cdt.z / len * lever;
      t[4][5] -= per_l * lever_d(&d2::e) + gv.cdt.e / len * lever;
    }
  }

  // The phase follows zeta at the entrance: its row, for the exit coupler.
  std::array<double, 6> zeta_row{};
  if (make_matrix) {
    mat6_t& m = *mat6;
    // To body coordinates (x, x', y, y', z/beta0, E).
    const double z = vec[4];
    for (int j = 0; j < 6; ++j) {
      const double r6 = m[5][j];
      m[1][j] = m[1][j] / rel_p0 - vec[1] * r6 / (rel_p0 * rel_p0);
      m[3][j] = m[3][j] / rel_p0 - vec[3] * r6 / (rel_p0 * rel_p0);
      m[4][j] = m[4][j] / beta0 - z * m2 * p0c_start_val * r6 / (e0 * pc0 * pc0);
      m[5][j] = beta0 * p0c_start_val * r6;
    }

    // Longitudinal block on (zeta, E).
    const double k65 = len * g * sph * omega;
    double k55, k56;
    if (std::abs(de) >= 1e-4 * (pc0 + pc1)) {
      k55 = 1 + (pc1 - pc0) * k65 / (de * g_net) - k65 / (beta1 * g_net);
      k56 = 1 / (g_net * beta0) - 1 / (g_net * beta1);
    } else {
      const double pc0_2 = pc0 * pc0, pc0_4 = pc0_2 * pc0_2;
      k55 = 1 + len * k65 * m2 / (2 * pc0_2 * pc0) - len * k65 * e0 * de * m2 / (pc0_4 * pc0);
      k56 = -len * (-m2 / (e0 * e0 * pc0 * beta0 * beta0) - 2 * (de * mass) * (de * mass) / (pc0_4 * pc0) +
                    2 * de * m2 / pc0_4);
    }
    if (!travelling && other_speed) {
      // The gain follows the particle's speed as well as its phase.
      t[4][4] += 1 - gv.cdt.z;
      t[4][5] += -gv.cdt.e;
      t[5][4] = gv.e1.z;
      t[5][5] = gv.e1.e;
    } else if (!travelling) {
      t[4][4] += k55 - swing_dt.z;
      t[4][5] += k56 - swing_dt.e;
      t[5][4] = k65;
      t[5][5] = 1;
    }
    zeta_row = m[4];
    // The work's gradient over the element's start.
    std::array<double, 6> g_start{};
    for (int j = 0; j < 6; ++j)
      for (int i = 0; i < 6; ++i) g_start[j] += er_work_grad[i] * m[i][j];
    er_work_grad = g_start;
    left_mul(t, m);
  }

  const double z_body = zeta - dl - er_cdt;
  orb.t += (dl + er_cdt) / c_light;

  // Exit, measured against P0C.
  const double z_b = c_light * v[delta_ref_time] - cdt + z_body;
  vec[5] = (pc1 - p0c_end) / p0c_end;
  orb.p0c = p0c_end;
  vec[4] = z_b * beta1;
  orb.beta = beta1;
  vec[0] = x_out;
  vec[2] = y_out;
  vec[1] = xp_out * (1 + vec[5]);
  vec[3] = yp_out * (1 + vec[5]);

  if (make_matrix) {
    mat6_t& m = *mat6;
    for (int j = 0; j < 6; ++j) {
      const double r6 = m[5][j];
      m[1][j] = (pc1 / p0c_end) * m[1][j] + xp_out / (beta1 * p0c_end) * r6;
      m[3][j] = (pc1 / p0c_end) * m[3][j] + yp_out / (beta1 * p0c_end) * r6;
      m[4][j] = beta1 * m[4][j] + z_b * m2 / (pc1 * e1 * e1) * r6;
      m[5][j] = r6 / (beta1 * p0c_end);
    }
  }

  if (er_work != 0 || make_matrix) apply_energy_kick_with_start_gradient(er_work, orb, er_work_grad, mat6, make_matrix);

  if (travelling && fringe_here(ele, orb, leaving_edge))
    tw_fringe_kick(orb, ele, param, leaving_edge, mat6, make_matrix);

  if (make_matrix && omega != 0) {
    // The exit coupler's phase is the entrance phase, which its own matrix
    // takes as following the exit z/beta; add the difference (the transit
    // time's dependence on energy and path).
    mat6_t& m = *mat6;
    const mat6_t before = m;
    const double beta_in = orb.beta, z_in = vec[4];
    const double pc_in = (1 + vec[5]) * orb.p0c;
    mat6_t c{};
    for (int i = 0; i < 6; ++i) c[i][i] = 1;
    rf_coupler_kick(ele, param, leaving_edge, phase, orb, &c, true);
    left_mul(c, m);
    // Its phase derivative: the z column of its matrix less the velocity
    // scaling, over the phase's rate in z.
    const double f = -beta_in / omega;
    const std::array<double, 6> dk = {0, f * c[1][4], 0, f * c[3][4], f * (c[4][4] - orb.beta / beta_in), f * c[5][4]};
    const double dzeta_dpz = -z_in * m2 * orb.p0c / (pc_in * pc_in * (pc_in / beta_in));
    for (int j = 0; j < 6; ++j) {
      const double assumed = before[4][j] / beta_in + dzeta_dpz * before[5][j];
      const double d_phase = -omega * (zeta_row[j] - assumed);
      for (int i = 0; i < 6; ++i) m[i][j] += dk[i] * d_phase;
    }
  } else {
    rf_coupler_kick(ele, param, leaving_edge, phase, orb, mat6, make_matrix);
  }

  half_multipole_kicks();
  offset_particle(ele, param, false, orb, true, true, true, std::nullopt, nullptr, false, mat6, make_matrix);
}

void track_a_lcavity(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                     bool make_matrix) {
  if (ele.value[l] == 0) return;
  track_a_lcavity_with_wake(orb, ele, param, gradient_shift_sr_wake(ele, param), mat6, make_matrix);
}

}  // namespace kesp
