// The gnuplot scripts of plotting_script/ on run directories of the small
// example: each writes a PNG without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/q5/whole_run.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace whole_run;

// gnuplot on PATH, or empty.
fs::path find_gnuplot() {
  const char* path = std::getenv("PATH");
  std::string rest = path ? path : "";
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const fs::path candidate = fs::path(rest.substr(0, colon)) / "gnuplot";
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    rest.erase(0, colon + 1);
  }
  return {};
}

// Runs gnuplot with `args` (no shell), output to `log`; its exit status.
int run_gnuplot(const fs::path& gnuplot, const std::vector<std::string>& args, const fs::path& log) {
  std::vector<char*> argv;
  std::vector<std::string> all = {gnuplot.string()};
  all.insert(all.end(), args.begin(), args.end());
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::fflush(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (std::freopen(log.c_str(), "w", stdout) == nullptr || std::freopen(log.c_str(), "a", stderr) == nullptr)
      std::_Exit(3);
    unsetenv("DISPLAY");
    execv(argv[0], argv.data());
    std::_Exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

bool is_png(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[8] = {};
  in.read(head, 8);
  return in && std::string(head, 8) == std::string("\x89PNG\r\n\x1a\n", 8);
}

// Decay positrons above 1.8 GeV/c in a run's "muon_decay.dat": the positron
// momentum is (1 + pz) P0, pz in column 10, after one header line.
int positrons_above_cut(const fs::path& run_dir) {
  const std::vector<std::string> lines = read_lines(run_dir / "muon_decay.dat");
  int count = 0;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<double> v = numbers(lines[i]);
    if (v.size() >= 10 && (1 + v[9]) * 3094352896.0 > 1.8e9) ++count;
  }
  return count;
}

std::string file_text(const fs::path& file) {
  std::string text;
  for (const std::string& l : read_lines(file)) text += l + "\n";
  return text;
}

TEST(PlottingScripts, EachScriptDrawsAPngOfARun) {
  const fs::path gnuplot = find_gnuplot();
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed (make deps installs gnuplot-nox)";
  const fs::path scripts = example_dir().parent_path().parent_path() / "plotting_script";
  const fs::path work = test_support::test_temp_dir() / "work";
  fs::remove_all(work);
  const fs::path run_dir = run_example(work, {"NMUONS = 200", "NTURNS = 60"});
  ASSERT_FALSE(run_dir.empty());

  struct script_case {
    const char* script;
    fs::path input;
  };
  const std::vector<script_case> cases = {
      {"hist_any_phase_space_file.gnu", run_dir / "EndOfTracking_phase_space.dat"},
      {"sigma.gnu", run_dir},
      {"positrons_and_spin.gnu", run_dir},
  };
  for (const script_case& c : cases) {
    const fs::path png = work / (std::string(c.script) + ".png");
    const fs::path log = work / (std::string(c.script) + ".log");
    const int status = run_gnuplot(gnuplot, {"-c", (scripts / c.script).string(), c.input.string(), png.string()}, log);
    const std::string text = file_text(log);
    EXPECT_EQ(status, 0) << c.script << "\n" << text;
    EXPECT_TRUE(is_png(png)) << c.script << "\n" << text;
  }
  // Without an output name the picture goes into the run directory.
  ASSERT_EQ(run_gnuplot(gnuplot, {"-c", (scripts / "sigma.gnu").string(), run_dir.string()}, work / "default.log"), 0);
  EXPECT_TRUE(is_png(run_dir / "sigma.png"));
}

TEST(PlottingScripts, SeveralRunsMakeOnePictureOfAllTheirPositrons) {
  const fs::path gnuplot = find_gnuplot();
  if (gnuplot.empty()) GTEST_SKIP() << "gnuplot is not installed (make deps installs gnuplot-nox)";
  const fs::path script = example_dir().parent_path().parent_path() / "plotting_script" / "positrons_and_spin.gnu";
  const fs::path work = test_support::test_temp_dir() / "seeds";
  fs::remove_all(work);
  std::vector<fs::path> runs;
  int expected = 0;
  for (const char* seed : {"SEED = 1", "SEED = 2", "SEED = 3"}) {
    runs.push_back(run_example(work / std::to_string(runs.size() + 1), {"NMUONS = 200", "NTURNS = 60", seed}));
    ASSERT_FALSE(runs.back().empty());
    expected += positrons_above_cut(runs.back());
  }
  ASSERT_GT(expected, positrons_above_cut(runs[0]));  // the other runs add positrons

  const fs::path png = work / "all.png";
  const fs::path log = work / "all.log";
  std::vector<std::string> args = {"-c", script.string()};
  for (const fs::path& r : runs) args.push_back(r.string());
  args.push_back(png.string());
  ASSERT_EQ(run_gnuplot(gnuplot, args, log), 0) << file_text(log);
  EXPECT_TRUE(is_png(png));
  std::smatch m;
  const std::string text = file_text(log);
  ASSERT_TRUE(std::regex_search(text, m, std::regex("positrons above 1.8 GeV/c: (\\d+) in (\\d+) runs"))) << text;
  EXPECT_EQ(std::stoi(m[1].str()), expected);
  EXPECT_EQ(std::stoi(m[2].str()), 3);

  // A run without decays writes no "muon_decay.dat": alone it draws its spins;
  // beside counting runs, like a run directory without its files, it stops
  // the script before a picture of fewer runs is drawn.
  const fs::path no_decays = run_example(work / "no_decays", {"NMUONS = 50", "NTURNS = 20", "MUON_DECAY_ON = F"});
  ASSERT_FALSE(no_decays.empty());
  ASSERT_FALSE(fs::exists(no_decays / "muon_decay.dat"));
  EXPECT_EQ(run_gnuplot(gnuplot, {"-c", script.string(), no_decays.string(), (work / "spins.png").string()},
                        work / "spins.log"),
            0)
      << file_text(work / "spins.log");
  EXPECT_TRUE(is_png(work / "spins.png"));
  for (const fs::path& other : {no_decays, work / "no_such_run"}) {
    const fs::path png = work / "refused.png";
    EXPECT_NE(run_gnuplot(gnuplot, {"-c", script.string(), runs[0].string(), other.string(), png.string()},
                          work / "refused.log"),
              0)
        << other;
    EXPECT_FALSE(fs::exists(png)) << other;
  }
}

}  // namespace
