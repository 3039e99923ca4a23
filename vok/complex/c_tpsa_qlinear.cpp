// The linear quaternion map: arithmetic on its 64 numbers (no series, no
// pool), its conversions into series, its printout and its matrix forms.

#include <algorithm>
#include <array>
#include <complex>
#include <cstdlib>
#include <limits>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/definition.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

using quat = std::array<cplx, 4>;

quat column(const q_linear& s, int k) { return {s.q[0][k], s.q[1][k], s.q[2][k], s.q[3][k]}; }

void set_column(q_linear& s, int k, const quat& a) {
  for (int c = 0; c < 4; ++c) s.q[c][k] = a[c];
}

// The complex product by its textbook formula: the same rounding as the
// library's for finite values, without its recovery branch for infinities,
// which keeps the fixed-size loops below free of calls.
inline cplx cm(cplx a, cplx b) {
  return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// Hamilton product on complex components, nothing conjugated.
quat qmul(const quat& a, const quat& b) {
  return {cm(a[0], b[0]) - (cm(a[1], b[1]) + cm(a[2], b[2]) + cm(a[3], b[3])),
          cm(a[0], b[1]) + cm(b[0], a[1]) + (cm(a[2], b[3]) - cm(a[3], b[2])),
          cm(a[0], b[2]) + cm(b[0], a[2]) + (cm(a[3], b[1]) - cm(a[1], b[3])),
          cm(a[0], b[3]) + cm(b[0], a[3]) + (cm(a[1], b[2]) - cm(a[2], b[1]))};
}

// Six quaternions side by side, real and imaginary parts apart: [c][j].
// Left unset: every user writes all of it before reading.
struct split_quats {
  std::array<std::array<double, 6>, 4> re, im;
};

// r = x y quaternion by quaternion, each component as qmul forms it; the
// loops over the six run in step and vectorise.
void qmul_split(const split_quats& x, const split_quats& y, split_quats& r) {
  // p = x_a y_b for every pair, then the sums of qmul in its order.
  std::array<std::array<std::array<double, 6>, 4>, 4> pr, pi;
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int j = 0; j < 6; ++j) {
        pr[a][b][j] = x.re[a][j] * y.re[b][j] - x.im[a][j] * y.im[b][j];
        pi[a][b][j] = x.re[a][j] * y.im[b][j] + x.im[a][j] * y.re[b][j];
      }
  // y_0 x_a has the same rounding as x_a y_0.
  for (int j = 0; j < 6; ++j) {
    r.re[0][j] = pr[0][0][j] - (pr[1][1][j] + pr[2][2][j] + pr[3][3][j]);
    r.im[0][j] = pi[0][0][j] - (pi[1][1][j] + pi[2][2][j] + pi[3][3][j]);
    r.re[1][j] = pr[0][1][j] + pr[1][0][j] + (pr[2][3][j] - pr[3][2][j]);
    r.im[1][j] = pi[0][1][j] + pi[1][0][j] + (pi[2][3][j] - pi[3][2][j]);
    r.re[2][j] = pr[0][2][j] + pr[2][0][j] + (pr[3][1][j] - pr[1][3][j]);
    r.im[2][j] = pi[0][2][j] + pi[2][0][j] + (pi[3][1][j] - pi[1][3][j]);
    r.re[3][j] = pr[0][3][j] + pr[3][0][j] + (pr[1][2][j] - pr[2][1][j]);
    r.im[3][j] = pi[0][3][j] + pi[3][0][j] + (pi[1][2][j] - pi[2][1][j]);
  }
}

quat qconj(const quat& a) { return {a[0], -a[1], -a[2], -a[3]}; }

// sum_k w(k, j) q_k for the coefficient quaternions of s.
template <class W>
quat recombine(const q_linear& s, int j, W w) {
  quat u{};
  for (int k = 1; k <= 6; ++k)
    for (int c = 0; c < 4; ++c) u[c] += cm(w(k, j), s.q[c][k]);
  return u;
}

void set_identity(q_linear& s) {
  s = q_linear{};
  for (int i = 1; i <= 6; ++i) s.mat[i][i] = 1.0;
  s.q[0][0] = 1.0;
}

