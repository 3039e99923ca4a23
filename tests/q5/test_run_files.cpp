// The run's record files: "log.dat", "header.dat", "lost_muons.dat",
// "rfquad.dat" and "VparamDependence.dat", checked column by column against
// lines written out by hand from their formats.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/results/lost_muon_files.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/results/scan_summary.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"

namespace fs = std::filesystem;
using namespace q5;

namespace {

constexpr double twopi = 2 * std::numbers::pi;

// Right-aligned in w columns (the aW form of a shorter text).
std::string rj(std::string_view s, std::size_t w) {
  std::string t(s.size() < w ? w - s.size() : 0, ' ');
  t += s;
  return t;
}
// A blank-filled text shown in w columns.
std::string lj(std::string_view s, std::size_t w) {
  std::string t(s);
  if (t.size() < w) t.resize(w, ' ');
  return t;
}
// Numbers of one width written right-aligned one after the other.
std::string cols(std::initializer_list<std::string_view> texts, std::size_t w) {
  std::string r;
  for (auto t : texts) r += rj(t, w);
  return r;
}

std::vector<std::string> read_lines(const fs::path& p) {
  std::ifstream in(p);
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// Branches with elements 0..n tracked plus one lord after them, which no
// writer lists.
void make_lattice(kesp::lat_struct& lat, std::initializer_list<int> n_track) {
  kesp::allocate_branch_array(lat, static_cast<int>(n_track.size()) - 1);
  int ib = 0;
  for (int n : n_track) {
    kesp::allocate_lat_ele_array(lat, n + 1, ib);
    auto& br = lat.branch[static_cast<std::size_t>(ib)];
    *br.n_ele_track = n;
    *br.n_ele_max = n + 1;
    br.ele[n + 1].name = "LORD_NOT_LISTED";
    ++ib;
  }
}

// A scratch working directory holding the run directory; the settings the
// writers read are put back afterwards. Messages are captured, the error
// stop is off.
class RunFiles : public test_support::MessageCapture {
protected:
  static void SetUpTestSuite() {
    bool err = false;
    if (kesp::attribute_index2(kesp::sbend, "FIELD_INDEX", nullptr, false) == 0)
      kesp::set_custom_attribute_name("FIELD_INDEX", err);
  }
  void SetUp() override {
    MessageCapture::SetUp();
    old_cwd_ = fs::current_path();
    work_ = fs::temp_directory_path() / ("rs_q5_run_files_" + std::to_string(::getpid()));
    fs::remove_all(work_);
    fs::create_directories(work_ / "20261217_084000");
    fs::current_path(work_);
    old_directory_ = directory;
    directory = "20261217_084000 ";
    run_ = work_ / "20261217_084000";
    old_rf_ = rf_quad[1];
    old_quad_ = quad_params;
    old_tstart_ = kicker_tstart;
    old_inflector_field_ = inflector_field;
    old_aperture_ = kesp::kesp_com.aperture_limit_on;
    reset_lost_muons_file();
    reset_loop_file();
  }
  void TearDown() override {
    reset_lost_muons_file();
    reset_loop_file();
    directory = old_directory_;
    rf_quad[1] = old_rf_;
    quad_params = old_quad_;
    kicker_tstart = old_tstart_;
    inflector_field = old_inflector_field_;
    kesp::kesp_com.aperture_limit_on = old_aperture_;
    fs::current_path(old_cwd_);
    fs::remove_all(work_);
    MessageCapture::TearDown();
  }
  fs::path old_cwd_, work_, run_;
  std::string old_directory_;
  rf_quad_struct old_rf_;
  quad_params_struct old_quad_;
  std::array<double, 5> old_tstart_{};
  double old_inflector_field_ = 0;
  bool old_aperture_ = true;
};

// ------------------------------------------------------------------ log.dat

TEST_F(RunFiles, LogListsEveryTrackedElementButTheFirstWithTitlesForTwoBranches) {
  kesp::lat_struct lat;
  make_lattice(lat, {2, 1, 1});
  lat.param.particle = sim_utils::antimuon;
  lat.a.tune = twopi * 0.25;
  lat.b.tune = twopi * 0.4;
  auto& inj = lat.branch[0];
  inj.ele[1].name = "BACKLEG_START_LONG_NAME";
  inj.ele[1].value[kesp::x1_limit] = 0.045;
  inj.ele[1].value[kesp::x2_limit] = 0.045;
  inj.ele[1].value[kesp::y1_limit] = 0.025;
  inj.ele[1].value[kesp::y2_limit] = -0.025;
  inj.ele[2].name = "Q5";
  lat.branch[1].ele[1].name = "RING_BEND";
  lat.branch[1].ele[1].value[kesp::x1_limit] = 1234567.0;
  lat.branch[2].ele[1].name = "THIRD";
  kesp::kesp_com.aperture_limit_on = false;
  { std::ofstream(run_ / "log.dat") << "written before\n"; }

  testing::internal::CaptureStdout();
  write_log(lat, -1.5, 1234.5);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();

  const std::string zero = "0.0000E+00";
  const std::string tail = rj("F", 7);  // 5x then l (two columns)
  const std::vector<std::string> expected = {
      "written before",
      "parameter[particle]               = Antimuon",
      "Horizontal tune =   2.5000E-01 Vertical tune =   4.0000E-01",
      "Horiz chromaticity =  -1.5000E+00 Vertical chromaticity =   1.2345E+03",
      rj("Name", 16) + " " + cols({"x1_limit", "x2_limit", "y1_limit", "y2_limit", "limit_on"}, 12),
      "Injection line",
      "BACKLEG_START_LONG_NAME " + cols({"4.5000E-02", "4.5000E-02", "2.5000E-02", "-2.5000E-02"}, 12) + tail,
      lj("Q5", 16) + " " + cols({zero, zero, zero, zero}, 12) + tail,
      "Ring",
      lj("RING_BEND", 16) + " " + cols({"1.2346E+06", zero, zero, zero}, 12) + tail,
      lj("THIRD", 16) + " " + cols({zero, zero, zero, zero}, 12) + tail,
  };
  EXPECT_EQ(read_lines(run_ / "log.dat"), expected);
  EXPECT_NE(out.find("write to file: 20261217_084000/log.dat\n"), std::string::npos) << out;
  EXPECT_NE(out.find(expected[2] + "\n" + expected[3] + "\n"), std::string::npos) << out;
}

TEST_F(RunFiles, LogAppendsOneBlockPerCallAndShowsTheApertureSwitch) {
  kesp::lat_struct lat;
  make_lattice(lat, {1});
  lat.branch[0].ele[1].name = "ONLY";
  kesp::kesp_com.aperture_limit_on = true;
  testing::internal::CaptureStdout();
  write_log(lat, 0, 0);
  { std::ofstream(run_ / "log.dat", std::ios::app) << "another writer\n"; }
  write_log(lat, 0, 0);
  testing::internal::GetCapturedStdout();
  const auto lines = read_lines(run_ / "log.dat");
  ASSERT_EQ(lines.size(), 13u);
  EXPECT_EQ(lines[5], lj("ONLY", 16) + " " + cols({"0.0000E+00", "0.0000E+00", "0.0000E+00", "0.0000E+00"}, 12) +
                          rj("T", 7));
  EXPECT_EQ(lines[6], "another writer");
  EXPECT_EQ(lines[4], "Injection line");
  EXPECT_EQ(lines[11], "Injection line");
  EXPECT_EQ(lines[12], lines[5]);
}

// --------------------------------------------------------------- header.dat

namespace {

twiss_input_struct header_twiss() {
  twiss_input_struct t;
  t.betax = 8.5;
  t.alphax = -0.25;
  t.etapx = 0.001;
  t.gammax = 0.125;
  t.betay = 19.6;
  t.phiy = std::numbers::pi;
  t.gammay = 1 / 19.6;
  return t;
}

kicker_params_struct header_kickers() {
  kicker_params_struct k;
  k.kicker_field = {0, 0.0215, 0.0205, 0.019, 0.5};
  k.kick_width = {0, 80e-9, 80e-9, 80e-9, 999e-9};
  return k;
}

initial_offsets_struct header_offsets() {
  initial_offsets_struct o;
  o.x_mean = 0.077;
  o.y_mean = -0.002;
  o.pxmean = 1e-3;
  o.pzmean = 0.0015;
  return o;
}

// Injection line: start and one inflector; ring: start and four quarter bends.
void header_lattice(kesp::lat_struct& lat) {
  make_lattice(lat, {1, 4});
  lat.a.tune = twopi * 0.3;
  lat.b.tune = twopi * 0.4;
  auto& inj = lat.branch[0];
  inj.ele[0].name = "BEGINNING";
  inj.ele[0].field_calc = kesp::no_field;
  inj.ele[1].name = "INFLECTOR_WITH_A_LONG_NAME";
  inj.ele[1].s = 1.5;
  inj.ele[1].value[kesp::angle] = 0.1;  // each branch sums its own angles
  inj.ele[1].tracking_method = kesp::fixed_step_time_runge_kutta;
  inj.ele[1].field_calc = kesp::fieldmap;
  auto& ring = lat.branch[1];
  ring.ele[0].name = "RING_START";
  ring.ele[0].field_calc = kesp::no_field;
  ring.ele[0].a.beta = 7.5;
  ring.ele[0].b.beta = 123.456;  // too wide for f8.5: written whole after a blank
  const double s[] = {0, 11.0, 22.5, 33.25, 44.125};
  for (int j = 1; j <= 4; ++j) {
    auto& e = ring.ele[j];
    e.name = "BEND" + std::to_string(j);
    e.key = kesp::sbend;
    e.s = s[j];
    e.value[kesp::rho] = 7.112;
    e.value[kesp::angle] = std::numbers::pi / 2;
    e.value[kesp::b_field] = 1.4513;
    e.tracking_method = kesp::runge_kutta;
    e.field_calc = kesp::custom;
    bool err = true;
    kesp::set_ele_real_attribute(e, "FIELD_INDEX", 0.108, err);
    ASSERT_FALSE(err);
  }
  ring.ele[4].a.phi = twopi * 2.3;
  ring.ele[4].b.phi = twopi * 0.4;
  ring.ele[4].a.beta = 8;
  ring.ele[4].b.beta = 19.5;
}

}  // namespace

TEST_F(RunFiles, HeaderHoldsEveryBlockAsTheFormatsWriteIt) {
  kesp::lat_struct lat;
  header_lattice(lat);
  quad_params.long_quad_field_index = {0, 0.108, 0.135, -0.2, 12.34};

  testing::internal::CaptureStdout();
  write_header(lat, 1, header_twiss(), header_kickers(), 25e-9, 0.0015, header_offsets());
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();

  const std::string eq76(76, '='), dash76(76, '-'), eq80(80, '='), dash80(80, '-');
  const std::string z3 = "0.000";
  auto element = [](std::string_view name, std::initializer_list<std::string_view> f16, std::string_view m1,
                    std::string_view m2) { return lj(name, 16) + cols(f16, 16) + rj(m1, 22) + rj(m2, 22); };
  std::vector<std::string> e = {"", "", "", "@Beam::Longitudinal", eq76,
                                "    " + cols({"tlength(ns)", "dP/P(%)"}, 12), dash76,
                                "    " + cols({"25.000000", "0.150000"}, 12), eq76};
  const std::vector<std::string> rest = {
      "", "", "", "@Beam::Transverse(InflectorMidpoint)", eq76,
      "    " + cols({"beta(m)", "alpha ", "eta(m)", "etap  ", "phi(rad)", "gamma(1/m)"}, 12), dash76,
      " X |" + cols({"8.500000", "-0.250000", "0.000000", "0.001000", "0.000000", "0.125000"}, 12),
      " Y |" + cols({"19.600000", "0.000000", "0.000000", "0.000000", "3.141593", "0.051020"}, 12), eq76,
      "", "", "", "@Offsets(InflectorExit)", eq76,
      "    " + cols({"x(m)", "y(m)", "t(ns)", "x'(rad)", "y'(rad)", "dP/P"}, 12), dash76,
      "    " + cols({"7.7000E-02", "-2.0000E-03", "0.0000E+00", "1.0000E-03", "0.0000E+00", "1.5000E-03"}, 12),
      eq76,
      "", "", "", "@Kickers", eq76, "   |" + cols({"By(Gauss)", "twidth(ns)"}, 12), dash76,
      " K1|" + cols({"215.0", "80.0"}, 12), " K2|" + cols({"205.0", "80.0"}, 12),
      " K3|" + cols({"190.0", "80.0"}, 12), eq76,
      "", "", "", "@Quads", eq76, "   |" + cols({"Field_index"}, 12), dash76,
      " Q1|" + rj("0.1", 12), " Q2|" + rj("0.1", 12), " Q3|" + rj("-0.2", 12), " Q4|" + rj("12.3", 12), eq76};
  e.insert(e.end(), rest.begin(), rest.end());
  const std::string names = cols({"ELEMENT_NAME", "r(m)", "s(m)", "angle(deg)", "total(deg)", "field_index",
                                  "B_field"},
                                 16) +
                            cols({"Tracking_method", "Field_calc_method"}, 22);
  const std::vector<std::string> branches = {
      "", "", "", "@Lattice branch = " + rj("0", 10), eq80, names, dash80,
      element("BEGINNING", {z3, z3, z3, z3, z3, z3}, "Kesp_Standard", "No_Field"),
      element("INFLECTOR_WITH_A_LONG_NAME", {z3, "1.500", "5.730", "5.730", z3, z3}, "Fixed_Step_Time_Runge_", "FieldMap"),
      "", "", "", "@Lattice branch = " + rj("1", 10), eq80, names, dash80,
      element("RING_START", {z3, z3, z3, z3, z3, z3}, "Kesp_Standard", "No_Field"),
      element("BEND1", {"7.112", "11.000", "90.000", "90.000", "0.108", "1.451"}, "Runge_Kutta", "Custom"),
      element("BEND2", {"7.112", "22.500", "90.000", "180.000", "0.108", "1.451"}, "Runge_Kutta", "Custom"),
      element("BEND3", {"7.112", "33.250", "90.000", "270.000", "0.108", "1.451"}, "Runge_Kutta", "Custom"),
      element("BEND4", {"7.112", "44.125", "90.000", "360.000", "0.108", "1.451"}, "Runge_Kutta", "Custom")};
  e.insert(e.end(), branches.begin(), branches.end());
  const std::string tunes[] = {
      "Fractional Tune:     " + std::string("   Qx =") + " 0.30000" + "   Qy =" + " 0.40000",
      "RING PARAMS:     " + std::string("   Qx =") + " 2.30000" + "   Qy =" + " 0.40000" + "   betax =" + " 8.00000" +
          "   betay =" + "19.50000" + "   field_index =" + " 0.16000",
      "ELE(0)%beta:     " + std::string("   betax =") + " 7.50000" + "   betay =" + " 123.45600"};
  e.push_back(dash80);
  e.insert(e.end(), std::begin(tunes), std::end(tunes));
  e.insert(e.end(), {eq80, "", ""});

  const auto lines = read_lines(run_ / "header.dat");
  ASSERT_EQ(lines.size(), e.size());
  for (std::size_t i = 0; i < e.size(); ++i) EXPECT_EQ(lines[i], e[i]) << "line " << i + 1;
  const std::string echoed = dash80 + "\n" + tunes[0] + "\n" + tunes[1] + "\n" + tunes[2] + "\n";
  EXPECT_NE(out.find(echoed), std::string::npos) << out;
  EXPECT_NE(out.find("write to file: 20261217_084000/header.dat\n"), std::string::npos) << out;
}

TEST_F(RunFiles, HeaderIsRewrittenByEachPassAndOverlongValuesAreWrittenWhole) {
  kesp::lat_struct lat;
  header_lattice(lat);
  struct pass {
    double tlength, pz;
    std::string longitudinal;
  };
  const pass passes[] = {
      {25e-9, 0.0015, "    " + cols({"25.000000", "0.150000"}, 12)},
      // 100000 ns needs 13 columns: written whole after a blank, never as
      // asterisks; a negative momentum offset keeps its sign.
      {1e-4, -0.02, "     100000.000000" + rj("-2.000000", 12)},
  };
  testing::internal::CaptureStdout();
  for (const auto& p : passes) {
    write_header(lat, 1, header_twiss(), header_kickers(), p.tlength, p.pz, header_offsets());
    const auto lines = read_lines(run_ / "header.dat");
    ASSERT_GT(lines.size(), 8u);
    EXPECT_EQ(lines[7], p.longitudinal);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "@Beam::Longitudinal"), 1);
  }
  testing::internal::GetCapturedStdout();
}

