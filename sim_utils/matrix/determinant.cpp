#include "sim_utils/matrix/determinant.hpp"

#include <algorithm>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/matrix/lu_work.hpp"
#include "sim_utils/math/super_recipes_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

double determinant(numerical::mat_view<const double> mat) {
  const int n = std::min(mat.rows(), mat.cols());
  if (n == 2) return mat(1, 1) * mat(2, 2) - mat(1, 2) * mat(2, 1);

  for (int i = 1; i <= n; ++i) {
    bool zero_row = true;
    for (int j = 1; j <= n && zero_row; ++j) zero_row = (mat(i, j) == 0.0);
    if (zero_row) return 0.0;
  }

  lu_work lu(n);
  const numerical::rmat work = lu.a;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) work(i, j) = mat(i, j);
  }

  double d = 1.0;
  bool err_flag = false;
  super_ludcmp(work, lu.indx, d, err_flag);
  if (err_flag && global_com.stop_on_error) err_exit();

  double prod = 1.0;
  for (int i = 1; i <= n; ++i) prod = prod * work(i, i);
  return d * prod;
}

}  // namespace sim_utils
