// Turn tracking with field integrals: the sums along the recorded steps of a
// pass, the reference field, losses and the step listing.

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/code/track_all.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/ring/field_integral_tracking.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

using namespace q5;
namespace fs = std::filesystem;

constexpr double p0c_magic = 3094349662.748;  // eV, antimuon at the magic momentum
constexpr double radius = 7.112;              // m
constexpr double c_light = 299792458;

double beta_of(double pc) { return pc / std::hypot(pc, sim_utils::m_muon); }

// 16 identical Sbends with field index n (k1 = -n / R^2) and the same optics,
// tracked by Runge-Kutta so that every step carries its field. `names` gives
// the name of each bend ("B" when empty).
std::string ring_text(const std::vector<std::string>& names, const std::string& extra = "") {
  std::string t = "parameter[particle] = antimuon\n"
                  "parameter[p0c] = 3094349662.748\n"
                  "parameter[geometry] = closed\n"
                  "B: sbend, l = 7.112*pi/8, angle = pi/8, k1 = -0.108/7.112^2, tracking_method = runge_kutta\n";
  std::string line = "ring: line = (";
  for (int i = 0; i < 16; ++i) {
    const std::string n = names.empty() ? "B" : names[static_cast<std::size_t>(i)];
    if (n != "B") t += n + ": B\n";
    line += (i ? ", " : "") + n;
  }
  return t + extra + line + ")\nuse, ring\n";
}

class FieldIntegralTracking : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_dir_ = directory;
    saved_cwd_ = fs::current_path();
    fs::current_path(test_support::test_temp_dir());
    directory.clear();
    reset_state();
  }
  void TearDown() override {
    reset_state();
    fs::current_path(saved_cwd_);
    directory = saved_dir_;
    MessageCapture::TearDown();
  }
  static void reset_state() {
    if (betacrosse_com.lun != 0) record_io::close_unit(betacrosse_com.lun);
    betacrosse_com = betacrosse_state{};
  }
  kesp::lat_struct parse(const std::string& text, const char* file = "lat.lat") {
    std::ofstream(file) << text;
    kesp::lat_struct lat;
    bool err = true;
    kesp::kesp_parser(file, lat, false, nullptr, "", &err);
    EXPECT_FALSE(err) << captured();
    return lat;
  }
  // Start on the reference orbit with the given (x, px, y, py).
  static std::vector<kesp::coord_struct> start(double x = 0, double px = 0, double y = 0, double py = 0) {
    std::vector<kesp::coord_struct> orbit(1);
    orbit[0].vec = {x, px, y, py, 0, 0};
    return orbit;
  }

  std::string saved_dir_;
  fs::path saved_cwd_;
};

// On the closed orbit of the weak-focusing ring only the vertical main field
// and the time accumulate; the totals build up bend by bend.
TEST_F(FieldIntegralTracking, ClosedOrbitOfTheRingCollectsTimeAndField) {
  kesp::lat_struct lat = parse(ring_text({}));
  std::vector<kesp::coord_struct> orbit = start();
  std::vector<betacrosse_sum_struct> sums;
  int track_state = 0;
  bool err = true;
  track_all_int_efield(lat, orbit, 0, &track_state, sums, &err);
  EXPECT_EQ(track_state, -9);
  EXPECT_FALSE(err);
  // The 16 bends and the closing marker, which adds nothing.
  ASSERT_EQ(sums.size(), 18u);
  EXPECT_EQ(sums[0], betacrosse_sum_struct{});
  EXPECT_EQ(sums[17], sums[16]);

  const double length = 2 * M_PI * radius;  // 44.686014 m
  const double turn_time = length / (beta_of(p0c_magic) * c_light);
  const double b0 = p0c_magic / c_light / radius;  // 1.4512991 T
  EXPECT_NEAR(turn_time, 149.1434e-9, 1e-13);
  EXPECT_NEAR(b0 * turn_time, 2.16452e-7, 1e-12);
  for (int i = 1; i <= 16; ++i) {
    const betacrosse_sum_struct& s = sums[static_cast<std::size_t>(i)];
    SCOPED_TRACE(i);
    EXPECT_NEAR(s.beta_cross_e_time, turn_time * i / 16, 1e-9 * turn_time);
    EXPECT_NEAR(s.b_field[1], b0 * turn_time * i / 16, 1e-8 * b0 * turn_time);
    for (int j = 0; j < 3; ++j) {
      EXPECT_EQ(s.beta_cross_e[static_cast<std::size_t>(j)], 0);
      EXPECT_NEAR(s.beta_dot_b[static_cast<std::size_t>(j)], 0, 1e-12 * b0 * turn_time);
      EXPECT_NEAR(s.beta_cross_b[static_cast<std::size_t>(j)], 0, 1e-12 * b0 * turn_time);
    }
    EXPECT_NEAR(s.b_field[0], 0, 1e-12 * b0 * turn_time);
    EXPECT_NEAR(s.b_field[2], 0, 1e-12 * b0 * turn_time);
    EXPECT_NEAR(s.path_x_sum, 0, 1e-12 * turn_time);
    EXPECT_EQ(s.path_sum, 0);
  }
}

