// Floor stepping: a particle on the closed orbit of a ring of identical
// sector bends stays on a circle of the bending radius, and the outlines are
// bands of the kind's half-width around it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/modules/twiss_and_track_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/ring/floor_stepping.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double radius = 7.112;

std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::vector<std::string> v;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) v.push_back(line);
  return v;
}

std::vector<double> numbers(const std::string& text) {
  std::vector<double> v;
  std::istringstream in(text);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

class FloorStepping : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    dir_ = test_support::test_temp_dir();
    for (const char* f : {"floor.dat", "QUAD_elements.dat", "KICKER_elements.dat", "INFLECTOR_elements.dat",
                          "end_of_turn.dat", "decay_positrons.dat"})
      std::filesystem::remove(dir_ / f);
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    saved_directory_ = q5::directory;
    q5::directory = "";
    q5::floor_stepping_com = {};
  }
  void TearDown() override {
    q5::floor_stepping_com = {};
    q5::directory = saved_directory_;
    std::filesystem::current_path(saved_cwd_);
    MessageCapture::TearDown();
  }
  // A closed ring of sector bends of radius R, one per name, n = 0.108;
  // `orb` receives its closed orbit.
  void parse_ring(const std::vector<std::string>& names) {
    const double angle = 2 * pi / static_cast<double>(names.size());
    std::ofstream file(dir_ / "ring.lat");
    file << std::setprecision(17) << "parameter[particle] = antimuon\nparameter[p0c] = 3.0943497e9\n"
         << "parameter[geometry] = closed\n";
    std::set<std::string> defined;
    for (const std::string& name : names)
      if (defined.insert(name).second)
        file << name << ": sbend, l = " << radius * angle << ", angle = " << angle
             << ", k1 = " << -0.108 / (radius * radius) << "\n";
    file << "ring: line = (";
    for (std::size_t i = 0; i < names.size(); ++i) file << (i ? ", " : "") << names[i];
    file << ")\nuse, ring\n";
    file.close();
    parse_and_track();
  }
  // Parses "ring.lat" of the test directory; the optics and orbit of the
  // branch into `lat` and `orb`.
  void parse_and_track() {
    bool err = true;
    kesp::kesp_parser((dir_ / "ring.lat").string(), lat, false, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    int status = -1;
    kesp::twiss_and_track_branch(lat, orb, &status, 0);
    ASSERT_EQ(status, kesp::ok) << captured();
  }
  // Steps elements first..last, returning what went to the terminal.
  std::string step(int first, int last) {
    testing::internal::CaptureStdout();
    for (int i = first; i <= last; ++i)
      q5::step_floor_around_ring(lat, i, 0, orb[static_cast<std::size_t>(i - (i > 0))],
                                 lat.branch[0].ele[std::max(i - 1, 0)].floor.r);
    return testing::internal::GetCapturedStdout();
  }
  // The centre of the ring: midway between its start and its half-way point.
  std::array<double, 2> centre(int n_half) const {
    const auto& a = lat.branch[0].ele[0].floor.r;
    const auto& b = lat.branch[0].ele[n_half].floor.r;
    return {(a[0] + b[0]) / 2, (a[2] + b[2]) / 2};
  }
  static double distance(const std::array<double, 2>& c, double x, double z) {
    return std::hypot(x - c[0], z - c[1]);
  }
  // Checks one outline block of `lines` starting at `k`: n inner points,
  // then the outer ones backwards, the closing line and the "#" block. The
  // points lie at R + w and R - w from the centre. Returns the next index.
  std::size_t check_outline(const std::vector<std::string>& lines, std::size_t k, int n, double w,
                            const std::array<double, 2>& c) {
    EXPECT_GE(lines.size(), k + 2 * static_cast<std::size_t>(n) + 4);
    if (lines.size() < k + 2 * static_cast<std::size_t>(n) + 4) return lines.size();
    double side = 0;
    for (int j = 0; j < 2 * n; ++j) {
      const std::vector<double> v = numbers(lines[k + static_cast<std::size_t>(j)]);
      EXPECT_EQ(v.size(), 3u);
      if (v.size() != 3) continue;
      EXPECT_EQ(v[0], j < n ? j + 1 : 2 * n - j) << lines[k + static_cast<std::size_t>(j)];
      const double d = distance(c, v[1], v[2]) - radius;
      if (j == 0) side = d > 0 ? 1 : -1;
      EXPECT_NEAR(d, (j < n ? side : -side) * w, 1e-4) << lines[k + static_cast<std::size_t>(j)];
    }
    k += 2 * static_cast<std::size_t>(n);
    // The closing line repeats the second inner point.
    EXPECT_EQ(lines[k].substr(0, 10), "         0");
    if (n >= 2) {
      EXPECT_EQ(lines[k].substr(10), lines[k - 2 * static_cast<std::size_t>(n) + 1].substr(10));
    }
    EXPECT_EQ(lines[k + 1], "");
    EXPECT_EQ(lines[k + 2], "#");
    EXPECT_EQ(lines[k + 3], "");
    return k + 4;
  }

  std::filesystem::path dir_;
  kesp::lat_struct lat;
  std::vector<kesp::coord_struct> orb;

 private:
  std::filesystem::path saved_cwd_;
  std::string saved_directory_;
};

