#pragma once
// A value with its gradient in the six phase-space coordinates (forward-mode
// differentiation). The face maps are written once as templates: with double
// they track, with dual6 they also give their exact Jacobian, without a
// hand-derived matrix to drift from the map. Internal to the fringe code.

#include <array>
#include <cmath>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/math/math_funcs.hpp"

namespace kesp::fringe_detail {

// A code or switch held as a real: nearest integer, halves away from zero.
inline int switch_code(double x) { return sim_utils::lround_int(x); }

struct dual6 {
  double v = 0;
  std::array<double, 6> d{};
  dual6() = default;
  dual6(double value) : v(value) {}  // a constant: zero gradient
};

// The coordinate i at value x: unit gradient along i.
inline dual6 seed(double x, int i) {
  dual6 r(x);
  r.d[i] = 1;
  return r;
}

inline double value_of(double x) { return x; }
inline double value_of(const dual6& x) { return x.v; }
inline double constant_of(const dual6& x) { return x.v; }

// r = a*x + b*y on gradients.
inline dual6 chain(double v, double fa, const dual6& a, double fb, const dual6& b) {
  dual6 r(v);
  for (int i = 0; i < 6; ++i) r.d[i] = fa * a.d[i] + fb * b.d[i];
  return r;
}
inline dual6 chain(double v, double fa, const dual6& a) {
  dual6 r(v);
  for (int i = 0; i < 6; ++i) r.d[i] = fa * a.d[i];
  return r;
}

inline dual6 operator+(const dual6& a, const dual6& b) { return chain(a.v + b.v, 1, a, 1, b); }
inline dual6 operator-(const dual6& a, const dual6& b) { return chain(a.v - b.v, 1, a, -1, b); }
inline dual6 operator*(const dual6& a, const dual6& b) { return chain(a.v * b.v, b.v, a, a.v, b); }
inline dual6 operator/(const dual6& a, const dual6& b) {
  const double q = a.v / b.v;
  return chain(q, 1 / b.v, a, -q / b.v, b);
}
inline dual6 operator-(const dual6& a) { return chain(-a.v, -1, a); }
inline dual6 operator+(const dual6& a, double b) { return chain(a.v + b, 1, a); }
inline dual6 operator+(double a, const dual6& b) { return chain(a + b.v, 1, b); }
inline dual6 operator-(const dual6& a, double b) { return chain(a.v - b, 1, a); }
inline dual6 operator-(double a, const dual6& b) { return chain(a - b.v, -1, b); }
inline dual6 operator*(const dual6& a, double b) { return chain(a.v * b, b, a); }
inline dual6 operator*(double a, const dual6& b) { return chain(a * b.v, a, b); }
inline dual6 operator/(const dual6& a, double b) { return chain(a.v / b, 1 / b, a); }
inline dual6 operator/(double a, const dual6& b) {
  const double q = a / b.v;
  return chain(q, -q / b.v, b);
}

inline dual6 sqrt(const dual6& a) {
  const double r = std::sqrt(a.v);
  return chain(r, 0.5 / r, a);
}
inline dual6 sin(const dual6& a) { return chain(std::sin(a.v), std::cos(a.v), a); }
inline dual6 cos(const dual6& a) { return chain(std::cos(a.v), -std::sin(a.v), a); }
inline dual6 tan(const dual6& a) {
  const double t = std::tan(a.v);
  return chain(t, 1 + t * t, a);
}
inline dual6 asin(const dual6& a) { return chain(std::asin(a.v), 1 / std::sqrt(1 - a.v * a.v), a); }
inline dual6 atan(const dual6& a) { return chain(std::atan(a.v), 1 / (1 + a.v * a.v), a); }
inline dual6 exp(const dual6& a) {
  const double e = std::exp(a.v);
  return chain(e, e, a);
}

// Coordinates 0..5 seeded as the independent variables.
inline std::array<dual6, 6> seed_all(const std::array<double, 6>& x) {
  std::array<dual6, 6> r;
  for (int i = 0; i < 6; ++i) r[i] = seed(x[i], i);
  return r;
}

// Values and Jacobian (row i = gradient of output i) of a dual vector.
inline void split(const std::array<dual6, 6>& x, std::array<double, 6>& val, mat6_t& jac) {
  for (int i = 0; i < 6; ++i) {
    val[i] = x[i].v;
    jac[i] = x[i].d;
  }
}

// mat6 <- jac * mat6, the product formed apart.
inline void mat6_left_mul(const mat6_t& jac, mat6_t& mat6) {
  mat6_t out{};
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 6; ++k) {
      const double a = jac[i][k];
      if (a == 0) continue;
      for (int j = 0; j < 6; ++j) out[i][j] += a * mat6[k][j];
    }
  mat6 = out;
}

}  // namespace kesp::fringe_detail
