// The guard on the numbers of a result line, the beam parameters of a plane
// without emittance (the one non-number a result file may hold), and the
// checks of the values a scan pass sets.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/beam/decay_records.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/moments_state.hpp"
#include "q-5/code/record/finite_results.hpp"
#include "q-5/code/results/lost_muon_files.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "q-5/code/run/run_driver.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;
using record_io::item;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

class FiniteResults : public test_support::MessageCapture {};

TEST_F(FiniteResults, AFiniteLinePassesAndEveryKindOfNonNumberIsNamedByItsQuantity) {
  constexpr std::string_view names[] = {"turn", "label", "x", "amplitude"};
  const item finite[] = {3, std::string_view("NaN"), 1e300, std::complex<double>(1, -1)};
  EXPECT_TRUE(result_line_finite("test", "a.dat", finite, names));
  EXPECT_TRUE(lines().empty());

  struct row {
    item bad;
    std::size_t at;
    std::string message;
  };
  const std::vector<row> rows = {
      {nan, 2, "a.dat: x is not finite (NaN): the run stops rather than write it"},
      {-inf, 2, "a.dat: x is not finite (-Inf"},
      {std::complex<double>(0, inf), 3, "a.dat: amplitude is not finite"},
      {std::complex<double>(nan, 0), 3, "a.dat: amplitude is not finite"},
  };
  for (const row& r : rows) {
    sim_utils::out_io_buffer_reset();
    item items[] = {3, std::string_view("x"), 0.5, std::complex<double>(0, 0)};
    items[r.at] = r.bad;
    EXPECT_FALSE(result_line_finite("test", "a.dat", items, names));
    EXPECT_NE(captured().find(r.message), std::string::npos) << captured();
  }
  // Without a name the column is named; an exempt item is not checked.
  sim_utils::out_io_buffer_reset();
  const item three[] = {1.0, nan, inf};
  EXPECT_FALSE(result_line_finite("test", "b.dat", three));
  EXPECT_NE(captured().find("b.dat: column 2 is not finite"), std::string::npos) << captured();
  const bool exempt[] = {false, true, true};
  EXPECT_TRUE(result_line_finite("test", "b.dat", three, {}, exempt));
}

std::vector<std::string> refused;
void note_refusal(const std::string& message) { refused.push_back(message); }

// The guard of the unit layer, which the writers of the run pass through.
TEST_F(FiniteResults, StandardOutputIsNoResultFileAndAResultUnitIsNamedByItsPath) {
  refused.clear();
  const record_io::io_failure_handler old = record_io::set_io_failure_handler(note_refusal);
  const record_io::compiled_format f("(g0)");
  const item bad[] = {nan};
  testing::internal::CaptureStdout();
  EXPECT_EQ(record_io::write_formatted(record_io::stdout_unit, f, bad), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "NaN\n");
  const fs::path p = test_support::test_temp_dir() / "guarded.dat";
  const int lun = 57;
  ASSERT_EQ(record_io::open_unit(lun, p.string(), {.result = true}), 0);
  EXPECT_GT(record_io::write_formatted(lun, f, bad), 0);
  record_io::close_unit(lun);
  record_io::set_io_failure_handler(old);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].find("guarded.dat: column 1 is not finite (NaN)"), std::string::npos) << refused[0];
  EXPECT_EQ(fs::file_size(p), 0u);
}

