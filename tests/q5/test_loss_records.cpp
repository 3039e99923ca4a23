// Where and when a lost or decayed muon is written: whole runs of one muon
// whose loss or decay is read back from every file that lists it and held
// against the muon's own coordinates and the lattice's element positions;
// runs whose muons never reach the ring, which go on.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

std::string trim(const std::string& s) {
  const auto a = s.find_first_not_of(' ');
  if (a == std::string::npos) return {};
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The ring's elements as "header.dat" lists them: name and s at the end.
struct element_end {
  std::string name;
  double s = 0;
};
std::vector<element_end> ring_elements(const fs::path& run_dir) {
  std::vector<element_end> ring;
  bool in_ring = false;
  int rules = 0;
  for (const std::string& l : read_lines(run_dir / "header.dat")) {
    if (l.rfind("@Lattice branch =", 0) == 0) {
      in_ring = numbers(l.substr(18)) == std::vector<double>{1};
      rules = 0;
      continue;
    }
    if (!in_ring) continue;
    if (l.rfind("-----", 0) == 0 && ++rules == 2) break;
    if (rules != 1 || l.size() < 40) continue;
    const std::vector<double> v = numbers(l.substr(16));
    if (v.size() >= 2) ring.push_back({trim(l.substr(0, 16)), v[1]});
  }
  return ring;
}

// A row of "single_particle_by_element.dat".
struct element_row {
  int turn = 0;
  std::string name;
  std::vector<double> vec;  // x .. pz
  double t = 0, s_frac = 0, s_total = 0;
  int state = 0;
};
std::vector<element_row> element_rows(const fs::path& run_dir) {
  std::vector<element_row> rows;
  const std::vector<std::string> lines = read_lines(run_dir / "single_particle_by_element.dat");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    const std::vector<double> v = numbers(l.substr(27));
    if (v.size() < 10) continue;
    rows.push_back({std::stoi(l.substr(0, 10)), trim(l.substr(11, 16)), {v.begin(), v.begin() + 6}, v[6], v[7], v[8],
                    static_cast<int>(v[9])});
  }
  return rows;
}

// The muon where its loss or decay left it, as one file gives it.
struct event_row {
  std::string element;
  int turn = 0;
  double s = 0, x = 0, t = 0;
  std::string state;
};

// "lost_muons.dat": one row a lost muon.
std::vector<event_row> lost_rows(const fs::path& run_dir) {
  std::vector<event_row> rows;
  const std::vector<std::string> lines = read_lines(run_dir / "lost_muons.dat");
  for (std::size_t i = 1; i < lines.size(); ++i) {
    // Columns apart by blanks; the state's name, last, of several words.
    std::istringstream row(lines[i]);
    int muon = 0, turn = 0;
    double v[8], radius = 0, t = 0;
    std::string element, state;
    if (!(row >> muon >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> element >> turn >> radius >> t))
      continue;
    std::getline(row, state);
    rows.push_back({element, turn, v[0], v[1], t, trim(state)});
  }
  return rows;
}

// "Lost_muons_by_element.dat": muon, element, state and coordinates.
struct by_element_row {
  int muon = 0, tag = 0, state = 0;
  std::string name, state_name;
  double x = 0, t = 0;
};
std::vector<by_element_row> by_element_rows(const fs::path& run_dir) {
  std::vector<by_element_row> rows;
  for (const std::string& l : read_lines(run_dir / "Lost_muons_by_element.dat")) {
    if (l.rfind("      muon", 0) == 0 || l.size() < 140) continue;
    const std::vector<double> id = numbers(l.substr(0, 18));
    const std::vector<double> v = numbers(l.substr(62));
    if (id.size() < 2 || v.size() < 7) continue;
    rows.push_back({static_cast<int>(id[0]), static_cast<int>(id[1]), std::stoi(l.substr(35, 6)),
                    trim(l.substr(19, 16)), trim(l.substr(42, 20)), v[0], v[6]});
  }
  return rows;
}

