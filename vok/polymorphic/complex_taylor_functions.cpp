// The complex pair series' powers, roots, logarithm and exponential (one
// nilpotent-series kernel shared with the reciprocal), and the trigonometric,
// hyperbolic and inverse functions by their exponential and logarithm
// identities.

#include <array>
#include <cmath>
#include <utility>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/complex_taylor_impl.hpp"
#include "vok/polymorphic/complex_taylor_kernel.hpp"
#include "vok/polymorphic/complex_value.hpp"

namespace vok::complex_taylor {

namespace da = vok::dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
using detail::scratch;
using detail::work_pair;
using tpsa::taylor;

namespace detail {

namespace {

// Engine vectors of the kernel, given back on every way out.
struct work_vectors {
  std::array<taylor, 10> v{};
  work_vectors() {
    for (taylor& t : v) tpsa::allocda(t);
  }
  ~work_vectors() {
    for (taylor& t : v) tpsa::killda(t);
  }
  work_vectors(const work_vectors&) = delete;
  work_vectors& operator=(const work_vectors&) = delete;
};

constexpr std::string_view inv_text = "l_complex_taylor inv : constant part 0 Not defined in inv of complex_taylor ";
constexpr std::string_view log_text =
    "l_complex_taylor logtpsa : constant part 0 Not defined in logtpsa of complex_taylor ";

}  // namespace

// Summation: SS_1 = m_1 S, SS_k = m_k (SS_{k-1} S), sum = a0 + sum_k w_k SS_k,
// with inv: S = 1 - s1/z0, m = w = 1, a0 = 1, then times 1/z0;
//      log: S = s1/z0 - 1, m_1 = 1, m_k = -1, w_k = 1/k, a0 = 0, then + log z0;
//      exp: S = s1 - z0, m_k = 1/k, w = 1, a0 = 1, then times exp z0.
// Each step of the sum costs the four engine products of one pair product.
void nilpotent_kernel(series_fn f, const complextaylor& s1, complextaylor& s2) {
  const cplx z0{tpsa::getchar(s1.r, "0"), tpsa::getchar(s1.i, "0")};
  cplx c{1.0, 0.0};
  if (f != series_fn::exp) {
    c = textbook_div(cplx(1.0, 0.0), z0);
    if (!std::isfinite(c.real()) || !std::isfinite(c.imag())) {
      domain_error(f == series_fn::inv ? inv_text : log_text);
      return;
    }
  }
  if (!pc::stable_da) return;
  work_vectors w;
  int Sr = w.v[0].i, Si = w.v[1].i, Pr = w.v[2].i, Pi = w.v[3].i;  // S and its current power
  int Qr = w.v[4].i, Qi = w.v[5].i, u1 = w.v[6].i, u2 = w.v[7].i;  // next power, products
  const int Rr = w.v[8].i, Ri = w.v[9].i;                           // the sum; s2 only at the end
  const int ar = s1.r.i, ai = s1.i.i;
  if (f == series_fn::exp) {
    da::dacad(ar, -z0.real(), Sr);
    da::dacad(ai, -z0.imag(), Si);
  } else {
    // c s1 - 1; the reciprocal's S is its negative.
    da::dalin(ar, c.real(), ai, -c.imag(), Sr);
    da::dalin(ai, c.real(), ar, c.imag(), Si);
    if (f == series_fn::inv) {
      da::dasuc(Sr, 1.0, Sr);
      da::dacmu(Si, -1.0, Si);
    } else {
      da::dacsu(Sr, 1.0, Sr);
    }
  }
  da::dacon(Rr, f == series_fn::log ? 0.0 : 1.0);
  da::dacon(Ri, 0.0);
  for (int k = 1; k <= no; ++k) {
    if (k == 1) {
      da::dacop(Sr, Pr);
      da::dacop(Si, Pi);
    } else {
      da::damul(Pr, Sr, u1);
      da::damul(Pi, Si, u2);
      da::dasub(u1, u2, Qr);
      da::damul(Pr, Si, u1);
      da::damul(Pi, Sr, u2);
      da::daadd(u1, u2, Qi);
      std::swap(Pr, Qr);
      std::swap(Pi, Qi);
      if (f == series_fn::log) {
        da::dacmu(Pr, -1.0, Pr);
        da::dacmu(Pi, -1.0, Pi);
      }
    }
    if (f == series_fn::exp) {
      da::dacmu(Pr, 1.0 / k, Pr);
      da::dacmu(Pi, 1.0 / k, Pi);
    }
    if (f == series_fn::log) {
      da::dalin(Rr, 1.0, Pr, 1.0 / k, Rr);
      da::dalin(Ri, 1.0, Pi, 1.0 / k, Ri);
    } else {
      da::daadd(Rr, Pr, Rr);
      da::daadd(Ri, Pi, Ri);
    }
  }
  if (f == series_fn::log) {
    const cplx l = std::log(z0);
    da::dacad(Rr, l.real(), s2.r.i);
    da::dacad(Ri, l.imag(), s2.i.i);
    return;
  }
  const cplx e = f == series_fn::exp ? std::exp(z0) : c;
  da::dalin(Rr, e.real(), Ri, -e.imag(), s2.r.i);
  da::dalin(Ri, e.real(), Rr, e.imag(), s2.i.i);
}

}  // namespace detail

// --- powers, logarithm, exponential ------------------------------------------------

complextaylor pow(const complextaylor& s1, int n) {
  return scratch([&](complextaylor& r) {
    work_pair temp;
    dequaldacon(temp.p, 1.0);
    const int m = n < 0 ? -n : n;
    for (int k = 1; k <= m; ++k) equal(temp.p, mul(temp.p, s1));
    if (n < 0) equal(temp.p, dscdiv(1.0, temp.p));
    equal(r, temp.p);
  });
}

complextaylor powr8(const complextaylor& s1, double r) {
  return scratch([&](complextaylor& res) {
    work_pair temp;
    equal(temp.p, logtpsat(s1));
    equal(temp.p, dscmul(r, temp.p));
    equal(temp.p, exptpsat(temp.p));
    equal(res, temp.p);
  });
}

complextaylor powr(const complextaylor& s1, float r) {
  detail::single_precision_check();
  return scratch([&](complextaylor& res) {
    work_pair temp;
    equal(temp.p, logtpsat(s1));
    equal(temp.p, scmul(r, temp.p));
    equal(temp.p, exptpsat(temp.p));
    equal(res, temp.p);
  });
}

void logtpsa(const complextaylor& s1, complextaylor& s2) { detail::nilpotent_kernel(detail::series_fn::log, s1, s2); }
void exptpsa(const complextaylor& s1, complextaylor& s2) { detail::nilpotent_kernel(detail::series_fn::exp, s1, s2); }

complextaylor logtpsat(const complextaylor& s1) {
  return scratch([&](complextaylor& r) { logtpsa(s1, r); });
}

complextaylor exptpsat(const complextaylor& s1) {
  return scratch([&](complextaylor& r) { exptpsa(s1, r); });
}

complextaylor dsqrtt(const complextaylor& s1) {
  return scratch([&](complextaylor& r) { equal(r, powr8(s1, 0.5)); });
}

// --- trigonometric and hyperbolic ------------------------------------------------------

namespace {

const cplx I{0.0, 1.0};
const cplx over_I{0.0, -1.0};

// e^{w} + e^{-w} or e^{w} - e^{-w}, each exponential computed afresh.
void exp_pair(const complextaylor& w, bool plus, complextaylor& r) {
  equal(r, exptpsat(w));
  if (plus) equal(r, add(r, exptpsat(unarysub(w))));
  else equal(r, subs(r, exptpsat(unarysub(w))));
}

}  // namespace

complextaylor dcost(const complextaylor& z) {
  return scratch([&](complextaylor& r) {
    exp_pair(cscmul(I, z), true, r);
    equal(r, dscmul(0.5, r));
  });
}

complextaylor dsint(const complextaylor& z) {
  return scratch([&](complextaylor& r) {
    exp_pair(cscmul(I, z), false, r);
    equal(r, cscmul(over_I, dscmul(0.5, r)));
  });
}

complextaylor tant(const complextaylor& z) {
  return scratch([&](complextaylor& r) {
    work_pair temp;
    exp_pair(cscmul(I, z), false, temp.p);
    exp_pair(cscmul(I, z), true, r);
    equal(r, cscmul(over_I, div(temp.p, r)));
  });
}

complextaylor dcosht(const complextaylor& z) {
  return scratch([&](complextaylor& r) {
    exp_pair(z, true, r);
    equal(r, dscmul(0.5, r));
  });
}

complextaylor dsinht(const complextaylor& z) {
  return scratch([&](complextaylor& r) {
    exp_pair(z, false, r);
    equal(r, dscmul(0.5, r));
  });
}

complextaylor dtanht(const complextaylor& z) {
  return scratch([&](complextaylor& r) {
    work_pair temp;
    exp_pair(z, false, temp.p);
    exp_pair(z, true, r);
    equal(r, div(temp.p, r));
  });
}

// --- inverse functions -------------------------------------------------------------------

complextaylor datant(const complextaylor& z) {
  return scratch([&](complextaylor& r) {
    work_pair temp;
    equal(temp.p, dscadd(1.0, cscmul(I, z)));
    equal(temp.p, div(temp.p, dscsub(1.0, cscmul(I, z))));
    equal(temp.p, logtpsat(temp.p));
    equal(r, cscmul(over_I, dscmul(0.5, temp.p)));
  });
}

namespace {

// -I log(a z + b I sqrt(1 - z^2)): arcsine with (I, 1), arccosine with (1, I).
void inverse_trig(const complextaylor& z, bool arcsine, complextaylor& r) {
  work_pair temp;
  equal(temp.p, dscsub(1.0, pow(z, 2)));
  equal(temp.p, powr8(temp.p, 0.5));
  if (arcsine) equal(temp.p, add(cscmul(I, z), temp.p));
  else equal(temp.p, add(z, cscmul(I, temp.p)));
  equal(r, unarysub(cscmul(I, logtpsat(temp.p))));
}

// The real-series forms: x as the real series of a pair, the pair function,
// its real series back.
enum class real_form { atan, asin, acos };

taylor through_pair(const taylor& x, real_form f) {
  const int m0 = df::master;
  taylor result;
  tpsa::asstaylor(result);
  work_pair temp;
  const auto domain = [&](const taylor& t, std::string_view text) {
    if (tpsa::daabsequal(t) > 1.0) {
      result.i = 0;
      detail::domain_error(text);
    }
  };
  if (f == real_form::acos)
    domain(x, "l_complex_taylor dacostt : abs(x)>1 Not defined in dacostt of complex_taylor ");
  tpsa::equal(temp.p.r, x);
  if (f == real_form::asin)
    domain(temp.p.r, "l_complex_taylor dasintt : abs(x)>1 Not defined in dasintt of complex_taylor ");
  if (result.i != 0) {
    if (f == real_form::atan) equal(temp.p, datant(temp.p));
    else if (f == real_form::asin) equal(temp.p, dasint(temp.p));
    else equal(temp.p, dacost(temp.p));
    tpsa::equal(result, temp.p.r);
  }
  df::master = m0;
  return result;
}

}  // namespace

complextaylor dasint(const complextaylor& z) {
  return scratch([&](complextaylor& r) { inverse_trig(z, true, r); });
}

complextaylor dacost(const complextaylor& z) {
  return scratch([&](complextaylor& r) { inverse_trig(z, false, r); });
}

taylor datantt(const taylor& x) { return through_pair(x, real_form::atan); }
taylor dasintt(const taylor& x) { return through_pair(x, real_form::asin); }
taylor dacostt(const taylor& x) { return through_pair(x, real_form::acos); }

}  // namespace vok::complex_taylor
