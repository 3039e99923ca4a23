#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <string>

#include <filesystem>
#include <fstream>
#include <vector>

#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "q-5/code/ring/field_map_2d.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/support/child_or_skip.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

// Custom attributes the ring model reads, defined once for Sbends.
void define_ring_attributes() {
  for (const char* n : {"KICKER_ID", "DTRISE_AND_FALL", "KICK_WIDTH", "KICKER_FIELD", "X_ANGLE", "FIELD_INDEX"}) {
    if (kesp::attribute_index2(kesp::sbend, n, nullptr, false) > 0) continue;
    bool err = true;
    kesp::set_custom_attribute_name(std::string("SBEND::") + n, err);
    ASSERT_FALSE(err) << n;
  }
}

void set(kesp::ele_struct& ele, const char* name, double v) {
  bool err = true;
  kesp::set_ele_real_attribute(ele, name, v, err);
  ASSERT_FALSE(err) << name;
}

class KickerFields : public ::testing::Test {
protected:
  void SetUp() override {
    define_ring_attributes();
    q5::kicker_state = {};
    saved_plates = q5::kickerplates;
    saved_circuit = q5::kickercircuit;
    saved_type = q5::kickerfieldtype;
    saved_tstart = q5::kicker_tstart;
    saved_radial = q5::b_radial;
    ele.name = "KICKER1";
    ele.key = kesp::sbend;
    set(ele, "B_FIELD", 1.45);
    set(ele, "KICKER_ID", 1.7);  // integer part numbers the kicker
    set(ele, "KICKER_FIELD", 0.02);
    set(ele, "DTRISE_AND_FALL", 50e-9);
    set(ele, "KICK_WIDTH", 100e-9);
    q5::kickerplates = 1;
    q5::kickerfieldtype = 1;
    q5::b_radial = 0;
  }
  void TearDown() override {
    q5::kickerplates = saved_plates;
    q5::kickercircuit = saved_circuit;
    q5::kickerfieldtype = saved_type;
    q5::kicker_tstart = saved_tstart;
    q5::b_radial = saved_radial;
    q5::kicker_state = {};
  }
  // Amplitude seen through the uniform-plate field: B_y = B_FIELD - e K.
  double amplitude_via_field(double t) {
    kesp::em_field_struct f;
    q5::fields(ele, 0.0, 0.0, 0.0, t, f);
    return (1.45 - f.B[1]) / 0.02;
  }
  kesp::ele_struct ele;
  int saved_plates, saved_circuit, saved_type;
  std::array<double, 5> saved_tstart;
  double saved_radial;
};

TEST_F(KickerFields, Circuit317PeaksAtOneAndReturnsToZero) {
  q5::kickercircuit = 317;
  const double t0 = 1e-6;
  q5::kicker_tstart[1] = t0;
  const double omega = q5::k317_omega, tau = q5::k317_tau;
  EXPECT_NEAR(amplitude_via_field(t0 + std::atan(omega * tau) / omega), 1.0, 1e-6);
  EXPECT_NEAR(amplitude_via_field(t0 + 1.5556990e-7), 1.0, 1e-6);
  EXPECT_EQ(amplitude_via_field(t0 + std::numbers::pi / omega), 0.0);  // below the threshold: no field at all
  EXPECT_EQ(amplitude_via_field(t0), 0.0);
}

TEST_F(KickerFields, Circuit604EdgesSitWhereTheSteepnessPutsThem) {
  q5::kickercircuit = 604;
  const double t0 = 2e-7, w = 50e-9, W = 100e-9;
  q5::kicker_tstart[1] = t0;
  const struct {
    double t, e;
  } cases[] = {{t0, 0.025}, {t0 + w / 2, 0.5}, {t0 + w, 0.975}, {t0 + W + 1.5 * w, 0.5}, {t0 + W / 2 + w, 0.5 * (1 + std::tanh(3 * std::atanh(0.95)))}};  // where the branches meet
  for (const auto& c : cases) EXPECT_NEAR(q5::kicker_pulse_amplitude(ele, c.t), c.e, 1e-6) << c.t;
  EXPECT_NEAR(amplitude_via_field(t0 + w / 2), 0.5, 1e-6);
}

TEST_F(KickerFields, StartTimeFollowsThePosition) {
  q5::kickercircuit = 604;
  q5::kicker_tstart = {0, -1, -1, -1, -1};
  ele.s = 100.0;
  EXPECT_NEAR(q5::kicker_start_time(ele, 1), 2.3082142e-7, 1e-14);
  // kicker 2 has no position offset
  EXPECT_NEAR(q5::kicker_start_time(ele, 2), 100.0 / 299617841.9075818 - 100e-9, 1e-15);
  q5::kickercircuit = 20150507;
  EXPECT_EQ(q5::kicker_start_time(ele, 4), 0.0);
  EXPECT_EQ(q5::kicker_start_time(ele, 5), 0.0);
}

