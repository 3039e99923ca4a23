// Start-up and end of a ringsweep run.
#include "q-5/code/run_driver.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <numbers>
#include <optional>
#include <span>
#include <system_error>
#include <utility>
#include <vector>

#include "kesp/code/chrom_calc.hpp"
#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "q-5/code/custom_tracking_hook.hpp"
#include "q-5/code/element_hooks.hpp"
#include "q-5/code/em_field_custom.hpp"
#include "q-5/code/gnu_input.hpp"
#include "q-5/code/inflector_kicker_setup.hpp"
#include "q-5/code/initial_ensemble.hpp"
#include "q-5/code/injection_field_grids.hpp"
#include "q-5/code/input_files.hpp"
#include "q-5/code/lost_muon_files.hpp"
#include "q-5/code/materials.hpp"
#include "q-5/code/quad_setup.hpp"
#include "q-5/code/radial_field_steering.hpp"
#include "q-5/code/required_elements.hpp"
#include "q-5/code/ring_field_errors.hpp"
#include "q-5/code/ring_matching.hpp"
#include "q-5/code/ring_optics_table.hpp"
#include "q-5/code/run_config.hpp"
#include "q-5/code/run_config_checks.hpp"
#include "q-5/code/run_log.hpp"
#include "q-5/code/transfer_matrix_files.hpp"
#include "q-5/code/wall_hit_hook.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace fs = std::filesystem;

namespace {

constexpr double c_light = 299792458.0;
constexpr double two_pi = 2 * std::numbers::pi;

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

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
  // log that holds no line yet (made at the start to keep room for one).
  for (const fs::path& p : entries) {
    const auto& c = copies_in_run_directory;
    if (!fs::is_regular_file(p, ec)) return false;
    if (p.filename() == "log.dat" && fs::file_size(p, ec) == 0 && !ec) continue;
    if (std::find(c.begin(), c.end(), p.filename().string()) == c.end()) return false;
  }
  for (const fs::path& p : entries) fs::remove(p, ec);
  return fs::remove(dir, ec) && !ec;
}

void run_print(std::string_view line) {
  record_io::write_record(record_io::stdout_unit, line);
  record_io::flush_unit(record_io::stdout_unit);
}

bool run_fail(std::string_view routine, std::string_view line) {
  sim_utils::out_io(sim_utils::s_fatal, routine, line);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

void reset_run_driver_state() { run_driver_com = run_driver_state{}; }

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
  directory = padded(name, 16);
  // A run that stops (every stop ends the process through exit) before it
  // has written a result leaves no empty run directory behind.
  std::error_code ec;
  made_run_directory = fs::absolute(name, ec).string();
  keep_room_in_log();
  static const bool at_exit = std::atexit(remove_run_directory_at_exit) == 0;
  static_cast<void>(at_exit);
  return true;
}

void announce_run_directory() {
  run_print(record_io::format_line("(a20, a)", {" create directory = ", trimmed(directory)}));
}

void set_rf_quad_frequencies(const run_struct& run, double qa, double qb, double ring_length) {
  bool any_amplitude = false;
  for (int k = 1; k <= 4; ++k) {
    rf_quad[k].freq_h = run.rf_quad_0.freq_h[k] * ((two_pi - qa) * c_light / ring_length);
    rf_quad[k].freq_v = run.rf_quad_0.freq_v[k] * (qb * c_light / ring_length);
    if (run.rf_quad_0.amp_h[k] != 0 || run.rf_quad_0.amp_v[k] != 0) any_amplitude = true;
  }
  if (!any_amplitude) return;
  for (int k = 1; k <= 4; ++k)
    run_print(record_io::format_line("(a13, es12.4, a13, es12.4, a, es12.4)",
                                     {" rf_quad_h = ", rf_quad[k].freq_h, " rf_quad_v = ", rf_quad[k].freq_v,
                                      " rf_quad_amp_h = ", run.rf_quad_0.amp_h[k]}));
}

