// Beam-position-monitor records on small rings of the FODO fixture: counting,
// data by tracking (checked against the thin-lens transfer matrices), reading
// and cleaning of measured files; the phase-space reconstruction from them.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.hpp"
#include "tests/vok/optics/fodo_fixture.hpp"
#include "vok/optics/s_fitting_monitors.hpp"
#include "vok/optics/s_fitting_reconstruct.hpp"

namespace {

namespace sn = vok::s_fitting_new;
namespace ml = vok::mad_like;
namespace ss = vok::s_status;

// The module's records and settings given back after each test.
struct monitor_guard {
  int turn = sn::m_turn, skip = sn::m_skip;
  bool c = sn::with_c;
  ~monitor_guard() {
    for (auto& d : sn::monitors.v) sn::kill_fibre_monitor_data(d);
    sn::monitors = {};
    sn::m_turn = turn;
    sn::m_skip = skip;
    sn::with_c = c;
  }
};

// The identity file has a fixed name: the test works in its own directory.
struct in_temp_dir {
  std::filesystem::path here = std::filesystem::current_path();
  in_temp_dir() { std::filesystem::current_path(test_support::test_temp_dir()); }
  ~in_temp_dir() { std::filesystem::current_path(here); }
};

void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name);
  out << text;
}

// m_turn set, then one record per quadrupole of r; the record count.
int count_at_quadrupoles(vok::layout& r, int turns) {
  sn::m_turn = turns;
  int count = 0;
  sn::runo_count_monitors(r, count);
  return count;
}

TEST(BpmMonitors, OneRecordPerQuadrupoleWithItsPlane) {
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  sn::m_turn = 5;
  int count = -1;
  sn::runo_count_monitors(fodo.ring(), count);
  ASSERT_EQ(count, 8);
  ASSERT_EQ(sn::monitors.size(), 8);
  vok::fibre* f = fodo.ring().start;
  for (int j = 1; j <= 8; ++j, f = f->next->next) {
    const sn::fibre_monitor_data& d = sn::monitors(j);
    EXPECT_EQ(d.fib, f);
    EXPECT_EQ(*d.plane, j % 2 == 1 ? 1 : 2);
    EXPECT_EQ(d.data.m, 4);
    EXPECT_EQ(d.data.n, 5);
    EXPECT_EQ(d.raw.m, 2);
    EXPECT_TRUE(d.valid);
    EXPECT_EQ(d.a_total(3, 3), 1.0);
    EXPECT_EQ(d.a_total(3, 4), 0.0);
  }
  for (auto& d : sn::monitors.v) sn::kill_fibre_monitor_data(d);
  sn::runo_count_monitors(fodo.ring(), count, 3);
  for (int j = 1; j <= 8; ++j) EXPECT_EQ(*sn::monitors(j).plane, 3);
}

TEST(BpmMonitors, NoQuadrupoleNoRecord) {
  monitor_guard guard;
  fodo_test::electron_ring ring;
  ring.add(ml::drft("D", 1.0));
  ring.add(ml::quadtilt("Q1", 0.0, 1.0));
  ring.close();
  int count = -1;
  sn::runo_count_monitors(ring.ring(), count);
  EXPECT_EQ(count, 0);
  EXPECT_TRUE(sn::monitors.allocated);
  EXPECT_EQ(sn::monitors.size(), 0);
}

// Quadrupoles numbered by name characters 4-6; record k is column k.
struct numbered_ring : fodo_test::electron_ring {
  numbered_ring() {
    add(ml::quadtilt("QF_011", 0.0, 1.0));
    add(ml::drft("D", 1.0));
    add(ml::quadtilt("QD_012", 0.0, -1.0));
    add(ml::drft("D", 1.0));
    add(ml::quadtilt("QF_013", 0.0, 1.0));
    add(ml::drft("D", 1.0));
    add(ml::quadtilt("QD_X14", 0.0, -1.0));
    add(ml::drft("D", 1.0));
    close();
  }
  vok::fibre* at(int i) {
    vok::fibre* f = ring().start;
    for (int k = 1; k < i; ++k) f = f->next;
    return f;
  }
};

