// Electric septum: exact motion in a uniform transverse electric field.

#include "vok/integrators/s_def_kind_septum_impl.hpp"

namespace vok::s_def_kind {

template void sep_step<double>(const ESEPTUM&, vec6<double>&, const internal_state&, int, mid_orbit*);
template void sep_step<real_8>(const ESEPTUMP&, vec6<real_8>&, const internal_state&, int, mid_orbit*);
template void electric_field_septum<double>(const ESEPTUM&, std::array<double, 3>&, double&, const vec6<double>&);
template void electric_field_septum<real_8>(const ESEPTUMP&, std::array<real_8, 3>&, real_8&, const vec6<real_8>&);

void sepr(const ESEPTUM& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid) {
  sep_step(el, x, k, i, mid);
}
void sepp(const ESEPTUMP& el, vec6<real_8>& x, const internal_state& k, int i) { sep_step(el, x, k, i); }
void sympsepr(const ESEPTUM& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) xmidr(*mid, x, 0);
  for (int i = 1; i <= el.p->nst; ++i) sep_step(el, x, k, i, mid);
  if (mid) xmidr(*mid, x, 1);
}
void sympsepp(const ESEPTUMP& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) sep_step(el, x, k, i);
}
void electric_field_septumr(const ESEPTUM& el, std::array<double, 3>& e, double& phi, const vec6<double>& x) {
  electric_field_septum(el, e, phi, x);
}
void electric_field_septump(const ESEPTUMP& el, std::array<real_8, 3>& e, real_8& phi, const vec6<real_8>& x) {
  electric_field_septum(el, e, phi, x);
}

}  // namespace vok::s_def_kind
