// Outer operations, scatter, diagonals, unit matrix, triangle masks, norm.

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "numerical/nrutil.hpp"

namespace numerical {

namespace {

template <class R, class A, class B, class Op>
nr_matrix<R> outer(vec_view<const A> a, vec_view<const B> b, Op op) {
  nr_matrix<R> r(a.n, b.n);
  for (int j = 1; j <= r.cols(); ++j)
    for (int i = 1; i <= r.rows(); ++i) r(i, j) = op(a(i), b(j));
  return r;
}

template <class Op>
void scatter(rvec dest, crvec source, civec dest_index, std::string_view tag, Op op) {
  int n = assert_eq2(source.n, dest_index.n, tag);
  for (int j = 1; j <= n; ++j) {
    int i = dest_index(j);
    if (i >= 1 && i <= dest.n) dest(i) = op(dest(i), source(j));
  }
}

int diag_len(const rmat& m) { return std::max(std::min(m.n1, m.n2), 0); }

std::vector<double> diag_of(crmat mat, std::string_view tag) {
  int n = std::max(assert_eq2(mat.n1, mat.n2, tag), 0);
  std::vector<double> d(static_cast<std::size_t>(n));
  for (int j = 1; j <= n; ++j) d[static_cast<std::size_t>(j - 1)] = mat(j, j);
  return d;
}

double add(double a, double b) { return a + b; }
double mul(double a, double b) { return a * b; }
// NaN on either side takes the source value.
double keep_larger(double d, double s) { return d > s ? d : s; }

}  // namespace

nr_matrix<double> outerprod_r(crvec a, crvec b) { return outer<double>(a, b, mul); }
nr_matrix<double> outerprod_d(crvec a, crvec b) { return outer<double>(a, b, mul); }
nr_matrix<double> outerprod(crvec a, crvec b) { return outer<double>(a, b, mul); }
nr_matrix<double> outerdiv(crvec a, crvec b) {
  return outer<double>(a, b, [](double x, double y) { return x / y; });
}
nr_matrix<double> outersum(crvec a, crvec b) { return outer<double>(a, b, add); }
nr_matrix<double> outerdiff_r(crvec a, crvec b) {
  return outer<double>(a, b, [](double x, double y) { return x - y; });
}
nr_matrix<double> outerdiff_d(crvec a, crvec b) { return outerdiff_r(a, b); }
nr_matrix<int> outerdiff_i(civec a, civec b) {
  // 32-bit difference, wrapping rather than overflowing.
  return outer<int>(a, b, [](int x, int y) {
    return static_cast<int>(static_cast<std::uint32_t>(x) - static_cast<std::uint32_t>(y));
  });
}
nr_matrix<double> outerdiff(crvec a, crvec b) { return outerdiff_r(a, b); }
nr_matrix<int> outerdiff(civec a, civec b) { return outerdiff_i(a, b); }
nr_matrix<bool> outerand(clvec a, clvec b) {
  return outer<bool>(a, b, [](bool x, bool y) { return x && y; });
}

void scatter_add_r(rvec dest, crvec source, civec dest_index) {
  scatter(dest, source, dest_index, "scatter_add_r", add);
}
void scatter_add_d(rvec dest, crvec source, civec dest_index) {
  scatter(dest, source, dest_index, "scatter_add_d", add);
}
void scatter_max_r(rvec dest, crvec source, civec dest_index) {
  scatter(dest, source, dest_index, "scatter_max_r", keep_larger);
}
void scatter_max_d(rvec dest, crvec source, civec dest_index) {
  scatter(dest, source, dest_index, "scatter_max_d", keep_larger);
}
void scatter_add(rvec dest, crvec source, civec dest_index) { scatter_add_r(dest, source, dest_index); }
void scatter_max(rvec dest, crvec source, civec dest_index) { scatter_max_r(dest, source, dest_index); }

void diagadd_rv(rmat mat, crvec diag) {
  int n = assert_eq2(diag.n, diag_len(mat), "diagadd_rv");
  for (int j = 1; j <= n; ++j) mat(j, j) = mat(j, j) + diag(j);
}
void diagadd_r(rmat mat, double diag) {
  for (int j = 1; j <= diag_len(mat); ++j) mat(j, j) = mat(j, j) + diag;
}
void diagmult_rv(rmat mat, crvec diag) {
  int n = assert_eq2(diag.n, diag_len(mat), "diagmult_rv");
  for (int j = 1; j <= n; ++j) mat(j, j) = mat(j, j) * diag(j);
}
void diagmult_r(rmat mat, double diag) {
  for (int j = 1; j <= diag_len(mat); ++j) mat(j, j) = mat(j, j) * diag;
}
std::vector<double> get_diag_rv(crmat mat) { return diag_of(mat, "get_diag_rv"); }
std::vector<double> get_diag_dv(crmat mat) { return diag_of(mat, "get_diag_dv"); }
void put_diag_rv(crvec diagv, rmat mat) {
  int n = assert_eq2(diagv.n, diag_len(mat), "put_diag_rv");
  for (int j = 1; j <= n; ++j) mat(j, j) = diagv(j);
}
void put_diag_r(double scal, rmat mat) {
  for (int j = 1; j <= diag_len(mat); ++j) mat(j, j) = scal;
}
void diagadd(rmat mat, crvec diag) { diagadd_rv(mat, diag); }
void diagadd(rmat mat, double diag) { diagadd_r(mat, diag); }
void diagmult(rmat mat, crvec diag) { diagmult_rv(mat, diag); }
void diagmult(rmat mat, double diag) { diagmult_r(mat, diag); }
std::vector<double> get_diag(crmat mat) { return get_diag_rv(mat); }
void put_diag(crvec diagv, rmat mat) { put_diag_rv(diagv, mat); }
void put_diag(double scal, rmat mat) { put_diag_r(scal, mat); }

void unit_matrix(rmat mat) {
  for (int j = 1; j <= mat.n2; ++j)
    for (int i = 1; i <= mat.n1; ++i) mat(i, j) = 0.0;
  put_diag_r(1.0, mat);
}

nr_matrix<bool> upper_triangle(int j, int k, int extra) {
  nr_matrix<bool> m(j, k);
  for (int c = 1; c <= m.cols(); ++c)
    for (int r = 1; r <= m.rows(); ++r)
      m(r, c) = static_cast<long long>(r) - c < extra;
  return m;
}

nr_matrix<bool> lower_triangle(int j, int k, int extra) {
  nr_matrix<bool> m(j, k);
  for (int c = 1; c <= m.cols(); ++c)
    for (int r = 1; r <= m.rows(); ++r)
      m(r, c) = static_cast<long long>(r) - c > -static_cast<long long>(extra);
  return m;
}

double vabs(crvec v) {
  double s = 0.0;
  for (int i = 1; i <= v.n; ++i) s = s + v(i) * v(i);
  return std::sqrt(s);
}

}  // namespace numerical
