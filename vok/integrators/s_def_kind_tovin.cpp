// Kind 58: Bessel-Fourier field map, ray equations, conversions, steps.

#include "vok/integrators/s_def_kind_tovin_impl.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void zero_tovin(tovin_g<T>& el, int code) {
  if (code != 0 && code != -1) return;
  if (code == -1) {
    if constexpr (std::is_same_v<T, real_8>) {
      if (el.scale) polymorphic_taylor::k_opt(*el.scale);
    }
  }
  el.dz.clear();
  el.t.clear();
  el.te.clear();
  el.z0.clear();
  el.b.clear();
  el.e.clear();
  el.n.reset();
  el.m.reset();
  el.scale.reset();
  el.angc.reset();
  el.dc.reset();
  el.hc.reset();
  el.xc.reset();
  el.vc.reset();
  el.xprime.reset();
}

template <class T>
void alloc_tables(tovin_g<T>& el) {
  el.m = m_tovin;
  el.n = n_tovin;
  const auto rows = static_cast<std::size_t>(std::max(m_tovin, 0) + 1);
  el.dz.assign(rows, 0.0);
  el.t.assign(rows, 0.0);
  el.te.assign(rows, 0.0);
  el.z0.assign(rows, 0.0);
  const auto cols = static_cast<std::size_t>(2 * el.half());
  el.b.assign(rows * cols, 0.0);
  el.e.assign(rows * cols, 0.0);
}

template <class T>
void pointers_tovin(tovin_g<T>& el) {
  el.scale.emplace();
  if constexpr (std::is_same_v<T, real_8>) polymorphic_taylor::a_opt(*el.scale);
  num_forms::num<T>::set_value(*el.scale, 1.0);
  el.angc = 0.0;
  el.dc = 0.0;
  el.hc = 0.0;
  el.xc = 0.0;
  el.vc = 0.0;
  el.xprime = false;
}

template <class S, class D>
void copy_tables(const tovin_g<S>& s, tovin_g<D>& d) {
  for (std::size_t i = 0; i < d.b.size() && i < s.b.size(); ++i) d.b[i] = s.b[i];
  for (std::size_t i = 0; i < d.e.size() && i < s.e.size(); ++i) d.e[i] = s.e[i];
  for (std::size_t i = 0; i < d.dz.size() && i < s.dz.size(); ++i) {
    d.t[i] = s.t[i];
    d.te[i] = s.te[i];
    d.dz[i] = s.dz[i];
    if (i < d.z0.size() && i < s.z0.size()) d.z0[i] = s.z0[i];
  }
  d.angc = *s.angc;
  d.dc = *s.dc;
  d.hc = *s.hc;
  d.xc = *s.xc;
  d.vc = *s.vc;
  d.xprime = *s.xprime;
}

}  // namespace

void zero_tovinr(tovin& el, int code) { zero_tovin(el, code); }
void zero_tovinp(tovinp& el, int code) { zero_tovin(el, code); }
void alloc_tovin_tables(tovin& el) { alloc_tables(el); }
void alloc_tovin_tables(tovinp& el) { alloc_tables(el); }
void pointers_tovinr(tovin& el) { pointers_tovin(el); }
void pointers_tovinp(tovinp& el) { pointers_tovin(el); }

void copytovin_el_el(const tovin& s, tovin& d) {
  copy_tables(s, d);
  d.scale = *s.scale;
}
void copytovin_el_elp(const tovin& s, tovinp& d) {
  copy_tables(s, d);
  polymorphic_taylor::dequaldacon(*d.scale, *s.scale);
}
void copytovin_elp_el(const tovinp& s, tovin& d) {
  copy_tables(s, d);
  d.scale = num_forms::num<real_8>::constant(*s.scale);
}
void reset_tovin(tovinp& el) { polymorphic_taylor::resetpoly_r31(*el.scale); }

template void b_e_field<double>(const tovin&, const vec6<double>&, const double&, const tovin_field<double>&, bool);
template void b_e_field<real_8>(const tovinp&, const vec6<real_8>&, const real_8&, const tovin_field<real_8>&,
                                bool);

void b_e_fieldr(const tovin& el, const vec6<double>& x, double z, const tovin_field<double>& out,
                std::optional<bool> kick) {
  b_e_field(el, x, z, out, kick.value_or(false));
}
void b_e_fieldp(const tovinp& el, const vec6<real_8>& x, const real_8& z, const tovin_field<real_8>& out,
                std::optional<bool> kick) {
  b_e_field(el, x, z, out, kick.value_or(false));
}

