// Taylor and Match elements as fibres carrying their map as tree maps, and
// particles the bridge cannot hand to vok: without a map, or without vok
// coordinates (pz <= -1).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/interface/vok_interface_fibre.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "tests/kesp/tracking_fixtures.hpp"
#include "tests/kesp/vok_bridge_fibre_fixture.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace {

using namespace kesp;
using vok_bridge::element;
using map6 = std::array<taylor_struct, 6>;

const std::array<double, 6> start_vec = {1e-3, -2e-4, 5e-4, 0, 0, 1e-3};

coord_struct particle(const std::array<double, 6>& v, int direction = 1) {
  coord_struct c = tracking_test::make_particle(sim_utils::antimuon, vok_compare::p0c, v);
  c.direction = direction;
  return c;
}

coord_struct track(ele_struct& e, int method, const std::array<double, 6>& v) {
  e.tracking_method = method;
  coord_struct end;
  track1(particle(v), e, vok_compare::muon_param(), end);
  return end;
}

// A second-order map, not symplectic (the tree maps are evaluated as they
// stand), with every coordinate feeding the longitudinal pair.
ele_struct taylor_element() {
  ele_struct e = element(taylor, 0.0);
  e.name = "T1";
  taylor_make_unit(e.taylor);
  add_taylor_term(e.taylor[0], 0.8, {0, 1, 0, 0, 0, 0});
  add_taylor_term(e.taylor[0], 0.05, {2, 0, 0, 0, 0, 0});
  add_taylor_term(e.taylor[0], -0.02, {1, 0, 1, 0, 0, 0});
  add_taylor_term(e.taylor[1], -0.3, {1, 0, 0, 0, 0, 0});
  add_taylor_term(e.taylor[1], 0.1, {0, 0, 0, 0, 0, 1});
  add_taylor_term(e.taylor[2], 0.8, {0, 0, 0, 1, 0, 0});
  add_taylor_term(e.taylor[3], 0.2, {0, 0, 1, 0, 0, 0});
  add_taylor_term(e.taylor[3], 0.03, {1, 0, 1, 0, 0, 0});
  add_taylor_term(e.taylor[4], 0.4, {0, 2, 0, 0, 0, 0});
  add_taylor_term(e.taylor[4], 0.01, {0, 0, 0, 0, 0, 1});
  add_taylor_term(e.taylor[4], 2e-6, {0, 0, 0, 0, 0, 0});
  add_taylor_term(e.taylor[5], 1e-5, {0, 0, 0, 0, 0, 0});
  return e;
}

// A linear map with an offset: mat6 and vec0 of a Match element.
ele_struct match_element() {
  ele_struct e = element(match, 0.0);
  e.name = "Match1";
  e.ix_ele = 23;
  for (int i = 0; i < 6; ++i) e.mat6[i][i] = 1;
  e.mat6[0][1] = 2.5;
  e.mat6[1][0] = -0.1;
  e.mat6[2][3] = 1.5;
  e.mat6[3][2] = 0.2;
  e.mat6[4][5] = 0.3;
  e.mat6[4][0] = 0.05;
  e.vec0 = {1e-4, -2e-5, 0, 3e-5, 1e-5, 0};
  return e;
}

