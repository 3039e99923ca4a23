#include "sim_utils/matrix/mat_scale_p0.hpp"

#include <cstdio>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

void mat_scale_p0(mat_view<const double> mat_in, mat_view<double> mat_out, std::optional<double> p0_ratio,
                  bool invert) {
  const bool scale = p0_ratio && *p0_ratio != 1;
  if (scale && (mat_in.rows() != 6 || mat_in.cols() != 6)) {
    std::fputs(" ERROR IN MAT_SCALE_P0: MATRIX SIZE NOT 6X6\n", stdout);
    if (global_com.stop_on_error) err_exit();
    for (int j = 1; j <= mat_out.cols(); ++j)
      for (int i = 1; i <= mat_out.rows(); ++i) mat_out(i, j) = 0;
    return;
  }
  const double f = scale ? (invert ? 1 / *p0_ratio : *p0_ratio) : 1;
  for (int j = 1; j <= mat_in.cols(); ++j) {
    for (int i = 1; i <= mat_in.rows(); ++i) {
      mat_out(i, j) = (scale && i % 2 == 0) ? mat_in(i, j) / f : mat_in(i, j);
    }
  }
}

mat6_t mat_scale_p0(const mat6_t& mat_in, std::optional<double> p0_ratio, bool invert) {
  mat6_t mat = mat_in;
  if (!p0_ratio || *p0_ratio == 1) return mat;
  const double f = invert ? 1 / *p0_ratio : *p0_ratio;
  for (int i = 1; i < 6; i += 2) {
    for (double& v : mat[static_cast<std::size_t>(i)]) v /= f;
  }
  return mat;
}

}  // namespace sim_utils