// Data rows of a file whose rows are numbers only (after a header).
std::vector<std::vector<double>> number_rows(const fs::path& p) {
  std::vector<std::vector<double>> rows;
  const std::vector<std::string> lines = read_lines(p);
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (!lines[i].empty() && lines[i][0] != '!') rows.push_back(numbers(lines[i]));
  return rows;
}

const std::string q5_ring_arc = "ARC: sbend, l = R_MAGIC * pi / 6, angle = pi / 6, k1 = -N_INDEX / R_MAGIC^2";

enum class event_kind { entrance_loss, inside_loss, decay };

struct event_case {
  std::string name;
  std::string example;
  std::vector<std::string> items;
  event_kind kind;
  bool continuous_arcs = false;  // the small ring's arcs with a continuous 9 mm aperture
};

// One muon, its loss or decay, and every file that lists it.
class LossRecords : public testing::TestWithParam<event_case> {};

TEST_P(LossRecords, EveryFileWritesTheMuonWhereAndWhenItWas) {
  const event_case& c = GetParam();
  const fs::path work = test_support::test_temp_dir() / ("loss_" + c.name);
  fs::remove_all(work);
  std::vector<std::string> items = {"NMUONS = 1"};
  items.insert(items.end(), c.items.begin(), c.items.end());
  prepare_example(work, items, {}, example_dir(c.example));
  if (c.continuous_arcs) {
    std::vector<std::string> lat = read_lines(work / "q5_ring.lat");
    bool edited = false;
    for (std::string& l : lat)
      if (l == q5_ring_arc) {
        l += ", tracking_method = runge_kutta, aperture_at = continuous, x_limit = 0.009";
        edited = true;
      }
    ASSERT_TRUE(edited);
    std::ofstream out(work / "q5_ring.lat");
    for (const std::string& l : lat) out << l << "\n";
  }
  run_in_child(work, 0, {}, 60);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());

  const std::vector<element_end> ring = ring_elements(run_dir);
  ASSERT_GT(ring.size(), 2u);
  const double circumference = ring.back().s;

  // The event as the file of its kind gives it.
  event_row event;
  const bool lost = c.kind != event_kind::decay;
  if (lost) {
    const std::vector<event_row> rows = lost_rows(run_dir);
    ASSERT_EQ(rows.size(), 1u);
    event = rows[0];
  } else {
    // No loss: the file holds its header alone.
    EXPECT_EQ(read_lines(run_dir / "lost_muons.dat").size(), 1u);
    const std::vector<std::vector<double>> end = number_rows(run_dir / "EndOfTracking_phase_space.dat");
    ASSERT_EQ(end.size(), 1u);
    ASSERT_GE(end[0].size(), 33u);
    event.x = end[0][3];
    event.t = end[0][9];
    event.s = end[0][10];
    event.state = "Lost";
    const std::vector<std::vector<double>> decays = number_rows(run_dir / "muon_decay.dat");
    ASSERT_EQ(decays.size(), 1u);
    EXPECT_NEAR(decays[0][2], event.t, 1e-4 * event.t);   // decay time
    EXPECT_NEAR(decays[0][10], event.x, 1e-4 * std::abs(event.x));  // the muon's x there
    event.turn = static_cast<int>(decays[0][1]) + 1;
  }

  // The single-muon rows end at the event: its row is the last, and no row
  // lies later in time.
  const std::vector<element_row> rows = element_rows(run_dir);
  ASSERT_GE(rows.size(), 2u);
  const element_row& last = rows.back();
  for (const element_row& r : rows) EXPECT_LE(r.t, event.t * (1 + 1e-4)) << r.turn << " " << r.name;
  EXPECT_EQ(last.turn, event.turn);
  EXPECT_NEAR(last.t, event.t, 1e-4 * event.t);
  EXPECT_NEAR(last.vec[0], event.x, 1e-4 * std::abs(event.x) + 1e-9);
  EXPECT_NEAR(last.s_frac * circumference, event.s, 2e-4 * circumference);
  EXPECT_NEAR(last.s_total * circumference, (event.turn - 1) * circumference + event.s, 2e-4 * circumference);
  EXPECT_EQ(last.state == 2, !lost);
  EXPECT_GE(last.state, 2);
  const element_row& before = rows[rows.size() - 2];
  EXPECT_EQ(before.state, 1);

  // The event's s against the lattice: where the element before left the
  // muon, or inside its element where its flight time puts it.
  auto at = std::find_if(ring.begin() + 1, ring.end(), [&](const element_end& e) { return e.s >= event.s - 1e-3; });
  ASSERT_NE(at, ring.end());
  const double s_start = (at - 1)->s;
  if (c.kind == event_kind::entrance_loss) {
    EXPECT_NEAR(event.s, at->s, 1.5e-3);  // the end of the element before the loss element
    EXPECT_NE(event.element, at->name);
    EXPECT_NEAR(before.t, event.t, 1e-4 * event.t);
  } else {
    EXPECT_GT(event.s, s_start + 1e-3);
    EXPECT_LT(event.s, at->s - 1e-3);
    const double beta_c = 299792458.0 * 0.99942;  // the magic momentum's speed
    EXPECT_NEAR(event.s, s_start + beta_c * (event.t - before.t), 0.01);
  }

  // The movie's ring steps end where the muon stood.
  if (fs::exists(work / "floor.dat")) {
    const std::vector<std::string> steps = read_lines(work / "floor.dat");
    ASSERT_GT(steps.size(), 2u);
    for (std::size_t i = 1; i < steps.size(); ++i) {
      const std::string name = trim(steps[i].substr(0, 15));
      if (name == "D_BACKLEG" || name == "INFLECTOR" || name == "Q5") continue;  // the injection line
      const std::vector<double> v = numbers(steps[i].substr(15));
      ASSERT_FALSE(v.empty()) << steps[i];
      EXPECT_LE(v[0], event.s + 1e-3) << steps[i];
    }
    EXPECT_NEAR(numbers(steps.back().substr(15))[0], event.s, 1e-3);
  }

  // The by-element list has the event once, with its state and coordinates.
  const std::vector<by_element_row> listed = by_element_rows(run_dir);
  ASSERT_EQ(listed.size(), 1u) << run_dir / "Lost_muons_by_element.dat";
  EXPECT_EQ(listed[0].muon, 1);
  EXPECT_EQ(listed[0].state_name, event.state);
  EXPECT_EQ(listed[0].state, last.state);
  EXPECT_NEAR(listed[0].t, event.t, 1e-4 * event.t);
  EXPECT_NEAR(listed[0].x, event.x, 1e-4 * std::abs(event.x) + 1e-9);

  if (c.kind != event_kind::decay) return;
  // The tracker's listing of steps ends at the decay.
  int steps = 0;
  for (const std::string& l : read_lines(run_dir / "Trajectory_and_E.dat")) {
    std::istringstream row(l);
    int ix = 0, step = 0;
    std::string name;
    double v[8];
    if (!(row >> ix >> name >> step >> v[0] >> v[1] >> v[2] >> v[3] >> v[4] >> v[5] >> v[6] >> v[7])) continue;
    ++steps;
    EXPECT_LE(v[7], event.t) << l;
  }
  EXPECT_GT(steps, 0);
  // The field integrals end at the decay: the time summed is the time spent
  // in the ring, from the fork on.
  const auto fork = std::find_if(rows.begin(), rows.end(), [](const element_row& r) { return r.name == "FORK_RING"; });
  ASSERT_NE(fork, rows.end());
  // Every snapshot of the injection line's elements, written after the
  // decay time was drawn, carries it as the lifetime.
  const std::vector<std::vector<double>> decay_rows = number_rows(run_dir / "muon_decay.dat");
  for (auto r = rows.begin() + 1; r <= fork; ++r) {
    const std::vector<std::vector<double>> snap = number_rows(run_dir / (r->name + "_phase_space.dat"));
    ASSERT_EQ(snap.size(), 1u) << r->name;
    ASSERT_GE(snap[0].size(), 30u) << r->name;
    EXPECT_EQ(snap[0][29], decay_rows[0][3]) << r->name;
  }
  const std::vector<std::vector<double>> end = number_rows(run_dir / "EndOfTracking_phase_space.dat");
  EXPECT_NEAR(end[0][18], event.t - fork->t, 2e-4 * event.t);
  const std::vector<std::vector<double>> decays = number_rows(run_dir / "muon_decay.dat");
  EXPECT_NEAR(decays[0][23], event.t - fork->t, 2e-4 * event.t);  // BetaCrossE_time
  // The first turn's snapshot at the ring's end holds what the turn file
  // and the muon's own record say there.
  const std::vector<std::vector<double>> turns = number_rows(run_dir / "BetaCrossE_turn.dat");
  const std::vector<std::vector<double>> snap = number_rows(run_dir / (ring.back().name + "_phase_space.dat"));
  ASSERT_FALSE(turns.empty());
  ASSERT_EQ(snap.size(), 1u);
  ASSERT_GE(snap[0].size(), 33u);
  EXPECT_EQ(snap[0][1], end[0][1]);  // Jx
  EXPECT_EQ(snap[0][2], end[0][2]);  // Jy
  EXPECT_GT(snap[0][1], 0);
  EXPECT_EQ(snap[0][9], turns[0][7]);    // t
  EXPECT_EQ(snap[0][15], turns[0][8]);   // BetaCrossE
  EXPECT_EQ(snap[0][16], turns[0][9]);
  EXPECT_EQ(snap[0][18], turns[0][11]);  // its time
  EXPECT_NE(snap[0][18], 0);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(snap[0][23 + k], snap[0][3 + k]) << k;  // one turn end: its own mean
}