// The field of the first element named "AFREE" is the reference, fixed at the
// first call for the whole run.
TEST_F(FieldIntegralTracking, AfreeFieldIsTheReferenceForTheRun) {
  std::vector<std::string> names(16, "B");
  names[3] = "AFREE";
  kesp::lat_struct with_afree = parse(ring_text(names), "afree.lat");
  kesp::lat_struct plain = parse(ring_text({}), "plain.lat");
  const double b0 = p0c_magic / c_light / radius;
  const double turn_time = 2 * M_PI * radius / (beta_of(p0c_magic) * c_light);

  std::vector<betacrosse_sum_struct> sums;
  std::vector<kesp::coord_struct> orbit = start();
  track_all_int_efield(with_afree, orbit, 0, nullptr, sums);
  EXPECT_NEAR(betacrosse_com.b0, b0, 1e-9);
  EXPECT_NEAR(sums[16].b_field[1], 0, 1e-8 * b0 * turn_time);

  // A later call on a lattice without it keeps the reference.
  orbit = start();
  track_all_int_efield(plain, orbit, 0, nullptr, sums);
  EXPECT_NEAR(sums[16].b_field[1], 0, 1e-8 * b0 * turn_time);
  EXPECT_NEAR(sums[16].beta_cross_e_time, turn_time, 1e-9 * turn_time);

  // A new run without "AFREE" integrates the full field.
  reset_state();
  orbit = start();
  track_all_int_efield(plain, orbit, 0, nullptr, sums);
  EXPECT_EQ(betacrosse_com.b0, 0);
  EXPECT_NEAR(sums[16].b_field[1], b0 * turn_time, 1e-8 * b0 * turn_time);
}

// A particle lost in element 5 ends the pass there as track_all does; the
// element's own sums still count and every later record is zero.
TEST_F(FieldIntegralTracking, LossEndsThePassLikeTrackAll) {
  const std::string lost_text =
      ring_text({"B", "B", "B", "B", "B5", "B", "B", "B", "B", "B", "B", "B", "B", "B", "B", "B"},
                "B5[y1_limit] = 0.001\nB5[y2_limit] = 0.001\n");
  kesp::lat_struct lat = parse(lost_text);
  std::vector<kesp::coord_struct> orbit = start(0, 0, 0.01, 0);
  std::vector<betacrosse_sum_struct> sums(3);  // too short: made large enough
  int track_state = 0;
  bool err = false;
  track_all_int_efield(lat, orbit, 0, &track_state, sums, &err, nullptr, false);
  EXPECT_EQ(track_state, 5);
  EXPECT_TRUE(err);
  ASSERT_EQ(sums.size(), 18u);
  EXPECT_GT(sums[5].beta_cross_e_time, sums[4].beta_cross_e_time);
  for (int i = 6; i <= 17; ++i) EXPECT_EQ(sums[static_cast<std::size_t>(i)], betacrosse_sum_struct{}) << i;

  // The orbit is what track_all leaves.
  kesp::lat_struct lat2 = parse(lost_text, "lat2.lat");
  std::vector<kesp::coord_struct> reference = start(0, 0, 0.01, 0);
  int ref_state = 0;
  bool ref_err = false;
  kesp::track_all(lat2, reference, 0, &ref_state, &ref_err);
  EXPECT_EQ(ref_state, 5);
  ASSERT_EQ(orbit.size(), reference.size());
  for (std::size_t i = 0; i < orbit.size(); ++i) {
    EXPECT_EQ(orbit[i].vec, reference[i].vec) << i;
    EXPECT_EQ(orbit[i].state, reference[i].state) << i;
  }
  for (std::size_t i = 6; i < orbit.size(); ++i) EXPECT_EQ(orbit[i].vec, (std::array<double, 6>{})) << i;
}

