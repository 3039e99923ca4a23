// Lattices as layouts of the Taylor tracking library: the two universes of
// the ring, tracking and closed orbit through them against kesp's own
// tracking, the linear maps against kesp's matrices, the fibre refresh in
// both directions and the layout utilities.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "record_io/format.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_bookkeeper.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "kesp/interface/vok_interface_maps.hpp"
#include "kesp/interface/vok_normal.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/s_fitting_resplit.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

using namespace kesp;
using vok_bridge_ring::VokBridgeRing;
using vok_bridge_ring::faced_ring_text;
using vok_bridge_ring::layout_turn;

// A start small enough that kesp's standard combined-function bend, exact
// only to first order in the body, and vok's exact bend agree to 1e-9 round
// the ring (at 1e-4 they part by 7e-9 in z).
constexpr std::array<double, 6> start_vec = {3e-5, -6e-6, 1.5e-5, 0, 0, 5e-6};

double real_of(const vok::polymorphic_taylor::real_8& x) {
  double r = 0;
  vok::polymorphic_taylor::realequal(r, x);
  return r;
}

mat6_t product(const mat6_t& a, const mat6_t& b) {
  mat6_t c{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int k = 0; k < 6; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

double max_difference(const mat6_t& a, const mat6_t& b) {
  double worst = 0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) worst = std::max(worst, std::fabs(a[i][j] - b[i][j]));
  return worst;
}

// The product of the elements' matrices from the exit of element 0, each
// made by lat_make_mat6; false when it fails.
bool tracked_one_turn(lat_struct& l, mat6_t& one_turn) {
  bool err = true;
  lat_make_mat6(l, -1, nullptr, 0, &err);
  if (err) return false;
  one_turn = {};
  for (int i = 0; i < 6; ++i) one_turn[i][i] = 1;
  const branch_struct& b = l.branch[0];
  for (int i = 1; i <= *b.n_ele_track; ++i) one_turn = product(b.ele[i].mat6, one_turn);
  return true;
}

// ------------------------------------------------------------ the layouts

TEST_F(VokBridgeRing, FixtureIsTheSixteenBendRing) {
  const branch_struct& b = ring();
  int bends = 0;
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    const ele_struct& e = b.ele[i];
    if (e.key != sbend) continue;
    ++bends;
    EXPECT_NEAR(e.value[l], 2.792876, 5e-7);
    EXPECT_NEAR(e.value[angle], 2 * std::numbers::pi / 16, 1e-15);
    EXPECT_NEAR(e.value[k1], -2.135208e-3, 5e-10);
    EXPECT_EQ(e.value[integrator_order], 6);
    EXPECT_EQ(e.value[ds_step], 0.1);
  }
  EXPECT_EQ(bends, 16);
  EXPECT_EQ(b.param->particle, sim_utils::antimuon);
  EXPECT_EQ(b.ele[0].value[p0c], 3094349662.748);
}

TEST_F(VokBridgeRing, RingGetsOneClosedLayoutInEachUniverse) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  const int n = *b.n_ele_track + 1;
  ASSERT_EQ(b.vok.layouts.size(), 1u);
  const vok::layout& u = *b.vok.layouts[0];
  ASSERT_NE(b.vok.m_t_layout, nullptr);
  const vok::layout& t = *b.vok.m_t_layout;
  EXPECT_EQ(u.name.value_or(""), "m_u Kesp branch:   0");
  EXPECT_EQ(t.name.value_or(""), "m_t Kesp branch:   0");
  EXPECT_EQ(u.n.value_or(0), n);
  EXPECT_EQ(t.n.value_or(0), n);
  EXPECT_TRUE(u.closed.value_or(false));
  EXPECT_TRUE(t.closed.value_or(false));
  EXPECT_EQ(t.end->next, t.start);
  EXPECT_EQ(u.end->next, u.start);

  int bends = 0;
  for (int i = 0; i <= *b.n_ele_track; ++i) {
    const ele_struct& e = b.ele[i];
    ASSERT_NE(e.vok_fibre, nullptr) << i;
    EXPECT_TRUE(e.vok_fibre->parent_layout == &t) << i;
    // A pointer fibre shares the magnet of its fibre in m_u.
    ASSERT_NE(e.vok_fibre->mag->parent_fibre, nullptr) << i;
    EXPECT_TRUE(e.vok_fibre->mag->parent_fibre->parent_layout == &u) << i;
    EXPECT_EQ(e.bookkeeping_state.vok, ok_status) << i;
    EXPECT_EQ(*e.vok_fibre->dir, 1) << i;
    EXPECT_EQ(*e.vok_fibre->charge, 1.0) << i;
    if (e.key == sbend) ++bends;
  }
  EXPECT_EQ(bends, vok_bridge_ring::n_bends);
  EXPECT_EQ(b.param->bookkeeping_state.vok, ok_status);
  EXPECT_TRUE(lat.vok_hard_edge_drifts == kesp_com.use_hard_edge_drifts);
}

TEST_F(VokBridgeRing, ReferenceFibreBeginsWhereTheElementEnds) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  EXPECT_EQ(pointer_to_vok_ref_fibre(b.ele[0]), b.ele[1].vok_fibre);
  EXPECT_EQ(pointer_to_vok_ref_fibre(b.ele[3]), b.ele[4].vok_fibre);
  EXPECT_EQ(pointer_to_vok_ref_fibre(b.ele[*b.n_ele_track]), b.ele[0].vok_fibre);
}

TEST_F(VokBridgeRing, TypeLayoutListsTheRingOrWarns) {
  lat_to_vok_layout(lat);
  testing::internal::CaptureStdout();
  type_vok_layout(*ring().vok.m_t_layout);
  const std::string listed = testing::internal::GetCapturedStdout();
  EXPECT_NE(listed.find("Name:         m_t Kesp branch:   0"), std::string::npos) << listed;
  EXPECT_NE(listed.find("! Number of Elements"), std::string::npos) << listed;
  EXPECT_NE(listed.find("! Last position"), std::string::npos) << listed;

  vok::layout empty;
  testing::internal::CaptureStdout();
  type_vok_layout(empty);
  const std::string warned = testing::internal::GetCapturedStdout();
  EXPECT_NE(warned.find("Warning from TYPE_LAYOUT: Layout NOT Associated"), std::string::npos) << warned;
  EXPECT_EQ(warned.find("Name:"), std::string::npos) << warned;
}

TEST(VokLayoutList, AppendKeepsTheOldEntriesFirst) {
  std::vector<vok::layout*> list;
  vok::layout a, b, c, d;
  add_vok_layout_to_list(list, &a);
  ASSERT_EQ(list.size(), 1u);
  add_vok_layout_to_list(list, &b);
  add_vok_layout_to_list(list, &c);
  add_vok_layout_to_list(list, &d);
  EXPECT_EQ(list, (std::vector<vok::layout*>{&a, &b, &c, &d}));
}

// ------------------------------------------------------------ tracking

