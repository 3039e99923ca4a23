// Fields seen by the spin and the Thomas-BMT precession vector, written once
// over the number type.

#include "vok/layouts/vok_spin_fields.hpp"

#include <cmath>
#include <string>
#include <type_traits>

#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_functions.hpp"
#include "vok/layouts/vok_spin_traits.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::vok_spin {

namespace {

using num_forms::num;

// Kinds whose own field routines are not yet wired here stop the run rather
// than hand the spin a zero field.
[[noreturn]] void not_wired(const char* routine, int kind) {
  vok_stop(std::string(routine) + ": kind " + std::to_string(kind) + " not available in this build", 8);
}

template <class T>
const char* name_of(const char* r, const char* p) {
  return std::is_same_v<T, double> ? r : p;
}

// a(m), 0 where the array stops short.
template <class T>
void load(T& out, const sim_utils::bounded_array<T>& a, int m) {
  if (a.size() == 0 || m < a.lbound() || m > a.ubound()) {
    num<T>::set_value(out, 0.0);
  } else {
    num<T>::set(out, a(m));
  }
}

template <class T>
void multipole_b(typename spin_traits<T>::el_t& el, v3<T>& B, const v6<T>& X) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  typename N::local bz;
  if (el.b_sol) N::set(bz.v, *el.b_sol);
  spin_traits<T>::getnewb(el.an, el.bn, bz.v, p.nmul, B, X);
}

template <class T>
void bz_fringe(typename spin_traits<T>::el_t& el, const v6<T>& X, T& BZ, T& EZ, int pos, const internal_state& k,
               bool add) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double s = 2 * pos + 3;
  if (el.electric && el.mr10) {
    spin_work<T, 3> e, b;
    typename N::local phi, vm;
    spin_traits<T>::getelectric(*el.mr10, e.v, phi.v, b.v, vm.v, X);
    N::set(BZ, add ? BZ + s * vm.v : s * vm.v);
    N::set(EZ, s * phi.v);
    return;
  }
  typename N::local bz, b1;
  if (p.bendfringe) {
    load(b1.v, el.bn, 1);
    N::set(bz.v, -s * b1.v * X[2]);
  } else {
    N::set_value(bz.v, 0.0);
  }
  if (k.fringe || p.permfringe != 0) {
    const int n = std::min(p.highest, p.nmul);
    // Horner over c(m) w^(m-1), c1 = 0, c(m+1) = (an(m) - i bn(m)) / m.
    typename N::local pr, pi, cr, ci, t;
    N::set_value(pr.v, 0.0);
    N::set_value(pi.v, 0.0);
    for (int j = n + 1; j >= 1; --j) {
      if (j == 1) {
        N::set_value(cr.v, 0.0);
        N::set_value(ci.v, 0.0);
      } else {
        const int m = j - 1;
        load(cr.v, el.an, m);
        load(ci.v, el.bn, m);
        N::set(cr.v, cr.v / static_cast<double>(m));
        N::set(ci.v, -ci.v / static_cast<double>(m));
        if (m == 1 && p.bendfringe) N::set_value(ci.v, 0.0);
      }
      N::set(t.v, pr.v * X[0] - pi.v * X[2] + cr.v);
      N::set(pi.v, pr.v * X[2] + pi.v * X[0] + ci.v);
      N::set(pr.v, t.v);
    }
    N::set(bz.v, bz.v - s * pr.v);
  }
  N::set(BZ, add ? BZ + bz.v : bz.v);
}

template <class T>
void bfield_fringe(typename spin_traits<T>::el_t& el, v3<T>& B, v3<T>& E, const v6<T>& X, int pos,
                   const internal_state& k) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double s = 2 * pos + 3;
  const double dc = *p.dir * *p.charge;
  for (int i = 0; i < 3; ++i) N::set_value(E[i], 0.0);
  if (el.b_sol) {
    N::set(B[0], X[0] * *el.b_sol * (dc * s / 2.0));
    N::set(B[1], X[2] * *el.b_sol * (dc * s / 2.0));
  } else {
    N::set_value(B[0], 0.0);
    N::set_value(B[1], 0.0);
  }
  N::set_value(B[2], 0.0);
  const double edge = (p.edge.size() < pos + 3) ? 0.0 : p.edge(pos + 3);
  switch (el.kind) {
    case 32:
    case 36:
    case 37:
    case 40:
    case 50: {
      const double t = el.kind == 50 ? std::tan(edge - p.b0 * p.ld / 2) : std::tan(edge);
      typename N::local b1;
      load(b1.v, el.bn, 1);
      N::set(B[1], B[1] - X[0] * (t * dc) * b1.v);
      if (!p.exact || el.kind == 50) N::set(B[0], B[0] - X[2] * (t * dc) * b1.v);
      break;
    }
    case 58:
      not_wired(name_of<T>("get_bfield_fringer", "get_bfield_fringep"), el.kind);
    default:
      break;
  }
  bz_fringe<T>(el, X, B[2], E[2], pos, k, true);
}

