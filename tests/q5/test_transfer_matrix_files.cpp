// Transfer-matrix files of a branch and Taylor-element files of element
// matrices, read back through the lattice parser.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/injection/transfer_matrix_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "tests/kesp/lattice_fixtures_nav.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;
using sim_utils::mat6_t;

// Closing texts of the six terms of a row, the last one continuing the element.
const std::array<std::string, 6> closing = {", 1 0 0 0 0 0}, ", ", 0 1 0 0 0 0},", ", 0 0 1 0 0 0},",
                                            ", 0 0 0 1 0 0},",  ", 0 0 0 0 1 0},", ", 0 0 0 0 0 1}, &"};

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  EXPECT_TRUE(in.good()) << p;
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Thick quadrupole, k1 = 0.8 / m^2, 0.5 m, with the longitudinal drift term of
// gamma 29.3: symplectic, uncoupled.
mat6_t quad_matrix() {
  const double k = std::sqrt(0.8), len = 0.5, phi = k * len;
  mat6_t m{};
  m[0] = {std::cos(phi), std::sin(phi) / k, 0, 0, 0, 0};
  m[1] = {-k * std::sin(phi), std::cos(phi), 0, 0, 0, 0};
  m[2] = {0, 0, std::cosh(phi), std::sinh(phi) / k, 0, 0};
  m[3] = {0, 0, k * std::sinh(phi), std::cosh(phi), 0, 0};
  m[4] = {0, 0, 0, 0, 1, len / (29.3 * 29.3)};
  m[5] = {0, 0, 0, 0, 0, 1};
  return m;
}

mat6_t unit_matrix() {
  mat6_t m{};
  for (std::size_t i = 0; i < 6; ++i) m[i][i] = 1;
  return m;
}

class TransferMatrixFiles : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_dir_ = directory;
    saved_cwd_ = fs::current_path();
    fs::current_path(test_support::test_temp_dir());
    fs::remove_all("run");
    fs::create_directory("run");
    directory = "run";
  }
  void TearDown() override {
    fs::current_path(saved_cwd_);
    directory = saved_dir_;
    MessageCapture::TearDown();
  }
  static kesp::ele_struct element(const std::string& name, double len, const mat6_t& m) {
    kesp::ele_struct e;
    e.name = name;
    e.key = kesp::quadrupole;
    e.value[kesp::l] = len;
    e.mat6 = m;
    return e;
  }

 private:
  std::string saved_dir_;
  fs::path saved_cwd_;
};

TEST_F(TransferMatrixFiles, UnitMatrixGivesOnesOnTheDiagonalAndEveryZeroTerm) {
  create_taylor_ele(element("M1", 0, unit_matrix()), kesp::coord_struct{});
  std::vector<std::string> expected = {"parameter[custom_attribute3]   = \"taylor::x_angle\"",
                                       "M1_taylor: taylor,  l=   0.000, x_angle=  0.0000E+00, &"};
  for (int r = 1; r <= 6; ++r) {
    std::string line;
    for (int c = 1; c <= 6; ++c) {
      line += "{" + std::to_string(r) + ": " + (c == r ? " 1.0000E+00" : " 0.0000E+00");
      line += (r == 6 && c == 6) ? ", 0 0 0 0 0 1}" : closing[static_cast<std::size_t>(c - 1)];
    }
    expected.push_back(line);
  }
  EXPECT_EQ(read_lines("run/M1_taylor.dat"), expected);
}

TEST_F(TransferMatrixFiles, NegativeCoefficientFillsItsFieldAndLongLengthGivesAsterisks) {
  mat6_t m = unit_matrix();
  m[0][0] = -1.23456;
  kesp::coord_struct ref;
  ref.vec[1] = -2.5e-3;
  create_taylor_ele(element("B", 12345.0, m), ref);
  const std::vector<std::string> v = read_lines("run/B_taylor.dat");
  ASSERT_EQ(v.size(), 8u);
  EXPECT_EQ(v[1], "B_taylor: taylor,  l=********, x_angle= -2.5000E-03, &");
  EXPECT_EQ(v[2].substr(0, 32), "{1: -1.2346E+00, 1 0 0 0 0 0}, {");
}

struct name_case {
  std::string name;
  bool inverse;
  std::string file_base;  // also the element's name in the file
};
void PrintTo(const name_case& c, std::ostream* os) { *os << c.name << (c.inverse ? "_inverse" : ""); }

class TaylorNames : public TransferMatrixFiles, public ::testing::WithParamInterface<name_case> {};

TEST_P(TaylorNames, KeepTheWholeNameAndSuffix) {
  const name_case& nc = GetParam();
  const kesp::ele_struct e = element(nc.name, 1, unit_matrix());
  testing::internal::CaptureStdout();
  if (nc.inverse)
    create_inv_taylor_ele(e);
  else
    create_taylor_ele(e, kesp::coord_struct{});
  record_io::flush_unit(record_io::stdout_unit);
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> v = read_lines("run/" + nc.file_base + ".dat");
  ASSERT_EQ(v.size(), nc.inverse ? 7u : 8u);
  EXPECT_EQ(v[nc.inverse ? 0 : 1],
            nc.file_base + ": taylor,  l=   1.000, " + (nc.inverse ? "&" : "x_angle=  0.0000E+00, &"));
}