double largest_difference(const std::array<double, 6>& a, const std::array<double, 6>& b) {
  double worst = 0;
  for (int i = 0; i < 6; ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  return worst;
}

TEST(VokBridgeTrees, TaylorAndMatchElementsTrackAsTheirMaps) {
  VOK_CHILD({
    vok_bridge::set_up_vok(6);
    for (bool is_match : {false, true}) {
      SCOPED_TRACE(is_match ? "match" : "taylor");
      for (const std::array<double, 6>& v : {start_vec, std::array<double, 6>{-2e-3, 1e-3, 0, -4e-4, 2e-3, -3e-3}}) {
        ele_struct a = is_match ? match_element() : taylor_element();
        ele_struct b = is_match ? match_element() : taylor_element();
        const coord_struct by_map = track(a, kesp::taylor, v);
        const coord_struct by_vok = track(b, symp_lie_vok, v);
        ASSERT_EQ(by_vok.state, alive);
        EXPECT_LT(largest_difference(by_vok.vec, by_map.vec), 1e-12)
            << testing::PrintToString(by_vok.vec) << "\n" << testing::PrintToString(by_map.vec);
        // the map moved the particle: not a unit map
        EXPECT_GT(largest_difference(by_map.vec, v), 1e-5);
      }
    }
  });
}

// The spin quaternion depends on every coordinate, z and pz included: it
// must reach the tree maps in vok's variables, as the orbit does.
TEST(VokBridgeTrees, TaylorElementTurnsTheSpinAsItsSpinMap) {
  VOK_CHILD({
    vok_bridge::set_up_vok(6);
    kesp_com.spin_tracking_on = true;
    const std::array<double, 6> v = {-2e-3, 1e-3, 5e-4, -4e-4, 2e-3, -3e-3};
    std::array<coord_struct, 2> end;
    for (int m = 0; m < 2; ++m) {
      ele_struct e = taylor_element();
      add_taylor_term(e.spin_taylor[0], 0.98, {0, 0, 0, 0, 0, 0});
      add_taylor_term(e.spin_taylor[0], 0.5, {0, 0, 0, 0, 0, 1});
      add_taylor_term(e.spin_taylor[1], 3.0, {0, 0, 1, 0, 0, 0});
      add_taylor_term(e.spin_taylor[2], 0.2, {0, 0, 0, 0, 0, 0});
      add_taylor_term(e.spin_taylor[2], 5.0, {1, 0, 0, 0, 0, 0});
      add_taylor_term(e.spin_taylor[2], 40.0, {0, 0, 0, 0, 1, 0});
      add_taylor_term(e.spin_taylor[3], -2.0, {0, 1, 0, 0, 0, 0});
      add_taylor_term(e.spin_taylor[3], 7.0, {0, 0, 0, 0, 1, 1});
      e.tracking_method = m == 0 ? kesp::taylor : symp_lie_vok;
      e.spin_tracking_method = m == 0 ? tracking : symp_lie_vok;
      coord_struct start = particle(v);
      start.spin = {0.6, 0, 0.8};
      track1(start, e, vok_compare::muon_param(), end[m]);
    }
    ASSERT_EQ(end[1].state, alive);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(end[1].spin[i], end[0].spin[i], 1e-12) << i;
    // turned by about 0.4 rad about y
    EXPECT_GT(std::fabs(end[0].spin[0] - 0.6), 0.1);
  });
}

// The trees of the fibre's direction only; the name from the element's name
// and index.
TEST(VokBridgeTrees, DirectionChoosesTheTreesAndTheFileName) {
  VOK_CHILD({
    vok_bridge::set_up_vok(4);
    for (int dir : {1, -1}) {
      SCOPED_TRACE(dir);
      ele_struct m = match_element();
      ASSERT_FALSE(m.taylor[0].term.allocated);
      const coord_struct p = particle(start_vec, dir);
      vok::fibre* f = nullptr;
      ele_to_fibre(m, f, vok_compare::muon_param(), true, std::nullopt, std::nullopt, false, &p);
      ASSERT_NE(f, nullptr);
      // a Match element gets its map first
      EXPECT_TRUE(m.taylor[0].term.allocated);
      EXPECT_EQ(*f->dir, dir);
      const vok::element& mag = *f->mag;
      const vok::elementp& magp = *f->magp;
      const bool fwd = dir == 1;
      EXPECT_EQ(mag.forward.allocated, fwd);
      EXPECT_EQ(mag.backward.allocated, !fwd);
      EXPECT_EQ(mag.usef, fwd);
      EXPECT_EQ(mag.do1f, fwd);
      EXPECT_EQ(mag.useb, !fwd);
      EXPECT_EQ(mag.do1b, !fwd);
      EXPECT_EQ(magp.forward.allocated, fwd);
      EXPECT_EQ(magp.backward.allocated, !fwd);
      EXPECT_EQ(magp.usef, fwd);
      EXPECT_EQ(magp.useb, !fwd);
      EXPECT_EQ(magp.do1f, fwd);
      EXPECT_EQ(magp.do1b, !fwd);
      EXPECT_EQ(fwd ? mag.filef : mag.fileb, "match1_23.txf");
      EXPECT_EQ(fwd ? mag.fileb : mag.filef, "");
      const auto& trees = fwd ? mag.forward : mag.backward;
      const auto& treesp = fwd ? magp.forward : magp.backward;
      ASSERT_EQ(trees.v.size(), 3u);
      ASSERT_EQ(treesp.v.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(treesp.v[i].coef.v, trees.v[i].coef.v) << i;
        EXPECT_EQ(treesp.v[i].entry_orbit, trees.v[i].entry_orbit) << i;
        EXPECT_EQ(treesp.v[i].exit_orbit_2, trees.v[i].exit_orbit_2) << i;
      }
      // the exit orbit of the map about the origin is vec0 (x and px here)
      EXPECT_NEAR(trees.v[0].exit_orbit_2[0], 1e-4, 1e-17);
      EXPECT_NEAR(trees.v[0].exit_orbit_1[1], -2e-5, 1e-17);
      EXPECT_EQ(trees.v[0].linear_matrix[3][3], 1.0);
      EXPECT_EQ(trees.v[0].linear_matrix[3][2], 0.0);
      EXPECT_EQ(trees.v[0].beta_ref, *f->beta0);
    }
  });
}

TEST(VokBridgeTrees, TaylorElementWithoutAMapIsRefused) {
  VOK_CHILD({
    vok_bridge::set_up_vok(4);
    vok_bridge::capture_messages();
    ele_struct t = taylor_element();
    kill_taylor(t.taylor);
    vok::fibre* f = nullptr;
    ele_to_fibre(t, f, vok_compare::muon_param(), true);
    EXPECT_EQ(f, nullptr);
    EXPECT_NE(vok_bridge::captured().find("TAYLOR ELEMENT WITHOUT A TAYLOR MAP: T1"), std::string::npos)
        << vok_bridge::captured();
  });
}

// ------------------------------------------------ particles vok cannot take

// The element's map cannot be made: the particle is lost, not tracked
// through an empty map to the origin.
TEST(VokBridgeTrees, TaylorTrackingWithoutAMapLosesTheParticle) {
  VOK_CHILD({
    vok_bridge::set_up_vok(4);
    vok_bridge::capture_messages();
    ele_struct cavity = element(rfcavity, 0.5);
    cavity.value[rf_frequency] = 0;
    cavity.value[voltage] = 1e6;
    const coord_struct end = track(cavity, kesp::taylor, start_vec);
    EXPECT_EQ(end.state, lost);
    EXPECT_NE(vok_bridge::captured().find("RF FREQUENCY IS ZERO FOR: E1"), std::string::npos)
        << vok_bridge::captured();
  });
}

// track1 loses most such particles before any method; a direct caller of
// the method meets the bridge's own guard.
TEST(VokBridgeTrees, ParticleWithoutVokCoordinatesIsLostInSympLieVok) {
  VOK_CHILD({
    vok_bridge::set_up_vok(4, true);
    for (double pz : {-1.0, -1.2, -2.5, std::nan("")}) {
      ele_struct d = element(drift, 1.0);
      std::array<double, 6> v = start_vec;
      v[5] = pz;
      coord_struct start = particle(v);
      start.state = alive;
      coord_struct end;
      track1_symp_lie_vok(start, d, vok_compare::muon_param(), end);
      EXPECT_EQ(end.state, lost) << pz;
      EXPECT_TRUE(vok::precision_constants::check_stable);
    }
    // the next particle goes through
    ele_struct d = element(drift, 1.0);
    coord_struct end;
    track1_symp_lie_vok(particle(start_vec), d, vok_compare::muon_param(), end);
    EXPECT_EQ(end.state, alive);
    EXPECT_NEAR(end.vec[0], 1e-3 - 2e-4 / std::sqrt((1 + 1e-3) * (1 + 1e-3) - 4e-8), 1e-15);
  });
}

TEST(VokBridgeTrees, MapAboutAnOrbitWithoutVokCoordinatesIsReported) {
  VOK_CHILD({
    vok_bridge::set_up_vok(4);
    vok_bridge::capture_messages();
    ele_struct d = element(drift, 1.0);
    ele_to_taylor(d, vok_compare::muon_param());
    const map6 before = d.taylor;
    coord_struct orb0 = particle({0, 0, 0, 0, 0, -1.3});
    ele_to_taylor(d, vok_compare::muon_param(), &orb0);
    EXPECT_NE(vok_bridge::captured().find("PARTICLE LOST IN VOK WHILE MAKING THE TAYLOR MAP OF: E1"),
              std::string::npos)
        << vok_bridge::captured();
    EXPECT_EQ(d.taylor, before);
    EXPECT_TRUE(vok::precision_constants::check_stable);
  });
}

}  // namespace

namespace {

using vok_bridge_ring::VokBridgeRing;

TEST_F(VokBridgeRing, StartWithoutVokCoordinatesIsLostAtTheFirstElement) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  std::vector<coord_struct> orbit;
  reallocate_coord_n(orbit, *b.n_ele_max);
  init_coord1(orbit[0], {1e-3, 0, 0, 0, 0, 0}, &b.ele[0], downstream_end);
  // no transverse momentum: kesp's entrance check lets pz = -1 through
  orbit[0].vec[5] = -1;
  orbit[2].vec = {7, 7, 7, 7, 7, 7};
  int state = 0;
  bool err = false;
  vok_track_all(b, orbit, &state, &err);
  EXPECT_TRUE(err);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(orbit[1].state, lost);
  EXPECT_EQ(orbit[2].vec[0], 7.0);  // untouched after the loss
  EXPECT_TRUE(vok::precision_constants::check_stable);
}

}  // namespace
