// Operators of c_taylor with series and scalar operands, the series
// assignment, and the assignments between series and scalars.

#include "vok/complex/c_tpsa_arith.hpp"

#include <array>
#include <cmath>

#include "vok/base/definition.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace cda = vok::c_dabnew;
namespace df = vok::definition;

namespace {

// The engine's exponent arrays have a slot for each of its 100 variables.
constexpr std::array<int, 100> constant_term{};

template <class Fill>
c_taylor scratch_op(Fill fill) {
  c_taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  fill(r.i);
  close_scratch(l0);
  return r;
}

// Operators that compute into c_temp and copy it out; when the engine fails
// inside, the copy does nothing and the temporary stays zero.
template <class Fill>
c_taylor via_temp(Fill fill) {
  return scratch_op([&](int ri) {
    fill(df::c_temp);
    cda::c_dacop(df::c_temp, ri);
  });
}

cplx widen(double x) { return {x, 0.0}; }
cplx widen(int x) { return {static_cast<double>(x), 0.0}; }
cplx widen(float x) { return {static_cast<double>(x), 0.0}; }

// The float operands are refused while c_real_warning is on; an unstable
// engine is tested first, so it never stops the run.
bool float_operand_allowed() {
  if (!cda::c_stable_da) return false;
  if (c_real_warning) c_real_stop();
  return true;
}

// Constant term of s; false (v untouched) when the engine refuses s.
bool constant_of(const c_taylor& s, cplx& v) {
  cplx c{0.0, 0.0};
  cda::c_dapek(s.i, constant_term, c);
  if (!cda::c_stable_da) return false;
  v = c;
  return true;
}

// The reads end a statement as the assignment does.
bool read_constant(const c_taylor& s, cplx& v) {
  if (!cda::c_stable_da) return false;
  c_check_snake();
  return constant_of(s, v);
}

}  // namespace

bool open_scratch(c_taylor& r, int& l0) {
  r.i = 0;
  if (!cda::c_stable_da) return false;
  l0 = df::c_master;
  c_asstaylor(r);
  return true;
}

void close_scratch(int l0) { df::c_master = l0; }

// --- series with series ---------------------------------------------------------

c_taylor add(c_taylor s1, c_taylor s2) {
  return scratch_op([&](int ri) { cda::c_daadd(s1.i, s2.i, ri); });
}
c_taylor subs(c_taylor s1, c_taylor s2) {
  return via_temp([&](int w) { cda::c_dasub(s1.i, s2.i, w); });
}
c_taylor mul(c_taylor s1, c_taylor s2) {
  return via_temp([&](int w) { cda::c_damul(s1.i, s2.i, w); });
}
c_taylor div(c_taylor s1, c_taylor s2) {
  return via_temp([&](int w) { cda::c_dadiv(s1.i, s2.i, w); });
}
c_taylor unarysub(c_taylor s1) {
  return via_temp([&](int w) { cda::c_dacmu(s1.i, cplx{-1.0, 0.0}, w); });
}
c_taylor unaryadd(c_taylor s1) {
  return scratch_op([&](int ri) {
    c_taylor r{ri};
    equal(r, s1);
  });
}

void equal(c_taylor& s2, const c_taylor& s1) {
  if (!cda::c_stable_da) return;
  c_check_snake();
  if (s2.i == 0) c_crap1("EQUAL 1 in tpsa");
  if (s1.i == 0) c_crap1("EQUAL 2");
  cda::c_dacop(s1.i, s2.i);
}

// --- scalar operands ---------------------------------------------------------------

c_taylor cdmulsc(c_taylor s, cplx x) {
  return via_temp([&](int w) { cda::c_dacmu(s.i, x, w); });
}
c_taylor cdscmul(cplx x, c_taylor s) { return cdmulsc(s, x); }
c_taylor cddivsc(c_taylor s, cplx x) {
  return via_temp([&](int w) { cda::c_dacdi(s.i, x, w); });
}
// A zero constant part leaves c_temp unwritten while check_da is off: clear
// it first so the quotient is the zero series, never a stale value.
c_taylor cdscdiv(cplx x, c_taylor s) {
  return via_temp([&](int w) {
    cda::c_dacon(w, cplx{0.0, 0.0});
    cda::c_dadic(s.i, x, w);
  });
}
c_taylor cdaddsc(c_taylor s, cplx x) {
  return via_temp([&](int w) { cda::c_dacad(s.i, x, w); });
}
c_taylor cdscadd(cplx x, c_taylor s) { return cdaddsc(s, x); }
c_taylor cdsubsc(c_taylor s, cplx x) {
  return via_temp([&](int w) { cda::c_dacsu(s.i, x, w); });
}
c_taylor cdscsub(cplx x, c_taylor s) {
  return via_temp([&](int w) { cda::c_dasuc(s.i, x, w); });
}

