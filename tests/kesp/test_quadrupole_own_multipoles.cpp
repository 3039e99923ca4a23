// A quadrupole with multipoles of its own order, given unscaled: its k1 and
// its integrated b1 and a1 are one gradient, B_y + i B_x = (k1 + (b1 + i a1)
// / l)(x + i y), whose thick linear map is exact. Reversed, the transverse
// field is reversed, every order alike.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* own_multipoles_lattice = R"(
QM: quadrupole, l = 0.5, k1 = 0.1, b1 = 0.1, a1 = 0.08, scale_multipoles = F
QA: quadrupole, l = 0.5, a1 = 0.08, scale_multipoles = F
QS: quadrupole, l = 0.3, k1 = 0.5, b1 = -0.02, a1 = -0.12, scale_multipoles = F
QK: quadrupole, l = 0.5, k1 = 0.3
! symp_lie_kesp takes steps of its own when it is the element's method.
QMK: quadrupole, l = 0.5, k1 = 0.1, b1 = 0.1, a1 = 0.08, scale_multipoles = F, tracking_method = symp_lie_kesp
QAK: quadrupole, l = 0.5, a1 = 0.08, scale_multipoles = F, tracking_method = symp_lie_kesp
! The standard body, of second order in its steps, at steps enough for the tolerance.
QMN: quadrupole, l = 0.5, k1 = 0.1, b1 = 0.1, a1 = 0.08, scale_multipoles = F, num_steps = 100
L: line = (QM, --QM, QA, --QA, QS, --QS, QK, --QK, QMK, --QMK, QAK, --QAK, QMN, --QMN)
use, L
)";

class QuadrupoleOwnMultipoles : public single_elements::fixture<QuadrupoleOwnMultipoles> {
 public:
  static constexpr const char* lattice_text = own_multipoles_lattice;
  static constexpr const char* folder = "quadrupole_own_multipoles";
};

using vec4 = std::array<double, 4>;

// The linear map of x'' = -Re(K (x + i y)), y'' = Im(K (x + i y)) over l, the
// momenta canonical at relative momentum p: its exponential series, summed
// until its terms fall below rounding.
vec4 thick_gradient(std::complex<double> k, double length, double p, const vec4& u) {
  auto deriv = [&](const vec4& v) {
    return vec4{v[1] / p, -k.real() * v[0] + k.imag() * v[2], v[3] / p, k.imag() * v[0] + k.real() * v[2]};
  };
  vec4 sum = u, term = u;
  for (int n = 1; n < 60; ++n) {
    const vec4 d = deriv(term);
    for (int i = 0; i < 4; ++i) term[i] = d[i] * length / n;
    for (int i = 0; i < 4; ++i) sum[i] += term[i];
  }
  return sum;
}

struct element_case {
  const char* name;
  double k1, b1, a1, length;
  int only;  // the one method it is tracked by, or -1: the table's stepped by default
};

constexpr std::array<element_case, 7> elements = {{{"QK", 0.3, 0, 0, 0.5, -1},
                                                   {"QM", 0.1, 0.1, 0.08, 0.5, -1},
                                                   {"QA", 0.0, 0.0, 0.08, 0.5, -1},
                                                   {"QS", 0.5, -0.02, -0.12, 0.3, -1},
                                                   {"QMK", 0.1, 0.1, 0.08, 0.5, symp_lie_kesp},
                                                   {"QAK", 0.0, 0.0, 0.08, 0.5, symp_lie_kesp},
                                                   {"QMN", 0.1, 0.1, 0.08, 0.5, kesp_standard}}};

struct method_case {
  int method;
  const char* name;
  bool reference_map;  // a map made for the lattice's particle, a plain quadrupole's too
};

// The methods whose default steps are chosen for an orbit tolerance: the
// field, the Taylor library and symp_lie_kesp, which kick these multipoles
// between steps of k1; the standard body, whose drift-kick step error the
// default steps leave, at the steps of its element alone.
constexpr std::array<method_case, 7> methods = {{{kesp_standard, "standard", false},{runge_kutta, "runge_kutta", false},
                                                 {time_runge_kutta, "time_runge_kutta", false},
                                                 {taylor, "taylor", true},
                                                 {symp_lie_vok, "symp_lie_vok", false},
                                                 {symp_map, "symp_map", true},
                                                 {symp_lie_kesp, "symp_lie_kesp", false}}};

// The exact kinematics the linear map leaves out, of order l theta^3 / 2 at
// slopes theta up to 4e-3, and the orbit tolerance of 1e-8 m the default
// steps are chosen for.
constexpr double orbit_tolerance = 5e-8;

TEST_F(QuadrupoleOwnMultipoles, EveryStepCountMeetsTheThickGradientForwardAndReversed) {
  for (const element_case& c : elements) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(c.name, orientation);
      for (int particle : {species(), sim_utils::antiparticle[species()]}) {
        const double charge = static_cast<double>(sim_utils::charge_of(particle)) / sim_utils::charge_of(species());
        const std::complex<double> k =
            charge * orientation * std::complex<double>(c.k1 + c.b1 / c.length, c.a1 / c.length);
        for (const method_case& m : methods) {
          if (!valid_tracking_method(e, particle, m.method)) continue;
          if (m.reference_map && particle != species()) continue;
          const bool own_steps = m.method == symp_lie_kesp || m.method == kesp_standard;
          if (c.only >= 0 ? m.method != c.only : own_steps) continue;
          for (double pz : {-1e-3, 0.0, 1e-3}) {
            SCOPED_TRACE(std::string(c.name) + (orientation < 0 ? " reversed" : "") + " by " + m.name +
                         ", charge " + std::to_string(charge) + ", pz " + std::to_string(pz));
            const double a = 3e-3;
            const std::array<double, 6> vec = {a, 1e-4, 0.7 * a, -2e-4, 0, pz};
            const coord_struct end = track(e, m.method, vec, {0, 0, 0}, particle);
            ASSERT_EQ(end.state, alive);
            const vec4 want = thick_gradient(k, c.length, 1 + pz, {vec[0], vec[1], vec[2], vec[3]});
            for (int i = 0; i < 4; ++i) EXPECT_NEAR(end.vec[i], want[i], orbit_tolerance) << i;
          }
        }
      }
    }
  }
}

}  // namespace