bool check_run_on_lattice(run_struct& run) {
  const run_input_struct& in = run.in;
  if (in.gnu_input_only) return true;
  kesp::lat_struct& lat = run.lat;
  if (const std::string fault = inflector_setup_fault(lat); !fault.empty())
    return run_fail("set_inflector_params", fault);
  if (const std::string fault = dipole_setup_fault(lat, run.nbranch); !fault.empty())
    return run_fail("set_dipole_params", fault);
  if (scan_pass_count(in) < 1) return true;
  if (const std::string fault = kicker_setup_fault(lat); !fault.empty()) return run_fail("set_kicker_params", fault);
  if (const std::string fault = backleg_start_fault(lat); !fault.empty())
    return run_fail("create_phase_space", fault);
  const int n_inj = *lat.branch[0].n_ele_track;
  const int n_ring = *lat.branch[static_cast<std::size_t>(run.nbranch)].n_ele_track;
  return check_muon_memory(in, n_inj, n_ring) && check_twiss_sources(run);
}

bool check_run_configuration(const run_input_struct& in) {
  if (in.loop && in.delta_vparam <= 0)
    return run_fail("check_run_configuration",
                    "input.dat: DELTA_VPARAM: must be greater than 0 when LOOP is set (the scan would never end)");
  return true;
}

bool run_configure(run_struct& run) {
  if (!read_input_dat(run.in)) return false;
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
    return run_fail("choose_lattice_file", from + "the lattice file " + lat_file + ": " + why);
  return true;
}

const std::string from_argument = "command-line argument: ";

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
  } else if (!trimmed(in.lat_file_name).empty()) {
    lat_file = std::string(trimmed(in.lat_file_name));
    from = input_item_where("LAT_FILE_NAME");
  } else if (interactive) {
    std::fputs("  Lattice file name?  (Default = kesp.)  ", stdout);
    std::fflush(stdout);
    std::string line;
    // Taken whole, as the argument is: a cut answer would name another file.
    std::getline(answer, line);
    const std::size_t b = line.find_first_not_of(" \t");
    line = b == std::string::npos ? std::string() : std::string(trimmed(line.substr(b)));
    lat_file = line.empty() ? "kesp." : line;
  } else {
    return run_fail("choose_lattice_file",
                    "no lattice file: give it as the one argument or as LAT_FILE_NAME in input.dat "
                    "(standard input is not a terminal, so there is no prompt)");
  }
  run_print(record_io::list_directed_line({" lat_file = ", std::string_view(lat_file)}));
  return check_lattice_file(lat_file, from);
}

bool copy_lattice_file(std::string_view lat_file) {
  const fs::path from(lat_file);
  const fs::path to = fs::path(std::string(trimmed(directory))) / from.filename();
  run_print(record_io::list_directed_line(
      {"cp ", std::string_view(lat_file), " ", trimmed(directory), "/."}));
  copies_in_run_directory.push_back(from.filename().string());
  const std::string copy_failure = "cannot copy the lattice file " + from.string() + " to " + to.string() + ": ";
  if (const std::string why = input_file_refusal(from); !why.empty())
    return run_fail("copy_lattice_file", copy_failure + why);
  if (record_io::copy_file(from.string(), to.string()) != 0)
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
  if (!check_run_on_lattice(run)) return false;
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
  if (in.error_fields) {
    ring.param->user_flag = 1;
    apply_field_error_file_defaults(in);
    if (!init_and_write_generalized_cyl_exp(in.azimuthal_exp_z, in.azimuthal_exp_r)) return false;
  } else {
    ring.param->user_flag = 0;
  }
  run_print(record_io::list_directed_line(
      {" Fork_ele assigned: fork_ele%name = ", std::string_view(padded(run.lat.branch[0].ele[ix_fork].name, 40))}));
  return true;
}

namespace {

// Whether a ring element's name holds `part` (is `part`, when `whole`).
bool ring_has_element(const run_struct& run, std::string_view part, bool whole = false) {
  const kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
  for (int ie = 1; ie <= *ring.n_ele_max; ++ie)
    if (whole ? ring.ele[ie].name == part : contains(ring.ele[ie].name, part)) return true;
  return false;
}

// The quadrupole set-up sets only ring elements whose name holds "QUAD": on
// a ring without one, QUAD_PARAMS given or scanned act on nothing.
void warn_quad_params_on_nothing(const run_struct& run) {
  const bool scanned = run.in.loop && vparam_of(run.in.vparam_id).quad_scan;
  if ((!quad_params_given(quad_params) && !scanned) || ring_has_element(run, "QUAD")) return;
  std::vector<std::string> lines;
  const std::string rule = ", but the ring of the lattice file " + run.lat.input_file_name +
                           " has no element whose name holds \"QUAD\", the only elements the quadrupole set-up sets";
  if (quad_params_given(quad_params))
    lines.push_back(input_item_where("QUAD_PARAMS") + "a setting is given" + rule +
                    ": it acts on nothing, though the scan summary shows it");
  if (scanned)
    lines.push_back(input_item_where("VPARAM_ID") + std::to_string(run.in.vparam_id) + ": the scan scales QUAD_PARAMS" +
                    rule + ": its passes are alike");
  sim_utils::out_io(sim_utils::s_warn, "set_quad_params", std::span<const std::string>(lines));
}

}  // namespace

