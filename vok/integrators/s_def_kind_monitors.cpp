// Monitors and collimators: field-free steps of two half drifts, with a
// reading or an aperture test between them.

#include <type_traits>

#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/tracking/s_status_aperture.hpp"

namespace vok::s_def_kind {

namespace {

namespace pc = precision_constants;

// One half drift of step length (l / 2) / nst.
template <class T, class K>
void half_drift(const K& el, vec6<T>& x, const internal_state& k) {
  using N = num_forms::num<T>;
  const magnet_chart& p = *el.p;
  typename N::local h;
  N::set(h.v, *el.l / 2.0 / static_cast<double>(p.nst));
  drift(h.v, p.ld / (2.0 * p.nst), *p.beta0, k, p.exact, k.time, x);
}

template <class T>
void store(mid_orbit* mid, const vec6<T>& x, int i) {
  if constexpr (std::is_same_v<T, double>) {
    if (mid) xmidr(*mid, x, i);
  }
}

// The collimator step; `centre` is called where the elliptical one records.
template <class T, class K, class Centre>
void collimator_step(const K& el, vec6<T>& x, const internal_state& k, Centre centre) {
  const bool saved = pc::aperture_flag;
  pc::aperture_flag = true;
  half_drift(el, x, k);
  const int nst = el.p->nst;
  centre(nst % 2 == 1, x);
  if (el.p->aperture) s_status::check_aperture(*el.p->aperture, x);
  half_drift(el, x, k);
  centre(false, x);
  pc::aperture_flag = saved;
}

}  // namespace

template <class T>
void monti(mon_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid) {
  using N = num_forms::num<T>;
  const int nst = el.p->nst;
  auto read = [&] {
    el.x = N::constant(x[0]);
    el.y = N::constant(x[2]);
  };
  half_drift(el, x, k);
  if (nst % 2 == 1 && i == (nst + 1) / 2) read();
  half_drift(el, x, k);
  if (nst % 2 == 0 && i == nst / 2) read();
  store(mid, x, i);
}

template <class T>
void rcollimatori(const rcol_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid) {
  collimator_step(el, x, k, [](bool, const vec6<T>&) {});
  store(mid, x, i);
}

template <class T>
void ecollimatori(const ecol_g<T>& el, vec6<T>& x, const internal_state& k, int i, mid_orbit* mid) {
  const int nst = el.p->nst;
  bool before_test = true;
  collimator_step(el, x, k, [&](bool odd_middle, const vec6<T>& v) {
    // Centre: mid-step of step (nst + 1) / 2 for odd nst, end of step nst / 2 for even.
    if (before_test) {
      if (odd_middle && i == (nst + 1) / 2) store(mid, v, 1);
      before_test = false;
    } else if (nst % 2 == 0 && i == nst / 2) {
      store(mid, v, 1);
    }
  });
}

template void monti<double>(MON&, vec6<double>&, const internal_state&, int, mid_orbit*);
template void monti<real_8>(MONP&, vec6<real_8>&, const internal_state&, int, mid_orbit*);
template void rcollimatori<double>(const RCOL&, vec6<double>&, const internal_state&, int, mid_orbit*);
template void rcollimatori<real_8>(const RCOLP&, vec6<real_8>&, const internal_state&, int, mid_orbit*);
template void ecollimatori<double>(const ECOL&, vec6<double>&, const internal_state&, int, mid_orbit*);
template void ecollimatori<real_8>(const ECOLP&, vec6<real_8>&, const internal_state&, int, mid_orbit*);

void montir(MON& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid) { monti(el, x, k, i, mid); }
void montip(MONP& el, vec6<real_8>& x, const internal_state& k, int i) { monti(el, x, k, i); }
void montr(MON& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  store(mid, x, 0);
  for (int i = 1; i <= el.p->nst; ++i) monti(el, x, k, i, mid);
}
void montp(MONP& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) monti(el, x, k, i);
}
void zeror_mon(MON& el, int code) {
  if (code == 0 || code == -1) el.x.reset(), el.y.reset();
}
void zerop_mon(MONP& el, int code) {
  if (code == 0 || code == -1) el.x.reset(), el.y.reset();
}

void rcollimatorir(const RCOL& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid) {
  rcollimatori(el, x, k, i, mid);
}
void ecollimatorir(const ECOL& el, vec6<double>& x, const internal_state& k, int i, mid_orbit* mid) {
  ecollimatori(el, x, k, i, mid);
}
void rcollimatorip(const RCOLP& el, vec6<real_8>& x, const internal_state& k, int i) { rcollimatori(el, x, k, i); }
void ecollimatorip(const ECOLP& el, vec6<real_8>& x, const internal_state& k, int i) { ecollimatori(el, x, k, i); }
void rcollimatorr(const RCOL& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  store(mid, x, 0);
  for (int i = 1; i <= el.p->nst; ++i) rcollimatori(el, x, k, i, mid);
}
void ecollimatorr(const ECOL& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  store(mid, x, 0);
  for (int i = 1; i <= el.p->nst; ++i) ecollimatori(el, x, k, i, mid);
}
void rcollimatorp(const RCOLP& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) rcollimatori(el, x, k, i);
}
void ecollimatorp(const ECOLP& el, vec6<real_8>& x, const internal_state& k) {
  for (int i = 1; i <= el.p->nst; ++i) ecollimatori(el, x, k, i);
}
void zeror_rcol(RCOL&, int) {}
void zerop_rcol(RCOLP&, int) {}
void zeror_ecol(ECOL&, int) {}
void zerop_ecol(ECOLP&, int) {}

}  // namespace vok::s_def_kind
