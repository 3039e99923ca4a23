#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>

#include "../support/message_capture.hpp"
#include "tracking_fixtures.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/low_level/check_aperture_limit.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

class Apertures : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_max_ = kesp_com.max_aperture_limit;
    saved_on_ = kesp_com.aperture_limit_on;
  }
  void TearDown() override {
    kesp_com.max_aperture_limit = saved_max_;
    kesp_com.aperture_limit_on = saved_on_;
    MessageCapture::TearDown();
  }
  static void limits(ele_struct& ele, double x1, double x2, double y1, double y2) {
    ele.value[x1_limit] = x1;
    ele.value[x2_limit] = x2;
    ele.value[y1_limit] = y1;
    ele.value[y2_limit] = y2;
  }
  static coord_struct at(double x, double y, double px = 0, double py = 0) {
    return make_particle(sim_utils::positron, 1e9, {x, px, y, py, 0, 0});
  }

private:
  double saved_max_ = 1000;
  bool saved_on_ = true;
};

TEST_F(Apertures, BoxAndEllipseCases) {
  struct ap_case {
    const char* what;
    int type;
    double x1, x2, y1, y2;
    double x, y;
    int state;
    double excess;
  };
  const double q = 0.45 * 0.45 / 0.25 + 0.2 * 0.2 / 0.0625;  // u^2 + v^2 of (0.45, 0.2) in the 0.5 x 0.25 ellipse
  const ap_case cases[] = {
      {"asymmetric x, inside low edge", rectangular, 0.01, 0.03, 0.02, 0.02, -0.0099, 0, alive, 0},
      {"asymmetric x, inside high edge", rectangular, 0.01, 0.03, 0.02, 0.02, 0.0299, 0, alive, 0},
      {"asymmetric x, beyond -x", rectangular, 0.01, 0.03, 0.02, 0.02, -0.0101, 0, lost_neg_x_aperture, 0.005},
      {"asymmetric x, beyond +x", rectangular, 0.01, 0.03, 0.02, 0.02, 0.0302, 0, lost_pos_x_aperture, 0.01},
      {"on the +x edge", rectangular, 0.25, 0.75, 0.25, 0.25, 0.75, 0, lost_pos_x_aperture, 0},
      {"on the -y edge", auto_aperture, 0.5, 0.5, 0.25, 0.25, 0, -0.25, lost_neg_y_aperture, 0},
      {"beyond -y", rectangular, 0.5, 0.5, 0.25, 0.25, 0.1, -0.3, lost_neg_y_aperture, 0.2},
      {"corner |u| = |v|, +y", rectangular, 0.5, 0.5, 0.25, 0.25, 0.75, 0.375, lost_pos_y_aperture, 0.5},
      {"corner |u| = |v|, -y", rectangular, 0.5, 0.5, 0.25, 0.25, -0.75, -0.375, lost_neg_y_aperture, 0.5},
      {"zero limits: max_aperture_limit", rectangular, 0, 0, 0, 0, 999.5, -999.5, alive, 0},
      {"zero limits, on the edge", rectangular, 0, 0, 0, 0, 0, 1000, lost_pos_y_aperture, 0},
      {"ellipse inside", elliptical, 0.5, 0.5, 0.25, 0.25, 0.4, 0.1, alive, 0},
      {"ellipse, inside the box corner", elliptical, 0.5, 0.5, 0.25, 0.25, 0.45, 0.2, lost_pos_x_aperture,
       std::sqrt(q) - 1},
      {"ellipse edge", elliptical, 0.5, 0.5, 0.25, 0.25, 0, 0.25, lost_pos_y_aperture, 0},
      {"ellipse beyond -x", elliptical, 0.5, 0.5, 0.25, 0.25, -0.75, 0, lost_neg_x_aperture, 0.5},
  };
  for (const ap_case& c : cases) {
    ele_struct ele;
    ele.key = drift;
    ele.aperture_type = c.type;
    ele.aperture_at = both_ends;
    limits(ele, c.x1, c.x2, c.y1, c.y2);
    coord_struct o = at(c.x, c.y);
    lat_param_struct param;
    param.unstable_factor = 9;
    check_aperture_limit(o, ele, entering_edge, param);
    EXPECT_EQ(o.state, c.state) << c.what;
    EXPECT_NEAR(param.unstable_factor, c.excess, 1e-12) << c.what;
    EXPECT_EQ(o.vec[0], c.x) << c.what;

    bool no_ap = true;
    const double d = distance_to_aperture(at(c.x, c.y), entering_edge, ele, no_ap);
    EXPECT_FALSE(no_ap) << c.what;
    EXPECT_EQ(d >= 0, c.state != alive) << c.what;
    if (c.state != alive) {
      EXPECT_NEAR(d, c.excess, 1e-12) << c.what;
    }
  }
  EXPECT_EQ(captured(), "");
}

