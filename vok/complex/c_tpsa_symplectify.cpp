// A nearby symplectic map: the linear part by a Newton-type iteration on its
// matrix, the rest by the exponential of the Hamiltonian projection of its
// logarithm, in the frame of two optional maps.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>

#include "numerical/nr_view.hpp"
#include "record_io/list_directed.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_access.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

constexpr int dim = 8;
using matrix = std::array<std::array<double, dim>, dim>;  // [i-1][j-1]

matrix multiply(const matrix& a, const matrix& b, int n) {
  matrix c{};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double s = 0.0;
      for (int k = 0; k < n; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  return c;
}

matrix transpose(const matrix& a, int n) {
  matrix t{};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) t[i][j] = a[j][i];
  return t;
}

numerical::mat_view<double> view(matrix& a, int n) { return {&a[0][0], n, n, dim, 1}; }

[[noreturn]] void no_convergence() {
  vok_stop(record_io::list_directed_line({"procedure did not converge in symplectify_for_vorlik"}));
}

// Symplecticity deviation of the real linear map of x.
double deviation(tpsalie::damap& mm, const matrix& x) {
  tpsalie::matrix8 m{};
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j < dim; ++j) m[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = x[i][j];
  tpsalie::mapmatrixr(mm, m);
  double d = 0.0;
  tpsalie::checksymp(mm, &d);
  return d;
}

// The partner of variable i in its plane and J(partner, i).
int partner(int i) { return i % 2 == 1 ? i + 1 : i - 1; }
double j_entry(int row, int col) {
  if (row % 2 == 1 && col == row + 1) return 1.0;
  if (row % 2 == 0 && col == row - 1) return -1.0;
  return 0.0;
}

}  // namespace

// K = J^T grad f, f = sum_p (x^T J H_p)/(p + 1): the Hamiltonian field
// nearest to h, monomial by monomial (only the nonzero entries of J enter).
void hamiltonian_projection(const c_vector_field& h, c_vector_field& k) {
  c_identityequalvec(k, 0);
  work_taylor t;
  work_taylor dt;
  work_taylor term;
  work_taylor xl;
  const int n = std::min(h.n, nd2);
  for (int i = 1; i <= n; ++i) {
    int count = 0;
    cplx c{0.0, 0.0};
    cd::c_dacycle(h.v[i].i, 0, c, count);
    std::array<int, 100> e{};
    for (int m = 1; m <= count; ++m) {
      int z = 0;
      cd::c_dacycle(h.v[i].i, m, c, z, e);
      if (c == cplx{0.0, 0.0}) continue;
      int w = 1;
      for (int l = 0; l < nd2; ++l) w += e[static_cast<std::size_t>(l)];
      cd::c_dacon(t.t.i, cplx{0.0, 0.0});
      cd::c_dapok(t.t.i, e, c);
      const int l = partner(i);
      equal(xl.t, c_dputint0r(1.0, l));
      for (int i2 = 1; i2 <= std::min(k.n, nd2); ++i2) {
        const int kk = partner(i2);
        const double factor = j_entry(kk, i2) * j_entry(l, i);
        cd::c_dader(kk, t.t.i, dt.t.i);
        cd::c_damul(xl.t.i, dt.t.i, term.t.i);
        if (l == kk) cd::c_daadd(term.t.i, t.t.i, term.t.i);
        cd::c_dacmu(term.t.i, cplx{factor, 0.0}, term.t.i);
        cd::c_dacdi(term.t.i, cplx{static_cast<double>(w), 0.0}, term.t.i);
        cd::c_daadd(k.v[i2].i, term.t.i, k.v[i2].i);
      }
    }
  }
}

