// Electrostatic quadrupole set-up: sections, defaults, multipoles, plate
// grids, the scan scaling, and the two files it writes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "q-5/code/ring/quad_setup.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;

std::string pad40(const std::string& name) { return name + std::string(40 - name.size(), ' '); }

std::vector<std::string> file_lines(const std::string& path) {
  std::vector<std::string> v;
  std::ifstream in(path);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

void give_grids(kesp::ele_struct& e, int n) {
  e.grid_field.v.assign(static_cast<std::size_t>(n), kesp::grid_field_struct{});
  e.grid_field.allocated = true;
}

void give_poles(kesp::ele_struct& e, double b1, double a2) {
  e.b_pole_elec.emplace();
  e.a_pole_elec.emplace();
  e.b_pole_elec->fill(0);
  e.a_pole_elec->fill(0);
  (*e.b_pole_elec)[1] = b1;
  (*e.a_pole_elec)[2] = a2;
}

double field_index(kesp::ele_struct& e) { return kesp::value_of_attribute(e, "FIELD_INDEX"); }

class QuadSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kesp::attribute_index2(kesp::quadrupole, "FIELD_INDEX", nullptr, false) == 0) {
      bool err = true;
      kesp::set_custom_attribute_name("QUADRUPOLE::FIELD_INDEX", err);
      ASSERT_FALSE(err);
    }
    saved_params_ = quad_params;
    saved_params0_ = quad_params_0;
    saved_dir_ = directory;
    directory = test_support::test_temp_dir().string();
    reset_quad_setup_state();
    mark_quad_params_unset(quad_params);
  }
  void TearDown() override {
    reset_quad_setup_state();
    quad_params = saved_params_;
    quad_params_0 = saved_params0_;
    directory = saved_dir_;
  }
  // Main line of quadrupoles (and drifts) with these names.
  void make_lattice(const std::vector<std::string>& names) {
    kesp_nav_test::make_line(lat, static_cast<int>(names.size()));
    for (std::size_t i = 0; i < names.size(); ++i) {
      kesp::ele_struct& e = ele(static_cast<int>(i) + 1);
      e.name = names[i];
      e.key = names[i].find("QUAD") != std::string::npos ? kesp::quadrupole : kesp::drift;
    }
  }
  kesp::ele_struct& ele(int i) { return lat.branch[0].ele[i]; }

  kesp::lat_struct lat;
  quad_params_struct saved_params_, saved_params0_;
  std::string saved_dir_;
};

TEST_F(QuadSetup, SectionTableSelectsIndices) {
  const std::vector<std::string> names = {"QUAD1_LONG_B", "AQUAD1_SHORT", "QUAD2_LONG",  "QUAD2_SHORT",
                                          "QUAD3_LONG",   "QUAD3_SHORT",  "QUAD4_LONG",  "QUAD4_SHORT_X",
                                          "QUAD_CONTINUOUS", "QUAD9"};
  const std::vector<double> expected = {0.11, 0.21, 0.12, 0.22, 0.13, 0.23, 0.14, 0.24, 0.21, 7};
  make_lattice(names);
  for (int i = 1; i <= 4; ++i) {
    quad_params.long_quad_field_index[i] = 0.1 + 0.01 * i;
    quad_params.short_quad_field_index[i] = 0.2 + 0.01 * i;
  }
  // The log is open and the first quadrupole has all that is logged.
  give_poles(ele(1), 1.41, 0.282);
  give_grids(ele(1), 6);
  const std::string log_path = test_support::temp_path("quad_parameters.dat");
  lun_quad_params = sim_utils::lunget();
  ASSERT_EQ(record_io::open_unit(lun_quad_params, log_path,
                                 {record_io::file_status::replace, record_io::file_action::write}),
            0);
  testing::internal::CaptureStdout();
  for (std::size_t i = 0; i < names.size(); ++i) {
    kesp::ele_struct& e = ele(static_cast<int>(i) + 1);
    bool err = true;
    kesp::set_ele_real_attribute(e, "FIELD_INDEX", 7, err);
    ASSERT_FALSE(err);
    set_a_quad(e, false);
    EXPECT_DOUBLE_EQ(field_index(e), expected[i]) << names[i];
  }
  // Verbose off: nothing printed, nothing logged, but the element is set.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  reset_quad_setup_state();
  EXPECT_EQ(std::filesystem::file_size(log_path), 0u);
  EXPECT_NEAR((*ele(1).b_pole_elec)[1], 1.41 * 0.11 / 0.14100000262260437, 1e-15);
  EXPECT_DOUBLE_EQ(ele(1).grid_field(6).field_scale, 0.11 * 636.942626953125);
}

