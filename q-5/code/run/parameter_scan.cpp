// The pass loop of a run and the optional scan of one parameter.
#include "q-5/code/run/parameter_scan.hpp"

#include <numbers>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "q-5/code/beam/decay_records.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/beam/moments_state.hpp"
#include "q-5/code/injection/incident_orbit.hpp"
#include "q-5/code/run/injection.hpp"
#include "q-5/code/results/gnu_input.hpp"
#include "q-5/code/results/lost_muon_files.hpp"
#include "q-5/code/beam/phase_space_files.hpp"
#include "q-5/code/record/run_log.hpp"
#include "q-5/code/results/scan_summary.hpp"
#include "q-5/code/results/single_particle_files.hpp"
#include "q-5/code/ring/field_integral_tracking.hpp"
#include "q-5/code/ring/floor_stepping.hpp"
#include "q-5/code/ring/inflector_kicker_setup.hpp"
#include "q-5/code/ring/quad_setup.hpp"
#include "q-5/code/ring/radial_field_steering.hpp"
#include "q-5/code/run/ring_setup.hpp"
#include "q-5/code/run/ring_turns.hpp"
#include "q-5/code/run/lattice_checks.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/record/run_print.hpp"
#include "q-5/code/run/scan_plan.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

constexpr double c_light = 299792458.0;
constexpr double two_pi = 2 * std::numbers::pi;

std::string label20(std::string_view label) {
  std::string s(label);
  s.resize(20, ' ');
  return s;
}

// A pass of the quadrupole scan whose ring is unstable is skipped: it says
// which and why, where the passes that ran leave their lines.
void announce_skipped_pass(const run_struct& run, std::string_view why) {
  write_log_scan(" scan pass " + std::to_string(run_driver_com.pass) + " (VPARAM_ID = " +
                 std::to_string(run.in.vparam_id) + ", value " + message_value(run_driver_com.value) +
                 ") is skipped: the ring is unstable at this setting of the quadrupoles (" + std::string(why) + ")");
}

}  // namespace

bool quad_scan(run_struct& run) {
  kesp::lat_struct& lat = run.lat;
  // The settings are scaled already (set_scanned_items).
  set_quad_params(lat, run.nbranch);
  const auto& sq = quad_params.short_quad_field_index;
  const auto& lq = quad_params.long_quad_field_index;
  run_print(record_io::format_line("(a, 4es12.4)", {" short_quad_index ", sq[1], sq[2], sq[3], sq[4]}));
  run_print(record_io::format_line("(a, 4es12.4)", {" long_quad_index ", lq[1], lq[2], lq[3], lq[4]}));

  kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  for (int i = 1; i <= *ring.n_ele_max; ++i) {
    kesp::ele_struct& ele = ring.ele[i];
    if (ele.name.find("KICKER") == std::string::npos) continue;
    bool err = false;
    kesp::set_ele_real_attribute(ele, "KICKER_FIELD", 0, err);
  }

  for (int k = 1; k <= 4; ++k) rf_quad[k].amp_h = rf_quad[k].amp_v = 0;
  if (run.co.empty()) run.co.resize(1);
  run.co[0].vec = {0, 0, 0, 0, 0, 0};
  // A ring that holds no muon is unstable: its pass is skipped, said with
  // the search's words, which stand for none of the run's errors.
  {
    const held_library_errors held;
    if (!ring_closed_orbit(run)) {
      const std::string why = held.last();
      announce_skipped_pass(run, "no closed orbit" + (why.empty() ? std::string() : ": " + why));
      return false;
    }
  }
  list_ring_elements(run);

  std::string twiss_why;
  if (run.in.ring_twiss.find("close") != std::string::npos) {
    {
      const held_library_errors held;
      kesp::twiss_at_start(lat, &run.status, run.nbranch);
      twiss_why = held.last();
    }
    std::string name(twiss_status_name(run.status));
    name.resize(24, ' ');
    run_print(record_io::format_line("(a, a)", {" Status from twiss_at_start = ", std::string_view(name)}));
  }
  const double qa = lat.a.tune;  // the optics store the tunes in the lattice record
  const double qb = lat.b.tune;
  run_print(record_io::format_line("(a, 2(3x, a, f8.5))",
                                   {"Fractional Tune:     ", "Qx =", qa / two_pi, "Qy =", qb / two_pi}));
  // The pass's tunes, by the rule of the start-up (the frequencies as read are
  // multiples of the betatron frequencies).
  set_rf_quad_frequencies(run, qa, qb, ring.ele[*ring.n_ele_track].s);
  // A failed periodic solution skips the pass too: its optics would be the
  // last pass's. Tunes not computed are no sign of an unstable ring (said at
  // start-up).
  const bool twiss_failed = ring_tunes_computed(run) && run.status != kesp::ok;
  if (twiss_failed || (ring_tunes_computed(run) && (qa == 0 || qb == 0))) {
    // The Twiss status, where the optics gave one, says which mode is lost.
    std::string why = std::string("its tune ") + (qa == 0 ? "Qx" : "Qy") + " is 0";
    const int st = run.status;
    if (twiss_failed) {
      const std::string status(sim_utils::trim_trailing(twiss_status_name(st)));
      why = st == kesp::unstable_a   ? "in the A mode: Twiss status " + status
            : st == kesp::unstable_b ? "in the B mode: Twiss status " + status
                                     : "Twiss status " + status;
      if (!twiss_why.empty()) why += ": " + twiss_why;
    }
    announce_skipped_pass(run, why);
    return false;
  }

  bool err = false;
  kesp::twiss_propagate_all(lat, run.nbranch, &err);
  for (int k = 1; k <= 4; ++k) {
    rf_quad[k].amp_h = run.rf_quad_0.amp_h[k];
    rf_quad[k].amp_v = run.rf_quad_0.amp_v[k];
  }
  return true;
}

