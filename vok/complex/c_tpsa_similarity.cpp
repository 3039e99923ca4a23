// Similarity transforms of a map by a map or by the exponential of a field,
// the stochastic matrix carried into the new frame.

#include <algorithm>
#include <cmath>
#include <complex>

#include "numerical/nr_view.hpp"
#include "vok/base/definition.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

// c_similarity is set for the transform's compositions only and given back
// its value on every way out.
class similarity_scope {
public:
  similarity_scope() : saved_(c_similarity) { c_similarity = true; }
  ~similarity_scope() { c_similarity = saved_; }
  similarity_scope(const similarity_scope&) = delete;
  similarity_scope& operator=(const similarity_scope&) = delete;

private:
  bool saved_;
};

bool has_stochastic(const c_mat6& e) {
  double sum = 0.0;
  for (const auto& row : e)
    for (const cplx& c : row) sum += std::abs(c);
  return sum != 0.0 || std::isnan(sum);
}

// r.stochastic = M e M^T (plain transpose), M the linear matrix of `last`.
void carry_stochastic(c_damap& r, const c_mat6& e, const c_damap& last) {
  c_mat6 m{};
  matrixmapr(numerical::mat_view<cplx>(&m[0][0], 6, 6, 6, 1), last);
  c_mat6 me{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) me[i][j] += m[i][k] * e[k][j];
  c_mat6 s{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) s[i][j] += me[i][k] * m[j][k];
  r.stochastic = s;
}

void finish(c_damap& r) {
  if (extra_order_cut()) c_equalmap(r, cutordermap(r, no));
}

}  // namespace

c_damap c_adjoint(const c_damap& s1, const c_damap& s2, int i, const c_damap* s1_inverse) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = s1.n;
  const similarity_scope scope;
  c_assmap(r);
  work_map inv(s1.n);
  if (s1_inverse != nullptr)
    c_equalmap(inv.m, *s1_inverse);
  else
    c_equalmap(inv.m, powmap(s1, -1));
  if (i == 1)
    c_equalmap(r, c_concat(c_concat(s1, s2), inv.m));
  else
    c_equalmap(r, c_concat(c_concat(inv.m, s2), s1));
  if (has_stochastic(s2.stochastic) && nd2 == 6) carry_stochastic(r, s2.stochastic, i == 1 ? s1 : inv.m);
  finish(r);
  df::c_master = l0;
  return r;
}

c_damap c_adjoint_vec(const c_vector_field& h, const c_damap& s2, int i) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = h.n;
  const similarity_scope scope;
  c_assmap(r);
  if (i == 1) {
    c_equalmap(r, c_concat(c_expflo_map(h), s2));
    c_equalmap(r, c_expflo_map(unarysub_vec(h), r));
  } else {
    c_equalmap(r, c_concat(c_expflo_map(unarysub_vec(h)), s2));
    c_equalmap(r, c_expflo_map(h, r));
  }
  if (has_stochastic(s2.stochastic) && nd2 == 6) {
    work_map last(nd2);
    c_equalmap(last.m, i == 1 ? c_expflo_map(h) : c_expflo_map(unarysub_vec(h)));
    carry_stochastic(r, s2.stochastic, last.m);
  }
  finish(r);
  df::c_master = l0;
  return r;
}

}  // namespace vok::c_tpsa
