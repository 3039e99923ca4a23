// Start-up and end of a ringsweep run.
#include "q-5/code/run/run_driver.hpp"
#include "q-5/code/run/settings_on_nothing.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/beam/materials.hpp"
#include "q-5/code/injection/ring_matching.hpp"
#include "q-5/code/results/gnu_input.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/ring/custom_tracking_hook.hpp"
#include "q-5/code/ring/element_hooks.hpp"
#include "q-5/code/ring/em_field_custom.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/ring/ring_field_errors.hpp"
#include "q-5/code/run/ring_setup.hpp"
#include "q-5/code/ring/wall_hit_hook.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/run/lattice_checks.hpp"
#include "q-5/code/run/parameter_scan.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "q-5/code/run/run_file_names.hpp"
#include "q-5/code/record/run_print.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace fs = std::filesystem;

namespace {

double process_cpu_seconds() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// The run directory of this process, absolute; empty before it is made.
std::string made_run_directory;
// What the run copies into it ("input.dat", the lattice file): no results.
std::vector<std::string> copies_in_run_directory = {"input.dat"};
// The first failure of the system to take a file's records, "" while none.
std::string lost_file;

void remove_run_directory_at_exit() { remove_run_directory_without_results(made_run_directory); }

// Units the run writes without opening: their lines go to default files.
constexpr int default_file_units[] = {11, 54, 73, 111, 112};

}  // namespace

void stop_on_file_failure(const std::string& message) {
  if (lost_file.empty()) lost_file = message;
  run_fail("ringsweep", message);
}

namespace {

// Every file written and closed: units 30..60 still open closed, the default
// files written out, then the completion line. False when any failed.
bool complete_run() {
  for (int unit = 30; unit <= 60; ++unit)
    if (record_io::close_unit(unit) != 0 && lost_file.empty()) lost_file = record_io::last_error();
  for (int unit : default_file_units)
    if (record_io::flush_unit(unit) != 0 && lost_file.empty()) lost_file = record_io::last_error();
  if (lost_file.empty() && !write_log_completion()) lost_file = record_io::last_error();
  if (lost_file.empty()) return true;
  return run_fail("run_end", "a result file is not whole: " + lost_file);
}

}  // namespace

bool remove_run_directory_without_results(const std::string& dir) {
  if (dir.empty()) return false;
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return false;
  // Copies are no results: their originals stay where they were. Nor is the
  // log that holds no line yet (made at the start to keep room for one) or
  // only the messages printed.
  for (const fs::path& p : entries) {
    const auto& c = copies_in_run_directory;
    if (!fs::is_regular_file(p, ec)) return false;
    if (p.filename() == "log.dat" && log_holds_messages_only(p)) continue;
    if (std::find(c.begin(), c.end(), p.filename().string()) == c.end()) return false;
  }
  for (const fs::path& p : entries) fs::remove(p, ec);
  return fs::remove(dir, ec) && !ec;
}


// ------------------------------------------------------------ run directory

std::string run_directory_name(const std::tm& local) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d_%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
                local.tm_hour, local.tm_min, local.tm_sec);
  return buf;
}

bool make_run_directory(std::time_t start, std::string& name) {
  // A day of seconds is more than any number of runs started together.
  for (int k = 0; k < 86400; ++k) {
    const std::time_t t = start + k;
    std::tm local{};
    localtime_r(&t, &local);
    const std::string candidate = run_directory_name(local);
    std::error_code ec;
    if (fs::create_directory(candidate, ec)) {
      name = candidate;
      return true;
    }
    // Taken by an earlier run (or anything else of that name): try the next.
    if (!ec && fs::exists(candidate, ec)) continue;
    if (ec == std::errc::file_exists) continue;
    const std::string why = ec.message();
    std::error_code cwd_ec;
    return run_fail("make_run_directory", "cannot create the run directory " +
                                              (fs::current_path(cwd_ec) / candidate).string() + ": " + why);
  }
  return run_fail("make_run_directory", "no free run directory name within a day of " + std::to_string(start));
}

// ------------------------------------------------------------------ start-up

void install_experiment_hooks(kesp::kesp_hooks_struct& hooks) {
  install_element_hooks(hooks);
  install_custom_tracking_hook(hooks);
  install_wall_hit_hook(hooks);
  install_em_field_custom_hook(hooks);
}

