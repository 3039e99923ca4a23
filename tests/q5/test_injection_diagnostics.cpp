// Injection-line diagnostics on a straight line of drifts, where the orbit
// is x0 + x0' s and beta grows as beta0 + s^2 / beta0 from a waist.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/code/track_all.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/injection/injection_diagnostics.hpp"
#include "q-5/code/results/injection_line_files.hpp"
#include "q-5/code/results/single_particle_files.hpp"
#include "q-5/code/ring/floor_stepping.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

constexpr double x0 = 1e-3;
constexpr double xp0 = 2e-3;
constexpr double beta_a0 = 10;
constexpr double beta_b0 = 5;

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

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> v;
  std::istringstream in(text);
  for (std::string t; in >> t;) v.push_back(t);
  return v;
}

// x along a drift from the line's start (exact drift, no py, pz).
double x_at(double s) { return x0 + xp0 * s / std::sqrt(1 - xp0 * xp0); }

class InjectionDiagnostics : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    dir_ = test_support::test_temp_dir();
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) std::filesystem::remove(entry.path());
    saved_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    saved_directory_ = q5::directory;
    q5::directory = dir_.string();
    reset_state();
  }
  void TearDown() override {
    reset_state();
    q5::directory = saved_directory_;
    std::filesystem::current_path(saved_cwd_);
    MessageCapture::TearDown();
  }
  static void reset_state() {
    q5::reset_single_particle_files();
    q5::reset_injection_line_files();
    q5::floor_stepping_com = {};
    q5::first_turn_polarization = {};
    record_io::close_unit(q5::first_turn_field_unit);
  }
  // An open line of drifts with the given names and lengths, Twiss at a
  // waist at its start, and the orbit tracked from (x0, x0') with spin
  // (0, 0, 1), the elements' matrices made about it.
  void make_line(const std::vector<std::pair<std::string, double>>& drifts) {
    std::ofstream file(dir_ / "line.lat");
    file << "parameter[particle] = antimuon\nparameter[p0c] = 3.0943497e9\nparameter[geometry] = open\n";
    for (const auto& [name, len] : drifts) file << name << ": drift, l = " << len << "\n";
    file << "line1: line = (";
    for (std::size_t i = 0; i < drifts.size(); ++i) file << (i ? ", " : "") << drifts[i].first;
    file << ")\nuse, line1\n";
    file.close();
    bool err = true;
    kesp::kesp_parser((dir_ / "line.lat").string(), lat, false, nullptr, "", &err);
    ASSERT_FALSE(err) << captured();
    kesp::ele_struct& e0 = lat.ele[0];
    e0.a.beta = beta_a0;
    e0.a.alpha = 0;
    e0.a.gamma = 1 / beta_a0;
    e0.b.beta = beta_b0;
    e0.b.alpha = 0;
    e0.b.gamma = 1 / beta_b0;
    orbit.assign(1, kesp::coord_struct{});
    kesp::init_coord(orbit[0], std::array<double, 6>{x0, xp0, 0, 0, 0, 0}, &e0, kesp::downstream_end);
    orbit[0].spin = {0, 0, 1};
    bool lost = true;
    kesp::track_all(lat, orbit, 0, nullptr, &lost);
    ASSERT_FALSE(lost) << captured();
    // The matrices about the line's design orbit, as the pass set-up makes
    // them before the muon is followed.
    bool mat_err = true;
    kesp::lat_make_mat6(lat, -1, &orbit, 0, &mat_err);
    ASSERT_FALSE(mat_err) << captured();
  }

  std::filesystem::path dir_;
  kesp::lat_struct lat;
  std::vector<kesp::coord_struct> orbit;

 private:
  std::filesystem::path saved_cwd_;
  std::string saved_directory_;
};

TEST_F(InjectionDiagnostics, BacklegTrajectoryOneLinePerElement) {
  make_line({{"BACKLEG_D1", 0.5}, {"D2", 0.25}, {"INFLECTOR_D", 1.75}});
  if (HasFatalFailure()) return;
  testing::internal::CaptureStdout();
  q5::track_write_backleg_trajectory(lat, orbit);
  const std::vector<std::string> terminal = split_lines(testing::internal::GetCapturedStdout());
  const std::vector<std::string> file = read_lines(dir_ / "track_backleg_inflector.dat");
  // The parser closes the line with a marker.
  ASSERT_EQ(file.size(), 4u);
  EXPECT_EQ(terminal, file);
  const std::vector<std::pair<std::string, double>> expected = {
      {"BACKLEG_D1", 0.5}, {"D2", 0.75}, {"INFLECTOR_D", 2.5}, {"END", 2.5}};
  for (std::size_t i = 0; i < file.size(); ++i) {
    const std::vector<std::string> t = tokens(file[i]);
    ASSERT_EQ(t.size(), 8u) << file[i];
    const double s = expected[i].second;
    EXPECT_NEAR(std::stod(t[0]), s, 1e-4 * s);
    EXPECT_NEAR(std::stod(t[1]), x_at(s), 1e-4 * x_at(s)) << file[i];
    EXPECT_NEAR(std::stod(t[2]), xp0, 1e-4 * xp0);
    for (int j : {3, 4, 6}) EXPECT_EQ(std::stod(t[static_cast<std::size_t>(j)]), 0) << file[i];
    EXPECT_EQ(t[7], expected[i].first);
    // The name follows after one blank.
    EXPECT_EQ(file[i].substr(85), expected[i].first);
  }
}

