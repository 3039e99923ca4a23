#pragma once
// Products and transposes of small square matrices held row-major in
// std::array ([row][column] from 0), summed over k in ascending order so
// every caller gets the same bits.

#include <array>
#include <cstddef>

namespace sim_utils {

template <std::size_t N>
constexpr std::array<std::array<double, N>, N> mat_product(const std::array<std::array<double, N>, N>& a,
                                                           const std::array<std::array<double, N>, N>& b) {
  std::array<std::array<double, N>, N> c{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) {
      double s = 0.0;
      for (std::size_t k = 0; k < N; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  return c;
}

template <std::size_t N>
constexpr std::array<std::array<double, N>, N> mat_transpose(const std::array<std::array<double, N>, N>& a) {
  std::array<std::array<double, N>, N> t{};
  for (std::size_t i = 0; i < N; ++i)
    for (std::size_t j = 0; j < N; ++j) t[i][j] = a[j][i];
  return t;
}

}  // namespace sim_utils
