#pragma once
// Complex value arithmetic of the pair series and of complex_8: the textbook
// product and quotient, never std::complex division (which rescales and so
// rounds differently).

#include <complex>

namespace vok::complex_taylor {

inline std::complex<double> textbook_mul(std::complex<double> x, std::complex<double> y) noexcept {
  const double a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
  return {a * c - b * d, a * d + b * c};
}

// ((ac + bd) + i(bc - ad)) / (c^2 + d^2), no test of a zero divisor.
inline std::complex<double> textbook_div(std::complex<double> x, std::complex<double> y) noexcept {
  const double a = x.real(), b = x.imag(), c = y.real(), d = y.imag();
  const double den = c * c + d * d;
  return {(a * c + b * d) / den, (b * c - a * d) / den};
}

}  // namespace vok::complex_taylor
