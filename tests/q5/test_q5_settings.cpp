// The experiment's run settings: defaults, the kicker and quadrupole multipole
// tables and the optional use list of the quadrupole table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;

// Runs in the test's scratch directory, where the table reader looks for its
// use list, and restores the working directory and the table afterwards.
class QuadTable : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = std::filesystem::current_path();
    std::filesystem::current_path(test_support::test_temp_dir());
    std::filesystem::remove("quad_multipoles.dat");
    saved_stop_ = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
  }
  void TearDown() override {
    std::filesystem::current_path(saved_dir_);
    sim_utils::global_com.stop_on_error = saved_stop_;
  }
  static void write_use_list(const std::string& text) { std::ofstream("quad_multipoles.dat") << text; }
  // Fills a fresh table, returning what it printed.
  std::string fill(bool expect_ok = true) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(initializequadmultipolecoeffs(q), expect_ok);
    return testing::internal::GetCapturedStdout();
  }
  kesp::bounded_array3d<double> q;
  std::filesystem::path saved_dir_;
  bool saved_stop_ = false;
};

TEST(Q5Settings, StartValues) {
  // Single-precision 0.009, widened.
  EXPECT_EQ(inflector_width, 0.008999999612569809);
  EXPECT_EQ(kickerplates, 1);
  EXPECT_EQ(kickercircuit, 1);
  EXPECT_EQ(kickerfieldtype, 1);
  EXPECT_EQ(quadplates, 317);
  EXPECT_EQ(quadcircuit, 1);
  EXPECT_EQ(quadfieldtype, 1);
  EXPECT_FALSE(eloss || us_scatter || ds_scatter || fiberscatter || fiberenergyloss || scraping_on);
  EXPECT_EQ(quad_params, quad_params_struct{});
  EXPECT_EQ(landauvavilov_integral[0 + 5], 0.246723f);
  EXPECT_EQ(landauvavilov_integral.back(), 1.0);
  EXPECT_EQ(bruxw_integral[2 - 1], 0.000825196f);
  EXPECT_EQ(bruxw_integral.back(), 1.0);
  for (std::size_t i = 1; i < landauvavilov_integral.size(); ++i)
    EXPECT_GE(landauvavilov_integral[i], landauvavilov_integral[i - 1]) << i;
  for (std::size_t i = 1; i < bruxw_integral.size(); ++i) EXPECT_GT(bruxw_integral[i], bruxw_integral[i - 1]) << i;
}

TEST(Q5Settings, UnsetQuadParamsAreMarked) {
  quad_params_struct qp;
  qp.long_quad_plate_index[2].top = 5;
  mark_quad_params_unset(qp);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(qp.long_quad_field_index[i], -99);
    EXPECT_EQ(qp.short_quad_field_index[i], -99);
    EXPECT_EQ(qp.long_quad_plate_index[i], quad_plate_struct{});
    EXPECT_EQ(qp.short_quad_plate_index[i], quad_plate_struct{});
  }
}

TEST(Q5Settings, ResultFilesGoUnderTheRunDirectory) {
  const std::string saved = directory;
  directory = "";
  EXPECT_EQ(result_file_path("quad_field.dat"), "quad_field.dat");
  directory = "20260101_120000 ";
  EXPECT_EQ(result_file_path("quad_field.dat"), "20260101_120000/quad_field.dat");
  directory = saved;
}

TEST(Q5Settings, KickerTable) {
  kesp::bounded_array2d<double> k;
  initializekickermultipolecoeffs(k);
  ASSERT_TRUE(k.allocated());
  EXPECT_EQ(k.lb, (std::array<int, 2>{1, 0}));
  EXPECT_EQ(k.ub, (std::array<int, 2>{2, 24}));
  EXPECT_EQ(k(1, 0), 1.0001100301742554);  // 1.00011 as single precision
  EXPECT_EQ(k(2, 24), static_cast<double>(0.00630098f));
  EXPECT_EQ(k(1, 11), static_cast<double>(-8.11448e-05f));
  EXPECT_EQ(k(2, 2), static_cast<double>(0.382047f));
  EXPECT_EQ(k(1, 24), static_cast<double>(-0.00027104f));
}

