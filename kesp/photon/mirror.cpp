#include <cmath>
#include <complex>
#include <numbers>

#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/photon/photon_crystal_mirror.hpp"
#include "kesp/photon/photon_surface.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

bool photon_to_reflecting_surface(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit) {
  track_to_surface(ele, orbit, true);
  if (orbit.state != alive) return false;
  if (ele.aperture_at == surface) {
    // The branch's parameters are writable; only unstable_factor changes.
    check_aperture_limit(orbit, ele, surface, const_cast<lat_param_struct&>(param));
    if (orbit.state != alive) return false;
  }
  return true;
}

namespace {

constexpr double hc_ev_m = 1.2398418743309972e-6;

void leave_surface(const ele_struct& ele, coord_struct& orbit) {
  if (ele.photon && ele.photon->surface.has_curvature) rotate_for_curved_surface(ele, orbit, false);
}

}  // namespace

void track1_mirror(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit) {
  if (!photon_to_reflecting_surface(ele, param, orbit)) return;
  orbit.vec[5] = -orbit.vec[5];
  leave_surface(ele, orbit);
}

void track1_multilayer_mirror(const ele_struct& ele, const lat_param_struct& param, coord_struct& orbit) {
  using cplx = std::complex<double>;
  constexpr double pi = std::numbers::pi;
  const double lambda = hc_ev_m / orbit.p0c;

  if (!photon_to_reflecting_surface(ele, param, orbit)) return;

  const cplx f1 = ele.photon ? ele.photon->material.layer1_factor : cplx();
  const cplx f2 = ele.photon ? ele.photon->material.layer2_factor : cplx();
  const double d1 = ele.value[d1_thickness];
  const double d2 = ele.value[d2_thickness];
  const double s = orbit.vec[5];
  const double k0 = 2 * pi * s / lambda;
  const cplx chi1 = -sim_utils::r_e * lambda * lambda * std::conj(f1) / (pi * ele.value[v1_unitcell]);
  const cplx chi2 = -sim_utils::r_e * lambda * lambda * std::conj(f2) / (pi * ele.value[v2_unitcell]);
  const cplx k1 = (2 * pi / lambda) * std::sqrt(s * s + chi1);
  const cplx k2 = (2 * pi / lambda) * std::sqrt(s * s + chi2);
  const cplx i(0, 1);
  const cplx p1 = std::exp(i * k1 * d1 / 2.0);
  const cplx p2 = std::exp(i * k2 * d2 / 2.0);
  const int n = static_cast<int>(std::lround(ele.value[n_cell]));

  for (int ic = 0; ic < 2; ++ic) {
    const cplx g = ic == 0 ? (1.0 + chi2) * k1 : k1;
    const cplx m = ic == 0 ? (1.0 + chi1) * k2 : k2;
    const cplx rho = (g - m) / (g + m);
    const cplx ra = p1 * p1 * rho;
    const cplx t = 4.0 * g * m * (p1 * p2) * (p1 * p2) / ((g + m) * (g + m) * (1.0 - ra * ra));
    const cplx tau = std::sqrt(t * t);
    const cplx h = t * ra - p2 * p2 * rho;
    const cplx x = (1.0 - h * h + t * t) / (2.0 * tau);
    const cplx root = std::sqrt(1.0 - x * x);
    const cplx zeta = x + i * root;
    const cplx n_plus = (1.0 + h * h - t * t) / 2.0 + i * tau * root;
    const cplx n_minus = (1.0 + h * h - t * t) / 2.0 - i * tau * root;
    const cplx r = h + n_plus * p2 * p2 * rho;
    const cplx v = h + n_minus * p2 * p2 * rho;
    cplx zp(1, 0);  // zeta^(2N - 2) by repeated products
    for (int j = 0; j < std::abs(2 * n - 2); ++j) zp *= zeta;
    if (2 * n - 2 < 0) zp = 1.0 / zp;
    const cplx big_g = h * (r - zp * v) / (r * n_minus - zp * v * n_plus);
    const cplx rho0 = (m - k0) / (m + k0);
    const cplx rc = big_g * 4.0 * k0 * m * p2 * p2 / ((m + k0) * (m + k0) * (1.0 - big_g * p2 * p2 * rho0)) - rho0;
    orbit.field[ic] *= std::abs(rc);
    orbit.phase[ic] += std::arg(rc);
  }

  orbit.vec[5] = -orbit.vec[5];
  leave_surface(ele, orbit);
}

}  // namespace kesp
