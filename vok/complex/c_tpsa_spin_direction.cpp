// Invariant spin direction and spin rotations. Divisions by series whose
// constant part vanishes fail in the engine, which clears c_stable_da; every
// later step then does nothing and the work storage is still released.

#include "vok/complex/c_tpsa_spin_direction.hpp"

#include <array>
#include <cmath>
#include <complex>
#include <initializer_list>
#include <numbers>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"

namespace vok::c_tpsa {

namespace {

namespace pc = vok::precision_constants;

constexpr cplx i_unit{0.0, 1.0};

void put_line(std::initializer_list<record_io::item> items) {
  record_io::write_record(6, record_io::list_directed_line(items));
}

double modulus0(const c_taylor& t) { return std::abs(getchar(t, "0")); }

// v / sqrt(v . v), the squares plain (nothing conjugated).
void normalise(c_spinor& v, c_taylor& q) {
  dequaldacon(q, 0.0);
  for (int j = 1; j <= 3; ++j) equal(q, add(q, mul(v.v[j], v.v[j])));
  equal(q, sqrtt(q));
  for (int j = 1; j <= 3; ++j) equal(v.v[j], div(v.v[j], q));
}

}  // namespace

void c_find_n0(const c_spinmatrix& s, c_spinor& n, std::optional<bool> constant_only) {
  const bool constants = constant_only.value_or(false);
  work_spinmatrix w;
  work_taylor d;
  work_taylor m;
  work_taylor r;
  auto& W = w.s.s;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) {
      if (constants)
        cdequaldacon(W[i][j], getchar(s.s[i][j], "0"));
      else
        equal(W[i][j], s.s[i][j]);
    }
  for (int i = 1; i <= 3; ++i) equal(W[i][i], dsubsc(W[i][i], 1.0));

  int p = 1;
  equal(d.t, W[2][2] * W[3][3] - W[2][3] * W[3][2]);
  equal(m.t, W[1][1] * W[3][3] - W[1][3] * W[3][1]);
  if (modulus0(m.t) >= modulus0(d.t)) {
    p = 2;
    equal(d.t, m.t);
  }
  equal(m.t, W[1][1] * W[2][2] - W[1][2] * W[2][1]);
  if (modulus0(m.t) >= modulus0(d.t)) {
    p = 3;
    equal(d.t, m.t);
  }

  dequaldacon(n.v[p], 1.0);
  if (p == 1) {
    equal(n.v[2], (W[2][3] * W[3][1] - W[3][3] * W[2][1]) / d.t);
    equal(n.v[3], (W[2][1] * W[3][2] - W[2][2] * W[3][1]) / d.t);
  } else if (p == 2) {
    equal(n.v[1], (W[3][2] * W[1][3] - W[3][3] * W[1][2]) / d.t);
    equal(n.v[3], (W[1][2] * W[3][1] - W[1][1] * W[3][2]) / d.t);
  } else {
    equal(n.v[1], (W[2][3] * W[1][2] - W[2][2] * W[1][3]) / d.t);
    equal(n.v[2], (W[1][3] * W[2][1] - W[1][1] * W[2][3]) / d.t);
  }
  normalise(n, r.t);
}

