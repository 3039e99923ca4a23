// Exact sector bend: body maps, fields, kick, Runge-Kutta steps and the
// integration step, on reals and real_8.

#include "vok/integrators/s_def_kind_morlan_impl.hpp"

namespace vok::s_def_kind {

template void ssec<double>(const MORLAN&, const double&, double, vec6<double>&, const internal_state&);
template void ssec<real_8>(const MORLANP&, const real_8&, double, vec6<real_8>&, const internal_state&);
template void sprot<double>(const MORLAN&, const double&, double, vec6<double>&, const internal_state&);
template void sprot<real_8>(const MORLANP&, const real_8&, double, vec6<real_8>&, const internal_state&);
template void spar<double>(const MORLAN&, const double&, double, vec6<double>&, const internal_state&);
template void spar<real_8>(const MORLANP&, const real_8&, double, vec6<real_8>&, const internal_state&);
template void getelectric<double>(const MORLAN&, std::array<double, 3>&, double&, std::array<double, 3>&, double&,
                                  const vec6<double>&, bool);
template void getelectric<real_8>(const MORLANP&, std::array<real_8, 3>&, real_8&, std::array<real_8, 3>&, real_8&,
                                  const vec6<real_8>&, bool);
template void getmagnetic<double>(const MORLAN&, std::array<double, 3>&, const vec6<double>&);
template void getmagnetic<real_8>(const MORLANP&, std::array<real_8, 3>&, const vec6<real_8>&);
template void feval_morlan<double>(const vec6<double>&, const internal_state&, vec6<double>&, const MORLAN&);
template void feval_morlan<real_8>(const vec6<real_8>&, const internal_state&, vec6<real_8>&, const MORLANP&);
template void skick<double>(const MORLAN&, const double&, vec6<double>&, const std::array<double, 3>*);
template void skick<real_8>(const MORLANP&, const real_8&, vec6<real_8>&, const std::array<real_8, 3>*);
template void step_morlan<double>(const MORLAN&, vec6<double>&, const internal_state&, int);
template void step_morlan<real_8>(const MORLANP&, vec6<real_8>&, const internal_state&, int);

void ssecr(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k) { ssec(el, h, ld, x, k); }
void ssecp(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k) {
  ssec(el, h, ld, x, k);
}
void sprotr(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k) { sprot(el, h, ld, x, k); }
void sprotp(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k) {
  sprot(el, h, ld, x, k);
}
void sparr(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k) { spar(el, h, ld, x, k); }
void sparp(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k) {
  spar(el, h, ld, x, k);
}
void ssech1r(const MORLAN& el, double h, double ld, vec6<double>& x, const internal_state& k) {
  if (el.driftkick.value_or(true)) sprot(el, h, ld, x, k);
  else ssec(el, h, ld, x, k);
}
void ssech1p(const MORLANP& el, const real_8& h, double ld, vec6<real_8>& x, const internal_state& k) {
  if (el.driftkick.value_or(true)) sprot(el, h, ld, x, k);
  else ssec(el, h, ld, x, k);
}

void getelectricr(const MORLAN& el, std::array<double, 3>& E, double& phi, std::array<double, 3>& B, double& VM,
                  const vec6<double>& x, std::optional<bool> kick) {
  getelectric(el, E, phi, B, VM, x, kick.value_or(false));
}
void getelectricp(const MORLANP& el, std::array<real_8, 3>& E, real_8& phi, std::array<real_8, 3>& B, real_8& VM,
                  const vec6<real_8>& x, std::optional<bool> kick) {
  getelectric(el, E, phi, B, VM, x, kick.value_or(false));
}
void getmagneticr(const MORLAN& el, std::array<double, 3>& B, const vec6<double>& x) { getmagnetic(el, B, x); }
void getmagneticp(const MORLANP& el, std::array<real_8, 3>& B, const vec6<real_8>& x) { getmagnetic(el, B, x); }
void feval_morlanr(const vec6<double>& x, const internal_state& k, vec6<double>& f, const MORLAN& el) {
  feval_morlan(x, k, f, el);
}
void feval_morlanp(const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f, const MORLANP& el) {
  feval_morlan(x, k, f, el);
}

namespace {
template <int order, class T>
void rk_morlan(const T& h, const morlan_g<T>& el, vec6<T>& y, const internal_state& k) {
  rk_step<order>(h, y, [&](const vec6<T>& a, vec6<T>& f) { feval_morlan(a, k, f, el); });
}
}  // namespace

void rk2_morlanr(double h, const MORLAN& el, vec6<double>& y, const internal_state& k) { rk_morlan<2>(h, el, y, k); }
void rk4_morlanr(double h, const MORLAN& el, vec6<double>& y, const internal_state& k) { rk_morlan<4>(h, el, y, k); }
void rk6_morlanr(double h, const MORLAN& el, vec6<double>& y, const internal_state& k) { rk_morlan<6>(h, el, y, k); }
void rk2_morlanp(const real_8& h, const MORLANP& el, vec6<real_8>& y, const internal_state& k) {
  rk_morlan<2>(h, el, y, k);
}
void rk4_morlanp(const real_8& h, const MORLANP& el, vec6<real_8>& y, const internal_state& k) {
  rk_morlan<4>(h, el, y, k);
}
void rk6_morlanp(const real_8& h, const MORLANP& el, vec6<real_8>& y, const internal_state& k) {
  rk_morlan<6>(h, el, y, k);
}

void skickr(const MORLAN& el, double h, vec6<double>& x) { skick(el, h, x); }
void skickp(const MORLANP& el, const real_8& h, vec6<real_8>& x) { skick(el, h, x); }

void inter_morlan(const MORLAN& el, vec6<double>& x, const internal_state& k, int i) { step_morlan(el, x, k, i); }
void intep_morlan(const MORLANP& el, vec6<real_8>& x, const internal_state& k, int i) { step_morlan(el, x, k, i); }

}  // namespace vok::s_def_kind

