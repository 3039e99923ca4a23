// A particle within 1e-12 of rest in a solenoid with a gradient gyrates some
// 1e11 to 1e14 radians in the element: its path takes no longer than an
// ordinary particle's and meets the closed form, by every method that takes
// the standard body, either orientation and charge. Where the gradient alone
// rules it, its defocusing plane grows past any number: it is lost at once,
// at the entrance with its start's numbers.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class NearRest : public single_elements::fixture<NearRest> {
 public:
  static constexpr const char* lattice_text = R"(
SAD: sad_mult, l = 0.3, b1 = 0.15
SADS: sad_mult, l = 0.5, ks = 0.3, b1 = 5e-8
SQ: sol_quad, l = 0.5, ks = 0.3, k1 = 1e-7
L: line = (SAD, SADS, SQ, --SAD, --SADS, --SQ)
use, L
)";
  static constexpr const char* folder = "near_rest_solenoid";

  // Tracked with spin.
  static coord_struct track_with_spin(ele_struct& e, int method, const std::array<double, 6>& vec, int particle) {
    const int own = e.tracking_method;
    e.tracking_method = method;
    e.spin_tracking_method = tracking;
    // A run has the element's matrix, made about the axis.
    if (method == linear) make_mat6(e, param());
    coord_struct start, end;
    init_coord(start, vec, &e, upstream_end, particle);
    start.spin = {0, 0.6, 0.8};
    track1(start, e, param(), end);
    e.tracking_method = own;
    return end;
  }
};

constexpr std::array<int, 4> methods = {kesp_standard, linear, symp_map, taylor};

std::string what(const ele_struct& e, int method, int particle, double rest) {
  return std::string(e.orientation < 0 ? "--" : "") + e.name + " by " + std::string(tracking_method_name[method]) +
         (particle == sim_utils::muon ? " mu-" : " mu+") + " at 1 + pz " + (rest < 1e-13 ? "1e-15" : "1e-12");
}

// The slope s keeps its size about a guiding centre that holds still (the
// gradient's share of s^2, 4 k1 (1 + pz) / ks^2, is below 1e-17), so the path
// is -L s^2 / 2 against the same start on the axis. (The path's
// sub-intervals had been counted in an int, which ran past its range and
// left no path at all.)
TEST_F(NearRest, TheGyrationsPathMeetsItsClosedForm) {
  const double a = 0.05, b = -0.1;
  for (const char* name : {"SADS", "SQ"})
    for (int orientation : {1, -1})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (double rest : {1e-12, 1e-15}) {
          ele_struct& e = ele_of(name, orientation);
          const double pz = -1 + rest, p = 1 + pz;
          const coord_struct axis = track_with_spin(e, kesp_standard, {0, 0, 0, 0, 0, pz}, particle);
          const coord_struct sloped = track_with_spin(e, kesp_standard, {0, a * p, 0, b * p, 0, pz}, particle);
          const std::string w = what(e, kesp_standard, particle, rest);
          ASSERT_EQ(axis.state, alive) << w;
          ASSERT_EQ(sloped.state, alive) << w;
          const double want = -e.value[l] * (a * a + b * b) / 2;
          // z holds the low-energy term, near -L, to its rounding.
          EXPECT_NEAR(sloped.vec[4] - axis.vec[4], want, 1e-13 * std::abs(want) + 4.4e-16) << w;
          for (int i = 0; i < 4; ++i) EXPECT_TRUE(std::isfinite(sloped.vec[i])) << w;
        }
}

// The gradient alone, 1e-15 of rest: exp(sqrt(k1 / (1 + pz)) L) is far past
// the largest double, so no number follows the defocusing plane. The
// standard body loses the particle, recorded at the entrance with its start;
// so does each method that takes that body for the particle or for its spin
// (a map made for it carries it alive). It used to take some 16 s a track
// to get there.
TEST_F(NearRest, TheGradientAloneLosesItAtOnce) {
  const std::array<double, 6> start = {0, 0, 0, 0, 0, -1 + 1e-15};
  for (int orientation : {1, -1})
    for (int particle : {sim_utils::antimuon, sim_utils::muon})
      for (int method : methods) {
        ele_struct& e = ele_of("SAD", orientation);
        if (!valid_tracking_method(e, particle, method)) continue;
        const coord_struct end = track_with_spin(e, method, start, particle);
        const std::string w = what(e, method, particle, 1e-15);
        if (method == kesp_standard) EXPECT_NE(end.state, alive) << w;
        if (end.state == alive) {
          for (double v : end.vec) EXPECT_TRUE(std::isfinite(v)) << w;
          continue;
        }
        for (int i = 0; i < 6; ++i) EXPECT_EQ(end.vec[i], start[i]) << w << " " << i;
        EXPECT_EQ(end.s, e.s_start) << w;
      }
}

}  // namespace