bool apply_scan_parameter(run_struct& run, double v) {
  run_input_struct& in = run.in;
  if (!in.loop || in.vparam_id == 0) return true;
  const vparam_entry& entry = vparam_of(in.vparam_id);
  // The start-up check saw these very values.
  run_input_struct p;
  run_shared_items s;
  pass_settings(run, v, p, s);
  in = std::move(p);
  store_shared_items(s);
  if (entry.sets_up_inflector) set_inflector_params(run.lat, 0, in.inflector_angle);
  if (entry.quad_scan && !quad_scan(run)) return false;
  return true;
}

void start_pass_state(run_struct& run) {
  // The counts of the summary are set by every pass (the same NTURNS in
  // each), its maxima only raised.
  run.xmax = 0;
  run.ymax = 0;
  run_driver_com.q = {};
  optimize_incident_com = {};
  // The revolution frequencies and first-turn times of the snapshots.
  phase_space_com = {};
  // The movie's files stay; its steps start afresh.
  {
    floor_stepping_state& f = floor_stepping_com;
    kesp::deallocate_ele_pointers(f.ele_at_s);
    floor_stepping_state fresh;
    fresh.first_call = f.first_call;
    f = std::move(fresh);
  }
  start_time_bins_pass();
}

namespace {

// The files of a switch whose writers make them at their first line: made
// here with their headers, so that a pass whose muon never gets that far
// (lost before the ring, or no turn at all) still leaves them.
void start_switched_files(const run_input_struct& in) {
  if (in.nmuons == 1 && in.make_movie) start_floor_files();
  if (!in.int_betacrosse) return;
  if (in.nmuons == 1) start_betacrosse_turn_file();
  if (in.betacrosse_verbose) start_step_listing();
}

// Each pass's decays and losses in the ring stand under a header of their
// own, a pass with none (a skipped one too) under its header alone: in a
// scan the k-th header begins pass k, and a pass writes what its one-pass
// run writes.
void start_pass_event_files(const run_input_struct& in) {
  if (in.nturns < 1) return;
  if (in.muon_decay_on) start_decay_pass(!in.spin_tracking_on);
  start_lost_muons_pass();
}

}  // namespace

