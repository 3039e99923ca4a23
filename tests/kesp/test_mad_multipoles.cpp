// mad kicks an element's magnetic multipoles by halves at its ends, with its
// electric ones, in the element's tilted frame: its map is the body's alone.
// It left them out before: through 0.3 m of sextupole with b1 = 0.01 it was
// 4.6e-5 off runge_kutta at 3 mm, the whole kick. Held to runge_kutta at its
// refined tolerances within the closed forms of what the halves miss.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class MadMultipoles : public single_elements::fixture<MadMultipoles> {
 public:
  static inline const std::string lattice_text = R"(
SXQ: sextupole, l = 0.3, k2 = 0.5, b1 = 0.01, a2 = 0.5, tilt = 0.3, x_offset = 1e-3
QS2: quadrupole, l = 0.3, k1 = 0.5, b2 = 0.3, a1 = 0.005, tilt = 0.2
SQ2: sextupole, l = 0.3, k2 = 5, b1 = 0.01
SOLQ: solenoid, l = 1, ks = 0.2, b1 = 0.01, a2 = 0.2
BM: sbend, l = 1.46, angle = 0.205, fringe_type = none, b1 = 0.01
BE: sbend, l = 1.46, angle = 0.205, fringe_type = none, b1_elec = 2.1e7
D: drift, l = 0.1
L: line = (SXQ, QS2, SQ2, SOLQ, BM, BE, D, --BM, D, --BE)
use, L
)";
  static constexpr const char* folder = "mad_multipoles";
};

// The halves at the ends of a body of length L against the kick F spread
// along it: L^2 |F'| p / 6 in x and L |F' F| / 6 + L^2 |F''| p^2 / 12 in the
// angle; their commutator with the body's focusing k, L^3 |k F'| A / 6, and
// with a solenoid's turn, ks L^2 |F| / 12; the body's own: a sextupole's
// third order F2 pz (1 + L) + L |F2' F2| / 6 + L^2 |F2''| p^2 / 12 of its
// kick F2 = k2 L A^2 / 2, and the second-order map's dropped fourth order,
// L q (q^2 / 2 + pz^2) with q the angle.
TEST_F(MadMultipoles, MadKicksAnElementsMagneticMultipolesByHalves) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const char* name : {"SXQ", "QS2", "SQ2", "SOLQ"}) {
    ele_struct& e = ele(name);
    ASSERT_TRUE(valid_tracking_method(e, species(), mad)) << name;
    const double len = e.value[l], k2 = std::abs(e.value[kesp::k2]);
    const double k = std::abs(e.value[k1]) + e.value[ks] * e.value[ks] / 4;
    multipole_array_t a{}, b{};
    int ix = -1;
    multipole_ele_to_ab(e, false, ix, a, b);
    ASSERT_GE(ix, 1) << name;
    for (double amp0 : {3e-4, 3e-3}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(amp0) + ", pz " + std::to_string(pz));
        const std::array<double, 6> v = {amp0, amp0 / 10, 0.7 * amp0, -amp0 / 20, amp0 / 5, pz};
        const double amp = std::hypot(amp0, 0.7 * amp0) + std::abs(e.value[x_offset]);
        // |F|, |F'|, |F''| of the multipoles at the largest height
        double f = 0, f1 = 0, f2 = 0;
        for (int n = 0; n <= ix; ++n) {
          const double c = std::hypot(a[n], b[n]);
          f += c * std::pow(amp, n);
          if (n >= 1) f1 += c * n * std::pow(amp, n - 1);
          if (n >= 2) f2 += c * n * (n - 1) * std::pow(amp, n - 2);
        }
        f1 /= len, f2 /= len;  // per length
        const double q = std::hypot(amp0 / 10, amp0 / 20) + f + k * len * amp + k2 * len * amp * amp;
        const double sext = k2 * len * amp * amp / 2;
        double tol = 3e-12 + len * len * f1 * q / 6 + len * f1 * f / 6 + len * len * f2 * q * q / 12 +
                     len * len * len * k * f1 * amp / 6 + std::abs(e.value[ks]) * len * len * f / 12;
        tol += sext * std::abs(pz) * (1 + len) + len * k2 * len * amp * sext / 6 + len * len * k2 * len * q * q / 12;
        tol += len * q * (q * q / 2 + pz * pz);
        const coord_struct got = track_by(e, mad, v, spin0), ref = track_by(e, runge_kutta, v, spin0);
        ASSERT_EQ(got.state, alive);
        ASSERT_EQ(ref.state, alive);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.vec[i], ref.vec[i], tol) << "coordinate " << i;
      }
    }
  }
}

// Through a bend the halves miss the body's own terms: with G the integrated
// gradient, g the curvature and q the largest angle, L^2 |G| q / 6 in x and
// y; L |G|^2 A / 12, its commutator with the weak focusing g^2, L^2 |G| g^2
// A / 6, and with the dispersion, L^2 |G| g |pz| / 12, in the angle. The
// standard body at one step misses as much; a refined step does not. A
// bend's b1 scales with its angle: 0.01 over ARC_C's bend is G = 0.00205,
// 2.2e-7 m in x at px 3e-4.
TEST_F(MadMultipoles, MadHalvesInABendMissTheirCommutatorWithTheBody) {
  for (const auto& [name, n] : std::vector<std::pair<const char*, int>>{{"BM", 1}, {"BE", 1}, {"BM", 2}, {"BE", 2}}) {
    ele_struct& e = ele(name, n);
    ASSERT_TRUE(valid_tracking_method(e, species(), mad)) << name;
    const double len = e.value[l], g = std::abs(e.value[kesp::g]);
    multipole_array_t a{}, b{};
    int ix = -1;
    multipole_ele_to_ab(e, false, ix, a, b, magnetic_pole);
    double grad = ix >= 1 ? std::hypot(a[1], b[1]) : 0;
    multipole_ele_to_ab(e, false, ix, a, b, electric_pole);
    // an electric gradient's kick over the length, e v = p0c beta
    if (ix >= 1) grad += std::hypot(a[1], b[1]) * len * e.value[e_tot] / (e.value[p0c] * e.value[p0c]);
    ASSERT_GT(grad, 1e-3) << name;
    for (double amp0 : {3e-4, 3e-3}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE(std::string(name) + (n == 2 ? " reversed" : "") + " at " + std::to_string(amp0) + ", pz " +
                     std::to_string(pz));
        const std::array<double, 6> v = {amp0, amp0 / 10, 0.7 * amp0, -amp0 / 20, amp0 / 5, pz};
        const double q = std::hypot(amp0 / 10, amp0 / 20) + g * len * std::abs(pz) + grad * amp0 + g * g * len * amp0;
        const double amp = std::hypot(amp0, 0.7 * amp0) + len * q;
        const double in_x = len * len * grad * q / 6;
        const double in_p = len * grad * grad * amp / 12 + len * len * grad * g * (g * amp + std::abs(pz) / 2) / 6;
        // mad's own: the second-order map's dropped third order
        const double own = 3e-12 + len * q * (q * q / 2 + pz * pz + g * amp * q) + len * g * g * amp * amp * q;
        const coord_struct got = track_by(e, mad, v, {0, 0, 0}), ref = track_by(e, runge_kutta, v, {0, 0, 0});
        ASSERT_EQ(got.state, alive);
        ASSERT_EQ(ref.state, alive);
        for (int i = 0; i < 4; ++i)
          EXPECT_NEAR(got.vec[i], ref.vec[i], (i % 2 == 0 ? in_x : in_p) + own) << "coordinate " << i;
      }
    }
  }
}

}  // namespace
