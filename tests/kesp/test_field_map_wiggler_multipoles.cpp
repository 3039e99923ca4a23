// A wiggler whose poles are a Cartesian field map, with its own multipoles
// and steering: every method it takes superposes them on the map's field.
// runge_kutta, time_runge_kutta and boris took the map alone, the standard
// spin integral (linear's, symp_map's, symp_lie_kesp's) too, while
// symp_lie_kesp kicked them; the Taylor library was refused the element.
//
// Held first to the closed form of a thick quadrupole with a uniform
// steering field, under a map too weak to count; then each method through a
// 0.5 T map against refined runge_kutta, both charges, forward and
// reversed, within the method's own step error (Richardson's estimate from
// its twin at half the step, or its distance from a run at a hundredth of
// the tolerances), and for the maps what their order drops.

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

class FieldMapWigglerMultipoles : public single_elements::spinning_twins<FieldMapWigglerMultipoles> {
 public:
  // 8 poles over 1 m (kz = 8 pi), B_y = coef cos(kz s) cosh(kz y).
  static constexpr const char* lattice_text = R"(
WC: wiggler, l = 1, field_calc = fieldmap, scale_multipoles = F, b1 = 0.05, hkick = 1e-4,
    cartesian_map = {field_type = magnetic, term = {1e-9, 0, 25.132741228718345, 25.132741228718345, 0, 0, 0, y}}
W0: wiggler, l = 1, field_calc = fieldmap,
    cartesian_map = {field_type = magnetic, term = {0.5, 0, 25.132741228718345, 25.132741228718345, 0, 0, 0, y}}
WQ: W0, scale_multipoles = F, b1 = 0.05
WQ_2: WQ
WK: W0, hkick = 1e-4, vkick = -5e-5
WK_2: WK
WT: W0, scale_multipoles = F, b1 = 2e-3, a2 = 0.5, hkick = 1e-4, vkick = 3e-5, tilt = 0.3
WT_2: WT
C0: em_field, l = 1, field_calc = fieldmap,
    cartesian_map = {field_type = magnetic, term = {0.5, 0, 25.132741228718345, 25.132741228718345, 0, 0, 0, y}}
L: line = (WC, W0, WQ, WQ_2, WK, WK_2, WT, WT_2, C0)
use, L
)";
  static constexpr const char* folder = "field_map_wiggler_multipoles";
};

// x'' = -k x + h / L (and y'' = k y) of k = b1 / L and the steering h
// spread over L, of the charge's sign; x' = px at pz = 0. The slopes' second
// order, s^2 = x'^2 + y'^2, moves x by px s^2 / 2 a metre and each force's
// share by (3/2) s^2 of it; the map's field, 1e-9 T, leaves 1e-13 m.
TEST_F(FieldMapWigglerMultipoles, RungeKuttaMeetsTheThickQuadrupoleWithSteering) {
  ele_struct& e = ele("WC");
  const double len = e.value[l];
  // cos(w L) and sin(w L) / w of w^2 = k, either sign.
  const auto cos_k = [len](double k) { return k > 0 ? std::cos(std::sqrt(k) * len) : std::cosh(std::sqrt(-k) * len); };
  const auto sin_k = [len](double k) {
    return k > 0 ? std::sin(std::sqrt(k) * len) / std::sqrt(k) : std::sinh(std::sqrt(-k) * len) / std::sqrt(-k);
  };
  for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
    const double q = particle == sim_utils::antimuon ? 1 : -1;
    const double k = q * 0.05 / len, h = q * 1e-4;
    for (const double a : {3e-4, 3e-3}) {
      const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, 0};
      const double xe = h / (len * k);
      const double x = xe + (v[0] - xe) * cos_k(k) + v[1] * sin_k(k);
      const double px = -k * (v[0] - xe) * sin_k(k) + v[1] * cos_k(k);
      const double y = v[2] * cos_k(-k) + v[3] * sin_k(-k);
      const double py = k * v[2] * sin_k(-k) + v[3] * cos_k(-k);
      const double s2 = std::max(v[1] * v[1], px * px) + std::max(v[3] * v[3], py * py);
      const double slopes = std::max(std::abs(v[1]), std::abs(px)) + std::max(std::abs(v[3]), std::abs(py));
      const std::array<double, 4> want = {x, px, y, py};
      const std::array<double, 4> force = {x - v[0] - v[1] * len, px - v[1], y - v[2] - v[3] * len, py - v[3]};
      for (const int m : {runge_kutta, time_runge_kutta}) {
        SCOPED_TRACE(std::to_string(particle) + " at " + std::to_string(a) + " by " + std::to_string(m));
        const coord_struct end = track(e, m, v, {0, 0, 1}, particle);
        ASSERT_EQ(end.state, alive);
        for (std::size_t i = 0; i < 4; ++i)
          EXPECT_NEAR(end.vec[i], want[i], s2 * slopes * len + 1.5 * s2 * std::abs(force[i]) + 1e-13) << i;
      }
    }
  }
}

