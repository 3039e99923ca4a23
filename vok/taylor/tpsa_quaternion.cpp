#include "vok/taylor/tpsa_quaternion.hpp"

#include <cmath>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_dabnew.hpp"

namespace vok::tpsa {

namespace {

using cplx = std::complex<double>;

bool stable() { return precision_constants::stable_da; }

// One Hamilton product for both component types.
template <class Q>
Q hamilton(const Q& a, const Q& b) {
  Q c;
  const auto& p = a.x;
  const auto& q = b.x;
  c.x[0] = p[0] * q[0] - p[1] * q[1] - p[2] * q[2] - p[3] * q[3];
  c.x[1] = p[0] * q[1] + p[1] * q[0] + p[2] * q[3] - p[3] * q[2];
  c.x[2] = p[0] * q[2] + p[2] * q[0] + p[3] * q[1] - p[1] * q[3];
  c.x[3] = p[0] * q[3] + p[3] * q[0] + p[1] * q[2] - p[2] * q[1];
  return c;
}

double norm2(const complex_quaternion& q) {
  double n = 0;
  for (const cplx& c : q.x) n += std::norm(c);
  return n;
}

bool unit_index_ok(int i, const char* routine) {
  if (i >= 0 && i <= 3) return true;
  sim_utils::out_io(sim_utils::s_error, routine, "unit index outside 0 to 3: " + std::to_string(i));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

void print(std::string_view text) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line({text}));
}

}  // namespace

void equalq(quaternion& r, const quaternion& p) {
  if (stable()) r = p;
}

void equalcq(complex_quaternion& r, const complex_quaternion& p) {
  if (stable()) r = p;
}

void equalcq_q(complex_quaternion& r, const quaternion& p) {
  if (!stable()) return;
  for (int k = 0; k < 4; ++k) r.x[k] = cplx(p.x[k], 0.0);
}

void equalq_cq(quaternion& r, const complex_quaternion& p) {
  if (!stable()) return;
  for (int k = 0; k < 4; ++k) r.x[k] = p.x[k].real();
}

void equalqr(quaternion& r, double s) {
  if (!stable()) return;
  r = quaternion{};
  r.x[0] = s;
}

void cequalqr(complex_quaternion& r, double s) {
  if (!stable()) return;
  r = complex_quaternion{};
  r.x[0] = cplx(s, 0.0);
}

void equalqi(quaternion& r, int i) {
  if (!stable()) return;
  r = quaternion{};
  if (unit_index_ok(i, "equalqi")) r.x[static_cast<std::size_t>(i)] = 1.0;
}

void cequalqi(complex_quaternion& r, int i) {
  if (!stable()) return;
  r = complex_quaternion{};
  if (unit_index_ok(i, "cequalqi")) r.x[static_cast<std::size_t>(i)] = cplx(1.0, 0.0);
}

quaternion unaryaddq(const quaternion& q) { return stable() ? q : quaternion{}; }

complex_quaternion cunaryaddq(const complex_quaternion& q) { return stable() ? q : complex_quaternion{}; }

quaternion unarysubq(const quaternion& q) {
  quaternion r;
  if (!stable()) return r;
  for (int k = 0; k < 4; ++k) r.x[k] = -q.x[k];
  return r;
}

complex_quaternion cunarysubq(const complex_quaternion& q) {
  complex_quaternion r;
  if (!stable()) return r;
  for (int k = 0; k < 4; ++k) r.x[k] = -q.x[k];
  return r;
}

quaternion invq(const quaternion& q) {
  quaternion r;
  if (!stable()) return r;
  const double n = absq2(q);
  r.x[0] = q.x[0] / n;
  for (int k = 1; k < 4; ++k) r.x[k] = -q.x[k] / n;
  return r;
}

complex_quaternion cinvq(const complex_quaternion& q) {
  complex_quaternion r;
  if (!stable()) return r;
  const cplx n(norm2(q), 0.0);
  r.x[0] = q.x[0] / n;
  for (int k = 1; k < 4; ++k) r.x[k] = -q.x[k] / n;
  return r;
}

double absq2(const quaternion& q) {
  if (!stable()) return 0.0;
  return q.x[0] * q.x[0] + q.x[1] * q.x[1] + q.x[2] * q.x[2] + q.x[3] * q.x[3];
}

double absq(const quaternion& q) { return stable() ? std::sqrt(absq2(q)) : 0.0; }

cplx cabsq2(const complex_quaternion& q) { return stable() ? cplx(norm2(q), 0.0) : cplx{}; }

cplx cabsq(const complex_quaternion& q) { return stable() ? cplx(std::sqrt(norm2(q)), 0.0) : cplx{}; }

quaternion addq(const quaternion& a, const quaternion& b) {
  quaternion r;
  if (!stable()) return r;
  for (int k = 0; k < 4; ++k) r.x[k] = a.x[k] + b.x[k];
  return r;
}

complex_quaternion caddq(const complex_quaternion& a, const complex_quaternion& b) {
  complex_quaternion r;
  if (!stable()) return r;
  for (int k = 0; k < 4; ++k) r.x[k] = a.x[k] + b.x[k];
  return r;
}

