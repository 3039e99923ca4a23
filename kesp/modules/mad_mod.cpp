// Second-order maps: basic maps, composition, and the maps of quadrupole, RF
// cavity, separator, sextupole and solenoid; offsets and multipoles.

#include "kesp/modules/mad_mod.hpp"

#include <cmath>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr double twopi = 6.283185307179586;

void set_sym(mad_tensor_t& t, int i, int j, int m, double v) {
  t[i][j][m] = v;
  t[i][m][j] = v;
}

// (c a - s b, s a + c b).
inline void rotate_pair(double& a, double& b, double c, double s) {
  const double a0 = a;
  a = c * a0 - s * b;
  b = s * a0 + c * b;
}

}  // namespace

// ------------------------------------------------------------ basic maps

void make_unit_mad_map(mad_map_struct& map) {
  map = mad_map_struct{};
  for (int i = 0; i < 6; ++i) map.r[i][i] = 1;
}

void mad_track1(const mad_vec_t& c0, const mad_map_struct& map, mad_vec_t& c1) {
  const mad_vec_t x = c0;
  mad_vec_t y;
  for (int i = 0; i < 6; ++i) {
    double sum = map.k[i];
    for (int l = 0; l < 6; ++l) {
      double m = 0;
      for (int j = 0; j < 6; ++j) m += map.t[i][j][l] * x[j];
      m += map.r[i][l];
      sum += m * x[l];
    }
    y[i] = sum;
  }
  c1 = y;
}

void mad_drift(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double b = 1 / energy.beta;
  const double bg = energy.beta * energy.gamma;
  const double w = 1 / (bg * bg);
  make_unit_mad_map(map);
  map.r[0][1] = el;
  map.r[2][3] = el;
  map.r[4][5] = el * w;
  const double h = -el * b / 2;
  set_sym(map.t, 0, 1, 5, h);
  set_sym(map.t, 2, 3, 5, h);
  map.t[4][1][1] = h;
  map.t[4][3][3] = h;
  map.t[4][5][5] = -3 * el * b * w / 2;
}

void mad_tmtilt(mad_map_struct& map, double tilt) {
  const double c = std::cos(tilt);
  const double s = std::sin(tilt);
  auto& r = map.r;
  auto& t = map.t;

  // Incoming coordinates turned into the element frame.
  for (int i = 0; i < 6; ++i) {
    rotate_pair(r[i][0], r[i][2], c, s);
    rotate_pair(r[i][1], r[i][3], c, s);
    for (int m = 0; m < 6; ++m) {
      rotate_pair(t[i][0][m], t[i][2][m], c, s);
      rotate_pair(t[i][1][m], t[i][3][m], c, s);
    }
    for (int j = 0; j < 6; ++j) {
      rotate_pair(t[i][j][0], t[i][j][2], c, s);
      rotate_pair(t[i][j][1], t[i][j][3], c, s);
    }
  }

  // Result turned back.
  rotate_pair(map.k[0], map.k[2], c, s);
  rotate_pair(map.k[1], map.k[3], c, s);
  for (int j = 0; j < 6; ++j) {
    rotate_pair(r[0][j], r[2][j], c, s);
    rotate_pair(r[1][j], r[3][j], c, s);
  }
  for (int j = 0; j < 6; ++j)
    for (int m = 0; m < 6; ++m) {
      rotate_pair(t[0][j][m], t[2][j][m], c, s);
      rotate_pair(t[1][j][m], t[3][j][m], c, s);
    }
}

void mad_tmsymm(mad_tensor_t& te) {
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int m = j + 1; m < 6; ++m) te[i][m][j] = te[i][j][m];
}