TEST(FloorOutlineKind, FromTheName) {
  const std::vector<std::pair<std::string, int>> cases = {
      {"QUAD1", 2}, {"KICKER2", 3}, {"INFLECTOR", 4}, {"INF_KICKER", 4}, {"QUAD_KICKER", 3},
      {"quad", 0},  {"D", 0},       {"MY_QUADX", 2},  {"KICKINF", 4}};
  for (const auto& [name, kind] : cases) EXPECT_EQ(q5::floor_outline_kind(name), kind) << name;
}

// One turn of 16 bends, 2.79 m each: 56 steps an element (0.05 m apart, the
// last 0.1 mm before the end), every point on the circle of radius R.
TEST_F(FloorStepping, ClosedOrbitStaysOnTheCircle) {
  std::vector<std::string> names = {"QUAD_B", "KICKER_B", "INFLECTOR_B", "INF_KICKER"};
  names.resize(16, "B");
  parse_ring(names);
  if (HasFatalFailure()) return;
  const std::array<double, 2> c = centre(8);
  ASSERT_NEAR(std::abs(c[0]), radius, 1e-9);
  ASSERT_NEAR(c[1], 0, 1e-9);

  // The parser ends the line with a marker at s = L, element 17: no step.
  ASSERT_EQ(lat.n_ele_track, 17);
  const std::vector<std::string> terminal = split_lines(step(1, 17));
  EXPECT_EQ(terminal.size(), 16u * 57 + 1);
  EXPECT_NE(terminal.back().find(" line 109 - step floor around ring "), std::string::npos) << terminal.back();
  EXPECT_EQ(terminal.back().substr(0, 20), "        17        17");

  const std::vector<std::string> floor = read_lines(dir_ / "floor.dat");
  ASSERT_EQ(floor.size(), 1u + 16 * 56);
  // A name for each of the 14 columns, over its column.
  EXPECT_EQ(floor[0],
            "       Element              s              x              y              z          theta"
            "            phi            psi       offset_x       offset_z        arrow_x        arrow_z"
            "         spin_x         spin_z");
  std::array<double, 2> prev = {0, 0};
  for (std::size_t k = 1; k < floor.size(); ++k) {
    const std::vector<double> v = numbers(floor[k].substr(14));
    ASSERT_EQ(v.size(), 13u) << floor[k];
    EXPECT_NEAR(distance(c, v[1], v[3]), radius, 1e-6) << floor[k];
    EXPECT_NEAR(v[2], 0, 1e-12);
    // On the orbit there is no offset; the spin arrow (no spin given: -z)
    // points back along the step.
    for (int j = 7; j < 11; ++j) EXPECT_NEAR(v[static_cast<std::size_t>(j)], 0, 1e-12) << floor[k];
    const double dx = v[1] - prev[0], dz = v[3] - prev[1];
    const double d = std::hypot(dx, dz);
    EXPECT_NEAR(v[11], -dx / d, 1e-4) << floor[k];
    EXPECT_NEAR(v[12], -dz / d, 1e-4) << floor[k];
    prev = {v[1], v[3]};
  }
  EXPECT_EQ(floor[1].substr(0, 14), " QUAD_B       ");  // the first 13 characters of the name
  EXPECT_NEAR(numbers(floor[1].substr(14))[0], 0.05, 1e-7);
  EXPECT_NEAR(numbers(floor.back().substr(14))[0], 2 * pi * radius - 0.0001, 1e-6);

  const std::vector<std::string> end = read_lines(dir_ / "end_of_turn.dat");
  ASSERT_EQ(end.size(), 1u);
  const std::vector<double> e = numbers(end[0].substr(14));
  ASSERT_EQ(e.size(), 11u);
  EXPECT_NEAR(e[0], 2 * pi * radius - 0.0001, 1e-6);
  EXPECT_NEAR(distance(c, e[1], e[3]), radius, 1e-6);

  ASSERT_TRUE(std::filesystem::exists(dir_ / "decay_positrons.dat"));
  EXPECT_EQ(std::filesystem::file_size(dir_ / "decay_positrons.dat"), 0u);

  const std::vector<std::string> quad = read_lines(dir_ / "QUAD_elements.dat");
  EXPECT_EQ(check_outline(quad, 0, 56, 0.5, c), quad.size());
  {
    // The inner side is to the right of the step: R + w (dz, -dx) / d, the
    // first step measured from the floor origin.
    const std::vector<double> p = numbers(floor[1].substr(14));
    const std::vector<double> q = numbers(quad.at(0));
    const double d = std::hypot(p[1], p[3]);
    EXPECT_NEAR(q.at(1), p[1] + 0.5 * p[3] / d, 1e-4);
    EXPECT_NEAR(q.at(2), p[3] - 0.5 * p[1] / d, 1e-4);
  }
  const std::vector<std::string> kicker = read_lines(dir_ / "KICKER_elements.dat");
  EXPECT_EQ(check_outline(kicker, 0, 56, 0.85, c), kicker.size());
  // "INF" wins over "KICKER": two blocks.
  const std::vector<std::string> inflector = read_lines(dir_ / "INFLECTOR_elements.dat");
  EXPECT_EQ(check_outline(inflector, check_outline(inflector, 0, 56, 0.25, c), 56, 0.25, c), inflector.size());
}

