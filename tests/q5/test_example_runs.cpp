// Whole runs as a user makes them: the experiment's hooks acting in a run,
// ring field errors, the storage-ring example (tunes, spin precession), the
// decay asymmetry carried through tracking, and what a stopped run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "q-5/code/beam/decay.hpp"
#include "q-5/code/ring/custom_tracking_hook.hpp"
#include "q-5/code/ring/element_hooks.hpp"
#include "q-5/code/ring/em_field_custom.hpp"
#include "q-5/code/ring/wall_hit_hook.hpp"
#include "q-5/code/run/run_driver.hpp"
#include "record_io/units.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

constexpr double pi = std::numbers::pi;
constexpr double p_magic = 3094349662.748;  // eV
constexpr double m_mu = 105.6583755e6;      // eV
constexpr double a_mu = 0.0011659208;

double gamma_magic() { return std::sqrt(1 + (p_magic / m_mu) * (p_magic / m_mu)); }
// Revolution frequency beta c / (2 pi R0) on the magic radius.
double f_cyc() {
  const double beta = (p_magic / m_mu) / gamma_magic();
  return beta * 299792458.0 / (7.112 * 2 * pi);
}
double spin_angle_per_turn() { return 2 * pi * a_mu * gamma_magic(); }

// The decay routine run here writes its diagnostic units to default files in
// the working directory: they are closed after each test, so that the runs of
// later tests, forked from this process, open their own.
class ExampleRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir() / "work";
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    for (int unit : {111, 112}) record_io::close_unit(unit);
    fs::current_path(cwd_);
  }
  fs::path dir_;

 private:
  fs::path cwd_;
};

