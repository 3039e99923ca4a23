// A sector bend's faces with edge angles cross the wedge of its body's field
// between the pole face and the sector's radial plane. In the midplane the
// gradient's share of that wedge is K x^2 tan e in px at each face, whether
// or not the gradient's hard fringe (higher_order_fringe_type) is taken: that
// fringe is of third order there. Without it the full face took the wedge
// coefficients alone, which leave the fringe at the face's slope its share,
// 1.25 K e x^2: a quarter over.
// The reference: the Lorentz force integrated by GSL's rk8pd in the plane,
// the body's midplane field g + k1 x on between the faces and none outside,
// the particle drifting straight between a face and the radial plane of the
// frame it starts or ends in.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <tuple>

#include "tests/kesp/plane_bend_reference.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using namespace plane_bend_reference;

// B and its twin without edge angles, whose body's share is taken out; the
// mu- twin N with the field flipped keeps to the design orbit.
constexpr const char* lattice_text_ = R"(
B: sbend, l = 1.46, angle = 0.205, k1 = 0.3, fringe_type = full, e1 = 0.1, e2 = -0.07
B0: B, e1 = 0, e2 = 0
N: B, k1 = -0.3, g_err = -0.2808219178082192
N0: N, e1 = 0, e2 = 0
L: line = (B, B0, N, N0)
use, L
)";

class SectorFaceGradientWedge : public single_elements::fixture<SectorFaceGradientWedge> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "sector_face_gradient_wedge";
};

// The faces' gradient share of x and px at the exit, less the body's (its
// twin without edge angles): rk8pd's, each method's at its default steps,
// mu+ and mu-. The faces' model takes e for tan e and the fringe's slope sin
// e: K x^2 |e|^3 at a face, the entrance's carried over the body's length
// (1 + l); rk8pd meets itself to 1e-12.
TEST_F(SectorFaceGradientWedge, TheFullFaceTakesTheGradientsWedgeWithoutItsHardFringe) {
  for (const auto& [name, twin, particle] :
       {std::tuple{"B", "B0", sim_utils::antimuon}, std::tuple{"N", "N0", sim_utils::muon}}) {
    ele_struct& e = ele_of(name, 1);
    ele_struct& e0 = ele_of(twin, 1);
    const double sign = particle == sim_utils::antimuon ? 1 : -1;
    for (double pz : {0.0, 1e-3})
      for (double x0 : {3e-3, -3e-3, 1e-2}) {
        const std::array<double, 2> want = midplane_exit(e, sign, x0, 0, pz),
                                    want0 = midplane_exit(e0, sign, x0, 0, pz);
        const double K = std::abs(e.value[k1]);
        const double next = K * x0 * x0 *
                            ((1 + e.value[l]) * std::pow(std::abs(e.value[e1]), 3) + std::pow(std::abs(e.value[e2]), 3));
        for (int method : {kesp_standard, symp_lie_vok, runge_kutta}) {
          SCOPED_TRACE(std::string(name) + " pz " + std::to_string(pz) + " x " + std::to_string(x0) + " by method " +
                       std::to_string(method));
          const coord_struct m = track(e, method, {x0, 0, 0, 0, 0, pz}, {0, 0, 0}, particle);
          const coord_struct m0 = track(e0, method, {x0, 0, 0, 0, 0, pz}, {0, 0, 0}, particle);
          ASSERT_EQ(m.state, alive);
          ASSERT_EQ(m0.state, alive);
          EXPECT_NEAR(m.vec[0] - m0.vec[0], want[0] - want0[0], next + 1e-12);
          EXPECT_NEAR(m.vec[1] - m0.vec[1], want[1] - want0[1], next + 1e-12);
        }
      }
  }
}

}  // namespace