// An element at s 0 gets no step: no frame, no count, but the summary line
// and, for an outline kind, the closing line (no points yet: zeros).
TEST_F(FloorStepping, ElementAtZeroGetsNoStep) {
  parse_ring(std::vector<std::string>(16, "B"));
  if (HasFatalFailure()) return;
  lat.branch[0].ele[0].name = "QUAD_START";
  const std::vector<std::string> terminal = split_lines(step(0, 0));
  ASSERT_EQ(terminal.size(), 1u);
  EXPECT_EQ(terminal[0].substr(0, 31), "         0        17 QUAD_START");
  EXPECT_EQ(read_lines(dir_ / "floor.dat").size(), 1u);
  EXPECT_TRUE(read_lines(dir_ / "end_of_turn.dat").empty());
  EXPECT_EQ(read_lines(dir_ / "QUAD_elements.dat"),
            (std::vector<std::string>{"         0   0.0000E+00  0.0000E+00", "", "#", ""}));
}

// A 11.2 m element takes 223 steps: its outline keeps every one.
TEST_F(FloorStepping, LongElementKeepsEveryOutlinePoint) {
  parse_ring(std::vector<std::string>(4, "QUAD_BEND"));
  if (HasFatalFailure()) return;
  step(1, 1);
  EXPECT_EQ(read_lines(dir_ / "floor.dat").size(), 1u + 223);
  const std::vector<std::string> quad = read_lines(dir_ / "QUAD_elements.dat");
  EXPECT_EQ(check_outline(quad, 0, 223, 0.5, centre(2)), quad.size());
}