bool has_line_with(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(),
                     [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

// The strongest line (Hz) of a plane of a tune file: it follows the title and
// the column names.
double strongest(const std::vector<std::string>& lines, const std::string& title) {
  for (std::size_t k = 0; k + 2 < lines.size(); ++k)
    if (lines[k] == title) return numbers(lines[k + 2]).at(0);
  return 0.0;
}

// "Fractional Tune:     Qx = 0.94436   Qy = 0.32887" of standard output.
std::pair<double, double> printed_tunes(const std::vector<std::string>& out) {
  for (const std::string& line : out) {
    if (line.rfind("Fractional Tune:", 0) != 0) continue;
    const std::size_t qx = line.find("Qx ="), qy = line.find("Qy =");
    return {std::stod(line.substr(qx + 4, 8)), std::stod(line.substr(qy + 4, 8))};
  }
  return {0, 0};
}

// The tune q against a measured f / f_cyc, whichever alias it shows.
double alias_distance(double f_over_fcyc, double q) {
  return std::min(std::abs(f_over_fcyc - q), std::abs(f_over_fcyc - (1 - q)));
}

// ------------------------------------------------------------------ hooks

TEST_F(ExampleRuns, TheRunInstallsEveryExperimentHook) {
  kesp::kesp_hooks_struct hooks;
  q5::install_experiment_hooks(hooks);
  EXPECT_EQ(hooks.track1_preprocess, &q5::track1_preprocess);
  EXPECT_EQ(hooks.track1_postprocess, &q5::track1_postprocess);
  EXPECT_EQ(hooks.track1_custom, &q5::track1_custom);
  EXPECT_EQ(hooks.wall_hit_handler_custom, &q5::wall_hit_handler_custom);
  EXPECT_EQ(hooks.em_field_custom, &q5::em_field_custom);
}

// A weak-focusing ring of field index n made of the experiment's custom
// bends (the focusing element's magnetic gradient, g = -n B0 / R0) with a
// fibre harp tracked by the custom tracking hook; the last bend, named
// WALLED (the field model focuses only names with "FOCUS_ELE"), has a round
// chamber of radius WALL_R whose wall the particles may cross (its plates of
// negligible thickness).
constexpr const char* hook_ring_text = R"(parameter[particle] = antimuon
parameter[p0c] = 3094349662.748
parameter[geometry] = open
parameter[custom_attribute1] = "sbend::field_index"
parameter[custom_attribute2] = "sbend::kick_width"
parameter[custom_attribute3] = "sbend::x_angle"
R0 = 7.112
N_INDEX = 0.137
B0 = 1.451299136
BACKLEG_START: marker
D_BACKLEG: drift, l = 1.0
INFLECTOR: em_field, l = 1.7, tracking_method = runge_kutta, field_calc = fieldmap,
  grid_field = {geometry = xyz, field_type = magnetic, ele_anchor_pt = beginning, field_scale = 0,
    dr = (0.1, 0.1, 1.7), r0 = (0, 0, 0),
    pt(0, 0, 0) = (0, 1, 0), pt(1, 0, 0) = (0, 1, 0), pt(0, 1, 0) = (0, 1, 0), pt(1, 1, 0) = (0, 1, 0),
    pt(0, 0, 1) = (0, 1, 0), pt(1, 0, 1) = (0, 1, 0), pt(0, 1, 1) = (0, 1, 0), pt(1, 1, 1) = (0, 1, 0)}
Q5: quadrupole, l = 0.1, k1 = 0
FORK_RING: fork, to_line = RING
INJ: line = (BACKLEG_START, D_BACKLEG, INFLECTOR, Q5, FORK_RING)
FOCUS_ELE: sbend, l = R0 * pi / 6, angle = pi / 6, field_calc = custom, tracking_method = runge_kutta,
  mat6_calc_method = tracking, field_index = -N_INDEX * B0 / R0
FIBER1: marker, tracking_method = custom
WALLED: FOCUS_ELE, aperture_at = wall_transition, aperture_type = wall3d,
  wall = {thickness = 1e-9, section = {s = 0, v(1) = {0, 0, WALL_R}},
          section = {s = R0 * pi / 6, v(1) = {0, 0, WALL_R}}}
RING: line = (FIBER1, 11*FOCUS_ELE, WALLED)
RING[geometry] = closed
use, INJ
)";

std::vector<std::string> with_items(std::vector<std::string> items, const std::vector<std::string>& more) {
  items.insert(items.end(), more.begin(), more.end());
  return items;
}

// The ring with the walled bend named `walled` of chamber radius `radius`
// (by default one that no muon reaches, in an element left alone by the
// quadrupole set-up, which changes elements named with "QUAD").
void prepare_hook_ring(const fs::path& work, const std::vector<std::string>& extra,
                       const std::string& walled = "FOCUS_ELE_WALL1", const std::string& radius = "0.05") {
  prepare_example(work, with_items({"LAT_FILE_NAME = 'hook_ring.lat'", "NMUONS = 4", "NTURNS = 3"}, extra));
  std::string text = hook_ring_text;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"WALLED", walled}, {"WALL_R", radius}})
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key))
      text.replace(at, key.size(), value);
  std::ofstream(work / "hook_ring.lat") << text;
}

int lost_muon_count(const fs::path& run_dir) {
  return std::max(0, static_cast<int>(read_lines(run_dir / "lost_muons.dat").size()) - 1);
}

