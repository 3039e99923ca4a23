#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/wall3d.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"

using namespace kesp;
using kesp_test::ele_spec;

namespace {

constexpr double pi = std::numbers::pi;

struct vtx {
  double x, y, rx = 0, ry = 0, tilt = 0;
};

wall3d_section_struct section_of(const std::vector<vtx>& vs, double s = 0, int type = normal) {
  wall3d_section_struct sec;
  sec.s = s;
  sec.type = type;
  sec.n_vertex_input = static_cast<int>(vs.size());
  sec.v.allocated = true;
  for (const vtx& p : vs) {
    wall3d_vertex_struct v;
    v.x = p.x;
    v.y = p.y;
    v.radius_x = p.rx;
    v.radius_y = p.ry;
    v.tilt = p.tilt;
    sec.v.v.push_back(v);
  }
  return sec;
}

wall3d_section_struct ready(wall3d_section_struct sec) {
  bool err = true;
  wall3d_section_initializer(sec, err);
  EXPECT_FALSE(err);
  return sec;
}

wall3d_section_struct circle(double r, double s = 0, int type = normal) {
  return ready(section_of({{0, 0, r}}, s, type));
}

double wall_radius(const wall3d_section_struct& sec, double theta, double* dr = nullptr, int* ix = nullptr) {
  double r = 0, d = 0;
  calc_wall_radius(sec.v, std::cos(theta), std::sin(theta), r, d, ix);
  if (dr) *dr = d;
  return r;
}

// A new, counted wall list of one wall holding the given sections.
wall3d_list* one_wall(std::vector<wall3d_section_struct> secs, int anchor = anchor_beginning, bool superimpose = false) {
  auto* walls = new wall3d_list(1);
  wall3d_struct& w = walls->front();
  w.ele_anchor_pt = anchor;
  w.superimpose = superimpose;
  w.section.allocated = true;
  w.section.v = std::move(secs);
  return walls;
}

std::array<double, 6> pos(double x, double y, double z, double dir = 1) { return {x, 0, y, 0, z, dir}; }

class Wall3d : public test_support::MessageCapture {};

}  // namespace

// ---------------------------------------------------------------- radius

