// Spin exponentials (spin matrix, quaternion, a field's flow on a quaternion)
// and the logarithm of a spin matrix.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <optional>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_spin_direction.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace df = vok::definition;

constexpr int max_passes = 1000;

bool stable() { return cd::c_stable_da; }

cplx constant_of(const c_taylor& t) {
  static constexpr std::array<int, 100> zero{};
  cplx c{0.0, 0.0};
  cd::c_dapek(t.i, zero, c);
  return c;
}

// The answer decides whether a sum that did not settle may be used; in a
// run there is none and the pause is a stop.
void ask_to_go_on(std::string_view routine) {
  record_io::write_record(record_io::stdout_unit,
                          record_io::list_directed_line({"no convergence in " + std::string(routine) + ", enter 0 to stop "}));
  double answer = 0.0;
  const std::array<record_io::read_target, 1> t = {&answer};
  pause_answer(routine, t);
  if (answer == 0.0) vok_stop("", 1066);
}

// The stop rule shared by the three exponentials: pass(i) adds term i and
// returns the norm of the increment.
template <class Pass>
void sum_series(double eps, std::string_view routine, Pass pass) {
  double previous = 1e38;
  bool settling = true;
  int last = max_passes + 1;
  for (int i = 1; i <= max_passes; ++i) {
    const double norm = pass(i);
    if (settling) {
      if (norm < eps && i > 10) settling = false;
    } else if (norm >= previous) {
      last = i;
      break;
    }
    previous = norm;
  }
  if (last > 990) ask_to_go_on(routine);
}

double quaternion_norm(const c_quaternion& q) {
  int k = 0;
  double norm = 0.0;
  c_full_norm_quaternion(q, k, norm);
  return norm;
}

}  // namespace

c_spinmatrix c_exp_spinmatrix(const c_spinor& om, const c_spinmatrix* s) {
  c_spinmatrix r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_ass_spinmatrix(r);
  work_spinmatrix g;
  work_spinmatrix t;
  work_spinmatrix sum;
  work_spinmatrix old;
  work_spinmatrix d;
  c_identityequalspin(g.s, 0);
  equal(g.s.s[2][1], om.v[3]);
  equal(g.s.s[1][3], om.v[2]);
  equal(g.s.s[3][2], om.v[1]);
  cd::c_dacmu(om.v[3].i, cplx{-1.0, 0.0}, g.s.s[1][2].i);
  cd::c_dacmu(om.v[2].i, cplx{-1.0, 0.0}, g.s.s[3][1].i);
  cd::c_dacmu(om.v[1].i, cplx{-1.0, 0.0}, g.s.s[2][3].i);
  c_identityequalspin(sum.s, 1);
  c_identityequalspin(t.s, 1);
  cplx c{1.0, 0.0};
  sum_series(1e-5, "c_exp_spinmatrix", [&](int i) {
    equalspinmatrix(t.s, c_spinmatrix_spinmatrix(t.s, g.s));
    c = c / static_cast<double>(i);
    equalspinmatrix(old.s, sum.s);
    equalspinmatrix(sum.s, c_spinmatrix_add_spinmatrix(sum.s, c_complex_spinmatrix(c, t.s)));
    equalspinmatrix(d.s, c_spinmatrix_add_spinmatrix(sum.s, c_complex_spinmatrix(cplx{-1.0, 0.0}, old.s)));
    double norm = 0.0;
    c_full_norm_spinmatrix(d.s, norm);
    return norm;
  });
  if (s != nullptr) equalspinmatrix(sum.s, c_spinmatrix_spinmatrix(sum.s, *s));
  for (int a = 1; a <= 3; ++a)
    for (int b = 1; b <= 3; ++b) cd::c_dacop(sum.s.s[a][b].i, r.s[a][b].i);
  df::c_master = l0;
  return r;
}

