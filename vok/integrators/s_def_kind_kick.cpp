// Thin kick element on reals and real_8.

#include "vok/integrators/s_def_kind_kick.hpp"

#include <cmath>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_fringe_impl.hpp"
#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

template <class T>
void kickt(const kickt3_g<T>& el, vec6<T>& x, const internal_state& k, mid_orbit* mid) {
  using N = num_forms::num<T>;
  using F = end_forms::fn<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  const double charge = *p.charge;
  const double q = *p.dir * charge;
  const double dx = el.dx.value_or(0), dy = el.dy.value_or(0);
  const double ls = el.ls.value_or(1);
  const bool patch = el.patch.value_or(false);
  const bool exact_turn = p.exact || (precision_constants::c_.always_exact_patching
                                          ? *precision_constants::c_.always_exact_patching
                                          : true);
  const T& h_angle = *el.thin_h_angle;
  const T& v_angle = *el.thin_v_angle;
  const double turn = -N::constant(h_angle) / 2.0;
  typename N::local x1, x3, by, bx, pz, pp, th, c, s, f, xt1, xt2;
  N::set(x[0], x[0] - dx);
  N::set(x[2], x[2] - dy);
  N::set(x1.v, x[0]);
  N::set(x3.v, x[2]);
  end_forms::field_sum(*el.an, *el.bn, p.nmul, x1.v, x3.v, by.v, bx.v);
  if (patch) s_euclidean::rot_xz(turn, x, beta0, exact_turn, k.time);
  if (mid) {
    if constexpr (F::real) {
      xmidr(*mid, x, 0);
      xmidr(*mid, x, 1);
      xmidr(*mid, x, 1);
    }
  } else {
    if (k.time) {
      N::set(pz.v, N::plain_root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
      N::set(x[1], x[1] + (*el.hf - *el.thin_h_foc) * x1.v + q * h_angle * (pz.v - 1.0));
      N::set(x[3], x[3] + (*el.vf - *el.thin_v_foc) * x3.v + q * v_angle * (pz.v - 1.0));
      N::set(x[5], x[5] + q * (h_angle * x1.v + v_angle * x3.v) * (1.0 / beta0 + x[4]) / pz.v);
    } else {
      N::set(x[1], x[1] + (*el.hf - *el.thin_h_foc) * x1.v + q * h_angle * x[4]);
      N::set(x[3], x[3] + (*el.vf - *el.thin_v_foc) * x3.v + q * v_angle * x[4]);
      N::set(x[5], x[5] + q * (h_angle * x1.v + v_angle * x3.v));
    }
    N::set(x[1], x[1] - q * by.v);
    N::set(x[3], x[3] + q * bx.v);
  }
  end_forms::momentum(pp.v, pz.v, x, beta0, k.time);
  if (N::constant(pp.v) == 0) {
    num_forms::lose("s_def_kind kickt : zero momentum ");
  } else {
    const T& bs = *el.b_sol;
    N::set(th.v, charge * bs * ls / (2.0 * pp.v));
    if (k.time) {
      N::set(x[5], x[5] + th.v * (x[2] * x[1] - x[0] * x[3]) * (1.0 / beta0 + x[4]) / (pp.v * pp.v));
    } else {
      N::set(x[5], x[5] + th.v * (x[2] * x[1] - x[0] * x[3]) / (1.0 + x[4]));
    }
    N::set(c.v, F::cos(th.v));
    N::set(s.v, F::sin(th.v));
    N::set(xt1.v, c.v * x[0] + s.v * x[2]);
    N::set(x[2], c.v * x[2] - s.v * x[0]);
    N::set(x[0], xt1.v);
    N::set(xt2.v, c.v * x[1] + s.v * x[3]);
    N::set(x[3], c.v * x[3] - s.v * x[1]);
    N::set(x[1], xt2.v);
    N::set(f.v, ls * ((charge * bs) * (charge * bs)));
    N::set(x[1], x[1] - f.v * x[0] / (4.0 * pp.v));
    N::set(x[3], x[3] - f.v * x[2] / (4.0 * pp.v));
    if (k.time) {
      N::set(x[5], x[5] + f.v * (x[0] * x[0] + x[2] * x[2]) * (1.0 / beta0 + x[4]) / (8.0 * pp.v * pp.v * pp.v));
    } else {
      N::set(x[5], x[5] + f.v * (x[0] * x[0] + x[2] * x[2]) / (8.0 * ((1.0 + x[4]) * (1.0 + x[4]))));
    }
  }
  if (patch) s_euclidean::rot_xz(turn, x, beta0, exact_turn, k.time);
  N::set(x[0], x[0] + dx);
  N::set(x[2], x[2] + dy);
}

template void kickt<double>(const KICKT3&, vec6<double>&, const internal_state&, mid_orbit*);
template void kickt<real_8>(const KICKT3P&, vec6<real_8>&, const internal_state&, mid_orbit*);

void kicktr(const KICKT3& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) { kickt(el, x, k, mid); }
void kicktp(const KICKT3P& el, vec6<real_8>& x, const internal_state& k) { kickt(el, x, k); }

namespace {

template <class T>
void zero_kickt3(kickt3_g<T>& el, int code) {
  if (code == 0) {
    for (auto* f : {&el.thin_h_foc, &el.thin_v_foc, &el.thin_h_angle, &el.thin_v_angle, &el.hf, &el.vf}) f->reset();
    el.patch.reset();
    for (auto* f : {&el.ls, &el.dx, &el.dy, &el.pitch_x, &el.pitch_y}) f->reset();
  } else if (code == -1 && el.thin_h_foc) {
    for (auto* f : {&el.hf, &el.vf, &el.thin_h_foc, &el.thin_v_foc, &el.thin_h_angle, &el.thin_v_angle}) {
      if constexpr (!end_forms::fn<T>::real) {
        if (*f) polymorphic_taylor::k_opt(**f);
      }
      f->reset();
    }
    el.ls.reset();
    el.patch.reset();
    for (auto* f : {&el.dx, &el.dy, &el.pitch_x, &el.pitch_y}) f->reset();
  }
}

}  // namespace

void zeror_kickt3(KICKT3& el, int code) { zero_kickt3(el, code); }
void zerop_kickt3(KICKT3P& el, int code) { zero_kickt3(el, code); }

}  // namespace vok::s_def_kind