bool run_ring_setup(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  const run_input_struct& in = run.in;
  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  kesp::ele_struct& e0 = ring.ele[0];
  e0.a.beta = std::abs(in.twiss.betax);
  e0.b.beta = std::abs(in.twiss.betay);
  e0.a.alpha = in.twiss.alphax;
  e0.b.alpha = in.twiss.alphay;
  e0.x.eta = in.twiss.etax;
  e0.x.etap = in.twiss.etapx;
  e0.y.eta = in.twiss.etay;
  e0.y.etap = in.twiss.etapy;

  set_inflector_params(lat, 0, in.inflector_angle);
  warn_quad_params_on_nothing(run);
  warn_settings_on_nothing(run);
  set_quad_params(lat, run.nbranch);
  set_dipole_params(lat, run.nbranch, in.delta_b);

  const double p0c = lat.branch[0].ele[0].value[kesp::p0c] * (1 + in.delta_b);
  for (int ib : {0, 1}) {
    kesp::ele_struct& ele = lat.branch[static_cast<std::size_t>(ib)].ele[0];
    ele.value[kesp::p0c] = p0c;
    kesp::set_flags_for_changed_real_attribute(ele, &ele.value[kesp::p0c]);
  }
  bool err = false;
  kesp::lattice_bookkeeper(lat, &err);

  // Kickers off for the closed orbit; a superimposed kicker through its lord.
  for (int i = 1; i <= *ring.n_ele_max; ++i) {
    kesp::ele_struct& ele = ring.ele[i];
    if (!contains(ele.name, "KICKER")) continue;
    kesp::ele_struct* target = &ele;
    if (ele.slave_status == kesp::super_slave) target = kesp::pointer_to_lord(ele, 1);
    if (target == nullptr) continue;
    bool set_err = false;
    kesp::set_ele_real_attribute(*target, "KICKER_FIELD", 0, set_err);
  }
  return true;
}

void list_ring_elements(run_struct& run) {
  kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
  const int n = *ring.n_ele_track;
  for (int i = 1; i <= n; ++i) {
    kesp::ele_struct& ele = ring.ele[i];
    const kesp::coord_struct& c = run.co[static_cast<std::size_t>(i)];
    const double field_index = kesp::value_of_attribute(ele, "FIELD_INDEX");
    run_print(record_io::format_line("(i10, 1x, a16, 1x, 3es12.4, 1x, es12.4, 1x, i10)",
                                     {i, padded(ele.name, 16), ele.s, c.vec[0], c.vec[2], field_index,
                                      ele.slave_status}));
    bool err = false;
    kesp::lat_make_mat6(run.lat, i, &run.co, run.nbranch, &err);
  }
}

bool write_closed_orbit_file(run_struct& run) {
  kesp::branch_struct& ring = run.lat.branch[static_cast<std::size_t>(run.nbranch)];
  const double ring_length = ring.ele[*ring.n_ele_track].s;
  const std::string path = result_file_path("closed_orbit.dat");
  const int lun = sim_utils::lunget();
  if (lun == 0) return false;
  if (record_io::open_unit(lun, path,
                           {.status = record_io::file_status::replace, .action = record_io::file_action::write,
                            .result = true}) != 0)
    return run_fail("write_closed_orbit_file", "cannot open " + path + ": " + record_io::last_error());
  static const record_io::compiled_format line_format("(es12.4, 1x, 6es12.4)");
  const double h = 0.01f;
  double s0 = 0;
  run.co_start = run.co[0];
  while (s0 + h <= ring_length) {
    kesp::track_from_s_to_s(run.lat, s0, s0 + h, run.co_start, run.co_end, &run.all_orb, run.nbranch);
    const auto& v = run.co_end.vec;
    record_io::write_formatted(lun, line_format, {s0 + h, v[0], v[1], v[2], v[3], v[4], v[5]});
    s0 += h;
    run.co_start = run.co_end;
  }
  record_io::close_unit(lun);
  return true;
}

