#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/twiss_and_track_mod.hpp"
#include "lattice_fixtures.hpp"
#include "two_branch_lattice.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

class TwissAndTrack : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    kesp_test::make_two_branch_lattice(lat);
    for (int i = 0; i <= lat.n_ele_max; ++i) lat.ele[i].a.beta = 100 + i;
    orb.resize(static_cast<std::size_t>(lat.n_ele_max) + 1);
    for (int i = 0; i <= lat.n_ele_max; ++i) orb[i].vec[0] = 1e-3 * i;
    ele_at_s.name = "UNTOUCHED";
    orb_at_s.vec[0] = -7;
  }

  lat_struct lat;
  std::vector<coord_struct> orb;
  ele_struct ele_at_s;
  coord_struct orb_at_s;
  bool err = false;
};

TEST_F(TwissAndTrack, PositionOffTheBranchIsReportedAndChangesNothing) {
  // The main line runs from 0 to 8 m.
  for (double s : {8 + 1e-9, -1e-9, -3.0}) {
    sim_utils::out_io_buffer_reset();
    err = false;
    twiss_and_track_at_s(lat, s, &ele_at_s, &orb, &orb_at_s, 0, &err);
    EXPECT_TRUE(err) << s;
    EXPECT_NE(captured().find("Bad S-position. Cannot compute Twiss parameters."), std::string::npos) << captured();
    EXPECT_NE(captured().find("twiss_and_track_at_s"), std::string::npos);
    EXPECT_EQ(ele_at_s.name, "UNTOUCHED");
    EXPECT_EQ(orb_at_s.vec[0], -7);
  }
}

TEST_F(TwissAndTrack, PositionAtAnElementExitGivesThatElementsOwnData) {
  struct Case {
    double s;
    int ix;
    const char* name;
  };
  // Element i of the main line ends at i m; 1e-10 m is the tolerance.
  for (const Case& c : {Case{3, 3, "B1"}, Case{3 - 5e-11, 3, "B1"}, Case{0, 0, "BEGINNING"}, Case{6, 6, "Q3"}}) {
    err = true;
    twiss_and_track_at_s(lat, c.s, &ele_at_s, &orb, &orb_at_s, 0, &err);
    EXPECT_FALSE(err) << c.s;
    EXPECT_EQ(ele_at_s.name, c.name) << c.s;
    EXPECT_EQ(ele_at_s.a.beta, 100 + c.ix) << c.s;
    EXPECT_EQ(orb_at_s.vec[0], 1e-3 * c.ix) << c.s;
  }
  EXPECT_TRUE(captured().empty()) << captured();

  // The same on branch 1, without an orbit: the orbit record is left alone.
  orb_at_s.vec[0] = -7;
  twiss_and_track_at_s(lat, 5, &ele_at_s, nullptr, &orb_at_s, 1, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele_at_s.name, "QB5");
  EXPECT_EQ(orb_at_s.vec[0], -7);
}

TEST_F(TwissAndTrack, CopyAtAnExitSharesNoOwnedPart) {
  lat.ele[4].wake = std::make_unique<wake_struct>();
  twiss_and_track_at_s(lat, 4, &ele_at_s, nullptr, nullptr, 0, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele_at_s.name, "Q2");
  EXPECT_EQ(ele_at_s.wake, nullptr);
  EXPECT_NE(lat.ele[4].wake, nullptr);
}

TEST_F(TwissAndTrack, BranchIndexOutOfRangeIsAnError) {
  twiss_and_track_at_s(lat, 1, &ele_at_s, nullptr, nullptr, 2, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("BRANCH INDEX OUT OF RANGE: 2"), std::string::npos) << captured();
  EXPECT_EQ(ele_at_s.name, "UNTOUCHED");
}

TEST_F(TwissAndTrack, AllSkipsPhotonLinesAndSizesEveryOrbit) {
  lat.param.particle = sim_utils::photon;
  lat.branch[1].param->particle = sim_utils::photon;
  std::vector<coord_array_struct> orb_array;
  int status = -77;
  twiss_and_track_all(lat, orb_array, &status);
  ASSERT_EQ(orb_array.size(), 2u);
  EXPECT_EQ(orb_array[0].orbit.size(), 13u);
  EXPECT_EQ(orb_array[1].orbit.size(), 15u);
  EXPECT_EQ(status, -77);  // no branch was processed
}