TEST_F(ExampleRuns, ARunActsThroughTheExperimentHooks) {
  prepare_hook_ring(dir_ / "a", {});
  run_in_child(dir_ / "a", 0);
  const fs::path run_dir = run_directory_in(dir_ / "a");
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> out = read_lines(dir_ / "a" / "stdout.txt");
  EXPECT_FALSE(has_line_with(out, "SHOULD NOT HAVE BEEN CALLED"));
  // The custom field: the ring of custom bends has the tunes of its index.
  const auto [qx, qy] = printed_tunes(out);
  EXPECT_NEAR(qx, std::sqrt(1 - 0.137), 1e-4);
  EXPECT_NEAR(qy, std::sqrt(0.137), 1e-4);
  // Every muon survives the three turns through the custom field...
  const std::vector<std::string> moments = read_lines(run_dir / "Beam_moments_tbt.dat");
  ASSERT_GE(moments.size(), 3u);
  EXPECT_EQ(numbers(moments.back()).at(15), 4) << moments.back();

  // The element pre-processing hook: muons beyond the entrance box (x above
  // 0.2 m) are lost at the first element they meet, so none comes round.
  prepare_hook_ring(dir_ / "b", {"INITIAL_OFFSETS%X_MEAN = 0.25"});
  run_in_child(dir_ / "b", 0);
  const fs::path lost_dir = run_directory_in(dir_ / "b");
  ASSERT_FALSE(lost_dir.empty());
  for (const std::string& line : read_lines(lost_dir / "Beam_moments_tbt.dat")) {
    const std::vector<double> v = numbers(line);
    if (v.size() > 15 && v[1] >= 1) {
      EXPECT_EQ(v[15], 0) << line;
    }
  }
  // The fibre harp, tracked by the custom tracking hook, sees the optics'
  // particles in both runs and, in the first, every muon once a turn.
  EXPECT_EQ(read_lines(run_dir / "harp_plane_hits.dat").size(),
            read_lines(lost_dir / "harp_plane_hits.dat").size() + 4 * 3);
}

// The wall-hit hook lets a muon through the wall of a quadrupole (a name
// with "QUAD") where a plate is, with the plate's kick; the same wall in an
// element of another name stops it.
TEST_F(ExampleRuns, AQuadrupoleWallIsPassableThroughTheWallHitHook) {
  const std::vector<std::string> beam = {"NMUONS = 100", "NTURNS = 20", "MUON_DECAY_ON = F"};
  prepare_hook_ring(dir_ / "quad", beam, "FOCUS_ELE_QUAD1", "0.003");
  run_in_child(dir_ / "quad", 0);
  prepare_hook_ring(dir_ / "wall", beam, "FOCUS_ELE_WALL1", "0.003");
  run_in_child(dir_ / "wall", 0);
  const fs::path quad_dir = run_directory_in(dir_ / "quad"), wall_dir = run_directory_in(dir_ / "wall");
  ASSERT_FALSE(quad_dir.empty());
  ASSERT_FALSE(wall_dir.empty());
  EXPECT_EQ(lost_muon_count(quad_dir), 0);
  EXPECT_GT(lost_muon_count(wall_dir), 20);
}

// ----------------------------------------------------------- field errors

TEST_F(ExampleRuns, ARunWithRingFieldErrorsWritesTheirFile) {
  const fs::path work = dir_ / "a";
  prepare_hook_ring(work, {"ERROR_FIELDS = T"});
  // The default expansion files: a small uniform vertical and radial error.
  std::ofstream(work / "BzFourier20170628_LogID983.dat") << "p0 = 1.0e-6\n";
  std::ofstream(work / "BrFourier2016.dat") << "p0 = 2.0e-6\n";
  run_in_child(work, 0);
  const fs::path run_dir = run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> lines = read_lines(run_dir / "field_error.dat");
  ASSERT_GT(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind(" Fourier components of total field along magic orbit = ", 0), 0u);
  EXPECT_TRUE(fs::exists(run_dir / "Beam_moments_tbt.dat"));
}

// -------------------------------------------------- the storage-ring example

// One muon, kickers off, decays off, a small betatron amplitude.
const std::vector<std::string> single_muon = {
    "NMUONS = 1", "NTURNS = 1024", "MUON_DECAY_ON = F", "INITIAL_OFFSETS%X_MEAN = 2.0e-3",
    "INITIAL_OFFSETS%Y_MEAN = 2.0e-3", "KICKER_PARAMS%KICKER_FIELD = 0, 0, 0, 0"};

