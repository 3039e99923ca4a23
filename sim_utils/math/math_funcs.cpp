#include "sim_utils/math/math_funcs.hpp"

#include <cmath>

#include "numerical/brent_search.hpp"
#include "numerical/erf.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

double probability_funct(double x) {
  // sqrt(2) in single precision, widened: kept so that results match runs
  // made elsewhere.
  return 0.5 * numerical::erf_s(x / 1.4142135381698608);
}

double inverse(const std::function<double(double)>& func, double y, double x1, double x2, double tol) {
  constexpr double rel = 6e-8;  // fixed relative part of the tolerance
  const double fa = func(x1) - y;
  const double fb = func(x2) - y;
  if (fa * fb > 0) {
    record_io::write_record(record_io::stdout_unit, " Root must be bracketed for INVERSE.");
    if (global_com.stop_on_error) err_exit();
  }
  const numerical::brent_root_rules rules{.rel = rel, .abs = 0.5 * tol, .product_sign_test = true};
  const numerical::brent_eval eval = [&func, y](double x, double& fx) {
    fx = func(x) - y;
    return true;
  };
  double root = 0.0;
  if (numerical::brent_root_search(eval, x1, x2, fa, fb, rules, root) == numerical::brent_root_end::converged) {
    return root;
  }
  record_io::write_record(record_io::stdout_unit, " INVERSE: exceeding maximum iterations.");
  return root;
}

}  // namespace sim_utils
