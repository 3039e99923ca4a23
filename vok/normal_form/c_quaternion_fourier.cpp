// Two-angle Fourier series of complex quaternions and the spin normal form
// on them.

#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/normal_form/c_quaternion_fourier.hpp"

namespace vok::c_tpsa {

namespace {

using cplx = std::complex<double>;
using cq = tpsa::complex_quaternion;
const cplx iu(0.0, 1.0);

cq unit_quaternion() {
  cq q;
  q.x[0] = 1.0;
  return q;
}

// Multiplied by Re(1/sqrt(sum of squares)), the squares without conjugation.
cq normalised(const cq& q) {
  cplx s{};
  for (const cplx& x : q.x) s += x * x;
  return tpsa::cmulqr(q, (1.0 / std::sqrt(s)).real());
}

void shape_series(const c_quaternion_fourier& f, cq_series& c) {
  c.resize(-f.nh[0], f.nh[0], -f.nh[1], f.nh[1]);
}

std::array<double, 2> angles(const c_quaternion_fourier& f, const std::optional<std::array<double, 2>>& phi,
                             std::array<int, 2> k) {
  if (phi) return *phi;
  if (f.on_grid) return {k[0] * f.dphi[0], k[1] * f.dphi[1]};
  return {k[0] * f.mu[0], k[0] * f.mu[1]};
}

// out = the transform of op applied at every sample point of the series.
template <class Op>
void pointwise(const c_quaternion_fourier& f, cq_series& out, Op&& op) {
  cq_series work;
  if (f.on_grid) {
    work.resize(0, f.ns[0], 0, f.ns[1]);
    for (int k1 = 0; k1 <= f.ns[0]; ++k1)
      for (int k2 = 0; k2 <= f.ns[1]; ++k2) work(k1, k2) = normalised(op(std::array<int, 2>{k1, k2}));
  } else {
    work.resize(0, f.ns[0] * f.ns[1], 0, 0);
    for (int k = 0; k <= f.ns[0] * f.ns[1]; ++k) work(k, 0) = normalised(op(std::array<int, 2>{k, 0}));
  }
  fourier_c_quaternion(f, work, out);
}

cq value(const c_quaternion_fourier& f, const cq_series& c, std::array<int, 2> k) {
  cq q;
  evaluate_fourier_c_quaternion(f, c, q, std::nullopt, k);
  return q;
}

}  // namespace

void alloc_c_quaternion_fourier(c_quaternion_fourier& f, int t) {
  f.unused = {};
  f.ns_total = f.ns[0] * f.ns[1];
  f.tag = t;
  if (f.on_grid)
    f.q_sample.resize(0, f.ns[0], 0, f.ns[1], unit_quaternion());
  else
    f.q_sample.resize(0, f.ns_total, 0, 0, unit_quaternion());
  f.x_sample.assign(static_cast<std::size_t>(std::max(f.n_turns, 0) + 1), {});
  f.x_coef.assign(6, {});
  for (auto& x : f.x_coef) x.resize(-f.nh[0], f.nh[0], -f.nh[1], f.nh[1]);
  const int g = std::max(f.ns[0], 0) * std::max(f.ns[1], 0);
  f.grid_c.assign(static_cast<std::size_t>(g), {});
  f.grid_rec.resize(0, f.ns[0] - 1, 0, f.ns[1] - 1);
  f.grid_x.assign(static_cast<std::size_t>(g), {});
  f.grid_n1.resize(0, f.ns[0] - 1, 0, f.ns[1] - 1);
  f.grid_r.resize(0, f.ns[0] - 1, 0, f.ns[1] - 1);
  f.grid_n2.resize(0, f.ns[0] - 1, 0, f.ns[1] - 1);
  for (cq_series* c : {&f.q_a, &f.q_b, &f.q_m}) {
    shape_series(f, *c);
    (*c)(0, 0) = unit_quaternion();
  }
}

void fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& s, cq_series& c) {
  shape_series(f, c);
  for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
    for (int j = -f.nh[1]; j <= f.nh[1]; ++j) {
      cq sum;
      if (f.on_grid) {
        const double n = static_cast<double>(f.ns[0]) * f.ns[1];
        for (int k1 = 0; k1 < f.ns[0]; ++k1)
          for (int k2 = 0; k2 < f.ns[1]; ++k2) {
            const double theta = i * k1 * f.dphi[0] + j * k2 * f.dphi[1];
            sum = tpsa::caddq(sum, tpsa::ccmulq(std::exp(-iu * theta) / n, s(k1, k2)));
          }
      } else {
        const int nt = f.ns[0] * f.ns[1];
        const double n = nt + 1.0;
        for (int k = 0; k <= nt; ++k) {
          const double theta = (i * f.mu[0] + j * f.mu[1]) * k;
          sum = tpsa::caddq(sum, tpsa::ccmulq(std::exp(-iu * theta) / n, s.a[static_cast<std::size_t>(k)]));
        }
      }
      c(i, j) = sum;
    }
}