// The transfer into the ring moves every later frame by ten times its
// X_OFFSET (a straight line: floor x is 0 along it).
TEST_F(FloorStepping, InjectionToRingOffsetStays) {
  std::ofstream(dir_ / "ring.lat") << "parameter[particle] = antimuon\nparameter[p0c] = 3.0943497e9\n"
                                      "parameter[geometry] = open\n"
                                      "beginning[beta_a] = 10\nbeginning[beta_b] = 10\n"
                                      "D0: drift, l = 0.2\n"
                                      "INJ_TO_RING: quadrupole, l = 0.2, x_offset = 0.01\n"
                                      "D: drift, l = 0.2\n"
                                      "line1: line = (D0, INJ_TO_RING, D)\nuse, line1\n";
  parse_and_track();
  if (HasFatalFailure()) return;
  step(1, 3);
  const std::vector<std::string> floor = read_lines(dir_ / "floor.dat");
  // Four steps an element: 0.05, 0.10, 0.15 and 0.1 mm before the end.
  ASSERT_EQ(floor.size(), 1u + 3 * 4);
  for (std::size_t k = 1; k < floor.size(); ++k) {
    const std::vector<double> v = numbers(floor[k].substr(14));
    ASSERT_EQ(v.size(), 13u) << floor[k];
    EXPECT_NEAR(v[1], k <= 4 ? 0 : 0.1, 1e-7) << floor[k];
    EXPECT_NEAR(v[3], v[0], 1e-6) << floor[k];
  }
  EXPECT_EQ(q5::floor_stepping_com.offset, 10 * 0.01);
}

// Later calls go on from the last step: the state carries the frame count
// across calls and the files are appended to, not made anew.
TEST_F(FloorStepping, SecondCallAppends) {
  parse_ring(std::vector<std::string>(16, "B"));
  if (HasFatalFailure()) return;
  step(1, 1);
  EXPECT_NEAR(q5::floor_stepping_com.s0, lat.branch[0].ele[1].s - 0.0001, 1e-9);
  step(2, 2);
  EXPECT_EQ(read_lines(dir_ / "floor.dat").size(), 1u + 2 * 56);
}

// "floor.dat" and "end_of_turn.dat" show the name of the element stepped
// through whole, left-aligned after one blank in 13 columns at least.
TEST_F(FloorStepping, NamesAreWholeLeftAligned) {
  struct name_case {
    std::string name;
    std::string field;  // 1x, the name in 13 columns at least
  };
  const std::vector<name_case> cases = {{"D_BACKLEG", " D_BACKLEG    "},
                                        {"ABCDEFGHIJKLM", " ABCDEFGHIJKLM"},
                                        {"BEND_WITH_A_LONG_NAME", " BEND_WITH_A_LONG_NAME"}};
  for (const name_case& c : cases) {
    q5::floor_stepping_com = {};
    for (const char* f : {"floor.dat", "end_of_turn.dat"}) std::filesystem::remove(dir_ / f);
    parse_ring(std::vector<std::string>(4, c.name));
    if (HasFatalFailure()) return;
    step(4, 5);
    const std::vector<std::string> floor = read_lines(dir_ / "floor.dat");
    ASSERT_GT(floor.size(), 1u) << c.name;
    const std::size_t w = c.field.size();
    for (std::size_t k = 1; k < floor.size(); ++k) EXPECT_EQ(floor[k].substr(0, w), c.field) << floor[k];
    // The first step lies 0.05 m into the element: the number field follows the name.
    EXPECT_NEAR(std::stod(floor[1].substr(w, 15)) - lat.branch[0].ele[3].s, 0.05, 1e-6) << floor[1];  // 8 digits
    const std::vector<std::string> end = read_lines(dir_ / "end_of_turn.dat");
    ASSERT_EQ(end.size(), 1u) << c.name;
    EXPECT_EQ(end[0].substr(0, w), c.field) << end[0];
  }
}

}  // namespace
