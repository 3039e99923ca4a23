#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <utility>
#include <string>
#include <vector>

#include "geometry_lines.hpp"
#include "kesp/code/coords_frames.hpp"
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
using test_support::transpose;

mat3_t ry(double a) { return {{{std::cos(a), 0, std::sin(a)}, {0, 1, 0}, {-std::sin(a), 0, std::cos(a)}}}; }

mat3_t angles_w(double theta, double phi, double psi) {
  mat3_t w;
  floor_angles_to_w_mat(theta, phi, psi, &w);
  return w;
}

void expect_v(const vec3_t& a, const vec3_t& b, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << "(" << i << ")";
}

void expect_w(const mat3_t& a, const mat3_t& b, double tol) {
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(a[i][j], b[i][j], tol) << "(" << i << "," << j << ")";
}

// The point at `local` (with orientation `w_local`) of the frame `f`.
floor_position_struct in_frame(const floor_position_struct& f, const vec3_t& local, const mat3_t& w_local = w_unit) {
  floor_position_struct p;
  const vec3_t d = mul(f.w, local);
  for (int i = 0; i < 3; ++i) p.r[i] = f.r[i] + d[i];
  p.w = mul(f.w, w_local);
  return p;
}

floor_position_struct pitched_start() {
  floor_position_struct f;
  f.r = {1, -0.5, 2};
  f.theta = 0.3;
  f.phi = 0.1;
  f.psi = -0.2;
  f.w = angles_w(0.3, 0.1, -0.2);
  return f;
}

}  // namespace

TEST(CoordsRelative, FloorToRelativeUndoesRelativeToFloor) {
  const floor_position_struct frames[] = {floor_position_struct{}, pitched_start()};
  const floor_angles_t turns[] = {{0, 0, 0}, {0.4, -0.3, 1.2}, {-2.5, 1.1, 0.2}};
  for (const floor_position_struct& f : frames) {
    for (const floor_angles_t& a : turns) {
      const vec3_t dr = {0.3, -1.2, 2.5};
      const floor_position_struct p = coords_relative_to_floor(f, dr, a);
      // The point itself, worked out from the frame's axes.
      expect_v(p.r, in_frame(f, dr).r, 1e-15);
      const floor_position_struct back = coords_floor_to_relative(f, p);
      expect_v(back.r, dr, 1e-14);
      expect_w(back.w, angles_w(a.theta, a.phi, a.psi), 1e-15);
      EXPECT_NEAR(back.theta, a.theta, 1e-14);
      EXPECT_NEAR(back.phi, a.phi, 1e-14);
      EXPECT_NEAR(back.psi, a.psi, 1e-14);
    }
  }
}

TEST(CoordsRelative, WithoutAnglesTheOrientationIsUnit) {
  const floor_position_struct f = pitched_start();
  const floor_position_struct p = coords_relative_to_floor(f, {1, 2, 3});
  EXPECT_EQ(p.w, w_unit);
  EXPECT_EQ(p.theta, 0);

  // A displacement is only turned, not shifted.
  floor_position_struct q = in_frame(f, {0.5, 0.25, 1}, angles_w(0.2, 0, 0));
  floor_position_struct disp;
  disp.r = mul(f.w, vec3_t{0.5, 0.25, 1});
  expect_v(coords_floor_to_relative(f, disp, true, true).r, {0.5, 0.25, 1}, 1e-15);
  const floor_position_struct rel = coords_floor_to_relative(f, q, false);
  EXPECT_EQ(rel.theta, 0);
  expect_w(rel.w, angles_w(0.2, 0, 0), 1e-15);
}

