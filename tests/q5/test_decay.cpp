// Decay times and decay positrons against the exponential law and the
// muon-decay spectrum.

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <span>
#include <string>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "q-5/code/beam/decay.hpp"
#include "q-5/code/beam/decay_records.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/math/random_mod.hpp"

namespace fs = std::filesystem;
using namespace q5;

namespace {

constexpr double tau = 2.1999999262e-6;
constexpr double beta_ring = 0.99941754887;
constexpr double gamma_ring = 29.30343;

// Runs in a scratch working directory, since the decay routines write to
// the default files of units 11, 111 and 112 there.
class Decay : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("rs_q5_decay_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    fs::current_path(dir_);
    sim_utils::ran_seed_put(4711);
  }
  void TearDown() override {
    for (int u : {11, 111, 112}) record_io::close_unit(u);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  fs::path old_, dir_;
};

double ks_distance(std::vector<double> v, double (*cdf)(double)) {
  std::sort(v.begin(), v.end());
  const double n = static_cast<double>(v.size());
  double d = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    const double f = cdf(v[i]);
    d = std::max({d, std::abs(f - static_cast<double>(i) / n), std::abs(f - static_cast<double>(i + 1) / n)});
  }
  return d;
}

kesp::coord_struct muon_at_rest_in_ring(std::array<double, 3> spin) {
  kesp::coord_struct c;
  c.spin = spin;
  c.state = 1;
  return c;
}

}  // namespace

// Start times spread over +-1 ms, far beyond the lifetime: the clock of
// each muon runs from its own start.
TEST_F(Decay, TimesFollowTheDilatedExponentialFromEachStart) {
  constexpr int n = 100000;
  muon_array muons;
  allocate_muons(muons, 1, n);
  std::vector<double> t_start(n);
  for (int k = 1; k <= n; ++k) {
    muons(k).coord.beta = beta_ring;
    t_start[k - 1] = (k % 201 - 100) * 1e-5;
  }
  compute_decaytime(muons, n, 11, t_start);
  std::vector<double> t(n);
  double sum = 0;
  for (int k = 1; k <= n; ++k) {
    sum += t[k - 1] = muons(k).coord.user_real - t_start[k - 1];
    ASSERT_GE(t[k - 1], 0) << k;
  }
  EXPECT_LT(ks_distance(t, [](double x) { return 1 - std::exp(-x / (gamma_ring * tau)); }), 5.1e-3);
  EXPECT_NEAR(sum / n, 64.468e-6, 0.013 * 64.468e-6);
  // One title line per call: the unit is closed at the end of each.
  std::ifstream in(dir_ / record_io::default_file_name(11));
  std::string line, rest;
  ASSERT_TRUE(std::getline(in, line));
  EXPECT_EQ(line, "     Muon Decay Time");
  EXPECT_FALSE(std::getline(in, rest));
  EXPECT_FALSE(record_io::unit_is_open(11));
}

TEST_F(Decay, TimesContinueTheSeededStream) {
  muon_array muons;
  allocate_muons(muons, 1, 2);
  muons(1).coord.beta = beta_ring;  // muon 2 keeps beta -1: the default gamma
  const double t_start[] = {-3e-6, 5e-6};
  sim_utils::ran_seed_put(99);
  testing::internal::CaptureStdout();
  compute_decaytime(muons, 2, 11, t_start);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("set to default"), std::string::npos);
  sim_utils::ran_seed_put(99);
  double u1 = 0, u2 = 0;
  sim_utils::ran_uniform_scalar(u1);
  sim_utils::ran_uniform_scalar(u2);
  const double interval1 = -tau * gamma_ring * std::log(u1);
  EXPECT_NEAR(muons(1).coord.user_real, t_start[0] + interval1, 1e-6 * interval1);
  EXPECT_DOUBLE_EQ(muons(2).coord.user_real, t_start[1] - 2.1999999262334313e-6 * 29.299999237060547 * std::log(u2));

  const double first = muons(1).coord.user_real;
  sim_utils::ran_seed_put(99);
  compute_decaytime(muons, 2, 11, t_start);
  EXPECT_EQ(muons(1).coord.user_real, first);
}

