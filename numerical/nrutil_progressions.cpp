// Progressions, running sums and products, polynomials and roots of unity.
//
// The doubling and halving schemes here are not an optimisation detail: the
// grouping of every sum and product is fixed, so the results are
// reproducible to the last bit. Complex products are written out by hand
// (std::complex multiplication may take a different path for infinities and
// not-a-number values).

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "numerical/nrutil.hpp"

namespace numerical {

namespace {

constexpr int npar_arth = 16;
constexpr int npar2_arth = 8;
constexpr int npar_geop = 4;
constexpr int npar2_geop = 2;
constexpr int npar_cumsum = 16;
constexpr int npar_cumprod = 8;
constexpr int npar_poly = 8;
constexpr int npar_polyterm = 8;

std::size_t uz(int i) { return static_cast<std::size_t>(i); }

// 32-bit integer arithmetic that wraps instead of overflowing.
int wrap_add(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
int wrap_mul(int a, int b) {
  return static_cast<int>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

cplx cmul(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

cplx csquare(cplx q) { return {q.real() * q.real() - q.imag() * q.imag(), 2.0 * q.real() * q.imag()}; }

struct plus_op {
  double operator()(double a, double b) const { return a + b; }
  int operator()(int a, int b) const { return wrap_add(a, b); }
};

struct times_op {
  double operator()(double a, double b) const { return a * b; }
  int operator()(int a, int b) const { return wrap_mul(a, b); }
  cplx operator()(cplx a, cplx b) const { return cmul(a, b); }
};

template <class T>
std::vector<T> arth_impl(T first, T increment, int n) {
  plus_op add;
  if (n <= 0) return {};
  std::vector<T> r(uz(n));
  r[0] = first;
  if (n <= npar_arth) {
    for (int k = 1; k < n; ++k) r[uz(k)] = add(r[uz(k - 1)], increment);
    return r;
  }
  for (int k = 1; k < npar2_arth; ++k) r[uz(k)] = add(r[uz(k - 1)], increment);
  T temp = times_op{}(increment, static_cast<T>(npar2_arth));
  for (long long k = npar2_arth; k < n; k *= 2) {
    long long m = std::min<long long>(k, n - k);
    for (long long j = 0; j < m; ++j) r[static_cast<std::size_t>(k + j)] = add(temp, r[static_cast<std::size_t>(j)]);
    temp = add(temp, temp);
  }
  return r;
}

template <class T>
std::vector<T> geop_impl(T first, T factor, int n) {
  times_op mul;
  if (n <= 0) return {};
  std::vector<T> r(uz(n));
  r[0] = first;
  if (n <= npar_geop) {
    for (int k = 1; k < n; ++k) r[uz(k)] = mul(r[uz(k - 1)], factor);
    return r;
  }
  for (int k = 1; k < npar2_geop; ++k) r[uz(k)] = mul(r[uz(k - 1)], factor);
  T temp = mul(factor, factor);
  for (long long k = npar2_geop; k < n; k *= 2) {
    long long m = std::min<long long>(k, n - k);
    for (long long j = 0; j < m; ++j) r[static_cast<std::size_t>(k + j)] = mul(r[static_cast<std::size_t>(j)], temp);
    temp = mul(temp, temp);
  }
  return r;
}

// Running sums or products: the pair sums go through the same scheme with
// the same seed, so the seed meets the sum of a leading block.
template <class T, class Op>
std::vector<T> cum_impl(vec_view<const T> v, T seed, int threshold, Op op) {
  int n = v.n;
  if (n <= 0) return {};
  std::vector<T> r(uz(n));
  r[0] = op(seed, v(1));
  if (n < threshold) {
    for (int j = 2; j <= n; ++j) r[uz(j - 1)] = op(r[uz(j - 2)], v(j));
    return r;
  }
  int h = n / 2;
  std::vector<T> t(uz(h));
  for (int i = 1; i <= h; ++i) t[uz(i - 1)] = op(v(2 * i - 1), v(2 * i));
  std::vector<T> q = cum_impl<T>(vec_view<const T>(t), seed, threshold, op);
  for (int i = 1; i <= h; ++i) r[uz(2 * i - 1)] = q[uz(i - 1)];
  for (int i = 1; i <= (n - 1) / 2; ++i) r[uz(2 * i)] = op(r[uz(2 * i - 1)], v(2 * i + 1));
  return r;
}

// Polynomial value for a coefficient accessor c(i), i = 1..n.
double poly_value(double x, crvec c) {
  int n = c.n;
  if (n <= 0) return 0.0;
  if (n < npar_poly) {
    double p = c(n);
    for (int i = n - 1; i >= 1; --i) p = p * x + c(i);
    return p;
  }
  std::vector<double> w(uz(n + 1));
  for (int i = 1; i <= n; ++i) w[uz(i - 1)] = c(i);
  double q = x;
  int nn = n;
  for (;;) {
    w[uz(nn)] = 0.0;
    int h = (nn + 1) / 2;
    // New w(i) needs old w(2i-1), w(2i), both at or after slot i: writing in
    // ascending order never overwrites a value still to be read.
    for (int i = 1; i <= h; ++i) w[uz(i - 1)] = w[uz(2 * i - 2)] + q * w[uz(2 * i - 1)];
    if (h == 1) return w[0];
    q = q * q;
    nn = h;
  }
}

template <class Coef>
cplx poly_value_c(cplx x, int n, Coef c) {
  if (n <= 0) return cplx(0.0, 0.0);
  if (n < npar_poly) {
    cplx p = c(n);
    for (int i = n - 1; i >= 1; --i) p = cmul(p, x) + c(i);
    return p;
  }
  std::vector<cplx> w(uz(n + 1));
  for (int i = 1; i <= n; ++i) w[uz(i - 1)] = c(i);
  cplx q = x;
  int nn = n;
  for (;;) {
    w[uz(nn)] = cplx(0.0, 0.0);
    int h = (nn + 1) / 2;
    for (int i = 1; i <= h; ++i) w[uz(i - 1)] = w[uz(2 * i - 2)] + cmul(q, w[uz(2 * i - 1)]);
    if (h == 1) return w[0];
    q = csquare(q);
    nn = h;
  }
}

std::vector<double> poly_points(crvec x, crvec c) {
  int m = std::max(x.n, 0);
  int n = c.n;
  std::vector<double> p(uz(m), 0.0);
  if (n <= 0) return p;
  if (n < m || n < npar_poly) {
    for (int k = 1; k <= m; ++k) p[uz(k - 1)] = c(n);
    for (int i = n - 1; i >= 1; --i)
      for (int k = 1; k <= m; ++k) p[uz(k - 1)] = x(k) * p[uz(k - 1)] + c(i);
  } else {
    for (int k = 1; k <= m; ++k) p[uz(k - 1)] = poly_value(x(k), c);
  }
  return p;
}

std::vector<double> poly_masked(crvec x, crvec c, clvec mask) {
  int m = std::max(x.n, 0);
  std::vector<double> sel;
  for (int k = 1; k <= m; ++k)
    if (k <= mask.n && mask(k)) sel.push_back(x(k));
  std::vector<double> vals = poly_points(crvec(sel), c);
  std::vector<double> p(uz(m), 0.0);
  std::size_t s = 0;
  for (int k = 1; k <= m; ++k)
    if (k <= mask.n && mask(k)) p[uz(k - 1)] = vals[s++];
  return p;
}

template <class T, class Mul, class Sq>
std::vector<T> poly_term_impl(vec_view<const T> a, T b, Mul mul, Sq sq) {
  int n = a.n;
  if (n <= 0) return {};
  std::vector<T> u(uz(n));
  u[0] = a(1);
  if (n < npar_polyterm) {
    for (int j = 2; j <= n; ++j) u[uz(j - 1)] = mul(u[uz(j - 2)], b) + a(j);
    return u;
  }
  int h = n / 2;
  std::vector<T> t(uz(h));
  for (int i = 1; i <= h; ++i) t[uz(i - 1)] = mul(a(2 * i - 1), b) + a(2 * i);
  std::vector<T> q = poly_term_impl<T>(vec_view<const T>(t), sq(b), mul, sq);
  for (int i = 1; i <= h; ++i) u[uz(2 * i - 1)] = q[uz(i - 1)];
  for (int i = 1; i <= (n - 1) / 2; ++i) u[uz(2 * i)] = mul(u[uz(2 * i - 1)], b) + a(2 * i + 1);
  return u;
}

}  // namespace

// ---------------------------------------------------------------------------

std::vector<double> arth_r(double first, double increment, int n) { return arth_impl(first, increment, n); }
std::vector<double> arth_d(double first, double increment, int n) { return arth_impl(first, increment, n); }
std::vector<int> arth_i(int first, int increment, int n) { return arth_impl(first, increment, n); }
std::vector<double> arth(double first, double increment, int n) { return arth_impl(first, increment, n); }
std::vector<int> arth(int first, int increment, int n) { return arth_impl(first, increment, n); }

std::vector<double> geop_r(double first, double factor, int n) { return geop_impl(first, factor, n); }
std::vector<double> geop_d(double first, double factor, int n) { return geop_impl(first, factor, n); }
std::vector<int> geop_i(int first, int factor, int n) { return geop_impl(first, factor, n); }
std::vector<cplx> geop_c(cplx first, cplx factor, int n) { return geop_impl(first, factor, n); }

nr_matrix<double> geop_dv(crvec first, crvec factor, int n) {
  int m = std::max(first.n, 0);
  nr_matrix<double> r(m, n);
  if (n <= 0) return r;
  for (int i = 1; i <= m; ++i) r(i, 1) = first(i);
  if (n <= npar_geop) {
    for (int k = 2; k <= n; ++k)
      for (int i = 1; i <= m; ++i) r(i, k) = r(i, k - 1) * factor(i);
    return r;
  }
  for (int k = 2; k <= npar2_geop; ++k)
    for (int i = 1; i <= m; ++i) r(i, k) = r(i, k - 1) * factor(i);
  std::vector<double> temp(uz(m));
  for (int i = 1; i <= m; ++i) temp[uz(i - 1)] = factor(i) * factor(i);
  for (long long k = npar2_geop; k < n; k *= 2) {
    int kk = static_cast<int>(k);
    int mm = static_cast<int>(std::min<long long>(k, n - k));
    for (int j = 1; j <= mm; ++j)
      for (int i = 1; i <= m; ++i) r(i, kk + j) = r(i, j) * temp[uz(i - 1)];
    for (double& t : temp) t = t * t;
  }
  return r;
}

std::vector<double> geop(double first, double factor, int n) { return geop_r(first, factor, n); }
std::vector<int> geop(int first, int factor, int n) { return geop_i(first, factor, n); }
std::vector<cplx> geop(cplx first, cplx factor, int n) { return geop_c(first, factor, n); }
nr_matrix<double> geop(crvec first, crvec factor, int n) { return geop_dv(first, factor, n); }

std::vector<double> cumsum_r(crvec arr, double seed) { return cum_impl(arr, seed, npar_cumsum, plus_op{}); }
std::vector<int> cumsum_i(civec arr, int seed) { return cum_impl(arr, seed, npar_cumsum, plus_op{}); }
std::vector<double> cumsum(crvec arr, double seed) { return cumsum_r(arr, seed); }
std::vector<int> cumsum(civec arr, int seed) { return cumsum_i(arr, seed); }
std::vector<double> cumprod(crvec arr, double seed) { return cum_impl(arr, seed, npar_cumprod, times_op{}); }

double poly_rr(double x, crvec coeffs) { return poly_value(x, coeffs); }
double poly_dd(double x, crvec coeffs) { return poly_value(x, coeffs); }
cplx poly_rc(cplx x, crvec coeffs) {
  return poly_value_c(x, coeffs.n, [&](int i) { return cplx(coeffs(i), 0.0); });
}
cplx poly_cc(cplx x, czvec coeffs) {
  return poly_value_c(x, coeffs.n, [&](int i) { return coeffs(i); });
}
std::vector<double> poly_rrv(crvec x, crvec coeffs) { return poly_points(x, coeffs); }
std::vector<double> poly_ddv(crvec x, crvec coeffs) { return poly_points(x, coeffs); }
std::vector<double> poly_msk_rrv(crvec x, crvec coeffs, clvec mask) { return poly_masked(x, coeffs, mask); }
std::vector<double> poly_msk_ddv(crvec x, crvec coeffs, clvec mask) { return poly_masked(x, coeffs, mask); }
double poly(double x, crvec coeffs) { return poly_rr(x, coeffs); }
cplx poly(cplx x, crvec coeffs) { return poly_rc(x, coeffs); }
cplx poly(cplx x, czvec coeffs) { return poly_cc(x, coeffs); }
std::vector<double> poly(crvec x, crvec coeffs) { return poly_rrv(x, coeffs); }
std::vector<double> poly_msk(crvec x, crvec coeffs, clvec mask) { return poly_msk_rrv(x, coeffs, mask); }

std::vector<double> poly_term_rr(crvec a, double b) {
  return poly_term_impl<double>(
      a, b, [](double p, double q) { return p * q; }, [](double q) { return q * q; });
}
std::vector<cplx> poly_term_cc(czvec a, cplx b) {
  return poly_term_impl<cplx>(a, b, cmul, csquare);
}
std::vector<double> poly_term(crvec a, double b) { return poly_term_rr(a, b); }
std::vector<cplx> poly_term(czvec a, cplx b) { return poly_term_cc(a, b); }

std::vector<cplx> zroots_unity(int n, int count) {
  if (count <= 0) return {};
  std::vector<cplx> z(uz(count));
  double theta = 6.283185307179586 / static_cast<double>(n);
  z[0] = cplx(1.0, 0.0);
  for (long long k = 1; k < count; k *= 2) {
    std::size_t base = static_cast<std::size_t>(k);
    double a = static_cast<double>(k) * theta;
    z[base] = cplx(std::cos(a), std::sin(a));
    long long last = std::min<long long>(2 * k, count) - k;
    for (long long i = 2; i <= last; ++i)
      z[base + static_cast<std::size_t>(i - 1)] = cmul(z[static_cast<std::size_t>(i - 1)], z[base]);
  }
  return z;
}

}  // namespace numerical
