// Beam moments, lost-muon records, spin averages, time bins and ensemble
// beam parameters, read back from the files they write.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/moments_state.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;

// The writers keep their files open for the run: flush what they hold.
std::vector<std::string> file_lines(const std::string& name) {
  for (int u = 30; u <= 60; ++u)
    if (record_io::unit_is_open(u)) record_io::flush_unit(u);
  std::vector<std::string> v;
  std::ifstream in(result_file_path(name));
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (std::string w; in >> w;) {
    char* end = nullptr;
    const double d = std::strtod(w.c_str(), &end);
    if (end && *end == '\0') v.push_back(d);
  }
  return v;
}

muon_array muons_at(const std::vector<std::array<double, 6>>& vecs) {
  muon_array m;
  allocate_muons(m, 1, static_cast<int>(vecs.size()));
  for (int k = 1; k <= m.ubound(); ++k) {
    m(k).coord.vec = vecs[static_cast<std::size_t>(k - 1)];
    m(k).coord.state = 1;
  }
  return m;
}

class Moments : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = directory;
    directory = test_support::test_temp_dir().string();
    reset_all();
  }
  void TearDown() override {
    reset_all();
    directory = saved_dir_;
  }
  static void reset_all() {
    reset_moment_files();
    reset_spin_files();
    reset_time_bins();
    reset_beam_params_files();
  }
  std::string saved_dir_;
};

TEST_F(Moments, SampleMeansAndSecondMomentsOfAliveMuons) {
  muon_array m = muons_at({{1e-3, 0, 0, 0, 0, 0}, {3e-3, 0, 0, 0, 0, 0}, {9, 9, 9, 9, 9, 9}});
  m(1).coord.t = 1e-6;
  m(2).coord.t = 3e-6;
  m(3).coord.state = 2;
  m(3).ave_vec = {7, 7, 7, 7, 7, 7};
  m(3).n_ave = 4;
  moment_struct mom;
  mom.sigma[1][0] = 5;
  int alive = -1;
  compute_moments(m, 1.0, mom, 3, alive, 0, "   BEGINNING of ring", 0);
  // first call zeroes the running means, so muon 3's goes too; sample again
  m(3).ave_vec = {7, 7, 7, 7, 7, 7};
  m(3).n_ave = 4;
  compute_moments(m, 2.0, mom, 3, alive, 0, "END", 12);
  EXPECT_EQ(alive, 2);
  EXPECT_NEAR(mom.ave[0], 2e-3, 1e-18);
  EXPECT_NEAR(mom.ave[4], 2e-6, 1e-20);  // time, not z
  EXPECT_NEAR(mom.sigma[0][0], 1e-6, 1e-20);
  EXPECT_NEAR(mom.sigma[4][4], 1e-12, 1e-26);
  EXPECT_EQ(mom.sigma[1][0], 0);
  EXPECT_EQ(m(3).n_ave, 4);
  EXPECT_EQ(m(3).ave_vec[0], 7);
  // Only the turn sample is the muon's own: the header call folds nothing.
  EXPECT_EQ(m(1).n_ave, 1);
  EXPECT_NEAR(m(1).ave_vec[0], 1e-3, 1e-18);

  const auto lines = file_lines("Beam_moments_tbt.dat");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(0, 20), "Element         Turn");
  const auto v = numbers(lines[2]);
  ASSERT_EQ(v.size(), 16u);
  EXPECT_EQ(v[0], 12);
  EXPECT_DOUBLE_EQ(v[2], 2e-3);
  EXPECT_DOUBLE_EQ(v[5], 1e-6);  // sigma(1,1)
  EXPECT_EQ(v[15], 2);           // remaining
  EXPECT_EQ(lines[2].substr(188), "END             ");  // the label in its 16 columns
  EXPECT_TRUE(file_lines("Lost_muons_by_element.dat").empty());
}

