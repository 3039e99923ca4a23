// Partial extraction of c_taylor by exponents, and the filters it hands to
// the engine.

#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_parts_traits.hpp"
#include "vok/taylor/tpsa.hpp"

namespace vok::c_tpsa {

cplx filter(std::span<const int> e) { return c_tpsa_parts::filter(e); }

cplx c_filter_part(std::span<const int> e) { return c_tpsa_parts::filter_part(e); }

c_taylor getintnd2(c_taylor s, std::span<const int> p) { return c_tpsa_parts::getintnd2(s, p); }

c_taylor getcharnd2(c_taylor s, std::string_view p) { return c_tpsa_parts::getcharnd2(s, p, tpsa::charint); }

c_taylor getintnd2s(c_taylor s, std::span<const int> p) { return c_tpsa_parts::getintnd2s(s, p); }

c_taylor getcharnd2s(c_taylor s, std::string_view p) { return c_tpsa_parts::getcharnd2s(s, p, tpsa::charint); }

c_taylor getintk(c_taylor s, int k) { return c_tpsa_parts::getintk(s, k); }

c_taylor getintnd2t(c_taylor s, const exponent_window& w) {
  return c_tpsa_parts::getintnd2t(s, w.exponents, w.first, w.last);
}

}  // namespace vok::c_tpsa
