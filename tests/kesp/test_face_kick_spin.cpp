// In the midplane the field is vertical, so at a face the spin turns about y
// by exactly (1 + a gamma) times the velocity's turn, whatever the face's
// model, as long as the spin turns with the kicks its orbit takes. Three of
// them it did not: the exact face's gradient wedge paired with the hard
// multipole fringe (the quadrupole wedge kick, 1.25 k1 e x^2, with the
// fringe at the face's slope, -k1 sin e x^2 / 4), 3.8e-8 rad from 1 cm; the
// hard fringe's kick at the path's own slope, k1 x^2 x' / 4, at any face of
// a bend or a quadrupole; and the second-order face's gradient kick over 1 +
// pz, k1 tan e x^2 pz, 2.8e-10 rad from 3 mm at pz 1e-3.

#include <gtest/gtest.h>

#include <algorithm>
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

// Each fringe type with a hard face, with each higher-order type; _C: the
// opposite charge's twin, every field reversed.
constexpr const char* lattice = R"(
B: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.07, k1 = 0.3
F0: B, fringe_type = full
FH: B, fringe_type = full, higher_order_fringe_type = hard_edge_only
FF: B, fringe_type = full, higher_order_fringe_type = full
B0: B, fringe_type = basic_bend
BF: B, fringe_type = basic_bend, higher_order_fringe_type = full
H0: B, fringe_type = hard_edge_only
HH: B, fringe_type = hard_edge_only, higher_order_fringe_type = hard_edge_only
S0: B, fringe_type = sad_full
SF: B, fringe_type = sad_full, higher_order_fringe_type = full
F0_C: F0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
FH_C: FH, g_err = -2 * 0.205 / 1.46, k1 = -0.3
FF_C: FF, g_err = -2 * 0.205 / 1.46, k1 = -0.3
B0_C: B0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
BF_C: BF, g_err = -2 * 0.205 / 1.46, k1 = -0.3
H0_C: H0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
HH_C: HH, g_err = -2 * 0.205 / 1.46, k1 = -0.3
S0_C: S0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
SF_C: SF, g_err = -2 * 0.205 / 1.46, k1 = -0.3
Q: quadrupole, l = 0.5, k1 = 2, fringe_type = hard_edge_only
Q_C: Q, k1 = -2
BENDS: line = (F0, FH, FF, B0, BF, H0, HH, S0, SF, F0_C, FH_C, FF_C, B0_C, BF_C, H0_C, HH_C, S0_C, SF_C)
L: line = (BENDS, --BENDS, Q, Q_C, --Q, --Q_C)
use, L
)";

// (no twins of half steps: spin tracking on in every test)
class FaceKickSpin : public single_elements::spinning_twins<FaceKickSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "face_kick_spin";

 protected:
  // Each bend of the table with its particle, both charges, forward and reversed.
  template <class F>
  static void each_bend(F f);
};

constexpr const char* kinds[] = {"F0", "FH", "FF", "B0", "BF", "H0", "HH", "S0", "SF"};

template <class F>
void FaceKickSpin::each_bend(F f) {
  for (const char* kind : kinds) {
    for (const bool other_charge : {false, true}) {
      const std::string name = std::string(kind) + (other_charge ? "_C" : "");
      const int particle = other_charge ? sim_utils::antiparticle[species()] : species();
      for (const int orientation : {1, -1})
        f(name + (orientation > 0 ? "" : " reversed"), ele_of(name, orientation), particle, other_charge);
    }
  }
}

using midplane_spin::a_gamma_of;
using midplane_spin::spin_angle;
using midplane_spin::velocity_angle;

// The face's next order: the field rising as (g + k1 x) over the wedge's
// x tan e with the path's curvature g, (1 + a gamma) |tan e| g (g + |k1|)
// |x|^3, and the gradient wedge's crossing moved by the slope, x (1 + x'
// tan e) in the face's frame: 2 tan^2 e |k1| x^2 |x'|, taken twice.
double face_bound(const ele_struct& e, double a_gamma, double x, double slope) {
  const double g = std::abs(e.value[kesp::g]), k = std::abs(e.value[k1]);
  const double t = std::max(std::abs(std::tan(e.value[e1])), std::abs(std::tan(e.value[e2])));
  return 1e-13 + (1 + a_gamma) * (t * g * (g + k) * std::pow(std::abs(x), 3) + 4 * t * t * k * x * x * std::abs(slope));
}

// A reversed element's spin is handed to its faces turned into its body.
void into_body(const ele_struct& e, std::array<double, 3>& s) {
  if (e.orientation == -1) s[0] = -s[0], s[1] = -s[1];
}

