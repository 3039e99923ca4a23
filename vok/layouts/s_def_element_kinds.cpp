// The kind object of a magnet, written once over its two forms: made or
// re-made for the current kind code, pointed at the magnet's own parameters
// and given its defaults; and the object's own values carried by the copies.

#include <algorithm>
#include <string_view>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "vok/base/my_own_1d_tpsa.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_enge.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/layouts/s_def_element_kinds.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace vok::s_def_element {

namespace {

namespace sk = s_def_kind;
namespace nw = nebro_wiggler;
using polymorphic_taylor::real_8;
using tree_span = std::span<const tree_element_module::tree_element>;

// The kinds' own release routines under one name.
void zero_kind(DKD2& o, int c) { sk::zeror_dkd2(o, c); }
void zero_kind(DKD2P& o, int c) { sk::zerop_dkd2(o, c); }
void zero_kind(KICKT3& o, int c) { sk::zeror_kickt3(o, c); }
void zero_kind(KICKT3P& o, int c) { sk::zerop_kickt3(o, c); }
void zero_kind(CAV4& o, int c) { sk::zero_cav4r(o, c); }
void zero_kind(CAV4P& o, int c) { sk::zero_cav4p(o, c); }
void zero_kind(SOL5& o, int c) { sk::zeror_sol5(o, c); }
void zero_kind(SOL5P& o, int c) { sk::zerop_sol5(o, c); }
void zero_kind(KTK& o, int c) { sk::zeror_ktk(o, c); }
void zero_kind(KTKP& o, int c) { sk::zerop_ktk(o, c); }
void zero_kind(TKTF& o, int c) { sk::zeror_tkt7(o, c); }
void zero_kind(TKTFP& o, int c) { sk::zerop_tkt7(o, c); }
void zero_kind(MORLAN& o, int c) { sk::zeror_morlan(o, c); }
void zero_kind(MORLANP& o, int c) { sk::zerop_morlan(o, c); }
void zero_kind(MON& o, int c) { sk::zeror_mon(o, c); }
void zero_kind(MONP& o, int c) { sk::zerop_mon(o, c); }
void zero_kind(STREX& o, int c) { sk::zeror_strex(o, c); }
void zero_kind(STREXP& o, int c) { sk::zerop_strex(o, c); }
void zero_kind(ENGE& o, int c) { sk::zeror_enge(o, c); }
void zero_kind(ENGEP& o, int c) { sk::zerop_enge(o, c); }
void zero_kind(RCOL& o, int c) { sk::zeror_rcol(o, c); }
void zero_kind(RCOLP& o, int c) { sk::zerop_rcol(o, c); }
void zero_kind(ECOL& o, int c) { sk::zeror_ecol(o, c); }
void zero_kind(ECOLP& o, int c) { sk::zerop_ecol(o, c); }
void zero_kind(CAV_TRAV& o, int c) { sk::zeror_cav_trav(o, c); }
void zero_kind(CAV_TRAVP& o, int c) { sk::zerop_cav_trav(o, c); }
void zero_kind(HELICAL_DIPOLE& o, int c) { sk::zeror_he22(o, c); }
void zero_kind(HELICAL_DIPOLEP& o, int c) { sk::zerop_he22(o, c); }
void zero_kind(nebro& o, int c) { nw::zero_nebror(o, c); }
void zero_kind(nebrop& o, int c) { nw::zero_nebrop(o, c); }
void zero_kind(pancake& o, int c) { sk::zeror_pancake(o, c); }
void zero_kind(pancakep& o, int c) { sk::zerop_pancake(o, c); }
void zero_kind(SUPERDRIFT& o, int c) { sk::zeror_superdrift(o, c); }
void zero_kind(SUPERDRIFTP& o, int c) { sk::zerop_superdrift(o, c); }
void zero_kind(tovin& o, int c) { sk::zero_tovinr(o, c); }
void zero_kind(tovinp& o, int c) { sk::zero_tovinp(o, c); }

template <class K>
void release_kind(K* o) {
  zero_kind(*o, -1);
  delete o;
}
template <class K>
void delete_kind(K* o) {
  delete o;
}

// An object with a release routine: what it owns released and the object
// reused, or a new one made.
template <class K>
K& prepare(kind_ptr<K>& slot) {
  if (slot) {
    zero_kind(*slot, -1);
  } else {
    slot = kind_ptr<K>(new K{}, &release_kind<K>);
  }
  zero_kind(*slot, 0);
  return *slot;
}

// An object without one: made when absent, else kept as it is.
template <class K>
K& keep(kind_ptr<K>& slot) {
  if (!slot) slot = kind_ptr<K>(new K{}, &delete_kind<K>);
  return *slot;
}

template <class V>
V* alias(std::optional<V>& x) {
  return x ? &*x : nullptr;
}

template <class V>
void fresh(V& x, double v) {
  forms::make(x);
  forms::assign(x, v);
}
template <class V>
void fresh(std::optional<V>& x, double v) {
  fresh(x.emplace(), v);
}
template <class V>
void sized(sim_utils::bounded_array<V>& a, int n) {
  a = {};
  a.lb = 1;
  a.allocated = true;
  a.v.resize(static_cast<std::size_t>(std::max(n, 0)));
}
template <class V>
void fresh(sim_utils::bounded_array<V>& a, int n, double v) {
  sized(a, n);
  for (V& x : a.v) fresh(x, v);
}

template <class O, class E>
void alias_faces(O& o, E& el) {
  o.fint = &el.fint;
  o.hgap = &el.hgap;
  o.h1 = &el.h1;
  o.h2 = &el.h2;
  o.va = &el.va;
  o.vs = &el.vs;
}

template <class O, class E>
void alias_multipoles(O& o, E& el) {
  o.an = &el.an;
  o.bn = &el.bn;
}

void option_line(std::string_view text, int kind) {
  static const record_io::compiled_format line("(a,i4)");
  record_io::write_formatted(record_io::stdout_unit, line, {text, kind});
}

// What the two forms do differently.
template <class E>
struct setup;

template <>
struct setup<element> {
  static constexpr std::string_view exact_32 = " 'NOT EXACT' OPTION NOT SUPPORTED FOR KIND ";
  static void zero_anbn(element& el, int n) { zero_anbn_r(el, n); }
  static void tktf(TKTF& o) {
    if (gen) sk::getmat7r(o);
  }
  static void morlan(MORLAN& o) { sk::getaeber(o); }
  static void wiggler(nebro& o) { nw::pointers_nebror(o); }
  static void pan(pancake& o, tree_span t) { sk::pointers_pancaker(o, t); }
  static void field_map(tovin& o) { sk::pointers_tovinr(o); }
};

template <>
struct setup<elementp> {
  static constexpr std::string_view exact_32 = " EXACT OPTION NOT SUPPORTED FOR KIND ";
  static void zero_anbn(elementp& el, int n) { zero_anbn_p(el, n); }
  static void tktf(TKTFP& o) {
    sk::alloctkt7(o);
    if (gen) sk::getmat7d(o);
  }
  static void morlan(MORLANP& o) {
    sk::allocmorlan(o);
    sk::getaebep(o);
  }
  static void wiggler(nebrop& o) {
    nw::pointers_nebrop(o);
    nw::alloc_nebro(o);
  }
  static void pan(pancakep& o, tree_span t) { sk::pointers_pancakep(o, t); }
  static void field_map(tovinp& o) { sk::pointers_tovinp(o); }
};

template <class E>
void setfamily(E& el, tree_span trees) {
  using S = setup<E>;
  const int k = el.kind;
  magnet_chart& p = *el.p;
  if (k == 32 && p.exact) option_line(S::exact_32, k);
  if (k == 40 && !p.exact) option_line(" 'NOT EXACT' OPTION NOT SUPPORTED FOR KIND ", k);
  if ((k == 36 || k == 37) && p.exact && p.b0 != 0) option_line(" EXACT OPTION NOT SUPPORTED FOR KIND ", k);
  // the multipole views are taken after this, so they cover the new arrays
  const auto guard = [&] {
    if (p.nmul == 0) S::zero_anbn(el, 1);
  };
  switch (k) {
    case 31: {
      auto& o = keep(el.d0);
      o.p = &p;
      o.l = &el.l;
      break;
    }
    case 32: {
      auto& o = prepare(el.k2);
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      alias_faces(o, el);
      o.f = 1;
      break;
    }
    case 33: {
      auto& o = prepare(el.k3);
      o.p = &p;
      guard();
      alias_multipoles(o, el);
      o.b_sol = alias(el.b_sol);
      o.ls = 1;
      for (auto* x : {&o.hf, &o.vf, &o.thin_h_foc, &o.thin_v_foc, &o.thin_h_angle, &o.thin_v_angle}) fresh(*x, 0);
      o.patch = false;
      o.dx = o.dy = o.pitch_x = o.pitch_y = 0.0;
      break;
    }
    case 34: {
      auto& o = prepare(el.c4);
      o.thin = &el.thin;
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      o.volt = alias(el.volt);
      o.freq = alias(el.freq);
      o.phas = alias(el.phas);
      o.delta_e = alias(el.delta_e);
      o.n_bessel = 0;
      o.cavity_totalpath = s_status::cavity_totalpath;
      o.phase0 = sk::phase0;
      o.nf = sk::n_cav4_f;
      fresh(o.f, sk::n_cav4_f, 0);
      if (sk::n_cav4_f >= 1) forms::assign(o.f(1), 1);
      fresh(o.ph, sk::n_cav4_f, 0);
      o.t = 0.0;
      fresh(o.a, 0);
      fresh(o.r, 1);
      o.always_on = false;
      break;
    }
    case 35: {
      auto& o = prepare(el.s5);
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      alias_faces(o, el);
      o.b_sol = alias(el.b_sol);
      for (auto* x : {&o.dx, &o.dy, &o.pitch_x, &o.pitch_y}) fresh(*x, 0);
      break;
    }
    case 36: {
      auto& o = prepare(el.t6);
      o.p = &p;
      o.l = &el.l;
      alias_multipoles(o, el);
      alias_faces(o, el);
      o.matx.emplace();
      o.maty.emplace();
      o.lx.emplace();
      o.ly.emplace();
      break;
    }
    case 37: {
      auto& o = prepare(el.t7);
      o.p = &p;
      o.l = &el.l;
      alias_multipoles(o, el);
      alias_faces(o, el);
      o.kick_spacing = 1;
      for (auto* m : {&o.matx, &o.maty, &o.rmatx, &o.rmaty}) m->emplace();
      o.lx.emplace();
      o.rlx.emplace();
      S::tktf(o);
      break;
    }
    case 38: {
      auto& o = keep(el.s8);
      o.p = &p;
      o.bn = &el.bn;
      break;
    }
    case 39: {
      auto& o = keep(el.s9);
      o.p = &p;
      o.an = &el.an;
      break;
    }
    case 40: {
      auto& o = prepare(el.mr10);
      o.p = &p;
      o.l = &el.l;
      alias_multipoles(o, el);
      alias_faces(o, el);
      o.electric = &el.electric;
      o.driftkick = true;
      const int nt = s_status::S_E.n_terms.value_or(0);
      for (auto* a : {&o.bx_coef, &o.by_coef, &o.ex_coef, &o.ey_coef, &o.epot_coef, &o.bpot_coef}) sized(*a, nt);
      sized(o.ae, precision_constants::sector_nmul_max);
      sized(o.be, precision_constants::sector_nmul_max);
      S::morlan(o);
      o.kick_spacing = 1;
      break;
    }
    case 41:
    case 42:
    case 43:
    case 44: {
      auto& o = prepare(el.mon14);
      o.p = &p;
      o.l = &el.l;
      o.x = 0.0;
      o.y = 0.0;
      break;
    }
    case 45: {
      auto& o = keep(el.sep15);
      o.p = &p;
      o.l = &el.l;
      o.volt = alias(el.volt);
      o.phas = alias(el.phas);
      break;
    }
    case 46:
    case 50: {
      auto& o = prepare(el.k16);
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      alias_faces(o, el);
      o.driftkick = true;
      o.likemad = false;
      o.kick_spacing = 1;
      break;
    }
    case 47: {
      auto& o = prepare(el.enge17);
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      my_own_1d_tpsa::input_real_in_my_1d_taylor(o.f.emplace(), 1.0);
      o.d = 1.0;
      o.a.emplace();
      o.a->fill(0.0);
      o.n = 0;
      break;
    }
    case 48: {
      auto& o = prepare(el.rcol18);
      o.p = &p;
      o.l = &el.l;
      break;
    }
    case 49: {
      auto& o = prepare(el.ecol19);
      o.p = &p;
      o.l = &el.l;
      break;
    }
    case 51: {
      auto& o = prepare(el.cav21);
      o.thin = &el.thin;
      o.p = &p;
      o.l = &el.l;
      o.volt = alias(el.volt);
      o.freq = alias(el.freq);
      o.phas = alias(el.phas);
      o.delta_e = alias(el.delta_e);
      for (auto* x : {&o.psi, &o.dphas, &o.dvds}) fresh(*x, 0);
      o.cavity_totalpath = s_status::cavity_totalpath;
      o.always_on = false;
      o.phase0 = sk::phase0;
      break;
    }
    case 52: {
      auto& o = prepare(el.he22);
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      o.freq = alias(el.freq);
      o.phas = alias(el.phas);
      o.n_bessel = 0;
      o.fake_shift.emplace();
      for (auto& x : *o.fake_shift) fresh(x, 0);
      break;
    }
    case 55: {
      auto& o = prepare(el.wi);
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      S::wiggler(o);
      break;
    }
    case 56: {
      auto& o = prepare(el.pa);
      o.p = &p;
      o.l = &el.l;
      S::pan(o, trees);
      break;
    }
    case 57: {
      auto& o = prepare(el.sdr);
      o.p = &p;
      o.l = &el.l;
      o.a_x1 = 1;
      o.a_x2 = 1;
      o.d.emplace();
      o.d->fill(0.0);
      o.ang.emplace();
      o.ang->fill(0.0);
      break;
    }
    case 58: {
      auto& o = prepare(el.tov);
      o.p = &p;
      o.l = &el.l;
      guard();
      alias_multipoles(o, el);
      sk::alloc_tovin_tables(o);
      S::field_map(o);
      break;
    }
    default:
      break;
  }
}

// --- the copies' kind step -----------------------------------------------------

void put(double& x, double v) { x = v; }
void put(real_8& x, double v) { polymorphic_taylor::dequaldacon(x, v); }

template <class D, class S>
void put_from(D& x, const S& v) {
  put(x, forms::value(v));
}
template <class D, class S>
void put_from(std::optional<D>& x, const std::optional<S>& v) {
  if (!v) return;
  if (!x) forms::make(x.emplace());
  put_from(*x, *v);
}
template <class D, class S, std::size_t N>
void put_from(std::array<D, N>& x, const std::array<S, N>& v) {
  for (std::size_t i = 0; i < N; ++i) put_from(x[i], v[i]);
}
template <class D, class S>
void put_from(sim_utils::bounded_array<D>& x, const sim_utils::bounded_array<S>& v, int n) {
  for (int i = 1; i <= n && i <= v.ubound() && i <= x.ubound(); ++i) put_from(x(i), v(i));
}
template <class D, class S>
void put_from(mat23<D>& x, const mat23<S>& v) {
  for (std::size_t i = 0; i < 2; ++i) put_from(x.v[i], v.v[i]);
}
template <class D, class S, int N>
void put_from(vec1<D, N>& x, const vec1<S, N>& v) {
  put_from(x.v, v.v);
}
template <class D, class S>
void put_step(std::optional<D>& x, const std::optional<S>& v) {
  if (!v) return;
  if (!x) x.emplace();
  put_from(*x, *v);
}

void wiggler_copy(const nebro& a, nebro& b) { nw::copy_el_el(a, b); }
void wiggler_copy(const nebro& a, nebrop& b) { nw::copy_el_elp(a, b); }
void wiggler_copy(const nebrop& a, nebro& b) { nw::copy_elp_el(a, b); }
void pancake_copy(const pancake& a, pancake& b) { sk::copypancake_el_el(a, b); }
void pancake_copy(const pancake& a, pancakep& b) { sk::copypancake_el_elp(a, b); }
void pancake_copy(const pancakep& a, pancake& b) { sk::copypancake_elp_el(a, b); }
void tovin_copy(const tovin& a, tovin& b) { sk::copytovin_el_el(a, b); }
void tovin_copy(const tovin& a, tovinp& b) { sk::copytovin_el_elp(a, b); }
void tovin_copy(const tovinp& a, tovin& b) { sk::copytovin_elp_el(a, b); }

void refresh_electric(MORLAN& o) { sk::getaeber(o); }
void refresh_electric(MORLANP& o) { sk::getaebep(o); }

template <class Et, class Es>
void copy_own_values(Et& b, const Es& a) {
  switch (a.kind) {
    case 32:
      if (a.k2 && b.k2) b.k2->f = a.k2->f;
      break;
    case 46:
    case 50:
      if (a.k16 && b.k16) {
        b.k16->driftkick = a.k16->driftkick;
        b.k16->likemad = a.k16->likemad;
        b.k16->kick_spacing = a.k16->kick_spacing;
      }
      break;
    case 33:
      if (a.k3 && b.k3) {
        auto &s = *a.k3, &d = *b.k3;
        put_from(d.thin_h_foc, s.thin_h_foc);
        put_from(d.thin_v_foc, s.thin_v_foc);
        put_from(d.thin_h_angle, s.thin_h_angle);
        put_from(d.thin_v_angle, s.thin_v_angle);
        put_from(d.hf, s.hf);
        put_from(d.vf, s.vf);
        d.patch = s.patch;
        d.ls = s.ls;
        d.dx = s.dx;
        d.dy = s.dy;
        d.pitch_x = s.pitch_x;
        d.pitch_y = s.pitch_y;
      }
      break;
    case 34:
      if (a.c4 && b.c4) {
        auto &s = *a.c4, &d = *b.c4;
        d.n_bessel = s.n_bessel;
        d.phase0 = s.phase0;
        d.cavity_totalpath = s.cavity_totalpath;
        const int nf = s.nf.value_or(0);
        put_from(d.f, s.f, nf);
        put_from(d.ph, s.ph, nf);
        d.t = s.t;
        put_from(d.r, s.r);
        put_from(d.a, s.a);
        d.always_on = s.always_on;
      }
      break;
    case 35:
      if (a.s5 && b.s5) {
        put_from(b.s5->dx, a.s5->dx);
        put_from(b.s5->dy, a.s5->dy);
        put_from(b.s5->pitch_x, a.s5->pitch_x);
        put_from(b.s5->pitch_y, a.s5->pitch_y);
      }
      break;
    case 37:
      if (a.t7 && b.t7) {
        auto &s = *a.t7, &d = *b.t7;
        d.kick_spacing = s.kick_spacing;
        put_step(d.matx, s.matx);
        put_step(d.maty, s.maty);
        put_step(d.lx, s.lx);
        put_step(d.rmatx, s.rmatx);
        put_step(d.rmaty, s.rmaty);
        put_step(d.rlx, s.rlx);
      }
      break;
    case 40:
      if (a.mr10 && b.mr10) {
        b.mr10->driftkick = a.mr10->driftkick;
        b.mr10->kick_spacing = a.mr10->kick_spacing;
        if (a.electric) {
          put_from(b.mr10->ae, a.mr10->ae, precision_constants::sector_nmul_max);
          put_from(b.mr10->be, a.mr10->be, precision_constants::sector_nmul_max);
          refresh_electric(*b.mr10);
        }
      }
      break;
    case 41:
    case 42:
    case 43:
    case 44:
      if (a.mon14 && b.mon14) {
        b.mon14->x = a.mon14->x;
        b.mon14->y = a.mon14->y;
      }
      break;
    case 51:
      if (a.cav21 && b.cav21) {
        auto &s = *a.cav21, &d = *b.cav21;
        put_from(d.psi, s.psi);
        put_from(d.dphas, s.dphas);
        put_from(d.dvds, s.dvds);
        d.cavity_totalpath = s.cavity_totalpath;
        d.phase0 = s.phase0;
        d.always_on = s.always_on;
      }
      break;
    case 52:
      if (a.he22 && b.he22) {
        b.he22->n_bessel = a.he22->n_bessel;
        if (a.he22->fake_shift && b.he22->fake_shift) put_from(*b.he22->fake_shift, *a.he22->fake_shift);
      }
      break;
    case 55:
      if (a.wi && b.wi) wiggler_copy(*a.wi, *b.wi);
      break;
    case 56:
      if (a.pa && b.pa) pancake_copy(*a.pa, *b.pa);
      break;
    case 57:
      if (a.sdr && b.sdr) {
        b.sdr->a_x1 = a.sdr->a_x1;
        b.sdr->a_x2 = a.sdr->a_x2;
        b.sdr->d = a.sdr->d;
        b.sdr->ang = a.sdr->ang;
      }
      break;
    case 58:
      if (a.tov && b.tov) tovin_copy(*a.tov, *b.tov);
      break;
    default:
      break;
  }
}

}  // namespace