bool run_pass(run_struct& run, long long i) {
  run_input_struct& in = run.in;
  kesp::lat_struct& lat = run.lat;
  const double v = plan_scan(in).value(i);
  run_driver_com.pass = i + 1;
  run_driver_com.value = v;
  run_driver_com.d = v - in.vparam_min;
  start_pass_state(run);
  start_pass_event_files(in);
  // An unstable ring in a quadrupole scan skips the pass.
  if (!apply_scan_parameter(run, v)) return true;

  run_print(record_io::list_directed_line({" BETA x =", in.twiss.betax}));
  run_print(record_io::format_line("(a, es12.4, a, es12.4)", {"kicker_field=", in.kicker_params.kicker_field[1],
                                                              " kicker_rise = ", in.kicker_params.dtrise[1]}));
  set_kicker_params(lat, in.kicker_params);
  set_steering(lat, std::span<const std::string>(in.steering).subspan(1),
               std::span<const double>(in.kick).subspan(1));
  write_header(lat, run.nbranch, in.twiss, in.kicker_params, in.tlength, in.pz, in.initial_offsets);

  if (!pass_setup(run)) return false;
  start_switched_files(in);
  if (in.nturns >= 1) {
    if (!inject_muons(run)) return false;
    for (int t = 1; t <= in.nturns; ++t)
      if (!ring_turn(run, t)) return false;
  }

  const kesp::branch_struct& ring = lat.branch[static_cast<std::size_t>(run.nbranch)];
  if (in.muon_decay_on && in.spin_tracking_on) electron_info_s(run.electrons_s, 1, 800, in.nmuons + 1, false);
  if (in.time_bin_width > 0)
    compute_moments_vs_time(in.nturns, -1, in.nmuons, run.muons, ring.ele[*ring.n_ele_track].name,
                            in.time_bin_width);
  int n_written = 0;
  write_phase_space(in.nmuons, run.muons, "EndOfTracking", n_written, in.nturns);
  // Remaining means alive: the file also holds the decayed at their points.
  run.n_remaining = 0;
  for (int i = 1; i <= in.nmuons; ++i)
    if (run.muons(i).coord.state == kesp::alive) ++run.n_remaining;
  run_print(record_io::format_line("(/, 5a, /)", {" Use plotting script ", "'", "sigma.gnu", "'",
                                                  " to plot turn-by-turn average position and size"}));

  if (in.loop) {
    const vparam_entry entry = vparam_of(in.vparam_id);
    write_loop(in.vparam_id, label20(entry.label), entry.column, in.nmuons, in.kicker_params, run.moment,
               run.n_after_inflector, run.n_remaining, in.twiss, in.initial_offsets, run.xmax, run.ymax,
               in.inflector_angle, lat);
    // The extremes are those of passes run, each with its own value: the
    // first pass summarised sets them, whatever the start values say.
    const bool first = !run.scan_extremes_set;
    run.scan_extremes_set = true;
    if (first || run.n_remaining > run.tot_max) {
      run.tot_max = run.n_remaining;
      run.vparam_max_tot = v;
    }
    const double a = centroid_swing(run.moment, run.n_remaining);
    if (first || run.cbo_min > a) {
      run.cbo_min = a;
      run.vparam_cbo_min = v;
    }
    if (create_gnu_input(run.tot_max, run.vparam_max_tot, run.cbo_min, run.vparam_cbo_min) ==
        gnu_input_outcome::failed)
      return false;
  }

  run.muons = muon_array{};
  run_driver_com.muons_ele.clear();
  run.muons_temp = muon_array{};
  run.muons_ele_inj.clear();
  run.electrons_s.clear();
  return true;
}

namespace {

// What a pass may change of the run: each pass starts from the run as it
// was before the first, so that its optics are those of a one-pass run at
// its value whatever passes ran before it.
struct pass_start {
  run_input_struct in;
  run_shared_items shared;
  kesp::lat_struct lat;
  std::vector<kesp::coord_struct> co;
  int status = 0;
  pass_start() = default;
  pass_start(const pass_start&) = delete;
  pass_start& operator=(const pass_start&) = delete;
  ~pass_start() { kesp::deallocate_lat_pointers(lat); }

  void save(const run_struct& run) {
    in = run.in;
    shared = current_shared_items();
    kesp::lat_equal_lat(lat, run.lat);
    co = run.co;
    status = run.status;
  }
  void restore(run_struct& run) const {
    run.in = in;
    store_shared_items(shared);
    kesp::lat_equal_lat(run.lat, lat);
    run.co = co;
    run.status = status;
  }
};

// A value as typed or as a pass has it: digits enough to tell it from its
// neighbours and bounds.
std::string scan_text(double x) {
  std::string t(1, ' ');
  return t.append(message_value(x));
}

// The start-up line of a scan: which item, how many passes and their values.
void announce_scan(const run_input_struct& in, const scan_plan& plan) {
  const vparam_entry& entry = vparam_of(in.vparam_id);
  const auto n = static_cast<long long>(plan.count);
  std::string line = " scan: VPARAM_ID = " + std::to_string(in.vparam_id) + " (" +
                     std::string(entry.label.empty() ? "nothing scanned" : entry.label) + "), " + std::to_string(n);
  line += n == 1 ? " pass at" + scan_text(in.vparam_min)
                 : " passes from" + scan_text(in.vparam_min) + " to" + scan_text(plan.value(n - 1));
  line += " in steps of" + scan_text(in.delta_vparam);
  write_log_scan(line);
}

// A run of no pass says so: its result files would otherwise hold no beam
// without a word of why.
void announce_no_pass(const run_input_struct& in) {
  write_log_scan(" no pass: VPARAM_MAX =" + scan_text(in.vparam_max) + " is below VPARAM_MIN =" +
                 scan_text(in.vparam_min) + ", so nothing is tracked");
}

}  // namespace

bool run_passes(run_struct& run) {
  const scan_plan plan = plan_scan(run.in);
  if (plan.count < 1) announce_no_pass(run.in);
  const bool scanning = run.in.loop && run.in.vparam_id >= 1;
  if (!scanning) {
    for (long long i = 0; i < plan.count; ++i)
      if (!run_pass(run, i)) return false;
    return true;
  }
  if (plan.count >= 1) announce_scan(run.in, plan);
  pass_start start;
  start.save(run);
  if (!check_passes_on_lattice(run, [&start, &run] { start.restore(run); })) return false;
  for (long long i = 0; i < plan.count; ++i) {
    if (i > 0) start.restore(run);
    if (!run_pass(run, i)) return false;
  }
  return true;
}

}  // namespace q5
