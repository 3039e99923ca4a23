// The pass loop of a run and the optional scan of one parameter.
#include <climits>
#include <cmath>
#include <functional>
#include <numbers>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "q-5/code/decay_records.hpp"
#include "q-5/code/gnu_input.hpp"
#include "q-5/code/inflector_kicker_setup.hpp"
#include "q-5/code/moments.hpp"
#include "q-5/code/phase_space_files.hpp"
#include "q-5/code/quad_setup.hpp"
#include "q-5/code/radial_field_steering.hpp"
#include "q-5/code/run_config.hpp"
#include "q-5/code/run_driver.hpp"
#include "q-5/code/run_log.hpp"
#include "q-5/code/scan_summary.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"

namespace q5 {

namespace {

constexpr double c_light = 299792458.0;
constexpr double two_pi = 2 * std::numbers::pi;

// Labels and summary columns by VPARAM_ID (slot 0: nothing scanned).
constexpr std::array<vparam_entry, n_vparam + 1> vparam_table = {{
    {"", 0},
    {"beta x [m]", 17},
    {"beta y [m]", 20},
    {"eta [m]", 18},
    {"kick [G]", 19},
    {"kick width [ns]", 21},
    {"initial offset [mm]", 24},
    {"initial angle [mrad]", 25},
    {"kick rise time [ns]", 22},
    {"kick fall time [ns]", 23},
    {"inflector [Bmagic]", 26},
    {"energy offset [%]", 27},
    {" etap", 28},
    {" alpha x", 29},
    {"kick_tStart [ns]", 30},
    {"kick(1) G", 1},
    {"kick(2) G", 2},
    {"kick(3) G", 3},
    {"quad [n]", 31},
    {"inf angle", 34},
}};

std::string label20(std::string_view label) {
  std::string s(label);
  s.resize(20, ' ');
  return s;
}

}  // namespace

vparam_entry vparam_of(int id) {
  if (id < 1 || id > n_vparam) return vparam_table[0];
  return vparam_table[static_cast<std::size_t>(id)];
}

long long visit_scan_offsets(const run_input_struct& in, long long limit, const std::function<void(double)>& visit) {
  double range = in.vparam_max - in.vparam_min;
  if (!(range >= 0)) return 0;
  if (in.loop && !(in.delta_vparam > 0)) return 0;
  // Beyond the largest number the range and the offsets are kept halved:
  // halving is exact, so each comparison is the one of the unhalved values.
  const bool halved = std::isinf(range) && std::isfinite(in.vparam_max) && std::isfinite(in.vparam_min);
  if (halved) range = in.vparam_max / 2 - in.vparam_min / 2;
  const double step = halved ? in.delta_vparam / 2 : in.delta_vparam;
  const bool more = in.loop && in.vparam_id >= 1;
  long long n = 0;
  double d = 0;
  do {
    if (n == limit) return limit + 1;
    ++n;
    visit(halved ? 2 * d : d);
    d += step;
  } while (more && d <= range);
  return n;
}

std::vector<double> scan_offsets(const run_input_struct& in) {
  std::vector<double> offsets;
  visit_scan_offsets(in, LLONG_MAX - 1, [&offsets](double d) { offsets.push_back(d); });
  return offsets;
}

void set_scanned_items(run_input_struct& in, run_shared_items& s, const kicker_params_struct& kicker_0,
                       const quad_params_struct& quad_0, double v) {
  kicker_params_struct& kp = in.kicker_params;
  switch (in.vparam_id) {
    case 1: in.twiss.betax = v; break;
    case 2: in.twiss.betay = v; break;
    case 3: in.twiss.etax = v; break;
    case 4:
      for (int k = 1; k <= 4; ++k) kp.kicker_field[k] = v * kicker_0.kicker_field[k];
      break;
    case 5:
      for (int k = 1; k <= 4; ++k) kp.kick_width[k] = v;
      break;
    case 6: in.initial_offsets.x_mean = v; break;
    case 7: in.initial_offsets.pxmean = v; break;
    case 8:
      for (int k = 1; k <= 4; ++k) kp.dtrise[k] = v;
      break;
    case 9:
      for (int k = 1; k <= 4; ++k) kp.dtfall[k] = v;
      break;
    case 10: s.inflector_field = v; break;
    case 11: in.initial_offsets.pzmean = v; break;
    case 12: in.twiss.etapx = v; break;
    case 13: in.twiss.alphax = v; break;
    case 14:
      for (int k = 1; k <= 3; ++k) s.kicker_tstart[k] = v;
      break;
    case 15: kp.kicker_field[1] = v; break;
    case 16: kp.kicker_field[2] = v; break;
    case 17: kp.kicker_field[3] = v; break;
    case 18: s.quad_params = scaled_quad_params(quad_0, v); break;
    case 19: in.inflector_angle = v; break;
    default: break;
  }
}

bool quad_scan(run_struct& run, double d) {
  kesp::lat_struct& lat = run.lat;
  update_quad_params(d, run.in.vparam_min);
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
  bool err = false;
  kesp::closed_orbit_calc(lat, run.co, 4, 1, run.nbranch, &err);
  const auto n = static_cast<std::size_t>(*ring.n_ele_track) + 1;
  if (run.co.size() < n) run.co.resize(n);
  list_ring_elements(run);

  if (run.in.ring_twiss.find("close") != std::string::npos) {
    kesp::twiss_at_start(lat, &run.status, run.nbranch);
    std::string name(twiss_status_name(run.status));
    name.resize(24, ' ');
    run_print(record_io::format_line("(a, a)", {" Status from twiss_at_start = ", std::string_view(name)}));
  }
  const double qa = lat.a.tune;  // the optics store the tunes in the lattice record
  const double qb = lat.b.tune;
  run_print(record_io::format_line("(a, 2(3x, a, f8.5))",
                                   {"Fractional Tune:     ", "Qx =", qa / two_pi, "Qy =", qb / two_pi}));
  const double ring_length = ring.ele[*ring.n_ele_track].s;
  for (int k = 1; k <= 4; ++k) {
    rf_quad[k].freq_h = qa * ring_length / c_light;
    rf_quad[k].freq_v = qb * ring_length / c_light;
  }
  if (qa == 0 || qb == 0) return false;

  kesp::twiss_propagate_all(lat, run.nbranch, &err);
  for (int k = 1; k <= 4; ++k) {
    rf_quad[k].amp_h = run.rf_quad_0.amp_h[k];
    rf_quad[k].amp_v = run.rf_quad_0.amp_v[k];
  }
  return true;
}

bool apply_scan_parameter(run_struct& run, double d) {
  run_input_struct& in = run.in;
  if (!in.loop || in.vparam_id == 0) return true;
  // The start-up check saw these very values (set_scanned_items).
  run_shared_items s = current_shared_items();
  set_scanned_items(in, s, run.kicker_params_0, quad_params_0, in.vparam_min + d);
  store_shared_items(s);
  if (in.vparam_id == 10 || in.vparam_id == 19) set_inflector_params(run.lat, 0, in.inflector_angle);
  if (in.vparam_id == 18 && !quad_scan(run, d)) return false;
  run.xmax = 0;
  run.ymax = 0;
  return true;
}

bool run_pass(run_struct& run, double d) {
  run_input_struct& in = run.in;
  kesp::lat_struct& lat = run.lat;
  run_driver_com.d = d;
  run.n_after_inflector = 0;
  run.n_remaining = 0;
  // An unstable ring in a quadrupole scan skips the pass.
  if (!apply_scan_parameter(run, d)) return true;

  run_print(record_io::list_directed_line({" BETA x =", in.twiss.betax}));
  run_print(record_io::format_line("(a, es12.4, a, es12.4)", {"kicker_field=", in.kicker_params.kicker_field[1],
                                                              " kicker_rise = ", in.kicker_params.dtrise[1]}));
  set_kicker_params(lat, in.kicker_params);
  set_steering(lat, std::span<const std::string>(in.steering).subspan(1),
               std::span<const double>(in.kick).subspan(1));
  write_header(lat, run.nbranch, in.twiss, in.kicker_params, in.tlength, in.pz, in.initial_offsets);

  if (!pass_setup(run)) return false;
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
  write_phase_space(in.nmuons, run.muons, "EndOfTracking", run.n_remaining, in.nturns);
  run_print(record_io::format_line("(/, 5a, /)", {" Use plotting script ", "'", "sigma.gnu", "'",
                                                  " to plot turn-by-turn average position and size"}));

  if (in.loop) {
    const vparam_entry entry = vparam_of(in.vparam_id);
    write_loop(in.vparam_id, label20(entry.label), entry.column, in.nmuons, in.kicker_params, run.moment,
               run.n_after_inflector, run.n_remaining, in.twiss, in.initial_offsets, run.xmax, run.ymax,
               in.inflector_angle, lat);
    const double v = in.vparam_min + d;
    if (run.n_remaining > run.tot_max) {
      run.tot_max = run.n_remaining;
      run.vparam_max_tot = v;
    }
    const double a = 1000 * (run.moment.ave_max[0] - run.moment.ave_min[0]);
    if (run.cbo_min > a) {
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

bool run_passes(run_struct& run) {
  for (double d : scan_offsets(run.in))
    if (!run_pass(run, d)) return false;
  return true;
}

}  // namespace q5
