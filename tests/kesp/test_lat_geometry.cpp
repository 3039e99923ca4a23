#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "geometry_lines.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "tests/support/mat3_ops.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;
using k14_test::geo_spec;
using k14_test::make_geometry_line;

namespace {

constexpr double pi = std::numbers::pi;

using test_support::mul;

// Ry(a): the turn about the floor y axis, written out.
mat3_t ry(double a) { return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }

void expect_r(const floor_position_struct& f, const vec3_t& r, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(f.r[i], r[i], tol) << "r(" << i << ")";
}

void expect_w(const mat3_t& w, const mat3_t& expected, double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(w[i][j], expected[i][j], tol) << "w(" << i << "," << j << ")";
}

int count_lines(const std::vector<std::string>& lines, const std::string& text) {
  int n = 0;
  for (const std::string& line : lines)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

// Keeps kesp_com as the test found it.
class GeometryTest : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = kesp_com;
  }
  void TearDown() override {
    kesp_com = saved_;
    MessageCapture::TearDown();
  }

 private:
  kesp_common_struct saved_;
};

}  // namespace

TEST_F(GeometryTest, QuarterTurnBendEndsAtMinusRhoRho) {
  const double rho_b = 10;
  lat_struct lat;
  make_geometry_line(lat, {{"B", sbend, rho_b * pi / 2, pi / 2}, {"D", drift, 3}});
  lat_geometry(lat);

  const floor_position_struct& b = lat.ele[1].floor;
  expect_r(b, {-rho_b, 0, rho_b}, 1e-13);
  EXPECT_NEAR(b.theta, -pi / 2, 1e-15);
  EXPECT_EQ(b.phi, 0);
  EXPECT_EQ(b.psi, 0);
  expect_w(b.w, ry(-pi / 2), 1e-15);
  // Downstream of the bend the beam runs along floor -x.
  expect_r(lat.ele[2].floor, {-rho_b - 3, 0, rho_b}, 1e-13);

  for (const ele_struct& e : lat.ele) EXPECT_EQ(e.bookkeeping_state.floor_position, ok_status) << e.name;
  EXPECT_EQ(lat.param.bookkeeping_state.floor_position, ok_status);
  EXPECT_EQ(lat.lord_state.floor_position, ok_status);
  EXPECT_EQ(lat.ele[0].value[floor_set], 0);
}

TEST_F(GeometryTest, TwelveCellRingCloses) {
  const double rho_b = 7.112;
  std::vector<geo_spec> cells;
  for (int c = 0; c < 12; ++c) {
    cells.push_back({"D", drift, 1.0});
    cells.push_back({"B", sbend, rho_b * pi / 6, pi / 6});
  }
  lat_struct lat;
  make_geometry_line(lat, cells, closed);
  lat_geometry(lat);

  // A quarter of the ring turns the beam onto floor -x.
  EXPECT_NEAR(lat.ele[6].floor.theta, -pi / 2, 1e-13);
  const floor_position_struct& last = lat.ele[24].floor;
  expect_r(last, {0, 0, 0}, 1e-9);
  expect_w(last.w, w_unit, 1e-13);
  // The angle follows the lattice instead of jumping back by 2 pi.
  EXPECT_NEAR(last.theta, -2 * pi, 1e-12);
}

