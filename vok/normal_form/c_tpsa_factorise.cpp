// Factorisation of normalising maps: a = a0 * a1 * a2 * phase.

#include <array>
#include <complex>
#include <cstddef>
#include <span>
#include <vector>

#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"
#include "vok/normal_form/c_tpsa_terms.hpp"

namespace vok::c_tpsa {

namespace {

using terms::degree;
using terms::for_terms;
using exps = std::array<int, 100>;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

c_taylor var(int i) { return c_dputint0r(1.0, i); }

void fixed_point(c_damap& a, c_damap& a0, bool lie_choice) {
  work_map w;
  c_equalmap(w.m, a);
  work_map p(nv);
  c_identityequalmap(p.m, 0);
  if (ndpt != 0) equal(p.m.v[ux(ndpt)], var(ndpt));
  for (int i = nv - np + 1; i <= nv; ++i) equal(p.m.v[ux(i)], var(i));
  work_map z;
  c_equalmap(z.m, c_concat(w.m, p.m));

  if (ndpt != 0) {
    std::vector<work_taylor> jt(ux(nd2t) + 1);
    std::vector<work_taylor> dt(ux(nd2t) + 1);
    for (int i = 1; i <= ndt; ++i) {
      equal(jt[ux(2 * i - 1)].t, z.m.v[ux(2 * i)]);
      equal(jt[ux(2 * i)].t, -z.m.v[ux(2 * i - 1)]);
      equal(dt[ux(2 * i - 1)].t, getdiff(jt[ux(2 * i - 1)].t, ndpt));
      equal(dt[ux(2 * i)].t, getdiff(jt[ux(2 * i)].t, ndpt));
    }
    work_taylor t;
    dequaldacon(t.t, 0.0);
    for (int i = 1; i <= ndt; ++i) {
      const c_taylor j1 = jt[ux(2 * i - 1)].t, j2 = jt[ux(2 * i)].t;
      const c_taylor d1 = dt[ux(2 * i - 1)].t, d2 = dt[ux(2 * i)].t;
      equal(t.t, t.t - var(2 * i - 1) * d1);
      equal(t.t, t.t - var(2 * i) * d2);
      equal(t.t, t.t - dscmul(0.5, j1 * d2 - j2 * d1));
    }
    if (ndpt % 2 != 0) equal(t.t, -t.t);
    equal(z.m.v[ux(ndptb)], var(ndptb) + t.t);
    equal(z.m.v[ux(ndpt)], var(ndpt));
  }
  for (int j = 1; j <= nd2; ++j)
    if (j != ndpt && j != ndptb) equal(z.m.v[ux(j)], z.m.v[ux(j)] + var(j));

  if (lie_choice && ndpt != 0 && !time_lie_choice) {
    work_taylor s;
    dequaldacon(s.t, 0.0);
    for (int i = 1; i <= nd2; ++i)
      if (i != ndpt && i != ndptb) equal(s.t, s.t + var(i) * getdiff(z.m.v[ux(ndptb)], i));
    equal(z.m.v[ux(ndptb)], var(ndptb) + s.t);
  }
  c_equalmap(a0, z.m);
  c_equalmap(a, c_concat(powmap(a0, -1), a));
}

}  // namespace

void extract_a0(c_damap& a, c_damap& a0) { fixed_point(a, a0, true); }

void extract_only_a0(c_damap& a, c_damap& a0) { fixed_point(a, a0, false); }

void extract_a1(c_damap& a, c_damap& a1, c_damap* phase) {
  work_map s;
  c_identityequalmap(s.m, 0);
  for (int m = 1; m <= nd2; ++m) {
    c_taylor& sm = s.m.v[ux(m)];
    for_terms(a.v[ux(m)], [&](cplx c, std::span<const int> e) {
      if (degree(e, 1, nd2, ndpt) == 1) equal(sm, sm + dputint(c, e));
    });
  }
  if (ndpt != 0) {
    equal(s.m.v[ux(ndpt)], s.m.v[ux(ndpt)] + var(ndpt));
    c_taylor& sb = s.m.v[ux(ndptb)];
    for_terms(a.v[ux(ndptb)], [&](cplx c, std::span<const int> e) {
      if (degree(e, 1, nd2t) == 2) equal(sb, sb + dputint(c, e));
    });
  }
  c_equalmap(a, c_concat(powmap(s.m, -1), a));
  c_equalmap(a1, s.m);
  if (phase == nullptr) return;

  c_identityequalmap(*phase, 1);
  work_taylor t, co, si, phi;
  for (int m = 1; m <= nd2 / 2; ++m) {
    if (!(m <= ndt || m > nd - rf)) continue;
    const int j = 2 * m - 1, k = 2 * m;
    const auto d = [&](int p, int q) { return getdiff(s.m.v[ux(p)], q); };
    if (courant_snyder_teng_edwards) {
      equal(t.t, sqrt(pow(d(j, k), 2) + pow(d(j, j), 2)));
      equal(co.t, d(j, j) / t.t);
      equal(si.t, d(j, k) / t.t);
    } else {
      equal(t.t, sqrt(pow(d(k, j), 2) + pow(d(k, k), 2)));
      equal(co.t, d(k, k) / t.t);
      equal(si.t, -(d(k, j) / t.t));
    }
    equal(phase->v[ux(j)], co.t * var(j) + si.t * var(k));
    equal(phase->v[ux(k)], co.t * var(k) - si.t * var(j));
    if (ndpt != 0) {
      const cplx i1{0.0, 1.0};
      equal(phi.t, cdscmul(-i1, log(co.t + cdscmul(i1, si.t))));
      const double sign = ndptb % 2 == 0 ? 1.0 : -1.0;
      equal(phase->v[ux(ndptb)],
            phase->v[ux(ndptb)] + dscmul(sign, dscmul(-0.5, getdiff(phi.t, ndpt)) *
                                                   (pow(var(j), 2) + pow(var(k), 2))));
    }
  }
  c_equalmap(a1, c_concat(a1, powmap(*phase, -1)));
  c_equalmap(a, c_concat(c_concat(*phase, a), powmap(*phase, -1)));
}

void extract_only_a1(c_damap& a, c_damap& a1) {
  work_map s;
  c_identityequalmap(s.m, 0);
  for (int m = 1; m <= nd2; ++m) {
    c_taylor& sm = s.m.v[ux(m)];
    for_terms(a.v[ux(m)], [&](cplx c, std::span<const int> e) {
      if (degree(e, 1, nd2) == 1) equal(sm, sm + dputint(c, e));
    });
  }
  c_equalmap(a, c_concat(powmap(s.m, -1), a));
  c_equalmap(a1, s.m);
}

void extract_a2(c_damap& a, c_damap* phase) {
  if (phase == nullptr) return;
  work_map f, m;
  c_equalmap(f.m, from_phasor(-1));
  c_equalmap(m.m, c_adjoint(f.m, a, 1));
  work_field k, g, l;
  c_identityequalvec(k.f, 0);
  for (int pass = 1; pass <= no; ++pass) {
    c_identityequalvec(g.f, 0);
    c_flofacg(m.m, l.f, -static_cast<double>(no + 1));
    for (int c = 1; c <= nd2; ++c) {
      c_taylor& gc = g.f.v[ux(c)];
      for_terms(l.f.v[ux(c)], [&](cplx co, std::span<const int> e) {
        exps je{};
        for (std::size_t v = 0; v < e.size(); ++v) je[v] = e[v];
        bool removable = true;
        check_kernel(c, nd2, std::span<int>(je.data(), e.size()), removable);
        if (!removable) equal(gc, gc + dputint(co, e));
      });
      equal(k.f.v[ux(c)], k.f.v[ux(c)] + gc);
    }
    c_equalmap(m.m, c_expflo_map(-g.f, m.m));
  }
  c_equalmap(a, c_adjoint(f.m, m.m, -1));
  c_equalmap(*phase, c_expflo_map(k.f));
  c_equalmap(*phase, c_adjoint(f.m, *phase, -1));
}

}  // namespace vok::c_tpsa
