// Field maps by the library against runge_kutta (refined), within the
// Richardson bound of the library's own steps. A map has no standard body:
// every other method follows the field's motion exactly, and the library's
// body does too. Its expanded body dropped L x' (x'^2 + y'^2) / 2, which no
// step count or order brings back. Through a Cartesian map cut at a quarter
// period the orbit's mean slope is g / kz, and x fell short by
// (5/4) L (g / kz)^3: 4.6e-9 m for 0.5 T of kz = 10 pi over 1 m, at 1000
// sixth-order steps as at 100. Through 0.5 m of kz = 10 whose origin is
// 0.1 m before the element 6.4e-8 m; through a cylindrical map's uniform
// B_x of 0.1 T 7.1e-9 m in y, its E_x of 20 MV/m 2.1e-9 m in x.
//
// The spin likewise. In a map's electric field the library took the speed
// and gamma at x6 plus the potential energy, where the body's x6 is the total
// energy: on the axis of 20 MV/m 5.2e-9 rad off the momentum direction.
// Through a Taylor field, whose planes fix the steps, it turned by the
// trapezoid on the steps' ends, (g h)^2 / 12 of the turn too much (2.45e-9
// rad through 1 m of 0.05 T in two steps), and off the design energy by the
// path over a wrong momentum; on canonical momenta (canonical_tracking) it
// took them for slopes (3.9e-11 rad at pz 1e-3). Met backwards, that body
// turned its A_x and not its A_s with the direction: the orbit ran as in
// the forward field, 9.7e-3 rad off. A map whose body runs on slopes took
// the momenta its faces hold for slopes too: the step onto the potential
// turned the spin by (1 + delta) of its due, 1.1e-11 rad at pz 1e-3 out of
// 20 MV/m over 0.5 m.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each map at its default steps, at the sixth order and at the default
// second (the _d copies), with its twin at half the step. The Taylor maps
// of the fourth order: their truncation stays below the reference's
// tolerance at 1 mm.
constexpr const char* lattice_text_ = R"(
parameter[taylor_order] = 4
CQ: em_field, l = 1, integrator_order = 6, field_calc = fieldmap, cartesian_map = {field_type = magnetic,
    r0 = (0, 0, -0.05), term = {0.5, 0, 31.41592653589793, 31.41592653589793, 0, 0, 0, y}}
CK: em_field, l = 0.5, integrator_order = 6, field_calc = fieldmap, cartesian_map = {field_type = magnetic,
    r0 = (0, 0, -0.1), term = {0.5, 0, 10, 10, 0, 0, 0, y}}
WQ: wiggler, l = 1, integrator_order = 6, field_calc = fieldmap, cartesian_map = {field_type = magnetic,
    r0 = (0, 0, -0.05), term = {0.5, 0, 31.41592653589793, 31.41592653589793, 0, 0, 0, y}}
CB: em_field, l = 0.5, integrator_order = 6, field_calc = fieldmap, cylindrical_map = {m = 1, harmonic = 0,
    dz = 0.5, b_coef_re = (0.2, 0)}
CE: em_field, l = 0.5, integrator_order = 6, field_calc = fieldmap, cylindrical_map = {m = 1, harmonic = 0,
    dz = 0.5, e_coef_re = (4e7, 0)}
TF: em_field, l = 1, integrator_order = 6, field_calc = fieldmap, taylor_field = {DZ = 0.25,
    PLANE(0) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}, PLANE(1) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}},
    PLANE(2) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}, PLANE(3) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}},
    PLANE(4) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}}
TC: em_field, l = 1, integrator_order = 6, field_calc = fieldmap, taylor_field = {CANONICAL_TRACKING = T, DZ = 0.25,
    PLANE(0) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}, PLANE(1) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}},
    PLANE(2) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}, PLANE(3) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}},
    PLANE(4) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0 |}}}
TG: em_field, l = 1, integrator_order = 6, field_calc = fieldmap, taylor_field = {DZ = 0.25,
    PLANE(0) = {{BX: 0 |}, {BY: 0.03 |}, {BZ: 0.04 | 2}}, PLANE(1) = {{BX: 0 |}, {BY: 0.04 |}, {BZ: 0.04 | 2}}, PLANE(2) = {{BX: 0 |}, {BY: 0.05 |}, {BZ: 0.04 | 2}}, PLANE(3) = {{BX: 0 |}, {BY: 0.06 |}, {BZ: 0.04 | 2}}, PLANE(4) = {{BX: 0 |}, {BY: 0.07 |}, {BZ: 0.04 | 2}}}
