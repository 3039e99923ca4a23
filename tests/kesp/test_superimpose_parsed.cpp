// A zero-length element superimposed inside another element changes nothing:
// the pieces of the split element track every orbit and spin as the whole
// element does, by every method it takes.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "kesp/code/track_all.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kesp;

std::string messages() {
  std::string all;
  for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i) all += sim_utils::out_io_buffer_get_line(i) + "\n";
  return all;
}

// Writes `text` to a folder of its own and parses it afresh; false on an error.
bool parse_text(const std::string& group, const std::string& name, const std::string& text, lat_struct& lat) {
  const fs::path dir = test_support::test_temp_dir() / group / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "lattice.lat";
  std::ofstream(file) << text;
  bool err = true, from_digested = true;
  sim_utils::out_io_buffer_reset();
  kesp_parser(file.string(), lat, false, &from_digested, "", &err);
  EXPECT_FALSE(err) << name << "\n" << messages();
  return !err;
}

struct end_state {
  std::array<double, 6> vec{};
  std::array<double, 3> spin{};
  int n_track = 0;
};

// Parses `text` and tracks one muon at pz 3e-3, off the design orbit in every
// transverse coordinate, through branch 0 with spin on.
end_state track_text(const std::string& name, const std::string& text) {
  lat_struct lat;
  const bool err = !parse_text("superimpose_tracking", name, text, lat);
  end_state out;
  if (err) return out;
  branch_struct& b = lat.branch[0];
  out.n_track = *b.n_ele_track;
  std::vector<coord_struct> orbit(static_cast<std::size_t>(*b.n_ele_max + 1));
  init_coord(orbit[0], std::array<double, 6>{1e-3, 2e-4, 5e-4, -1e-4, 0, 3e-3}, &b.ele[0], downstream_end,
             sim_utils::antimuon);
  orbit[0].spin = {0.6, 0.0, 0.8};
  int track_state = 0;
  track_all(lat, orbit, 0, &track_state);
  EXPECT_EQ(track_state, -9) << name;  // got through
  const coord_struct& e = orbit[static_cast<std::size_t>(out.n_track)];
  out.vec = e.vec;
  out.spin = e.spin;
  deallocate_lat_pointers(lat);
  return out;
}

double orbit_difference(const end_state& a, const end_state& b) {
  double d = 0;
  for (int i = 0; i < 6; ++i) d = std::max(d, std::fabs(a.vec[i] - b.vec[i]));
  return d;
}
double spin_difference(const end_state& a, const end_state& b) {
  double d = 0;
  for (int i = 0; i < 3; ++i) d = std::max(d, std::fabs(a.spin[i] - b.spin[i]));
  return d;
}

struct host_case {
  const char* name;
  std::string definition;  // of HOST, without a tracking method
  std::vector<std::string> methods;
};

const std::string head =
    "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
    "R_MAGIC = 7.112\nN_INDEX = 0.137\nD: drift, l = 0.5\n";

std::string lattice(const host_case& h, const std::string& method, const std::string& zero_length) {
  std::string text = head + "HOST: " + h.definition;
  if (!method.empty()) text += ", tracking_method = " + method;
  text += "\n" + zero_length + "L: line = (HOST, D, HOST, D, HOST)\nuse, L\n";
  return text;
}

class SuperimposeParsed : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_ = kesp_com;
    kesp_com.spin_tracking_on = true;
  }
  void TearDown() override {
    kesp_com = saved_;
    MessageCapture::TearDown();
  }
  kesp_common_struct saved_;
};