// Two single contractions through w instead of one five-fold sum: about
// 4,400 multiplications in all.
void mad_concat_map2(const mad_map_struct& map1, const mad_map_struct& map2, mad_map_struct& map3) {
  const auto& k1 = map1.k;
  const auto& r1 = map1.r;
  const auto& t1 = map1.t;
  const auto& r2 = map2.r;
  const auto& t2 = map2.t;

  mad_vec_t k3;
  mad_mat_t re;

  bool k1_zero = true;
  for (double v : k1)
    if (!(v == 0)) k1_zero = false;

  if (k1_zero) {
    re = r2;
    k3 = map2.k;
  } else {
    for (int i = 0; i < 6; ++i) {
      for (int j = 0; j < 6; ++j) {
        double sum = 0;
        for (int m = 0; m < 6; ++m) sum += t2[i][m][j] * k1[m];
        re[i][j] = r2[i][j] + 2 * sum;
      }
      double sum = map2.k[i];
      for (int j = 0; j < 6; ++j) sum += r2[i][j] * k1[j];
      for (int j = 0; j < 6; ++j)
        for (int m = 0; m < 6; ++m) sum += t2[i][j][m] * k1[j] * k1[m];
      k3[i] = sum;
    }
  }

  // Innermost loops run along contiguous rows; each sum still adds its
  // terms in index order.
  mad_mat_t r3{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      const double a = re[i][j];
      for (int l = 0; l < 6; ++l) r3[i][l] += a * r1[j][l];
    }

  mad_tensor_t w{};
  for (int i = 0; i < 6; ++i)
    for (int m = 0; m < 6; ++m)
      for (int j = 0; j < 6; ++j) {
        const double a = t2[i][m][j];
        for (int l = 0; l < 6; ++l) w[i][m][l] += a * r1[j][l];
      }

  mad_tensor_t t3{};
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      const double a = re[i][j];
      for (int l = 0; l < 6; ++l)
        for (int n = 0; n < 6; ++n) t3[i][l][n] += a * t1[j][l][n];
    }
    for (int l = 0; l < 6; ++l)
      for (int m = 0; m < 6; ++m) {
        const double a = w[i][m][l];
        for (int n = 0; n < 6; ++n) t3[i][l][n] += a * r1[m][n];
      }
  }

  map3.k = k3;
  map3.r = r3;
  map3.t = t3;
}

// ------------------------------------------------ quadrupole, RF cavity

// Series through second order in e = sk el^2 up to |e| = 0.01, where the
// first omitted term is below 1.5e-9 relative; closed forms above.
void mad_tmfoc(double el, double sk, double& c, double& s, double& d, double& f) {
  const double e = sk * (el * el);
  if (std::abs(e) <= 0.01) {
    c = 1 - (1 - e / 12) * e * 0.5;
    s = (1 - (1 - e / 20) * e / 6) * el;
    d = (1 - (1 - e / 30) * e / 12) * (el * el) * 0.5;
    f = (1 - e * (1 - e / 42) / 20) * (el * (el * el)) / 6;
    return;
  }
  const double q = std::sqrt(std::abs(sk));
  if (e > 0) {
    c = std::cos(el * q);
    s = std::sin(el * q) / q;
  } else {
    c = std::cosh(el * q);
    s = std::sinh(el * q) / q;
  }
  d = (1 - c) / sk;
  f = (el - s) / sk;
}

void mad_quadrupole(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double sk1 = ele.value[kesp::k1];
  const double q = std::sqrt(std::abs(sk1));
  const double phi = el * q;

  double cx, sx, cy, sy;
  if (std::abs(phi) < 0.001) {
    const double u = (el * el * sk1) / 6;
    const double v = el * el * sk1 * 0.5;
    cx = 1 - v;
    sx = (1 - u) * el;
    cy = 1 + v;
    sy = (u + 1) * el;
  } else if (sk1 > 0) {
    cx = std::cos(phi);
    sx = std::sin(phi) / q;
    cy = std::cosh(phi);
    sy = std::sinh(phi) / q;
  } else {
    cx = std::cosh(phi);
    sx = std::sinh(phi) / q;
    cy = std::cos(phi);
    sy = std::sin(phi) / q;
  }

  map = mad_map_struct{};
  auto& r = map.r;
  auto& t = map.t;
  const double bg = energy.gamma * energy.beta;
  const double w = el / (bg * bg);
  const double b = 1 / (4 * energy.beta);

  r[0][0] = cx;
  r[1][1] = cx;
  r[0][1] = sx;
  r[1][0] = -(sk1 * sx);
  r[2][2] = cy;
  r[3][3] = cy;
  r[2][3] = sy;
  r[3][2] = sk1 * sy;
  r[4][4] = 1;
  r[5][5] = 1;
  r[4][5] = w;

  set_sym(t, 0, 0, 5, sx * (el * sk1) * b);
  set_sym(t, 1, 1, 5, sx * (el * sk1) * b);
  set_sym(t, 0, 1, 5, -((sx + el * cx) * b));
  set_sym(t, 1, 0, 5, -((sx - el * cx) * sk1 * b));
  set_sym(t, 2, 2, 5, -(el * sk1 * sy * b));
  set_sym(t, 3, 3, 5, -(el * sk1 * sy * b));
  set_sym(t, 2, 3, 5, -((sy + el * cy) * b));
  set_sym(t, 3, 2, 5, (sy - el * cy) * sk1 * b);
  t[4][0][0] = -((el - cx * sx) * sk1 * b);
  set_sym(t, 4, 0, 1, sx * (sk1 * sx) * b);
  t[4][1][1] = -((cx * sx + el) * b);
  t[4][2][2] = sk1 * (el - cy * sy) * b;
  set_sym(t, 4, 2, 3, -(sy * (sk1 * sy) * b));
  t[4][3][3] = -((el + cy * sy) * b);
  t[4][5][5] = w * (-6) * b;

  const double tilt = ele.value[kesp::tilt_tot];
  if (tilt != 0) mad_tmtilt(map, tilt);
}