CQ_d: CQ, integrator_order = 2
CK_d: CK, integrator_order = 2
CQ_2: CQ
CK_2: CK
WQ_2: WQ
CB_2: CB
CE_2: CE
TF_2: TF
TC_2: TC
TG_2: TG
CQ_d_2: CQ_d
CK_d_2: CK_d
D: drift, l = 0.1
F: line = (CQ, CQ_2, CK, CK_2, WQ, WQ_2, CB, CB_2, CE, CE_2, TF, TF_2, TC, TC_2, TG, TG_2, CQ_d, CQ_d_2, CK_d, CK_d_2)
L: line = (F, D, --F)
use, L
)";

class VokFieldMapExactBody : public single_elements::fixture<VokFieldMapExactBody> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "vok_field_map_exact_body";
  static void SetUpTestSuite() {
    fixture::SetUpTestSuite();
    if (parsed_) halve_steps_of_twins();
  }
};

// Each coordinate within Richardson's estimate of the library's step error,
// its change at half the step times 2^p / (2^p - 1), a tenth more for the
// next order, and the reference's tolerance. The orbit's p is the
// integrator's order; the spin's is taken as 2.
// The library's exact body takes the root's excess over its expansion at the
// canonical momenta, off the mechanical P by the transverse potential A: its
// slopes are off by (3/2) |A| P^2 at most. In these Cartesian maps (kx 0)
// |A| = g |x| sinh(kz |y|), g = c B / p0c. A Taylor field's twin takes the
// same steps (its planes fix them): its bound is the reference's tolerance.
// The spin steps at the fourth order at the two Gauss points, the orbit it
// is read on at the integrator's: an error u h^2 + v h^4 where the orbit is
// of second order, whose terms may differ in sign. Richardson's 4/3 of the
// change at half the step is then E - v / 4, so each bound takes a quarter of
// v's closed form, the rule's remainder h^4 / 4320 |W'''(L) - W'''(0)|, W =
// (1 + a gamma) g cos(kz s + phi) on the midplane. That turns the spin about
// y; the y component moves only by the turns about x and s, whose fields are
// sinh(kz y) of it, and the velocity's tilt y'.
TEST_F(VokFieldMapExactBody, TheLibraryMeetsRungeKuttaWithinItsStepError) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  constexpr double tolerance = 1e-12;
  auto richardson = [](double a, double half, int p) {
    const double f = std::pow(2.0, p);
    return 1.1 * f / (f - 1) * std::abs(a - half) + tolerance;
  };
  struct map_case {
    std::string name;
    int order;
    bool spin;
    double kz;  // of a Cartesian map, else 0
    double r0_z = 0;  // its origin's place along s
  };
  constexpr double kz_q = 31.41592653589793;
  for (const map_case& c : {map_case{"CQ", 6, true, kz_q, -0.05}, map_case{"CK", 6, true, 10, -0.1}, map_case{"WQ", 6, true, kz_q, -0.05},
                            map_case{"CB", 6, true, 0}, map_case{"CE", 6, true, 0}, map_case{"TF", 6, true, 0}, map_case{"TC", 6, true, 0},
                            map_case{"CQ_D", 2, true, kz_q, -0.05}, map_case{"CK_D", 2, true, 10, -0.1}}) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(c.name, orientation);
      ele_struct& twin = ele_of(c.name + "_2", orientation);
      const double len = e.value[l];
      const double g = 299792458.0 * 0.5 / e.value[p0c];
      const std::vector<std::array<double, 6>> from = {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                                       std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3}};
      // The map's passes from every start first: each map made once.
      const single_elements::map_passes by_map = single_elements::passes_by_map(
          from.size(), [](int m) { return m == taylor; },
          [&](int m, std::size_t k) {
            const coord_struct at_e = track(e, m, from[k], spin, species());
            return std::pair(at_e, track(twin, m, from[k], spin, species()));
          });
      for (int particle : {species(), static_cast<int>(sim_utils::muon)}) {
        for (std::size_t k = 0; k < from.size(); ++k) {
          const std::array<double, 6>& v = from[k];
          const coord_struct rk = track(e, runge_kutta, v, spin, particle);
          ASSERT_EQ(rk.state, alive);
          // The field has its strength: it moves the orbit by far more than
          // what is compared.
          EXPECT_GT(std::hypot(rk.vec[0] - v[0] - v[1] * len, rk.vec[2] - v[2] - v[3] * len), 1e-4) << c.name;
          double potential = 0, gauss = 0, off_plane = 0;
          if (c.kz != 0) {
            // the largest offsets and slope inside: the ends' and the wiggle's
            const double x = std::max(std::abs(v[0]), std::abs(rk.vec[0])) + g / (c.kz * c.kz);
            const double y = std::max(std::abs(v[2]), std::abs(rk.vec[2]));
            const double slope = std::abs(v[1]) + std::abs(v[3]) + 2 * g / c.kz;
            potential = 1.5 * len * g * x * std::sinh(c.kz * y) * slope * slope;
            const double h = e.value[ds_step], phase = -c.kz * c.r0_z;
            gauss = std::pow(h, 4) / 4320 * (1 + a_gamma_at(e)) * g * std::pow(c.kz, 3) *
                    std::abs(std::sin(c.kz * len + phase) - std::sin(phase));
            off_plane = std::sinh(c.kz * y) + std::max(std::abs(v[3]), std::abs(rk.vec[3]));
          }
          // A map is made for the lattice's particle alone.
          for (int method : {symp_lie_vok, taylor}) {
            if (method == taylor && particle != species()) continue;
            SCOPED_TRACE(c.name + (orientation == 1 ? "" : " reversed") + (particle == species() ? " mu+" : " mu-") +
                         " by " + std::to_string(method) + " at x " + std::to_string(v[0]));
            const auto* made = particle == species() ? single_elements::made_pass(by_map, method, k) : nullptr;
            const coord_struct a = made ? made->first : track(e, method, v, spin, particle);
            const coord_struct b = made ? made->second : track(twin, method, v, spin, particle);
            ASSERT_EQ(a.state, alive);
            ASSERT_EQ(b.state, alive);
            for (int i = 0; i < 6; ++i)
              EXPECT_NEAR(a.vec[i], rk.vec[i], richardson(a.vec[i], b.vec[i], c.order) + potential) << i;
            if (c.spin) {
              for (int i = 0; i < 3; ++i)
                EXPECT_NEAR(a.spin[i], rk.spin[i],
                            richardson(a.spin[i], b.spin[i], 2) + gauss / 4 * (i == 1 ? off_plane : 1.0))
                    << i;
            }
          }
        }
      }
    }
  }
}