TEST_F(QuadSetup, PlatesAndSlavesOfLords) {
  make_lattice({"D0", "QS", "D1"});
  const int ix_lord =
      kesp_nav_test::add_lord(lat, "QUAD1_LONG", kesp::quadrupole, kesp::super_lord, {kesp_nav_test::at(2)},
                              kesp::super_slave);
  kesp::ele_struct& lord = lat.ele[static_cast<std::size_t>(ix_lord)];
  give_grids(lord, 6);
  quad_params.long_quad_field_index[1] = 0.5;
  quad_params.long_quad_plate_index[1] = {0.1, 0.2, 0.3, 0.4};
  quad_params.short_quad_field_index[1] = 0.7;

  set_a_quad(ele(2), false);
  EXPECT_DOUBLE_EQ(field_index(lord), 0.5);
  // Given plates are kept, in the order inner, bottom, outer, top.
  EXPECT_EQ(lord.grid_field(1).field_scale, 1);
  EXPECT_EQ(lord.grid_field(2).field_scale, 1);
  const double factor = 636.942626953125;
  for (int g = 3; g <= 6; ++g) EXPECT_DOUBLE_EQ(lord.grid_field(g).field_scale, 0.1 * (g - 2) * factor) << g;
  EXPECT_NEAR(lord.grid_field(3).field_scale, 63.69426, 1e-5);
  // The short plates were not given: they take the section's index.
  EXPECT_EQ(quad_params.short_quad_plate_index[1], (quad_plate_struct{0.7, 0.7, 0.7, 0.7}));
  EXPECT_EQ(quad_params.long_quad_plate_index[1], (quad_plate_struct{0.1, 0.2, 0.3, 0.4}));
}

TEST_F(QuadSetup, UpdateScalesFromConfiguredValues) {
  quad_params_struct& q0 = quad_params_0;
  mark_quad_params_unset(q0);
  for (int i = 1; i <= 4; ++i) {
    q0.long_quad_field_index[i] = 0.1 * i;
    q0.long_quad_plate_index[i] = {1.0 * i, 2.0 * i, 3.0 * i, 4.0 * i};
    q0.short_quad_plate_index[i] = {0.5 * i, 0, 0, 0};
  }
  q0.short_quad_field_index[2] = 0.3;
  update_quad_params(1.0, 0.1);
  update_quad_params(0.6, 0.5);  // from the configured values, never compounded
  for (int i = 1; i <= 4; ++i) {
    EXPECT_DOUBLE_EQ(quad_params.long_quad_field_index[i], 0.11 * i);
    EXPECT_DOUBLE_EQ(quad_params.long_quad_plate_index[i].top, 4.4 * i);
    EXPECT_DOUBLE_EQ(quad_params.long_quad_plate_index[i].bottom, 2.2 * i);
    EXPECT_DOUBLE_EQ(quad_params.short_quad_plate_index[i].inner, 0.55 * i);
    EXPECT_EQ(quad_params.short_quad_plate_index[i].outer, 0);
  }
  EXPECT_DOUBLE_EQ(quad_params.short_quad_field_index[2], 0.33);
  EXPECT_EQ(quad_params.short_quad_field_index[1], -99);
  // A factor below 1 must not turn the marker into a field index.
  update_quad_params(0.25, 0.25);
  EXPECT_EQ(quad_params.short_quad_field_index[3], -99);
  EXPECT_DOUBLE_EQ(quad_params.short_quad_field_index[2], 0.15);
}