bool ring_closed_orbit(run_struct& run) {
  bool err = false;
  {
    // The search's own stop would name nothing the user set.
    const bool stop = std::exchange(sim_utils::global_com.stop_on_error, false);
    kesp::closed_orbit_calc(run.lat, run.co, 4, 1, run.nbranch, &err);
    sim_utils::global_com.stop_on_error = stop;
  }
  const auto n = static_cast<std::size_t>(*run.lat.branch[static_cast<std::size_t>(run.nbranch)].n_ele_track) + 1;
  if (run.co.size() < n) run.co.resize(n);
  return !err;
}

std::string focusing_settings(const run_struct& run) {
  std::string text = "the lattice file " + run.lat.input_file_name + " (its elements' FIELD_INDEX and k1)";
  const run_input_struct& in = run.in;
  // What of input.dat acts on the ring's orbit and focusing. The kickers are
  // off for the closed orbit and the optics; the inflector and the quadrupole
  // set-up act only on the ring elements of their names, the ramp's offsets
  // only while scraping.
  const bool quads = ring_has_element(run, "QUAD");
  const struct {
    std::string_view item;
    bool acts;
    std::optional<double> value;
  } items[] = {
      {"B_RADIAL", b_radial != 0, b_radial},
      {"QUAD_PARAMS", quads && quad_params_given(quad_params_0), std::nullopt},
      {"INIT_QUAD_FOCUS", quads && scraping_on && init_quad_focus != 0, init_quad_focus},
      {"INIT_QUAD_STEER", quads && scraping_on && init_quad_steer != 0, init_quad_steer},
      {"DELTA_B", in.delta_b != 0, in.delta_b},
      {"ERROR_FIELDS", in.error_fields, std::nullopt},
      {"INFLECTOR_FIELD", inflector_field != 0 && ring_has_element(run, "INFLECTOR", true), inflector_field},
      {"INFLECTOR_ANGLE", in.inflector_angle != 0 && ring_has_element(run, "Q5", true), in.inflector_angle},
  };
  std::string given;
  for (const auto& [item, acts, value] : items) {
    if (!acts) continue;
    std::string where = input_item_where(item);
    where.resize(where.size() - 2);  // the closing ": "
    given += (given.empty() ? "" : "; ") + where + (value ? " = " + message_value(*value) : std::string());
  }
  return given.empty() ? text : text + ", and by " + given;
}

bool run_closed_orbit(run_struct& run) {
  run_print(record_io::list_directed_line({" RINGSWEEP: call closed_orbit_calc, line 311"}));
  if (!ring_closed_orbit(run))
    return run_fail("run_closed_orbit", "the ring has no closed orbit (see the message above), so it holds no "
                                        "muon; its orbit and focusing are set by " + focusing_settings(run));
  if (!write_closed_orbit_file(run)) return false;
  list_ring_elements(run);
  return true;
}

std::string_view twiss_status_name(int status) {
  if (status < 1 || status >= static_cast<int>(kesp::matrix_status_name.size())) return kesp::matrix_status_name[0];
  return kesp::matrix_status_name[static_cast<std::size_t>(status)];
}

void report_chromaticity(kesp::lat_struct& lat, double delta_e, int nbranch, std::string_view set_by) {
  double chrom_x = 0, chrom_y = 0;
  bool chrom_err = false;
  {
    // The off-momentum searches' own stop would end the run naming nothing
    // the user set; the run goes on without the chromaticity.
    const bool stop = std::exchange(sim_utils::global_com.stop_on_error, false);
    kesp::chrom_calc(lat, delta_e, chrom_x, chrom_y, &chrom_err, 0, nullptr, nullptr, nullptr, nullptr, nbranch);
    sim_utils::global_com.stop_on_error = stop;
  }
  if (chrom_err) {
    // A zero would read as a measured chromaticity.
    std::vector<std::string> lines = {
        "the chromaticity of the ring could not be computed (see the message above):",
        "no closed orbit, no stable optics or no two oscillating modes at pz = +-delta_e;",
        "the run goes on, and log.dat says the chromaticity is not known"};
    if (!set_by.empty()) lines.push_back("the ring's orbit and focusing are set by " + std::string(set_by));
    sim_utils::out_io(sim_utils::s_warn, "ringsweep", std::span<const std::string>(lines));
    run_print(" chrom_x = not known chrom_y = not known");
  } else {
    run_print(record_io::format_line("(2(1x, a, es12.4))", {" chrom_x = ", chrom_x, "chrom_y = ", chrom_y}));
  }
  write_log(lat, chrom_x, chrom_y, !chrom_err);
}