TEST_F(VokBridgeRing, TrackAllEqualsKespTracking) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  std::vector<coord_struct> kesp_orbit, vok_orbit;
  reallocate_coord_n(kesp_orbit, *b.n_ele_max);
  init_coord1(kesp_orbit[0], start_vec, &b.ele[0], downstream_end);
  vok_orbit = kesp_orbit;
  int kesp_state = 0;
  bool kesp_err = true;
  track_all(lat, kesp_orbit, 0, &kesp_state, &kesp_err);
  ASSERT_FALSE(kesp_err);

  int state = 0;
  bool err = true;
  vok_track_all(b, vok_orbit, &state, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(state, -9);
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    EXPECT_EQ(vok_orbit[i].state, alive) << i;
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(vok_orbit[i].vec[k], kesp_orbit[i].vec[k], 1e-9) << i << " " << k;
  }
}

TEST_F(VokBridgeRing, ApertureLossStopsTheTrackAtTheElement) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  ele_struct& e1 = b.ele[1];
  e1.value[x1_limit] = e1.value[x2_limit] = 0.01;
  e1.value[y1_limit] = e1.value[y2_limit] = 0.01;
  e1.aperture_at = both_ends;
  std::vector<coord_struct> orbit;
  reallocate_coord_n(orbit, *b.n_ele_max);
  orbit[0].vec = {0.02, 0, 0, 0, 0, 0};  // state not set: initialised at element 0
  orbit[2].vec = {7, 7, 7, 7, 7, 7};
  int state = 0;
  bool err = false;
  vok_track_all(b, orbit, &state, &err);
  EXPECT_EQ(orbit[0].state, alive);
  EXPECT_TRUE(err);
  EXPECT_EQ(state, 1);
  EXPECT_NE(orbit[1].state, alive);
  EXPECT_EQ(orbit[1].vec[0], 0.02);
  EXPECT_EQ(orbit[2].vec[0], 7.0);  // untouched after the loss
}

// Beyond the library's own aperture (1 m) the particle is lost inside the
// integrator: the orbit says so and the library is usable again.
TEST_F(VokBridgeRing, LossInsideTheLibraryIsALoss) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  std::vector<coord_struct> orbit;
  reallocate_coord_n(orbit, *b.n_ele_max);
  init_coord1(orbit[0], {1.5, 0, 0, 0, 0, 0}, &b.ele[0], downstream_end);
  int state = 0;
  bool err = false;
  testing::internal::CaptureStdout();
  vok_track_all(b, orbit, &state, &err);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(err);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(orbit[1].state, lost);
  EXPECT_TRUE(vok::precision_constants::check_stable);

  init_coord1(orbit[0], start_vec, &b.ele[0], downstream_end);
  vok_track_all(b, orbit, &state, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(state, -9);
  EXPECT_EQ(orbit[*b.n_ele_track].state, alive);
}

TEST_F(VokBridgeRing, ClosedOrbitOnMomentumIsZeroEverywhere) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  std::vector<coord_struct> orbit;
  // A ring without cavities: the orbit closes in the transverse planes.
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  vok_closed_orbit_calc(b, orbit, false);
  ASSERT_EQ(static_cast<int>(orbit.size()), *b.n_ele_max + 1);
  ASSERT_EQ(orbit[0].state, alive) << captured();
  for (int i = 0; i <= *b.n_ele_track; ++i) {
    EXPECT_EQ(orbit[i].state, alive) << i;
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(orbit[i].vec[k], 0, 1e-10) << i << " " << k;
  }
}

TEST(VokLostParticle, StableStateLeavesTheFibreAlone) {
  const bool saved = vok::precision_constants::check_stable;
  vok::precision_constants::check_stable = true;
  int state = 0;
  vok::fibre f;
  vok::fibre* lost_at = &f;
  vok_check_for_lost_particle(state, lost_at, true);
  EXPECT_EQ(state, alive);
  EXPECT_EQ(lost_at, &f);
  vok::precision_constants::check_stable = saved;
}

// ------------------------------------------------------------ linear maps

// kesp's one-turn matrix at the exit of element 0 and each element's own
// matrix against the library's, restated in kesp coordinates.
TEST_F(VokBridgeRing, LinearMapsEqualKespMatrices) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  mat6_t one_turn;
  ASSERT_TRUE(tracked_one_turn(lat, one_turn));

  const int order = vok_com.order_in_force;
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  // Unconverted, in vok's (x, px, y, py, pt, T): the transverse block is
  // kesp's, and d/dpt = d/dpz / beta0 since pz = pt / beta0 to first order.
  vok_one_turn_mat_and_closed_orbit_calc(b, false);
  {
    const mat6_t& m = *b.ele[1].vok_fibre->info_block->matrix;
    const double beta0 = b.ele[0].value[p0c] / b.ele[0].value[e_tot];
    for (int i = 0; i < 4; ++i) {
      for (int j = 0; j < 4; ++j) EXPECT_NEAR(m[i][j], one_turn[i][j], 1e-8) << i << j;
      EXPECT_NEAR(m[i][4], one_turn[i][5] / beta0, 1e-8) << i;
    }
  }
  vok_one_turn_mat_and_closed_orbit_calc(b, true);
  // The maps are made at order 1; the package is back at the order in force.
  EXPECT_EQ(vok_com.order_in_force, order);
  EXPECT_EQ(vok::tpsa::no, order);
  const vok::info& at_start = *b.ele[1].vok_fibre->info_block;
  ASSERT_TRUE(at_start.matrix);
  EXPECT_LT(max_difference(*at_start.matrix, one_turn), 1e-8);
  for (double x : at_start.vector_a) EXPECT_NEAR(x, 0, 1e-10);

  vok_transfer_mat_and_closed_orbit_calc(b, true);
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    const vok::info& info = *b.ele[i].vok_fibre->info_block;
    EXPECT_LT(max_difference(*info.matrix, b.ele[i].mat6), 1e-8) << i;
  }
}

// ------------------------------------------------------------ refresh

TEST(VokBookkeeper, BranchWithoutTrackingLayoutIsNotVisited) {
  lat_struct lat;
  lat.branch.resize(1);
  lat.branch[0].refer_to_lattice(lat);
  lat.ele.resize(2);
  lat.n_ele_track = lat.n_ele_max = 1;
  lat.ele[1].bookkeeping_state.vok = stale_status;
  vok_bookkeeper(lat);
  EXPECT_EQ(lat.ele[1].bookkeeping_state.vok, stale_status);
  // With a layout, an element without a fibre is still skipped.
  vok::layout l;
  lat.branch[0].vok.m_t_layout = &l;
  vok_bookkeeper(lat);
  EXPECT_EQ(lat.ele[1].bookkeeping_state.vok, stale_status);
  lat.branch[0].vok.m_t_layout = nullptr;
}

// ------------------------------------------------- the bends' faces

constexpr std::array<const char*, 6> face_types = {"basic_bend", "linear_edge", "soft_edge_only",
                                                   "full",       "sad_full",    "hard_edge_only"};