TEST_F(Apertures, EndSettingFollowsDirection) {
  struct end_case {
    int aperture_at, direction, orientation, particle_at;
    bool tested;
  };
  const end_case cases[] = {
      {exit_end, 1, 1, entering_edge, false},    {exit_end, 1, 1, leaving_edge, true},
      {exit_end, -1, 1, entering_edge, true},    {exit_end, -1, 1, leaving_edge, false},
      {entrance_end, 1, 1, entering_edge, true}, {entrance_end, 1, -1, entering_edge, false},
      {both_ends, -1, 1, leaving_edge, true},    {no_aperture, 1, 1, entering_edge, false},
  };
  for (const end_case& c : cases) {
    ele_struct ele;
    ele.key = drift;
    ele.aperture_type = rectangular;
    ele.aperture_at = c.aperture_at;
    ele.orientation = c.orientation;
    limits(ele, 0.01, 0.01, 0.01, 0.01);
    coord_struct o = at(0.02, 0);
    o.direction = c.direction;
    lat_param_struct param;
    check_aperture_limit(o, ele, c.particle_at, param);
    EXPECT_EQ(o.state, c.tested ? lost_pos_x_aperture : alive)
        << c.aperture_at << " " << c.direction << " " << c.orientation << " " << c.particle_at;
    bool no_ap = false;
    const double d = distance_to_aperture(at(0.02, 0), c.particle_at, ele, no_ap);
    if (c.direction == 1) {
      EXPECT_EQ(no_ap, !c.tested);
      EXPECT_EQ(d, c.tested ? 1.0 : real_garbage);
    }
  }
}

TEST_F(Apertures, WallTransition) {
  struct wt_case {
    const char* what;
    int type;
    double x0, y0, x, y;
    bool lost;
    double excess;
  };
  // Box and ellipse of half-widths 0.5 and 0.25 about the origin.
  const wt_case cases[] = {
      {"box: x crossed outwards", rectangular, 0.4, 0, 0.6, 0, true, 0.2},
      {"box: x crossed inwards", rectangular, 0.6, 0, 0.45, 0, true, 0.1},
      {"box: both crossed", rectangular, 0.4, 0.2, 0.6, 0.375, true, 0.5},
      {"box: outside both times", rectangular, 0.6, 0, 0.75, 0, false, 0},
      {"box: outside x, y crossed", rectangular, 0.75, 0.1, 0.75, 0.3, true, 0.2},
      {"box: inside both times", rectangular, 0.1, 0, 0.4, 0.2, false, 0},
      {"ellipse: crossed", elliptical, 0.1, 0.1, 0.45, 0.15, true, std::sqrt(1.17) - 1},
      {"ellipse: inside both times", elliptical, 0.1, 0.1, 0.375, 0.125, false, 0},
      {"ellipse: outside both times", elliptical, 0.45, 0.2, 0.375, 0.2, false, 0},
  };
  for (const wt_case& c : cases) {
    ele_struct ele;
    ele.key = pipe_k;
    ele.aperture_type = c.type;
    ele.aperture_at = wall_transition;
    limits(ele, 0.5, 0.5, 0.25, 0.25);
    lat_param_struct param;
    coord_struct o = at(c.x, c.y);
    check_aperture_limit(o, ele, in_between, param);
    EXPECT_EQ(o.state, alive) << c.what << " (no old orbit)";

    const coord_struct old = at(c.x0, c.y0);
    check_aperture_limit(o, ele, in_between, param, &old);
    EXPECT_EQ(o.state, c.lost ? lost : alive) << c.what;
    EXPECT_NEAR(param.unstable_factor, c.excess, 1e-12) << c.what;
  }
}

