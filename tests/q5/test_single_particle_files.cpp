// Files of a single-muon run: turn by turn with the betatron and spin tunes,
// element by element, field integrals per turn, and the injection-line
// trajectory and Twiss files.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <ostream>
#include <string>
#include <vector>

#include "q-5/code/results/injection_line_files.hpp"
#include "q-5/code/results/single_particle_files.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;

std::string rjust(const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; }

std::string rjust_all(const std::vector<std::string>& names, std::size_t w) {
  std::string out;
  for (const auto& n : names) out += rjust(n, w);
  return out;
}

class SingleParticleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_dir_ = directory;
    saved_cwd_ = fs::current_path();
    const fs::path tmp = test_support::test_temp_dir();
    fs::current_path(tmp);
    fs::remove_all("run");
    fs::create_directory("run");
    directory = "run";
    reset_single_particle_files();
    reset_injection_line_files();
    allocate_muons(muons, 1, 1);
  }
  void TearDown() override {
    reset_single_particle_files();
    reset_injection_line_files();
    fs::current_path(saved_cwd_);
    directory = saved_dir_;
  }

  static std::vector<std::string> lines_of(const std::string& name) {
    for (int lun : {single_particle_com.lun_tbt, single_particle_com.lun_ele, single_particle_com.lun_betacrosse,
                    injection_line_files_com.lun_trajectory, injection_line_files_com.lun_twiss})
      if (lun != 0) record_io::flush_unit(lun);
    std::ifstream in("run/" + name);
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  }

  muon_array muons;

 private:
  std::string saved_dir_;
  fs::path saved_cwd_;
};

TEST_F(SingleParticleFiles, TurnLinesCarryPeriodAndPathOfTheTurn) {
  kesp::coord_struct& c = muons(1).coord;
  c.vec = {1e-3, -2e-4, 3e-3, 4e-4, -5e-2, 6e-4};
  c.beta = 0.5;
  const std::array<double, 3> spin = {0.1, 0.2, -0.3};

  write_single_particle_tbt(0, muons, spin, 4);
  // Each of the 13 columns named apart, over its column.
  const std::string header = rjust("turn", 10) + " " + rjust_all({"x", "xp", "y", "yp", "z", "pz", "t"}, 14) +
                             rjust_all({"Pol_x", "Pol_y", "Pol_z"}, 12) + rjust_all({"Period", "beta*c*Delta_t"}, 16);
  EXPECT_EQ(lines_of("single_particle_tbt.dat"), std::vector<std::string>{header});

  c.t = 1e-7;
  write_single_particle_tbt(1, muons, spin, 4);
  c.t = 3e-7;
  write_single_particle_tbt(2, muons, spin, 4);

  const std::vector<std::string> v = lines_of("single_particle_tbt.dat");
  ASSERT_EQ(v.size(), 3u);
  // The first period is the time itself; the path is c beta P.
  EXPECT_EQ(v[1],
            "         1   1.000000E-03 -2.000000E-04  3.000000E-03  4.000000E-04 -5.000000E-02  6.000000E-04"
            "  1.000000E-07  1.0000E-01  2.0000E-01 -3.0000E-01  1.00000000E-07  1.49896229E+01");
  EXPECT_EQ(v[2].substr(0, 10), "         2");
  EXPECT_EQ(v[2].substr(v[2].size() - 32), "  2.00000000E-07  2.99792458E+01");
  EXPECT_NEAR(single_particle_com.f_cyc, 5e6, 1e-3);
}

