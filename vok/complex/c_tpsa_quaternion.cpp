// Quaternions of complex series: negation, Hamilton product, inverse, powers,
// bracket, and the assignments to and from plain quaternions.
//
// Operators take their result from c_ass_quaternion one level above the
// caller's; work quaternions are fresh engine series released before return.

#include <array>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/da/c_dabnew.hpp"

namespace vok::c_tpsa {

namespace cda = vok::c_dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// q = p component by component. Every component is a finished temporary
// before the first copy resets the pool count of its level.
void copy_q(c_quaternion& q, const c_quaternion& p) {
  for (int i = 0; i <= 3; ++i) equal(q.x[ux(i)], p.x[ux(i)]);
}

// The quaternion 1.
void set_one(c_quaternion& q) {
  for (int i = 0; i <= 3; ++i) dequaldacon(q.x[ux(i)], 0.0);
  dequaldacon(q.x[0], 1.0);
}

}  // namespace

c_quaternion unarysub_q(const c_quaternion& q) {
  c_quaternion r;
  if (!cda::c_stable_da) {
    r.x[0].i = 0;
    return r;
  }
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  for (int i = 0; i <= 3; ++i) equal(r.x[ux(i)], unarysub(q.x[ux(i)]));
  df::c_master = l0;
  return r;
}

// Summation order fixed so that results repeat to the last bit.
c_quaternion mulq(const c_quaternion& a, const c_quaternion& b) {
  c_quaternion r;
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  c_quaternion t;
  alloc_c_quaternion(t);
  const auto& x = a.x;
  const auto& y = b.x;
  equal(t.x[0], ((x[0] * y[0] - x[1] * y[1]) - x[2] * y[2]) - x[3] * y[3]);
  equal(t.x[1], x[2] * y[3] - x[3] * y[2]);
  equal(t.x[2], x[3] * y[1] - x[1] * y[3]);
  equal(t.x[3], x[1] * y[2] - x[2] * y[1]);
  for (int i = 1; i <= 3; ++i) equal(t.x[ux(i)], (t.x[ux(i)] + x[0] * y[ux(i)]) + x[ux(i)] * y[0]);
  copy_q(r, t);
  df::c_master = l0;
  kill_c_quaternion(t);
  return r;
}

c_quaternion c_invq(const c_quaternion& q) {
  c_quaternion r;
  if (!pc::stable_da) return r;
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  c_quaternion t;
  alloc_c_quaternion(t);
  c_taylor norm;
  c_allocda(norm);
  if (assume_c_quaternion_normalised) {
    dequaldacon(norm, 1.0);
  } else {
    // q times its conjugate, coefficients not conjugated.
    equal(norm, ((pow(q.x[0], 2) + pow(q.x[1], 2)) + pow(q.x[2], 2)) + pow(q.x[3], 2));
  }
  equal(t.x[0], q.x[0]);
  for (int i = 1; i <= 3; ++i) equal(t.x[ux(i)], unarysub(q.x[ux(i)]));
  for (int i = 0; i <= 3; ++i) equal(t.x[ux(i)], t.x[ux(i)] / norm);
  copy_q(r, t);
  df::c_master = l0;
  c_killda(norm);
  kill_c_quaternion(t);
  return r;
}

c_quaternion powq(const c_quaternion& q, int n) {
  c_quaternion r;
  if (!pc::stable_da) return r;
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  c_quaternion t;
  alloc_c_quaternion(t);
  set_one(t);
  // |n| in 64 bits: -2^31 has no 32-bit magnitude.
  const long long m = n < 0 ? -static_cast<long long>(n) : n;
  for (long long k = 0; k < m; ++k) copy_q(t, mulq(t, q));
  if (n < 0) copy_q(t, c_invq(t));
  copy_q(r, t);
  df::c_master = l0;
  kill_c_quaternion(t);
  return r;
}

c_quaternion liebraquaternion(const c_quaternion& a, const c_quaternion& b) {
  c_quaternion r;
  if (!cda::c_stable_da) {
    r.x[1].i = 0;
    return r;
  }
  const int l0 = df::c_master;
  c_ass_quaternion(r);
  const c_quaternion p = mulq(a, b);
  const c_quaternion s = mulq(b, a);
  // All four differences are drawn before the first copy recycles the level.
  c_quaternion d;
  for (int i = 0; i <= 3; ++i) d.x[ux(i)] = p.x[ux(i)] - s.x[ux(i)];
  copy_q(r, d);
  df::c_master = l0;
  return r;
}

// An index outside 0..3 would address beyond the record: the target is left
// the zero quaternion.
void equalq_i(c_quaternion& q, int i) {
  for (int k = 0; k <= 3; ++k) dequaldacon(q.x[ux(k)], 0.0);
  if (i >= 0 && i <= 3) iequaldacon(q.x[ux(i)], 1);
}

void equalq_c_r(c_quaternion& q, const tpsa::quaternion& r) {
  for (int i = 0; i <= 3; ++i) dequaldacon(q.x[ux(i)], r.x[ux(i)]);
}

void equalq_r_c(tpsa::quaternion& r, const c_quaternion& q) {
  for (int i = 0; i <= 3; ++i)
    if (cda::c_stable_da) r.x[ux(i)] = getchar(q.x[ux(i)], "0").real();
}

void equal_c_quaternion_complex_quaternion(c_quaternion& q, const tpsa::complex_quaternion& r) {
  for (int i = 0; i <= 3; ++i) cdequaldacon(q.x[ux(i)], r.x[ux(i)]);
}

void equal_complex_quaternion_c_quaternion(tpsa::complex_quaternion& r, const c_quaternion& q) {
  for (int i = 0; i <= 3; ++i)
    if (cda::c_stable_da) r.x[ux(i)] = getchar(q.x[ux(i)], "0");
}

}  // namespace vok::c_tpsa
