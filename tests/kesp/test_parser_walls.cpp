#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kesp/low_level/shared_field_data.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_walls.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"

using namespace kesp;

namespace {

// Items are set as the statement loop hands them over: the parse line holds
// the text after the definition's comma.
class ParserWalls : public test_support::MessageCapture {
protected:
  enum : int { PIPE = 1, MASK, CAP, PIPE2, MIR, MIR2 };

  void SetUp() override {
    MessageCapture::SetUp();
    saved_bp_ = bp_com;
    init_kesp_parser_common();
    bp_com.parser_name = "kesp_parser";
    bp_com.input_from_file = false;
    bp_com.current_file = nullptr;
    bp_com.input_line_valid = false;
    bp_com.print_err = true;
    bp_com.error_flag = false;
    bp_com.fatal_error_flag = false;
    kesp_nav_test::make_line(lat, MIR2);
    const struct {
      const char* name;
      int key;
    } eles[] = {{"P1", pipe_k}, {"M1", mask}, {"C1", capillary}, {"P2", pipe_k}, {"MIR", mirror}, {"MIR2", mirror}};
    for (int i = PIPE; i <= MIR2; ++i) {
      ele(i).name = eles[i - 1].name;
      ele(i).key = eles[i - 1].key;
    }
  }
  void TearDown() override {
    for (ele_struct& e : lat.ele) unlink_wall3d(e.wall3d);
    bp_com = saved_bp_;
    MessageCapture::TearDown();
  }

  bool set(int ix, const std::string& text) {
    bp_com.parse_line = text;
    char delim = ' ';
    bool found = false, err = true;
    parser_set_attribute(def_mode, ele(ix), delim, found, err, &pele);
    return !err;
  }
  ele_struct& ele(int ix) { return lat.ele[static_cast<std::size_t>(ix)]; }
  static bool said(const std::string& piece) { return captured().find(piece) != std::string::npos; }

