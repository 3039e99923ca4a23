// Canonisation of linear normalising maps on 6 x 6 matrices and linear
// quaternions.

#include <cmath>
#include <numbers>
#include <vector>

#include "numerical/nr_view.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace vok::c_tpsa {

namespace {

using mat = std::array<double, 36>;
double& el(mat& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + (j - 1) * 6)]; }
double el(const mat& m, int i, int j) { return m[static_cast<std::size_t>((i - 1) + (j - 1) * 6)]; }
numerical::mat_view<double> view(mat& m, int n) { return {m.data(), n, n, 1, 6}; }

mat product(const mat& a, const mat& b) {
  mat c{};
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      double s = 0;
      for (int k = 1; k <= 6; ++k) s += el(a, i, k) * el(b, k, j);
      el(c, i, j) = s;
    }
  return c;
}

void report(const char* what, int plane) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({std::string(" c_fast_canonise: ") + what, plane}));
}

}  // namespace

void extract_a0_mat(mat& b, mat& b0) {
  c_damap m, m0;
  alloc_c_damap(m);
  alloc_c_damap(m0);
  const int n = std::min(m.n, 6);
  r_mapmatrixr(m, view(b, n));
  r_mapmatrixr(m0, view(b0, n));
  extract_a0(m, m0);
  r_matrixmapr(view(b, n), m);
  r_matrixmapr(view(b0, n), m0);
  kill_c_damap(m);
  kill_c_damap(m0);
}

double finddet(std::span<const double> a, int n) {
  if (n <= 0) return 1.0;
  std::vector<double> w(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(n) * n);
  auto at = [&w, n](int i, int j) -> double& { return w[static_cast<std::size_t>((i - 1) + (j - 1) * n)]; };
  double sign = 1;
  for (int h = 1; h <= n - 1; ++h) {
    if (at(h, h) == 0) {
      int j = h + 1;
      while (j <= n && at(j, h) == 0) ++j;
      if (j > n) return 0.0;
      for (int c = 1; c <= n; ++c) std::swap(at(h, c), at(j, c));
      sign = -sign;
    }
    for (int i = h + 1; i <= n; ++i) {
      const double f = at(i, h) / at(h, h);
      for (int c = 1; c <= n; ++c) at(i, c) -= f * at(h, c);
    }
  }
  double d = sign;
  for (int i = 1; i <= n; ++i) d *= at(i, i);
  return d;
}