// ----------------------------------------------------------- lost_muons.dat

TEST_F(RunFiles, LostMuonLinesWriteNamesWholeAndRightAlignTheStateName) {
  struct loss {
    int ix;
    double s;
    std::array<double, 6> vec;
    double t;
    int state;
    const char* ele;
    int turn;
    std::string expected;
  };
  const loss losses[] = {
      {17, 12.5, {0.03, 0.001, -0.04, 0, 1.5e-3, -2e-3}, 1.23e-7, 3, "QUAD1_LONG_SECTION", 42,
       rj("17", 10) + " " +
           cols({"1.2500E+01", "3.0000E-02", "1.0000E-03", "-4.0000E-02", "0.0000E+00", "1.5000E-03", "-2.0000E-03"},
                12) +
           " QUAD1_LONG_SECTION " + rj("42", 10) + " " + rj("5.0000E-02", 16) + rj("1.2300E-07", 12) + " " +
           rj("Hit_-X_Side ", 20)},
      {3, 0, {0, 0, 0.006, 0, 0, 0}, 2.5e-6, 6, "Q1", 1,
       rj("3", 10) + " " + cols({"0.0000E+00", "0.0000E+00", "0.0000E+00", "6.0000E-03"}, 12) +
           cols({"0.0000E+00", "0.0000E+00", "0.0000E+00"}, 12) + " " + lj("Q1", 16) + " " + rj("1", 10) + " " +
           rj("6.0000E-03", 16) + rj("2.5000E-06", 12) + " " + rj("Hit_+Y_Side ", 20)},
  };
  for (const auto& l : losses) {
    kesp::coord_struct o;
    o.vec = l.vec;
    o.t = l.t;
    o.state = l.state;
    write_lost_muons(l.ix, l.s, o, l.ele, l.turn);
  }
  write_lost_muons(-1, 0, kesp::coord_struct{}, "", 0);

  const auto lines = read_lines(run_ / "lost_muons.dat");
  ASSERT_EQ(lines.size(), 3u);
  // Each column named apart, over its column.
  EXPECT_EQ(lines[0], rj("muon", 10) + " " + cols({"s", "x", "xp", "y", "yp", "z", "pz"}, 12) + rj("element", 17) +
                          rj("turn", 11) + rj("(x**2+y**2)**.5", 17) + rj("time", 12) + rj("state", 21));
  EXPECT_EQ(lines[1], losses[0].expected);
  EXPECT_EQ(lines[2], losses[1].expected);
}