TEST_F(KickerFields, Circuit1IsASquarePulseOpenAtBothEnds) {
  q5::kickercircuit = 1;
  q5::kicker_tstart[1] = 0.0;
  const struct {
    double t, e;
  } cases[] = {{0.0, 0.0}, {1e-9, 1.0}, {99e-9, 1.0}, {100e-9, 0.0}, {-1e-9, 0.0}};
  for (const auto& c : cases) EXPECT_EQ(q5::kicker_pulse_amplitude(ele, c.t), c.e) << c.t;
}

TEST_F(KickerFields, AnalyticPlatesAreAPowerSeriesInsideThePlates) {
  q5::initializekickermultipolecoeffs(q5::kmc);
  const double K = 0.03;
  for (int plates : {317, 604}) {
    q5::kickerplates = plates;
    const int row = plates == 317 ? 1 : 2;
    const double r_ref = plates == 317 ? 0.045f : 0.04f;
    const double r_max = plates == 317 ? 0.049 : 0.0449;
    for (double r : {0.0, 0.012, 0.03, r_max})
      for (double th : {0.3, 1.9, -2.4}) {
        const double x = r * std::cos(th), y = r * std::sin(th);
        std::complex<double> sum = 0, z = {x / r_ref, y / r_ref}, zj = 1;
        for (int j = 0; j <= 24; ++j, zj *= z) sum += q5::kmc(row, j) * zj;
        const auto bk = q5::kicker_analytic_field(x, y, K);
        EXPECT_NEAR(bk[1], -K * sum.real(), 1e-12) << plates;  // B_y
        EXPECT_NEAR(bk[0], -K * sum.imag(), 1e-12) << plates;  // B_x
        // div and curl by central differences
        const double h = 1e-6;
        auto f = [&](double dx, double dy) { return q5::kicker_analytic_field(x + dx, y + dy, K); };
        const double div = (f(h, 0)[0] - f(-h, 0)[0] + f(0, h)[1] - f(0, -h)[1]) / (2 * h);
        const double curl = (f(h, 0)[1] - f(-h, 0)[1] - f(0, h)[0] + f(0, -h)[0]) / (2 * h);
        EXPECT_LT(std::abs(div), 1e-6 * K / r_ref);
        EXPECT_LT(std::abs(curl), 1e-6 * K / r_ref);
      }
  }
  q5::kickerplates = 317;
  EXPECT_NEAR(q5::kicker_analytic_field(0, 0, K)[1] / K, -1.00011, 1e-6);
}

TEST_F(KickerFields, FocusElementIsElectricAbove100AndMagneticOtherwise) {
  ele.name = "FOCUS_ELE";
  set(ele, "KICK_WIDTH", 0.0);
  set(ele, "X_ANGLE", 0.0);
  set(ele, "FIELD_INDEX", 24000);
  kesp::em_field_struct f;
  q5::focus_ele(ele, 0.01, 0.0, 0.0, f);
  EXPECT_NEAR(f.E[0], -191999.986, 1e-3);  // -2 V x / r0^2
  EXPECT_EQ(f.E[1], 0.0);
  q5::focus_ele(ele, 0.003, -0.002, 0.0, f);
  EXPECT_DOUBLE_EQ(f.E[1] / f.E[0], 0.002 / 0.003);  // E = g (-x, y): div = curl = 0
  set(ele, "FIELD_INDEX", 100);                      // 100 is a gradient
  set(ele, "KICK_WIDTH", 2.0e6);
  set(ele, "X_ANGLE", 0.4);
  q5::focus_ele(ele, 0.003, -0.002, 1e-7, f);
  const double g = 100 * std::cos(0.2 + 0.4);
  EXPECT_EQ(f.E, (std::array<double, 3>{0, 0, 0}));
  EXPECT_DOUBLE_EQ(f.B[0], -0.002 * g);
  EXPECT_DOUBLE_EQ(f.B[1], 0.003 * g);
  // fields adds it to the uniform field
  q5::b_radial = 1e-4;
  kesp::em_field_struct total;
  q5::fields(ele, 0.003, -0.002, 0.0, 1e-7, total);
  EXPECT_DOUBLE_EQ(total.B[0], 1e-4 - 0.002 * g);
  EXPECT_DOUBLE_EQ(total.B[1], 1.45 + 0.003 * g);
}

