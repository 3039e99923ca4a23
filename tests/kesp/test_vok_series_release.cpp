// Every kesp call that works through the Taylor library's series gives back
// what it took: called again and again it leaves as many series vectors in
// the library's stores as its first call left. A call that kept one vector
// each time would end a long run (a scan, many turns or muons) on the
// store's fixed number of vectors.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/dabnew.hpp"

namespace {

using namespace kesp;

std::pair<int, int> vectors_in_use() {
  int real = 0, complex = 0;
  vok::dabnew::count_da(real);
  vok::c_dabnew::c_count_da(complex);
  return {real, complex};
}

struct release_case {
  std::string name;
  std::function<void(lat_struct&)> call;
};

branch_struct& ring_of(lat_struct& lat) { return lat.branch[0]; }

std::array<taylor_struct, 6> one_turn(lat_struct& lat) {
  std::array<taylor_struct, 6> m;
  vok_one_turn_map_at_ele(ring_of(lat).ele[3], m);
  return m;
}

// Each element of the ring tracked alone by `method` from an orbit off the
// axis and off momentum, with spin.
void track_each(lat_struct& lat, int method) {
  branch_struct& b = ring_of(lat);
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    ele_struct& e = b.ele[i];
    const int own = e.tracking_method;
    e.tracking_method = method;
    coord_struct start, end;
    init_coord(start, std::array<double, 6>{1e-3, 0, 1e-3, 0, 0, 1e-3}, &e, upstream_end);
    start.spin = {0, 0, 1};
    track1(start, e, *b.param, end);
    e.tracking_method = own;
    EXPECT_EQ(end.state, alive) << e.name;
  }
}

void mat6_each(lat_struct& lat, int method) {
  branch_struct& b = ring_of(lat);
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    ele_struct& e = b.ele[i];
    const int own = e.mat6_calc_method;
    e.mat6_calc_method = method;
    kill_taylor(e.taylor);
    make_mat6(e, *b.param);
    e.mat6_calc_method = own;
  }
}

// A second ring parsed, laid out, tracked by its maps and released.
void whole_ring_life() {
  lat_struct other;
  const std::string file = test_support::temp_path("released_ring.lat");
  std::ofstream(file) << vok_bridge_ring::lattice_text();
  bool err = true;
  kesp_parser(file, other, false, nullptr, "", &err);
  ASSERT_FALSE(err);
  lat_to_vok_layout(other);
  track_each(other, symp_map);
  kill_vok_layouts(other);
  deallocate_lat_pointers(other);
}

