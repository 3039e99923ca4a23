// Element and Twiss listings. Expected lines are written out from the
// column layouts; the attribute-name column is as wide as the longest name in
// the attribute table plus two.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/type_ele.hpp"
#include "kesp/code/type_twiss.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

namespace {

using namespace kesp;

std::string pad(const std::string& s, std::size_t n) {
  std::string r = s.substr(0, std::min(s.size(), n));
  r.resize(n, ' ');
  return r;
}

std::string rtrim(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Name column of the attribute lines.
std::string name_col(const std::string& name) {
  return pad(name, static_cast<std::size_t>(n_attrib_string_max_len() + 2));
}

// A setting line: nine blanks and the name, "=" in column n + 12.
std::string setting(const std::string& name, const std::string& value) {
  return pad(std::string(9, ' ') + name, static_cast<std::size_t>(n_attrib_string_max_len() + 11)) + "=  " + value;
}

struct listing_args {
  bool show_all = false;
  int matrix_size = 0;
  bool show_taylor_terms = false;
  int twiss_units = 0;
  bool show_field_maps = false;
  bool show_wall = false;
  bool show_floor = false;
};

std::vector<std::string> listing_of(ele_struct& ele, const listing_args& a = {}) {
  sim_utils::string_array lines(200);
  int n = -1;
  type_ele(ele, a.show_all, a.matrix_size, a.show_taylor_terms, a.twiss_units, true, true, a.show_floor,
           a.show_field_maps, a.show_wall, &lines, &n);
  std::vector<std::string> out;
  for (int i = 1; i <= n; ++i) out.push_back(lines(i));
  return out;
}

bool has_line(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), rtrim(line)) != lines.end();
}

std::ptrdiff_t index_of(const std::vector<std::string>& lines, const std::string& line) {
  auto it = std::find(lines.begin(), lines.end(), rtrim(line));
  return it == lines.end() ? -1 : it - lines.begin();
}

ele_struct marker_m1() {
  ele_struct e;
  e.key = marker;
  e.name = "M1";
  e.ix_ele = 3;
  e.s_start = 1;
  e.s = 1.5;
  e.ref_time = 2e-9;
  e.value[x_offset_tot] = 0.001;
  e.value[p0c] = sim_utils::m_electron;
  e.value[e_tot] = 2 * sim_utils::m_electron;
  return e;
}

std::vector<std::string> marker_m1_expected() {
  return {
      " Element #                3",
      " Element Name: M1",
      " Key: Marker",
      " S_start, S:      1.000000,      1.500000",
      " Ref_time:  2.000000E-09",
      "",
      " Attribute values [Only non-zero/non-default values shown]:",
      "   36   " + name_col("X_OFFSET") + "=  0.0000000E+00 m        57   X_OFFSET_TOT    =  1.0000000E-03 m",
      "   53   " + name_col("P0C") + "=  5.1099895E+05 eV            BETA            =  0.500000000",
      "   54   " + name_col("E_TOT") + "=  1.0219979E+06 eV            GAMMA           =  2.0000000E+00",
      "",
      setting("TRACKING_METHOD", "Kesp_Standard"),
      setting("MAT6_CALC_METHOD", "Kesp_Standard"),
      setting("SPIN_TRACKING_METHOD", "Tracking"),
      setting("VOK_INTEGRATION_TYPE", "Matrix_Kick"),
      setting("APERTURE_AT", "Exit_End"),
      setting("APERTURE_TYPE", "Rectangular"),
      setting("OFFSET_MOVES_APERTURE", "F"),
  };
}

TEST(TypeEle, MarkerOutsideAnyLatticeListsHeaderValuesAndSettings) {
  ele_struct e = marker_m1();
  EXPECT_EQ(listing_of(e), marker_m1_expected());
}

