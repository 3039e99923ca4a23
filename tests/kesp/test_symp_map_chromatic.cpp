// symp_map through long, strong magnets off the design momentum. Its implicit
// map must hold the Taylor map's accuracy: against runge_kutta refined (the
// library's exact model, so that the field is the same), symp_map is within
// twice taylor's largest miss (its truncation at the default order 3) plus
// 1e-10 m, in each coordinate.
// Split at the linear part, the implicit map of a strongly defocusing body
// carried the momentum block's (|D'| pz)^3 past the map's order: 3.3e-7 m in y
// at 1 mm and pz 5e-3 through 5 m of k1 0.3, 4e-4 m through 5 m of k1 1.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class SympMapChromatic : public single_elements::fixture<SympMapChromatic> {
 public:
  static constexpr const char* lattice_text = R"(
parameter[vok_exact_model] = T
QL: quadrupole, l = 5, k1 = 0.3, fringe_type = none
QLK: quadrupole, l = 5, k1 = 1, fringe_type = none
QLT: quadrupole, l = 5, k1 = -0.3, tilt = 0.3, x_offset = 2e-4, y_pitch = 1e-5
QS: quadrupole, l = 0.3, k1 = 5
SOL: solenoid, l = 5, ks = 0.2
BK: sbend, l = 0.5, angle = 0.05, k1 = 5, fringe_type = none
L: line = (QL, QLK, QLT, QS, SOL, BK, --QL, --QLT)
use, L
)";
  static constexpr const char* folder = "symp_map_chromatic";
};

TEST_F(SympMapChromatic, TheImplicitMapHoldsTheTaylorMapsAccuracyOffMomentum) {
  struct one_case {
    const char* name;
    int orientation;
  };
  const one_case cases[] = {{"QL", 1}, {"QLK", 1}, {"QLT", 1}, {"QS", 1}, {"SOL", 1}, {"BK", 1}, {"QL", -1}, {"QLT", -1}};
  for (const one_case& c : cases) {
    ele_struct& e = ele_of(c.name, c.orientation);
    for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
      for (double pz : {-5e-3, 5e-3}) {
        const double a = 1e-3;
        const std::array<double, 6> vec = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
        const coord_struct ref = track_refined(e, vec, {0, 0, 0}, sp), tay = track(e, taylor, vec, {0, 0, 0}, sp),
                           sym = track(e, symp_map, vec, {0, 0, 0}, sp);
        ASSERT_EQ(sym.state, alive) << c.name;
        double taylor_miss = 0;
        for (int i = 0; i < 5; ++i) taylor_miss = std::max(taylor_miss, std::abs(tay.vec[i] - ref.vec[i]));
        const double bound = 2 * taylor_miss + 1e-10;
        for (int i = 0; i < 5; ++i) {
          EXPECT_LE(std::abs(sym.vec[i] - ref.vec[i]), bound)
              << (c.orientation < 0 ? "--" : "") << c.name << (sp == sim_utils::muon ? " mu-" : " mu+") << " pz "
              << pz << " coordinate " << i << ": taylor " << tay.vec[i] - ref.vec[i];
        }
      }
    }
  }
}

}  // namespace
