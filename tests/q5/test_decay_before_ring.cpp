// Muons whose decay time comes before they reach the ring: taken out at the
// ring's entry, counted in the log, with no positron and no place in the
// files of the ring's muons; and in a whole run no living muon is older than
// its decay time.
#include <gsl/gsl_cdf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/beam/decay.hpp"
#include "q-5/code/beam/decay_records.hpp"
#include "q-5/code/results/lost_muon_files.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/run/ring_turns.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace q5;
using whole_run::numbers;
using whole_run::read_lines;

class DecayBeforeRing : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_cwd_ = fs::current_path();
    saved_directory_ = directory;
    dir_ = test_support::test_temp_dir() / "work";
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "run");
    fs::current_path(dir_);
    directory = "run ";
    reset_run_driver_state();
  }
  void TearDown() override {
    reset_lost_muons_file();
    if (lun_muon_decay != 0) record_io::close_unit(lun_muon_decay);
    lun_muon_decay = 0;
    fs::current_path(saved_cwd_);
    directory = saved_directory_;
    reset_run_driver_state();
    MessageCapture::TearDown();
  }
  fs::path dir_;

 private:
  fs::path saved_cwd_;
  std::string saved_directory_;
};

// Lines of a file that hold `part`.
std::vector<std::string> lines_with(const fs::path& file, const std::string& part) {
  std::vector<std::string> found;
  for (const std::string& l : read_lines(file))
    if (l.find(part) != std::string::npos) found.push_back(l);
  return found;
}

// The muon numbers (first column) of a file's data lines.
std::set<int> muons_listed(const fs::path& file) {
  std::set<int> ix;
  for (const std::string& l : read_lines(file)) {
    const std::vector<double> v = numbers(l);
    if (!v.empty()) ix.insert(static_cast<int>(v[0]));
  }
  return ix;
}

TEST_F(DecayBeforeRing, MuonsWhoseDecayCameBeforeTheRingOrTheirLossLeave) {
  struct muon_case {
    double t, td;
    int state;
    bool leaves;
  };
  const muon_case cases[] = {
      {10e-9, 3e-9, kesp::alive, true},            // decayed on the way
      {10e-9, 10e-9, kesp::alive, true},           // at the first turn's start: no turn holds it
      {10e-9, 10.000001e-9, kesp::alive, false},   // decays in the ring's first turn
      {-20e-9, 5e-9, kesp::alive, false},          // an early muon's clock has not run out
      {10e-9, 3e-9, kesp::lost_neg_x_aperture, true},   // stopped in the line after its decay
      {10e-9, 12e-9, kesp::lost_neg_x_aperture, false}, // stopped in the line before it: it stays lost
      {10e-9, 3e-9, kesp::not_set, false},              // never tracked
  };
  muon_array muons;
  const int n = static_cast<int>(std::size(cases));
  allocate_muons(muons, 1, n);
  for (int i = 1; i <= n; ++i) {
    const muon_case& c = cases[i - 1];
    muons(i).coord.t = c.t;
    muons(i).coord.user_real = c.td;
    muons(i).coord.state = c.state;
    muons(i).coord.vec = {1e-3 * i, 0, 0, 0, 0, 0};
  }
  EXPECT_EQ(decay_before_ring(muons, n), 3);
  for (int i = 1; i <= n; ++i) {
    const muon_case& c = cases[i - 1];
    const muon_struct& m = muons(i);
    EXPECT_EQ(m.decayed_before_ring, c.leaves) << i;
    EXPECT_EQ(m.dead, c.leaves) << i;
    EXPECT_FALSE(m.decayed) << i;  // no decay point in the ring
    EXPECT_EQ(m.coord.state, c.leaves ? kesp::lost : c.state) << i;
    EXPECT_EQ(m.coord.t, c.t) << i;
    EXPECT_EQ(m.coord.vec[0], 1e-3 * i) << i;
  }
  // A second call finds nobody: each muon leaves once.
  EXPECT_EQ(decay_before_ring(muons, n), 0);
}