namespace {

// D1, Q1 (2 m), B1 (G, 3 m), P1 patch, D2, laid out from a pitched start.
struct FrameLattice : ::testing::Test {
  lat_struct lat;
  void build(double g_bend, double ref_tilt_bend = 0) {
    make_geometry_line(lat, {{"D1", drift, 1}, {"Q1", quadrupole, 2}, {"B1", sbend, 3, 3 * g_bend},
                             {"P1", patch}, {"D2", drift, 1}});
    lat.ele[3].value[ref_tilt_tot] = ref_tilt_bend;
    ele_struct& p = lat.ele[4];
    p.value[x_offset] = 0.1;
    p.value[z_offset] = 0.2;
    p.value[x_pitch] = 0.3;
    p.value[upstream_ele_dir] = 1;
    p.value[downstream_ele_dir] = 1;
    lat.ele[0].floor = pitched_start();
    lat_geometry(lat);
  }
  ele_struct& e(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
};

}  // namespace

TEST_F(FrameLattice, StraightElementLocalPositionsAndLocations) {
  build(0.1);
  ele_struct& q = e(2);
  const floor_position_struct& entrance = e(1).floor;
  int code = 0;
  mat3_t w_mat;
  floor_position_struct local =
      coords_floor_to_local_curvilinear(in_frame(entrance, {0, 0, 1}), q, code, &w_mat);
  expect_v(local.r, {0, 0, 1}, 1e-14);
  EXPECT_EQ(code, inside);
  expect_w(w_mat, w_unit, 1e-15);

  struct row {
    double z;
    int orientation;
    int code;
  };
  for (const row& c : {row{-0.1, 1, upstream_end}, row{-0.1, -1, downstream_end}, row{2.1, 1, downstream_end},
                       row{2.1, -1, upstream_end}, row{0.5, 1, inside}, row{1.5, -1, inside}}) {
    q.orientation = c.orientation;
    // A reversed element's floor sits at its upstream face.
    const floor_position_struct& face = c.orientation == 1 ? entrance : q.floor;
    coords_floor_to_local_curvilinear(in_frame(face, {0.01, 0.02, c.z}), q, code);
    EXPECT_EQ(code, c.code) << c.z << " " << c.orientation;
  }
}

TEST_F(FrameLattice, LocalAndFloorRoundTrip) {
  for (const double tilt_b : {0.0, 0.7}) {
    build(0.1, tilt_b);
    const floor_position_struct local = [] {
      floor_position_struct p;
      p.r = {0.02, -0.03, 0.8};
      p.w = angles_w(0.1, -0.05, 0.2);
      return p;
    }();
    for (int i : {1, 2, 3}) {
      SCOPED_TRACE(e(i).name + " tilt " + std::to_string(tilt_b));
      const floor_position_struct f = coords_local_curvilinear_to_floor(local, e(i));
      int code = 0;
      const floor_position_struct back = coords_floor_to_local_curvilinear(f, e(i), code);
      EXPECT_EQ(code, inside);
      if (e(i).key == sbend && tilt_b != 0) {
        // Back in the bend's own plane.
        const double c = std::cos(tilt_b), s = std::sin(tilt_b);
        expect_v(back.r, {local.r[0] * c + local.r[1] * s, -local.r[0] * s + local.r[1] * c, local.r[2]}, 1e-14);
      } else {
        expect_v(back.r, local.r, 1e-14);
      }
      expect_w(back.w, local.w, 1e-14);
    }
  }
}

// On the reference arc local x is 0 and z the arc length; off it, x is the
// distance along the local x axis at that point of the arc (outward for
// RHO > 0, towards the centre for RHO < 0).
TEST_F(FrameLattice, BendLocalPositionAlongTheArc) {
  for (const double g_bend : {0.2, -0.2}) {
    build(g_bend);
    const double rho_b = 1 / g_bend;
    const floor_position_struct& entrance = e(2).floor;
    for (const double arc : {0.2, 1.1, 2.9}) {
      for (const double dx : {0.0, 0.05, -0.05}) {
        const double phi_a = arc / rho_b;
        const vec3_t on_arc = {rho_b * (std::cos(phi_a) - 1), 0, rho_b * std::sin(phi_a)};
        const vec3_t x_axis = {std::cos(phi_a), 0, std::sin(phi_a)};
        const vec3_t pt = {on_arc[0] + dx * x_axis[0], 0.03, on_arc[2] + dx * x_axis[2]};
        int code = 0;
        const floor_position_struct local = coords_floor_to_local_curvilinear(in_frame(entrance, pt), e(3), code);
        expect_v(local.r, {dx, 0.03, arc}, 1e-13);
        EXPECT_EQ(code, inside);
        // The centre side has negative x for RHO > 0 and positive x for RHO < 0.
        if (dx != 0) {
          const double to_centre = std::hypot(pt[0] + rho_b, pt[2]) - std::abs(rho_b);
          EXPECT_EQ(to_centre < 0, (rho_b > 0) == (local.r[0] < 0));
        }
      }
    }

    // Behind the centre the circle is split opposite the middle of the arc:
    // one side lies before the bend, the other after it.
    const double a_bend = e(3).value[angle];
    const double split = g_bend > 0 ? a_bend / 2 - pi : pi + a_bend / 2;
    const double side = g_bend > 0 ? 0.05 : -0.05;
    for (const auto& [phi_c, want] : {std::pair{split + side, upstream_end}, std::pair{split - side, downstream_end}}) {
      const vec3_t pt = {-rho_b + 0.5 * rho_b * std::cos(phi_c), 0, 0.5 * rho_b * std::sin(phi_c)};
      int code = 0;
      coords_floor_to_local_curvilinear(in_frame(entrance, pt), e(3), code);
      EXPECT_EQ(code, want) << g_bend << " " << phi_c;
    }
  }
}

TEST_F(FrameLattice, PatchFramesAndFaces) {
  build(0.1);
  const ele_struct& p = e(4);
  const floor_position_struct& entrance = e(3).floor;
  const floor_position_struct& exit = p.floor;
  const vec3_t pt = {0.05, 0.02, 0.01};
  int code = 0;

  // Exit face by default, entrance face on request.
  floor_position_struct local = coords_floor_to_local_curvilinear(in_frame(exit, pt), p, code);
  expect_v(local.r, pt, 1e-14);
  local = coords_floor_to_local_curvilinear(in_frame(entrance, pt), p, code, nullptr, true);
  expect_v(local.r, pt, 1e-14);

  EXPECT_EQ((coords_floor_to_local_curvilinear(in_frame(exit, {0, 0, 0.1}), p, code), code), downstream_end);
  EXPECT_EQ((coords_floor_to_local_curvilinear(in_frame(entrance, {0, 0, -0.1}), p, code), code), upstream_end);
  EXPECT_EQ((coords_floor_to_local_curvilinear(in_frame(exit, {0, 0, 0}), p, code), code), inside);
  EXPECT_EQ((coords_floor_to_local_curvilinear(in_frame(entrance, {0, 0, 0}), p, code), code), inside);

  const floor_position_struct f = coords_local_curvilinear_to_floor(local, p, false, nullptr, true, true);
  expect_v(f.r, in_frame(entrance, pt).r, 1e-14);
}

TEST(CoordsElementFrame, WithoutMisalignmentOnlyMovesToTheExit) {
  floor_position_struct body;
  body.r = {0.01, 0.02, 0.7};
  body.w = angles_w(0.1, 0.2, 0.3);

  ele_struct q;
  q.key = quadrupole;
  q.value[l] = 2;
  mat3_t w_mat;
  floor_position_struct local = coords_element_frame_to_local(body, q, &w_mat);
  expect_v(local.r, {0.01, 0.02, 0.7 - 2}, 0);
  EXPECT_EQ(local.w, body.w);
  EXPECT_EQ(w_mat, w_unit);
  EXPECT_NEAR(local.theta, 0.1, 1e-15);

  // A bend: seen from the exit, the body point sits on the arc's far side.
  ele_struct b;
  k14_test::set_bend(b, 2, 0.4);
  floor_position_struct on_arc;
  on_arc.r = {0, 0, 0.5};
  local = coords_element_frame_to_local(on_arc, b, &w_mat);
  const double rem = 0.2 * 1.5, rho_b = 5;
  // The arc point 1.5 m before the exit, in the exit frame.
  expect_v(local.r, {rho_b * (std::cos(rem) - 1), 0, -rho_b * std::sin(rem)}, 1e-14);
  expect_w(local.w, ry(rem), 1e-15);
  expect_w(w_mat, ry(rem), 1e-15);
}

TEST(CoordsElementFrame, PitchesTurnAboutTheCentreAndOffsetsShift) {
  ele_struct q;
  q.key = quadrupole;
  q.value[l] = 2;
  q.value[x_pitch_tot] = 0.1;
  q.value[x_offset_tot] = 0.003;
  q.value[z_offset_tot] = -0.002;
  q.value[x_pitch] = 0.9;  // only the totals count for a straight element

  floor_position_struct centre;
  centre.r = {0, 0, 1};
  expect_v(coords_element_frame_to_local(centre, q).r, {0.003, 0, -1 - 0.002}, 1e-16);
  floor_position_struct body_exit;
  body_exit.r = {0, 0, 2};
  mat3_t w_mat;
  const floor_position_struct p = coords_element_frame_to_local(body_exit, q, &w_mat);
  expect_v(p.r, {std::sin(0.1) + 0.003, 0, std::cos(0.1) - 1 - 0.002}, 1e-15);
  expect_w(w_mat, ry(0.1), 1e-16);
  expect_w(p.w, ry(0.1), 1e-16);

  // Through the floor: the body frame from a placed element's exit.
  q.floor = pitched_start();
  q.orientation = 1;
  const floor_position_struct f = coords_local_curvilinear_to_floor(centre, q, true);
  expect_v(f.r, in_frame(q.floor, {0.003, 0, -1.002}).r, 1e-14);
}

TEST(CoordsMisalignment, RolledBendMovesTheMiddleOfItsArc) {
  ele_struct b;
  k14_test::set_bend(b, 2, 0.4);
  b.value[x_offset_tot] = 0.001;
  const double sagitta = 5 * (1 - std::cos(0.2));
  vec3_t l_mis;
  mat3_t s_mis;

  ele_misalignment_l_s_calc(b, l_mis, &s_mis);
  expect_v(l_mis, {0.001, 0, 0}, 0);
  EXPECT_EQ(s_mis, w_unit);

  // Half a turn about the chord puts the middle of the arc on the chord's
  // other side; a quarter turn lifts it.
  b.value[roll_tot] = pi;
  ele_misalignment_l_s_calc(b, l_mis);
  expect_v(l_mis, {0.001 - 2 * sagitta, 0, 0}, 1e-15);
  b.value[roll_tot] = pi / 2;
  b.value[x_pitch] = 0.05;
  b.value[x_pitch_tot] = 0.7;
  ele_misalignment_l_s_calc(b, l_mis, &s_mis);
  expect_v(l_mis, {0.001 - sagitta, sagitta, 0}, 1e-15);
  expect_w(s_mis, angles_w(0.05, 0, pi / 2), 0);

  ele_struct q;
  q.key = quadrupole;
  q.value[x_pitch_tot] = 0.2;
  q.value[tilt_tot] = 0.1;
  q.value[x_pitch] = 0.9;
  ele_misalignment_l_s_calc(q, l_mis, &s_mis);
  expect_w(s_mis, angles_w(0.2, 0, 0.1), 0);
}

namespace {

// The twelve-cell ring of drifts and 30 degree bends.
struct RingLattice : test_support::MessageCapture {
  lat_struct lat;
  void build(int geometry) {
    std::vector<geo_spec> cells;
    for (int c = 0; c < 12; ++c) {
      cells.push_back({"D", drift, 1.0});
      cells.push_back({"B", sbend, 7.112 * pi / 6, pi / 6});
    }
    make_geometry_line(lat, cells, geometry);
    lat_geometry(lat);
  }
  ele_struct& e(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
};

}  // namespace

TEST_F(RingLattice, CurvilinearSearchWrapsAroundAClosedRing) {
  build(closed);
  // 0.4 m into the drift of cell 7 (element 13), 1 cm off the orbit.
  const floor_position_struct pt = in_frame(e(12).floor, {0.01, -0.02, 0.4});
  // A straight element holds every point between its two faces, so the
  // starts avoid the drift that runs antiparallel to this one (element 1).
  for (int start : {7, 13, 14, 20}) {
    ele_struct* found = nullptr;
    int status = 0;
    mat3_t w_mat;
    const floor_position_struct c = coords_floor_to_curvilinear(pt, e(start), found, status, &w_mat);
    EXPECT_EQ(status, 1) << start;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ix_ele, 13) << start;
    expect_v(c.r, {0.01, -0.02, e(13).s_start + 0.4}, 1e-12);
    expect_w(w_mat, pt.w, 1e-14);

    // And back from (x, y, s).
    bool err = true;
    const floor_position_struct f = coords_curvilinear_to_floor(c.r, lat.branch[0], err);
    EXPECT_FALSE(err);
    expect_v(f.r, pt.r, 1e-12);
  }

