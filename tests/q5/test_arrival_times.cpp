// Arrival times of a new ensemble: the standard pulse, the measured pulses,
// the Gaussian, predecessor and flat pulses, and their refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "q-5/code/beam/arrival_times.hpp"
#include "q-5/code/record/muon_struct.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using q5::muon_array;

constexpr double c_magic = 299617841.9075818;
constexpr double ns_single = 9.999999717180685e-10;  // 1e-9 s in single precision

// Runs in a scratch working directory holding "pulse_shapes/"; the error stop
// is off and the loaded profile forgotten.
class ArrivalTimes : public ::testing::Test {
protected:
  void SetUp() override {
    saved_cwd_ = std::filesystem::current_path();
    dir_ = test_support::test_temp_dir();
    std::filesystem::current_path(dir_);
    std::filesystem::create_directories("pulse_shapes");
    saved_dir_ = q5::directory;
    q5::directory = dir_.string();
    saved_stop_ = sim_utils::global_com.stop_on_error;
    sim_utils::global_com.stop_on_error = false;
    q5::reset_muon_pulse_shape();
  }
  void TearDown() override {
    q5::reset_muon_pulse_shape();
    sim_utils::global_com.stop_on_error = saved_stop_;
    q5::directory = saved_dir_;
    std::filesystem::current_path(saved_cwd_);
  }
  static void write_pulse(const std::string& name, const std::string& text) {
    std::ofstream(std::filesystem::path("pulse_shapes") / name) << text;
  }
  static muon_array ensemble(int n) {
    muon_array m;
    q5::allocate_muons(m, 1, n);
    return m;
  }
  // The uniform draws the seeded generator makes next.
  static std::vector<double> uniforms(int seed, int n) {
    sim_utils::ran_seed_put(seed);
    std::vector<double> u(static_cast<std::size_t>(n));
    for (double& x : u) sim_utils::ran_uniform_scalar(x);
    sim_utils::ran_seed_put(seed);
    return u;
  }

  std::filesystem::path saved_cwd_, dir_;
  std::string saved_dir_;
  bool saved_stop_ = true;
};

// The standard pulse inverts the tabulated distribution: mapping each time
// back through the linearly interpolated table gives the uniform draw.
TEST_F(ArrivalTimes, StandardPulseInvertsItsTable) {
  const int n = 2000;
  const double tlength = 1.2e-7;
  const std::vector<double> u = uniforms(604, n);
  muon_array m = ensemble(n);
  std::string tdistr = "k604";
  ASSERT_TRUE(q5::generate_time_long_dist(tdistr, m, n, tlength, 0));
  EXPECT_EQ(tdistr, "K604");
  for (int i = 1; i <= n; ++i) {
    const double t = m(i).coord.t;
    EXPECT_DOUBLE_EQ(m(i).coord.vec[4], t * c_magic);
    const double x = (t / tlength + 0.5) * 100;
    ASSERT_GE(x, 1.0);
    ASSERT_LT(x, 100.0);
    const int k = static_cast<int>(x);
    const double f_k = q5::bruxw_integral[static_cast<std::size_t>(k - 1)];
    const double f_next = q5::bruxw_integral[static_cast<std::size_t>(k)];
    EXPECT_NEAR(f_k + (x - k) * (f_next - f_k), u[static_cast<std::size_t>(i - 1)], 1e-12) << i;
  }
}

