#include "vok/base/my_own_1d_tpsa.hpp"

#include <cmath>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"

namespace vok::my_own_1d_tpsa {

namespace {

my_1d_taylor one() {
  my_1d_taylor r;
  r.a[0] = 1;
  return r;
}

// The argument without its constant part, optionally scaled first.
my_1d_taylor nonconstant(const my_1d_taylor& s1, double scale = 1.0) {
  my_1d_taylor t = scale == 1.0 ? s1 : ddivsc(s1, scale);
  t.a[0] = 0;
  return t;
}

}  // namespace

my_1d_taylor& my_1d_taylor::operator=(double s) {
  input_real_in_my_1d_taylor(*this, s);
  return *this;
}

my_1d_taylor add(const my_1d_taylor& s1, const my_1d_taylor& s2) {
  my_1d_taylor r;
  for (std::size_t k = 0; k < r.a.size(); ++k) r.a[k] = s1.a[k] + s2.a[k];
  return r;
}

my_1d_taylor daddsc(const my_1d_taylor& s1, double sc) {
  my_1d_taylor r = s1;
  r.a[0] += sc;
  return r;
}

my_1d_taylor dscadd(double sc, const my_1d_taylor& s1) { return daddsc(s1, sc); }

my_1d_taylor unaryadd(const my_1d_taylor& s1) { return s1; }

my_1d_taylor subs(const my_1d_taylor& s1, const my_1d_taylor& s2) {
  my_1d_taylor r;
  for (std::size_t k = 0; k < r.a.size(); ++k) r.a[k] = s1.a[k] - s2.a[k];
  return r;
}

my_1d_taylor unarysub(const my_1d_taylor& s1) {
  my_1d_taylor r;
  for (std::size_t k = 0; k < r.a.size(); ++k) r.a[k] = -s1.a[k];
  return r;
}

my_1d_taylor dsubsc(const my_1d_taylor& s1, double sc) {
  my_1d_taylor r = s1;
  r.a[0] -= sc;
  return r;
}

my_1d_taylor dscsub(double sc, const my_1d_taylor& s1) {
  my_1d_taylor r = unarysub(s1);
  r.a[0] += sc;
  return r;
}

my_1d_taylor mul(const my_1d_taylor& s1, const my_1d_taylor& s2) {
  my_1d_taylor r;
  const int n = no_my_1d_taylor;
  for (int i = 0; i <= n; ++i)
    for (int j = 0; i + j <= n; ++j)
      r.a[static_cast<std::size_t>(i + j)] += s1.a[static_cast<std::size_t>(i)] * s2.a[static_cast<std::size_t>(j)];
  return r;
}

my_1d_taylor dmulsc(const my_1d_taylor& s1, double sc) {
  my_1d_taylor r;
  for (std::size_t k = 0; k < r.a.size(); ++k) r.a[k] = s1.a[k] * sc;
  return r;
}

my_1d_taylor dscmul(double sc, const my_1d_taylor& s1) { return dmulsc(s1, sc); }

my_1d_taylor ddivsc(const my_1d_taylor& s1, double sc) {
  my_1d_taylor r;
  for (std::size_t k = 0; k < r.a.size(); ++k) r.a[k] = s1.a[k] / sc;
  return r;
}

my_1d_taylor idivsc(const my_1d_taylor& s1, int i) { return ddivsc(s1, static_cast<double>(i)); }

my_1d_taylor pow(const my_1d_taylor& s1, int i) {
  my_1d_taylor r = one();
  if (i > 0) {
    for (int k = 0; k < i; ++k) r = mul(r, s1);
  } else if (i < 0) {
    const my_1d_taylor t = inv(s1);
    for (int k = 0; k > i; --k) r = mul(r, t);
  }
  return r;
}

// 1/a = (1/a0) sum_{k=0..N} (-T)^k with T = a/a0 - 1.
my_1d_taylor inv(const my_1d_taylor& s1) {
  const double a0 = s1.a[0];
  const my_1d_taylor t = nonconstant(s1, a0);
  my_1d_taylor p = t;
  my_1d_taylor r = one();
  for (int k = 0; k < no_my_1d_taylor; ++k) {
    r = subs(r, p);
    p = unarysub(mul(p, t));
  }
  return ddivsc(r, a0);
}

my_1d_taylor div(const my_1d_taylor& s1, const my_1d_taylor& s2) { return mul(s1, inv(s2)); }

my_1d_taylor dscdiv(double sc, const my_1d_taylor& s1) { return dscmul(sc, inv(s1)); }

void input_real_in_my_1d_taylor(my_1d_taylor& s2, double s1) {
  s2.a.fill(0);
  s2.a[0] = s1;
}

void input_my_1d_taylor_in_real(double& s2, const my_1d_taylor& s1) { s2 = s1.a[0]; }

my_1d_taylor dexpt(const my_1d_taylor& s1) {
  const my_1d_taylor t = nonconstant(s1);
  my_1d_taylor r = one();
  my_1d_taylor p = one();
  for (int k = 1; k <= no_my_1d_taylor; ++k) {
    p = idivsc(mul(p, t), k);
    r = add(r, p);
  }
  return dmulsc(r, std::exp(s1.a[0]));
}

// log a = ln a0 + sum_{k=1..N} (-1)^(k+1) T^k / k with T = a/a0 - 1.
my_1d_taylor dlogt(const my_1d_taylor& s1) {
  const double a0 = s1.a[0];
  const my_1d_taylor t = nonconstant(s1, a0);
  my_1d_taylor r;
  my_1d_taylor p = t;
  for (int k = 1; k <= no_my_1d_taylor; ++k) {
    r = add(r, idivsc(p, k));
    p = unarysub(mul(p, t));
  }
  r.a[0] += std::log(a0);
  return r;
}

my_1d_taylor dsqrtt(const my_1d_taylor& s1) { return dexpt(idivsc(dlogt(s1), 2)); }

namespace {

// cos T and sin T of a series T without constant part, to order N.
void cos_sin_series(const my_1d_taylor& t, my_1d_taylor& c, my_1d_taylor& s) {
  c = one();
  s = my_1d_taylor();
  my_1d_taylor p = one();  // T^k / k!
  for (int k = 1; k <= no_my_1d_taylor; ++k) {
    p = k == 1 ? t : idivsc(mul(p, t), k);
    const bool negative = (k / 2) % 2 == 1;  // signs + - - + + - - ... by k = 0, 1, 2, 3, ...
    if (k % 2 == 0)
      c = negative ? subs(c, p) : add(c, p);
    else
      s = negative ? subs(s, p) : add(s, p);
  }
}

}  // namespace

// cos(a0 + T) = cos a0 cos T - sin a0 sin T, to order N.
my_1d_taylor dcost(const my_1d_taylor& s1) {
  const double a0 = s1.a[0];
  my_1d_taylor c, s;
  cos_sin_series(nonconstant(s1), c, s);
  return subs(dmulsc(c, std::cos(a0)), dmulsc(s, std::sin(a0)));
}

// sin(a0 + T) = sin a0 cos T + cos a0 sin T, to order N.
my_1d_taylor dsint(const my_1d_taylor& s1) {
  const double a0 = s1.a[0];
  my_1d_taylor c, s;
  cos_sin_series(nonconstant(s1), c, s);
  return add(dmulsc(c, std::sin(a0)), dmulsc(s, std::cos(a0)));
}

void set_my_taylor_no(int n) {
  if (n < max_1d_order + 1) {
    no_my_1d_taylor = n;
    return;
  }
  no_my_1d_taylor = max_1d_order;
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line(
                              {" warning NO too big in set_my_taylor_no: recompile WUQ if needed "}));
}

}  // namespace vok::my_own_1d_tpsa