TEST(TypeEle, PrintedFormHasOneLeadingBlankAndNoTrailingBlanks) {
  ele_struct e = marker_m1();
  testing::internal::CaptureStdout();
  type_ele(e, false, 0, false, 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  std::string expected;
  for (const std::string& l : marker_m1_expected()) expected += " " + l + "\n";
  EXPECT_EQ(printed, expected);
}

TEST(TypeEle, LinesBeyondTheListingKeepWhatTheyHeld) {
  ele_struct e = marker_m1();
  sim_utils::string_array lines(200);
  sim_utils::re_allocate_string(lines, 40, true, "kept");
  int n = 0;
  type_ele(e, false, 0, false, 0, true, true, false, false, false, &lines, &n);
  ASSERT_EQ(n, static_cast<int>(marker_m1_expected().size()));
  EXPECT_EQ(lines.size(), 40);
  for (int i = n + 1; i <= 40; ++i) EXPECT_EQ(lines(i), "kept");
  // A short caller line length cuts the lines.
  sim_utils::string_array short_lines(10);
  type_ele(e, false, 0, false, 0, true, true, false, false, false, &short_lines, &n);
  EXPECT_EQ(short_lines(3), " Key: Mark");
}

TEST(TypeEle, HeaderOfAnElementOutsideALattice) {
  ele_struct e;
  e.key = 0;
  e.name = "Q1";
  e.type = "QTYPE";
  e.descrip = "first quad";
  e.ix_branch = 2;
  e.ix_ele = 5;
  const auto lines = listing_of(e);
  ASSERT_GE(lines.size(), 8u);
  EXPECT_EQ(lines[0], " Branch #                 2");
  EXPECT_EQ(lines[1], " Element #                5");
  EXPECT_EQ(lines[2], " Element Name: Q1");
  EXPECT_EQ(lines[3], " Element Type: \"QTYPE\"");
  EXPECT_EQ(lines[4], " Descrip: \"first quad\"");
  EXPECT_EQ(lines[5], " Key: BAD VALUE!           0");
  EXPECT_EQ(lines[6], " S_start, S:      0.000000,      0.000000");
}

TEST(TypeEle, AliasAndSubKeyLines) {
  ele_struct e = marker_m1();
  e.alias = "trajectory";
  e.sub_key = 18;
  const auto lines = listing_of(e);
  EXPECT_EQ(lines[2], " Element Alias: \"trajectory\"");
  EXPECT_EQ(lines[4], " Sub Key: RBend");
  e.sub_key = 40;  // outside the table: shown by number
  EXPECT_EQ(listing_of(e)[4], " Sub Key: BAD VALUE!          40");
}

TEST(TypeEle, ShowAllListsZeroRealsAndTheOrientation) {
  ele_struct e = marker_m1();
  listing_args a;
  a.show_all = true;
  const auto lines = listing_of(e, a);
  EXPECT_EQ(lines[6], " Attribute values:");
  EXPECT_TRUE(has_line(lines, "    1   " + name_col("L") + "=  0.0000000E+00 m"));
  EXPECT_TRUE(has_line(lines, "    2   " + name_col("TILT") + "=  0.0000000E+00 rad      60   TILT_TOT        =  0.0000000E+00 rad"));
  // A _TOT slot never has a line of its own.
  for (const std::string& l : lines) EXPECT_NE(l.substr(0, 8), "   57   ");
  EXPECT_EQ(lines.back(), pad(std::string(9, ' ') + "LONGITUDINAL ORIENTATION", n_attrib_string_max_len() + 11) + "=     1");
}

TEST(TypeEle, LogicalAndSwitchAttributesAlwaysShownAndLogicalSetToOne) {
  ele_struct e;
  e.key = quadrupole;
  e.name = "Q";
  e.value[13] = 2.0;  // SPIN_FRINGE_ON
  e.value[10] = 4.0;  // FRINGE_TYPE Full
  e.orientation = -1;
  const auto lines = listing_of(e);
  EXPECT_TRUE(has_line(lines, "   13   " + name_col("SPIN_FRINGE_ON") + "=  T (1)"));
  EXPECT_EQ(e.value[13], 1.0);
  EXPECT_TRUE(has_line(lines, "   10   " + name_col("FRINGE_TYPE") + "=  Full (4)"));
  e.value[13] = 0;
  EXPECT_TRUE(has_line(listing_of(e), "   13   " + name_col("SPIN_FRINGE_ON") + "=  F (0)"));
  // Orientation -1 is shown without show_all; the quadrupole's flags follow
  // the aperture lines.
  EXPECT_TRUE(has_line(lines, setting("SYMPLECTIFY", "F")));
  EXPECT_TRUE(has_line(lines, setting("FIELD_MASTER", "F")));
  EXPECT_TRUE(has_line(lines, setting("CSR_CALC_ON", "T")));
  EXPECT_EQ(lines.back(), pad(std::string(9, ' ') + "LONGITUDINAL ORIENTATION", n_attrib_string_max_len() + 11) + "=    -1");
}

TEST(TypeEle, DerivedValuesBesideReferenceEnergyAndRf) {
  ele_struct e;
  e.key = rfcavity;
  e.name = "RF";
  const double c = 299792458.0;
  e.value[rf_frequency] = c / 2;  // with P0C / E_TOT = 1/2 the wavelength is 1 m
  e.value[p0c] = 1e9;
  e.value[e_tot] = 2e9;
  const int ia = attribute_index2(rfcavity, "RF_FREQUENCY");
  ASSERT_GT(ia, 0);
  char num[8];
  std::snprintf(num, sizeof num, "%5d", ia);
  const auto lines = listing_of(e);
  EXPECT_TRUE(has_line(lines, std::string(num) + "   " + name_col("RF_FREQUENCY") +
                                  "=  1.4989623E+08 Hz            RF_WAVELENGTH   =  1.000000000 m"));
  EXPECT_TRUE(has_line(lines, "   53   " + name_col("P0C") + "=  1.0000000E+09 eV            BETA            =  0.500000000"));

  // A zero frequency with show_all is a plain real line.
  e.value[rf_frequency] = 0;
  listing_args a;
  a.show_all = true;
  EXPECT_TRUE(has_line(listing_of(e, a), std::string(num) + "   " + name_col("RF_FREQUENCY") + "=  0.0000000E+00 Hz"));
}

TEST(TypeEle, AnglesGetADegreeColumn) {
  ele_struct e;
  e.key = sbend;
  e.name = "B";
  const int ia = attribute_index2(sbend, "ANGLE");
  ASSERT_GT(ia, 0);
  e.value[static_cast<std::size_t>(ia)] = 0.5;  // 28.64788976 degrees
  char num[8];
  std::snprintf(num, sizeof num, "%5d", ia);
  EXPECT_TRUE(has_line(listing_of(e), std::string(num) + "   " + name_col("ANGLE") + "=  5.0000000E-01 rad        28.6479 deg"));
}

TEST(TypeEle, SwitchedOffElementNoteComesBeforeTheBlankLine) {
  ele_struct e = marker_m1();
  e.is_on = false;
  const auto lines = listing_of(e);
  const auto i = index_of(lines, " *** Note: Element is turned OFF ***");
  ASSERT_GE(i, 0);
  EXPECT_EQ(lines[static_cast<std::size_t>(i + 1)], "");
  EXPECT_EQ(lines[static_cast<std::size_t>(i + 2)], setting("TRACKING_METHOD", "Kesp_Standard"));
}

TEST(TypeEle, ComponentNameSettings) {
  ele_struct f;
  f.key = fiducial;
  f.name = "FID";
  f.aux_name = "REF_ELE";
  EXPECT_TRUE(has_line(listing_of(f), setting("ORIGIN_ELE", "\"REF_ELE\"")));
  ele_struct c;
  c.key = crystal;
  c.name = "C";
  c.aux_name = "Si(111)";
  EXPECT_TRUE(has_line(listing_of(c), setting("CRYSTAL_TYPE", "Si(111)")));
}

TEST(TypeEle, CodesOutsideTheirNameTablesShowTheirNumber) {
  ele_struct e = marker_m1();
  e.tracking_method = 40;
  e.aperture_type = -3;
  const auto lines = listing_of(e);
  EXPECT_TRUE(has_line(lines, setting("TRACKING_METHOD", "BAD VALUE! 40")));
  EXPECT_TRUE(has_line(lines, setting("APERTURE_TYPE", "BAD VALUE! -3")));
}

TEST(TypeEle, ApertureLocationZeroHidesTheThreeApertureLines) {
  ele_struct e = marker_m1();
  e.aperture_at = 0;
  const auto lines = listing_of(e);
  EXPECT_EQ(lines.back(), setting("VOK_INTEGRATION_TYPE", "Matrix_Kick"));
}

TEST(TypeEle, TransferMatrixFixedOrExponentRowsAndSize) {
  struct row_case {
    double m12;
    std::vector<std::string> rows;
  };
  const std::vector<row_case> cases = {
      {0.25, {"   1.0000000   0.2500000   :   1.00000E-03", "   0.0000000   1.0000000   :  -2.00000E+00"}},
      {1234.5, {"  1.00000E+00  1.23450E+03   :   1.00000E-03", "  0.00000E+00  1.00000E+00   :  -2.00000E+00"}},
  };
  for (const row_case& c : cases) {
    ele_struct e = marker_m1();
    for (int i = 0; i < 6; ++i) e.mat6[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 1;
    e.mat6[0][1] = c.m12;
    e.vec0[0] = 1e-3;
    e.vec0[1] = -2;
    listing_args a;
    a.matrix_size = 2;
    const auto lines = listing_of(e, a);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 2], c.rows[0]);
    EXPECT_EQ(lines[lines.size() - 1], c.rows[1]);
    EXPECT_EQ(lines[lines.size() - 4], "");
  }
  // A unit matrix is symplectic.
  ele_struct e = marker_m1();
  for (int i = 0; i < 6; ++i) e.mat6[static_cast<std::size_t>(i)][static_cast<std::size_t>(i)] = 1;
  listing_args a;
  a.matrix_size = 8;
  const auto lines = listing_of(e, a);
  EXPECT_EQ(lines[lines.size() - 7], "Transfer Matrix : Kick  [Matrix symplectic error:   0.000E+00]");
  EXPECT_EQ(lines.back(), "   0.0000000   0.0000000   0.0000000   0.0000000   0.0000000   1.0000000   :   0.00000E+00");
}

