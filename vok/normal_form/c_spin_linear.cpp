// Linear spin normal form: the constant spin rotation of a one-turn map turned
// about y by a pure spin map.

#include <cmath>

#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_spin_direction.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_normal.hpp"
#include "vok/taylor/tpsa_quaternion.hpp"

namespace vok::c_tpsa {

namespace {

void spin_as_coordinates(c_damap& x) {
  c_spinor u;
  alloc_c_spinor(u);
  equal(u.v[1], c_dputint0r(1.0, nd2 - 1));
  equal(u.v[3], c_dputint0r(1.0, nd2));
  equal(u.v[2], sqrt(1.0 - u.v[1] * u.v[1] - u.v[3] * u.v[3]));
  c_taylor& a = x.v[static_cast<std::size_t>(nd2 - 1)];
  c_taylor& b = x.v[static_cast<std::size_t>(nd2)];
  equal(a, c_dputint0r(0.0, 0));
  equal(b, c_dputint0r(0.0, 0));
  for (std::size_t k = 1; k <= 3; ++k) {
    equal(a, a + x.s.s[1][k] * u.v[k]);
    equal(b, b + x.s.s[3][k] * u.v[k]);
  }
  c_identityequalspin(x.s, 0);
  kill_c_spinor(u);
}

tpsa::quaternion constant_quaternion(const c_damap& m) {
  tpsa::quaternion q;
  for (std::size_t j = 0; j < 4; ++j) q.x[j] = getintmat(m.q.x[j], 0).real();
  return q;
}

}  // namespace

void c_normal_spin_linear(const c_damap& m, c_damap& mn, c_damap& a, c_spinor& n, c_damap* e) {
  if (!c_dabnew::c_stable_da) return;
  c_identityequalmap(a, 1);
  c_find_n0(m.s, n, true);
  c_find_as(n, a.s);
  c_equalmap(mn, c_adjoint(a, m, -1));
  if (e != nullptr) {
    c_identityequalmap(*e, 1);
    equalspinmatrix(e->s, powmaps(a.s, -1));
    spin_as_coordinates(*e);
  }
}

void c_convert_spin(const c_damap& m, c_damap& mr) {
  if (!c_dabnew::c_stable_da) return;
  c_equalmap(mr, m);
  spin_as_coordinates(mr);
}

void c_normal_spin_linear_quaternion(const c_damap& m, c_damap& mn, c_damap& a, double& theta) {
  if (!c_dabnew::c_stable_da) return;
  const tpsa::quaternion q0 = constant_quaternion(m);
  c_identityequalmap(a, 1);
  const double w = std::sqrt(q0.x[1] * q0.x[1] + q0.x[2] * q0.x[2] + q0.x[3] * q0.x[3]);
  tpsa::quaternion q{{1.0, 0.0, 0.0, 0.0}};
  // No rotation at the closed orbit: any axis will do, keep y.
  if (w > 0) {
    const tpsa::quaternion q1{{0.0, q0.x[1] / w, q0.x[2] / w, q0.x[3] / w}};
    const tpsa::quaternion q3 = tpsa::mulq(q1, tpsa::quaternion{{0.0, 0.0, 1.0, 0.0}});
    const double r = std::sqrt(q3.x[1] * q3.x[1] + q3.x[2] * q3.x[2] + q3.x[3] * q3.x[3]);
    const double c = -q3.x[0];
    const double phi = std::atan2(r, c);
    if (phi == 0 && c != -1) {
      q = {{1.0, 0.0, 0.0, 0.0}};
    } else if (std::abs(1 + c) <= 1e-16) {
      q = {{-1.0, 0.0, 0.0, 0.0}};
    } else {
      q.x[0] = std::cos(phi / 2);
      for (std::size_t j = 1; j <= 3; ++j) q.x[j] = -std::sin(phi / 2) * q3.x[j] / r;
    }
  }
  for (std::size_t j = 0; j < 4; ++j) equal(a.q.x[j], c_dputint0r(q.x[j], 0));
  c_equalmap(mn, c_adjoint(a, m, -1));
  const tpsa::quaternion qn = constant_quaternion(mn);
  theta = 2 * std::atan2(qn.x[2], qn.x[0]);
}

}  // namespace vok::c_tpsa