TEST(BpmMonitors, RecordsFromTheIdentityFile) {
  monitor_guard guard;
  in_temp_dir dir;
  numbered_ring ring;
  sn::m_turn = 4;
  write_file("V_emst_monitor_id.txt", "1 13\n2 11\n\n3 99\n4 14\n\n");
  int count = 0;
  testing::internal::CaptureStdout();
  sn::runo_count_vemst_monitors(ring.ring(), count, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  ASSERT_EQ(count, 4);
  EXPECT_EQ(out, "           4\n");
  EXPECT_EQ(sn::monitors(1).fib, ring.at(5));
  EXPECT_EQ(sn::monitors(2).fib, ring.at(1));
  EXPECT_EQ(*sn::monitors(1).plane, 3);
  EXPECT_TRUE(sn::monitors(1).valid);
  // 99: no quadrupole carries it; 14: the name's digits are not all digits
  for (int j : {3, 4}) {
    const sn::fibre_monitor_data& d = sn::monitors(j);
    EXPECT_FALSE(d.valid);
    EXPECT_EQ(d.fib, nullptr);
    EXPECT_EQ(d.data.n, 4);
  }
  // the records without a quadrupole are passed over; the others are met in
  // record order: QF_013 after half a turn (x -1 mm by the thin-lens
  // matrices), then QF_011 after one more half turn (-2 mm)
  std::array<double, 6> x{1e-3, 0, 0, 0, 0, 0};
  testing::internal::CaptureStdout();
  sn::runo_track_monitors(ring.ring(), x, ss::default_k + ss::only_4d0);
  testing::internal::GetCapturedStdout();
  EXPECT_NEAR(sn::monitors(1).data(1, 1), -1e-3, 1e-8);
  EXPECT_NEAR(sn::monitors(2).data(1, 1), -2e-3, 1e-8);
  for (int j : {3, 4}) EXPECT_EQ(sn::monitors(j).data(1, 1), 0.0);
}

TEST(BpmMonitors, IdentityFileColumnOutsideTheRecordsIsRefused) {
  const std::array<std::pair<const char*, int>, 3> cases = {{{"0 13\n1 11\n", 1}, {"1 13\n\n3 11\n", 3}, {"1 13\nx 11\n", 2}}};
  for (const auto& [text, line] : cases) {
    SCOPED_TRACE(text);
    monitor_guard guard;
    in_temp_dir dir;
    numbered_ring ring;
    write_file("V_emst_monitor_id.txt", text);
    int count = -1;
    testing::internal::CaptureStdout();
    sn::runo_count_vemst_monitors(ring.ring(), count, 1);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(count, 0);
    EXPECT_NE(out.find("V_emst_monitor_id.txt line " + std::to_string(line)), std::string::npos) << out;
  }
}

// Two thin-lens quadrupoles with records, a third without: readings by column.
TEST(BpmMonitors, ReadingFilesSkipLeadingTurnsAndChangeUnits) {
  monitor_guard guard;
  numbered_ring ring;
  sn::m_skip = 2;
  ASSERT_EQ(count_at_quadrupoles(ring.ring(), 3), 4);
  const std::string xf = test_support::temp_path("x.txt"), yf = test_support::temp_path("y.txt");
  // turn i: monitor j reads 10 i + j (x) and -(10 i + j) (y); monitor 4 reads
  // nothing; a record may span lines
  std::string x, y;
  for (int i = 1; i <= 5; ++i) {
    x += std::to_string(i) + " 0 ";
    y += std::to_string(i) + " 0 ";
    for (int j = 1; j <= 3; ++j) {
      x += std::to_string(10 * i + j) + ".5 ";
      y += "-" + std::to_string(10 * i + j) + ".5\n";
    }
    x += "0\n";
    y += "0\n";
  }
  write_file(xf, x + "bad\n");
  write_file(yf, y);
  testing::internal::CaptureStdout();
  sn::runo_read_r_vemst(xf, yf);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" monitor            4  has no data "), std::string::npos) << out;
  EXPECT_FALSE(sn::monitors(4).valid);
  for (int j = 1; j <= 3; ++j)
    for (int t = 1; t <= 3; ++t) {
      const double v = (10 * (t + 2) + j + 0.5) / 1000.0;
      EXPECT_EQ(sn::monitors(j).data(1, t), v);
      EXPECT_EQ(sn::monitors(j).raw(1, t), v);
      EXPECT_EQ(sn::monitors(j).data(3, t), -v);
      EXPECT_EQ(sn::monitors(j).raw(2, t), -v);
    }
  EXPECT_EQ(sn::monitors(1).data(1, 1), 0.0315);  // 31.5 mm
  // averages over the turns removed from raw's copy
  testing::internal::CaptureStdout();
  sn::runo_average_r_vemst();
  const std::string avg = testing::internal::GetCapturedStdout();
  EXPECT_NE(avg.find("Averages "), std::string::npos);
  EXPECT_NEAR(sn::monitors(2).data(1, 1), -0.010, 1e-15);
  EXPECT_NEAR(sn::monitors(2).data(1, 3), 0.010, 1e-15);
  EXPECT_NEAR(sn::monitors(2).data(3, 3), -0.010, 1e-15);
  EXPECT_EQ(sn::monitors(2).raw(1, 1), 0.0325);
}