INSTANTIATE_TEST_SUITE_P(
    Events, LossRecords,
    testing::Values(
        // Stopped at the entrance of FOCUS_ELE_Q1S in the first turn.
        event_case{"entrance",
                   "q5_storage_ring",
                   {"NTURNS = 3", "INFLECTOR_FIELD = 1.0", "MAKE_MOVIE = T"},
                   event_kind::entrance_loss},
        // The aperture hit inside the first arc.
        event_case{"inside",
                   "q5_ring",
                   {"NTURNS = 3", "INITIAL_OFFSETS%X_MEAN = 0.0055", "INITIAL_OFFSETS%PXMEAN = 0.001", "EPSX = 0",
                    "EPSY = 0", "PZSIGMA = 0"},
                   event_kind::inside_loss, true},
        // The decay inside ARC_C in turn 5, with the field integrals and
        // the first turn's snapshots.
        event_case{"decay",
                   "q5_storage_ring",
                   {"NTURNS = 6", "INT_BETACROSSE = T", "BETACROSSE_VERBOSE = T", "SPIN_TRACKING_ON = F",
                    "WRITE_PHASE_SPACE_FILE = T"},
                   event_kind::decay}),
    [](const testing::TestParamInfo<event_case>& info) { return info.param.name; });

// Without the per-element records the loss is listed at the ring's end, and
// still with the state of the hit.
TEST(LossRecordsWithoutElementRecords, TheHitStateIsListed) {
  const fs::path work = test_support::test_temp_dir() / "loss_no_element_records";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 1", "NTURNS = 2", "INFLECTOR_FIELD = 1.0", "SAVE_ELEMENT_BY_ELEMENT_INFO = F"}, {},
                  example_dir("q5_storage_ring"));
  run_in_child(work, 0, {}, 60);
  const fs::path run_dir = run_directory_in(work);
  const std::vector<by_element_row> listed = by_element_rows(run_dir);
  const std::vector<event_row> lost = lost_rows(run_dir);
  ASSERT_EQ(listed.size(), 1u);
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(listed[0].state_name, "Hit_-X_Side");
  EXPECT_EQ(lost[0].state, "Hit_-X_Side");
  EXPECT_NEAR(listed[0].t, lost[0].t, 1e-4 * lost[0].t);
}

