// Vector fields acting on series and maps: Lie derivatives, Lie exponentials
// of series, maps and factored maps, the adjoint exponential, and the
// logarithm of a map with spin.

#include "vok/complex/c_tpsa_lie.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <optional>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace lie = vok::lielib_kolp_vimo;

constexpr int max_vars = 100;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

cplx constant_of(const c_taylor& t) {
  static constexpr std::array<int, max_vars> zero{};
  cplx c{0.0, 0.0};
  cd::c_dapek(t.i, zero, c);
  return c;
}

double abs_of(const c_taylor& t) {
  double r = 0.0;
  cd::c_daabs(t.i, r);
  return r;
}

double field_norm(const c_vector_field& f) {
  double s = 0.0;
  for (int i = 1; i <= std::min(f.n, max_vars); ++i) s += abs_of(f.v[i]);
  return s;
}

void print_line(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

// A sum whose terms are no numbers any more: reported once, and the engine
// goes down so that nothing built on it passes for a result.
void abandon_series(double eps) {
  lie::report_expflo_not_reached(eps);
  cd::c_stable_da = false;
}

// The starting map of an exponential: m, or the identity of nd2 components.
void start_map(c_damap& r, const c_damap* m) {
  r.n = m != nullptr ? m->n : nd2;
  c_assmap(r);
  if (m != nullptr)
    c_equalmap(r, *m);
  else
    c_identityequalmap(r, 1);
}

// The lowest order of a term of the field, no + 1 for a field without terms.
int lowest_order(const c_vector_field& h) {
  work_taylor cut;
  for (int m = 0; m <= no; ++m)
    for (int i = 1; i <= std::min(h.n, max_vars); ++i) {
      cd::c_datrunc(h.v[i].i, m + 1, cut.t.i);
      if (term_count(cut.t) != 0) return m;
    }
  return no + 1;
}

// Whether every bracket of a field of lowest order h_order with t lies beyond
// the truncation: t has no term below order no + 2 - h_order.
bool brackets_vanish(const c_taylor& t, int h_order) {
  if (h_order <= 1) return term_count(t) == 0;
  work_taylor cut;
  cd::c_datrunc(t.i, no + 2 - std::min(h_order, no + 1), cut.t.i);
  return term_count(cut.t) == 0;
}

// exp(L_h) x. A term whose every order lies beyond the truncation is known to
// be empty without forming it; the stopping rule still sees it.
c_taylor expflo_series(const c_vector_field& h, const c_taylor& x, int h_order) {
  c_taylor r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_asstaylor(r);
  work_taylor s;
  work_taylor t;
  work_taylor s1;
  cd::c_dacop(x.i, s.t.i);
  cd::c_dacop(x.i, t.t.i);
  cd::c_dacop(x.i, s1.t.i);
  lie::lie_series_stop stop(h.eps);
  bool ended = false;
  bool empty_term = brackets_vanish(x, h_order);
  for (int i = 1; i <= h.nrmax && !ended; ++i) {
    if (empty_term)
      cd::c_dacon(t.t.i, cplx{0.0, 0.0});
    else
      equal(t.t, c_bra_v_ct(h, t.t * (1.0 / i)));
    cd::c_daadd(s.t.i, t.t.i, s1.t.i);
    const double norm = abs_of(t.t);
    if (!std::isfinite(norm)) {
      abandon_series(h.eps);
      df::c_master = l0;
      return r;
    }
    ended = stop.last(norm);
    if (!ended) cd::c_dacop(s1.t.i, s.t.i);
    if (!empty_term) empty_term = brackets_vanish(t.t, h_order);
  }
  if (!ended && pc::lielib_print[2] == 1) lie::report_expflo_not_reached(h.eps);
  cd::c_dacop(s1.t.i, r.i);
  df::c_master = l0;
  return r;
}

c_damap expflo_map_body(const c_vector_field& h, const c_damap* m) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  start_map(r, m);
  // The exponential of a field without terms is the identity.
  if (!zero_field(h)) {
    const int h_order = lowest_order(h);
    for (int i = 1; i <= std::min(r.n, max_vars); ++i) equal(r.v[i], expflo_series(h, r.v[i], h_order));
    equalq(r.q, c_exp_vectorfield_on_quaternion(h, r.q));
  }
  if (m != nullptr) r.x0 = m->x0;
  df::c_master = l0;
  return r;
}