TEST_F(Moments, LostMuonsRecordedOncePerPassAfterTheirLoss) {
  muon_array m = muons_at({{1e-3, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0}});
  moment_struct mom;
  int alive = 0;
  compute_moments(m, 0, mom, 3, alive, 1, "BEGINNING", 0);
  m(2).coord.state = 3;
  m(2).coord.t = 2e-5;
  m(3).coord.state = 2;
  m(3).coord.t = 1e-6;  // an early loss is a loss all the same
  compute_moments(m, 0.5, mom, 3, alive, 1, "Q1", 7);
  compute_moments(m, 0.6, mom, 3, alive, 1, "Q2", 8);
  compute_moments(m, 1.0, mom, 3, alive, 0, "END", 9);
  auto lost = file_lines("Lost_muons_by_element.dat");
  ASSERT_EQ(lost.size(), 3u);
  const auto v = numbers(lost[1]);
  EXPECT_EQ(v[0], 2);
  EXPECT_EQ(v[1], 7);
  EXPECT_DOUBLE_EQ(v.back(), 2e-5);
  EXPECT_EQ(numbers(lost[2])[0], 3);
  EXPECT_EQ(numbers(lost[2])[1], 7);
  // the next pass starts with its header call: the muons count again
  compute_moments(m, 0, mom, 3, alive, 1, "BEGINNING", 0);
  lost = file_lines("Lost_muons_by_element.dat");
  ASSERT_EQ(lost.size(), 6u);
  EXPECT_EQ(numbers(lost[4])[0], 2);
}

// The loss that leaves no muon alive is listed like any other; the samples
// that find none write no moment line and say so once, not each.
TEST_F(Moments, NoSurvivorWritesNoMomentsButListsTheLoss) {
  muon_array m = muons_at({{1, 0, 0, 0, 0, 0}});
  moment_struct mom;
  int alive = -1;
  compute_moments(m, 0, mom, 1, alive, 1, "BEGINNING", 0);
  m(1).coord.state = 4;
  m(1).coord.t = 1e-4;
  mom.ave[0] = 5;
  fs::remove(result_file_path("log.dat"));
  testing::internal::CaptureStdout();
  compute_moments(m, 0.5, mom, 1, alive, 1, "Q1", 7);
  compute_moments(m, 0.6, mom, 1, alive, 1, "Q2", 8);
  compute_moments(m, 1.0, mom, 1, alive, 0, "END", 9);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(alive, 0);
  EXPECT_EQ(mom.ave[0], 0);
  EXPECT_EQ(file_lines("Beam_moments_by_element.dat").size(), 2u);  // header and the header call's line
  const auto lost = file_lines("Lost_muons_by_element.dat");
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(numbers(lost[1])[0], 1);
  EXPECT_EQ(numbers(lost[1])[1], 7);
  EXPECT_NE(lost[1].find("Hit_+X_Side"), std::string::npos) << lost[1];
  const std::string said = "Number of surviving muons =          0 in COMPUTE_MOMENTS\n";
  EXPECT_EQ(out, said);
  EXPECT_EQ(file_lines("log.dat"), std::vector<std::string>{said.substr(0, said.size() - 1)});
}

TEST_F(Moments, SnapshotWrittenOnce) {
  muon_array m = muons_at({{1e-3, 2e-3, 0, 0, 0, 0}, {5, 5, 5, 5, 5, 5}});
  m(2).coord.state = 4;
  moment_struct mom;
  mom.ave[0] = 42;
  int alive = -7;
  compute_moments(m, 0, mom, 2, alive, 0, "x", -1);
  m(1).coord.vec[0] = 9;
  compute_moments(m, 0, mom, 2, alive, 0, "x", -1);
  EXPECT_EQ(alive, -7);
  EXPECT_EQ(mom.ave[0], 42);
  const auto lines = file_lines("180degree_distribution.dat");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 24), "  1.0000E-03  2.0000E-03");
}

TEST_F(Moments, SpinMeanOfAliveMuons) {
  muon_array m = muons_at({{}, {}, {}});
  m(1).coord.spin = {1, 0, 0};
  m(2).coord.spin = {0, 1, 0};
  m(3).coord.spin = {0, 0, 1};
  m(3).coord.state = 2;
  compute_spins(m, 0, 3, 0, "BEGINNING", 0, 0);
  compute_spins(m, 3, 3, 0, "   QUAD1", 5, 12.5);
  compute_spins(m, 3, 3, -1, "", 0, 0);
  compute_spins(m, 4, 3, 0, "LATE", 5, 12.5);  // files stay closed
  const auto lines = file_lines("average_spin_tbt.dat");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].substr(0, 7), "Element");
  const auto v = numbers(lines[1]);
  ASSERT_EQ(v.size(), 7u);
  EXPECT_EQ(v[0], 5);
  EXPECT_DOUBLE_EQ(v[2], 0.5);
  EXPECT_DOUBLE_EQ(v[3], 0.5);
  EXPECT_EQ(v[4], 0);
  EXPECT_EQ(v[5], 2);
  EXPECT_EQ(lines[1].substr(67, 16), "QUAD1           ");
  EXPECT_TRUE(file_lines("average_spin_by_element.dat").empty());
}

