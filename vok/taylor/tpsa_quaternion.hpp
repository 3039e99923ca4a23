#pragma once
// Quaternions of reals and of complex numbers for spin rotations: plain values,
// no DA storage. x[0] is the scalar part, x[1..3] the coefficients of i, j, k.
// Products are Hamilton products, left operand first; complex quaternions
// multiply in plain complex arithmetic (no conjugation).
//
// While `stable_da` is clear, assignments do nothing, operations give the zero
// quaternion and the norms 0. The exponential tests the complex engine's flag
// instead (zero result while it is clear).

#include <array>
#include <complex>
#include <optional>

namespace vok::tpsa {

struct quaternion {
  std::array<double, 4> x{};
};

struct complex_quaternion {
  std::array<std::complex<double>, 4> x{};
};

// Assignments, target first.
void equalq(quaternion& r, const quaternion& p);
void equalcq(complex_quaternion& r, const complex_quaternion& p);
void equalcq_q(complex_quaternion& r, const quaternion& p);  // imaginary parts 0
void equalq_cq(quaternion& r, const complex_quaternion& p);  // real parts
void equalqr(quaternion& r, double s);                       // (s, 0, 0, 0)
void cequalqr(complex_quaternion& r, double s);
// Unit quaternion for i = 0, the unit i, j, k for 1..3. Any other i is an
// error: the target is left zero.
void equalqi(quaternion& r, int i);
void cequalqi(complex_quaternion& r, int i);

quaternion unaryaddq(const quaternion& q);
complex_quaternion cunaryaddq(const complex_quaternion& q);
quaternion unarysubq(const quaternion& q);
complex_quaternion cunarysubq(const complex_quaternion& q);

// Conjugate over the squared norm; a zero quaternion gives non-finite values.
quaternion invq(const quaternion& q);
// Conjugate over the sum of squared moduli of the components.
complex_quaternion cinvq(const complex_quaternion& q);
double absq(const quaternion& q);
double absq2(const quaternion& q);
std::complex<double> cabsq(const complex_quaternion& q);   // (sqrt N, 0)
std::complex<double> cabsq2(const complex_quaternion& q);  // (N, 0)

quaternion addq(const quaternion& a, const quaternion& b);
complex_quaternion caddq(const complex_quaternion& a, const complex_quaternion& b);
quaternion subq(const quaternion& a, const quaternion& b);
complex_quaternion csubq(const complex_quaternion& a, const complex_quaternion& b);
quaternion mulq(const quaternion& a, const quaternion& b);
complex_quaternion cmulq(const complex_quaternion& a, const complex_quaternion& b);
quaternion divq(const quaternion& a, const quaternion& b);  // a * invq(b)
complex_quaternion cdivq(const complex_quaternion& a, const complex_quaternion& b);
complex_quaternion cmulqc(const complex_quaternion& q, std::complex<double> c);
complex_quaternion ccmulq(std::complex<double> c, const complex_quaternion& q);
complex_quaternion cmulqr(const complex_quaternion& q, double r);
complex_quaternion rcmulq(double r, const complex_quaternion& q);

// q^n by repeated products; n < 0 inverts the product, n = 0 gives 1.
quaternion powq(const quaternion& q, int n);
complex_quaternion cpowq(const complex_quaternion& q, int n);

// Logarithm of a unit quaternion: closed form through the complex arcsine
// when the real part of the vector length exceeds eps, else the series of
// log(1 + d) about 1 (up to 100 terms, stopped once the terms settle below
// 1e-10; " no convergence  in  log_quaternion" and the partial sum otherwise).
void log_complex_quaternion(const complex_quaternion& q, complex_quaternion& l, double eps = 0.001);

// exp(h), times q on the right when q is given. Power series of up to 1000
// terms, stopped once the terms fall below 1e-5 (after ten) and stop falling.
// Without convergence it asks on the terminal; the answer 0 stops the run
// (code 1066).
complex_quaternion c_exp_quaternion(const complex_quaternion& h,
                                    const std::optional<complex_quaternion>& q = std::nullopt);

inline quaternion operator+(const quaternion& q) { return unaryaddq(q); }
inline quaternion operator-(const quaternion& q) { return unarysubq(q); }
inline quaternion operator+(const quaternion& a, const quaternion& b) { return addq(a, b); }
inline quaternion operator-(const quaternion& a, const quaternion& b) { return subq(a, b); }
inline quaternion operator*(const quaternion& a, const quaternion& b) { return mulq(a, b); }
inline quaternion operator/(const quaternion& a, const quaternion& b) { return divq(a, b); }

inline complex_quaternion operator+(const complex_quaternion& q) { return cunaryaddq(q); }
inline complex_quaternion operator-(const complex_quaternion& q) { return cunarysubq(q); }
inline complex_quaternion operator+(const complex_quaternion& a, const complex_quaternion& b) {
  return caddq(a, b);
}
inline complex_quaternion operator-(const complex_quaternion& a, const complex_quaternion& b) {
  return csubq(a, b);
}
inline complex_quaternion operator*(const complex_quaternion& a, const complex_quaternion& b) {
  return cmulq(a, b);
}
inline complex_quaternion operator/(const complex_quaternion& a, const complex_quaternion& b) {
  return cdivq(a, b);
}
inline complex_quaternion operator*(const complex_quaternion& q, std::complex<double> c) { return cmulqc(q, c); }
inline complex_quaternion operator*(std::complex<double> c, const complex_quaternion& q) { return ccmulq(c, q); }
inline complex_quaternion operator*(const complex_quaternion& q, double r) { return cmulqr(q, r); }
inline complex_quaternion operator*(double r, const complex_quaternion& q) { return rcmulq(r, q); }

}  // namespace vok::tpsa
