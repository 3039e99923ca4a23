#pragma once
// The stages of a `ringsweep` run over one run record, in the order
// run_ringsweep calls them: the run directory, the configuration, the
// lattice with its checks, the ring (ring_setup.hpp), the passes
// (parameter_scan.hpp) and the end of the run. Tests drive each stage on its
// own.
//
// Every stage that can fail reports through out_io and then stops through
// err_exit when global_com.stop_on_error is set; otherwise it returns false.

#include <ctime>
#include <iosfwd>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/record/run_record.hpp"
#include "record_io/units.hpp"

namespace q5 {

// ------------------------------------------------------------ run directory

// "yyyymmdd_hhmmss" of a broken-down local time.
std::string run_directory_name(const std::tm& local);

// Creates the run directory of a run started at `start` (local time) in the
// working directory. A directory or file of that name already there (a run in
// the same second) is never written into: the next second's name is taken,
// as often as needed. `name` receives the name created. A directory that
// cannot be created is reported with its path; false then.
bool make_run_directory(std::time_t start, std::string& name);

// Removes the run directory `dir` when it holds no result: nothing but the
// copies the run makes ("input.dat", the lattice file) and an empty
// "log.dat". True when removed.
// The run calls it when it stops (at process exit too, for the stops that
// end the process).
bool remove_run_directory_without_results(const std::string& dir);

// ------------------------------------------------------------------ start-up

// Every hook the experiment supplies to kesp: element pre- and
// post-processing, custom tracking, wall hits and the custom field. Without
// them the quadrupoles, kickers, inflector, detectors and field errors do
// nothing and a Custom field stops the run, so the run installs them before
// it parses the lattice.
void install_experiment_hooks(kesp::kesp_hooks_struct& hooks = kesp::kesp_hooks);

// CPU time, the units written without opening (11, 54, 73, 111, 112: their
// default files), the date line, and the run directory, whose name goes into
// `q5::directory` (with its trailing blank).
bool run_begin(run_struct& run);

// Reads "input.dat" with its copy in the run directory, prints the muon's
// anomalous moment, keeps the saved copies and sets the switches that follow
// from the configuration. A configuration that cannot run (see
// check_run_configuration) is refused.
// Every file the configuration names for reading (and LAT_FILE_NAME when
// `lattice_from_input`) is an input of the run from then on: no write of the
// run lands on it, even before it is read.
bool run_configure(run_struct& run, bool lattice_from_input = true);

// The scan settings that would never end or make no sense: LOOP with a
// DELTA_VPARAM of 0 or less. Reported as an error naming the item.
bool check_run_configuration(const run_input_struct& in);

// What the program takes, printed for "-h" or "--help" and with the error of
// a command line it cannot take.
const std::vector<std::string>& usage_lines();

// Whether the command line is "-h" or "--help" alone.
bool asks_for_usage(std::span<const std::string> args);

// The command line before anything is made: more than one argument, an
// argument that begins with "-" (no option but "-h" and "--help"), or a
// lattice file argument that is no regular file, is an error (the first two
// with the usage lines).
bool check_command_line(std::span<const std::string> args);

// The lattice file: the one command-line argument when there is exactly one;
// else LAT_FILE_NAME when not blank; else, when `interactive` (standard input
// is a terminal), the answer to the prompt read from `answer` (blank gives
// "kesp."); else an error naming LAT_FILE_NAME. A name of no regular file is
// an error that says where the name was given.
bool choose_lattice_file(const run_input_struct& in, std::span<const std::string> args, bool interactive,
                         std::istream& answer, std::string& lat_file);

// Copies the lattice file into the run directory (replacing a copy already
// there). A failure is reported with both paths.
bool copy_lattice_file(std::string_view lat_file);

// Library switches, materials, the parse, the injection-patch check, the ring
// branch (at least two branches are required, the last forking from a
// tracked element of branch 0), the plot label file, the random seed, the
// echo "input_data.dat" and the ring field errors. `gnu_input_only` is set when the plot label file ends the run (a
// normal end).
bool run_load_lattice(run_struct& run, std::string_view lat_file, bool& gnu_input_only);

// Index of the element of branch 0 from which the ring branch forks; -1 when
// it forks from anything else.
int fork_element_index(const kesp::lat_struct& lat, int ring_branch);

// Prints the run directory's name: the run is past its start-up checks and
// the directory stays.
void announce_run_directory();

// ---------------------------------------------------------------- the end

// Closes every unit 30..60 still open, printing each; returns how many.
int lunclose();

// Units closed, the run directory and the CPU time in minutes, and the
// completion line of "log.dat" once every result file is whole. False, with
// an error, when a result file was lost (a write, flush or close failed).
bool run_end(run_struct& run);

// What a run leaves when it stops on an error: a run directory that holds no
// result is removed, any other gets the stop line and the error's message at
// the end of its "log.dat". The program calls it on every error stop.
void record_run_stop();

// The run's handler of what befalls its result files (record_io's
// io_failure_handler): the message (the file and the reason, or the file
// and the quantity that is not finite) as a fatal error, then the error stop
// when it is on.
void stop_on_file_failure(const std::string& message);

// Every stage in order; the exit status of the program (0 after a normal end,
// a GNU_INPUT_ONLY stop or the usage asked for by "-h" or "--help", a
// failure status after an error when the error stop is off). While it runs, stop_on_file_failure handles the result
// files: the first open, write, flush or close of one that the system
// refuses, or a number that is not finite bound for one, is a fatal error,
// and an error stop goes through record_run_stop.
int run_ringsweep(run_struct& run, std::span<const std::string> args);

// What run_ringsweep puts in place before its stages, for as long as it
// lives: the stop on a failed file operation and the run's stop hook (the
// ones before given back at its end), the descriptor the stop line needs,
// the experiment's hooks into kesp.
class run_prelude {
 public:
  run_prelude();
  ~run_prelude();

 private:
  record_io::io_failure_handler io_;
  void (*stop_)();
};

// The stages of run_ringsweep that follow run_begin, in its order: the
// configuration, the lattice file, the ring, the passes and the end, with
// the handlers run_ringsweep installed. The exit status.
int run_after_begin(run_struct& run, std::span<const std::string> args);

}  // namespace q5
