// Tracking through a branch: whole-branch tracking, element-to-element runs
// with wrap-around, and position-to-position runs.

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "lattice_fixtures.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double magic_p0c = 3.0943497e9;

// Ten 1 m drifts after the beginning element.
class TenDrifts : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    kesp_test::make_main_line(lat, 10);
    double e = 0;
    convert_pc_to(magic_p0c, sim_utils::antimuon, &e);
    for (int i = 0; i <= 10; ++i) {
      ele_struct& el = lat.ele[static_cast<std::size_t>(i)];
      el.key = i == 0 ? beginning_ele : drift;
      el.ix_ele = i;
      el.value[l] = i == 0 ? 0 : 1;
      el.value[p0c] = el.value[p0c_start] = magic_p0c;
      el.value[e_tot] = el.value[e_tot_start] = e;
      el.s = i;
      el.s_start = i == 0 ? 0 : i - 1;
    }
    lat.param.particle = sim_utils::antimuon;
    lat.param.geometry = open_k;
    orbit.resize(11);
    orbit[0].vec = {0.001, 0.002, -0.001, 0.0005, 0, 0.001};
  }
  void TearDown() override {
    kesp_com = saved_kesp_com_;
    MessageCapture::TearDown();
  }
  // x after a straight path of length len from orbit[0].
  double drift_x(double len) const {
    const auto& v = orbit_start;
    const double pz1 = 1 + v[5];
    return v[0] + v[1] * len / std::sqrt(pz1 * pz1 - v[1] * v[1] - v[3] * v[3]);
  }

  lat_struct lat;
  std::vector<coord_struct> orbit;
  const std::array<double, 6> orbit_start = {0.001, 0.002, -0.001, 0.0005, 0, 0.001};

private:
  kesp_common_struct saved_kesp_com_;
};

}  // namespace

TEST_F(TenDrifts, ParticleGetsThroughTheBranch) {
  int track_state = 0;
  bool err = true;
  track_all(lat, orbit, 0, &track_state, &err);
  EXPECT_EQ(track_state, -9);
  EXPECT_FALSE(err);
  EXPECT_EQ(orbit[0].state, alive);
  EXPECT_EQ(orbit[0].location, downstream_end);
  EXPECT_EQ(orbit[0].p0c, magic_p0c);
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(orbit[static_cast<std::size_t>(i)].vec[0], drift_x(i), 1e-15);
    EXPECT_EQ(orbit[static_cast<std::size_t>(i)].ix_ele, i);
    EXPECT_EQ(orbit[static_cast<std::size_t>(i)].s, static_cast<double>(i));
  }
}

TEST_F(TenDrifts, EntranceApertureLossStopsAndResetsTheRest) {
  ele_struct& e5 = lat.ele[5];
  e5.aperture_at = entrance_end;
  e5.value[x1_limit] = e5.value[x2_limit] = 0.008;
  e5.value[y1_limit] = e5.value[y2_limit] = 0.008;
  ASSERT_GT(drift_x(4), 0.008);
  ASSERT_LT(drift_x(3), 0.008);
  int track_state = 0;
  bool err = false;
  track_all(lat, orbit, 0, &track_state, &err);
  EXPECT_EQ(track_state, 5);
  EXPECT_TRUE(err);
  EXPECT_NE(orbit[5].state, alive);
  EXPECT_EQ(orbit[5].location, upstream_end);
  EXPECT_EQ(orbit[5].vec, (std::array<double, 6>{}));
  EXPECT_NEAR(orbit[4].vec[0], drift_x(4), 1e-15);
  for (int i = 6; i <= 10; ++i) EXPECT_EQ(orbit[static_cast<std::size_t>(i)], coord_struct{}) << i;
}

TEST_F(TenDrifts, TrackManyFromAnElementToItselfIsOneTurn) {
  lat.param.geometry = closed;
  track_all(lat, orbit);
  const coord_struct at3 = orbit[3];
  int track_state = 0;
  track_many(lat, orbit, 3, 3, 1, 0, &track_state);
  EXPECT_EQ(track_state, -9);
  // Around the ring once more: 10 m further than element 3's exit.
  EXPECT_NEAR(orbit[3].vec[0], drift_x(13), 1e-15);
  EXPECT_EQ(orbit[0].vec, orbit[10].vec);
  EXPECT_NE(orbit[3].vec, at3.vec);
}

TEST_F(TenDrifts, TrackManyBackwardWrapsThroughTheStart) {
  lat.param.geometry = closed;
  track_all(lat, orbit);
  int track_state = 0;
  track_many(lat, orbit, 2, 8, -1, 0, &track_state);
  EXPECT_EQ(track_state, -9);
  EXPECT_EQ(orbit[8].state, alive);
  EXPECT_EQ(orbit[8].direction, -1);
  EXPECT_EQ(orbit[8].location, upstream_end);
  EXPECT_EQ(orbit[8].s, 8.0);
  // Element 10 was entered with the record copied from the start.
  EXPECT_EQ(orbit[10].vec, orbit[0].vec);
}

TEST_F(TenDrifts, TrackManyRefusesABadDirection) {
  track_many(lat, orbit, 1, 5, 0);
  EXPECT_NE(captured().find("BAD DIRECTION: 0"), std::string::npos);
}

TEST_F(TenDrifts, OpenBranchRefusesABackwardRange) {
  coord_struct start = orbit[0];
  coord_struct end;
  end.vec[0] = 42;
  int track_state = 0;
  track_from_s_to_s(lat, 5.5, 2.5, start, end, nullptr, 0, &track_state);
  EXPECT_NE(captured().find("S_END < S_START WITH AN OPEN LATTICE."), std::string::npos);
  // Nothing is tracked after the refusal.
  EXPECT_EQ(end.vec[0], 42.0);
}

TEST_F(TenDrifts, EqualPositionsInAnOpenBranchCopyTheStart) {
  coord_struct start = orbit[0];
  start.vec[0] = 0.25;
  coord_struct end;
  track_from_s_to_s(lat, 3.5, 3.5, start, end);
  EXPECT_EQ(end, start);
}

TEST_F(TenDrifts, FromSToSCoversPartialElements) {
  track_all(lat, orbit);
  coord_struct end;
  int track_state = 0;
  track_from_s_to_s(lat, 2.5, 7.25, orbit[0], end, nullptr, 0, &track_state);
  EXPECT_EQ(track_state, -9);
  EXPECT_NEAR(end.vec[0], drift_x(4.75), 1e-15);
}