// A sample that is not a number is refused before it is written: x = +-1e300
// has the mean 0 but a second moment beyond the doubles, a NaN spin no mean.
TEST_F(Moments, NonFiniteSamplesAreRefusedUnwritten) {
  muon_array good = muons_at({{1e-3, 0, 0, 0, 0, 0}, {3e-3, 0, 0, 0, 0, 0}});
  muon_array bad = muons_at({{1e300, 0, 0, 0, 0, 0}, {-1e300, 0, 0, 0, 0, 0}});
  moment_struct mom;
  int alive = 0;
  EXPECT_TRUE(compute_moments(good, 0, mom, 2, alive, 0, "BEGINNING", 0));
  EXPECT_FALSE(compute_moments(bad, 1, mom, 2, alive, 0, "Q1", 7));
  EXPECT_EQ(file_lines("Beam_moments_tbt.dat").size(), 2u);  // the header and the good sample

  good(1).coord.spin = {0, 0, 1};
  good(2).coord.spin = {0, 0, 1};
  bad(1).coord.spin = {std::nan(""), 0, 1};
  EXPECT_TRUE(compute_spins(good, 0, 2, 0, "BEGINNING", 0, 0));
  EXPECT_TRUE(compute_spins(good, 1, 2, 0, "Q1", 7, 1.5));
  EXPECT_FALSE(compute_spins(bad, 2, 2, 0, "Q1", 7, 1.5));
  EXPECT_EQ(file_lines("average_spin_tbt.dat").size(), 2u);
}

TEST(MomentsStop, NonFiniteSampleStopsNamingTurnAndElement) {
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sim_utils::global_com.stop_on_error = true;
        stop_non_finite("beam moments", 3, 7, "  QUAD1_LONG   ");
      },
      testing::ExitedWithCode(EXIT_FAILURE), "beam moments not finite at turn 3, element 7 \\(QUAD1_LONG\\)");
}

TEST_F(Moments, SpinHeaderNeedsAnAliveMuon) {
  muon_array m = muons_at({{}});
  m(1).coord.state = 3;
  compute_spins(m, 0, 1, 1, "BEGINNING", 0, 0);
  EXPECT_TRUE(file_lines("average_spin_by_element.dat").empty());
}

TEST_F(Moments, TimeBinsMomentsAndBinCount) {
  const double w = 5e-9;
  muon_array m = muons_at({{0, 1e-4, 0, 0, 0, 0}, {2e-3, 1e-4, 0, 0, 0, 0}, {1, 1, 1, 1, 1, 1}, {7, 0, 0, 0, 0, 0},
                           {3, 0, 0, 0, 0, 0}, {4, 0, 0, 0, 0, 0}});
  m(1).coord.t = 10.2 * w;  // bin 10
  m(2).coord.t = 9.7 * w;   // bin 10
  m(3).coord.t = 0.4 * w;   // bin 0, never written
  m(4).coord.t = 0.6 * w;   // bin 1
  m(5).coord.t = 3079 * w;  // 100 turns: the last bin is 3079 ...
  m(6).coord.t = 3080 * w;  // ... not 3080
  compute_moments_vs_time(100, 0, 6, m, "END", w);
  compute_moments_vs_time(100, 1, 6, m, "END", w);
  compute_moments_vs_time(100, -1, 6, m, "END  ", w);
  auto lines = file_lines("Time_Dep_Moments_at_END.dat");
  ASSERT_EQ(lines.size(), 4u);
  auto b1 = numbers(lines[1]);
  ASSERT_EQ(b1.size(), 25u);
  EXPECT_EQ(b1[0], 1);
  EXPECT_EQ(b1[2], 1);
  EXPECT_DOUBLE_EQ(b1[3], 7);
  EXPECT_NEAR(b1[9], 0, 1e-12);  // sigma(1,1) of one muon
  auto b10 = numbers(lines[2]);
  EXPECT_EQ(b10[0], 10);
  EXPECT_DOUBLE_EQ(b10[1], 10 * w);
  EXPECT_EQ(b10[2], 2);
  EXPECT_DOUBLE_EQ(b10[3], 1e-3);
  EXPECT_NEAR(b10[9], 1e-6, 1e-15);   // <xx>
  EXPECT_NEAR(b10[11], 0, 1e-15);     // <px-px>: equal px
  EXPECT_NEAR(b10[18], 0, 1e-15);     // <xxx>: symmetric pair
  EXPECT_EQ(numbers(lines[3])[0], 3079);
  // A second finishing call writes the same sums again: they are never reset.
  compute_moments_vs_time(100, -1, 6, m, "END", w);
  EXPECT_EQ(file_lines("Time_Dep_Moments_at_END.dat"), lines);
}

