// The ring optics table: a weak-focusing ring of identical sector bends has
// constant periodic Twiss functions, known tunes and a known field.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/modules/twiss_and_track_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/ring/ring_optics_table.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double radius = 7.112;
constexpr double n_index = 0.108;
constexpr double magic_p0c = 3.0943497e9;
constexpr double c_light = 299792458;

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> v;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

class RingOpticsTable : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    dir_ = test_support::test_temp_dir();
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    saved_directory_ = q5::directory;
    q5::directory = dir_.string();
  }
  void TearDown() override {
    if (q5::lun_twiss_file != 0) record_io::close_unit(q5::lun_twiss_file);
    q5::lun_twiss_file = 0;
    q5::directory = saved_directory_;
    std::filesystem::current_path(saved_cwd_);
    MessageCapture::TearDown();
  }
  // Writes "twiss_file.dat" for the parsed ring and reads it back.
  void write_table(std::vector<std::string>& lines) {
    q5::twiss_propagate_cm(lat, 0);
    ASSERT_NE(q5::lun_twiss_file, 0);
    record_io::close_unit(q5::lun_twiss_file);
    q5::lun_twiss_file = 0;
    lines = read_lines(dir_ / "twiss_file.dat");
    ASSERT_GT(lines.size(), 6u);
  }

  // 16 sector bends named `name` of radius R with field index n (K1 = -n / R^2).
  void parse_ring(const std::string& name = "B") {
    const double angle = 2 * pi / 16;
    std::ofstream file(dir_ / "ring.lat");
    file << std::setprecision(17) << "parameter[particle] = antimuon\n"
         << "parameter[p0c] = " << magic_p0c << "\n"
         << "parameter[geometry] = closed\n"
         << name << ": sbend, l = " << radius * angle << ", angle = " << angle
         << ", k1 = " << -n_index / (radius * radius) << "\nring: line = (16*" << name;
    file << ")\nuse, ring\n";
    file.close();
    bool err = true;
    kesp::kesp_parser((dir_ / "ring.lat").string(), lat, false, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    std::vector<kesp::coord_struct> orb;
    int status = -1;
    kesp::twiss_and_track_branch(lat, orb, &status, 0);
    ASSERT_EQ(status, kesp::ok) << captured();
  }

  std::filesystem::path dir_;
  kesp::lat_struct lat;

 private:
  std::filesystem::path saved_cwd_;
  std::string saved_directory_;

};