// A 1 m line sampled from 1e-5 m every 0.1 m: the step landing beyond the end
// (within 0.05 m) is moved onto it, so the samples are 1e-5 + 0.1 k for
// k = 0..9 and 1.0.
TEST_F(InjectionDiagnostics, FirstTurnSamplesTheLine) {
  make_line({{"D1", 0.4}, {"INF_D2", 0.6}});
  if (HasFatalFailure()) return;
  const double ring_length = 44.686;
  testing::internal::CaptureStdout();
  q5::first_turn(lat, false, orbit, orbit, nullptr, ring_length, false);
  const std::vector<std::string> terminal = split_lines(testing::internal::GetCapturedStdout());
  for (int u : {q5::single_particle_com.lun_ele, q5::injection_line_files_com.lun_trajectory,
                q5::injection_line_files_com.lun_twiss})
    record_io::flush_unit(u);
  record_io::close_unit(q5::first_turn_field_unit);

  std::vector<double> samples;
  for (int k = 0; k < 10; ++k) samples.push_back(1e-5 + 0.1 * k);
  samples.push_back(1.0);
  ASSERT_EQ(terminal.size(), samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const std::vector<std::string> t = tokens(terminal[k]);
    ASSERT_EQ(t.size(), 5u) << terminal[k];
    EXPECT_NEAR(std::stod(t[0]), samples[k], 1e-4 * samples[k]);
    EXPECT_EQ(t[1], "3");
    EXPECT_EQ(t[2], "END");
  }

  // Single-particle lines: turn 1, s / ring length twice, no polarisation
  // without spin tracking.
  const std::vector<std::string> by_ele = read_lines(dir_ / "single_particle_by_element.dat");
  ASSERT_EQ(by_ele.size(), 4u);
  for (std::size_t i = 1; i <= 3; ++i) {
    const std::vector<std::string> t = tokens(by_ele[i]);
    ASSERT_EQ(t.size(), 15u) << by_ele[i];
    const double s = i == 1 ? 0.4 : 1.0;
    EXPECT_EQ(t[0], "1");
    EXPECT_NEAR(std::stod(t[2]), x_at(s), 1e-6 * x_at(s));
    EXPECT_NEAR(std::stod(t[9]), s / ring_length, 1e-6 * s / ring_length);
    EXPECT_EQ(t[10], t[9]);
    for (int j = 12; j < 15; ++j) EXPECT_EQ(std::stod(t[static_cast<std::size_t>(j)]), 0) << by_ele[i];
  }
  EXPECT_EQ(q5::first_turn_polarization, (std::array<double, 3>{0, 0, 0}));

  // Trajectory: the first line carries the start orbit, state -999 and the
  // floor position of the end of element 1.
  const std::vector<std::string> traj = read_lines(dir_ / "injection_line_trajectory.dat");
  ASSERT_EQ(traj.size(), 2 + samples.size());
  {
    const std::vector<std::string> t = tokens(traj[1]);
    ASSERT_EQ(t.size(), 19u) << traj[1];
    EXPECT_NEAR(std::stod(t[0]), 1e-5, 1e-9);
    EXPECT_NEAR(std::stod(t[1]), x0, 1e-4 * x0);
    EXPECT_NEAR(std::stod(t[7]), x_at(0.4), 1e-4 * x_at(0.4));
    EXPECT_EQ(t[13], "D1");
    EXPECT_EQ(t[14], "1");
    EXPECT_EQ(std::stod(t[15]), 0);
    EXPECT_EQ(std::stod(t[16]), 0);
    EXPECT_NEAR(std::stod(t[17]), 0.4, 1e-9);
    EXPECT_EQ(t[18], "-999");
  }
  const std::vector<std::string> twiss = read_lines(dir_ / "injection_line_twiss.dat");
  ASSERT_EQ(twiss.size(), 1 + samples.size());
  const std::vector<std::string> field = read_lines(dir_ / "fort.73");
  ASSERT_EQ(field.size(), samples.size());
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double s = samples[k];
    const std::vector<std::string> t = tokens(traj[k + 2]);
    ASSERT_EQ(t.size(), 19u) << traj[k + 2];
    EXPECT_NEAR(std::stod(t[0]), s, 1e-4 * s);
    EXPECT_NEAR(std::stod(t[1]), x_at(s), 1e-4 * x_at(s)) << traj[k + 2];
    // The element holding s (downstream at the end: the closing marker) and
    // its end orbit; the floor position is at s.
    const bool first = s < 0.4;
    const bool last = k + 1 == samples.size();
    EXPECT_EQ(t[13], first ? "D1" : last ? "END" : "INF_D2");
    EXPECT_EQ(t[14], first ? "1" : last ? "3" : "2");
    EXPECT_NEAR(std::stod(t[7]), x_at(first ? 0.4 : 1.0), 1e-4 * x_at(1.0));
    EXPECT_NEAR(std::stod(t[17]), s, 1e-4 * s);
    EXPECT_EQ(t[18], "1");

    const std::vector<std::string> w = tokens(twiss[k + 1]);
    ASSERT_EQ(w.size(), 8u) << twiss[k + 1];
    EXPECT_NEAR(std::stod(w[0]), s, 1e-4 * s);
    EXPECT_NEAR(std::stod(w[1]), beta_a0 + s * s / beta_a0, 1e-4 * beta_a0);
    EXPECT_NEAR(std::stod(w[2]), beta_b0 + s * s / beta_b0, 1e-4 * beta_b0);
    EXPECT_NEAR(std::stod(w[3]), -s / beta_a0, 1e-4 * std::max(s / beta_a0, 1e-5));
    EXPECT_NEAR(std::stod(w[4]), -s / beta_b0, 1e-4 * std::max(s / beta_b0, 1e-5));

    const std::vector<std::string> f = tokens(field[k]);
    ASSERT_EQ(f.size(), 11u) << field[k];
    EXPECT_NEAR(std::stod(f[0]), s, 1e-4 * s);
    EXPECT_NEAR(std::stod(f[1]), x_at(s), 1e-4 * x_at(s));
    for (int j = 7; j < 10; ++j) EXPECT_EQ(std::stod(f[static_cast<std::size_t>(j)]), 0) << field[k];
    EXPECT_EQ(f[10], "1");
  }
}

