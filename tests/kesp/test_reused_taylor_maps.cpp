// A branch's equal elements share one Taylor map, made once and copied: the
// copy carries the spin map made with the orbital map, for each method that
// keeps a map, so the spin turns through every copy as through the first.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

using namespace kesp;

namespace {

// Pure dipoles of the magic radius, 0.5 m, no edge fields: on axis the spin
// turns a gamma theta against the orbit in each. Each pair is one tracking
// method and one matrix method; REF and MS, the two tracking methods with the
// matrix left at its default, give the spin their copies must give. TD comes
// first, so that no map of another element is there for it to take.
constexpr const char* reused_maps_lattice = R"(
B: sbend, l = 0.5, angle = 0.5 / 7.112, fringe_type = none, spin_fringe_on = F
REF: B, tracking_method = taylor
TT: B, tracking_method = taylor, mat6_calc_method = taylor
TV: B, tracking_method = taylor, mat6_calc_method = symp_lie_vok
TK: B, tracking_method = taylor, mat6_calc_method = tracking
TD: B, tracking_method = taylor, mat6_calc_method = mad
MT: B, tracking_method = symp_map, mat6_calc_method = taylor
MV: B, tracking_method = symp_map, mat6_calc_method = symp_lie_vok
MK: B, tracking_method = symp_map, mat6_calc_method = tracking
MS: B, tracking_method = symp_map
L: line = (TD, TD, REF, TT, TT, TT, TV, TV, TK, TK, MS, MS, MT, MT, MT, MV, MV, MK, MK)
use, L
)";

class ReusedTaylorMaps : public single_elements::fixture<ReusedTaylorMaps> {
 public:
  static constexpr const char* lattice_text = reused_maps_lattice;
  static constexpr const char* folder = "reused_taylor_maps";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
    // A missing map fails the test by name, not the executable.
    saved_stop_ = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
  }
  void TearDown() override {
    sim_utils::global_com.stop_on_error = saved_stop_;
    kesp_com.spin_tracking_on = false;
  }
  bool saved_stop_ = true;
  // The spin of an on-axis muon through e, spin along z at entry.
  static std::array<double, 3> spin_through(ele_struct& e) {
    coord_struct start, end;
    init_coord(start, std::array<double, 6>{}, &e, upstream_end, species());
    start.spin = {0, 0, 1};
    e.spin_tracking_method = tracking;
    track1(start, e, param(), end);
    EXPECT_EQ(end.state, alive) << e.name;
    return end.spin;
  }
  // Every element's maps dropped and the branch's matrices made again, as
  // after a change of the lattice.
  static void remake_matrices() {
    branch_struct& b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      kill_taylor(b.ele[i].taylor);
      kill_taylor(b.ele[i].spin_taylor);
      b.ele[i].bookkeeping_state.mat6 = stale_status;
    }
    bool err = true;
    lat_make_mat6(*lat_, -1, nullptr, 0, &err);
    EXPECT_FALSE(err);
  }
};

TEST_F(ReusedTaylorMaps, EveryCopyTurnsTheSpinAGammaThetaAsTheDefaultMatrixRun) {
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "first matrices" : "matrices made again");
    remake_matrices();
    for (const char* own : {"REF", "MS"}) {
      SCOPED_TRACE(own);
      const std::array<double, 3> ref = spin_through(ele(own));
      const double a_gamma_theta = a_gamma_at(ele(own)) * 0.5 / 7.112;
      // The map's spin on axis is vok's integration of a uniform field.
      EXPECT_NEAR(std::atan2(ref[0], ref[2]), -a_gamma_theta, 1e-9);
      EXPECT_NEAR(ref[1], 0, 1e-15);

      const std::vector<std::pair<std::string, int>> copies =
          own[0] == 'R' ? std::vector<std::pair<std::string, int>>{{"TT", 3}, {"TV", 2}, {"TK", 2}, {"TD", 2}}
                        : std::vector<std::pair<std::string, int>>{{"MS", 2}, {"MT", 3}, {"MV", 2}, {"MK", 2}};
      for (const auto& [name, n] : copies)
        for (int k = 1; k <= n; ++k) {
          ele_struct& e = ele(name, k);
          SCOPED_TRACE(name + " " + std::to_string(k));
          const std::array<double, 3> s = spin_through(e);
          ASSERT_TRUE(e.taylor[0].term.allocated);
          EXPECT_TRUE(e.spin_taylor[0].term.allocated);
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(s[i], ref[i], 1e-15) << "component " << i;
        }
    }
  }
}

// A quadrupole and a bend tracked by their second-order maps, each with every
// matrix method: the orbit is that of the map, whatever map the matrix keeps.
constexpr const char* mad_tracked_lattice = R"(
Q: quadrupole, l = 0.3, k1 = 2.5
D: sbend, l = 0.5, angle = 0.5 / 7.112, fringe_type = none
QT: Q, tracking_method = mad, mat6_calc_method = taylor
QV: Q, tracking_method = mad, mat6_calc_method = symp_lie_vok
QK: Q, tracking_method = mad, mat6_calc_method = tracking
QD: Q, tracking_method = mad, mat6_calc_method = mad
DT: D, tracking_method = mad, mat6_calc_method = taylor
DV: D, tracking_method = mad, mat6_calc_method = symp_lie_vok
DK: D, tracking_method = mad, mat6_calc_method = tracking
DD: D, tracking_method = mad, mat6_calc_method = mad
L: line = (QT, QV, QK, QD, DT, DV, DK, DD)
use, L
)";

class MadTrackedMaps : public single_elements::fixture<MadTrackedMaps> {
 public:
  static constexpr const char* lattice_text = mad_tracked_lattice;
  static constexpr const char* folder = "mad_tracked_maps";
};

TEST_F(MadTrackedMaps, EveryMatrixMethodLeavesTheOrbitToTheSecondOrderMap) {
  branch_struct& b = lat_->branch[0];
  for (int i = 1; i <= *b.n_ele_track; ++i) b.ele[i].bookkeeping_state.mat6 = stale_status;
  bool err = true;
  lat_make_mat6(*lat_, -1, nullptr, 0, &err);
  ASSERT_FALSE(err);

  // Far enough off axis that second- and third-order terms tell maps apart.
  const std::array<double, 6> vec = {2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3};
  for (const char* name : {"QT", "QV", "QK", "QD", "DT", "DV", "DK", "DD"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    mad_map_struct map;
    mad_energy_struct energy;
    bool map_err = true;
    make_mad_map(e, param(), energy, map, &map_err);
    ASSERT_FALSE(map_err);
    std::array<taylor_struct, 6> own;
    mad_map_to_taylor(map, energy, own);
    const std::array<double, 6> want = track_taylor(vec, own);

    coord_struct start, end;
    init_coord(start, vec, &e, upstream_end, species());
    track1(start, e, param(), end);
    ASSERT_EQ(end.state, alive);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], want[i], 1e-17) << "component " << i;
  }
}

}  // namespace
