// Canonisation and factorisation of normalising maps: fixed-point, linear,
// nonlinear and spin factors, the rotation split off and its phases.

#include <numbers>

#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace vok::c_tpsa {

namespace {

namespace pc = vok::precision_constants;
constexpr double twopi = 2 * std::numbers::pi;

struct work_map {
  c_damap m;
  work_map() { alloc_c_damap(m); }
  ~work_map() { kill_c_damap(m); }
  work_map(const work_map&) = delete;
  work_map& operator=(const work_map&) = delete;
};

struct work_series {
  c_taylor t;
  work_series() { c_allocda(t); }
  ~work_series() { c_killda(t); }
  work_series(const work_series&) = delete;
  work_series& operator=(const work_series&) = delete;
};

void orbital_spin(c_damap& a) {
  if (pc::use_quaternion)
    equalq_r(a.q, 1.0);
  else
    c_identityequalspin(a.s, 1);
}

void spin_through(c_damap& as, const c_damap& r) {
  if (pc::use_quaternion)
    equalq(as.q, c_trxquaternion(as.q, r));
  else
    equalspinmatrix(as.s, c_trxspinmatrix(as.s, r));
}

}  // namespace

void c_full_canonise(const c_damap& at, c_damap& a_cs, c_damap* as_out, c_damap* a0_out, c_damap* a1_out,
                     c_damap* a2_out, c_damap* rotation, std::span<c_taylor> phase, c_taylor* nu_spin,
                     std::optional<int> split_rotations) {
  const bool split = split_rotations.value_or(1) == 1;
  work_map as, a0, a1, a2, m, r, r2;
  work_series t;
  int k = 0;
  if (pc::use_quaternion) {
    double norm = 0;
    c_full_norm_quaternion(at.q, k, norm);
  } else {
    c_full_norm_spin(at.s, k);
  }
  c_identityequalmap(as.m, 1);
  if (k == -1) {
    equalspinmatrix(as.m.s, at.s);
    equalq(as.m.q, at.q);
  }
  c_equalmap(m.m, at);
  c_identityequalspin(m.m.s, 0);
  equalq_r(m.m.q, 0.0);
  c_identityequalmap(r.m, 1);
  c_identityequalmap(r2.m, 1);
  extract_a0(m.m, a0.m);
  if (split) {
    extract_a1(m.m, a1.m, &r.m);
    extract_a2(m.m, &r2.m);
    c_equalmap(r.m, c_concat(r2.m, r.m));
  } else {
    extract_a1(m.m, a1.m);
    extract_a2(m.m);
  }
  c_equalmap(a2.m, m.m);
  if (k == -1) spin_through(as.m, powmap(r.m, -1));
  if (rotation != nullptr) {
    c_equalmap(*rotation, r.m);
    c_identityequalspin(rotation->s, 1);
    equalq_r(rotation->q, 1.0);
  }
  if (rotation != nullptr || !phase.empty()) c_equalmap(r.m, c_adjoint(from_phasor(-1), r.m, 1));
  orbital_spin(a0.m);
  orbital_spin(a1.m);
  orbital_spin(a2.m);
  if (k == -1 && split) {
    c_remove_y_rot(as.m, &r2.m, &t.t);
    if (nu_spin != nullptr) equal(*nu_spin, *nu_spin - t.t * (1.0 / twopi));
    if (rotation != nullptr) c_equalmap(*rotation, c_concat(*rotation, r2.m));
  }
  // at is read in full above: a_cs may be the same map.
  c_equalmap(a_cs, c_concat(c_concat(a0.m, a1.m), a2.m));
  if (k == -1) spin_through(as.m, powmap(a_cs, -1));
  c_equalmap(a_cs, c_concat(as.m, a_cs));
  if (!phase.empty() && split) {
    for (int q = 1; q <= nd2t / 2; ++q) {
      c_taylor& p = phase[static_cast<std::size_t>(q)];
      const c_taylor& comp = r.m.v[static_cast<std::size_t>(2 * q)];
      equal(p, cutorder(-(cplx(0.0, 1.0) * log(getdatra(comp, 2 * q))) * (1.0 / twopi), no) + p);
    }
    if (ndpt != 0) {
      const int e = ndpt % 2 == 0 ? ndpt : ndptb;
      c_taylor& p = phase[static_cast<std::size_t>(e / 2)];
      equal(p, (p + r.m.v[static_cast<std::size_t>(ndptb)]) - c_dputint0r(1.0, ndptb));
    }
  }
  if (a0_out != nullptr) c_equalmap(*a0_out, a0.m);
  if (a1_out != nullptr) c_equalmap(*a1_out, a1.m);
  if (a2_out != nullptr) c_equalmap(*a2_out, a2.m);
  if (as_out != nullptr) c_equalmap(*as_out, as.m);
}

