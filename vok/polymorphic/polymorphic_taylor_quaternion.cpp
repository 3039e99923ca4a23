// The polymorphic quaternion: set-up, assignments, sum, product, powers,
// inverse and norms.

#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"

#include <initializer_list>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_taylor_impl.hpp"

namespace vok::polymorphic_taylor {

namespace pc = vok::precision_constants;
namespace df = vok::definition;

namespace {

// The working values, one set per routine, set up at entry and released
// before return; process-wide so that no call builds its own.
real_8 add_work, sub_work, inv_norm;
quaternion_8 mul_work, inv_work, pow_work;

template <class F>
void each_given(quaternion_8& q1, std::initializer_list<quaternion_8*> rest, F f) {
  f(q1);
  for (quaternion_8* q : rest)
    if (q) f(*q);
}

// A working value takes v; an unset v (an operand was unset, and its
// operator has reported it) leaves the working value unset, so that the
// result's component stays unset too.
void take(real_8& t, const real_8& v) {
  if (v.kind == 0)
    t.kind = 0;
  else
    equal(t, v);
}

void take(quaternion_8& t, const quaternion_8& v) {
  for (int k = 0; k < 4; ++k) take(t.x[k], v.x[k]);
}

// Component k of a result from a working value: a series goes into a scratch
// temporary of the level above the caller's, anything else as a real.
void place(real_8& out, const real_8& w) {
  if (w.kind == 0) return;
  if (w.kind != 2) {
    out.r = w.r;
    out.kind = 1;
    return;
  }
  int l0 = 0;
  if (!detail::open_result(out, l0)) return;
  tpsa::equal(out.t, w.t);
  df::master = l0;
}

quaternion_8 placed(const quaternion_8& w) {
  quaternion_8 r;
  for (int k = 0; k < 4; ++k) place(r.x[k], w.x[k]);
  return r;
}

quaternion_8 zero_quaternion() {
  quaternion_8 r;
  for (real_8& c : r.x) dequaldacon(c, 0.0);
  return r;
}

// Working values are computed one level deeper than the caller's, so that
// operands that are themselves scratch results of that level stay intact.
struct deeper {
  int l0 = df::master;
  deeper() {
    if (df::master < 10) ++df::master;
  }
  ~deeper() { df::master = l0; }
};

// The Hamilton product in its stated order (each vector component: the cross
// term, then a0 b_i, then a_i b0), once for doubles and for real_8;
// set(k, value) takes component k.
template <class T, class Set>
void hamilton(const std::array<T, 4>& a, const std::array<T, 4>& b, Set set) {
  set(0, ((a[0] * b[0] - a[1] * b[1]) - a[2] * b[2]) - a[3] * b[3]);
  set(1, ((a[2] * b[3] - a[3] * b[2]) + a[0] * b[1]) + a[1] * b[0]);
  set(2, ((a[3] * b[1] - a[1] * b[3]) + a[0] * b[2]) + a[2] * b[0]);
  set(3, ((a[1] * b[2] - a[2] * b[1]) + a[0] * b[3]) + a[3] * b[0]);
}

// Sum and difference, component by component through one working value.
quaternion_8 componentwise(const quaternion_8& a, const quaternion_8& b, real_8& work,
                           real_8 (*op)(const real_8&, const real_8&)) {
  quaternion_8 r;
  allocpoly(work);
  for (int k = 0; k < 4; ++k) {
    {
      deeper d;
      take(work, op(a.x[k], b.x[k]));
    }
    place(r.x[k], work);
  }
  k_opt(work);
  return r;
}

bool all_real(const quaternion_8& q) {
  for (const real_8& c : q.x)
    if (!detail::as_real(c)) return false;
  return true;
}

}  // namespace

void allocquaternion(quaternion_8& q) { allocpolyn(q.x); }

void killquaternion(quaternion_8& q) { resetpolyn0(q.x); }

void allocquaternionn(std::span<quaternion_8> a) {
  for (quaternion_8& q : a) allocquaternion(q);
}

void killquaternionn(std::span<quaternion_8> a) {
  for (quaternion_8& q : a) killquaternion(q);
}

void a_opt_quaternion(quaternion_8& q1, quaternion_8* q2, quaternion_8* q3, quaternion_8* q4, quaternion_8* q5,
                      quaternion_8* q6, quaternion_8* q7, quaternion_8* q8, quaternion_8* q9, quaternion_8* q10) {
  each_given(q1, {q2, q3, q4, q5, q6, q7, q8, q9, q10}, allocquaternion);
}

void k_opt_quaternion(quaternion_8& q1, quaternion_8* q2, quaternion_8* q3, quaternion_8* q4, quaternion_8* q5,
                      quaternion_8* q6, quaternion_8* q7, quaternion_8* q8, quaternion_8* q9, quaternion_8* q10) {
  each_given(q1, {q2, q3, q4, q5, q6, q7, q8, q9, q10}, killquaternion);
}

void equalq(quaternion_8& x, const quaternion_8& y) {
  for (int k = 0; k < 4; ++k) equal(x.x[k], y.x[k]);
}

void equalq_8_r(quaternion_8& x, const tpsa::quaternion& q) {
  for (int k = 0; k < 4; ++k) dequaldacon(x.x[k], q.x[k]);
}

void equalq_r_8(tpsa::quaternion& q, const quaternion_8& x) {
  for (int k = 0; k < 4; ++k) realequal(q.x[k], x.x[k]);
}

void equalq_r(quaternion_8& x, double v) {
  for (real_8& c : x.x) dequaldacon(c, 0.0);
  dequaldacon(x.x[0], v);
}

quaternion_8 addq(const quaternion_8& a, const quaternion_8& b) { return componentwise(a, b, add_work, add); }

quaternion_8 subq(const quaternion_8& a, const quaternion_8& b) { return componentwise(a, b, sub_work, subs); }

quaternion_8 mulq(const quaternion_8& a, const quaternion_8& b) {
  quaternion_8 r;
  if (all_real(a) && all_real(b)) {
    // Reals need no working values: the same product on the values.
    const std::array<double, 4> u{a.x[0].r, a.x[1].r, a.x[2].r, a.x[3].r}, v{b.x[0].r, b.x[1].r, b.x[2].r, b.x[3].r};
    hamilton(u, v, [&r](int k, double w) {
      r.x[k].r = w;
      r.x[k].kind = 1;
    });
    return r;
  }
  allocquaternion(mul_work);
  {
    deeper d;
    hamilton(a.x, b.x, [](int k, const real_8& w) { take(mul_work.x[k], w); });
  }
  r = placed(mul_work);
  killquaternion(mul_work);
  return r;
}

quaternion_8 invq(const quaternion_8& a) {
  if (!pc::stable_da) return zero_quaternion();
  allocpoly(inv_norm);
  allocquaternion(inv_work);
  bool singular = false;
  {
    deeper d;
    take(inv_norm, ((pow(a.x[0], 2) + pow(a.x[1], 2)) + pow(a.x[2], 2)) + pow(a.x[3], 2));
    singular = inv_norm.kind == 1 && inv_norm.r == 0.0;
    if (!singular) {
      take(inv_work.x[0], a.x[0]);
      for (int i = 1; i <= 3; ++i) take(inv_work.x[i], -a.x[i]);
      for (int k = 0; k < 4; ++k) take(inv_work.x[k], inv_work.x[k] / inv_norm);
    }
  }
  quaternion_8 r;
  if (singular) {
    r = zero_quaternion();
    pc::check_stable = false;
    pc::set_messagelost("invq: a zero quaternion has no inverse");
  } else {
    r = placed(inv_work);
  }
  k_opt(inv_norm);
  killquaternion(inv_work);
  return r;
}

quaternion_8 powq(const quaternion_8& a, int n) {
  if (!pc::stable_da) return zero_quaternion();
  const int l0 = df::master;
  allocquaternion(pow_work);
  {
    deeper d;
    equalq_r(pow_work, 1.0);
    const long m = n < 0 ? -static_cast<long>(n) : n;
    for (long k = 0; k < m; ++k) take(pow_work, mulq(pow_work, a));
    if (n < 0) take(pow_work, invq(pow_work));
  }
  quaternion_8 r = placed(pow_work);
  killquaternion(pow_work);
  df::master = l0;
  return r;
}

double absq2(const quaternion_8& a) {
  if (!pc::stable_da) return 0.0;
  double s = 0;
  for (int k = 0; k < 4; ++k) realequal(s, pow(a.x[k], 2) + s);
  return s;
}

double absq(const quaternion_8& a) { return pc::stable_da ? std::sqrt(absq2(a)) : 0.0; }

}  // namespace vok::polymorphic_taylor
