// complex_8 assignments: one set of kind-transition rules for complex_8 and
// real_8 targets and sources, the scalar assignments, the conversions between
// the two polymorphic numbers, truncation and cleaning.

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "record_io/format.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor_impl.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace vok::polymorphic_complextaylor {

namespace df = vok::definition;
namespace ct = vok::complex_taylor;
namespace pt = vok::polymorphic_taylor;
namespace pd = vok::polymorphic_dispatch;
using detail::put;
using detail::show;

namespace {

bool in_range(int k) { return k >= 1 && k <= nv; }

// An index outside 1..nv: the indices first, then stop 777.
[[noreturn]] void index_stop(int i, int j) {
  put({" variable index out of range: i, j, nv = ", i, j, nv});
  vok_stop("", 777);
}

// The operations of one (target, source) pair of types, in the order of the
// transition table.
struct c8_from_c8 {
  static void copy_r(complex_8& t, const complex_8& s) { t.r = s.r; }
  static void copy_series(complex_8& t, const complex_8& s) { ct::equal(t.t, s.t); }
  static void constant_term(complex_8& t, const complex_8& s) { t.r = ct::getchar(s.t, "0"); }
  static void knob(complex_8& t, const complex_8& s) {
    varck1(s);
    ct::equal(t.t, df::varc1);
  }
  static void allocate(complex_8& t) { ct::alloccomplex(t.t); }
  static bool indices_ok(const complex_8& t) { return in_range(t.i) && in_range(t.j); }
  static void variable(complex_8& t, const complex_8& s) { ct::equal(t.t, ct::varco1({s.r, t.s}, {t.i, t.j})); }
};

struct c8_from_r8 {
  static void copy_r(complex_8& t, const real_8& s) { t.r = cplx(s.r, 0.0); }
  static void copy_series(complex_8& t, const real_8& s) { ct::ctequal(t.t, s.t); }
  static void constant_term(complex_8& t, const real_8& s) { t.r = cplx(tpsa::getchar(s.t, "0"), 0.0); }
  static void knob(complex_8& t, const real_8& s) {
    pt::varfk1(s);
    ct::ctequal(t.t, df::varf1);
  }
  static void allocate(complex_8& t) { ct::alloccomplex(t.t); }
  static bool indices_ok(const complex_8& t) { return in_range(t.i) && in_range(t.j); }
  static void variable(complex_8& t, const real_8& s) {
    ct::equal(t.t, ct::varco1({cplx(s.r, 0.0), t.s}, {t.i, t.j}));
  }
};

struct r8_from_c8 {
  static void copy_r(real_8& t, const complex_8& s) { t.r = s.r.real(); }
  static void copy_series(real_8& t, const complex_8& s) { ct::tcequal(t.t, s.t); }
  static void constant_term(real_8& t, const complex_8& s) { t.r = ct::getchar(s.t, "0").real(); }
  static void knob(real_8& t, const complex_8& s) {
    varck1(s);
    ct::tcequal(t.t, df::varc1);
  }
  static void allocate(real_8& t) { tpsa::allocda(t.t); }
  static bool indices_ok(const real_8& t) { return in_range(t.i); }
  static void variable(real_8& t, const complex_8& s) { tpsa::equal(t.t, tpsa::varf001(s.r.real(), t.s, t.i)); }
};

template <class T>
int second_index(const T& t) {
  if constexpr (std::is_same_v<T, complex_8>) return t.j;
  else return 0;
}

template <class Ops, class T, class S>
void assign(T& t, const S& s) {
  if (s.kind == 0) show(" You are putting kind=0  into something");
  if (t.kind == 3 && !df::setknob) show(" You are putting something  into a knob kind=3");
  const auto own_series = [&] {
    if (!t.alloc) {
      Ops::allocate(t);
      t.alloc = true;
    }
    t.kind = 2;
  };
  if (t.kind <= 0) {
    if (s.kind != 1) {
      put({" You are putting kind= " + record_io::format_value("i4", s.kind) + " (TPSA) in a kind=0"});
      put({" We do not allow that anymore for safety reasons"});
      return;
    }
    if (t.i == 0) {
      Ops::copy_r(t, s);
      t.kind = 1;
      return;
    }
    if (!Ops::indices_ok(t)) index_stop(t.i, second_index(t));
    own_series();
    Ops::variable(t, s);
    return;
  }
  if (t.kind == 3) {
    if (s.kind == 2) Ops::constant_term(t, s);
    else Ops::copy_r(t, s);
    return;
  }
  switch (s.kind) {
    case 0:
    case 1:
      Ops::copy_r(t, s);
      t.kind = 1;
      return;
    case 2:
      own_series();
      Ops::copy_series(t, s);
      return;
    case 3:
      own_series();
      tpsa::check_snake();
      if (df::knob) {
        Ops::knob(t, s);
      } else {
        Ops::copy_r(t, s);
        t.kind = 1;
      }
      return;
    default:
      return;
  }
}

// The value v into s by the rules of a scalar assignment; name is the routine
// named by the knob message.
void scalar_into(complex_8& s, cplx v, std::string_view name) {
  switch (s.kind) {
    case 3:
      if (df::setknob) {
        s.r = v;
        return;
      }
      show("Forbidden in " + std::string(name) + ": s2 is a knob ");
      s.r = v;
      s.kind = 1;
      return;
    case 0:
      if (s.i == 0) {
        s.r = v;
        s.kind = 1;
        return;
      }
      if (!in_range(s.i) || !in_range(s.j)) index_stop(s.i, s.j);
      // A held pair is reused rather than leaked.
      if (!s.alloc) ct::alloccomplex(s.t);
      ct::equal(s.t, ct::varco1({v, s.s}, {s.i, s.j}));
      s.kind = 2;
      s.alloc = true;
      return;
    default:
      s.r = v;
      s.kind = 1;
      return;
  }
}

}  // namespace