void c_canonise(const c_damap& at, c_damap& a_cs, c_damap* a0, c_damap* a1, c_damap* a2, std::span<c_taylor> phase,
                std::optional<int> split_rotations) {
  c_full_canonise(at, a_cs, nullptr, a0, a1, a2, nullptr, phase, nullptr, split_rotations);
}

void c_full_factor_map(const c_damap& at, c_damap* as, c_damap* a0, c_damap* a1, c_damap* a2) {
  work_map local;
  qphase = false;
  c_full_canonise(at, local.m, as, a0, a1, a2, nullptr, {}, nullptr, 0);
  qphase = true;
}

void c_factor_map(const c_damap& at, c_damap& l, c_vector_field& v, int dir) {
  work_map w, linv;
  c_equalmap(w.m, at);
  c_equalmap(l, getordermap(w.m, -1));
  c_equalmap(linv.m, powmap(l, -1));
  if (complex_extra_order == 1 && special_extra_order_1) c_equalmap(linv.m, cutordermap(linv.m, no));
  c_equalmap(w.m, dir == 1 ? c_concat(w.m, linv.m) : c_concat(linv.m, w.m));
  c_equalvec(v, c_logf_spin(w.m));
}

void c_full_factorise(const c_damap& at, c_damap* as_out, c_damap* a0_out, c_damap* a1_out, c_damap* a2_out,
                      std::optional<int> dir_in) {
  const int dir = dir_in.value_or(1);
  work_map as, a0, a1, a2, m;
  int k = 0;
  c_full_norm_spin(at.s, k);
  c_equalmap(m.m, at);
  c_identityequalmap(as.m, 1);
  if (k == -1) {
    c_identityequalspin(m.m.s, 1);
    equalq_r(m.m.q, 1.0);
    equalspinmatrix(as.m.s, at.s);
  }
  c_identityequalspin(m.m.s, 0);
  extract_only_a0(m.m, a0.m);
  extract_only_a1(m.m, a1.m);
  c_equalmap(a2.m, m.m);
  for (c_damap* a : {&a0.m, &a1.m, &a2.m}) {
    c_identityequalspin(a->s, 1);
    equalq_r(a->q, 1.0);
  }
  if (dir == -1) {
    work_map full;
    c_equalmap(full.m, c_concat(c_concat(a0.m, a1.m), a2.m));
    c_equalmap(as.m, c_concat(c_concat(full.m, as.m), powmap(full.m, -1)));
    c_equalmap(a1.m, c_concat(c_concat(a0.m, a1.m), powmap(a0.m, -1)));
    c_equalmap(a2.m, c_concat(c_concat(a0.m, a2.m), powmap(a0.m, -1)));
    c_equalmap(a2.m, c_concat(c_concat(a1.m, a2.m), powmap(a1.m, -1)));
  }
  if (a0_out != nullptr) c_equalmap(*a0_out, a0.m);
  if (a1_out != nullptr) c_equalmap(*a1_out, a1.m);
  if (a2_out != nullptr) c_equalmap(*a2_out, a2.m);
  if (as_out != nullptr) c_equalmap(*as_out, as.m);
}

}  // namespace vok::c_tpsa
