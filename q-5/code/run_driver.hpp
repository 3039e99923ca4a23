#pragma once
// The stages of a `ringsweep` run over one run record: start-up (run
// directory, configuration, lattice, ring models, closed orbit and optics),
// the pass loop with its optional scan of one parameter, the injection of the
// ensemble and the ring turns, and the end of the run. The program only calls
// these in order (run_ringsweep), so tests drive each stage on its own.
//
// Every stage that can fail reports through out_io and then stops through
// err_exit when global_com.stop_on_error is set; otherwise it returns false.

#include <array>
#include <ctime>
#include <functional>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/track_records.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "q-5/code/field_integral_tracking.hpp"
#include "q-5/code/run_config.hpp"
#include "q-5/code/run_record.hpp"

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
bool run_configure(run_struct& run);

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

// The ring's starting Twiss parameters from TWISS, the inflector,
// quadrupole and dipole models, the reference momentum change DELTA_B, and
// the kickers switched off for the closed orbit.
bool run_ring_setup(run_struct& run);

// Closed orbit of the ring into `run.co`, the file "closed_orbit.dat", the
// element listing on standard output and the element transfer matrices. A
// ring without a closed orbit stops the run naming what sets its focusing.
bool run_closed_orbit(run_struct& run);

// The ring's closed orbit (4-dimensional) into `run.co`; false, after the
// search's message, when it finds none.
bool ring_closed_orbit(run_struct& run);

// What sets the ring's orbit and focusing, for a message: the lattice file,
// and each item of "input.dat" that acts on them (B_RADIAL, QUAD_PARAMS,
// INIT_QUAD_FOCUS and INIT_QUAD_STEER while scraping, DELTA_B, ERROR_FIELDS,
// and INFLECTOR_FIELD and INFLECTOR_ANGLE when the ring holds the inflector
// and Q5), with its line and value. The kickers are off for the closed orbit
// and the optics.
std::string focusing_settings(const run_struct& run);

// Writes "closed_orbit.dat": the ring tracked from s = 0 in steps of the
// widened 0.01 m while the step end stays within the ring length.
bool write_closed_orbit_file(run_struct& run);

// Prints, for tracked ring elements 1..n, index, name, s, x and y of
// `run.co`, FIELD_INDEX and slave status, and makes each element's transfer
// matrix about the orbit.
void list_ring_elements(run_struct& run);

// Periodic Twiss start (RING_TWISS containing "close"), tunes, RF-quadrupole
// frequencies, Twiss propagation, chromaticities with the log, the optional
// Twiss and transfer-matrix files, the matching to the ring and the
// RF-quadrupole file.
bool run_ring_optics(run_struct& run);

// The ring's chromaticities at pz = +-delta_e, printed and written to
// "log.dat"; when they cannot be computed the run says so and both read
// "not known" rather than a zero that looks measured, naming `set_by` (what
// sets the ring's orbit and focusing), and the run goes on.
void report_chromaticity(kesp::lat_struct& lat, double delta_e, int nbranch, std::string_view set_by = {});

// Name of a matrix status as printed after the periodic Twiss start.
std::string_view twiss_status_name(int status);

// ---------------------------------------------------------- parameter scan

// How a pass sets one scanned item from its value v and the item as read x0.
enum class scan_rule {
  replace,       // v
  scale,         // v x0
  scale_setting  // v x0, but a quadrupole setting not given (-99) stays so
};

// One item a pass sets: NAME(k)MEMBER for k in first..last (both 0: no
// index), reached by `at` in the configuration and the shared settings.
struct scan_item {
  std::string_view name;
  int first = 0;
  int last = 0;
  std::string_view member;
  scan_rule rule = scan_rule::replace;
  double& (*at)(run_input_struct&, run_shared_items&, int k) = nullptr;
};

// One row of the scan table, indexed by VPARAM_ID (1..19): everything a pass
// of that scan sets and does. Nothing else switches on VPARAM_ID.
struct vparam_entry {
  std::string_view label;  // padded to 20 characters when written
  int column = 0;          // column of the scanned value in the summary file
  std::span<const scan_item> items;
  bool sets_up_inflector = false;  // the inflector (injection line) is set up again
  bool quad_scan = false;          // the quadrupoles and the ring's optics are made again
};
inline constexpr int n_vparam = 19;

// The row of VPARAM_ID `id`; row 0 (and any id outside 1..19) sets nothing,
// with a blank label and column 0.
const vparam_entry& vparam_of(int id);

// "NAME(k)MEMBER" of item `item` at index k.
std::string scan_item_name(const scan_item& item, int k);