// With spin tracking on, the polarisation written is the muon's spin.
TEST_F(InjectionDiagnostics, FirstTurnTakesTheSpin) {
  make_line({{"D1", 0.4}, {"D2", 0.6}});
  if (HasFatalFailure()) return;
  orbit[1].spin = {0.6, 0, 0.8};
  orbit[2].spin = {0, 1, 0};
  orbit[3].spin = {0, 0, -1};
  testing::internal::CaptureStdout();
  q5::first_turn(lat, true, orbit, orbit, nullptr, 10, false);
  testing::internal::GetCapturedStdout();
  record_io::flush_unit(q5::single_particle_com.lun_ele);
  EXPECT_EQ(q5::first_turn_polarization, orbit[3].spin);
  const std::vector<std::string> by_ele = read_lines(dir_ / "single_particle_by_element.dat");
  ASSERT_EQ(by_ele.size(), 4u);
  const std::vector<std::vector<double>> spins = {{0.6, 0, 0.8}, {0, 1, 0}, {0, 0, -1}};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::vector<std::string> t = tokens(by_ele[i + 1]);
    ASSERT_EQ(t.size(), 15u) << by_ele[i + 1];
    for (std::size_t j = 0; j < 3; ++j) EXPECT_EQ(std::stod(t[12 + j]), spins[i][j]) << by_ele[i + 1];
  }
}

// A line shorter than 0.05 m has a single sample, at 1e-5 m.
TEST_F(InjectionDiagnostics, ShortLineHasOneSample) {
  make_line({{"D1", 0.03}});
  if (HasFatalFailure()) return;
  testing::internal::CaptureStdout();
  q5::first_turn(lat, false, orbit, orbit, nullptr, 10, false);
  EXPECT_EQ(split_lines(testing::internal::GetCapturedStdout()).size(), 1u);
  record_io::close_unit(q5::first_turn_field_unit);
  const std::vector<std::string> field = read_lines(dir_ / "fort.73");
  ASSERT_EQ(field.size(), 1u);
  EXPECT_NEAR(std::stod(tokens(field[0])[0]), 1e-5, 1e-9);
}

// With movie frames the injection line is stepped: along the straight line
// the floor points are (0, 0, s) and the offset arrow is x across the line.
TEST_F(InjectionDiagnostics, FirstTurnMovieFrames) {
  make_line({{"D1", 0.4}, {"D2", 0.6}});
  if (HasFatalFailure()) return;
  testing::internal::CaptureStdout();
  q5::first_turn(lat, false, orbit, orbit, nullptr, 10, true);
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> floor = read_lines(dir_ / "floor.dat");
  // D1: 0.05 .. 0.35 and 0.3999; D2: 0.45 .. 0.95 and 0.9999.
  ASSERT_EQ(floor.size(), 1u + 8 + 12);
  for (std::size_t k = 1; k < floor.size(); ++k) {
    const std::vector<std::string> t = tokens(floor[k]);
    ASSERT_EQ(t.size(), 14u) << floor[k];
    const double s = std::stod(t[1]);
    EXPECT_EQ(t[0], s < 0.4 ? "D1" : "D2");
    EXPECT_EQ(std::stod(t[2]), 0);
    EXPECT_NEAR(std::stod(t[4]), s, 1e-6);
    EXPECT_NEAR(std::stod(t[8]), x_at(s), 1e-4 * x_at(s)) << floor[k];
    EXPECT_EQ(std::stod(t[9]), 0);
  }
  EXPECT_NEAR(std::stod(tokens(floor.back())[1]), 0.9999, 1e-6);
}

}  // namespace
