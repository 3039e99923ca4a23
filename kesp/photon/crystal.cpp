#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/photon/photon_crystal_mirror.hpp"
#include "kesp/photon/photon_surface.hpp"
#include "numerical/nr_view.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using cplx = std::complex<double>;
using vec3 = std::array<double, 3>;
using cvec3 = std::array<cplx, 3>;
constexpr double pi = std::numbers::pi;
constexpr double hc_ev_m = 1.2398418743309972e-6;

double dot(const vec3& a, const vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
double norm(const vec3& a) { return std::sqrt(dot(a, a)); }
vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

const photon_material_struct& material_of(const ele_struct& ele) {
  static const photon_material_struct none;
  return ele.photon ? ele.photon->material : none;
}

// What both field components of one photon share.
struct crystal_param {
  double gamma = 0;
  double b_eff = 0;
  double lambda = 0;
  double dtheta = 0;
  vec3 k_in{};
  vec3 k_out{};
  // Coherent Laue photons: the branch is chosen once, on the first component.
  double u = 0;
  cplx e_alpha_stored;
  cplx e_beta_stored;
};

struct field_result {
  double scale = 0;
  double phase = 0;
  vec3 disp{};
};

// Field of one polarisation; p is the polarisation factor.
field_result e_field_calc(crystal_param& cp, coord_struct& orbit, const ele_struct& ele, double p, bool first) {
  field_result res;
  const auto& mat = material_of(ele);
  const cplx f0 = mat.f0_factor, fhbar = mat.fhbar_factor, fhkl = mat.fhkl_factor;
  const double b = cp.b_eff, gam = cp.gamma, lambda = cp.lambda;
  const int rof = static_cast<int>(std::lround(ele.value[ref_orbit_follows]));

  const cplx c = std::abs(p) * std::sqrt(std::abs(b)) * gam * fhkl;
  const cplx eta = (b * cp.dtheta + gam * (1 - b) * f0 / 2.0) / c;
  const cplx s = std::sqrt(eta * eta + (b < 0 ? -1.0 : 1.0));
  const cplx e_plus = (eta + s) * c / 2.0;
  const cplx e_minus = (eta - s) * c / 2.0;

  if (ele.value[b_param] < 0) {
    const cplx e = std::abs(eta + s) <= std::abs(eta - s) ? e_plus : e_minus;
    const cplx r = -2.0 * e / (p * gam * fhbar);
    res.scale = photon_type(ele) == coherent ? std::abs(r) / std::abs(b) : std::abs(r) / std::sqrt(std::abs(b));
    res.phase = std::arg(r);
    return res;
  }

  const double t = ele.value[thickness];
  const double n0 = 1 - gam * f0.real() / 2;
  const double a = gam * f0.imag() / 2;
  const cplx xi_a = -2.0 * e_plus / (p * gam * fhbar);
  const cplx xi_b = -2.0 * e_minus / (p * gam * fhbar);

  // Wave vectors, energy flow and exit point of each tie point.
  struct tie_point {
    vec3 k0, kh, d;
    cplx e;
  };
  const auto tie = [&](const cplx& ej, const cplx& xi, double sgn) {
    tie_point tp;
    const double k0_len = (n0 + ej.real()) / lambda;
    const double kh_len = (n0 + ((c / 2.0) / (std::abs(b) * (eta + sgn * s))).real()) / lambda;
    tp.k0 = {cp.k_in[0] / lambda, cp.k_in[1] / lambda, 0};
    tp.kh = {cp.k_out[0] / lambda, cp.k_out[1] / lambda, 0};
    tp.k0[2] = std::sqrt(k0_len * k0_len - tp.k0[0] * tp.k0[0] - tp.k0[1] * tp.k0[1]);
    tp.kh[2] = std::sqrt(kh_len * kh_len - tp.kh[0] * tp.kh[0] - tp.kh[1] * tp.kh[1]);
    const double w = std::norm(xi);
    const vec3 sv = {tp.k0[0] + w * tp.kh[0], tp.k0[1] + w * tp.kh[1], tp.k0[2] + w * tp.kh[2]};
    tp.d = {sv[0] * t / sv[2], sv[1] * t / sv[2], t};
    return tp;
  };
  tie_point ta = tie(e_plus, xi_a, 1);
  tie_point tb = tie(e_minus, xi_b, -1);

  const double l_a = rof == 1 ? norm(ta.kh) : norm(ta.k0);
  const double att_a = std::exp(-2 * pi * t * (a - e_plus.imag()) * l_a * l_a / ta.k0[2]);
  const double kh_b = norm(tb.kh);
  const double att_b = std::exp(-2 * pi * t * (a - e_minus.imag()) * kh_b * kh_b / tb.k0[2]);
  if (rof == 1) {
    ta.e = xi_a * xi_b / (xi_b - xi_a);
    tb.e = -xi_a * xi_b / (xi_b - xi_a);
  } else {
    ta.e = xi_b / (xi_b - xi_a);
    tb.e = -xi_a / (xi_b - xi_a);
  }
  ta.e *= att_a;
  tb.e *= att_b;

  if (ta.e == cplx() && tb.e == cplx()) {
    orbit.state = lost;
    return res;
  }

  const vec3& kf_a = rof == 1 ? ta.kh : ta.k0;
  const vec3& kf_b = rof == 1 ? tb.kh : tb.k0;
  const cplx i(0, 1);

  if (photon_type(ele) == coherent) {
    const cplx ea = ta.e * std::exp(-2 * pi * i * dot(kf_a, ta.d));
    const cplx eb = tb.e * std::exp(-2 * pi * i * dot(kf_b, tb.d));
    if (first) {
      sim_utils::ran_uniform_scalar(cp.u);
      cp.e_alpha_stored = ea;
      cp.e_beta_stored = eb;
    }
    const double sum = std::abs(cp.e_alpha_stored) + std::abs(cp.e_beta_stored);
    if (cp.u >= std::abs(cp.e_alpha_stored) / sum) {
      res.scale = sum * std::abs(eb) / std::abs(cp.e_beta_stored);
      res.phase = std::arg(eb);
      res.disp = tb.d;
    } else {
      res.scale = sum * std::abs(ea) / std::abs(cp.e_alpha_stored);
      res.phase = std::arg(ea);
      res.disp = ta.d;
    }
    return res;
  }

  const double wa = std::abs(ta.e), wb = std::abs(tb.e);
  vec3 d_mean{};
  for (int k = 0; k < 3; ++k) d_mean[k] = (wa * ta.d[k] + wb * tb.d[k]) / (wa + wb);
  const cplx ea = ta.e * std::exp(-2 * pi * i * dot(kf_a, d_mean));
  const cplx eb = tb.e * std::exp(-2 * pi * i * dot(kf_b, d_mean));
  res.scale = std::abs(ea + eb);
  res.phase = std::arg(ea + eb);
  const double va = std::abs(ea), vb = std::abs(eb);
  for (int k = 0; k < 3; ++k) res.disp[k] = (va * ta.d[k] + vb * tb.d[k]) / (va + vb);
  return res;
}

// Tilts the planes' normal by the misalignment grid point under the photon.
void crystal_h_misalign(const ele_struct& ele, const coord_struct& orbit, vec3& h) {
  const auto& grid = ele.photon->surface.grid;
  const double fi = (orbit.vec[0] + grid.r0[0]) / grid.dr[0];
  const double fj = (orbit.vec[2] + grid.r0[1]) / grid.dr[1];
  const bool inside = std::isfinite(fi) && std::isfinite(fj) && grid.pt.allocated() &&
                      std::round(fi) >= grid.pt.lb[0] && std::round(fi) <= grid.pt.ub[0] &&
                      std::round(fj) >= grid.pt.lb[1] && std::round(fj) <= grid.pt.ub[1];
  if (!inside) {
    sim_utils::out_io(sim_utils::s_error, "crystal_h_misalign",
                      "Photon position on crystal surface outside of grid bounds for element: " + ele.name);
    return;
  }
  const auto& o = grid.pt(static_cast<int>(std::round(fi)), static_cast<int>(std::round(fj))).orientation;
  h[0] += o.dz_dx;
  h[1] += o.dz_dy;
  if (o.dz_dx_rms != 0 || o.dz_dy_rms != 0) {
    std::array<double, 2> z{};
    sim_utils::ran_gauss_vector(numerical::vec_view<double>(z.data(), 2));
    h[0] += o.dz_dx_rms * z[0];
    h[1] += o.dz_dy_rms * z[1];
  }
  // The normal keeps its side of the surface: a Bragg normal points into the crystal.
  h[2] = std::copysign(std::sqrt(std::max(0.0, 1 - h[0] * h[0] - h[1] * h[1])), h[2]);
}

void stop_if_asked() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

void crystal_attribute_bookkeeper(ele_struct& ele) {
  auto& v = ele.value;
  if (v[e_tot] == 0 || v[bragg_angle] == 0) return;
  if (!ele.photon) ele.photon = std::make_unique<photon_element_struct>();
  auto& mat = ele.photon->material;

  const double b = v[b_param];
  if (b == 0) {
    sim_utils::out_io(sim_utils::s_error, "crystal_attribute_bookkeeper",
                      "B_PARAM NOT SET FOR CRYSTAL ELEMENT: " + ele.name);
    stop_if_asked();
  }

  const double lambda = v[ref_wavelength];
  const cplx f0 = mat.f0_factor;
  const double gam = sim_utils::r_e * lambda * lambda / (pi * v[v_unitcell]);
  const double n = 1 - gam * f0.real() / 2;
  const double lambda_p = lambda / n;
  const double d = v[d_spacing];
  const double g = lambda_p / (2 * d);

  const double alpha = v[alpha_angle], psi = v[psi_angle];
  const vec3 h = {-std::cos(psi) * std::sin(alpha), std::sin(psi) * std::sin(alpha), -std::cos(alpha)};
  mat.h_unit = h;
  const double q = h[0] * h[0] + h[2] * h[2];

  double theta_in = 0;
  vec3 k0{};
  if (b < 0) {
    const double phi = std::asin((-g * h[2] - std::sqrt(q - g * g) * h[0]) / q);
    theta_in = std::acos(n * std::cos(phi));
    k0 = {-std::cos(theta_in), 0, std::sin(theta_in)};
  } else {
    const double phi = std::asin((std::sqrt(q - g * g) * h[2] - g * h[0]) / q);
    theta_in = std::asin(n * std::sin(phi));
    k0 = {std::sin(theta_in), 0, std::cos(theta_in)};
  }
  v[bragg_angle_in] = theta_in;

  vec3 kh = {h[0] * lambda / d + k0[0], h[1] * lambda / d, 0};
  kh[2] = std::sqrt(std::max(0.0, 1 - kh[0] * kh[0] - kh[1] * kh[1]));
  if (b < 0) kh[2] = -kh[2];

  const int rof = static_cast<int>(std::lround(v[ref_orbit_follows]));
  v[tilt_corr] = rof == 1 ? std::atan2(kh[1], k0[0] * kh[2] - kh[0] * k0[2]) : 0;
  const double two_theta = std::atan2(norm(cross(k0, kh)), dot(k0, kh));
  v[bragg_angle_out] = two_theta - theta_in;

  if (b <= 0) {
    mat.ref_exit_shift = {0, 0, 0};
    v[pendellosung_period_sigma] = 0;
    v[pendellosung_period_pi] = 0;
  } else {
    const vec3 k0p = {std::sin(theta_in), 0, std::cos(theta_in)};
    const vec3 hh = {h[0] * lambda / d, h[1] * lambda / d, h[2] * lambda / d};
    const vec3 two_k0_h = {2 * k0p[0] + hh[0], 2 * k0p[1] + hh[1], 2 * k0p[2] + hh[2]};
    const cplx eta0 = b * (-dot(two_k0_h, hh) / 2) + (1 - b) * gam * f0 / 2.0;
    const double cos2t = std::cos(two_theta);
    for (const auto& [pol, slot] : {std::pair{1.0, pendellosung_period_sigma},
                                    std::pair{std::abs(cos2t), pendellosung_period_pi}}) {
      const cplx c = pol * std::sqrt(b) * gam * mat.fhkl_factor;
      const cplx s = std::sqrt((eta0 / c) * (eta0 / c) + 1.0);
      v[slot] = lambda_p * std::cos(theta_in) / (s * c).real();
    }
    const double t = v[thickness];
    if (rof == 3) {
      mat.ref_exit_shift = {t * std::tan(theta_in), 0, t};
    } else if (rof == 1 || rof == 2) {
      const cplx c = std::sqrt(b) * gam * std::abs((1 + cos2t) / 2) * mat.fhkl_factor;
      const cplx eta = eta0 / c;
      const cplx s = std::sqrt(eta * eta + 1.0);
      const double aa = ((c / 2.0) / (b * (eta + s))).real();
      const double bb = ((eta + s) * c / 2.0).real();
      vec3 sv{};
      for (int k = 0; k < 3; ++k) sv[k] = aa * k0p[k] + bb * (k0p[k] + hh[k]);
      mat.ref_exit_shift = {t * sv[0] / sv[2], t * sv[1] / sv[2], t};
    }
  }

  v[l] = norm(mat.ref_exit_shift);
  v[ref_cap_gamma] = gam;

  if (two_theta != 0) {
    v[darwin_width_sigma] =
        2 * gam * mat.fhkl_factor.real() / (std::sqrt(std::abs(b)) * std::abs(std::sin(two_theta)));
    v[darwin_width_pi] = v[darwin_width_sigma] * std::abs(std::cos(two_theta));
    v[dbragg_angle_de] = -lambda / (v[e_tot] * 2 * d * std::cos(std::abs(two_theta) / 2));
  } else {
    v[darwin_width_sigma] = 0;
    v[darwin_width_pi] = 0;
    v[dbragg_angle_de] = 0;
  }
}

void track1_crystal(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit) {
  auto& param_rw = const_cast<lat_param_struct&>(param);
  if (orbit_too_large(orbit, &param_rw)) return;

  const auto& v = ele.value;
  if (v[bragg_angle_in] == 0) {
    sim_utils::out_io(sim_utils::s_fatal, "track1_cyrstal", "REFERENCE ENERGY TOO SMALL TO SATISFY BRAGG CONDITION!");
    orbit.state = lost_z_aperture;
    stop_if_asked();
    return;
  }
  if (v[b_param] > 0 && v[thickness] == 0) {
    sim_utils::out_io(sim_utils::s_error, "track1_cyrstal",
                      "LAUE CRYSTAL WITH ZERO THICKNESS WILL HAVE NO DIFFRACTION: " + ele.name);
  }

  crystal_param cp;
  cp.lambda = hc_ev_m / orbit.p0c;
  cp.gamma = sim_utils::r_e * cp.lambda * cp.lambda / (pi * v[v_unitcell]);

  if (!photon_to_reflecting_surface(ele, param, orbit)) return;
  cp.k_in = {orbit.vec[1], orbit.vec[3], orbit.vec[5]};

  vec3 h = material_of(ele).h_unit;
  if (ele.photon && ele.photon->surface.grid.type == h_misalign) crystal_h_misalign(ele, orbit, h);

  const bool laue = v[b_param] >= 0;
  const vec3 hh = {h[0] * cp.lambda / v[d_spacing], h[1] * cp.lambda / v[d_spacing],
                   h[2] * cp.lambda / v[d_spacing]};
  cp.k_out[0] = cp.k_in[0] + hh[0];
  cp.k_out[1] = cp.k_in[1] + hh[1];
  cp.k_out[2] = std::sqrt(1 - cp.k_out[0] * cp.k_out[0] - cp.k_out[1] * cp.k_out[1]);
  if (!laue) cp.k_out[2] = -cp.k_out[2];
  cp.b_eff = cp.k_in[2] / cp.k_out[2];
  const vec3 two_k_h = {2 * cp.k_in[0] + hh[0], 2 * cp.k_in[1] + hh[1], 2 * cp.k_in[2] + hh[2]};
  cp.dtheta = -dot(two_k_h, hh) / 2;

  const field_result r1 = e_field_calc(cp, orbit, ele, std::cos(v[bragg_angle_in] + v[bragg_angle_out]), true);
  const field_result r2 = e_field_calc(cp, orbit, ele, 1.0, false);
  orbit.field[0] *= r1.scale;
  orbit.phase[0] += r1.phase;
  orbit.field[1] *= r2.scale;
  orbit.phase[1] += r2.phase;

  if (v[b_param] > 0 && (r1.scale != 0 || r2.scale != 0)) {
    const double w = r1.scale + r2.scale;
    orbit.vec[0] += (r1.scale * r1.disp[0] + r2.scale * r2.disp[0]) / w;
    orbit.vec[2] += (r1.scale * r1.disp[1] + r2.scale * r2.disp[1]) / w;
    orbit.vec[4] += (r1.scale * r1.disp[2] + r2.scale * r2.disp[2]) / w;
  }

  if (!laue || std::lround(v[ref_orbit_follows]) == 1) {
    orbit.vec[1] = cp.k_out[0];
    orbit.vec[3] = cp.k_out[1];
    orbit.vec[5] = cp.k_out[2];
  }

  if (ele.photon && ele.photon->surface.has_curvature) rotate_for_curved_surface(ele, orbit, false);
}

}  // namespace kesp
