// A quadrupole's fringe, of whatever shape, has a field along s that
// integrates across the face to the gradient times x y (curl B = 0: dB_s/dy
// = dB_y/ds). So at the face met first the spin turns about s by
// phi = -(1 + a) c_d k1 x y / (1 + pz), c_d the orientation (a reversed
// quadrupole is its forward twin with k1 of the other sign), and back at the
// other. The Taylor library took it; the standard method and runge_kutta,
// whose faces turned no spin, were 2.6e-8 rad apart at 3 mm through 0.3 m of
// k1 0.5. A soft fringe without fq1 and fq2 leaves the orbit as it is, so
// the quadrupole with that fringe at its first face alone is its twin without
// fringe, started with the spin turned by phi.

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
L: line = (QE, QN, --RQX, --RQN)
use, L
)";

class QuadrupoleFaceSpin : public single_elements::fixture<QuadrupoleFaceSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "quadrupole_face_spin";

 protected:
  void SetUp() override {
    fixture::SetUp();
    saved_spin_ = kesp_com.spin_tracking_on;
    kesp_com.spin_tracking_on = true;
  }
  void TearDown() override { kesp_com.spin_tracking_on = saved_spin_; }
  bool saved_spin_ = false;
};

TEST_F(QuadrupoleFaceSpin, TheFaceTurnsTheSpinAboutSByTheGradientTimesXY) {
  struct row {
    const char* with;
    const char* without;
    double c_d;
  };
  const double k1 = 0.5, a_mu = sim_utils::anomalous_moment_of(species());
  for (const row& r : {row{"QE", "QN", 1}, row{"RQX", "RQN", -1}}) {
    for (double a : {3e-4, 3e-3}) {
      const std::array<double, 6> vec{a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, 1e-3};
      const double phi = -(1 + a_mu) * r.c_d * k1 * vec[0] * vec[2] / (1 + vec[5]);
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
          const double tol = 2 * std::abs(phi) * (std::abs(vec[1]) + std::abs(vec[3])) + 1e-12;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.spin[i], twin.spin[i], tol) << "spin " << i;
          EXPECT_GT(std::abs(phi), 100 * tol);
        }
      }
    }
  }
}

}  // namespace
