#include "sim_utils/matrix/mat_inverse.hpp"

#include <algorithm>
#include <cmath>

#include "numerical/ludcmp.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/lu_work.hpp"
#include "sim_utils/matrix/mat_make_unit.hpp"

namespace sim_utils {

void mat_inverse(numerical::mat_view<const double> mat, numerical::mat_view<double> mat_inv,
                 bool* inverse_ok, bool print_singular) {
  const int n = std::min({mat.rows(), mat.cols(), mat_inv.rows(), mat_inv.cols()});

  lu_work lu(n);
  const numerical::rmat work = lu.a;

  // The whole input is read here, before the first write to mat_inv, so that
  // in-place inversion works. The zero-row test is ludcmp's own stop test.
  bool singular = false;
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      work(i, j) = mat(i, j);
      const double t = std::abs(mat(i, j));
      if (t > big) big = t;
    }
    if (big == 0.0) singular = true;
  }
  if (singular) {
    if (print_singular) out_io(s_error, "mat_inverse", "SINGULAR MATRIX.");
    if (inverse_ok) *inverse_ok = false;
    return;
  }
  if (inverse_ok) *inverse_ok = true;

  const numerical::ivec indx = lu.indx;
  double d = 1.0;
  numerical::ludcmp(work, indx, d);

  const numerical::rmat inv = mat_inv.block(1, n, 1, n);
  mat_make_unit(inv);
  for (int i = 1; i <= n; ++i) numerical::lubksb(work, indx, inv.col(i));
}

}  // namespace sim_utils