bool run_begin(run_struct& run) {
  run.cpu_start = process_cpu_seconds();
  // From the configuration on, no write of the run lands on a file it read.
  record_io::guard_input_files(true);
  for (int unit : default_file_units) record_io::enable_default_file(unit);

  timespec clock{};
  clock_gettime(CLOCK_REALTIME, &clock);
  const std::time_t now = clock.tv_sec;
  std::tm local{};
  localtime_r(&now, &local);
  char date[48], time[48];
  std::snprintf(date, sizeof date, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  std::snprintf(time, sizeof time, "%02d%02d%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(clock.tv_nsec / 1000000));
  run_print(record_io::format_line("(a10, a10, a1, a10)", {" date = ", date, " time = ", time}));

  std::string name;
  if (!make_run_directory(now, name)) return false;
  directory = sim_utils::padded(name, 16);
  // A run that stops (every stop ends the process through exit) before it
  // has written a result leaves no empty run directory behind.
  std::error_code ec;
  made_run_directory = fs::absolute(name, ec).string();
  keep_room_in_log();
  log_run_messages(true);
  static const bool at_exit = std::atexit(remove_run_directory_at_exit) == 0;
  static_cast<void>(at_exit);
  return true;
}

void announce_run_directory() {
  run_print(record_io::format_line("(a20, a)", {" create directory = ", sim_utils::trim_trailing(directory)}));
}


bool check_run_configuration(const run_input_struct& in) {
  if (in.loop && in.delta_vparam <= 0)
    return run_fail("check_run_configuration",
                    "input.dat: DELTA_VPARAM: must be greater than 0 when LOOP is set (the scan would never end)");
  return true;
}

bool run_configure(run_struct& run, bool lattice_from_input) {
  if (!read_input_dat(run.in)) return false;
  if (lattice_from_input) record_io::keep_as_input(run.in.lat_file_name);
  for (const std::string& name : run_input_file_names(run.in)) record_io::keep_as_input(name);
  if (!validate_input_dat(run.in)) return false;
  if (!copy_input_dat()) return false;
  if (!check_run_configuration(run.in)) return false;
  const double a_mu = sim_utils::anomalous_moment_of(sim_utils::antimuon);
  run_print(record_io::format_line("(a, es16.8)", {" muon anomalous magnetic moment = ", a_mu}));
  run_print(record_io::format_line("(a, es15.8)", {" anomalous moment of muon ", a_mu}));
  keep_configuration_copies(run);
  return true;
}

const std::vector<std::string>& usage_lines() {
  static const std::vector<std::string> lines = {
      "usage: ringsweep [LATTICE_FILE]",
      "  LATTICE_FILE: the lattice file to track through; without it, LAT_FILE_NAME of \"input.dat\"",
      "  The run configuration is \"input.dat\" in the working directory; the results go into a new",
      "  run directory there, named by the date and time of the start (YYYYMMDD_hhmmss)."};
  return lines;
}

bool asks_for_usage(std::span<const std::string> args) {
  return args.size() == 1 && (args[0] == "-h" || args[0] == "--help");
}

namespace {

// A lattice file that cannot be read is refused before anything is made from
// it; `from` says where its name was given.
bool check_lattice_file(const std::string& lat_file, const std::string& from) {
  if (const std::string why = input_file_refusal(lat_file); !why.empty())
    return run_fail("choose_lattice_file",
                    from + "the lattice file " + record_io::nul_bytes_shown(lat_file) + ": " + why);
  return true;
}

const std::string from_argument = "command-line argument: ";
const std::string from_prompt = "the answer to the prompt: ";

// The lattice file as LAT_FILE_NAME or the answer to the prompt names it:
// blanks before and after the name are none of it (a name that begins with
// a blank is written "./ name").
std::string lattice_name_given(std::string_view text) { return std::string(sim_utils::trim_blanks(text)); }

}  // namespace

bool check_command_line(std::span<const std::string> args) {
  if (args.size() > 1) {
    std::vector<std::string> lines = {std::to_string(args.size()) +
                                      " command-line arguments: ringsweep takes at most one, the lattice file"};
    lines.insert(lines.end(), usage_lines().begin(), usage_lines().end());
    sim_utils::out_io(sim_utils::s_fatal, "ringsweep", std::span<const std::string>(lines));
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return false;
  }
  // "-h" and "--help" are the only options: any other word of that shape is
  // a mistyped option, never a lattice file.
  if (args.size() == 1 && args[0].starts_with('-')) {
    std::vector<std::string> lines = {"unknown option " + args[0] + " (a lattice file of that name is given as ./" +
                                      args[0] + ")"};
    lines.insert(lines.end(), usage_lines().begin(), usage_lines().end());
    sim_utils::out_io(sim_utils::s_fatal, "ringsweep", std::span<const std::string>(lines));
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return false;
  }
  return args.empty() || check_lattice_file(args[0], from_argument);
}

bool choose_lattice_file(const run_input_struct& in, std::span<const std::string> args, bool interactive,
                         std::istream& answer, std::string& lat_file) {
  std::string from;
  if (args.size() == 1) {
    lat_file = args[0];
    from = from_argument;
  } else if (!lattice_name_given(in.lat_file_name).empty()) {
    lat_file = lattice_name_given(in.lat_file_name);
    from = input_item_where("LAT_FILE_NAME");
  } else if (interactive) {
    std::fputs("  Lattice file name?  (Default = kesp.)  ", stdout);
    std::fflush(stdout);
    std::string line;
    // Taken whole, as the argument is: a cut answer would name another file.
    std::getline(answer, line);
    lat_file = lattice_name_given(line);
    if (lat_file.empty()) lat_file = "kesp.";
    from = from_prompt;
  } else {
    return run_fail("choose_lattice_file",
                    "no lattice file: give it as the one argument or as LAT_FILE_NAME in input.dat "
                    "(standard input is not a terminal, so there is no prompt)");
  }
  run_print(record_io::list_directed_line({" lat_file = ", record_io::nul_bytes_shown(lat_file)}));
  return check_lattice_file(lat_file, from);
}

bool copy_lattice_file(std::string_view lat_file) {
  const fs::path from(lat_file);
  const fs::path to = fs::path(std::string(sim_utils::trim_trailing(directory))) / from.filename();
  run_print(record_io::list_directed_line(
      {"cp ", std::string_view(lat_file), " ", sim_utils::trim_trailing(directory), "/."}));
  copies_in_run_directory.push_back(from.filename().string());
  const std::string copy_failure = "cannot copy the lattice file " + from.string() + " to " + to.string() + ": ";
  if (const std::string why = input_file_refusal(from); !why.empty())
    return run_fail("copy_lattice_file", copy_failure + why);
  // The run directory is new: a file found under the copy's name is none of
  // the run's, and is never written through.
  if (record_io::copy_file(from.string(), to.string(), true) != 0)
    return run_fail("copy_lattice_file", copy_failure + record_io::last_error());
  return true;
}

int fork_element_index(const kesp::lat_struct& lat, int ring_branch) {
  if (ring_branch < 1 || ring_branch >= static_cast<int>(lat.branch.size())) return -1;
  const kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(ring_branch)];
  if (ring.ix_from_branch != 0) return -1;
  if (ring.ix_from_ele < 0 || ring.ix_from_ele > *lat.branch[0].n_ele_track) return -1;
  return ring.ix_from_ele;
}

bool run_load_lattice(run_struct& run, std::string_view lat_file, bool& gnu_input_only) {
  run_input_struct& in = run.in;
  gnu_input_only = false;
  kesp::kesp_com.auto_bookkeeper = false;
  kesp::kesp_com.min_ds_adaptive_tracking = 1e-5f;
  run.lat.param.user_flag = in.error_fields ? 1 : 0;
  initializematerials();

  bool err = true;
  kesp::kesp_parser(lat_file, run.lat, true, nullptr, "", &err);
  if (err) return run_fail("run_load_lattice", "the lattice file " + std::string(lat_file) + " could not be parsed");

  run.nbranch = static_cast<int>(run.lat.branch.size()) - 1;
  if (run.nbranch < 1)
    return run_fail("run_load_lattice", "the lattice " + std::string(lat_file) +
                                            " has one branch: an injection line and a ring branch are needed");
  const int ix_fork = fork_element_index(run.lat, run.nbranch);
  if (ix_fork < 0)
    return run_fail("run_load_lattice",
                    "the ring branch (the last branch) of " + std::string(lat_file) +
                        " does not fork from a tracked element of the injection line (branch 0)");
  // A ring of no element (its END marker aside) has no length to go round.
  if (const kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
      !(ring.ele[*ring.n_ele_track].s - ring.ele[0].s > 0))
    return run_fail("run_load_lattice", "the ring branch " + ring.name + " (the last branch) of " +
                                            std::string(lat_file) + " has no element of any length: the ring is empty");
  check_for_m5_to_inj_patch(run.lat, in.initial_offsets_ref);
  check_for_m5_to_inj_patch(run.lat, in.initial_offsets);
  run_print(record_io::list_directed_line({" nbranch = ", run.nbranch}));
  if (!check_run_on_lattice(run) || !check_run_file_names(in, lat_file, &run)) return false;
  if (const std::vector<std::string> removed = remove_earlier_working_files(in); !removed.empty()) {
    std::string line = " removed from the working directory, as an earlier run's:";
    for (const std::string& name : removed) line += " " + name;
    run_print(line);
  }
  announce_run_directory();

  switch (create_gnu_input(run.tot_max, run.vparam_max_tot, run.cbo_min, run.vparam_cbo_min)) {
    case gnu_input_outcome::written:
      break;
    case gnu_input_outcome::stop_run:
      gnu_input_only = true;
      return true;
    case gnu_input_outcome::failed:
      return false;
  }

  sim_utils::ran_seed_put(in.seed);
  sim_utils::ran_seed_get(&in.seed);
  run_print(record_io::list_directed_line({" seed from ran_seed_get =", in.seed}));

  tilt = in.inflector_angle;
  eloss = us_scatter = ds_scatter = fiberscatter = fiberenergyloss = false;
  in.quad_plate = false;
  if (!write_input_data(in)) return false;
  if (in.ring_theta != 0) kesp::kesp_com.auto_bookkeeper = false;

  run_driver_com.ix_fork = ix_fork;
  kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
  if (in.error_fields && ring_takes_field_errors(run.lat, run.nbranch)) {
    ring.param->user_flag = 1;
    apply_field_error_file_defaults(in);
    if (!init_and_write_generalized_cyl_exp(in.azimuthal_exp_z, in.azimuthal_exp_r)) return false;
  } else {
    ring.param->user_flag = 0;
  }
  run_print(record_io::list_directed_line(
      {" Fork_ele assigned: fork_ele%name = ", std::string_view(sim_utils::padded(run.lat.branch[0].ele[ix_fork].name, 40))}));
  return true;
}


// ---------------------------------------------------------------- the end

int lunclose() {
  run_print(record_io::list_directed_line({" lunclose"}));
  int n = 0;
  for (int unit = 30; unit <= 60; ++unit) {
    if (!record_io::unit_is_open(unit)) continue;
    run_print(record_io::format_line("(a, i10)", {"close unit =", unit}));
    if (record_io::close_unit(unit) != 0 && lost_file.empty()) lost_file = record_io::last_error();
    ++n;
  }
  return n;
}

bool run_end(run_struct& run) {
  warn_grids_looked_up_outside();
  const int n = lunclose();
  run_print(record_io::format_line("(a, i10, a)", {" Close ", n, " units"}));
  if (!complete_run()) return false;
  run_print(record_io::format_line("(a, a)", {" output written to directory = ", sim_utils::trim_trailing(directory)}));
  const double minutes = (process_cpu_seconds() - run.cpu_start) / 60;
  run_print(record_io::format_line("(a, f10.2, a)", {" CPU time = ", minutes, " minutes"}));
  return true;
}

void record_run_stop() {
  // The run ends here: a file that cannot be closed now is no news.
  record_io::set_io_failure_handler(nullptr);
  if (made_run_directory.empty() || remove_run_directory_without_results(made_run_directory)) return;
  // Reading the directory takes a descriptor, the reserve's when the run
  // stopped for the want of one.
  release_stop_line_descriptor();
  if (remove_run_directory_without_results(made_run_directory)) return;
  // The error's message when it was the last thing printed; else the stop
  // came with a plain line, the last one printed.
  const std::span<const std::string> message = sim_utils::last_error_message();
  const std::string& last = record_io::last_output_record();
  if (!message.empty() && message.back() == last) {
    write_log_stop(message);
  } else {
    write_log_stop(std::span<const std::string>(&last, 1));
  }
}

namespace {

int run_failure() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  record_run_stop();
  return 1;
}

}  // namespace

