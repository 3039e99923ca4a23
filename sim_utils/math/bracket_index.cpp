#include "sim_utils/math/bracket_index.hpp"

namespace sim_utils {

void bracket_index(numerical::crvec s, int i_lo, int i_hi, double x, int& ix) {
  const auto s_at = [&](int i) { return s(i - i_lo + 1); };
  ix = bracket_index_of(s_at, i_lo, i_hi, x);
}

int max_nonzero(int i_lo, numerical::crvec a1, std::optional<numerical::crvec> a2) {
  for (int k = a1.n; k >= 1; --k) {
    if (a1(k) != 0) return i_lo + k - 1;
    // An a2 shorter than a1 has no entry here: nothing to count.
    if (a2 && k <= a2->n && (*a2)(k) != 0) return i_lo + k - 1;
  }
  return i_lo - 1;
}

}  // namespace sim_utils