// A muon's running means are those of its own turn ends.
TEST(RunningMeans, AreTheMeanOfTheMuonsTurnEnds) {
  const fs::path work = test_support::test_temp_dir() / "running_means";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 1", "NTURNS = 3", "MUON_DECAY_ON = F", "INITIAL_OFFSETS%X_MEAN = 0.002"});
  run_in_child(work, 0, {}, 60);
  const fs::path run_dir = run_directory_in(work);
  const std::vector<std::vector<double>> tbt = number_rows(run_dir / "single_particle_tbt.dat");
  std::vector<double> sum(6, 0);
  int n = 0;
  for (const std::vector<double>& r : tbt) {
    if (r.empty() || r[0] < 1) continue;
    ++n;
    for (int k = 0; k < 6; ++k) sum[static_cast<std::size_t>(k)] += r[static_cast<std::size_t>(k) + 1];
  }
  ASSERT_EQ(n, 3);
  const std::vector<std::vector<double>> end = number_rows(run_dir / "EndOfTracking_phase_space.dat");
  ASSERT_EQ(end.size(), 1u);
  for (int k = 0; k < 6; ++k) {
    const double mean = sum[static_cast<std::size_t>(k)] / n;
    EXPECT_NEAR(end[0][23 + static_cast<std::size_t>(k)], mean, 1e-4 * std::abs(mean) + 1e-12) << k;
  }
  EXPECT_NE(end[0][23], 0);
}