TEST_F(SuperimposeParsed, AZeroLengthElementInsideAnElementChangesNoOrbitNorSpin) {
  const std::vector<host_case> hosts = {
      {"bend_k1", "sbend, l = R_MAGIC * pi / 6, angle = pi / 6, k1 = -N_INDEX / R_MAGIC^2",
       {"", "runge_kutta", "time_runge_kutta", "mad", "linear", "taylor", "symp_lie_vok"}},
      {"bend_full", "sbend, l = 1.2, angle = 0.17, e1 = 0.02, e2 = 0.03, fringe_type = full, hgap = 0.02, fint = 0.5",
       {"", "runge_kutta", "taylor", "symp_lie_vok"}},
      {"quadrupole", "quadrupole, l = 0.6, k1 = 0.4, fringe_type = full",
       {"", "runge_kutta", "time_runge_kutta", "mad", "symp_lie_kesp", "taylor", "symp_lie_vok"}},
      {"solenoid", "solenoid, l = 0.8, ks = 0.3", {"", "runge_kutta", "symp_lie_kesp", "taylor", "symp_lie_vok"}},
  };
  const std::vector<std::string> zero_length = {
      "MID: marker, superimpose, ref = HOST##2, ref_origin = center\n",
      "MID: multipole, k1l = 0, superimpose, ref = HOST##2, ref_origin = center, offset = 0.1\n",
  };
  const double floor = 1e-12;  // rounding over a few elements
  for (const host_case& h : hosts) {
    // A refined integration of the whole line: the measure of each method's
    // own error, which a split may not exceed.
    kesp_com.rel_tol_adaptive_tracking = 1e-12;
    kesp_com.abs_tol_adaptive_tracking = 1e-15;
    const end_state refined = track_text(std::string(h.name) + "_refined", lattice(h, "runge_kutta", ""));
    kesp_com.rel_tol_adaptive_tracking = saved_.rel_tol_adaptive_tracking;
    kesp_com.abs_tol_adaptive_tracking = saved_.abs_tol_adaptive_tracking;
    int k = 0;
    for (const std::string& m : h.methods) {
      const std::string tag = std::string(h.name) + "_" + (m.empty() ? "standard" : m);
      const end_state whole = track_text(tag + "_whole", lattice(h, m, ""));
      const double own_orbit = std::max(orbit_difference(whole, refined), floor);
      const double own_spin = std::max(spin_difference(whole, refined), floor);
      for (const std::string& z : zero_length) {
        const end_state split = track_text(tag + "_split" + std::to_string(++k), lattice(h, m, z));
        EXPECT_EQ(split.n_track, whole.n_track + 2) << tag << "\n" << z;
        EXPECT_LE(orbit_difference(split, whole), own_orbit) << tag << "\n" << z;
        EXPECT_LE(spin_difference(split, whole), own_spin) << tag << "\n" << z;
      }
    }
  }
}

}  // namespace

namespace {

// Where MID lands in the ring (the last branch) of `line`, or -1.
double marker_s(const std::string& name, const std::string& line_defs, const std::string& ref, const char* origin) {
  const std::string text =
      "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
      "ARC: sbend, l = 2, angle = pi / 6\nSTART: marker\nFORK_RING: fork, to_line = RING\n"
      "INJ: line = (START, FORK_RING)\n" +
      line_defs + "RING[geometry] = closed\nMID: marker, superimpose, ref = " + ref + ", ref_origin = " + origin +
      "\nuse, INJ\n";
  lat_struct lat;
  const bool err = !parse_text("superimpose_refs", name, text, lat);
  double s = -1;
  if (!err) {
    const branch_struct& b = lat.branch.back();
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == "MID") s = b.ele[i].s;
  }
  deallocate_lat_pointers(lat);
  return s;
}

TEST_F(SuperimposeParsed, EveryInstanceOfARepeatedElementIsAReference) {
  struct line_case {
    const char* name;
    std::string defs;
    int n_arc;
  };
  const std::vector<line_case> lines = {
      {"twelve", "RING: line = (12*ARC)\n", 12},
      {"thirteen", "RING: line = (13*ARC)\n", 13},
      {"six_six", "RING: line = (6*ARC, 6*ARC)\n", 12},
      {"nested", "HALF: line = (3*ARC)\nRING: line = (2*HALF, ARC)\n", 7},
  };
  const std::vector<std::pair<const char*, double>> origins = {{"beginning", 0}, {"center", 1}, {"end", 2}};
  for (const line_case& c : lines) {
    for (int n : {1, 2, c.n_arc - 1, c.n_arc}) {
      for (const auto& [origin, ds] : origins) {
        const std::string tag = std::string(c.name) + "_" + std::to_string(n) + "_" + origin;
        // Each ARC is 2 m long: instance n starts at 2 (n - 1).
        EXPECT_NEAR(marker_s(tag, c.defs, "ARC##" + std::to_string(n), origin), 2.0 * (n - 1) + ds, 1e-12) << tag;
      }
    }
  }
}

}  // namespace