// A uniform B_y over L turns the orbit by asin(g L) and, on the plane, the
// spin by (1 + a gamma) times that, g = q c B / pc of the particle: closed
// forms, off the design energy too, for either orientation and charge, the
// library's body on slopes (TF) and on canonical momenta (TC).
TEST_F(VokFieldMapExactBody, ATaylorFieldTurnsTheSpinByTheClosedForm) {
  kesp_com.spin_tracking_on = true;
  for (int orientation : {1, -1}) {
    for (const char* nm : {"TF", "TC"}) {
      ele_struct& e = ele_of(nm, orientation);
      const double len = e.value[l];
      for (int particle : {species(), static_cast<int>(sim_utils::muon)}) {
        const double q = sim_utils::charge_of(particle);
        for (double pz : {-1e-3, 0.0, 1e-3}) {
          const double pc = e.value[p0c] * (1 + pz);
          const double gamma = std::hypot(pc, sim_utils::mass_of(particle)) / sim_utils::mass_of(particle);
          const double theta = std::asin(q * 299792458.0 * 0.05 / pc * len);
          const double turn = (1 + sim_utils::anomalous_moment_of(particle) * gamma) * theta;
          for (int method : {symp_lie_vok, taylor, runge_kutta}) {
            if (method == taylor && particle != species()) continue;
            SCOPED_TRACE(std::string(nm) + " by " + std::to_string(method) + " orientation " +
                         std::to_string(orientation) + " charge " + std::to_string(q) + " pz " + std::to_string(pz));
            const coord_struct c = track(e, method, {0, 0, 0, 0, 0, pz}, {0, 0, 1}, particle);
            ASSERT_EQ(c.state, alive);
            // the orbit's angle, then the spin's on the plane; reversed, the
            // element's field is its forward twin's flipped
            EXPECT_NEAR(std::asin(c.vec[1] / (1 + pz)), -orientation * theta, 1e-12);
            EXPECT_NEAR(std::atan2(c.spin[0], c.spin[2]), -orientation * turn, 1e-12);
            EXPECT_NEAR(c.spin[1], 0, 1e-15);
          }
        }
      }
    }
  }
}