// The factors' exponentials in turn; `inverse` negates them and reverses the
// order.
c_damap expflo_fac_body(const c_factored_lie& l, const c_damap* m, bool inverse) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  start_map(r, m);
  const int n = std::min(l.n, static_cast<int>(l.f.size()) - 1);
  const bool descending = inverse ? l.dir == -1 : l.dir == 1;
  for (int k = 1; k <= n; ++k) {
    const int i = descending ? n + 1 - k : k;
    if (inverse)
      c_equalmap(r, c_expflo_map(unarysub_vec(l.f[static_cast<std::size_t>(i)]), r));
    else
      c_equalmap(r, c_expflo_map(l.f[static_cast<std::size_t>(i)], r));
  }
  if (m != nullptr) r.x0 = m->x0;
  df::c_master = l0;
  return r;
}

}  // namespace

c_damap c_bra_v_dm(const c_vector_field& h, const c_damap& m) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = m.n;
  c_assmap(r);
  work_map t(m.n);
  c_identityequalmap(t.m, 0);
  work_taylor d;
  work_taylor p;
  for (int i = 1; i <= std::min(h.n, max_vars); ++i)
    for (int k = 1; k <= std::min(m.n, max_vars); ++k) {
      cd::c_dader(i, m.v[k].i, d.t.i);
      cd::c_damul(h.v[i].i, d.t.i, p.t.i);
      cd::c_daadd(t.m.v[k].i, p.t.i, t.m.v[k].i);
    }
  if (pc::use_quaternion) equalq(t.m.q, c_vector_field_quaternion(h, m.q));
  c_equalmap(r, t.m);
  if (extra_order_cut()) c_equalmap(r, cutordermap(r, no));
  df::c_master = l0;
  return r;
}

c_taylor c_expflo(const c_vector_field& h, const c_taylor& x) { return expflo_series(h, x, lowest_order(h)); }

c_damap c_expflo_map(const c_vector_field& h, const c_damap& m) { return expflo_map_body(h, &m); }
c_damap c_expflo_map(const c_vector_field& h) { return expflo_map_body(h, nullptr); }

c_damap c_expflo_fac(const c_factored_lie& l, const c_damap* m) { return expflo_fac_body(l, m, false); }

c_damap c_expflo_fac_inv(const c_factored_lie& l, const c_damap* m) { return expflo_fac_body(l, m, true); }

c_vector_field exp_ad(const c_vector_field& h, const c_vector_field& g) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = g.n;
  work_field t(g.n);
  c_ass_vector_field(r);
  c_equalvec(r, g);
  c_equalvec(t.f, g);
  double previous = field_norm(t.f);
  for (int j = 1; j <= g.nrmax; ++j) {
    c_equalvec(t.f, real_mul_vec(1.0 / j, liebra(h, t.f)));
    c_equalvec(r, c_add_vf(r, t.f));
    const double norm = field_norm(t.f);
    if (!std::isfinite(norm)) {
      abandon_series(g.eps);
      break;
    }
    if (norm >= previous && j >= 21) break;
    previous = norm;
  }
  df::c_master = l0;
  return r;
}