TEST(TypeEle, LordsOfControlKindsShowNoMatrix) {
  ele_struct e = marker_m1();
  e.lord_status = group_lord;
  listing_args a;
  a.matrix_size = 6;
  EXPECT_EQ(listing_of(e, a), marker_m1_expected());
}

TEST(TypeEle, TaylorTermCounts) {
  ele_struct e;
  e.key = taylor;
  e.name = "T";
  e.taylor[0].term.v.resize(3);
  e.taylor[0].term.allocated = true;
  e.taylor[4].term.v.resize(2);
  e.taylor[4].term.allocated = true;
  const auto lines = listing_of(e);
  const auto n = lines.size();
  ASSERT_GE(n, 4u);
  EXPECT_EQ(lines[n - 4], "");
  EXPECT_EQ(lines[n - 3], "taylor_map_includes_offsets: T");
  EXPECT_EQ(lines[n - 2], "Taylor map total number of terms:     5");
  EXPECT_EQ(lines[n - 1], "Spin_Taylor map total number of terms:     0");
}

TEST(TypeEle, FieldMapCountsOrFullCartesianListing) {
  cartesian_map_term_struct shared;
  shared.file = "maps/wig.dat";
  shared.n_link = 2;
  shared.term.allocated = true;
  for (int j = 1; j <= 12; ++j) {
    cartesian_map_term1_struct t;
    t.coef = j;
    t.kx = 0.5;
    t.phi_z = -1.25;
    t.family = 3;
    t.form = 2;
    shared.term.v.push_back(t);
  }
  ele_struct e = marker_m1();
  e.cartesian_map.allocated = true;
  e.cartesian_map.v.resize(1);
  e.cartesian_map.v[0].field_scale = 2;
  e.cartesian_map.v[0].ptr = link_ptr<cartesian_map_term_struct>(&shared);

  EXPECT_TRUE(has_line(listing_of(e), "Number of Cartesian_map modes:    1"));

  listing_args a;
  a.show_field_maps = true;
  const auto lines = listing_of(e, a);
  const auto i = index_of(lines, "Cartesian_map: [NOT USED SINCE FIELD_CALC = KESP_STANDARD]");
  ASSERT_GE(i, 1);
  const std::vector<std::string> expected = {
      "",
      "Cartesian_map: [NOT USED SINCE FIELD_CALC = KESP_STANDARD]",
      "  Mode #:1",
      "    From file:        maps/wig.dat",
      "    field_type        Magnetic",
      "    master_parameter: <None>",
      "    ele_anchor_pt:    Beginning",
      "    field_scale:        2.00000000E+00",
      "    r0:                 0.00000000E+00  0.00000000E+00  0.00000000E+00",
      "    n_link:           2",
      "     Term#      Coef         K_x         K_y         K_z            x0            y0         phi_z   Type",
      "       1    1.000000    0.500000    0.000000    0.000000      0.000000      0.000000     -1.250000   QU        Hyper_XY",
  };
  for (std::size_t k = 0; k < expected.size(); ++k)
    EXPECT_EQ(lines[static_cast<std::size_t>(i) - 1 + k], expected[k]) << k;
  EXPECT_EQ(lines[static_cast<std::size_t>(i) + 19],
            "      10   10.000000    0.500000    0.000000    0.000000      0.000000      0.000000     -1.250000   QU        Hyper_XY");
  EXPECT_EQ(lines[static_cast<std::size_t>(i) + 20], "     .... etc ... (#Terms = 12)");
}