// A Taylor field that ramps along s (B_y from 0.03 to 0.07 T over its five
// planes, with the B_z = 0.04 y that Maxwell gives it): the spin reads the
// planes the orbit's step reads. The planes fix the steps, so the bound is
// the orbit's own miss: the spin turns with the velocity, (1 + a gamma) per
// radian, and the orbit's slopes are off runge_kutta by |dpx| + |dpy|.
TEST_F(VokFieldMapExactBody, ATaylorFieldRampTurnsTheSpinOnTheOrbitsPlanes) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (int orientation : {1, -1}) {
    ele_struct& e = ele_of("TG", orientation);
    for (int particle : {species(), static_cast<int>(sim_utils::muon)}) {
      for (const std::array<double, 6>& v : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                             std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3}}) {
        const coord_struct rk = track(e, runge_kutta, v, spin, particle);
        ASSERT_EQ(rk.state, alive);
        for (int method : {symp_lie_vok, taylor}) {
          if (method == taylor && particle != species()) continue;
          SCOPED_TRACE(std::to_string(method) + " orientation " + std::to_string(orientation) + " particle " +
                       std::to_string(particle) + " x " + std::to_string(v[0]));
          const coord_struct a = track(e, method, v, spin, particle);
          ASSERT_EQ(a.state, alive);
          const double miss = std::abs(a.vec[1] - rk.vec[1]) + std::abs(a.vec[3] - rk.vec[3]);
          // the field's strength shows in what is compared
          EXPECT_GT(std::abs(rk.spin[0] - spin[0]), 1e-3);
          EXPECT_LT(miss, 1e-9);
          const double bound = (1 + a_gamma_at(e)) * miss / (1 + v[5]) + 1e-12;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.spin[i], rk.spin[i], bound) << i;
        }
      }
    }
  }
}

// The face's step onto an electric map's potential turns the spin by
// (a + 1/(gamma + 1)) (p_x / p_s) q phi / m c^2, off the design energy too.
// The body's step error, second order in a uniform field, is taken out by
// Richardson's extrapolation from the twin at half the step; what is left is
// held to the reference's tolerance, both ways through, for either charge.
TEST_F(VokFieldMapExactBody, AnElectricMapsFaceTurnsTheSpinOffTheDesignEnergy) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  constexpr double tolerance = 1e-12, field = 2e7;
  for (const int orientation : {1, -1})
    for (const int particle : {species(), static_cast<int>(sim_utils::muon)})
      for (const double pz : {-1e-3, 1e-3}) {
        SCOPED_TRACE(std::string(orientation < 0 ? "reversed" : "forward") + (particle == species() ? " mu+" : " mu-") +
                     " pz " + std::to_string(pz));
        ele_struct& e = ele_of("CE", orientation);
        ele_struct& twin = ele_of("CE_2", orientation);
        const std::array<double, 6> v = {0, 0, 0, 0, 0, pz};
        const coord_struct rk = track_refined(e, v, spin, particle);
        const coord_struct a = track(e, symp_lie_vok, v, spin, particle);
        const coord_struct b = track(twin, symp_lie_vok, v, spin, particle);
        ASSERT_EQ(rk.state, alive);
        ASSERT_EQ(a.state, alive);
        ASSERT_EQ(b.state, alive);
        // the exit's turn off the design energy's, far above what is compared
        const double m = sim_utils::mass_of(particle), pc = e.value[p0c] * (1 + pz);
        const double gamma = std::hypot(pc, m) / m;
        const double turn = (sim_utils::anomalous_moment_of(particle) + 1 / (gamma + 1)) * rk.vec[1] / (1 + pz) *
                            field * std::abs(rk.vec[0]) / m;
        EXPECT_GT(std::abs(pz * turn), 10 * tolerance);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR((4 * b.spin[i] - a.spin[i]) / 3, rk.spin[i], tolerance) << i;
      }
}

}  // namespace
