// Patch drift step and the super drift on reals and real_8.

#include "vok/integrators/s_def_kind_superdrift.hpp"

#include "vok/integrators/s_def_kind_impl.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void flip_y(vec6<T>& x, int a) {
  using N = num_forms::num<T>;
  N::set(x[2], a * x[2]);
  N::set(x[3], a * x[3]);
}

}  // namespace

template <class T>
void patch_drift(const superdrift_g<T>& el, vec6<T>& x, const internal_state& k, bool exact, int j) {
  namespace se = s_euclidean;
  const double beta0 = *el.p->beta0;
  const bool time = k.time;
  const auto& d = *el.d;
  const auto& ang = *el.ang;
  if (j == 1) {
    flip_y(x, *el.a_x1);
    se::rot_yz(ang[0], x, beta0, exact, time);
    se::rot_xz(ang[1], x, beta0, exact, time);
    se::rot_xy(ang[2], x);
    se::trans(d, x, beta0, exact, time);
    flip_y(x, *el.a_x2);
  } else {
    flip_y(x, *el.a_x2);
    se::trans({-d[0], -d[1], d[2]}, x, beta0, exact, time);
    se::rot_xy(-ang[2], x);
    se::rot_xz(ang[1], x, beta0, exact, time);
    se::rot_yz(ang[0], x, beta0, exact, time);
    flip_y(x, *el.a_x1);
  }
}

template void patch_drift<double>(const SUPERDRIFT&, vec6<double>&, const internal_state&, bool, int);
template void patch_drift<real_8>(const SUPERDRIFTP&, vec6<real_8>&, const internal_state&, bool, int);

void patch_driftr(const SUPERDRIFT& el, vec6<double>& x, const internal_state& k, bool exact, int j) {
  patch_drift(el, x, k, exact, j);
}
void patch_driftp(const SUPERDRIFTP& el, vec6<real_8>& x, const internal_state& k, bool exact, int j) {
  patch_drift(el, x, k, exact, j);
}

void inter_superdrift(const SUPERDRIFT& el, vec6<double>& x, const internal_state& k) {
  step_drift1(DRIFT1{el.p, el.l}, x, k);
}
void intep_superdrift(const SUPERDRIFTP& el, vec6<real_8>& x, const internal_state& k) {
  step_drift1(DRIFT1P{el.p, el.l}, x, k);
}

void super_drift_r(const SUPERDRIFT& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  const magnet_chart& p = *el.p;
  if (*p.dir == 1) patch_drift(el, x, k, p.exact, 1);
  if (mid) xmidr(*mid, x, 0);
  for (int i = 1; i <= p.nst; ++i) {
    inter_superdrift(el, x, k);
    if (mid) xmidr(*mid, x, i);
  }
  if (*p.dir == -1) patch_drift(el, x, k, p.exact, -1);
}
void super_drift_p(const SUPERDRIFTP& el, vec6<real_8>& x, const internal_state& k) {
  const magnet_chart& p = *el.p;
  if (*p.dir == 1) patch_drift(el, x, k, p.exact, 1);
  for (int i = 1; i <= p.nst; ++i) intep_superdrift(el, x, k);
  if (*p.dir == -1) patch_drift(el, x, k, p.exact, -1);
}

namespace {

template <class T>
void zero_superdrift(superdrift_g<T>& el, int code) {
  if (code == 0 || (code == -1 && el.d)) {
    el.d.reset();
    el.ang.reset();
    el.a_x1.reset();
    el.a_x2.reset();
  }
}

}  // namespace

void zeror_superdrift(SUPERDRIFT& el, int code) { zero_superdrift(el, code); }
void zerop_superdrift(SUPERDRIFTP& el, int code) { zero_superdrift(el, code); }

}  // namespace vok::s_def_kind