int run_after_begin(run_struct& run, std::span<const std::string> args) {
  // The lattice is an input from the first write on, wherever it is named.
  if (!args.empty()) record_io::keep_as_input(args[0]);
  if (!run_configure(run, args.empty())) return run_failure();
  std::string lat_file;
  if (!choose_lattice_file(run.in, args, isatty(STDIN_FILENO) != 0, std::cin, lat_file)) return run_failure();
  record_io::keep_as_input(lat_file);
  if (!check_run_file_names(run.in, lat_file) || !copy_lattice_file(lat_file)) return run_failure();
  bool gnu_input_only = false;
  if (!run_load_lattice(run, lat_file, gnu_input_only)) return run_failure();
  if (gnu_input_only) return complete_run() ? 0 : run_failure();
  if (!run_ring_setup(run) || !run_closed_orbit(run) || !run_ring_optics(run)) return run_failure();
  if (!run_passes(run)) return run_failure();
  return run_end(run) ? 0 : run_failure();
}

run_prelude::run_prelude()
    : io_(record_io::set_io_failure_handler(stop_on_file_failure)),
      stop_(std::exchange(sim_utils::err_exit_hook, record_run_stop)) {
  reserve_stop_line_descriptor();
  install_experiment_hooks();
}

run_prelude::~run_prelude() {
  log_run_messages(false);
  record_io::guard_input_files(false);
  record_io::set_io_failure_handler(io_);
  sim_utils::err_exit_hook = stop_;
}

int run_ringsweep(run_struct& run, std::span<const std::string> args) {
  // Set for this run only: earlier runs of the process left their own.
  made_run_directory.clear();
  lost_file.clear();
  const run_prelude prelude;
  if (asks_for_usage(args)) {
    for (const std::string& line : usage_lines()) run_print(line);
    return 0;
  }
  if (!check_command_line(args)) return run_failure();
  if (!run_begin(run)) return run_failure();
  return run_after_begin(run, args);
}

}  // namespace q5
