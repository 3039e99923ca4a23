// The complex pair series' arithmetic: one template per operator family over
// the scalar type, the reciprocal kernel, the conjugate and the norms.

#include <cmath>
#include <type_traits>

#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/complex_taylor_impl.hpp"
#include "vok/polymorphic/complex_value.hpp"
#include "vok/polymorphic/complex_taylor_kernel.hpp"

namespace vok::complex_taylor {

using tpsa::taylor;
using detail::scratch;

namespace {

// The float forms ask the single-precision question before anything else.
template <class T>
void precheck() {
  if constexpr (std::is_same_v<T, float>) detail::single_precision_check();
}

// 1/x in double precision, as the scalar divisions multiply by it.
template <class T>
double reciprocal(T x) {
  return 1.0 / static_cast<double>(x);
}

// x + s, s + x: x on the real series, the imaginary one copied.
template <class T>
complextaylor scalar_add(T x, const complextaylor& s) {
  precheck<T>();
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, x + s.r);
    tpsa::equal(r.i, s.i);
  });
}

template <class T>
complextaylor scalar_sub_right(const complextaylor& s, T x) {
  precheck<T>();
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, s.r - x);
    tpsa::equal(r.i, s.i);
  });
}

template <class T>
complextaylor scalar_sub_left(T x, const complextaylor& s) {
  precheck<T>();
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, x - s.r);
    tpsa::equal(r.i, tpsa::unarysub(s.i));
  });
}

template <class T>
complextaylor scalar_mul(T x, const complextaylor& s) {
  precheck<T>();
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, x * s.r);
    tpsa::equal(r.i, x * s.i);
  });
}

// s / x: both parts times 1/x formed in double precision.
template <class T>
complextaylor scalar_div_right(const complextaylor& s, T x) {
  precheck<T>();
  const double q = reciprocal(x);
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscmul(q, s.r));
    tpsa::equal(r.i, tpsa::dscmul(q, s.i));
  });
}

// x / s: x times both parts of 1/s.
template <class T>
complextaylor scalar_div_left(T x, const complextaylor& s) {
  precheck<T>();
  return scratch([&](complextaylor& r) {
    detail::work_pair u;
    inv(s, u.p);
    tpsa::equal(r.r, x * u.p.r);
    tpsa::equal(r.i, x * u.p.i);
  });
}

// c s: (a R - b I) + i (a I + b R).
void complex_times(cplx c, const complextaylor& s, complextaylor& r) {
  const double a = c.real(), b = c.imag();
  tpsa::equal(r.r, tpsa::subs(tpsa::dscmul(a, s.r), tpsa::dscmul(b, s.i)));
  tpsa::equal(r.i, tpsa::add(tpsa::dscmul(a, s.i), tpsa::dscmul(b, s.r)));
}

// s1 s2: the difference of the products, then the sum of the cross products.
void pair_times(const complextaylor& s1, const complextaylor& s2, complextaylor& r) {
  tpsa::equal(r.r, tpsa::subs(tpsa::mul(s1.r, s2.r), tpsa::mul(s1.i, s2.i)));
  tpsa::equal(r.i, tpsa::add(tpsa::mul(s1.r, s2.i), tpsa::mul(s1.i, s2.r)));
}

}  // namespace

// --- addition ------------------------------------------------------------------