// Each sum against its step formula in a uniform field: an electrostatic
// separator gives beta dt (p x E) = (-Ey, Ex, 0) L / c; a horizontal kicker
// crossed at a vertical slope py gives the pitch and beta x B terms of
// By = -kick p0c / (c L), and x dt at nearly constant x. A marker adds nothing; a drift after the kicker
// adds time but no field.
TEST_F(FieldIntegralTracking, SumsFollowTheStepFormulasInUniformFields) {
  const double p0c = 3e9, len = 2, hkick = 2e-5, vkick = 1e-5, kick = 1e-6, py = 0.002;
  const std::string head =
      "parameter[particle] = antimuon\n"
      "parameter[p0c] = 3e9\n"
      "parameter[geometry] = open\n";
  kesp::lat_struct separator = parse(
      head + "E1: elseparator, l = 2, hkick = 2e-5, vkick = 1e-5, tracking_method = runge_kutta\n"
             "M1: marker\n"
             "a: line = (E1, M1)\n"
             "use, a\n",
      "separator.lat");
  kesp::lat_struct kicker = parse(head + "K1: hkicker, l = 2, kick = 1e-6, tracking_method = runge_kutta\n"
                                         "D1: drift, l = 1\n"
                                         "a: line = (K1, D1)\n"
                                         "use, a\n",
                                  "kicker.lat");
  const double beta = beta_of(p0c);
  std::vector<betacrosse_sum_struct> sums;

  std::vector<kesp::coord_struct> orbit = start();
  track_all_int_efield(separator, orbit, 0, nullptr, sums);
  const double ex = hkick * p0c / len, ey = vkick * p0c / len;
  const betacrosse_sum_struct& e1 = sums[1];
  EXPECT_NEAR(e1.beta_cross_e[0], -ey * len / c_light, 1e-8 * ey * len / c_light);
  EXPECT_NEAR(e1.beta_cross_e[1], ex * len / c_light, 1e-8 * ex * len / c_light);
  EXPECT_NEAR(e1.beta_cross_e[2], 0, 1e-8 * ex * len / c_light);
  EXPECT_NEAR(e1.beta_cross_e_time, len / (beta * c_light), 1e-9 * len / c_light);
  EXPECT_EQ(e1.b_field, (std::array<double, 3>{}));
  EXPECT_EQ(sums[2], sums[1]);

  const double x0 = 0.003;  // x moves by about kick L only
  orbit = start(x0, 0, 0, py);
  track_all_int_efield(kicker, orbit, 0, nullptr, sums);
  const betacrosse_sum_struct& k = sums[1];
  const double ps = std::sqrt(1 - py * py);
  const double by = -kick * p0c / (c_light * len);
  const double time = len / (beta * c_light * ps);  // the path is longer by 1 / ps
  const double scale = std::abs(by) * time;
  EXPECT_NEAR(k.beta_cross_e_time, time, 1e-9 * time);
  EXPECT_NEAR(k.b_field[1], by * time, 1e-7 * scale);
  EXPECT_NEAR(k.b_field[0], 0, 1e-12 * scale);
  EXPECT_NEAR(k.b_field[2], 0, 1e-12 * scale);
  EXPECT_NEAR(k.beta_dot_b[1], beta * beta * time * py * py * by, 1e-5 * scale * py * py);
  EXPECT_NEAR(k.beta_dot_b[2], beta * beta * time * py * ps * by, 1e-7 * scale * py);
  EXPECT_NEAR(k.beta_dot_b[0], 0, 2 * scale * py * kick);  // px stays within 2 kick
  EXPECT_NEAR(k.beta_cross_b[0], -by * (1 - ps) * time, 1e-4 * scale * (1 - ps));
  EXPECT_NEAR(k.beta_cross_b[1], 0, 1e-12 * scale);
  EXPECT_NEAR(k.beta_cross_b[2], 0, 2 * scale * kick);
  EXPECT_EQ(k.beta_cross_e, (std::array<double, 3>{}));
  EXPECT_NEAR(k.path_x_sum, x0 * time, 1e-3 * x0 * time);
  EXPECT_EQ(k.path_sum, 0);
  // The drift: time (1 m at the slope), no field.
  EXPECT_EQ(sums[2].b_field, k.b_field);
  EXPECT_EQ(sums[2].beta_dot_b, k.beta_dot_b);
  EXPECT_EQ(sums[2].beta_cross_b, k.beta_cross_b);
  EXPECT_NEAR(sums[2].beta_cross_e_time - k.beta_cross_e_time, 1 / (beta * c_light * ps), 1e-9 * time);
}