void detail::equal_by_table(complex_8& target, const complex_8& source) { assign<c8_from_c8>(target, source); }
void equalrp(complex_8& target, const real_8& source) { assign<c8_from_r8>(target, source); }
void rpequal(real_8& target, const complex_8& source) { assign<r8_from_c8>(target, source); }

void dequaldacon(complex_8& s, double x) { scalar_into(s, cplx(x, 0.0), "Dequaldacon"); }
void equaldacon(complex_8& s, float x) {
  detail::single_precision();
  scalar_into(s, cplx(static_cast<double>(x), 0.0), "equaldacon");
}
void iequaldacon(complex_8& s, int x) { scalar_into(s, cplx(static_cast<double>(x), 0.0), "iequaldacon"); }
void cequaldacon(complex_8& s, cplx x) { scalar_into(s, x, "cequaldacon"); }

void equalcomplext(complex_8& target, const complextaylor& source) {
  if (target.kind == 3 && !df::setknob) show(" You are putting something  into a knob kind=3");
  tpsa::check_snake();
  if (target.kind == 3) {
    target.r = ct::getchar(source, "0");
    return;
  }
  if (!target.alloc) {
    ct::alloccomplex(target.t);
    target.alloc = true;
  }
  target.kind = 2;
  ct::equal(target.t, source);
}

void complextequal(complextaylor& target, const complex_8& source) {
  switch (source.kind) {
    case 1:
      ct::cequaldacon(target, source.r);
      return;
    case 2:
      ct::equal(target, source.t);
      return;
    case 3:
      tpsa::check_snake();
      if (df::knob) {
        varck2(source);
        ct::equal(target, df::varc2);
      } else {
        ct::cequaldacon(target, source.r);
      }
      return;
    default:
      detail::trouble(" trouble in complexEQUAL ", "s2%kind   ");
      return;
  }
}

void complexequal(cplx& target, const complex_8& source) {
  switch (source.kind) {
    case 1:
    case 3:
      target = source.r;
      return;
    case 2:
      tpsa::check_snake();
      target = ct::getchar(source.t, "0");
      return;
    default:
      detail::trouble(" trouble in complexEQUAL ", "s1%kind   ");
      return;
  }
}

namespace {

// The real (imag false) or imaginary part as a real_8.
real_8 part(const complex_8& s, bool imag, std::string_view failure) {
  if (s.kind == 1 || (s.kind == 3 && !df::knob)) {
    real_8 r;
    r.r = imag ? s.r.imag() : s.r.real();
    r.kind = 1;
    return r;
  }
  if (s.kind != 2 && s.kind != 3) {
    detail::trouble(failure, "s1%kind   ");
    return real_8{};
  }
  const int m0 = df::master;
  real_8 r;
  pt::assp(r);
  if (s.kind == 3) varck1(s);
  const complextaylor& src = s.kind == 2 ? s.t : df::varc1;
  tpsa::equal(r.t, imag ? src.i : src.r);
  df::master = m0;
  return r;
}

tpsa::taylor constant(double v) { return tpsa::dputint0(v, 0); }

}  // namespace

real_8 drealt(const complex_8& s) { return part(s, false, " trouble in drealt "); }
real_8 dimagt(const complex_8& s) { return part(s, true, " trouble in dimagt "); }

complex_8 dcmplxt(const real_8& re, const real_8& im) {
  return pd::binary<complex_8>(
      re, 1, im, 2, " trouble in dcmplxt ", "s1%kind ,s2%kind ", [](double a, double b) { return cplx(a, b); },
      [](tpsa::taylor a, tpsa::taylor b) { return ct::dcmplxt(a, b); },
      [](tpsa::taylor a, double b) { return ct::dcmplxt(a, constant(b)); },
      [](double a, tpsa::taylor b) { return ct::dcmplxt(constant(a), b); });
}

complex_8 cutorder(const complex_8& s, int n) {
  const int m0 = df::master;
  complex_8 r;
  asscp(r);
  dequaldacon(r, 0.0);
  if (s.kind == 2) {
    r.kind = 2;
    ct::equal(r.t, ct::cutorder(s.t, n));
  } else if (s.kind == 1) {
    r.r = n > 0 ? s.r : cplx(0.0, 0.0);
    r.kind = 1;
  }
  df::master = m0;
  return r;
}

void clean_complex_8(const complex_8& s1, complex_8& s2, double prec) {
  complex_8 T;
  allocpoly(T);
  equal(T, s1);
  switch (s1.kind) {
    case 1: {
      const double m = std::sqrt(T.r.real() * T.r.real() + T.r.imag() * T.r.imag());
      if (m < prec) T.r = 0.0;
      break;
    }
    case 2:
      tpsalie_analysis::clean_complextaylor(T.t, T.t, prec);
      break;
    case 3:
      put({" cannot clean a knob "});
      vok_stop("", 601);
    default:
      detail::trouble(" trouble in clean_complex_8 ", "s1%kind   ");
      break;
  }
  equal(s2, T);
  resetpoly0(T);
}

}  // namespace vok::polymorphic_complextaylor
