// Cleaning of small coefficients from series and from the series of the
// map records, on the walk written once for the real and complex layers.

#include <span>

#include "vok/taylor/tpsa_parts_traits.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsa {

namespace {
// The terms are judged by their bare coefficients: no weighing point.
struct no_point {
  std::array<double, 1> x{};
};
}  // namespace

void clean_taylor(const taylor& s1, taylor& s2, double prec) {
  tpsa_parts::clean_taylor(s1, s2, prec, static_cast<const no_point*>(nullptr));
}

}  // namespace vok::tpsa

namespace vok::tpsalie_analysis {

using tpsalie::detail::comps;

namespace {

// Series k of the source into series k of the target, as many as the source
// holds.
void clean_series(std::span<const taylor> from, std::span<taylor> to, double prec) {
  for (std::size_t k = 0; k < from.size(); ++k) tpsa::clean_taylor(from[k], to[k], prec);
}

template <class R>
void clean_record(const R& s1, R& s2, double prec) {
  clean_series(comps(s1), comps(s2), prec);
}

}  // namespace

void clean_complextaylor(const complex_taylor::complextaylor& s1, complex_taylor::complextaylor& s2,
                         double prec) {
  tpsa::clean_taylor(s1.r, s2.r, prec);
  tpsa::clean_taylor(s1.i, s2.i, prec);
}

void clean_damap(const damap& s1, damap& s2, double prec) { clean_record(s1, s2, prec); }
void clean_vecfield(const vecfield& s1, vecfield& s2, double prec) { clean_record(s1, s2, prec); }
void clean_pbfield(const pbfield& s1, pbfield& s2, double prec) { clean_record(s1, s2, prec); }

void clean_gmap(const tpsalie::gmap& s1, tpsalie::gmap& s2, double prec) {
  // By the source's count, whatever the target's.
  const std::span<const taylor> from = comps(s1);
  clean_series(from, std::span<taylor>(s2.component).subspan(1, from.size()), prec);
}

void clean_onelieexponent(const onelieexponent& s1, onelieexponent& s2, double prec) {
  clean_record(s1.vector, s2.vector, prec);
  clean_record(s1.pb, s2.pb, prec);
}

void clean_pbresonance(const tpsalie::pbresonance& s1, tpsalie::pbresonance& s2, double prec) {
  clean_record(s1.cos_part, s2.cos_part, prec);
  clean_record(s1.sin_part, s2.sin_part, prec);
}

void clean_vecresonance(const tpsalie::vecresonance& s1, tpsalie::vecresonance& s2, double prec) {
  clean_record(s1.cos_part, s2.cos_part, prec);
  clean_record(s1.sin_part, s2.sin_part, prec);
}

}  // namespace vok::tpsalie_analysis