// The example ring (twelve bends on the magic radius) with four muons on the
// closed orbit at its entry, 10 ns after their start, with decay times
// before, at, just after their entry and far off.
TEST_F(DecayBeforeRing, FirstTurnTakesThemOutWithoutAPositron) {
  run_struct run;
  struct released {
    kesp::lat_struct& lat;
    ~released() { kesp::deallocate_lat_pointers(lat); }
  } const release{run.lat};
  fs::copy_file(whole_run::example_dir() / "q5_ring.lat", "q5_ring.lat");
  bool err = true;
  kesp::kesp_parser("q5_ring.lat", run.lat, true, nullptr, "", &err);
  ASSERT_FALSE(err) << captured();
  ASSERT_EQ(run.lat.branch.size(), 2u);
  run.nbranch = 1;
  kesp::branch_struct& ring = run.lat.branch[1];
  const int n = *ring.n_ele_track;
  run_driver_com.ring_length = ring.ele[n].s;
  run.co.resize(static_cast<std::size_t>(*ring.n_ele_max) + 1);
  const int nmu = 4;
  run.in.nmuons = nmu;
  run.in.muon_decay_on = true;
  run.in.spin_tracking_on = false;
  allocate_muons(run.muons, 1, nmu);
  run.co_electron.resize(nmu + 1);
  run_driver_com.muons_ele.assign(static_cast<std::size_t>(n) + 1, std::vector<muon_ele_struct>(nmu + 1));
  const double t_entry = 10e-9;
  const double td[] = {4e-9, t_entry, t_entry + 1e-9, 1.0};
  for (int i = 1; i <= nmu; ++i) {
    kesp::init_coord(run.muons(i).coord, std::array<double, 6>{}, &ring.ele[0], kesp::downstream_end);
    run.muons(i).coord.t = t_entry;
    run.muons(i).coord.user_real = td[i - 1];
  }
  const muon_struct before = run.muons(1);

  testing::internal::CaptureStdout();
  track_ring_turn(run, 1);
  const std::string out = testing::internal::GetCapturedStdout();

  for (int i : {1, 2}) {
    const muon_struct& m = run.muons(i);
    EXPECT_NE(m.coord.state, kesp::alive) << i;
    EXPECT_TRUE(m.decayed_before_ring) << i;
    EXPECT_FALSE(m.decayed) << i;
    EXPECT_EQ(m.last_turn, 0) << i;
    // Not tracked: it stays where it reached the ring.
    EXPECT_EQ(m.coord.vec, before.coord.vec) << i;
    EXPECT_EQ(m.coord.t, t_entry) << i;
    for (const std::vector<muon_ele_struct>& records : run_driver_com.muons_ele)
      EXPECT_EQ(records[static_cast<std::size_t>(i)].coord.state, kesp::lost) << i;
  }
  // Muon 3 decays 1 ns into the ring; muon 4 goes round.
  EXPECT_TRUE(run.muons(3).decayed);
  EXPECT_FALSE(run.muons(3).decayed_before_ring);
  EXPECT_DOUBLE_EQ(run.muons(3).coord.t, t_entry + 1e-9);
  EXPECT_EQ(run.muons(4).coord.state, kesp::alive);
  EXPECT_EQ(run.muons(4).last_turn, 1);

  // The count, once, on standard output and in the log.
  const std::string line = "Muons decayed before the ring =          2 of          4";
  EXPECT_NE(out.find(line + "\n"), std::string::npos) << out;
  EXPECT_EQ(lines_with("run/log.dat", "decayed before the ring"), std::vector<std::string>{line});
  // One positron, muon 3's; the two that never reached the ring have none.
  ASSERT_NE(lun_muon_decay, 0);
  record_io::close_unit(lun_muon_decay);
  lun_muon_decay = 0;
  const std::vector<std::string> decays = read_lines("run/muon_decay.dat");
  ASSERT_EQ(decays.size(), 2u);
  EXPECT_EQ(numbers(decays[1]).at(0), 3);

  // The end-of-tracking file holds the ring's muons: muon 3 at its decay
  // point and muon 4.
  int count = 0;
  write_phase_space(nmu, run.muons, "EndOfTracking", count, 1);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(muons_listed("run/EndOfTracking_phase_space.dat"), (std::set<int>{3, 4}));
}

// ---------------------------------------------------------------- whole run

// The count in "log.dat" of the muons that reached the ring's entry (2.8 m
// of line after their start in the example ring) after their decay time; -1
// without it.
int decayed_before_ring_in_log(const fs::path& run_dir, int nmu) {
  const std::vector<std::string> counted = lines_with(run_dir / "log.dat", "Muons decayed before the ring =");
  EXPECT_EQ(counted.size(), 1u);
  if (counted.size() != 1) return -1;
  const std::vector<double> c = numbers(counted[0].substr(counted[0].find('=') + 1));
  EXPECT_EQ(c.size(), 1u) << counted[0];
  const std::string tail = counted[0].substr(counted[0].find(" of ") + 4);
  EXPECT_EQ(numbers(tail), std::vector<double>{double(nmu)}) << counted[0];
  return c.empty() ? -1 : static_cast<int>(c[0]);
}

