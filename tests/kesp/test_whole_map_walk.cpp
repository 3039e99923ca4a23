// A walk along a line in short steps (the closed-orbit file's 1 cm walk, the
// optics at a point) through elements whose body is one map of the whole: a
// taylor and a match element, forward and reversed, a hybrid and a static
// matrix tracked linear. No step inside such an element has a map of its
// own; the walk takes the map once, at the step that reaches the exit, and
// ends where tracking each element whole ends, orbit, spin and optics.
// Before, every step applied the whole map (a match through its 1 cm steps
// took its map 40 times).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_between.hpp"
#include "kesp/code/twiss_decouple.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

using namespace kesp;

namespace {

// A second-order taylor map with a spin map, and a match that moves the
// orbit by 1 mm: each far from the identity, so that one map too many or too
// few is seen at 1e-3 or more.
const char* const lattice_text = R"(parameter[particle] = antimuon
parameter[p0c] = 3.094e9
parameter[geometry] = open
D: drift, l = 0.3
T: taylor, l = 0.5, {1: 0.002|}, {1: 1|1}, {1: 0.5|2}, {1: 30|11}, {2: 1|2}, {2: -0.2|1}, {3: 1|3}, {3: 0.4|4},
   {4: 1|4}, {4: -0.1|3}, {4: 5|13}, {5: 1|5}, {5: 0.2|1}, {6: 1|6}, {S1: 0.98|}, {SY: 0.2|}, {SX: 3|1}, {SZ: -2|3}
M: match, l = 0.4, beta_a0 = 1, beta_b0 = 1, beta_a1 = 2, beta_b1 = 3, dphi_a = 0.3, dphi_b = 0.2, x1 = 1e-3, py1 = -2e-4
Q: quadrupole, l = 0.3, k1 = 2, tracking_method = linear
H: drift, l = 0.4
L: line = (D, T, D, --T, D, M, D, --M, D, Q, D, H, D)
use, L
)";

class WholeMapWalk : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    spin_was_on_ = kesp_com.spin_tracking_on;
    kesp_com.spin_tracking_on = true;
    const std::string file = test_support::temp_path("whole_map_walk.lat");
    std::ofstream(file) << lattice_text;
    bool err = true;
    kesp_parser(file, lat, false, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    ASSERT_EQ(lat.n_ele_track, 14);
    ASSERT_EQ(lat.ele[8].orientation, -1);
    ASSERT_EQ(lat.ele[4].orientation, -1);
    // The quadrupole's matrix as a program sets it, kept as it is.
    ele_struct& q = lat.ele[10];
    ASSERT_EQ(q.key, quadrupole);
    make_mat6(q, lat.param);
    q.mat6_calc_method = static_k;
    // A hybrid as a program makes it of what lies there, its matrix set:
    // a drift with a kick and an offset.
    ele_struct& h = lat.ele[12];
    h.key = hybrid;
    h.tracking_method = linear;
    h.mat6_calc_method = static_k;
    h.mat6 = {};
    for (int i = 0; i < 6; ++i) h.mat6[i][i] = 1;
    h.mat6[0][1] = h.mat6[2][3] = 0.4;
    h.mat6[1][0] = -0.7;
    h.vec0 = {-1e-3, 0, 0, 3e-4, 0, 0};
    init_coord(start, std::array<double, 6>{1e-3, 2e-3, 5e-4, -1e-3, 1e-4, 1e-3}, &lat.ele[0], downstream_end);
    start.spin = {0.6, 0.0, 0.8};
  }
  void TearDown() override {
    deallocate_lat_pointers(lat);
    kesp_com.spin_tracking_on = spin_was_on_;
    MessageCapture::TearDown();
  }
  // Each element whole, up to and including element `last`.
  coord_struct whole_to(int last) {
    coord_struct orb = start;
    for (int i = 1; i <= last; ++i) track1(orb, lat.ele[i], lat.param, orb);
    return orb;
  }
  // 1 cm steps from 0 to s, the last one shorter.
  coord_struct walk_to(double s) {
    coord_struct orb = start, next;
    for (int k = 0; 0.01 * k < s - 1e-12; ++k) {
      track_from_s_to_s(lat, 0.01 * k, std::min(0.01 * (k + 1), s), orb, next);
      orb = next;
    }
    return orb;
  }
  static void expect_same(const coord_struct& a, const coord_struct& b, const std::string& what) {
    // Rounding alone: the drifts walked in steps round differently.
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-15) << what << " coordinate " << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.spin[i], b.spin[i], 1e-14) << what << " spin " << i;
    EXPECT_EQ(a.state, alive) << what;
  }
  lat_struct lat;
  coord_struct start;
  bool spin_was_on_ = false;
};

