// Vector fields: assignment, scaling, norm and the sum of a factored map; Lie
// brackets and the action of a field on series and quaternions.

#include <algorithm>
#include <array>
#include <complex>
#include <vector>

#include "record_io/list_directed.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

constexpr int max_vars = 100;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

int count_of(const c_vector_field& f) { return std::clamp(f.n, 0, max_vars); }

// w += sum_i f.v(i) dt/dx_i, into the work series d and p.
void add_derivative_sum(const c_vector_field& f, const c_taylor& t, c_taylor& w, c_taylor& d, c_taylor& p) {
  for (int i = 1; i <= count_of(f); ++i) {
    cd::c_dader(i, t.i, d.i);
    cd::c_damul(f.v[i].i, d.i, p.i);
    cd::c_daadd(w.i, p.i, w.i);
  }
}

}  // namespace

void c_equalvec(c_vector_field& w, const c_vector_field& u) {
  if (!stable()) return;
  c_check_snake();
  for (int i = 1; i <= count_of(u); ++i) equal(w.v[i], u.v[i]);
  for (int j = 0; j <= 3; ++j) equal(w.q.x[j], u.q.x[j]);
  w.n = u.n;
  w.nrmax = u.nrmax;
  w.eps = u.eps;
}

void c_identityequalvec(c_vector_field& w, int k) {
  if (k != 0) vok_stop(record_io::list_directed_line({"c_IdentityEQUALVEC"}));
  if (!stable()) return;
  for (int i = 1; i <= count_of(w); ++i) dequaldacon(w.v[i], 0.0);
  equalq_r(w.q, 0.0);
}

c_vector_field complex_mul_vec(cplx c, const c_vector_field& s) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = s.n;
  c_ass_vector_field(r);
  for (int i = 1; i <= count_of(s); ++i) cd::c_dacmu(s.v[i].i, c, r.v[i].i);
  for (int j = 0; j <= 3; ++j) cd::c_dacmu(s.q.x[j].i, c, r.q.x[j].i);
  r.nrmax = s.nrmax;
  r.eps = s.eps;
  df::c_master = l0;
  return r;
}

void c_full_norm_vector_field(const c_vector_field& s, double& norm) {
  norm = 0.0;
  if (!stable()) return;
  for (int i = 1; i <= count_of(s); ++i) {
    double a = 0.0;
    cd::c_daabs(s.v[i].i, a);
    norm += a;
  }
  if (pc::use_quaternion) {
    int k = 0;
    double q = 0.0;
    c_full_norm_quaternion(s.q, k, q);
    norm += q;
  }
}

void flatten_c_factored_lie(const c_factored_lie& f, c_vector_field& v) { flatten_c_factored_lie_r(v, f); }

c_vector_field liebra(const c_vector_field& a, const c_vector_field& b) {
  c_vector_field r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = a.n;
  c_ass_vector_field(r);
  const int n = count_of(r);
  for (int i = 1; i <= n; ++i) dequaldacon(r.v[i], 0.0);
  equalq_r(r.q, 0.0);
  // Components of b beyond b.n count as zero.
  work_taylor zero;
  std::vector<int> x(static_cast<std::size_t>(n));
  std::vector<int> y(static_cast<std::size_t>(n));
  std::vector<int> h(static_cast<std::size_t>(n));
  for (int i = 1; i <= n; ++i) {
    const auto k = static_cast<std::size_t>(i - 1);
    x[k] = a.v[i].i;
    y[k] = i <= b.n ? b.v[i].i : zero.t.i;
    h[k] = r.v[i].i;
  }
  if (n > 0) cd::c_etcom(x, y, h, n);
  if (pc::use_quaternion) {
    equalq(r.q, subq(mulq(b.q, a.q), mulq(a.q, b.q)));
    equalq(r.q, subq(addq(r.q, c_bra_v_q(a, b.q)), c_bra_v_q(b, a.q)));
  }
  if (extra_order_cut()) c_equalvec(r, cutordervec(r, no));
  df::c_master = l0;
  return r;
}

c_quaternion c_bra_v_q(const c_vector_field& f, const c_quaternion& q) {
  c_quaternion r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  work_quaternion w;
  work_taylor d;
  work_taylor p;
  equalq_r(w.q, 0.0);
  for (int k = 0; k <= 3; ++k) add_derivative_sum(f, q.x[k], w.q.x[k], d.t, p.t);
  for (int k = 0; k <= 3; ++k) cd::c_dacop(w.q.x[k].i, r.x[k].i);
  df::c_master = l0;
  return r;
}

c_taylor c_bra_v_ct(const c_vector_field& f, const c_taylor& t) {
  c_taylor r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_asstaylor(r);
  work_taylor w;
  work_taylor d;
  work_taylor p;
  dequaldacon(w.t, 0.0);
  add_derivative_sum(f, t, w.t, d.t, p.t);
  cd::c_dacop(w.t.i, r.i);
  df::c_master = l0;
  return r;
}

}  // namespace vok::c_tpsa
