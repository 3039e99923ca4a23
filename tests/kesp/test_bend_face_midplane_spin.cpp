// In the midplane a bend's field is vertical, so the spin turns about y by
// exactly (1 + a gamma) times the velocity's turn: at each face alone, and
// through the whole bend, where the frame's own turn by the bend angle adds
// a gamma times it. The exact (full) face takes the gradient's wedge in the
// face's frame, k1 e (x_face^2 - y^2); its spin took the hard edge's
// k1 tan e (x^2 - y^2) and missed (1 + a gamma) k1 x^2 (e / cos^3 e - tan e),
// 3.7e-8 rad from 1 cm through one face of e = 0.1 with k1 = 0.3.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/midplane_spin.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// _C: the opposite charge's twin, every field reversed
constexpr const char* lattice = R"(
B: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.07, k1 = 0.3
FX: B, fringe_type = full, vok_fringe_geometry = x_invariant
FM: B, fringe_type = full, vok_fringe_geometry = multipole_symmet
BX: B, fringe_type = basic_bend
HX: B, fringe_type = hard_edge_only
SX: B, fringe_type = sad_full
OX: B, fringe_type = soft_edge_only
FX_C: FX, g_err = -2 * 0.205 / 1.46, k1 = -0.3
FM_C: FM, g_err = -2 * 0.205 / 1.46, k1 = -0.3
BX_C: BX, g_err = -2 * 0.205 / 1.46, k1 = -0.3
HX_C: HX, g_err = -2 * 0.205 / 1.46, k1 = -0.3
SX_C: SX, g_err = -2 * 0.205 / 1.46, k1 = -0.3
OX_C: OX, g_err = -2 * 0.205 / 1.46, k1 = -0.3
L: line = (FX, FM, BX, HX, SX, OX, FX_C, FM_C, BX_C, HX_C, SX_C, OX_C,
  --FX, --FM, --BX, --HX, --SX, --OX, --FX_C, --FM_C, --BX_C, --HX_C, --SX_C, --OX_C)
use, L
)";

class MidplaneFaceSpin : public single_elements::fixture<MidplaneFaceSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "midplane_face_spin";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

using midplane_spin::a_gamma_of;
using midplane_spin::spin_angle;
using midplane_spin::velocity_angle;

// linear_edge's orbit takes no second order, so it is not held to it here
constexpr const char* kinds[] = {"FX", "FM", "BX", "HX", "SX", "OX"};

// The next order at a face, of a field rising as (g + k1 x) over the wedge's
// x tan e with the path's curvature g: (1 + a gamma) |tan e| g (g + |k1|) x^3.
double face_bound(const ele_struct& e, double a_gamma, double x) {
  const double g = std::abs(e.value[kesp::g]), k = std::abs(e.value[k1]);
  const double t = std::max(std::abs(std::tan(e.value[e1])), std::abs(std::tan(e.value[e2])));
  return 1e-13 + (1 + a_gamma) * t * g * (g + k) * std::pow(std::abs(x), 3);
}

// Each face alone, as standard tracking and runge_kutta cross it (a reversed
// bend's below, through the whole bend).
TEST_F(MidplaneFaceSpin, EachFaceTurnsTheSpinOnePlusAGammaTimesTheOrbit) {
  for (const char* kind : kinds) {
    for (const bool other_charge : {false, true}) {
      const std::string name = std::string(kind) + (other_charge ? "_C" : "");
      const int particle = other_charge ? sim_utils::antiparticle[species()] : species();
      for (int orientation : {1}) {
        ele_struct& e = ele_of(name, orientation);
        for (int at : {entering_edge, leaving_edge}) {
          for (double x : {1e-2, -1e-2, 3e-3}) {
            for (double pz : {0.0, 1e-3}) {
              // the second-order face's own remainder off momentum is not this one's
              if (pz != 0 && kind[0] != 'F') continue;
              SCOPED_TRACE(name + (orientation > 0 ? "" : " reversed") + (at == entering_edge ? " entering" : " leaving") +
                           " x " + std::to_string(x) + " pz " + std::to_string(pz));
              coord_struct o;
              init_coord(o, std::array<double, 6>{x, 0, 0, 0, 0, pz}, &e,
                         at == entering_edge ? upstream_end : downstream_end, particle);
              o.spin = {0, 0, 1};
              const double before = velocity_angle(o);
              bend_edge_kick(e, param(), at, o, nullptr, false, true);
              ASSERT_EQ(o.state, alive);
              const double turn = velocity_angle(o) - before;
              const double a_gamma = a_gamma_of(e, particle, pz);
              EXPECT_NEAR(spin_angle(o.spin), (1 + a_gamma) * turn, face_bound(e, a_gamma, x));
            }
          }
        }
      }
    }
  }
}

// The whole bend by the methods whose body keeps the closed form: the
// frame turns by the bend angle, which the spin, of (1 + a gamma) times the
// velocity's turn in space, sees as a gamma times it. The library's
// multipole_symmet face has its own remainder, so there only runge_kutta
// (the standard's face) is held to it.
TEST_F(MidplaneFaceSpin, TheWholeBendTurnsTheSpinOnePlusAGammaTimesTheOrbit) {
  for (const char* kind : kinds) {
    const bool library_face_is_exact = std::string(kind) != "FM";
    for (const bool other_charge : {false, true}) {
      const std::string name = std::string(kind) + (other_charge ? "_C" : "");
      const int particle = other_charge ? sim_utils::antiparticle[species()] : species();
      for (int orientation : {1, -1}) {
        ele_struct& e = ele_of(name, orientation);
        const double a_gamma = a_gamma_of(e, particle, 0);
        const double theta = orientation * e.value[angle];
        for (int method : {runge_kutta, symp_lie_vok, taylor}) {
          if (!library_face_is_exact && method != runge_kutta) continue;
          // a map is made for the lattice's particle
          if (method == taylor && other_charge) continue;
          for (double x : {1e-2, 3e-3}) {
            SCOPED_TRACE(name + (orientation > 0 ? "" : " reversed") + " by " +
                         std::string(tracking_method_name[method]) + " x " + std::to_string(x));
            const coord_struct o = track_by(e, method, {x, 0, 0, 0, 0, 0}, {0, 0, 1}, particle);
            ASSERT_EQ(o.state, alive);
            const double want = (1 + a_gamma) * (velocity_angle(o) - theta) + theta;
            EXPECT_NEAR(spin_angle(o.spin), want, 2 * face_bound(e, a_gamma, x) + 1e-11);
          }
        }
      }
    }
  }
}

}  // namespace