void c_fast_canonise(const c_damap& a_map, c_damap& a_canonical, std::span<double> phase, std::span<double> damping,
                     q_linear* q_spin, q_linear* q_canonical, q_linear* q_rot, std::span<double> spin_tune,
                     bool dospin) {
  constexpr double twopi = 6.283185307179586;
  constexpr double pi = 3.141592653589793;
  mat b0{}, j{}, b{}, ri{};
  for (int i = 1; i <= 2 * nd; ++i) el(b0, i, i) = 1;
  for (int p = 1; p <= nd; ++p) {
    el(j, 2 * p - 1, 2 * p) = 1;
    el(j, 2 * p, 2 * p - 1) = -1;
  }
  q_linear qrot{};
  if (q_rot != nullptr) equalql_i(qrot, 0);
  const int n = std::min(a_map.n, 6);
  r_matrixmapr(view(b, n), a_map);
  if (ndpt != 0) extract_a0_mat(b, b0);
  std::array<double, 4> d{};
  for (int i = 1; i <= ndt; ++i) {
    double w = 0;
    for (int k = 1; k <= 6; ++k)
      for (int l = 1; l <= 6; ++l) w += el(b, 2 * i - 1, k) * el(j, k, l) * el(b, 2 * i, l);
    d[static_cast<std::size_t>(i)] = std::sqrt(std::abs(w));
    if (w == 0) report("no symplectic product in plane", i);
  }
  for (int i = 1; i <= ndt; ++i) {
    double x, y, r;
    if (courant_snyder_teng_edwards) {
      x = el(b, 2 * i - 1, 2 * i - 1);
      y = el(b, 2 * i - 1, 2 * i);
      r = std::sqrt(x * x + y * y);
    } else {
      x = el(b, 2 * i, 2 * i);
      y = -el(b, 2 * i, 2 * i - 1);
      r = std::sqrt(el(b, 2 * i, 2 * i - 1) * el(b, 2 * i, 2 * i - 1) + el(b, 2 * i, 2 * i) * el(b, 2 * i, 2 * i));
    }
    if (r == 0) report("no reference pair in plane", i);
    const double c = x / r, s = y / r;
    const double theta = std::atan2(s, c);
    const double di = d[static_cast<std::size_t>(i)];
    if (!phase.empty()) phase[static_cast<std::size_t>(i)] += theta / twopi;
    if (!damping.empty()) damping[static_cast<std::size_t>(i)] -= std::log(di);
    el(ri, 2 * i - 1, 2 * i - 1) = c / di;
    el(ri, 2 * i, 2 * i - 1) = s / di;
    el(ri, 2 * i - 1, 2 * i) = -s / di;
    el(ri, 2 * i, 2 * i) = c / di;
    if (q_rot != nullptr) {
      auto& mq = qrot.mat;
      mq[static_cast<std::size_t>(2 * i - 1)][static_cast<std::size_t>(2 * i - 1)] = c * di;
      mq[static_cast<std::size_t>(2 * i)][static_cast<std::size_t>(2 * i - 1)] = -s * di;
      mq[static_cast<std::size_t>(2 * i - 1)][static_cast<std::size_t>(2 * i)] = s * di;
      mq[static_cast<std::size_t>(2 * i)][static_cast<std::size_t>(2 * i)] = c * di;
    }
  }
  if (ndpt != 0) {
    const int k = (ndpt % 2 == 0 ? ndpt : ndptb) / 2;
    el(ri, 5, 5) = el(ri, 6, 6) = 1;
    const double x = el(b, ndptb, ndpt);
    el(ri, ndptb, ndpt) = -x;
    if (!phase.empty()) phase[static_cast<std::size_t>(k)] += x;
    if (q_rot != nullptr) {
      qrot.mat[static_cast<std::size_t>(ndptb)][static_cast<std::size_t>(ndpt)] = x;
      qrot.mat[5][5] = qrot.mat[6][6] = 1;
    }
  }
  mat sm = product(product(b0, b), ri);
  r_mapmatrixr(a_canonical, view(sm, n));

  double t = 0;
  bool spun = false;
  q_linear qr{};
  if (precision_constants::use_quaternion && dospin) {
    spun = true;
    q_linear q{};
    equalql_i(q, 0);
    equalql_q(q, a_map.q);
    const auto q0 = [&q](int c) { return q.q[static_cast<std::size_t>(c)][0]; };
    const cplx norm2 = q0(0) * q0(0) - q0(1) * q0(1) - q0(2) * q0(2) - q0(3) * q0(3);
    if (norm2.real() < 0) {
      q_linear flip{};
      equalql_i(flip, 0);
      flip.q[0][0] = 0;
      flip.q[1][0] = 1;
      q = mulql(q, flip);
    }
    const double alpha = -std::atan2(q0(2).real(), q0(0).real());
    equalql_i(qr, 0);
    qr.q[0][0] = std::cos(alpha);
    qr.q[2][0] = std::sin(alpha);
    if (ndpt != 0) {
      const auto p = static_cast<std::size_t>(ndpt);
      const cplx num = q.q[0][p] * std::sin(alpha) + q.q[2][p] * std::cos(alpha);
      const cplx den = q0(2) * std::sin(alpha) - q0(0) * std::cos(alpha);
      t = (num.real() * den.real() + num.imag() * den.imag()) / (den.real() * den.real() + den.imag() * den.imag());
      qr.q[0][p] = -t * std::sin(alpha);
      qr.q[2][p] = t * std::cos(alpha);
    }
    q_linear qc = mulql(q, qr);
    if (!spin_tune.empty()) spin_tune[1] += alpha / pi;
    c_mat6 cri{};
    for (int i = 1; i <= 6; ++i)
      for (int l = 1; l <= 6; ++l) cri[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(l - 1)] = el(ri, i, l);
    qc = mul_ql_cm(qc, cri);
    equalq_ql(a_canonical.q, qc);
    if (q_spin != nullptr) {
      // -sj S^T sj: the symplectic inverse of S.
      for (int i = 1; i <= 6; ++i)
        for (int l = 1; l <= 6; ++l) {
          double s = 0;
          for (int a = 1; a <= 6; ++a)
            for (int c = 1; c <= 6; ++c)
              s += sj[static_cast<std::size_t>(i)][static_cast<std::size_t>(a)] * el(sm, c, a) *
                   sj[static_cast<std::size_t>(c)][static_cast<std::size_t>(l)];
          cri[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(l - 1)] = -s;
        }
      *q_spin = mul_ql_cm(qc, cri);
    }
  }
  if (!spin_tune.empty()) spin_tune[2] += t / pi;
  if (q_canonical != nullptr) equalql_cmap(*q_canonical, a_canonical);
  if (q_rot != nullptr) {
    if (spun)
      for (std::size_t c = 0; c < 4; ++c)
        for (std::size_t k = 0; k <= 6; ++k) qrot.q[c][k] = c == 0 ? qr.q[c][k] : -qr.q[c][k];
    *q_rot = mulql(qrot, *q_rot);
  }
}

}  // namespace vok::c_tpsa