// Walking any element backwards from its exit restores its entrance, with
// the beam level or rolled and pitched at the start.
TEST_F(GeometryTest, WalkingBackRestoresEachEntrance) {
  for (const bool level_start : {true, false}) {
    lat_struct lat;
    make_geometry_line(lat, {{"D1", drift, 1.5},
                             {"B1", sbend, 2.0, 0.3},
                             {"B2", sbend, 1.0, -0.2},
                             {"B3", sbend, 1.2, 0.25},
                             {"P1", patch, 0},
                             {"M1", mirror, 0},
                             {"M2", mirror, 0},
                             {"C1", crystal, 0},
                             {"D2", drift, 2.0},
                             {"Q1", quadrupole, 0.5},
                             {"C2", crystal, 0},
                             {"C3", crystal, 0}});
    auto& e = lat.ele;
    e[3].orientation = -1;
    e[4].value[ref_tilt_tot] = 0.4;
    e[5].value[x_offset] = 0.1;
    e[5].value[y_offset] = -0.05;
    e[5].value[z_offset] = 0.3;
    e[5].value[x_pitch] = 0.2;
    e[5].value[y_pitch] = -0.1;
    e[5].value[tilt] = 0.3;
    e[6].value[graze_angle] = 0.05;
    e[7].value[graze_angle] = 0.02;
    e[7].value[ref_tilt_tot] = pi / 2;
    e[8].value[graze_angle_in] = 0.1;
    e[8].value[graze_angle_out] = 0.15;
    e[8].value[ref_orbit_follows] = bragg_diffracted;
    e[8].value[b_param] = -1;
    e[9].orientation = -1;
    // Laue crystals shift the orbit through their thickness.
    for (const std::size_t ic : {std::size_t{11}, std::size_t{12}}) {
      e[ic].value[graze_angle_in] = 0.1;
      e[ic].value[graze_angle_out] = 0.12;
      e[ic].value[b_param] = 1;
      e[ic].photon = std::make_unique<photon_element_struct>();
      e[ic].photon->material.ref_exit_shift = {0.001, 0.0005, 0.01};
    }
    e[11].value[ref_orbit_follows] = bragg_diffracted;
    e[12].value[ref_orbit_follows] = undiffracted;
    if (!level_start) {
      e[0].floor.r = {1, 2, 3};
      floor_angles_to_w_mat(0.3, 0.1, 0.05, &e[0].floor.w);
      e[0].floor.theta = 0.3;
      e[0].floor.phi = 0.1;
      e[0].floor.psi = 0.05;
    }
    lat_geometry(lat);

    for (int i = 1; i <= lat.n_ele_track; ++i) {
      SCOPED_TRACE(e[static_cast<std::size_t>(i)].name + (level_start ? " level" : " pitched"));
      floor_position_struct back;
      ele_geometry(e[static_cast<std::size_t>(i)].floor, e[static_cast<std::size_t>(i)], back, -1);
      const floor_position_struct& entrance = e[static_cast<std::size_t>(i - 1)].floor;
      expect_r(back, entrance.r, 1e-13);
      expect_w(back.w, entrance.w, 1e-13);
      EXPECT_NEAR(back.theta, entrance.theta, 1e-13);
    }
  }
}

TEST_F(GeometryTest, ReversedElementsWalkTheOtherWay) {
  floor_position_struct start;
  start.r = {1, 0, 2};
  start.theta = 0.2;
  start.w = ry(0.2);

  ele_struct d;
  d.key = drift;
  d.value[l] = 2;
  d.orientation = -1;
  floor_position_struct end;
  ele_geometry(start, d, end);
  expect_r(end, {1 - 2 * std::sin(0.2), 0, 2 - 2 * std::cos(0.2)}, 1e-15);

  // A reversed bend turns towards +x: theta grows by the bend angle.
  ele_struct b;
  k14_test::set_bend(b, 1.5, 0.3);
  b.orientation = -1;
  ele_geometry(start, b, end);
  const double chord = -2 * (1.5 / 0.3) * std::sin(0.15);
  expect_r(end, {1 + chord * std::sin(0.35), 0, 2 + chord * std::cos(0.35)}, 1e-14);
  EXPECT_NEAR(end.theta, 0.5, 1e-15);
}

TEST_F(GeometryTest, PitchedStartMovesAlongTheStoredMatrix) {
  // The matrix, not the angles, carries a straight element outside the
  // level plane.
  floor_position_struct start;
  start.r = {0.5, -0.2, 1};
  start.theta = 0.3;
  start.phi = 0.2;
  floor_angles_to_w_mat(1.0, 0.4, 0.1, &start.w);
  ele_struct d;
  d.key = drift;
  d.value[l] = 2;
  floor_position_struct end;
  ele_geometry(start, d, end);
  expect_r(end, {0.5 + 2 * start.w[0][2], -0.2 + 2 * start.w[1][2], 1 + 2 * start.w[2][2]}, 1e-15);
  EXPECT_EQ(end.w, start.w);
}