TEST_F(ExampleRuns, StorageRingTunesAgreeWithItsOpticsAndFieldIndex) {
  const fs::path run_dir = run_example(dir_ / "a", single_muon, example_dir("q5_storage_ring"));
  ASSERT_FALSE(run_dir.empty());
  const auto [qx, qy] = printed_tunes(read_lines(dir_ / "a" / "stdout.txt"));
  // Weak focusing of ring-average index n = 0.108 (four stations: the smooth
  // approximation holds to a few 1e-3).
  const double n = 0.108;
  EXPECT_NEAR(qx, std::sqrt(1 - n), 5e-3);
  EXPECT_NEAR(qy, std::sqrt(n), 5e-3);
  const std::vector<std::string> tunes = read_lines(run_dir / "betatron_tunes.dat");
  ASSERT_GT(tunes.size(), 3u);
  EXPECT_EQ(tunes[2].find("betatron_tune*f_cyc"), 0u) << tunes[2];
  // The tracked single muon's lines against the printed optics (1024 turns:
  // a frequency resolution far below 1e-4 of a tune).
  EXPECT_NEAR(alias_distance(strongest(tunes, "x-plane") / f_cyc(), qx), 0, 2e-4);
  EXPECT_NEAR(alias_distance(strongest(tunes, "y-plane") / f_cyc(), qy), 0, 2e-4);
  // The spin turns a gamma times a turn: the z-x spin line at a gamma f_cyc.
  EXPECT_NEAR(strongest(read_lines(run_dir / "spin_tunes.dat"), "z-x plane") / f_cyc(),
              spin_angle_per_turn() / (2 * pi), 1e-5);
}

TEST_F(ExampleRuns, StorageRingAverageSpinTurnsTwoPiAGammaATurn) {
  const fs::path run_dir =
      run_example(dir_ / "a", {"NMUONS = 40", "NTURNS = 30", "MUON_DECAY_ON = F"}, example_dir("q5_storage_ring"));
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> lines = read_lines(run_dir / "average_spin_tbt.dat");
  ASSERT_EQ(lines.size(), 31u);
  int steps = 0;
  for (std::size_t k = 2; k < lines.size(); ++k) {
    const std::vector<double> a = numbers(lines[k - 1]), b = numbers(lines[k]);
    if (b.at(5) < 20) continue;  // the mean of a few muons says little
    const double step = std::remainder(std::atan2(b[2], b[4]) - std::atan2(a[2], a[4]), 2 * pi);
    EXPECT_NEAR(std::abs(step), spin_angle_per_turn(), 2e-3) << lines[k];
    ++steps;
  }
  EXPECT_GE(steps, 20);
}

// The spin's phase against the momentum, turn by turn, of the single muon's
// "single_particle_tbt.dat" (t, Pol_x, Pol_z), and its rate (rad/s) fitted.
struct spin_rate {
  double omega = 0, y2 = 0;  // and <y^2> at the turn ends
};
spin_rate fitted_spin_rate(const fs::path& run_dir) {
  std::vector<double> t, phase;
  double y2 = 0;
  for (const std::string& l : read_lines(run_dir / "single_particle_tbt.dat")) {
    const std::vector<double> v = numbers(l);
    if (v.size() < 11) continue;
    double a = std::atan2(v[8], v[10]);
    if (!phase.empty()) a = phase.back() + std::remainder(a - phase.back(), 2 * pi);
    t.push_back(v[7]);
    phase.push_back(a);
    y2 += v[3] * v[3];
  }
  const double n = static_cast<double>(t.size());
  double mt = 0, mp = 0;
  for (std::size_t k = 0; k < t.size(); ++k) mt += t[k] / n, mp += phase[k] / n;
  double stp = 0, stt = 0;
  for (std::size_t k = 0; k < t.size(); ++k) stp += (t[k] - mt) * (phase[k] - mp), stt += (t[k] - mt) * (t[k] - mt);
  return {std::abs(stp / stt), y2 / n};
}