TEST(TypeEle, GridBoundsOfAnArrayIndexedFromZero) {
  grid_field_pt_struct shared;
  shared.pt.resize({0, 0, 1}, {10, 10, 1});
  ele_struct e = marker_m1();
  e.field_calc = fieldmap;
  e.grid_field.allocated = true;
  e.grid_field.v.resize(1);
  grid_field_struct& g = e.grid_field.v[0];
  g.dr = {0.1, 0.2, 0.5};
  g.r0 = {-0.5, -1, 0.25};
  g.ptr = link_ptr<grid_field_pt_struct>(&shared);
  listing_args a;
  a.show_field_maps = true;
  const auto lines = listing_of(e, a);
  EXPECT_TRUE(has_line(lines, "Grid_field:"));
  EXPECT_TRUE(has_line(lines, "    Index_max:                    10            10             1"));
  EXPECT_TRUE(has_line(lines, "    Index_min:                     0             0             1"));
  EXPECT_TRUE(has_line(lines, "    r_max:                  0.500000      1.000000      0.750000"));
  EXPECT_TRUE(has_line(lines, "    r_min:                 -0.500000     -1.000000      0.750000"));
  EXPECT_TRUE(has_line(lines, "    field_type:       Mixed"));
}

TEST(TypeEle, AcKickerTablesOnlyWithFieldMaps) {
  ele_struct e = marker_m1();
  e.ac_kick = std::make_unique<ac_kicker_struct>();
  e.ac_kick->frequencies.allocated = true;
  e.ac_kick->frequencies.v.push_back({1e3, 0.5, 0.25});
  EXPECT_EQ(listing_of(e), marker_m1_expected());
  listing_args a;
  a.show_field_maps = true;
  const auto lines = listing_of(e, a);
  const auto n = lines.size();
  EXPECT_EQ(lines[n - 3], "");
  EXPECT_EQ(lines[n - 2], "     Indx          Freq     Amplitude           Phi");
  EXPECT_EQ(lines[n - 1], "        1  1.000000E+03  5.000000E-01  2.500000E-01");
}

