#pragma once
// Elementary functions of the solenoid and septum maps on either number
// type: the real form takes the guarded hyperbolic functions and sinh(x)/x,
// the real_8 form the polymorphic ones (unguarded for sinh and cosh).

#include <cmath>

#include "vok/base/definition.hpp"
#include "vok/integrators/s_extend_poly.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::s_def_kind {

template <class T>
struct elementary;

template <>
struct elementary<double> {
  static double cos(double x) { return std::cos(x); }
  static double sin(double x) { return std::sin(x); }
  static double sin_x(double x) { return polymorphic_taylor::sin_hr(x); }
  static double sinh(double x) { return definition::sineh(x); }
  static double cosh(double x) { return definition::coseh(x); }
  static double sinh_x(double x) { return s_extend_poly::sinehx_x(x); }
};

template <>
struct elementary<polymorphic_taylor::real_8> {
  using real_8 = polymorphic_taylor::real_8;
  static real_8 cos(const real_8& x) { return polymorphic_taylor::dcost(x); }
  static real_8 sin(const real_8& x) { return polymorphic_taylor::dsint(x); }
  static real_8 sin_x(const real_8& x) { return polymorphic_taylor::sinx_xt(x); }
  static real_8 sinh(const real_8& x) { return polymorphic_taylor::dsinht(x); }
  static real_8 cosh(const real_8& x) { return polymorphic_taylor::dcosht(x); }
  static real_8 sinh_x(const real_8& x) { return polymorphic_taylor::sinhx_xt(x); }
};

}  // namespace vok::s_def_kind