// A vertical betatron oscillation in the small ring's bends of field index
// n moves the spin's rate by the pitch, -<y'^2> / 2 = -n <y^2> / (2 R^2),
// and by the field the muon meets off the midplane, whose curved-frame term
// (the body's gradient kick takes it) is +n <y^2> / (2 R^2): they cancel to
// that order. Before, the spin did not take that term while the momentum
// turned by it: pi k1 <y^2> of phase a turn, -8e-6 of the rate at 2 cm.
TEST_F(ExampleRuns, AVerticalOscillationKeepsTheSmallRingsSpinRate) {
  const std::vector<std::string> one = {"NMUONS = 1", "MUON_DECAY_ON = F", "NTURNS = 400"};
  std::vector<std::string> high = one;
  high.push_back("INITIAL_OFFSETS%Y_MEAN = 0.02");
  const fs::path axis = run_example(dir_ / "axis", one), off = run_example(dir_ / "off", high);
  ASSERT_FALSE(axis.empty());
  ASSERT_FALSE(off.empty());
  const spin_rate w0 = fitted_spin_rate(axis), w = fitted_spin_rate(off);
  const double n = 0.137, r = 7.112;
  ASSERT_NEAR(w.y2, 2e-4, 2e-5);  // the 2 cm amplitude
  EXPECT_NEAR(w.omega / w0.omega - 1, 0, n * w.y2 / (2 * r * r));
}

// The radial closed orbit of a vertical oscillation in the small ring's bends
// of field index n: the pitch takes -<y'^2> / 2 = -n <y^2> / (2 R^2) of the
// horizontal momentum and the curved-frame field at height y is
// B0 (1 + n y^2 / (2 R^2)), so the mean radius moves by -n <y^2> / (R (1 - n)).
// The bends abut, so the ring's start is inside the field; with a face pair
// there the record took the gap's frame, g <y^2> / 2 = 1.4e-5 m further in.
TEST_F(ExampleRuns, AVerticalOscillationMovesTheSmallRingsMeanRadiusByItsClosedForm) {
  const int turns = 400;
  const fs::path run_dir = run_example(
      dir_ / "a", {"NMUONS = 1", "MUON_DECAY_ON = F", "NTURNS = " + std::to_string(turns), "INITIAL_OFFSETS%Y_MEAN = 0.02"});
  ASSERT_FALSE(run_dir.empty());
  double x = 0, y2 = 0;
  int n_turns = 0;
  for (const std::string& l : read_lines(run_dir / "single_particle_tbt.dat")) {
    const std::vector<double> v = numbers(l);
    if (v.size() < 11) continue;
    x += v[1];
    y2 += v[3] * v[3];
    ++n_turns;
  }
  ASSERT_EQ(n_turns, turns);
  x /= turns;
  y2 /= turns;
  const double n = 0.137, r = 7.112;
  ASSERT_NEAR(y2, 2e-4, 2e-5);  // the 2 cm amplitude
  const double shift = -n * y2 / (r * (1 - n));
  // The muon starts on the design orbit, so it swings about the closed orbit
  // by |shift| at the tune sqrt(1 - n); the mean of its turns is that close.
  const double sampling = 2 * std::abs(shift) / (turns * std::sin(pi * (1 - std::sqrt(1 - n))));
  EXPECT_NEAR(x, shift, sampling);
}

// ------------------------------------------- the decay asymmetry, end to end

// Columns of a line of "muon_decay.dat".
struct decay_line {
  double turn, t, lifetime;
  std::array<double, 6> e, mu;
  std::array<double, 3> pol;
};

std::vector<decay_line> decays_of(const fs::path& file) {
  std::vector<decay_line> v;
  const std::vector<std::string> lines = read_lines(file);
  for (std::size_t k = 1; k < lines.size(); ++k) {
    const std::vector<double> x = numbers(lines[k]);
    if (x.size() < 20) continue;
    decay_line d{x[1], x[2], x[3], {}, {}, {}};
    for (int i = 0; i < 6; ++i) d.e[i] = x[4 + i], d.mu[i] = x[10 + i];
    for (int i = 0; i < 3; ++i) d.pol[i] = x[16 + i];
    v.push_back(d);
  }
  return v;
}

constexpr double p0_decay = 3094352896.0;  // the decay's reference momentum, eV
constexpr double p_cut = 1.8e9;

