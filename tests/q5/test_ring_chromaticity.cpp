// The chromaticities a run prints against the tune shift per unit pz of one
// muon tracked by the same program on either side of the momentum (its own
// tracking and tune analysis), on the two bundled rings and on a ring focused
// by the electrostatic quadrupole all round; and what a clean run of the
// storage-ring example reports while it sets up.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

constexpr double d_pz = 1e-3;

bool has_line_with(const std::vector<std::string>& lines, const std::string& part) {
  for (const std::string& l : lines)
    if (l.find(part) != std::string::npos) return true;
  return false;
}

// The number after `label` on the first line of standard output holding it.
double printed(const std::vector<std::string>& out, const std::string& label) {
  for (const std::string& l : out) {
    const std::size_t at = l.find(label);
    if (at != std::string::npos) return numbers(l.substr(at + label.size())).at(0);
  }
  ADD_FAILURE() << "no \"" << label << "\" printed";
  return 0;
}

struct plane_tunes {
  double x = 0, y = 0;
};

// The first line of each plane of "betatron_tunes.dat" over the run's own
// cyclotron frequency (the orbit off momentum is longer), taken as the alias
// nearer the optics' fractional tune.
plane_tunes tracked_tunes(const fs::path& run, const plane_tunes& optics) {
  const std::vector<std::string> lines = read_lines(run / "betatron_tunes.dat");
  double f_cyc = 0;
  plane_tunes q;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& l = lines[k];
    if (l.find("cyclotron frequency =") != std::string::npos) f_cyc = numbers(l.substr(l.rfind('=') + 1)).at(0);
    if (k + 2 >= lines.size()) continue;
    if (l.find("x-plane") != std::string::npos && q.x == 0) q.x = numbers(lines[k + 2]).at(0);
    if (l.find("y-plane") != std::string::npos && q.y == 0) q.y = numbers(lines[k + 2]).at(0);
  }
  EXPECT_GT(f_cyc, 0) << run;
  auto nearer = [](double f, double q0) { return std::abs(f - q0) <= std::abs(1 - f - q0) ? f : 1 - f; };
  return {nearer(q.x / f_cyc, optics.x), nearer(q.y / f_cyc, optics.y)};
}

struct one_muon_run {
  std::vector<std::string> out;
  plane_tunes tunes;
};

// One muon, kickers off, no decay, a small betatron amplitude about the
// closed orbit of energy offset pz, 1024 turns.
one_muon_run track_one_muon(const fs::path& work, const fs::path& from, double pz, const std::string& lattice_name,
                            const std::string& ring) {
  fs::remove_all(work);
  prepare_example(work,
                  {"NMUONS = 1", "NTURNS = 1024", "MUON_DECAY_ON = F", "KICKER_PARAMS%KICKER_FIELD = 0, 0, 0, 0",
                   "INITIAL_OFFSETS%X_MEAN = 0.002", "INITIAL_OFFSETS%Y_MEAN = 0.001",
                   "INITIAL_OFFSETS%PZMEAN = " + std::to_string(pz)},
                  {}, from);
  if (!ring.empty()) {
    // The example's injection line with `ring` in place of its ring.
    const std::vector<std::string> lat = read_lines(work / lattice_name);
    std::ofstream o(work / lattice_name);
    for (const std::string& l : lat) {
      if (l.find("the ring") != std::string::npos && l.rfind("! ---", 0) == 0) break;
      o << l << "\n";
    }
    o << ring << "\nuse, INJ\n";
  }
  run_in_child(work, 0);
  one_muon_run r;
  r.out = read_lines(work / "stdout.txt");
  const plane_tunes optics = {printed(r.out, "Qx ="), printed(r.out, "Qy =")};
  r.tunes = tracked_tunes(run_directory_in(work), optics);
  return r;
}

// The electrostatic quadrupole on the main field all round, no arcs between
// stations: at -8000 V the field index is 0.2492 x 8000 / 19048 = 0.105,
// near the example's average.
const std::string focused_all_round = R"(
RING_FOCUS: sbend, l = R0 * 45 * DEG, angle = 45 * DEG, field_calc = custom, tracking_method = runge_kutta,
  mat6_calc_method = tracking, fringe_type = none, field_index = -8000, kick_width = 0, x_angle = 0
FOCUS_ELE_R1: RING_FOCUS
FOCUS_ELE_R2: RING_FOCUS
RING: line = (FOCUS_ELE_R1, FOCUS_ELE_R2, FOCUS_ELE_R1, FOCUS_ELE_R2, FOCUS_ELE_R1, FOCUS_ELE_R2, FOCUS_ELE_R1,
  FOCUS_ELE_R2)
RING[geometry] = closed
)";

struct chrom_case {
  const char* label;
  const char* example;
  const char* lattice;
  std::string ring;  // empty: the example's own
};

}  // namespace