// Every kind of result writer hands its numbers to the unit layer, whose
// guard stops the run (through the run's handler) naming the file and the
// quantity: no writer checks them itself.
TEST(FiniteResultsDeath, ANonNumberBoundForAnyResultFileStopsTheRunNamingFileAndQuantity) {
  struct row {
    const char* kind;
    void (*write)();
    const char* message;  // a regular expression
  };
  const row rows[] = {
      {"formatted records",
       [] {
         rf_quad[1].amp_h = nan;
         write_rfquad();
       },
       "rfquad\\.dat: x is not finite \\(NaN\\): the run stops rather than write it"},
      {"run log",
       [] {
         kesp::lat_struct lat;
         lat.a.tune = inf;
         write_log(lat, 1, 1);
       },
       "log\\.dat: horizontal tune is not finite \\(Inf\\)"},
      {"phase space",
       [] {
         muon_array m;
         allocate_muons(m, 1, 2);
         m(1).coord.state = 1;
         m(2).coord.state = 1;
         m(2).coord.vec[2] = nan;
         int count = 0;
         write_phase_space(2, m, "Here", count, 1);
       },
       "Here_phase_space\\.dat: y is not finite \\(NaN\\)"},
      {"decay",
       [] {
         kesp::coord_struct positron, orbit;
         positron.vec[1] = -inf;
         lun_muon_decay = 0;  // a file of its own, whatever earlier tests left
         decay_info(0.5, 1, positron, orbit);
       },
       "muon_decay\\.dat: e_px is not finite \\(-Inf\\)"},
  };
  const std::string dir = test_support::test_temp_dir().string();
  for (const row& r : rows) {
    EXPECT_EXIT(
        {
          dup2(2, 1);
          directory = dir;
          sim_utils::global_com.stop_on_error = true;
          record_io::set_io_failure_handler(stop_on_file_failure);
          r.write();
          std::exit(0);  // not stopped
        },
        ::testing::ExitedWithCode(EXIT_FAILURE), r.message)
        << r.kind;
  }
}

TEST(FiniteResultsDeath, ANonNumberEndsTheRunWithFailureStatus) {
  EXPECT_EXIT(
      {
        sim_utils::global_com.stop_on_error = true;
        const item bad[] = {inf};
        result_line_finite("test", "c.dat", bad);
      },
      ::testing::ExitedWithCode(EXIT_FAILURE), "");
}

// The edge case of the beam parameters: two muons at (x, px) = (+-1e-3, 0)
// have sigma(1,1) = 1e-6 and no horizontal emittance. The plane is written
// with emittance 0 and NaN beta, alpha and gamma, and a warning; the other
// plane (y = +-1e-3, py = +-1e-4 uncorrelated over four muons) is whole:
// eps_y = sqrt(5e-7 x 5e-9) = 5e-8, beta_y = 10 m.
class ZeroEmittance : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_dir_ = directory;
    directory = test_support::test_temp_dir().string();
    reset_beam_params_files();
  }
  void TearDown() override {
    reset_beam_params_files();
    directory = saved_dir_;
    MessageCapture::TearDown();
  }
  static std::vector<std::string> file_lines(const std::string& name) {
    std::vector<std::string> v;
    std::ifstream in(result_file_path(name));
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }
  static std::vector<double> words(const std::string& line) {
    std::vector<double> v;
    std::istringstream in(line);
    for (std::string w; in >> w;) v.push_back(std::strtod(w.c_str(), nullptr));
    return v;
  }
  static muon_array muons() {
    const std::vector<std::array<double, 6>> v = {{1e-3, 0, 1e-3, 0, 0, 0},
                                                  {-1e-3, 0, -1e-3, 0, 0, 0},
                                                  {1e-3, 0, 0, 1e-4, 0, 0},
                                                  {-1e-3, 0, 0, -1e-4, 0, 0}};
    muon_array m;
    allocate_muons(m, 1, 4);
    for (int k = 1; k <= 4; ++k) {
      m(k).coord.vec = v[static_cast<std::size_t>(k - 1)];
      m(k).coord.state = 1;
    }
    return m;
  }
  std::string saved_dir_;
};