TEST_F(WholeMapWalk, TheWalkMeetsTheWholeMapsAtEachExitAndTheEntranceInside) {
  // The maps move the orbit and turn the spin by far more than compared.
  const coord_struct through_t = whole_to(2);
  const coord_struct before_t = whole_to(1);
  EXPECT_GT(std::abs(through_t.vec[0] - before_t.vec[0]), 1e-3);
  EXPECT_GT(std::abs(through_t.spin[0] - before_t.spin[0]), 0.1);

  for (int i = 1; i <= lat.n_ele_track; ++i) {
    const ele_struct& e = lat.ele[i];
    const std::string name = e.name + " (element " + std::to_string(i) + ")";
    expect_same(walk_to(e.s), whole_to(i), "exit of " + name);
    // Inside, before the exit, the orbit and spin are those of the entrance.
    if (e.key == taylor || e.key == match || e.key == hybrid || e.mat6_calc_method == static_k) {
      expect_same(walk_to(e.s_start + 0.27 * e.value[l]), whole_to(i - 1), "inside " + name);
      expect_same(walk_to(e.s - 0.004), whole_to(i - 1), "just before the exit of " + name);
    }
  }
}

TEST_F(WholeMapWalk, TheOpticsWalkMeetsTheWholeElementsPropagation) {
  ele_struct& e0 = lat.ele[0];
  e0.a.beta = 7;
  e0.a.alpha = -0.8;
  e0.b.beta = 4;
  e0.b.alpha = 0.3;
  e0.a.gamma = (1 + e0.a.alpha * e0.a.alpha) / e0.a.beta;
  e0.b.gamma = (1 + e0.b.alpha * e0.b.alpha) / e0.b.beta;
  kesp_com.spin_tracking_on = false;
  start.spin = {};

  // Whole elements: each matrix about the orbit, each tracked by its own
  // method, the optics carried on.
  std::vector<ele_struct> whole(static_cast<std::size_t>(lat.n_ele_track) + 1);
  std::vector<coord_struct> exit_orb(whole.size());
  ele_equal_ele(whole[0], e0);
  coord_struct orb = start;
  for (int i = 1; i <= lat.n_ele_track; ++i) {
    ele_struct& e = whole[static_cast<std::size_t>(i)];
    ele_equal_ele(e, lat.ele[i]);
    bool err = true;
    const coord_struct in = orb;
    make_mat6(e, lat.param, &in, nullptr, &err);
    ASSERT_FALSE(err) << e.name;
    track1(in, e, lat.param, orb);
    twiss_propagate1(whole[static_cast<std::size_t>(i - 1)], e, &err);
    ASSERT_FALSE(err) << e.name;
    exit_orb[static_cast<std::size_t>(i)] = orb;
  }

  // The walk, as the floor and optics steps take it.
  branch_struct& branch = lat.branch[0];
  ele_struct at, next;
  ele_equal_ele(at, e0);
  coord_struct walk = start, walk_next;
  walk.s = 0;
  const double s_end = lat.ele[lat.n_ele_track].s;
  for (int k = 1; 0.01 * (k - 1) < s_end - 1e-12; ++k) {
    bool err = true;
    twiss_and_track_from_s_to_s(branch, walk, std::min(0.01 * k, s_end), walk_next, &at, &next, &err);
    ASSERT_FALSE(err) << "step " << k << "\n" << captured();
    walk = walk_next;
    ele_equal_ele(at, next);
    for (int i = 1; i <= lat.n_ele_track; ++i) {
      const ele_struct& w = whole[static_cast<std::size_t>(i)];
      if (std::abs(w.s - 0.01 * k) > 1e-9) continue;
      for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(walk.vec[j], exit_orb[static_cast<std::size_t>(i)].vec[j], 1e-15) << w.name << " at " << i;
      EXPECT_NEAR(at.a.beta, w.a.beta, 1e-12 * w.a.beta) << w.name << " at " << i;
      EXPECT_NEAR(at.a.alpha, w.a.alpha, 1e-12 * (1 + std::abs(w.a.alpha))) << w.name << " at " << i;
      EXPECT_NEAR(at.a.phi, w.a.phi, 1e-12) << w.name << " at " << i;
      EXPECT_NEAR(at.b.beta, w.b.beta, 1e-12 * w.b.beta) << w.name << " at " << i;
      EXPECT_NEAR(at.b.alpha, w.b.alpha, 1e-12 * (1 + std::abs(w.b.alpha))) << w.name << " at " << i;
      EXPECT_NEAR(at.b.phi, w.b.phi, 1e-12) << w.name << " at " << i;
    }
  }
  EXPECT_NEAR(at.a.beta, whole.back().a.beta, 1e-12 * whole.back().a.beta);
  EXPECT_NEAR(at.b.phi, whole.back().b.phi, 1e-12);
  for (auto& e : whole) deallocate_ele_pointers(e);
  deallocate_ele_pointers(at);
  deallocate_ele_pointers(next);
}

