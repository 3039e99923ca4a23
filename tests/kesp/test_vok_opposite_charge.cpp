// symp_lie_vok tracks the lattice particle's antiparticle with its own
// charge, the lattice particle's mass and moment. BMT's precession is the
// charge over the mass times the fields, so a mu- in a mu+ lattice must turn
// its spin as Runge-Kutta turns it, through every kind: a solenoid's face,
// whose radial field takes the charge once like every other field, turned
// the spin the wrong way (+2.5e-5 against -2.57e-5 at 3 mm through 0.5 m of
// ks 0.2). The mu+ is held to the same bounds.
//
// The bound: the integrator's step error at its default steps, Richardson's
// 4/3 of its difference from a twin `_2` at half the steps (a second-order
// bound; the library's orbit is of higher order), plus Runge-Kutta's own,
// its distance from a run at a hundredth of the suite's tolerances, plus
// rounding; and for the bodies the library takes in the expanded model
// (quadrupole, sol_quad), the expansion's L p^3 against Runge-Kutta's exact
// motion, p the largest slope at the ends (2.4e-11 m at 3 mm through the
// sol_quad, whatever the steps).

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/set_ele_attribute.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// The expanded model's miss of the exact kinematics, L p^3.
double expansion_term(const ele_struct& e, const std::array<double, 6>& a, const std::array<double, 6>& b) {
  if (e.key != quadrupole && e.key != sol_quad) return 0;
  const double p = std::max({std::abs(a[1]), std::abs(a[3]), std::abs(b[1]), std::abs(b[3])});
  return std::abs(e.value[l]) * p * p * p;
}

class VokOppositeCharge : public single_elements::spinning_twins<VokOppositeCharge> {
 public:
  static constexpr const char* lattice_text = R"(
S: solenoid, l = 0.5, ks = 0.2
S_2: S
SO: solenoid, l = 0.5, ks = 0.5, x_offset = 1e-3, y_pitch = 1e-4
SO_2: SO
Q: quadrupole, l = 0.5, k1 = 0.1
Q_2: Q
B: sbend, l = 1, angle = 0.05
B_2: B
BE: sbend, l = 1, angle = 0.05, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02
BE_2: BE
SX: sextupole, l = 0.3, k2 = 5
SX_2: SX
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3
SQ_2: SQ
HK: hkicker, l = 0.3, kick = 1e-3
HK_2: HK
K: kicker, l = 0.3, hkick = 2e-3, vkick = 1e-3
K_2: K
SEP: elseparator, l = 1, hkick = 1e-3, vkick = 1e-3
SEP_2: SEP
QE: quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8
QE_2: QE
W: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model
W_2: W
S_D: S
Q_D: Q
B_D: B
SQ_D: SQ
S_F: S
Q_F: Q
B_F: B
SQ_F: SQ
L: line = (S, S_2, SO, SO_2, Q, Q_2, B, B_2, BE, BE_2, SX, SX_2, SQ, SQ_2, HK, HK_2, K, K_2, SEP, SEP_2, QE, QE_2, W, W_2,
  S_D, Q_D, B_D, SQ_D, S_F, Q_F, B_F, SQ_F)
use, L
)";
  static constexpr const char* folder = "vok_opposite_charge";
};

TEST_F(VokOppositeCharge, OrbitAndSpinFollowRungeKuttaForBothCharges) {
  const std::array<double, 6> start = {3e-3, 1e-4, 1e-3, -2e-4, 0, 0};
  for (const char* name : {"S", "SO", "Q", "B", "BE", "SX", "SQ", "HK", "K", "SEP", "QE", "W"}) {
    ele_struct& e = ele(name);
    ele_struct& half = ele(std::string(name) + "_2");
    for (const int particle : {sim_utils::muon, sim_utils::antimuon}) {
      for (const double pz : {0.0, -2e-3}) {
        for (const std::array<double, 3> spin : {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{1, 0, 0}}) {
          std::array<double, 6> v = start;
          v[5] = pz;
          SCOPED_TRACE(std::string(name) + (particle == sim_utils::muon ? " mu-" : " mu+") + " pz " +
                       std::to_string(pz) + " spin x " + std::to_string(spin[0]));
          const coord_struct ref = track(e, runge_kutta, v, spin, particle);
          ASSERT_EQ(ref.state, alive);
          kesp_com.rel_tol_adaptive_tracking /= 100;
          kesp_com.abs_tol_adaptive_tracking /= 100;
          const coord_struct fine = track(e, runge_kutta, v, spin, particle);
          kesp_com.rel_tol_adaptive_tracking *= 100;
          kesp_com.abs_tol_adaptive_tracking *= 100;
          const coord_struct end = track(e, symp_lie_vok, v, spin, particle);
          const coord_struct end_2 = track(half, symp_lie_vok, v, spin, particle);
          ASSERT_EQ(end.state, alive);
          ASSERT_EQ(end_2.state, alive);
          const std::array<double, 9> got = state_of(end), want = state_of(ref), finer = state_of(fine);
          const std::array<double, 9> bound = step_error::richardson_bound(got, state_of(end_2));
          const double expansion = expansion_term(e, v, end.vec);
          for (std::size_t i = 0; i < 9; ++i) {
            const double tol = bound[i] + std::abs(want[i] - finer[i]) + (i < 6 ? 1e-14 : 1e-12) + expansion;
            EXPECT_NEAR(got[i], want[i], tol) << i;
          }
        }
      }
    }
  }
}

