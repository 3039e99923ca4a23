// A planar wiggler's own multipoles and steering by the Taylor library's
// wiggler body, against refined runge_kutta, whose field superposes them on
// the model's as the standard body kicks them between its steps. The
// library's body held none: a 1 m, 0.5 T, 8-pole wiggler with hkick 1e-4
// left out px 1e-4 and x 5e-5 m, and its b1 was dropped; taylor,
// symp_lie_vok and symp_map were refused such a wiggler.
//
// The bound: the library's step error at its default steps, Richardson's
// 4/3 of its difference from a twin `_2` at half the steps, plus
// runge_kutta's own (its distance from a run at a hundredth of the suite's
// tolerances), plus rounding; for the maps, what their order drops, twice
// their distance from symp_lie_vok through the wiggler without them. The
// body's expanded drift misses (3/4) L p (g / kz)^2 of x (and y) whatever
// its steps, p the mean slope, g = c b_max / pc: a Richardson estimate
// cannot see it.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class VokWigglerMultipoles : public single_elements::spinning_twins<VokWigglerMultipoles> {
 public:
  static constexpr const char* lattice_text = R"(
W0: wiggler, l = 1, field_calc = planar_model, b_max = 0.5, n_pole = 8
WQ: W0, scale_multipoles = F, b1 = 0.05
WQ_2: WQ
WK: W0, hkick = 1e-4, vkick = -5e-5
WK_2: WK
WT: W0, b1 = 2e-3, a2 = 0.5, hkick = 1e-4, vkick = 3e-5, tilt = 0.3
WT_2: WT
WS: WT
MS: marker, superimpose, ref = WS
L: line = (W0, WQ, WQ_2, WK, WK_2, WT, WT_2, WS)
use, L
)";
  static constexpr const char* folder = "vok_wiggler_multipoles";
};

TEST_F(VokWigglerMultipoles, TheLibraryTracksThemAsRungeKuttaDoes) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  lat_param_struct& p = *lat_->branch[0].param;
  const int own_species = p.default_tracking_species;
  ele_struct& w0 = ele("W0");
  for (const char* name : {"WQ", "WK", "WT"}) {
    ele_struct& e = ele(name);
    ele_struct& half = ele(std::string(name) + "_2");
    for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
      // The maps are made for the branch's tracked species.
      p.default_tracking_species = particle == species() ? sim_utils::ref_particle : sim_utils::anti_ref_particle;
      for (const int orientation : {1, -1}) {
        e.orientation = half.orientation = w0.orientation = orientation;
        for (ele_struct* x : {&e, &half, &w0}) kill_ele_maps(*x);
        for (const double a : {3e-4, 3e-3}) {
          const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, 1e-3};
          const coord_struct ref = track(e, runge_kutta, v, spin0, particle);
          ASSERT_EQ(ref.state, alive);
          const coord_struct fine = track_refined(e, v, spin0, particle);
          const std::array<double, 9> want = state_of(ref), finer = state_of(fine);
          const coord_struct lie = track(e, symp_lie_vok, v, spin0, particle);
          const coord_struct lie_2 = track(half, symp_lie_vok, v, spin0, particle);
          ASSERT_EQ(lie.state, alive);
          ASSERT_EQ(lie_2.state, alive);
          const std::array<double, 9> bound = step_error::richardson_bound(state_of(lie), state_of(lie_2));
          const std::array<double, 9> lie0 = state_of(track(w0, symp_lie_vok, v, spin0, particle));
          const double g = 299792458.0 * e.value[b_max] / (e.value[p0c] * (1 + v[5]));
          const double kz = std::numbers::pi * e.value[n_pole] / e.value[l];
          const double slope = std::max({std::abs(v[1]), std::abs(v[3]), std::abs(ref.vec[1]), std::abs(ref.vec[3])});
          const double height = std::max(std::abs(v[2]), std::abs(ref.vec[2]));
          const double drift = 0.75 * e.value[l] * slope * (g / kz) * (g / kz) * std::cosh(kz * height);
          for (const int m : {symp_lie_vok, taylor, symp_map}) {
            SCOPED_TRACE(std::string(name) + (particle == sim_utils::muon ? " mu-" : " mu+") + " orientation " +
                         std::to_string(orientation) + " at " + std::to_string(a) + " by method " +
                         std::to_string(m));
            ASSERT_TRUE(valid_tracking_method(e, species(), m));
            const coord_struct end = track(e, m, v, spin0, particle);
            ASSERT_EQ(end.state, alive);
            // What the map's order drops, seen on the wiggler without them.
            const std::array<double, 9> got = state_of(end), map0 = state_of(track(w0, m, v, spin0, particle));
            for (std::size_t i = 0; i < 9; ++i) {
              double tol = bound[i] + std::abs(want[i] - finer[i]) + 2 * std::abs(map0[i] - lie0[i]) +
                           (i < 6 ? 1e-14 : 1e-12) + (i == 0 || i == 2 ? drift : 0.0);
              EXPECT_NEAR(got[i], want[i], tol) << i;
            }
          }
          // They are seen at all: well above the bounds.
          const coord_struct plain = track(w0, runge_kutta, v, spin0, particle);
          EXPECT_GT(std::hypot(ref.vec[1] - plain.vec[1], ref.vec[3] - plain.vec[3]), 100 * (bound[1] + bound[3]));
        }
      }
      e.orientation = half.orientation = w0.orientation = 1;
      for (ele_struct* x : {&e, &half, &w0}) kill_ele_maps(*x);
    }
  }
  p.default_tracking_species = own_species;
}

// A wiggler split by a marker superimposed in its middle: its halves,
// built from their lord's model and multipoles, carry the whole's orbit and
// spin through the library's body, to rounding (the halves step as the
// whole does), and through its maps within what their order drops.
TEST_F(VokWigglerMultipoles, TwoSlavesTrackAsTheWholeWiggler) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  branch_struct& b = lat_->branch[0];
  int i = 1;
  while (i <= *b.n_ele_track && b.ele[i].name != "WS#1") ++i;
  ASSERT_LT(i + 2, *b.n_ele_track + 1);
  ele_struct& first = b.ele[i];
  ele_struct& second = b.ele[i + 2];
  ASSERT_EQ(second.name, "WS#2");
  ele_struct& whole = ele("WT");
  for (const int m : {symp_lie_vok, taylor}) {
    for (const double a : {3e-4, 3e-3}) {
      SCOPED_TRACE("by method " + std::to_string(m) + " at " + std::to_string(a));
      const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, 1e-3};
      const coord_struct all = track(whole, m, v, spin0);
      const coord_struct half = track(first, m, v, spin0);
      const coord_struct end = track(second, m, half.vec, half.spin);
      ASSERT_EQ(end.state, alive);
      // The halves' maps drop, with their order, what the whole's drops.
      const std::array<double, 9> got = state_of(end), want = state_of(all),
                                  lie = state_of(track(whole, symp_lie_vok, v, spin0));
      for (std::size_t k = 0; k < 9; ++k)
        EXPECT_NEAR(got[k], want[k], 2 * std::abs(want[k] - lie[k]) + (k < 6 ? 1e-13 : 1e-12)) << k;
    }
  }
}

}  // namespace