// Tunes sqrt(1 - n) and sqrt(n); beta R / sqrt(1 - n) and R / sqrt(n), eta
// R / (1 - n), alpha and eta' zero everywhere; B = p / (c R) vertical on
// the closed orbit, which is the axis.
TEST_F(RingOpticsTable, WeakFocusingRing) {
  parse_ring();
  if (HasFatalFailure()) return;
  std::vector<std::string> lines;
  write_table(lines);
  if (HasFatalFailure()) return;
  const std::vector<std::pair<std::string, double>> head = {{"Horizontal Tune = ", std::sqrt(1 - n_index)},
                                                            {"Vertical Tune   = ", std::sqrt(n_index)},
                                                            {"Field index     = ", n_index}};
  for (std::size_t k = 0; k < head.size(); ++k) {
    ASSERT_EQ(lines[k].size(), 30u) << lines[k];
    EXPECT_EQ(lines[k].substr(0, 18), head[k].first);
    EXPECT_NEAR(std::stod(lines[k].substr(18)), head[k].second, 0.5e-4) << lines[k];
  }
  EXPECT_EQ(lines[0].substr(18), "      0.9445");
  EXPECT_EQ(lines[1].substr(18), "      0.3286");
  EXPECT_EQ(lines[2].substr(18), "      0.1080");
  // One header line, a name for each of the 21 columns.
  EXPECT_EQ(lines[3].substr(0, 34), "    ix_ele           s       s_eff");
  std::istringstream head_names(lines[3]);
  std::vector<std::string> names;
  for (std::string w; head_names >> w;) names.push_back(w);
  EXPECT_EQ(names.size(), 21u);

  const double beta_x = radius / std::sqrt(1 - n_index);  // 7.530249
  const double beta_y = radius / std::sqrt(n_index);      // 21.641127
  const double eta = radius / (1 - n_index);              // 7.973094
  const double b0 = magic_p0c / (c_light * radius);
  const double length = 2 * pi * radius;
  const double ele_len = length / 16;
  double s_prev = -1;
  for (std::size_t k = 4; k < lines.size(); ++k) {
    std::istringstream in(lines[k]);
    int ix = 0;
    double v[16];
    std::string name;
    double b[3];
    in >> ix;
    for (double& x : v) in >> x;
    in >> name >> b[0] >> b[1] >> b[2];
    ASSERT_FALSE(in.fail()) << lines[k];
    const double s = v[0];
    if (k == 4) {
      EXPECT_EQ(s, 0);
    }
    EXPECT_GT(s, s_prev);
    s_prev = s;
    // The element that holds s; away from boundaries (s has five digits)
    // there is no choice.
    const double cell = s / ele_len;
    if (std::abs(cell - std::round(cell)) * ele_len > 0.002) {
      EXPECT_EQ(ix, static_cast<int>(cell) + 1) << lines[k];
    }
    EXPECT_EQ(v[1], s);
    const double tol_b = 1e-4 * beta_y;
    EXPECT_NEAR(v[2], beta_x, 1e-4 * beta_x) << lines[k];
    EXPECT_NEAR(v[3], 0, 1e-5) << lines[k];
    EXPECT_NEAR(v[4], beta_y, tol_b) << lines[k];
    EXPECT_NEAR(v[5], 0, 1e-5) << lines[k];
    EXPECT_NEAR(v[6], eta, 1e-4 * eta) << lines[k];
    EXPECT_NEAR(v[7], 0, 1e-5) << lines[k];
    EXPECT_NEAR(v[8], 0, 1e-9) << lines[k];
    EXPECT_NEAR(v[9], 0, 1e-9) << lines[k];
    EXPECT_NEAR(v[10], beta_x, 1e-4 * beta_x) << lines[k];
    EXPECT_NEAR(v[11], beta_y, tol_b) << lines[k];
    for (int j = 12; j < 16; ++j) EXPECT_NEAR(v[j], 0, 1e-9) << lines[k];
    EXPECT_EQ(name, ix == 17 ? "END" : "B");
    EXPECT_NEAR(b[0], 0, 1e-9) << lines[k];
    EXPECT_NEAR(std::abs(b[1]), b0, 1e-4 * b0) << lines[k];
    EXPECT_NEAR(b[2], 0, 1e-9) << lines[k];
  }
  // The last sample is at or just below the ring's end.
  EXPECT_LE(s_prev, length + 0.0005);
  EXPECT_GT(s_prev, length - 0.0101 - 0.0005);
}

// The name column holds the element's name whole, left-aligned in 16
// columns at least, between one blank on each side.
TEST_F(RingOpticsTable, NameColumnIsTheWholeNameLeftAligned) {
  struct name_case {
    std::string name;
    std::string field;  // 1x, the name in 16 columns at least, 1x
  };
  const std::vector<name_case> cases = {{"ARC", " ARC              "},
                                        {"A_VERY_LONG_BEND_NAME", " A_VERY_LONG_BEND_NAME "}};
  for (const name_case& c : cases) {
    parse_ring(c.name);
    if (HasFatalFailure()) return;
    std::vector<std::string> lines;
    write_table(lines);
    if (HasFatalFailure()) return;
    // i10 and 16 es12.4 before the name.
    for (std::size_t k = 4; k < lines.size(); ++k) {
      const bool end = std::stoi(lines[k].substr(0, 10)) == 17;
      const std::string field = end ? " END              " : c.field;
      EXPECT_EQ(lines[k].substr(202, field.size()), field) << lines[k];
    }
  }
}

}  // namespace
