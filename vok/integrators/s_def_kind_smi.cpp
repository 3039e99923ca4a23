// Kinds 38 and 39: the thin kick of one normal or skew multipole of order
// nmul (1..10), given as two equal half-kicks at the entrance position.

#include "vok/integrators/s_def_kind_ktk_impl.hpp"

namespace vok::s_def_kind {

namespace {

using num_forms::num;

// One half-kick of strength ekk for the order n at (xl, zl).
template <class T, bool normal>
void half_kick(int n, const T& ekk, const T& xl, const T& zl, vec6<T>& x) {
  using N = num<T>;
  if (n < 1 || n > 10) return;
  if (n == 1) {
    if constexpr (normal) {
      N::set(x[1], x[1] + ekk);
    } else {
      N::set(x[3], x[3] + ekk);
    }
    return;
  }
  typename N::local cr, ci, crk;
  N::set(cr.v, xl);
  N::set(ci.v, zl);
  for (int j = 0; j < n - 2; ++j) {
    N::set(crk.v, cr.v * xl - ci.v * zl);
    N::set(ci.v, cr.v * zl + ci.v * xl);
    N::set(cr.v, crk.v);
  }
  if constexpr (normal) {
    N::set(x[1], x[1] + ekk * cr.v);
    N::set(x[3], x[3] - ekk * ci.v);
  } else {
    N::set(x[1], x[1] + ekk * ci.v);
    N::set(x[3], x[3] + ekk * cr.v);
  }
}

template <bool normal, class T>
void push_smi(const magnet_chart& p, const sim_utils::bounded_array<T>& c, vec6<T>& x, mid_orbit* mid) {
  using N = num<T>;
  const int n = p.nmul;
  const double dc = *p.dir * *p.charge;
  typename N::local ekk, xl, zl;
  if (n >= 1 && n <= 10) {
    mk::entry(ekk.v, c, n);
    if constexpr (normal) {
      N::set(ekk.v, -(dc * ekk.v / 2.0));
    } else {
      N::set(ekk.v, dc * ekk.v / 2.0);
    }
  }
  N::set(xl.v, x[0]);
  N::set(zl.v, x[2]);
  if constexpr (std::is_same_v<T, double>) {
    if (mid) xmidr(*mid, x, 0);
  }
  half_kick<T, normal>(n, ekk.v, xl.v, zl.v, x);
  if constexpr (std::is_same_v<T, double>) {
    if (mid) xmidr(*mid, x, 1);
  }
  half_kick<T, normal>(n, ekk.v, xl.v, zl.v, x);
}

}  // namespace

void push_nsmi_r(const NSMI& el, vec6<double>& x, const internal_state&, mid_orbit* mid) {
  push_smi<true>(*el.p, *el.bn, x, mid);
}
void push_ssmi_r(const SSMI& el, vec6<double>& x, const internal_state&, mid_orbit* mid) {
  push_smi<false>(*el.p, *el.an, x, mid);
}
void push_nsmi_d(const NSMIP& el, vec6<real_8>& x, const internal_state&) {
  push_smi<true>(*el.p, *el.bn, x, nullptr);
}
void push_ssmi_d(const SSMIP& el, vec6<real_8>& x, const internal_state&) {
  push_smi<false>(*el.p, *el.an, x, nullptr);
}

}  // namespace vok::s_def_kind
