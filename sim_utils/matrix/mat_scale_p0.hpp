#pragma once
// Rescaling of a 6x6 transfer matrix between reference momenta.

#include <optional>

#include "sim_utils/matrix/matrix_types.hpp"

namespace sim_utils {

// mat_out = mat_in with its momentum rows (px, py, pz: view rows 2, 4, 6)
// divided by p0_ratio, or multiplied by it when invert is set. Without a
// ratio, or with a ratio of exactly 1, it is a plain copy and any shape is
// accepted; otherwise a matrix that is not 6x6 is an error and gives zeros.
// mat_out has mat_in's shape and may be the same storage.
void mat_scale_p0(mat_view<const double> mat_in, mat_view<double> mat_out,
                  std::optional<double> p0_ratio = std::nullopt, bool invert = false);
// The same for a 6x6 matrix held as [row][column], returning the result.
mat6_t mat_scale_p0(const mat6_t& mat_in, std::optional<double> p0_ratio = std::nullopt,
                    bool invert = false);

}  // namespace sim_utils