// A muon lost in the injection line is a lost muon: no tunes, the run goes
// on, and in a scan the next pass runs. That the ring holds no beam is said
// once a pass, not at every sample of every turn left.
TEST(NoMuonInTheRing, TheRunGoesOnAndSaysSoOnce) {
  for (const bool scan : {false, true}) {
    const fs::path work = test_support::test_temp_dir() / (scan ? "inj_lost_scan" : "inj_lost");
    fs::remove_all(work);
    std::vector<std::string> items = {"NMUONS = 1", "NTURNS = 5", "INITIAL_OFFSETS%X_MEAN = -0.08"};
    if (scan)
      items.insert(items.end(),
                   {"LOOP = T", "VPARAM_ID = 6", "VPARAM_MIN = -0.08", "VPARAM_MAX = 0", "DELTA_VPARAM = 0.04"});
    prepare_example(work, items, {}, example_dir("q5_storage_ring"));
    run_in_child(work, 0, {}, 60);
    const fs::path run_dir = run_directory_in(work);
    ASSERT_FALSE(run_dir.empty());
    EXPECT_FALSE(fs::exists(run_dir / "betatron_tunes.dat"));
    EXPECT_FALSE(fs::exists(run_dir / "spin_tunes.dat"));
    const std::string said = "Number of surviving muons =          0 in COMPUTE_MOMENTS";
    const auto count = [&](const fs::path& p) {
      const std::vector<std::string> lines = read_lines(p);
      return std::count(lines.begin(), lines.end(), said);
    };
    const std::vector<std::string> log = read_lines(run_dir / "log.dat");
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), "run completed: every result file written and closed");
    // Each pass loses its muon, in the line or in the ring.
    const long passes = scan ? 3 : 1;
    EXPECT_EQ(count(work / "stdout.txt"), passes);
    EXPECT_EQ(count(run_dir / "log.dat"), passes);
    const std::vector<by_element_row> listed = by_element_rows(run_dir);
    ASSERT_EQ(static_cast<long>(listed.size()), passes);
    EXPECT_EQ(listed[0].name, "BACKLEG_START");
    EXPECT_EQ(listed[0].state_name, "Hit_-X_Side");
    if (scan) {
      std::size_t summary_rows = 0;
      for (const std::string& l : read_lines(run_dir / "VparamDependence.dat"))
        if (numbers(l).size() > 30) ++summary_rows;
      EXPECT_EQ(summary_rows, 3u);
    }
  }
}

