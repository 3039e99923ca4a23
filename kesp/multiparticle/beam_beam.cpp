// Field of a Gaussian bunch on a particle, in units of the bunch sizes:
// closed form for a round bunch, Bassetti-Erskine for a flat one.

#include "kesp/multiparticle/beam_beam.hpp"

#include <cmath>
#include <iostream>

#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/math/complex_error_function.hpp"
#include "sim_utils/math/math_funcs.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

// The round band and sqrt(2) as held in single precision.
constexpr double round_lo = 0.9980000257492065;
constexpr double round_hi = 1.0019999742507935;
constexpr double sqrt2_single = 1.4142135381698608;
constexpr double four_pi_3_2 = 22.27331198732683;  // 4 pi^(3/2)

// 0 on the plane: the field across a plane of symmetry vanishes there, where
// the error function's rounding would leave a kick of 1e-13 of the field.
double sign_of(double v) { return v < 0 ? -1.0 : v > 0 ? 1.0 : 0.0; }

}  // namespace

void bbi_kick(double x, double y, double r, double& kx, double& ky) {
  using sim_utils::fourpi;

  if (r >= round_lo && r <= round_hi) {
    const double rho = (x * x + y * y) / 2;
    double f;
    if (rho > 30)
      f = 1 / rho;
    else if (rho < 0.0001)
      f = 1;
    else
      f = -std::expm1(-rho) / rho;
    kx = -fourpi * x * f;
    ky = -fourpi * y * f;
    return;
  }

  // a runs along the wider plane.
  const bool exchanged = r > 1;
  const double c = exchanged ? 1 / r : r;
  const double a = std::abs(exchanged ? y : x);
  const double b = std::abs(exchanged ? x : y);

  const double g = 1 / std::sqrt(2 * (1 - c * c));
  const double k = four_pi_3_2 * g * (1 + c);

  double u, v;
  sim_utils::complex_error_function(u, v, a * g, b * g * c);
  const double m = (1 - c * c) * ((a * g) * (a * g) + (b * g) * (b * g));
  if (m <= 30) {
    double u2, v2;
    sim_utils::complex_error_function(u2, v2, c * a * g, b * g);
    const double e = std::exp(-m);
    u -= e * u2;
    v -= e * v2;
  }

  if (exchanged) {
    kx = -k * sign_of(x) * std::abs(u);
    ky = -k * sign_of(y) * std::abs(v);
  } else {
    kx = -k * sign_of(x) * std::abs(v);
    ky = -k * sign_of(y) * std::abs(u);
  }
}

void bbi_slice_calc(const ele_struct& ele, int n_slice, std::span<double> z_slice) {
  if (n_slice < 1) {
    std::cout << " ERROR IN BBI_SLICE_CALC: N_SLICE IS NEGATIVE: " << n_slice << std::endl;
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    // A negative count would put the closing entry before the array.
    if (n_slice < 0 || z_slice.empty()) return;
  } else if (n_slice == 1) {
    z_slice[0] = ele.value[z_offset];
  } else {
    const auto half_erf = [](double t) { return 0.5 * std::erf(t / sqrt2_single); };
    for (int i = 1; i <= n_slice; ++i) {
      const float level = (static_cast<float>(i) - 0.5f) / static_cast<float>(n_slice) - 0.5f;
      const double t = sim_utils::inverse(half_erf, static_cast<double>(level), -5, 5, 1e-5);
      z_slice[static_cast<std::size_t>(i - 1)] = ele.value[z_offset] + ele.value[sig_z] * t;
    }
  }
  z_slice[static_cast<std::size_t>(n_slice)] = 0;
}

}  // namespace kesp
