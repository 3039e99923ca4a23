#pragma once
// Random orthonormal bases (QR of Gaussian matrices from GSL, det +1) and
// small checks on bases, for the frame and survey tests.

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_randist.h>
#include <gsl/gsl_rng.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "vok/tracking/s_frame.hpp"

namespace frame_fixture {

using vok::basis3;
using vok::point3;

struct rng_deleter {
  void operator()(gsl_rng* r) const { gsl_rng_free(r); }
};
using rng_ptr = std::unique_ptr<gsl_rng, rng_deleter>;

inline rng_ptr make_rng(unsigned long seed) {
  rng_ptr r(gsl_rng_alloc(gsl_rng_mt19937));
  gsl_rng_set(r.get(), seed);
  return r;
}

// Q of the QR factorisation of a Gaussian matrix, rows taken as the basis,
// the last row flipped when needed so that det = +1.
inline basis3 random_basis(gsl_rng* r) {
  gsl_matrix* m = gsl_matrix_alloc(3, 3);
  gsl_matrix* q = gsl_matrix_alloc(3, 3);
  gsl_matrix* rr = gsl_matrix_alloc(3, 3);
  gsl_vector* tau = gsl_vector_alloc(3);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) gsl_matrix_set(m, i, j, gsl_ran_gaussian(r, 1.0));
  gsl_linalg_QR_decomp(m, tau);
  gsl_linalg_QR_unpack(m, tau, q, rr);
  basis3 b;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) b[i][j] = gsl_matrix_get(q, j, i);
  const double det = b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) -
                     b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
                     b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
  if (det < 0)
    for (double& c : b[2]) c = -c;
  gsl_vector_free(tau);
  gsl_matrix_free(rr);
  gsl_matrix_free(q);
  gsl_matrix_free(m);
  return b;
}

inline point3 random_point(gsl_rng* r, double scale = 1.0) {
  return {gsl_ran_gaussian(r, scale), gsl_ran_gaussian(r, scale), gsl_ran_gaussian(r, scale)};
}

inline double dot(const point3& x, const point3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

inline double det(const basis3& b) {
  return b[0][0] * (b[1][1] * b[2][2] - b[1][2] * b[2][1]) - b[0][1] * (b[1][0] * b[2][2] - b[1][2] * b[2][0]) +
         b[0][2] * (b[1][0] * b[2][1] - b[1][1] * b[2][0]);
}

inline void expect_rotation(const basis3& b, double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(b[i], b[j]), i == j ? 1.0 : 0.0, tol) << i << ' ' << j;
  EXPECT_NEAR(det(b), 1.0, tol);
}

inline void expect_near(const point3& x, const point3& y, double tol) {
  for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[j], y[j], tol) << "component " << j;
}

inline void expect_near(const basis3& x, const basis3& y, double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(x[i][j], y[i][j], tol) << "row " << i << " column " << j;
}

inline double distance(const point3& x, const point3& y) {
  return std::sqrt((x[0] - y[0]) * (x[0] - y[0]) + (x[1] - y[1]) * (x[1] - y[1]) + (x[2] - y[2]) * (x[2] - y[2]));
}

}  // namespace frame_fixture