TEST_F(Apertures, GlobalLimitsInOrder) {
  struct big_case {
    const char* what;
    int species;
    double x, px, y, py, pz;
    int state;
    double excess;  // -1: left as it was
  };
  kesp_com.max_aperture_limit = 2;
  const big_case cases[] = {
      {"x beyond +A", sim_utils::positron, 3, 0, 0, 0, 0, lost_pos_x_aperture, 0.5},
      {"x before y", sim_utils::positron, -3, 0, -5, 0, 0, lost_neg_x_aperture, 0.5},
      {"y beyond -A", sim_utils::positron, 1, 0, -5, 0, 0, lost_neg_y_aperture, 1.5},
      {"y before momentum", sim_utils::positron, 0, 2, 4, 0, 0, lost_pos_y_aperture, 1},
      {"x at A is inside", sim_utils::positron, 2, 0, 0, 0, 0, alive, 7},
      {"px wins", sim_utils::positron, 0, -0.8, 0, 0.7, 0, lost_neg_x_aperture, std::sqrt(0.13)},
      {"py wins", sim_utils::positron, 0, 0.6, 0, -0.9, 0, lost_neg_y_aperture, std::sqrt(0.17)},
      {"|px| = |py|: y side", sim_utils::positron, 0, 0.75, 0, 0.75, 0, lost_pos_y_aperture, std::sqrt(0.125)},
      {"slow particle", sim_utils::positron, 0, 0.3, 0, 0.45, -0.5, lost_pos_y_aperture, std::sqrt(0.0425)},
      {"slow particle at the limit", sim_utils::positron, 0, 0.3, 0, 0.4, -0.5, alive, 7},
      {"backwards momentum", sim_utils::positron, 0, 0, 0, 0, -1.5, lost_z_aperture, -1},
      {"photon |pz| > 1", sim_utils::photon, 0, 0, 0, 0, -1.25, lost_z_aperture, 0.25},
      {"photon transverse direction", sim_utils::photon, 0, 0.9, 0, 0.9, 0.5, alive, 7},
  };
  for (const big_case& c : cases) {
    coord_struct o = make_particle(c.species, 1e9, {c.x, c.px, c.y, c.py, 0, c.pz});
    lat_param_struct param;
    param.unstable_factor = 7;
    const bool hit = orbit_too_large(o, &param);
    EXPECT_EQ(hit, c.state != alive) << c.what;
    EXPECT_EQ(o.state, c.state) << c.what;
    EXPECT_NEAR(param.unstable_factor, c.excess < 0 ? 7 : c.excess, 1e-14) << c.what;

    coord_struct o2 = make_particle(c.species, 1e9, {c.x, c.px, c.y, c.py, 0, c.pz});
    EXPECT_EQ(orbit_too_large(o2), c.state != alive) << c.what;
    EXPECT_EQ(o2.state, c.state) << c.what;
  }
}

TEST_F(Apertures, SwitchedOffKeepsOnlyTheGlobalLimits) {
  ele_struct ele;
  ele.key = drift;
  ele.aperture_at = both_ends;
  limits(ele, 0.01, 0.01, 0.01, 0.01);
  kesp_com.aperture_limit_on = false;
  lat_param_struct param;
  coord_struct o = at(0.5, 0);
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_EQ(o.state, alive);
  bool no_ap = false;
  EXPECT_EQ(distance_to_aperture(o, entering_edge, ele, no_ap), real_garbage);
  EXPECT_TRUE(no_ap);

  o = at(0, 0, 0, 1.5);
  param.unstable_factor = 3;
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_EQ(o.state, lost_pos_y_aperture);
  EXPECT_NEAR(param.unstable_factor, std::sqrt(1.25), 1e-15);

  // Without the momentum check the same particle passes; 1 + pz < 0 leaves the excess at 0.
  o = at(0, 0, 0, 1.5);
  check_aperture_limit(o, ele, entering_edge, param, nullptr, false);
  EXPECT_EQ(o.state, alive);
  kesp_com.aperture_limit_on = true;
  o = make_particle(sim_utils::positron, 1e9, {0, 0, 0, 0, 0, -2});
  param.unstable_factor = 3;
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_EQ(o.state, lost_z_aperture);
  EXPECT_EQ(param.unstable_factor, 0.0);
}