void mad_rfcavity(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double beta = energy.beta;
  const double bg = energy.gamma * beta;
  // Autoscaling leaves a cavity tracked by mad as it is: autoscaled, the map
  // gains its voltage at its own crest, which is exact on the axis; else it
  // takes the scale and phase offset given, as every other method does.
  const auto& v = ele.value;
  const double scale = sim_utils::is_true(v[kesp::autoscale_amplitude]) ? 1 : v[kesp::field_autoscale];
  const double offset = sim_utils::is_true(v[kesp::autoscale_phase]) ? 0 : v[kesp::phi0_autoscale];
  const double psi = twopi * (v[kesp::phi0] + v[kesp::phi0_multipass] + offset);
  const double a = v[kesp::rf_frequency] * twopi / sim_utils::c_light;
  // The energy coordinate is the energy deviation over p0c: the gain of
  // VOLTAGE V on crest is V / p0c, which the conversion to pz keeps as V.
  const double g = v[kesp::voltage] * scale / energy.p0c;
  const double h = -(el / (beta + beta));
  const double sin_psi = std::sin(psi);

  make_unit_mad_map(map);
  map.k[5] = g * sin_psi;
  map.r[0][1] = el;
  map.r[2][3] = el;
  map.r[4][5] = el / (bg * bg);
  map.r[5][4] = std::cos(psi) * a * g;
  set_sym(map.t, 0, 1, 5, h);
  set_sym(map.t, 2, 3, 5, h);
  map.t[4][1][1] = h;
  map.t[4][3][3] = h;
  map.t[4][5][5] = 3 * h / (bg * bg);
  map.t[5][4][4] = -(0.5 * a * a * g * sin_psi);
}

// ------------------------------------------- separator, sextupole, solenoid

void mad_elsep(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double hk = ele.value[kesp::hkick];
  const double vk = ele.value[kesp::vkick];
  if (hk == 0 && vk == 0) {
    mad_drift(ele, energy, map);
    return;
  }

  const double beta = energy.beta;
  const double gamma = energy.gamma;
  const double charge = sim_utils::charge_of(energy.particle);
  const double ek = std::sqrt(hk * hk + vk * vk) * charge / el;
  const double ekl = ek * el;

  double ch, sh, sx, dx;
  if (std::abs(ekl) > 1e-6) {
    ch = std::cosh(ekl);
    sh = std::sinh(ekl);
    sx = sh / ek;
    dx = (ch - 1) / (ek * ek);
  } else {
    ch = 1 + ekl * ekl / 2;
    sx = el * (1 + ekl * ekl / 6);
    sh = ek * sx;
    dx = el * el * (0.5 + ekl * ekl / 24);
  }

  make_unit_mad_map(map);
  auto& r = map.r;
  auto& t = map.t;
  const double u = 1 / (beta * beta);
  map.k[2] = dx * ek / beta;
  map.k[3] = sx * ek / beta;
  // The kicked orbit's own time, to second order in the kick: its longer
  // path adds (ek L)^2 L / (6 beta^3); the speed it gains in the field takes
  // 1/gamma^2 of that off again.
  map.k[4] = -ek * ek * el * el * el / (6 * beta);
  r[0][1] = el;
  r[2][2] = ch - ekl * sh * u;
  r[2][3] = sx;
  r[2][5] = ek * (dx - el * sx * u);
  r[3][2] = ek * (sh - ekl * ch * u);
  r[3][3] = ch;
  r[3][5] = sh - ekl * ch * u;
  r[4][2] = -(sh - ekl * ch * u);
  r[4][3] = -ek * dx;
  r[4][5] = -(sx - el * ch * u);

  const double beta3 = beta * beta * beta;
  const double g2 = gamma * gamma;
  const double aa = el * ch / (2 * beta);
  const double dd = el * sh / (2 * beta);
  const double bb = el * (ekl * ch + 3 * sh / g2) / (2 * beta3);
  const double cc = el * (3 * ch / g2 + ekl * sh) / (2 * beta3);
  const double ek2 = ek * ek;

  t[0][1][2] = -ek * el / (2 * beta);
  t[0][1][5] = -el / (2 * beta);
  t[2][1][1] = dd;
  t[2][2][2] = ek2 * bb;
  t[2][2][3] = -ek * aa;
  t[2][2][5] = ek * bb;
  t[2][3][3] = dd;
  t[2][3][5] = -aa;
  t[2][5][5] = bb;
  t[3][1][1] = ek * aa;
  t[3][2][2] = ek2 * ek * cc;
  t[3][2][3] = -ek2 * dd;
  t[3][2][5] = ek2 * cc;
  t[3][3][3] = ek * aa;
  t[3][3][5] = -ek * dd;
  t[3][5][5] = ek * cc;
  t[4][1][1] = -aa;
  t[4][2][2] = -ek2 * cc;
  t[4][2][3] = ek * dd;
  t[4][2][5] = -ek * cc;
  t[4][3][3] = -aa;
  t[4][3][5] = dd;
  t[4][5][5] = -cc;

  mad_tmsymm(t);
  // The body kicks vertically; turn it into the kick's direction, which the
  // element's tilt turns further.
  mad_tmtilt(map, ele.value[kesp::tilt_tot] - std::atan2(hk, vk));
}

