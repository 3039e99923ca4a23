// Solenoid kind: exact solenoid maps around multipole kicks, methods 2, 4, 6.

#include "vok/integrators/s_def_kind_solenoid_impl.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void release_own(std::optional<T>& v) {
  if constexpr (std::is_same_v<T, real_8>) {
    if (v) polymorphic_taylor::k_opt(*v);
  }
  v.reset();
}

template <class T>
void zero_sol5(sol5_g<T>& el, int code) {
  if (code == 0) {
    el.dx.reset();
    el.dy.reset();
    el.pitch_x.reset();
    el.pitch_y.reset();
  } else if (code == -1) {
    release_own(el.dx);
    release_own(el.dy);
    release_own(el.pitch_x);
    release_own(el.pitch_y);
  }
}

}  // namespace

template void kick_sol<double>(const SOL5&, const double&, vec6<double>&, const internal_state&);
template void kick_sol<real_8>(const SOL5P&, const real_8&, vec6<real_8>&, const internal_state&);
template void kickmul<double>(const SOL5&, const double&, vec6<double>&);
template void kickmul<real_8>(const SOL5P&, const real_8&, vec6<real_8>&);
template void getmulb_sol<double>(const SOL5&, std::array<double, 3>&, const vec6<double>&);
template void getmulb_sol<real_8>(const SOL5P&, std::array<real_8, 3>&, const vec6<real_8>&);
template void step_sol5<double>(const SOL5&, vec6<double>&, const internal_state&);
template void step_sol5<real_8>(const SOL5P&, vec6<real_8>&, const internal_state&);

void kick_solr(const SOL5& el, double h, vec6<double>& x, const internal_state& k) { kick_sol(el, h, x, k); }
void kick_solp(const SOL5P& el, const real_8& h, vec6<real_8>& x, const internal_state& k) { kick_sol(el, h, x, k); }
void kickmulr(const SOL5& el, double h, vec6<double>& x) { kickmul(el, h, x); }
void kickmulp(const SOL5P& el, const real_8& h, vec6<real_8>& x) { kickmul(el, h, x); }
void getmulb_solr(const SOL5& el, std::array<double, 3>& b, const vec6<double>& x) { getmulb_sol(el, b, x); }
void getmulb_solp(const SOL5P& el, std::array<real_8, 3>& b, const vec6<real_8>& x) { getmulb_sol(el, b, x); }
void inter_sol5(const SOL5& el, vec6<double>& x, const internal_state& k) { step_sol5(el, x, k); }
void intep_sol5(const SOL5P& el, vec6<real_8>& x, const internal_state& k) { step_sol5(el, x, k); }

void intesolr(const SOL5& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  body_sol5(el, x, k);
}
void intesolp(const SOL5P& el, vec6<real_8>& x, const internal_state& k) { body_sol5(el, x, k); }
void sympintsolr(const SOL5& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  element_sol5(el, x, k);
}
void sympintsolp(const SOL5P& el, vec6<real_8>& x, const internal_state& k) { element_sol5(el, x, k); }

void zeror_sol5(SOL5& el, int code) { zero_sol5(el, code); }
void zerop_sol5(SOL5P& el, int code) { zero_sol5(el, code); }

}  // namespace vok::s_def_kind