// Samples 0..3 ns with amplitudes 1, 3, 3, 1: integrals 1/8, 1/2, 7/8, 1,
// the peak at sample 2, width 3 ns.
TEST_F(ArrivalTimes, MeasuredPulseFromFourSamples) {
  write_pulse("pulseshape_2_12543_mod.dat",
              "# trace of a test pulse\n0 1\n1 3 99\n\n2 3\n   trace 7 7\n3 1\n");
  const int n = 400;
  const std::vector<double> u = uniforms(31, n);
  const double sentinel = 42;
  int below = 0;
  for (int i = 0; i < n; ++i) {
    double t = sentinel;
    q5::muon_pulse_shape(3, t);
    const double ui = u[static_cast<std::size_t>(i)];
    double x = 0;
    if (ui < 0.125) {  // the first sample's share, on the first quarter of the span
      x = ui / 0.125;
      ++below;
    } else if (ui < 0.5) {
      x = 1 + (ui - 0.125) / 0.375;
    } else if (ui < 0.875) {
      x = 2 + (ui - 0.5) / 0.375;
    } else {
      x = 3 + (ui - 0.875) / 0.125;
    }
    EXPECT_NEAR(t, (x / 4 - 0.5) * 3 * ns_single, 1e-22) << ui;
  }
  EXPECT_GT(below, 0);

  std::ifstream in(dir_ / "muon_pulse_shape.dat");
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0].substr(0, 42), "# pulse_shapes/pulseshape_2_12543_mod.dat ");
  EXPECT_EQ(lines[0].size(), 2u + 95u + 10u + 1u + 12u);
  EXPECT_EQ(lines[0].substr(lines[0].size() - 23), " center = " + std::string(12, ' ') + "2");
  EXPECT_EQ(lines[2], "  1.0000E+00  3.0000E+00  5.0000E-01");
  EXPECT_EQ(lines[4], "  3.0000E+00  1.0000E+00  1.0000E+00");

  // The same type draws from the loaded profile; another type reads its file.
  std::filesystem::remove("pulse_shapes/pulseshape_2_12543_mod.dat");
  double t = sentinel;
  sim_utils::ran_seed_put(5);
  for (int i = 0; i < 20 && t == sentinel; ++i) q5::muon_pulse_shape(3, t);
  EXPECT_NE(t, sentinel);
  write_pulse("avgBeamPulsePDF.txt", "0 0\n10 5\n");
  q5::muon_pulse_shape(10, t);
  in = std::ifstream(dir_ / "muon_pulse_shape.dat");
  std::string head;
  std::getline(in, head);
  EXPECT_EQ(head.substr(0, 35), "# pulse_shapes/avgBeamPulsePDF.txt ");
}

// A pulse of one intensity over the file's span, of 9,999 samples and of
// the 10,000 that fill the table: the same rule of baseline for both (the
// lowest sample rounded down, or 0 when none is below), so the integral climbs by 1/n a
// sample to 1 and every muon gets a time within the span.
// Each sample's share of the muons lies on its own N-th of the file's span
// W, from -W/2 to W/2, wherever the peak is: the last sample highest (two
// samples 1, 10 at 0 and 100 ns: 1/11 of the muons in (-50, 0) ns, 10/11 in
// (0, 50) ns; four 1, 1, 1, 10: 10/13 in the last quarter, (25, 50) ns). A
// negative lowest sample is its own baseline rounded down (-3.7 counts from
// -4), so no share is negative: samples -3.7, 0, 10 weigh 0.3, 4, 14.
TEST_F(ArrivalTimes, PulseSharesLieOnTheirPartsOfTheSpan) {
  struct pulse_case {
    std::string samples;
    std::vector<double> weights;
    double span;
  };
  const pulse_case cases[] = {{"0 1\n100 10\n", {1, 10}, 100},
                              {"0 1\n33.3 1\n66.7 1\n100 10\n", {1, 1, 1, 10}, 100},
                              {"0 -3.7\n5 0\n10 10\n", {0.3, 4, 14}, 10}};
  for (const pulse_case& c : cases) {
    SCOPED_TRACE(c.samples);
    q5::reset_muon_pulse_shape();
    write_pulse("avgBeamPulsePDF.txt", c.samples);
    const int n_parts = static_cast<int>(c.weights.size());
    double total = 0;
    for (double w : c.weights) total += w;
    const int n = 4000;
    muon_array m = ensemble(n);
    std::string tdistr = "K604-P10";
    sim_utils::ran_seed_put(3);
    ASSERT_TRUE(q5::generate_time_long_dist(tdistr, m, n, 0, 0));
    std::vector<int> in_part(c.weights.size(), 0);
    for (int i = 1; i <= n; ++i) {
      const double t = m(i).coord.t / ns_single;
      ASSERT_GE(t, -c.span / 2 * (1 + 1e-6));
      ASSERT_LE(t, c.span / 2 * (1 + 1e-6));
      const int part = std::min(n_parts - 1, static_cast<int>((t / c.span + 0.5) * n_parts));
      ++in_part[static_cast<std::size_t>(part)];
    }
    for (int k = 0; k < n_parts; ++k) {
      const double p = c.weights[static_cast<std::size_t>(k)] / total;
      EXPECT_NEAR(in_part[static_cast<std::size_t>(k)], n * p, 5 * std::sqrt(n * p * (1 - p)) + 1) << "part " << k;
    }
    // The file's cumulative shares: the first is the first sample's.
    std::ifstream in(dir_ / "muon_pulse_shape.dat");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), c.weights.size() + 1);
    EXPECT_NEAR(std::stod(lines[1].substr(24)), c.weights[0] / total, 1e-4);
  }
}