TEST_F(SingleParticleFiles, SingleTurnRunWritesZeroFrequencies) {
  muons(1).coord.vec = {2e-3, 1e-4, 0, 0, 0, 0};
  muons(1).coord.t = 1.5e-7;
  muons(1).coord.beta = 0.99;
  write_single_particle_tbt(0, muons, {0, 0, 1}, 1);
  testing::internal::CaptureStdout();
  write_single_particle_tbt(1, muons, {0, 0, 1}, 1);
  record_io::flush_unit(record_io::stdout_unit);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines_of("single_particle_tbt.dat").size(), 2u);

  const std::string fft = " fft turns =           1 cyclotron frequency =    0.00000000E+00";
  const std::string zeros = "  0.00000000E+00  0.00000000E+00  0.00000000E+00";
  auto plane = [&](std::vector<std::string>& v, const std::string& title, const std::string& freq_name) {
    v.push_back(title);
    // Names wider than 16 are written whole.
    v.push_back((freq_name.size() > 16 ? freq_name : rjust(freq_name, 16)) + rjust("A_real", 16) + rjust("A_img", 16));
    for (int i = 0; i < 10; ++i) v.push_back(zeros);
  };
  std::vector<std::string> betatron{fft};
  plane(betatron, "x-plane", "betatron_tune*f_cyc");
  plane(betatron, "y-plane", "betatron_tune*f_cyc");
  EXPECT_EQ(lines_of("betatron_tunes.dat"), betatron);

  std::vector<std::string> spin{fft};
  plane(spin, "z-x plane", "spin_tune*f_cyc");
  plane(spin, "x-y plane", "spin_tune*f_cyc");
  plane(spin, "y-z plane", "spin_tune*f_cyc");
  EXPECT_EQ(lines_of("spin_tunes.dat"), spin);
}

// First number of a tune line.
double first_value(const std::string& line) { return std::stod(line.substr(0, 16)); }

struct tune_case {
  int nturns;
  int n_fft;
};
void PrintTo(const tune_case& c, std::ostream* os) { *os << c.nturns << "_turns"; }

class TunesOfRotations : public SingleParticleFiles, public ::testing::WithParamInterface<tune_case> {};

// A muon at the magic momentum on a 7.112 m orbit with field index n: its
// betatron motion turns at sqrt(1 - n) and sqrt(n) per turn, about a
// displaced orbit horizontally, and its spin turns at a gamma per turn in the
// z-x plane. The lines are exp(-2 pi i f k), so the samples turn that way.
TEST_P(TunesOfRotations, GiveTheirFrequencies) {
  const tune_case tc = GetParam();
  const double p0c = 3094349662.748;
  const double gamma = std::hypot(p0c, sim_utils::m_muon) / sim_utils::m_muon;
  const double beta = p0c / std::hypot(p0c, sim_utils::m_muon);
  const double period = 2 * std::numbers::pi * 7.112 / (beta * 299792458.0);
  const double a_gamma = 0.0011659208 * gamma;
  const double qx = std::sqrt(1 - 0.108);
  const double qy = std::sqrt(0.108);
  const double f_cyc = 1 / period;
  ASSERT_NEAR(a_gamma * f_cyc, 229078.1, 0.1);  // the experiment's precession frequency

  kesp::coord_struct& c = muons(1).coord;
  c.beta = beta;
  std::array<double, 3> spin{};
  write_single_particle_tbt(0, muons, spin, tc.nturns);
  for (int k = 1; k <= tc.nturns; ++k) {
    const double px = 2 * std::numbers::pi * qx * k;
    const double py = 2 * std::numbers::pi * qy * k;
    const double ps = 2 * std::numbers::pi * a_gamma * k;
    c.vec = {5e-3 + 2e-3 * std::cos(px), -2e-3 * std::sin(px), 1e-3 * std::cos(py), -1e-3 * std::sin(py), 0, 0};
    c.t = k * period;
    spin = {-std::sin(ps), 0, std::cos(ps)};
    if (k == tc.nturns) testing::internal::CaptureStdout();
    write_single_particle_tbt(k, muons, spin, tc.nturns);
  }
  record_io::flush_unit(record_io::stdout_unit);
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find(" cyclotron frequency = "), std::string::npos);
  EXPECT_NE(printed.find("z-x plane"), std::string::npos);

  const std::vector<std::string> b = lines_of("betatron_tunes.dat");
  ASSERT_EQ(b.size(), 25u);
  EXPECT_EQ(b[0].substr(0, 24), " fft turns = " + rjust(std::to_string(tc.n_fft), 11));
  EXPECT_NEAR(std::stod(b[0].substr(47)), f_cyc, 1e-6 * f_cyc);
  EXPECT_NEAR(first_value(b[3]), qx * f_cyc, 1e-6 * qx * f_cyc);
  // Amplitude of the strongest line: the betatron amplitude, not the offset.
  EXPECT_NEAR(std::hypot(std::stod(b[3].substr(16, 16)), std::stod(b[3].substr(32, 16))), 2e-3, 2e-5);
  EXPECT_EQ(b[13], "y-plane");
  EXPECT_NEAR(first_value(b[15]), qy * f_cyc, 1e-6 * qy * f_cyc);

  const std::vector<std::string> s = lines_of("spin_tunes.dat");
  ASSERT_EQ(s.size(), 37u);
  EXPECT_EQ(s[1], "z-x plane");
  EXPECT_NEAR(first_value(s[3]), a_gamma * f_cyc, 1e-6 * a_gamma * f_cyc);
}

