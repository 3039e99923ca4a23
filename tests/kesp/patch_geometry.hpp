#pragma once
// A patch's frames for the tests: W of its pitches and tilt, built as the
// product of its turns, and what a closed form needs of 3-vectors; the
// methods a patch may be tracked by, and a fixture of a line of patches.

#include <array>
#include <cmath>

#include <string>

#include "kesp/modules/kesp_struct.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace patch_geometry {

// Every method the library has but custom.
constexpr std::array<int, 12> methods = {kesp::kesp_standard, kesp::runge_kutta, kesp::fixed_step_runge_kutta,
                                         kesp::time_runge_kutta, kesp::fixed_step_time_runge_kutta, kesp::taylor,
                                         kesp::symp_lie_vok, kesp::symp_map, kesp::linear,
                                         kesp::boris, kesp::mad, kesp::symp_lie_kesp};

using vec3 = std::array<double, 3>;
using mat3 = std::array<vec3, 3>;

// Tilt about z, then y_pitch about -x, then x_pitch about y.
inline mat3 w_of(double x_pitch, double y_pitch, double tilt) {
  const mat3 ry = {{{std::cos(x_pitch), 0, std::sin(x_pitch)}, {0, 1, 0}, {-std::sin(x_pitch), 0, std::cos(x_pitch)}}};
  const mat3 rx = {{{1, 0, 0}, {0, std::cos(y_pitch), std::sin(y_pitch)}, {0, -std::sin(y_pitch), std::cos(y_pitch)}}};
  const mat3 rz = {{{std::cos(tilt), -std::sin(tilt), 0}, {std::sin(tilt), std::cos(tilt), 0}, {0, 0, 1}}};
  const auto mul = [](const mat3& a, const mat3& b) {
    mat3 c{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        for (int k = 0; k < 3; ++k) c[i][j] += a[i][k] * b[k][j];
    return c;
  };
  return mul(mul(ry, rx), rz);
}

inline vec3 mul(const mat3& m, const vec3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

inline mat3 transpose(const mat3& m) {
  mat3 t{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) t[i][j] = m[j][i];
  return t;
}

// The particle's end by the closed form: orbit, its time, the reference's
// path (the patch's length) and time, the spin.
struct closed_form {
  std::array<double, 6> vec;
  double dt;
  double ds;
  double dt_ref;
  vec3 spin;
};

// A line of patches, tracked with spin.
template <class D>
class fixture : public single_elements::fixture<D> {
 protected:
  void SetUp() override {
    single_elements::fixture<D>::SetUp();
    kesp::kesp_com.spin_tracking_on = true;
  }
  // The i-th element named name in the branch (0 the first).
  static kesp::ele_struct& nth(const std::string& name, int i) {
    kesp::branch_struct& b = single_elements::fixture<D>::lat_->branch[0];
    for (int k = 1; k <= *b.n_ele_track; ++k)
      if (b.ele[k].name == name && i-- == 0) return b.ele[k];
    ADD_FAILURE() << name;
    return b.ele[0];
  }
};

}  // namespace patch_geometry