bool run_ring_optics(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  run_input_struct& in = run.in;
  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  if (contains(in.ring_twiss, "close")) {
    kesp::twiss_at_start(lat, &run.status, run.nbranch);
    run_print(record_io::format_line("(a, a)", {" Status from twiss_at_start = ",
                                                std::string_view(padded(twiss_status_name(run.status), 24))}));
  }
  const double qa = lat.a.tune;  // the optics store the tunes in the lattice record
  const double qb = lat.b.tune;
  run_print(record_io::format_line("(a, 2(3x, a, f8.5))",
                                   {"Fractional Tune:     ", "Qx =", qa / two_pi, "Qy =", qb / two_pi}));
  // No muon stays in an unstable ring (the search for its off-momentum
  // orbits would stop the run naming nothing the user set).
  const int st = run.status;
  if (contains(in.ring_twiss, "close") && (st == kesp::unstable || st == kesp::unstable_a || st == kesp::unstable_b ||
                                           st == kesp::in_stop_band || st == kesp::no_closed_orbit))
    return run_fail("run_ring_optics", "the ring is unstable (" + std::string(trimmed(twiss_status_name(run.status))) +
                                           "): no muon stays in it; its orbit and focusing are set by " +
                                           focusing_settings(run));
  const kesp::ele_struct& b1e0 = lat.branch[1].ele[0];
  run_print(record_io::format_line("(3(3x, a, f8.5))", {"beta_x =", b1e0.a.beta, "beta_y =", b1e0.b.beta, "eta =",
                                                        b1e0.x.eta}));

  set_rf_quad_frequencies(run, qa, qb, ring.ele[*ring.n_ele_track].s);

  bool err = false;
  kesp::twiss_propagate_all(lat, run.nbranch, &err);
  report_chromaticity(lat, run.delta_e, run.nbranch, focusing_settings(run));
  run_print(record_io::list_directed_line({" here"}));

  if (in.twiss_file) {
    twiss_propagate_cm(lat, run.nbranch);
    write_transfermatrix(lat, run.nbranch);
  }

  kesp::lat_equal_lat(run.matchlat, lat);
  matchtoring(run.matchlat, in.initial_offsets_ref, in.kicker_params, run.twiss_match);

  for (int k = 1; k <= 4; ++k) {
    rf_quad[k].amp_h = run.rf_quad_0.amp_h[k];
    rf_quad[k].amp_v = run.rf_quad_0.amp_v[k];
  }
  write_rfquad();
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
  run_print(record_io::format_line("(a, a)", {" output written to directory = ", trimmed(directory)}));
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

int run_ringsweep(run_struct& run, std::span<const std::string> args) {
  const auto failure = [] {
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    record_run_stop();
    return 1;
  };
  // Set for this run only: earlier runs of the process left their own.
  made_run_directory.clear();
  lost_file.clear();
  struct run_hooks {
    record_io::io_failure_handler io = record_io::set_io_failure_handler(stop_on_file_failure);
    void (*stop)() = std::exchange(sim_utils::err_exit_hook, record_run_stop);
    ~run_hooks() {
      record_io::set_io_failure_handler(io);
      sim_utils::err_exit_hook = stop;
    }
  } const hooks;
  if (asks_for_usage(args)) {
    for (const std::string& line : usage_lines()) run_print(line);
    return 0;
  }
  if (!check_command_line(args)) return failure();
  reserve_stop_line_descriptor();
  install_experiment_hooks();
  if (!run_begin(run) || !run_configure(run)) return failure();
  std::string lat_file;
  if (!choose_lattice_file(run.in, args, isatty(STDIN_FILENO) != 0, std::cin, lat_file)) return failure();
  if (!copy_lattice_file(lat_file)) return failure();
  bool gnu_input_only = false;
  if (!run_load_lattice(run, lat_file, gnu_input_only)) return failure();
  if (gnu_input_only) return complete_run() ? 0 : failure();
  if (!run_ring_setup(run) || !run_closed_orbit(run) || !run_ring_optics(run)) return failure();
  if (!run_passes(run)) return failure();
  return run_end(run) ? 0 : failure();
}

}  // namespace q5
