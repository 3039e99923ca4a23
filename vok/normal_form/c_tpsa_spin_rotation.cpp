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
#include "vok/normal_form/c_tpsa_terms.hpp"
#include "vok/complex/c_tpsa_lie.hpp"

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

// Norm of a map's spin part in the form it is carried.
double spin_norm(const c_damap& a) {
  double norm = 0.0;
  int kind = 0;
  if (pc::use_quaternion) {
    c_full_norm_quaternion(a.q, kind, norm);
  } else {
    c_full_norm_spin(a.s, kind, &norm);
  }
  return norm;
}

// Stop rule of the y-rotation passes: once a pass has brought the angle's
// norm below eps (after pass `after`), stop when it no longer falls; 1000
// passes at most. The pass that first gets below eps goes on untested.
struct settle {
  double eps;
  int after = 0;
  double prev = 1e38;
  int k = 1;
  bool above = true;
  // True to stop; late tells a stop on a non-falling norm at pass 991 or
  // later, pass_limit one after 1000 passes.
  bool done(double nu, bool& late, bool& pass_limit) {
    late = pass_limit = false;
    if (above) {
      if (nu < eps && k > after) above = false;
    } else if (nu >= prev) {
      late = k >= 991;
      return true;
    }
    prev = nu;
    ++k;
    pass_limit = k > 1000;
    return pass_limit;
  }
};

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

  settle rule{1e-9 * spin_norm(a)};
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
    } else if (rule.k == 1 && qphase) {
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

    bool late = false, pass_limit = false;
    if (rule.done(nu, late, pass_limit)) {
      if ((late && !pc::use_quaternion) || pass_limit) no_convergence(nu, rule.prev, rule.eps, rule.k);
      break;
    }
  }
  c_equalmap(a, c_concat(c_concat(fi.m, m.m), f.m));
  if (rot != nullptr) c_equalmap(*rot, c_concat(c_concat(fi.m, q.m), f.m));
  if (tune != nullptr) equal(*tune, imulsc(tune0.t, spin_def_tune));
}

void factor_ely_rest(const c_damap& a, c_damap& rest, c_damap& ely, c_spinor& tune, c_spinor& n_rest) {
  work_taylor tune0;
  dequaldacon(tune0.t, 0.0);
  c_equalmap(rest, a);
  work_map e, q;
  c_identityequalmap(e.m, 1);
  c_identityequalmap(q.m, 1);
  settle rule{1e-6 * spin_norm(a), 10};
  work_spinor n;
  for (;;) {
    equalc_cspinor_cspinor(n.s, c_log_spinmatrix(rest.s, false));
    dequaldacon(n.s.v[1], 0.0);
    dequaldacon(n.s.v[3], 0.0);
    equal(tune0.t, tune0.t + n.s.v[2]);
    const double nu = full_abst(n.s.v[2]);
    equalspinmatrix(e.m.s, c_exp_spinmatrix(n.s));
    c_equalmap(q.m, c_concat(q.m, e.m));
    c_equalmap(rest, c_concat(powmap(e.m, -1), rest));
    bool late = false, pass_limit = false;
    if (rule.done(nu, late, pass_limit)) {
      if (late || pass_limit)
        record_io::write_record(record_io::stdout_unit,
                                record_io::list_directed_line({std::string("no convergence in remove_y_rot ")}));
      break;
    }
  }
  c_equalmap(ely, q.m);
  equalc_cspinor_cspinor(n_rest, c_log_spinmatrix(rest.s, false));
  c_identityequalspinor(tune, 0);
  equal(tune.v[2], tune0.t);
}

void extract_linear_from_normalised(const c_damap& m, c_damap& m_rest, c_damap& m_lin, c_vector_field& f_lin,
                                    c_vector_field& f_rest, std::span<const double> tunes) {
  work_map f, d, l;
  c_equalmap(f.m, from_phasor(-1));
  c_equalmap(d.m, c_concat(c_concat(f.m, m), from_phasor()));
  c_identityequalmap(l.m, 0);
  for (int r = 1; r <= nd2; ++r) {
    c_taylor& lr = l.m.v[ux(r)];
    const int top = ndpt != 0 && r == ndptb ? 2 : 1;
    terms::for_terms(d.m.v[ux(r)], [&](cplx c, std::span<const int> e) {
      const int deg = terms::degree(e, 1, nd2, ndpt);
      if (top == 2 ? deg <= 2 : deg == 1) equal(lr, lr + dputint(c, e));
    });
  }
  if (ndpt != 0) {
    equal(l.m.v[ux(ndpt)], c_dputint0r(1.0, ndpt));
    equal(f_lin.v[ux(ndptb)], l.m.v[ux(ndptb)] - c_dputint0r(1.0, ndptb));
  }
  c_equalmap(m_rest, c_concat(d.m, powmap(l.m, -1)));
  c_equalmap(m_lin, l.m);
  for (int v = 1; v <= nd2t; ++v)
    equal(f_lin.v[ux(v)], c_dputint0r(1.0, v) * cutorder(log(getdiff(l.m.v[ux(v)], v)), no));
  constexpr double two_pi = 6.283185307179586;
  for (int k = 1; k <= nd2t / 2; ++k) {
    const cplx tau{0.0, two_pi * tunes[ux(k - 1)]};
    equal(f_lin.v[ux(2 * k - 1)], f_lin.v[ux(2 * k - 1)] - cdscmul(tau, c_dputint0r(1.0, 2 * k - 1)));
    equal(f_lin.v[ux(2 * k)], f_lin.v[ux(2 * k)] + cdscmul(tau, c_dputint0r(1.0, 2 * k)));
  }
  c_equalvec(f_rest, c_logf(m_rest));
  c_equalvec(f_rest, transform_vector_field_by_map(f_rest, f.m));
  c_equalvec(f_lin, transform_vector_field_by_map(f_lin, f.m));
}

}  // namespace vok::c_tpsa