complextaylor add(const complextaylor& s1, const complextaylor& s2) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::add(s1.r, s2.r));
    tpsa::equal(r.i, tpsa::add(s1.i, s2.i));
  });
}
complextaylor tadd(const taylor& t, const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::add(t, s.r));
    tpsa::equal(r.i, s.i);
  });
}
complextaylor addt(const complextaylor& s, const taylor& t) { return tadd(t, s); }
complextaylor cscadd(cplx c, const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscadd(c.real(), s.r));
    tpsa::equal(r.i, tpsa::dscadd(c.imag(), s.i));
  });
}
complextaylor caddsc(const complextaylor& s, cplx c) { return cscadd(c, s); }
complextaylor caddt(cplx c, const taylor& t) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscadd(c.real(), t));
    tpsa::dequaldacon(r.i, c.imag());
  });
}
complextaylor ctadd(const taylor& t, cplx c) { return caddt(c, t); }
complextaylor dscadd(double d, const complextaylor& s) { return scalar_add(d, s); }
complextaylor daddsc(const complextaylor& s, double d) { return scalar_add(d, s); }
complextaylor scadd(float x, const complextaylor& s) { return scalar_add(x, s); }
complextaylor addsc(const complextaylor& s, float x) { return scalar_add(x, s); }
complextaylor iscadd(int n, const complextaylor& s) { return scalar_add(n, s); }
complextaylor iaddsc(const complextaylor& s, int n) { return scalar_add(n, s); }
complextaylor unaryadd(const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, s.r);
    tpsa::equal(r.i, s.i);
  });
}

// --- subtraction -----------------------------------------------------------------

complextaylor subs(const complextaylor& s1, const complextaylor& s2) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::subs(s1.r, s2.r));
    tpsa::equal(r.i, tpsa::subs(s1.i, s2.i));
  });
}
complextaylor tsub(const taylor& t, const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::subs(t, s.r));
    tpsa::equal(r.i, tpsa::unarysub(s.i));
  });
}
complextaylor subt(const complextaylor& s, const taylor& t) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::subs(s.r, t));
    tpsa::equal(r.i, s.i);
  });
}
complextaylor cscsub(cplx c, const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscsub(c.real(), s.r));
    tpsa::equal(r.i, tpsa::dscsub(c.imag(), s.i));
  });
}
complextaylor csubsc(const complextaylor& s, cplx c) { return cscadd(-c, s); }
complextaylor csubt(cplx c, const taylor& t) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscsub(c.real(), t));
    tpsa::dequaldacon(r.i, c.imag());
  });
}
complextaylor ctsub(const taylor& t, cplx c) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dsubsc(t, c.real()));
    tpsa::dequaldacon(r.i, -c.imag());
  });
}
complextaylor dscsub(double d, const complextaylor& s) { return scalar_sub_left(d, s); }
complextaylor dsubsc(const complextaylor& s, double d) { return scalar_sub_right(s, d); }
complextaylor scsub(float x, const complextaylor& s) { return scalar_sub_left(x, s); }
complextaylor subsc(const complextaylor& s, float x) { return scalar_sub_right(s, x); }
complextaylor iscsub(int n, const complextaylor& s) { return scalar_sub_left(n, s); }
complextaylor isubsc(const complextaylor& s, int n) { return scalar_sub_right(s, n); }
complextaylor unarysub(const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::unarysub(s.r));
    tpsa::equal(r.i, tpsa::unarysub(s.i));
  });
}

// --- multiplication ----------------------------------------------------------------

complextaylor mul(const complextaylor& s1, const complextaylor& s2) {
  return scratch([&](complextaylor& r) { pair_times(s1, s2, r); });
}
complextaylor tmul(const taylor& t, const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::mul(t, s.r));
    tpsa::equal(r.i, tpsa::mul(t, s.i));
  });
}
complextaylor mult(const complextaylor& s, const taylor& t) { return tmul(t, s); }
complextaylor cscmul(cplx c, const complextaylor& s) {
  return scratch([&](complextaylor& r) { complex_times(c, s, r); });
}
complextaylor cmulsc(const complextaylor& s, cplx c) { return cscmul(c, s); }
complextaylor cmult(cplx c, const taylor& t) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscmul(c.real(), t));
    tpsa::equal(r.i, tpsa::dscmul(c.imag(), t));
  });
}
complextaylor ctmul(const taylor& t, cplx c) { return cmult(c, t); }
complextaylor dscmul(double d, const complextaylor& s) { return scalar_mul(d, s); }
complextaylor dmulsc(const complextaylor& s, double d) { return scalar_mul(d, s); }
complextaylor scmul(float x, const complextaylor& s) { return scalar_mul(x, s); }
complextaylor mulsc(const complextaylor& s, float x) { return scalar_mul(x, s); }
complextaylor iscmul(int n, const complextaylor& s) { return scalar_mul(n, s); }
complextaylor imulsc(const complextaylor& s, int n) { return scalar_mul(n, s); }

