#include "vok/integrators/s_extend_poly.hpp"

#include <algorithm>
#include <cmath>

#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::s_extend_poly {

namespace pc = precision_constants;

void analyse_aperture_flag(int n, std::span<int> flag) {
  std::fill(flag.begin(), flag.end(), -1);
  for (std::size_t i = 0; n > 0 && i < flag.size(); ++i, n /= 2) flag[i] = n % 2;
}

double sinehx_x(double x) {
  if (!pc::check_stable) return 1.0;
  if (std::abs(x) > pc::hyperbolic_aperture && pc::root_check) {
    pc::check_stable = false;
    pc::set_messagelost("Sa_extend_poly SINEXHX_X : argument out of range");
    return 0.0;
  }
  if (std::abs(x) <= pc::hyperbolic_aperture) return polymorphic_taylor::sinh_hr(x);
  pc::check_stable = false;
  pc::set_messagelost("Sa_extend_poly SINEXHX_X : should never happen");
  return 1.0;
}

}  // namespace vok::s_extend_poly