// The passes of a run, the one account of how many there are and of the
// value of each, which the start-up checks, the lattice check, the
// announcement and the pass loop all read. None when VPARAM_MAX <
// VPARAM_MIN (or LOOP with a DELTA_VPARAM not above 0, refused at start-up);
// one without LOOP or with VPARAM_ID below 1; else one for each whole number
// of steps from VPARAM_MIN up to VPARAM_MAX. The three are taken as the
// shortest decimals that read back as them (the values as typed) and counted
// in exact decimal arithmetic (in 64 bits of mantissa when their places lie
// too far apart), so a VPARAM_MAX a whole number of steps away is reached
// whatever the rounding of its reading, and is then the last pass's value.
__extension__ typedef __int128 scan_int;
struct scan_plan {
  long double count = 0;     // passes (infinite when the quotient is)
  bool exact = true;         // count known to the pass (else only about)
  bool reaches_max = false;  // the last pass is at VPARAM_MAX
  // The decimals in whole numbers of 10^digits_e when they fit (in_digits),
  // else in long double.
  bool in_digits = false;
  scan_int digits_min = 0, digits_step = 0;
  int digits_e = 0;
  long double min = 0, step = 0;
  double vparam_min = 0, vparam_max = 0;
  // Pass i (0 first): VPARAM_MIN, the nearest double to the decimal
  // VPARAM_MIN + i DELTA_VPARAM, or VPARAM_MAX for a last pass that reaches it.
  double value(long long i) const;
};
scan_plan plan_scan(const run_input_struct& in);

// plan_scan(in).count, and the value of every pass in order.
double scan_pass_count(const run_input_struct& in);
std::vector<double> scan_values(const run_input_struct& in);

// Sets the items of VPARAM_ID of `in` and `s` as a pass with value v does,
// each by its rule from its value as read in `in0`, `s0`; nothing for an id
// outside 1..19.
void set_scanned_items(run_input_struct& in, run_shared_items& s, const run_input_struct& in0,
                       const run_shared_items& s0, double v);

// Sets the items of VPARAM_ID to the pass value v as its row of the scan table
// says (scaled ones from the values as read: `run.kicker_params_0`,
// `quad_params_0`) and sets the inflector or the quadrupoles up again where
// the row says so; nothing without LOOP or with VPARAM_ID 0. False when the
// quadrupole scan finds the ring unstable: the pass is skipped.
bool apply_scan_parameter(run_struct& run, double v);

// What a pass reads before it writes, put back to a run's start so that no
// pass carries a number of the one before: the maxima of the summary, the
// single muon's spin (its first turn's too), the incident-orbit search's last
// correction, the movie's steps, the snapshots' revolution frequencies and
// first-turn times, the single-muon tune samples and the time-binned sums.
void start_pass_state(run_struct& run);

// The quadrupole scan of one pass, its settings scaled already: the
// quadrupoles set up, kickers off, closed orbit, optics and RF-quadrupole
// frequencies from the new tunes. False for an unstable ring (a tune exactly
// 0, or no closed orbit).
bool quad_scan(run_struct& run);

// The RF-quadrupole frequencies (rad/s) of the ring's tunes qa, qb (rad):
// FREQ_H as read times (2 pi - qa) c / L, FREQ_V times qb c / L, L the ring's
// length; with an amplitude given, the stations' lines on standard output.
void set_rf_quad_frequencies(const run_struct& run, double qa, double qb, double ring_length);

// What a pass's injection cannot be made with, as "ITEM" and why.
struct item_fault {
  std::string item;
  std::string why;
};

// Where the beam's Twiss functions at the start of the injection line come
// from, as the pass set-up decides: the configured TWISS carried back through
// the line's inverse matrix (`no_inverse` when it has none), the lattice's,
// or, when neither can be had, the fault.
std::optional<item_fault> twiss_source_fault(const run_input_struct& in, const kesp::lat_struct& lat, bool no_inverse);

// Whether the injection line of `lat` has an inverse matrix about the
// reference trajectory of `in`, made as the pass set-up makes it, quietly.
bool injection_line_has_inverse(kesp::lat_struct& lat, const run_input_struct& in);

// The Twiss functions of every pass's ensemble, as far as the settings and
// the lattice tell without tracking (twiss_source_fault without an inverse
// matrix in question): checked at start-up, before any result is written.
// A fault names the item's line, or the scan pass and its value.
bool check_twiss_sources(const run_struct& run);

// What the run needs of the lattice, checked right after it is read and
// before any result is written, so that a fault leaves no run directory: the
// inflector's and the injection's elements, the ring's FREE dipoles, each
// kicker's KICKER_ID, the
// memory of the muons at every element and the source of the beam's Twiss
// functions. Under GNU_INPUT_ONLY nothing of it is needed; without a pass,
// only the inflector set-up.
bool check_run_on_lattice(run_struct& run);