TEST_F(QuadTable, DefaultsWithoutUseList) {
  const std::string out = fill();
  EXPECT_EQ(out,
            " No quad multipole file. Use default\n"
            " Quad multipole coefficients initialized\n"
            " quad_multipoles = \n"
            "  0.0000E+00  2.0178E+04  0.0000E+00  3.3000E+01  0.0000E+00 -4.5900E+01  0.0000E+00"
            " -5.5000E+00  0.0000E+00 -3.9130E+02  0.0000E+00 -6.5000E+00  0.0000E+00  5.2300E+01\n");
  ASSERT_TRUE(q.allocated());
  EXPECT_EQ(q.lb, (std::array<int, 3>{0, 1, 1}));
  EXPECT_EQ(q.ub, (std::array<int, 3>{4, 2, 14}));
  EXPECT_EQ(q(0, 1, 2), 20177.80078125);  // 20177.8 as single precision
  EXPECT_EQ(q(1, 2, 7), -57.5);
  EXPECT_EQ(q(2, 1, 1), 2150);
  for (int n = 1; n <= 14; ++n) {
    for (int c = 1; c <= 2; ++c) EXPECT_EQ(q(3, c, n), q(0, c, n)) << c << " " << n;
    // Configuration 4: configuration 2 with the odd orders of component 1 negated.
    EXPECT_EQ(q(4, 1, n), n % 2 == 1 ? -q(2, 1, n) : q(2, 1, n)) << n;
    EXPECT_EQ(q(4, 2, n), q(2, 2, n)) << n;
  }
}

TEST_F(QuadTable, UseListScalesConfigurationZeroOnly) {
  write_use_list("&QUAD_MULTIPOLE_USE_LIST\n  QUAD_MULTIPOLES = 1, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1\n/\n");
  const std::string out = fill();
  EXPECT_EQ(out.find("No quad multipole file"), std::string::npos);
  EXPECT_EQ(q(0, 1, 2), 0);
  EXPECT_EQ(q(3, 1, 2), 0);
  EXPECT_EQ(q(0, 2, 2), static_cast<double>(0.1f));
  EXPECT_EQ(q(1, 1, 2), 18706);
  EXPECT_EQ(q(0, 1, 4), 33);

  // A short list changes only the orders it gives; other integers scale.
  write_use_list("&quad_multipole_use_list quad_multipoles = 1 3 1 /\n");
  fill();
  EXPECT_EQ(q(0, 1, 2), 3 * static_cast<double>(20177.8f));
  EXPECT_EQ(q(0, 1, 4), 33);
  EXPECT_EQ(q(0, 1, 14), static_cast<double>(52.3f));
}

TEST_F(QuadTable, UnreadableUseListIsRefused) {
  write_use_list("&QUAD_MULTIPOLE_USE_LIST\n  QUAD_MULTIPOLES = 1, x\n/\n");
  const std::string out = fill(false);
  EXPECT_NE(out.find("quad_multipoles.dat"), std::string::npos) << out;
  EXPECT_FALSE(q.allocated());
  write_use_list("&OTHER_GROUP a = 1 /\n");
  EXPECT_NE(fill(false).find("QUAD_MULTIPOLE_USE_LIST"), std::string::npos);
}

}  // namespace

namespace {

// A use list the reader refuses is told in the one form of every reader,
// "F, line L: <item>: <why>" (or "F: <why>" of the file as a whole).
TEST_F(QuadTable, AnUnreadableUseListIsToldInTheReadersForm) {
  struct row {
    const char* text;  // nullptr: a folder under the file's name
    const char* said;
  };
  for (const row& r : {row{"&QUAD_MULTIPOLE_USE_LIST\n  QUAD_MULTIPOLES = 1, x\n/\n", "quad_multipoles.dat, line 2: QUAD_MULTIPOLES: "},
                       row{"! weights\n&QUAD_MULTIPOLE_USE_LIST\n\n  NOSUCH = 1\n/\n", "quad_multipoles.dat, line 4: NOSUCH: "},
                       row{"&OTHER_GROUP a = 1 /\n", "quad_multipoles.dat: holds no group &QUAD_MULTIPOLE_USE_LIST"},
                       row{nullptr, "quad_multipoles.dat: not a regular file"}}) {
    std::filesystem::remove_all("quad_multipoles.dat");
    if (r.text != nullptr)
      write_use_list(r.text);
    else
      std::filesystem::create_directory("quad_multipoles.dat");
    const std::string out = fill(false);
    EXPECT_NE(out.find(r.said), std::string::npos) << out;
    EXPECT_FALSE(q.allocated());
  }
  std::filesystem::remove_all("quad_multipoles.dat");
}

}  // namespace
