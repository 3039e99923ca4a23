// A ring holding a Taylor element that has an orbital map and no spin terms,
// run with spin on: the element keeps the spin, so the run goes on and its
// spins are those of the same ring without the element.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// Four muons off axis and off momentum, no decay, 20 turns.
const std::vector<std::string> few_muons = {"NMUONS = 4", "NTURNS = 20", "MUON_DECAY_ON = F",
                                            "INITIAL_OFFSETS%X_MEAN = 1.0e-3", "INITIAL_OFFSETS%Y_MEAN = 5.0e-4"};

// The small example, its ring given `ring_line` as its line.
fs::path run_ring(const fs::path& work, const std::string& ring_line) {
  prepare_example(work, few_muons);
  std::vector<std::string> lines = read_lines(work / "q5_ring.lat");
  std::ofstream out(work / "q5_ring.lat");
  bool found = false;
  for (const std::string& l : lines) {
    if (l == "RING: line = (12*ARC)") {
      out << ring_line << "\n";
      found = true;
    } else {
      out << l << "\n";
    }
  }
  out.close();
  EXPECT_TRUE(found) << "the example's ring line has changed";
  run_in_child(work, 0);
  return run_directory_in(work);
}

// The spin columns (Qx, Qy, Qz) of each turn's line of a spin file.
std::vector<std::vector<double>> spins(const fs::path& file) {
  std::vector<std::vector<double>> rows;
  for (const std::string& l : read_lines(file)) {
    const std::vector<double> x = numbers(l);
    if (x.size() >= 5) rows.push_back({x[2], x[3], x[4]});
  }
  return rows;
}

}  // namespace

TEST(TaylorElementRuns, AnIdentityTaylorElementKeepsTheSpinOfARingRunWithSpinOn) {
  const fs::path dir = test_support::test_temp_dir() / "taylor_element_runs";
  fs::remove_all(dir);
  const fs::path plain = run_ring(dir / "plain", "RING: line = (12*ARC)");
  const fs::path with_map = run_ring(dir / "taylor", "TAY: taylor, l = 1\nRING: line = (12*ARC, TAY)");
  ASSERT_FALSE(plain.empty());
  ASSERT_FALSE(with_map.empty());
  const std::vector<std::vector<double>> a = spins(plain / "average_spin_tbt.dat");
  const std::vector<std::vector<double>> b = spins(with_map / "average_spin_tbt.dat");
  ASSERT_EQ(a.size(), 20u);
  ASSERT_EQ(b.size(), a.size());
  for (std::size_t k = 0; k < a.size(); ++k)
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(b[k][i], a[k][i]) << "turn " << k + 1 << " component " << i;
  fs::remove_all(dir);
}