// Prints the run directory's name: the run is past its start-up checks and
// the directory stays.
void announce_run_directory();

// Every pass of a scan checked against the lattice before the first runs:
// the Twiss functions of each pass's ensemble must be had where they need the
// injection line's inverse matrix (twiss_source_fault; for a scan that sets
// the inflector up again, with the injection line of the pass; the others
// were checked at start-up by check_twiss_sources). `restore` puts the run back as it was before the passes. A fault is
// reported naming the pass and the value (scan_pass_where), then the error
// stop; false with stop_on_error off.
bool check_passes_on_lattice(run_struct& run, const std::function<void()>& restore);

// Where a fault of the running pass is named: the scan pass and its value in
// a scan, else the item's line of "input.dat".
std::string pass_item_where(const run_struct& run, std::string_view item);

// Pass i (0 first) of the run, at its value of plan_scan: its start state,
// settings, header, injection, turns, the end-of-pass files and the scan
// summary; the muon arrays are released at its end.
bool run_pass(run_struct& run, long long i);

// Every pass of the run; a run of no pass (VPARAM_MAX < VPARAM_MIN) says so
// on standard output and in "log.dat".
bool run_passes(run_struct& run);

// ---------------------------------------------------------------- injection

// The pass set-up: reference trajectory through the injection line,
// transfer matrices, Twiss parameters at the start of the line, the
// ensemble, the muon arrays, the first moments and the "trajectory" marks.
bool pass_setup(run_struct& run);

// Turn 1: every alive muon through the injection line (or placed at the
// inflector exit) and handed to the ring at the fork element; then the decay
// times, the count of alive muons at the fork (`run.n_after_inflector`) and
// the phase-space file of the end of the line.
bool inject_muons(run_struct& run);

// Index of the element of branch 0 from which the ring branch forks; -1 when
// it forks from anything else.
int fork_element_index(const kesp::lat_struct& lat, int ring_branch);

// ---------------------------------------------------------------- ring turns

// Turn t of every alive muon around the ring (losses, decays, the per-element
// records) followed by the per-turn outputs; false as write_turn_outputs.
bool ring_turn(run_struct& run, int t);

// The muon loop of turn t only.
void track_ring_turn(run_struct& run, int t);

// The outputs after the muon loop of turn t, in their fixed order; false
// after the fatal message when a sample is not a number.
bool write_turn_outputs(run_struct& run, int t);

// Saved step k of `track` with the largest time not later than td, and the
// orbit at td interpolated linearly in time towards step k + 1 (the time is
// then td). The positions of the steps are their orbits' s.
void decay_point(const kesp::track_struct& track, double td, kesp::coord_struct& orbit);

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

// ------------------------------------------------------- driver-held state

// One muon at one ring element: what the per-element moments read of it
// (half the size of a whole muon record).
struct muon_ele_struct {
  kesp::coord_struct coord;
  bool dead = false;
};
// [j][i]: ring element j (0..last tracked), muon i (0..NMUONS); empty when
// SAVE_ELEMENT_BY_ELEMENT_INFO is off. Kept here in place of
// `run_struct::muons_ele`, which the driver leaves empty.
using muon_ele_table = std::vector<std::vector<muon_ele_struct>>;

// State of the driver beside the run record: the spin written in the
// single-particle lines, the scan offset of the pass, the time-bin
// histogram, the saved steps of a decay element and the ring length.
struct run_driver_state {
  std::array<double, 3> q{};
  double d = 0;            // scan offset: the pass value minus VPARAM_MIN
  double value = 0;        // the running pass's value
  long long pass = 0;      // the running pass, 1 for the first
  double ring_length = 0;  // C
  int ix_fork = -1;        // fork element of branch 0
  sim_utils::bounded_array<double> bins;
  int nn = 0;
  kesp::track_struct track;
  std::vector<betacrosse_sum_struct> sumbetacrosse;  // filled by the field-integrating tracker
  muon_ele_table muons_ele;                          // allocated at every pass
};
inline run_driver_state run_driver_com;

// Back to the start state (tests).
void reset_run_driver_state();

// Unit of the scan-trace lines: never opened, so they collect in its default
// file "fort.54" in the working directory over the whole run.
inline constexpr int scan_trace_unit = 54;

// Shared by the stages: one line on standard output, flushed at once; and a
// fatal message from `routine`, the error stop when it is on, false else.
void run_print(std::string_view line);
bool run_fail(std::string_view routine, std::string_view line);

}  // namespace q5