// A scan of three passes: pass p puts p muons at x = p mm into bin 5 and one
// muon into bin 7 + p. Each pass's finishing call writes the sums of all
// passes so far: bin 5 holds 1, 3, 6 muons with the mean x of all of them.
TEST_F(Moments, TimeBinSumsAddUpOverTheScanPasses) {
  const double w = 1e-8;
  int n_bin5 = 0;
  double sum_x = 0;
  for (int pass = 1; pass <= 3; ++pass) {
    std::vector<std::array<double, 6>> v(static_cast<std::size_t>(pass), {pass * 1e-3, 0, 0, 0, 0, 0});
    v.push_back({0, 0, 0, 0, 0, 0});
    muon_array m = muons_at(v);
    for (int k = 1; k <= pass; ++k) m(k).coord.t = 5 * w;
    m(pass + 1).coord.t = (7 + pass) * w;
    for (int turn = 1; turn <= 2; ++turn) {
      // Only the first turn samples: the muons then leave the window.
      if (turn == 2)
        for (int k = 1; k <= pass + 1; ++k) m(k).coord.t += 1;
      compute_moments_vs_time(10, turn, pass + 1, m, "END", w);
    }
    compute_moments_vs_time(10, -1, pass + 1, m, "END", w);
    n_bin5 += pass;
    sum_x += pass * pass * 1e-3;

    const auto lines = file_lines("Time_Dep_Moments_at_END.dat");
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(2 + pass)) << pass;
    const auto b5 = numbers(lines[1]);
    EXPECT_EQ(b5[0], 5);
    EXPECT_EQ(b5[2], n_bin5) << pass;
    EXPECT_NEAR(b5[3], sum_x / n_bin5, 1e-7) << pass;  // es12.4
    int total = 0;
    for (std::size_t k = 1; k < lines.size(); ++k) total += static_cast<int>(numbers(lines[k])[2]);
    EXPECT_EQ(total, pass * (pass + 1) / 2 + pass) << pass;  // every muon of every pass so far
    for (int q = 1; q <= pass; ++q) {
      const auto b = numbers(lines[static_cast<std::size_t>(1 + q)]);
      EXPECT_EQ(b[0], 7 + q);
      EXPECT_EQ(b[2], 1);
    }
  }
}