void c_find_as(const c_spinor& n, c_spinmatrix& a) {
  work_spinor e1;
  work_spinor e2;
  work_spinor e3;
  work_taylor t;
  work_taylor q;
  auto& E1 = e1.s.v;
  auto& E2 = e2.s.v;
  auto& E3 = e3.s.v;

  equalc_cspinor_cspinor(e2.s, n);
  cplx g{0.0, 0.0};
  for (int j = 1; j <= 3; ++j) {
    const cplx c = getchar(E2[j], "0");
    g += c * c;
  }
  // A direction of no real length is divided by zero: the engine's failure
  // path, as for a zero direction.
  const double len = g.real() > 0.0 ? std::sqrt(g.real()) : 0.0;
  for (int j = 1; j <= 3; ++j) equal(E2[j], ddivsc(E2[j], len));

  int k = 2;
  if (modulus0(E2[2]) > modulus0(E2[1])) k = 1;
  if (modulus0(E2[k]) > modulus0(E2[3])) k = 3;

  c_identityequalspinor(e1.s, k);
  equal(t.t, mul(E2[k], E1[k]));
  for (int j = 1; j <= 3; ++j) equal(E1[j], subs(E1[j], mul(t.t, E2[j])));
  normalise(e1.s, q.t);

  equal(E3[1], E1[2] * E2[3] - E1[3] * E2[2]);
  equal(E3[2], E1[3] * E2[1] - E1[1] * E2[3]);
  equal(E3[3], E1[1] * E2[2] - E1[2] * E2[1]);
  normalise(e3.s, q.t);

  const auto fill = [&](int col, const c_spinor& v, double sign) {
    for (int i = 1; i <= 3; ++i) {
      if (sign > 0)
        equal(a.s[i][col], v.v[i]);
      else
        equal(a.s[i][col], unarysub(v.v[i]));
    }
  };
  if (modulus0(E1[1]) > modulus0(E3[1])) {
    fill(1, e1.s, 1);
    fill(2, e2.s, 1);
    fill(3, e3.s, 1);
  } else if (getchar(E3[1], "0").real() < 0.0) {
    fill(1, e3.s, -1);
    fill(2, e2.s, 1);
    fill(3, e1.s, 1);
  } else {
    fill(1, e3.s, 1);
    fill(2, e2.s, 1);
    fill(3, e1.s, -1);
  }
}

void c_find_om_da(const c_spinmatrix& s, c_spinor& om, std::optional<int> terms) {
  const bool testing = terms.has_value();
  const int l = terms.value_or(no);
  work_spinmatrix h;
  work_spinmatrix x;
  work_spinmatrix p;
  work_spinmatrix t;

  equalspinmatrix(x.s, s);
  for (int i = 1; i <= 3; ++i) equal(x.s.s[i][i], dsubsc(x.s.s[i][i], 1.0));
  c_identityequalspin(h.s, 0);
  c_identityequalspin(p.s, 1);
  double previous = 1e38;
  double norm = 0.0;
  cplx c{1.0, 0.0};
  int k = 1;
  bool left = false;
  for (; k <= l; ++k) {
    equalspinmatrix(p.s, p.s * x.s);
    equalspinmatrix(t.s, (c / static_cast<double>(k)) * p.s);
    equalspinmatrix(h.s, h.s + t.s);
    c = -c;
    norm = 0.0;
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) norm += modulus0(t.s.s[i][j]);
    if (pc::lielib_print[3] == 1) put_line({k, norm});
    if (testing && k > l / 2) {
      if (norm >= previous) {
        left = true;
        break;
      }
      previous = norm;
    }
  }
  if (testing && (!left || k == l)) {
    put_line({" did not converged in c_find_om_da ", k});
    put_line({" Norms ", previous, norm});
    vok_stop("");
  }
  equal(om.v[1], h.s.s[3][2]);
  equal(om.v[2], h.s.s[1][3]);
  equal(om.v[3], h.s.s[2][1]);
}

void c_find_spin_angle(const c_spinmatrix& s, c_taylor& theta, std::optional<bool> radians) {
  equal(theta, cdmulsc(c_logt(add(s.s[1][1], cdscmul(i_unit, s.s[1][3]))), -i_unit));
  if (radians.has_value() && !*radians) equal(theta, ddivsc(theta, 2.0 * std::numbers::pi));
}

void c_n0_to_nr(const c_spinor& n, c_spinor& nr) {
  work_spinor w;
  equal(w.s.v[1], subs(n.v[1], cdscmul(i_unit, n.v[3])));
  equal(w.s.v[2], n.v[2]);
  equal(w.s.v[3], add(n.v[1], cdscmul(i_unit, n.v[3])));
  equalc_cspinor_cspinor(nr, w.s);
}

void c_nr_to_n0(const c_spinor& nr, c_spinor& n) {
  work_spinor w;
  equal(w.s.v[1], ddivsc(add(nr.v[1], nr.v[3]), 2.0));
  equal(w.s.v[2], nr.v[2]);
  equal(w.s.v[3], ddivsc(cdscmul(i_unit, subs(nr.v[1], nr.v[3])), 2.0));
  equalc_cspinor_cspinor(n, w.s);
}

void c_inv_as(const c_spinmatrix& a, c_spinmatrix& b) {
  work_spinmatrix w;
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) equal(w.s.s[j][i], a.s[i][j]);
  equalspinmatrix(b, w.s);
}

}  // namespace vok::c_tpsa
