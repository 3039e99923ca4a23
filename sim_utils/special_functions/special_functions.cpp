#include "sim_utils/special_functions/special_functions.hpp"

#include <array>
#include <cmath>
#include <limits>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_sf_bessel.h>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

namespace {


}  // namespace

double factorial(int n) {
  if (n < 0) {
    out_io(s_error, "factorial", "FACTORIAL(N) CALLED WITH N < 0!");
    if (global_com.stop_on_error) err_exit();
    return -1;
  }
  if (n <= 30) return factorial_table[static_cast<std::size_t>(n)];
  if (n <= 170) {
    const double dn = n;
    return std::exp(0.5 * std::log(twopi * dn) + dn * std::log(dn) - dn);
  }
  out_io(s_error, "factorial", "FACTORIAL(N) CALLED WITH N TOO LARGE (> 170)!");
  if (global_com.stop_on_error) err_exit();
  return -1;
}

double i_bessel(int m, double x) {
  // Far off the axis I_m overflows: its value is then infinite, which the
  // caller's field takes as a loss, where GSL's own handler would end the run.
  gsl_sf_result r;
  gsl_error_handler_t* const handler = gsl_set_error_handler_off();
  const int status =
      m == 0 ? gsl_sf_bessel_I0_e(x, &r) : m == 1 ? gsl_sf_bessel_I1_e(x, &r) : gsl_sf_bessel_In_e(m, x, &r);
  gsl_set_error_handler(handler);
  if (status == GSL_EOVRFLW) return (x < 0 && m % 2 != 0) ? -HUGE_VAL : HUGE_VAL;
  if (status == GSL_EUNDRFLW) return 0.0;
  if (status != GSL_SUCCESS) return std::numeric_limits<double>::quiet_NaN();
  return r.val;
}

std::complex<double> i_bessel_extended(int m, double x) {
  if (x > 0) return {i_bessel(m, x), 0.0};
  if (m == 0) return {gsl_sf_bessel_J0(-x), 0.0};
  if (m == 1) return {0.0, -gsl_sf_bessel_J1(-x)};
  // (-i)^m cycles with period 4; taking it from the cycle keeps it exact.
  static constexpr std::array<std::complex<double>, 4> minus_i_power{
      std::complex<double>{1, 0}, {0, -1}, {-1, 0}, {0, 1}};
  const int k = ((m % 4) + 4) % 4;
  return minus_i_power[static_cast<std::size_t>(k)] * gsl_sf_bessel_Jn(m, -x);
}

}  // namespace sim_utils