template <class T>
void field(typename spin_traits<T>::el_t& el, v3<T>& B, v3<T>& E, T& PHI, const v6<T>& X, const internal_state& k,
           std::optional<int> pos) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  for (int i = 0; i < 3; ++i) {
    N::set_value(B[i], 0.0);
    N::set_value(E[i], 0.0);
  }
  N::set_value(PHI, 0.0);
  const bool body = !pos || *pos >= 0;
  switch (el.kind) {
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
    case 46:
    case 47:
    case 50:
      if (body) {
        multipole_b<T>(el, B, X);
      } else {
        bfield_fringe<T>(el, B, E, X, *pos, k);
      }
      break;
    case 40:
      if (body) {
        typename N::local vm;
        spin_traits<T>::getelectric(*el.mr10, E, PHI, B, vm.v, X);
        N::set_value(E[2], 0.0);
      } else {
        bfield_fringe<T>(el, B, E, X, *pos, k);
      }
      break;
    case 34: {
      const auto& c4 = *el.c4;
      if (!pos || c4.n_bessel.value_or(0) != -1) not_wired(name_of<T>("get_be_cavr", "get_be_cavp"), el.kind);
      typename N::local z;
      N::set(z.v, static_cast<double>(*pos) * el.l / static_cast<double>(p.nst));
      if (*p.dir != 1) N::set(z.v, el.l - z.v);
      spin_work<T, 3> a, ad;
      spin_traits<T>::akesp_trans(c4, z.v, X, k, a.v, ad.v, &B, &E);
      break;
    }
    case 51:
    case 52:
    case 55:
    case 56:
    case 58:
      not_wired(name_of<T>("get_fieldr", "get_fieldp"), el.kind);
    default:
      break;
  }
  const double charge = *p.charge;
  for (int i = 0; i < 3; ++i) {
    N::set(B[i], B[i] * charge);
    N::set(E[i], E[i] * charge);
  }
}

// Momentum P, mechanical momenta, pz and the velocity direction.
template <class T>
void direction(const internal_state& k, typename spin_traits<T>::el_t& el, const v6<T>& X, v3<T>& ED, v2<T>& XP,
               v2<T>& XPA, T& pz) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  typename N::local P;
  if (k.time) {
    N::set(P.v, N::root(1.0 + 2.0 * X[4] / beta0 + X[4] * X[4]));
  } else {
    N::set(P.v, 1.0 + X[4]);
  }
  switch (el.kind) {
    case 52:
    case 55:
    case 56:
    case 58:
      not_wired(name_of<T>("direction_vr", "direction_vp"), el.kind);
    default:
      break;
  }
  if (el.b_sol) {
    typename N::local g;
    N::set(g.v, *el.b_sol * *p.charge);
    N::set(XPA[0], X[1] + g.v * X[2] / 2.0);
    N::set(XPA[1], X[3] - g.v * X[0] / 2.0);
  } else {
    N::set(XPA[0], X[1]);
    N::set(XPA[1], X[3]);
  }
  N::set(pz, N::root(P.v * P.v - XPA[0] * XPA[0] - XPA[1] * XPA[1]));
  N::set(ED[0], XPA[0] / P.v);
  N::set(ED[1], XPA[1] / P.v);
  N::set(ED[2], static_cast<double>(*p.dir) * pz / P.v);
  N::set(XP[0], XPA[0] / pz);
  N::set(XP[1], XPA[1] / pz);
}

