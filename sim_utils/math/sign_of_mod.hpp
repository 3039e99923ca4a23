#pragma once

namespace sim_utils {

// Sign: -1 for negative values, 1 otherwise (zero
// and -0.0 give 1).
constexpr double sign_of_real(double x) { return x < 0.0 ? -1.0 : 1.0; }
constexpr int sign_of_int(int i) { return i < 0 ? -1 : 1; }
constexpr double sign_of(double x) { return sign_of_real(x); }
constexpr int sign_of(int i) { return sign_of_int(i); }

}  // namespace sim_utils
