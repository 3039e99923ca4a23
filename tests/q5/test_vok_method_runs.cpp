// Whole runs with the ring's bends tracked by the Taylor-series library
// (Symp_Lie_VOK, Taylor, Symp_Map) against the standard run of the same
// muon: the orbit moments, the spin averages and the tune lines.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// One muon 1 mm off axis, no decay.
const std::vector<std::string> pencil = {"NMUONS = 1", "EPSX = 0.0",    "EPSY = 0.0",
                                         "PZ = 0.0",   "PZSIGMA = 0.0", "TSIGMA = 0.0",
                                         "INITIAL_OFFSETS%X_MEAN = 1.0e-3", "MUON_DECAY_ON = F"};

const std::string arc = "ARC: sbend, l = R_MAGIC * pi / 6, angle = pi / 6, k1 = -N_INDEX / R_MAGIC^2";

// The small ring's example with `attributes` added to its bend ARC (and the
// Taylor order set when given), run in `work` with the pencil muon (offset
// vertically too when `vertical`, and `more` items after); the run directory.
fs::path run_with_arc(const fs::path& work, const std::string& attributes, int taylor_order = 0,
                      bool vertical = false, const std::vector<std::string>& more = {}) {
  std::vector<std::string> extra = pencil;
  if (vertical) extra.push_back("INITIAL_OFFSETS%Y_MEAN = 5.0e-4");
  extra.insert(extra.end(), more.begin(), more.end());
  prepare_example(work, extra);
  std::vector<std::string> lines = read_lines(work / "q5_ring.lat");
  std::ofstream out(work / "q5_ring.lat");
  bool found = false;
  for (const std::string& l : lines) {
    if (l == arc) {
      out << l << attributes << "\n";
      found = true;
    } else {
      out << l << "\n";
    }
    if (taylor_order > 0 && l.rfind("parameter[p0c]", 0) == 0)
      out << "parameter[taylor_order] = " << taylor_order << "\n";
  }
  out.close();
  EXPECT_TRUE(found) << "the example's bend ARC has changed";
  run_in_child(work, 0);
  return run_directory_in(work);
}

// One unit in the last of the five printed digits of a number "d.dddd E+nn".
double last_digit(double x) { return x == 0 ? 0 : std::pow(10.0, std::floor(std::log10(std::abs(x))) - 4); }

// Every number of the two files the same to the printed digit (a rounding
// boundary may move the last digit by one), or within `absolute`.
void expect_same_numbers(const fs::path& a, const fs::path& b, double absolute) {
  const std::vector<std::string> la = read_lines(a), lb = read_lines(b);
  ASSERT_EQ(la.size(), lb.size()) << a.filename();
  ASSERT_GT(la.size(), 2u) << a.filename();
  for (std::size_t k = 0; k < la.size(); ++k) {
    const std::vector<double> x = numbers(la[k]), y = numbers(lb[k]);
    ASSERT_EQ(x.size(), y.size()) << a.filename() << " line " << k + 1;
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double tol = std::max(1.01 * std::max(last_digit(x[i]), last_digit(y[i])), absolute);
      EXPECT_NEAR(y[i], x[i], tol) << a.filename() << " line " << k + 1 << " column " << i + 1;
    }
  }
}

// The strongest line (Hz) of a plane of a tune file.
double strongest(const fs::path& file, const std::string& title) {
  const std::vector<std::string> lines = read_lines(file);
  for (std::size_t k = 0; k + 2 < lines.size(); ++k)
    if (lines[k] == title) return numbers(lines[k + 2]).at(0);
  return 0.0;
}

class VokMethodRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test_support::test_temp_dir() / "vok_runs";
    fs::remove_all(dir_);
    cwd_ = fs::current_path();
  }
  void TearDown() override {
    for (int unit : {111, 112}) record_io::close_unit(unit);
    fs::current_path(cwd_);
  }
  fs::path dir_, cwd_;
};

// The run `b` against the standard run `a`: the same orbit moments to the
// printed digits or within 1.2e-10 m (the bends' gradient integrated by two
// schemes, the standard's sixth-order composition and the library's own:
// 1e-13 m a bend apart, over the 1200 bends of 100 turns), the average spins
// within `spin_tol`, the same strongest
// betatron (the vertical one only when the muon is offset `vertical`ly) and
// spin lines.
void expect_run_follows(const fs::path& a, const fs::path& b, double spin_tol, bool vertical) {
  ASSERT_FALSE(a.empty());
  ASSERT_FALSE(b.empty());
  expect_same_numbers(a / "Beam_moments_tbt.dat", b / "Beam_moments_tbt.dat", 1.2e-10);
  expect_same_numbers(a / "average_spin_tbt.dat", b / "average_spin_tbt.dat", spin_tol);
  for (const char* plane : {"x-plane", "y-plane"})
    if (vertical || plane[0] == 'x') {
      EXPECT_NEAR(strongest(b / "betatron_tunes.dat", plane) / strongest(a / "betatron_tunes.dat", plane), 1, 1e-6)
          << plane;
    }
  EXPECT_NEAR(strongest(b / "spin_tunes.dat", "z-x plane") / strongest(a / "spin_tunes.dat", "z-x plane"), 1, 1e-6);
}