// Cosine of the angle between the muon's spin and its momentum.
double spin_cosine(const decay_line& d) {
  const double pz = std::sqrt((1 + d.mu[5]) * (1 + d.mu[5]) - d.mu[1] * d.mu[1] - d.mu[3] * d.mu[3]);
  const double p[3] = {d.mu[1], d.mu[3], pz};
  const double dot = p[0] * d.pol[0] + p[1] * d.pol[1] + p[2] * d.pol[2];
  return dot / std::sqrt((p[0] * p[0] + p[1] * p[1] + p[2] * p[2]) *
                         (d.pol[0] * d.pol[0] + d.pol[1] * d.pol[1] + d.pol[2] * d.pol[2]));
}

// Least squares y = b0 + b1 c, with the spread of b1.
struct line_fit {
  double sc = 0, scc = 0, sy = 0, syc = 0, syy = 0;
  int n = 0;
  void add(double c, double y) {
    sc += c, scc += c * c, sy += y, syc += y * c, syy += y * y;
    ++n;
  }
  double det() const { return n * scc - sc * sc; }
  double b1() const { return (n * syc - sc * sy) / det(); }
  double b0() const { return (scc * sy - sc * syc) / det(); }
  double b1_error() const {
    const double rss = syy - b0() * sy - b1() * syc;
    return std::sqrt(rss / (n - 2) * n / det());
  }
};

TEST_F(ExampleRuns, TrackedDecayAsymmetryIsTheDirectOne) {
  // A pencil beam on the small ring: every muon's spin turns alike, so the
  // decays sample every spin angle to the momentum.
  const std::vector<std::string> pencil = {
      "EPSDISTR = 'none'", "EPSX = 0",       "EPSY = 0",    "PZDISTR = 'flat'", "PZ = 0",
      "PZSIGMA = 0",       "TDISTR = 'flat'", "TLENGTH = 0", "TSIGMA = 0",       "TWISS_REF = 'use_as_is'",
      "NMUONS = 3000",     "NTURNS = 100",    "SAVE_ELEMENT_BY_ELEMENT_INFO = F"};
  const fs::path run_dir = run_example(dir_ / "a", pencil);
  ASSERT_FALSE(run_dir.empty());
  const std::vector<decay_line> decays = decays_of(run_dir / "muon_decay.dat");
  // 3000 (1 - exp(-100 turns / 431.8)) = 619 decays.
  ASSERT_GT(decays.size(), 500u);

  // Against the cosine of the spin to the momentum at the decay: the share
  // above 1.8 GeV/c, f0 (1 + A c), and the laboratory energy (GeV), whose
  // slope in c is larger against its spread.
  line_fit tracked_share, direct_share, tracked_energy, direct_energy;
  auto energy = [](const kesp::coord_struct& e) { return (1 + e.vec[5]) * p0_decay / 1e9; };
  sim_utils::ran_seed_put(2718);
  fs::current_path(dir_);
  for (const decay_line& d : decays) {
    const double c = spin_cosine(d);
    kesp::coord_struct e;
    e.vec = d.e;
    tracked_share.add(c, energy(e) > p_cut / 1e9);
    tracked_energy.add(c, energy(e));
    // The same muon decayed again, directly, 20 times.
    kesp::coord_struct mu;
    mu.vec = d.mu;
    mu.spin = d.pol;
    for (int k = 0; k < 20; ++k) {
      q5::decayelectron(mu, e, 1);
      direct_share.add(c, energy(e) > p_cut / 1e9);
      direct_energy.add(c, energy(e));
    }
    // The lifetime column is the drawn decay time, where the muon decayed.
    EXPECT_EQ(d.lifetime, d.t);
  }
  const double a_direct = direct_share.b1() / direct_share.b0();
  EXPECT_NEAR(a_direct, 0.39, 0.05);
  EXPECT_NEAR(tracked_share.b1() / tracked_share.b0(), a_direct, 0.3);
  // About 0.155 GeV a unit of c (1.238 GeV along the spin, 0.928 against).
  EXPECT_NEAR(direct_energy.b1(), 0.155, 0.02);
  EXPECT_NEAR(tracked_energy.b1(), direct_energy.b1(), 3 * tracked_energy.b1_error());
  EXPECT_LT(tracked_energy.b1_error(), 0.05);

  // In time: the spins start against the momentum and turn at omega_a, so
  // the energy follows -cos(omega_a t), and more positrons pass the cut in
  // the half periods with the spin forward than in those with it back.
  const double omega_a = spin_angle_per_turn();  // a turn
  line_fit energy_in_time;
  int forward = 0, back = 0;
  for (const decay_line& d : decays) {
    const double c = std::cos(omega_a * d.turn);
    energy_in_time.add(c, (1 + d.e[5]) * p0_decay / 1e9);
    if ((1 + d.e[5]) * p0_decay > p_cut) ++(c < 0 ? forward : back);
  }
  EXPECT_NEAR(energy_in_time.b1(), -direct_energy.b1(), 3 * energy_in_time.b1_error());
  EXPECT_GT(forward, back);
}