TEST(RingChromaticity, PrintedEqualsTheTrackedTuneShift) {
  const chrom_case cases[] = {
      {"storage ring", "q5_storage_ring", "q5_storage_ring.lat", ""},
      {"focused all round", "q5_storage_ring", "q5_storage_ring.lat", focused_all_round},
      {"magnetic ring", "q5_ring", "q5_ring.lat", ""},
  };
  const fs::path dir = test_support::test_temp_dir();
  for (const chrom_case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path from = example_dir(c.example);
    const one_muon_run high = track_one_muon(dir / "high", from, d_pz, c.lattice, c.ring);
    const one_muon_run low = track_one_muon(dir / "low", from, -d_pz, c.lattice, c.ring);
    const double tracked_x = (high.tunes.x - low.tunes.x) / (2 * d_pz);
    const double tracked_y = (high.tunes.y - low.tunes.y) / (2 * d_pz);
    // Both runs print the same optics of the ring on momentum.
    const double chrom_x = printed(high.out, "chrom_x = "), chrom_y = printed(high.out, "chrom_y = ");
    EXPECT_NEAR(chrom_x, tracked_x, 0.02 * std::abs(tracked_x));
    EXPECT_NEAR(chrom_y, tracked_y, 0.02 * std::abs(tracked_y));
    fs::remove_all(dir / "high");
    fs::remove_all(dir / "low");
  }
}

// A clean run of the bundled storage ring: its reference muon, injected with
// the beam, survives the first turn through the kickers; the main field has
// no grids, so with no field change asked for nothing is said about scaling
// them; the header shows the plates' voltage in force. No fringe sits inside
// the continuous main field: the vertical chromaticity is that of an exact
// integration of the same fields, 0.2044 (0.296 with hard edges at every
// bend face).
TEST(RingChromaticity, StorageRingExampleSetsUpCleanly) {
  const fs::path work = test_support::test_temp_dir() / "clean";
  fs::remove_all(work);
  const fs::path run = run_example(work, {"NMUONS = 20", "NTURNS = 1"}, example_dir("q5_storage_ring"));
  const std::vector<std::string> out = read_lines(work / "stdout.txt");
  EXPECT_FALSE(has_line_with(out, "Particle lost in first turn orbit"));
  EXPECT_TRUE(has_line_with(out, "Twiss parameters at inflector exit that match into ring"));
  EXPECT_FALSE(has_line_with(out, "cannot be scaled"));
  EXPECT_NEAR(printed(out, "chrom_y = "), 0.2044, 0.002);
  const std::vector<std::string> header = read_lines(run / "header.dat");
  for (const char* q : {" Q1|", " Q2|", " Q3|", " Q4|"}) {
    bool found = false;
    for (const std::string& l : header)
      if (l.rfind(q, 0) == 0) {
        found = true;
        EXPECT_EQ(numbers(l.substr(4)).at(0), -19048.0) << l;
      }
    EXPECT_TRUE(found) << q;
  }
}

// The small example's ring, twelve bends of field index n = 0.137, prints the
// chromaticity of that field, -n (1 + n) / (2 (1 - n) sqrt(1 - n)) and
// sqrt(n) (1 + n) / (2 (1 - n)), with its bends tracked by the standard
// method or by runge_kutta, to the printed digits and the methods' 1e-5; with
// them tracked by Taylor maps of order 1, which focus every momentum alike,
// the ring it tracks has none, and that is what it prints.
TEST(RingChromaticity, TheSmallRingPrintsTheChromaticityOfItsFieldAsTracked) {
  const double n = 0.137;
  const double chrom_x = -n * (1 + n) / (2 * (1 - n) * std::sqrt(1 - n)), chrom_y = std::sqrt(n) * (1 + n) / (2 * (1 - n));
  const std::string arc = "ARC: sbend, l = R_MAGIC * pi / 6, angle = pi / 6, k1 = -N_INDEX / R_MAGIC^2";
  struct arc_case {
    const char* label;
    std::string attributes;
    bool linear_maps;
    double x, y;
  };
  const arc_case cases[] = {{"standard", "", false, chrom_x, chrom_y},
                            {"runge_kutta", ", tracking_method = runge_kutta", false, chrom_x, chrom_y},
                            {"order-1 Taylor maps", ", tracking_method = taylor", true, 0, 0}};
  const fs::path dir = test_support::test_temp_dir() / "small_ring_chromaticity";
  for (const arc_case& c : cases) {
    SCOPED_TRACE(c.label);
    fs::remove_all(dir);
    prepare_example(dir, {"NMUONS = 1", "NTURNS = 1", "MUON_DECAY_ON = F"});
    const std::vector<std::string> lines = read_lines(dir / "q5_ring.lat");
    std::ofstream out(dir / "q5_ring.lat");
    bool found = false;
    for (const std::string& l : lines) {
      out << l << (l == arc ? c.attributes : "") << "\n";
      found = found || l == arc;
      if (c.linear_maps && l.rfind("parameter[p0c]", 0) == 0) out << "parameter[taylor_order] = 1\n";
    }
    out.close();
    ASSERT_TRUE(found) << "the example's bend ARC has changed";
    run_in_child(dir, 0);
    const std::vector<std::string> printed_out = read_lines(dir / "stdout.txt");
    EXPECT_NEAR(printed(printed_out, "chrom_x = "), c.x, 2e-5);
    EXPECT_NEAR(printed(printed_out, "chrom_y = "), c.y, 2e-5);
  }
  fs::remove_all(dir);
}
