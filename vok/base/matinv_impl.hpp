#pragma once
// Dense LU inversion (Crout, implicit row scaling, partial pivoting) written
// once for real and complex matrices. `Ops` gives the size of an element and
// the quotient; everything else is the same for both.
//
// Matrices are column-major with a leading dimension: element (i, j), 1-based,
// is entry (i-1) + (j-1)*ld.

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vok::lu_impl {

constexpr int zero_row = 132;

inline std::size_t at(int i, int j, int ld) {
  return static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(j - 1) * static_cast<std::size_t>(ld);
}

// Work storage grown to the largest n seen, so repeated calls do not allocate.
template <class T>
struct lu_work {
  std::vector<T> m;
  std::vector<double> scale;
  std::vector<int> indx;
  void size_for(int n) {
    const auto nn = static_cast<std::size_t>(n);
    if (m.size() < nn * nn) m.resize(nn * nn);
    if (scale.size() < nn) scale.resize(nn);
    if (indx.size() < nn) indx.resize(nn);
  }
  static lu_work& instance() {
    static lu_work w;
    return w;
  }
};

// Crout's decomposition in place; scale holds n entries of work.
template <class T, class Ops>
void decompose(T* a, int n, int ld, int* indx, T& d, int& ier, double* scale) {
  for (int i = 1; i <= n; ++i) {
    double big = 0;
    for (int j = 1; j <= n; ++j) big = std::max(big, Ops::size(a[at(i, j, ld)]));
    if (big == 0) {
      ier = zero_row;
      d = T{1};
      return;
    }
    scale[i - 1] = 1.0 / big;
  }
  ier = 0;
  d = T{1};
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i < j; ++i) {
      T sum = a[at(i, j, ld)];
      for (int k = 1; k < i; ++k) sum -= a[at(i, k, ld)] * a[at(k, j, ld)];
      a[at(i, j, ld)] = sum;
    }
    double big = 0;
    int imax = j;
    for (int i = j; i <= n; ++i) {
      T sum = a[at(i, j, ld)];
      for (int k = 1; k < j; ++k) sum -= a[at(i, k, ld)] * a[at(k, j, ld)];
      a[at(i, j, ld)] = sum;
      const double merit = scale[i - 1] * Ops::size(sum);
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
    if (a[at(j, j, ld)] == T{}) a[at(j, j, ld)] = T{1.0e-20};
    if (j < n) {
      const T r = Ops::divide(T{1}, a[at(j, j, ld)]);
      for (int i = j + 1; i <= n; ++i) a[at(i, j, ld)] *= r;
    }
  }
}

// Forward substitution skips the leading zeros of b, then back substitution.
template <class T, class Ops>
void substitute(const T* a, int n, int ld, const int* indx, T* b) {
  int first = 0;
  for (int i = 1; i <= n; ++i) {
    const int ip = indx[i - 1];
    T sum = b[ip - 1];
    b[ip - 1] = b[i - 1];
    if (first != 0) {
      for (int j = first; j < i; ++j) sum -= a[at(i, j, ld)] * b[j - 1];
    } else if (sum != T{}) {
      first = i;
    }
    b[i - 1] = sum;
  }
  for (int i = n; i >= 1; --i) {
    T sum = b[i - 1];
    for (int j = i + 1; j <= n; ++j) sum -= a[at(i, j, ld)] * b[j - 1];
    b[i - 1] = Ops::divide(sum, a[at(i, i, ld)]);
  }
}

// ai = a^-1 for the leading n x n blocks; a is not changed. ier = 132 leaves
// ai untouched; n <= 0 touches nothing.
template <class T, class Ops>
void invert(const T* a, T* ai, int n, int nmx, int& ier) {
  ier = 0;
  if (n <= 0) return;
  lu_work<T>& w = lu_work<T>::instance();
  w.size_for(n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) w.m[at(i, j, n)] = a[at(i, j, nmx)];
  T d{1};
  decompose<T, Ops>(w.m.data(), n, n, w.indx.data(), d, ier, w.scale.data());
  if (ier == zero_row) return;
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= n; ++i) ai[at(i, j, nmx)] = i == j ? T{1} : T{};
  for (int j = 1; j <= n; ++j) substitute<T, Ops>(w.m.data(), n, n, w.indx.data(), &ai[at(1, j, nmx)]);
}

template <class T, class Ops>
void ludcmp(T* a, int n, int np, int* indx, T& d, int& ier) {
  ier = 0;
  d = T{1};
  if (n <= 0) return;
  lu_work<T>& w = lu_work<T>::instance();
  w.size_for(n);
  decompose<T, Ops>(a, n, np, indx, d, ier, w.scale.data());
}

template <class T, class Ops>
void lubksb(const T* a, int n, int np, const int* indx, T* b) {
  if (n <= 0) return;
  substitute<T, Ops>(a, n, np, indx, b);
}

}  // namespace vok::lu_impl
