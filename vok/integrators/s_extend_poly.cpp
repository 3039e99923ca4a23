#include "vok/integrators/s_extend_poly.hpp"

#include <algorithm>

namespace vok::s_extend_poly {

void analyse_aperture_flag(int n, std::span<int> flag) {
  std::fill(flag.begin(), flag.end(), -1);
  for (std::size_t i = 0; n > 0 && i < flag.size(); ++i, n /= 2) flag[i] = n % 2;
}

}  // namespace vok::s_extend_poly
