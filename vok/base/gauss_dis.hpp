#pragma once
// The library's own random numbers: a Park-Miller minimal-standard generator
// and a cut Gaussian on it.

#include <cstdint>

namespace vok::gauss_dis {

inline std::int32_t runo_iseed = 1000;

void gaussian_seed(int seed);
// Next uniform number in (0, 1], carried in single precision.
double ranf();
// Next Gaussian number with |x| <= cut (cut > 0); two steps of the seed per try.
void grnf(double& x, double cut);

}  // namespace vok::gauss_dis