// The bend's edge fields off in both runs: vok gives the spin the kick of
// the fringe field at each face, which the standard method's hard edge does
// not have. The vertical spin, some 1e-5, is where the standard method's
// single rotation per element stands apart: 2e-7 after 100 turns.
const std::string no_edges = ", fringe_type = none";
const std::string no_spin_edges = no_edges + ", spin_fringe_on = F";

TEST_F(VokMethodRuns, SympLieVokFollowsTheStandardRun) {
  const fs::path a = run_with_arc(dir_ / "standard", no_edges, 0, true);
  const fs::path b = run_with_arc(dir_ / "vok",
                                  no_spin_edges +
                                      ", tracking_method = symp_lie_vok, "
                                      "spin_tracking_method = symp_lie_vok, integrator_order = 6, ds_step = 0.1",
                                  0, true);
  expect_run_follows(a, b, 5e-7, true);
}

// The bends' order-4 Taylor maps, tracked as maps and through their
// generating functions; the maps are first made in the closed-orbit search,
// with spin tracking off, and must still turn the spin.
TEST_F(VokMethodRuns, TaylorAndSympMapRunsFollowTheStandardRun) {
  const fs::path a = run_with_arc(dir_ / "standard", no_edges, 0, true);
  for (const char* method : {"taylor", "symp_map"}) {
    SCOPED_TRACE(method);
    const fs::path b =
        run_with_arc(dir_ / method, no_spin_edges + ", tracking_method = " + method, 4, true);
    expect_run_follows(a, b, 5e-7, true);
  }
}

// With the bends' default edge fields the Taylor maps' spin takes vok's
// fringe kick at each face, which the standard method's hard edge does not
// have: the average spins within 2e-3 after 100 turns.
TEST_F(VokMethodRuns, TaylorAndSympMapRunsWithEdgeFieldsFollowTheStandardRun) {
  const fs::path a = run_with_arc(dir_ / "standard", "");
  for (const char* method : {"taylor", "symp_map"}) {
    SCOPED_TRACE(method);
    const fs::path b = run_with_arc(dir_ / method, std::string(", tracking_method = ") + method, 4);
    expect_run_follows(a, b, 2e-3, false);
  }
}

// The twelve equal bends share the map the first one makes for its matrix;
// each copy must turn the spin by the spin map made with it. With the matrix
// from the library's map (or from the second-order transport map, kept apart
// from the element's), every result is that of the map-tracked run whose
// matrix is the standard one: the spins the same map's, the orbit and the
// optics to rounding (the matrices of the same optics by two routes, some
// 1e-15).
TEST_F(VokMethodRuns, TaylorMatricesGiveTheRunOfTaylorTrackingAlone) {
  const std::vector<std::string> few = {"NMUONS = 4", "NTURNS = 10", "EPSX = 1.0e-6", "EPSY = 1.0e-6",
                                        "PZ = 0.003",  "PZSIGMA = 0.001"};
  for (const char* method : {"taylor", "symp_map"}) {
    const std::string tracked = std::string(", tracking_method = ") + method;
    const fs::path a = run_with_arc(dir_ / (std::string(method) + "_alone"), tracked, 0, true, few);
    ASSERT_FALSE(a.empty());
    ASSERT_TRUE(fs::exists(a / "average_spin_tbt.dat"));
    for (const char* matrix : {"taylor", "mad"}) {
      SCOPED_TRACE(std::string(method) + " tracking, " + matrix + " matrices");
      const fs::path b = run_with_arc(dir_ / (std::string(method) + "_" + matrix),
                                      tracked + ", mat6_calc_method = " + matrix, 0, true, few);
      ASSERT_FALSE(b.empty());
      for (const auto& entry : fs::directory_iterator(a)) {
        const fs::path name = entry.path().filename();
        if (name.extension() != ".dat" || read_lines(entry.path()).size() <= 2) continue;
        ASSERT_TRUE(fs::exists(b / name)) << name;
        expect_same_numbers(entry.path(), b / name, 1e-13);
      }
    }
  }
}

}  // namespace
