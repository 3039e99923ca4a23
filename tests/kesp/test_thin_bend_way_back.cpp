// A multipole's k0l bends the reference: run backwards the particle goes
// from the turned frame into the first, where the field is. Out through the
// element and back from its exit (momenta reversed, the charge flipped as
// time reversal flips it in a magnet) the spin comes back to its start, by
// every method, both charges, forward and reversed.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class ThinBendWayBack : public single_elements::spinning_twins<ThinBendWayBack> {
 public:
  static constexpr const char* lattice_text = R"(
MK0: multipole, k0l = 1e-3, t0 = 0.2, k1l = 0.05, t1 = 0.1, tilt = 0.3, x_offset = 2e-4, y_offset = -1e-4
MK1: multipole, k0l = -2e-3, k2l = 3
L: line = (MK0, MK1, --MK0, --MK1)
use, L
)";
  static constexpr const char* folder = "thin_bend_way_back";

 protected:
  static coord_struct pass(ele_struct& e, int method, const coord_struct& start) {
    if (method == linear) {
      coord_struct c0;
      init_coord(c0, std::array<double, 6>{}, &e, upstream_end, start.species);
      make_mat6(e, param(), &c0);
    }
    return track_from(e, method, start);
  }
};

std::array<std::array<double, 6>, 6> starts() {
  std::array<std::array<double, 6>, 6> v{};
  int i = 0;
  for (double a : {0.0, 3e-3})
    for (double pz : {-5e-3, 0.0, 5e-3}) v[i++] = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
  return v;
}

TEST_F(ThinBendWayBack, OutAndBackReturnsTheSpinByEveryMethod) {
  for (const char* name : {"MK0", "MK1"}) {
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(name, orient);
      for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
        for (const kind_sweep::method_name& m : kind_sweep::methods) {
          if (!valid_tracking_method(e, sp, m.method)) continue;
          // The matrix holds no k2l: it cannot retrace MK1's orbit.
          if (m.method == linear && std::string(name) == "MK1") continue;
          for (const std::array<double, 6>& vec : starts()) {
            coord_struct start;
            init_coord(start, vec, &e, upstream_end, sp);
            start.spin = kind_sweep::spin0;
            const coord_struct out = pass(e, m.method, start);
            coord_struct rev = single_elements::sent_back(out);
            rev.species = sim_utils::antiparticle[sp];
            const coord_struct back = pass(e, m.method, rev);
            SCOPED_TRACE(std::string(orient < 0 ? "--" : "") + name + " " + (sp == sim_utils::muon ? "mu-" : "mu+") +
                         " by " + m.name + " at " + std::to_string(vec[0]) + " pz " + std::to_string(vec[5]));
            ASSERT_EQ(back.state, alive);
            const std::array<double, 6> want = {vec[0], -vec[1], vec[2], -vec[3], back.vec[4], vec[5]};
            for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.vec[i], want[i], 1e-15) << i;
            // A few rotations' rounding; before, twice (1 + a gamma) k0l.
            for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.spin[i], kind_sweep::spin0[i], 1e-14) << i;
          }
        }
      }
    }
  }
}

}  // namespace
