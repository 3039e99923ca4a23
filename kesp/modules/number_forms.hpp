#pragma once
// The number form of kernels written once for doubles and for the series of
// a Taylor map's probe: N::local names a value (released on exit where the
// form holds storage), N::set assigns one, N::set_value a constant, and
// N::constant gives a value's constant part. On doubles it is the plain code.

namespace kesp {

inline double constant_of(double x) { return x; }

// A number held by value; constant_of(T) gives its constant part.
template <class T>
struct plain_form {
  struct local {
    T v{};
  };
  static void set(T& t, const T& s) { t = s; }
  static void set_value(T& t, double s) { t = T(s); }
  static double constant(const T& x) { return constant_of(x); }
};

using plain_number = plain_form<double>;

}  // namespace kesp
