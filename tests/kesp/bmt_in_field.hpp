// BMT along s through a static magnetic field given in units of its peak,
// integrated by GSL's rk8pd: the reference the wiggler spin tests take.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

namespace bmt_in_field {

// (B_x, B_y, B_s) at (x, y, s) over the field's peak B.
using field_fn = std::function<std::array<double, 3>(double x, double y, double s)>;

struct model {
  field_fn field;
  double k;  // q c B / P
  double a, gamma;
};

// A particle of anomalous moment a and mass m (eV) at momentum pc (eV), the
// field scaled by q_over_p (its kick per metre per unit field).
inline model of_particle(double q_over_p, double a, double mass, double pc) {
  model m;
  m.k = q_over_p;
  m.a = a;
  m.gamma = std::sqrt(pc * pc + mass * mass) / mass;
  return m;
}

// An edge function F = (1 + tanh(n / d)) / 2 and its first three
// derivatives along s, n = side (s - edge) the depth into the field.
inline std::array<double, 4> tanh_edge(double s, double edge, double side, double d) {
  const double th = std::tanh(side * (s - edge) / d), se2 = 1 - th * th;
  return {(1 + th) / 2, side * se2 / (2 * d), -se2 * th / (d * d), side * (2 * se2 * th * th - se2 * se2) / (d * d * d)};
}

// y = (x, y, nx, ny, ns, Sx, Sy, Ss), n the momentum's direction:
// dn/ds = k n x B / ns; dS/ds = -k W x S / ns with W = (1 + a gamma) B +
// a (1 - gamma) (B.n) n.
inline int rhs(double s, const double y[], double f[], void* params) {
  const model& m = *static_cast<const model*>(params);
  const auto [bx, by, bs] = m.field(y[0], y[1], s);
  const double nx = y[2], ny = y[3], ns = y[4];
  const double k = m.k / ns;
  f[0] = nx / ns;
  f[1] = ny / ns;
  f[2] = k * (ny * bs - ns * by);
  f[3] = k * (ns * bx - nx * bs);
  f[4] = k * (nx * by - ny * bx);
  const double bn = bx * nx + by * ny + bs * ns;
  const double c1 = 1 + m.a * m.gamma, c2 = m.a * (1 - m.gamma);
  const double wx = -k * (c1 * bx + c2 * bn * nx), wy = -k * (c1 * by + c2 * bn * ny);
  const double ws = -k * (c1 * bs + c2 * bn * ns);
  f[5] = wy * y[7] - ws * y[6];
  f[6] = ws * y[5] - wx * y[7];
  f[7] = wx * y[6] - wy * y[5];
  return GSL_SUCCESS;
}

// From s = 0 to len at 1e-15, steps of at most h_max; the state at the end
// and GSL's status.
inline int integrate(const model& m, std::array<double, 8>& y, double len, double h_max) {
  gsl_odeiv2_system sys{rhs, nullptr, 8, const_cast<model*>(&m)};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, std::min(1e-4, h_max), 1e-15, 1e-15);
  gsl_odeiv2_driver_set_hmax(d, h_max);
  double s = 0;
  const int status = gsl_odeiv2_driver_apply(d, &s, len, y.data());
  gsl_odeiv2_driver_free(d);
  return status;
}

// Each orbit with three spins: along s, along y, and one between.
template <class Case>
std::vector<Case> with_three_spins(const std::vector<std::array<double, 6>>& orbits) {
  std::vector<Case> c;
  for (const auto& v : orbits)
    for (const std::array<double, 3>& s : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{0, 1, 0},
                                           std::array<double, 3>{0.48, 0.6, 0.64}})
      c.push_back({v, s});
  return c;
}

}  // namespace bmt_in_field