TEST(TypeEle, WallSummaryAndSectionsUpToAHundred) {
  wall3d_list walls(1);
  wall3d_struct& w = walls[0];
  w.name = "chamber";
  w.section.allocated = true;
  for (int is = 1; is <= 150; ++is) {
    wall3d_section_struct s;
    s.s = 0.01 * is;
    s.type = 1;
    if (is == 1) {
      s.dr_ds = 0.5;
      s.r0 = {0.001, -0.002};
      s.v.allocated = true;
      wall3d_vertex_struct v;
      v.x = 0.05;
      v.y = 0.025;
      s.v.v.push_back(v);
    }
    w.section.v.push_back(s);
  }
  ele_struct e = marker_m1();
  e.wall3d = link_ptr<wall3d_list>(&walls);

  std::vector<std::string> summary = {"", "Wall name: chamber", "Number of Wall Sections:  150",
                                      "Wall region:    0.01000    1.50000"};
  auto lines = listing_of(e);
  std::vector<std::string> tail(lines.end() - 4, lines.end());
  EXPECT_EQ(tail, summary);

  listing_args a;
  a.show_wall = true;
  lines = listing_of(e, a);
  const auto i = static_cast<std::size_t>(index_of(lines, "Wall region:    0.01000    1.50000"));
  EXPECT_EQ(lines[i + 1], "Wall%ele_anchor_pt = Beginning");
  EXPECT_EQ(lines[i + 2], "Wall%superimpose     =  F");
  EXPECT_EQ(lines[i + 3], "Wall%Section(1):  S =  0.010000,  dr_ds =  0.500000,   r0 = (   0.001000,  -0.002000),   Type = Normal");
  EXPECT_EQ(lines[i + 4], "    v(1) =   0.050000   0.025000   0.000000   0.000000   0.000000");
  EXPECT_EQ(lines[i + 5], "Wall%Section(2):  S =  0.020000,  dr_ds = Not-set,   r0 = (   0.000000,   0.000000),   Type = Normal");
  EXPECT_EQ(lines.back().substr(0, 31), "Wall%Section(100):  S =  1.0000");

  // A capillary shows neither superimpose nor section types.
  e.key = capillary;
  lines = listing_of(e, a);
  EXPECT_EQ(index_of(lines, "Wall%superimpose     =  F"), -1);
  EXPECT_TRUE(has_line(lines, "Wall%Section(2):  S =  0.020000,  dr_ds = Not-set,   r0 = (   0.000000,   0.000000)"));

  ele_struct bare = marker_m1();
  EXPECT_EQ(listing_of(bare, a).back(), "No associated Wall.");
}

TEST(TypeEle, PhotonSurfaceGridAndStructureFactors) {
  ele_struct e;
  e.key = crystal;
  e.name = "C";
  e.photon = std::make_unique<photon_element_struct>();
  photon_element_struct& ph = *e.photon;
  ph.surface.has_curvature = true;
  ph.surface.spherical_curvature = 0.5;
  ph.surface.curvature_xy[2][1] = -3e-4;
  ph.surface.grid.type = 2;
  ph.surface.grid.dr = {0.01, 0.02};
  ph.surface.grid.r0 = {0.05, 0.1};
  ph.surface.grid.pt.resize(0, 10, 0, 10);
  ph.material.f0_factor = {1.5, -0.25};
  ph.material.fh_factor = {0.75, 0.5};
  const auto lines = listing_of(e);
  const auto i = static_cast<std::size_t>(index_of(lines, " Surface:"));
  ASSERT_GT(i, 0u);
  const std::vector<std::string> expected = {
      "",
      " Surface:",
      "Spherical_Curvature        =    0.500000",
      "Elliptical_Curvature_X/Y/Z =    0.000000   0.000000   0.000000",
      "    CURVATURE_X2_Y1 = -3.000000E-04",
      "    Grid type:    Segmented",
      "    Grid dr:       0.010000  0.020000",
      "    Grid r0:       0.050000  0.100000",
      "    Num grid pts:        11        11",
      "    Grid bounds:( -0.050000,  0.050000)    ( -0.100000,  0.100000)",
      "F_0:                  1.500 + I     -0.250",
      "F_H:                  0.750 + I      0.500",
  };
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(lines[i - 1 + k], expected[k]) << k;

  // A zero F_H hides every structure factor.
  ph.material.fh_factor = 0;
  EXPECT_EQ(index_of(listing_of(e), "F_0:                  1.500 + I     -0.250"), -1);
}

