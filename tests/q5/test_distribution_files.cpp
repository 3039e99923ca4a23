// Muon distribution files and phase-space snapshots: round trips through the
// writer and the reader, and the two beamline formats by hand-made fixtures.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "q-5/code/beam/distribution_files.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"

namespace fs = std::filesystem;
using namespace q5;

namespace {

constexpr int in_unit = 21;
constexpr double p0 = 3094.35;

class DistributionFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("rs_q5_dist_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    old_dir_ = directory;
    directory = dir_.string();
    phase_space_spin_layout = false;
    phase_space_com = {};
  }
  void TearDown() override {
    record_io::close_unit(in_unit);
    directory = old_dir_;
    phase_space_spin_layout = false;
    phase_space_com = {};
    fs::remove_all(dir_);
  }
  fs::path write_file(const std::string& name, const std::string& text) {
    const fs::path p = dir_ / name;
    std::ofstream(p) << text;
    return p;
  }
  void open_in(const fs::path& p) {
    ASSERT_EQ(record_io::open_unit(in_unit, p.string(), {record_io::file_status::old, record_io::file_action::read}),
              0)
        << record_io::last_error();
  }
  static std::vector<std::string> lines_of(const fs::path& p) {
    std::ifstream in(p);
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  fs::path dir_;
  std::string old_dir_;
};

muon_struct sample_muon(double k) {
  muon_struct m;
  m.jx = 1.5e-6 * k;
  m.jy = -2.25e-7 * k;
  m.coord.vec = {1e-3 * k, -2e-4, 3.5e-3, 4e-5 * k, -0.0125, 2.5e-3 * k};
  m.coord.t = 1.25e-7 * k;
  m.coord.s = 7.5 * k;
  m.coord.spin = {0.6, -0.8 * k, 0.125};
  m.coord.state = 1;
  return m;
}

}  // namespace

TEST_F(DistributionFiles, PhaseSpaceRoundTripWithSpin) {
  muon_array out;
  allocate_muons(out, 1, 3);
  out(1) = sample_muon(1);
  out(2) = sample_muon(2);
  out(2).coord.state = 3;  // lost: left out
  out(2).dead = true;
  out(3) = sample_muon(3);
  out(3).coord.state = 2;  // decayed: still written
  out(3).decayed = true;
  int count = -1;
  testing::internal::CaptureStdout();
  write_phase_space(3, out, "DistStartInjLine", count, 0);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 2);
  EXPECT_NE(said.find("DistStartInjLine_phase_space.dat"), std::string::npos);

  const fs::path file = dir_ / "DistStartInjLine_phase_space.dat";
  open_in(file);
  muon_array in;
  allocate_muons(in, 1, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_phase_space(in_unit, 2, in), 2);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(phase_space_spin_layout);
  const int from[] = {1, 3};
  for (int i = 1; i <= 2; ++i) {
    const auto& a = out(from[i - 1]);
    const auto& b = in(i);
    const auto near = [](double x, double y) { EXPECT_NEAR(y, x, 5e-5 * std::abs(x)); };
    near(a.jx, b.jx);
    near(a.jy, b.jy);
    for (int k = 0; k < 6; ++k) near(a.coord.vec[k], b.coord.vec[k]);
    near(a.coord.t, b.coord.t);
    near(a.coord.s, b.coord.s);
    for (int k = 0; k < 3; ++k) near(a.coord.spin[k], b.coord.spin[k]);
  }
}

TEST_F(DistributionFiles, PhaseSpaceWithoutSpinColumnsLeavesSpinAlone) {
  // Header without "s_x"; the second line lacks its last fields (blank = 0)
  // and carries a three-digit exponent.
  const std::string text =
      "!      muon          Jx          Jy           x          xp           y          yp      vec(5)          pz"
      "           t\n"
      "         1  1.0000E-06  2.0000E-06  1.0000E-03 -2.0000E-04  3.0000E-03  4.0000E-05  5.0000E-02  1.0000E-03"
      "  2.0000E-08\n"
      "         2  1.0000-100  2.0000E-06  1.0000E-03\n";
  open_in(write_file("plain.dat", text));
  muon_array in;
  allocate_muons(in, 1, 3);
  for (int i = 1; i <= 3; ++i) {
    in(i).coord.s = 99;
    in(i).coord.spin = {9, 9, 9};
  }
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_phase_space(in_unit, 3, in), 2);  // one short: the caller stops
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(phase_space_spin_layout);
  EXPECT_DOUBLE_EQ(in(1).jx, 1e-6);
  EXPECT_DOUBLE_EQ(in(1).coord.vec[4], 0.05);
  EXPECT_DOUBLE_EQ(in(1).coord.t, 2e-8);
  EXPECT_EQ(in(1).coord.s, 99);
  EXPECT_EQ(in(1).coord.spin[2], 9);
  EXPECT_DOUBLE_EQ(in(2).jx, 1e-100);
  EXPECT_EQ(in(2).coord.vec[1], 0);
  EXPECT_EQ(in(2).coord.t, 0);
}

