// Axis and frame of a spin rotation.

#include "vok/layouts/vok_spin_time.hpp"

#include <cmath>

namespace vok::vok_spin {

namespace {

double norm(const std::array<double, 3>& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

std::array<double, 3> scaled(const std::array<double, 3>& v, double f) { return {v[0] * f, v[1] * f, v[2] * f}; }

std::array<double, 3> cross(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

}  // namespace

void find_n0(const spin_matrix& s, std::array<double, 3>& v) {
  // S(i, j) 1-based.
  auto S = [&](int i, int j) { return s[i - 1][j - 1] - (i == j ? 1.0 : 0.0); };
  const double d1 = S(2, 2) * S(3, 3) - S(3, 2) * S(2, 3);
  const double d2 = S(1, 1) * S(3, 3) - S(3, 1) * S(1, 3);
  const double d3 = S(1, 1) * S(2, 2) - S(2, 1) * S(1, 2);
  int k = std::fabs(d1) > std::fabs(d2) ? 1 : 2;
  const double dk = k == 1 ? d1 : d2;
  if (std::fabs(d3) >= std::fabs(dk)) k = 3;
  if (d1 == 0 && d2 == 0 && d3 == 0) {
    // Every direction is kept: no axis. The vertical is the design axis of a
    // flat ring.
    v = {0, 1, 0};
    return;
  }
  switch (k) {
    case 1:
      v = {1, (S(2, 3) * S(3, 1) - S(3, 3) * S(2, 1)) / d1, (S(2, 1) * S(3, 2) - S(3, 1) * S(2, 2)) / d1};
      break;
    case 2:
      v = {(S(1, 3) * S(3, 2) - S(3, 3) * S(1, 2)) / d2, 1, (S(1, 2) * S(3, 1) - S(1, 1) * S(3, 2)) / d2};
      break;
    default:
      v = {(S(1, 2) * S(2, 3) - S(2, 2) * S(1, 3)) / d3, (S(2, 1) * S(1, 3) - S(1, 1) * S(2, 3)) / d3, 1};
  }
  v = scaled(v, 1.0 / norm(v));
}

void find_as(const std::array<double, 3>& n, spin_matrix& a, spin_matrix& ai) {
  const std::array<double, 3> m = scaled(n, 1.0 / norm(n));
  int k = 0;
  if (std::fabs(m[1]) > std::fabs(m[0])) {
    k = std::fabs(m[2]) < std::fabs(m[0]) ? 2 : 0;
  } else {
    k = std::fabs(m[2]) < std::fabs(m[1]) ? 2 : 1;
  }
  std::array<double, 3> u = scaled(m, -m[k]);
  u[k] += 1.0;
  u = scaled(u, 1.0 / norm(u));
  std::array<double, 3> w = cross(u, m);
  w = scaled(w, 1.0 / norm(w));
  std::array<std::array<double, 3>, 3> cols{};
  if (std::fabs(u[0]) > std::fabs(w[0])) {
    cols = {u, m, w};
  } else if (w[0] < 0) {
    cols = {scaled(w, -1.0), m, u};
  } else {
    cols = {w, m, scaled(u, -1.0)};
  }
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      a[i][j] = cols[j][i];
      ai[j][i] = cols[j][i];
    }
  }
}

}  // namespace vok::vok_spin
