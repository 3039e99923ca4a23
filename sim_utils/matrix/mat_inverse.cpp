#include "sim_utils/matrix/mat_inverse.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "numerical/ludcmp.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_make_unit.hpp"

namespace sim_utils {

namespace {
// Transfer matrices (6x6) and smaller work on the stack.
constexpr int small_order = 8;
}  // namespace

void mat_inverse(numerical::mat_view<const double> mat, numerical::mat_view<double> mat_inv,
                 bool* inverse_ok, bool print_singular) {
  const int n = std::min({mat.rows(), mat.cols(), mat_inv.rows(), mat_inv.cols()});
  const auto un = static_cast<std::size_t>(n);

  std::array<double, small_order * small_order> a_fixed;
  std::array<int, small_order> i_fixed;
  std::vector<double> a_heap;
  std::vector<int> i_heap;
  double* a_data = a_fixed.data();
  int* i_data = i_fixed.data();
  if (n > small_order) {
    a_heap.resize(un * un);
    i_heap.resize(un);
    a_data = a_heap.data();
    i_data = i_heap.data();
  }
  const numerical::rmat work(a_data, n, n);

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

  const numerical::ivec indx(i_data, n);
  double d = 1.0;
  numerical::ludcmp(work, indx, d);

  const numerical::rmat inv = mat_inv.block(1, n, 1, n);
  mat_make_unit(inv);
  for (int i = 1; i <= n; ++i) numerical::lubksb(work, indx, inv.col(i));
}

}  // namespace sim_utils