// A ring element whose field is a grid 4 mm across, first in the ring, and a
// muon 3 mm off the axis: the field cannot be found where it stands, so the
// tracker marks it only lost. The ring lists it as a hit of the side it went
// out at, +x, in every file.
TEST(NoMuonInTheRing, ARingLossTheTrackerMarksOnlyLostIsAHitOfItsSide) {
  const fs::path work = test_support::test_temp_dir() / "ring_grid_loss";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 1", "NTURNS = 2", "INITIAL_OFFSETS%X_MEAN = 0.003", "EPSX = 0", "EPSY = 0",
                         "PZSIGMA = 0"});
  std::string points;
  for (int k = 0; k <= 2; ++k)
    for (int j = -1; j <= 1; ++j)
      for (int i = -1; i <= 1; ++i)
        points += ", pt(" + std::to_string(i) + ", " + std::to_string(j) + ", " + std::to_string(k) + ") = (0, 0, 0)";
  const fs::path lat = work / "q5_ring.lat";
  std::string text;
  for (const std::string& l : read_lines(lat))
    text += (l == "RING: line = (12*ARC)" ? std::string("RING: line = (RG, 12*ARC)") : l) + "\n";
  text += "RG: em_field, l = 0.1, tracking_method = runge_kutta, field_calc = fieldmap, grid_field = {geometry = xyz,"
          " field_type = magnetic, ele_anchor_pt = beginning, field_scale = 0, dr = (0.002, 0.002, 0.05),"
          " r0 = (0, 0, 0)" + points + "}\n";
  std::ofstream(lat) << text;
  run_in_child(work, 0, {}, 60);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  const std::vector<by_element_row> listed = by_element_rows(run_dir);
  const std::vector<event_row> lost = lost_rows(run_dir);
  ASSERT_EQ(listed.size(), 1u) << run_dir;
  ASSERT_EQ(lost.size(), 1u) << run_dir;
  EXPECT_EQ(listed[0].name, "RG");
  EXPECT_EQ(listed[0].state, 4);
  EXPECT_EQ(listed[0].state_name, "Hit_+X_Side");
  EXPECT_EQ(lost[0].state, "Hit_+X_Side");
  EXPECT_EQ(listed[0].x, 0.003);
}

// A muon with no momentum at all, from the muon file, is lost where the line
// begins, as one below no momentum is: a hit of the z side, listed with its
// coordinates, and the other muons run on to the end. It went on through the
// line, and the loss file's NaN stopped the run.
TEST(NoMuonInTheRing, AMuonWithNoMomentumIsLostWhereTheLineBegins) {
  const fs::path work = test_support::test_temp_dir() / "inj_no_momentum";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 3", "NTURNS = 2", "CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'beam.dat'",
                         "TWISS_REF = 'use_as_is'"});
  // Jx Jy x xp y yp vec(5) pz t, each right-aligned in 12.
  const auto line = [](int k, const std::vector<std::string>& f) {
    std::string l = std::to_string(k);
    l = std::string(10 - l.size(), ' ') + l + " ";
    for (const std::string& x : f) l += std::string(12 - x.size(), ' ') + x;
    return l + "\n";
  };
  const std::vector<std::string> near = {"1.0E-06", "1.0E-06", "1.0E-04", "-1.0E-05", "-2.0E-04",
                                         "2.0E-05", "0.0",     "1.0E-04", "0.0"};
  const std::vector<std::string> at_rest = {"0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "0.0", "-1.0", "0.0"};
  std::ofstream(work / "beam.dat") << "!      muon          Jx          Jy           x          xp           y"
                                      "          yp      vec(5)          pz           t\n"
                                   << line(1, near) << line(2, at_rest) << line(3, near);
  run_in_child(work, 0, {}, 60);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> log = read_lines(run_dir / "log.dat");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "run completed: every result file written and closed");
  const std::vector<by_element_row> listed = by_element_rows(run_dir);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].muon, 2);
  EXPECT_EQ(listed[0].name, "BACKLEG_START");
  EXPECT_EQ(listed[0].state, 7);
  EXPECT_EQ(listed[0].state_name, "Hit_Z_Side");
  EXPECT_EQ(listed[0].x, 0);
  // The two others reach the end of tracking.
  const std::vector<std::vector<double>> end = number_rows(run_dir / "EndOfTracking_phase_space.dat");
  ASSERT_EQ(end.size(), 2u);
  EXPECT_EQ(end[0][0], 1);
  EXPECT_EQ(end[1][0], 3);
}