// The layout's one-turn matrix is the product of the elements' matrices, the
// faces of tracking, for every fringe type, forward and reversed: both walk
// the same exact bodies through the same faces, so they part by rounding:
// 2e-13 of each entry (up to 91 m) measured, a few 1e-16 over 16 cells of 28
// steps and the library's matrix from its orbit search.
TEST_F(VokBridgeRing, LayoutMatrixIsTheTrackedOneForEveryFringeType) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  for (const char* type : face_types)
    for (const bool reversed : {false, true}) {
      SCOPED_TRACE(std::string(type) + (reversed ? " reversed" : ""));
      lat_struct faced;
      ASSERT_TRUE(parse(std::string("vok_bridge_ring_") + type + (reversed ? "_r" : "") + ".lat",
                        faced_ring_text(type, reversed), faced))
          << captured();
      lat_to_vok_layout(faced);
      branch_struct& b = faced.branch[0];
      ASSERT_EQ(b.ele[1].orientation, reversed ? -1 : 1);
      mat6_t one_turn;
      ASSERT_TRUE(tracked_one_turn(faced, one_turn));
      vok_one_turn_mat_and_closed_orbit_calc(b, true);
      const vok::info& at_start = *b.ele[1].vok_fibre->info_block;
      ASSERT_TRUE(at_start.matrix);
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
          EXPECT_NEAR((*at_start.matrix)[i][j], one_turn[i][j], 1e-12 * std::max(1.0, std::abs(one_turn[i][j])))
              << i << j;
      kill_vok_layouts(faced);
      deallocate_lat_pointers(faced);
    }
}

// A ring described by its layout is the ring that is tracked, at every order:
// tracked by the library's own method, each bend's fibre meets the faces the
// layout's fibres meet, so one turn of the layout and the tracking of the ring
// agree to rounding at 1 mm and 2 cm, orbit and spin, for every fringe type,
// forward and reversed; and the layout's one-turn maps of orders 1 to 3 are
// the elements' maps joined. With the library's own exact faces in the layout
// the basic_bend ring parts by 5e-7 at 1 mm and 1e-3 at 2 cm. Each fringe type
// and orientation is a test of its own: under the sanitizers a case takes minutes.
class VokBridgeRingFaces : public VokBridgeRing,
                           public ::testing::WithParamInterface<std::tuple<std::string, bool>> {};

TEST_P(VokBridgeRingFaces, LayoutTracksAsTheRingIsTracked) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  kesp_com.spin_tracking_on = true;
  const auto [type, reversed] = GetParam();
  lat_struct faced;
  ASSERT_TRUE(parse(std::string("vok_bridge_ring_t_") + type + (reversed ? "_r" : "") + ".lat",
                    faced_ring_text(type, reversed,
                                    ", tracking_method = symp_lie_vok, spin_tracking_method = symp_lie_vok"),
                    faced))
      << captured();
  lat_to_vok_layout(faced);
  branch_struct& b = faced.branch[0];
  const int n = *b.n_ele_track;
  for (const double a : {1e-3, 2e-2}) {
    SCOPED_TRACE(a);
    vok_bridge_ring::expect_layout_turn_is_tracked(faced, a);
  }
  for (int order = 1; order <= 3; ++order) {
    SCOPED_TRACE(order);
    set_vok(b.ele[0].value[e_tot], sim_utils::antimuon, order);
    std::array<taylor_struct, 6> layout_map, joined, one;
    vok_one_turn_map_at_ele(b.ele[n], layout_map, nullptr, std::nullopt, order);
    taylor_make_unit(joined);
    for (int i = 1; i <= n; ++i) {
      ele_to_taylor(b.ele[i], *b.param, nullptr, std::nullopt, &one);
      concat_taylor(joined, one, joined);
    }
    for (const double a : {1e-3, 2e-2}) {
      const std::array<double, 6> at = {a, -0.1 * a, a, 0.05 * a, 0, 1e-3};
      const std::array<double, 6> by_layout = track_taylor(at, layout_map), by_elements = track_taylor(at, joined);
      for (int k = 0; k < 6; ++k) EXPECT_NEAR(by_layout[k], by_elements[k], 3e-13 * a / 1e-3) << a << " " << k;
    }
  }
  kill_vok_layouts(faced);
  deallocate_lat_pointers(faced);
}

INSTANTIATE_TEST_SUITE_P(EveryFringeType, VokBridgeRingFaces,
                         ::testing::Combine(::testing::ValuesIn(std::vector<std::string>(face_types.begin(), face_types.end())),
                                            ::testing::Bool()),
                         [](const ::testing::TestParamInfo<std::tuple<std::string, bool>>& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) ? "_reversed" : "_forward");
                         });

// A line of another species built after the antimuon ring is tracked by the
// library as its own particle: its spin turns through a bend by a gamma theta
// against the orbit (the moment and mass of the electron or proton, not the
// muon's), and the ring, built first, tracks after it bit for bit as before.
TEST_F(VokBridgeRing, ALineOfAnotherSpeciesIsTrackedAsItsOwnParticle) {
  kesp_com.spin_tracking_on = true;
  lat_struct first;
  ASSERT_TRUE(parse("vok_bridge_ring_species.lat",
                    faced_ring_text("basic_bend", false,
                                    ", tracking_method = symp_lie_vok, spin_tracking_method = symp_lie_vok"),
                    first))
      << captured();
  const auto track_first = [&] {
    std::vector<coord_struct> orbit;
    reallocate_coord_n(orbit, *first.branch[0].n_ele_max);
    init_coord1(orbit[0], {1e-3, -1e-4, 1e-3, 5e-5, 0, 1e-3}, &first.branch[0].ele[0], downstream_end);
    orbit[0].spin = {0.6, 0, 0.8};
    bool err = true;
    track_all(first, orbit, 0, nullptr, &err);
    EXPECT_FALSE(err);
    return orbit[*first.branch[0].n_ele_track];
  };
  const coord_struct before = track_first();
  ASSERT_EQ(before.state, alive);

  constexpr double theta = 0.01;
  for (const auto& [species, name] :
       {std::pair{sim_utils::electron, "electron"}, std::pair{sim_utils::proton, "proton"}}) {
    SCOPED_TRACE(name);
    lat_struct line;
    ASSERT_TRUE(parse(std::string("vok_bridge_line_") + name + ".lat",
                      std::string("parameter[particle] = ") + name +
                          "\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
                          "B: sbend, l = 1, angle = 0.01, tracking_method = symp_lie_vok, "
                          "spin_tracking_method = symp_lie_vok\nR: line = (B)\nuse, R\n",
                      line))
        << captured();
    branch_struct& b = line.branch[0];
    std::vector<coord_struct> orbit;
    reallocate_coord_n(orbit, *b.n_ele_max);
    init_coord1(orbit[0], {0, 0, 0, 0, 0, 0}, &b.ele[0], downstream_end);
    orbit[0].spin = {0, 0, 1};
    bool err = true;
    track_all(line, orbit, 0, nullptr, &err);
    ASSERT_FALSE(err);
    const coord_struct& end = orbit[*b.n_ele_track];
    ASSERT_EQ(end.state, alive);
    // The momentum turns by theta in the lab; the spin by (1 + a gamma) theta,
    // so a gamma theta against the reference frame of the bend's exit.
    const double a_gamma_theta = sim_utils::anomalous_moment_of(species) * b.ele[1].value[e_tot] /
                                 sim_utils::mass_of(species) * theta;
    EXPECT_NEAR(std::fabs(std::atan2(end.spin[0], end.spin[2])), a_gamma_theta, 1e-12 * a_gamma_theta)
        << end.spin[0] << " " << end.spin[2];
    EXPECT_NEAR(end.spin[1], 0, 1e-15);
    kill_vok_layouts(line);
    deallocate_lat_pointers(line);
  }

  const coord_struct after = track_first();
  for (int k = 0; k < 6; ++k) EXPECT_EQ(after.vec[k], before.vec[k]) << k;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(after.spin[k], before.spin[k]) << k;
  // The library is left set up for the ring again, as a run going back to it.
  set_vok(ring().ele[0].value[e_tot], sim_utils::antimuon);
  kill_vok_layouts(first);
  deallocate_lat_pointers(first);
}