INSTANTIATE_TEST_SUITE_P(Runs, TunesOfRotations, ::testing::Values(tune_case{1024, 1024}, tune_case{1500, 1024}));

TEST_F(SingleParticleFiles, ElementLinesWriteNamesWholeAndColumnNamesOnce) {
  kesp::ele_struct e;
  e.name = "INJECTION_LINE_START_ELEMENT";
  kesp::coord_struct orb;
  orb.vec = {1e-3, -1e-3, 2e-3, -2e-3, 0.5, -1e-2};
  orb.t = 2.5e-9;
  orb.state = 1;
  write_single_particle_by_element(0, e, orb, 0.25, -0.75, {1, 0, 0});
  e.name = "Q1";
  orb.state = 3;
  write_single_particle_by_element(12, e, orb, 0.5, 11.5, {0, -1, 0});

  const std::string header = rjust("turn", 10) + " " + rjust("Element", 16) + " " +
                             rjust_all({"x", "xp", "y", "yp", "z", "pz", "t", "s", "s_total"}, 14) +
                             rjust("state", 10) + " " + rjust_all({"Pol_x", "Pol_y", "Pol_z"}, 12);
  const std::string coords =
      "   1.000000E-03 -1.000000E-03  2.000000E-03 -2.000000E-03  5.000000E-01 -1.000000E-02  2.500000E-09";
  const std::vector<std::string> expected = {
      header,
      "         0 INJECTION_LINE_START_ELEMENT" + coords +
          "  2.500000E-01 -7.500000E-01         1   1.0000E+00  0.0000E+00  0.0000E+00",
      "        12 Q1              " + coords +
          "  5.000000E-01  1.150000E+01         3   0.0000E+00 -1.0000E+00  0.0000E+00"};
  EXPECT_EQ(lines_of("single_particle_by_element.dat"), expected);
}

TEST_F(SingleParticleFiles, FieldIntegralLineHoldsTheMuonSumsInOrder) {
  muon_struct m;
  m.beta_cross_e = {1, 2, 3};
  m.beta_cross_e_time = 4;
  m.beta_dot_b = {5, 6, 7};
  m.path_sum = 8;
  m.path_x_sum = 9;
  m.b_field = {10, 11, 12};
  m.beta_cross_b = {13, 14, 15};
  kesp::coord_struct orb;
  orb.vec = {-1, 2, -3, 4, -5, 6};
  orb.t = 7;
  const betacrosse_sum_struct unused;
  write_betacrosse_turn(3, orb, unused, m);

  const std::string header =
      rjust("turn", 10) + " " +
      rjust_all({"x", "xp", "y", "yp", "z", "pz", "t", "BCrossE_x", "BCrossE_y", "BCrossE_s", "sum_time", "BetaDotB_x",
                 "BetaDotB_y", "BetaDotB_s", "path", "path_x", "B_field_x", "B_field_y", "B_field_s", "BCrossB_x",
                 "BCrossB_y", "BCrossB_s"},
                12);
  const std::string line =
      "         3  -1.0000E+00  2.0000E+00 -3.0000E+00  4.0000E+00 -5.0000E+00  6.0000E+00  7.0000E+00"
      "  1.0000E+00  2.0000E+00  3.0000E+00  4.0000E+00  5.0000E+00  6.0000E+00  7.0000E+00  8.0000E+00"
      "  9.0000E+00  1.0000E+01  1.1000E+01  1.2000E+01  1.3000E+01  1.4000E+01  1.5000E+01";
  EXPECT_EQ(lines_of("BetaCrossE_turn.dat"), (std::vector<std::string>{header, line}));
}