TEST_F(ZeroEmittance, APlaneWithoutEmittanceHasNaNTwissFunctionsAndAWarning) {
  testing::internal::CaptureStdout();
  compute_beam_params(muons(), 1, std::string_view("Here"));
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> l = file_lines("BeamParamsInjectionLine.dat");
  ASSERT_EQ(l.size(), 11u);
  const std::vector<double> x = words(l[7].substr(4));
  const std::vector<double> y = words(l[8].substr(4));
  ASSERT_EQ(x.size(), 7u);
  ASSERT_EQ(y.size(), 7u);
  EXPECT_EQ(x[0], 0);
  EXPECT_EQ(x[1], 0);
  for (int k = 2; k <= 4; ++k) EXPECT_TRUE(std::isnan(x[k])) << k;
  EXPECT_EQ(x[5], 0);  // no momentum spread: no dispersion
  EXPECT_EQ(x[6], 0);
  EXPECT_NEAR(y[0], 5e-8, 1e-20);
  EXPECT_NEAR(y[2], 10, 1e-9);
  EXPECT_NEAR(y[3], 0, 1e-12);
  EXPECT_NEAR(y[4], 0.1, 1e-11);
  EXPECT_NE(captured().find("the horizontal plane has zero emittance at Here: it has no Twiss functions, so its "
                            "beta, alpha and gamma are written as NaN"),
            std::string::npos)
      << captured();
  EXPECT_EQ(captured().find("vertical"), std::string::npos) << captured();

  // The ring files: beta x NaN, warned once a run.
  sim_utils::out_io_buffer_reset();
  compute_beam_params(muons(), -4);
  compute_beam_params(muons(), -5);
  const std::vector<std::string> r = file_lines("params_in_ring_180.dat");
  ASSERT_EQ(r.size(), 3u);
  const std::vector<double> t4 = words(r[1]);
  ASSERT_EQ(t4.size(), 6u);
  EXPECT_EQ(t4[1], 0);
  EXPECT_TRUE(std::isnan(t4[4]));
  EXPECT_EQ(lines().size(), 2u) << captured();  // one warning: a header and its line
}

// A dispersive plane whose betatron share lies within the rounding of its
// moments (x = 8 m x pz, off by a few 1e-18 m, below the spacing of the
// doubles near 8e-3): what is left is rounding, and the plane is taken as
// having no emittance, not given Twiss functions made of rounding.
TEST_F(ZeroEmittance, ABetatronShareLostInRoundingIsNoEmittance) {
  const std::array<double, 4> pz = {1e-3, -1e-3, 2e-3, -2e-3}, dx = {4e-18, -1e-18, 1e-18, 0};
  muon_array m;
  allocate_muons(m, 1, 4);
  for (int k = 1; k <= 4; ++k) {
    const auto i = static_cast<std::size_t>(k - 1);
    m(k).coord.vec = {8 * pz[i] + dx[i], k % 2 == 0 ? -1e-4 : 1e-4, 1e-3 * (k - 2.5), 1e-4 * (k % 3), 0, pz[i]};
    m(k).coord.state = 1;
  }
  testing::internal::CaptureStdout();
  compute_beam_params(m, 1, std::string_view("Here"));
  testing::internal::GetCapturedStdout();
  const std::vector<std::string> l = file_lines("BeamParamsInjectionLine.dat");
  ASSERT_EQ(l.size(), 11u);
  const std::vector<double> x = words(l[7].substr(4));
  ASSERT_EQ(x.size(), 7u);
  EXPECT_EQ(x[0], 0);
  for (int k = 2; k <= 4; ++k) EXPECT_TRUE(std::isnan(x[k])) << k << ": " << x[k];
  EXPECT_NEAR(x[5], 8, 1e-9);  // the dispersion is measured all the same
  EXPECT_NE(captured().find("the horizontal plane has zero emittance at Here"), std::string::npos) << captured();
}

TEST_F(ZeroEmittance, OtherNonNumbersOfTheEnsembleStopBeforeTheFileIsWritten) {
  muon_array m = muons();
  m(1).coord.vec[5] = inf;  // a momentum that is no number
  testing::internal::CaptureStdout();
  compute_beam_params(m, 1, std::string_view("There"));
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(result_file_path("BeamParamsInjectionLine.dat")));
  EXPECT_NE(captured().find("BeamParamsInjectionLine.dat: x "), std::string::npos) << captured();
  EXPECT_NE(captured().find("is not finite"), std::string::npos) << captured();
}

// The values of a scan pass go through the checks of the values read, ranges
// included, and a fault names the pass.
class ScanPass : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = current_shared_items();
    last_input_file = test_support::test_temp_dir() / "no_such_input.dat";
  }
  void TearDown() override {
    store_shared_items(saved_);
    last_input_file = std::string(input_file_name);
    MessageCapture::TearDown();
  }
  static run_input_struct scan(int id) {
    run_input_struct in;
    in.loop = true;
    in.vparam_id = id;
    in.twiss.betax = 7.6;
    in.twiss.betay = 19.2;
    in.twiss_ref = "end";
    return in;
  }
  run_shared_items saved_;
};