  lat_struct lat;
  parser_ele_struct pele;

private:
  bp_common_struct saved_bp_;
};

TEST_F(ParserWalls, WallWithSectionsAndVertices) {
  ASSERT_TRUE(set(PIPE,
                  "WALL = {NAME = 'w1', THICKNESS = 0.01, ELE_ANCHOR_PT = center, SUPERIMPOSE = T, "
                  "SECTION = {S = 0, V(1) = {0.02, 0.01}}, "
                  "SECTION = {S = 1.5, TYPE = clear, R0 = (0.1, 0.2), "
                  "V(1) = {0.02, 0.01, 0.03, 0.03, 0.1}, V(2) = {-0.02, 0.01}}}, L = 3"))
      << captured();
  EXPECT_EQ(bp_com.parse_line, " L = 3");
  ASSERT_TRUE(ele(PIPE).wall3d);
  ASSERT_EQ(ele(PIPE).wall3d->size(), 1u);
  const wall3d_struct& w = ele(PIPE).wall3d->front();
  EXPECT_EQ(w.type, chamber_wall);
  EXPECT_EQ(w.name, "w1");
  EXPECT_EQ(w.thickness, 0.01);
  EXPECT_EQ(w.ele_anchor_pt, anchor_center);
  EXPECT_TRUE(w.superimpose);
  ASSERT_EQ(w.section.size(), 2);
  const wall3d_section_struct& s1 = w.section(1);
  EXPECT_EQ(s1.n_vertex_input, 1);
  EXPECT_EQ(s1.v(1), (wall3d_vertex_struct{.x = 0.02, .y = 0.01}));
  const wall3d_section_struct& s2 = w.section(2);
  EXPECT_EQ(s2.s, 1.5);
  EXPECT_EQ(s2.type, 2);  // Clear
  EXPECT_EQ(s2.r0, (std::array<double, 2>{0.1, 0.2}));
  ASSERT_EQ(s2.v.size(), 2);
  EXPECT_EQ(s2.v(1), (wall3d_vertex_struct{.x = 0.02, .y = 0.01, .radius_x = 0.03, .radius_y = 0.03, .tilt = 0.1}));
  EXPECT_EQ(s2.v(2).x, -0.02);
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(ParserWalls, WallKindCapillaryLengthAndSecondWall) {
  ASSERT_TRUE(set(MASK, "WALL = {SECTION = {V(1) = {1, 1}}}"));
  EXPECT_EQ(ele(MASK).wall3d->front().type, mask_plate);

  ASSERT_TRUE(set(CAP, "WALL = {SECTION = {S = 2.5, V(1) = {1, 1}}}"));
  EXPECT_EQ(ele(CAP).value[l], 2.5);

  ASSERT_TRUE(set(PIPE, "WALL = {THICKNESS = 1, SECTION = {V(1) = {1, 1}}}"));
  ASSERT_TRUE(set(PIPE, "WALL = {THICKNESS = 2, SECTION = {V(1) = {2, 2}}, SECTION = {V(1) = {3, 3}}}"));
  const wall3d_list& walls = *ele(PIPE).wall3d;
  ASSERT_EQ(walls.size(), 2u);
  EXPECT_EQ(walls[0].thickness, 1);
  EXPECT_EQ(walls[0].section.size(), 1);
  EXPECT_EQ(walls[1].thickness, 2);
  EXPECT_EQ(walls[1].section.size(), 2);
}

TEST_F(ParserWalls, TransferSharesAndAWallAddedLaterIsOwnOnly) {
  ASSERT_TRUE(set(PIPE, "WALL = {SECTION = {V(1) = {1, 1}}}"));
  ASSERT_TRUE(set(PIPE2, "WALL = P1[WALL]")) << captured();
  EXPECT_EQ(ele(PIPE2).wall3d.get(), ele(PIPE).wall3d.get());
  EXPECT_EQ(ele(PIPE).wall3d->front().n_link, 2);

  ASSERT_TRUE(set(PIPE2, "WALL = {SECTION = {V(1) = {2, 2}}}"));
  EXPECT_NE(ele(PIPE2).wall3d.get(), ele(PIPE).wall3d.get());
  EXPECT_EQ(ele(PIPE).wall3d->size(), 1u);
  EXPECT_EQ(ele(PIPE).wall3d->front().n_link, 1);
  ASSERT_EQ(ele(PIPE2).wall3d->size(), 2u);
  EXPECT_EQ(ele(PIPE2).wall3d->front().section(1).v(1).x, 1);
}

TEST_F(ParserWalls, WallErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"WALL = P2[WALL]", "NO WALL ASSOCIATED WITH LATTICE ELEMENT: P2"},
      {"WALL = {SECTION = {V(1) = {1, 1}, V(3) = {2, 2}}}", "BAD OR OUT OF ORDER WALL SECTION VERTEX INDEX NUMBER FOR: P1"},
      {"WALL = {SECTION = {COLOR = 3}}", "WALL SECTION COMPONENT NOT RECOGNIZED: COLOR"},
      {"WALL = {COLOR = 3}", "WALL COMPONENT NOT RECOGNIZED: COLOR"},
      {"WALL = {SECTION = {V(1) = {1, 1} 3}}", "BAD SYNTAX IN WALL SECTION DEFINITION FOR ELEMENT: P1"},
      {"WALL = {SECTION = {TYPE = purple}}", "BAD \"WALL TYPE\" SWITCH FOR: P1"},
      {"WALL = {}", "NO \"=\" FOUND AFTER  IN WALL CONSTRUCT"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bp_com.error_flag = false;
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
    EXPECT_FALSE(set(PIPE, c.text));
    EXPECT_TRUE(said(c.message)) << captured();
    EXPECT_TRUE(bp_com.error_flag);
  }
}

TEST_F(ParserWalls, SurfaceGridWithDeclaredBoundsNegativeIncluded) {
  ASSERT_TRUE(set(MIR, "SURFACE = {GRID = {IX_BOUNDS = (0, 10), IY_BOUNDS = (0, 5), PT(3, 4) = (1, 2, 3, 4), "
                       "TYPE = segmented, DR = (0.1, 0.2)}}, L = 1"))
      << captured();
  EXPECT_EQ(bp_com.parse_line, " L = 1");
  const surface_grid_struct& g = ele(MIR).photon->surface.grid;
  EXPECT_EQ(g.pt.extent(0), 11);
  EXPECT_EQ(g.pt.extent(1), 6);
  EXPECT_EQ(g.pt(3, 4).orientation, (surface_orientation_struct{1, 2, 3, 4, 0}));
  EXPECT_EQ(g.pt(4, 3).orientation, surface_orientation_struct{});
  EXPECT_EQ(g.type, 2);
  EXPECT_EQ(g.dr, (std::array<double, 2>{0.1, 0.2}));

  ASSERT_TRUE(set(MIR2, "SURFACE = {GRID = {IX_BOUNDS = (-2, 2), IY_BOUNDS = (-3, -1), PT(-2, -3) = (5, 6, 7, 8)}}"))
      << captured();
  EXPECT_EQ(ele(MIR2).photon->surface.grid.pt(-2, -3).orientation.dz_dy_rms, 8);
  EXPECT_FALSE(bp_com.error_flag);
}

TEST_F(ParserWalls, SurfaceInTwoBlocksAndTransferCopies) {
  ASSERT_TRUE(set(MIR, "SURFACE = {GRID = {IX_BOUNDS = (0, 1), IY_BOUNDS = (0, 1), PT(1, 1) = (1, 2, 3, 4)}, "
                       "GRID = {TYPE = h_misalign}}"))
      << captured();
  EXPECT_EQ(ele(MIR).photon->surface.grid.type, 3);  // a second block adds to the first
  EXPECT_EQ(ele(MIR).photon->surface.grid.pt(1, 1).orientation.dz_dx, 1);
  ASSERT_TRUE(set(MIR2, "SURFACE = MIR[SURFACE]")) << captured();
  ASSERT_TRUE(ele(MIR2).photon);
  EXPECT_NE(ele(MIR2).photon.get(), ele(MIR).photon.get());
  EXPECT_EQ(*ele(MIR2).photon, *ele(MIR).photon);
}

TEST_F(ParserWalls, SurfaceErrors) {
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"SURFACE = {GRID = {PT(1, 1) = (1, 2, 3, 4)}}", "SURFACE PT_MAX MISSING"},
      {"SURFACE = {GRID = {IX_BOUNDS = (0, 10), IY_BOUNDS = (0, 5), PT(11, 0) = (1, 2, 3, 4)}}",
       "SURFACE PT(I,J) INDEX OUT OF BOUNDS"},
      {"SURFACE = {GRID = {IX_BOUNDS = (5, 1), IY_BOUNDS = (0, 5)}}", "SURFACE GRID X/IY_BOUNDS NOT PROPERLY SET"},
      {"SURFACE = {GRID = {IX_BOUNDS = (1, 20000), IY_BOUNDS = (1, 10000)}}", "SURFACE GRID HAS TOO MANY POINTS"},
      {"SURFACE = {GRID = {COLOR = 1}}", "GRID COMPONENT NOT RECOGNIZED: COLOR"},
      {"SURFACE = {MESH = {}}", "UNKNOWN SURFACE COMPONENT: MESH"},
      {"SURFACE = {GRID = {TYPE = off}, MESH = {}}", "UNKNOWN SURFACE COMPONENT: MESH"},
      {"SURFACE = MIR2[SURFACE]", "NO SURFACE ASSOCIATED WITH LATTICE ELEMENT: MIR2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    bp_com.error_flag = false;
    test_support::MessageCapture::TearDown();
    test_support::MessageCapture::SetUp();
    EXPECT_FALSE(set(MIR, c.text));
    EXPECT_TRUE(said(c.message)) << captured();
    EXPECT_TRUE(bp_com.error_flag);
  }
}

TEST(WallArrays, ResizeKeepsGrowsAndReleases) {
  sim_utils::bounded_array<wall3d_section_struct> sec;
  re_allocate_wall3d_section_array(sec, 2);
  ASSERT_EQ(sec.size(), 2);
  re_allocate_wall3d_vertex_array(sec(2).v, 3);
  sec(2).v(3).x = 7;
  re_allocate_wall3d_section_array(sec, 4);
  ASSERT_EQ(sec.size(), 4);
  EXPECT_EQ(sec(2).v(3).x, 7);  // kept whole, vertices included
  EXPECT_EQ(sec(4).thickness, -1);
  re_allocate_wall3d_section_array(sec, 1, false);  // only grows without exact
  EXPECT_EQ(sec.size(), 4);
  re_allocate_wall3d_section_array(sec, 1);
  EXPECT_EQ(sec.size(), 1);
  re_allocate_wall3d_section_array(sec, 0);
  EXPECT_FALSE(sec.allocated);

  sim_utils::bounded_array<wall3d_vertex_struct> v;
  re_allocate_wall3d_vertex_array(v, 0);
  EXPECT_TRUE(v.allocated);
  EXPECT_EQ(v.size(), 0);
}

}  // namespace