// The experiment's ring, three turns of one muon started 5 mm high. Its
// arcs are tracked by the standard method, which records their two end
// points only; with the field computed there every element carries the
// main field, which is continuous round the ring, so a turn's mean B_y is
// its 1.4513 T (turns 2 and 3: in turn 1 the kicker pulse lowers it). The
// vertical motion checks the other sums against the equations of motion,
// with B vertical everywhere: e dt E_y integrates to the change of the
// vertical momentum, py p0c / c, so beta_cross_e_x is -beta p0c / c times
// it; and dy/dt = beta c py / (1 + pz), so the pitch sum beta^2 py B0 ps dt
// along s is beta B0 dy / c (ps = 1 + pz to 1e-4). The electrostatic
// quadrupoles take fixed 1 cm Runge-Kutta steps here, so that the sums over
// steps are close to the integrals.
TEST_F(FieldIntegralTracking, StorageRingTurnsCarryTheMainFieldThroughTheArcs) {
  const fs::path work = fs::current_path() / "storage_ring";
  fs::remove_all(work);
  whole_run::prepare_example(work, {"NMUONS = 1", "NTURNS = 3", "INT_BETACROSSE = T", "INITIAL_OFFSETS%Y_MEAN = 0.005"},
                             {}, whole_run::example_dir("q5_storage_ring"));
  const fs::path lat_file = work / "q5_storage_ring.lat";
  std::string text;
  {
    std::ifstream in(lat_file);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string adaptive = "field_calc = custom, tracking_method = runge_kutta,\n  mat6_calc_method = tracking, "
                               "fringe_type = none,\n  field_index";
  int n_quads = 0;
  for (std::size_t at = text.find(adaptive); at != std::string::npos; at = text.find(adaptive, at), ++n_quads)
    text.replace(at, adaptive.size(),
                 "field_calc = custom, tracking_method = fixed_step_runge_kutta, ds_step = 0.01,\n"
                 "  mat6_calc_method = tracking, fringe_type = none,\n  field_index");
  ASSERT_EQ(n_quads, 2);  // the short and the long quadrupole
  std::ofstream(lat_file) << text;
  whole_run::run_in_child(work, 0);
  const fs::path run_dir = whole_run::run_directory_in(work);
  ASSERT_FALSE(run_dir.empty());

  // Turn lines: sums (BetaCrossE_turn.dat) and the orbit at the turn's end to
  // seven digits (single_particle_tbt.dat).
  const auto turns = [](const fs::path& file, std::size_t columns) {
    std::vector<std::vector<double>> rows;
    for (const std::string& l : whole_run::read_lines(file)) {
      std::vector<double> v = whole_run::numbers(l);
      if (v.size() >= columns) rows.push_back(std::move(v));
    }
    return rows;
  };
  const auto sums = turns(run_dir / "BetaCrossE_turn.dat", 23);
  const auto orbit = turns(run_dir / "single_particle_tbt.dat", 8);
  ASSERT_EQ(sums.size(), 3u);
  ASSERT_EQ(orbit.size(), 3u);

  const double b0 = 1.451299136, beta = beta_of(p0c_magic);
  for (std::size_t t = 1; t < 3; ++t) {
    SCOPED_TRACE(t + 1);
    const auto d = [&](std::size_t column) { return sums[t][column] - sums[t - 1][column]; };
    const double dt = d(11);
    EXPECT_NEAR(dt, 149.15e-9, 0.05e-9);
    EXPECT_NEAR(d(18) / dt, b0, 3e-4 * b0);  // B_y
    EXPECT_NEAR(d(17) / dt, 0, 1e-5);        // B_x
    EXPECT_NEAR(d(19) / dt, 0, 1e-5);        // B_s
    const double dy = orbit[t][3] - orbit[t - 1][3], dpy = orbit[t][4] - orbit[t - 1][4];
    const double e_expected = -beta * p0c_magic / c_light * dpy;
    EXPECT_NEAR(d(8), e_expected, 2e-3 * std::abs(e_expected));
    const double pitch_expected = beta * b0 * dy / c_light;
    EXPECT_NEAR(d(14), pitch_expected, 5e-3 * std::abs(pitch_expected));
  }
}

std::string rjust(const std::string& s, std::size_t w) { return std::string(w - s.size(), ' ') + s; }

// The verbose listing: its header, one block per element with a line per
// recorded step, and the closing marks.
TEST_F(FieldIntegralTracking, VerboseListingHasABlockPerElement) {
  kesp::lat_struct lat = parse(
      "parameter[particle] = antimuon\n"
      "parameter[p0c] = 3e9\n"
      "parameter[geometry] = open\n"
      "SEPARATOR_WITH_A_LONG_NAME: elseparator, l = 1, hkick = 1e-5, tracking_method = runge_kutta\n"
      "a: line = (SEPARATOR_WITH_A_LONG_NAME)\n"
      "use, a\n");
  std::vector<kesp::coord_struct> orbit = start();
  std::vector<betacrosse_sum_struct> sums;
  track_all_int_efield(lat, orbit, 0, nullptr, sums, nullptr, nullptr, true);
  ASSERT_NE(betacrosse_com.lun, 0);
  record_io::flush_unit(betacrosse_com.lun);

  std::vector<std::string> lines;
  std::ifstream in("Trajectory_and_E.dat");
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_GE(lines.size(), 8u);
  // Each column named apart, over its column.
  std::string header = rjust("Element", 10) + rjust("Name", 17) + rjust("step", 11) + rjust("s", 13);
  for (const char* label : {"x", "xp", "y", "yp", "z", "pz", "t", "E_x", "E_y", "E_z"}) header += rjust(label, 12);
  EXPECT_EQ(lines[0], header);
  EXPECT_EQ(lines[1], "#");

  // The separator, then the closing marker, each framed by "#" lines.
  const std::size_t n = lines.size();
  std::size_t i = 1;
  // Names whole, in 16 columns at least.
  const char* const names[] = {"SEPARATOR_WITH_A_LONG_NAME", "END             "};
  for (int ele = 1; ele <= 2; ++ele) {
    SCOPED_TRACE(ele);
    ASSERT_LT(i + 1, n);
    EXPECT_EQ(lines[i], "#");
    EXPECT_EQ(lines[i + 1], "");
    i += 2;
    int k = 0;
    for (; i < n && !lines[i].empty(); ++i, ++k) {
      const std::string prefix =
          rjust(std::to_string(ele), 10) + " " + names[ele - 1] + " " + rjust(std::to_string(k), 10) + " ";
      EXPECT_EQ(lines[i].substr(0, prefix.size()), prefix) << i;
    }
    EXPECT_GT(k, 0);
    ASSERT_LT(i + 2, n);
    EXPECT_EQ(lines[i], "");
    EXPECT_EQ(lines[i + 1], "#");
    EXPECT_EQ(lines[i + 2], "#");
    i += 3;
  }
  EXPECT_EQ(i, n);

  // The separator's first point: s 0, the start (x, y, py, z, pz all 0),
  // time 0 and the field Ex = hkick p0c / L = 3e4 V/m.
  std::istringstream first(lines[3].substr(49));
  std::vector<double> v;
  for (double d; first >> d;) v.push_back(d);
  ASSERT_EQ(v.size(), 11u) << lines[3];
  for (int j : {0, 1, 3, 4, 5, 6, 7, 9, 10}) EXPECT_EQ(v[static_cast<std::size_t>(j)], 0) << j;
  EXPECT_EQ(v[8], 3e4);
}

}  // namespace