quaternion subq(const quaternion& a, const quaternion& b) {
  quaternion r;
  if (!stable()) return r;
  for (int k = 0; k < 4; ++k) r.x[k] = a.x[k] - b.x[k];
  return r;
}

complex_quaternion csubq(const complex_quaternion& a, const complex_quaternion& b) {
  complex_quaternion r;
  if (!stable()) return r;
  for (int k = 0; k < 4; ++k) r.x[k] = a.x[k] - b.x[k];
  return r;
}

quaternion mulq(const quaternion& a, const quaternion& b) { return stable() ? hamilton(a, b) : quaternion{}; }

complex_quaternion cmulq(const complex_quaternion& a, const complex_quaternion& b) {
  return stable() ? hamilton(a, b) : complex_quaternion{};
}

quaternion divq(const quaternion& a, const quaternion& b) {
  return stable() ? hamilton(a, invq(b)) : quaternion{};
}

complex_quaternion cdivq(const complex_quaternion& a, const complex_quaternion& b) {
  return stable() ? hamilton(a, cinvq(b)) : complex_quaternion{};
}

complex_quaternion cmulqc(const complex_quaternion& q, cplx c) {
  complex_quaternion r;
  if (!stable()) return r;
  for (int k = 0; k < 4; ++k) r.x[k] = q.x[k] * c;
  return r;
}

complex_quaternion ccmulq(cplx c, const complex_quaternion& q) { return cmulqc(q, c); }

complex_quaternion cmulqr(const complex_quaternion& q, double r) {
  complex_quaternion s;
  if (!stable()) return s;
  for (int k = 0; k < 4; ++k) s.x[k] = q.x[k] * r;
  return s;
}

complex_quaternion rcmulq(double r, const complex_quaternion& q) { return cmulqr(q, r); }

quaternion powq(const quaternion& q, int n) {
  quaternion t;
  if (!stable()) return t;
  t.x[0] = 1.0;
  const long m = std::abs(static_cast<long>(n));
  for (long k = 0; k < m; ++k) t = hamilton(t, q);
  return n < 0 ? invq(t) : t;
}

complex_quaternion cpowq(const complex_quaternion& q, int n) {
  complex_quaternion t;
  if (!stable()) return t;
  t.x[0] = 1.0;
  const long m = std::abs(static_cast<long>(n));
  for (long k = 0; k < m; ++k) t = hamilton(t, q);
  return n < 0 ? cinvq(t) : t;
}

void log_complex_quaternion(const complex_quaternion& q, complex_quaternion& l, double eps) {
  l = complex_quaternion{};
  if (!stable()) return;
  const cplx s = std::sqrt(q.x[1] * q.x[1] + q.x[2] * q.x[2] + q.x[3] * q.x[3]);
  if (s.real() > eps) {
    const cplx i(0.0, 1.0);
    const cplx w = -i * std::log(i * s + std::sqrt(1.0 - s * s));
    for (int k = 1; k < 4; ++k) l.x[k] = (q.x[k] / s) * w;
    return;
  }
  // Near 1 the closed form loses its direction: sum log(1 + d) instead.
  complex_quaternion d = q;
  d.x[0] -= 1.0;
  complex_quaternion p = d;
  bool settling = false;
  double previous = 1e38;
  for (int k = 1; k <= 100; ++k) {
    const double c = (k % 2 == 1 ? 1.0 : -1.0) / k;
    complex_quaternion delta;
    for (int j = 0; j < 4; ++j) {
      delta.x[j] = c * p.x[j];
      l.x[j] += delta.x[j];
    }
    p = hamilton(p, d);
    const double change = std::sqrt(norm2(delta));
    if (!settling) {
      if (change < 1e-10) {
        previous = change;
        settling = true;
      }
    } else {
      if (change <= previous) return;
      previous = change;
    }
  }
  print(" no convergence  in  log_quaternion");
}

complex_quaternion c_exp_quaternion(const complex_quaternion& h, const std::optional<complex_quaternion>& q) {
  complex_quaternion e;
  if (!c_dabnew::c_stable_da || !stable()) return e;
  e.x[0] = 1.0;
  complex_quaternion t = e;
  bool checking = true;
  double previous = 1e38;
  int last = 1001;  // past the loop: no stop met
  for (int k = 1; k <= 1000; ++k) {
    t = hamilton(t, h);
    for (cplx& c : t.x) c *= 1.0 / k;
    for (int j = 0; j < 4; ++j) e.x[j] += t.x[j];
    const double change = std::sqrt(norm2(t));
    if (checking) {
      if (change < 1e-5 && k > 10) checking = false;
    } else if (change >= previous) {
      last = k;
      break;
    }
    previous = change;
  }
  if (last > 990) {
    record_io::write_record(record_io::stdout_unit, "no convergence in c_exp_quaternion, enter 0 to stop ");
    double answer = 0;
    precision_constants::read_d(answer);
    if (answer == 0.0) vok_stop("", 1066);
  }
  if (q) e = hamilton(e, *q);
  return e;
}

}  // namespace vok::tpsa
