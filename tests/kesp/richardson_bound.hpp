#pragma once
// Richardson's estimate of a second-order method's error at its step, from
// its twin at half the step: 4/3 of their difference in each component, with
// 5 % of the largest for the next order.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

namespace step_error {

template <std::size_t n>
std::array<double, n> richardson_bound(const std::array<double, n>& at_h, const std::array<double, n>& at_half) {
  std::array<double, n> e{};
  double largest = 0;
  for (std::size_t i = 0; i < n; ++i) {
    e[i] = 4.0 / 3.0 * std::abs(at_h[i] - at_half[i]);
    largest = std::max(largest, e[i]);
  }
  for (double& x : e) x += 0.05 * largest;
  return e;
}

}  // namespace step_error