TEST_F(Decay, SingleMuonGetsTheFixedTimeAfterItsStart) {
  for (const double t_start : {0.0, -2e-8, 1e-6}) {
    muon_array muons;
    allocate_muons(muons, 1, 1);
    muons(1).coord.beta = beta_ring;
    compute_decaytime(muons, 1, 11, std::span(&t_start, 1));
    EXPECT_DOUBLE_EQ(muons(1).coord.user_real, t_start + 6.8e-7f) << t_start;
  }
}

TEST_F(Decay, RestFrameSpectrumAndAsymmetry) {
  constexpr int n = 100000;
  std::vector<double> x(n);
  double sx = 0, sc = 0;
  for (int i = 0; i < n; ++i) {
    double e = 0, theta = 0, phi = 0;
    electrondist(e, theta, phi);
    x[static_cast<std::size_t>(i)] = e / 5.28e7;
    sx += e / 5.28e7;
    sc += std::cos(theta);
    ASSERT_GE(e, 510998.90625);
    ASSERT_TRUE(phi >= 0 && phi < 2 * std::numbers::pi);
  }
  EXPECT_LT(ks_distance(x, [](double v) { return 2 * v * v * v - v * v * v * v; }), 5.1e-3);
  EXPECT_NEAR(sx / n, 0.7, 0.003);
  EXPECT_NEAR(sc / n, 1.0 / 9.0, 0.007);
}

// Lab energy of positrons of a reference muon: the spin sets the forward
// (boosted) share, so +z, -z and +x give three different means.
TEST_F(Decay, LabEnergyOfPositronsDependsOnTheSpin) {
  struct row {
    std::array<double, 3> spin;
    double mean_mev;
  };
  const row rows[] = {{{0, 0, 1}, 1237.7}, {{0, 0, -1}, 928.4}, {{1, 0, 0}, 1083.1}};
  constexpr int n = 40000;
  for (const auto& r : rows) {
    const auto mu = muon_at_rest_in_ring(r.spin);
    double sum = 0;
    for (int i = 0; i < n; ++i) {
      kesp::coord_struct e;
      decayelectron(mu, e, 7);
      const double p = (1 + e.vec[5]) * 3094352896.0;
      sum += std::sqrt(p * p + 261119885312.0);
    }
    EXPECT_NEAR(sum / n / 1e6, r.mean_mev, 10) << r.spin[0] << " " << r.spin[2];
  }
}

// The tracked spin is the rest-frame spin. For a muon along z with its spin
// at theta to the momentum, the share of positrons above 1.8 GeV/c is
// f0 (1 + A cos theta), f0 and A from the laboratory spectrum of muon decay
// in the relativistic limit, n(y) = (5 - 9y^2 + 4y^3)/3 and
// n(y) a(y) = (-1 + 9y^2 - 8y^3)/3, integrated from y_th = p_th / p_max to 1.
TEST_F(Decay, HighEnergyShareFollowsTheRestFrameSpinAngle) {
  constexpr double p0 = 3094352896.0, m_mu = 105658368.0, m_e = 510998.90625, e_max = 5.28e7;
  constexpr double p_cut = 1.8e9;
  const double gamma = std::sqrt(p0 * p0 + m_mu * m_mu) / m_mu;
  const double beta = p0 / std::sqrt(p0 * p0 + m_mu * m_mu);
  const double y = p_cut / (gamma * (e_max + beta * std::sqrt(e_max * e_max - m_e * m_e)));
  const double f0 = 1 - (5 * y - 3 * y * y * y + y * y * y * y) / 3;
  const double a = (y - 3 * y * y * y + 2 * y * y * y * y) / 3 / f0;
  ASSERT_NEAR(a, 0.39, 0.01);

  constexpr int n = 100000;
  double sum_c = 0, sum_cc = 0, sum_f = 0, sum_fc = 0;
  int rows = 0;
  for (int deg = 0; deg <= 180; deg += 30) {
    const double theta = deg * std::numbers::pi / 180;
    const auto mu = muon_at_rest_in_ring({std::sin(theta), 0, std::cos(theta)});
    int above = 0;
    for (int i = 0; i < n; ++i) {
      kesp::coord_struct e;
      decayelectron(mu, e, 1);
      if ((1 + e.vec[5]) * p0 > p_cut) ++above;
    }
    const double f = static_cast<double>(above) / n;
    const double expected = f0 * (1 + a * std::cos(theta));
    EXPECT_NEAR(f, expected, 4 * std::sqrt(expected * (1 - expected) / n)) << deg << " degrees";
    sum_c += std::cos(theta), sum_cc += std::cos(theta) * std::cos(theta);
    sum_f += f, sum_fc += f * std::cos(theta);
    ++rows;
  }
  // Least squares f = b0 + b1 cos theta over the table: A = b1 / b0.
  const double det = rows * sum_cc - sum_c * sum_c;
  const double b0 = (sum_cc * sum_f - sum_c * sum_fc) / det;
  const double b1 = (rows * sum_fc - sum_c * sum_f) / det;
  EXPECT_NEAR(b0, f0, 0.003);
  EXPECT_NEAR(b1 / b0, a, 0.02);
}