// Counts from the configuration are formed in 64 bits: the histogram of
// 150 bins a turn needs more than an int past 14316554 turns.
TEST_F(Moments, TimeBinCountsDoNotOverflow) {
  EXPECT_EQ(arrival_histogram_top(14'316'554), 2'147'483'400LL);
  EXPECT_EQ(arrival_histogram_top(20'000'000), 3'000'000'300LL);
  EXPECT_EQ(arrival_histogram_top(2'147'483'647), 322'122'547'350LL);
  EXPECT_EQ(time_bin_top(100, 5e-9), 3079);
  EXPECT_EQ(time_bin_top(2'000'000'000, 1e-30), -1);  // no int holds the count
  EXPECT_EQ(time_bin_top(100, 0.0), -1);

  const bool stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  muon_array m = muons_at({{}});
  sim_utils::bounded_array<double> h;
  int highest = 0;
  collect_times(m, 20'000'000, h, highest);
  EXPECT_TRUE(h.allocated);
  EXPECT_EQ(h.size(), 0);  // refused, nothing allocated
  sim_utils::global_com.stop_on_error = stop;
}

TEST_F(Moments, TimeBinPeakToPeakOverSixteenBins) {
  const double w = 1e-8;
  std::vector<std::array<double, 6>> v;
  for (int b = 1; b <= 20; ++b) v.push_back({1e-4 * b, 0, 0, 0, 0, 0});
  muon_array m = muons_at(v);
  for (int b = 1; b <= 20; ++b) m(b).coord.t = b * w;
  compute_moments_vs_time(1, 1, 20, m, "K", w);
  compute_moments_vs_time(1, -1, 20, m, "K", w);
  const auto lines = file_lines("Time_Dep_Moments_at_K.dat");
  ASSERT_EQ(lines.size(), 21u);
  for (int b = 1; b <= 20; ++b) EXPECT_NEAR(numbers(lines[static_cast<std::size_t>(b)])[24], b >= 16 ? 1.5e-3 : 0, 1e-12) << b;
}

TEST_F(Moments, FinishingWithoutSamplesWritesHeaderOnly) {
  muon_array m;
  compute_moments_vs_time(10, -1, 0, m, "X", 1e-9);
  EXPECT_EQ(file_lines("Time_Dep_Moments_at_X.dat").size(), 1u);
}

TEST_F(Moments, CollectTimesCountsNearBinsOnly) {
  muon_array m = muons_at({{}, {}, {}});
  m(1).coord.t = 600e-9;
  m(2).coord.t = 300e-9;
  m(3).coord.t = 301e-9;
  sim_utils::bounded_array<double> h;
  int highest = 0;
  collect_times(m, 2, h, highest);
  ASSERT_TRUE(h.allocated);
  EXPECT_EQ(h.lbound(), -100);
  EXPECT_EQ(h.ubound(), 600);
  EXPECT_EQ(h(60), 2);
  EXPECT_EQ(h(100), 0);
  EXPECT_EQ(h(120), 0);
  EXPECT_EQ(highest, 120);
}

TEST_F(Moments, BeamParamsSplitDispersionFromBetatronPart) {
  // x = eta pz with eta = 2.5; (y, py) uncorrelated with pz at (+-1e-3, 0),
  // (0, +-1e-4): <y2> = 5e-7, <py2> = 5e-9, eps_y = 5e-8, beta_y = 10.
  const double eta = 2.5;
  std::vector<std::array<double, 6>> v = {{eta * 1e-3, 0, 1e-3, 0, 0, 1e-3},
                                          {eta * 1e-3, 0, -1e-3, 0, 0, 1e-3},
                                          {-eta * 1e-3, 0, 0, 1e-4, 0, -1e-3},
                                          {-eta * 1e-3, 0, 0, -1e-4, 0, -1e-3}};
  muon_array m = muons_at(v);
  compute_beam_params(m, 1, std::string_view("Here  "));
  const auto lines = file_lines("BeamParamsInjectionLine.dat");
  ASSERT_EQ(lines.size(), 11u);
  EXPECT_EQ(lines[1], "Number of muons =     4");
  EXPECT_EQ(lines[3], "  CALCULATED BEAM PARAMETERS at:Here");
  const auto x = numbers(lines[7].substr(4));
  const auto y = numbers(lines[8].substr(4));
  ASSERT_EQ(y.size(), 7u);
  EXPECT_NEAR(y[0], 5e-8, 1e-20);
  EXPECT_NEAR(y[2], 10, 1e-8);
  EXPECT_EQ(y[5], 0);
  ASSERT_GE(x.size(), 6u);
  EXPECT_NEAR(x.end()[-2], eta, 1e-9);  // eta_x
  EXPECT_NEAR(x.end()[-1], 0, 1e-12);   // eta'_x
}

TEST_F(Moments, BeamParamsRingFilesByTurnCode) {
  muon_array m = muons_at({{1e-3, 0, 1e-3, 0, 0, 1e-3}, {-1e-3, 0, -1e-3, 0, 0, -1e-3}});
  compute_beam_params(m, -5);
  compute_beam_params(m, -1000007);
  const auto r180 = file_lines("params_in_ring_180.dat");
  const auto r270 = file_lines("params_in_ring_270.dat");
  ASSERT_EQ(r180.size(), 2u);
  ASSERT_EQ(r270.size(), 2u);
  EXPECT_EQ(r180[0].substr(0, 6), "  turn");
  EXPECT_EQ(r180[1].substr(0, 4), "   5");
  EXPECT_EQ(r270[1].substr(0, 4), "   7");
  EXPECT_DOUBLE_EQ(numbers(r180[1]).back(), 1e-6);  // <pz2> about zero
  for (auto& mu : m.v) mu.coord.state = 2;
  compute_beam_params(m, -6);  // nobody alive: nothing appended
  EXPECT_EQ(file_lines("params_in_ring_180.dat").size(), 2u);
}

}  // namespace