TEST_F(GeometryTest, ReflectorsTurnByTheirGrazeAngles) {
  floor_position_struct start;
  floor_position_struct end;

  // Half a crystal reaches the face, turned by the incoming angle less a
  // quarter turn; the whole of it turns by both angles.
  ele_struct c;
  c.key = crystal;
  c.value[graze_angle_in] = 0.2;
  c.value[graze_angle_out] = 0.3;
  c.value[ref_orbit_follows] = bragg_diffracted;
  c.value[b_param] = -1;
  ele_geometry(start, c, end, 0.5);
  expect_w(end.w, ry(pi / 2 - 0.2), 1e-15);
  ele_geometry(start, c, end);
  expect_w(end.w, ry(-0.5), 1e-15);
  expect_r(end, {0, 0, 0}, 0);

  // Forward diffraction leaves the direction alone; in Laue geometry the
  // orbit leaves shifted, the shift turned by the incoming angle.
  c.value[ref_orbit_follows] = forward_diffracted;
  ele_geometry(start, c, end);
  expect_w(end.w, w_unit, 1e-15);
  expect_r(end, {0, 0, 0}, 0);
  c.value[b_param] = 1;
  c.photon = std::make_unique<photon_element_struct>();
  c.photon->material.ref_exit_shift = {0, 0, 0.01};
  ele_geometry(start, c, end);
  expect_r(end, {-0.01 * std::sin(0.2), 0, 0.01 * std::cos(0.2)}, 1e-17);

  ele_struct m;
  m.key = mirror;
  m.value[graze_angle] = 0.1;
  // In the level plane half a mirror is half its deflection.
  ele_geometry(start, m, end, 0.5);
  expect_w(end.w, ry(-0.1), 1e-15);
  ele_geometry(start, m, end);
  expect_w(end.w, ry(-0.2), 1e-15);
  EXPECT_NEAR(end.theta, -0.2, 1e-15);
  // With the reference tilted a quarter turn the mirror deflects downwards,
  // and half of it reaches the face, a quarter turn from the beam.
  m.value[ref_tilt_tot] = pi / 2;
  ele_geometry(start, m, end);
  EXPECT_NEAR(end.w[1][2], -std::sin(0.2), 1e-15);
  EXPECT_NEAR(end.phi, -0.2, 1e-15);
  ele_geometry(start, m, end, 0.5);
  EXPECT_NEAR(end.w[1][2], std::cos(0.1), 1e-15);
  EXPECT_NEAR(end.w[2][2], std::sin(0.1), 1e-15);
}

TEST_F(GeometryTest, FiducialPlacesTheElementsBeforeItBackwards) {
  const double ang = 0.3, lb = 1.2;
  lat_struct lat;
  make_geometry_line(lat,
                     {{"D1", drift, 2}, {"B1", sbend, lb, ang}, {"D2", drift, 1}, {"F", fiducial}, {"D3", drift, 2}});
  auto& e = lat.ele;
  e[4].value[dx_origin] = 5;
  e[4].value[dz_origin] = 3;
  e[4].value[dtheta_origin] = 0.4;
  lat_geometry(lat);

  // Worked back from the fiducial by hand.
  const vec3_t f = {5, 0, 3};
  const vec3_t d2_in = {f[0] - std::sin(0.4), 0, f[2] - std::cos(0.4)};
  const double chord = 2 * (lb / ang) * std::sin(ang / 2);
  const vec3_t b1_in = {d2_in[0] - chord * std::sin(0.55), 0, d2_in[2] - chord * std::cos(0.55)};
  const vec3_t d1_in = {b1_in[0] - 2 * std::sin(0.7), 0, b1_in[2] - 2 * std::cos(0.7)};

  expect_r(e[4].floor, f, 0);
  EXPECT_NEAR(e[4].floor.theta, 0.4, 1e-16);
  expect_r(e[3].floor, f, 1e-14);
  expect_r(e[2].floor, d2_in, 1e-14);
  expect_r(e[1].floor, b1_in, 1e-14);
  expect_r(e[0].floor, d1_in, 1e-14);
  EXPECT_NEAR(e[0].floor.theta, 0.7, 1e-14);
  expect_r(e[5].floor, {f[0] + 2 * std::sin(0.4), 0, f[2] + 2 * std::cos(0.4)}, 1e-14);
  EXPECT_EQ(e[0].value[floor_set], 1);
  EXPECT_TRUE(lines().empty());
}

