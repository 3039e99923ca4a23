// The stochastic kick of a map: its diffusion moved to the entrance and
// diagonalised symplectically (Williamson) through the linear normalisation
// of the flow that a Hamiltonian built from it generates.

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <string>
#include <vector>

#include "numerical/nr_view.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/matrix/mat_product.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace vok::c_tpsa {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

void say(const std::string& record) { record_io::write_record(record_io::stdout_unit, record); }

using mat6r = std::array<std::array<double, 6>, 6>;
using sim_utils::mat_product;
using sim_utils::mat_transpose;

// Row-major 6x6 storage seen 1-based.
numerical::mat_view<double> view(mat6r& a) { return {&a[0][0], 6, 6, 6, 1}; }

// A square real matrix of order n, by columns.
struct square {
  int n;
  std::vector<double> a;
  explicit square(int order) : n(order), a(ux(order > 0 ? order * order : 0), 0.0) {}
  double& operator()(int i, int j) { return a[ux((i - 1) + (j - 1) * n)]; }
  numerical::mat_view<double> view() { return {a.data(), n, n}; }
};

// Original variable of reordered variable r: the coasting pair goes behind
// the modulated planes.
int coasting_source(int r) {
  if (r <= nd2t) return r;
  if (r >= nd2 - 1) return nd2t + r - (nd2 - 1) + 1;
  return r + 2;
}

}  // namespace

void c_linear_a_stoch(const c_damap& m, c_damap& a_norm) {
  if (!c_dabnew::c_stable_da) return;
  const int n = m.n;
  square l(n);
  r_matrixmapr(l.view(), m);
  mat10 fm;
  if (ndpt == 0) {
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) fm(i, j) = l(j, i);
  } else {
    if (c_verbose) {
      say(record_io::list_directed_line({" nd2t,nd2,nd2harm "}));
      say(record_io::list_directed_line({nd2t, nd2, nd2harm}));
    }
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) fm(i, j) = l(coasting_source(i), coasting_source(j));
    for (int i = 1; i <= nd2harm; ++i)
      for (int j = 1; j < i; ++j) std::swap(fm(i, j), fm(j, i));
  }
  vec10 reval{}, imval{};
  mat10 vr, vi;
  c_eig6(fm, reval, imval, vr, vi);

  // Only the eigenvalues the analysis wrote take part.
  double s = 0.0;
  for (int i = 1; i <= nd2harm; ++i) s += std::abs(reval[ux(i - 1)]) - 1.0 + std::abs(imval[ux(i - 1)]);
  if (c_verbose) {
    for (int i = 1; i <= 6; ++i) say(record_io::list_directed_line({i, reval[ux(i - 1)], imval[ux(i - 1)]}));
    say(record_io::list_directed_line({" norm ", s}));
    for (int i = 1; i <= 6; ++i) {
      std::string r = record_io::format_value("i4", i), v = r;
      for (int k = 1; k <= 6; ++k) {
        r += ' ';
        r += record_io::format_value("g13.6", vr(k, i));
        v += ' ';
        v += record_io::format_value("g13.6", vi(k, i));
      }
      say(r);
      say(v);
    }
  }
  if (s < 1e-12) {
    c_identityequalmap(a_norm, 1);
    return;
  }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) l(i, j) = i == j ? 1.0 : 0.0;
  for (int j = 1; j <= ndharm; ++j) {
    const int p = 2 * j - 1;
    double x = 0.0;
    for (int k = 1; k <= ndharm; ++k) x += vr(2 * k - 1, p) * vi(2 * k, p) - vr(2 * k, p) * vi(2 * k - 1, p);
    const double sign = x < 0.0 ? -1.0 : 1.0;
    x = std::sqrt(std::abs(x));
    for (int k = 1; k <= nd2harm; ++k) {
      l(2 * j - 1, k) = vr(k, p) * sign / x;
      l(2 * j, k) = vi(k, p) / x;
    }
  }
  r_mapmatrixr(a_norm, l.view());
  c_identityequalspin(a_norm.s, 1);
  equalq_r(a_norm.q, 1.0);
  c_equalmap(a_norm, powmap(a_norm, -1));
}

