// Travelling-wave cavity (kind 51): field, ray equations, edge kicks and the
// Runge-Kutta body.

#include "vok/integrators/s_def_kind_cav_trav_impl.hpp"

namespace vok::s_def_kind {

namespace {

template <class T>
void zero_cav_trav(cav_trav_g<T>& el, int code) {
  if (code == -1) {
    if (!el.dphas) return;
    if constexpr (std::is_same_v<T, real_8>) {
      for (auto* v : {&el.dphas, &el.psi, &el.dvds})
        if (*v) polymorphic_taylor::k_opt(**v);
    }
  } else if (code != 0) {
    return;
  }
  el.phase0.reset();
  el.psi.reset();
  el.dphas.reset();
  el.dvds.reset();
  el.always_on.reset();
  el.cavity_totalpath.reset();
}

}  // namespace

void zeror_cav_trav(CAV_TRAV& el, int code) { zero_cav_trav(el, code); }
void zerop_cav_trav(CAV_TRAVP& el, int code) { zero_cav_trav(el, code); }

void a_transr(const CAV_TRAV& el, double z, const vec6<double>& x, const internal_state& k, std::array<double, 3>& a,
              std::array<double, 3>& ad, std::array<double, 3>* b, std::array<double, 3>* e) {
  a_trans(el, z, x, k, a, ad, b, e);
}
void a_transp(const CAV_TRAVP& el, const real_8& z, const vec6<real_8>& x, const internal_state& k,
              std::array<real_8, 3>& a, std::array<real_8, 3>& ad, std::array<real_8, 3>* b,
              std::array<real_8, 3>* e) {
  a_trans(el, z, x, k, a, ad, b, e);
}
void feval_cavr(double z, const vec6<double>& x, const internal_state& k, vec6<double>& f, const CAV_TRAV& el) {
  feval_cav(z, x, k, f, el);
}
void feval_cavp(const real_8& z, const vec6<real_8>& x, const internal_state& k, vec6<real_8>& f,
                const CAV_TRAVP& el) {
  feval_cav(z, x, k, f, el);
}
void fringecavr_trav(const CAV_TRAV& el, int i, vec6<double>& x, const internal_state& k) {
  fringecav_trav(el, i, x, k);
}
void fringecavp_trav(const CAV_TRAVP& el, int i, vec6<real_8>& x, const internal_state& k) {
  fringecav_trav(el, i, x, k);
}
void fringe_cav_travr(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, int j, bool impulse_only) {
  fringecav_trav(el, j == 1 ? *el.p->dir : -*el.p->dir, x, k, impulse_only);
}
void fringe_cav_travp(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k, int j, bool impulse_only) {
  fringecav_trav(el, j == 1 ? *el.p->dir : -*el.p->dir, x, k, impulse_only);
}
void rk2_cavr(double& z, double h, const CAV_TRAV& el, vec6<double>& x, const internal_state& k) {
  rk_cav<2>(z, h, el, x, k);
}
void rk4_cavr(double& z, double h, const CAV_TRAV& el, vec6<double>& x, const internal_state& k) {
  rk_cav<4>(z, h, el, x, k);
}
void rk6_cavr(double& z, double h, const CAV_TRAV& el, vec6<double>& x, const internal_state& k) {
  rk_cav<6>(z, h, el, x, k);
}
void rk2_cavp(real_8& z, const real_8& h, const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k) {
  rk_cav<2>(z, h, el, x, k);
}
void rk4_cavp(real_8& z, const real_8& h, const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k) {
  rk_cav<4>(z, h, el, x, k);
}
void rk6_cavp(real_8& z, const real_8& h, const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k) {
  rk_cav<6>(z, h, el, x, k);
}
void get_z_cavr(const CAV_TRAV& el, int i, double& z) { get_z_cav(el, i, z); }
void get_z_cavp(const CAV_TRAVP& el, int i, real_8& z) { get_z_cav(el, i, z); }
void inter_cav_trav(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, int j) {
  step_cav_trav(el, x, k, j);
}
void intep_cav_trav(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k, int j) {
  step_cav_trav(el, x, k, j);
}
void adjust_time_cav_trav_outr(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, int j) {
  adjust_time_cav_trav_out(el, x, k, j);
}
void adjust_time_cav_trav_outp(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k, int j) {
  adjust_time_cav_trav_out(el, x, k, j);
}
void caver_trav(const CAV_TRAV& el, vec6<double>& x, const internal_state& k, mid_orbit* mid) {
  if (!mid) {
    cave_trav(el, x, k);
    return;
  }
  xmidr(*mid, x, 0);
  for (int j = 1; j <= el.p->nst; ++j) xmidr(*mid, x, j);
  adjust_time_cav_trav_out(el, x, k, 2);
}
void cavep_trav(const CAV_TRAVP& el, vec6<real_8>& x, const internal_state& k) { cave_trav(el, x, k); }

}  // namespace vok::s_def_kind