c_taylor dmulsc(c_taylor s, double x) { return cdmulsc(s, widen(x)); }
c_taylor dscmul(double x, c_taylor s) { return cdmulsc(s, widen(x)); }
c_taylor dscdiv(double x, c_taylor s) { return cdscdiv(widen(x), s); }
c_taylor ddivsc(c_taylor s, double x) { return cddivsc(s, widen(x)); }
c_taylor daddsca(c_taylor s, double x) { return cdaddsc(s, widen(x)); }
c_taylor dscadd(double x, c_taylor s) { return cdaddsc(s, widen(x)); }
c_taylor dsubsc(c_taylor s, double x) { return cdsubsc(s, widen(x)); }
c_taylor dscsub(double x, c_taylor s) { return cdscsub(widen(x), s); }

c_taylor imulsc(c_taylor s, int x) { return cdmulsc(s, widen(x)); }
c_taylor iscmul(int x, c_taylor s) { return cdmulsc(s, widen(x)); }
c_taylor iscdiv(int x, c_taylor s) { return cdscdiv(widen(x), s); }
c_taylor idivsc(c_taylor s, int x) { return cddivsc(s, widen(x)); }
c_taylor iaddsc(c_taylor s, int x) { return cdaddsc(s, widen(x)); }
c_taylor iscadd(int x, c_taylor s) { return cdaddsc(s, widen(x)); }
c_taylor isubsc(c_taylor s, int x) { return cdsubsc(s, widen(x)); }
c_taylor iscsub(int x, c_taylor s) { return cdscsub(widen(x), s); }

c_taylor mulsc(c_taylor s, float x) { return float_operand_allowed() ? cdmulsc(s, widen(x)) : c_taylor{}; }
c_taylor scmul(float x, c_taylor s) { return float_operand_allowed() ? cdmulsc(s, widen(x)) : c_taylor{}; }
c_taylor scdiv(float x, c_taylor s) { return float_operand_allowed() ? cdscdiv(widen(x), s) : c_taylor{}; }
c_taylor divsc(c_taylor s, float x) { return float_operand_allowed() ? cddivsc(s, widen(x)) : c_taylor{}; }
c_taylor addsc(c_taylor s, float x) { return float_operand_allowed() ? cdaddsc(s, widen(x)) : c_taylor{}; }
c_taylor scadd(float x, c_taylor s) { return float_operand_allowed() ? cdaddsc(s, widen(x)) : c_taylor{}; }
c_taylor subsc(c_taylor s, float x) { return float_operand_allowed() ? cdsubsc(s, widen(x)) : c_taylor{}; }
c_taylor scsub(float x, c_taylor s) { return float_operand_allowed() ? cdscsub(widen(x), s) : c_taylor{}; }

// --- assignments, conversions and norms ----------------------------------------
// A source the engine refuses leaves the target as it was.

void equal_c_tayls(c_taylor& s2, const c_taylor& s1) { equal(s2, s1); }

void cdequal(cplx& r, const c_taylor& s) {
  cplx v;
  if (read_constant(s, v)) r = v;
}

void dequal(double& r, const c_taylor& s) {
  cplx v;
  if (read_constant(s, v)) r = v.real();
}

void requal(float& r, const c_taylor& s) {
  if (!cda::c_stable_da) return;
  if (c_real_warning) c_real_stop();
  cplx v;
  if (read_constant(s, v)) r = static_cast<float>(v.real());
}

double daabsequal(const c_taylor& s) {
  cplx v{0.0, 0.0};
  if (!read_constant(s, v)) return 0.0;
  return std::sqrt(v.real() * v.real() + v.imag() * v.imag());
}

void cdequaldacon(c_taylor& s, cplx c) {
  if (!cda::c_stable_da) return;
  if (s.i == 0) c_crap1("DEQUALDACON 1");
  cda::c_dacon(s.i, c);
}

void dequaldacon(c_taylor& s, double r) {
  if (!cda::c_stable_da) return;
  if (s.i == 0) c_crap1("DEQUALDACON 1");
  cda::c_dacon(s.i, widen(r));
}

void dequaldacons(std::span<c_taylor> s, double r) {
  if (!cda::c_stable_da) return;
  if (!s.empty() && s[0].i == 0) c_crap1("DEQUALDACON 1");
  for (c_taylor& e : s) cda::c_dacon(e.i, widen(r));
}

void equaldacon(c_taylor& s, float r) {
  if (!cda::c_stable_da) return;
  if (c_real_warning) c_real_stop();
  if (s.i == 0) c_crap1("EQUALDACON 1");
  dequaldacon(s, static_cast<double>(r));
}

void iequaldacon(c_taylor& s, int n) {
  if (!cda::c_stable_da) return;
  if (s.i == 0) c_crap1("IEQUALDACON 1");
  dequaldacon(s, static_cast<double>(n));
}

double full_abst(const c_taylor& s) {
  if (!cda::c_stable_da) return 0.0;
  double a = 0.0;
  cda::c_daabs(s.i, a);
  return cda::c_stable_da ? a : 0.0;
}

}  // namespace vok::c_tpsa