c_quaternion c_exp_quaternion(const c_quaternion& h, const c_quaternion* p) {
  c_quaternion r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  work_quaternion g;
  work_quaternion t;
  work_quaternion sum;
  work_quaternion old;
  work_quaternion d;
  equalq(g.q, h);
  equalq_r(sum.q, 1.0);
  equalq_r(t.q, 1.0);
  sum_series(1e-5, "c_exp_quaternion", [&](int i) {
    equalq(t.q, mulq(t.q, g.q));
    equalq(t.q, mulcq(cplx{1.0 / i, 0.0}, t.q));
    equalq(old.q, sum.q);
    equalq(sum.q, addq(sum.q, t.q));
    equalq(d.q, addq(sum.q, mulcq(cplx{-1.0, 0.0}, old.q)));
    return quaternion_norm(d.q);
  });
  if (p != nullptr) equalq(sum.q, mulq(sum.q, *p));
  for (int j = 0; j <= 3; ++j) cd::c_dacop(sum.q.x[j].i, r.x[j].i);
  df::c_master = l0;
  return r;
}

c_quaternion c_vector_field_quaternion(const c_vector_field& f, const c_quaternion& q) {
  c_quaternion r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  work_quaternion w;
  for (int j = 0; j <= 3; ++j) equal(w.q.x[j], c_bra_v_ct(f, q.x[j]));
  equalq(w.q, addq(w.q, mulq(q, f.q)));
  for (int j = 0; j <= 3; ++j) cd::c_dacop(w.q.x[j].i, r.x[j].i);
  df::c_master = l0;
  return r;
}

c_quaternion c_exp_vectorfield_on_quaternion(const c_vector_field& f, const c_quaternion& q) {
  c_quaternion r;
  if (!stable()) return r;
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  // Without a quaternion part the field moves only what depends on phase
  // space: a constant quaternion is its own sum, every term past it being 0.
  if (zero_quaternion(f.q) && std::all_of(q.x.begin(), q.x.end(), constant_only)) {
    for (int j = 0; j <= 3; ++j) cd::c_dacop(q.x[j].i, r.x[j].i);
    df::c_master = l0;
    return r;
  }
  work_quaternion t;
  work_quaternion sum;
  work_quaternion old;
  work_quaternion d;
  equalq(sum.q, q);
  equalq(t.q, q);
  cplx c{1.0, 0.0};
  sum_series(1e-10, "c_exp_vectorfield_on_quaternion", [&](int i) {
    equalq(t.q, c_vector_field_quaternion(f, t.q));
    c = c / static_cast<double>(i);
    equalq(old.q, sum.q);
    equalq(sum.q, addq(sum.q, mulcq(c, t.q)));
    equalq(d.q, addq(sum.q, mulcq(cplx{-1.0, 0.0}, old.q)));
    return quaternion_norm(d.q);
  });
  for (int j = 0; j <= 3; ++j) cd::c_dacop(sum.q.x[j].i, r.x[j].i);
  df::c_master = l0;
  return r;
}

c_spinor c_log_spinmatrix(const c_spinmatrix& s, std::optional<bool> axis, std::optional<int> k) {
  c_spinor om;
  if (!stable()) return om;
  const int l0 = df::c_master;
  c_ass_spinor(om);
  work_spinor w;
  bool series = k.has_value();
  if (!series && !axis.value_or(false)) {
    double n1 = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) n1 += std::abs(constant_of(s.s[i][j]));
    double last = n1;
    if (std::abs(n1 - 3.0) <= 1e-7) {
      double n2 = 0.0;
      for (int i = 1; i <= 3; ++i) n2 += std::abs(constant_of(s.s[i][i]));
      last = n2;
      if (std::abs(n2 - 3.0) <= 1e-7) series = true;
    }
    if (last < 0.01) series = true;
    if (series) k = no + 20000;
  }
  if (series) {
    c_find_om_da(s, w.s, k);
  } else {
    work_map a(0);
    work_taylor theta;
    work_spinmatrix ai;
    c_identityequalmap(a.m, 1);
    c_find_n0(s, w.s);
    c_find_as(w.s, a.m.s);
    // The inverse of a rotation is its transpose, whatever carries the spin.
    c_inv_as(a.m.s, ai.s);
    equalspinmatrix(a.m.s, c_spinmatrix_spinmatrix(c_spinmatrix_spinmatrix(ai.s, s), a.m.s));
    c_find_spin_angle(a.m.s, theta.t);
    equalc_cspinor_cspinor(w.s, c_taylor_spinor(theta.t, w.s));
  }
  for (int i = 1; i <= 3; ++i) cd::c_dacop(w.s.v[i].i, om.v[i].i);
  df::c_master = l0;
  return om;
}

}  // namespace vok::c_tpsa