std::vector<release_case> cases() {
  return {
      {"Layout", [](lat_struct& lat) { lat_to_vok_layout(lat); }},
      {"LayoutKilledAndMadeAgain",
       [](lat_struct& lat) {
         kill_vok_layouts(lat);
         lat_to_vok_layout(lat);
       }},
      {"ElementMap",
       [](lat_struct& lat) {
         std::array<taylor_struct, 6> orbital;
         std::array<taylor_struct, 4> spin;
         ele_to_taylor(ring_of(lat).ele[1], *ring_of(lat).param, nullptr, std::nullopt, &orbital, &spin);
       }},
      {"OneTurnMapWithSpin",
       [](lat_struct& lat) {
         std::array<taylor_struct, 6> m;
         std::array<taylor_struct, 4> q;
         vok_one_turn_map_at_ele(ring_of(lat).ele[3], m, &q);
       }},
      {"RealNormalForm",
       [](lat_struct& lat) {
         std::array<taylor_struct, 6> dhdj, a, ai;
         normal_form_taylors(one_turn(lat), false, &dhdj, &a, &ai);
       }},
      {"ComplexNormalForm",
       [](lat_struct& lat) {
         std::array<complex_taylor_struct, 6> f, l;
         std::array<taylor_struct, 6> a, ai;
         normal_form_complex_taylors(one_turn(lat), false, &f, &l, &a, &ai);
       }},
      {"DrivingTerms",
       [](lat_struct& lat) {
         vok_normal_form_struct nf;
         nf.one_turn_map = one_turn(lat);
         nf.rd_term.v = {{"300000", {}}, {"102000", {}}};
         nf.rd_term.allocated = true;
         normal_form_rd_terms(nf, false);
       }},
      {"MapInverseAndConcatenation",
       [](lat_struct& lat) {
         const std::array<taylor_struct, 6> m = one_turn(lat);
         std::array<taylor_struct, 6> inv, both;
         taylor_inverse(m, inv);
         concat_taylor(m, inv, both);
       }},
      {"LinearMaps",
       [](lat_struct& lat) {
         vok_one_turn_mat_and_closed_orbit_calc(ring_of(lat), true);
         vok_transfer_mat_and_closed_orbit_calc(ring_of(lat), true);
       }},
      {"LayoutTrackingAndClosedOrbit",
       [](lat_struct& lat) {
         branch_struct& b = ring_of(lat);
         std::vector<coord_struct> orbit, closed;
         reallocate_coord_n(orbit, *b.n_ele_max);
         init_coord1(orbit[0], {1e-3, 0, 1e-3, 0, 0, 1e-3}, &b.ele[0], downstream_end);
         vok_track_all(b, orbit);
         vok_closed_orbit_calc(b, closed);
       }},
      {"TrackingByTaylor", [](lat_struct& lat) { track_each(lat, taylor); }},
      {"TrackingBySympLieVok", [](lat_struct& lat) { track_each(lat, symp_lie_vok); }},
      {"TrackingBySympMap", [](lat_struct& lat) { track_each(lat, symp_map); }},
      {"MatricesByTaylorAndSympLieVok",
       [](lat_struct& lat) {
         mat6_each(lat, taylor);
         mat6_each(lat, symp_lie_vok);
       }},
      {"TwissByTaylorMaps",
       [](lat_struct& lat) {
         branch_struct& b = ring_of(lat);
         for (int i = 1; i <= *b.n_ele_track; ++i) {
           b.ele[i].mat6_calc_method = taylor;
           kill_taylor(b.ele[i].taylor);
         }
         lat_make_mat6(lat);
         twiss_propagate_all(lat);
       }},
      {"AnotherEnergyAndBack",
       [](lat_struct& lat) {
         const double e = ring_of(lat).ele[0].value[e_tot];
         set_vok(1.001 * e, sim_utils::antimuon);
         track_each(lat, taylor);
         set_vok(e, sim_utils::antimuon);
       }},
      {"AnotherSpeciesAndBack",
       [](lat_struct& lat) {
         const double e = ring_of(lat).ele[0].value[e_tot];
         set_vok(e, sim_utils::proton);
         set_vok(e, sim_utils::antimuon);
         track_each(lat, symp_lie_vok);
       }},
      {"AnotherOrderAndBack",
       [](lat_struct& lat) {
         const int order = vok_com.order_in_force;
         set_vok(std::nullopt, std::nullopt, order + 1);
         track_each(lat, symp_map);
         set_vok(std::nullopt, std::nullopt, order);
       }},
      {"WholeRingParsedTrackedAndReleased", [](lat_struct&) { whole_ring_life(); }},
  };
}

// The ring with its layout, as the calls on layouts need it.
class VokSeriesRelease : public vok_bridge_ring::VokBridgeRing, public testing::WithParamInterface<release_case> {
 protected:
  void SetUp() override {
    VokBridgeRing::SetUp();
    if (!HasFatalFailure()) lat_to_vok_layout(lat);
  }
};

// The first call may leave what it keeps for good (maps an element holds, the
// library's work records); four more leave nothing more, with spin tracking
// and without.
TEST_P(VokSeriesRelease, RepeatedCallsKeepNoMoreSeries) {
  for (const bool spin : {false, true}) {
    kesp_com.spin_tracking_on = spin;
    GetParam().call(lat);
    const std::pair<int, int> kept = vectors_in_use();
    for (int repeat = 1; repeat <= 4; ++repeat) {
      GetParam().call(lat);
      const std::pair<int, int> now = vectors_in_use();
      EXPECT_EQ(now.first, kept.first) << "real series after call " << repeat + 1 << ", spin " << spin;
      EXPECT_EQ(now.second, kept.second) << "complex series after call " << repeat + 1 << ", spin " << spin;
    }
  }
  EXPECT_TRUE(vok::precision_constants::stable_da);
}

INSTANTIATE_TEST_SUITE_P(EveryCall, VokSeriesRelease, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<release_case>& info) { return info.param.name; });

}  // namespace