TEST_F(GeometryTest, FiducialsWithoutAFlexiblePatchBetweenThemAreAnError) {
  lat_struct lat;
  make_geometry_line(lat, {{"F1", fiducial}, {"D1", drift, 1}, {"F2", fiducial}, {"D2", drift, 1}});
  lat.ele[3].value[dz_origin] = 10;
  lat_geometry(lat);
  // Once from the first fiducial's walk forward, once from the second's
  // walk back.
  EXPECT_EQ(count_lines(lines(), "FIDUCIAL ELEMENTS IN A BRANCH MUST BE SEPARATED BY A FLEXIBLE PATCH"), 2);
  EXPECT_EQ(count_lines(lines(), "lat_geometry"), 2);
  // Each fiducial still sits where it says.
  expect_r(lat.ele[1].floor, {0, 0, 0}, 0);
  expect_r(lat.ele[3].floor, {0, 0, 10}, 0);
}

TEST(LatGeometry, FiducialErrorStopsWhenTheStopIsOn) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        lat_struct lat;
        make_geometry_line(lat, {{"F1", fiducial}, {"F2", fiducial}});
        lat_geometry(lat);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "MUST BE SEPARATED BY A FLEXIBLE PATCH");
}

TEST_F(GeometryTest, GirderSitsOnTheChordOfItsSlaves) {
  const double ang = 0.4, lb = 2, rb = lb / ang;
  for (const bool on : {false, true}) {
    lat_struct lat;
    make_geometry_line(lat, {{"D1", drift, 1}, {"B1", sbend, lb, ang}, {"D2", drift, 1}});
    const int ix_g = k14_test::add_lord(lat, "G", girder, girder_lord, {2}, free_k);
    ele_struct& gd = lat.ele[static_cast<std::size_t>(ix_g)];
    gd.is_on = on;
    gd.value[dx_origin] = 0.01;
    gd.value[dy_origin] = 0.02;
    gd.value[dtheta_origin] = 0.003;
    lat_geometry(lat);

    // Midpoint of the arc's ends, facing along the chord.
    const vec3_t mid = {rb * (std::cos(ang) - 1) / 2, 0, 1 + rb * std::sin(ang) / 2};
    const ele_struct& g1 = lat.ele[static_cast<std::size_t>(ix_g)];
    if (!on) {
      expect_r(g1.floor, mid, 1e-14);
      expect_w(g1.floor.w, ry(-ang / 2), 1e-14);
    } else {
      const mat3_t w_ref = ry(-ang / 2);
      const vec3_t d = mul(w_ref, vec3_t{0.01, 0.02, 0});
      expect_r(g1.floor, {mid[0] + d[0], mid[1] + d[1], mid[2] + d[2]}, 1e-14);
      expect_w(g1.floor.w, ry(-ang / 2 + 0.003), 1e-14);
    }
    EXPECT_EQ(g1.bookkeeping_state.floor_position, ok_status);
  }
}

TEST_F(GeometryTest, LordsTakeTheFloorOfTheirSlaves) {
  lat_struct lat;
  make_geometry_line(lat, {{"D1", drift, 1}, {"Q1", quadrupole, 1}, {"Q2", quadrupole, 1}, {"D2", drift, 1}});
  const int ix_super = k14_test::add_lord(lat, "Q", quadrupole, super_lord, {2, 3}, super_slave);
  lat_geometry(lat);
  expect_r(lat.ele[static_cast<std::size_t>(ix_super)].floor, {0, 0, 3}, 0);
  EXPECT_EQ(lat.ele[static_cast<std::size_t>(ix_super)].bookkeeping_state.floor_position, ok_status);
}