void setfamilyr(element& el, std::span<const tree_element_module::tree_element> t) { setfamily(el, t); }
void setfamilyp(elementp& el, std::span<const tree_element_module::tree_element> t) { setfamily(el, t); }

namespace kinds {

template <class Et, class Es>
void copy_kind_object(Et& b, const Es& a) {
  // the new object matches the source's sizes
  if (a.kind == 34 && a.c4 && a.c4->nf) sk::n_cav4_f = *a.c4->nf;
  if (a.kind == 58 && a.tov && a.tov->n && a.tov->m) {
    sk::n_tovin = *a.tov->n;
    sk::m_tovin = *a.tov->m;
  }
  tree_span trees;
  if (a.kind == 56 && a.pa && a.pa->b.allocated) trees = a.pa->b.v;
  // kind 37: the step matrices are the source's, not recomputed
  if (a.kind == 37) gen = false;
  if constexpr (std::is_same_v<Et, element>) {
    setfamilyr(b, trees);
  } else {
    setfamilyp(b, trees);
  }
  if (a.kind == 37) gen = true;
  copy_own_values(b, a);
}

template void copy_kind_object<element, element>(element&, const element&);
template void copy_kind_object<elementp, element>(elementp&, const element&);
template void copy_kind_object<element, elementp>(element&, const elementp&);

}  // namespace kinds

}  // namespace vok::s_def_element