TEST(BpmMonitors, AmplitudeCorrectionBringsTheLastTenthToTheFirst) {
  monitor_guard guard;
  numbered_ring ring;
  ASSERT_EQ(count_at_quadrupoles(ring.ring(), 100), 4);
  sn::fibre_monitor_data& d = sn::monitors(1);
  for (int t = 1; t <= 100; ++t) {
    d.data(1, t) = t <= 90 ? 1e-3 : 0.5e-3;
    d.data(3, t) = t <= 90 ? -2e-3 : -1e-3;
  }
  sn::monitors(2).data(1, 1) = 1.0;  // no late amplitude: left as it is
  testing::internal::CaptureStdout();
  sn::scale_bpm();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.data(1, 1), 1e-3);
  EXPECT_NEAR(d.data(1, 100), 1e-3, 1e-9);
  EXPECT_NEAR(d.data(3, 100), -2e-3, 2e-9);
  EXPECT_NEAR(d.data(1, 50), 1e-3 * (1 + 49.0 / 99), 1e-9);
  EXPECT_EQ(sn::monitors(2).data(1, 1), 1.0);
  EXPECT_NE(out.find(" scale_bpm: monitor            2"), std::string::npos) << out;
  // fewer than ten turns: nothing changes
  sn::m_turn = 9;
  const std::vector<double> before = d.data.v;
  testing::internal::CaptureStdout();
  sn::scale_bpm();
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" scale_bpm: "), std::string::npos);
  EXPECT_EQ(d.data.v, before);
}

// Readings x (4, -1, -3) + 10 mm and y (1, 1, -2) with y factor 2 and one edge
// turn: rx = 4/3, ry = 1/2, worked by hand to (79, -14, -65)/18 mm and
// (1.5, 1, -2.5) mm.
TEST(BpmMonitors, OneMonitorFromAFileWithEdgeRescaling) {
  monitor_guard guard;
  numbered_ring ring;
  ASSERT_EQ(count_at_quadrupoles(ring.ring(), 3), 4);
  const std::string file = test_support::temp_path("one.txt");
  write_file(file, "0 0 0 0 14 1\n0 0 0 0 9 1\n0 0 0 0 7 -2\n");
  testing::internal::CaptureStdout();
  sn::runo_read_r(2.0, 2, file, std::nullopt, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  const sn::fibre_monitor_data& d = sn::monitors(2);
  EXPECT_NEAR(d.data(1, 1), 79.0 / 18 * 1e-3, 1e-15);
  EXPECT_NEAR(d.data(1, 2), -14.0 / 18 * 1e-3, 1e-15);
  EXPECT_NEAR(d.data(1, 3), -65.0 / 18 * 1e-3, 1e-15);
  EXPECT_NEAR(d.data(3, 1), 1.5e-3, 1e-15);
  EXPECT_NEAR(d.data(3, 2), 1.0e-3, 1e-15);
  EXPECT_NEAR(d.data(3, 3), -2.5e-3, 1e-15);
  EXPECT_NE(out.find(" scales "), std::string::npos);
  // no edge turns: averages and units only; one turn: nothing at all
  testing::internal::CaptureStdout();
  sn::runo_read_r(1.0, 1, file);
  EXPECT_EQ(testing::internal::GetCapturedStdout().find(" scales "), std::string::npos);
  EXPECT_NEAR(sn::monitors(1).data(1, 1), 4e-3, 1e-15);
  EXPECT_NEAR(sn::monitors(1).data(3, 3), -2e-3, 1e-15);
  testing::internal::CaptureStdout();
  sn::runo_read_r(1.0, 3, file, 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" runo_read_r: "), std::string::npos);
  EXPECT_EQ(sn::monitors(3).data(1, 1), 0.0);
}

