#pragma once
// Exact rationals to doubles for the table generators (run by hand, GMP):
// correctly rounded conversion and the literal that reads back the same.

#include <gmpxx.h>

#include <charconv>
#include <cmath>
#include <string>

namespace test_support {

// Nearest double, ties to even.
inline double nearest(const mpq_class& q) {
  if (q == 0) return 0.0;
  const mpz_class num = abs(q.get_num());
  const mpz_class den = q.get_den();
  long e = static_cast<long>(mpz_sizeinbase(num.get_mpz_t(), 2)) -
           static_cast<long>(mpz_sizeinbase(den.get_mpz_t(), 2)) - 53;
  const mpz_class lo = mpz_class(1) << 52;
  const mpz_class hi = mpz_class(1) << 53;
  mpz_class a, b, m, r;
  for (;;) {
    a = num;
    b = den;
    if (e < 0)
      a <<= static_cast<unsigned long>(-e);
    else
      b <<= static_cast<unsigned long>(e);
    mpz_fdiv_qr(m.get_mpz_t(), r.get_mpz_t(), a.get_mpz_t(), b.get_mpz_t());
    if (m >= hi)
      ++e;
    else if (m < lo)
      --e;
    else
      break;
  }
  const int c2 = cmp(mpz_class(2 * r), b);
  if (c2 > 0 || (c2 == 0 && mpz_odd_p(m.get_mpz_t()))) ++m;
  const double v = std::ldexp(m.get_d(), static_cast<int>(e));
  return sgn(q) < 0 ? -v : v;
}

// Shortest text that reads back as v, always with a point or exponent.
inline std::string literal(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace test_support
