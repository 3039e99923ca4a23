#pragma once
// The Thomas-BMT precession vector before the coordinates' scale, written
// once over the number form (kesp/modules/number_forms.hpp): doubles in
// tracking, series at a Taylor map's bend faces. b is the velocity over c,
// bf and ef the fields, a the anomalous moment, eta the electric dipole
// moment.

#include <array>

#include "sim_utils/interfaces/physical_constants.hpp"

namespace kesp {

template <class N, class T>
void bmt_omega(const std::array<T, 3>& b, const T& gamma, const std::array<T, 3>& bf, const std::array<T, 3>& ef,
               double a, double eta, std::array<T, 3>& omega) {
  constexpr double c = sim_utils::c_light;
  typename N::local g1, c_b, c_bb, c_be, x0, x1, x2;
  N::set(g1.v, 1 + gamma);
  N::set(c_b.v, c * (1 / gamma + a));
  N::set(c_bb.v, c * a * gamma / g1.v * (b[0] * bf[0] + b[1] * bf[1] + b[2] * bf[2]));
  N::set(c_be.v, a + 1 / g1.v);
  N::set(x0.v, b[1] * ef[2] - b[2] * ef[1]);
  N::set(x1.v, b[2] * ef[0] - b[0] * ef[2]);
  N::set(x2.v, b[0] * ef[1] - b[1] * ef[0]);
  N::set(omega[0], c_b.v * bf[0] - c_bb.v * b[0] - c_be.v * x0.v);
  N::set(omega[1], c_b.v * bf[1] - c_bb.v * b[1] - c_be.v * x1.v);
  N::set(omega[2], c_b.v * bf[2] - c_bb.v * b[2] - c_be.v * x2.v);
  if (eta == 0) return;
  typename N::local c_ee;
  N::set(c_ee.v, gamma / g1.v * (b[0] * ef[0] + b[1] * ef[1] + b[2] * ef[2]));
  N::set(x0.v, b[1] * bf[2] - b[2] * bf[1]);
  N::set(x1.v, b[2] * bf[0] - b[0] * bf[2]);
  N::set(x2.v, b[0] * bf[1] - b[1] * bf[0]);
  N::set(omega[0], omega[0] + eta / 2 * (ef[0] - c_ee.v * b[0] + c * x0.v));
  N::set(omega[1], omega[1] + eta / 2 * (ef[1] - c_ee.v * b[1] + c * x1.v));
  N::set(omega[2], omega[2] + eta / 2 * (ef[2] - c_ee.v * b[2] + c * x2.v));
}

}  // namespace kesp