TEST_F(RunFiles, LostMuonAfterTheClosingCallIsAddedNotDropped) {
  kesp::coord_struct o;
  o.state = 4;
  write_lost_muons(1, 1, o, "A", 1);
  write_lost_muons(-1, 0, o, "", 0);
  EXPECT_EQ(read_lines(run_ / "lost_muons.dat").size(), 2u);
  write_lost_muons(2, 2, o, "B", 3);
  reset_lost_muons_file();
  const auto lines = read_lines(run_ / "lost_muons.dat");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[2].substr(0, 10), rj("2", 10));
  EXPECT_EQ(lines[2].substr(lines[2].size() - 20), rj("Hit_+X_Side ", 20));
}

// --------------------------------------------------------------- rfquad.dat

namespace {

std::vector<double> fields12(const std::string& line) {
  std::vector<double> v;
  for (std::size_t i = 0; i + 12 <= line.size(); i += 12) v.push_back(std::stod(line.substr(i, 12)));
  return v;
}

}  // namespace

TEST_F(RunFiles, RfQuadTableIsZeroWithoutAmplitudes) {
  rf_quad[1] = rf_quad_struct{};
  rf_quad[1].freq_h = 1e6;
  testing::internal::CaptureStdout();
  write_rfquad();
  testing::internal::GetCapturedStdout();
  const auto lines = read_lines(run_ / "rfquad.dat");
  ASSERT_EQ(lines.size(), 2501u);
  EXPECT_EQ(lines[0], cols({"time", "x", "y", "sum"}, 12));
  EXPECT_EQ(lines[1], cols({"0.0000E+00", "0.0000E+00", "0.0000E+00", "0.0000E+00"}, 12));
  EXPECT_EQ(lines[2500].substr(0, 12), rj("2.4990E-05", 12));
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto f = fields12(lines[i]);
    ASSERT_EQ(f.size(), 4u) << i;
    EXPECT_EQ(f[1], 0) << i;
    EXPECT_EQ(f[2], 0) << i;
    EXPECT_EQ(f[3], 0) << i;
  }
}

