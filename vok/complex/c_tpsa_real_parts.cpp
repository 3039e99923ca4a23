// Real and imaginary parts of c_taylor and the series of its moduli.

#include <array>
#include <cmath>

#include "vok/base/definition.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_parts_traits.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace cda = vok::c_dabnew;
namespace df = vok::definition;

namespace {

// w = the terms of s with coefficients part(c). The terms stay distinct, so
// they are written straight into w; the engine drops those under its
// threshold, and the caller's copy cuts at its truncation order, as a sum of
// monomials would.
template <class Part>
void map_terms(const c_taylor& s, int w, Part part) {
  cda::c_dacon(w, cplx{0.0, 0.0});
  if (!cda::c_stable_da) return;
  int n = 0;
  c_tpsa_layer::dacycle(s.i, n);
  series_parts::exps_t e{};
  for (int k = 1; k <= n && cda::c_stable_da; ++k) {
    cplx c{0.0, 0.0};
    c_tpsa_layer::dacycle(s.i, k, c, e);
    cda::c_dapok(w, e, part(c));
  }
}

template <class Part>
c_taylor part_series(c_taylor s, Part part) {
  return c_tpsa_parts::scratch_op([&](c_taylor& r) {
    if (s.i == 0) c_crap1("EQUAL 2");
    map_terms(s, df::c_temp, part);
    cda::c_dacop(df::c_temp, r.i);
  });
}

}  // namespace

c_taylor c_real(c_taylor s) {
  return part_series(s, [](cplx c) { return cplx{c.real(), 0.0}; });
}

c_taylor c_aimag(c_taylor s) {
  return part_series(s, [](cplx c) { return cplx{c.imag(), 0.0}; });
}

void c_norm(const c_taylor& s, c_taylor& t, double h) {
  c_tpsa_parts::work w;
  if (cda::c_stable_da) dequaldacon(w.s, 0.0);
  map_terms(s, w.s.i, [h](cplx c) {
    const double m = std::sqrt(c.real() * c.real() + c.imag() * c.imag());
    return cplx{m > h ? m : 0.0, 0.0};
  });
  if (cda::c_stable_da) equal(t, w.s);
}

}  // namespace vok::c_tpsa