TEST_F(ArrivalTimes, AFlatPulseFillingTheTableIntegratesAsAShorterOne) {
  for (const int samples : {9999, 10000}) {
    q5::reset_muon_pulse_shape();
    std::string text;
    for (int k = 0; k < samples; ++k) text += std::to_string(k) + " 5\n";
    write_pulse("avgBeamPulsePDF.txt", text);
    const int n = 200;
    muon_array m = ensemble(n);
    std::string tdistr = "K604-P10";
    sim_utils::ran_seed_put(11);
    ASSERT_TRUE(q5::generate_time_long_dist(tdistr, m, n, 0, 0)) << samples;
    const double half_span = 0.5 * (samples - 1) * ns_single;
    for (int i = 1; i <= n; ++i) {
      ASSERT_TRUE(std::isfinite(m(i).coord.t)) << samples << " muon " << i;
      EXPECT_LE(std::abs(m(i).coord.t), half_span) << samples << " muon " << i;
    }
    std::ifstream in(dir_ / "muon_pulse_shape.dat");
    std::vector<std::string> lines;
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(samples) + 1) << samples;
    EXPECT_NEAR(std::stod(lines[1].substr(24)), 1.0 / samples, 1e-4 / samples) << samples;
    EXPECT_EQ(lines.back().substr(24), "  1.0000E+00") << samples;
  }
}

TEST_F(ArrivalTimes, MeasuredPulseTypeFromTdistr) {
  write_pulse("avgBeamPulsePDF.txt", "0 1\n1 1\n2 1\n");
  const int n = 50;
  muon_array m = ensemble(n);
  std::string tdistr = "k604-p10";
  sim_utils::ran_seed_put(3);
  ASSERT_TRUE(q5::generate_time_long_dist(tdistr, m, n, 0, 0));
  EXPECT_EQ(tdistr, "K604-P10");
  // Integrals 1/3, 2/3, 1, width 2 ns: times in [-1, 1) ns.
  for (int i = 1; i <= n; ++i) {
    EXPECT_GE(m(i).coord.t, -0.5 * 2 * ns_single - 1e-22);
    EXPECT_LT(m(i).coord.t, 0.5 * 2 * ns_single);
    EXPECT_DOUBLE_EQ(m(i).coord.vec[4], m(i).coord.t * c_magic);
  }
}

TEST_F(ArrivalTimes, GaussianPredecessorAndFlatPulses) {
  const int n = 5000;
  const double tlength = 5e-8, tsigma = 4e-8;
  for (const std::string name : {"gaus", "K317", "flat"}) {
    muon_array m = ensemble(n);
    std::string tdistr = name;
    sim_utils::ran_seed_put(11);
    ASSERT_TRUE(q5::generate_time_long_dist(tdistr, m, n, tlength, tsigma));
    double sum2 = 0;
    for (int i = 1; i <= n; ++i) {
      const double t = m(i).coord.t;
      sum2 += t * t;
      EXPECT_DOUBLE_EQ(m(i).coord.vec[4], t * c_magic);
      if (name != "K317") {
        EXPECT_LE(std::abs(t), 0.5 * tlength) << name;
      }
    }
    const double rms = std::sqrt(sum2 / n);
    if (name == "K317") {
      EXPECT_NEAR(rms, 2.5e-8, 0.05 * 2.5e-8);  // 25 ns, whatever TLENGTH
    } else if (name == "flat") {
      EXPECT_NEAR(rms, tlength / std::sqrt(12.0), 0.04 * tlength / std::sqrt(12.0));
    } else {
      EXPECT_LT(rms, tsigma);  // tails cut at TLENGTH/2
    }
  }
}

struct refusal_case {
  std::string tdistr;
  double tlength;
  std::string pulse_file;  // written into pulse_shapes/ when not empty
  std::string message;
};