// Decay is memoryless: whenever a muon starts, it decays before the ring
// when its interval is shorter than its flight of 2.8 m at the magic
// momentum, a share 1 - exp(-t_flight / (gamma tau)).
double share_over(double flight) {
  const double p0c = 3094349662.748, m_mu = 105.6583755e6, c = 299792458.0;
  const double gamma = std::hypot(p0c, m_mu) / m_mu, beta = p0c / std::hypot(p0c, m_mu);
  return -std::expm1(-flight / (beta * c) / (gamma * 2.1969811e-6));
}
double flight_share() { return share_over(2.8); }

// The count of nmu muons is binomial with share p: it must lie where both
// tails hold more than 1e-6.
void expect_binomial(int count, int nmu, double p) {
  const auto n = static_cast<unsigned>(nmu);
  unsigned lo = 0, hi = n;
  while (lo < n && gsl_cdf_binomial_P(lo, p, n) < 1e-6) ++lo;
  while (hi > 0 && gsl_cdf_binomial_Q(hi - 1, p, n) < 1e-6) --hi;
  EXPECT_GE(count, static_cast<int>(lo)) << "expected " << nmu * p;
  EXPECT_LE(count, static_cast<int>(hi)) << "expected " << nmu * p;
}

// A pulse of 1 us rms, cut at +-2 us, and 20000 muons: about 2.9 decay on
// the line whatever their start (a clock from t = 0 had over a hundred late
// starters decay before they started). Tracked from the inflector exit, a
// muon starts at the ring's entry and none can decay before it.
TEST_F(DecayBeforeRing, CountBeforeTheRingIsTheFlightsShareWhateverTheStart) {
  const int nmu = 20000;
  struct row {
    std::string name;
    std::vector<std::string> extra;
    double share;
  };
  const row rows[] = {{"line", {}, flight_share()},
                      {"inflector exit", {"START_TRACKING_AT_INFLECTOR_EXIT = T"}, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<std::string> items = {"TLENGTH = 4e-6", "TSIGMA = 1e-6", "NMUONS = " + std::to_string(nmu),
                                      "NTURNS = 1"};
    items.insert(items.end(), r.extra.begin(), r.extra.end());
    const fs::path run_dir = whole_run::run_example(dir_ / r.name, items);
    ASSERT_FALSE(run_dir.empty());
    expect_binomial(decayed_before_ring_in_log(run_dir, nmu), nmu, r.share);
  }
}

// The example ring with a pencil beam whose start times spread flat over
// +-100 us, far beyond the lifetime.
TEST_F(DecayBeforeRing, WholeRunKeepsNoMuonAliveBeyondItsDecayTime) {
  const int nmu = 400;
  const fs::path work = dir_ / "whole";
  const fs::path run_dir = whole_run::run_example(
      work, {"EPSDISTR = 'none'", "EPSX = 0", "EPSY = 0", "PZDISTR = 'flat'", "PZ = 0", "PZSIGMA = 0",
             "TDISTR = 'flat'", "TLENGTH = 200.0e-6", "TSIGMA = 0", "TWISS_REF = 'use_as_is'",
             "NMUONS = " + std::to_string(nmu), "NTURNS = 2", "SPIN_TRACKING_ON = T"});
  ASSERT_FALSE(run_dir.empty());

  // No muon at the end of tracking is older than its decay time: the living
  // ones are younger, the ones that decayed in the ring (those with a
  // positron) sit at their decay points.
  const std::set<int> decayed = muons_listed(run_dir / "muon_decay.dat");
  const std::vector<std::string> end = read_lines(run_dir / "EndOfTracking_phase_space.dat");
  std::set<int> in_ring;
  for (std::size_t k = 1; k < end.size(); ++k) {
    const std::vector<double> v = numbers(end[k]);
    ASSERT_GE(v.size(), 30u) << end[k];
    const int i = static_cast<int>(v[0]);
    const double t = v[9], lifetime = v[29];
    if (decayed.count(i)) {
      EXPECT_EQ(t, lifetime) << end[k];
    } else {
      EXPECT_LE(t, lifetime) << end[k];
    }
    in_ring.insert(i);
  }
  // Every positron is that of a muon that decayed in the ring.
  for (int i : decayed) EXPECT_TRUE(in_ring.count(i)) << i;

  // "Muons decayed before the ring = <count> of 400": the late starters no
  // more than the early ones.
  const int n_before = decayed_before_ring_in_log(run_dir, nmu);
  ASSERT_GE(n_before, 0);
  expect_binomial(n_before, nmu, flight_share());

  // Every muon once: in the ring's file, lost in the ring, or decayed before.
  const std::set<int> lost = muons_listed(run_dir / "lost_muons.dat");
  EXPECT_EQ(static_cast<int>(in_ring.size() + lost.size()) + n_before, nmu);

  // The moments and spin averages of turn 1 count the living muons only:
  // the muons that reached the ring, less those lost or decayed in turn 1.
  int decayed_turn1 = 0;
  for (const std::string& l : read_lines(run_dir / "muon_decay.dat")) {
    const std::vector<double> v = numbers(l);
    if (v.size() >= 2 && v[1] < 1) ++decayed_turn1;
  }
  EXPECT_TRUE(lost.empty());  // a pencil beam on the closed orbit
  const int alive_turn1 = nmu - n_before - decayed_turn1;
  const auto remaining_at_turn = [](const std::vector<std::string>& lines, double turn, std::size_t column) {
    for (const std::string& l : lines) {
      const std::vector<double> v = numbers(l);
      if (v.size() > column && v[1] == turn) return static_cast<int>(v[column]);
    }
    return -1;
  };
  EXPECT_EQ(remaining_at_turn(read_lines(run_dir / "Beam_moments_tbt.dat"), 1, 15), alive_turn1);
  EXPECT_EQ(remaining_at_turn(read_lines(run_dir / "average_spin_tbt.dat"), 1, 5), alive_turn1);
}

// The example ring with a wall at the exit of its last bend that stops every
// muon there in its first turn: a muon whose decay comes before the wall
// decayed, in every file, and is no loss. Decay is memoryless, so of the
// muons that reach the ring a share 1 - exp(-T / (gamma tau)) decays in the
// turn, T the flight over the circumference 2 pi R_MAGIC.
TEST_F(DecayBeforeRing, ADecayAheadOfALossLaterInTheTurnIsTheMuonsEvent) {
  const int nmu = 8000;
  const fs::path work = dir_ / "wall";
  whole_run::prepare_example(work, {"NMUONS = " + std::to_string(nmu), "NTURNS = 1"});
  std::vector<std::string> lat = read_lines(work / "q5_ring.lat");
  const auto ring = std::find(lat.begin(), lat.end(), "RING: line = (12*ARC)");
  ASSERT_NE(ring, lat.end());
  *ring = "WALL_ARC: ARC, x_limit = 1e-9, aperture_at = exit_end\nRING: line = (11*ARC, WALL_ARC)";
  std::ofstream out(work / "q5_ring.lat");
  for (const std::string& l : lat) out << l << "\n";
  out.close();
  whole_run::run_in_child(work, 0, {}, 120);
  const fs::path run_dir = whole_run::run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());

  const int n_before = decayed_before_ring_in_log(run_dir, nmu);
  ASSERT_GE(n_before, 0);
  const std::set<int> decayed = muons_listed(run_dir / "muon_decay.dat");
  const std::set<int> lost = muons_listed(run_dir / "lost_muons.dat");
  expect_binomial(static_cast<int>(decayed.size()), nmu - n_before, share_over(2 * std::numbers::pi * 7.112));
  // Every muon once: decayed before the ring, in the ring, or stopped at the wall.
  for (int i : decayed) EXPECT_FALSE(lost.count(i)) << i;
  EXPECT_EQ(static_cast<int>(decayed.size() + lost.size()) + n_before, nmu);
  EXPECT_EQ(muons_listed(run_dir / "EndOfTracking_phase_space.dat"), decayed);

  // The by-element list gives the decays state 2 and the wall's muons their hit.
  std::set<int> listed_decayed, listed_lost;
  for (const std::string& l : read_lines(run_dir / "Lost_muons_by_element.dat")) {
    std::istringstream row(l);
    int muon = 0, tag = 0, state = 0;
    std::string name;
    if (!(row >> muon >> tag >> name >> state)) continue;
    (state == kesp::lost ? listed_decayed : listed_lost).insert(muon);
  }
  EXPECT_EQ(listed_decayed, decayed);
  EXPECT_EQ(listed_lost, lost);
}

}  // namespace