namespace {

// Parses `text` twice in one folder: the second run reads the digested file
// the first wrote, if any. The messages of each run, and whether a digested
// file stood after the first.
struct two_runs {
  bool err1 = true, err2 = true, from_digested2 = false, digested_written = false;
  std::string said1, said2;
};
two_runs parse_twice(const std::string& name, const std::string& text) {
  const fs::path dir = test_support::test_temp_dir() / "two_runs" / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path file = dir / "lattice.lat";
  std::ofstream(file) << text;
  two_runs r;
  for (int run = 1; run <= 2; ++run) {
    lat_struct lat;
    bool err = true, from_digested = false;
    sim_utils::out_io_buffer_reset();
    kesp_parser(file.string(), lat, false, &from_digested, "", &err);
    deallocate_lat_pointers(lat);
    (run == 1 ? r.err1 : r.err2) = err;
    (run == 1 ? r.said1 : r.said2) = messages();
    if (run == 2) r.from_digested2 = from_digested;
    if (run == 1)
      for (const auto& e : fs::directory_iterator(dir))
        if (e.path().filename().string().starts_with("lattice.lat.digested")) r.digested_written = true;
  }
  return r;
}

int count(const std::string& text, const std::string& piece) {
  int n = 0;
  for (std::size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
  return n;
}

const std::string ring_head =
    "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
    "ARC: sbend, l = 2, angle = pi / 6\nQF: quadrupole, l = 0.5, k1 = 0.1\nSTART: marker\n"
    "FORK_RING: fork, to_line = RING\nINJ: line = (START, FORK_RING)\n";

TEST_F(SuperimposeParsed, AWarningOfTheSanityCheckIsSaidOnEveryRunAndAFaultStopsEveryRun) {
  // A reversed quadrupole beside a forward bend: tracked as written.
  const two_runs warned = parse_twice(
      "confounding", ring_head + "RQ: line = (QF)\nRING: line = (12*ARC, --RQ)\nRING[geometry] = closed\nuse, INJ\n");
  EXPECT_FALSE(warned.err1) << warned.said1;
  EXPECT_FALSE(warned.err2) << warned.said2;
  EXPECT_TRUE(warned.from_digested2);
  for (const std::string* said : {&warned.said1, &warned.said2}) {
    EXPECT_EQ(count(*said, "HAVE CONFOUNDING ORIENTATIONS! THIS IS NOT PHYSICAL."), 1) << *said;
    EXPECT_EQ(count(*said, "WHICH IS NOT SEPARATED BY ELEMENTS OF ANY LENGTH FROM: QF WITH ORIENTATION: -1"), 1) << *said;
    EXPECT_EQ(count(*said, "[WARNING"), 1) << *said;
    EXPECT_EQ(count(*said, "[FATAL"), 0) << *said;
  }

  // A fault stops the parse on every run, and no digested file is written.
  const two_runs faulted = parse_twice(
      "negative_length", ring_head + "QN: quadrupole, l = -0.1\nRING: line = (12*ARC, QN)\nRING[geometry] = closed\nuse, INJ\n");
  EXPECT_TRUE(faulted.err1);
  EXPECT_TRUE(faulted.err2);
  EXPECT_FALSE(faulted.digested_written);
  EXPECT_FALSE(faulted.from_digested2);
  for (const std::string* said : {&faulted.said1, &faulted.said2})
    EXPECT_EQ(count(*said, "HAS A NEGATIVE LENGTH."), 1) << *said;
}

TEST_F(SuperimposeParsed, APlacementPastTheRingsEndStopsAtItsFirstFault) {
  const two_runs r = parse_twice("past_the_end", ring_head +
                                                     "RING: line = (12*ARC)\nRING[geometry] = closed\n"
                                                     "MID: marker, superimpose, ref = ARC##12, offset = 30\nuse, INJ\n");
  EXPECT_TRUE(r.err1);
  EXPECT_FALSE(r.digested_written);
  EXPECT_EQ(count(r.said1, "check_if_s_in_bounds"), 0) << r.said1;
  EXPECT_EQ(count(r.said1, "BAD SUPERIMPOSE OF: MID"), 1) << r.said1;
  EXPECT_EQ(count(r.said1, "UPSTREAM ELEMENT EDGE OUT OF BOUNDS."), 1) << r.said1;
  // 29 m, past the 24 m of the ring; the definition's line.
  EXPECT_EQ(count(r.said1, "AT S =   2.900000E+01 IN BRANCH RING, WHICH RUNS FROM   0.000000E+00 TO   2.400000E+01"), 1)
      << r.said1;
  EXPECT_EQ(count(r.said1, "AT LINE: 11"), 1) << r.said1;
}

}  // namespace

namespace {

// Where MID1 and MID2 end in a lattice whose RING is (D1, BX, D2, BX, D3),
// used alone or as the branch a fork leads to; -1 if absent.
std::pair<double, double> two_markers_s(const std::string& name, bool forked, bool expanded, const std::string& mid1,
                                        const std::string& mid2) {
  std::string text =
      "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n"
      "D1: drift, l = 0.3\nD2: drift, l = 0.7\nD3: drift, l = 1.1\nBX: quadrupole, l = 0.4, k1 = 0.2\n"
      "RING: line = (D1, BX, D2, BX, D3)\n";
  if (forked) text += "START: marker\nFORK_RING: fork, to_line = RING\nINJ: line = (START, FORK_RING)\n";
  const std::string use = std::string("use, ") + (forked ? "INJ" : "RING") + "\n";
  // Placed in the lattice the parse built, or while it builds it.
  if (expanded) text += use + "expand_lattice\nMID1: " + mid1 + "\nMID2: " + mid2 + "\n";
  else text += "MID1: " + mid1 + "\nMID2: " + mid2 + "\n" + use;
  lat_struct lat;
  const bool err = !parse_text("superimpose_ranks", name, text, lat);
  std::pair<double, double> s{-1, -1};
  // A marker stands in the line, a longer element among the lords.
  for (const branch_struct& b : lat.branch) {
    if (err) break;
    for (int i = 1; i <= *b.n_ele_max; ++i) {
      if (b.ele[i].name == "MID1") s.first = b.ele[i].s;
      if (b.ele[i].name == "MID2") s.second = b.ele[i].s;
    }
  }
  deallocate_lat_pointers(lat);
  return s;
}

TEST_F(SuperimposeParsed, TheRankOfAReferenceCountsTheLineAsWrittenWhateverWasPlacedBefore) {
  // BX##1 spans [0.3, 0.7], BX##2 spans [1.4, 1.8].
  struct rank_case {
    const char* name;
    std::string mid1, mid2;
    double s1, s2;
  };
  const std::string marker = "marker, superimpose, ref = ";
  const std::vector<rank_case> cases = {
      {"first_then_second", marker + "BX##1", marker + "BX##2", 0.5, 1.6},
      {"second_then_first", marker + "BX##2", marker + "BX##1", 1.6, 0.5},
      {"wildcard", marker + "BX*##1", marker + "%X##2", 0.5, 1.6},
      {"keyed", marker + "quadrupole::*##1", marker + "quadrupole::*##2", 0.5, 1.6},
      {"origins", marker + "BX##1, ref_origin = end, offset = -0.05",
       marker + "BX##2, ref_origin = beginning, ele_origin = end, offset = 0.1", 0.65, 1.5},
      {"after_a_long_one", "pipe, l = 0.2, superimpose, ref = BX##1, offset = -0.05",
       marker + "BX##2, ref_origin = beginning, offset = 0.3", 0.55, 1.7},
  };
  for (bool expanded : {false, true}) {
    for (bool forked : {false, true}) {
      for (const rank_case& c : cases) {
        const std::string tag =
            std::string(c.name) + (forked ? "_forked" : "_main") + (expanded ? "_expanded" : "");
        // The fork's branch starts at s = 0 too.
        const auto [s1, s2] = two_markers_s(tag, forked, expanded, c.mid1, c.mid2);
        EXPECT_NEAR(s1, c.s1, 1e-12) << tag;
        EXPECT_NEAR(s2, c.s2, 1e-12) << tag;
      }
    }
  }
}

}  // namespace
