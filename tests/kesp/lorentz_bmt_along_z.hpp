// The Lorentz force and the BMT equation along Z of a straight frame, in a
// static magnetic field: the reference the chord-laid bend tests integrate.
#pragma once

#include <array>
#include <cmath>
#include <cstddef>

#include "sim_utils/interfaces/physical_constants.hpp"

namespace lorentz_bmt {

// d/dZ of v = (X, PX, Y, PY, PZ, spin), the momenta in eV/c, in the field b
// (T) where the particle is: charge q (e), mass m (eV), anomaly a.
inline void along_z(const double v[8], const std::array<double, 3>& b, double q, double m, double a, double d[8]) {
  constexpr double c_light = sim_utils::c_light;
  const auto cross = [](const std::array<double, 3>& u, const std::array<double, 3>& w) {
    return std::array<double, 3>{u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
  };
  const std::array<double, 3> p = {v[1], v[3], v[4]};
  const double e = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2] + m * m), gamma = e / m;
  const std::array<double, 3> beta = {p[0] / e, p[1] / e, p[2] / e}, bxb = cross(beta, b);
  const double per = 1 / beta[2];
  d[0] = p[0] / p[2];
  d[2] = p[1] / p[2];
  for (std::size_t i = 0; i < 3; ++i) d[i == 2 ? 4 : 2 * i + 1] = q * c_light * bxb[i] * per;
  const double bb = beta[0] * b[0] + beta[1] * b[1] + beta[2] * b[2];
  std::array<double, 3> w;
  for (std::size_t i = 0; i < 3; ++i)
    w[i] = -q * c_light / m * ((a + 1 / gamma) * b[i] - a * gamma / (gamma + 1) * bb * beta[i]) * per;
  const std::array<double, 3> ds = cross(w, {v[5], v[6], v[7]});
  for (std::size_t i = 0; i < 3; ++i) d[5 + i] = ds[i];
}

}  // namespace lorentz_bmt
