// Symplectic repair of linear maps and moments through a probe map.

#include "vok/layouts/vok_spin_trees.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <span>
#include <string>

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace vok::vok_spin {

namespace {

using numerical::mat_view;
using numerical::nr_matrix;

// J: blocks ((0, 1), (-1, 0)) down the diagonal; an odd last row stays 0.
double jform(int i, int j) {
  if (i == j) return 0;
  const int lo = i < j ? i : j;
  if (lo % 2 == 0 || (i + j) != 2 * lo + 1) return 0;
  return i < j ? 1.0 : -1.0;
}

void product(mat_view<const double> x, mat_view<const double> y, mat_view<double> z) {
  for (int i = 1; i <= x.rows(); ++i)
    for (int j = 1; j <= y.cols(); ++j) {
      double s = 0;
      for (int k = 1; k <= x.cols(); ++k) s += x(i, k) * y(k, j);
      z(i, j) = s;
    }
}

void check_no_parameters() {
  std::array<int, 11> n{};
  c_tpsa::c_get_indices(n, 0);
  if (n[2] != n[3]) {
    std::fputs(" this map should not have parameters or modulated magnets \n", stdout);
    vok_stop("", 444);
  }
}

// l = the symplectic repair of the linear part of `from`.
void symplectic_linear_part(const c_tpsa::c_damap& from, c_tpsa::c_damap& l) {
  const int n = from.n;
  nr_matrix<double> m(n, n);
  c_tpsa::r_matrixmapr(m, c_tpsa::getordermap(from, 1));
  tesvol_symp(m);
  c_tpsa::r_mapmatrixr(l, m);
}

// p = l^-1 . exp(field of s) . l; e keeps exp(field of s).
void symplectic_rest(const c_tpsa::c_damap& s, const c_tpsa::c_damap& l, c_tpsa::c_damap& e, c_tpsa::c_damap& p) {
  using namespace c_tpsa;
  work_field f(s.n);
  work_field g(s.n);
  c_equalvec(f.f, c_logf(s));
  hamiltonian_projection(f.f, g.f);
  c_equalmap(e, c_expflo_map(g.f));
  c_equalmap(p, c_concat(c_concat(powmap(l, -1), e), l));
}

}  // namespace

void tesvol_step(mat_view<double> a, mat_view<double> b, mat_view<double> d) {
  const int n = a.rows();
  nr_matrix<double> j(n, n), aj(n, n), w(n, n), s(n, n);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) j(r, c) = jform(r, c);
  // S = (a J)(a^T J^-1), J^-1 = -J.
  product(a, j, aj);
  product(a.transposed(), j, w);
  for (double& x : w.a) x = -x;
  product(aj, w, s);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) s(r, c) = (r == c ? 1.5 : 0.0) - 0.5 * s(r, c);
  nr_matrix<double> next(n, n);
  product(s, a, next);
  for (int r = 1; r <= n; ++r)
    for (int c = 1; c <= n; ++c) b(r, c) = next(r, c);
  // d from a as it stands now (b when the caller passed the same matrix).
  product(j, a.transposed(), w);
  product(a, w, d);
}

int tesvol_symp(mat_view<double> a) {
  const int n = a.rows();
  nr_matrix<double> d(n, n);
  double best = 1.0e8;
  const double eps = 1.0e-8;
  double x = 0;
  int i = 1;
  for (; i <= 1000; ++i) {
    tesvol_step(a, a, d);
    double sum = 0;
    for (double v : d.a) sum += std::fabs(v);
    x = std::fabs(sum - n);
    if (x < eps) {
      if (x >= best) break;
      best = x;
    }
  }
  if (i > tpsalie::nrmax - 10) {
    std::fputs((record_io::list_directed_line({i, x, "did not converge in orthonormalisep"}) + "\n").c_str(),
               stdout);
  }
  return i;
}

void extract_moments(const tree_element_module::probe_8& p, const sim_utils::mat6_t& sigma_in,
                     sim_utils::mat6_t& sigma_out) {
  tpsalie::damap m;
  tpsalie::allocmap(m);
  polymorphic_taylor::mapreal_8(m, std::span<const polymorphic_taylor::real_8>(p.orbit));
  tpsalie::matrix8 mat{};
  tpsalie::matrixmapr(mat, m);
  tpsalie::killmap(m);
  sim_utils::mat6_t s{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) s[i][j] = sigma_in[i][j] + p.envelope[i][j];
  sim_utils::mat6_t ms{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double t = 0;
      for (int k = 0; k < 6; ++k) t += mat[i][k] * s[k][j];
      ms[i][j] = t;
    }
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      double t = 0;
      for (int k = 0; k < 6; ++k) t += ms[i][k] * mat[j][k];
      sigma_out[i][j] = t;
    }
}

}  // namespace vok::vok_spin

namespace vok::vok_spin {

void symplectify_for_qev(const c_tpsa::c_damap& m, c_tpsa::c_damap& nl, c_tpsa::c_damap& r, c_tpsa::c_damap& l,
                         c_tpsa::c_damap& p) {
  using namespace c_tpsa;
  check_no_parameters();
  symplectic_linear_part(m, l);
  work_map s(m.n);
  work_map e(m.n);
  c_equalmap(s.m, c_concat(m, powmap(l, -1)));
  c_equalmap(nl, getordermap(s.m, 1));
  c_equalmap(s.m, c_concat(powmap(nl, -1), s.m));
  symplectic_rest(s.m, l, e.m, p);
  c_equalmap(r, c_concat(s.m, powmap(e.m, -1)));
}

void symplectify_for_qev0(const c_tpsa::c_damap& m, const c_tpsa::c_damap& m_symp, c_tpsa::c_damap& nl,
                          c_tpsa::c_damap& r, c_tpsa::c_damap& l, c_tpsa::c_damap& p) {
  using namespace c_tpsa;
  check_no_parameters();
  symplectic_linear_part(m_symp, l);
  work_map s(m.n);
  work_map e(m.n);
  // The linear part of s is near the identity and is kept.
  c_equalmap(s.m, c_concat(m_symp, powmap(l, -1)));
  symplectic_rest(s.m, l, e.m, p);
  c_equalmap(r, c_concat(m, powmap(m_symp, -1)));
  c_equalmap(nl, getordermap(r, 1));
  c_equalmap(r, c_concat(powmap(nl, -1), r));
}

}  // namespace vok::vok_spin