TEST_F(RunFiles, RfQuadTableFollowsTheModulationAndPrintsItsSettings) {
  auto& rf = rf_quad[1];
  rf = rf_quad_struct{};
  rf.freq_h = twopi * 1e6;
  rf.amp_h = 1;
  rf.freq_v = twopi * 2e6;
  rf.amp_v = 0.5;
  rf.phi_v = std::numbers::pi / 2;
  rf_quad[2].amp_h = 7;  // other stations are not tabulated
  testing::internal::CaptureStdout();
  write_rfquad();
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  rf_quad[2].amp_h = 0;
  EXPECT_NE(out.find(" horizontal  amp =   1.0000E+00 freq =   6.2832E+06 phase =   0.0000E+00\n"
                     " vertical  amp =   5.0000E-01 freq =   1.2566E+07 phase =   1.5708E+00\n"),
            std::string::npos)
      << out;

  const auto lines = read_lines(run_ / "rfquad.dat");
  ASSERT_EQ(lines.size(), 2501u);
  for (int i = 0; i < 2500; ++i) {
    const auto f = fields12(lines[static_cast<std::size_t>(i) + 1]);
    ASSERT_EQ(f.size(), 4u) << i;
    const double t = i * 1e-8;
    const double x = std::sin(twopi * 1e6 * t), y = 0.5 * std::cos(twopi * 2e6 * t);
    EXPECT_NEAR(f[0], t, 5e-5 * t + 1e-20) << i;
    EXPECT_NEAR(f[1], x, 5e-5 * std::abs(x) + 1e-9) << i;
    EXPECT_NEAR(f[2], y, 5e-5 * std::abs(y) + 1e-9) << i;
    EXPECT_NEAR(f[3], x + y, 5e-5 * std::abs(x + y) + 1e-9) << i;
    if (i % 50 == 0) {
      EXPECT_LT(std::abs(f[1]), 1e-9) << i;  // zero every half microsecond
    }
  }
}