void mad_sextupole(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double beta = energy.beta;
  const double bg = beta * energy.gamma;

  make_unit_mad_map(map);
  auto& t = map.t;
  map.r[0][1] = el;
  map.r[2][3] = el;
  map.r[4][5] = el / (bg * bg);

  const double skl = ele.value[kesp::k2] * el;
  if (skl != 0) {
    const double s1 = skl / 2;
    const double s2 = s1 * el / 2;
    const double s3 = s2 * el / 3;
    const double s4 = s3 * el / 4;
    t[0][0][0] = -s2;
    t[0][0][1] = -s3;
    t[0][1][1] = -2 * s4;
    t[0][2][2] = s2;
    t[0][2][3] = s3;
    t[0][3][3] = 2 * s4;
    t[1][0][0] = -s1;
    t[1][0][1] = -s2;
    t[1][1][1] = -2 * s3;
    t[1][2][2] = s1;
    t[1][2][3] = s2;
    t[1][3][3] = 2 * s3;
    t[2][0][2] = s2;
    t[2][0][3] = s3;
    t[2][1][2] = s3;
    t[2][1][3] = 2 * s4;
    t[3][0][2] = s1;
    t[3][0][3] = s2;
    t[3][1][2] = s2;
    t[3][1][3] = 2 * s3;
  }

  const double h = -el / (2 * beta);
  t[0][1][5] = h;
  t[2][3][5] = h;
  t[4][1][1] = h;
  t[4][3][3] = h;
  t[4][5][5] = -3 * map.r[4][5] / (2 * beta);

  mad_tmsymm(t);
  const double tilt = ele.value[kesp::tilt_tot];
  if (tilt != 0) mad_tmtilt(map, tilt);
}

void mad_solenoid(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double beta = energy.beta;
  const double bg = beta * energy.gamma;
  const double sk = ele.value[kesp::ks] / 2;
  const double skl = sk * el;
  const double co = std::cos(skl);
  const double si = std::sin(skl);
  const double sb = std::abs(skl) < 1e-5 ? el * (1 - skl * skl / 6) : si / sk;

  make_unit_mad_map(map);
  auto& r = map.r;
  auto& t = map.t;
  r[0][0] = co * co;
  r[0][1] = co * sb;
  r[0][2] = co * si;
  r[0][3] = si * sb;
  r[1][0] = -sk * co * si;
  r[1][1] = co * co;
  r[1][2] = -sk * si * si;
  r[1][3] = co * si;
  r[2][0] = -co * si;
  r[2][1] = -si * sb;
  r[2][2] = co * co;
  r[2][3] = co * sb;
  r[3][0] = sk * si * si;
  r[3][1] = -co * si;
  r[3][2] = -sk * co * si;
  r[3][3] = co * co;
  r[4][5] = el / (bg * bg);

  const double p = co * si * el / beta;
  const double q = (co * co - si * si) * el / (2 * beta);
  const double h = el / (2 * beta);
  const double sk2 = sk * sk;
  t[0][0][5] = sk * p;
  t[0][1][5] = -q;
  t[0][2][5] = -sk * q;
  t[0][3][5] = -p;
  t[1][0][5] = sk2 * q;
  t[1][1][5] = sk * p;
  t[1][2][5] = sk2 * p;
  t[1][3][5] = -sk * q;
  t[2][0][5] = sk * q;
  t[2][1][5] = p;
  t[2][2][5] = sk * p;
  t[2][3][5] = -q;
  t[3][0][5] = -sk2 * p;
  t[3][1][5] = sk * q;
  t[3][2][5] = sk2 * q;
  t[3][3][5] = sk * p;
  t[4][0][0] = -sk2 * h;
  t[4][0][3] = sk * h;
  t[4][1][1] = -h;
  t[4][1][2] = -sk * h;
  t[4][2][2] = -sk2 * h;
  t[4][3][3] = -h;
  t[4][5][5] = -3 * r[4][5] / (2 * beta);

  mad_tmsymm(t);
}

