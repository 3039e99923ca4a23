// Integer powers of a map under TPSA composition and n-th roots of a map
// with spin and stochastic matrix.

#include <algorithm>
#include <array>
#include <complex>
#include <vector>

#include "numerical/nr_view.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/matinv.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

constexpr int max_vars = 100;
constexpr int order36 = 36;

bool stable() { return cd::c_stable_da; }

bool extra_order_cut() { return complex_extra_order == 1 && special_extra_order_1; }

using mat36 = std::vector<double>;  // column-major, 36 x 36

double& at(mat36& a, int i, int j) { return a[static_cast<std::size_t>((i - 1) + (j - 1) * order36)]; }

mat36 product(const mat36& a, const mat36& b) {
  mat36 c(order36 * order36, 0.0);
  for (int j = 0; j < order36; ++j)
    for (int k = 0; k < order36; ++k) {
      const double bkj = b[static_cast<std::size_t>(k + j * order36)];
      if (bkj == 0.0) continue;
      for (int i = 0; i < order36; ++i)
        c[static_cast<std::size_t>(i + j * order36)] += a[static_cast<std::size_t>(i + k * order36)] * bkj;
    }
  return c;
}

// The stochastic matrix s of the n-th root: sum_{q<n} R^q s (R^q)^T = e, for
// the nd2 x nd2 block (entry (i, j) at (i-1) nd2 + j).
void root_stochastic(const std::array<std::array<double, 6>, 6>& r, const c_mat6& e, int n, c_mat6& s) {
  const int d = std::min(nd2, 6);
  auto idx = [d](int i, int j) { return (i - 1) * d + j; };
  mat36 t(order36 * order36, 0.0);
  for (int i = 1; i <= d; ++i)
    for (int j = 1; j <= d; ++j)
      for (int k = 1; k <= d; ++k)
        for (int l = 1; l <= d; ++l) at(t, idx(i, j), idx(k, l)) = r[i - 1][k - 1] * r[j - 1][l - 1];
  mat36 p(order36 * order36, 0.0);
  mat36 sum(order36 * order36, 0.0);
  for (int i = 1; i <= order36; ++i) at(p, i, i) = 1.0;
  for (int q = 0; q < n; ++q) {
    for (std::size_t k = 0; k < sum.size(); ++k) sum[k] += p[k];
    p = product(p, t);
  }
  mat36 inv(order36 * order36, 0.0);
  int ier = 0;
  da_arrays::matinv(sum, inv, order36, order36, ier);
  if (ier != 0) vok_stop(record_io::list_directed_line({"Could not inverse in nth_root", ier}));
  std::array<double, order36> ev{};
  for (int i = 1; i <= d; ++i)
    for (int j = 1; j <= d; ++j) ev[static_cast<std::size_t>(idx(i, j) - 1)] = e[i - 1][j - 1].real();
  s = {};
  for (int i = 1; i <= d; ++i)
    for (int j = 1; j <= d; ++j) {
      double v = 0.0;
      for (int k = 1; k <= order36; ++k) v += at(inv, idx(i, j), k) * ev[static_cast<std::size_t>(k - 1)];
      s[i - 1][j - 1] = cplx{v, 0.0};
    }
}

}  // namespace

c_damap pow_tpsamap(const c_damap& s1, int k) {
  c_damap r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  r.n = s1.n;
  c_assmap(r);
  work_map a(s1.n);
  work_map b(s1.n);
  c_identityequalmap(a.m, 1);
  for (int i = 1; i <= (k < 0 ? -k : k); ++i) c_equalmap(a.m, c_concat_tpsa(s1, a.m));
  if (k < 0) {
    static constexpr std::array<int, 100> zero{};
    std::array<cplx, max_vars + 1> c{};
    for (int i = 1; i <= std::min(a.m.n, max_vars); ++i) cd::c_dapek(a.m.v[i].i, zero, c[static_cast<std::size_t>(i)]);
    c_etinv(a.m, a.m);
    c_identityequalmap(b.m, 1);
    for (int i = 1; i <= std::min(s1.n, max_vars); ++i) cd::c_dacsu(b.m.v[i].i, c[static_cast<std::size_t>(i)], b.m.v[i].i);
    c_equalmap(a.m, c_concat_tpsa(a.m, b.m));
  }
  c_equalmap(r, a.m);
  if (extra_order_cut()) c_equalmap(r, cutordermap(r, no));
  df::c_master = l0;
  return r;
}

void nth_root(const c_damap& m, c_damap& r, int n) {
  if (n < 1) {
    record_io::write_record(record_io::stdout_unit,
                            record_io::list_directed_line({" nth_root: the root order must be at least 1, not", n}));
    return;
  }
  if (n == 1) {
    c_equalmap(r, m);
    return;
  }
  if (!stable()) return;
  work_map t(nd2);
  work_field h(nd2);
  c_equalvec(h.f, c_logf_spin(m));
  c_equalvec(h.f, real_mul_vec(1.0 / n, h.f));
  c_equalmap(t.m, c_expflo_map(h.f));
  std::array<std::array<double, 6>, 6> rm{};
  r_matrixmapr(numerical::mat_view<double>(&rm[0][0], 6, 6, 6, 1), t.m);
  c_mat6 s{};
  root_stochastic(rm, m.stochastic, n, s);
  t.m.stochastic = s;
  c_equalmap(r, t.m);
}

}  // namespace vok::c_tpsa
