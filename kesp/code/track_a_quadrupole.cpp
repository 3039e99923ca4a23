// Standard body of the quadrupole: an exact linear map per step for the
// quadrupole field with its uniform steering field, the other multipoles as
// thin kicks.

#include <array>
#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/thick_element_steps.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"

namespace kesp {

void quad_mat2_calc(double k, double length, double rel_p, std::array<std::array<double, 2>, 2>& mat2,
                    std::array<double, 3>* z_coef, std::array<double, 3>* dz_dpz) {
  const double sqrt_k = std::sqrt(std::abs(k));
  const double sk_l = sqrt_k * length;
  const bool small = std::abs(sk_l) < 1e-10;

  double cx, sx, k_l2 = 0;
  if (small) {
    k_l2 = k * length * length;
    sx = (1 + k_l2 / 6) * length;
    cx = 1 + k_l2 / 2;
  } else if (k < 0) {
    cx = std::cos(sk_l);
    sx = std::sin(sk_l) / sqrt_k;
  } else {
    cx = std::cosh(sk_l);
    sx = std::sinh(sk_l) / sqrt_k;
  }

  mat2[0][0] = cx;
  mat2[0][1] = sx / rel_p;
  mat2[1][0] = k * sx * rel_p;
  mat2[1][1] = cx;

  if (z_coef != nullptr) {
    auto& zc = *z_coef;
    zc[0] = k * (length - sx * cx) / 4;
    zc[1] = -k * sx * sx / (2 * rel_p);
    zc[2] = -(length + sx * cx) / (4 * rel_p * rel_p);
  }

  if (dz_dpz != nullptr) {
    double dcx, dsx;
    if (small) {
      dcx = -k_l2 / (2 * rel_p);
      dsx = -length * k_l2 / (6 * rel_p);
    } else {
      dcx = -k * length * sx / (2 * rel_p);
      dsx = (sx - length * cx) / (2 * rel_p);
    }
    auto& dz = *dz_dpz;
    dz[0] = -k * (length - sx * cx) / (4 * rel_p) - (k / 4) * (sx * dcx + cx * dsx);
    dz[1] = k * sx * sx / (rel_p * rel_p) - k * sx * dsx / rel_p;
    dz[2] = (length + sx * cx) / (2 * rel_p * rel_p * rel_p) - (sx * dcx + cx * dsx) / (4 * rel_p * rel_p);
  }
}

quad_force_terms quad_force_calc(double k, double length, double rel_p, double f) {
  const double t = k * length * length;
  double c, s, d, g, h;  // C, S, (C - 1) / k, (L - S C) / k, (S - L C) / k
  if (std::abs(t) < 1) {
    // Terms of t^n / (2n)! and 4^n t^n / (2n + 1)!: 16 of them reach 1e-30.
    double tn = 1, fact_even = 1, four_n = 1;
    c = 0, s = 0, d = 0, g = 0, h = 0;
    for (int n = 0; n < 16; ++n) {
      const double fact_odd = fact_even * (2 * n + 1);
      c += tn / fact_even;
      s += tn / fact_odd;
      d += tn / (fact_odd * (2 * n + 2));
      four_n *= 4;
      const double fact_next = fact_odd * (2 * n + 2) * (2 * n + 3);
      g -= four_n * tn / fact_next;
      h -= 2 * (n + 1) * tn / fact_next;
      tn *= t;
      fact_even = fact_odd * (2 * n + 2);
    }
    const double l2 = length * length;
    s *= length;
    d *= l2;
    g *= l2 * length;
    h *= l2 * length;
  } else {
    const double a = std::sqrt(std::abs(k)) * length;
    if (k < 0) {
      c = std::cos(a);
      s = std::sin(a) * length / a;
    } else {
      c = std::cosh(a);
      s = std::sinh(a) * length / a;
    }
    d = (c - 1) / k;
    g = (length - s * c) / k;
    h = (s - length * c) / k;
  }

  quad_force_terms r;
  const double rp2 = rel_p * rel_p;
  r.du = d * f / rel_p;
  r.dpu = s * f;
  r.a1 = k * g * f / (2 * rel_p);
  r.a2 = -s * s * f / (2 * rp2);
  r.a0 = g * f * f / (4 * rp2);
  // dS/drel_p = k H / (2 rel_p); d(L - S C)/drel_p = -k (H C - L S^2) / (2 rel_p).
  const double ds_drp = k * h / (2 * rel_p);
  const double dg_drp = (length * s * s - h * c) / (2 * rel_p) + g / rel_p;
  r.d_a1 = -f * k * (h * c - length * s * s) / (4 * rp2) - r.a1 / rel_p;
  r.d_a2 = -f * s * ds_drp / rp2 - 2 * r.a2 / rel_p;
  r.d_a0 = f * f * dg_drp / (4 * rp2) - 2 * r.a0 / rel_p;
  return r;
}

void track_a_quadrupole(coord_struct& orb, const ele_struct& ele, const lat_param_struct& param, mat6_t* mat6,
                        bool make_matrix) {
  const double charge_dir = rel_tracking_charge_to_mass(orb, param) * orb.direction * ele.orientation;
  thick_multipoles mp(ele, include_kicks_except_k1);
  const gradient_uniform_field uniform(ele, mp);
  // Its own gradient multipoles, kicked between the exact steps of k1, are a
  // scheme of second order.
  const int n_step = thick_element_n_step(ele, mp.any(), own_gradient(ele) != 0);

  auto step = [&](coord_struct& p, const coord_struct&, int, double ds) {
    const double rel_p = 1 + p.vec[5];
    const double k1_p = ele.value[k1] * charge_dir / rel_p;
    double fx, fy;
    uniform.force(ele, param, p, fx, fy);
    quad_linear_step(p, -k1_p, k1_p, ds, mat6, make_matrix, fx, fy);
    p.vec[4] += low_energy_z_correction(p, ele, ds, mat6, make_matrix);
    return true;
  };

  track_thick_element(orb, ele, param, mp, n_step, mat6, make_matrix, step);
}

}  // namespace kesp
