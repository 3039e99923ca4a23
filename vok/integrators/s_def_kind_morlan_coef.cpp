// Exact sector bend: the kind object's owned fields and its curved-multipole
// coefficient arrays.

#include "vok/integrators/s_def_kind_morlan_impl.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void release(sim_utils::bounded_array<T>& a) {
  if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::resetpolyn0(a.v);
  a = {};
}

template <class T>
void zero_morlan(morlan_g<T>& el, int code) {
  if (code == 0) {
    el.driftkick.reset();
    el.kick_spacing.reset();
    for (auto* a : {&el.bx_coef, &el.by_coef, &el.ae, &el.be, &el.ex_coef, &el.ey_coef, &el.epot_coef, &el.bpot_coef})
      *a = {};
  } else if (code == -1) {
    el.kick_spacing.reset();
    release(el.bx_coef);
    release(el.by_coef);
    el.driftkick.reset();
    if (el.ex_coef.allocated)
      for (auto* a : {&el.ex_coef, &el.ey_coef, &el.epot_coef, &el.ae, &el.be, &el.bpot_coef}) release(*a);
  }
}

template <class T>
std::array<sim_utils::bounded_array<T>*, 8> owned_arrays(morlan_g<T>& el) {
  return {&el.ex_coef, &el.ey_coef, &el.epot_coef, &el.ae, &el.be, &el.bx_coef, &el.by_coef, &el.bpot_coef};
}

}  // namespace

void zeror_morlan(MORLAN& el, int code) { zero_morlan(el, code); }
void zerop_morlan(MORLANP& el, int code) { zero_morlan(el, code); }

void allocmorlan(MORLANP& el) {
  for (auto* a : owned_arrays(el)) polymorphic_taylor::allocpolyn(a->v);
}
void killmorlan(MORLANP& el) {
  for (auto* a : owned_arrays(el)) polymorphic_taylor::resetpolyn0(a->v);
}

template void curved_coefficients<double>(MORLAN&, bool, bool);
template void curved_coefficients<real_8>(MORLANP&, bool, bool);

void getaeber(MORLAN& t) { curved_coefficients(t, true, false); }
void getaebep(MORLANP& t) { curved_coefficients(t, true, false); }
void getanbnr(MORLAN& t) { curved_coefficients(t, false, true); }
void getanbnp(MORLANP& t) { curved_coefficients(t, false, true); }

}  // namespace vok::s_def_kind