INSTANTIATE_TEST_SUITE_P(
    Names, TaylorNames,
    ::testing::Values(name_case{"Q1", false, "Q1_taylor"},
                      name_case{"ABCDEFGHIJKLMNOPQRSTUVWXY", false, "ABCDEFGHIJKLMNOPQRSTUVWXY_taylor"},
                      // 40 characters, the longest name of an element.
                      name_case{"BENDING_MAGNET_SECTION_NUMBER_1_OF_TWO_1", false,
                                "BENDING_MAGNET_SECTION_NUMBER_1_OF_TWO_1_taylor"},
                      name_case{"Q1", true, "Q1_inv_taylor"},
                      name_case{"ABCDEFGHIJKLMNOPQRSTUVWX", true, "ABCDEFGHIJKLMNOPQRSTUVWX_inv_taylor"},
                      name_case{"BENDING_MAGNET_SECTION_NUMBER_1_OF_TWO_2", true,
                                "BENDING_MAGNET_SECTION_NUMBER_1_OF_TWO_2_inv_taylor"}));

TEST_F(TransferMatrixFiles, BranchFileListsTheTransverseBlockOfEveryTrackedElement) {
  kesp::lat_struct lat;
  kesp_nav_test::make_line(lat, 1);
  kesp_nav_test::add_branch(lat, {1.0, 2.0});
  for (int i = 1; i <= 2; ++i) {
    kesp::ele_struct& e = lat.branch[1].ele[i];
    e.name = i == 1 ? "D1" : "Q2";
    // Entry (r, c) counted from 1 is sign * (10 r + c).
    for (int r = 0; r < 6; ++r)
      for (int c = 0; c < 6; ++c)
        e.mat6[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = (i == 1 ? 1 : -1) * (10 * (r + 1) + c + 1);
  }
  write_transfermatrix(lat, 1);

  const std::vector<std::string> expected = {
      "",
      " Element = D1",
      "  1.1000E+01  1.2000E+01  1.3000E+01  1.4000E+01",
      "  2.1000E+01  2.2000E+01  2.3000E+01  2.4000E+01",
      "  3.1000E+01  3.2000E+01  3.3000E+01  3.4000E+01",
      "  4.1000E+01  4.2000E+01  4.3000E+01  4.4000E+01",
      "",
      " Element = Q2",
      " -1.1000E+01 -1.2000E+01 -1.3000E+01 -1.4000E+01",
      " -2.1000E+01 -2.2000E+01 -2.3000E+01 -2.4000E+01",
      " -3.1000E+01 -3.2000E+01 -3.3000E+01 -3.4000E+01",
      " -4.1000E+01 -4.2000E+01 -4.3000E+01 -4.4000E+01"};
  EXPECT_EQ(read_lines("run/transfer_matrix_file_branch01.dat"), expected);
  // The Taylor file keeps the rows and columns the branch file leaves out.
  const std::vector<std::string> q2 = read_lines("run/Q2_taylor.dat");
  ASSERT_EQ(q2.size(), 8u);
  EXPECT_EQ(q2[7].substr(q2[7].size() - 29), "{6: -6.6000E+01, 0 0 0 0 0 1}");
  EXPECT_TRUE(fs::exists("run/D1_taylor.dat"));
  EXPECT_FALSE(fs::exists("run/E0_taylor.dat"));

  // A branch the lattice lacks is reported and writes nothing.
  testing::internal::CaptureStdout();
  write_transfermatrix(lat, 2);
  record_io::flush_unit(record_io::stdout_unit);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " write_transfermatrix: no branch 2\n");
  EXPECT_FALSE(fs::exists("run/transfer_matrix_file_branch02.dat"));

  lat.branch[0].ele[1].mat6 = unit_matrix();
  write_transfermatrix(lat, 0);
  EXPECT_EQ(read_lines("run/transfer_matrix_file_branch00.dat"),
            (std::vector<std::string>{"", " Element = E1", "  1.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00",
                                      "  0.0000E+00  1.0000E+00  0.0000E+00  0.0000E+00",
                                      "  0.0000E+00  0.0000E+00  1.0000E+00  0.0000E+00",
                                      "  0.0000E+00  0.0000E+00  0.0000E+00  1.0000E+00"}));
}

// Coefficient of the linear term of input c in output r, 0 when absent.
double linear_coef(const kesp::ele_struct& e, int r, int c) {
  std::array<int, 6> expn{};
  expn[static_cast<std::size_t>(c)] = 1;
  for (const auto& t : e.taylor[static_cast<std::size_t>(r)].term.v)
    if (t.exponent == expn) return t.coef;
  return 0;
}

