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

// a(m), 0 where the array stops short.
template <class T>
void load(T& out, const sim_utils::bounded_array<T>& a, int m) {
  if (a.size() == 0 || m < a.lbound() || m > a.ubound()) {
    num<T>::set_value(out, 0.0);
  } else {
    num<T>::set(out, a(m));
  }
}

// The field, direction and split pieces inline into the precession, which
// runs twice a body step on the real path.
template <class T>
[[gnu::always_inline]] inline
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
    // The magnetic potential's step is the multipoles' fringe, which a face
    // without one lacks; the electric potential's is always there.
    if (k.fringe || p.permfringe != 0) {
      N::set(BZ, add ? BZ + s * vm.v : s * vm.v);
    } else if (!add) {
      N::set_value(BZ, 0.0);
    }
    // the field along the fibre's own s, which a backward pass reverses
    N::set(EZ, s * *p.dir * phi.v);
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
    case 58: {
      // the map's potentials at its end
      typename N::local zm, phi, vm;
      const double d = *p.dir;
      N::set(zm.v, el.l * ((pos == -2 ? 1.0 - d : 1.0 + d) / 2.0));
      spin_traits<T>::b_e_field(*el.tov, X, zm.v, s_def_kind::tovin_field<T>{.psie = &phi.v, .psim = &vm.v});
      N::set(B[2], B[2] + s * vm.v);
      N::set(E[2], E[2] - s * phi.v);
      break;
    }
    default:
      break;
  }
  bz_fringe<T>(el, X, B[2], E[2], pos, k, true);
}

// z = pos l / nst from the entrance, l - pos l / nst for a reversed magnet.
template <class T>
void on_axis(T& z, const T& l, const magnet_chart& p, int pos) {
  using N = num<T>;
  N::set(z, static_cast<double>(pos) * l / static_cast<double>(p.nst));
  if (*p.dir != 1) N::set(z, l - z);
}

template <class T>
void be_cav(const cav4_g<T>& c4, v3<T>& B, v3<T>& E, const v6<T>& X, const internal_state& k) {
  using N = num<T>;
  for (int i = 0; i < 3; ++i) {
    N::set_value(B[i], 0.0);
    N::set_value(E[i], 0.0);
  }
  if (k.nocavity) return;
  constexpr double c_light = 299792458.0;
  const magnet_chart& p = *c4.p;
  const int nb = c4.n_bessel.value_or(0);
  typename N::local om, v, r2, kk, u, w, S, D, psi1, psi2, t, pr, pi, qr, qi, rr, ri;
  if (freq_redefine) {
    N::set(om.v, *c4.freq);
  } else {
    N::set(om.v, (2.0 * 3.14159265358979323846 / c_light) * *c4.freq);
  }
  N::set(v.v, (volt_c / p.p0c) * *c4.volt);
  N::set(r2.v, X[0] * X[0] + X[2] * X[2]);
  for (int n = 1; n <= c4.nf.value_or(0); ++n) {
    const T& fn = c4.f(n);
    N::set(kk.v, static_cast<double>(n) * om.v);
    // S = sum u_j, D = sum 2 j u_j / r^2 with w_j = u_j / r^2 carried apart
    N::set_value(S.v, 1.0);
    N::set_value(D.v, 0.0);
    N::set_value(u.v, 1.0);
    for (int j = 1; j <= nb; ++j) {
      const double q = 1.0 / ((j + 1.0) * (j + 1.0));
      if (j == 1) {
        N::set(w.v, -(kk.v * kk.v / 4.0) * q);
      } else {
        N::set(w.v, -w.v * (kk.v * kk.v / 4.0) * r2.v * q);
      }
      N::set(u.v, -u.v * (kk.v * kk.v / 4.0) * r2.v * q);
      N::set(S.v, S.v + u.v);
      N::set(D.v, D.v + 2.0 * j * w.v);
    }
    if (nb <= 0) N::set_value(S.v, 1.0);
    N::set(psi1.v, *c4.phas + phase0 + kk.v * X[5]);
    N::set(psi2.v, *c4.phas + c4.phase0.value_or(0.0) + kk.v * X[5]);
    if (nb > 0) {
      N::set(t.v, v.v * fn * D.v * s_def_kind::elementary<T>::cos(psi1.v) / kk.v);
      N::set(B[1], B[1] - X[0] * t.v);
      N::set(B[0], B[0] + X[2] * t.v);
    }
    N::set(E[2], E[2] - v.v * fn * S.v * s_def_kind::elementary<T>::sin(psi1.v));
    if (p.nmul > 0) {
      // P = sum (bn + i an) w^(m-1) by Horner; Q = sum (bn + i an) w^m / m
      N::set_value(pr.v, 0.0);
      N::set_value(pi.v, 0.0);
      N::set_value(qr.v, 0.0);
      N::set_value(qi.v, 0.0);
      for (int m = p.nmul; m >= 1; --m) {
        load(rr.v, *c4.bn, m);
        load(ri.v, *c4.an, m);
        N::set(t.v, pr.v * X[0] - pi.v * X[2] + rr.v);
        N::set(pi.v, pr.v * X[2] + pi.v * X[0] + ri.v);
        N::set(pr.v, t.v);
        N::set(t.v, qr.v * X[0] - qi.v * X[2] + rr.v / static_cast<double>(m));
        N::set(qi.v, qr.v * X[2] + qi.v * X[0] + ri.v / static_cast<double>(m));
        N::set(qr.v, t.v);
      }
      // one more factor w for Q
      N::set(t.v, qr.v * X[0] - qi.v * X[2]);
      N::set(t.v, -t.v);
      N::set(u.v, fn * s_def_kind::elementary<T>::cos(psi2.v) / p.p0c);
      N::set(B[1], B[1] + pr.v * u.v);
      N::set(B[0], B[0] + pi.v * u.v);
      N::set(E[2], E[2] + fn * kk.v * t.v * s_def_kind::elementary<T>::sin(psi2.v) / p.p0c);
    }
  }
}

