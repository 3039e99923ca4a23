#pragma once
// The complex engine's own modulus and quotient: both formed in extended
// precision and rounded once to double, so the last bit does not depend on
// how the library's complex division scales its operands.

#include <cmath>
#include <complex>

namespace vok::c_number {

inline double modulus(const std::complex<double>& z) {
  const long double re = z.real();
  const long double im = z.imag();
  return static_cast<double>(std::sqrt(re * re + im * im));
}

// p conj(q) / |q|^2.
inline std::complex<double> divide(const std::complex<double>& p, const std::complex<double>& q) {
  const long double pr = p.real(), pi = p.imag(), qr = q.real(), qi = q.imag();
  const long double den = qr * qr + qi * qi;
  return {static_cast<double>((pr * qr + pi * qi) / den), static_cast<double>((pi * qr - pr * qi) / den)};
}

inline std::complex<double> divide(const std::complex<double>& p, double q) { return divide(p, {q, 0.0}); }

}  // namespace vok::c_number
