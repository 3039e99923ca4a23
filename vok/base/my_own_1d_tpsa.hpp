#pragma once
// Truncated power series in one variable t, up to order 31, as plain values:
// no store, no handles. Products keep orders 0..no_my_1d_taylor.

#include <array>

namespace vok::my_own_1d_tpsa {

constexpr int max_1d_order = 31;

// Truncation order shared by every series (at most 31).
inline int no_my_1d_taylor = max_1d_order;

struct my_1d_taylor {
  std::array<double, max_1d_order + 1> a{};  // a[k] multiplies t^k

  my_1d_taylor() = default;
  // All coefficients 0 but the constant.
  my_1d_taylor& operator=(double s);
};

my_1d_taylor add(const my_1d_taylor& s1, const my_1d_taylor& s2);
my_1d_taylor daddsc(const my_1d_taylor& s1, double sc);
my_1d_taylor dscadd(double sc, const my_1d_taylor& s1);
my_1d_taylor unaryadd(const my_1d_taylor& s1);
my_1d_taylor subs(const my_1d_taylor& s1, const my_1d_taylor& s2);
my_1d_taylor unarysub(const my_1d_taylor& s1);
my_1d_taylor dsubsc(const my_1d_taylor& s1, double sc);
my_1d_taylor dscsub(double sc, const my_1d_taylor& s1);
my_1d_taylor mul(const my_1d_taylor& s1, const my_1d_taylor& s2);
my_1d_taylor dmulsc(const my_1d_taylor& s1, double sc);
my_1d_taylor dscmul(double sc, const my_1d_taylor& s1);
my_1d_taylor ddivsc(const my_1d_taylor& s1, double sc);
my_1d_taylor idivsc(const my_1d_taylor& s1, int i);
my_1d_taylor pow(const my_1d_taylor& s1, int i);
my_1d_taylor inv(const my_1d_taylor& s1);
my_1d_taylor div(const my_1d_taylor& s1, const my_1d_taylor& s2);
my_1d_taylor dscdiv(double sc, const my_1d_taylor& s1);
void input_real_in_my_1d_taylor(my_1d_taylor& s2, double s1);
void input_my_1d_taylor_in_real(double& s2, const my_1d_taylor& s1);
my_1d_taylor dexpt(const my_1d_taylor& s1);
my_1d_taylor dlogt(const my_1d_taylor& s1);
my_1d_taylor dsqrtt(const my_1d_taylor& s1);
my_1d_taylor dcost(const my_1d_taylor& s1);
my_1d_taylor dsint(const my_1d_taylor& s1);
// n < 32 is taken as it comes; a larger n gives 31 with a warning record.
void set_my_taylor_no(int n);

inline my_1d_taylor operator+(const my_1d_taylor& a, const my_1d_taylor& b) { return add(a, b); }
inline my_1d_taylor operator+(const my_1d_taylor& a, double s) { return daddsc(a, s); }
inline my_1d_taylor operator+(double s, const my_1d_taylor& a) { return dscadd(s, a); }
inline my_1d_taylor operator+(const my_1d_taylor& a) { return unaryadd(a); }
inline my_1d_taylor operator-(const my_1d_taylor& a, const my_1d_taylor& b) { return subs(a, b); }
inline my_1d_taylor operator-(const my_1d_taylor& a) { return unarysub(a); }
inline my_1d_taylor operator-(const my_1d_taylor& a, double s) { return dsubsc(a, s); }
inline my_1d_taylor operator-(double s, const my_1d_taylor& a) { return dscsub(s, a); }
inline my_1d_taylor operator*(const my_1d_taylor& a, const my_1d_taylor& b) { return mul(a, b); }
inline my_1d_taylor operator*(const my_1d_taylor& a, double s) { return dmulsc(a, s); }
inline my_1d_taylor operator*(double s, const my_1d_taylor& a) { return dscmul(s, a); }
inline my_1d_taylor operator/(const my_1d_taylor& a, double s) { return ddivsc(a, s); }
inline my_1d_taylor operator/(const my_1d_taylor& a, int i) { return idivsc(a, i); }
inline my_1d_taylor operator/(const my_1d_taylor& a, const my_1d_taylor& b) { return div(a, b); }
inline my_1d_taylor operator/(double s, const my_1d_taylor& a) { return dscdiv(s, a); }
inline my_1d_taylor exp(const my_1d_taylor& a) { return dexpt(a); }
inline my_1d_taylor log(const my_1d_taylor& a) { return dlogt(a); }
inline my_1d_taylor sqrt(const my_1d_taylor& a) { return dsqrtt(a); }
inline my_1d_taylor cos(const my_1d_taylor& a) { return dcost(a); }
inline my_1d_taylor sin(const my_1d_taylor& a) { return dsint(a); }

}  // namespace vok::my_own_1d_tpsa