TEST(TypeEle, ForkTargetWithoutALattice) {
  ele_struct e;
  e.key = fork_k;
  e.name = "F";
  e.value[ix_to_branch] = 1.5;  // rounds half away from zero
  e.value[ix_to_element] = 4.4;
  const auto lines = listing_of(e);
  const auto i = static_cast<std::size_t>(index_of(lines, "Branch to: 2>>4"));
  ASSERT_GT(i, 0u);
  // The settings lines end non-blank, so one blank line goes before the target.
  EXPECT_EQ(lines[i - 1], "");
  EXPECT_NE(lines[i - 2], "");
}

TEST(TypeEle, WakeModesShortAndLongRange) {
  ele_struct e = marker_m1();
  e.wake = std::make_unique<wake_struct>();
  wake_struct& w = *e.wake;
  w.lr_file = "hom.wake";
  w.lr_freq_spread = 0.001;
  w.lr.allocated = true;
  wake_lr_mode_struct m;
  m.freq = 1.5e9;
  m.r_over_q = 12;
  m.q = 1e4;
  m.m = 1;
  w.lr.v.push_back(m);
  m.is_polarized = true;
  m.angle = 0.125;
  w.lr.v.push_back(m);
  const auto lines = listing_of(e);
  const auto i = static_cast<std::size_t>(index_of(lines, "Long-Range Wake:"));
  ASSERT_GT(i, 0u);
  EXPECT_EQ(index_of(lines, "Short-Range Wake:"), -1);
  const std::vector<std::string> expected = {
      "",
      "Long-Range Wake:",
      "  LR_File: hom.wake",
      "  lr_freq_spread  =  0.001000",
      "  lr_self_wake_on = T",
      "",
      "  Long-range HOM modes:",
      "  #       Freq         R/Q           Q   m   Angle    b_sin     b_cos     a_sin     a_cos     t_ref",
      "  1  1.5000E+09  1.2000E+01  1.0000E+04  1 unpolar  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00",
      "  2  1.5000E+09  1.2000E+01  1.0000E+04  1   0.125  0.00E+00  0.00E+00  0.00E+00  0.00E+00  0.00E+00",
  };
  for (std::size_t k = 0; k < expected.size(); ++k) EXPECT_EQ(lines[i - 1 + k], expected[k]) << k;
}

TEST(TypeEle, FloorReferenceActualAndPatchIgnoresOffsets) {
  ele_struct e;
  e.key = quadrupole;
  e.name = "Q";
  e.value[l] = 2;
  e.floor.r = {0, 0, 2};
  listing_args a;
  a.show_floor = true;
  const std::string ref =
      "Reference     0.00000     0.00000     2.00000     0.00000     0.00000     0.00000   ! Position without "
      "misalignments";
  auto lines = listing_of(e, a);
  EXPECT_EQ(lines[lines.size() - 3], "                   X           Y           Z       Theta         Phi         Psi");
  EXPECT_EQ(lines[lines.size() - 2], ref);
  EXPECT_EQ(lines.back(),
            "Actual        0.00000     0.00000     2.00000     0.00000     0.00000     0.00000   ! Position with "
            "offset/pitch/tilt misalignments");

  e.value[x_offset_tot] = 0.001;
  lines = listing_of(e, a);
  EXPECT_EQ(lines.back(),
            "Actual        0.00100     0.00000     2.00000     0.00000     0.00000     0.00000   ! Position with "
            "offset/pitch/tilt misalignments");

  e.key = patch;
  lines = listing_of(e, a);
  EXPECT_EQ(lines.back(),
            "Actual        0.00000     0.00000     2.00000     0.00000     0.00000     0.00000   ! Position with "
            "offset/pitch/tilt misalignments");
}

// The sanity check run by the listing reports through the message capture.
using TypeEleInLattice = test_support::MessageCapture;

TEST_F(TypeEleInLattice, ForkTargetAndBranchNames) {
  lat_struct lat;
  kesp_nav_test::make_line(lat, 3);
  kesp_nav_test::add_branch(lat, {1, 1}, "RING");
  ele_struct& f = lat.ele[2];
  f.key = fork_k;
  f.value[ix_to_branch] = 1;
  f.value[ix_to_element] = 2;
  auto lines = listing_of(f);
  EXPECT_TRUE(has_line(lines, "Branch to: RING>>E2  [1>>2]"));
  // A target outside the lattice is shown by its indices only.
  f.value[ix_to_element] = 7;
  EXPECT_TRUE(has_line(listing_of(f), "Branch to: 1>>7"));
  f.value[ix_to_branch] = -1;
  EXPECT_TRUE(has_line(listing_of(f), "Branch to: -1>>7"));

  lines = listing_of(lat.branch[1].ele[1]);
  EXPECT_EQ(lines[0], " Branch #                 1: RING");
}

