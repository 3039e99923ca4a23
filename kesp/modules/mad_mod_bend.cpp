// Second-order map of a sector bend in its body frame: body and pole faces.

#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/bend_face_maps.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/math/math_funcs.hpp"
#include "vok/integrators/s_def_kind.hpp"

namespace kesp {

namespace {

// Cosine-like, sine-like functions and their integrals over el for focusing
// strength k. Series through z^2 (z = k el^2) below the threshold, where the
// first omitted term is below 1.5e-9 relative.
struct focus_set {
  double c, s, d, f, g, h;
};

void series_cs(double el, double z, double& c, double& s) {
  c = 1 - z / 2 + z * z / 24;
  s = el * (1 - z / 6 + z * z / 120);
}

void closed_cs(double el, double k, double& c, double& s) {
  const double q = std::sqrt(std::abs(k));
  if (k * el * el > 0) {
    c = std::cos(q * el);
    s = std::sin(q * el) / q;
  } else {
    c = std::cosh(q * el);
    s = std::sinh(q * el) / q;
  }
}

// c, s, d, f; g and h as well when all is set.
focus_set focus_functions(double el, double k, bool use_series, bool all) {
  focus_set fs{};
  const double el2 = el * el;
  if (use_series) {
    const double z = k * el2;
    series_cs(el, z, fs.c, fs.s);
    fs.d = el2 * (0.5 - z / 24 + z * z / 720);
    fs.f = el2 * el * (1.0 / 6 - z / 120 + z * z / 5040);
    if (all) {
      const double el5 = el2 * el2 * el;
      fs.g = el5 * (1.0 / 20 - z / 168 + z * z / 2880);
      fs.h = el5 * el2 * (1.0 / 56 - z / 288 + 7 * z * z / 21120);
    }
    return fs;
  }
  closed_cs(el, k, fs.c, fs.s);
  fs.d = (1 - fs.c) / k;
  fs.f = (el - fs.s) / k;
  if (all) {
    fs.g = (3 * el - (4 - fs.c) * fs.s) / (2 * k * k);
    fs.h = (15 * el - (22 - 9 * fs.c + 2 * fs.c * fs.c) * fs.s) / (6 * k * k * k);
  }
  return fs;
}

}  // namespace

void mad_sbend_body(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  const double el = ele.value[kesp::l];
  const double h = ele.value[kesp::g];
  const double sk1 = ele.value[kesp::k1];
  const double sk2 = ele.value[kesp::k2];
  const double b = 1 / energy.beta;
  const double bg = energy.beta * energy.gamma;
  const double w = 1 / (bg * bg);
  const double el2 = el * el;

  const double kx = sk1 + h * h;
  const double ky = -sk1;
  const double ky4 = 4 * ky;

  const focus_set fx = focus_functions(el, kx, std::abs(kx * el2) < 0.01, true);
  const focus_set fy = focus_functions(el, ky, std::abs(ky * el2) < 0.01, false);
  const focus_set f2 = focus_functions(el, ky4, std::abs(ky4 * el2) <= 0.01, false);
  const double cx = fx.c, sx = fx.s, dx = fx.d, ffx = fx.f, gx = fx.g, hx = fx.h;
  const double cy = fy.c, sy = fy.s;

  // Divided differences between the horizontal and the double vertical set.
  double mc, ms, md, mf;
  if (std::abs(kx * el2) <= 0.01 && std::abs(ky4 * el2) <= 0.01) {
    const double z1 = kx * el2;
    const double z2 = ky4 * el2;
    const double s1 = z1 + z2;
    const double s2 = z1 * z1 + z1 * z2 + z2 * z2;
    mc = (el2 / 2) * (1 - s1 / 12 + s2 / 360);
    ms = (el2 * el / 6) * (1 - s1 / 20 + s2 / 840);
    md = (el2 * el2 / 24) * (1 - s1 / 30 + s2 / 1680);
    mf = (el2 * el2 * el / 120) * (1 - s1 / 42 + s2 / 3024);
  } else if (kx <= 0 || ky <= 0) {
    // kx - 4 ky = 5 k1 + h^2 does not vanish here.
    const double dk = kx - ky4;
    mc = (f2.c - cx) / dk;
    ms = (f2.s - sx) / dk;
    md = (f2.d - dx) / dk;
    mf = (f2.f - ffx) / dk;
  } else {
    // Products of sum and difference frequencies: no cancellation at kx = 4 ky.
    const double p = std::sqrt(kx);
    const double q = std::sqrt(ky);
    const double ws = q + p / 2;
    const double wd = std::abs(p / 2 - q);
    double cs, ss, cd, sd;
    const double zs = ws * ws * el2;
    if (zs <= 0.01) {
      series_cs(el, zs, cs, ss);
    } else {
      cs = std::cos(ws * el);
      ss = std::sin(ws * el) / ws;
    }
    const double zd = wd * wd * el2;
    if (zd <= 0.01) {
      series_cs(el, zd, cd, sd);
    } else {
      cd = std::cos(wd * el);
      sd = std::sin(wd * el) / wd;
    }
    ms = (ss * cd - cs * sd) / (4 * p * q);
    mc = ss * sd / 2;
    if (kx > ky4) {
      md = (f2.d - mc) / kx;
      mf = (f2.f - ms) / kx;
    } else {
      md = (dx - mc) / ky4;
      mf = (ffx - ms) / ky4;
    }
  }

  map = mad_map_struct{};
  auto& r = map.r;
  auto& t = map.t;

  r[4][4] = 1;
  r[5][5] = 1;
  r[0][0] = cx;
  r[1][1] = cx;
  r[0][1] = sx;
  r[1][0] = -kx * sx;
  r[0][5] = h * dx * b;
  r[1][5] = h * sx * b;
  r[4][0] = -h * sx * b;
  r[4][1] = -h * dx * b;
  r[4][5] = el * w - h * h * ffx * b * b;
  r[2][2] = cy;
  r[3][3] = cy;
  r[2][3] = sy;
  r[3][2] = sk1 * sy;

  const double u = (2 * h * sk1 + sk2) / 6;
  const double v = (sk2 + h * sk1) / 2;
  const double h2 = h / 2;
  const double b2 = b * b;

  t[0][0][0] = -(sx * sx + dx) * u - h2 * kx * sx * sx;
  t[0][0][1] = sx * (h2 * cx - dx * u);
  t[0][1][1] = dx * (h2 * cx - dx * u);
  t[0][0][5] = b * (sk1 * el * sx / 4 - h2 * ((3 * sx * ffx - dx * dx) * u - h * sx * sx));
  t[0][1][5] = b * ((el * dx - ffx) * sk1 / 4 - sx / 2 - h2 * ((sx * dx * dx - 2 * cx * gx) * u - h * sx * dx));
  t[0][5][5] = b2 * (h * ((dx * dx - sx * ffx) * sk1 / 2 - dx) - h * h * ((dx * dx * dx - 2 * sx * gx) * u - h2 * dx * dx)) -
               h2 * w * dx;
  t[1][0][0] = -(1 + 2 * cx) * sx * u;
  t[1][0][1] = -(1 + 2 * cx) * dx * u;
  t[1][1][1] = -sx * (2 * dx * u + h2);
  t[1][0][5] = b * (-h2 * (3 * cx * ffx + sx * dx) * u - (sx - el * cx) * sk1 / 4);
  t[1][1][5] = b * (sk1 * el * sx / 4 - h2 * (3 * sx * ffx + dx * dx) * u);
  t[1][5][5] = b2 * (h2 * sk1 * (el * dx - ffx) - h * h * (sx * dx * dx - 2 * cx * gx) * u) - h2 * w * sx;
  t[4][0][0] = b * (h2 * (3 * ffx + sx * dx) * u - (el - sx * cx) * sk1 / 4);
  t[4][0][1] = b * (sk1 * sx * sx / 4 + h2 * dx * dx * u);
  t[4][1][1] = b * (h * gx * u - sx / 2 - (ffx - sx * dx) * sk1 / 4);
  t[4][0][5] = h2 * (w * sx + b2 * ((2 * ffx - (el - sx) * dx) * sk1 / 2 + (3 * dx * ffx - 4 * gx) * h * u));
  t[4][1][5] = h2 * (w * dx + b2 * (sx * ffx * sk1 / 2 + (dx * dx * dx - 2 * sx * gx) * h * u));
  t[4][5][5] = b * (1.5 * w * (h * h * ffx - el) + h * h * b2 * ((dx * ffx - gx) * sk1 / 2 + (3 * hx - 2 * dx * gx) * h * u));
  t[0][2][2] = dx * v + sk1 * sk2 * md;
  t[0][2][3] = sk2 * ms / 2;
  t[0][3][3] = sk2 * md - h2 * dx;
  t[1][2][2] = sx * v + sk1 * sk2 * ms;
  t[1][2][3] = sk2 * mc / 2;
  t[1][3][3] = sk2 * ms - h2 * sx;
  t[2][0][2] = h2 * sk1 * sx * sy + sk2 * (mc * cy / 2 - sk1 * ms * sy);
  t[2][1][2] = h2 * sk1 * dx * sy + sk2 * (ms * cy / 2 - sk1 * md * sy);
  t[2][0][3] = h2 * sx * cy - sk2 * (ms * cy - mc * sy / 2);
  t[2][1][3] = h2 * dx * cy - sk2 * (md * cy - ms * sy / 2);
  t[2][2][5] = b * (h2 * (h * sk1 * ffx * sy + sk2 * (md * cy - 2 * sk1 * mf * sy)) - sk1 * el * sy / 4);
  t[2][3][5] = b * (h2 * (h * ffx * cy + sk2 * (md * sy - 2 * mf * cy)) - (sy + el * cy) / 4);
  t[3][0][2] = v * sx * cy + sk1 * sk2 * (ms * cy - mc * sy / 2);
  t[3][1][2] = v * dx * cy + sk1 * sk2 * (md * cy - ms * sy / 2);
  t[3][0][3] = v * sx * sy - sk2 * (mc * cy / 2 - sk1 * ms * sy);
  t[3][1][3] = v * dx * sy - sk2 * (ms * cy / 2 - sk1 * md * sy);
  t[3][2][5] = b * ((sy - el * cy) * sk1 / 4 + h2 * (2 * v * ffx * cy - sk1 * sk2 * (md * sy - 2 * mf * cy)));
  t[3][3][5] = b * (h2 * (2 * v * ffx * sy - sk2 * (md * cy - 2 * sk1 * mf * sy)) - sk1 * el * sy / 4);
  t[4][2][2] = b * ((el - cy * sy) * sk1 / 4 - h * v * ffx - h * sk1 * sk2 * mf);
  t[4][2][3] = b * (-h2 * sk2 * md - sk1 * sy * sy / 4);
  t[4][3][3] = b * (h * h * ffx / 2 - (el + cy * sy) / 4 - h * sk2 * mf);

  mad_tmsymm(t);
}

namespace {

struct face_term {
  double coef;
  std::array<int, 6> exp;
};

// A face given by its terms in (x, px, y, py, z, pz), turned into MAD's
// variables.
void mad_face_of_terms(const std::array<std::vector<face_term>, 6>& terms, const mad_energy_struct& energy,
                       mad_map_struct& map) {
  std::array<taylor_struct, 6> taylor;
  for (int i = 0; i < 6; ++i) {
    init_taylor_series(taylor[i], static_cast<int>(terms[i].size()));
    for (std::size_t j = 0; j < terms[i].size(); ++j) {
      taylor[i].term.v[j].coef = terms[i][j].coef;
      taylor[i].term.v[j].exponent = terms[i][j].exp;
    }
  }
  taylor_to_mad_map(taylor, energy, map);
}

// The standard's soft face to second order in (x, px, y, py, z, pz), F = 12
// fint hgap, k the curvature (negative leaving): x += c1 pz / p, py += c2 y,
// z += c1 px / p^2 + c2 y^2 / 2, with c1 = F^2 k / 24, c2 = F k^2 / 6 over
// p = 1 + pz, c2 times the edge's factor q; then in MAD's variables.
void mad_soft_face(double F, double k, double q, const mad_energy_struct& energy, mad_map_struct& map) {
  const double c1 = F * F * k / 24, c2 = q * F * k * k / 6;
  mad_face_of_terms({{
                        {{1, {1, 0, 0, 0, 0, 0}}, {c1, {0, 0, 0, 0, 0, 1}}, {-c1, {0, 0, 0, 0, 0, 2}}},
                        {{1, {0, 1, 0, 0, 0, 0}}},
                        {{1, {0, 0, 1, 0, 0, 0}}},
                        {{1, {0, 0, 0, 1, 0, 0}}, {c2, {0, 0, 1, 0, 0, 0}}, {-c2, {0, 0, 1, 0, 0, 1}}},
                        {{1, {0, 0, 0, 0, 1, 0}},
                         {c1, {0, 1, 0, 0, 0, 0}},
                         {-2 * c1, {0, 1, 0, 0, 0, 1}},
                         {c2 / 2, {0, 0, 2, 0, 0, 0}}},
                        {{1, {0, 0, 0, 0, 0, 1}}},
                    }},
                    energy, map);
}

// full: the standard's exact face, expanded to second order about the axis by
// central differences. Their error, h^2 times the third and fourth orders,
// is far below the third order that MAD's map drops anyway.
void mad_exact_face(const ele_struct& ele, const mad_energy_struct& energy, bool into, mad_map_struct& map) {
  lat_param_struct param;
  param.particle = energy.particle;
  const auto face = [&](const std::array<double, 6>& v) {
    coord_struct orb;
    orb.vec = v;
    orb.species = energy.particle;
    orb.direction = 1;
    orb.p0c = energy.p0c;
    orb.state = alive;
    exact_bend_edge_kick(ele, param, into ? entering_edge : leaving_edge, orb, nullptr, false);
    return orb.vec;
  };
  const auto at = [&](int i, double di, int j, double dj) {
    std::array<double, 6> v{};
    v[i] += di;
    v[j] += dj;
    return face(v);
  };
  constexpr double h1 = 1e-6, h2 = 1e-4;
  const std::array<double, 6> k = face({});
  std::array<std::vector<face_term>, 6> terms;
  for (int i = 0; i < 6; ++i)
    if (k[i] != 0) terms[i].push_back({k[i], {0, 0, 0, 0, 0, 0}});
  for (int j = 0; j < 6; ++j) {
    const std::array<double, 6> up = at(j, h1, j, 0), down = at(j, -h1, j, 0);
    std::array<int, 6> e{};
    e[j] = 1;
    for (int i = 0; i < 6; ++i)
      if (const double c = (up[i] - down[i]) / (2 * h1); c != 0) terms[i].push_back({c, e});
    // d2 f / dx_j dx_n over 2 for n == j, in full for n < j.
    for (int n = 0; n <= j; ++n) {
      const std::array<double, 6> pp = at(j, h2, n, h2), pm = at(j, h2, n, -h2), mp = at(j, -h2, n, h2),
                                  mm = at(j, -h2, n, -h2);
      std::array<int, 6> e2{};
      ++e2[j];
      ++e2[n];
      for (int i = 0; i < 6; ++i) {
        const double d2 = (pp[i] - pm[i] - mp[i] + mm[i]) / (4 * h2 * h2);
        if (const double c = n == j ? d2 / 2 : d2; c != 0) terms[i].push_back({c, e2});
      }
    }
  }
  mad_face_of_terms(terms, energy, map);
}

}  // namespace

void mad_sbend_fringe(const ele_struct& ele, const mad_energy_struct& energy, bool into, mad_map_struct& map) {
  // soft_edge_only and sad_full take the standard's soft face: alone, or
  // outside the hard edge (whose fint and hgap it carries).
  const int ft = sim_utils::lround_int(ele.value[kesp::fringe_type]);
  const double fint_v = into ? ele.value[kesp::fint] : ele.value[kesp::fintx];
  const double hgap_v = into ? ele.value[kesp::hgap] : ele.value[kesp::hgapx];
  const bool soft = (ft == kesp::soft_edge_only || ft == kesp::sad_full) && fint_v * hgap_v != 0 &&
                    ele.value[kesp::g] != 0;
  if (soft) {
    mad_map_struct face, hard;
    const double e = into ? ele.value[kesp::e1] : ele.value[kesp::e2];
    mad_soft_face(12 * fint_v * hgap_v, into ? ele.value[kesp::g] : -ele.value[kesp::g],
                  bend_faces::soft_face_angle_factor(std::sin(e), std::cos(e)), energy, face);
    if (ft == kesp::soft_edge_only) {
      map = face;
      return;
    }
    mad_sbend_hard_fringe(ele, energy, into, false, hard);
    if (into) mad_concat_map2(face, hard, map);
    else mad_concat_map2(hard, face, map);
    return;
  }
  if (ft == kesp::soft_edge_only) {
    make_unit_mad_map(map);
    return;
  }
  if (ft == kesp::full) {
    mad_exact_face(ele, energy, into, map);
    return;
  }
  mad_sbend_hard_fringe(ele, energy, into, ft != kesp::sad_full, map);
  // linear_edge's face is linear: the edge's kicks alone.
  if (ft == kesp::linear_edge) map.t = {};
}

void mad_sbend_hard_fringe(const ele_struct& ele, const mad_energy_struct& energy, bool into, bool with_fint,
                           mad_map_struct& map) {
  const double h = ele.value[kesp::g];
  const double e = into ? ele.value[kesp::e1] : ele.value[kesp::e2];
  const double a = into ? h / 2 : -h / 2;
  const double te = std::tan(e);
  const double ce = std::cos(e);
  const double se = 1 / (ce * ce);
  const double te2 = te * te;
  const double te3 = te2 * te;
  const double hh2 = h * h / 2;

  make_unit_mad_map(map);
  auto& t = map.t;
  map.r[1][0] = h * te;
  map.r[3][2] = -h * te;
  // The fringe integral's vertical focusing, as the standard's face model of
  // the fringe type takes it: psi = 2 fint hgap h (1 + sin^2 e) / cos e in the
  // edge angle (linear_edge and the soft faces), or its first order over
  // 1 + pz, h psi / cos^2 e, in the second-order face of basic_bend, whose
  // y pz term is that of the map.
  const int ft = sim_utils::lround_int(ele.value[kesp::fringe_type]);
  const double fint_v = into ? ele.value[kesp::fint] : ele.value[kesp::fintx];
  const double hgap_v = into ? ele.value[kesp::hgap] : ele.value[kesp::hgapx];
  double lag = 0;
  if (with_fint && ft != kesp::hard_edge_only && fint_v != 0 && ce != 0) {
    const double psi = 2 * fint_v * hgap_v * h * (1 + std::sin(e) * std::sin(e)) / ce;
    if (ft == kesp::basic_bend) {
      map.r[3][2] = -h * te + h * psi * se;
      t[3][2][5] = -h * psi * se / (2 * energy.beta);
      // its symplectic partner, the face's z += h psi y^2 / (2 cos^2 e) to
      // second order
      lag = h * psi * se / 2;
    } else {
      map.r[3][2] = -h * std::tan(e - psi);
    }
  }
  t[0][0][0] = -a * te2;
  t[1][0][1] = a * te2;
  t[2][0][2] = a * te2;
  t[3][0][3] = -a * te2;
  t[1][2][3] = -a * te2;
  t[0][2][2] = a * se;
  t[3][1][2] = -a * se;
  // The gradient at a face with edge angle, K = k1 tan e: the second-order
  // face models take px += K (x^2 - y^2), py -= 2 K x y. The full face takes
  // its field in the wedge, px += K (w1 x^2 - w2 y^2 / 2), py -= K w2 x y,
  // and its hard fringe only as higher_order_fringe_type asks, whose second
  // order at the face's slope is px -= K (x^2 + y^2) / 4, py -= K x y / 2.
  // Without that fringe the whole face's kick stands, as above.
  // (K of the normal gradient with its b1 multipole, as the standard's faces)
  // Its skew part, A = a1 per length: px -= 2 A tan e x y, py -= A tan e
  // (x^2 - y^2). In the full face the wedge gives half of the py += A tan e
  // y^2, the hard fringe at the face's slope (where asked) the other half.
  const std::array<double, 2> grad = kesp::quadrupole_order_fringe(ele);
  const double kw = grad[0] * te, ka = grad[1] * te;
  double k_xx = kw, k_yy = -kw, k_xy = -kw, ka_yy = ka;
  const bool hard = kesp::hard_multipole_fringe_on(ele);
  if (ft == kesp::full && (hard || !vok::s_def_kind::mad8_wedge)) {
    const auto& wc = vok::s_def_kind::wedge_coeff;
    const double kf = hard ? kw : 0;
    k_xx = wc[1] * kw - kf / 4;
    k_yy = -wc[2] * kw / 2 - kf / 4;
    k_xy = (-wc[2] * kw - kf / 2) / 2;
    ka_yy = hard ? ka : ka / 2;
  }
  t[1][0][2] = -ka;
  t[3][0][0] = -ka;
  t[3][2][2] = ka_yy;
  if (into) {
    t[1][0][0] = k_xx;
    t[3][0][2] = k_xy;
    t[1][2][2] = hh2 * te * se + hh2 * te3 + k_yy;
  } else {
    t[1][0][0] = k_xx - hh2 * te3;
    t[3][0][2] = hh2 * te * se + k_xy;
    t[1][2][2] = -hh2 * te3 + k_yy;
  }
  mad_tmsymm(t);
  if (lag != 0) {
    mad_map_struct hard = map, z_face;
    mad_face_of_terms({{{{1, {1, 0, 0, 0, 0, 0}}},
                        {{1, {0, 1, 0, 0, 0, 0}}},
                        {{1, {0, 0, 1, 0, 0, 0}}},
                        {{1, {0, 0, 0, 1, 0, 0}}},
                        {{1, {0, 0, 0, 0, 1, 0}}, {lag, {0, 0, 2, 0, 0, 0}}},
                        {{1, {0, 0, 0, 0, 0, 1}}}}},
                      energy, z_face);
    mad_concat_map2(hard, z_face, map);
  }
}

namespace {

// Second-order expansion f0 + f1 u + f2 u^2 of f about 0.
std::array<double, 3> expand2(const std::function<double(double)>& f) {
  const double d = 1e-4, a = f(-d), c = f(0), e = f(d);
  return {c, (e - a) / (2 * d), (e - 2 * c + a) / (2 * d * d)};
}

// The bend whose field h + dh is off its geometry h. Every field over the
// momentum is what steers: a particle of momentum 1 + delta in the fields
// (h + dh, k1, k2) runs the orbit of one of 1 + delta' = r (1 + delta),
// r = h / (h + dh), in (h, r k1, r k2), its transverse momenta r times its
// own. Only its speed differs, which the time row takes back: the path is
// beta' / beta of the twin's. Everything but delta' enters linearly; the
// second order in delta' is the map's own.
void sbend_off_geometry(const ele_struct& ele, double dh, const mad_energy_struct& energy, mad_map_struct& map) {
  const double h = ele.value[kesp::g];
  const double r = h / (h + dh);
  ele_struct twin;
  twin.key = ele.key;
  twin.value = ele.value;
  twin.value[kesp::g_err] = 0;
  // the multipoles without their dipole, which dh holds, for the faces' gradient
  if (ele.a_pole || ele.b_pole) {
    kesp::multipole_array_t a, b;
    int ix_max = -1;
    kesp::multipole_ele_to_ab(ele, false, ix_max, a, b);
    b[0] = a[0] = 0;
    twin.a_pole = a;
    twin.b_pole = b;
    twin.scale_multipoles = false;
    twin.field_master = false;
  }
  twin.value[kesp::k1] *= r;
  twin.value[kesp::k2] *= r;
  mad_map_struct inner;
  mad_sbend(twin, energy, inner);

  // MAD's pt is the energy over p0 c: (1 / beta0 + pt)^2 = (1 + delta)^2 + m^2.
  const double b = 1 / energy.beta, m2 = 1 / (energy.beta * energy.gamma * energy.beta * energy.gamma);
  const auto pt_twin = [b, m2, r](double pt) {
    return std::sqrt(r * r * ((b + pt) * (b + pt) - m2) + m2) - b;
  };
  const auto beta_of = [b, m2](double pt) { return std::sqrt((b + pt) * (b + pt) - m2) / (b + pt); };
  const std::array<double, 3> a = expand2(pt_twin);
  const std::array<double, 3> rho = expand2([&](double pt) { return beta_of(pt_twin(pt)) / beta_of(pt); });

  mad_map_struct in{}, out{};
  make_unit_mad_map(in);
  make_unit_mad_map(out);
  in.r[1][1] = in.r[3][3] = r;
  in.k[5] = a[0];
  in.r[5][5] = a[1];
  in.t[5][5][5] = a[2];
  out.r[1][1] = out.r[3][3] = 1 / r;
  mad_concat_map2(in, inner, map);
  mad_concat_map2(map, out, map);

  // The energy is kept.
  map.k[5] = 0;
  map.r[5] = {0, 0, 0, 0, 0, 1};
  map.t[5] = {};
  // The time: dT = L / beta0 - path / beta = L / beta0 (1 - rho) + rho dT',
  // rho = beta' / beta in pt to second order, dT' the twin's.
  const double lb = ele.value[kesp::l] * b;
  auto& k = map.k[4];
  auto& rr = map.r[4];
  auto& t = map.t[4];
  const double k0 = k;
  const std::array<double, 6> r0 = rr;
  for (int j = 0; j < 6; ++j) {
    if (j == 4) continue;
    rr[j] = rho[0] * r0[j];
    for (int l = 0; l < 6; ++l)
      if (l != 4) t[j][l] *= rho[0];
  }
  k = lb * (1 - rho[0]) + rho[0] * k0;
  rr[5] += rho[1] * (k0 - lb);
  t[5][5] += rho[2] * (k0 - lb) + rho[1] * r0[5];
  for (int j = 0; j < 4; ++j) {
    t[j][5] += rho[1] * r0[j] / 2;
    t[5][j] += rho[1] * r0[j] / 2;
  }
}

}  // namespace

double mad_bend_field_dipole(const ele_struct& ele) {
  const auto& v = ele.value;
  if (ele.key != sbend || !ele.is_on || (!ele.a_pole && !ele.b_pole) || v[kesp::l] == 0 || v[kesp::g] == 0)
    return 0;
  kesp::multipole_array_t a, b;
  int ix_max = -1;
  kesp::multipole_ele_to_ab(ele, false, ix_max, a, b);
  const double d = ix_max >= 0 ? b[0] / v[kesp::l] : 0.0;
  return v[kesp::g] + v[kesp::g_err] + d == 0 ? 0.0 : d;
}

void mad_sbend(const ele_struct& ele, const mad_energy_struct& energy, mad_map_struct& map) {
  // The multipoles' dipole is a field off the geometry as g_err is: the faces
  // and the body take it so, where the multipoles' half kicks did.
  const double dh = ele.value[kesp::g_err] + mad_bend_field_dipole(ele);
  if (dh != 0 && ele.value[kesp::g] != 0 && ele.value[kesp::g] + dh != 0) {
    sbend_off_geometry(ele, dh, energy, map);
    return;
  }
  // The map is the body frame's: the roll and the reference tilt turn that
  // frame, and the entry into it does them exactly (offset_particle).
  const int ends = sim_utils::lround_int(ele.value[kesp::fringe_type]) == none
                       ? no_end
                       : sim_utils::lround_int(ele.value[kesp::fringe_at]);
  mad_map_struct edge;

  mad_sbend_body(ele, energy, map);
  if (at_this_ele_end(entrance_end, ends)) {
    mad_sbend_fringe(ele, energy, true, edge);
    mad_concat_map2(edge, map, map);
  }
  if (at_this_ele_end(exit_end, ends)) {
    mad_sbend_fringe(ele, energy, false, edge);
    mad_concat_map2(map, edge, map);
  }
}

}  // namespace kesp
