// Field maps of an element: Cartesian terms, cylindrical Fourier-Bessel
// terms, grids and Taylor planes, summed.

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include "kesp/low_level/rf_time.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/em_field_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/spline_mod.hpp"
#include "sim_utils/math/super_recipes_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp::em_field_detail {

namespace {

using cplx = std::complex<double>;
using vec3 = std::array<double, 3>;
using mat3 = std::array<std::array<double, 3>, 3>;
constexpr double pi = std::numbers::pi;
constexpr cplx i_unit{0, 1};
using sim_utils::c_light;

std::string name40(const ele_struct& ele) {
  std::string s = ele.name;
  if (s.size() < 40) s.resize(40, ' ');
  return s;
}

// One Cartesian term: field F and, with dfield, D(i, j) = dF_i/dx_j; the
// potentials go into field directly.
void cartesian_term(const cartesian_map_term1_struct& t, int field_type, double x, double y, double z, bool dfield,
                    bool potential, vec3& fsum, mat3& dsum, em_field_struct& field) {
  const double kx = t.kx, ky = t.ky, kz = t.kz, coef = t.coef;
  const double xx = x + t.x0, yy = y + t.y0;
  const double zeta = kz * z + t.phi_z;
  const double cz = std::cos(zeta), sz = std::sin(zeta);

  double c, p, q, r, s;
  double s1 = 1, s2 = 1, s3 = 1;
  double q_sign = 1, r_sign = 1;  // dQ/dX = q_sign kx P, dR/dY = r_sign ky S
  switch (t.form) {
    case hyper_y:
      c = coef / ky;
      p = std::sin(kx * xx), q = std::cos(kx * xx), r = std::cosh(ky * yy), s = std::sinh(ky * yy);
      q_sign = -1;
      if (t.family == family_y) s1 = -1;
      if (t.family == family_sq) s1 = s2 = -1;
      break;
    case hyper_xy:
      c = coef / kz;
      p = std::sinh(kx * xx), q = std::cosh(kx * xx), r = std::cosh(ky * yy), s = std::sinh(ky * yy);
      if (t.family == family_sq) s2 = -1;
      break;
    case hyper_x:
      c = coef / kx;
      p = std::sinh(kx * xx), q = std::cosh(kx * xx), r = std::cos(ky * yy), s = std::sin(ky * yy);
      r_sign = -1;
      if (t.family == family_x) s3 = -1;
      if (t.family == family_sq) s1 = -1;
      break;
    default:
      return;
  }

  // Each component is K * (P or Q) * (R or S) * (cz or sz).
  struct comp {
    double k;
    bool use_p, use_r, use_c;
  };
  std::array<comp, 3> f;
  switch (t.family) {
    case family_x:
      f = {comp{c * kx, false, true, true}, comp{s3 * c * ky, true, false, true}, comp{-c * kz, true, true, false}};
      break;
    case family_y:
      f = {comp{s1 * c * kx, true, false, true}, comp{c * ky, false, true, true}, comp{-c * kz, false, false, false}};
      break;
    case family_qu:
      f = {comp{c * kx, false, false, true}, comp{c * ky, true, true, true}, comp{-c * kz, true, false, false}};
      break;
    case family_sq:
      f = {comp{s1 * c * kx, true, true, true}, comp{c * ky, false, false, true}, comp{s2 * c * kz, false, true, false}};
      break;
    default:
      return;
  }

  for (std::size_t i = 0; i < 3; ++i) {
    const comp& e = f[i];
    const double a = e.use_p ? p : q, b = e.use_r ? r : s, zf = e.use_c ? cz : sz;
    fsum[i] += e.k * a * b * zf;
    if (!dfield) continue;
    const double da = e.use_p ? kx * q : q_sign * kx * p;
    const double db = e.use_r ? r_sign * ky * s : ky * r;
    const double dz = e.use_c ? -kz * sz : kz * cz;
    dsum[i][0] += e.k * da * b * zf;
    dsum[i][1] += e.k * a * db * zf;
    dsum[i][2] += e.k * a * b * dz;
  }

  if (!potential) return;
  const double denom = t.form == hyper_y ? ky : t.form == hyper_xy ? kz : kx;
  if (field_type != magnetic) {
    switch (t.family) {
      case family_x: field.phi += cz * p * r * coef / denom; break;
      case family_y: field.phi += cz * q * s * coef / denom; break;
      case family_qu: field.phi += cz * p * s * coef / denom; break;
      case family_sq:
        if (t.form == hyper_x) field.phi -= cz * q * r * coef / denom;
        else field.phi += cz * q * r * coef / denom;
        break;
      default: break;
    }
    return;
  }

  auto& av = field.A;
  switch (t.family) {
    case family_x: {
      const double ys = std::abs(ky * yy) < 1e-10 ? yy : s / ky;
      if (t.form == hyper_y) {
        av[0] += kz * sz * p * coef * ys / ky;
        av[2] += kx * cz * q * coef * ys / ky;
      } else if (t.form == hyper_xy) {
        av[0] += sz * p * coef * ys;
        av[2] += kx * cz * q * coef * ys / kz;
      } else {
        av[0] += kz * sz * p * coef * ys / kx;
        av[2] += cz * q * coef * ys;
      }
      break;
    }
    case family_y: {
      const double xs = std::abs(kx * xx) < 1e-10 ? xx : p / kx;
      if (t.form == hyper_y) {
        av[1] -= kz * sz * s * coef * xs / ky;
        av[2] -= cz * r * coef * xs;
      } else if (t.form == hyper_xy) {
        av[1] -= sz * s * coef * xs;
        av[2] -= ky * cz * r * coef * xs / kz;
      } else {
        av[1] -= kz * sz * s * coef * xs / kx;
        av[2] -= ky * cz * r * coef * xs / kx;
      }
      break;
    }
    case family_qu:
    case family_sq: {
      double zs;
      if (std::abs(zeta) < 1e-10) zs = kz == 0 ? 0 : z + t.phi_z / kz;
      else zs = sz / kz;
      const bool qu = t.family == family_qu;
      // QU: P R along x, Q S along y; SQ the other way round.
      const double ax = qu ? p * r : q * s, ay = qu ? q * s : p * r;
      if (t.form == hyper_y) {
        av[0] += ax * coef * zs;
        av[1] += (qu ? -1 : 1) * kx * ay * coef * zs / ky;
      } else if (t.form == hyper_xy) {
        av[0] += ky * ax * coef * zs / kz;
        av[1] -= kx * ay * coef * zs / kz;
      } else {
        av[0] += ky * ax * coef * zs / kx;
        av[1] += (qu ? -1 : 1) * ay * coef * zs;
      }
      break;
    }
    default: break;
  }
}

// RF clock offset of a map of the given harmonic: false (after the message)
// when the element has no frequency.
bool rf_offset(const map_call& call, int harmonic, double phi0_fieldmap, double phi_a, std::string_view message,
               double& omega, double& t0, bool& err_flag) {
  const auto& v = call.ele.value;
  if (v[rf_frequency] == 0) {
    field_error({std::string(message) + name40(call.ele)}, &err_flag);
    return false;
  }
  omega = 2 * pi * harmonic * v[rf_frequency];
  t0 = (phi_a + phi0_fieldmap + v[phi0] + v[phi0_multipass] + v[phi0_err]) / v[rf_frequency];
  if (call.ele.key == rfcavity) t0 = 1 / (4 * v[rf_frequency]) - t0;
  return true;
}

// I_n(x)/kappa^n, with its limit (r/2)^n/n! at kappa = 0.
cplx bessel_ratio(int n, cplx kappa, double kappa2, double r) {
  if (kappa2 == 0) return std::pow(r / 2, n) / sim_utils::factorial(n);
  const double xa = kappa2 > 0 ? std::sqrt(kappa2) * r : -std::sqrt(-kappa2) * r;
  return sim_utils::i_bessel_extended(n, xa) / std::pow(kappa, n);
}

}  // namespace