// --- division ------------------------------------------------------------------------

complextaylor div(const complextaylor& s1, const complextaylor& s2) {
  return scratch([&](complextaylor& r) {
    detail::work_pair u;
    inv(s2, u.p);
    pair_times(s1, u.p, r);
  });
}
complextaylor tdiv(const taylor& t, const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    detail::work_pair u;
    equal(u.p, dscdiv(1.0, s));
    tpsa::equal(r.r, tpsa::mul(t, u.p.r));
    tpsa::equal(r.i, tpsa::mul(t, u.p.i));
  });
}
complextaylor divt(const complextaylor& s, const taylor& t) {
  return scratch([&](complextaylor& r) {
    taylor w;
    tpsa::allocda(w);
    tpsa::equal(w, tpsa::dscdiv(1.0, t));
    tpsa::equal(r.r, tpsa::mul(w, s.r));
    tpsa::equal(r.i, tpsa::mul(w, s.i));
    tpsa::killda(w);
  });
}
complextaylor cscdiv(cplx c, const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    detail::work_pair u;
    inv(s, u.p);
    complex_times(c, u.p, r);
  });
}
complextaylor cdivsc(const complextaylor& s, cplx c) {
  const cplx q = textbook_div(cplx(1.0, 0.0), c);
  return scratch([&](complextaylor& r) { complex_times(q, s, r); });
}
complextaylor cdivt(cplx c, const taylor& t) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dscdiv(c.real(), t));
    tpsa::equal(r.i, tpsa::dscdiv(c.imag(), t));
  });
}
complextaylor ctdiv(const taylor& t, cplx c) {
  const cplx q = textbook_div(cplx(1.0, 0.0), c);
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, tpsa::dmulsc(t, q.real()));
    tpsa::equal(r.i, tpsa::dmulsc(t, q.imag()));
  });
}
complextaylor dscdiv(double d, const complextaylor& s) { return scalar_div_left(d, s); }
complextaylor ddivsc(const complextaylor& s, double d) { return scalar_div_right(s, d); }
complextaylor scdiv(float x, const complextaylor& s) { return scalar_div_left(x, s); }
complextaylor divsc(const complextaylor& s, float x) { return scalar_div_right(s, x); }
complextaylor iscdiv(int n, const complextaylor& s) { return scalar_div_left(n, s); }
complextaylor idivsc(const complextaylor& s, int n) { return scalar_div_right(s, n); }

// --- construction, conjugate, norms ----------------------------------------------------

void inv(const complextaylor& s1, complextaylor& s2) { detail::nilpotent_kernel(detail::series_fn::inv, s1, s2); }

complextaylor dcmplxt(const taylor& t1, const taylor& t2) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, t1);
    tpsa::equal(r.i, t2);
  });
}

complextaylor conjgt(const complextaylor& s) {
  return scratch([&](complextaylor& r) {
    tpsa::equal(r.r, s.r);
    tpsa::equal(r.i, tpsa::unarysub(s.i));
  });
}

double abstpsat(const complextaylor& s) {
  const double a = tpsa::daabsequal(s.r), b = tpsa::daabsequal(s.i);
  return std::sqrt(a * a + b * b);
}

double full_abstpsat(const complextaylor& s) { return tpsa::full_abst(s.r) + tpsa::full_abst(s.i); }

}  // namespace vok::complex_taylor