// ------------------------------------------------ offsets and multipoles

namespace {

// Half of the magnetic multipoles of orders 0 to 2 on w; refused with a
// fatal report first.
void add_half_multipoles(const ele_struct& ele, mad_map_struct& w) {
  sim_utils::out_io(sim_utils::s_fatal, "mad_add_offsets_and_multipoles",
                    "YOUR MOTHER DOES NOT WORK HERE! CLEAN UP THIS MESS!");
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  const pole_array zero{};
  const pole_array& a = ele.a_pole ? *ele.a_pole : zero;
  const pole_array& b = ele.b_pole ? *ele.b_pole : zero;
  w.k[1] = w.k[1] - b[0] / 2;
  w.k[3] = w.k[3] + a[0] / 2;
  w.r[1][0] = -b[1] / 2;
  w.r[3][2] = b[1] / 2;
  w.r[1][2] = a[1] / 2;
  w.r[3][0] = a[1] / 2;
  w.t[1][0][0] = -b[2] / 2;
  w.t[1][2][2] = b[2] / 2;
  w.t[3][0][2] = b[2] / 2;
  w.t[1][0][2] = a[2] / 2;
  w.t[3][0][0] = a[2] / 2;
  w.t[3][2][2] = -a[2] / 2;
  mad_tmsymm(w.t);
}

}  // namespace

void mad_add_offsets_and_multipoles(const ele_struct& ele, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double xo = ele.value[kesp::x_offset_tot];
  const double yo = ele.value[kesp::y_offset_tot];
  const double zo = ele.value[kesp::z_offset_tot];
  const double xp = ele.value[kesp::x_pitch_tot];
  const double yp = ele.value[kesp::y_pitch_tot];
  const double hk = ele.value[kesp::hkick];
  const double vk = ele.value[kesp::vkick];
  const bool has_multipoles = ele.a_pole.has_value();
  const bool offset = xo != 0 || yo != 0 || xp != 0 || yp != 0;
  // A separator's kicks are part of its own map.
  const bool kicks = (hk != 0 || vk != 0) && ele.key != elseparator;

  if (!offset && zo == 0 && !has_multipoles && !kicks) return;

  mad_map_struct w;

  make_unit_mad_map(w);
  if (zo != 0) {
    w.r[0][1] = zo;
    w.r[2][3] = zo;
  }
  if (offset) {
    w.k[0] = -xo + xp * el / 2;
    w.k[1] = -xp;
    w.k[2] = -yo + yp * el / 2;
    w.k[3] = -yp;
  }
  if (kicks) {
    w.k[1] = w.k[1] + hk / 2;
    w.k[3] = w.k[3] + vk / 2;
  }
  if (has_multipoles) add_half_multipoles(ele, w);
  mad_concat_map2(w, map, map);

  make_unit_mad_map(w);
  if (has_multipoles) add_half_multipoles(ele, w);
  if (kicks) {
    w.k[1] = w.k[1] + hk / 2;
    w.k[3] = w.k[3] + vk / 2;
  }
  if (offset) {
    w.k[0] = w.k[0] + xo + xp * el / 2;
    w.k[1] = w.k[1] + xp;
    w.k[2] = w.k[2] + yo + yp * el / 2;
    w.k[3] = w.k[3] + yp;
  }
  if (zo != 0) {
    w.r[0][1] = -zo;
    w.r[2][3] = -zo;
  }
  mad_concat_map2(map, w, map);
}

}  // namespace kesp