// A bend's faces changed after its layout is made reach the hooked faces, and
// reading the fibre back leaves the bend's edge angles, which its fibre does
// not hold: the layout stays the ring that is tracked, forward and reversed.
TEST_F(VokBridgeRing, ChangedFacesReachTheLayoutAndReadBackUnchanged) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  kesp_com.spin_tracking_on = true;
  for (const bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "forward");
    lat_struct faced;
    ASSERT_TRUE(parse(std::string("vok_bridge_ring_c") + (reversed ? "_r" : "") + ".lat",
                      faced_ring_text("basic_bend", reversed,
                                      ", e1 = 0.02, e2 = 0.01, tracking_method = symp_lie_vok, "
                                      "spin_tracking_method = symp_lie_vok"),
                      faced))
        << captured();
    lat_to_vok_layout(faced);
    branch_struct& b = faced.branch[0];
    const int n = *b.n_ele_track;
    const auto expect_tracked_turn = [&](const char* when) {
      SCOPED_TRACE(when);
      vok_bridge_ring::expect_layout_turn_is_tracked(faced);
    };
    for (int i = 1; i <= n; ++i) {
      ele_struct& e = b.ele[i];
      if (e.key != sbend) continue;
      e.value[fint] = 0.3;
      set_flags_for_changed_real_attribute(e, &e.value[fint]);
      e.value[hgapx] = 0.05;
      set_flags_for_changed_real_attribute(e, &e.value[hgapx]);
    }
    lattice_bookkeeper(faced);
    expect_tracked_turn("refreshed");
    for (int i = 1; i <= n; ++i) {
      if (b.ele[i].key != sbend) continue;
      update_kesp_ele_from_vok(b.ele[i]);
      EXPECT_EQ(b.ele[i].value[e1], 0.02) << i;
      EXPECT_EQ(b.ele[i].value[e2], 0.01) << i;
      EXPECT_EQ(b.ele[i].value[fint], 0.3) << i;
    }
    expect_tracked_turn("read back");
    kill_vok_layouts(faced);
    deallocate_lat_pointers(faced);
  }
}

// Qy of the ring whose faces (fint 0.5, hgap 0.02 at both) each give the thin
// vertical kick py += f y, psi = 2 fint hgap g: f = g psi by the second-order,
// soft and SAD faces, g tan psi by the linear and the exact ones. The cell is
// the body's vertical rotation (k = n / R^2 over the arc) between two kicks,
// whose trace gives its phase. The layout's normal form and the tracked
// matrices give that Qy, for every fringe type that takes fint.
TEST_F(VokBridgeRing, FacedRingHasOneQyFromItsLayoutAndItsTracking) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  const double R = vok_bridge_ring::r_magic, g_bend = 1 / R;
  const double k_y = vok_bridge_ring::n_index / (R * R), L = 2 * std::numbers::pi * R / vok_bridge_ring::n_bends;
  const double psi = 2 * 0.5 * 0.02 * g_bend, phi = std::sqrt(k_y) * L;
  for (const auto& [type, tan_face] : {std::pair{"basic_bend", false}, std::pair{"linear_edge", true},
                                       std::pair{"soft_edge_only", false}, std::pair{"full", true},
                                       std::pair{"sad_full", false}}) {
    SCOPED_TRACE(type);
    // half the trace of K B K, K = (1 0; f 1), B the rotation by phi
    const double f = g_bend * (tan_face ? std::tan(psi) : psi);
    const double qy_closed = vok_bridge_ring::n_bends *
                             std::acos(std::cos(phi) + f * std::sin(phi) / std::sqrt(k_y)) / (2 * std::numbers::pi);
    lat_struct faced;
    ASSERT_TRUE(parse(std::string("vok_bridge_ring_q_") + type + ".lat",
                      faced_ring_text(type, false, "", "fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.02"), faced))
        << captured();
    lat_to_vok_layout(faced);
    branch_struct& b = faced.branch[0];
    mat6_t one_turn;
    ASSERT_TRUE(tracked_one_turn(faced, one_turn));
    // Qy below 1/2: the phase from the trace
    const double qy_tracked = std::acos((one_turn[2][2] + one_turn[3][3]) / 2) / (2 * std::numbers::pi);
    std::array<taylor_struct, 6> m, dhdj;
    vok_one_turn_map_at_ele(b.ele[*b.n_ele_track], m, nullptr, std::nullopt, 1);
    normal_form_taylors(m, false, &dhdj);
    double qy_layout = 0;
    for (const taylor_term_struct& t : dhdj[1].term.v)
      if (t.exponent == std::array<int, 6>{}) qy_layout = t.coef;
    qy_layout = std::abs(qy_layout) - std::floor(std::abs(qy_layout));
    EXPECT_NEAR(std::min(qy_layout, 1 - qy_layout), qy_tracked, 1e-11);
    // the integrator's error at linear order, (k L_step^2)^3 per step, is below 1e-15
    EXPECT_NEAR(qy_tracked, qy_closed, 1e-11);
    kill_vok_layouts(faced);
    deallocate_lat_pointers(faced);
  }
}

TEST_F(VokBridgeRing, NewK1ReachesBothFormsAndZeroClearsIt) {
  lat_to_vok_layout(lat);
  ele_struct& arc = ring().ele[2];
  for (const double k1_new : {-3e-3, 0.0}) {
    arc.value[k1] = k1_new;
    set_flags_for_changed_real_attribute(arc, &arc.value[k1]);
    EXPECT_EQ(arc.bookkeeping_state.vok, stale_status);
    lattice_bookkeeper(lat);
    EXPECT_EQ(arc.bookkeeping_state.vok, ok_status);
    const vok::fibre& f = *arc.vok_fibre;
    ASSERT_GE(f.mag->bn.size(), 2);
    EXPECT_NEAR(f.mag->bn(2), k1_new, 1e-15) << k1_new;
    EXPECT_NEAR(real_of(f.magp->bn(2)), k1_new, 1e-15) << k1_new;
  }
}