TEST_F(ArrivalTimes, RefusesBadSettingsNamingThem) {
  const std::vector<refusal_case> cases = {
      {"K604-P0", 1e-7, "", "TDISTR = K604-P0: the pulse type lies in 1 to 10"},
      {"K604-P11", 1e-7, "", "TDISTR = K604-P11: the pulse type lies in 1 to 10"},
      {"K604-P123", 1e-7, "", "TDISTR = K604-P123: K604-P takes a pulse type of 1 or 2 digits"},
      {"K604-Px", 1e-7, "", "cannot read the pulse type of TDISTR = K604-PX"},
      {"K604-P4", 1e-7, "", "pulse_shapes/pulseshape_3_12543_mod.dat: cannot open the muon pulse shape file: does not exist"},
      {"K604-P5", 1e-7, "pulseshape_4_12543_mod.dat", "pulse_shapes/pulseshape_4_12543_mod.dat: it holds no sample"},
      {"GAUS", 0, "", "GAUS needs TLENGTH > 0"},
      {"GAUS", -1e-7, "", "GAUS needs TLENGTH > 0"},
      // A window that keeps about 1e-22 of the draws: the redraw gives up.
      {"GAUS", 1e-30, "", "no time within TLENGTH/2 after"},
  };
  for (const refusal_case& c : cases) {
    q5::reset_muon_pulse_shape();
    if (!c.pulse_file.empty()) write_pulse(c.pulse_file, "# only a comment\n\n");
    muon_array m = ensemble(3);
    std::string tdistr = c.tdistr;
    // The generator's grid holds a draw of exactly 0 about once in 1e8, which
    // any window accepts: a fixed seed keeps the give-up path in reach.
    sim_utils::ran_seed_put(5);
    testing::internal::CaptureStdout();
    const bool ok = q5::generate_time_long_dist(tdistr, m, 3, c.tlength, 1e-8);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << c.tdistr;
    EXPECT_NE(out.find(c.message), std::string::npos) << c.tdistr << "\n" << out;
  }
}

TEST_F(ArrivalTimes, GaussianWithoutSpreadAcceptsZeroLength) {
  muon_array m = ensemble(4);
  std::string tdistr = "GAUS";
  ASSERT_TRUE(q5::generate_time_long_dist(tdistr, m, 4, 0, 0));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(m(i).coord.t, 0);
}

// A sample line holds 120 characters: a longer one is refused naming the
// file and the line, never cut (a cut "35" at 120 would read as 3).
TEST_F(ArrivalTimes, ASampleLineIsReadWholeOrRefused) {
  struct row {
    std::size_t length;
    bool refused;
  };
  for (const row r : {row{119, false}, row{120, false}, row{121, true}, row{1030, true}}) {
    q5::reset_muon_pulse_shape();
    write_pulse("pulseshape_2_12543_mod.dat", "0 1\n1" + std::string(r.length - 3, ' ') + "35\n2 1\n");
    sim_utils::ran_seed_put(7);
    double t = 42;
    for (int i = 0; i < 20 && t == 42; ++i) q5::muon_pulse_shape(3, t);
    const std::string said = record_io::last_output_record();
    EXPECT_EQ(t == 42, r.refused) << r.length << ": " << said;
    EXPECT_EQ(said.find("pulse_shapes/pulseshape_2_12543_mod.dat\", line 2: the line has " +
                        std::to_string(r.length) + " characters, more than the 120 it may hold") != std::string::npos,
              r.refused)
        << said;
    if (!r.refused) {
      std::ifstream in(dir_ / "muon_pulse_shape.dat");
      std::vector<std::string> lines;
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      ASSERT_EQ(lines.size(), 4u);
      EXPECT_EQ(lines[2].substr(0, 24), "  1.0000E+00  3.5000E+01");
    }
  }
}

TEST_F(ArrivalTimes, StopEndsTheRunWithFailure) {
  sim_utils::global_com.stop_on_error = true;
  EXPECT_EXIT(
      {
        muon_array m = ensemble(2);
        std::string tdistr = "K604-P11";
        q5::generate_time_long_dist(tdistr, m, 2, 1e-7, 0);
        std::exit(0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "");
}

}  // namespace
