#pragma once
// A particle in the midplane of a sector bend's field g + k1 x, on between
// its faces, by GSL's rk8pd of the Lorentz force, drifting straight between a
// face and the radial plane of the frame it starts or ends in.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>

#include "kesp/modules/kesp_struct.hpp"

namespace plane_bend_reference {

struct plane_bend {
  double rho, g, k1;
};

// X, Z, pX, pZ (over p0) along the path's length; the bend turns towards -X
// about (-rho, 0).
inline int plane_rhs(double, const double v[], double d[], void* params) {
  const auto& b = *static_cast<const plane_bend*>(params);
  const double x = std::hypot(v[0] + b.rho, v[1]) - b.rho;
  const double field = b.g + b.k1 * x, p = std::hypot(v[2], v[3]);
  d[0] = v[2] / p;
  d[1] = v[3] / p;
  d[2] = -field * v[3] / p;
  d[3] = field * v[2] / p;
  return GSL_SUCCESS;
}

inline void in_field(plane_bend& b, double v[4], double length) {
  if (length == 0) return;
  gsl_odeiv2_system sys{&plane_rhs, nullptr, 4, &b};
  gsl_odeiv2_driver* d =
      gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, length > 0 ? 1e-4 : -1e-4, 1e-14, 1e-14);
  double s = 0;
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &s, length, v), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
}

// The signed distance along the path's direction onto the line through o
// along n (n's normal m): straight, or in the field, by Newton's steps.
inline double along_onto(const double v[4], std::array<double, 2> o, std::array<double, 2> m) {
  const double p = std::hypot(v[2], v[3]);
  return -((v[0] - o[0]) * m[0] + (v[1] - o[1]) * m[1]) / ((v[2] * m[0] + v[3] * m[1]) / p);
}
inline void drift_onto(double v[4], std::array<double, 2> o, std::array<double, 2> m) {
  const double s = along_onto(v, o, m), p = std::hypot(v[2], v[3]);
  v[0] += s * v[2] / p;
  v[1] += s * v[3] / p;
}
inline void field_onto(plane_bend& b, double v[4], std::array<double, 2> o, std::array<double, 2> m) {
  for (int i = 0; i < 20; ++i) {
    const double s = along_onto(v, o, m);
    if (std::abs(s) < 1e-15) break;
    in_field(b, v, s);
  }
}

// A step at a face through o along f (normal m), the field b beyond it when
// the particle goes in.
using face_fn = std::function<void(double v[4], std::array<double, 2> f, std::array<double, 2> m,
                                   std::array<double, 2> o, double b, bool into)>;

// x, px at the exit's radial plane from x, px at the entrance's, pz as given,
// the field's sign as given; at_face, if any, at each face.
inline std::array<double, 2> midplane_exit(const kesp::ele_struct& e, double sign, double x0, double px0, double pz,
                                           const face_fn& at_face = nullptr) {
  using namespace kesp;
  const double th = e.value[angle], rho = e.value[l] / th, t1 = std::tan(e.value[e1]), t2 = std::tan(e.value[e2]);
  plane_bend b{rho, sign * (e.value[g] + e.value[g_err]), sign * e.value[k1]};
  const double p = 1 + pz;
  double v[4] = {x0, 0, px0, std::sqrt(p * p - px0 * px0)};
  // the entrance face Z = X tan e1, the field on beyond it
  drift_onto(v, {0, 0}, {-t1, 1});
  if (at_face) at_face(v, {1, t1}, {-t1, 1}, {0, 0}, b.g, true);
  const std::array<double, 2> o = {rho * (std::cos(th) - 1), rho * std::sin(th)};
  const std::array<double, 2> u = {std::cos(th), std::sin(th)}, t = {-std::sin(th), std::cos(th)};
  // the exit face, at -a tan e2 along t from the radial plane's point a
  const std::array<double, 2> m2 = {t[0] + t2 * u[0], t[1] + t2 * u[1]};
  field_onto(b, v, o, m2);
  if (at_face) at_face(v, {u[0] - t2 * t[0], u[1] - t2 * t[1]}, m2, o, b.g, false);
  drift_onto(v, o, t);
  return {(v[0] - o[0]) * u[0] + (v[1] - o[1]) * u[1], v[2] * u[0] + v[3] * u[1]};
}

}  // namespace plane_bend_reference