TEST_F(VokBridgeRing, BendDipoleFieldIsGPlusItsError) {
  lat_to_vok_layout(lat);
  ele_struct& arc = ring().ele[1];
  arc.value[g] = 0.1;
  arc.value[g_err] = 1e-3;
  update_vok_fibre_from_kesp(arc);
  const vok::fibre& f = *arc.vok_fibre;
  EXPECT_NEAR(f.mag->bn(1), 0.101, 1e-15);
  EXPECT_NEAR(real_of(f.magp->bn(1)), 0.101, 1e-15);
  EXPECT_NEAR(f.mag->bn(2), arc.value[k1], 1e-18);
}

// An unchanged fibre written back leaves the bend as it was, without
// multipoles of its own.
TEST_F(VokBridgeRing, ReverseOfAnUnchangedBendChangesNothing) {
  lat_to_vok_layout(lat);
  ele_struct& arc = ring().ele[1];
  const auto before = arc.value;
  update_kesp_ele_from_vok(arc);
  for (int slot : {l, g, angle, e1, e2, k1, integrator_order})
    EXPECT_NEAR(arc.value[slot], before[slot], 1e-12 * (1 + std::fabs(before[slot]))) << slot;
  // 2.792876 m in steps of at most 0.1 m: 28 steps, each L / 28.
  EXPECT_EQ(arc.value[num_steps], 28);
  EXPECT_NEAR(arc.value[ds_step], before[l] / 28, 1e-15);
  EXPECT_FALSE(arc.a_pole.has_value());
}

TEST_F(VokBridgeRing, UpdateThisRealReportsRealChangesOnly) {
  ele_struct& arc = ring().ele[1];
  arc.bookkeeping_state.attributes = ok_status;
  update_this_real(arc, arc.value[fint], arc.value[fint]);
  EXPECT_EQ(arc.bookkeeping_state.attributes, ok_status);
  update_this_real(arc, arc.value[fint], 0.5);
  EXPECT_EQ(arc.value[fint], 0.5);
  EXPECT_EQ(arc.bookkeeping_state.attributes, stale_status);
}

// ------------------------------------------------------------ utilities

TEST_F(VokBridgeRing, StepSizeCuttingModeFollowsTheStepLength) {
  lat_to_vok_layout(lat);
  const int saved_cutting = vok::s_fitting::resplit_cutting;
  const int channel_14 = vok::precision_constants::lielib_print[14];
  struct step_case {
    std::optional<double> ds_max;
    int cutting;
  };
  for (const step_case& c : {step_case{std::nullopt, 0}, step_case{0.0, 0}, step_case{-1.0, 0}, step_case{0.5, 2}}) {
    testing::internal::CaptureStdout();
    vok_calculate_tracking_step_size(*ring().vok.m_t_layout, 0.1, c.ds_max, std::nullopt, 1, 1);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(vok::s_fitting::resplit_cutting, c.cutting);
    EXPECT_EQ(vok::precision_constants::lielib_print[14], channel_14);
  }
  testing::internal::CaptureStdout();
  vok_layouts_resplit(0.1);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(vok::precision_constants::lielib_print[14], channel_14);
  vok::s_fitting::resplit_cutting = saved_cutting;
}

TEST_F(VokBridgeRing, FlatFileHoldsTheRing) {
  lat_to_vok_layout(lat);
  const std::filesystem::path file = test_support::test_temp_dir() / "ring_flat.txt";
  write_vok_flat_file_lattice(file.string(), ring());
  std::ifstream in(file);
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("ARC"), std::string::npos);
}

TEST(VokVerbose, SwitchesTheComplexLayer) {
  const bool saved = vok::c_tpsa::c_verbose;
  set_vok_verbose(false);
  EXPECT_FALSE(vok::c_tpsa::c_verbose);
  set_vok_verbose(true);
  EXPECT_TRUE(vok::c_tpsa::c_verbose);
  vok::c_tpsa::c_verbose = saved;
}

}  // namespace

// ------------------------------------------------------------ reverse, per key

namespace reverse {

struct fibre_holder {
  vok::fibre* f = nullptr;
  fibre_holder() { vok::s_fibre_bundle::alloc_fibre(f); }
  ~fibre_holder() { vok::s_fibre_bundle::dealloc_fibre(f); }
  fibre_holder(const fibre_holder&) = delete;
  fibre_holder& operator=(const fibre_holder&) = delete;
};

ele_struct element_of(int key) {
  ele_struct e;
  e.key = key;
  set_ele_defaults(e);
  return e;
}

}  // namespace reverse

TEST_F(VokBridgeRing, ReverseGivesCavityPhases) {
  struct phase_case {
    int key;
    int type;
    double lag;
    double volt;
    double phi0_expected;
    double voltage_expected;
  };
  const double pi = std::numbers::pi;
  for (const phase_case& c : {phase_case{lcavity, traveling_wave, pi / 2, 0.5, 0.0, 5e5},
                              phase_case{rfcavity, standing_wave, pi, 0.5, 0.5, 2.5e5},
                              phase_case{rfcavity, vok_standard, pi / 4, 2.0, 0.125, 2e6}}) {
    reverse::fibre_holder h;
    ele_struct e = reverse::element_of(c.key);
    e.value[cavity_type] = c.type;
    e.vok_fibre = h.f;
    h.f->mag->lag = c.lag;
    h.f->mag->volt = c.volt;
    h.f->mag->freq = 1e8;
    update_kesp_ele_from_vok(e);
    EXPECT_NEAR(e.value[phi0], c.phi0_expected, 1e-15) << c.key << " " << c.lag;
    EXPECT_EQ(e.value[voltage], c.voltage_expected) << c.key;
    EXPECT_EQ(e.value[rf_frequency], 1e8) << c.key;
  }
}

// The magnet holds its edges from the sector faces whatever the field
// geometry (the rectangular constructors add back the half turn that
// ele_to_fibre takes off for the chord), so they are the bend's e1 and e2.
TEST_F(VokBridgeRing, ReverseBendFacesFollowTheFieldGeometry) {
  struct face_case {
    int geometry;
    double shift_over_angle;
  };
  for (const face_case& c : {face_case{1, 0.0}, face_case{straight, 0.0}, face_case{true_rbend, 0.0}}) {
    reverse::fibre_holder h;
    ele_struct e = reverse::element_of(sbend);
    e.value[vok_field_geometry] = c.geometry;
    e.vok_fibre = h.f;
    vok::magnet_chart& p = *h.f->mag->p;
    p.ld = 2;
    p.b0 = 0.05;
    p.edge.lb = 1;
    p.edge.v = {0.03, -0.01};
    p.edge.allocated = true;
    update_kesp_ele_from_vok(e);
    EXPECT_EQ(e.value[l], 2.0);
    EXPECT_EQ(e.value[g], 0.05);
    EXPECT_EQ(e.value[angle], 0.1);
    EXPECT_EQ(e.value[e1], 0.03 + c.shift_over_angle * 0.1) << c.geometry;
    EXPECT_EQ(e.value[e2], -0.01 + c.shift_over_angle * 0.1) << c.geometry;
  }
}