TEST_F(GeometryTest, ForkedBranchStartsAtTheForkElement) {
  const double ang = 0.5;
  lat_struct lat;
  make_geometry_line(lat, {{"D1", drift, 1}, {"B1", sbend, 1, ang}, {"FK", fork_k}, {"D2", drift, 1}});
  const int ib = k14_test::add_geometry_branch(lat, {{"X1", drift, 2}});
  lat.ele[3].value[ix_to_branch] = ib;
  lat.ele[3].value[ix_to_element] = 0;
  lat.branch[1].ix_from_branch = 0;
  lat.branch[1].ix_from_ele = 3;
  lat_geometry(lat);

  const double rb = 1 / ang;
  const vec3_t fork_r = {rb * (std::cos(ang) - 1), 0, 1 + rb * std::sin(ang)};
  const branch_struct& br = lat.branch[1];
  expect_r(br.ele[0].floor, fork_r, 1e-14);
  expect_r(br.ele[1].floor, {fork_r[0] - 2 * std::sin(ang), 0, fork_r[2] + 2 * std::cos(ang)}, 1e-14);
  EXPECT_NEAR(br.ele[1].floor.theta, -ang, 1e-15);
  EXPECT_EQ(br.param->bookkeeping_state.floor_position, ok_status);
}

TEST_F(GeometryTest, SecondPassMovesNothingAndOnlyFlagsPickUpAChange) {
  const std::vector<geo_spec> specs = {{"D1", drift, 1}, {"B1", sbend, 2, 0.3}, {"D2", drift, 1},
                                       {"B2", sbend, 2, 0.3}, {"D3", drift, 1}};
  lat_struct lat;
  make_geometry_line(lat, specs);
  // Elements with a lord are the ones whose controls a move makes stale.
  k14_test::add_lord(lat, "G", girder, girder_lord, {4, 5}, free_k);
  lat_geometry(lat);
  for (ele_struct& e : lat.ele) e.bookkeeping_state.control = ok_status;

  // Nothing moved: no element is marked for its controls.
  lat_geometry(lat);
  for (const ele_struct& e : lat.ele) EXPECT_EQ(e.bookkeeping_state.control, ok_status) << e.name;

  // With the automatic bookkeeping off only the stale element starts the
  // walk, and every position after it follows.
  kesp_com.auto_bookkeeper = false;
  lat.ele[3].value[l] = 1.5;
  k14_test::place_s(lat.branch[0]);
  lat.ele[3].bookkeeping_state.floor_position = stale_status;
  lat.param.bookkeeping_state.floor_position = stale_status;
  lat_geometry(lat);

  lat_struct fresh;
  make_geometry_line(fresh, specs);
  fresh.ele[3].value[l] = 1.5;
  kesp_com.auto_bookkeeper = true;
  lat_geometry(fresh);
  for (std::size_t i = 0; i < fresh.ele.size(); ++i) {
    expect_r(lat.ele[i].floor, fresh.ele[i].floor.r, 0);
    EXPECT_EQ(lat.ele[i].floor.theta, fresh.ele[i].floor.theta);
  }
  EXPECT_EQ(lat.ele[2].bookkeeping_state.control, ok_status);
  EXPECT_EQ(lat.ele[4].bookkeeping_state.control, stale_status);
  EXPECT_EQ(lat.ele[5].bookkeeping_state.control, stale_status);
  EXPECT_EQ(lat.param.bookkeeping_state.floor_position, ok_status);

  // A stale element that does not move stops the walk: what lies after it
  // is not recomputed (the marker shows it is left alone).
  kesp_com.auto_bookkeeper = false;
  lat.ele[1].bookkeeping_state.floor_position = stale_status;
  lat.param.bookkeeping_state.floor_position = stale_status;
  lat.ele[5].floor.r[1] = 99;
  lat_geometry(lat);
  EXPECT_EQ(lat.ele[5].floor.r[1], 99);
  EXPECT_EQ(lat.ele[1].bookkeeping_state.floor_position, ok_status);
}