TEST_F(DistributionFiles, FrequencyFromTheFirstTurnTimes) {
  muon_array m;
  allocate_muons(m, 1, 1);
  m(1) = sample_muon(1);
  m(1).coord.t = 1e-6;
  int count = 0;
  testing::internal::CaptureStdout();
  write_phase_space(1, m, "RingEND", count, 1);
  m(1).coord.t = 3e-6;
  m(1).turns = 2;
  write_phase_space(1, m, "Ring", count, 3);
  testing::internal::GetCapturedStdout();
  const auto lines = lines_of(dir_ / "Ring_phase_space.dat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].substr(11 + 21 * 12, 12), "  1.0000E+06");  // frequency column
  EXPECT_EQ(lines[1].size(), 11u + 32 * 12);
  const auto first = lines_of(dir_ / "RingEND_phase_space.dat");
  EXPECT_EQ(first[1].substr(11 + 21 * 12, 12), "  0.0000E+00");

  // A later scan pass with a larger ensemble takes its own first turn.
  muon_array m2;
  allocate_muons(m2, 1, 2);
  m2(1) = sample_muon(1);
  m2(2) = sample_muon(2);
  m2(1).coord.t = m2(2).coord.t = 5e-6;
  testing::internal::CaptureStdout();
  write_phase_space(2, m2, "RingEND", count, 1);
  m2(1).coord.t = m2(2).coord.t = 5.5e-6;
  m2(1).turns = m2(2).turns = 1;
  write_phase_space(2, m2, "Ring", count, 2);
  testing::internal::GetCapturedStdout();
  const auto again = lines_of(dir_ / "Ring_phase_space.dat");
  ASSERT_EQ(again.size(), 3u);
  for (int i = 1; i <= 2; ++i) EXPECT_EQ(again[i].substr(11 + 21 * 12, 12), "  2.0000E+06") << i;
}

TEST_F(DistributionFiles, ShortVariantSkipsDecayedMuons) {
  muon_array m;
  allocate_muons(m, 1, 2);
  m(1) = sample_muon(1);
  m(2) = sample_muon(2);
  m(2).coord.state = 2;
  m(2).decayed = true;
  int count = 0;
  testing::internal::CaptureStdout();
  write_phase_space2(2, m, "Ring", count, 12);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(count, 1);
  const auto lines = lines_of(dir_ / "Ring_12_phase_space.dat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].size(), 11u + 13 * 13);
  EXPECT_EQ(lines[1].substr(0, 10), "         1");
}

TEST_F(DistributionFiles, TamsoraTimesAreCentredOnTheirMean) {
  const std::string text =
      "! x x' y y' z px py pz t\n"
      "1.0 2.0 -3.0 4.0 5.0 0.0 0.0 3094.35 10.0\n"
      "0 0 0 0 0 3.0 4.0 0.0 20.0\n"
      "0 0 0 0 0 0 0 3094.35 30\n";
  open_in(write_file("tamsora.dat", text));
  muon_array in;
  allocate_muons(in, 1, 3);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_vmuons(in_unit, 3, in), 3);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("time/tot"), std::string::npos);
  EXPECT_NE(said.find("20"), std::string::npos);
  EXPECT_NEAR(in(1).coord.t, -1e-8, 1e-15);
  EXPECT_NEAR(in(2).coord.t, 0, 1e-15);
  EXPECT_NEAR(in(3).coord.t, 1e-8, 1e-15);
  EXPECT_DOUBLE_EQ(in(1).coord.vec[0], 1e-3);
  EXPECT_DOUBLE_EQ(in(1).coord.vec[3], 4e-3);
  EXPECT_DOUBLE_EQ(in(1).coord.vec[4], 5e-3);
  EXPECT_NEAR(in(1).coord.vec[5], 0, 1e-7);
  EXPECT_NEAR(in(2).coord.vec[5], (5.0 - p0) / p0, 1e-7);
}

