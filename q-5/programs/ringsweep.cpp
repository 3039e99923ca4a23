// ringsweep: muons and their spins from the injection line into the storage
// ring and around it, turn by turn. Reads "input.dat" and the lattice file
// named by the one argument (or by LAT_FILE_NAME); writes a run directory.
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "q-5/code/run_driver.hpp"
#include "sim_utils/io/command_line_mod.hpp"

int main(int argc, char** argv) {
  sim_utils::command_line_init(argc, argv);
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  q5::run_struct run;
  // The configuration check keeps the run's arrays within memory; what else
  // runs out still ends with a message and a failure status, not an abort.
  try {
    return q5::run_ringsweep(run, args);
  } catch (const std::bad_alloc&) {
    std::fflush(stdout);
    std::fputs("ringsweep: out of memory: make NMUONS, NTURNS or the lattice smaller\n", stderr);
    return EXIT_FAILURE;
  }
}