void fx_newr(vec6<double>& f, const vec6<double>& x, const internal_state& k, bool exact, double h, double beta0,
             const std::array<double, 3>& b, const std::array<double, 3>& e, const double& ve) {
  fx_new(f, x, k, exact, h, beta0, b, e, ve);
}
void fx_newp(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, bool exact, double h, double beta0,
             const std::array<real_8, 3>& b, const std::array<real_8, 3>& e, const real_8& ve) {
  fx_new(f, x, k, exact, h, beta0, b, e, ve);
}
void fx_newcr(vec6<double>& f, const vec6<double>& x, const internal_state& k, bool exact, double h, double beta0,
              const std::array<double, 3>& b, const std::array<double, 3>& a,
              const std::array<std::array<double, 2>, 3>& da, const std::array<double, 3>& e, const double& ve) {
  fx_newc(f, x, k, exact, h, beta0, b, a, da, e, ve);
}
void fx_newcp(vec6<real_8>& f, const vec6<real_8>& x, const internal_state& k, bool exact, double h, double beta0,
              const std::array<real_8, 3>& b, const std::array<real_8, 3>& a,
              const std::array<std::array<real_8, 2>, 3>& da, const std::array<real_8, 3>& e, const real_8& ve) {
  fx_newc(f, x, k, exact, h, beta0, b, a, da, e, ve);
}
void gen_conv_to_xpr(vec6<double>& x, const std::array<double, 3>& a, const double& ve, bool exact, double beta0,
                     double hc) {
  gen_conv_to_xp(x, a, ve, exact, beta0, hc);
}
void gen_conv_to_pxr(vec6<double>& x, const std::array<double, 3>& a, const double& ve, bool exact, double beta0,
                     double hc) {
  gen_conv_to_px(x, a, ve, exact, beta0, hc);
}
void gen_conv_to_xpp(vec6<real_8>& x, const std::array<real_8, 3>& a, const real_8& ve, bool exact, double beta0,
                     double hc) {
  gen_conv_to_xp(x, a, ve, exact, beta0, hc);
}
void gen_conv_to_pxp(vec6<real_8>& x, const std::array<real_8, 3>& a, const real_8& ve, bool exact, double beta0,
                     double hc) {
  gen_conv_to_px(x, a, ve, exact, beta0, hc);
}

template void feval_tovin<double>(const double&, const vec6<double>&, const internal_state&, vec6<double>&,
                                  const tovin&);
template void feval_tovin<real_8>(const real_8&, const vec6<real_8>&, const internal_state&, vec6<real_8>&,
                                  const tovinp&);
template void step_tovin<double>(const tovin&, vec6<double>&, const internal_state&, int);
template void step_tovin<real_8>(const tovinp&, vec6<real_8>&, const internal_state&, int);
template void adjust_tovin<double>(const tovin&, vec6<double>&, const internal_state&, int);
template void adjust_tovin<real_8>(const tovinp&, vec6<real_8>&, const internal_state&, int);

void get_z_abr(const tovin& el, int i, double& z) {
  const double d = *el.l / el.p->nst;
  z = *el.p->dir == 1 ? (i - 1) * d : *el.l - (i - 1) * d;
}
void get_z_abp(const tovinp& el, int i, real_8& z) {
  using N = num_forms::num<real_8>;
  N::local d;
  N::set(d.v, *el.l / static_cast<double>(el.p->nst));
  if (*el.p->dir == 1) N::set(z, (i - 1) * d.v);
  else N::set(z, *el.l - (i - 1) * d.v);
}
void feval_tovinr(double z, const vec6<double>& x, const internal_state& k, vec6<double>& f, const tovin& el) {
  feval_tovin(z, x, k, f, el);
}
void feval_tovinp(const real_8& z, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f,
                  const tovinp& el) {
  feval_tovin(z, x, k, f, el);
}
void rk2tovinr(double& z, double h, const tovin& el, vec6<double>& y, const internal_state& k) {
  rk_tovin<2>(z, h, el, y, k);
}
void rk4tovinr(double& z, double h, const tovin& el, vec6<double>& y, const internal_state& k) {
  rk_tovin<4>(z, h, el, y, k);
}
void rk6tovinr(double& z, double h, const tovin& el, vec6<double>& y, const internal_state& k) {
  rk_tovin<6>(z, h, el, y, k);
}
void rk2tovinp(real_8& z, const real_8& h, const tovinp& el, vec6<real_8>& y, const internal_state& k) {
  rk_tovin<2>(z, h, el, y, k);
}
void rk4tovinp(real_8& z, const real_8& h, const tovinp& el, vec6<real_8>& y, const internal_state& k) {
  rk_tovin<4>(z, h, el, y, k);
}
void rk6tovinp(real_8& z, const real_8& h, const tovinp& el, vec6<real_8>& y, const internal_state& k) {
  rk_tovin<6>(z, h, el, y, k);
}
void inter_tovin_slice(const tovin& el, vec6<double>& x, const internal_state& k, int i) { step_tovin(el, x, k, i); }
void intep_tovin_slice(const tovinp& el, vec6<real_8>& x, const internal_state& k, int i) {
  step_tovin(el, x, k, i);
}
void adjust_tovinr(const tovin& el, vec6<double>& x, const internal_state& k, int j) { adjust_tovin(el, x, k, j); }
void adjust_tovinp(const tovinp& el, vec6<real_8>& x, const internal_state& k, int j) { adjust_tovin(el, x, k, j); }
void intertovin(const tovin& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (mid) {
    record_body(*mid, x, el.p->nst);
    return;
  }
  whole_tovin(el, x, k);
}
void inteptovin(const tovinp& el, vec6<real_8>& x, const internal_state& k) { whole_tovin(el, x, k); }
void conv_to_xprtovin(const tovin& el, vec6<double>& x, const internal_state& k, int i) {
  convert_tovin(el, x, k, i, true);
}
void conv_to_pxrtovin(const tovin& el, vec6<double>& x, const internal_state& k, int i) {
  convert_tovin(el, x, k, i, false);
}
void conv_to_xpptovin(const tovinp& el, vec6<real_8>& x, const internal_state& k, int i) {
  convert_tovin(el, x, k, i, true);
}
void conv_to_pxptovin(const tovinp& el, vec6<real_8>& x, const internal_state& k, int i) {
  convert_tovin(el, x, k, i, false);
}

}  // namespace vok::s_def_kind