// The experiment's plate voltages lie below the -99 marker: a scan scales
// them, a short section's too; only the markers themselves stay.
TEST_F(QuadSetup, UpdateScalesPlateVoltagesAndKeepsOnlyTheMarkers) {
  struct row {
    double long_index, short_index, factor, long_expected, short_expected;
  };
  const row rows[] = {
      {-19048, -99, 0.5, -9524, -99},      // the storage ring's voltage, short not given
      {-19048, -12000, 0.5, -9524, -6000},  // a short section's own voltage
      {-99, -99, 0.5, -99, -99},            // nothing given
      {-99, -5000, 2, -99, -10000},
      {250, 30000, 0.25, 62.5, 7500},       // positive voltages
      {-200, -98, 0.5, -100, -49},
  };
  for (const row& r : rows) {
    mark_quad_params_unset(quad_params_0);
    quad_params_0.long_quad_field_index[3] = r.long_index;
    quad_params_0.short_quad_field_index[3] = r.short_index;
    update_quad_params(r.factor, 0);
    EXPECT_EQ(quad_params.long_quad_field_index[3], r.long_expected) << r.long_index << " x " << r.factor;
    EXPECT_EQ(quad_params.short_quad_field_index[3], r.short_expected) << r.short_index << " x " << r.factor;
  }
}

// Hand-built log of one quadrupole carrying the reference pattern b1 = 1.41,
// a2 = 0.282 at field index 0.1: b1 = 1, a2 = 0.2.
void expect_multipole_block(const std::vector<std::string>& log, std::size_t& k, const std::string& name) {
  ASSERT_LT(k + 24, log.size() + 1);
  EXPECT_EQ(log[k++], "Element " + pad40(name));
  EXPECT_EQ(log[k++], " multipole       b_pole      a_pole");
  for (int n = 0; n <= 21; ++n) {
    char expected[64];
    std::snprintf(expected, sizeof expected, "%10d   %s  %s", n, n == 1 ? "1.0000E+00" : "0.0000E+00",
                  n == 2 ? "2.0000E-01" : "0.0000E+00");
    EXPECT_EQ(log[k++], expected);
  }
}