TEST(CalcWallRadius, AnalyticShapes) {
  const double a = 0.05, b = 0.03;
  const auto ellipse_r = [&](double t) {
    return a * b / std::sqrt(b * b * std::cos(t) * std::cos(t) + a * a * std::sin(t) * std::sin(t));
  };
  struct radius_case {
    const char* what;
    wall3d_section_struct sec;
    double theta, r, dr;
  };
  const wall3d_section_struct square = ready(section_of({{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}));
  const wall3d_section_struct arcs =
      ready(section_of({{0.04, 0, 0.04}, {0, 0.04, 0.04}, {-0.04, 0, 0.04}, {0, -0.04, 0.04}}));
  const wall3d_section_struct ellipse = ready(section_of({{0, 0, a, b}}));
  const double t8 = pi / 8;
  const radius_case cases[] = {
      {"square along x", square, 0, 1, 0},
      {"square at pi/8", square, t8, 1 / std::cos(t8), std::tan(t8) / std::cos(t8)},
      {"square at -3pi/8, bottom side", square, -3 * t8, 1 / std::cos(t8), std::tan(t8) / std::cos(t8)},
      {"ellipse at pi/4", ellipse, pi / 4, ellipse_r(pi / 4), ellipse_r(pi / 4) * (b * b - a * a) / (a * a + b * b)},
      {"ellipse at 2", ellipse, 2, ellipse_r(2), 0},
      {"four arcs at 0.3", arcs, 0.3, 0.04, 0},
      {"four arcs at 4", arcs, 4, 0.04, 0},
      {"circle at -2", circle(0.07), -2, 0.07, 0},
  };
  for (const radius_case& c : cases) {
    double dr = 0;
    EXPECT_NEAR(wall_radius(c.sec, c.theta, &dr), c.r, 1e-12) << c.what;
    if (std::string(c.what) != "ellipse at 2") {
      EXPECT_NEAR(dr, c.dr, 1e-12) << c.what;
    }
  }
  EXPECT_NEAR(wall_radius(square, t8), 1.082392, 1e-6);
  double dr = 0;
  wall_radius(square, t8, &dr);
  EXPECT_NEAR(dr, 0.448342, 1e-6);
  EXPECT_NEAR(wall_radius(ellipse, pi / 4, &dr), 0.036380, 1e-6);
  EXPECT_NEAR(dr, -0.017120, 1e-6);
  // The ellipse's slope by a central difference.
  const double h = 1e-6;
  wall_radius(ellipse, 2, &dr);
  EXPECT_NEAR(dr, (ellipse_r(2 + h) - ellipse_r(2 - h)) / (2 * h), 1e-8);
}

TEST(CalcWallRadius, PieceChoiceAndInwardArc) {
  const wall3d_section_struct square = ready(section_of({{1, 1}, {-1, 1}, {-1, -1}, {1, -1}}));
  int ix = 0;
  wall_radius(square, pi / 4, nullptr, &ix);  // exactly at vertex 1: the piece that starts there
  EXPECT_EQ(ix, 2);
  wall_radius(square, 0, nullptr, &ix);  // below the first angle: the closing piece
  EXPECT_EQ(ix, 1);
  wall_radius(square, pi, nullptr, &ix);
  EXPECT_EQ(ix, 3);

  // Right side bulging inwards: an arc of radius 2 through (1, +-1), centre
  // (1 + sqrt 3, 0), meets the x axis at 1 + sqrt 3 - 2.
  const wall3d_section_struct dent = ready(section_of({{1, 1, -2}, {-1, 1}, {-1, -1}, {1, -1}}));
  EXPECT_NEAR(wall_radius(dent, 0), 1 + std::sqrt(3.0) - 2, 1e-12);
  EXPECT_NEAR(wall_radius(dent, pi), 1, 1e-12);
}

// ------------------------------------------------------- section set-up

TEST(WallSectionInitializer, QuadrantCompletedByBothMirrors) {
  const wall3d_section_struct sec = ready(section_of({{1, 0}, {1, 1}, {0, 1}}));
  const std::vector<std::array<double, 2>> want = {{1, 0},  {1, 1},   {0, 1},  {-1, 1},
                                                   {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
  ASSERT_EQ(sec.v.size(), 8);
  for (int i = 0; i < 8; ++i) {
    const wall3d_vertex_struct& v = sec.v.v[static_cast<std::size_t>(i)];
    EXPECT_EQ(v.x, want[static_cast<std::size_t>(i)][0]) << i;
    EXPECT_EQ(v.y, want[static_cast<std::size_t>(i)][1]) << i;
    EXPECT_NEAR(v.angle, i * pi / 4, 1e-15) << i;
  }
  const wall3d_section_struct rect = ready(section_of({{0.02, 0.01}}));
  const std::vector<std::array<double, 2>> corners = {{0.02, 0.01}, {-0.02, 0.01}, {-0.02, -0.01}, {0.02, -0.01}};
  ASSERT_EQ(rect.v.size(), 4);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rect.v.v[static_cast<std::size_t>(i)].x, corners[static_cast<std::size_t>(i)][0]) << i;
    EXPECT_EQ(rect.v.v[static_cast<std::size_t>(i)].y, corners[static_cast<std::size_t>(i)][1]) << i;
  }
  EXPECT_NEAR(wall_radius(rect, 0), 0.02, 1e-15);
  EXPECT_NEAR(wall_radius(rect, pi / 2), 0.01, 1e-15);
}

// A rounded square with one tilted elliptical corner per quadrant: the
// quadrant given alone and the whole shape written out by hand (each corner
// the mirror image of the first, its tilt negated across one axis) must have
// the same radius everywhere.
TEST(WallSectionInitializer, QuadrantMatchesTheWholeShape) {
  const double a = 0.03, b = 0.025, t = 0.1;
  const wall3d_section_struct quadrant =
      ready(section_of({{0.04, 0}, {0.04, 0.02}, {0.02, 0.04, a, b, t}, {0, 0.04}}));
  const wall3d_section_struct whole = ready(section_of({{0.04, 0},
                                                        {0.04, 0.02},
                                                        {0.02, 0.04, a, b, t},
                                                        {0, 0.04},
                                                        {-0.02, 0.04},
                                                        {-0.04, 0.02, a, b, -t},
                                                        {-0.04, 0},
                                                        {-0.04, -0.02},
                                                        {-0.02, -0.04, a, b, t},
                                                        {0, -0.04},
                                                        {0.02, -0.04},
                                                        {0.04, -0.02, a, b, -t}}));
  EXPECT_EQ(quadrant.v.size(), 12);
  for (int k = 0; k < 64; ++k) {
    const double theta = k * 2 * pi / 64 + 0.01;
    double dq = 0, dw = 0;
    EXPECT_NEAR(wall_radius(quadrant, theta, &dq), wall_radius(whole, theta, &dw), 1e-14) << k;
    EXPECT_NEAR(dq, dw, 1e-12) << k;
  }
  EXPECT_NEAR(wall_radius(quadrant, 0), 0.04, 1e-15);
  EXPECT_NEAR(wall_radius(quadrant, pi), 0.04, 1e-15);
}

TEST_F(Wall3d, SectionErrorsAreReported) {
  struct err_case {
    const char* what;
    std::vector<vtx> vs;
    std::string text;
  };
  const err_case cases[] = {
      {"no vertices", {}, "WALL SECTION: S1 HAS NO VERTICES!"},
      {"single vertex on an axis", {{0.02, 0}}, "ZERO RADIUS HAS X OR Y = 0 WHICH GIVES ZERO CROSS-SECTION AREA!"},
      {"single vertex in the third quadrant", {{-0.02, -0.01}}, "WALL SECTION: S1 WITH SINGLE VERTEX AND ZERO RADIUS"},
      {"angle steps back", {{1, 1}, {1, 0.5}, {-1, -1}}, "VERTEX NOT IN COUNTER-CLOCKWISE ORDER: (   1.00000   0.50000)"},
      {"angle jumps by pi", {{1, 0}, {-1, 0}, {0, -1}}, "VERTEX NOT IN COUNTER-CLOCKWISE ORDER: (  -1.00000   0.00000)"},
      {"radius_y alone", {{1, 1}, {-1, 1, 0, 1}, {0, -1}}, "VERTEX HAS RADIUS_X = 0 BUT RADIUS_Y != 0 (   0.00000   1.00000)"},
      {"signs differ", {{1, 1}, {-1, 1, 2, -2}, {0, -1}}, "VERTEX HAS RADIUS_X OF DIFFERENT SIGN FROM RADIUS_Y"},
      {"chord longer than the diameter", {{0.02, 0.02}, {-0.02, 0.02, 0.01}, {0, -0.02}},
       "VERTEX POINTS TOO FAR APART FOR CIRCLE OR ELLIPSE FOR VERTICES: 1 TO 2"},
      {"centre outside", {{2, -0.5}, {0.5, 1}, {-0.5, 2}}, "WALL SECTION: S1 DOES NOT ENCIRCLE SHAPE CENTER!"},
  };
  for (const err_case& c : cases) {
    sim_utils::out_io_buffer_reset();
    wall3d_section_struct sec = section_of(c.vs);
    sec.name = "S1";
    bool err = false;
    wall3d_section_initializer(sec, err);
    EXPECT_TRUE(err) << c.what;
    EXPECT_NE(captured().find(c.text), std::string::npos) << c.what << "\n" << captured();
  }
}

TEST(WallSectionInitializer, AbsoluteVerticesShiftOnceAndRepeatIsStable) {
  wall3d_section_struct sec = section_of({{0.12, 0.21}});
  sec.r0 = {0.1, 0.2};
  sec.absolute_vertices = true;
  sec = ready(sec);
  EXPECT_FALSE(sec.absolute_vertices);
  ASSERT_EQ(sec.v.size(), 4);
  EXPECT_NEAR(sec.v.v[0].x, 0.02, 1e-15);
  EXPECT_NEAR(sec.v.v[0].y, 0.01, 1e-15);
  const wall3d_section_struct again = ready(sec);
  EXPECT_TRUE(again.v.v == sec.v.v);
}

TEST_F(Wall3d, InitializerGivesHermiteWeightsFromTheSlopes) {
  wall3d_list walls(1);
  wall3d_struct& w = walls[0];
  w.section.allocated = true;
  w.section.v = {section_of({{0, 0, 1}}, 0), section_of({{0, 0, 2}}, 1), section_of({{0, 0, 2}}, 3)};
  w.section.v[0].dr_ds = 0;
  w.section.v[1].dr_ds = 0;
  bool err = true;
  wall3d_initializer(w, err);
  EXPECT_FALSE(err);
  // A = B = -1: (A, -(2A + B), A + B) / (2 r).
  const std::array<double, 3> w1 = {-0.5, 1.5, -1}, w2 = {-0.25, 0.75, -0.5};
  for (std::size_t k = 0; k < 3; ++k) {
    EXPECT_NEAR(w.section.v[0].w1_coef[k], w1[k], 1e-14) << k;
    EXPECT_NEAR(w.section.v[0].w2_coef[k], w2[k], 1e-14) << k;
  }
  EXPECT_EQ(w.section.v[1].w1_coef, (std::array<double, 3>{}));  // section 3 has no dr_ds

  w.section.v[1] = section_of({{0.1, 0.1}, {0.1, 0.2}, {0.2, 0.1}});
  wall3d_initializer(w, err);
  EXPECT_TRUE(err);
}

// --------------------------------------------------------------- distance

namespace {

// A free element (no branch) of length 1 holding a wall of the given sections.
struct free_element {
  ele_struct ele;
  explicit free_element(std::vector<wall3d_section_struct> secs, int key = pipe_k, int anchor = anchor_beginning,
                        double length = 1) {
    ele.key = key;
    ele.value[l] = length;
    ele.wall3d.reset(one_wall(std::move(secs), anchor));
  }
  ~free_element() { unlink_wall3d(ele.wall3d); }
};

}  // namespace

TEST(Wall3dDRadius, BetweenTwoCircles) {
  struct span_case {
    const char* what;
    int key;
    double g, dr_ds, x0_2, z, r_wall;
    std::array<double, 3> normal;  // direction only
  };
  const span_case cases[] = {
      {"linear", pipe_k, 0, real_garbage, 0, 0.5, 1.5, {1, 0, -1}},
      {"linear, bend", sbend, 0.5, real_garbage, 0, 0.5, 1.5, {1, 0, -1 / (1 + 0.5 * 0.3)}},
      {"linear, bend without curvature", sbend, 0, real_garbage, 0, 0.5, 1.5, {1, 0, -1}},
      {"Hermite", pipe_k, 0, 0, 0, 0.25, 1.15625, {1, 0, -6 * 0.25 * 0.75}},
      {"centre moving along x", pipe_k, 0, real_garbage, 0.1, 0.5, 1.5, {1, 0, -1.1}},
  };
  for (const span_case& c : cases) {
    std::vector<wall3d_section_struct> secs = {circle(1, 0), circle(2, 1)};
    secs[1].r0 = {c.x0_2, 0};
    secs[0].dr_ds = secs[1].dr_ds = c.dr_ds;
    free_element fe(secs, c.key);
    fe.ele.value[g] = c.g;
    bool err = true;
    wall3d_initializer(fe.ele.wall3d->front(), err);
    ASSERT_FALSE(err);

    const double x = 0.3 + c.x0_2 * c.z;
    std::array<double, 3> perp{};
    double wall_r = 0;
    int ix = 0;
    bool gap = true;
    const double d = wall3d_d_radius(pos(x, 0, c.z), fe.ele, 1, &perp, &ix, &gap, &wall_r);
    EXPECT_NEAR(wall_r, c.r_wall, 1e-12) << c.what;
    EXPECT_NEAR(d, 0.3 - c.r_wall, 1e-12) << c.what;
    EXPECT_EQ(ix, 1) << c.what;
    EXPECT_FALSE(gap) << c.what;
    const double n = std::hypot(c.normal[0], c.normal[2]);
    for (std::size_t k = 0; k < 3; ++k) EXPECT_NEAR(perp[k], c.normal[k] / n, 1e-12) << c.what << " " << k;
  }
}

TEST(Wall3dDRadius, AnchorPointsAndSpanChoice) {
  struct anchor_case {
    int anchor;
    double s1, s2, z;
  };
  // Element of length 2; the span's middle lies at z = 0.5 from the entrance.
  for (const anchor_case& c : {anchor_case{anchor_beginning, 0, 1, 0.5}, anchor_case{anchor_center, -0.5, 0.5, 1},
                               anchor_case{anchor_end, -2, -1, 0.5}}) {
    free_element fe({circle(1, c.s1), circle(2, c.s2)}, pipe_k, c.anchor, 2);
    double wall_r = 0;
    wall3d_d_radius(pos(0.1, 0, c.z), fe.ele, 1, nullptr, nullptr, nullptr, &wall_r);
    EXPECT_NEAR(wall_r, 1.5, 1e-12) << c.anchor;
  }

  free_element fe({circle(1, 0), circle(2, 1), circle(4, 2)});
  int ix = 0;
  double wall_r = 0;
  wall3d_d_radius(pos(0.1, 0, 1, 1), fe.ele, 1, nullptr, &ix, nullptr, &wall_r);
  EXPECT_EQ(ix, 1);  // forward: the span that ends here
  EXPECT_NEAR(wall_r, 2, 1e-12);
  wall3d_d_radius(pos(0.1, 0, 1, -1), fe.ele, 1, nullptr, &ix, nullptr, &wall_r);
  EXPECT_EQ(ix, 2);  // backward: the span that starts here
  // Outside the sections of a wall without a branch: the nearer end section.
  EXPECT_NEAR(wall3d_d_radius(pos(0, 3, 5), fe.ele), 3 - 4, 1e-12);
  EXPECT_NEAR(wall3d_d_radius(pos(0, 3, -5), fe.ele), 3 - 1, 1e-12);
  // On the centre line the direction is +x.
  std::array<double, 3> perp{};
  EXPECT_NEAR(wall3d_d_radius(pos(0, 0, 0.5), fe.ele, 1, &perp), -1.5, 1e-12);
  EXPECT_NEAR(perp[1], 0, 1e-15);
  EXPECT_GT(perp[0], 0);
}

TEST_F(Wall3d, GapsAndCoincidentSections) {
  {
    free_element fe({circle(1, 0), circle(1, 1, wall_end), circle(1, 2, wall_start), circle(1, 3)});
    bool gap = false;
    double wall_r = 0;
    EXPECT_EQ(wall3d_d_radius(pos(0.1, 0, 1.5), fe.ele, 1, nullptr, nullptr, &gap, &wall_r), -1);
    EXPECT_TRUE(gap);
    EXPECT_EQ(wall_r, -1);
    EXPECT_EQ(sim_utils::out_io_buffer_num_lines(), 0);
    wall3d_d_radius(pos(0.1, 0, 0.5), fe.ele, 1, nullptr, nullptr, &gap);
    EXPECT_FALSE(gap);
  }
  {
    free_element fe({circle(1, 0, wall_start), circle(2, 1)});
    bool gap = false;
    EXPECT_NEAR(wall3d_d_radius(pos(0.1, 0, -0.5e-11), fe.ele, 1, nullptr, nullptr, &gap), 0.1 - 1, 1e-12);
    EXPECT_FALSE(gap);
    EXPECT_EQ(wall3d_d_radius(pos(0.1, 0, -2e-11), fe.ele, 1, nullptr, nullptr, &gap), -1);
    EXPECT_TRUE(gap);
  }
  {
    free_element fe({circle(1, 0, wall_end), circle(1, 1), circle(1, 2)});
    bool gap = false;
    EXPECT_EQ(wall3d_d_radius(pos(0.1, 0, 0.5), fe.ele, 1, nullptr, nullptr, &gap), -1);
    EXPECT_TRUE(gap);
    EXPECT_NE(captured().find("WALL SECTION OF TYPE WALL_END NOT FOLLOWED BY A WALL SECTION OF TYPE WALL_START"),
              std::string::npos);
  }
  {
    free_element fe({circle(1, 0), circle(1, 1), circle(3, 1), circle(3, 2)});
    std::array<double, 3> perp{};
    double wall_r = 0;
    // Moving forward at s = 1: the span between the two sections at 1.
    EXPECT_NEAR(wall3d_d_radius(pos(0.5, 0, 1), fe.ele, 1, &perp, nullptr, nullptr, &wall_r), 0.5 - 1, 1e-12);
    EXPECT_EQ(wall_r, 1);
    EXPECT_EQ(perp, (std::array<double, 3>{0, 0, 1}));
  }
  {
    ele_struct bare;
    bool gap = true;
    double wall_r = 0;
    EXPECT_EQ(wall3d_d_radius(pos(0, 0, 0), bare, 1, nullptr, nullptr, &gap, &wall_r), -1);
    EXPECT_FALSE(gap);
    EXPECT_EQ(wall_r, -1);
    EXPECT_EQ(pointer_to_wall3d(bare), nullptr);
  }
}

TEST(Wall3dToPosition, PlainAndPatchFrames) {
  ele_struct ele;
  ele.key = drift;
  ele.s_start = 2;
  coord_struct o;
  o.vec = {0.01, 0.02, 0.03, 0.04, 0.05, 0.06};
  o.s = 2.5;
  o.direction = -1;
  EXPECT_EQ(wall3d_to_position(o, ele), (std::array<double, 6>{0.01, 0.02, 0.03, 0.04, 0.5, -1}));

  ele.key = patch;
  ele.value[tilt] = pi / 2;  // turns (x, y) into (-y, x)
  ele.value[x_offset] = 0.1;
  ele.value[y_offset] = 0.2;
  ele.value[z_offset] = 0.3;
  EXPECT_EQ(wall3d_to_position(o, ele), (std::array<double, 6>{0.01, 0.02, 0.03, 0.04, 0.5, -1}));
  o.direction = 1;
  const auto p = wall3d_to_position(o, ele);
  const std::array<double, 6> want = {-0.03 + 0.1, 0, 0.01 + 0.2, 0, 0.5 + 0.3, 1};
  for (std::size_t k = 0; k < 6; ++k) EXPECT_NEAR(p[k], want[k], 1e-15) << k;
}

// ----------------------------------------------------------- branch walls

namespace {

struct WallLattice : test_support::MessageCapture {
  lat_struct lat;
  void TearDown() override {
    deallocate_lat_pointers(lat);
    MessageCapture::TearDown();
  }
  void line(const std::vector<ele_spec>& eles, int geometry = open_k) { kesp_test::make_edit_line(lat, eles, geometry); }
  ele_struct& e(int i) { return lat.ele[static_cast<std::size_t>(i)]; }
  void give_wall(int i, const std::vector<double>& s, int anchor = anchor_beginning, bool superimpose = false) {
    std::vector<wall3d_section_struct> secs;
    for (double x : s) secs.push_back(circle(1, x));
    e(i).wall3d.reset(one_wall(secs, anchor, superimpose));
  }
  // (ix_ele, s) of every section of the branch wall.
  std::vector<std::pair<int, double>> branch_sections() {
    std::vector<std::pair<int, double>> out;
    if (!lat.branch[0].wall3d) return out;
    for (const wall3d_section_struct& sec : lat.branch[0].wall3d->front().section.v) out.emplace_back(sec.ix_ele, sec.s);
    return out;
  }
  bool concat() {
    bool err = true;
    create_concatenated_wall3d(lat, err);
    return err;
  }
};

using sections = std::vector<std::pair<int, double>>;

}  // namespace

TEST_F(WallLattice, TouchingWallsJoinInOrder) {
  line({{"D1", drift, 1}, {"D2", drift, 1}, {"C1", capillary, 1}});
  give_wall(2, {0, 1});
  give_wall(1, {0, 0.5, 1});
  give_wall(3, {0, 1});  // a capillary keeps its own wall
  EXPECT_FALSE(concat());
  EXPECT_EQ(branch_sections(), (sections{{1, 0}, {1, 0.5}, {1, 1}, {2, 1}, {2, 2}}));
  EXPECT_EQ(lat.branch[0].wall3d->front().section.v[1].v.size(), 1);

  // A wall of an element of the branch is the branch wall, shifted to the element.
  double wall_r = 0, s_shift = 0;
  bool from_branch = false;
  EXPECT_EQ(pointer_to_wall3d(e(2), 1, &s_shift, &from_branch), &lat.branch[0].wall3d->front());
  EXPECT_TRUE(from_branch);
  EXPECT_EQ(s_shift, 1);
  wall3d_d_radius(pos(0.1, 0, 0.5), e(2), 1, nullptr, nullptr, nullptr, &wall_r);
  EXPECT_NEAR(wall_r, 1, 1e-12);
  EXPECT_EQ(pointer_to_wall3d(e(3)), &e(3).wall3d->front());

  // Without element walls a rebuild leaves no branch wall.
  for (int i = 1; i <= 3; ++i) unlink_wall3d(e(i).wall3d);
  EXPECT_FALSE(concat());
  EXPECT_FALSE(lat.branch[0].wall3d);
}

TEST_F(WallLattice, SpansBeyondTheEndsWrapRoundTheBranch) {
  line({{"D1", drift, 1}, {"D2", drift, 1}, {"D3", drift, 1}});
  e(2).wall3d.reset(one_wall({circle(1, 0), circle(2, 1)}));
  EXPECT_FALSE(concat());
  struct wrap_case {
    int ix_ele;
    double z, r_wall;
  };
  // From section 2 (r = 2, at 2 - 3) to section 1 (r = 1, at 1), and from
  // section 2 (at 2) to section 1 (at 1 + 3).
  for (const wrap_case& c : {wrap_case{1, 0.5, 0.25 * 2 + 0.75 * 1}, wrap_case{3, 0.5, 0.75 * 2 + 0.25 * 1}}) {
    int ix = 0;
    double wall_r = 0;
    wall3d_d_radius(pos(0.1, 0, c.z), e(c.ix_ele), 1, nullptr, &ix, nullptr, &wall_r);
    EXPECT_NEAR(wall_r, c.r_wall, 1e-12) << c.ix_ele;
    EXPECT_EQ(ix, 2) << c.ix_ele;
  }
}

TEST_F(WallLattice, SuperimposedWallReplacesTheSectionsInside) {
  line({{"D1", drift, 2}, {"D2", drift, 1}});
  give_wall(1, {0, 0.5, 1, 1.5, 2});
  give_wall(2, {-1.25, -0.25}, anchor_beginning, true);
  EXPECT_FALSE(concat());
  EXPECT_EQ(branch_sections(), (sections{{1, 0}, {1, 0.5}, {2, 0.75}, {2, 1.75}, {1, 2}}));
}

TEST_F(WallLattice, SectionsBeforeTheStartWrapOnlyInAClosedBranch) {
  for (int geometry : {open_k, closed}) {
    line({{"D1", drift, 1}, {"D2", drift, 1}, {"D3", drift, 1}}, geometry);
    give_wall(1, {-0.5, 0.5});
    give_wall(2, {0, 0.5});
    EXPECT_FALSE(concat());
    const sections want = geometry == closed ? sections{{1, 0.5}, {2, 1}, {2, 1.5}, {1, 2.5}}
                                             : sections{{1, -0.5}, {1, 0.5}, {2, 1}, {2, 1.5}};
    EXPECT_EQ(branch_sections(), want) << geometry;
    deallocate_lat_pointers(lat);
  }
}

TEST_F(WallLattice, OverlappingWallsAreAnError) {
  struct overlap_case {
    std::vector<double> first, second;
  };
  for (const overlap_case& c : {overlap_case{{0, 1, 2}, {-0.8, -0.5}}, overlap_case{{0, 1}, {-1.5, -0.5}}}) {
    sim_utils::out_io_buffer_reset();
    line({{"D1", drift, 2}, {"D2", drift, 1}});
    give_wall(1, c.first);
    give_wall(2, c.second);
    EXPECT_TRUE(concat());
    EXPECT_NE(captured().find("WALLS OVERLAP LONGITUDINALLY BETWEEN"), std::string::npos);
    EXPECT_NE(captured().find("AND ELEMENT: D"), std::string::npos) << captured();
    deallocate_lat_pointers(lat);
  }
}

// Across a patch that moves nothing the floor-frame interpolation must give
// what the element-frame interpolation gives.
TEST_F(WallLattice, PatchSpanMatchesTheFrameInterpolationOnAStraightLine) {
  line({{"D1", drift, 1}, {"P1", patch, 0}, {"D2", drift, 1}});
  e(2).value[upstream_ele_dir] = 1;
  e(2).value[downstream_ele_dir] = 1;
  lat_geometry(lat);
  e(1).wall3d.reset(one_wall({circle(1, 0)}));
  e(3).wall3d.reset(one_wall({circle(2, 0)}, anchor_end));
  EXPECT_FALSE(concat());
  const auto& secs = lat.branch[0].wall3d->front().section.v;
  ASSERT_EQ(secs.size(), 2u);
  EXPECT_FALSE(secs[0].patch_in_span);
  EXPECT_TRUE(secs[1].patch_in_span);

  std::array<double, 3> perp{};
  double wall_r = 0;
  const double d = wall3d_d_radius(pos(0.3, 0, 0.5), e(1), 1, &perp, nullptr, nullptr, &wall_r);
  EXPECT_NEAR(wall_r, 1.25, 1e-12);
  EXPECT_NEAR(d, 0.3 - 1.25, 1e-12);
  const double n = std::hypot(1, 0.5);
  EXPECT_NEAR(perp[0], 1 / n, 1e-12);
  EXPECT_NEAR(perp[1], 0, 1e-12);
  EXPECT_NEAR(perp[2], -0.5 / n, 1e-12);
}

TEST(WallSharing, ThreeHoldersSurviveTwoReleases) {
  link_ptr<wall3d_list> a(one_wall({circle(1, 0)})), b, c;
  transfer_wall3d(a, b);
  transfer_wall3d(a, c);
  EXPECT_EQ(c->front().n_link, 3);
  unlink_wall3d(a);
  unlink_wall3d(b);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->front().n_link, 1);
  EXPECT_EQ(c->front().section.v[0].v.size(), 1);
  unlink_wall3d(c);
  EXPECT_FALSE(c);
}
