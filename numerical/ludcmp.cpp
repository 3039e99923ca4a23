#include "numerical/ludcmp.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "numerical/nrutil.hpp"

namespace numerical {

namespace {
// Matrices up to this order (the 6x6 transfer matrices and smaller) keep the
// row scales and pivot candidates on the stack.
constexpr int small_order = 8;
}  // namespace

void ludcmp(rmat a, ivec indx, double& d) {
  const int n = assert_eq3(a.rows(), a.cols(), indx.size(), "ludcmp");
  d = 1.0;

  std::array<double, 2 * small_order> fixed;
  std::vector<double> heap;
  double* work = fixed.data();
  if (n > small_order) {
    heap.resize(2 * static_cast<std::size_t>(n));
    work = heap.data();
  }
  double* const vv = work;       // reciprocal of each row's largest magnitude
  double* const cand = work + n; // scaled pivot candidates of one column

  // Every row is checked before a is touched.
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int k = 1; k <= n; ++k) {
      const double t = std::abs(a(i, k));
      if (t > big) big = t;
    }
    if (big == 0.0) nrerror("singular matrix in ludcmp");
    vv[i - 1] = big;
  }
  for (int i = 0; i < n; ++i) vv[i] = 1.0 / vv[i];

  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) cand[i - j] = vv[i - 1] * std::abs(a(i, j));
    const int imax = (j - 1) + imaxloc_r(crvec(cand, n - j + 1));
    if (imax != j) {
      swap_rv(a.row(imax), a.row(j));
      d = -d;
      vv[imax - 1] = vv[j - 1];
    }
    indx(j) = imax;
    if (a(j, j) == 0.0) a(j, j) = 1.0e-20;
    const double piv = a(j, j);
    for (int i = j + 1; i <= n; ++i) a(i, j) = a(i, j) / piv;
    // Rank-one update of the trailing block, element by element as the outer
    // product would form it, without a temporary matrix.
    for (int k = j + 1; k <= n; ++k) {
      const double ajk = a(j, k);
      for (int i = j + 1; i <= n; ++i) a(i, k) = a(i, k) - a(i, j) * ajk;
    }
  }
}

void lubksb(crmat a, civec indx, rvec b) {
  const int n = assert_eq3(a.rows(), a.cols(), indx.size(), "lubksb");
  int ii = 0;
  for (int i = 1; i <= n; ++i) {
    const int ll = indx(i);
    double summ = b(ll);
    b(ll) = b(i);
    if (ii != 0) {
      double dot = 0.0;
      for (int k = ii; k < i; ++k) dot = dot + a(i, k) * b(k);
      summ = summ - dot;
    } else if (summ != 0.0) {
      ii = i;
    }
    b(i) = summ;
  }
  for (int i = n; i >= 1; --i) {
    double dot = 0.0;
    for (int k = i + 1; k <= n; ++k) dot = dot + a(i, k) * b(k);
    b(i) = (b(i) - dot) / a(i, i);
  }
}

}  // namespace numerical
