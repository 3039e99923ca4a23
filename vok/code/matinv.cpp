#include "vok/code/matinv.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

namespace vok::da_arrays {

namespace {

constexpr int zero_row = 132;
constexpr double tiny = 1.0e-20;

// Work storage grown to the largest n seen, so repeated calls do not allocate.
struct lu_work {
  std::vector<double> m;
  std::vector<double> scale;
  std::vector<int> indx;
  void size_for(int n) {
    const auto nn = static_cast<std::size_t>(n);
    if (m.size() < nn * nn) m.resize(nn * nn);
    if (scale.size() < nn) scale.resize(nn);
    if (indx.size() < nn) indx.resize(nn);
  }
};

lu_work& work() {
  static lu_work w;
  return w;
}

// 1-based element (i, j) of a column-major matrix with leading dimension ld.
inline std::size_t at(int i, int j, int ld) {
  return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld);
}

// Crout's decomposition in place; scale holds n entries of work.
void decompose(double* a, int n, int ld, int* indx, double& d, int& ier, double* scale) {
  for (int i = 1; i <= n; ++i) {
    double big = 0;
    for (int j = 1; j <= n; ++j) big = std::max(big, std::abs(a[at(i, j, ld)]));
    if (big == 0) {
      ier = zero_row;
      d = 1;
      return;
    }
    scale[i - 1] = 1.0 / big;
  }
  ier = 0;
  d = 1;
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      double sum = a[at(i, j, ld)];
      for (int k = 1; k < i; ++k) sum -= a[at(i, k, ld)] * a[at(k, j, ld)];
      a[at(i, j, ld)] = sum;
    }
    double big = 0;
    int imax = j;
    for (int i = j; i <= n; ++i) {
      double sum = a[at(i, j, ld)];
      for (int k = 1; k < j; ++k) sum -= a[at(i, k, ld)] * a[at(k, j, ld)];
      a[at(i, j, ld)] = sum;
      const double merit = scale[i - 1] * std::abs(sum);
      if (merit >= big) {  // ties go to the later row
        big = merit;
        imax = i;
      }
    }
    if (imax != j) {
      for (int k = 1; k <= n; ++k) std::swap(a[at(imax, k, ld)], a[at(j, k, ld)]);
      d = -d;
      scale[imax - 1] = scale[j - 1];
    }
    indx[j - 1] = imax;
    if (j < n) {
      if (a[at(j, j, ld)] == 0) a[at(j, j, ld)] = tiny;
      const double r = 1.0 / a[at(j, j, ld)];
      for (int i = j + 1; i <= n; ++i) a[at(i, j, ld)] *= r;
    }
  }
  if (a[at(n, n, ld)] == 0) a[at(n, n, ld)] = tiny;
}

// Forward substitution skips the leading zeros of b, then back substitution.
void substitute(const double* a, int n, int ld, const int* indx, double* b) {
  int first = 0;
  for (int i = 1; i <= n; ++i) {
    const int ip = indx[i - 1];
    double sum = b[ip - 1];
    b[ip - 1] = b[i - 1];
    if (first != 0) {
      for (int j = first; j < i; ++j) sum -= a[at(i, j, ld)] * b[j - 1];
    } else if (sum != 0) {
      first = i;
    }
    b[i - 1] = sum;
  }
  for (int i = n; i >= 1; --i) {
    double sum = b[i - 1];
    for (int j = i + 1; j <= n; ++j) sum -= a[at(i, j, ld)] * b[j - 1];
    b[i - 1] = sum / a[at(i, i, ld)];
  }
}

}  // namespace

void matinv(std::span<const double> a, std::span<double> ai, int n, int nmx, int& ier) {
  ier = 0;
  if (n <= 0) return;
  lu_work& w = work();
  w.size_for(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) w.m[at(i, j, n)] = a[at(i, j, nmx)];
  double d = 1;
  decompose(w.m.data(), n, n, w.indx.data(), d, ier, w.scale.data());
  if (ier == zero_row) return;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) ai[at(i, j, nmx)] = i == j ? 1.0 : 0.0;
  for (int j = 1; j <= n; ++j) substitute(w.m.data(), n, n, w.indx.data(), &ai[at(1, j, nmx)]);
}

void ludcmp_nr(std::span<double> a, int n, int np, std::span<int> indx, double& d, int& ier) {
  ier = 0;
  d = 1;
  if (n <= 0) return;
  lu_work& w = work();
  w.size_for(n);
  decompose(a.data(), n, np, indx.data(), d, ier, w.scale.data());
}

void lubksb_nr(std::span<const double> a, int n, int np, std::span<const int> indx, std::span<double> b) {
  if (n <= 0) return;
  substitute(a.data(), n, np, indx.data(), b.data());
}

}  // namespace vok::da_arrays