// The FODO ring is linear up to the exact drift's square root (1e-9 here):
// the records follow the thin-lens matrices of the cell.
TEST(BpmMonitors, TrackedDataFollowTheTransferMatrices) {
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  ASSERT_EQ(count_at_quadrupoles(fodo.ring(), 3), 8);
  std::array<double, 6> x{1e-3, 0, 5e-4, 0, 0, 0};
  testing::internal::CaptureStdout();
  sn::runo_track_monitors(fodo.ring(), x, ss::default_k + ss::only_4d0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" closed orbit "), std::string::npos);
  // (x, px) and (y, py) through QF (kick -k x, k = +1 horizontally) then 1 m
  std::array<double, 4> z{1e-3, 0, 5e-4, 0};
  for (int t = 1; t <= 3; ++t)
    for (int j = 1; j <= 8; ++j) {
      const sn::fibre_monitor_data& d = sn::monitors(j);
      for (int k = 1; k <= 4; ++k) EXPECT_NEAR(d.data(k, t), z[k - 1], 1e-8) << j << " " << t << " " << k;
      EXPECT_EQ(d.raw(1, t), d.data(1, t));
      EXPECT_EQ(d.raw(2, t), d.data(3, t));
      const double kq = j % 2 == 1 ? 1.0 : -1.0;
      z[1] -= kq * z[0];
      z[3] += kq * z[2];
      z[0] += z[1];
      z[2] += z[3];
    }
  EXPECT_NEAR(x[0], z[0], 1e-8);
  EXPECT_NEAR(x[3], z[3], 1e-8);
}

TEST(BpmMonitors, OnTheClosedOrbitTheDataStayZero) {
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  const int count = count_at_quadrupoles(fodo.ring(), 2);
  std::array<double, 6> x{};
  testing::internal::CaptureStdout();
  sn::runo_track_monitors(fodo.ring(), x, ss::default_k + ss::only_4d0);
  testing::internal::GetCapturedStdout();
  for (int j = 1; j <= count; ++j)
    for (int t = 1; t <= 2; ++t)
      for (int k = 1; k <= 4; ++k) EXPECT_NEAR(sn::monitors(j).data(k, t), 0.0, 1e-12);
}

// The FODO ring's records filled by tracking a particle off the closed orbit
// for `turns` turns (planes as given, else 1 at QF and 2 at QD).
void tracked_fodo(fodo_test::fodo_ring& fodo, int turns, std::optional<int> plane = std::nullopt) {
  sn::m_turn = turns;
  int count = 0;
  sn::runo_count_monitors(fodo.ring(), count, plane);
  std::array<double, 6> x{1e-3, 0, 5e-4, 0, 0, 0};
  testing::internal::CaptureStdout();
  sn::runo_track_monitors(fodo.ring(), x, ss::default_k + ss::only_4d0);
  testing::internal::GetCapturedStdout();
}

struct reconstruction_case {
  std::optional<int> plane;  // of every record
  int reference;
  std::array<int, 4> chosen;
};

// Up to the order-3 truncation of maps that are linear but for the exact
// drift's square root, the rebuilt phase space is the tracked one.
TEST(BpmReconstruction, PhaseSpaceOfTheTrackedData) {
  const reconstruction_case cases[] = {
      {std::nullopt, 1, {1, 3, 2, 4}},  // x reference
      {3, 1, {1, 2, 1, 2}},             // both planes at one monitor
      {std::nullopt, 2, {5, 3, 2, 4}},  // y reference
  };
  for (const reconstruction_case& c : cases) {
    SCOPED_TRACE(c.reference);
    monitor_guard guard;
    fodo_test::fodo_ring fodo;
    tracked_fodo(fodo, 6, c.plane);
    std::array<int, 4> chosen{};
    std::array<double, 6> x{};
    testing::internal::CaptureStdout();
    sn::runo_mom_real_monitors(fodo.ring(), c.reference, chosen, x, ss::default_k, 3, 6);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(chosen, c.chosen);
    EXPECT_NE(out.find(" M_turn used in Eikonal"), std::string::npos) << out;
    for (double v : x) EXPECT_NEAR(v, 0.0, 1e-12);
    const sn::fibre_monitor_data& d = sn::monitors(c.reference);
    for (int t = 1; t <= 6; ++t)
      for (int k = 1; k <= 4; ++k) EXPECT_NEAR(d.phase(k, t), d.data(k, t), 1e-10) << t << " " << k;
  }
}

TEST(BpmReconstruction, InvalidReferenceDoesNothing) {
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  tracked_fodo(fodo, 3);
  sn::monitors(1).valid = false;
  std::array<int, 4> chosen{7, 7, 7, 7};
  std::array<double, 6> x{};
  testing::internal::CaptureStdout();
  sn::runo_mom_real_monitors(fodo.ring(), 1, chosen, x, ss::default_k, 2, 3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find(" runo_mom_real_monitors: "), std::string::npos);
  EXPECT_EQ(chosen, (std::array<int, 4>{7, 7, 7, 7}));
  EXPECT_EQ(sn::monitors(1).phase(1, 1), 0.0);
}