// A muon that leaves the inflector's field grid at its +x edge (x = 0.15 m)
// is stopped there as a hit of that side, and every file of the muon ends
// with that stop.
TEST(NoMuonInTheRing, AMuonOffTheInflectorGridIsAHitAndItsFilesEndThere) {
  const fs::path work = test_support::test_temp_dir() / "inj_grid_loss";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 1", "NTURNS = 2", "INITIAL_OFFSETS%PXMEAN = 0.03"}, {},
                  example_dir("q5_storage_ring"));
  run_in_child(work, 0, {}, 60);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  const int hit_pos_x = 4;

  const std::vector<by_element_row> listed = by_element_rows(run_dir);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].name, "INFLECTOR");
  EXPECT_EQ(listed[0].state, hit_pos_x);
  EXPECT_EQ(listed[0].state_name, "Hit_+X_Side");
  EXPECT_GT(listed[0].x, 0.1);

  const std::vector<element_row> rows = element_rows(run_dir);
  ASSERT_GE(rows.size(), 2u);
  EXPECT_EQ(rows.back().name, "INFLECTOR");
  EXPECT_EQ(rows.back().state, hit_pos_x);
  for (std::size_t k = 0; k + 1 < rows.size(); ++k) EXPECT_EQ(rows[k].state, 1) << rows[k].name;

  // The steps along the line: alive ones, then the one that finds the hit
  // (the state is each row's last column).
  for (const fs::path& steps : {run_dir / "injection_line_trajectory.dat", work / "fort.73"}) {
    const std::vector<std::string> lines = read_lines(steps);
    ASSERT_GE(lines.size(), 3u) << steps;
    std::vector<int> states;
    for (const std::string& l : lines) {
      const std::vector<double> v = numbers(l.substr(l.find_last_of(' ')));
      if (!v.empty() && numbers(l).size() > 2) states.push_back(static_cast<int>(v[0]));
    }
    ASSERT_GE(states.size(), 2u) << steps;
    EXPECT_EQ(states.back(), hit_pos_x) << steps;
    // 0 and -999: the start records, before any tracking.
    for (std::size_t k = 0; k + 1 < states.size(); ++k) EXPECT_LE(states[k], 1) << steps << " step " << k;
  }
}

}  // namespace

namespace {

// Tracking from the inflector exit places the beam at the line's end: its
// sample there counts it, and no empty ring is said.
TEST(NoMuonInTheRing, IsNotSaidOfABeamPlacedAtTheInflectorExit) {
  const fs::path work = test_support::test_temp_dir() / "inflector_exit";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 5", "NTURNS = 2", "START_TRACKING_AT_INFLECTOR_EXIT = T"});
  run_in_child(work, 0, {}, 60);
  for (const std::string& l : read_lines(work / "stdout.txt"))
    EXPECT_EQ(l.find("Number of surviving muons"), std::string::npos) << l;
  const std::vector<std::string> lines = read_lines(run_directory_in(work) / "Beam_moments_by_element.dat");
  ASSERT_GE(lines.size(), 3u);
  const std::vector<double> end = numbers(lines[2]);
  ASSERT_GE(end.size(), 16u);
  EXPECT_EQ(end[0], 6);   // the line's last element
  EXPECT_EQ(end[1], 0);   // at the ring's start
  EXPECT_EQ(end[15], 5);  // every muon
}

}  // namespace