// The element files are lattice text: the parser reads them back into Taylor
// maps of the matrix and of its inverse.
TEST_F(TransferMatrixFiles, TaylorFilesParseBackIntoTheMapAndItsInverse) {
  const mat6_t m = quad_matrix();
  const kesp::ele_struct q = element("QF", 0.5, m);
  kesp::coord_struct ref;
  ref.vec[1] = 2.5e-3;
  create_taylor_ele(q, ref);
  testing::internal::CaptureStdout();
  create_inv_taylor_ele(q);
  record_io::flush_unit(record_io::stdout_unit);
  const std::string printed = testing::internal::GetCapturedStdout();
  // S: row 2 is (1, 0, 0, 0, 0, 0).
  EXPECT_NE(printed.find("\n S \n  0.0000E+00 -1.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00\n"
                         "  1.0000E+00  0.0000E+00"),
            std::string::npos)
      << printed;

  // The parser takes physical lines of at most about 170 characters after a
  // continuation; the term lines are longer, so each term goes on a line of
  // its own.
  for (const char* f : {"QF_taylor", "QF_inv_taylor"}) {
    std::ofstream out(std::string("run/") + f + "_split.dat");
    for (const std::string& line : read_lines(std::string("run/") + f + ".dat")) {
      std::size_t b = 0;
      for (std::size_t e; (e = line.find("},", b)) != std::string::npos; b = e + 2)
        out << line.substr(b, e + 2 - b) << "\n";
      out << line.substr(b) << "\n";
    }
  }
  std::ofstream("run/round_trip.lat") << "parameter[particle] = antimuon\n"
                                         "parameter[p0c] = 3.094e9\n"
                                         "parameter[geometry] = open\n"
                                         "call, file = QF_taylor_split.dat\n"
                                         "call, file = QF_inv_taylor_split.dat\n"
                                         "line1: line = (QF_taylor, QF_inv_taylor)\n"
                                         "use, line1\n";
  bool err = true;
  kesp::lat_struct lat;
  kesp::kesp_parser("run/round_trip.lat", lat, false, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  kesp::ele_struct& fwd = lat.branch[0].ele[1];
  const kesp::ele_struct& inv = lat.branch[0].ele[2];
  ASSERT_EQ(fwd.key, kesp::taylor);
  ASSERT_EQ(inv.key, kesp::taylor);
  EXPECT_EQ(fwd.value[kesp::l], 0.5);
  EXPECT_EQ(inv.value[kesp::l], 0.5);
  bool attr_err = true;
  EXPECT_EQ(kesp::value_of_attribute(fwd, "X_ANGLE", &attr_err), 2.5e-3);
  EXPECT_FALSE(attr_err);

  for (int r = 0; r < 6; ++r) {
    for (int c = 0; c < 6; ++c) {
      const double want = m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
      // Four decimals of the mantissa.
      EXPECT_NEAR(linear_coef(fwd, r, c), want, 5.001e-5 * std::abs(want)) << r << "," << c;
      // Inverse times forward is the unit matrix to the files' precision.
      double prod = 0;
      for (int k = 0; k < 6; ++k) prod += linear_coef(inv, r, k) * linear_coef(fwd, k, c);
      EXPECT_NEAR(prod, r == c ? 1 : 0, 2e-4) << r << "," << c;
    }
  }
}

// A file as the writer leaves it, term lines of about 190 characters, is read
// back by the parser into the very map written: every coefficient below has
// at most five significant digits, so the file holds it exactly.
TEST_F(TransferMatrixFiles, TaylorFileAsWrittenParsesBackToTheSameMap) {
  mat6_t m{};
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 6; ++c)
      m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = (r + c) % 2 ? -(r + 1) * 0.125 - c : 1.5 * r + 0.25 * c;
  m[0][5] = -1.2345e-7;
  m[5][0] = 9.8765e+3;
  kesp::coord_struct ref;
  ref.vec[1] = -1.5e-3;
  create_taylor_ele(element("QLONG", 0.75, m), ref);
  const std::vector<std::string> lines = read_lines("run/QLONG_taylor.dat");
  ASSERT_EQ(lines.size(), 8u);
  EXPECT_GT(lines[2].size(), 180u);

  std::ofstream("run/as_written.lat") << "parameter[particle] = antimuon\n"
                                         "parameter[p0c] = 3.094e9\n"
                                         "parameter[geometry] = open\n"
                                         "call, file = QLONG_taylor.dat\n"
                                         "line1: line = (QLONG_taylor)\n"
                                         "use, line1\n";
  bool err = true;
  kesp::lat_struct lat;
  kesp::kesp_parser("run/as_written.lat", lat, false, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(captured().find("TOO MANY CHARACTERS"), std::string::npos) << captured();
  kesp::ele_struct& e = lat.branch[0].ele[1];
  ASSERT_EQ(e.key, kesp::taylor);
  EXPECT_EQ(e.value[kesp::l], 0.75);
  bool attr_err = true;
  EXPECT_EQ(kesp::value_of_attribute(e, "X_ANGLE", &attr_err), -1.5e-3);
  for (int r = 0; r < 6; ++r) {
    // Only the six linear terms, each once (a zero one may be left out).
    EXPECT_LE(e.taylor[static_cast<std::size_t>(r)].term.v.size(), 6u) << r;
    for (int c = 0; c < 6; ++c)
      EXPECT_EQ(linear_coef(e, r, c), m[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]) << r << "," << c;
  }
}

}  // namespace