TEST_F(VokBridgeRing, ReverseQuadrupoleTakesStrengthAndTilt) {
  reverse::fibre_holder h;
  ele_struct e = reverse::element_of(quadrupole);
  e.vok_fibre = h.f;
  h.f->mag->p->ld = 0.5;
  testing::internal::CaptureStdout();
  // A rotated gradient: strength sqrt(a^2 + b^2); kesp's b = K cos(2T),
  // a = -K sin(2T).
  vok::s_family::addp_anbn(*h.f, 2, 0, 0.3);
  vok::s_family::addp_anbn(*h.f, -2, 0, 0.4);
  testing::internal::GetCapturedStdout();
  update_kesp_ele_from_vok(e);
  EXPECT_NEAR(e.value[k1], 0.5, 1e-15);
  EXPECT_NEAR(e.value[tilt], std::atan2(-0.4, 0.3) / 2, 1e-15);
  EXPECT_EQ(e.value[l], 0.5);
  EXPECT_FALSE(e.a_pole.has_value());
}

// One m_u layout per run of the same pass; the second pass shares the
// first pass's fibres.
TEST_F(VokBridgeRing, MultipassLineGetsOneLayoutPerRunOfPasses) {
  struct pass_case {
    const char* line;
    std::size_t layouts;
  };
  for (const pass_case& c : {pass_case{"R: line = (D, M, D2, M, D3)\n", 4}, pass_case{"R: line = (D, M, M, D3)\n", 3}}) {
    const std::string body = std::string("D: drift, l = 1\nD2: drift, l = 2\nD3: drift, l = 3\n"
                                         "Q: quadrupole, l = 0.5, k1 = 0.1\nM: line[multipass] = (Q)\n") +
                             c.line;
    lat_struct mp;
    ASSERT_TRUE(parse("multipass.lat", vok_bridge_ring::muon_line_text(body), mp)) << captured();
    lat_to_vok_layout(mp);
    branch_struct& b = mp.branch[0];
    EXPECT_EQ(b.vok.layouts.size(), c.layouts) << c.line;
    int fibres = 0;
    for (const vok::layout* l : b.vok.layouts) fibres += l->n.value_or(0);
    EXPECT_EQ(fibres, *b.n_ele_track) << c.line;  // the second pass adds none
    EXPECT_EQ(b.vok.m_t_layout->n.value_or(0), *b.n_ele_track + 1) << c.line;
    std::vector<const ele_struct*> passes;
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].key == quadrupole) passes.push_back(&b.ele[i]);
    ASSERT_EQ(passes.size(), 2u);
    EXPECT_NE(passes[0]->vok_fibre, passes[1]->vok_fibre);
    EXPECT_EQ(passes[0]->vok_fibre->mag, passes[1]->vok_fibre->mag) << c.line;
    kill_vok_layouts(mp);
  }
}

// ------------------------------------------------------------ refresh, per key

class VokBridgeRefreshKeys : public VokBridgeRing {
 protected:
  // A line of the keys the refresh treats apart, as layouts.
  void SetUp() override {
    VokBridgeRing::SetUp();
    const std::string body = "C1: rfcavity, l = 1, voltage = 1e6, rf_frequency = 1e8, cavity_type = standing_wave\n"
                             "C2: rfcavity, l = 1, voltage = 1e6, rf_frequency = 1e8, cavity_type = traveling_wave\n"
                             "Q: quadrupole, l = 0.5, k1 = 0.1\n"
                             "QM: quadrupole, l = 0.5, k1 = 0.1, b2 = 0.3, a3 = -0.2\n"
                             "QT: quadrupole, l = 0.5, k1 = 0.1, tilt = 0.1\n"
                             "S: sad_mult, ks = 0.2, fq1 = 0.01, fq2 = 0.02\n"
                             "B: sbend, l = 1, angle = 0.05, fringe_type = basic_bend\n"
                             "R: line = (C1, C2, Q, S, QM, QT, B)\n";
    ASSERT_TRUE(parse("refresh_keys.lat", vok_bridge_ring::muon_line_text(body), keys)) << captured();
    lat_to_vok_layout(keys);
  }
  void TearDown() override {
    kill_vok_layouts(keys);
    VokBridgeRing::TearDown();
  }
  ele_struct& find(int key, int which = 1) {
    branch_struct& b = keys.branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].key == key && --which == 0) return b.ele[i];
    ADD_FAILURE() << "no element of key " << key;
    return b.ele[0];
  }
  lat_struct keys;
};

TEST_F(VokBridgeRefreshKeys, CavityVoltageByType) {
  for (const auto& [which, volt] : {std::pair{1, 2.0}, std::pair{2, 1.0}}) {
    ele_struct& c = find(rfcavity, which);
    update_vok_fibre_from_kesp(c);
    ASSERT_TRUE(c.vok_fibre->mag->volt.has_value());
    EXPECT_NEAR(*c.vok_fibre->mag->volt, volt, 1e-12) << which;
    EXPECT_NEAR(real_of(*c.vok_fibre->magp->volt), volt, 1e-12) << which;
    EXPECT_EQ(*c.vok_fibre->mag->phas, -*c.vok_fibre->mag->lag);
  }
}

// A bend whose faces leave the standard's models for the library's own
// takes its spin switches from FRINGE_AT, as its orbit's (before, both were
// kept whatever the ends).
TEST_F(VokBridgeRefreshKeys, ABendLeavingTheStandardFacesTakesItsSpinEnds) {
  ele_struct& b = find(sbend);
  ASSERT_TRUE(b.vok_fibre->mag->face);
  b.value[fringe_type] = full;
  b.value[fringe_at] = exit_end;
  update_vok_fibre_from_kesp(b);
  EXPECT_FALSE(b.vok_fibre->mag->face);
  for (const vok::magnet_chart* p : {b.vok_fibre->mag->p.get(), b.vok_fibre->magp->p.get()}) {
    EXPECT_TRUE(p->kin);
    EXPECT_FALSE(p->kex);
    EXPECT_TRUE(p->kill_ent_spin);
    EXPECT_FALSE(p->kill_exi_spin);
  }
}