// A Taylor spin map made by tracking with taylor is dropped with the orbit's
// map when the tracking method changes, as the bookkeeping drops every map
// of an element whose method or attributes change. With the spin's method
// taylor (the code 8, which has no name) the spin map is made again at the
// next track, as the orbit's is: that spin is a fresh twin's, tracked once
// by its map from the same start, and Runge-Kutta's within the map's step
// error (one step of a quadrupole's map leaves (sqrt(k1) l)^2 / 12 of the
// turn, 3.4e-7 here). It was left unturned (or the run stopped) with "NO
// SPIN TAYLOR MAP".
TEST_F(VokOppositeCharge, DroppedSpinMapIsMadeAgain) {
  const bool stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  const auto set = [](ele_struct& e, const char* what) {
    bool err = true;
    set_ele_attribute(e, what, err);
    EXPECT_FALSE(err) << what;
  };
  const auto set_spin_taylor = [](ele_struct& e) {
    bool err = true;
    set_ele_real_attribute(e, "SPIN_TRACKING_METHOD", taylor, err);
    EXPECT_FALSE(err);
  };
  const std::array<double, 6> v = {3e-3, 1e-4, 1e-3, -2e-4, 0, 0};
  const auto track_once = [&](ele_struct& e) {
    coord_struct start, end;
    init_coord(start, v, &e, upstream_end, species());
    start.spin = {0, 0, 1};
    track1(start, e, param(), end);
    return end;
  };
  for (const char* name : {"S", "Q", "B", "SQ"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(std::string(name) + "_D");
    const int own = e.tracking_method, own_spin = e.spin_tracking_method;
    set(e, "tracking_method = taylor");
    track_once(e);
    ASSERT_TRUE(e.spin_taylor[0].term.allocated);
    set_spin_taylor(e);
    set(e, "tracking_method = kesp_standard");
    const coord_struct end = track_once(e);
    EXPECT_TRUE(e.spin_taylor[0].term.allocated);

    ele_struct& fresh = ele(std::string(name) + "_F");
    set(fresh, "tracking_method = taylor");
    set_spin_taylor(fresh);
    const coord_struct want = track_once(fresh);
    // The map's own step error, by its twin at half the steps.
    ele_struct& half = ele(std::string(name) + "_2");
    const int half_own = half.tracking_method, half_spin = half.spin_tracking_method;
    set(half, "tracking_method = taylor");
    set_spin_taylor(half);
    const coord_struct at_half = track_once(half);
    const std::array<double, 3> bound = step_error::richardson_bound(want.spin, at_half.spin);
    const coord_struct rk = track(e, runge_kutta, v, {0, 0, 1});
    const double expansion = expansion_term(e, v, end.vec);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(end.spin[i], want.spin[i], 1e-15) << i;
      EXPECT_NEAR(end.spin[i], rk.spin[i], bound[i] + 1e-12 + expansion) << i;
    }
    e.tracking_method = own;
    e.spin_tracking_method = own_spin;
    half.tracking_method = half_own;
    half.spin_tracking_method = half_spin;
  }
  sim_utils::global_com.stop_on_error = stop;
}

// A branch whose tracked species is the lattice particle's antiparticle has
// its Taylor maps made for that charge, through the same spin field: the
// mu-'s spin map through a solenoid, a sol_quad and a quadrupole follows
// Runge-Kutta within the map's step error, by its twin at half the steps.
TEST_F(VokOppositeCharge, MapsMadeForTheAntiparticleTurnItsSpin) {
  lat_param_struct& p = *lat_->branch[0].param;
  const int own_species = p.default_tracking_species;
  p.default_tracking_species = sim_utils::anti_ref_particle;
  const std::array<double, 6> v = {3e-3, 1e-4, 1e-3, -2e-4, 0, 0};
  for (const char* name : {"S", "SO", "SQ", "Q"}) {
    SCOPED_TRACE(name);
    const auto by_map = [&](ele_struct& e) {
      kill_ele_maps(e);
      const coord_struct end = track(e, taylor, v, {0, 0, 1}, sim_utils::muon);
      EXPECT_TRUE(e.spin_taylor[0].term.allocated);
      kill_ele_maps(e);
      return end;
    };
    const coord_struct end = by_map(ele(name));
    const coord_struct at_half = by_map(ele(std::string(name) + "_2"));
    ASSERT_EQ(end.state, alive);
    const coord_struct rk = track(ele(name), runge_kutta, v, {0, 0, 1}, sim_utils::muon);
    const std::array<double, 3> bound = step_error::richardson_bound(end.spin, at_half.spin);
    const double expansion = expansion_term(ele(name), v, end.vec);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], rk.spin[i], bound[i] + 1e-12 + expansion) << i;
  }
  p.default_tracking_species = own_species;
}

}  // namespace
