// Chains of Lie derivatives along the normal form's field, less their linear
// rates: the c_yu_w decomposition.

#include <complex>
#include <vector>

#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace vok::c_tpsa {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

}  // namespace

void get_c_yu_w(const c_normal_form& nf, c_yu_w& yu, c_damap* a0_out, c_damap* a1_out, c_damap* a2_out,
                const c_damap* g) {
  // A record holding series (even with n = 0) gives them back first, or they
  // would be lost to the engine.
  if (!yu.w.empty()) kill_c_yu_w(yu);
  yu.n = (no - 1) / 2;
  alloc_c_yu_w(yu);
  c_damap s, a0, a1, a2, b;
  for (c_damap* m : {&s, &a0, &a1, &a2, &b}) alloc_c_damap(*m);
  c_vector_field f;
  alloc_c_vector_field(f);
  c_taylor t, p;
  c_allocda(t);
  c_allocda(p);
  c_full_canonise(nf.nonlinear_transform, s, nullptr, &a0, &a1, &a2);
  c_equalmap(b, c_concat(c_concat(to_phasor(), a2), from_phasor()));
  c_equalmap(b, powmap(b, -1));
  flatten_c_factored_lie(nf.kernel, f);
  c_equalvec(f, map_mul_vec_q(b, f));
  if (g != nullptr) c_equalmap(b, *g);
  std::vector<cplx> lambda(ux(nd2t) + 1);
  for (int i = 1; i <= nd2t; ++i) lambda[ux(i)] = getintmat(f.v[ux(i)], i);
  for (int i = 1; i <= nd2t; ++i) {
    std::vector<c_taylor>& w = yu.w[ux(i)];
    equal(w[0], b.v[ux(i)]);
    equal(t, w[0]);
    equal(p, c_dputint0r(1.0, 0));
    for (int m = 1; m <= yu.n; ++m) {
      equal(t, c_bra_v_ct(f, t));
      equal(p, p * (c_dputint0r(1.0, 1) + 1.0));
      equal(w[ux(m)], t);
      for (int l = 0; l <= m - 1; ++l) {
        const int e = m - l;
        std::vector<int> row(ux(nv), 0);
        row[0] = e;
        const cplx c = getint(p, row);
        equal(w[ux(m)], w[ux(m)] - (c * std::pow(lambda[ux(i)], e)) * w[ux(l)]);
      }
    }
  }
  if (g == nullptr) {
    if (a0_out != nullptr) c_equalmap(*a0_out, a0);
    if (a1_out != nullptr) c_equalmap(*a1_out, a1);
    if (a2_out != nullptr) c_equalmap(*a2_out, a2);
  }
  c_killda(t);
  c_killda(p);
  kill_c_vector_field(f);
  for (c_damap* m : {&s, &a0, &a1, &a2, &b}) kill_c_damap(*m);
}

void transform_c_yu_w(c_yu_w& yu, const c_damap& m) {
  for (int i = 1; i <= nd2t && ux(i) < yu.w.size(); ++i)
    for (int k = 0; k <= yu.n && ux(k) < yu.w[ux(i)].size(); ++k) equal(yu.w[ux(i)][ux(k)], c_trxtaylor(yu.w[ux(i)][ux(k)], m));
}

}  // namespace vok::c_tpsa