template <class T>
T dot(const v3<T>& a, const v3<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
void split(const v3<T>& B, const v3<T>& ED, v3<T>& BPA, v3<T>& BPE, const v3<T>* E, v3<T>* EB, v3<T>* EFD) {
  using N = num<T>;
  typename N::local s;
  N::set(s.v, dot(B, ED));
  for (int i = 0; i < 3; ++i) {
    N::set(BPA[i], s.v * ED[i]);
    N::set(BPE[i], B[i] - BPA[i]);
  }
  if (E && EB && EFD) {
    N::set((*EB)[0], ED[1] * (*E)[2] - ED[2] * (*E)[1]);
    N::set((*EB)[1], ED[2] * (*E)[0] - ED[0] * (*E)[2]);
    N::set((*EB)[2], ED[0] * (*E)[1] - ED[1] * (*E)[0]);
    N::set(s.v, dot(*E, ED));
    for (int i = 0; i < 3; ++i) N::set((*EFD)[i], s.v * ED[i]);
  }
}

template <class T>
void b_para_perp(const internal_state& k, typename spin_traits<T>::el_t& el, const v6<T>& X, const v3<T>& B,
                 v3<T>& BPA, v3<T>& BPE, v2<T>& XP, v2<T>& XPA, v3<T>& ED, const v3<T>* E, v3<T>* EB, v3<T>* EFD,
                 T& pz) {
  direction<T>(k, el, X, ED, XP, XPA, pz);
  split<T>(B, ED, BPA, BPE, E, EB, EFD);
}

template <class T>
void omega(integration_node& c, v3<T>& OM, T& B2, T& DLDS, v2<T>& XP, v6<T>& X, int pos, const internal_state& k) {
  using N = num<T>;
  if (!precision_constants::check_stable) return;
  fibre& f = *c.parent_fibre;
  auto& el = spin_traits<T>::mag(f);
  magnet_chart& p = *el.p;
  p.dir = f.dir;
  p.beta0 = f.beta0;
  p.gamma0i = f.gamma0i;
  p.gambet = f.gambet;
  p.mass = f.mass;
  p.ag = f.ag;
  p.charge = f.charge;
  const double dir = *p.dir;
  const double charge = *p.charge;
  const double beta0 = *p.beta0;
  const double gamma0i = *p.gamma0i;
  const double ag = *p.ag;
  const double b0 = p.b0;

  spin_work<T, 3> B, E, ED, EB, EFD, BPA, BPE;
  spin_work<T, 2> XPA;
  typename N::local PHI, z, pz, preset, GAMMA, BETA, bg, fe, scale, t;
  N::set_value(preset.v, 0.0);
  N::set_value(DLDS, 0.0);
  N::set(XP[0], X[1]);
  N::set(XP[1], X[3]);
  N::set(z.v, X[4]);
  field<T>(el, B.v, E.v, PHI.v, X, k, pos);
  switch (el.kind) {
    case 32:
    case 33:
    case 35:
    case 36:
    case 37:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      if (pos >= 0) N::set_value(preset.v, dir * b0);
      break;
    case 34:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v);
      if (!k.time) N::set(pz.v, N::root((1.0 + X[4]) * (1.0 + X[4]) - X[1] * X[1] - X[3] * X[3]));
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      break;
    case 40:
      N::set(X[4], X[4] - charge * PHI.v);
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v);
      N::set(X[4], X[4] + charge * PHI.v);
      N::set(z.v, X[4] - charge * PHI.v);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      if (pos >= 0) N::set_value(preset.v, dir * b0);
      break;
    case 46:
    case 47:
    case 50:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v);
      N::set(DLDS, 1.0 / pz.v);
      break;
    default:
      for (int i = 0; i < 3; ++i) N::set_value(OM[i], 0.0);
      if (k.radiation || k.envelope) N::set_value(B2, 0.0);
      return;
  }
  if (!k.time) N::set(z.v, (2.0 * z.v + z.v * z.v) / (N::root(1.0 / (beta0 * beta0) + 2.0 * z.v + z.v * z.v) + 1.0 / beta0));
  N::set(GAMMA.v, (beta0 / gamma0i) * (1.0 / beta0 + z.v));
  N::set(BETA.v, N::root(1.0 + 2.0 * z.v / beta0 + z.v * z.v) / (1.0 / beta0 + z.v));
  spin_traits<T>::spin_scale(scale.v);
  for (int i = 0; i < 3; ++i) {
    N::set(OM[i], -(DLDS * scale.v) * ((1.0 + ag * GAMMA.v) * BPE.v[i] + (1.0 + ag) * BPA.v[i]));
  }
  N::set(OM[1], OM[1] + preset.v);
  N::set(t.v, scale.v * DLDS * BETA.v * GAMMA.v * (ag + 1.0 / (1.0 + GAMMA.v)));
  for (int i = 0; i < 3; ++i) N::set(OM[i], OM[i] + t.v * EB.v[i]);
  N::set(bg.v, (beta0 / gamma0i) * N::root(1.0 + 2.0 * z.v / beta0 + z.v * z.v));
  spin_traits<T>::edm_scale(fe.v);
  N::set(fe.v, fe.v * DLDS / 2.0);
  {
    spin_work<T, 3> cr;
    N::set(cr.v[0], ED.v[1] * BPE.v[2] - ED.v[2] * BPE.v[1]);
    N::set(cr.v[1], ED.v[2] * BPE.v[0] - ED.v[0] * BPE.v[2]);
    N::set(cr.v[2], ED.v[0] * BPE.v[1] - ED.v[1] * BPE.v[0]);
    for (int i = 0; i < 3; ++i) {
      N::set(OM[i], OM[i] - fe.v * (bg.v * cr.v[i] + GAMMA.v * E.v[i] + (1.0 - GAMMA.v) * EFD.v[i]));
    }
  }
  if (k.radiation || k.envelope) N::set(B2, dot(BPE.v, BPE.v));
}

}  // namespace