void evaluate_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, cq& q,
                                   const std::optional<std::array<double, 2>>& phi, std::array<int, 2> k) {
  const std::array<double, 2> p = angles(f, phi, k);
  q = cq{};
  for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
    for (int j = -f.nh[1]; j <= f.nh[1]; ++j)
      q = tpsa::caddq(q, tpsa::ccmulq(std::exp(iu * (i * p[0] + j * p[1])), c(i, j)));
}

void mul_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c1, const cq_series& c2, cq_series& c3) {
  pointwise(f, c3, [&](std::array<int, 2> k) { return tpsa::cmulq(value(f, c1, k), value(f, c2, k)); });
}

void inv_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, cq_series& c_inv) {
  pointwise(f, c_inv, [&](std::array<int, 2> k) { return tpsa::cpowq(value(f, c, k), -1); });
}

void unit_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, cq_series& c_unit) {
  pointwise(f, c_unit, [&](std::array<int, 2> k) { return value(f, c, k); });
}

void phase_advance_fourier_c_quaternion(const c_quaternion_fourier& f, const cq_series& c, cq_series& c_shift,
                                        const std::optional<std::array<double, 2>>& phi) {
  const std::array<double, 2> p = phi.value_or(f.mu);
  cq_series out;
  shape_series(f, out);
  for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
    for (int j = -f.nh[1]; j <= f.nh[1]; ++j) out(i, j) = tpsa::ccmulq(std::exp(iu * (i * p[0] + j * p[1])), c(i, j));
  c_shift = out;
}

void constant_mul_fourier_c_quaternion(c_quaternion_fourier& f, const cq& q) {
  for (cq& c : f.q_a.a) c = tpsa::cmulq(c, q);
}

void constant_simil_fourier_c_quaternion(c_quaternion_fourier& f, const cq& q) {
  const cq qi = tpsa::cpowq(q, -1);
  for (cq& c : f.q_m.a) c = tpsa::cmulq(tpsa::cmulq(qi, c), q);
}

void c_linear_quaternion_fourier(const cq& m, cq& m_out, cq& a) {
  const cq q0 = normalised(m);
  cq n = q0;
  n.x[0] = 0;
  n = tpsa::ccmulq(1.0 / std::sqrt(n.x[1] * n.x[1] + n.x[2] * n.x[2] + n.x[3] * n.x[3]), n);
  cq ey;
  ey.x[2] = 1.0;
  const cq p = tpsa::cmulq(n, ey);
  const double c = -p.x[0].real();
  const double s = std::sqrt(p.x[1] * p.x[1] + p.x[2] * p.x[2] + p.x[3] * p.x[3]).real();
  const double phi = std::atan2(s, c);
  a = cq{};
  if (c == -1.0) {
    a.x[0] = -1.0;
  } else if (phi == 0) {
    a.x[0] = 1.0;
  } else {
    a.x[0] = std::cos(phi / 2);
    for (std::size_t k = 1; k <= 3; ++k) a.x[k] = -std::sin(phi / 2) * p.x[k] / s;
  }
  m_out = tpsa::cmulq(tpsa::cmulq(tpsa::cpowq(a, -1), m), a);
}