TEST_F(VokBridgeRefreshKeys, FringeEndsAndTypes) {
  ele_struct& q = find(quadrupole);
  struct end_case {
    int at;
    bool kin, kex;
  };
  // FRINGE_AT picks the ends of a fringe; FRINGE_TYPE None has none at
  // either, as the element's own fibre is built.
  const double own_type = q.value[fringe_type];
  q.value[fringe_type] = full;
  for (const end_case& c : {end_case{no_end, true, true}, end_case{both_ends, false, false},
                            end_case{entrance_end, false, true}, end_case{exit_end, true, false}}) {
    q.value[fringe_at] = c.at;
    update_vok_fibre_from_kesp(q);
    for (const vok::magnet_chart* p : {q.vok_fibre->mag->p.get(), q.vok_fibre->magp->p.get()}) {
      EXPECT_EQ(p->kin, c.kin) << c.at;
      EXPECT_EQ(p->kex, c.kex) << c.at;
      // A quadrupole's spin turns where its orbit's fringe acts.
      EXPECT_EQ(p->kill_ent_spin, c.kin) << c.at;
      EXPECT_EQ(p->kill_exi_spin, c.kex) << c.at;
    }
  }
  q.value[fringe_type] = none;
  for (const int at : {both_ends, entrance_end, exit_end}) {
    q.value[fringe_at] = at;
    update_vok_fibre_from_kesp(q);
    for (const vok::magnet_chart* p : {q.vok_fibre->mag->p.get(), q.vok_fibre->magp->p.get()}) {
      EXPECT_TRUE(p->kin) << at;
      EXPECT_TRUE(p->kex) << at;
      EXPECT_TRUE(p->kill_ent_spin) << at;
      EXPECT_TRUE(p->kill_exi_spin) << at;
    }
  }
  q.value[fringe_type] = own_type;
  // SAD_Full is no choice for a quadrupole: its permfringe stays.
  q.vok_fibre->mag->p->permfringe = 2;
  q.value[fringe_type] = sad_full;
  update_vok_fibre_from_kesp(q);
  EXPECT_EQ(q.vok_fibre->mag->p->permfringe, 2);
  EXPECT_FALSE(q.vok_fibre->mag->p->bendfringe);
  q.value[fringe_type] = full;
  update_vok_fibre_from_kesp(q);
  EXPECT_EQ(q.vok_fibre->mag->p->permfringe, 3);

  ele_struct& arc = ring().ele[1];
  lat_to_vok_layout(lat);
  arc.value[fringe_type] = sad_full;
  arc.value[higher_order_fringe_type] = hard_edge_only;
  update_vok_fibre_from_kesp(arc);
  EXPECT_EQ(arc.vok_fibre->mag->p->permfringe, 3);
  EXPECT_EQ(arc.vok_fibre->magp->p->permfringe, 3);
  // a bend's hard multipole fringe as higher_order_fringe_type asks
  arc.value[higher_order_fringe_type] = none;
  update_vok_fibre_from_kesp(arc);
  EXPECT_EQ(arc.vok_fibre->mag->p->permfringe, 2);
  EXPECT_EQ(arc.vok_fibre->magp->p->permfringe, 2);
  arc.value[fringe_type] = full;
  update_vok_fibre_from_kesp(arc);
  EXPECT_EQ(arc.vok_fibre->mag->p->permfringe, 2);
  arc.value[higher_order_fringe_type] = full;
  update_vok_fibre_from_kesp(arc);
  EXPECT_EQ(arc.vok_fibre->mag->p->permfringe, 1);
  EXPECT_EQ(arc.vok_fibre->magp->p->permfringe, 1);
}

TEST_F(VokBridgeRefreshKeys, ZeroLengthSadMultGetsOnlyItsSolenoid) {
  ele_struct& s = find(sad_mult);
  s.value[fringe_type] = full;
  vok::element& m = *s.vok_fibre->mag;
  m.va = 7;
  m.vs = 8;
  update_vok_fibre_from_kesp(s);
  ASSERT_TRUE(m.b_sol.has_value());
  EXPECT_EQ(*m.b_sol, 0.2);
  EXPECT_EQ(m.va, 7.0);
  EXPECT_EQ(m.vs, 8.0);
  EXPECT_EQ(m.p->permfringe, 0);
  EXPECT_EQ(s.bookkeeping_state.vok, ok_status);
}

// What no key attribute holds comes back as the element's own multipoles.
TEST_F(VokBridgeRefreshKeys, ReverseKeepsStrengthAndMultipoles) {
  ele_struct& q = find(quadrupole, 2);
  ASSERT_TRUE(q.b_pole.has_value());
  const pole_array a = *q.a_pole, b = *q.b_pole;
  const double k1_before = q.value[k1];
  update_kesp_ele_from_vok(q);
  EXPECT_NEAR(q.value[k1], k1_before, 1e-15);
  EXPECT_NEAR(q.value[tilt], 0, 1e-15);
  for (std::size_t n = 0; n < a.size(); ++n) {
    EXPECT_NEAR((*q.a_pole)[n], a[n], 1e-15) << n;
    EXPECT_NEAR((*q.b_pole)[n], b[n], 1e-15) << n;
  }
  EXPECT_NEAR((*q.b_pole)[2], 0.3, 1e-15);
  EXPECT_NEAR((*q.a_pole)[3], -0.2, 1e-15);
}

// A change of reference momentum along the line gives one entrance energy
// patch, where it happens (on the cavity's body: its entrance drift keeps
// the momentum it enters with); equal momenta give none.
TEST_F(VokBridgeRing, MomentumChangeGetsOneEnergyPatch) {
  lat_struct acc;
  ASSERT_TRUE(parse("accelerating.lat",
                    vok_bridge_ring::muon_line_text("D: drift, l = 1\nD2: drift, l = 2\n"
                                                    "LC: lcavity, l = 1, voltage = 1e7, rf_frequency = 1e9\n"
                                                    "R: line = (D, LC, D2)\n"),
                    acc))
      << captured();
  lat_to_vok_layout(acc);
  const branch_struct& b = acc.branch[0];
  ASSERT_GT(b.ele[2].value[p0c], b.ele[1].value[p0c]);
  // Walked over the whole ring: the cavity's hard-edge drifts are fibres too.
  const auto patches = [](const vok::layout& l) {
    std::vector<const vok::fibre*> found;
    const vok::fibre* f = l.start;
    for (int k = 0; k < l.n.value_or(0); ++k, f = f->next)
      if (f->patch->energy.value_or(0) == 1) found.push_back(f);
    return found;
  };
  const std::vector<const vok::fibre*> found = patches(*b.vok.m_t_layout);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], b.ele[2].vok_fibre);
  EXPECT_NE(found[0]->previous->mag->p->p0c, found[0]->mag->p->p0c);
  lat_to_vok_layout(lat);
  EXPECT_TRUE(patches(*ring().vok.m_t_layout).empty());
  kill_vok_layouts(acc);
}

// Without cavities a six-dimensional orbit cannot close: both searches say so
// (level 7) and leave the library usable.
TEST_F(VokBridgeRing, FailedOrbitSearchIsReported) {
  lat_to_vok_layout(lat);
  branch_struct& b = ring();
  vok::s_status::default_k = vok::s_status::default_k - vok::s_status::nocavity0;
  std::vector<coord_struct> orbit;
  testing::internal::CaptureStdout();
  vok_closed_orbit_calc(b, orbit, false);
  vok_one_turn_mat_and_closed_orbit_calc(b, true);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(orbit[0].state, not_set);
  int reports = 0;
  for (const std::string& line : lines())
    if (line.find("CLOSED ORBIT SEARCH FAILED.") != std::string::npos) ++reports;
  EXPECT_EQ(reports, 2) << captured();
  EXPECT_NE(captured().find("[ERROR"), std::string::npos);
  EXPECT_TRUE(vok::precision_constants::check_stable);
}

