// A gradient's fringe, of whatever shape, has a field along s that
// integrates across the face to the gradient times x y (curl B = 0: dB_s/dy
// = dB_y/ds). So at the face met first the spin turns about s by
// phi = -(1 + a) c_d k1 x y / (1 + pz), c_d the orientation (a reversed
// quadrupole is its forward twin with k1 of the other sign), and back at the
// other. The Taylor library took it; the standard method and runge_kutta,
// whose faces turned no spin, were 2.6e-8 rad apart at 3 mm through 0.3 m of
// k1 0.5. A soft fringe without fq1 and fq2 leaves the orbit as it is, so
// the quadrupole with that fringe at its first face alone is its twin without
// fringe, started with the spin turned by phi.
//
// A bend's face is the same: its fringe along the normal is the body's field
// there times the height, (b + b1 x) y, so at a face without edge angle the
// spin turns about s by -(1 + a) (g + k1 x) y / (1 + pz). The standard's
// faces took b y alone: (1 + a) k1 x y, 1.9e-6 rad at 3 mm for k1 0.3, short
// of the Taylor library's own full face. The face's field across the orbit,
// b y y' along y, turns the spin by (1 + a gamma) g y y' about y besides.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

using namespace kesp;

namespace {

constexpr const char* lattice = R"(
QE: quadrupole, l = 0.3, k1 = 0.5, fringe_type = soft_edge_only, fringe_at = entrance_end
QX: QE, fringe_at = exit_end
QN: QE, fringe_type = none
RQX: QX
RQN: QN
BE: sbend, l = 1.46, angle = 0.205, k1 = 0.3, fringe_type = soft_edge_only, fringe_at = entrance_end
BX: BE, fringe_at = exit_end
BN: BE, fringe_type = none
RBX: BX
RBN: BN
L: line = (QE, QN, --RQX, --RQN, BE, BN, --RBX, --RBN)
use, L
)";

class GradientFaceSpin : public single_elements::fixture<GradientFaceSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "gradient_face_spin";

 protected:
  void SetUp() override {
    fixture::SetUp();
    saved_spin_ = kesp_com.spin_tracking_on;
    kesp_com.spin_tracking_on = true;
  }
  void TearDown() override { kesp_com.spin_tracking_on = saved_spin_; }
  bool saved_spin_ = false;
};

TEST_F(GradientFaceSpin, TheFaceTurnsTheSpinAboutSByTheGradientTimesXY) {
  struct row {
    const char* with;
    const char* without;
    double c_d, g, k1;
  };
  const double a_mu = sim_utils::anomalous_moment_of(species());
  const double gamma = std::hypot(1.0, 3094349662.748 / sim_utils::mass_of(species()));
  const double g_bend = 0.205 / 1.46;
  for (const row& r : {row{"QE", "QN", 1, 0, 0.5}, row{"RQX", "RQN", -1, 0, 0.5}, row{"BE", "BN", 1, g_bend, 0.3},
                       row{"RBX", "RBN", -1, g_bend, 0.3}}) {
    for (double a : {3e-4, 3e-3}) {
      const std::array<double, 6> vec{a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, 1e-3};
      const double p = 1 + vec[5];
      const double phi = -(1 + a_mu) * r.c_d * (r.g + r.k1 * vec[0]) * vec[2] / p;
      const double across = (1 + a_mu * gamma) * r.g * std::abs(vec[2] * vec[3]) / (p * p);
      for (const std::array<double, 3>& spin : {std::array<double, 3>{1, 0, 0}, std::array<double, 3>{0, 1, 0}}) {
        const std::array<double, 3> turned{spin[0] * std::cos(phi) - spin[1] * std::sin(phi),
                                           spin[0] * std::sin(phi) + spin[1] * std::cos(phi), spin[2]};
        for (int method : {kesp_standard, runge_kutta, taylor, symp_lie_vok, symp_map}) {
          SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(a) + " by method " + std::to_string(method));
          const coord_struct t = track(ele(r.with), method, vec, spin);
          const coord_struct twin = track(ele(r.without), method, vec, turned);
          ASSERT_EQ(t.state, alive);
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.vec[i], twin.vec[i], 1e-15) << "coordinate " << i;
          // The field along s is across the velocity by its slope, where
          // the spin turns (1 + a gamma) / (1 + a) times as fast; and rounding.
          const double tol = 2 * std::abs(phi) * (std::abs(vec[1]) + std::abs(vec[3])) + 2 * across + 1e-12;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.spin[i], twin.spin[i], tol) << "spin " << i;
          EXPECT_GT(std::abs(phi), 100 * tol);
        }
      }
    }
  }
}

}  // namespace