void normal_fourier_c_quaternion(c_quaternion_fourier& f) {
  cq_series& d = f.q_m;
  cq_series& b = f.q_a;
  cq unused_out, a0;
  c_linear_quaternion_fourier(d(0, 0), unused_out, a0);
  const cq a0i = tpsa::cpowq(a0, -1);
  for (cq& c : d.a) c = tpsa::cmulq(tpsa::cmulq(a0i, c), a0);
  cq_series g, h;
  shape_series(f, g);
  const cplx alpha = d(0, 0).x[0], beta = iu * d(0, 0).x[2];
  for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
    for (int j = -f.nh[1]; j <= f.nh[1]; ++j) {
      if (i == 0 && j == 0) {
        g(0, 0) = unit_quaternion();
        continue;
      }
      const cplx e = std::exp(iu * (i * f.mu[0] + j * f.mu[1]));
      const cq& dij = d(i, j);
      const cplx u = (dij.x[1] - iu * dij.x[3]) / 2.0, w = (dij.x[1] + iu * dij.x[3]) / 2.0;
      const cplx d1 = (alpha + beta) - (alpha - beta) * e, d2 = (alpha - beta) - (alpha + beta) * e;
      cq gij;
      gij.x[1] = u / d1 + w / d2;
      gij.x[2] = (dij.x[2] / (1.0 - e)) / alpha;
      gij.x[3] = iu * (u / d1 - w / d2);
      g(i, j) = gij;
    }
  unit_fourier_c_quaternion(f, g, g);
  phase_advance_fourier_c_quaternion(f, g, h);
  inv_fourier_c_quaternion(f, g, g);
  mul_fourier_c_quaternion(f, h, d, h);
  mul_fourier_c_quaternion(f, h, g, d);
  for (cq& c : b.a) c = tpsa::cmulq(c, a0);
  mul_fourier_c_quaternion(f, b, g, b);
}

void x_fourier_c_quaternion(c_quaternion_fourier& f) {
  for (int r = 0; r < 6; ++r)
    for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
      for (int j = -f.nh[1]; j <= f.nh[1]; ++j) {
        double s = 0;
        for (int k = 0; k <= f.n_turns; ++k)
          s += f.x_sample[static_cast<std::size_t>(k)][static_cast<std::size_t>(r)] *
               std::cos(k * (i * f.mu[0] + j * f.mu[1])) / (f.n_turns + 1);
        f.x_coef[static_cast<std::size_t>(r)](i, j) = s;
      }
}

void x_evaluate_fourier_c_quaternion(const c_quaternion_fourier& f, const std::array<double, 2>& phi,
                                     std::array<double, 6>& x) {
  for (int r = 0; r < 6; ++r) {
    double s = 0;
    for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
      for (int j = -f.nh[1]; j <= f.nh[1]; ++j)
        s += f.x_coef[static_cast<std::size_t>(r)](i, j) * std::cos(i * phi[0] + j * phi[1]);
    x[static_cast<std::size_t>(r)] = s;
  }
}

void print_fourier(const c_quaternion_fourier& f, const cq_series& c, int mf) {
  for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
    for (int j = -f.nh[1]; j <= f.nh[1]; ++j) {
      record_io::write_record(mf, record_io::list_directed_line({i, j}));
      for (const cplx& x : c(i, j).x) record_io::write_record(mf, record_io::list_directed_line({x}));
    }
}

void fourier_c_quaternion_test(const c_quaternion_fourier& f, const cq_series&, cq_series& c) {
  cq_series ones;
  if (f.on_grid)
    ones.resize(0, f.ns[0], 0, f.ns[1], unit_quaternion());
  else
    ones.resize(0, f.ns[0] * f.ns[1], 0, 0, unit_quaternion());
  fourier_c_quaternion(f, ones, c);
}

void fourier_c_quaternion_test_plot(const c_quaternion_fourier& f) {
  offset_array<cplx> c;
  c.resize(-f.nh[0], f.nh[0], -f.nh[1], f.nh[1]);
  double best = 1e38;
  int kbest = 0;
  for (int k = 0; k <= f.ns[0] * f.ns[1]; ++k) {
    double s = 0;
    for (int i = -f.nh[0]; i <= f.nh[0]; ++i)
      for (int j = -f.nh[1]; j <= f.nh[1]; ++j) {
        c(i, j) += std::exp(-iu * (k * (i * f.mu[0] + j * f.mu[1])));
        s += std::abs(c(i, j)) / (k + 1);
      }
    record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({k, s}));
    if (s < best) {
      best = s;
      kbest = k;
    }
  }
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({kbest, best}));
}

}  // namespace vok::c_tpsa