// An element the bridge cannot convert is reported and left out of the ring.
TEST_F(VokBridgeRing, ElementWithoutFibreIsLeftOut) {
  lat_struct refused;
  ASSERT_TRUE(parse("refused.lat",
                    vok_bridge_ring::muon_line_text("D: drift, l = 1\nD2: drift, l = 2\nBB: beambeam\n"
                                                    "R: line = (D, BB, D2)\n"),
                    refused))
      << captured();
  testing::internal::CaptureStdout();
  lat_to_vok_layout(refused);
  testing::internal::GetCapturedStdout();
  const branch_struct& b = refused.branch[0];
  EXPECT_EQ(b.ele[2].vok_fibre, nullptr);
  EXPECT_NE(captured().find("NO FIBRE ASSOCIATED WITH ELEMENT: BB"), std::string::npos) << captured();
  EXPECT_EQ(b.vok.m_t_layout->n.value_or(0), *b.n_ele_track);
  EXPECT_EQ(b.ele[1].vok_fibre->next, b.ele[3].vok_fibre);
  kill_vok_layouts(refused);
}

// A tilted quadrupole written back keeps its strength and its tilt.
TEST_F(VokBridgeRefreshKeys, ReverseKeepsTheTilt) {
  ele_struct& q = find(quadrupole, 3);
  ASSERT_EQ(q.value[tilt], 0.1);
  update_kesp_ele_from_vok(q);
  EXPECT_NEAR(q.value[k1], 0.1, 1e-15);
  EXPECT_NEAR(q.value[tilt], 0.1, 1e-15);
  EXPECT_NEAR(q.value[tilt_tot], 0.1, 1e-15);
}

// ------------------------------------------------------------ the elements' own energy

// A parse, and a read of its digested file, leave the library at a
// provisional energy of their own; a layout built right after either has
// every fibre at its element's energy: a Taylor field map (its slices
// divided by the rigidity), a quadrupole and a bend, a wiggler of one
// Cartesian term (its amplitudes divided by the rigidity), a uniform
// cylindrical map, magnetic and electric (the electric part divided by the
// fibre's momentum as it tracks); one turn of the layout against kesp's
// Runge-Kutta through the same line, for lines of other momenta and of
// another species read one after another.
TEST_F(VokBridgeRing, LayoutFibresTakeTheirElementsEnergy) {
  struct line_case {
    const char* particle;
    double p0c;
  };
  struct kind_case {
    const char* what;
    std::string elements;  // the line R of them
    int acting;            // a coordinate its fields move, and by at least
    double by;
  };
  const std::string plane = "{{BX: 0.01 | 2}, {BY: 0.002 |}, {BY: 0.01 | 1}, {BZ: 0 |}}";
  std::string planes;
  for (int i = 0; i < 5; ++i) planes += std::string(i ? ", " : "") + "PLANE(" + std::to_string(i) + ") = " + plane;
  const std::string steps = ", integrator_order = 6, ds_step = 0.01, tracking_method = runge_kutta, fringe_type = none";
  const kind_case kinds[] = {
      {"quadrupole, bend, Taylor map",
       "Q: quadrupole, l = 0.5, k1 = 0.3" + steps + "\nB: sbend, l = 1, angle = 0.02" + steps +
           "\nM: solenoid, l = 1, field_calc = fieldmap" + steps + ", taylor_field = {DZ = 0.25, " + planes +
           "}\nR: line = (Q, B, M)\n",
       1, 1e-4},
      // By = 0.01 T cos(3x) cosh(5y) cos(4z) and its partners: ky^2 = kx^2 + kz^2.
      {"Cartesian wiggler",
       "W: wiggler, l = 0.5, field_calc = fieldmap" + steps +
           ", cartesian_map = {term = {0.01, 3, 5, 4, 0, 0, 0.3, y}}\nR: line = (W)\n",
       1, 1e-4},
      // Bx = 0.01 T and Ex = 1 MV/m throughout: the m = 1 term of wave
      // number 0 gives half its real part across; the other, of -pi/dz, is 0.
      {"cylindrical map",
       "C: em_field, l = 0.5, field_calc = fieldmap" + steps +
           ", cylindrical_map = {m = 1, harmonic = 0, dz = 0.5, b_coef_re = (0.02, 0), e_coef_re = (2e6, 0)}\nR: line = "
           "(C)\n",
       3, 1e-4},
  };
  // The reference refined well below the figures compared; the map's own
  // slice steps err as the cube of its field over the rigidity, some 1e-11
  // at 0.5 GeV/c for these fields.
  kesp_com.rel_tol_adaptive_tracking = 1e-12;
  kesp_com.abs_tol_adaptive_tracking = 1e-14;
  const auto expect_layout_tracks = [](lat_struct& line, const std::string& what, int acting, double by) {
    branch_struct& b = line.branch[0];
    const int n = *b.n_ele_track;
    lat_to_vok_layout(line);
    std::vector<coord_struct> orbit;
    reallocate_coord_n(orbit, *b.n_ele_max);
    init_coord1(orbit[0], {1e-3, -2e-4, 5e-4, 1e-4, 0, 1e-3}, &b.ele[0], downstream_end);
    int state = 0;
    bool err = true;
    track_all(line, orbit, 0, &state, &err);
    ASSERT_FALSE(err) << what;
    const coord_struct turn = layout_turn(b, orbit[0]);
    ASSERT_EQ(turn.state, alive) << what;
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(turn.vec[k], orbit[n].vec[k], 1e-10) << what << " " << k;
    EXPECT_GT(std::abs(orbit[n].vec[acting] - orbit[0].vec[acting]), by) << what;  // the fields act
    kill_vok_layouts(line);
  };
  int i = 0;
  for (const kind_case& kind : kinds) {
    for (const line_case c : {line_case{"antimuon", vok_bridge_ring::p0c}, line_case{"antimuon", 5e8},
                              line_case{"proton", 1e9}}) {
      const std::string text = std::string("parameter[particle] = ") + c.particle + "\nparameter[p0c] = " +
                               record_io::format_value("es24.16", c.p0c) + "\nparameter[geometry] = open\n" +
                               kind.elements + "use, R\n";
      const std::string name = "own_energy_" + std::to_string(++i) + ".lat";
      const std::string what = std::string(kind.what) + ", " + c.particle + " " + std::to_string(c.p0c);
      lat_struct parsed;
      ASSERT_TRUE(parse(name, text, parsed)) << captured();
      expect_layout_tracks(parsed, what + " parsed", kind.acting, kind.by);
      lat_struct read;
      bool from_digested = false, err = true;
      kesp_parser(test_support::temp_path(name), read, false, &from_digested, "", &err);
      ASSERT_FALSE(err) << captured();
      ASSERT_TRUE(from_digested) << what;
      expect_layout_tracks(read, what + " read", kind.acting, kind.by);
      deallocate_lat_pointers(read);
      deallocate_lat_pointers(parsed);
    }
  }
}
