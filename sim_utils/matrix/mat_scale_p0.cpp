#include "sim_utils/matrix/mat_scale_p0.hpp"

#include <cstdio>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

real_matrix mat_scale_p0(const real_matrix& mat_in, std::optional<double> p0_ratio, bool invert) {
  real_matrix mat = mat_in;
  if (!p0_ratio || *p0_ratio == 1) return mat;

  if (mat_in.n_rows != 6 || mat_in.n_cols != 6) {
    std::fputs(" ERROR IN MAT_SCALE_P0: MATRIX SIZE NOT 6X6\n", stdout);
    if (global_com.stop_on_error) err_exit();
    mat.a.assign(mat.a.size(), 0.0);
    return mat;
  }

  const double f = invert ? 1 / *p0_ratio : *p0_ratio;
  for (int i = 1; i < 6; i += 2) {
    for (int j = 0; j < 6; ++j) mat(i, j) /= f;
  }
  return mat;
}

std::array<std::array<double, 6>, 6> mat_scale_p0(const std::array<std::array<double, 6>, 6>& mat_in,
                                                  std::optional<double> p0_ratio, bool invert) {
  std::array<std::array<double, 6>, 6> mat = mat_in;
  if (!p0_ratio || *p0_ratio == 1) return mat;

  const double f = invert ? 1 / *p0_ratio : *p0_ratio;
  for (int i = 1; i < 6; i += 2) {
    for (double& v : mat[static_cast<std::size_t>(i)]) v /= f;
  }
  return mat;
}

}  // namespace sim_utils
