#pragma once
// The number form of kernels written once for doubles and for the series of
// a Taylor map's probe: N::local names a value (released on exit where the
// form holds storage), N::set assigns one. On doubles it is the plain code.

namespace kesp {

struct plain_number {
  struct local {
    double v = 0;
  };
  static void set(double& t, double s) { t = s; }
};

}  // namespace kesp