namespace {

// (D1, P, D2, F, D3): P flexible, the fiducial F fixing D2's end, the
// orientations of P and D2 as given; the geometry laid.
void flexible_patch_line(lat_struct& lat, int patch_dir, int next_dir, double dphi) {
  make_geometry_line(lat, {{"D1", drift, 1}, {"P", patch}, {"D2", drift, 1}, {"F", fiducial}, {"D3", drift, 1}});
  auto& e = lat.ele;
  e[2].value[flexible] = 1;
  e[2].orientation = patch_dir;
  e[3].orientation = next_dir;
  e[4].value[dx_origin] = 0.5;
  e[4].value[dy_origin] = 0.2;
  e[4].value[dz_origin] = 4;
  e[4].value[dtheta_origin] = 0.1;
  e[4].value[dphi_origin] = dphi;
  for (ele_struct& el : e) el.bookkeeping_state.s_position = ok_status;
  lat_geometry(lat);
}

}  // namespace

TEST_F(GeometryTest, FlexiblePatchReproducesThePositionAfterIt) {
  lat_struct lat;
  flexible_patch_line(lat, 1, 1, 0);
  auto& e = lat.ele;

  // D2 runs from its entrance to the fiducial; the patch bridges D1's exit
  // at (0, 0, 1), facing +z, to that entrance.
  const vec3_t d2_in = {0.5 - std::sin(0.1), 0.2, 4 - std::cos(0.1)};
  const vec3_t off = {d2_in[0], d2_in[1], d2_in[2] - 1};
  EXPECT_NEAR(e[2].value[x_offset], off[0], 1e-14);
  EXPECT_NEAR(e[2].value[y_offset], off[1], 1e-14);
  EXPECT_NEAR(e[2].value[z_offset], off[2], 1e-14);
  EXPECT_NEAR(e[2].value[x_pitch], 0.1, 1e-14);
  EXPECT_NEAR(e[2].value[y_pitch], 0, 1e-14);
  EXPECT_NEAR(e[2].value[tilt], 0, 1e-14);
  EXPECT_NEAR(e[2].value[l], off[0] * std::sin(0.1) + off[2] * std::cos(0.1), 1e-14);
  expect_r(e[2].floor, d2_in, 1e-14);
  expect_r(e[3].floor, {0.5, 0.2, 4}, 1e-14);
  EXPECT_EQ(e[2].bookkeeping_state.s_position, stale_status);
  EXPECT_TRUE(lines().empty());

  // Asked not to tolerate it, a stale position after the patch is an error.
  e[3].bookkeeping_state.floor_position = stale_status;
  floor_position_struct end;
  ele_geometry(e[1].floor, e[2], end, 1, false, false);
  EXPECT_EQ(count_lines(lines(), "ELEMENT AFTER FLEXIBLE PATCH: P  (2)"), 1);
  EXPECT_EQ(count_lines(lines(), "DOES NOT HAVE A WELL DEFINED POSITION"), 1);
  expect_r(end, d2_in, 1e-14);
}