  // Past half the ring the angle carries on below -pi.
  bool err = true;
  const floor_position_struct f17 = coords_curvilinear_to_floor({0, 0, e(17).s_start + 0.5}, lat.branch[0], err);
  EXPECT_NEAR(f17.theta, -4 * pi / 3, 1e-12);

  // A point on an arc, one tenth of a radian in.
  const floor_position_struct arc_pt = in_frame(e(15).floor, {7.112 * (std::cos(0.1) - 1), 0, 7.112 * std::sin(0.1)});
  ele_struct* found = nullptr;
  int status = 0;
  const floor_position_struct c = coords_floor_to_curvilinear(arc_pt, e(2), found, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(found->ix_ele, 16);
  EXPECT_NEAR(c.r[2], e(16).s_start + 0.7112, 1e-12);
}

TEST_F(RingLattice, OpenLineEndsTheSearchAtItsLastElement) {
  build(open_k);
  const floor_position_struct beyond = in_frame(e(24).floor, {0, 0, 0.5});
  ele_struct* found = nullptr;
  int status = 0;
  coords_floor_to_curvilinear(beyond, e(20), found, status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(found->ix_ele, 24);

  bool err = false;
  const floor_position_struct f = coords_curvilinear_to_floor({0, 0, lat.param.total_length + 1}, lat.branch[0], err);
  EXPECT_TRUE(err);
  EXPECT_EQ(f.r, (vec3_t{0, 0, 0}));
}

namespace {

// D1, X (a patch or a drift), D2, D3 in a line, with D2 moved on by `gap` so
// that a point can lie between X's exit and D2's entrance.
struct GapLattice : test_support::MessageCapture {
  lat_struct lat;
  void build(int middle_key, double gap) {
    make_geometry_line(lat, {{"D1", drift, 1}, {"X", middle_key, middle_key == patch ? 0.0 : 1.0},
                             {"D2", drift, 1}, {"D3", drift, 1}});
    lat.ele[2].value[upstream_ele_dir] = 1;
    lat.ele[2].value[downstream_ele_dir] = 1;
    lat_geometry(lat);
    for (int i = 3; i <= 4; ++i) lat.ele[static_cast<std::size_t>(i)].floor.r[2] += gap;
  }
  ele_struct& e(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
};

}  // namespace

TEST_F(GapLattice, PointOnAJointWithinTheSignificantLength) {
  build(drift, 1e-12);
  floor_position_struct pt;
  pt.r = {0.01, 0, 2 + 5e-13};
  ele_struct* found = nullptr;
  int status = 0;
  const floor_position_struct c = coords_floor_to_curvilinear(pt, e(3), found, status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(c.r[2], e(2).s);
  EXPECT_NEAR(c.r[0], 0.01, 1e-15);
  EXPECT_TRUE(lines().empty());
}

TEST_F(GapLattice, GapBetweenPlainElementsIsAnError) {
  build(drift, 0.4);
  floor_position_struct pt;
  pt.r = {0, 0, 2.2};
  ele_struct* found = nullptr;
  int status = 0;
  coords_floor_to_curvilinear(pt, e(3), found, status);
  EXPECT_EQ(status, 2);
  const std::string all = captured();
  EXPECT_NE(all.find("coords_floor_to_curvilinear"), std::string::npos);
  EXPECT_NE(all.find("CANNOT FIND CORRESPONDING LOCAL POSITION"), std::string::npos);
}

// After a patch the nearer face wins; the distance past the element before
// the patch counts from that element's exit, not its entrance.
TEST_F(GapLattice, GapAfterAPatchChoosesTheNearerFace) {
  struct row {
    double z;
    int found;
  };
  for (const row& c : {row{1.1, 2}, row{1.3, 3}}) {
    build(patch, 0.4);
    floor_position_struct pt;
    pt.r = {0.02, 0, c.z};
    ele_struct* found = nullptr;
    int status = 0;
    const floor_position_struct r = coords_floor_to_curvilinear(pt, e(3), found, status);
    EXPECT_EQ(status, 2) << c.z;
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->ix_ele, c.found) << c.z;
    EXPECT_EQ(r.r[2], e(2).s);
    EXPECT_NEAR(r.r[0], 0.02, 1e-15);
  }
  EXPECT_TRUE(lines().empty());
}
