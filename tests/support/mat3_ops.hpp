#pragma once
// Plain 3x3 matrix arithmetic written out in the tests, independent of the
// library's rotation code that the tests check.

#include "sim_utils/math/rotation_3d_mod.hpp"

namespace test_support {

using sim_utils::mat3_t;
using sim_utils::vec3_t;

inline mat3_t mul(const mat3_t& a, const mat3_t& b) {
  mat3_t c{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

inline vec3_t mul(const mat3_t& a, const vec3_t& v) {
  vec3_t r{};
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 3; ++k) r[i] += a[i][k] * v[k];
  return r;
}

inline mat3_t transpose(const mat3_t& a) {
  mat3_t t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = a[j][i];
  return t;
}

inline double det(const mat3_t& a) {
  return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
         a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
}

}  // namespace test_support