template <class T>
void pancake_b(const pancake_g<T>& pa, v3<T>& B, const v6<T>& X, int pos) {
  using N = num<T>;
  const int n = std::max(tree_element_module::nbe, 3);
  std::vector<T> w(static_cast<std::size_t>(n));
  if constexpr (!std::is_same_v<T, double>) {
    for (auto& x : w) polymorphic_taylor::a_opt(x);
  }
  for (auto& x : w) N::set_value(x, 0.0);
  N::set(w[0], X[0]);
  N::set(w[1], X[2]);
  spin_traits<T>::track_tree(pa.b(pos), std::span<T>(w.data(), static_cast<std::size_t>(tree_element_module::nbe)));
  for (int i = 0; i < 3; ++i) {
    if (pa.scale) {
      N::set(B[i], w[static_cast<std::size_t>(i)] * *pa.scale);
    } else {
      N::set(B[i], w[static_cast<std::size_t>(i)]);
    }
  }
  if constexpr (!std::is_same_v<T, double>) {
    for (auto& x : w) polymorphic_taylor::k_opt(x);
  }
}

template <class T>
[[gnu::always_inline]] inline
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
        // The spin turns at the face with the particle's state inside it:
        // its kinetic energy there is the total less the potential.
        if (el.electric && el.mr10) {
          spin_work<T, 3> e_in, b_in;
          typename N::local vm;
          spin_traits<T>::getelectric(*el.mr10, e_in.v, PHI, b_in.v, vm.v, X);
        }
      }
      break;
    case 34: {
      const auto& c4 = *el.c4;
      if (c4.n_bessel.value_or(0) != -1) {
        be_cav<T>(c4, B, E, X, k);
        break;
      }
      typename N::local z;
      on_axis(z.v, el.l, p, pos.value_or(0));
      spin_work<T, 3> a, ad;
      spin_traits<T>::akesp_trans(c4, z.v, X, k, a.v, ad.v, &B, &E);
      break;
    }
    case 51:
      spin_traits<T>::cav_trav(*el.cav21, pos.value_or(0), X, k, B, E);
      break;
    case 52: {
      typename N::local z;
      on_axis(z.v, el.l, p, pos.value_or(0));
      spin_traits<T>::helical(*el.he22, X, z.v, &B, nullptr);
      break;
    }
    case 55: {
      typename N::local z;
      spin_traits<T>::get_z_wi(*el.wi, pos.value_or(0), z.v);
      spin_traits<T>::b_field(*el.wi, z.v, X, B);
      break;
    }
    case 56:
      pancake_b<T>(*el.pa, B, X, pos.value_or(0));
      break;
    case 58:
      if (body) {
        typename N::local z;
        spin_traits<T>::get_z_ab(*el.tov, pos.value_or(0), z.v);
        spin_traits<T>::b_e_field(*el.tov, X, z.v, s_def_kind::tovin_field<T>{.e = &E, .b = &B});
      } else {
        bfield_fringe<T>(el, B, E, X, *pos, k);
      }
      break;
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
[[gnu::always_inline]] inline
void direction(const internal_state& k, typename spin_traits<T>::el_t& el, const v6<T>& X, v3<T>& ED, v2<T>& XP,
               v2<T>& XPA, T& pz, int pos) {
  using N = num<T>;
  const magnet_chart& p = *el.p;
  const double beta0 = *p.beta0;
  typename N::local P;
  if (k.time) {
    N::set(P.v, N::root(1.0 + 2.0 * X[4] / beta0 + X[4] * X[4]));
  } else {
    N::set(P.v, 1.0 + X[4]);
  }
  const double charge = *p.charge;
  // slopes as coordinates (pancake, or a field map that turns them so)
  auto slopes = [&](double h) {
    typename N::local nn, a;
    N::set(a.v, 1.0 + h * X[0]);
    N::set(nn.v, N::root(a.v * a.v + X[1] * X[1] + X[3] * X[3]));
    N::set(ED[0], X[1] / nn.v);
    N::set(ED[1], X[3] / nn.v);
    N::set(ED[2], static_cast<double>(*p.dir) * a.v / nn.v);
    N::set(XPA[0], X[1]);
    N::set(XPA[1], X[3]);
    N::set(XP[0], X[1]);
    N::set(XP[1], X[3]);
    N::set(pz, P.v * a.v / nn.v);
  };
  if (el.kind == 56) {
    slopes(el.pa->hc.value_or(0.0));
    return;
  }
  if (el.kind == 58 && el.tov->xprime.value_or(false)) {
    slopes(el.tov->hc.value_or(0.0));
    return;
  }
  if (el.b_sol) {
    typename N::local g;
    N::set(g.v, *el.b_sol * charge);
    N::set(XPA[0], X[1] + g.v * X[2] / 2.0);
    N::set(XPA[1], X[3] - g.v * X[0] / 2.0);
  } else if (el.kind == 55 && !(el.wi->xprime && *el.wi->xprime)) {
    typename N::local z, ax, ay;
    spin_traits<T>::get_z_wi(*el.wi, pos, z.v);
    spin_traits<T>::wiggler_a(*el.wi, z.v, X, ax.v, ay.v);
    N::set(XPA[0], X[1] - ax.v);
    N::set(XPA[1], X[3] - ay.v);
  } else if (el.kind == 52) {
    typename N::local z;
    spin_work<T, 3> av;
    on_axis(z.v, el.l, p, pos);
    spin_traits<T>::helical(*el.he22, X, z.v, nullptr, &av.v);
    N::set(XPA[0], X[1] - charge * av.v[0]);
    N::set(XPA[1], X[3] - charge * av.v[1]);
  } else if (el.kind == 58) {
    typename N::local z, phi, w;
    spin_work<T, 3> av;
    spin_traits<T>::get_z_ab(*el.tov, pos, z.v);
    spin_traits<T>::b_e_field(*el.tov, X, z.v, s_def_kind::tovin_field<T>{.psie = &phi.v, .a = &av.v});
    N::set(w.v, X[4] + charge * phi.v);
    if (k.time) {
      N::set(P.v, N::root(1.0 + 2.0 * w.v / beta0 + w.v * w.v));
    } else {
      N::set(P.v, 1.0 + w.v);
    }
    N::set(XPA[0], X[1] - charge * av.v[0]);
    N::set(XPA[1], X[3] - charge * av.v[1]);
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
[[gnu::always_inline]] inline
T dot(const v3<T>& a, const v3<T>& b) {
  return a[0] * b[0] + a[1] * b[1] + a[2] * b[2];
}

template <class T>
[[gnu::always_inline]] inline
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
[[gnu::always_inline]] inline
void b_para_perp(const internal_state& k, typename spin_traits<T>::el_t& el, const v6<T>& X, const v3<T>& B,
                 v3<T>& BPA, v3<T>& BPE, v2<T>& XP, v2<T>& XPA, v3<T>& ED, const v3<T>* E, v3<T>* EB, v3<T>* EFD,
                 T& pz, int pos) {
  direction<T>(k, el, X, ED, XP, XPA, pz, pos);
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
    case 55:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v, pos);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      if (pos >= 0) N::set_value(preset.v, dir * b0);
      break;
    case 34:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v, pos);
      if (!k.time) N::set(pz.v, N::root((1.0 + X[4]) * (1.0 + X[4]) - X[1] * X[1] - X[3] * X[3]));
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      break;
    case 40:
      N::set(X[4], X[4] - charge * PHI.v);
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v, pos);
      N::set(X[4], X[4] + charge * PHI.v);
      N::set(z.v, X[4] - charge * PHI.v);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      if (pos >= 0) N::set_value(preset.v, dir * b0);
      break;
    case 46:
    case 47:
    case 50:
    case 52:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v, pos);
      N::set(DLDS, 1.0 / pz.v);
      break;
    case 51:
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v, pos);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      break;
    case 56: {
      const double h = el.pa->hc.value_or(0.0);
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, nullptr, nullptr, nullptr, pz.v, pos);
      const double bb = k.time ? beta0 : 1.0, cc = k.time ? gamma0i : 0.0;
      typename N::local d1, d2;
      N::set(d1.v, N::root(X[1] * X[1] + X[3] * X[3] + (1.0 + h * X[0]) * (1.0 + h * X[0])));
      N::set(d2.v, (cc / bb) / (1.0 + 2.0 * z.v / bb + z.v * z.v));
      N::set(DLDS, d1.v * N::root(1.0 + d2.v * d2.v) / (1.0 / bb + z.v));
      N::set_value(preset.v, dir * h);
      break;
    }
    case 58: {
      typename N::local zm;
      spin_traits<T>::get_z_ab(*el.tov, pos, zm.v);
      spin_traits<T>::b_e_field(*el.tov, X, zm.v, s_def_kind::tovin_field<T>{.psie = &PHI.v});
      b_para_perp<T>(k, el, X, B.v, BPA.v, BPE.v, XP, XPA.v, ED.v, &E.v, &EB.v, &EFD.v, pz.v, pos);
      N::set(z.v, X[4] + charge * PHI.v);
      N::set(DLDS, (1.0 + b0 * X[0]) / pz.v);
      if (pos >= 0) N::set_value(preset.v, dir * b0);
      break;
    }
    default:
      for (int i = 0; i < 3; ++i) N::set_value(OM[i], 0.0);
      if (k.radiation || k.envelope) N::set_value(B2, 0.0);
      return;
  }
  if (!k.time) N::set(z.v, (2.0 * z.v + z.v * z.v) / (N::root(1.0 / (beta0 * beta0) + 2.0 * z.v + z.v * z.v) + 1.0 / beta0));
  N::set(GAMMA.v, (beta0 / gamma0i) * (1.0 / beta0 + z.v));
  spin_traits<T>::spin_scale(scale.v);
  for (int i = 0; i < 3; ++i) {
    N::set(OM[i], -(DLDS * scale.v) * ((1.0 + ag * GAMMA.v) * BPE.v[i] + (1.0 + ag) * BPA.v[i]));
  }
  N::set(OM[1], OM[1] + preset.v);
  spin_traits<T>::edm_scale(fe.v);
  // On reals a magnetic kind (no E) with no EDM adds exact zeros below: the
  // square root and divisions they cost are skipped.
  bool electric = true, edm = true;
  if constexpr (std::is_same_v<T, double>) {
    electric = el.kind == 34 || el.kind == 40 || el.kind == 58;
    edm = fe.v != 0;
  }
  if (!electric && !edm) {
    if (k.radiation || k.envelope) N::set(B2, dot(BPE.v, BPE.v));
    return;
  }
  typename N::local r;
  N::set(r.v, N::root(1.0 + 2.0 * z.v / beta0 + z.v * z.v));
  N::set(BETA.v, r.v / (1.0 / beta0 + z.v));
  N::set(t.v, scale.v * DLDS * BETA.v * GAMMA.v * (ag + 1.0 / (1.0 + GAMMA.v)));
  for (int i = 0; i < 3; ++i) N::set(OM[i], OM[i] + t.v * EB.v[i]);
  N::set(bg.v, (beta0 / gamma0i) * r.v);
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
void get_be_cavr(const CAV4& c4, v3<double>& B, v3<double>& E, const v6<double>& X, const internal_state& k) {
  be_cav<double>(c4, B, E, X, k);
}
void get_be_cavp(const CAV4P& c4, v3<real_8>& B, v3<real_8>& E, const v6<real_8>& X, const internal_state& k) {
  be_cav<real_8>(c4, B, E, X, k);
}
void b_pancaker(const pancake& pa, v3<double>& B, const v6<double>& X, int pos) { pancake_b<double>(pa, B, X, pos); }
void b_pancakep(const pancakep& pa, v3<real_8>& B, const v6<real_8>& X, int pos) { pancake_b<real_8>(pa, B, X, pos); }
void get_bfieldr(element& el, v3<double>& B, const v6<double>& X) { multipole_b<double>(el, B, X); }
void get_bfieldp(elementp& el, v3<real_8>& B, const v6<real_8>& X) { multipole_b<real_8>(el, B, X); }

