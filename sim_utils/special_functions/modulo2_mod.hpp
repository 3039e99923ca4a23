#pragma once
// Symmetric modulo: brings x into [-a, a) (a itself maps to -a). a must be
// positive.

#include <cmath>

namespace sim_utils {

inline float modulo2_sp(float x, float amp) {
  const float c = 2 * amp;
  float r = x - std::floor(x / c) * c;
  if (r >= amp) r -= c;
  return r;
}

inline double modulo2_dp(double x, double amp) {
  const double c = 2 * amp;
  double r = x - std::floor(x / c) * c;
  if (r >= amp) r -= c;
  return r;
}

inline int modulo2_int(int x, int amp) {
  const int c = 2 * amp;
  int r = x % c;  // remainder with the sign of x; shifted to the sign of c
  if (r != 0 && ((r < 0) != (c < 0))) r += c;
  if (r >= amp) r -= c;
  return r;
}

inline float modulo2(float x, float amp) { return modulo2_sp(x, amp); }
inline double modulo2(double x, double amp) { return modulo2_dp(x, amp); }
inline int modulo2(int x, int amp) { return modulo2_int(x, amp); }

}  // namespace sim_utils
