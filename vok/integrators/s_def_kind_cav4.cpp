// Standing-wave cavity (kind 34): kicks, edges, end bookkeeping, the
// drift-kick body and the body in the kesp field model.

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/integrators/s_def_kind_cav4_impl.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void zero_cav4(cav4_g<T>& el, int code) {
  if (code != 0 && code != -1) return;
  if (code == -1) {
    if constexpr (std::is_same_v<T, real_8>) {
      const int nf = el.nf.value_or(0);
      if (el.f.allocated) polymorphic_taylor::resetpolyn0(el.f.v, std::min(nf, el.f.size()));
      if (el.ph.allocated) polymorphic_taylor::resetpolyn0(el.ph.v, std::min(nf, el.ph.size()));
      if (el.a) polymorphic_taylor::k_opt(*el.a);
      if (el.r) polymorphic_taylor::k_opt(*el.r);
    }
    if (el.acc) kill_acceleration(*el.acc);
  }
  el.phase0.reset();
  el.t.reset();
  el.f = sim_utils::bounded_array<T>();
  el.a.reset();
  el.r.reset();
  el.ph = sim_utils::bounded_array<T>();
  el.nf.reset();
  el.n_bessel.reset();
  el.cavity_totalpath.reset();
  el.always_on.reset();
  el.acc.reset();
}

}  // namespace

template void kickcav<double>(const CAV4&, const double&, vec6<double>&, const internal_state&);
template void kickcav<real_8>(const CAV4P&, const real_8&, vec6<real_8>&, const internal_state&);

void zero_cav4r(CAV4& el, int code) { zero_cav4(el, code); }
void zero_cav4p(CAV4P& el, int code) { zero_cav4(el, code); }

void kickcavr(const CAV4& el, double h, vec6<double>& x, const internal_state& k) { kickcav(el, h, x, k); }
void kickcavp(const CAV4P& el, const real_8& h, vec6<real_8>& x, const internal_state& k) { kickcav(el, h, x, k); }

void cavityr(const CAV4& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (cav_detail::switched_off(el, k)) return;
  if (mid) {
    xmidr(*mid, x, 0);
    xmidr(*mid, x, 1);
    return;
  }
  cavity_thin(el, x, k);
}
void cavityp(const CAV4P& el, vec6<real_8>& x, const internal_state& k) { cavity_thin(el, x, k); }

void fringecavr(const CAV4& el, vec6<double>& x, const internal_state& k, int j) { fringecav(el, x, k, j); }
void fringecavp(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int j) { fringecav(el, x, k, j); }

void adjustr_time_cav4(const CAV4& el, vec6<double>& x, const internal_state& k, int j) {
  adjust_time_cav4(el, x, k, j);
}
void adjustp_time_cav4(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int j) {
  adjust_time_cav4(el, x, k, j);
}

void inter_cav4(const CAV4& el, vec6<double>& x, const internal_state& k) { step_cav4(el, x, k); }
void intep_cav4(const CAV4P& el, vec6<real_8>& x, const internal_state& k) { step_cav4(el, x, k); }

void track_slice4r(const CAV4& el, vec6<double>& x, const internal_state& k, int i) { track_slice4(el, x, k, i); }
void track_slice4p(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int i) { track_slice4(el, x, k, i); }

void caver(const CAV4& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (!mid) {
    cave(el, x, k);
    return;
  }
  adjust_time_cav4(el, x, k, 1);
  fringecav(el, x, k, 1);
  record_body(*mid, x, el.p->nst);
  fringecav(el, x, k, 2);
  adjust_time_cav4(el, x, k, 2);
}
void cavep(const CAV4P& el, vec6<real_8>& x, const internal_state& k) { cave(el, x, k); }

void akesp_transr(const CAV4& el, double z, const vec6<double>& x, const internal_state& k, std::array<double, 3>& a,
                  std::array<double, 3>& ad, std::array<double, 3>* b, std::array<double, 3>* e) {
  akesp_trans(el, z, x, k, a, ad, b, e);
}
void akesp_transp(const CAV4P& el, const real_8& z, const vec6<real_8>& x, const internal_state& k,
                  std::array<real_8, 3>& a, std::array<real_8, 3>& ad, std::array<real_8, 3>* b,
                  std::array<real_8, 3>* e) {
  akesp_trans(el, z, x, k, a, ad, b, e);
}
void feval_cav_kespr(double z, const vec6<double>& x, const internal_state& k, vec6<double>& f, const CAV4& el) {
  feval_cav_kesp(z, x, k, f, el);
}
void feval_cav_kespp(const real_8& z, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f,
                     const CAV4P& el) {
  feval_cav_kesp(z, x, k, f, el);
}
void rk2kesp_cavr(double& z, double h, const CAV4& el, vec6<double>& y, const internal_state& k) {
  rkkesp_cav<2>(z, h, el, y, k);
}
void rk4kesp_cavr(double& z, double h, const CAV4& el, vec6<double>& y, const internal_state& k) {
  rkkesp_cav<4>(z, h, el, y, k);
}
void rk6kesp_cavr(double& z, double h, const CAV4& el, vec6<double>& y, const internal_state& k) {
  rkkesp_cav<6>(z, h, el, y, k);
}
void rk2kesp_cavp(real_8& z, const real_8& h, const CAV4P& el, vec6<real_8>& y, const internal_state& k) {
  rkkesp_cav<2>(z, h, el, y, k);
}
void rk4kesp_cavp(real_8& z, const real_8& h, const CAV4P& el, vec6<real_8>& y, const internal_state& k) {
  rkkesp_cav<4>(z, h, el, y, k);
}
void rk6kesp_cavp(real_8& z, const real_8& h, const CAV4P& el, vec6<real_8>& y, const internal_state& k) {
  rkkesp_cav<6>(z, h, el, y, k);
}
void inter_cavkesp4(const CAV4& el, vec6<double>& x, const internal_state& k, int i) { step_cavkesp4(el, x, k, i); }
void intep_cavkesp4(const CAV4P& el, vec6<real_8>& x, const internal_state& k, int i) { step_cavkesp4(el, x, k, i); }

