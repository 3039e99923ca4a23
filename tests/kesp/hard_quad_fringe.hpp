#pragma once
// The quadrupole's hard-edge fringe in closed form (Lee-Whiting's, to first
// order in the fringe) at the face met first, with the start the tests take.

#include <array>
#include <cmath>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"

namespace hard_quad_closed_form {

using namespace kesp;

inline std::array<double, 6> start_at(double a) { return {a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, 1e-3}; }

// The closed form's orbit after the fringe at the face met first.
inline std::array<double, 6> hard_quad_fringe(std::array<double, 6> v, double k1, double c_d) {
  const double p = 1 + v[5], kappa = -c_d * k1 / (12 * p);
  const double x = v[0], y = v[2], px = v[1], py = v[3];
  const double dx = -kappa * (x * x * x + 3 * x * y * y), dy = kappa * (y * y * y + 3 * x * x * y);
  v[0] = x + dx;
  v[2] = y + dy;
  v[1] = px + 3 * kappa * (x * x + y * y) * px - 6 * kappa * x * y * py;
  v[3] = py + 6 * kappa * x * y * px - 3 * kappa * (x * x + y * y) * py;
  v[4] -= (v[1] * dx + v[3] * dy) / p;
  return v;
}

// The same for a gradient with a skew part, b + i a = |K| e^(i phi): by
// B_y + i B_x = (b + i a)(x + i y), the normal one of |K| turned by -phi / 2,
// met in its own frame, w' = w e^(i phi / 2) for the offsets and momenta.
inline std::array<double, 6> hard_quad_fringe(const std::array<double, 6>& v, double b, double a, double c_d) {
  const double phi = std::atan2(a, b), c = std::cos(phi / 2), s = std::sin(phi / 2);
  const auto turn = [](std::array<double, 6> u, double c, double s) {
    for (int i : {0, 1}) {
      const double x = u[i], y = u[i + 2];
      u[i] = c * x - s * y;
      u[i + 2] = s * x + c * y;
    }
    return u;
  };
  return turn(hard_quad_fringe(turn(v, c, s), std::hypot(a, b), c_d), c, -s);
}

// The element's gradient, normal and skew per length: k1 and the quadrupole
// order of its own multipoles, as its body takes them.
inline std::array<double, 2> gradient_of(const ele_struct& e) {
  multipole_array_t a{}, b{};
  int ix = -1;
  multipole_ele_to_ab(e, false, ix, a, b);
  return {e.value[k1] + b[1] / e.value[l], a[1] / e.value[l]};
}

}  // namespace hard_quad_closed_form
