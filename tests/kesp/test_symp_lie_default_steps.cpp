// symp_lie_kesp at the steps the bookkeeping chooses when the lattice gives
// the method and no step: a quadrupole, a solenoid and a sol_quad against
// their closed forms (the linear motion of their fields: cosine and sine
// like, the Larmor rotation, the exponential of the constant generator).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* default_steps_lattice = R"(
Q1: quadrupole, l = 1, k1 = 0.5, tracking_method = symp_lie_kesp
Q2: quadrupole, l = 0.5, k1 = -2, tracking_method = symp_lie_kesp, fringe_type = none
SOL: solenoid, l = 1, ks = 0.6, tracking_method = symp_lie_kesp
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, tracking_method = symp_lie_kesp
SQM: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, mat6_calc_method = symp_lie_kesp
L: line = (Q1, Q2, SOL, SQ, SQM)
use, L
)";

class SympLieDefaultSteps : public single_elements::fixture<SympLieDefaultSteps> {
 public:
  static constexpr const char* lattice_text = default_steps_lattice;
  static constexpr const char* folder = "symp_lie_default_steps";
};

using vec4 = std::array<double, 4>;
using mat4 = std::array<vec4, 4>;

// exp(len A) of the generator of x' = px, px' = -k1 x + ks py', ... written in
// the canonical momenta of the symmetric gauge: u' = A u with
// H = ((px + k y)^2 + (py - k x)^2) / 2 + k1 (x^2 - y^2) / 2, k = ks / 2, by
// squaring a Taylor sum of exp(len A / 2^20) in long double.
vec4 linear_closed_form(double k1_val, double ks_val, double len, const vec4& u0) {
  const long double k = ks_val / 2.0L;
  // dH/dpx, -dH/dx, dH/dpy, -dH/dy
  const long double a[4][4] = {{k * 0, 1, k, 0},
                               {-(k * k + k1_val), 0, 0, k},
                               {-k, 0, 0, 1},
                               {0, -k, -(k * k - k1_val), 0}};
  const int squarings = 20;
  const long double h = len / std::ldexp(1.0L, squarings);
  long double m[4][4] = {}, term[4][4] = {};
  for (int i = 0; i < 4; ++i) m[i][i] = term[i][i] = 1;
  for (int n = 1; n <= 12; ++n) {
    long double next[4][4] = {};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int q = 0; q < 4; ++q) next[i][j] += a[i][q] * h * term[q][j] / n;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) {
        term[i][j] = next[i][j];
        m[i][j] += next[i][j];
      }
  }
  for (int s = 0; s < squarings; ++s) {
    long double sq[4][4] = {};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j)
        for (int q = 0; q < 4; ++q) sq[i][j] += m[i][q] * m[q][j];
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) m[i][j] = sq[i][j];
  }
  vec4 u{};
  for (int i = 0; i < 4; ++i) {
    long double sum = 0;
    for (int j = 0; j < 4; ++j) sum += m[i][j] * u0[static_cast<std::size_t>(j)];
    u[static_cast<std::size_t>(i)] = static_cast<double>(sum);
  }
  return u;
}

struct default_case {
  const char* name;
  double k1_val, ks_val, len;
  int method;  // tracked by
};

}  // namespace

// The steps hold the scheme's error to 1e-8 a step, below 1e-7 of the
// amplitude over the element (it falls as the square of the step): 3 mm and
// 3 mrad in each plane meet the closed form to 3e-10; a single drift-kick-
// drift step misses it by 1e-4.
TEST_F(SympLieDefaultSteps, DefaultStepsMeetTheClosedFormOfTheField) {
  const default_case cases[] = {{"Q1", 0.5, 0, 1, symp_lie_kesp},  {"Q2", -2, 0, 0.5, symp_lie_kesp},
                                {"SOL", 0, 0.6, 1, symp_lie_kesp}, {"SQ", 0.3, 0.2, 0.5, symp_lie_kesp},
                                {"SQM", 0.3, 0.2, 0.5, symp_lie_kesp}};
  const std::array<double, 6> start = {3e-3, 3e-3, -3e-3, 3e-3, 0, 0};
  for (const default_case& c : cases) {
    SCOPED_TRACE(c.name);
    ele_struct& e = ele(c.name);
    e.value[fringe_type] = none;
    const coord_struct end = track(e, c.method, start);
    ASSERT_EQ(end.state, alive);
    const vec4 expect = linear_closed_form(c.k1_val, c.ks_val, c.len, {start[0], start[1], start[2], start[3]});
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(end.vec[i], expect[static_cast<std::size_t>(i)], 1e-7 * 3e-3) << i;
  }
}