// ------------------------------------------------------------ stopped runs

TEST_F(ExampleRuns, ARunStoppedByItsConfigurationLeavesNoRunDirectory) {
  struct stop_case {
    std::vector<std::string> extra;
    std::vector<std::string> drop;
    bool keeps_run_directory;
  };
  const std::vector<stop_case> cases = {
      {{"NO_SUCH_ITEM = 1"}, {}, false},              // refused while reading input.dat
      {{}, {"LAT_FILE_NAME"}, false},                 // no lattice: input.dat is copied already
      {{"LAT_FILE_NAME = 'broken.lat'"}, {}, false},  // the lattice copied too, then not parsed
      {{"TWISS_REF = 'middle'"}, {}, false},          // refused by the check of input.dat
      {{"TWISS%BETAX = 0"}, {}, false},               // refused on the lattice, before any result
      // A muon file that is not there, or holds what its reader refuses, is
      // refused before any result.
      {{"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'no_such_muons.dat'"}, {}, false},
      {{"CREATE_NEW_DISTRIBUTION = F", "MUON_FILE = 'bad_muons.dat'"}, {}, false},
  };
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const fs::path work = dir_ / ("case" + std::to_string(k));
    prepare_example(work, cases[k].extra, cases[k].drop);
    std::ofstream(work / "broken.lat") << "parameter[particle] = antimuon\nD: drift, l = \nuse, D\n";
    std::ofstream(work / "bad_muons.dat") << "         1  no_number\n";
    run_in_child(work, EXIT_FAILURE);
    EXPECT_EQ(run_directory_in(work).empty(), !cases[k].keeps_run_directory) << k;
  }
  // The messages name the file the item belongs in.
  EXPECT_TRUE(has_line_with(read_lines(dir_ / "case3" / "stdout.txt"), "input.dat, line"));
  EXPECT_TRUE(has_line_with(read_lines(dir_ / "case4" / "stdout.txt"), "input.dat, line"));
}

TEST_F(ExampleRuns, TwissAtTheInflectorExitShowsItsGamma) {
  const fs::path run_dir = run_example(dir_ / "a", {"NMUONS = 10", "NTURNS = 1", "TWISS%ALPHAX = 0.5"});
  ASSERT_FALSE(run_dir.empty());
  const std::vector<std::string> out = read_lines(dir_ / "a" / "stdout.txt");
  const auto head = std::find(out.begin(), out.end(), "AT INFLECTOR EXIT or at start of lattice:");
  ASSERT_NE(head, out.end());
  // gamma = (1 + alpha^2) / beta of TWISS (beta_x 7.655725, beta_y 19.214605).
  std::vector<double> gx, gy;
  for (auto it = head; it != out.end() && it - head < 8; ++it) {
    if (it->find("gamma_x") != std::string::npos) gx = numbers(it->substr(it->find("gamma_x") + 7));
    if (it->find("gamma_y") != std::string::npos) gy = numbers(it->substr(it->find("gamma_y") + 7));
  }
  ASSERT_EQ(gx.size(), 2u);
  ASSERT_EQ(gy.size(), 2u);
  EXPECT_NEAR(gx[1], 1.25 / 7.655725, 1e-5);
  EXPECT_NEAR(gy[1], 1 / 19.214605, 1e-6);
}

}  // namespace