TEST_F(Apertures, OffsetsMoveTheAperture) {
  struct move_case {
    int key;
    bool moves;
    double x_off, tilt;
    double x, y;
    int state;
  };
  const double half_pi = std::numbers::pi / 2;
  const move_case cases[] = {
      {pipe_k, false, 0.005, 0, 0.012, 0, lost_pos_x_aperture},
      {pipe_k, true, 0.005, 0, 0.012, 0, alive},
      {pipe_k, true, 0.005, 0, -0.006, 0, lost_neg_x_aperture},
      // Only collimators turn their aperture with the tilt.
      {pipe_k, true, 0, half_pi, 0, 0.03, alive},
      {rcollimator, true, 0, half_pi, 0, 0.03, lost_pos_x_aperture},
      {ecollimator, true, 0, half_pi, 0, -0.03, lost_neg_x_aperture},
  };
  for (const move_case& c : cases) {
    ele_struct ele;
    ele.key = c.key;
    ele.aperture_type = c.key == ecollimator ? elliptical : rectangular;
    ele.aperture_at = entrance_end;
    ele.offset_moves_aperture = c.moves;
    ele.value[x_offset_tot] = c.x_off;
    ele.value[tilt_tot] = c.tilt;
    limits(ele, 0.01, 0.01, 0.05, 0.05);
    lat_param_struct param;
    coord_struct o = at(c.x, c.y);
    const coord_struct start = o;
    check_aperture_limit(o, ele, entering_edge, param);
    EXPECT_EQ(o.state, c.state) << c.key << " " << c.moves << " " << c.tilt;
    EXPECT_EQ(o.vec, start.vec);
  }
}

// Slaves D1, D2, D3 of 1 m each; lord A over D1 and D2 with a 1 cm aperture
// at its entrance; lord B over D2 and D3 with a continuous 2 cm aperture.
TEST_F(Apertures, SuperSlaveUsesTheLordsAtItsEnd) {
  lat_struct lat;
  kesp_test::make_edit_line(lat, {{"D1", drift, 1}, {"D2", drift, 1}, {"D3", drift, 1}});
  const int ia = kesp_test::add_super_lord(lat, "A", pipe_k, {1, 2});
  const int ib = kesp_test::add_super_lord(lat, "B", pipe_k, {2, 3});
  ele_struct& a = lat.ele[kesp_test::ix(ia)];
  ele_struct& b = lat.ele[kesp_test::ix(ib)];
  a.aperture_at = entrance_end;
  limits(a, 0.01, 0.01, 0.01, 0.01);
  b.aperture_at = continuous;
  limits(b, 0.02, 0.02, 0.02, 0.02);

  struct slave_case {
    int slave, particle_at;
    double x;
    int state;
  };
  const slave_case cases[] = {
      {1, entering_edge, 0.015, lost_pos_x_aperture},  // A at its entrance
      {1, leaving_edge, 0.015, alive},                 // inside A, B not over D1
      {2, entering_edge, 0.015, alive},                // only B applies
      {2, entering_edge, -0.025, lost_neg_x_aperture},
      {3, leaving_edge, 0.025, lost_pos_x_aperture},
  };
  for (const slave_case& c : cases) {
    const ele_struct& slave = lat.ele[kesp_test::ix(c.slave)];
    lat_param_struct param;
    coord_struct o = at(c.x, 0);
    check_aperture_limit(o, slave, c.particle_at, param);
    EXPECT_EQ(o.state, c.state) << c.slave << " " << c.particle_at << " " << c.x;
  }

  // At D2's exit A is aligned but has no aperture there: B's distance is the larger.
  bool no_ap = true;
  EXPECT_DOUBLE_EQ(distance_to_aperture(at(0.015, 0), leaving_edge, lat.ele[2], no_ap), -0.25);
  EXPECT_FALSE(no_ap);
  no_ap = false;
  EXPECT_EQ(distance_to_aperture(at(0.015, 0), leaving_edge, lat.ele[1], no_ap), real_garbage);
  EXPECT_TRUE(no_ap);
}