// ----------------------------------------------------- VparamDependence.dat

namespace {

const std::string loop_column_names =
    cols({"K1[Gauss]-1", "K2[Gauss]-2", "K3[Gauss]-3", "depth<x>-4", "depth<xp>-5", "depth<y>-6", "depth<yp>-7",
          "depth<t>-8", "depth<pz>-9"},
         16) +
    cols({"depth_SIG(1,1)-10", "depth_SIG(3,3)-11", "depth_SIG(5,5)-12", "depth_SIG(6,6)-13"}, 18) +
    cols({"n_muons-14", "after_inf-15", "remaining-16"}, 16) + cols({"beta_x-17", "eta_x-18"}, 12) +
    cols({"kicker_field-19"}, 16) +
    cols({"beta_y-20", "kickWid-21", "dtRise-22", "dtFall-23", "x_init", "px_init", "inf_field", "pz_init", "etap",
          "alphax", "Kick_tStart", "Quad[n]", "xmax", "ymax", "inf_angle", "dp/p", "x_tune", "y_tune"},
         12);

}  // namespace

TEST_F(RunFiles, ScanSummaryHasItsHeaderOnceAndOneLinePerPass) {
  kesp::lat_struct lat;
  make_lattice(lat, {1, 1});
  lat.a.tune = twopi * 0.93;
  lat.b.tune = twopi * 0.37;
  kicker_params_struct k = header_kickers();
  k.dtrise[1] = 30e-9;
  k.dtfall[1] = 50e-9;
  twiss_input_struct tw = header_twiss();
  tw.etax = 0;
  initial_offsets_struct off = header_offsets();
  off.pxmean = -0.0025;
  inflector_field = 1.0;
  kicker_tstart[1] = 1.2e-7;
  quad_params.long_quad_field_index[1] = 0.108;

  moment_struct m;
  init_moment(m);  // x alone gets a swing; the others keep the start values
  m.ave_max[0] = 0.0035;
  m.ave_min[0] = 0.0010;
  m.sigma_max[0][0] = 4e-6;
  m.sigma_min[0][0] = 1e-6;
  m.sigma_max[2][2] = 9e-6;
  m.sigma_min[2][2] = 4e-6;
  m.sigma_max[4][4] = 2.5e-17;
  m.sigma_min[4][4] = 1e-18;
  m.sigma_min[5][5] = 1e-6;
  m.ave[5] = 1.5e-4;

  const char* widths[] = {"1.0000E+01", "2.0000E+01", "3.0000E+01"};
  const int nmuons[] = {1000, 999, 998};
  for (int pass = 0; pass < 3; ++pass) {
    k.kick_width = {0, 10e-9 * (pass + 1), 10e-9 * (pass + 1), 10e-9 * (pass + 1), 10e-9 * (pass + 1)};
    write_loop(5, "kick width [ns]", 21, nmuons[pass], k, m, 950, 812, tw, off, 0.0123, 0, -0.0023, lat);
  }
  reset_loop_file();

  auto value_line = [&](int pass) {
    const std::string swing = "-2.0000E+05";
    return cols({"2.150E+02", "2.050E+02", "1.900E+02"}, 16) +
           cols({"2.5000E+00", swing, swing, swing, swing, swing}, 16) +
           cols({"1.0000E+00", "1.0000E+00", "4.0000E-06", "1.0000E-03"}, 18) +
           cols({std::to_string(nmuons[pass]), "950", "812"}, 16) + cols({"8.5000E+00", "0.0000E+00"}, 12) +
           cols({"2.1500E+02"}, 16) +
           cols({"1.9600E+01", widths[pass], "3.0000E+01", "5.0000E+01",
                 "7.7000E+01", "-2.5000E+00", "1.0000E+00", "1.5000E-01", "1.0000E-03", "-2.5000E-01", "1.2000E+02",
                 "1.0800E-01", "1.2300E-02", "0.0000E+00", "-2.3000E-03", "1.5000E-04", "9.3000E-01", "3.7000E-01"},
                12);
  };
  const std::vector<std::string> expected = {"vparam_id =" + rj("5", 4),
                                             "set xlabel \"" + lj("kick width [ns]", 20) + "\"",
                                             "column1 =" + rj("21", 5),
                                             "nmuons =" + rj("1000", 10),
                                             "exit",
                                             "",
                                             "#",
                                             "",
                                             loop_column_names,
                                             value_line(0),
                                             value_line(1),
                                             value_line(2)};
  EXPECT_EQ(read_lines(run_ / "VparamDependence.dat"), expected);
}