void symplectify_for_vorlik(c_damap& m, c_damap& ms, const c_damap* a, const c_damap* b, double* err) {
  if (!cd::c_stable_da) return;
  const int l0 = df::c_master;
  const int n = std::min(m.n, dim);
  work_map cm(m.n);
  work_map dm(m.n);
  work_map bm(m.n);
  work_map am(m.n);
  work_field h(m.n);
  work_field k(m.n);
  c_identityequalmap(cm.m, 1);
  c_identityequalmap(dm.m, 1);
  if (a != nullptr) c_equalmap(cm.m, *a);
  c_equalmap(dm.m, b != nullptr ? *b : cm.m);
  c_equalmap(m, c_concat(c_concat(powmap(dm.m, -1), m), cm.m));

  matrix x{};
  if (nd2 == nv) {
    c_equalmap(am.m, m);
    work_map t(m.n);
    c_equalmap(t.m, am.m);
    c_identityequalmap(bm.m, 1);
    c_equalmap(bm.m, getordermap(t.m, -1));
    c_equalmap(t.m, c_concat(powmap(bm.m, -1), t.m));
    c_equalvec(h.f, c_logf_spin(t.m));
    r_matrixmapr(view(x, n), bm.m);
  } else {
    r_matrixmapr(view(x, n), m);
    c_identityequalmap(bm.m, 1);
    r_mapmatrixr(bm.m, view(x, n));
    c_equalmap(am.m, c_concat(powmap(bm.m, -1), m));
    c_equalvec(h.f, c_logf(am.m));
  }
  matrix jm{};
  matrix im{};
  for (int p = 1; p <= nd2 / 2 && 2 * p <= n; ++p) {
    jm[2 * p - 2][2 * p - 1] = 1.0;
    jm[2 * p - 1][2 * p - 2] = -1.0;
    im[2 * p - 2][2 * p - 2] = 1.0;
    im[2 * p - 1][2 * p - 1] = 1.0;
  }
  matrix xt = transpose(x, n);
  tpsalie::damap mm;
  tpsalie::allocmap(mm);
  equalc_map_cmap(mm, bm.m);
  double d0 = 0.0;
  tpsalie::checksymp(mm, &d0);
  for (int s = 1;;) {
    const matrix q = multiply(x, multiply(jm, multiply(xt, jm, n), n), n);
    matrix g{};
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) g[i][j] = 1.5 * im[i][j] + 0.5 * q[i][j];
    x = multiply(g, x, n);
    xt = transpose(x, n);
    const double d = deviation(mm, x);
    if (d >= d0) {
      if (s < 999) break;
      tpsalie::killmap(mm);
      no_convergence();
    }
    ++s;
    d0 = d;
    if (s > 1000) {
      tpsalie::killmap(mm);
      no_convergence();
    }
  }
  tpsalie::killmap(mm);
  r_mapmatrixr(bm.m, view(x, n));
  hamiltonian_projection(h.f, k.f);
  c_equalmap(am.m, c_expflo_map(k.f, bm.m));
  if (err != nullptr) {
    c_equalmap(m, c_sub_map(m, getordermap(m, 0)));
    work_map delta(m.n);
    c_equalmap(delta.m, c_sub_map(m, am.m));
    double sum = 0.0;
    int terms = 0;
    for (int i = 1; i <= delta.m.n; ++i) {
      int count = 0;
      cplx c{0.0, 0.0};
      cd::c_dacycle(delta.m.v[i].i, 0, c, count);
      std::array<int, 100> e{};
      for (int j = 1; j <= count; ++j) {
        int z = 0;
        cd::c_dacycle(delta.m.v[i].i, j, c, z, e);
        sum += std::abs(c);
        ++terms;
      }
    }
    // No monomial at all: no change.
    *err = terms > 0 ? sum / terms : 0.0;
  }
  c_equalmap(ms, c_concat(c_concat(dm.m, am.m), powmap(cm.m, -1)));
  c_equalmap(m, c_concat(c_concat(dm.m, m), powmap(cm.m, -1)));
  df::c_master = l0;
}

}  // namespace vok::c_tpsa