TEST_F(Apertures, PhotonSurfaceSettingsAreReported) {
  ele_struct ele;
  ele.key = mirror;
  ele.name = "M1";
  ele.aperture_at = surface;
  ele.offset_moves_aperture = false;
  limits(ele, 0.01, 0.01, 0.01, 0.01);
  lat_param_struct param;
  coord_struct o = make_particle(sim_utils::photon, 1e4, {0.02, 0, 0, 0, 0, 0});
  const coord_struct start = o;
  check_aperture_limit(o, ele, surface, param);
  EXPECT_NE(captured().find("Surface aperture must have offset_moves_aperture = True for element: M1"),
            std::string::npos);
  EXPECT_EQ(o.state, lost_pos_x_aperture);  // the test goes on at the particle's own position
  o = start;

  sim_utils::out_io_buffer_reset();
  ele.aperture_at = entrance_end;
  ele.offset_moves_aperture = true;
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_NE(captured().find("Non-Surface aperture must have offset_moves_aperture = False for element: M1"),
            std::string::npos);
  EXPECT_EQ(o.state, lost_pos_x_aperture);
}

TEST_F(Apertures, UnknownTypeIsReported) {
  ele_struct ele;
  ele.key = drift;
  ele.name = "D9";
  ele.aperture_type = surface_aperture;
  ele.aperture_at = entrance_end;
  lat_param_struct param;
  coord_struct o = at(0, 0);
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_NE(captured().find("UNKNOWN APERTURE_TYPE FOR ELEMENT: D9"), std::string::npos);
  EXPECT_EQ(o.state, alive);
  bool no_ap = true;
  EXPECT_EQ(distance_to_aperture(o, entering_edge, ele, no_ap), real_garbage);
  EXPECT_FALSE(no_ap);
}

TEST(AperturesDeath, UnknownTypeStopsOnError) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        ele_struct ele;
        ele.key = drift;
        ele.aperture_type = 6;
        ele.aperture_at = entrance_end;
        lat_param_struct param;
        coord_struct o = make_particle(sim_utils::positron, 1e9);
        check_aperture_limit(o, ele, entering_edge, param);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "UNKNOWN APERTURE_TYPE FOR ELEMENT");
}

TEST(AperturesDeath, CustomHookFailureStopsOnError) {
  // The library's hook reports and sets its error flag; the check must not go
  // on as if the aperture were open.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        ele_struct ele;
        ele.key = drift;
        ele.aperture_type = custom_aperture;
        lat_param_struct param;
        coord_struct o = make_particle(sim_utils::positron, 1e9);
        check_aperture_limit(o, ele, entering_edge, param);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "check_aperture_limit_custom");
}

TEST_F(Apertures, CustomHookFailureGoesOnWithoutStop) {
  ele_struct ele;
  ele.key = drift;
  ele.aperture_type = custom_aperture;
  lat_param_struct param;
  coord_struct o = at(0.5, 0);
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_NE(captured().find("THIS DUMMY ROUTINE SHOULD NOT HAVE BEEN CALLED IN THE FIRST PLACE."),
            std::string::npos);
  EXPECT_EQ(o.state, alive);
}

// A wall whose sections are circles of radius r about the axis, one circle
// at each of the given longitudinal positions.
std::unique_ptr<wall3d_list> circular_wall(double r, std::initializer_list<double> s_secs, int type = clear) {
  auto walls = std::make_unique<wall3d_list>(1);
  auto& sec = walls->front().section;
  sec.allocated = true;
  for (double s_sec : s_secs) {
    wall3d_section_struct w;
    w.type = type;
    w.s = s_sec;
    w.v.allocated = true;
    wall3d_vertex_struct v;
    v.radius_x = r;
    w.v.v.push_back(v);
    sec.v.push_back(w);
  }
  return walls;
}