namespace vok::s_def_kind {

template void fringe_morlan<double>(const MORLAN&, vec6<double>&, const internal_state&, int);
template void fringe_morlan<real_8>(const MORLANP&, vec6<real_8>&, const internal_state&, int);

void fringe_morlanr(const MORLAN& el, vec6<double>& x, const internal_state& k, int j) { fringe_morlan(el, x, k, j); }
void fringe_morlanp(const MORLANP& el, vec6<real_8>& x, const internal_state& k, int j) { fringe_morlan(el, x, k, j); }

namespace {
template <class T>
void wedge_of_morlan(double a, vec6<T>& x, const internal_state& k, const morlan_g<T>& el) {
  typename num_forms::num<T>::local zero;
  const T* b1 = morlan_detail::entry(el.bn, 1);
  wedge(a, x, k, *el.p, b1 ? *b1 : zero.v);
}
}  // namespace

void wedge_of(double a, vec6<double>& x, const internal_state& k, const MORLAN& el) { wedge_of_morlan(a, x, k, el); }
void wedge_of(double a, vec6<real_8>& x, const internal_state& k, const MORLANP& el) { wedge_of_morlan(a, x, k, el); }

void sinter(const MORLAN& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  morlan_body(el, x, k);
}
void sintep(MORLANP& el, vec6<real_8>& x, const internal_state& k) {
  potknob_bracket b(el);
  morlan_body(el, x, k);
}
void ssympintr(const MORLAN& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  fringe_morlan(el, x, k, 1);
  morlan_body(el, x, k);
  fringe_morlan(el, x, k, 2);
}
void ssympintp(MORLANP& el, vec6<real_8>& x, const internal_state& k) {
  fringe_morlan(el, x, k, 1);
  {
    potknob_bracket b(el);
    morlan_body(el, x, k);
  }
  fringe_morlan(el, x, k, 2);
}

}  // namespace vok::s_def_kind