void flatten_c_factored_lie_r(c_vector_field& w, const c_factored_lie& l) {
  if (!stable()) return;
  const int n = std::min(l.n, static_cast<int>(l.f.size()) - 1);
  const c_vector_field* first = n >= 1 ? &l.f[1] : nullptr;
  work_field t(first != nullptr ? first->n : 0);
  if (first != nullptr) {
    t.f.nrmax = first->nrmax;
    t.f.eps = first->eps;
  }
  for (int i = 1; i <= std::min(t.f.n, max_vars); ++i) dequaldacon(t.f.v[i], 0.0);
  equalq_r(t.f.q, 0.0);
  for (int k = 1; k <= n; ++k) {
    const c_vector_field& f = l.f[static_cast<std::size_t>(k)];
    if (pc::use_quaternion) equalq(t.f.q, addq(t.f.q, f.q));
    // A factor with fewer components counts as zero beyond them.
    for (int i = 1; i <= std::min({t.f.n, f.n, max_vars}); ++i) equal(t.f.v[i], add(t.f.v[i], f.v[i]));
  }
  c_equalvec(w, t.f);
  if (extra_order_cut()) c_equalvec(w, cutordervec(w, no));
}

c_vector_field c_logf_spin(const c_damap& s, const c_vector_field* h0, std::optional<double> epso,
                           std::optional<int> nmax, std::optional<bool> tpsa) {
  c_vector_field h;
  if (!stable()) return h;
  const int l0 = df::c_master;
  work_map m1(s.n);
  work_map m2(s.n);
  work_map m3(s.n);
  work_map m4(s.n);
  work_field x(s.n);
  work_field y(s.n);
  h.n = s.n;
  c_ass_vector_field(h);
  for (int i = 1; i <= std::min(h.n, max_vars); ++i) dequaldacon(h.v[i], 0.0);
  equalq_r(h.q, 0.0);
  if (h0 != nullptr) c_equalvec(h, *h0);

  c_equalmap(m4.m, s);
  if (!pc::use_quaternion) vok_stop(record_io::list_directed_line({"log no longer available for SO(3) "}), 1959);
  int flag = 0;
  double norm_s = 0.0;
  c_full_norm_quaternion(m4.m.q, flag, norm_s);
  const bool whole = tpsa.value_or(s.tpsa);
  for (int k = 1; k <= std::min(m4.m.n, max_vars); ++k) {
    if (!whole) cd::c_dacsu(m4.m.v[k].i, constant_of(m4.m.v[k]), m4.m.v[k].i);
    norm_s += abs_of(m4.m.v[k]);
  }
  const double eps = epso.value_or(norm_s / epso_factor);
  const bool progress = pc::lielib_print[3] == 1;
  if (progress) print_line({eps, norm_s});

  double previous = 1e36;
  const int count = nmax.value_or(1000);
  int last = count;
  for (int i = 1; i <= count; ++i) {
    c_equalmap(m1.m, c_expflo_map(unarysub_vec(h), m4.m));
    c_equalvec(x.f, c_1_vf_q(m1.m));
    c_identityequalmap(m2.m, 1);
    c_equalmap(m2.m, c_sub_map(m1.m, m2.m));
    c_equalmap(m3.m, c_bra_v_dm(x.f, m2.m));
    c_equalvec(y.f, real_mul_vec(-0.5, c_1_vf_q(m3.m, 0)));
    c_equalvec(x.f, c_add_vf(x.f, y.f));
    int k = 0;
    double norm_q = 0.0;
    c_full_norm_quaternion(x.f.q, k, norm_q);
    const double norm = field_norm(x.f) + norm_q;
    if (!stable() || !std::isfinite(norm)) {
      // A series that fell apart: h stays the last iterate.
      print_line({" no convergence in c_logf_spin "});
      last = 0;
      break;
    }
    if (progress) print_line({i, previous, norm});
    if (eps > norm) {
      c_equalvec(h, c_add_vf(c_add_vf(h, x.f), real_mul_vec(0.5, liebra(h, x.f))));
      if (!nmax && norm >= previous) {
        last = i;
        break;
      }
    } else {
      c_equalvec(h, c_add_vf(h, x.f));
    }
    previous = norm;
  }
  if (!nmax && last > count - 10) print_line({" no convergence in c_logf_spin "});
  if (extra_order_cut()) c_equalvec(h, cutordervec(h, no));
  df::c_master = l0;
  return h;
}

}  // namespace vok::c_tpsa