TEST_F(RunFiles, ScanSummaryHeaderNamesTheScannedColumn) {
  kesp::lat_struct lat;
  make_lattice(lat, {1});
  moment_struct m;
  init_moment(m);
  write_loop(19, "inf angle", 34, 1, kicker_params_struct{}, m, 1, 1, twiss_input_struct{},
             initial_offsets_struct{}, 0, 0, 0, lat);
  reset_loop_file();
  const auto lines = read_lines(run_ / "VparamDependence.dat");
  ASSERT_EQ(lines.size(), 10u);
  EXPECT_EQ(lines[0], "vparam_id =" + rj("19", 4));
  EXPECT_EQ(lines[1], "set xlabel \"" + lj("inf angle", 20) + "\"");
  EXPECT_EQ(lines[2], "column1 =" + rj("34", 5));
}

// ------------------------------------------------------------------ errors

TEST_F(RunFiles, WriterThatCannotOpenItsFileNamesThePathAndWritesNothing) {
  directory = "no_such_run";
  kesp::lat_struct lat;
  make_lattice(lat, {1});
  moment_struct m;
  init_moment(m);
  struct writer {
    const char* file;
    void (*call)(kesp::lat_struct&, const moment_struct&);
  };
  const writer writers[] = {
      {"log.dat", [](kesp::lat_struct& l, const moment_struct&) { write_log(l, 0, 0); }},
      {"header.dat",
       [](kesp::lat_struct& l, const moment_struct&) {
         write_header(l, 0, twiss_input_struct{}, kicker_params_struct{}, 0, 0, initial_offsets_struct{});
       }},
      {"lost_muons.dat",
       [](kesp::lat_struct&, const moment_struct&) { write_lost_muons(1, 0, kesp::coord_struct{}, "Q", 1); }},
      {"rfquad.dat", [](kesp::lat_struct&, const moment_struct&) { write_rfquad(); }},
      {"VparamDependence.dat",
       [](kesp::lat_struct& l, const moment_struct& mm) {
         write_loop(1, "beta x [m]", 17, 1, kicker_params_struct{}, mm, 1, 1, twiss_input_struct{},
                    initial_offsets_struct{}, 0, 0, 0, l);
       }},
  };
  testing::internal::CaptureStdout();
  for (const auto& w : writers) {
    sim_utils::out_io_buffer_reset();
    w.call(lat, m);
    EXPECT_NE(captured().find(std::string("no_such_run/") + w.file), std::string::npos) << w.file << captured();
  }
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(fs::exists(work_ / "no_such_run"));
}

}  // namespace