TEST_F(FaceKickSpin, EachBendFaceTurnsTheSpinOnePlusAGammaTimesTheOrbit) {
  each_bend([](const std::string& name, ele_struct& e, int particle, bool) {
    for (const int at : {entering_edge, leaving_edge}) {
      for (const double x : {1e-2, -1e-2, 3e-3, 1e-3}) {
        for (const double px : {0.0, 3e-3}) {
          for (const double pz : {0.0, 1e-3, -1e-3}) {
            SCOPED_TRACE(name + (at == entering_edge ? " entering" : " leaving") + " x " + std::to_string(x) +
                         " px " + std::to_string(px) + " pz " + std::to_string(pz));
            coord_struct o;
            init_coord(o, std::array<double, 6>{x, px, 0, 0, 0, pz}, &e,
                       at == entering_edge ? upstream_end : downstream_end, particle);
            o.spin = {0, 0, 1};
            into_body(e, o.spin);
            const double before = velocity_angle(o);
            bend_edge_kick(e, param(), at, o, nullptr, false, true);
            into_body(e, o.spin);
            ASSERT_EQ(o.state, alive);
            const double turn = velocity_angle(o) - before;
            const double a_gamma = a_gamma_of(e, particle, pz);
            EXPECT_NEAR(spin_angle(o.spin), (1 + a_gamma) * turn, face_bound(e, a_gamma, x, px / (1 + pz)));
          }
        }
      }
    }
  });
}

// The whole bend by the methods whose body keeps the closed form: the frame
// turns by the bend angle, which the spin sees as a gamma times it. Each face
// is crossed at the slope the body gives it.
TEST_F(FaceKickSpin, TheWholeBendTurnsTheSpinOnePlusAGammaTimesTheOrbit) {
  each_bend([](const std::string& name, ele_struct& e, int particle, bool other_charge) {
    const double theta = e.orientation * e.value[angle];
    for (const int method : {runge_kutta, time_runge_kutta, symp_lie_vok, taylor}) {
      // a map is made for the lattice's particle
      if (method == taylor && other_charge) continue;
      for (const double x : {1e-2, 3e-3}) {
        for (const double pz : {0.0, 1e-3}) {
          SCOPED_TRACE(name + " by " + std::string(tracking_method_name[method]) + " x " + std::to_string(x) +
                       " pz " + std::to_string(pz));
          const coord_struct o = track_by(e, method, {x, 0, 0, 0, 0, pz}, {0, 0, 1}, particle);
          ASSERT_EQ(o.state, alive);
          const double a_gamma = a_gamma_of(e, particle, pz);
          const double want = (1 + a_gamma) * (velocity_angle(o) - theta) + theta;
          const double x_max = std::max(std::abs(x), std::abs(o.vec[0]));
          EXPECT_NEAR(spin_angle(o.spin), want, 2 * face_bound(e, a_gamma, x_max, o.vec[1] / (1 + pz)) + 1e-11);
        }
      }
    }
  });
}

// A quadrupole's hard fringe kicks the orbit by k1 x^2 x' / 4 in the
// midplane at the slope the body gives it: its spin with it, by runge_kutta
// (whose body is exact in the midplane), both charges, forward and reversed.
TEST_F(FaceKickSpin, AQuadrupolesHardFringeTurnsTheSpinWithItsKick) {
  for (const char* name : {"Q", "Q_C"}) {
    const int particle = std::string(name) == "Q" ? species() : sim_utils::antiparticle[species()];
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      for (const double x : {1e-2, 3e-3}) {
        for (const double px : {0.0, 3e-3}) {
          SCOPED_TRACE(std::string(name) + (orientation > 0 ? "" : " reversed") + " x " + std::to_string(x) +
                       " px " + std::to_string(px));
          const coord_struct o = track_by(e, runge_kutta, {x, px, 0, 0, 0, 0}, {0, 0, 1}, particle);
          ASSERT_EQ(o.state, alive);
          const double turn = velocity_angle(o) - std::asin(px);
          // the fringe's next order: its x shift k1 x^3 / 12 against the
          // body's k1 x, twice
          const double k = std::abs(e.value[k1]);
          const double bound = 1e-11 + (1 + a_gamma_of(e, particle, 0)) * k * k * std::pow(x, 4) / 6;
          EXPECT_NEAR(spin_angle(o.spin), (1 + a_gamma_of(e, particle, 0)) * turn, bound);
        }
      }
    }
  }
}

}  // namespace
