#pragma once
// Whole runs of ringsweep for the tests: a bundled example copied into a
// scratch directory with items added to its "input.dat", run in a child
// process, and readers of the files it writes.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "q-5/code/run/run_driver.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/temp_dir.hpp"

namespace whole_run {

namespace fs = std::filesystem;

inline std::vector<std::string> read_lines(const fs::path& p) {
  std::vector<std::string> v;
  std::ifstream in(p);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

// The whole of a file, bytes as they are (empty when it cannot be read).
inline std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// How often `part` stands in `text`.
inline std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A scratch directory of the test's temporary folder, emptied.
inline fs::path fresh_dir(const std::string& name) {
  const fs::path work = test_support::test_temp_dir() / name;
  fs::remove_all(work);
  return work;
}

// The small ring's lattice file `lat` with its drift D_BACKLEG made an
// element of the custom field, which looks the injection-line grids up
// (FRINGE_FILE, INFLECTOR_FILE).
inline void make_grid_user(const fs::path& lat) {
  std::string text = file_text(lat);
  const std::string drift = "D_BACKLEG: drift, l = 1.0";
  ASSERT_NE(text.find(drift), std::string::npos);
  text.replace(text.find(drift), drift.size(),
               "D_BACKLEG: em_field, l = 1.0, tracking_method = runge_kutta, field_calc = custom");
  std::ofstream(lat) << text;
}

inline std::vector<double> numbers(const std::string& line) {
  std::vector<double> v;
  std::istringstream in(line);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

// A bundled example of the source tree: "q5_ring" (the small ring of plain
// bends) or "q5_storage_ring" (the experiment's ring).
inline fs::path example_dir(const std::string& name = "q5_ring") {
  return fs::path(test_support::test_data_dir).parent_path().parent_path() / "examples" / name;
}

// The example `from` copied into `work`, with `extra` items added to its
// "input.dat" (a later item overrides an earlier one) and the items named in
// `drop` removed.
inline void prepare_example(const fs::path& work, const std::vector<std::string>& extra = {},
                            const std::vector<std::string>& drop = {}, const fs::path& from = example_dir()) {
  fs::create_directories(work);
  for (const auto& entry : fs::directory_iterator(from))
    fs::copy_file(entry.path(), work / entry.path().filename(), fs::copy_options::overwrite_existing);
  std::vector<std::string> lines = read_lines(work / "input.dat");
  std::erase_if(lines, [&](const std::string& l) {
    for (const std::string& d : drop)
      if (l.find(d) != std::string::npos) return true;
    return false;
  });
  std::ofstream out(work / "input.dat");
  for (const std::string& l : lines) {
    if (l == "/")
      for (const std::string& e : extra) out << "  " << e << "\n";
    out << l << "\n";
  }
}

// In a child about to run the program's stages: the error stop on, messages
// printed, and as in a fresh program library hooks and no custom attributes
// (earlier tests of this process define some).
inline void start_as_a_fresh_program() {
  sim_utils::global_com.stop_on_error = true;
  sim_utils::out_io_print_and_capture_setup(true, "OFF", false);
  kesp::kesp_hooks = kesp::kesp_hooks_struct{};
  kesp::init_attribute_name_array();
  for (int k = 1; k <= kesp::n_key; ++k) {
    for (int c = 1; c <= kesp::n_custom_attribute_max; ++c)
      kesp::attrib_array[k][kesp::custom_attribute0 + c] = kesp::attrib_entry_struct{};
    kesp::init_short_attrib_array(k);
  }
}

// Runs the program's stages in `work` as the program would (error stop on,
// standard output to "stdout.txt", no terminal unless `input` is one) in a child process, so that
// no state of the run stays behind; expects exit status `status`. A plain
// fork: a death test of the re-executing style would run the test's set-up
// and earlier steps again in the child. With `time_limit` (s) the child is
// stopped by SIGALRM when it runs longer. `output` is where standard output
// goes (relative paths from `work`); `input`, where standard input comes from.
inline void run_in_child(const fs::path& work, int status, const std::vector<std::string>& args = {},
                         unsigned time_limit = 0, const fs::path& output = "stdout.txt",
                         const fs::path& input = "/dev/null") {
  std::fflush(nullptr);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (time_limit != 0) alarm(time_limit);
    fs::current_path(work);
    if (std::freopen(output.c_str(), "w", stdout) == nullptr) std::_Exit(3);
    if (std::freopen(input.c_str(), "r", stdin) == nullptr) std::_Exit(3);
    start_as_a_fresh_program();
    q5::run_struct run;
    const int code = q5::run_ringsweep(run, args);
    std::fflush(nullptr);
    std::_Exit(code);
  }
  int wstatus = 0;
  ASSERT_EQ(waitpid(pid, &wstatus, 0), pid);
  ASSERT_TRUE(WIFEXITED(wstatus)) << work << ": ended by signal " << (WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0);
  EXPECT_EQ(WEXITSTATUS(wstatus), status) << work;
}

// The run directory the run made in `work` (empty when none): a folder
// named yyyymmdd_hhmmss, whatever other folders stand beside it.
inline fs::path run_directory_in(const fs::path& work) {
  static const std::regex run_name{R"(\d{8}_\d{6})"};
  for (const auto& entry : fs::directory_iterator(work))
    if (entry.is_directory() && std::regex_match(entry.path().filename().string(), run_name)) return entry.path();
  return {};
}

// The storage ring's lattice file `lat` with the 2-D kicker map `map` named
// by its kickers' descrip.
inline void name_kicker_map(const fs::path& lat, const std::string& map) {
  std::string t = file_text(lat);
  const std::string faces = "mat6_calc_method = tracking, fringe_type = none\nKICKER1:";
  ASSERT_NE(t.find(faces), std::string::npos);
  t.replace(t.find(faces), faces.size(),
            "mat6_calc_method = tracking, fringe_type = none, descrip = \"" + map + "\"\nKICKER1:");
  std::ofstream(lat) << t;
}

// The storage-ring example with its eight FOCUS_ELE_Q<q>S / _Q<q>L sections
// renamed FOCUS_ELE_QUAD<q>_SHORT / _LONG, so that the quadrupole set-up
// reaches them, and QUAD_PARAMS giving their -19048 V.
inline void prepare_quad_ring(const fs::path& work, std::vector<std::string> extra) {
  extra.insert(extra.begin(), "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = -19048, -19048, -19048, -19048");
  prepare_example(work, extra, {}, example_dir("q5_storage_ring"));
  const fs::path lat = work / "q5_storage_ring.lat";
  std::ifstream in(lat);
  std::stringstream text;
  text << in.rdbuf();
  in.close();
  std::string t = std::regex_replace(text.str(), std::regex("FOCUS_ELE_Q([1-4])S"), "FOCUS_ELE_QUAD$1_SHORT");
  t = std::regex_replace(t, std::regex("FOCUS_ELE_Q([1-4])L"), "FOCUS_ELE_QUAD$1_LONG");
  std::ofstream(lat) << t;
}

inline fs::path run_example(const fs::path& work, const std::vector<std::string>& extra = {},
                            const fs::path& from = example_dir()) {
  prepare_example(work, extra, {}, from);
  run_in_child(work, 0);
  return run_directory_in(work);
}

}  // namespace whole_run
