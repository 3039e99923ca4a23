// Coupled lattice functions: a linear normalising map split into its
// Edwards-Teng coupling part and its Courant-Snyder blocks, and the partial
// integral of a vector field that completes the time-like component.

#include <cstddef>
#include <span>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"
#include "vok/normal_form/c_tpsa_terms.hpp"

namespace vok::c_tpsa {

namespace {

namespace pc = vok::precision_constants;
using terms::work_block;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

c_taylor var(int i) { return c_dputint0r(1.0, i); }

void say(const std::string& record) { record_io::write_record(record_io::stdout_unit, record); }

// Either stability flag down means a quotient or root failed.
bool stable() { return pc::stable_da && c_dabnew::c_stable_da; }

// b's dependence on the energy-like variable, moved into a time-like term.
void coasting_completion(c_damap& b) {
  work_map t2(nv), t1, t3;
  work_field f;
  work_taylor unpb;
  c_identityequalmap(t2.m, 1);
  dequaldacon(t2.m.v[ux(ndpt)], 0.0);
  for (int i = 1; i <= nd2t; ++i) equal(t1.m.v[ux(i)], c_trxtaylor(b.v[ux(i)], t2.m));
  equal(t1.m.v[ux(ndptb)], var(ndptb));
  equal(t1.m.v[ux(ndpt)], var(ndpt));
  equal(b.v[ux(ndptb)], var(ndptb));
  equal(b.v[ux(ndpt)], var(ndpt));
  c_equalmap(t3.m, c_concat(powmap(t1.m, -1), b));
  c_flofacg(t3.m, f.f, -static_cast<double>(no));
  const double s = ndpt % 2 != 0 ? 1.0 : -1.0;
  for (int i = 1; i <= nd2t; ++i) equal(f.f.v[ux(i)], dscmul(s, getdiff(f.f.v[ux(i)], ndpt)));
  c_int_partial(f.f, unpb.t, 2);
  equal(t3.m.v[ux(ndptb)], t3.m.v[ux(ndptb)] + unpb.t);
  c_equalmap(b, c_concat(t1.m, t3.m));
  for (int k = 7; k <= nd2; ++k) equal(b.v[ux(k)], var(k));
}

}  // namespace

void teng_edwards_a1(const c_damap& a1, c_damap& r, c_damap& b, bool& nonneg, bool& ok) {
  if (nd2t != 4) {
    say(record_io::list_directed_line({std::string(" The number of harmonic planes in the orbital part must be 4 ")}));
    ok = false;
    return;
  }
  work_block m(4, 4), at(2, 2), bt(2, 2), ct(2, 2), dt(2, 2), ati(2, 2), bti(2, 2);
  work_taylor alpha, det;
  ok = true;
  copy_damap_matrix(a1, m.m);
  copy_matrix_matrix(m.m.block(1, 2, 1, 2), at.m);
  copy_matrix_matrix(m.m.block(1, 2, 3, 4), ct.m);
  copy_matrix_matrix(m.m.block(3, 4, 1, 2), dt.m);
  copy_matrix_matrix(m.m.block(3, 4, 3, 4), bt.m);
  invert_22(at.m, ati.m);
  invert_22(bt.m, bti.m);
  if (!stable()) ok = false;
  matmul_33(dt.m, ati.m, ati.m, -1.0);
  matmul_33(ati.m, ct.m, ct.m);
  matmul_33(ct.m, bti.m, ct.m);

  bool failed = !stable();
  double x = 0.0;
  if (!failed) {
    equal(alpha.t, ct.m(1, 1));
    x = getchar(alpha.t, "0").real();
    failed = x <= -1.0;
  }
  if (!failed) {
    equal(det.t, sqrt(1.0 / (1.0 + alpha.t)));
    nonneg = x >= 0.0;
    c_identityequalmap(b, 0);
    for (int i = 1; i <= 2; ++i)
      for (int j = 1; j <= 2; ++j) {
        equal(b.v[ux(i)], b.v[ux(i)] + at.m(i, j) * var(j) / det.t);
        equal(b.v[ux(i + 2)], b.v[ux(i + 2)] + bt.m(i, j) * var(j + 2) / det.t);
      }
    if (ndpt != 0 && ok) {
      coasting_completion(b);
    } else {
      for (int k = 5; k <= nd2; ++k) equal(b.v[ux(k)], var(k));
    }
    failed = !ok;
  }
  if (failed) {
    ok = false;
    pc::stable_da = true;
    c_dabnew::c_stable_da = true;
    c_identityequalmap(b, 0);
    c_identityequalmap(r, 0);
    say(record_io::list_directed_line({std::string(" Teng-Edwards is crap : Too much coupling! ")}));
    return;
  }
  c_equalmap(r, c_concat(a1, powmap(b, -1)));
}

void c_int_partial(const c_vector_field& f, c_taylor& h, int nd0) {
  if (!pc::stable_da) return;
  nd_used = nd0;
  work_taylor b1, b2, b3, b4;
  dequaldacon(b4.t, 0.0);
  for (int i = 1; i <= nd0; ++i) {
    c_cfu000(f.v[ux(2 * i - 1)], dlie, b3.t);
    c_cfu000(f.v[ux(2 * i)], dlie, b1.t);
    equal(b2.t, b1.t * var(2 * i - 1));
    equal(b1.t, b3.t * var(2 * i));
    equal(b3.t, b2.t - b1.t);
    equal(b4.t, b3.t + b4.t);
  }
  equal(h, b4.t);
}

cplx dlie(std::span<const int> j) {
  if (!pc::stable_da) return {0.0, 0.0};
  double s = 0.0;
  for (int i = 1; i <= nd_used; ++i) s += static_cast<double>(j[ux(2 * i - 2)] + j[ux(2 * i - 1)]);
  return {1.0 / (1.0 + s), 0.0};
}

}  // namespace vok::c_tpsa
