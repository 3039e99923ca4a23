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
Q1X: quadrupole, l = 4.71238898038469, k1 = 1, fringe_type = none
Q1Y: quadrupole, l = 4.71238898038469, k1 = -1, fringe_type = none
Q3X: quadrupole, l = 8.60378685953, k1 = 0.3, fringe_type = none
QSK: quadrupole, l = 4.71238898038469, k1 = 1, tilt = 0.785398163397448, fringe_type = none
BQ1: sbend, l = 4.71238898038469, angle = 0.05, k1 = -1, fringe_type = none
BQ2: sbend, l = 4.71238898038469, angle = 0.05, k1 = 1, fringe_type = none
L: line = (QL, QLK, QLT, QS, SOL, BK, Q1X, Q1Y, Q3X, QSK, BQ1, BQ2, --QL, --QLT, --Q1X)
use, L
)";
  static constexpr const char* folder = "symp_map_chromatic";
};

// Within twice taylor's largest miss plus 1e-10 m of runge_kutta refined, in
// each coordinate.
void expect_within_taylors_miss(const coord_struct& sym, const coord_struct& tay, const coord_struct& ref,
                                const std::string& what) {
  ASSERT_EQ(sym.state, alive) << what;
  double taylor_miss = 0;
  for (int i = 0; i < 5; ++i) taylor_miss = std::max(taylor_miss, std::abs(tay.vec[i] - ref.vec[i]));
  const double bound = 2 * taylor_miss + 1e-10;
  for (int i = 0; i < 5; ++i)
    EXPECT_LE(std::abs(sym.vec[i] - ref.vec[i]), bound)
        << what << " coordinate " << i << ": taylor " << tay.vec[i] - ref.vec[i];
}

TEST_F(SympMapChromatic, TheImplicitMapHoldsTheTaylorMapsAccuracyOffMomentum) {
  struct one_case {
    const char* name;
    int orientation;
  };
  const one_case cases[] = {{"QL", 1},  {"QLK", 1}, {"QLT", 1}, {"QS", 1},
                            {"SOL", 1}, {"BK", 1},  {"QL", -1}, {"QLT", -1}};
  for (const one_case& c : cases) {
    ele_struct& e = ele_of(c.name, c.orientation);
    for (int sp : {sim_utils::antimuon, sim_utils::muon}) {
      for (double pz : {-5e-3, 5e-3}) {
        const double a = 1e-3;
        const std::array<double, 6> vec = {a, a / 10, 0.7 * a, -a / 20, a / 5, pz};
        const coord_struct ref = track_refined(e, vec, {0, 0, 0}, sp), tay = track(e, taylor, vec, {0, 0, 0}, sp),
                           sym = track(e, symp_map, vec, {0, 0, 0}, sp);
        expect_within_taylors_miss(sym, tay, ref,
                                   (c.orientation < 0 ? "--" : "") + std::string(c.name) +
                                       (sp == sim_utils::muon ? " mu-" : " mu+") + " pz " + std::to_string(pz));
      }
    }
  }
}

// One plane at an odd quarter turn, where the whole map's momentum block is
// singular, and the other strongly defocusing, where the split at the linear
// part diverges: 2.8e-4 m off at 1 mm and pz 5e-3 through Q1X. Skew, in a
// bend, reversed. The lattice's own particle: a mu- is not tracked by its map.
TEST_F(SympMapChromatic, AQuarterTurnBesideADefocusingPlaneHoldsTheTaylorMapsAccuracy) {
  struct one_case {
    const char* name;
    int orientation;
    double pz;
  };
  const one_case cases[] = {{"Q1X", 1, 5e-3}, {"Q1Y", 1, -5e-3}, {"Q3X", 1, -5e-3}, {"QSK", 1, 5e-3},
                            {"BQ1", 1, 5e-3}, {"BQ2", 1, -5e-3}, {"Q1X", -1, 5e-3}};
  for (const one_case& c : cases) {
    ele_struct& e = ele_of(c.name, c.orientation);
    const double a = 1e-3;
    const std::array<double, 6> vec = {a, a / 10, 0.7 * a, -a / 20, a / 5, c.pz};
    expect_within_taylors_miss(track(e, symp_map, vec), track(e, taylor, vec), track_refined(e, vec, {0, 0, 0}),
                               (c.orientation < 0 ? "--" : "") + std::string(c.name) + " pz " + std::to_string(c.pz));
  }
}

}  // namespace