namespace {

// Kicks per step of the drift-kick methods 1..6.
constexpr std::array<int, 7> NLIM = {0, 0, 1, 0, 3, 0, 7};

// Order-1 map of the whole cavity about xcav, as the element pass with the
// all-off state; its deviation from symplectic.
double cavity_map_deviation(const CAV4P& c) {
  using N = num_forms::num<real_8>;
  const internal_state& k = s_status::default0;
  tpsalie::damap m;
  tpsalie::allocmap(m);
  tpsalie::identityequalmap(m, 1);
  vec6<real_8> y;
  polymorphic_taylor::allocpolyn(y);
  tree_element_module::real_8real_8(
      y, tree_element_module::daddsco(std::span<const tpsa::taylor>(m.component).subspan(1), xcav));
  const bool thin = c.thin->value_or(false);
  *c.delta_e = N::constant(y[4]);
  if (thin) {
    cavityp(c, y, k);
    *c.delta_e = (N::constant(y[4]) - *c.delta_e) * c.p->p0c;
  }
  fringecavp(c, y, k, 1);
  for (int i = 1; i <= c.p->nst; ++i) intep_cavkesp4(c, y, k, i);
  fringecavp(c, y, k, 2);
  if (!thin) {
    N::set(y[5], y[5] - c.cavity_totalpath.value_or(1) * c.p->ld);
    *c.delta_e = (N::constant(y[4]) - *c.delta_e) * c.p->p0c;
  }
  polymorphic_taylor::mapreal_8(m, y);
  double norm = 0;
  tpsalie::checksymp(m, &norm);
  tpsalie::killmap(m);
  polymorphic_taylor::resetpolyn0(y);
  return norm;
}

}  // namespace

void check_symplectic_kesp_cavity(fibre& f, double& norm, int& met, int& nst, int nmap,
                                  std::optional<bool> keep_packages) {
  CAV4P& c = *f.magp->c4;
  magnet_chart& p = *c.p;
  p.charge = f.charge;
  p.dir = f.dir;
  if (symplectic_check == 0) {
    const bool fixed = metcav >= 1 && nstcav >= 1;
    met = fixed ? metcav : p.method;
    nst = fixed ? nstcav : p.nst;
    return;
  }
  std::array<int, 7> nlimit{};
  nlimit[2] = precision_constants::limit_int0[1];
  nlimit[4] = 3 * precision_constants::limit_int0[2];
  const double eps = std::abs(symplectic_check);
  const int m0 = p.method;
  const int n0 = p.nst;
  if (c.n_bessel.value_or(0) != -1) vok_stop(" this is not a KESP cavity ");
  if (!keep_packages.value_or(false)) s_status::s_init(s_status::default0, 1, 0);

  norm = 1e38;
  if (nstcav != 0) {
    met = metcav;
    nst = nstcav;
    p.method = metcav;
    p.nst = nstcav;
  } else {
    met = 2;
    nst = 2;
  }
  if (eps <= 1e38) {
    for (int pass = 1; pass <= nmap; ++pass) {
      norm = cavity_map_deviation(c);
      if (nstcav != 0) break;
      // a method outside 1..6 weighs nothing rather than reading past the table
      const int weight = met >= 1 && met <= 6 ? NLIM[static_cast<std::size_t>(met)] : 0;
      const int kicks = (nst + 1) * weight;
      int mc = 2, nc = nst + 1;
      if (kicks >= nlimit[4]) mc = 6, nc = (nst + 1) / 7;
      else if (kicks >= nlimit[2]) mc = 4, nc = (nst + 1) / 3;
      if (p.method < mc || nc > p.nst) {
        met = mc;
        nst = nc;
      } else {
        met = p.method;
        nst = p.nst + 1;
      }
      if (symplectic_check < 0)
        record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({pass, norm, met, nst}));
      p.method = met;
      if (norm < eps) break;
      p.nst = nst;
    }
  }
  p.method = m0;
  p.nst = n0;
}

}  // namespace vok::s_def_kind