// A line of drifts whose Twiss parameters start at beta 10, alpha 0 follows
// beta(s) = 10 + s^2 / 10.
class TwissAndTrackDrifts : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    kesp_test::make_main_line(lat, 4);
    for (int i = 0; i <= 4; ++i) {
      ele_struct& e = lat.ele[i];
      e.key = i == 0 ? beginning_ele : drift;
      e.value[l] = i == 0 ? 0 : 1;
      e.value[p0c] = 1e9;
      e.value[p0c_start] = 1e9;
      e.s = i;
      e.s_start = i == 0 ? 0 : i - 1;
    }
    lat.ele[0].a.beta = 10;
    lat.ele[0].b.beta = 10;
    lat.param.geometry = open_k;
  }
  lat_struct lat;
};

TEST_F(TwissAndTrackDrifts, OpenBranchTracksThenPropagates) {
  std::vector<coord_struct> orb;
  int status = 0;
  twiss_and_track_branch(lat, orb, &status);
  EXPECT_EQ(status, ok);
  ASSERT_EQ(orb.size(), 5u);
  for (int i = 0; i <= 4; ++i) EXPECT_NEAR(lat.ele[i].a.beta, 10 + i * i / 10.0, 1e-12) << i;
}

TEST_F(TwissAndTrackDrifts, InsideAnElementSlicesIt) {
  std::vector<coord_struct> orb;
  twiss_and_track_branch(lat, orb);  // the element ends carry their Twiss
  ele_struct ele_at_s;
  bool err = true;
  twiss_and_track_at_s(lat, 2.5, &ele_at_s, nullptr, nullptr, 0, &err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(ele_at_s.a.beta, 10 + 2.5 * 2.5 / 10, 1e-12);
  // Continuing from the last result in the same element.
  twiss_and_track_at_s(lat, 2.75, &ele_at_s, nullptr, nullptr, 0, &err, true);
  EXPECT_FALSE(err);
  EXPECT_NEAR(ele_at_s.a.beta, 10 + 2.75 * 2.75 / 10, 1e-12);
}

TEST_F(TwissAndTrackDrifts, ForkedBranchStartsFromTheForkElementsExit) {
  // Branch 1: two drifts of 1 m hanging from the exit of element 2.
  allocate_branch_array(lat, 1);
  branch_struct& b1 = lat.branch[1];
  allocate_element_array(*b1.ele, 2);
  *b1.n_ele_track = 2;
  *b1.n_ele_max = 2;
  b1.ix_from_branch = 0;
  b1.ix_from_ele = 2;
  b1.param->geometry = open_k;
  for (int i = 0; i <= 2; ++i) {
    ele_struct& e = b1.ele[i];
    e.branch = &b1;
    e.ix_branch = 1;
    e.key = i == 0 ? beginning_ele : drift;
    e.value[l] = i == 0 ? 0 : 1;
    e.value[p0c] = 1e9;
    e.value[p0c_start] = 1e9;
    e.s = i;
    e.s_start = i == 0 ? 0 : i - 1;
  }
  std::vector<coord_array_struct> orb_array(2);
  orb_array[0].orbit.resize(1);
  init_coord(orb_array[0].orbit[0], std::array<double, 6>{0, 1e-4, 0, 0, 0, 0}, &lat.ele[0], downstream_end,
             sim_utils::positron);
  int status = 0;
  twiss_and_track_all(lat, orb_array, &status);
  EXPECT_EQ(status, ok);
  EXPECT_EQ(orb_array[1].orbit[0].vec, orb_array[0].orbit[2].vec);
  EXPECT_NEAR(orb_array[1].orbit[2].vec[0], 4e-4, 1e-10);
  EXPECT_EQ(b1.ele[0].a.beta, lat.ele[2].a.beta);
  // The exact drift about px = 1e-4: dx/dpx = L/ps^3, ps^2 = 1 - px^2.
  const double m12 = 4.0 / std::pow(1 - 1e-8, 1.5);
  EXPECT_NEAR(b1.ele[2].a.beta, 10 + m12 * m12 / 10, 1e-12);
}

}  // namespace
