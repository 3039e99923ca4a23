// The hard fringe of a multipole of order n (field B_y + i B_x = (b + i a)
// w^n) kicks the orbit by b x^(n+1) x' / 4 in the midplane at the path's
// slope, its field across the path from the potential made whole by Maxwell;
// the spin must turn with that kick, (1 + a gamma) times the velocity. A
// sextupole's or an octupole's face in the library, and a sad_mult's
// sextupole face in the standard, turned none (5e-8 rad through a face of b2
// 20 from 1 cm at x' 5e-3).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "vok/base/precision_constants.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/midplane_spin.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// _N: the same without a fringe; _C: the opposite charge's twin.
constexpr const char* lattice = R"(
SM: sad_mult, l = 0.5, b2 = 10, fringe_type = hard_edge_only
SM_N: SM, fringe_type = none
SM_C: SM, b2 = -10
SM_C_N: SM_C, fringe_type = none
SO: sad_mult, l = 0.5, b3 = 50, fringe_type = full
SO_N: SO, fringe_type = none
SO_C: SO, b3 = -50
SO_C_N: SO_C, fringe_type = none
QS: quadrupole, l = 0.5, k1 = 0.5, b2 = 10, scale_multipoles = F, fringe_type = hard_edge_only
QS_N: QS, fringe_type = none
QS_C: QS, k1 = -0.5, b2 = -10
QS_C_N: QS_C, fringe_type = none
L: line = (SM, SM_N, SM_C, SM_C_N, SO, SO_N, SO_C, SO_C_N, QS, QS_N, QS_C, QS_C_N,
  --SM, --SM_N, --SM_C, --SM_C_N, --SO, --SO_N, --SO_C, --SO_C_N, --QS, --QS_N, --QS_C, --QS_C_N)
use, L
)";

class MultipoleFaceSpin : public single_elements::spinning_twins<MultipoleFaceSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "multipole_face_spin";
};

using midplane_spin::a_gamma_of;
using midplane_spin::spin_angle;
using midplane_spin::velocity_angle;

struct face_case {
  const char* name;
  int n;     // the order
  double b;  // the field's b_n over the body, k_n / n!
  double k1;  // a gradient beside it
};

// With its faces against itself without them, in the midplane: the faces
// turn the spin (1 + a gamma) times the orbit. The body has a spin error of
// its own; the fringe moves the orbit the body takes by at most b x^(n+1)
// of itself, and so that error, and the face's own next order the kick b
// x^(n+1) x' / 4 by as much; a gradient's fringe beside it, its next
// order (1 + a gamma) k1^2 x^4 / 6 (the quadrupole's).
TEST_F(MultipoleFaceSpin, AHigherOrdersHardFaceTurnsTheSpinWithItsKick) {
  const face_case cases[] = {{"SM", 2, 20, 0}, {"SO", 3, 100, 0}, {"QS", 2, 20, 0.5}};
  const int saved = vok::precision_constants::highest_fringe, saved_com = kesp_com.vok_max_fringe_order;
  for (const face_case& fc : cases) {
    for (const bool other_charge : {false, true}) {
      const std::string name = std::string(fc.name) + (other_charge ? "_C" : "");
      const int particle = other_charge ? sim_utils::antiparticle[species()] : species();
      for (const int orientation : {1, -1}) {
        ele_struct& e = ele_of(name, orientation);
        ele_struct& none = ele_of(name + "_N", orientation);
        const double a_gamma = a_gamma_of(e, particle, 0);
        for (const int method : {kesp_standard, runge_kutta, symp_lie_vok, taylor}) {
          if (!valid_tracking_method(e, particle, method)) continue;
          // a map is made for the lattice's particle
          if (method == taylor && particle != species()) continue;
          for (const double x : {1e-2, -6e-3}) {
            const double px = 5e-3;
            SCOPED_TRACE(name + (orientation > 0 ? "" : " reversed") + " by " +
                         std::string(tracking_method_name[method]) + " x " + std::to_string(x));
            // the library takes the multipoles' fringe up to its global order
            vok::precision_constants::highest_fringe = kesp_com.vok_max_fringe_order = fc.n + 1;
            const coord_struct with = track_by(e, method, {x, px, 0, 0, 0, 0}, {0, 0, 1}, particle);
            const coord_struct without = track_by(none, method, {x, px, 0, 0, 0, 0}, {0, 0, 1}, particle);
            vok::precision_constants::highest_fringe = saved;
            kesp_com.vok_max_fringe_order = saved_com;
            ASSERT_EQ(with.state, alive);
            ASSERT_EQ(without.state, alive);
            const double body = spin_angle(without.spin) - (1 + a_gamma) * (velocity_angle(without) - std::asin(px));
            // the largest amplitude and slope in the body, and the kick at both faces
            const double r = std::abs(x) + 0.5 * px, slope = px + fc.b * 0.5 * std::pow(r, fc.n);
            const double rho = fc.b * std::pow(r, fc.n + 1);
            const double kick = 2 * fc.b * std::pow(r, fc.n + 1) * slope / 4;
            EXPECT_NEAR(spin_angle(with.spin) - spin_angle(without.spin),
                        (1 + a_gamma) * (velocity_angle(with) - velocity_angle(without)),
                        1e-12 + (std::abs(body) + (1 + a_gamma) * kick) * rho +
                            (1 + a_gamma) * fc.k1 * fc.k1 * std::pow(r, 4) / 6);
          }
        }
      }
    }
  }
}

}  // namespace