q_linear inverse(const q_linear& s, const char* routine) {
  std::array<cplx, 36> a;
  std::array<cplx, 36> ai{};
  for (int j = 1; j <= 6; ++j)
    for (int i = 1; i <= 6; ++i) a[(j - 1) * 6 + (i - 1)] = s.mat[i][j];
  int ier = 0;
  c_da_arrays::c_matinv(a, ai, 6, 6, ier);

  q_linear r{};
  set_column(r, 0, qconj(column(s, 0)));
  if (ier != 0) {
    // No inverse exists: the parts built from it are not numbers.
    sim_utils::out_io(sim_utils::s_error, routine, "orbital matrix is singular: no inverse");
    const cplx nan{std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::quiet_NaN()};
    for (int i = 1; i <= 6; ++i)
      for (int j = 1; j <= 6; ++j) r.mat[i][j] = nan;
    for (int j = 1; j <= 6; ++j) set_column(r, j, {nan, nan, nan, nan});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return r;
  }
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) r.mat[i][j] = ai[(j - 1) * 6 + (i - 1)];
  for (int j = 1; j <= 6; ++j)
    set_column(r, j, qconj(recombine(s, j, [&](int k, int jj) { return r.mat[k][jj]; })));
  return r;
}

}  // namespace

// --- arithmetic ------------------------------------------------------------------

q_linear mulql(const q_linear& s1, const q_linear& s2) {
  // Real and imaginary parts apart, j innermost: every sum still runs over k
  // in order, and the loops vectorise.
  std::array<std::array<double, 6>, 6> ar, ai, br, bi;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      ar[i][j] = s1.mat[i + 1][j + 1].real();
      ai[i][j] = s1.mat[i + 1][j + 1].imag();
      br[i][j] = s2.mat[i + 1][j + 1].real();
      bi[i][j] = s2.mat[i + 1][j + 1].imag();
    }
  q_linear r;
  for (int i = 0; i < 6; ++i) {
    std::array<double, 6> tr{}, ti{};
    for (int k = 0; k < 6; ++k)
      for (int j = 0; j < 6; ++j) {
        tr[j] += ar[i][k] * br[k][j] - ai[i][k] * bi[k][j];
        ti[j] += ar[i][k] * bi[k][j] + ai[i][k] * br[k][j];
      }
    for (int j = 0; j < 6; ++j) r.mat[i + 1][j + 1] = {tr[j], ti[j]};
  }
  // u_j = sum_k M2(k, j) p_k, component c of it at [c][j].
  std::array<std::array<double, 6>, 4> ur{}, ui{};
  for (int k = 0; k < 6; ++k)
    for (int c = 0; c < 4; ++c) {
      const double pr = s1.q[c][k + 1].real();
      const double pi = s1.q[c][k + 1].imag();
      for (int j = 0; j < 6; ++j) {
        ur[c][j] += br[k][j] * pr - bi[k][j] * pi;
        ui[c][j] += br[k][j] * pi + bi[k][j] * pr;
      }
    }
  // q_j = u_j r_0 + p_0 r_j for the six j at once.
  split_quats u{ur, ui}, r0, p0, rj;
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < 6; ++j) {
      r0.re[c][j] = s2.q[c][0].real();
      r0.im[c][j] = s2.q[c][0].imag();
      p0.re[c][j] = s1.q[c][0].real();
      p0.im[c][j] = s1.q[c][0].imag();
      rj.re[c][j] = s2.q[c][j + 1].real();
      rj.im[c][j] = s2.q[c][j + 1].imag();
    }
  split_quats a, b;
  qmul_split(u, r0, a);
  qmul_split(p0, rj, b);
  for (int c = 0; c < 4; ++c)
    for (int j = 0; j < 6; ++j) r.q[c][j + 1] = {a.re[c][j] + b.re[c][j], a.im[c][j] + b.im[c][j]};
  set_column(r, 0, qmul(column(s1, 0), column(s2, 0)));
  return r;
}

q_linear addql(const q_linear& s1, const q_linear& s2) {
  q_linear r;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) r.mat[i][j] = s1.mat[i][j] + s2.mat[i][j];
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k <= 6; ++k) r.q[c][k] = s1.q[c][k] + s2.q[c][k];
  return r;
}

q_linear subql(const q_linear& s1, const q_linear& s2) {
  q_linear r;
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) r.mat[i][j] = s1.mat[i][j] - s2.mat[i][j];
  for (int c = 0; c < 4; ++c)
    for (int k = 0; k <= 6; ++k) r.q[c][k] = s1.q[c][k] - s2.q[c][k];
  return r;
}

q_linear powql(const q_linear& s, int n) {
  q_linear t;
  set_identity(t);
  const long long m = std::llabs(static_cast<long long>(n));
  for (long long i = 0; i < m; ++i) t = mulql(t, s);
  if (n < 0) t = inverse(t, "powql");
  return t;
}

q_linear inv_q_linear(const q_linear& s) { return inverse(s, "inv_q_linear"); }

q_linear mulqdiv(const q_linear& s1, const q_linear& s2) { return mulql(s1, inverse(s2, "mulqdiv")); }

q_linear mul_ql_m(const q_linear& s, const sim_utils::mat6_t& m) {
  q_linear r = s;
  for (int j = 1; j <= 6; ++j) set_column(r, j, recombine(s, j, [&](int k, int jj) { return cplx{m[k - 1][jj - 1], 0.0}; }));
  return r;
}