TEST_F(ScanPass, ValuesThatCannotBeComputedAreRefusedNamingThePassAndTheItem) {
  run_input_struct in = scan(2);
  in.twiss.betay = 0;
  EXPECT_FALSE(check_scan_pass(in, 1, 0));
  EXPECT_NE(captured().find("no_such_input.dat: VPARAM_MIN: scan pass 1 (VPARAM_ID = 2, value 0.000E+00): TWISS%BETAY: "
                            "0: with TWISS%BETAX given, the vertical beta cannot be 0"),
            std::string::npos)
      << captured();

  sim_utils::out_io_buffer_reset();
  in = scan(4);
  in.kicker_params.kicker_field[2] = inf;
  EXPECT_FALSE(check_scan_pass(in, 3, 1e308));
  EXPECT_NE(captured().find("VPARAM_MAX: scan pass 3 (VPARAM_ID = 4, value 1.000E+308): KICKER_PARAMS%KICKER_FIELD(2): "
                            "an infinity is no value"),
            std::string::npos)
      << captured();

  sim_utils::out_io_buffer_reset();
  in = scan(11);
  in.initial_offsets.pzmean = -1;
  EXPECT_FALSE(check_scan_pass(in, 2, -1));
  EXPECT_NE(captured().find("VPARAM_MAX: scan pass 2 (VPARAM_ID = 11, value -1.000E+00): INITIAL_OFFSETS%PZMEAN: "
                            "-1.000E+00: a momentum offset of -1 or less leaves no momentum"),
            std::string::npos)
      << captured();

  sim_utils::out_io_buffer_reset();
  in = scan(10);
  run_shared_items s = current_shared_items();
  s.inflector_field = nan;
  store_shared_items(s);
  EXPECT_FALSE(check_scan_pass(in, 1, nan));
  EXPECT_NE(captured().find("VPARAM_MIN: scan pass 1 (VPARAM_ID = 10, value NaN): INFLECTOR_FIELD: "),
            std::string::npos)
      << captured();
}

// A value warned of when typed is warned of in a pass, which runs; what the
// configuration gives a meaning to passes silently.
TEST_F(ScanPass, ValuesOutsideThePlausibleRangesOfTypedValuesAreWarnedOfInAPass) {
  run_input_struct in = scan(1);
  EXPECT_TRUE(check_scan_pass(in, 1, 1e-20));
  EXPECT_EQ(captured().rfind("[WARNING] validate_input_dat:", 0), 0U) << captured();
  EXPECT_NE(captured().find("VPARAM_MIN: scan pass 1 (VPARAM_ID = 1, value 1.000E-20): TWISS%BETAX: 1.000E-20: a "
                            "beta lies in [1E-06, 1E+06] m"),
            std::string::npos)
      << captured();
  sim_utils::out_io_buffer_reset();
  in = scan(4);
  for (int k = 1; k <= 3; ++k) in.kicker_params.kicker_field[k] = 1e-3;  // 10 G, scaled to 1000 T
  EXPECT_TRUE(check_scan_pass(in, 7, 1e6));
  EXPECT_EQ(captured().rfind("[WARNING] validate_input_dat:", 0), 0U) << captured();
  EXPECT_NE(captured().find("VPARAM_MAX: scan pass 7 (VPARAM_ID = 4, value 1.000E+06): KICKER_PARAMS%KICKER_FIELD(3): "
                            "1.000E+03: a peak field lies in [-10, 10] T"),
            std::string::npos)
      << captured();
  sim_utils::out_io_buffer_reset();
  in = scan(3);
  in.twiss.betax = 0;  // the lattice's Twiss functions
  in.twiss.betay = 0;
  EXPECT_TRUE(check_scan_pass(in, 1, 0));
  EXPECT_TRUE(lines().empty()) << captured();
}

}  // namespace
