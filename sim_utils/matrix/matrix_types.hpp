#pragma once
// Matrix arguments of the utility library. Routines take strided views
// (numerical::mat_view, column-major steps, 1-based element access), so the
// same routine serves any storage: a row-major 6x6 transfer matrix, a
// column-major work block, a sub-block. Results go into views the caller
// provides, so that 6x6 work needs no heap allocation.

#include <array>

#include "numerical/nr_view.hpp"

namespace sim_utils {

using numerical::mat_view;
using numerical::vec_view;

// A 6x6 transfer matrix indexed [row][column] from 0 (x, px, y, py, z, pz).
using mat6_t = std::array<std::array<double, 6>, 6>;
using vec6_t = std::array<double, 6>;

// Views of row-major square storage: element (i, j) of the view (1-based) is
// m[i-1][j-1].
template <std::size_t N>
constexpr mat_view<double> mview(std::array<std::array<double, N>, N>& m) {
  return {&m[0][0], static_cast<int>(N), static_cast<int>(N), static_cast<std::ptrdiff_t>(N), 1};
}
template <std::size_t N>
constexpr mat_view<const double> mview(const std::array<std::array<double, N>, N>& m) {
  return {&m[0][0], static_cast<int>(N), static_cast<int>(N), static_cast<std::ptrdiff_t>(N), 1};
}
template <std::size_t N>
constexpr vec_view<double> vview(std::array<double, N>& v) { return {v.data(), static_cast<int>(N)}; }
template <std::size_t N>
constexpr vec_view<const double> vview(const std::array<double, N>& v) {
  return {v.data(), static_cast<int>(N)};
}

}  // namespace sim_utils
