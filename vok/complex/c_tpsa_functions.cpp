// Elementary functions of c_taylor and its integer powers.

#include <array>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace cda = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

namespace {

// One engine function into c_temp, then copied; the engine calls are made
// even when the take has brought it down, and then do nothing.
c_taylor engine_function(std::string_view code, c_taylor s) {
  c_taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  cda::c_dafun(code, s.i, df::c_temp);
  cda::c_dacop(df::c_temp, r.i);
  close_scratch(l0);
  return r;
}

}  // namespace

c_taylor dexpt(c_taylor s) { return engine_function("EXP ", s); }
c_taylor c_logt(c_taylor s) { return engine_function("LOG ", s); }
c_taylor dsint(c_taylor s) { return engine_function("SIN ", s); }
c_taylor dcost(c_taylor s) { return engine_function("COS ", s); }
c_taylor sqrtt(c_taylor s) { return engine_function("SQRT", s); }

c_taylor dtant(c_taylor s) {
  c_taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  cda::c_dafun("SIN ", s.i, df::c_temp);
  cda::c_dacop(df::c_temp, r.i);
  cda::c_dafun("COS ", s.i, df::c_temp);
  cda::c_dadiv(r.i, df::c_temp, r.i);
  close_scratch(l0);
  return r;
}

c_taylor pow(c_taylor s, int n) {
  c_taylor r;
  int l0 = 0;
  if (!open_scratch(r, l0)) return r;
  cda::c_dacon(df::c_temp, cplx{1.0, 0.0});
  // |n| without overflow at the most negative int.
  const long long m = n < 0 ? -static_cast<long long>(n) : n;
  for (long long k = 0; k < m; ++k) cda::c_damul(df::c_temp, s.i, df::c_temp);
  if (n < 0) {
    constexpr std::array<int, 100> constant_term{};
    cplx c0{0.0, 0.0};
    cda::c_dapek(df::c_temp, constant_term, c0);
    // The engine's quotient would keep s^|n| here while check_da is off:
    // no reciprocal exists, so the result stays the zero series.
    if (c0 == cplx{0.0, 0.0} && !pc::check_da) {
      close_scratch(l0);
      return r;
    }
    cda::c_dadic(df::c_temp, cplx{1.0, 0.0}, df::c_temp);
  }
  cda::c_dacop(df::c_temp, r.i);
  close_scratch(l0);
  return r;
}

}  // namespace vok::c_tpsa
