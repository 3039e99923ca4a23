// ringsweep: muons and their spins from the injection line into the storage
// ring and around it, turn by turn. Reads "input.dat" and the lattice file
// named by the one argument (or by LAT_FILE_NAME); writes a run directory.
// "-h" or "--help" prints the usage instead.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "q-5/code/run/run_driver.hpp"
#include "sim_utils/io/command_line_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

// An error that ends the run here rather than where it arose: reported as
// every error is, and recorded in the run directory.
int stop(std::string_view line) noexcept {
  try {
    sim_utils::out_io(sim_utils::s_fatal, "ringsweep", line);
    q5::record_run_stop();
    sim_utils::err_exit();
  } catch (...) {
    // Memory still short: the line alone, without allocating.
    std::fflush(stdout);
    std::fprintf(stderr, "ringsweep: %.*s\n", static_cast<int>(line.size()), line.data());
  }
  return EXIT_FAILURE;
}

}  // namespace

int main(int argc, char** argv) {
  sim_utils::command_line_init(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  q5::run_struct run;
  // The configuration check keeps the run's arrays within memory; what else
  // runs out, or any other exception, still ends with a message and a
  // failure status, not an abort.
  try {
    return q5::run_ringsweep(run, args);
  } catch (const std::bad_alloc&) {
    return stop("out of memory: make NMUONS, NTURNS or the lattice smaller");
  } catch (const std::exception& e) {
    return stop(std::string("unexpected error: ") + e.what());
  } catch (...) {
    return stop("unexpected error of unknown kind");
  }
}
