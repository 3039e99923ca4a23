// The Twiss functions an ensemble is made from when the run asks for the
// lattice's and the lattice has none at the start of its injection line.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// beta x and beta y of the block "CALCULATED BEAM PARAMETERS at:<label>" of
// standard output (the third number of its "x:" and "y:" lines).
std::pair<double, double> printed_betas(const std::vector<std::string>& out, const std::string& label) {
  const auto at = std::find_if(out.begin(), out.end(), [&](const std::string& l) {
    return l.find("CALCULATED BEAM PARAMETERS at:" + label) != std::string::npos;
  });
  double bx = 0, by = 0;
  for (auto it = at; it != out.end() && (bx == 0 || by == 0); ++it) {
    if (it->starts_with("  x:")) bx = numbers(it->substr(4)).at(2);
    if (it->starts_with("  y:")) by = numbers(it->substr(4)).at(2);
  }
  return {bx, by};
}

// examples/q5_ring gives TWISS%BETAX = 7.655725 and TWISS%BETAY = 19.214605
// at the inflector end; its lattice has beta 0 at the start of the injection
// line. USE_LATTICE_TWISS = T then says so and goes on with the configured
// Twiss functions: the run ends well, the ensemble at the inflector exit has
// the configured betas, and every result file is that of the run that uses
// the configured Twiss functions in the first place.
TEST(InjectionTwiss, NoLatticeBetaAtTheStartLeavesTheConfiguredTwissInForce) {
  const fs::path base = test_support::test_temp_dir();
  fs::remove_all(base);
  const std::vector<std::string> common = {"NMUONS = 100", "NTURNS = 2"};
  std::vector<std::string> lattice_twiss = common;
  lattice_twiss.push_back("USE_LATTICE_TWISS = T");
  const fs::path run_t = run_example(base / "lattice_twiss", lattice_twiss);
  const fs::path run_f = run_example(base / "configured_twiss", common);
  ASSERT_FALSE(run_t.empty());
  ASSERT_FALSE(run_f.empty());

  const std::vector<std::string> out_t = read_lines(base / "lattice_twiss" / "stdout.txt");
  const std::vector<std::string> out_f = read_lines(base / "configured_twiss" / "stdout.txt");
  // A warning, said once, also in "log.dat".
  const std::string note = "    BETA ZERO at START. INITIALIZE in LATTICE file or in INPUT.DAT";
  EXPECT_EQ(std::count(out_t.begin(), out_t.end(), note), 1);
  EXPECT_EQ(std::count(out_f.begin(), out_f.end(), note), 0);
  const std::vector<std::string> log_t = read_lines(run_t / "log.dat");
  EXPECT_EQ(std::count(log_t.begin(), log_t.end(), note), 1);

  // 100 muons measure the betas the transformation gave them to a few per cent.
  const auto [bx, by] = printed_betas(out_t, "InfExitNoScatter");
  EXPECT_NEAR(bx, 7.655725, 0.05 * 7.655725);
  EXPECT_NEAR(by, 19.214605, 0.05 * 19.214605);

  std::vector<std::string> names_t, names_f;
  for (const auto& e : fs::directory_iterator(run_t)) names_t.push_back(e.path().filename().string());
  for (const auto& e : fs::directory_iterator(run_f)) names_f.push_back(e.path().filename().string());
  std::sort(names_t.begin(), names_t.end());
  std::sort(names_f.begin(), names_f.end());
  ASSERT_EQ(names_t, names_f);
  for (const std::string& name : names_t) {
    if (name == "input.dat" || name == "input_data.dat") continue;  // they differ by the switch
    std::vector<std::string> lines_t = read_lines(run_t / name);
    // "log.dat" holds the warning as well.
    if (name == "log.dat") std::erase_if(lines_t, [&](const std::string& l) {
        return l == note || l == "[WARNING] pass_setup:";
      });
    EXPECT_EQ(lines_t, read_lines(run_f / name)) << name;
  }
}

}  // namespace