TEST_F(QuadSetup, SetQuadParamsLogAndFieldScan) {
  make_lattice({"QUAD1_LONG_B", "D1", "QUAD1_SHORT", "QUAD2_LONG", "XQUADX"});
  give_poles(ele(1), 1.41, 0.282);
  give_grids(ele(1), 6);
  give_poles(ele(3), 5.0, 0);
  give_grids(ele(3), 3);
  give_grids(ele(4), 4);
  for (int i = 1; i <= 4; ++i) quad_params.long_quad_field_index[i] = 0.1 * i;

  testing::internal::CaptureStdout();
  set_quad_params(lat, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string scales6 = "  1.0000E+00  1.0000E+00  6.3694E+01  6.3694E+01  6.3694E+01  6.3694E+01";
  EXPECT_NE(out.find("There are  6  for quad " + pad40("QUAD1_LONG_B") +
                     " 6 are required for scraping (4 plates + 2 (vertical and radial dipole))\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("set_quad_params" + pad40("QUAD1_LONG_B") + " " + scales6 + "\n"), std::string::npos) << out;

  // Short sections not given take the long index of their station.
  EXPECT_DOUBLE_EQ(quad_params.short_quad_field_index[2], 0.2);
  EXPECT_DOUBLE_EQ(field_index(ele(3)), 0.1);
  EXPECT_DOUBLE_EQ(field_index(ele(4)), 0.2);
  // Every quadrupole carries the reference pattern, not its own.
  EXPECT_NEAR((*ele(3).b_pole_elec)[1], 1.41 * 0.1 / 0.14100000262260437, 1e-15);
  EXPECT_NEAR((*ele(3).a_pole_elec)[2], 0.282 * 0.1 / 0.14100000262260437, 1e-15);

  reset_quad_setup_state();  // closes both files
  const std::vector<std::string> log = file_lines(test_support::temp_path("quad_parameters.dat"));
  std::size_t k = 0;
  ASSERT_GE(log.size(), 1u);
  EXPECT_EQ(log[k++], " Set Quad Parameters");
  expect_multipole_block(log, k, "QUAD1_LONG_B");
  EXPECT_EQ(log[k++], "Element " + pad40("QUAD1_LONG_B"));
  EXPECT_EQ(log[k++], "There are  6  for quad " + pad40("QUAD1_LONG_B"));
  EXPECT_EQ(log[k++], "set_quad_params" + pad40("QUAD1_LONG_B") + " " + scales6);
  expect_multipole_block(log, k, "QUAD1_SHORT");
  EXPECT_EQ(log[k++], "Element " + pad40("QUAD1_SHORT"));
  EXPECT_EQ(log[k++], " There are  3  grids for quad " + pad40("QUAD1_SHORT") +
                          "  (1 quad + 2 (vertical and radial dipole))");
  EXPECT_EQ(log[k++], "set_quad_params" + pad40("QUAD1_SHORT") + "   1.0000E+00  1.0000E+00  6.3694E+01");
  // Four grids: the element line and nothing else.
  EXPECT_EQ(log[k++], "Element " + pad40("QUAD2_LONG"));
  EXPECT_EQ(k, log.size());

  // The scan of the first quadrupole: 90 points, then 90 with only the
  // normal quadrupole term.
  const std::vector<std::string> scan = file_lines(test_support::temp_path("quad_field.dat"));
  ASSERT_EQ(scan.size(), 185u);
  const std::string header = std::string(11, ' ') + "x" + std::string(9, ' ') + "E_x" + std::string(9, ' ') + "E_y" + std::string(9, ' ') + "E_z";
  EXPECT_EQ(scan[0], header);
  EXPECT_EQ(scan[1].substr(0, 12), " -4.4000E-02");
  EXPECT_EQ(scan[90].substr(0, 12), "  4.5000E-02");
  EXPECT_EQ(scan[91], "");
  EXPECT_EQ(scan[92], "#    use only m=2");
  EXPECT_EQ(scan[93], "");
  EXPECT_EQ(scan[94], header);
  bool skew_seen = false;
  for (std::size_t i = 1; i <= 90; ++i) {
    double x, ex, ey, es;
    ASSERT_EQ(std::sscanf(scan[i].c_str(), "%lf %lf %lf %lf", &x, &ex, &ey, &es), 4);
    if (ey != 0) skew_seen = true;
  }
  EXPECT_TRUE(skew_seen);
  double ratio = 0;
  for (std::size_t i = 95; i < 185; ++i) {
    double x, ex, ey, es;
    ASSERT_EQ(std::sscanf(scan[i].c_str(), "%lf %lf %lf %lf", &x, &ex, &ey, &es), 4) << scan[i];
    EXPECT_EQ(ey, 0) << scan[i];
    if (std::abs(x) < 1e-3) continue;
    if (ratio == 0) ratio = ex / x;
    EXPECT_NEAR(ex / x, ratio, 2e-4 * std::abs(ratio)) << scan[i];
  }
  EXPECT_NE(ratio, 0);
}

TEST_F(QuadSetup, SecondCallAppendsAndDoesNotCompound) {
  make_lattice({"QUAD1_LONG"});
  give_poles(ele(1), 1.41, 0.282);
  quad_params.long_quad_field_index[1] = 0.1;
  testing::internal::CaptureStdout();
  set_quad_params(lat, 0);
  quad_params.long_quad_field_index[1] = 0.282;
  set_quad_params(lat, 0);
  testing::internal::GetCapturedStdout();
  // Doubled from the reference, whatever the element held in between.
  EXPECT_NEAR((*ele(1).b_pole_elec)[1], 2.82, 1e-7);
  reset_quad_setup_state();
  const std::vector<std::string> log = file_lines(test_support::temp_path("quad_parameters.dat"));
  ASSERT_EQ(log.size(), 2u * (1 + 24));
  EXPECT_EQ(log[25], " Set Quad Parameters");
  EXPECT_EQ(log[25 + 4], "         1   2.8200E+00  0.0000E+00");
  // One scan only, of the first call.
  EXPECT_EQ(file_lines(test_support::temp_path("quad_field.dat")).size(), 185u);
}

}  // namespace
