// Every stop of a run ends through the one error stop: the failure status,
// the ERR_EXIT pair under the message on standard output, and the message
// in "log.dat" after "run stopped by an error:" once the run has results.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "numerical/nrutil.hpp"
#include "record_io/units.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/cpp_source.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/file_handler.hpp"

namespace {

namespace fs = std::filesystem;
using whole_run::read_lines;
using whole_run::run_directory_in;

fs::path checkout_dir() { return fs::path(test_support::test_data_dir).parent_path().parent_path(); }

std::string text_of(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How often `source` ends the process itself: an exit, abort, terminate,
// a raised signal or an assertion; comments and literals are not code.
int process_ends_in(const std::string& source) {
  static const std::regex ends{
      R"(\b(exit|_exit|_Exit|quick_exit|abort|terminate|assert)\s*\(|\braise\s*\(\s*SIG)"};
  const std::string code = test_support::without_comments(source, test_support::source_literals::emptied);
  return static_cast<int>(std::distance(std::sregex_iterator(code.begin(), code.end(), ends), std::sregex_iterator()));
}

TEST(RunStops, TheProcessEndScanReadsCxxAsTheCompilerDoes) {
  const struct {
    const char* name;
    const char* text;
    int ends;
  } cases[] = {
      {"digit separator", "constexpr int n = 100'000;\nvoid f() { std::exit(1); }\n", 1},
      {"hex separator", "auto m = 0xFF'FF; auto e = 1e-3'0;\nstd::abort();\n", 1},
      {"raw string", "auto r = R\"x(\" )\" ')x\";\nstd::exit(1);\n", 1},
      {"character literals", "char q = '\"', a = '\\'', b = '\\\\';\nstd::_Exit(2);\n", 1},
      {"assertion", "#include <cassert>\nvoid g(int k) { assert(k > 0); }\n", 1},
      {"in comments and literals", "// std::exit(1)\n/* abort() */ auto s = \"exit(1)\"; auto t = R\"(abort())\";\n", 0},
      {"other names", "static_assert(true); numerical::assert1(ok, \"t\"); my_exit(0); on_exit_handler();\n", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(process_ends_in(c.text), c.ends) << c.name << ":\n" << c.text;
}

// The places where the process ends of its own: only the error stop itself
// and the numerical routines' stop when no program routes it.
const std::map<std::string, int> own_ends = {{"sim_utils/misc/err_exit.cpp", 1}, {"numerical/nrutil.cpp", 1}};

TEST(RunStops, EveryProcessEndGoesThroughTheErrorStop) {
  std::map<std::string, int> found;
  int files = 0;
  for (const char* dir : {"q-5", "kesp", "vok", "sim_utils", "numerical", "record_io"})
    for (const auto& f : fs::recursive_directory_iterator(checkout_dir() / dir)) {
      const std::string ext = f.path().extension().string();
      if (ext != ".cpp" && ext != ".hpp" && ext != ".c" && ext != ".h") continue;
      ++files;
      const std::string name = fs::relative(f.path(), checkout_dir()).generic_string();
      if (const int n = process_ends_in(text_of(f.path())); n > 0) found[name] += n;
    }
  ASSERT_GT(files, 100);
  EXPECT_EQ(found, own_ends) << "a stop that ends the process itself skips the error stop (sim_utils::err_exit), "
                                "which closes the files, records the stop in log.dat and prints the ERR_EXIT lines";
}

// The stops of the layers below the program: `stop` in a child whose
// standard output goes to `out`; the program's last word marks the output.
void stop_in_child(void (*stop)(), const fs::path& out) {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(3);
    if (std::freopen("/dev/null", "w", stderr) == nullptr) std::_Exit(3);  // the traceback
    sim_utils::err_exit_hook = [] { record_io::write_record(record_io::stdout_unit, "the program's last word"); };
    stop();
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

TEST(RunStops, TheLibrariesStopsEndThroughTheErrorStop) {
  const struct {
    const char* name;
    void (*stop)();
    const char* message;
  } stops[] = {
      {"nrerror", [] { numerical::nrerror("root must be bracketed"); }, " nrerror: root must be bracketed"},
      {"assertion", [] { numerical::assert1(false, "n > 0"); }, " nrerror: an assertion failed with this tag:n > 0"},
      {"vok_stop", [] { vok::vok_stop("a layout without fibres", 0); }, "a layout without fibres"},
  };
  for (const auto& s : stops) {
    SCOPED_TRACE(s.name);
    const fs::path out = test_support::test_temp_dir() / (std::string(s.name) + ".out");
    stop_in_child(s.stop, out);
    const std::vector<std::string> lines = read_lines(out);
    const auto message = std::find(lines.begin(), lines.end(), s.message);
    ASSERT_NE(message, lines.end()) << text_of(out);
    const auto word = std::find(message, lines.end(), "the program's last word");
    ASSERT_NE(word, lines.end()) << text_of(out);
    ASSERT_GE(lines.end() - word, 3) << text_of(out);
    EXPECT_EQ(word[2], " !-------------------------------------------------");
    EXPECT_EQ(word[3], " ERR_EXIT: PROGRAM STOPPED ON THE ERROR ABOVE");
  }
}

struct stop_case {
  const char* name;
  std::vector<std::string> input;                            // items added to input.dat
  std::vector<std::pair<std::string, std::string>> lattice;  // regex, replacement in q5_ring.lat
  const char* message;                                       // the stop's last line, as printed
  bool has_results;                                          // a run directory with log.dat stays
};

// `n` electric grid fields of 2 x 2 x 2 points, no field, as lattice text.
std::string plate_grids(int n) {
  std::string text;
  for (int k = 0; k < n; ++k)
    text += ",\n  grid_field = {geometry = xyz, field_type = electric, ele_anchor_pt = beginning, field_scale = 1,\n"
            "    dr = (0.1, 0.1, 0.1), r0 = (0, 0, 0),\n"
            "    pt(0, 0, 0) = (0, 0, 0), pt(1, 0, 0) = (0, 0, 0), pt(0, 1, 0) = (0, 0, 0), pt(1, 1, 0) = (0, 0, 0),\n"
            "    pt(0, 0, 1) = (0, 0, 0), pt(1, 0, 1) = (0, 0, 0), pt(0, 1, 1) = (0, 0, 0), pt(1, 1, 1) = (0, 0, 0)}";
  return text;
}

const stop_case stop_cases[] = {
    {"custom tracking without a detector number",
     {},
     {{R"(RING: line = \(12\*ARC\))",
       "FIBERX: drift, l = 0.01, tracking_method = custom\n"
       "RING: line = (FIBERX, 12*ARC)"}},
     " track1_custom: no detector number in columns 6-6 of element name FIBERX",
     true},
    // Its four plate grids on a lord of the standard field method.
    {"scraping plate grids of a standard quadrupole",
     {"SCRAPING_ON = T"},
     {{R"(RING: line = \(12\*ARC\))",
       "DRX: drift, l = 0.5\nQUAD1X: quadrupole, l = 0.1, k1 = 0, superimpose, ref = DRX" + plate_grids(4) +
           "\nRING: line = (DRX, 12*ARC)"}},
     "  SCRAPING_ON = T is not compatible with quad em_field_calc method ",
     true},
    // Stopped while the lattice is read, before any result: no run directory.
    {"a called lattice file that cannot be opened",
     {},
     {{R"(use, INJ)", "call, file = no_such_file.lat\nuse, INJ"}},
     "     call, file = no_such_file.lat",
     false},
};

TEST(RunStops, NamedStopsEndThroughTheErrorStop) {
  int n = 0;
  for (const stop_case& c : stop_cases) {
    SCOPED_TRACE(c.name);
    const fs::path work = test_support::test_temp_dir() / ("case" + std::to_string(++n));
    fs::remove_all(work);
    whole_run::prepare_example(work, [&c] {
      std::vector<std::string> items = {"NMUONS = 5", "NTURNS = 2"};
      items.insert(items.end(), c.input.begin(), c.input.end());
      return items;
    }());
    std::string lat = text_of(work / "q5_ring.lat");
    for (const auto& [from, to] : c.lattice) {
      ASSERT_TRUE(std::regex_search(lat, std::regex(from))) << from;
      lat = std::regex_replace(lat, std::regex(from), to);
    }
    std::ofstream(work / "q5_ring.lat") << lat;
    whole_run::run_in_child(work, 1);
    const std::vector<std::string> out = read_lines(work / "stdout.txt");
    const auto message = std::find(out.begin(), out.end(), c.message);
    ASSERT_NE(message, out.end()) << text_of(work / "stdout.txt");
    const auto pair = std::find(message, out.end(), " !-------------------------------------------------");
    ASSERT_NE(pair, out.end()) << text_of(work / "stdout.txt");
    ASSERT_NE(pair + 1, out.end());
    EXPECT_EQ(pair[1], " ERR_EXIT: PROGRAM STOPPED ON THE ERROR ABOVE");
    const fs::path run_dir = run_directory_in(work);
    if (!c.has_results) {
      EXPECT_TRUE(run_dir.empty()) << run_dir;
      continue;
    }
    ASSERT_FALSE(run_dir.empty());
    const std::vector<std::string> log = read_lines(run_dir / "log.dat");
    const auto stop = std::find(log.begin(), log.end(), "run stopped by an error:");
    ASSERT_NE(stop, log.end()) << text_of(run_dir / "log.dat");
    EXPECT_NE(std::find(stop, log.end(), c.message), log.end()) << text_of(run_dir / "log.dat");
  }
}

}  // namespace
