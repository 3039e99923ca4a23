// Symplectic tracking through the vok library (track1 with Symp_Lie_VOK)
// against kesp's standard tracking of the same element, orbit and spin.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>

#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "tests/kesp/vok_bridge_fibre_fixture.hpp"

namespace {

using namespace kesp;
using vok_bridge::element;

const std::array<double, 6> start_vec = {1e-3, -2e-4, 5e-4, 0, 0, 1e-3};

struct pair_result {
  coord_struct standard;
  coord_struct vok;
};

// e tracked by the standard method and by Symp_Lie_VOK, spin s0 along.
pair_result track_both(ele_struct& e, bool spin) {
  kesp_com.spin_tracking_on = spin;
  const lat_param_struct param = vok_compare::muon_param();
  coord_struct start = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, start_vec);
  start.spin = {0.6, 0, 0.8};
  pair_result r;
  e.tracking_method = kesp_standard;
  e.spin_tracking_method = tracking;
  track1(start, e, param, r.standard);
  e.tracking_method = symp_lie_vok;
  e.spin_tracking_method = symp_lie_vok;
  track1(start, e, param, r.vok);
  return r;
}

// Largest difference but in z.
double orbit_difference(const pair_result& r) {
  double worst = 0;
  for (int i : {0, 1, 2, 3, 5}) worst = std::max(worst, std::fabs(r.vok.vec[i] - r.standard.vec[i]));
  return worst;
}

// vok's muon is kesp's (set_vok gives it kesp's mass): z differs by the
// rounding of the two trackers alone.
constexpr double z_floor = 1e-14;

struct element_case {
  std::string name;
  bool exact;  // the vok switch exact_model
  std::function<ele_struct()> make;
  double orbit_tol;
  double spin_tol;
};

TEST(VokBridgeTrack, SympLieVokEqualsStandardTracking) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    const std::vector<element_case> cases = {
        {"drift 1 m", true, [] { return element(drift, 1.0); }, 1e-14, 1e-14},
        {"quadrupole 0.5 m K1 0.5", true,
         [] {
           ele_struct e = element(quadrupole, 0.5);
           e.value[k1] = 0.5;
           return e;
         },
         // kesp's spin follows a cubic fit of the orbit
         1e-10, 5e-8},
        // kesp's bend with a gradient is the expanded model, as the ring's
        // fibres are built
        {"example bend", false, [] { return vok_bridge::example_bend(); }, 1e-9, 1e-7},
        {"solenoid", true,
         [] {
           ele_struct e = element(solenoid, 0.8);
           e.value[ks] = 0.3;
           return e;
         },
         1e-10, 1e-8},
        {"tilted offset quadrupole", true,
         [] {
           ele_struct e = element(quadrupole, 0.5);
           e.value[k1] = 0.5;
           e.value[tilt] = e.value[tilt_tot] = 0.1;
           e.value[x_offset] = e.value[x_offset_tot] = 1e-3;
           e.value[y_offset] = e.value[y_offset_tot] = -5e-4;
           return e;
         },
         1e-9, 5e-8},
        // kesp's placement and vok's misalignment differ in the products of
        // the angles with the amplitudes (1e-8 here); a wrong sign or axis
        // would stand at 1e-5
        {"pitched quadrupole", true,
         [] {
           ele_struct e = element(quadrupole, 0.5);
           e.value[k1] = 0.5;
           e.value[x_pitch] = e.value[x_pitch_tot] = 1e-5;
           e.value[y_pitch] = e.value[y_pitch_tot] = -5e-6;
           e.value[z_offset] = e.value[z_offset_tot] = 2e-3;
           return e;
         },
         2e-8, 5e-8},
        {"rolled offset example bend", false,
         [] {
           ele_struct e = vok_bridge::example_bend();
           e.value[roll] = e.value[roll_tot] = 1e-4;
           e.value[y_offset] = e.value[y_offset_tot] = 1e-3;
           return e;
         },
         2e-8, 1e-7},
    };
    for (const element_case& c : cases) {
      set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, c.exact);
      for (bool spin : {false, true}) {
        ele_struct e = c.make();
        const pair_result r = track_both(e, spin);
        SCOPED_TRACE(c.name + (spin ? " with spin" : ""));
        ASSERT_EQ(r.vok.state, alive);
        EXPECT_LT(orbit_difference(r), c.orbit_tol) << testing::PrintToString(r.vok.vec) << "\n"
                                                     << testing::PrintToString(r.standard.vec);
        EXPECT_NEAR(r.vok.vec[4], r.standard.vec[4], std::max(c.orbit_tol, z_floor)) << r.vok.vec[4];
        // the end time follows z: a difference dz gives dz / (beta c)
        EXPECT_NEAR(r.vok.t, r.standard.t, std::max(c.orbit_tol, z_floor) / 2.9e8);
        EXPECT_DOUBLE_EQ(r.vok.s, e.s);
        EXPECT_EQ(r.vok.p0c, e.value[p0c]);
        for (int i = 0; i < 3; ++i) {
          if (spin) {
            EXPECT_NEAR(r.vok.spin[i], r.standard.spin[i], c.spin_tol) << i;
          } else {
            EXPECT_EQ(r.vok.spin[i], i == 0 ? 0.6 : i == 2 ? 0.8 : 0.0) << i;
          }
        }
      }
    }
  });
}

// A refused element leaves no fibre to track through: the particle is lost,
// never tracked through the fibre of the element before it.
TEST(VokBridgeTrack, RefusedElementMarksParticleLost) {
  VOK_CHILD({
    vok_bridge::set_up_vok();
    vok_bridge::capture_messages();
    ele_struct good = element(drift, 1.0);
    const pair_result ok = track_both(good, false);
    ASSERT_EQ(ok.vok.state, alive);
    ele_struct cavity = element(rfcavity, 0.5);
    cavity.value[rf_frequency] = 0;
    cavity.value[voltage] = 1e6;
    const pair_result r = track_both(cavity, false);
    EXPECT_EQ(r.vok.state, lost);
    EXPECT_NE(vok_bridge::captured().find("RF FREQUENCY IS ZERO FOR: E1"), std::string::npos);
  });
}

}  // namespace

namespace {

// With a track record every integration node leaves a point; the last is
// the end orbit, at the element's end.
TEST(VokBridgeTrack, TrackRecordsTheNodes) {
  VOK_CHILD({
    vok_bridge::set_up_vok(4, true);
    ele_struct q = element(quadrupole, 0.5, 0.1);
    q.value[k1] = 0.5;
    const lat_param_struct param = vok_compare::muon_param();
    const coord_struct start = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, start_vec);
    coord_struct plain_end, tracked_end;
    track1_symp_lie_vok(start, q, param, plain_end);
    track_struct track;
    track1_symp_lie_vok(start, q, param, tracked_end, &track);
    ASSERT_GE(track.n_pt, 5);  // five body steps and the faces
    const track_point_struct& first = track.pt[0];
    const track_point_struct& last = track.pt[static_cast<std::size_t>(track.n_pt)];
    EXPECT_EQ(first.s_body, 0);
    EXPECT_NEAR(last.s_body, 0.5, 1e-15);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(first.orb.vec[i], start.vec[i], 1e-17) << i;
      EXPECT_NEAR(last.orb.vec[i], tracked_end.vec[i], 1e-17) << i;
      EXPECT_NEAR(tracked_end.vec[i], plain_end.vec[i], 1e-15) << i;
    }
  });
}

}  // namespace
