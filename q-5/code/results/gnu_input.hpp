#pragma once
// The plot label file "gnu_input.dat": fifteen quoted labels with run
// settings and the scan results so far. The settings come from a fresh read
// of "input.dat" into a private copy of the whole configuration, so the shared
// settings are never written and standard input is never read.

#include <filesystem>

namespace q5 {

// What the caller does after `create_gnu_input`.
enum class gnu_input_outcome {
  written,   // the file is written; the run goes on
  stop_run,  // GNU_INPUT_ONLY: the file is written and the run ends with exit status 0
  failed,    // the file could not be written (after the fatal message, stop_on_error off)
};

// Writes "gnu_input.dat" in the run directory from the configuration in
// `config_file` (errors of that read are silent; an item not read is written
// at its default) and the scan extremes. With GNU_INPUT_ONLY set prints
// " Write gnu input only " and returns `stop_run`: the driver then ends the
// run with status 0.
gnu_input_outcome create_gnu_input(int tot_max, double vparam_max_tot, double cbo_min, double vparam_cbo_min,
                                   const std::filesystem::path& config_file = "input.dat");

}  // namespace q5