TEST_F(TypeEleInLattice, OverlayLordAndItsSlaves) {
  lat_struct lat;
  kesp_nav_test::make_line(lat, 3);
  const int ix = kesp_nav_test::add_lord(lat, "OV", overlay, overlay_lord,
                                         {kesp_nav_test::at(1), kesp_nav_test::at(2)}, minor_slave);
  for (int j = 0; j < 2; ++j) {
    control_struct& c = lat.control(lat.ele[static_cast<std::size_t>(ix)].ix_first_slave + j);
    c.ix_attrib = l;
    c.value = 0.5;
    c.stack.allocated = true;
    c.stack.v = {expression_atom_struct{"hx", 30, 2}, expression_atom_struct{"pi", 30, sim_utils::pi}};
  }

  auto lines = listing_of(lat.ele[1]);
  auto i = static_cast<std::size_t>(index_of(lines, "Slave_status: Minor_Slave"));
  ASSERT_GT(i, 0u);
  EXPECT_EQ(lines[i - 1], "");
  EXPECT_EQ(lines[i + 1], "Controller Lord(s):");
  EXPECT_EQ(lines[i + 3].substr(0, 83), "       4   " + pad("OV", 32) + pad("L", 18) + "  " + pad("Overlay", 20));
  EXPECT_EQ(lines[i + 4], "");
  EXPECT_EQ(lines[i + 5], "Lord_status:  Not_a_Lord");

  // Unknown status codes are shown by number.
  lat.ele[3].slave_status = 13;
  lat.ele[3].lord_status = 0;
  lines = listing_of(lat.ele[3]);
  EXPECT_TRUE(has_line(lines, " Slave_status: BAD! PLEASE SEEK HELP!          13"));
  EXPECT_TRUE(has_line(lines, " Lord_status: BAD!           0"));

  ele_struct& lord = lat.ele[static_cast<std::size_t>(ix)];
  lord.control = std::make_unique<controller_struct>();
  lord.control->var.allocated = true;
  lord.control->var.v.push_back(controller_var1_struct{"hx", 2, 0});
  lines = listing_of(lord);
  i = static_cast<std::size_t>(index_of(lines, "Lord_status:  Overlay_Lord"));
  ASSERT_GT(i, 0u);
  // "pi" names a physical constant; "hx", used by both slaves, is listed once.
  EXPECT_EQ(lines[i + 1], "Control Variables:");
  EXPECT_EQ(lines[i + 2], "    1   hx  =  2.0000000E+00");
  EXPECT_EQ(lines[i + 3], "Named Constants:");
  EXPECT_EQ(lines[i + 4], "        hx =   2.0000000E+00");
  i += 4;
  EXPECT_EQ(lines[i + 1],
            "Slaves: [Attrib_Value = Expression_Val summed over all Overlays controlling the attribute.]");
  EXPECT_EQ(lines[i + 2],
            pad("   Index   Ele_Name", 23) + "Attribute         Attrib_Value  Expression_Val    Expression");
  EXPECT_EQ(lines[i + 3].substr(0, 73),
            "       1   " + pad("E1", 10) + "  " + pad("L", 18) + "  1.0000E+00" + "    " + "  5.0000E-01    ");
}

TEST(TypeEle, MagneticAndElectricMultipoleTables) {
  ele_struct e;
  e.key = quadrupole;
  e.name = "Q";
  e.a_pole = pole_array{};
  e.b_pole = pole_array{};
  (*e.a_pole)[2] = 0.5;
  auto lines = listing_of(e);
  auto i = static_cast<std::size_t>(index_of(lines, "MULTIPOLES_ON    = T"));
  ASSERT_GT(i, 0u);
  auto a2 = std::find_if(lines.begin(), lines.end(), [](const std::string& t) { return t.starts_with("     A2 ="); });
  ASSERT_NE(a2, lines.end());
  EXPECT_EQ(a2->substr(0, 35), "     A2 =  5.000E-01   A2(Scaled) =");
  EXPECT_EQ((a2 + 1)->substr(0, 35), "     B2 =  0.000E+00   B2(Scaled) =");
  EXPECT_EQ(*(a2 + 2), "");  // orders without coefficients are skipped

  // Electric multipoles only: no scaling line and no magnetic table.
  ele_struct el;
  el.key = quadrupole;
  el.name = "QE";
  el.a_pole_elec = pole_array{};
  el.b_pole_elec = pole_array{};
  (*el.b_pole_elec)[1] = 1;
  lines = listing_of(el);
  i = static_cast<std::size_t>(index_of(lines, "MULTIPOLES_ON    = T"));
  ASSERT_GT(i, 0u);
  EXPECT_EQ(lines[i + 1].substr(0, 45), "     A1_elec =  0.000E+00   A1_elec(Scaled) =");
  EXPECT_EQ(lines[i + 2].substr(0, 45), "     B1_elec =  1.000E+00   B1_elec(Scaled) =");
}