TEST_F(Decay, PositronRecordKeepsTheMuonsPlaceAndSpin) {
  kesp::coord_struct mu;
  mu.vec = {1e-3, 2e-4, -3e-3, 1e-4, 0.02, 1e-3};
  mu.s = 12.5;
  mu.t = 3e-7;
  mu.spin = {0.6, 0, -0.8};
  mu.beta = 0.9994;
  mu.state = 2;
  mu.ix_ele = 42;
  kesp::coord_struct e;
  decayelectron(mu, e, 17);
  EXPECT_EQ(e.species, 1);
  EXPECT_EQ(e.state, 1);
  EXPECT_EQ(e.ix_branch, 17);
  EXPECT_EQ(e.ix_ele, 42);
  EXPECT_EQ(e.s, 12.5);
  EXPECT_EQ(e.t, 3e-7);
  EXPECT_EQ(e.spin, mu.spin);
  EXPECT_EQ(e.vec[0], 1e-3);
  EXPECT_EQ(e.vec[2], -3e-3);
  // z scales with the velocity ratio; the total momentum and beta agree.
  const double p = (1 + e.vec[5]) * 3094352896.0;
  const double beta_e = p / std::sqrt(p * p + 261119885312.0);
  EXPECT_NEAR(e.beta, beta_e, 1e-12);
  const double ptot = 1.001 * 3094352896.0;
  const double beta_mu = ptot / std::sqrt(ptot * ptot + 11163690522902528.0);
  EXPECT_NEAR(e.vec[4], 0.02 * beta_e / beta_mu, 1e-12);
  EXPECT_GT(p, 0);
  EXPECT_LE(p, 1.001 * 3094352896.0 + 5.28e7 * 1.01);
  // One diagnostic line on each of the unopened units.
  record_io::close_unit(111);
  record_io::close_unit(112);
  for (int u : {111, 112}) {
    std::ifstream in(dir_ / record_io::default_file_name(u));
    std::string l1, l2;
    EXPECT_TRUE(std::getline(in, l1)) << u;
    EXPECT_FALSE(std::getline(in, l2)) << u;
  }
}

TEST_F(Decay, MuonWithTooMuchTransverseMomentumGivesALostPositron) {
  kesp::coord_struct mu = muon_at_rest_in_ring({0, 0, 1});
  mu.vec[1] = 1.5;
  kesp::coord_struct e;
  testing::internal::CaptureStdout();
  decayelectron(mu, e, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("decayelectron"), std::string::npos);
  EXPECT_NE(e.state, 1);
  for (double v : e.vec) EXPECT_FALSE(std::isnan(v));
  EXPECT_FALSE(std::isnan(e.beta));
}

// -------------------------------------------------------------- decay records