TEST_F(FieldMapWigglerMultipoles, EveryMethodTracksThemAsRefinedRungeKutta) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  lat_param_struct& p = *lat_->branch[0].param;
  const int own_species = p.default_tracking_species;
  ele_struct& w0 = ele("W0");
  const double kz = 8 * std::numbers::pi / w0.value[l];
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
          const coord_struct fine = track_refined(e, v, spin0, particle);
          ASSERT_EQ(fine.state, alive);
          const std::array<double, 9> want = state_of(fine);
          // runge_kutta's own error at its defaults: every spin met along its
          // orbit carries it.
          const std::array<double, 9> rk = state_of(track(e, runge_kutta, v, spin0, particle));
          const std::array<double, 9> lie0 = state_of(track(w0, symp_lie_vok, v, spin0, particle));
          // They are seen at all, far above every bound below.
          const std::array<double, 9> plain = state_of(track_refined(w0, v, spin0, particle));
          EXPECT_GT(std::hypot(want[1] - plain[1], want[3] - plain[3]), 1e-6);
          for (const int m : {runge_kutta, time_runge_kutta, boris, symp_lie_kesp, symp_lie_vok, taylor, symp_map}) {
            SCOPED_TRACE(std::string(name) + (particle == sim_utils::muon ? " mu-" : " mu+") + " orientation " +
                         std::to_string(orientation) + " at " + std::to_string(a) + " by method " +
                         std::to_string(m));
            ASSERT_TRUE(valid_tracking_method(e, species(), m));
            const coord_struct end = track(e, m, v, spin0, particle);
            ASSERT_EQ(end.state, alive);
            const std::array<double, 9> got = state_of(end);
            std::array<double, 9> bound{};
            if (m == runge_kutta || m == time_runge_kutta) {
              bound = adaptive_error_bound(e, m, v, spin0, particle, got, want);
            } else {
              // The maps take symp_lie_vok's steps, and drop what their
              // order drops, seen on the wiggler without them.
              const int stepped = (m == taylor || m == symp_map) ? symp_lie_vok : m;
              const std::array<double, 9> at_h = m == stepped ? got : state_of(track(e, stepped, v, spin0, particle));
              bound = step_error::richardson_bound(at_h, state_of(track(half, stepped, v, spin0, particle)));
              // The next order, (kz ds)^2 of the second at the default step
              // of a tenth of a pole.
              const double kz_ds = kz * e.value[ds_step];
              for (double& b : bound) b *= 1 + kz_ds * kz_ds;
              if (stepped != m) {
                const std::array<double, 9> map0 = state_of(track(w0, m, v, spin0, particle));
                for (std::size_t i = 0; i < 9; ++i) bound[i] += 2 * std::abs(map0[i] - lie0[i]);
              }
            }
            for (std::size_t i = 0; i < 9; ++i) {
              if (i >= 6) bound[i] += 2 * std::abs(rk[i] - want[i]);
              EXPECT_NEAR(got[i], want[i], bound[i] + (i < 6 ? 1e-14 : 1e-12)) << i;
            }
          }
        }
      }
      e.orientation = half.orientation = w0.orientation = 1;
      for (ele_struct* x : {&e, &half, &w0}) kill_ele_maps(*x);
    }
  }
  p.default_tracking_species = own_species;
}

// b_max is the poles' peak, the map's alone: the steering's uniform 1e-3 T
// beside it does not count.
TEST_F(FieldMapWigglerMultipoles, ThePeakFieldIsTheMapsAlone) {
  EXPECT_NEAR(ele("W0").value[b_max], 0.5, 1e-8);
  for (const char* name : {"WQ", "WK", "WT"}) EXPECT_EQ(ele(name).value[b_max], ele("W0").value[b_max]) << name;
}

// The standard spin integral of a field map, which symp_map and linear
// take, is met along the field's orbit: a cubic through the ends misses the
// wiggle, and its samples aliased the em_field's 8 poles (3.3e-2 rad off).
TEST_F(FieldMapWigglerMultipoles, TheStandardSpinOfAMapFollowsTheFieldsOrbit) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const char* name : {"C0", "WQ", "WK"}) {
    ele_struct& e = ele(name);
    for (const double a : {3e-4, 3e-3}) {
      const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, 1e-3};
      const std::array<double, 9> want = state_of(track_refined(e, v, spin0, species()));
      const std::array<double, 9> rk = state_of(track(e, runge_kutta, v, spin0, species()));
      for (const int m : {symp_map, linear}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + " by method " + std::to_string(m));
        kill_ele_maps(e);
        const coord_struct end = m == linear ? track_by(e, m, v, spin0) : track(e, m, v, spin0);
        ASSERT_EQ(end.state, alive);
        for (std::size_t i = 0; i < 3; ++i)
          EXPECT_NEAR(end.spin[i], want[6 + i], 2 * std::abs(rk[6 + i] - want[6 + i]) + 1e-12) << i;
      }
      kill_ele_maps(e);
    }
  }
}

// A particle the element's maps were not made for (a mu- through the mu+'s
// Taylor map, symp_map or matrix) is moved by runge_kutta, orbit and spin:
// the element has no standard body, which stood in before and read the
// map's wiggler as a planar model of no pole length (NaN in y, py and z).
TEST_F(FieldMapWigglerMultipoles, AParticleTheMapsWereNotMadeForTakesRungeKutta) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const char* name : {"W0", "WQ", "WK", "C0"}) {
    ele_struct& e = ele(name);
    for (const double a : {3e-4, 3e-3}) {
      const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, 1e-3};
      const std::array<double, 9> want = state_of(track_refined(e, v, spin0, sim_utils::muon));
      const std::array<double, 9> rk = state_of(track(e, runge_kutta, v, spin0, sim_utils::muon));
      for (const int m : {taylor, symp_map, linear}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + " by method " + std::to_string(m));
        kill_ele_maps(e);
        const coord_struct end = m == linear ? track_by(e, m, v, spin0, sim_utils::muon)
                                             : track(e, m, v, spin0, sim_utils::muon);
        ASSERT_EQ(end.state, alive);
        const std::array<double, 9> got = state_of(end);
        for (std::size_t i = 0; i < 9; ++i)
          EXPECT_NEAR(got[i], want[i], 2 * std::abs(rk[i] - want[i]) + (i < 6 ? 1e-14 : 1e-12)) << i;
      }
      kill_ele_maps(e);
    }
  }
}

}  // namespace
