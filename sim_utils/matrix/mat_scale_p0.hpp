#pragma once
// Rescaling of a 6x6 transfer matrix between reference momenta.

#include <array>
#include <cstddef>
#include <optional>
#include <vector>

namespace sim_utils {

// A general real matrix, column-major: element (i, j), 0-based, is
// a[i + j * n_rows].
struct real_matrix {
  int n_rows = 0;
  int n_cols = 0;
  std::vector<double> a;

  double& operator()(int i, int j) { return a[static_cast<std::size_t>(i + j * n_rows)]; }
  double operator()(int i, int j) const { return a[static_cast<std::size_t>(i + j * n_rows)]; }
};

// A copy of mat_in whose momentum rows (px, py, pz: rows 1, 3, 5) are divided
// by p0_ratio, or multiplied by it when invert is set. Without a ratio, or
// with a ratio of exactly 1, the copy is unchanged and any shape is accepted;
// otherwise a matrix that is not 6x6 is an error and gives zeros of its shape.
real_matrix mat_scale_p0(const real_matrix& mat_in, std::optional<double> p0_ratio = std::nullopt,
                         bool invert = false);
// The same for a 6x6 matrix held as [row][column].
std::array<std::array<double, 6>, 6> mat_scale_p0(const std::array<std::array<double, 6>, 6>& mat_in,
                                                  std::optional<double> p0_ratio = std::nullopt,
                                                  bool invert = false);

}  // namespace sim_utils