TEST_F(Apertures, ChamberWallAperture) {
  auto walls = circular_wall(0.02, {-10, 10}, normal);
  ele_struct ele;
  ele.key = pipe_k;
  ele.value[l] = 1;
  ele.aperture_type = wall3d_aperture;
  ele.aperture_at = both_ends;
  ele.wall3d = link_ptr<wall3d_list>(walls.get());
  lat_param_struct param;

  coord_struct o = at(0.01, 0);
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_EQ(o.state, alive);
  o = at(0, -0.03);
  check_aperture_limit(o, ele, entering_edge, param);
  EXPECT_EQ(o.state, lost);
  EXPECT_NEAR(param.unstable_factor, 0.5, 1e-12);
  bool no_ap = true;
  EXPECT_NEAR(distance_to_aperture(at(0, -0.03), entering_edge, ele, no_ap), 0.5, 1e-12);
  EXPECT_FALSE(no_ap);

  ele.aperture_at = wall_transition;
  const coord_struct old = at(0.01, 0);
  o = at(0.03, 0);
  check_aperture_limit(o, ele, in_between, param, &old);
  EXPECT_EQ(o.state, lost);
  EXPECT_NEAR(param.unstable_factor, 0.5, 1e-12);
  const coord_struct old_out = at(0.025, 0);
  o = at(0.03, 0);
  check_aperture_limit(o, ele, in_between, param, &old_out);
  EXPECT_EQ(o.state, alive);
}

// A mask wall of the given section types, every section centred on (0, 0.5).
std::unique_ptr<wall3d_list> mask_wall(std::initializer_list<int> types) {
  auto walls = std::make_unique<wall3d_list>(1);
  auto& sec = walls->front().section;
  sec.allocated = true;
  for (int t : types) {
    wall3d_section_struct s;
    s.type = t;
    s.r0 = {0, 0.5};
    sec.v.push_back(s);
  }
  return walls;
}

TEST(MaskHitSpot, OpeningsAndIslandsAtTheCentre) {
  struct mask_case {
    const char* what;
    std::initializer_list<int> types;
    int spot;
  };
  const mask_case cases[] = {
      {"no clear section", {opaque, opaque}, 0},
      {"one clear opening", {opaque, clear}, 2},
      {"any section after an opening can block it", {clear, normal}, 0},
      {"island in the only opening", {clear, opaque}, 0},
      {"island, then a later opening", {clear, opaque, clear}, 3},
      {"island, then an opening with its own island", {clear, opaque, clear, opaque}, 0},
  };
  for (const mask_case& c : cases) {
    auto walls = mask_wall(c.types);
    ele_struct ele;
    ele.key = mask;
    ele.wall3d = link_ptr<wall3d_list>(walls.get());
    coord_struct o = make_particle(sim_utils::positron, 1e9, {0, 0, 0.5, 0, 0, 0});
    EXPECT_EQ(diffraction_plate_or_mask_hit_spot(ele, o), c.spot) << c.what;

    lat_param_struct param;
    mat6_t m = tracking_test::unit6();
    const coord_struct start = o;
    track_a_mask(o, ele, param, &m, true);
    EXPECT_EQ(o.state, c.spot == 0 ? lost : alive) << c.what;
    EXPECT_EQ(o.vec, start.vec) << c.what;
    ele.is_on = false;
    o = start;
    track_a_mask(o, ele, param);
    EXPECT_EQ(o.state, alive) << c.what;
  }
}

TEST(MaskHitSpot, OffCentreParticles) {
  // An opening of radius 5 cm about the axis with an island of 1 cm at x = 2 cm.
  auto walls = circular_wall(0.05, {0});
  auto island = circular_wall(0.01, {0}, opaque);
  island->front().section(1).r0 = {0.02, 0};
  walls->front().section.v.push_back(island->front().section(1));
  ele_struct ele;
  ele.key = mask;
  ele.wall3d = link_ptr<wall3d_list>(walls.get());
  struct spot_case {
    double x, y;
    int spot;
  };
  for (const spot_case& c : {spot_case{0.04, 0, 1}, spot_case{0, -0.049, 1}, spot_case{0.025, 0, 0},
                             spot_case{0.02, 0.0099, 0}, spot_case{0.06, 0, 0}, spot_case{-0.03, 0.045, 0}}) {
    const coord_struct o = make_particle(sim_utils::positron, 1e9, {c.x, 0, c.y, 0, 0, 0});
    EXPECT_EQ(diffraction_plate_or_mask_hit_spot(ele, o), c.spot) << c.x << " " << c.y;
  }
}

}  // namespace
