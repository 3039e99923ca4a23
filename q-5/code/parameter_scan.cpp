// The pass loop of a run and the optional scan of one parameter.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <functional>
#include <numbers>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "q-5/code/decay_records.hpp"
#include "q-5/code/gnu_input.hpp"
#include "q-5/code/inflector_kicker_setup.hpp"
#include "q-5/code/moments.hpp"
#include "q-5/code/phase_space_files.hpp"
#include "q-5/code/quad_setup.hpp"
#include "q-5/code/radial_field_steering.hpp"
#include "q-5/code/run_config.hpp"
#include "q-5/code/run_config_checks.hpp"
#include "q-5/code/run_driver.hpp"
#include "q-5/code/run_log.hpp"
#include "q-5/code/scan_summary.hpp"
#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"

namespace q5 {

namespace {

constexpr double c_light = 299792458.0;
constexpr double two_pi = 2 * std::numbers::pi;

constexpr std::size_t ix(int k) { return static_cast<std::size_t>(k); }

// Accessors of the scanned items: a member of a record of the configuration,
// an element k of one of its arrays, a shared setting or element k of one.
template <auto record, auto member>
double& in_member(run_input_struct& in, run_shared_items&, int) {
  return in.*record.*member;
}
template <auto member>
double& in_value(run_input_struct& in, run_shared_items&, int) {
  return in.*member;
}
template <auto array>
double& kicker_element(run_input_struct& in, run_shared_items&, int k) {
  return (in.kicker_params.*array)[ix(k)];
}
template <auto member>
double& shared_value(run_input_struct&, run_shared_items& s, int) {
  return s.*member;
}
template <auto array>
double& quad_setting(run_input_struct&, run_shared_items& s, int k) {
  return (s.quad_params.*array)[ix(k)];
}
template <auto section, auto plate>
double& quad_plate(run_input_struct&, run_shared_items& s, int k) {
  return (s.quad_params.*section)[ix(k)].*plate;
}

using config = run_input_struct;
using tw = twiss_input_struct;
using off = initial_offsets_struct;
using kp = kicker_params_struct;
using qp = quad_params_struct;
using plate = quad_plate_struct;
constexpr auto replace = scan_rule::replace;

// The items of each scan, VPARAM_ID by VPARAM_ID.
constexpr scan_item betax[] = {{"TWISS%BETAX", 0, 0, "", replace, in_member<&config::twiss, &tw::betax>}};
constexpr scan_item betay[] = {{"TWISS%BETAY", 0, 0, "", replace, in_member<&config::twiss, &tw::betay>}};
constexpr scan_item etax[] = {{"TWISS%ETAX", 0, 0, "", replace, in_member<&config::twiss, &tw::etax>}};
constexpr scan_item kick_scale[] = {
    {"KICKER_PARAMS%KICKER_FIELD", 1, 4, "", scan_rule::scale, kicker_element<&kp::kicker_field>}};
constexpr scan_item kick_width[] = {{"KICKER_PARAMS%KICK_WIDTH", 1, 4, "", replace, kicker_element<&kp::kick_width>}};
constexpr scan_item x_mean[] = {
    {"INITIAL_OFFSETS%X_MEAN", 0, 0, "", replace, in_member<&config::initial_offsets, &off::x_mean>}};
constexpr scan_item pxmean[] = {
    {"INITIAL_OFFSETS%PXMEAN", 0, 0, "", replace, in_member<&config::initial_offsets, &off::pxmean>}};
constexpr scan_item dtrise[] = {{"KICKER_PARAMS%DTRISE", 1, 4, "", replace, kicker_element<&kp::dtrise>}};
constexpr scan_item dtfall[] = {{"KICKER_PARAMS%DTFALL", 1, 4, "", replace, kicker_element<&kp::dtfall>}};
constexpr scan_item inflector[] = {
    {"INFLECTOR_FIELD", 0, 0, "", replace, shared_value<&run_shared_items::inflector_field>}};
constexpr scan_item pzmean[] = {
    {"INITIAL_OFFSETS%PZMEAN", 0, 0, "", replace, in_member<&config::initial_offsets, &off::pzmean>}};
constexpr scan_item etapx[] = {{"TWISS%ETAPX", 0, 0, "", replace, in_member<&config::twiss, &tw::etapx>}};
constexpr scan_item alphax[] = {{"TWISS%ALPHAX", 0, 0, "", replace, in_member<&config::twiss, &tw::alphax>}};
// The fourth kicker keeps its own start time.
constexpr scan_item tstart[] = {{"KICKER_TSTART", 1, 3, "", replace,
                                 [](run_input_struct&, run_shared_items& s, int k) -> double& {
                                   return s.kicker_tstart[ix(k)];
                                 }}};
constexpr scan_item kick1[] = {{"KICKER_PARAMS%KICKER_FIELD", 1, 1, "", replace, kicker_element<&kp::kicker_field>}};
constexpr scan_item kick2[] = {{"KICKER_PARAMS%KICKER_FIELD", 2, 2, "", replace, kicker_element<&kp::kicker_field>}};
constexpr scan_item kick3[] = {{"KICKER_PARAMS%KICKER_FIELD", 3, 3, "", replace, kicker_element<&kp::kicker_field>}};
// Every quadrupole setting, scaled; plate indices of 0 (not given) stay 0.
constexpr std::string_view short_plates = "QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX";
constexpr std::string_view long_plates = "QUAD_PARAMS%LONG_QUAD_PLATE_INDEX";
constexpr auto scale = scan_rule::scale;
constexpr scan_item quads[] = {
    {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX", 1, 4, "", scan_rule::scale_setting,
     quad_setting<&qp::long_quad_field_index>},
    {"QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX", 1, 4, "", scan_rule::scale_setting,
     quad_setting<&qp::short_quad_field_index>},
    {short_plates, 1, 4, "%INNER", scale, quad_plate<&qp::short_quad_plate_index, &plate::inner>},
    {short_plates, 1, 4, "%BOTTOM", scale, quad_plate<&qp::short_quad_plate_index, &plate::bottom>},
    {short_plates, 1, 4, "%OUTER", scale, quad_plate<&qp::short_quad_plate_index, &plate::outer>},
    {short_plates, 1, 4, "%TOP", scale, quad_plate<&qp::short_quad_plate_index, &plate::top>},
    {long_plates, 1, 4, "%INNER", scale, quad_plate<&qp::long_quad_plate_index, &plate::inner>},
    {long_plates, 1, 4, "%BOTTOM", scale, quad_plate<&qp::long_quad_plate_index, &plate::bottom>},
    {long_plates, 1, 4, "%OUTER", scale, quad_plate<&qp::long_quad_plate_index, &plate::outer>},
    {long_plates, 1, 4, "%TOP", scale, quad_plate<&qp::long_quad_plate_index, &plate::top>},
};
constexpr scan_item angle[] = {{"INFLECTOR_ANGLE", 0, 0, "", replace, in_value<&config::inflector_angle>}};

// Slot 0: nothing scanned.
const std::array<vparam_entry, n_vparam + 1> vparam_table = {{
    {"", 0, {}},
    {"beta x [m]", 17, betax},
    {"beta y [m]", 20, betay},
    {"eta [m]", 18, etax},
    {"kick [G]", 19, kick_scale},
    {"kick width [ns]", 21, kick_width},
    {"initial offset [mm]", 24, x_mean},
    {"initial angle [mrad]", 25, pxmean},
    {"kick rise time [ns]", 22, dtrise},
    {"kick fall time [ns]", 23, dtfall},
    {"inflector [Bmagic]", 26, inflector, true},
    {"energy offset [%]", 27, pzmean},
    {" etap", 28, etapx},
    {" alpha x", 29, alphax},
    {"kick_tStart [ns]", 30, tstart},
    {"kick(1) G", 1, kick1},
    {"kick(2) G", 2, kick2},
    {"kick(3) G", 3, kick3},
    {"quad [n]", 31, quads, false, true},
    {"inf angle", 34, angle, true},
}};

std::string label20(std::string_view label) {
  std::string s(label);
  s.resize(20, ' ');
  return s;
}

// (VPARAM_MAX - VPARAM_MIN) / DELTA_VPARAM, also where the difference
// overflows (halving is exact).
double scan_quotient(const run_input_struct& in) {
  const double range = in.vparam_max - in.vparam_min;
  if (std::isinf(range) && std::isfinite(in.vparam_max) && std::isfinite(in.vparam_min))
    return (in.vparam_max / 2 - in.vparam_min / 2) / in.delta_vparam * 2;
  return range / in.delta_vparam;
}

}  // namespace

const vparam_entry& vparam_of(int id) {
  if (id < 1 || id > n_vparam) return vparam_table[0];
  return vparam_table[static_cast<std::size_t>(id)];
}

std::string scan_item_name(const scan_item& item, int k) {
  std::string name(item.name);
  if (item.first != 0) {
    name += '(';
    name += std::to_string(k);
    name += ')';
  }
  name += item.member;
  return name;
}

double scan_pass_count(const run_input_struct& in) {
  if (!(in.vparam_max >= in.vparam_min)) return 0;
  if (in.loop && !(in.delta_vparam > 0)) return 0;
  if (!in.loop || in.vparam_id < 1) return 1;
  const double q = scan_quotient(in);
  if (!std::isfinite(q)) return q;
  // A VPARAM_MAX a whole number of steps away, but for the rounding of the
  // decimal values and of the quotient, is reached.
  const double k = std::nearbyint(q);
  const double last = in.vparam_min + k * in.delta_vparam;
  const double size = std::max({std::abs(in.vparam_min), std::abs(in.vparam_max), std::abs(k * in.delta_vparam)});
  if (k >= 0 && std::abs(last - in.vparam_max) <= 4 * DBL_EPSILON * size) return k + 1;
  return std::floor(q) + 1;
}

double scan_offset(const run_input_struct& in, long long i) {
  return i == 0 ? 0.0 : static_cast<double>(i) * in.delta_vparam;
}

std::vector<double> scan_offsets(const run_input_struct& in) {
  std::vector<double> offsets;
  const double n = scan_pass_count(in);
  for (long long i = 0; i < n; ++i) offsets.push_back(scan_offset(in, i));
  return offsets;
}

void set_scanned_items(run_input_struct& in, run_shared_items& s, const run_input_struct& in0,
                       const run_shared_items& s0, double v) {
  // The accessors only point into a record: the values as read are read, never written.
  auto& r0 = const_cast<run_input_struct&>(in0);
  auto& t0 = const_cast<run_shared_items&>(s0);
  for (const scan_item& item : vparam_of(in.vparam_id).items) {
    for (int k = item.first; k <= item.last; ++k) {
      const double x0 = item.at(r0, t0, k);
      double& x = item.at(in, s, k);
      switch (item.rule) {
        case scan_rule::replace: x = v; break;
        case scan_rule::scale: x = v * x0; break;
        case scan_rule::scale_setting: x = scaled_quad_setting(x0, v); break;
      }
    }
  }
}

namespace {

// The configuration of the pass with value v: `in` and `s` as the run has
// them, the pass's items set from the values as read.
void pass_settings(const run_struct& run, double v, run_input_struct& in, run_shared_items& s) {
  in = run.in;
  s = current_shared_items();
  run_input_struct in0 = run.in;
  in0.kicker_params = run.kicker_params_0;
  run_shared_items s0 = s;
  s0.quad_params = quad_params_0;
  set_scanned_items(in, s, in0, s0, v);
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
  // A ring that holds no muon is unstable: its pass is skipped.
  if (!ring_closed_orbit(run)) {
    run_print(" no closed orbit at this setting of the quadrupoles: the pass is skipped as unstable");
    return false;
  }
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

  bool err = false;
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
  const vparam_entry& entry = vparam_of(in.vparam_id);
  // The start-up check saw these very values.
  run_input_struct p;
  run_shared_items s;
  pass_settings(run, in.vparam_min + d, p, s);
  in = std::move(p);
  store_shared_items(s);
  if (entry.sets_up_inflector) set_inflector_params(run.lat, 0, in.inflector_angle);
  if (entry.quad_scan && !quad_scan(run)) return false;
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

std::string scan_text(double x) { return record_io::format_line("(es15.7)", {x}); }

// The start-up line of a scan: which item, how many passes and their values.
void announce_scan(const run_input_struct& in, double n) {
  const vparam_entry& entry = vparam_of(in.vparam_id);
  const double last = in.vparam_min + scan_offset(in, static_cast<long long>(n) - 1);
  std::string line = " scan: VPARAM_ID = " + std::to_string(in.vparam_id) + " (" +
                     std::string(entry.label.empty() ? "nothing scanned" : entry.label) + "), " +
                     std::to_string(static_cast<long long>(n));
  line += n == 1 ? " pass at" + scan_text(in.vparam_min)
                 : " passes from" + scan_text(in.vparam_min) + " to" + scan_text(last);
  line += " in steps of" + scan_text(in.delta_vparam);
  write_log_scan(line);
}

}  // namespace

std::string pass_item_where(const run_struct& run, std::string_view item) {
  const run_input_struct& in = run.in;
  if (!in.loop || in.vparam_id < 1) return input_item_where(item);
  const long long pass = std::max(run_driver_com.pass, 1LL);
  return scan_pass_where(static_cast<int>(pass), in.vparam_id, in.vparam_min + run_driver_com.d, item);
}

bool check_twiss_sources(const run_struct& run) {
  const run_input_struct& in = run.in;
  // Without an inverse matrix in question: the faults of the settings and
  // the lattice alone.
  if (!in.loop || in.vparam_id < 1) {
    if (scan_pass_count(in) < 1) return true;
    if (const auto fault = twiss_source_fault(in, run.lat, false))
      return run_fail("check_run_on_lattice", input_item_where(fault->item) + fault->why);
    return true;
  }
  const double n = scan_pass_count(in);
  run_input_struct p;
  run_shared_items ps;
  for (long long i = 0; i < n; ++i) {
    const double v = in.vparam_min + scan_offset(in, i);
    pass_settings(run, v, p, ps);
    if (const auto fault = twiss_source_fault(p, run.lat, false))
      return run_fail("check_run_on_lattice",
                      scan_pass_where(static_cast<int>(i + 1), in.vparam_id, v, fault->item) + fault->why);
  }
  return true;
}

bool check_passes_on_lattice(run_struct& run, const std::function<void()>& restore) {
  const run_input_struct& in = run.in;
  const vparam_entry& entry = vparam_of(in.vparam_id);
  const double n = scan_pass_count(in);
  // Only a scan that sets the inflector up again changes the injection line.
  std::optional<bool> start_inverse;
  run_input_struct p;
  run_shared_items ps;
  for (long long i = 0; i < n; ++i) {
    const double v = in.vparam_min + scan_offset(in, i);
    pass_settings(run, v, p, ps);
    bool inverse = true;
    if (!p.start_tracking_at_inflector_exit) {
      if (entry.sets_up_inflector) {
        store_shared_items(ps);
        set_inflector_params(run.lat, 0, p.inflector_angle, false);
        inverse = injection_line_has_inverse(run.lat, p);
        restore();
      } else {
        if (!start_inverse) {
          start_inverse = injection_line_has_inverse(run.lat, p);
          restore();
        }
        inverse = *start_inverse;
      }
    }
    if (const auto fault = twiss_source_fault(p, run.lat, !inverse))
      return run_fail("check_passes_on_lattice",
                      scan_pass_where(static_cast<int>(i + 1), in.vparam_id, v, fault->item) + fault->why);
  }
  return true;
}

bool run_passes(run_struct& run) {
  const double n = scan_pass_count(run.in);
  const bool scanning = run.in.loop && run.in.vparam_id >= 1;
  if (!scanning) {
    for (long long i = 0; i < n; ++i) {
      run_driver_com.pass = i + 1;
      if (!run_pass(run, scan_offset(run.in, i))) return false;
    }
    return true;
  }
  if (n >= 1) announce_scan(run.in, n);
  pass_start start;
  start.save(run);
  if (!check_passes_on_lattice(run, [&start, &run] { start.restore(run); })) return false;
  for (long long i = 0; i < n; ++i) {
    if (i > 0) start.restore(run);
    run_driver_com.pass = i + 1;
    if (!run_pass(run, scan_offset(run.in, i))) return false;
  }
  return true;
}

}  // namespace q5
