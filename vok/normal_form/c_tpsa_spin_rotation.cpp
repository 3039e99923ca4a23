// The spin rotation about y taken out of a map, and the coefficient filters
// that pick its phase-invariant terms.

#include <array>
#include <cmath>
#include <complex>
#include <cstddef>
#include <span>
#include <string>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace vok::c_tpsa {

namespace {

namespace pc = vok::precision_constants;

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool coasting_plane(int p) { return ndpt != 0 && p > nd2t && p <= nd2 - 2 * rf; }

void no_convergence(double nu, double prev, double eps, int k) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(
                                                      {std::string("no convergence in remove_y_rot "), nu, prev,
                                                       eps, k, nu >= prev}));
}

}  // namespace

cplx c_phase_shift(std::span<const int> j) {
  if (!pc::stable_da) return {0.0, 0.0};
  if (nd2 <= 0) return {1.0, 0.0};
  for (int p = 1; p < nd2; p += 2) {
    if (coasting_plane(p)) continue;
    const int a = j[ux(p - 1)], b = j[ux(p)];
    if (remove_tune_shift ? (a != 0 || b != 0) : a != b) return {0.0, 0.0};
  }
  return {1.0, 0.0};
}

cplx c_zeroth(std::span<const int> j) {
  if (!pc::stable_da) return {0.0, 0.0};
  int sum = 0;
  for (int k = 1; k <= nd2t; ++k) sum += std::abs(j[ux(k - 1)]);
  return sum == 0 ? cplx{1.0, 0.0} : cplx{0.0, 0.0};
}

void produce_orthogonal(const c_spinor& s, const c_ray& ray, c_spinmatrix& m) {
  work_spinor n;
  if (vok::c_dabnew::c_stable_da)
    for (int k = 1; k <= 3; ++k) cdequaldacon(n.s.v[ux(k)], c_concat_c_ray(s.v[ux(k)], ray));
  equalspinmatrix(m, c_exp_spinmatrix(n.s));
}

void orthogonalise_ray(c_ray& ray) {
  using vec = std::array<cplx, 4>;
  const auto norm = [](const vec& u) {
    return std::sqrt(std::norm(u[1]) + std::norm(u[2]) + std::norm(u[3]));
  };
  // A zero direction has no direction to keep: it stays as it is.
  const auto unit = [&](vec& u) {
    const double n = norm(u);
    if (n != 0.0)
      for (int i = 1; i <= 3; ++i) u[ux(i)] /= n;
  };
  unit(ray.s1);
  const double f = (ray.s1[1] * ray.s2[1] + ray.s1[2] * ray.s2[2] + ray.s1[3] * ray.s2[3]).real();
  for (int i = 1; i <= 3; ++i) ray.s2[ux(i)] -= f * ray.s1[ux(i)];
  unit(ray.s2);
  ray.s3 = {cplx{}, ray.s1[2] * ray.s2[3] - ray.s1[3] * ray.s2[2], ray.s1[3] * ray.s2[1] - ray.s1[1] * ray.s2[3],
            ray.s1[1] * ray.s2[2] - ray.s1[2] * ray.s2[1]};
  unit(ray.s3);
}

void c_remove_y_rot(c_damap& a, c_damap* rot, c_taylor* tune) {
  work_taylor tune0, n2, nu_t;
  dequaldacon(tune0.t, 0.0);
  work_map f, fi, m, q, e;
  c_equalmap(f.m, from_phasor(-1));
  c_equalmap(fi.m, from_phasor());
  c_equalmap(m.m, c_concat(c_concat(f.m, a), fi.m));
  c_identityequalmap(q.m, 1);
  c_identityequalmap(e.m, 1);

  double norm = 0.0;
  int kind = 0;
  if (pc::use_quaternion) {
    c_full_norm_quaternion(a.q, kind, norm);
  } else {
    c_full_norm_spin(a.s, kind, &norm);
  }
  const double eps = 1e-9 * norm;
  double prev = 1e38;
  int k = 1;
  bool above = true;
  work_spinor n;
  work_quaternion h;
  for (;;) {
    if (!pc::use_quaternion) {
      equalc_cspinor_cspinor(n.s, c_log_spinmatrix(m.m.s, false));
      dequaldacon(n.s.v[1], 0.0);
      dequaldacon(n.s.v[3], 0.0);
      c_cfu000(n.s.v[2], c_phase_shift, n2.t);
      equal(n.s.v[2], n2.t);
      equalspinmatrix(e.m.s, c_exp_spinmatrix(n.s));
    } else if (k == 1 && qphase) {
      q_linear ql;
      equalql_q(ql, m.m.q);
      const auto turns_far = [&] {
        const cplx v = ql.q[0][0] * ql.q[0][0] - ql.q[1][0] * ql.q[1][0] - ql.q[2][0] * ql.q[2][0] -
                       ql.q[3][0] * ql.q[3][0];
        return v.real() < 0.0;
      };
      if (turns_far()) {
        work_quaternion y;
        equalq_r(y.q, 0.0);
        dequaldacon(y.q.x[1], 1.0);
        equalq(m.m.q, mulq(m.m.q, y.q));
        equalql_q(ql, m.m.q);
      }
      const double theta = std::atan2(ql.q[2][0].real(), ql.q[0][0].real());
      equalq_r(e.m.q, 0.0);
      dequaldacon(e.m.q.x[0], std::cos(theta));
      dequaldacon(e.m.q.x[2], std::sin(theta));
      c_identityequalspinor(n.s, 0);
      dequaldacon(n.s.v[2], 2.0 * theta);
    } else {
      equalq_r(e.m.q, 1.0);
      for (int i = 1; i <= 3; ++i) equal(n.s.v[ux(i)], m.m.q.x[ux(i)]);
      dequaldacon(n.s.v[1], 0.0);
      dequaldacon(n.s.v[3], 0.0);
      c_cfu000(n.s.v[2], c_phase_shift, n2.t);
      equal(n.s.v[2], n2.t);
      dequaldacon(h.q.x[0], 0.0);
      for (int i = 1; i <= 3; ++i) equal(h.q.x[ux(i)], n.s.v[ux(i)]);
      equalq(e.m.q, c_exp_quaternion(h.q));
      equal(n.s.v[2], dscmul(2.0, n.s.v[2]));
    }
    equal(tune0.t, tune0.t + n.s.v[2]);
    const double nu = full_abst(n.s.v[2]);
    c_equalmap(q.m, c_concat(e.m, q.m));
    c_equalmap(m.m, c_concat(m.m, powmap(e.m, -1)));

    if (above && nu < eps) above = false;
    if (!above && nu >= prev) {
      if (!pc::use_quaternion && k >= 991) no_convergence(nu, prev, eps, k);
      break;
    }
    prev = nu;
    ++k;
    if (k > 1000) {
      no_convergence(nu, prev, eps, k);
      break;
    }
  }
  c_equalmap(a, c_concat(c_concat(fi.m, m.m), f.m));
  if (rot != nullptr) c_equalmap(*rot, c_concat(c_concat(fi.m, q.m), f.m));
  if (tune != nullptr) equal(*tune, imulsc(tune0.t, spin_def_tune));
}

}  // namespace vok::c_tpsa
