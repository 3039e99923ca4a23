#include "vok/base/gauss_dis.hpp"

#include <cmath>
#include <numbers>

namespace vok::gauss_dis {

namespace {

constexpr std::int32_t modulus = 2147483647;
constexpr std::int32_t multiplier = 16807;
constexpr std::int32_t quotient = 127773;
constexpr std::int32_t remainder = 2836;

// Schrage's factorisation keeps every product inside 32-bit signed range.
std::int32_t advance() {
  std::int32_t s = multiplier * (runo_iseed % quotient) - remainder * (runo_iseed / quotient);
  if (s <= 0) s += modulus;
  runo_iseed = s;
  return s;
}

// The quotient is formed in single precision, so it carries 24 bits and is
// 1.0 for the highest seeds.
double uniform(std::int32_t s) {
  return static_cast<double>(static_cast<float>(s) / static_cast<float>(modulus));
}

}  // namespace

void gaussian_seed(int seed) { runo_iseed = seed; }

double ranf() { return uniform(advance()); }

// Box-Muller with rejection beyond the cut.
void grnf(double& x, double cut) {
  // No draw can pass a cut that is not positive: give 0 instead of looping
  // for ever.
  if (!(cut > 0)) {
    x = 0;
    return;
  }
  for (;;) {
    const double u1 = uniform(advance());
    const double u2 = uniform(advance());
    const double v = std::sqrt(-2.0 * std::log(1.0 - u1)) * std::cos(2.0 * std::numbers::pi * u2);
    // Written as acceptance so that a value that is not a number (u1 = 1 with
    // a zero cosine) is drawn again instead of returned.
    if (std::abs(v) <= cut) {
      x = v;
      return;
    }
  }
}

}  // namespace vok::gauss_dis