TEST_F(KickerFields, MapModelScalesTheSplineOfTheMap) {
  // Map in cm of a shape linear in each coordinate, read on the first call.
  // the element description holds the name, cut at 72 characters
  const std::string path = ::testing::TempDir() + "q5_kicker_shape.map";
  {
    std::ofstream f(path);
    f << "3 4\n";
    for (double x : {-6.0, 0.0, 6.0})
      for (double y : {-3.0, -1.0, 1.0, 3.0}) f << x << ' ' << y << ' ' << 0.01 * x * y << ' ' << 1.0 + 0.02 * x << '\n';
  }
  ele.descrip = path;
  q5::kickerplates = 604;
  q5::kickerfieldtype = 2;
  q5::kickercircuit = 1;
  q5::kicker_tstart[1] = 0.0;
  q5::kicker = {};
  kesp::em_field_struct f;
  q5::fields(ele, 0.021, -0.013, 0.0, 50e-9, f);
  EXPECT_EQ(q5::kicker.nx, 3);
  EXPECT_NEAR(f.B[0], -0.02 * (0.01 * 2.1 * -1.3), 1e-14);
  EXPECT_NEAR(f.B[1], 1.45 - 0.02 * (1.0 + 0.02 * 2.1), 1e-14);
  q5::kicker = {};
}

TEST_F(KickerFields, MeasuredPulseIsInterpolatedAndNormalisedToItsPeak) {
  const std::string path = ::testing::TempDir() + "q5_pulse.dat";  // names are cut at 60 characters
  {
    std::ofstream f(path);
    // Comment lines, before the samples and among them, hold no sample.
    f << "# time heights\n0.0 0.0 0.0\n1.0 2.0 4.0\n2.0 4.0 2.0\n# fall\n3.0 0.0 0.0\n";
  }
  const std::string saved = q5::kickerpulsefile;
  q5::kickerpulsefile = path;
  q5::kickercircuit = 20150507;
  q5::kicker_tstart = {0, 0, 0, 0, 0};
  // t in units of 100 ns; kicker 1 peaks at 4 (sample 3), kicker 2 at 4 (sample 2)
  EXPECT_NEAR(q5::kicker_pulse_amplitude(ele, 0.5e-7), 0.25, 1e-12);
  EXPECT_NEAR(q5::kicker_pulse_amplitude(ele, 1.5e-7), 0.75, 1e-12);
  EXPECT_NEAR(q5::kicker_pulse_amplitude(ele, 2.5e-7), 0.5, 1e-12);  // across the comment line
  EXPECT_EQ(q5::kicker_pulse_amplitude(ele, 3.5e-7), 0.0);
  set(ele, "KICKER_ID", 2);
  EXPECT_NEAR(q5::kicker_pulse_amplitude(ele, 2.5e-7), 0.25, 1e-12);
  EXPECT_EQ(q5::kicker_state.npoints, 4);
  set(ele, "KICKER_ID", 3);
  const bool saved_stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  EXPECT_EQ(q5::kicker_pulse_amplitude(ele, 1.5e-7), 0.0);  // more kickers than pulse shapes
  sim_utils::global_com.stop_on_error = saved_stop;
  q5::kickerpulsefile = saved;
}

// A pulse file that gives no pulse is refused naming the file, and why: of
// no data line, a link to nothing, a blank name (the item is named).
TEST_F(KickerFields, APulseFileThatGivesNoPulseIsRefused) {
  const std::string dir = test_support::temp_path("");
  const std::string saved = q5::kickerpulsefile;
  const bool saved_stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  const sim_utils::output_mod_com_struct saved_com = sim_utils::out_io_com;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
  struct row {
    std::string name, text, said;
  };
  const std::vector<row> rows = {
      {"p_empty.dat", "",
       "KICKERPULSEFILE: \"p_empty.dat\": holds no pulse (no data line), and KICKERCIRCUIT = 20150507 reads the "
       "kickers' pulse from it"},
      {"p_comments.dat", "# time heights\n# none\n", "\"p_comments.dat\": holds no pulse (no data line)"},
      {"p_link.dat", "",
       "\"p_link.dat\": a symbolic link to \"gone.dat\", a name that does not exist"},
      {"", "", "KICKERPULSEFILE: \"\": names no file, and KICKERCIRCUIT = 20150507 reads the kickers' pulse from it"},
      {" None ", "",
       "KICKERPULSEFILE: \" None \": names no file, and KICKERCIRCUIT = 20150507 reads the kickers' pulse from it"},
  };
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(dir);  // names are cut at 60 characters
  std::filesystem::create_symlink("gone.dat", "p_link.dat");
  for (const row& r : rows) {
    if (r.name != "p_link.dat" && !r.name.empty()) std::ofstream(r.name) << r.text;
    sim_utils::out_io_buffer_reset();
    q5::kicker_state = {};
    q5::kickerpulsefile = r.name;
    q5::kickercircuit = 20150507;
    EXPECT_EQ(q5::kicker_pulse_amplitude(ele, 0.5e-7), 0.0) << r.name;
    std::string text;
    for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i) text += sim_utils::out_io_buffer_get_line(i) + "\n";
    EXPECT_NE(text.find(r.said), std::string::npos) << r.name << ":\n" << text;
  }
  // One the user may not read: the system's reason (root becomes another user).
  std::ofstream("p_locked.dat") << "0.0 1.0\n";
  std::filesystem::permissions("p_locked.dat", std::filesystem::perms::none);
  const std::string skip = child_or_skip::run([&]() -> std::string {
    if (std::string r = child_or_skip::drop_root(); !r.empty()) return r;
    sim_utils::out_io_buffer_reset();
    q5::kicker_state = {};
    q5::kickerpulsefile = "p_locked.dat";
    EXPECT_EQ(q5::kicker_pulse_amplitude(ele, 0.5e-7), 0.0);
    EXPECT_NE(sim_utils::out_io_buffer_get_line(sim_utils::out_io_buffer_num_lines())
                  .find("\"p_locked.dat\": cannot be read: Permission denied"),
              std::string::npos)
        << sim_utils::out_io_buffer_get_line(sim_utils::out_io_buffer_num_lines());
    return {};
  });
  std::filesystem::remove("p_link.dat");
  std::filesystem::current_path(cwd);
  sim_utils::out_io_com = saved_com;
  sim_utils::global_com.stop_on_error = saved_stop;
  q5::kickerpulsefile = saved;
  if (!skip.empty()) GTEST_SKIP() << skip;
}