// ---------------------------------------------------------------- type_twiss

ele_struct twiss_ele() {
  ele_struct e;
  e.a = {12.5, -1.25, 0.205, 3.14159265358979323846 / 2, 0.5, -0.125, {}};
  e.b = {1.2e4, 0.5, 1e-4, 1.0, 0, 0, {}};
  return e;
}

TEST(TypeTwiss, CompactFormInDegrees) {
  const ele_struct e = twiss_ele();
  sim_utils::string_array lines(200);
  int n = 0;
  type_twiss(e, 2, true, &lines, &n);
  ASSERT_EQ(n, 4);
  EXPECT_EQ(lines(1), "          Beta     Alpha     Gamma       Phi        Eta       Etap");
  EXPECT_EQ(lines(2), "           (m)       (-)     (1/m)     (deg)        (m)        (-)");
  EXPECT_EQ(lines(3), " X:    12.5000    -1.250     0.205     90.00     0.5000    -0.1250");
  EXPECT_EQ(lines(4), " Y: 12000.0000     0.500     0.000     57.30     0.0000     0.0000");
}

TEST(TypeTwiss, CompactFormInCyclesPrinted) {
  const ele_struct e = twiss_ele();
  testing::internal::CaptureStdout();
  type_twiss(e, 3, true);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed,
            "           Beta     Alpha     Gamma       Phi        Eta       Etap\n"
            "            (m)       (-)     (1/m)  (cycles)        (m)        (-)\n"
            "  X:    12.5000    -1.250     0.205    0.2500     0.5000    -0.1250\n"
            "  Y: 12000.0000     0.500     0.000    0.1592     0.0000     0.0000\n");
}

TEST(TypeTwiss, UnitCodeZeroChangesNothingAndABadCodeGivesOneLine) {
  const ele_struct e = twiss_ele();
  sim_utils::string_array lines(200);
  sim_utils::re_allocate_string(lines, 2, true, "old");
  int n = 17;
  type_twiss(e, 0, false, &lines, &n);
  EXPECT_EQ(n, 17);
  EXPECT_EQ(lines(1), "old");
  type_twiss(e, 5, false, &lines, &n);
  EXPECT_EQ(n, 1);
  EXPECT_EQ(lines(1), "ERROR IN TYPE_TWISS: BAD \"FREQUENCY_UNITS\"");
  EXPECT_EQ(lines(2), "old");
}

TEST(TypeTwiss, FullFormAcrossTheExponentSwitch) {
  const std::string zero13 = "   0.00000000";
  struct beta_case {
    double beta_b;
    std::string text;
  };
  for (const beta_case& c : {beta_case{1.2e4, "    1.20000E+04"}, beta_case{9998, "  9998.00000000"}}) {
    ele_struct e = twiss_ele();  // no coupling: Cbar and C are zero
    e.b.beta = c.beta_b;
    sim_utils::string_array lines(200);
    int n = 0;
    type_twiss(e, 1, false, &lines, &n);
    ASSERT_EQ(n, 7);
    EXPECT_EQ(lines(1), std::string(26, ' ') + "A" + std::string(14, ' ') + "B" + std::string(12, ' ') + "Cbar" +
                            std::string(24, ' ') + "C_mat");
    EXPECT_EQ(lines(2), "  Beta (m)        12.50000000" + c.text + "  |" + zero13 + zero13 + "   " + zero13 + zero13);
    EXPECT_EQ(lines(4), "  Gamma (1/m)      0.20500000     0.00010000  |   Gamma_c =   1.00000000       Mode_Flip = F");
    EXPECT_EQ(lines(5), "  Phi (rad)        1.57079633     1.00000000" + std::string(12, ' ') + "X" +
                            std::string(14, ' ') + "Y" + std::string(14, ' ') + "Z");
    EXPECT_EQ(lines(6), "  Eta (m)          0.50000000     0.00000000     0.00000000     0.00000000     0.00000000");
  }
}

TEST(TypeEle, ElementWithoutBetaHasNoTwissSection) {
  ele_struct e = marker_m1();
  listing_args a;
  a.twiss_units = 1;
  EXPECT_EQ(listing_of(e, a), marker_m1_expected());
}

}  // namespace