void c_stochastic_kick(c_damap& m, std::array<std::array<double, 6>, 6>& kick_matrix, std::array<double, 6>& kick_rms,
                       double tolerance) {
  mat6r m1{};
  r_matrixmapr(view(m1), powmap(m, -1));
  std::array<std::array<cplx, 6>, 6> me{}, e{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      for (std::size_t k = 0; k < 6; ++k) me[i][j] += m1[i][k] * m.stochastic[k][j];
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j)
      for (std::size_t k = 0; k < 6; ++k) e[i][j] += me[i][k] * m1[j][k];
  m.stochastic = e;
  mat6r b{};
  double norm = 0.0;
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) {
      b[i][j] = e[i][j].real();
      norm += std::abs(e[i][j]);
    }
  if (norm == 0.0) {
    kick_matrix = {};
    kick_rms = {};
    return;
  }

  const double scale = norm / 10.0;
  mat6r f0{}, s{};
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) f0[i][j] = b[i][j] / scale;
  for (std::size_t k = 0; k < 6; k += 2) {
    s[k][k + 1] = 1.0;
    s[k + 1][k] = -1.0;
  }
  if (!use_new_stochastic_normal_form) {
    double ny = 0.0;
    for (std::size_t i = 0; i < 6; ++i)
      for (std::size_t j = 0; j < 6; ++j)
        if (i == 2 || i == 3 || j == 2 || j == 3) ny += std::abs(f0[i][j]);
    if (c_verbose) say(record_io::list_directed_line({" norm y", scale}));
    if (ny / 10.0 / scale < tolerance) f0[2][2] = f0[3][3] = 1.473827927949194;
  }
  const mat6r f = mat_product(f0, s);

  work_field g(m.n);
  work_map ex, an;
  c_identityequalvec(g.f, 0);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j)
      equal(g.f.v[ux(i)], g.f.v[ux(i)] + dscmul(f[ux(j - 1)][ux(i - 1)], c_dputint0r(1.0, j)));
  c_equalmap(ex.m, c_expflo_map(g.f));
  if (use_new_stochastic_normal_form) {
    c_linear_a_stoch(ex.m, an.m);
  } else {
    c_linear_a(ex.m, an.m);
  }
  mat6r a{};
  r_matrixmapr(view(a), an.m);
  const mat6r at = mat_transpose(a);
  if (c_verbose)
    for (const auto& row : a) {
      std::string line;
      for (const double v : row) {
        line += ' ';
        line += record_io::format_value("g21.14", v);
      }
      say(line);
    }
  const mat6r d = mat_product(mat_product(at, b), a);
  for (std::size_t k = 0; k < 6; ++k) kick_rms[k] = d[k][k];
  for (std::size_t k = 0; k < 3; ++k) {
    double& d1 = kick_rms[2 * k];
    double& d2 = kick_rms[2 * k + 1];
    const auto report = [&] {
      say(record_io::list_directed_line({std::string("fluctuations ill defined in plane "), static_cast<int>(k + 1)}));
      say(record_io::list_directed_line({static_cast<int>(k + 1), d1, d2}));
      d1 = d2 = 0.0;
    };
    if (d1 < 0.0) report();
    if (d2 < 0.0) report();
    if (d1 != 0.0 && d2 != 0.0 && d1 != d2 && std::abs(d1 - d2) / (std::abs(d1) + std::abs(d2)) > 1e-4) report();
  }
  for (double& r : kick_rms) r = std::sqrt(r);
  if (precision_constants::global_verbose) {
    say(record_io::list_directed_line({" Stochastic kick"}));
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j)
        if (std::abs(d[ux(i - 1)][ux(j - 1)]) > scale * tolerance)
          say(record_io::list_directed_line({i, j, d[ux(i - 1)][ux(j - 1)]}));
  }
  mat6r ai = mat_product(mat_product(s, at), s);
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < 6; ++j) kick_matrix[i][j] = -ai[j][i];
}

}  // namespace vok::c_tpsa