// A marker placed inside a taylor or match element, or an element laid over
// one, would cut it or make it a slave: the read refuses, naming the element,
// its kind, and the placement's file and line.
TEST_F(WholeMapWalk, APlacementThatWouldCutAWholeMapIsRefusedAtTheRead) {
  struct placement {
    const char* super;
    const char* ref;
    const char* kind;
  };
  int n = 0;
  for (const placement& p : {placement{"MK: marker", "T", "Taylor"}, placement{"MK: marker", "M", "Match"},
                             placement{"MK: quadrupole, l = 0.1", "T", "Taylor"},
                             placement{"MK: quadrupole, l = 0.6", "D", "Taylor"}}) {
    const std::string file = test_support::temp_path("placed_" + std::to_string(++n) + ".lat");
    std::ofstream(file) << "parameter[particle] = antimuon\nparameter[p0c] = 3.094e9\nparameter[geometry] = open\n"
                           "D: drift, l = 0.3\nT: taylor, l = 0.5, {1: 0.002|}\n"
                           "M: match, l = 0.4, beta_a0 = 1, beta_b0 = 1, beta_a1 = 2, beta_b1 = 3\n"
                        << p.super << ", superimpose, ref = " << p.ref << ", ref_origin = beginning, offset = 0.2\n"
                        << "L: line = (D, T, D, M, D)\nuse, L\n";
    lat_struct placed;
    bool err = false;
    sim_utils::out_io_buffer_reset();
    kesp_parser(file, placed, false, nullptr, "", &err);
    EXPECT_TRUE(err) << p.super << " on " << p.ref;
    const std::string text = captured();
    EXPECT_NE(text.find("SUPERIMPOSE OF: MK"), std::string::npos) << text;
    EXPECT_NE(text.find(std::string("FALLS ON ") + p.kind + " ELEMENT: " + (p.ref == std::string("M") ? "M" : "T")),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("ELEMENT DEFINED IN FILE: " + file), std::string::npos) << text;
    EXPECT_NE(text.find("AT LINE: 7"), std::string::npos) << text;
    deallocate_lat_pointers(placed);
  }
}

}  // namespace
