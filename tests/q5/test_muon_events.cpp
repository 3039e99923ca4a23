// One muon under each event, through whole runs of the small example: lost
// at the line's first element, at the inflector's entrance, inside it, at
// the ring's first element, in a later turn, decayed in the ring; and a beam
// lost to a field grid. Each file
// against the surviving muon's: the line's optics unchanged, the muon's rows
// ending where and when it stopped (closed forms of its straight path), and
// no turn without a muon traced; no [ERROR] or [FATAL] line in a run of
// status 0.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "q-5/code/record/run_print.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

constexpr double ring_length = 12 * 7.112 * 3.141592653589793 / 6;  // 12 bends on the magic radius

std::string text_of(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> words(const std::string& line) {
  std::vector<std::string> v;
  std::istringstream in(line);
  for (std::string w; in >> w;) v.push_back(w);
  return v;
}

// The [ERROR]/[FATAL] headers of a run's output with the routine named.
std::vector<std::string> error_routines(const fs::path& out) {
  std::vector<std::string> v;
  for (const std::string& l : read_lines(out))
    if (l.starts_with("[ERROR") || l.starts_with("[FATAL")) v.push_back(l.substr(l.find(']') + 2));
  return v;
}

// The small example, one muon, with `items`; `narrow` puts an aperture on the
// ring's first bend: -x beyond 8.7 mm.
fs::path run_small(const std::string& name, const std::vector<std::string>& items, bool narrow = false) {
  const fs::path work = test_support::test_temp_dir() / ("muon_events_" + name);
  fs::remove_all(work);
  std::vector<std::string> all = {"NMUONS = 1", "NTURNS = 3", "MUON_DECAY_ON = F"};
  all.insert(all.end(), items.begin(), items.end());
  prepare_example(work, all);
  if (narrow) {
    std::string lat = text_of(work / "q5_ring.lat");
    const std::string ring = "RING: line = (12*ARC)";
    lat.replace(lat.find(ring), ring.size(),
                "ARC_NARROW: ARC, x1_limit = 0.0087, x2_limit = 1\nRING: line = (ARC_NARROW, 11*ARC)");
    std::ofstream(work / "q5_ring.lat") << lat;
  }
  run_in_child(work, 0);
  return work;
}

struct line_event {
  std::string name;
  std::vector<std::string> items;
  double s_stop;       // m, along the line
  double x_stop;       // m
  std::string element;  // where it stopped
  double s_tolerance;  // m
  bool leaves_grid;    // stopped by the edge of the inflector's field grid
};

void PrintTo(const line_event& e, std::ostream* os) { *os << e.name; }

// On the straight line (no field: the small example's inflector is off) a
// muon from x0 with slope px has x = x0 + px s / sqrt(1 - px^2). The
// inflector's grid holds x within +-0.075 m, from s = 1 m to 2.7 m; the
// line's first marker stops |x| beyond 0.079 m.
const double px = 0.03, slope = px / std::sqrt(1 - px * px);
const line_event line_events[] = {
    {"at_the_line_start", {"INITIAL_OFFSETS%X_MEAN = -0.08"}, 0, -0.08, "BACKLEG_START", 1e-9, false},
    {"at_the_inflector_entrance", {"INITIAL_OFFSETS%X_MEAN = -0.078"}, 1.0, -0.078, "INFLECTOR", 1e-9, true},
    // Lost where x reaches the grid's edge, to within the last step of the
    // integrator (1 mm).
    {"inside_the_inflector", {"INITIAL_OFFSETS%PXMEAN = 0.03"}, 0.075 / slope, 0.075, "INFLECTOR", 1e-3, true},
};

class MuonEventsInTheLine : public testing::TestWithParam<line_event> {};

TEST_P(MuonEventsInTheLine, EveryFileEndsWhereAndWhenTheMuonStopped) {
  const line_event& e = GetParam();
  const fs::path survivor = run_small("survivor", {});
  const fs::path work = run_small(e.name, e.items);
  const fs::path run = run_directory_in(work), run0 = run_directory_in(survivor);
  ASSERT_FALSE(run.empty());

  // The line's optics are the line's, whatever befell the muon.
  EXPECT_EQ(text_of(run / "injection_line_twiss.dat"), text_of(run0 / "injection_line_twiss.dat"));

  // The trajectory: the survivor's rows up to the stop, then the stop at
  // the muon's own s and place, with its loss state, and nothing after.
  const std::vector<std::string> traj = read_lines(run / "injection_line_trajectory.dat");
  const std::vector<std::string> traj0 = read_lines(run0 / "injection_line_trajectory.dat");
  ASSERT_GE(traj.size(), 3u);
  const std::vector<std::string> last = words(traj.back());
  ASSERT_EQ(last.size(), 19u) << traj.back();
  const double s = std::stod(last[0]), x = std::stod(last[1]);
  EXPECT_NEAR(s, e.s_stop, e.s_tolerance + 5e-5 * e.s_stop) << traj.back();
  // Where it stood: on its straight path, at its own s.
  const double x_expected = e.name == "inside_the_inflector" ? slope * s : e.x_stop;
  EXPECT_NEAR(x, x_expected, 1e-5) << traj.back();
  EXPECT_EQ(last[13], e.element);
  EXPECT_GT(std::stoi(last[18]), 1) << traj.back();
  ASSERT_LT(traj.size(), traj0.size());
  for (std::size_t k = 2; k + 1 < traj.size(); ++k) {
    const std::vector<std::string> w = words(traj[k]), w0 = words(traj0[k]);
    ASSERT_EQ(w.size(), 19u) << traj[k];
    EXPECT_EQ(w[0], w0[0]) << traj[k];
    EXPECT_EQ(w[13], w0[13]) << traj[k];
    EXPECT_LT(std::stod(w[0]), s) << traj[k];
    EXPECT_TRUE(w[18] == "1" || w[18] == "-999") << traj[k];
  }

  // The field lines end at the same stop.
  const std::vector<std::string> field = read_lines(work / "fort.73");
  ASSERT_FALSE(field.empty());
  const std::vector<std::string> f = words(field.back());
  ASSERT_EQ(f.size(), 11u) << field.back();
  EXPECT_EQ(f[0], last[0]);
  EXPECT_EQ(f[1], last[1]);
  EXPECT_EQ(f[10], last[18]);
  for (std::size_t k = 0; k + 1 < field.size(); ++k) EXPECT_EQ(words(field[k]).back(), "1") << field[k];

  // The single muon's last row: the stop's place, its own s in columns 10
  // and 11, its state; the spin on the BEGINNING row as on the next.
  const std::vector<std::string> by_ele = read_lines(run / "single_particle_by_element.dat");
  ASSERT_GE(by_ele.size(), 3u);
  const std::vector<std::string> b = words(by_ele.back()), b0 = words(by_ele[1]), b1 = words(by_ele[2]);
  ASSERT_EQ(b.size(), 15u) << by_ele.back();
  EXPECT_EQ(b[0], "1");
  EXPECT_EQ(b[1], e.element);
  EXPECT_NEAR(std::stod(b[2]), x_expected, 1e-5) << by_ele.back();
  EXPECT_NEAR(std::stod(b[9]), s / ring_length, 1e-6) << by_ele.back();
  EXPECT_EQ(b[10], b[9]);
  EXPECT_EQ(b[11], last[18]);
  ASSERT_EQ(b0.size(), 15u);
  EXPECT_EQ(b0[1], "BEGINNING");
  for (std::size_t k = 12; k < 15; ++k) EXPECT_EQ(b0[k], b1[k]) << by_ele[1];
  EXPECT_EQ(std::stod(b0[14]), 1) << by_ele[1];

  // No error in a run of status 0: a muon leaving a grid is a loss, said once
  // as a warning.
  EXPECT_TRUE(error_routines(work / "stdout.txt").empty()) << text_of(work / "stdout.txt");
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_EQ(out.find("[WARNING] track_muon:\n    a muon in INFLECTOR at s = ") != std::string::npos, e.leaves_grid);
}

INSTANTIATE_TEST_SUITE_P(Events, MuonEventsInTheLine, testing::ValuesIn(line_events),
                         [](const testing::TestParamInfo<line_event>& info) { return info.param.name; });

// The line's optics are the lattice's when the run takes them from it:
// a muon lost or not, the file is that of the run with TWISS carried back.
TEST(MuonEvents, TheLineOpticsFollowTheTwissTheRunUses) {
  const fs::path survivor = run_small("survivor_twiss", {});
  const fs::path lattice = run_small("lattice_twiss", {"USE_LATTICE_TWISS = T", "INITIAL_OFFSETS%X_MEAN = -0.08"});
  const std::string twiss = text_of(run_directory_in(survivor) / "injection_line_twiss.dat");
  EXPECT_EQ(text_of(run_directory_in(lattice) / "injection_line_twiss.dat"), twiss);
  EXPECT_TRUE(error_routines(lattice / "stdout.txt").empty()) << text_of(lattice / "stdout.txt");
  // Along the first drift beta grows as beta0 - 2 alpha0 s + gamma0 s^2.
  const std::vector<std::string> lines = read_lines(run_directory_in(survivor) / "injection_line_twiss.dat");
  ASSERT_GE(lines.size(), 12u);
  const std::vector<double> r0 = numbers(lines[1]);
  const double beta0 = r0[1], alpha0 = r0[3], gamma0 = (1 + alpha0 * alpha0) / beta0;
  for (std::size_t k = 2; k < 12; ++k) {
    const std::vector<double> r = numbers(lines[k]);
    const double s = r[0];
    EXPECT_NEAR(r[1], beta0 - 2 * alpha0 * s + gamma0 * s * s, 1e-4 * beta0) << lines[k];
    EXPECT_NEAR(r[3], alpha0 - gamma0 * s, 1e-4) << lines[k];
  }
}

// Lost in the ring: at its first element from the inflector exit, and in
// turn 8 of 12 at a bend narrowed to 8.7 mm on -x (a one-pass scan). Turns
// without the muon write no scan trace; the pass keeps no muon, so it has no
// swing, and the plot labels carry its value.
TEST(MuonEvents, TurnsWithoutTheMuonHaveNoMean) {
  const std::vector<std::string> scan = {"NTURNS = 12", "INITIAL_OFFSETS%X_MEAN = 0.01", "LOOP = T", "VPARAM_ID = 6",
                                         "VPARAM_MIN = 0.01", "VPARAM_MAX = 0.01"};
  const fs::path survivor = run_small("survivor_scan", scan);
  const fs::path work = run_small("lost_in_turn_8", scan, true);
  const fs::path run = run_directory_in(work);
  ASSERT_FALSE(run.empty());
  const std::vector<std::string> lost = read_lines(run / "lost_muons.dat");
  ASSERT_EQ(lost.size(), 2u);
  EXPECT_EQ(words(lost[1])[9], "8") << lost[1];

  // The trace gathers turns 3 to 12 of the survivor; the lost muon's stop at 7,
  // the same rows.
  const std::vector<std::string> trace = read_lines(work / "fort.54"), trace0 = read_lines(survivor / "fort.54");
  ASSERT_EQ(trace0.size(), 10u);
  ASSERT_EQ(trace.size(), 5u);
  for (std::size_t k = 0; k < trace.size(); ++k) EXPECT_EQ(trace[k], trace0[k]);
  EXPECT_EQ(words(trace.back())[1], "7");

  std::vector<double> pass;
  for (const std::string& l : read_lines(run / "VparamDependence.dat"))
    if (numbers(l).size() == 37) pass = numbers(l);
  ASSERT_EQ(pass.size(), 37u);
  EXPECT_EQ(pass[15], 0);  // remaining
  for (std::size_t c = 3; c < 12; ++c) EXPECT_EQ(pass[c], 0) << "column " << c + 1;
  const std::vector<std::string> gnu = read_lines(run / "gnu_input.dat");
  ASSERT_EQ(gnu.size(), 15u);
  EXPECT_EQ(gnu[13], " 1.0 2. \"max stored =         0  param =   1.0000E-02\"");
  EXPECT_EQ(gnu[14], "1.0 1.5 \"min cbo =        0.00  param =   1.0000E-02\"");
  EXPECT_TRUE(error_routines(work / "stdout.txt").empty());
}

// Searches the run goes on after: a pass of scan 18 whose ring has no
// closed orbit or no periodic optics is skipped, and a chromaticity not
// found (no closed orbit, or optics in a stop band) is not known. Each says so, quoting the library's words, and no
// [ERROR] line stands in the run of status 0.
TEST(MuonEvents, ASearchTheRunGoesOnAfterPrintsNoError) {
  const fs::path scan = test_support::test_temp_dir() / "muon_events_scan_18";
  fs::remove_all(scan);
  prepare_quad_ring(scan, {"NMUONS = 4", "NTURNS = 1", "ERROR_FIELDS = T", "AZIMUTHAL_EXP_Z = 'example_bz_fourier.dat'",
                           "AZIMUTHAL_EXP_R = 'example_br_fourier.dat'", "LOOP = T", "VPARAM_ID = 18",
                           "VPARAM_MIN = -1", "VPARAM_MAX = 1", "DELTA_VPARAM = 1"});
  run_in_child(scan, 0);
  EXPECT_TRUE(error_routines(scan / "stdout.txt").empty()) << text_of(scan / "stdout.txt");
  const std::string log = text_of(run_directory_in(scan) / "log.dat");
  EXPECT_NE(log.find("scan pass 1 (VPARAM_ID = 18, value -1.000E+00) is skipped: the ring is unstable at this setting "
                     "of the quadrupoles (in the B mode: Twiss status UNSTABLE B-MODE: twiss_from_mat6: BAD 1-TURN "
                     "MATRIX: UNSTABLE B-MODE; TWISS PARAMETERS NOT COMPUTED)"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("scan pass 2 (VPARAM_ID = 18, value 0.000E+00) is skipped: the ring is unstable at this setting "
                     "of the quadrupoles (no closed orbit: closed_orbit_calc: Closed orbit not converging!"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find("[ERROR"), std::string::npos) << log;

  const fs::path chrom = test_support::test_temp_dir() / "muon_events_chromaticity";
  fs::remove_all(chrom);
  prepare_quad_ring(chrom, {"NMUONS = 4", "NTURNS = 1",
                            "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = -171432, -171432, -171432, -171432"});
  run_in_child(chrom, 0);
  EXPECT_TRUE(error_routines(chrom / "stdout.txt").empty()) << text_of(chrom / "stdout.txt");
  EXPECT_NE(text_of(chrom / "stdout.txt")
                .find("the chromaticity of the ring could not be computed (closed_orbit_calc: Closed orbit not "
                      "converging!"),
            std::string::npos);

  // The small ring with 5 mm apertures at its bends' entrances: off momentum
  // by 1e-3 the orbit moves by eta dp = 8 mm, and the optics found there are
  // in a stop band.
  const fs::path band = test_support::test_temp_dir() / "muon_events_stop_band";
  fs::remove_all(band);
  prepare_example(band, {"NMUONS = 4", "NTURNS = 1"});
  std::string lat = text_of(band / "q5_ring.lat");
  const std::string arc = "k1 = -N_INDEX / R_MAGIC^2";
  lat.replace(lat.find(arc), arc.size(), arc + ", x_limit = 0.005, y_limit = 0.005, aperture_at = entrance_end");
  std::ofstream(band / "q5_ring.lat") << lat;
  run_in_child(band, 0);
  EXPECT_TRUE(error_routines(band / "stdout.txt").empty()) << text_of(band / "stdout.txt");
  EXPECT_NE(text_of(band / "stdout.txt")
                .find("the chromaticity of the ring could not be computed (twiss_from_mat6: BAD 1-TURN MATRIX: "
                      "IN_STOP_BAND; TWISS PARAMETERS NOT COMPUTED)"),
            std::string::npos)
      << text_of(band / "stdout.txt");
}

// A beam aimed 50 mrad off the storage ring's line: every muon leaves the
// inflector's field grid. The run says so once, lists each loss, and prints
// no error.
TEST(MuonEvents, ABeamLostToAFieldGridIsSaidOnceAndListed) {
  const fs::path work = test_support::test_temp_dir() / "muon_events_beam_off_the_line";
  fs::remove_all(work);
  prepare_example(work, {"NMUONS = 20", "NTURNS = 1", "INITIAL_OFFSETS%PXMEAN = 0.05"}, {"NMUONS", "NTURNS"},
                  example_dir("q5_storage_ring"));
  run_in_child(work, 0);
  const std::string out = text_of(work / "stdout.txt");
  EXPECT_TRUE(error_routines(work / "stdout.txt").empty()) << out;
  std::size_t said = 0;
  for (std::size_t at = out.find("[WARNING] track_muon:"); at != std::string::npos;
       at = out.find("[WARNING] track_muon:", at + 1))
    ++said;
  EXPECT_EQ(said, 1u) << out;
  int lost = 0;
  for (const std::string& l : read_lines(run_directory_in(work) / "Lost_muons_by_element.dat"))
    if (words(l).size() > 3 && words(l)[2] == "INFLECTOR") ++lost;
  EXPECT_EQ(lost, 20);
  // Its one turn ends with no muon: no mean to trace.
  EXPECT_FALSE(fs::exists(work / "fort.54"));
}

// Events in the ring. Placed at the inflector exit 80 mm inside, the muon
// is stopped at the ring's first bend's entrance in turn 1: at s = 0 of the
// turn, 2.8 m / c after its start. The single muon decays at its fixed
// 0.68 us, in turn 5. The single-particle rows end at the event, at its own
// place and time; the scan trace and the turn lines end with the last turn
// that ends with the muon alive.
TEST(MuonEvents, RingEventsEndTheFilesWhereAndWhenTheyHappen) {
  const fs::path first = run_small("lost_in_the_first_bend", {"INITIAL_OFFSETS%X_MEAN = -0.08",
                                                               "START_TRACKING_AT_INFLECTOR_EXIT = T"});
  {
    const fs::path run = run_directory_in(first);
    const std::vector<std::string> rows = read_lines(run / "single_particle_by_element.dat");
    ASSERT_EQ(rows.size(), 3u);
    const std::vector<std::string> b = words(rows.back());
    ASSERT_EQ(b.size(), 15u) << rows.back();
    EXPECT_EQ(b[0], "1");
    EXPECT_EQ(b[1], "ARC");
    EXPECT_NEAR(std::stod(b[2]), -0.08, 1e-9);
    EXPECT_NEAR(std::stod(b[8]), 2.8 / 299792458.0, 1e-14);
    EXPECT_EQ(std::stod(b[9]), 0);
    EXPECT_EQ(b[11], "3");
    EXPECT_FALSE(fs::exists(first / "fort.54"));
    EXPECT_EQ(read_lines(run / "single_particle_tbt.dat").size(), 1u);
    EXPECT_TRUE(error_routines(first / "stdout.txt").empty());
  }

  const fs::path decayed =
      run_small("decayed_in_the_ring", {"MUON_DECAY_ON = T", "NTURNS = 8", "VPARAM_CBO_TURNS = 8"});
  const fs::path run = run_directory_in(decayed);
  const std::vector<std::string> decay = read_lines(run / "muon_decay.dat");
  ASSERT_EQ(decay.size(), 2u);
  const double at = std::stod(words(decay[1])[1]);  // turns, fractional
  ASSERT_GT(at, 4);
  ASSERT_LT(at, 5);
  const std::vector<std::string> rows = read_lines(run / "single_particle_by_element.dat");
  const std::vector<std::string> b = words(rows.back());
  ASSERT_EQ(b.size(), 15u) << rows.back();
  EXPECT_EQ(b[0], "5");
  EXPECT_NEAR(std::stod(b[8]), 0.68e-6, 1e-12);
  EXPECT_NEAR(std::stod(b[10]), at, 1e-4);
  EXPECT_NEAR(std::stod(b[9]), at - 4, 1e-4);
  EXPECT_EQ(b[11], "2");
  const std::vector<std::string> trace = read_lines(decayed / "fort.54");
  ASSERT_EQ(trace.size(), 4u);
  for (std::size_t k = 0; k < trace.size(); ++k) EXPECT_EQ(words(trace[k])[1], std::to_string(k + 1));
  const std::vector<std::string> tbt = read_lines(run / "single_particle_tbt.dat");
  ASSERT_EQ(tbt.size(), 5u);
  EXPECT_EQ(words(tbt.back())[0], "4");
  EXPECT_TRUE(error_routines(decayed / "stdout.txt").empty());
}

// The hold itself: an error the caller goes on after is kept from the
// terminal and given back as one line; an error that stops the run inside a
// hold that keeps the stop stops it still, printed as it stops.
TEST(HeldLibraryErrors, AnErrorIsHeldAndAStopStillStops) {
  const bool stop = std::exchange(sim_utils::global_com.stop_on_error, true);
  testing::internal::CaptureStdout();
  std::string words;
  {
    const q5::held_library_errors held;
    EXPECT_FALSE(sim_utils::global_com.stop_on_error);
    EXPECT_EQ(held.last(), "");
    sim_utils::out_io(sim_utils::s_error, "some_search", {"IT FOUND NOTHING", "SECOND LINE"});
    words = held.last();
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(words, "some_search: IT FOUND NOTHING; SECOND LINE");
  EXPECT_TRUE(sim_utils::global_com.stop_on_error);
  EXPECT_EXIT(
      {
        dup2(fileno(stderr), fileno(stdout));
        const q5::held_library_errors held(false);
        sim_utils::out_io(sim_utils::s_error, "a_reader", "THE FILE IS NOT THERE");
        if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
        std::exit(0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "a_reader:(.|\n)*THE FILE IS NOT THERE");
  sim_utils::global_com.stop_on_error = stop;
}

}  // namespace
