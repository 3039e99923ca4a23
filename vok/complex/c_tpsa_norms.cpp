// Norms of spin objects and maps: sums of the moduli of coefficients, in a
// fixed order, and the zero and identity tests that come with them.

#include <cmath>
#include <complex>

#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

namespace {

namespace cd = vok::c_dabnew;
namespace pc = vok::precision_constants;

double size_of(const c_taylor& t) {
  double n = 0.0;
  cd::c_daabs(t.i, n);
  return n;
}

cplx constant_part(const c_taylor& t) {
  static constexpr std::array<int, 100> zero{};
  cplx c{0.0, 0.0};
  cd::c_dapek(t.i, zero, c);
  return c;
}

double modulus(cplx c) {
  const long double re = c.real();
  const long double im = c.imag();
  return static_cast<double>(std::sqrt(re * re + im * im));
}

double full_norm(const c_spinmatrix& s) {
  double n = 0.0;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) n += size_of(s.s[i][j]);
  return n;
}

}  // namespace

void c_full_norm_spinor(const c_spinor& v, double& norm) {
  norm = 0.0;
  if (!cd::c_stable_da) return;
  for (int i = 1; i <= 3; ++i) norm += size_of(v.v[i]);
}

void c_full_norm_spinmatrix(const c_spinmatrix& s, double& norm) {
  norm = cd::c_stable_da ? full_norm(s) : 0.0;
}

void c_norm_spinmatrix(const c_spinmatrix& s, double& norm) {
  norm = 0.0;
  if (!cd::c_stable_da) return;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) norm += modulus(constant_part(s.s[i][j]));
}

void c_full_norm_quaternion(const c_quaternion& q, int& k, double& norm) {
  k = -1;
  norm = 0.0;
  if (!cd::c_stable_da) {
    k = 0;
    return;
  }
  double v = 0.0;
  for (int i = 1; i <= 3; ++i) v += size_of(q.x[i]);
  norm = v + size_of(q.x[0]);
  if (norm == 0.0) k = 0;
  if (norm == 1.0 && v == 0.0 && constant_part(q.x[0]).real() == 1.0) k = 1;
}

void c_full_norm_spin(const c_spinmatrix& s, int& k, double* norm) {
  k = -1;
  if (!cd::c_stable_da) {
    k = 0;
    if (norm != nullptr) *norm = 0.0;
    return;
  }
  const double n = full_norm(s);
  if (n == 0.0) k = 0;
  if (n == 3.0) {
    double a = 0.0;
    for (int i = 1; i <= 3; ++i) a = constant_part(s.s[i][i]).real() + a;
    if (a == 3.0) k = 1;
  }
  if (norm != nullptr) *norm = n;
}

void c_full_norm_spin_map(const c_damap& m, int& k, double& norm) {
  norm = 0.0;
  if (pc::use_quaternion)
    c_full_norm_quaternion(m.q, k, norm);
  else
    c_full_norm_spin(m.s, k, &norm);
}

void c_full_norm_damap(const c_damap& m, double& norm) {
  norm = 0.0;
  if (!cd::c_stable_da) return;
  for (int i = 1; i <= m.n; ++i) norm += size_of(m.v[i]);
  if (pc::use_quaternion) {
    for (int i = 0; i <= 3; ++i) norm += size_of(m.q.x[i]);
  } else {
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) norm += size_of(m.s.s[i][j]);
  }
}

}  // namespace vok::c_tpsa
