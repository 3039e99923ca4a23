// The gnuplot scripts of plotting_script/ on a run directory of the small
// example: each writes a PNG without a display.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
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
    std::string text;
    for (const std::string& l : read_lines(log)) text += l + "\n";
    EXPECT_EQ(status, 0) << c.script << "\n" << text;
    EXPECT_TRUE(is_png(png)) << c.script << "\n" << text;
  }
  // Without an output name the picture goes into the run directory.
  ASSERT_EQ(run_gnuplot(gnuplot, {"-c", (scripts / "sigma.gnu").string(), run_dir.string()}, work / "default.log"), 0);
  EXPECT_TRUE(is_png(run_dir / "sigma.png"));
}

}  // namespace