TEST_F(SingleParticleFiles, InjectionLineFilesTakeBothCallersInOrder) {
  // The run driver's call: the start orbit twice, element 0, 1, zeros, 0.
  kesp::coord_struct start;
  start.vec = {1e-3, 2e-3, -1e-3, 0, 0, 1e-2};
  write_injection_line_trajectory(0, start.vec, start, "BEGINNING", 1, {0, 0, 0}, 0);
  kesp::coord_struct end;
  end.vec = {-4e-3, 0, 0, 0, 0, 0};
  write_injection_line_trajectory(2.5, {1, 2, 3, 4, 5, 6}, end, "INFLECTOR_ENTRANCE_WINDOW", 7, {0.5, -0.25, 12},
                                  1);

  kesp::ele_struct e;
  e.name = "BEGINNING";
  e.a.beta = 10;
  e.b.beta = 20;
  e.a.alpha = -1.5;
  e.b.alpha = 0.25;
  e.x.eta = 0.5;
  e.x.etap = -0.01;
  write_injection_line_twiss(e);
  e.name = "A_VERY_LONG_ELEMENT_NAME";
  e.s = 1.5;
  write_injection_line_twiss(e);

  const std::string vstart = "  1.0000E-03  2.0000E-03 -1.0000E-03  0.0000E+00  0.0000E+00  1.0000E-02";
  EXPECT_EQ(lines_of("injection_line_trajectory.dat"),
            (std::vector<std::string>{
                rjust("s", 12) + " " + rjust_all({"x", "xp", "y", "yp", "z", "pz"}, 12) + " " +
                    rjust_all({"x_end", "xp_end", "y_end", "yp_end", "z_end", "pz_end"}, 12) + " " +
                    rjust("element", 16) + " " + rjust("index", 10) + " " +
                    rjust_all({"X_floor", "Y_floor", "Z_floor"}, 12) + " " + rjust("state", 12),
                "  0.0000E+00 " + vstart + " " + vstart + " BEGINNING       " + "          1 " +
                    "  0.0000E+00  0.0000E+00  0.0000E+00            0",
                "  2.5000E+00 " +
                    std::string("  1.0000E+00  2.0000E+00  3.0000E+00  4.0000E+00  5.0000E+00  6.0000E+00") +
                    "  -4.0000E-03  0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00  0.0000E+00" +
                    " INFLECTOR_ENTRANCE_WINDOW          7   5.0000E-01 -2.5000E-01  1.2000E+01            1"}));

  const std::string twiss = "  1.0000E+01  2.0000E+01 -1.5000E+00  2.5000E-01  5.0000E-01 -1.0000E-02 ";
  EXPECT_EQ(lines_of("injection_line_twiss.dat"),
            (std::vector<std::string>{
                rjust_all({"s", "beta_x", "beta_y", "alpha_x", "alpha_y", "eta_x", "etap_x"}, 12) + " " +
                    rjust("element", 16),
                "  0.0000E+00" + twiss + "BEGINNING       ", "  1.5000E+00" + twiss + "A_VERY_LONG_ELEMENT_NAME"}));
}

}  // namespace