bool add_field_maps(const map_call& call, em_field_struct& field, bool& err_flag, bool& derivs_done) {
  ele_struct& ele = call.ele;
  const auto& v = ele.value;
  const bool df = call.calc_dfield;
  err_flag = false;
  derivs_done = false;

  // Only RF maps read the clock.
  const auto rf_clock = [&]() {
    return call.rf_time ? *call.rf_time : particle_rf_time(call.orbit, ele, false, call.s_body);
  };
  if (!ele.cartesian_map.allocated && !ele.cylindrical_map.allocated && !ele.grid_field.allocated &&
      !ele.taylor_field.allocated) {
    field_error({"No associated fieldmap (cartesican_map, grid_field, etc) FOR: " + name40(ele)}, &err_flag);
    return false;
  }
  const bool autoscaled = ele.key == rfcavity || ele.key == lcavity || ele.key == e_gun || ele.key == em_field;
  const double a_scale = autoscaled ? v[field_autoscale] : 1;
  const double phi_a = autoscaled ? v[phi0_autoscale] : 0;
  const bool bend = ele.key == sbend;
  bool only_analytic = true;

  double x, y, z, cos_ang = 1, sin_ang = 0;
  bool err = false;
  const auto map_coords = [&](int anchor, const std::array<double, 3>& r0, bool curved) {
    to_field_map_coords(ele, call.local, call.s_body, anchor, r0, curved, x, y, z, cos_ang, sin_ang, err);
    if (err) err_flag = true;
    return !err;
  };
  const auto restore = [&](vec3& vv, bool curved) {
    if (bend && !curved) restore_curvilinear_field(ele, cos_ang, sin_ang, vv);
  };

  for (int im = 1; ele.cartesian_map.allocated && im <= ele.cartesian_map.ubound(); ++im) {
    const cartesian_map_struct& cm = ele.cartesian_map(im);
    if (!map_coords(cm.ele_anchor_pt, cm.r0, false)) return false;
    vec3 fs{};
    mat3 ds{};
    if (cm.ptr) {
      const auto& terms = cm.ptr->term;
      for (int it = terms.lbound(); terms.allocated && it <= terms.ubound(); ++it)
        cartesian_term(terms(it), cm.field_type, x, y, z, df, call.calc_potential, fs, ds, field);
    }
    const double w = cm.field_scale * master_parameter_value(cm.master_parameter, ele);
    for (auto& e : fs) e *= w;
    restore(fs, false);
    if (cm.field_type != electric && cm.field_type != magnetic) {
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      continue;
    }
    auto& target = cm.field_type == electric ? field.E : field.B;
    for (std::size_t i = 0; i < 3; ++i) target[i] += fs[i];
    if (!df) continue;
    for (auto& row : ds)
      for (auto& e : row) e *= w;
    if (bend && v[g] != 0) {
      // The rotation that restores vectors, M, turns the matrix as M D M^T.
      const mat3 m = {{{cos_ang, 0, sin_ang}, {0, 1, 0}, {-sin_ang, 0, cos_ang}}};
      mat3 md{}, out{};
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) md[i][j] += m[i][k] * ds[k][j];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) out[i][j] += md[i][k] * m[j][k];
      ds = out;
    }
    auto& dtarget = cm.field_type == electric ? field.dE : field.dB;
    for (std::size_t i = 0; i < 3; ++i)
      for (std::size_t j = 0; j < 3; ++j) dtarget[i][j] += ds[i][j];
  }

  for (int im = 1; ele.cylindrical_map.allocated && im <= ele.cylindrical_map.ubound(); ++im) {
    const cylindrical_map_struct& cl = ele.cylindrical_map(im);
    only_analytic = false;
    double omega = 0, t0 = 0;
    if (cl.harmonic != 0 &&
        !rf_offset(call, cl.harmonic, cl.phi0_fieldmap, phi_a,
                   "Element frequency is zero but cylindrical_map harmonic is not in: ", omega, t0, err_flag))
      return false;
    const double w = a_scale * cl.field_scale * master_parameter_value(cl.master_parameter, ele);
    if (!map_coords(cl.ele_anchor_pt, cl.r0, false)) return false;
    const double r = std::sqrt(x * x + y * y), theta = std::atan2(y, x);
    const int m = cl.m;
    const double cm = std::cos(m * theta - cl.theta0_azimuth), sm = std::sin(m * theta - cl.theta0_azimuth);

    cplx er{}, et{}, ez{}, br{}, bt{}, bz{};
    double phi_pot = 0;
    const int n_term = cl.ptr && cl.ptr->term.allocated ? cl.ptr->term.size() : 0;
    const double kappa_t = omega / c_light;
    for (int n = 1; n <= n_term; ++n) {
      const auto& term = cl.ptr->term(cl.ptr->term.lbound() + n - 1);
      double k_n = 2 * pi * (n - 1) / (n_term * cl.dz);
      if (2 * n > n_term) k_n -= 2 * pi / cl.dz;
      const cplx expi = std::exp(i_unit * (k_n * z));
      const cplx ec = term.e_coef * expi, bc = term.b_coef * expi;

      if (cl.harmonic == 0) {
        const double u = k_n * r;
        double ip, jm, im_v;
        if (m == 0) {
          ip = sim_utils::i_bessel(1, u);
          jm = 0;
          im_v = sim_utils::i_bessel(0, u);
        } else {
          const double i_lo = sim_utils::i_bessel(m - 1, u), i_hi = sim_utils::i_bessel(m + 1, u);
          ip = (i_lo + i_hi) / 2;
          jm = (i_lo - i_hi) / 2;
          im_v = u * jm / m;
        }
        er += ec.real() * ip * cm;
        et += -ec.real() * jm * sm;
        ez += (i_unit * ec).real() * im_v * cm;
        br += bc.real() * ip * cm;
        bt += -bc.real() * jm * sm;
        bz += (i_unit * bc).real() * im_v * cm;
        if (call.calc_potential) {
          if (k_n != 0) phi_pot -= w * im_v * ec.real() * cm / k_n;
          else if (m == 0) phi_pot -= w * (i_unit * term.e_coef).real() * z;
          else if (m == 1) phi_pot -= w * (r / 2) * term.e_coef.real() * cm;
        }
        continue;
      }

      const double kappa2 = k_n * k_n - kappa_t * kappa_t;
      const cplx kappa = kappa2 >= 0 ? cplx{std::sqrt(kappa2), 0} : cplx{0, -std::sqrt(-kappa2)};
      if (m == 0) {
        const cplx q = bessel_ratio(1, kappa, kappa2, r);
        const cplx i0 = bessel_ratio(0, kappa, kappa2, r);
        er -= i_unit * k_n * ec * q;
        et += bc * q;
        ez += ec * i0;
        br -= k_n * bc * q;
        bt -= i_unit * kappa_t * kappa_t * ec * q;
        bz -= i_unit * bc * i0;
      } else {
        const cplx q1 = bessel_ratio(m + 1, kappa, kappa2, r);
        const cplx q2 = bessel_ratio(m - 1, kappa, kappa2, r);
        const cplx gg = (q2 - kappa2 * q1) / (2.0 * m);
        const cplx ff = r * gg;
        const cplx c_hat = cm * expi, s_hat = sm * expi;
        const cplx e_c = term.e_coef, b_c = term.b_coef;
        er -= i_unit * (k_n * e_c * q1 + b_c * gg) * c_hat;
        et -= i_unit * (k_n * e_c * q1 + b_c * (gg - q2 / double(m))) * s_hat;
        ez += e_c * ff * c_hat;
        // Faraday's law for the b_coef part of E gives this radial B.
        br += i_unit * e_c * (k_n * k_n * q1 + double(m) * gg) * s_hat +
              i_unit * k_n * b_c * (gg - q2 / double(m)) * s_hat;
        bt += i_unit * (e_c * (q2 - (k_n * k_n + kappa_t * kappa_t) * q1) / 2.0 - k_n * b_c * gg) * c_hat;
        bz += (b_c * kappa2 * ff / double(m) - k_n * e_c * ff) * s_hat;
      }
    }

    if (cl.harmonic != 0) {
      const cplx ph = std::exp(-i_unit * omega * (rf_clock() + t0));
      er *= ph, et *= ph, ez *= ph;
      br *= ph / omega, bt *= ph / omega, bz *= ph / omega;
    }
    const double ct = std::cos(theta), st = std::sin(theta);
    vec3 e_f = {(er.real() * ct - et.real() * st) * w, (er.real() * st + et.real() * ct) * w, ez.real() * w};
    vec3 b_f = {(br.real() * ct - bt.real() * st) * w, (br.real() * st + bt.real() * ct) * w, bz.real() * w};
    restore(e_f, false);
    restore(b_f, false);
    for (std::size_t i = 0; i < 3; ++i) {
      field.E[i] += e_f[i];
      field.B[i] += b_f[i];
    }
    field.phi += phi_pot;
  }

  for (int im = 1; ele.grid_field.allocated && im <= ele.grid_field.ubound(); ++im) {
    const grid_field_struct& gf = ele.grid_field(im);
    only_analytic = false;
    double omega = 0, t0 = 0;
    if (gf.harmonic != 0 &&
        !rf_offset(call, gf.harmonic, gf.phi0_fieldmap, phi_a,
                   "ELEMENT FREQUENCY IS ZERO BUT GRID_FIELD HARMONIC IS NOT FOR: ", omega, t0, err_flag))
      return false;
    if (!map_coords(gf.ele_anchor_pt, gf.r0, gf.curved_ref_frame)) return false;
    const double w = master_parameter_value(gf.master_parameter, ele) * a_scale * gf.field_scale;
    const cplx pf = gf.harmonic == 0 ? cplx{w, 0} : w * std::exp(-i_unit * omega * (rf_clock() + t0));

    grid_field_pt1_struct g;
    vec3 e_f{}, b_f{};
    if (gf.geometry == xyz) {
      grid_field_linear_interpolate(ele, call.orbit, gf, g, err, x, y, z, call.grid_allow_s_out_of_bounds,
                                    call.print_err);
      if (err) {
        err_flag = true;
        return false;
      }
      for (std::size_t i = 0; i < 3; ++i) {
        e_f[i] = (pf * g.e[i]).real();
        b_f[i] = (pf * g.b[i]).real();
      }
    } else if (gf.geometry == rotationally_symmetric_rz) {
      const double r = std::sqrt(x * x + y * y);
      grid_field_linear_interpolate(ele, call.orbit, gf, g, err, r, z, 0, call.grid_allow_s_out_of_bounds,
                                    call.print_err);
      if (err) {
        err_flag = true;
        return false;
      }
      const vec3 ec = {(pf * g.e[0]).real(), (pf * g.e[1]).real(), (pf * g.e[2]).real()};
      const vec3 bc = {(pf * g.b[0]).real(), (pf * g.b[1]).real(), (pf * g.b[2]).real()};
      if (r != 0) {
        e_f = {(x * ec[0] - y * ec[1]) / r, (y * ec[0] + x * ec[1]) / r, ec[2]};
        b_f = {(x * bc[0] - y * bc[1]) / r, (y * bc[0] + x * bc[1]) / r, bc[2]};
      } else {
        e_f[2] = ec[2];
        b_f[2] = bc[2];
      }
      if (call.calc_potential && r != 0) {
        // Integral over r' of r' Bz(r', z).
        const auto rb_field = [&](numerical::crvec radii) {
          std::vector<double> out(static_cast<std::size_t>(radii.size()));
          for (int k = 0; k < radii.size(); ++k) {
            grid_field_pt1_struct gk;
            bool e2 = false;
            grid_field_linear_interpolate(ele, call.orbit, gf, gk, e2, radii(k + 1), z, 0, true, false);
            out[static_cast<std::size_t>(k)] = radii(k + 1) * (pf * gk.b[2]).real();
          }
          return out;
        };
        bool q_err = false;
        const double integral = sim_utils::super_qromb(rb_field, 0, r, 1e-12, 0, 2, q_err);
        field.A[0] += -y * integral / (r * r);
        field.A[1] += x * integral / (r * r);
      }
    } else {
      field_error({"UNKNOWN GRID GEOMETRY: " + std::to_string(gf.geometry) + " ", "FOR ELEMENT: " + name40(ele)},
                  &err_flag);
      return false;
    }
    restore(e_f, gf.curved_ref_frame);
    restore(b_f, gf.curved_ref_frame);
    for (std::size_t i = 0; i < 3; ++i) {
      field.E[i] += e_f[i];
      field.B[i] += b_f[i];
    }
  }

  for (int im = 1; ele.taylor_field.allocated && im <= ele.taylor_field.ubound(); ++im) {
    const taylor_field_struct& tf = ele.taylor_field(im);
    only_analytic = false;
    if (!map_coords(tf.ele_anchor_pt, tf.r0, tf.curved_ref_frame)) return false;
    const bool has_planes = tf.ptr && tf.ptr->plane.allocated && tf.ptr->plane.size() > 0;
    const int lb = has_planes ? tf.ptr->plane.lbound() : 1;
    const int ub = has_planes ? tf.ptr->plane.ubound() : 0;
    const double z_mid = tf.dz * (lb + ub) / 2;
    if (std::abs(z - z_mid) > (ub - lb) * tf.dz && !call.grid_allow_s_out_of_bounds) {
      sim_utils::out_io(sim_utils::s_error, "em_field_calc",
                        {"PARTICLE Z  \\F10.3\\ POSITION OUT OF BOUNDS.", "FOR TAYLOR_FIELD IN ELEMENT: " + name40(ele)},
                        sim_utils::out_io_nums{.r_array = std::vector<double>{call.s_body}});
      err_flag = true;
      return false;
    }
    if (tf.dz == 0) continue;
    const int i = static_cast<int>(std::floor(z / tf.dz));
    if (i < lb - 1 || i > ub) continue;

    vec3 val0{}, val1{};
    mat3 d0{}, d1{};
    const std::array<double, 2> pos = {x, y};
    if (i >= lb) evaluate_em_taylor(pos, tf.ptr->plane(i).field, val0, &d0);
    if (i + 1 <= ub) evaluate_em_taylor(pos, tf.ptr->plane(i + 1).field, val1, &d1);
    vec3 fv;
    const double w = tf.field_scale * master_parameter_value(tf.master_parameter, ele);
    for (std::size_t k = 0; k < 3; ++k) {
      const auto spl = sim_utils::create_a_spline({i * tf.dz, val0[k]}, {(i + 1) * tf.dz, val1[k]}, d0[k][2], d1[k][2]);
      fv[k] = sim_utils::spline1(spl, z) * w;
    }
    restore(fv, tf.curved_ref_frame);
    if (tf.field_type != electric && tf.field_type != magnetic) {
      if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
      continue;
    }
    auto& target = tf.field_type == electric ? field.E : field.B;
    for (std::size_t k = 0; k < 3; ++k) target[k] += fv[k];
  }

  derivs_done = df && only_analytic;
  return true;
}

}  // namespace kesp::em_field_detail