// The tune of 2/3 repeats the motion every three turns, so the moments over
// six turns are exact averages over the invariant ellipse: normalised, each
// plane is a circle.
TEST(BpmReconstruction, MomentsNormaliseEachPlane) {
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  tracked_fodo(fodo, 6);
  std::array<int, 4> chosen{};
  std::array<double, 6> x{};
  testing::internal::CaptureStdout();
  sn::runo_mom_real_monitors(fodo.ring(), 1, chosen, x, ss::default_k, 3, 6);
  sn::with_c = false;
  sn::runo_mom_monitors(1, 6);
  testing::internal::GetCapturedStdout();
  sn::fibre_monitor_data& d = sn::monitors(1);
  for (int j = 1; j <= 4; ++j)
    for (int k = 1; k <= 4; ++k) {
      double s = 0;
      for (int t = 1; t <= 6; ++t) s += d.phase(j, t) * d.phase(k, t);
      EXPECT_NEAR(d.moments(j, k), s / 6, 1e-20);
      if ((j <= 2) != (k <= 2)) {
        EXPECT_EQ(d.a(j, k), 0.0) << j << k;  // no coupling without with_c
      }
    }
  const sn::fibre_monitor_data first = d;
  testing::internal::CaptureStdout();
  sn::runo_mom_monitors(1, 6);
  testing::internal::GetCapturedStdout();
  for (int j = 1; j <= 4; ++j)
    for (int k = 1; k <= 4; ++k) {
      double s = 0;
      for (int l = 1; l <= 4; ++l) s += first.a(j, l) * first.a(l, k);
      EXPECT_NEAR(d.a_total(j, k), s, 1e-12 * (1 + std::abs(s)));
      EXPECT_EQ(d.a(j, k), first.a(j, k));
    }
  sn::runo_apply_a_on_data(1);
  for (int p = 0; p < 2; ++p) {
    double xx = 0, pp = 0, xp = 0;
    for (int t = 1; t <= 6; ++t) {
      const double u = d.normal(2 * p + 1, t), v = d.normal(2 * p + 2, t);
      xx += u * u;
      pp += v * v;
      xp += u * v;
    }
    EXPECT_NEAR(xx, pp, 1e-6 * xx) << p;
    EXPECT_NEAR(xp, 0.0, 1e-6 * xx) << p;
  }
}

// Record i's tracked data taken as its phase space.
sn::fibre_monitor_data& phase_from_data(int i) {
  sn::fibre_monitor_data& d = sn::monitors(i);
  d.phase.v = d.data.v;
  return d;
}

TEST(BpmReconstruction, UnitNormalisationCopiesThePhase) {
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  tracked_fodo(fodo, 4);
  sn::fibre_monitor_data& d = phase_from_data(2);
  sn::runo_apply_a_on_data(2);
  EXPECT_EQ(d.normal.v, d.phase.v);
}

TEST(BpmReconstruction, SingularNormalisingMatrixStops999) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  tracked_fodo(fodo, 2);
  sn::monitors(3).a.v.assign(16, 0.0);
  const auto run = [] {
    dup2(2, 1);
    sn::runo_apply_a_on_data(3);
  };
  EXPECT_EXIT(run(), [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; },
              " error in matinv +3.*STOP 999");
}

TEST(BpmReconstruction, PrintedPhaseSpaceFile) {
  monitor_guard guard;
  fodo_test::fodo_ring fodo;
  tracked_fodo(fodo, 4);
  const sn::fibre_monitor_data& d = phase_from_data(1);
  const std::string file = test_support::temp_path("xf.txt");
  sn::runo_print_xf(1, file);
  std::ifstream in(file);
  std::string line;
  int t = 0;
  while (std::getline(in, line)) {
    ++t;
    ASSERT_EQ(line.size(), 64u);
    for (int k = 1; k <= 4; ++k) {
      const std::string field = line.substr(static_cast<std::size_t>(16 * (k - 1)), 16);
      EXPECT_EQ(field[0], ' ');
      EXPECT_NEAR(std::stod(field), d.phase(k, t), 1e-8 * std::abs(d.phase(k, t)) + 1e-20);
    }
  }
  EXPECT_EQ(t, 4);
  const std::string none = test_support::temp_path("xf0.txt");
  sn::runo_print_xf(1, none, 0);
  std::ifstream empty(none);
  EXPECT_TRUE(empty.good());
  EXPECT_FALSE(std::getline(empty, line));
}

}  // namespace