q_linear qua_ql(const q_linear& s) {
  q_linear r;
  set_identity(r);
  r.q = s.q;
  return r;
}

// --- conversions into series ---------------------------------------------------------

void equalq_ql(c_quaternion& qs, const q_linear& s) {
  for (int a = 0; a <= 3; ++a) dequaldacon(qs.x[a], 0.0);
  const int jmax = std::min(nd2, 6);
  for (int a = 0; a <= 3; ++a) {
    equal(qs.x[a], cdaddsc(qs.x[a], s.q[a][0]));
    for (int j = 1; j <= jmax; ++j) equal(qs.x[a], add(cdscmul(s.q[a][j], df::dz_c[j]), qs.x[a]));
  }
}

void equalcmap_ql(c_damap& m, const q_linear& s) {
  if (m.n > 6) {
    sim_utils::out_io(sim_utils::s_error, "equalcmap_ql",
                      "map of " + std::to_string(m.n) + " components: the orbital matrix holds 6; map unchanged");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  if (cd::c_stable_da) {
    for (int i = 1; i <= m.n; ++i) dequaldacon(m.v[i], 0.0);
    std::array<int, 100> e{};
    for (int i = 1; i <= m.n; ++i)
      for (int k = 1; k <= m.n; ++k) {
        e[k - 1] = 1;
        cd::c_dapok(m.v[i].i, e, s.mat[i][k]);
        e[k - 1] = 0;
      }
  }
  equalq_ql(m.q, s);
}

// --- printout ---------------------------------------------------------------------------

void print_ql(const q_linear& s, std::optional<bool> imaginary, int unit) {
  static const record_io::compiled_format line("(7(1x,g21.14))");
  const int c = std::clamp(nd2, 0, 6);
  const auto heading = [&](std::string_view t) { record_io::write_record(unit, record_io::list_directed_line({t})); };
  std::array<record_io::item, 7> items;
  const auto block = [&](int rows, int first_col, int last_col, auto entry, bool imag_part) {
    for (int i = 0; i < rows; ++i) {
      int n = 0;
      for (int j = first_col; j <= last_col; ++j) {
        const cplx v = entry(i, j);
        items[n++] = imag_part ? v.imag() : v.real();
      }
      record_io::write_formatted(unit, line, std::span<const record_io::item>(items.data(), n));
    }
  };
  const auto mat_entry = [&](int i, int j) { return s.mat[i + 1][j]; };
  const auto q_entry = [&](int a, int k) { return s.q[a][k]; };
  const bool imag = imaginary.value_or(false);

  heading(" Orbital Matrix ");
  if (imaginary) heading("Real part ");
  block(6, 1, c, mat_entry, false);
  if (imag) {
    heading("Imaginary part ");
    block(6, 1, c, mat_entry, true);
  }
  heading(" Quaternion Matrix ");
  if (imaginary) heading("Real part ");
  block(4, 0, c, q_entry, false);
  if (imag) {
    heading("Imaginary part ");
    block(4, 0, c, q_entry, true);
  }
}

// --- matrix forms -------------------------------------------------------------------------

void q_linear_to_matrix(const q_linear& l, c_spinmatrix& m) {
  work_quaternion s;
  work_quaternion sf;
  work_map w;
  equalq_ql(w.m.q, l);
  for (int j = 1; j <= 3; ++j) {
    for (int a = 0; a <= 3; ++a) dequaldacon(s.q.x[a], 0.0);
    dequaldacon(s.q.x[j], 1.0);
    equalq(sf.q, mulq(mulq(w.m.q, s.q), powq(w.m.q, -1)));
    for (int k = 1; k <= 3; ++k) equal(m.s[k][j], sf.q.x[k]);
  }
}

void q_linear_to_3_by_3_by_6(const q_linear& l, spin_rotation_3x3x7& r) {
  for (auto& a : r)
    for (auto& b : a) b.fill(0.0);
  const q_linear q = qua_ql(l);
  const q_linear qinv = powql(q, -1);
  for (int j = 1; j <= 3; ++j) {
    q_linear s;
    set_identity(s);
    s.q[0][0] = 0.0;
    s.q[j][0] = 1.0;
    const q_linear sf = mulql(mulql(q, s), qinv);
    for (int k = 1; k <= 3; ++k)
      for (int t = 0; t <= 6; ++t) r[k - 1][j - 1][t] = sf.q[k][t].real();
  }
}

sim_utils::mat6_t inv_symplectic66(const sim_utils::mat6_t& m) { return sim_utils::mat_symp_conj(m); }

}  // namespace vok::c_tpsa
