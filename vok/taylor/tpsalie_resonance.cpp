// Series, Hamiltonians and fields in the resonance basis: storage,
// conversions and text forms.

#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_impl.hpp"

namespace vok::tpsalie {

namespace pc = vok::precision_constants;
namespace lie = vok::lielib_kolp_vimo;
using namespace detail;

namespace {

// The entry of every conversion: the level above closed, the target tested.
bool convertible(const taylor& first, std::string_view tag) {
  if (!pc::stable_da) return false;
  tpsa::check_snake();
  if (first.i != 0) return true;
  tpsa::crap1(tag);
  return false;
}

}  // namespace

void alloctares(taylorresonance& t) {
  tpsa::allocda(t.cos_part);
  tpsa::allocda(t.sin_part);
}

void killtares(taylorresonance& t) {
  tpsa::killda(t.cos_part);
  tpsa::killda(t.sin_part);
}

void allocpbres(pbresonance& t) {
  allocpb(t.cos_part);
  allocpb(t.sin_part);
  t.factor_order = 0;
}

void killpbres(pbresonance& t) {
  killpb(t.cos_part);
  killpb(t.sin_part);
}

void allocvecres(vecresonance& t) {
  allocvec(t.cos_part);
  allocvec(t.sin_part);
  t.factor_order = 0;
}

void killvecres(vecresonance& t) {
  killvec(t.cos_part);
  killvec(t.sin_part);
}

void resta(taylorresonance& s2, const taylor& s1) {
  if (!convertible(s2.cos_part, "resta 1")) return;
  lie::ctor(s1.i, s2.cos_part.i, s2.sin_part.i);
}

void tares(taylor& s2, const taylorresonance& s1) {
  if (!convertible(s2, "tares 1")) return;
  lie::rtoc(s1.cos_part.i, s1.sin_part.i, s2.i);
}

void respb(pbresonance& s2, const pbfield& s1) {
  if (!convertible(s2.cos_part.hamiltonian, "respb 1")) return;
  lie::ctor(s1.hamiltonian.i, s2.cos_part.hamiltonian.i, s2.sin_part.hamiltonian.i);
  s2.factor_order = s2.cos_part.factor_order = s2.sin_part.factor_order = s1.factor_order;
}

void pbres(pbfield& s2, const pbresonance& s1) {
  if (!convertible(s2.hamiltonian, "respb 1")) return;
  lie::rtoc(s1.cos_part.hamiltonian.i, s1.sin_part.hamiltonian.i, s2.hamiltonian.i);
  s2.factor_order = s1.factor_order;
}

void resovec(vecresonance& s2, const vecfield& s1) {
  if (!convertible(s2.cos_part.component[1], "resovec 1")) return;
  lie::ctorflo(handles(s1).view(), handles(s2.cos_part).view(), handles(s2.sin_part).view());
  s2.factor_order = s2.cos_part.factor_order = s2.sin_part.factor_order = s1.factor_order;
}

void vecreso(vecfield& s2, const vecresonance& s1) {
  if (!convertible(s2.component[1], "vecreso 1")) return;
  lie::rtocflo(handles(s1.cos_part).view(), handles(s1.sin_part).view(), handles(s2).view());
  s2.factor_order = s1.factor_order;
}

void daprintvecres(const vecresonance& s, std::optional<int> unit, std::optional<double> prec) {
  daprintvec(s.cos_part, unit, prec);
  daprintvec(s.sin_part, unit, prec);
}

bool dareadvecres(vecresonance& s, int unit) { return dareadvec(s.cos_part, unit) && dareadvec(s.sin_part, unit); }

void daprintpbres(const pbresonance& s, std::optional<int> unit, std::optional<double> prec) {
  daprintpb(s.cos_part, unit, prec);
  daprintpb(s.sin_part, unit, prec);
}

bool dareadpbres(pbresonance& s, int unit) { return dareapb(s.cos_part, unit) && dareapb(s.sin_part, unit); }

}  // namespace vok::tpsalie