void get_fieldr(element& el, v3<double>& B, v3<double>& E, double& PHI, const v6<double>& X, const internal_state& k,
                std::optional<int> pos) {
  field<double>(el, B, E, PHI, X, k, pos);
}
void get_fieldp(elementp& el, v3<real_8>& B, v3<real_8>& E, real_8& PHI, const v6<real_8>& X, const internal_state& k,
                std::optional<int> pos) {
  field<real_8>(el, B, E, PHI, X, k, pos);
}
void get_bfield_fringer(element& el, v3<double>& B, v3<double>& E, const v6<double>& X, int pos,
                        const internal_state& k) {
  bfield_fringe<double>(el, B, E, X, pos, k);
}
void get_bfield_fringep(elementp& el, v3<real_8>& B, v3<real_8>& E, const v6<real_8>& X, int pos,
                        const internal_state& k) {
  bfield_fringe<real_8>(el, B, E, X, pos, k);
}
void get_bz_fringer(element& el, const v6<double>& X, double& BZ, double& EZ, int pos, const internal_state& k) {
  bz_fringe<double>(el, X, BZ, EZ, pos, k, false);
}
void get_bz_fringep(elementp& el, const v6<real_8>& X, real_8& BZ, real_8& EZ, int pos, const internal_state& k) {
  bz_fringe<real_8>(el, X, BZ, EZ, pos, k, false);
}
void get_bfieldr(element& el, v3<double>& B, const v6<double>& X) { multipole_b<double>(el, B, X); }
void get_bfieldp(elementp& el, v3<real_8>& B, const v6<real_8>& X) { multipole_b<real_8>(el, B, X); }

void direction_vr(const internal_state& k, element& el, const v6<double>& X, v3<double>& ED, v2<double>& XP,
                  v2<double>& XPA, int) {
  double pz = 0;
  direction<double>(k, el, X, ED, XP, XPA, pz);
}
void direction_vp(const internal_state& k, elementp& el, const v6<real_8>& X, v3<real_8>& ED, v2<real_8>& XP,
                  v2<real_8>& XPA, int) {
  num<real_8>::local pz;
  direction<real_8>(k, el, X, ED, XP, XPA, pz.v);
}
void b_para_perpr(const internal_state& k, element& el, const v6<double>& X, const v3<double>& B, v3<double>& BPA,
                  v3<double>& BPE, v2<double>& XP, v2<double>& XPA, v3<double>& ED, const v3<double>* E,
                  v3<double>* EB, v3<double>* EFD, int) {
  double pz = 0;
  b_para_perp<double>(k, el, X, B, BPA, BPE, XP, XPA, ED, E, EB, EFD, pz);
}
void b_para_perpp(const internal_state& k, elementp& el, const v6<real_8>& X, const v3<real_8>& B, v3<real_8>& BPA,
                  v3<real_8>& BPE, v2<real_8>& XP, v2<real_8>& XPA, v3<real_8>& ED, const v3<real_8>* E,
                  v3<real_8>* EB, v3<real_8>* EFD, int) {
  num<real_8>::local pz;
  b_para_perp<real_8>(k, el, X, B, BPA, BPE, XP, XPA, ED, E, EB, EFD, pz.v);
}
void get_omega_spinr(integration_node& c, v3<double>& OM, double& B2, double& DLDS, v2<double>& XP, v6<double>& X,
                     int pos, const internal_state& k) {
  omega<double>(c, OM, B2, DLDS, XP, X, pos, k);
}
void get_omega_spinp(integration_node& c, v3<real_8>& OM, real_8& B2, real_8& DLDS, v2<real_8>& XP, v6<real_8>& X,
                     int pos, const internal_state& k) {
  omega<real_8>(c, OM, B2, DLDS, XP, X, pos, k);
}

}  // namespace vok::vok_spin