// A muon file's line is read whole: a number across column 120 is not cut
// (12.5 ns read as 12), nor one after any run of blanks lost.
TEST_F(DistributionFiles, AMuonLineIsReadWhole) {
  for (const std::size_t at : {118, 1030}) {
    const std::string head = "0 0 0 0 0 0 0 3094.35";
    const std::string text = "0 0 0 0 0 0 0 3094.35 10\n" + head + std::string(at - head.size(), ' ') + "12.5\n";
    open_in(write_file("long.dat", text));
    muon_array in;
    allocate_muons(in, 1, 2);
    testing::internal::CaptureStdout();
    EXPECT_EQ(read_vmuons(in_unit, 2, in), 2) << at;
    testing::internal::GetCapturedStdout();
    record_io::close_unit(in_unit);
    EXPECT_NEAR(in(2).coord.t, 1.25e-9, 1e-15) << at;  // about the mean 11.25 ns
  }
}

TEST_F(DistributionFiles, ZelmarAcceptsUpTo9889ns) {
  // 28 numbers: X Y Z PX PY PZ T, 13 unused, SX SY SZ, 5 unused.
  const auto row = [](double x, double px, double pz, double t, double sx) {
    std::ostringstream s;
    s << x << " 0 0 " << px << " 0 " << pz << " " << t;
    for (int k = 8; k <= 20; ++k) s << " 7";
    s << " " << sx << " 0.25 -0.5";
    for (int k = 24; k <= 28; ++k) s << " 7";
    s << "\n";
    return s.str();
  };
  const std::string text = "# header\n" + row(2, 0, 3094.35, 9889, 0.5) + row(0, 0, 3094.35, 9889.5, 0) +
                           row(0, 30.9435, 3094.35, 9887, -1);
  open_in(write_file("zelmar.dat", text));
  muon_array in;
  allocate_muons(in, 1, 2);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_dmuons(in_unit, 2, in, "unused", 0), 2);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(in(1).coord.t, 1e-9, 1e-15);  // mean 9888 ns
  EXPECT_NEAR(in(2).coord.t, -1e-9, 1e-15);
  EXPECT_DOUBLE_EQ(in(1).coord.vec[0], 2e-3);
  EXPECT_EQ(in(1).coord.vec[1], 0);
  EXPECT_NEAR(in(1).coord.vec[5], 0, 1e-7);
  EXPECT_NEAR(in(2).coord.vec[1], 0.01, 1e-12);
  EXPECT_EQ(in(1).coord.spin, (std::array<double, 3>{0.5, 0.25, -0.5}));
  const auto copy = lines_of(dir_ / "Zelmar_phase_space.dat");
  ASSERT_EQ(copy.size(), 3u);
  EXPECT_EQ(copy[0].substr(0, 11), "!      muon");
  EXPECT_EQ(copy[1].substr(0, 23), "         1   2.0000E-03");
}

TEST_F(DistributionFiles, BadNumberEndsTheRunOrReturnsWhatWasRead) {
  const std::string text = "1 2 3 4 5 6 7 8 9\n1 2 x 4 5 6 7 8 9\n";
  const fs::path p = write_file("bad.dat", text);
  muon_array in;
  allocate_muons(in, 1, 2);
  const bool stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  open_in(p);
  testing::internal::CaptureStdout();
  EXPECT_EQ(read_vmuons(in_unit, 2, in), 1);
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_NE(said.find("bad.dat, line 2"), std::string::npos) << said;
  record_io::close_unit(in_unit);
  sim_utils::global_com.stop_on_error = true;
  EXPECT_EXIT(
      {
        open_in(p);
        read_vmuons(in_unit, 2, in);
        std::exit(0);
      },
      testing::ExitedWithCode(1), "");
  sim_utils::global_com.stop_on_error = stop;
}