void direction_vr(const internal_state& k, element& el, const v6<double>& X, v3<double>& ED, v2<double>& XP,
                  v2<double>& XPA, int pos) {
  double pz = 0;
  direction<double>(k, el, X, ED, XP, XPA, pz, pos);
}
void direction_vp(const internal_state& k, elementp& el, const v6<real_8>& X, v3<real_8>& ED, v2<real_8>& XP,
                  v2<real_8>& XPA, int pos) {
  num<real_8>::local pz;
  direction<real_8>(k, el, X, ED, XP, XPA, pz.v, pos);
}
void b_para_perpr(const internal_state& k, element& el, const v6<double>& X, const v3<double>& B, v3<double>& BPA,
                  v3<double>& BPE, v2<double>& XP, v2<double>& XPA, v3<double>& ED, const v3<double>* E,
                  v3<double>* EB, v3<double>* EFD, int pos) {
  double pz = 0;
  b_para_perp<double>(k, el, X, B, BPA, BPE, XP, XPA, ED, E, EB, EFD, pz, pos);
}
void b_para_perpp(const internal_state& k, elementp& el, const v6<real_8>& X, const v3<real_8>& B, v3<real_8>& BPA,
                  v3<real_8>& BPE, v2<real_8>& XP, v2<real_8>& XPA, v3<real_8>& ED, const v3<real_8>* E,
                  v3<real_8>* EB, v3<real_8>* EFD, int pos) {
  num<real_8>::local pz;
  b_para_perp<real_8>(k, el, X, B, BPA, BPE, XP, XPA, ED, E, EB, EFD, pz.v, pos);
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