// A flexible patch of either orientation, before an element of either: the
// floor after it is the element's upstream end as the fiducial fixes it (a
// reversed patch stores the inverse of the change the floor makes), and its
// length is the exit's distance along the exit axis, run the way the
// reference runs (the orientation times the next element's).
TEST_F(GeometryTest, FlexiblePatchOfEitherOrientationBridgesTheGap) {
  struct flex_case {
    int patch_dir, next_dir;
  };
  for (const flex_case c : {flex_case{1, 1}, flex_case{1, -1}, flex_case{-1, 1}, flex_case{-1, -1}}) {
    SCOPED_TRACE("patch " + std::to_string(c.patch_dir) + ", next " + std::to_string(c.next_dir));
    lat_struct lat;
    flexible_patch_line(lat, c.patch_dir, c.next_dir, 0.05);
    auto& e = lat.ele;

    // D2's upstream end: the fiducial less D2's length along its z, walked
    // backwards when D2 is reversed.
    const mat3_t& wf = e[4].floor.w;
    const vec3_t up = {e[4].floor.r[0] - c.next_dir * wf[0][2], e[4].floor.r[1] - c.next_dir * wf[1][2],
                       e[4].floor.r[2] - c.next_dir * wf[2][2]};
    expect_r(e[2].floor, up, 1e-14);
    expect_w(e[2].floor.w, wf, 1e-14);
    expect_r(e[3].floor, e[4].floor.r, 1e-14);
    mat3_t w_inv{};
    floor_angles_to_w_mat(e[2].value[x_pitch], e[2].value[y_pitch], e[2].value[tilt], nullptr, &w_inv);
    const double along =
        w_inv[2][0] * e[2].value[x_offset] + w_inv[2][1] * e[2].value[y_offset] + w_inv[2][2] * e[2].value[z_offset];
    EXPECT_NEAR(e[2].value[l], c.patch_dir * c.next_dir * along, 1e-14);
  }
}

TEST_F(GeometryTest, OriginNotFoundLeavesTheEndAlone) {
  lat_struct lat;
  make_geometry_line(lat, {{"D1", drift, 1}, {"S", floor_shift}});
  lat.ele[2].aux_name = "NOWHERE";
  floor_position_struct end;
  end.r = {7, 8, 9};
  ele_geometry(lat.ele[1].floor, lat.ele[2], end);
  expect_r(end, {7, 8, 9}, 0);
  const std::vector<std::string> got = lines();
  ASSERT_EQ(got.size(), 4u);
  EXPECT_NE(got[0].find("ele_geometry"), std::string::npos);
  EXPECT_EQ(got[1].find("ORIGIN_ELE: NOWHERE"), 4u);
  EXPECT_NE(got[2].find("FOR ELEMENT: S"), std::string::npos);
  EXPECT_NE(got[3].find("IS NOT UNIQUE!"), std::string::npos);
}

TEST_F(GeometryTest, FloorShiftAndFiducialFollowTheirOrigin) {
  lat_struct lat;
  make_geometry_line(lat, {{"D1", drift, 1}, {"B1", sbend, 1, 0.2}, {"S", floor_shift}, {"D2", drift, 1}});
  auto& e = lat.ele;
  e[3].value[origin_ele_ref_pt] = exit_end;
  e[3].value[x_offset] = 0.1;
  e[3].value[x_pitch] = 0.05;
  lat_geometry(lat);
  // Shifted from the bend's exit in its own frame.
  const double rb = 5;
  const vec3_t b_out = {rb * (std::cos(0.2) - 1), 0, 1 + rb * std::sin(0.2)};
  expect_r(e[3].floor, {b_out[0] + 0.1 * std::cos(0.2), 0, b_out[2] + 0.1 * std::sin(0.2)}, 1e-14);
  EXPECT_NEAR(e[3].floor.theta, -0.2 + 0.05, 1e-15);

  // A reference point that names no end keeps the start.
  e[3].value[origin_ele_ref_pt] = 7;
  floor_position_struct end;
  ele_geometry(e[2].floor, e[3], end);
  expect_r(end, {b_out[0] + 0.1 * std::cos(0.2), 0, b_out[2] + 0.1 * std::sin(0.2)}, 1e-14);
  EXPECT_EQ(count_lines(lines(), "ORIGIN_ELE_REF_PT NOT VALID FOR ELEMENT: S"), 1);
}

TEST_F(GeometryTest, ThinMultipoleTurnsByItsDipoleStrength) {
  ele_struct m;
  m.key = multipole;
  m.a_pole.emplace();
  m.b_pole.emplace();
  (*m.a_pole)[0] = 0.1;
  floor_position_struct start, end;
  ele_geometry(start, m, end);
  EXPECT_NEAR(end.theta, -0.1, 1e-15);
  ele_geometry(start, m, end, -1);
  EXPECT_NEAR(end.theta, 0.1, 1e-15);
}