namespace {

kesp::lat_struct ring_of(double circumference) {
  kesp::lat_struct lat;
  kesp::allocate_branch_array(lat, 1);
  kesp::allocate_lat_ele_array(lat, 2, 1);
  auto& br = lat.branch[1];
  *br.n_ele_track = 2;
  br.ele[1].s = circumference / 2;
  br.ele[2].s = circumference;
  return lat;
}

std::vector<std::string> decay_lines() {
  record_io::flush_unit(lun_muon_decay);
  std::ifstream in(record_io::unit_path(lun_muon_decay));
  std::vector<std::string> v;
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

}  // namespace

TEST_F(Decay, DecayRecordsGiveTheTurnAndItsFraction) {
  const std::string old_dir = directory;
  directory = dir_.string();
  const bool spin_on = kesp::kesp_com.spin_tracking_on, aperture_on = kesp::kesp_com.aperture_limit_on;
  kesp::kesp_com.spin_tracking_on = true;
  kesp::kesp_com.aperture_limit_on = true;

  const auto lat = ring_of(44.7);
  kesp::coord_struct mu = muon_at_rest_in_ring({0, 0, 1});
  mu.s = 44.7 / 4;
  kesp::coord_struct e;
  create_and_propagate_electron(lat, 1, mu, e, 5, 3);
  EXPECT_TRUE(kesp::kesp_com.spin_tracking_on);
  EXPECT_TRUE(kesp::kesp_com.aperture_limit_on);
  mu.s = 1.0e-5f;
  create_and_propagate_electron(lat, 1, mu, e, 6, 1);
  muon_struct rec;
  rec.beta_cross_e = {1, 2, 3};
  decay_info(1.5, 7, e, mu, &rec);

  const auto lines = decay_lines();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0].substr(0, 10), "         n");
  EXPECT_EQ(lines[1].substr(0, 34), "         5  2.2500E+00  0.0000E+00");
  EXPECT_EQ(lines[1].size(), 10u + 19 * 12);  // ends after frac_turn
  EXPECT_EQ(lines[1].substr(10 + 18 * 12), "  2.5000E-01");
  EXPECT_EQ(lines[2].substr(10, 12), "  0.0000E+00");
  EXPECT_EQ(lines[3].size(), 10u + 22 * 12 + 16 + 3 * 12);
  EXPECT_EQ(lines[3].substr(10 + 18 * 12, 24), "  5.0000E-01  1.0000E+00");
  EXPECT_EQ(fs::path(record_io::unit_path(lun_muon_decay)), dir_ / "muon_decay.dat");

  record_io::close_unit(lun_muon_decay);
  lun_muon_decay = 0;
  kesp::kesp_com.spin_tracking_on = spin_on;
  kesp::kesp_com.aperture_limit_on = aperture_on;
  directory = old_dir;
}

TEST_F(Decay, PositronWritersTakeColumnOneAndOneSample) {
  const std::string old_dir = directory;
  directory = dir_.string();
  electron_files_com = {};
  electron_array e(2, std::vector<electron_struct>(801));
  electron_info_s(e, 1, 800, 5, false);
  e[1][0].ix_muon = 4;
  e[1][2].coord.t = 2e-9;
  e[1][2].coord.state = 1;
  electron_info_s(e, 1, 2, 9, true);
  electron_info_s(e, 1, 2, 9, true);  // the sample is taken once
  const auto read_all = [](int lun) {
    record_io::flush_unit(lun);
    std::ifstream in(record_io::unit_path(lun));
    std::vector<std::string> v;
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
  };
  const auto f42 = read_all(electron_files_com.lun42);
  const auto f43 = read_all(electron_files_com.lun43);
  ASSERT_EQ(f42.size(), 800u);
  EXPECT_EQ(f42[799], "  0.0000E+00  0.0000E+00  0.0000E+00         0      -999");
  ASSERT_EQ(f43.size(), 3u);
  EXPECT_EQ(f43[2], "  2.0000E-09  0.0000E+00  0.0000E+00         4         1         9");
  EXPECT_EQ(fs::path(record_io::unit_path(electron_files_com.lun42)), dir_ / "file42.dat");

  // electron_info_ele: the first tracked column only.
  e[1][0].tracked = true;
  e[1][1].coord.vec[0] = 1e-3;
  ASSERT_EQ(record_io::open_unit(22, (dir_ / "ele.dat").string(), {record_io::file_status::replace}), 0);
  electron_info_ele(e, 1, 2, 22);
  const auto ele = read_all(22);
  ASSERT_EQ(ele.size(), 2u);
  EXPECT_EQ(ele[0], "  0.0000E+00  1.0000E-03         4");

  record_io::close_unit(22);
  record_io::close_unit(electron_files_com.lun42);
  record_io::close_unit(electron_files_com.lun43);
  electron_files_com = {};
  directory = old_dir;
}