// The check at start-up and the reader parse a pulse file alike: the reader
// refuses what the check refuses, in its words, and takes what it takes. A
// column of zero peak is refused only for the kicker that takes it.
TEST_F(KickerFields, TheReaderRefusesAPulseFileInTheWordsOfTheCheck) {
  const std::string saved = q5::kickerpulsefile;
  const bool saved_stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  const sim_utils::output_mod_com_struct saved_com = sim_utils::out_io_com;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
  const std::filesystem::path cwd = std::filesystem::current_path();
  std::filesystem::current_path(test_support::temp_path(""));
  struct row {
    std::string text;
    int kicker;  // the KICKER_ID of the element that reads it
    std::string fault;
  };
  const std::string zero_second = "# t k1 k2\n0.0 0.0 -1.0\n0.5 1.0 0.0\n";
  const std::vector<row> rows = {
      {"0.0 0.0\n0.5 1.0 x\n", 1, "line 2: field 3 is no number"},
      {"0.0 0.0\n\n", 1, "line 2: it holds 0 numbers, not a time and 1 to 4 heights"},
      {"0.0 1 1 1 1 1\n", 1, "line 1: it holds more than 5 numbers, a time and at most 4 heights"},
      {zero_second, 2, "holds a zero peak in field 3 (the pulse of kicker 2)"},
      {zero_second, 1, ""},
      {"0.0 0.0\n0.5 1.0\n1.0 0.0\n", 1, ""},
  };
  for (const auto& [text, kicker, fault] : rows) {
    std::ofstream("p_read.dat") << text;
    EXPECT_EQ(q5::kicker_pulse_fault("p_read.dat", {{kicker, "KICKER" + std::to_string(kicker)}}), fault) << text;
    set(ele, "KICKER_ID", kicker);
    sim_utils::out_io_buffer_reset();
    q5::kicker_state = {};
    q5::kickerpulsefile = "p_read.dat";
    q5::kickercircuit = 20150507;
    q5::kicker_tstart = {0, 0, 0, 0, 0};
    const double e = q5::kicker_pulse_amplitude(ele, 0.25e-7);
    std::string said;
    for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i) said += sim_utils::out_io_buffer_get_line(i) + "\n";
    if (fault.empty()) {
      EXPECT_EQ(said.find("[FATAL"), std::string::npos) << said;
      EXPECT_NEAR(e, 0.5, 1e-12);  // halfway up to the peak at 0.5 x 100 ns
    } else {
      EXPECT_NE(said.find("KICKERPULSEFILE: \"p_read.dat\": " + fault + ", and KICKERCIRCUIT"), std::string::npos)
          << text << ":\n" << said;
    }
  }
  std::filesystem::current_path(cwd);
  sim_utils::out_io_com = saved_com;
  sim_utils::global_com.stop_on_error = saved_stop;
  q5::kickerpulsefile = saved;
}

TEST_F(KickerFields, MissingKickerIdStopsTheRun) {
  ele.key = kesp::quadrupole;
  ele.name = "KICKER_Q";
  q5::kickercircuit = 1;
  EXPECT_DEATH(
      {
        sim_utils::global_com.stop_on_error = true;
        q5::kicker_pulse_amplitude(ele, 0.0);
      },
      "");
}

}  // namespace
