// The pass loop of a run and the optional scan of one parameter.
#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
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
#include "q-5/code/floor_stepping.hpp"
#include "q-5/code/gnu_input.hpp"
#include "q-5/code/incident_orbit.hpp"
#include "q-5/code/inflector_kicker_setup.hpp"
#include "q-5/code/injection_diagnostics.hpp"
#include "q-5/code/moments.hpp"
#include "q-5/code/moments_state.hpp"
#include "q-5/code/phase_space_files.hpp"
#include "q-5/code/quad_setup.hpp"
#include "q-5/code/radial_field_steering.hpp"
#include "q-5/code/run_config.hpp"
#include "q-5/code/run_config_checks.hpp"
#include "q-5/code/run_driver.hpp"
#include "q-5/code/run_log.hpp"
#include "q-5/code/scan_summary.hpp"
#include "q-5/code/single_particle_files.hpp"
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

// The shortest decimal that reads back as x, in long double: the value as
// typed in input.dat, without the rounding of its reading.
long double as_typed(double x) {
  char text[64];
  const auto end = std::to_chars(text, text + sizeof text - 1, x).ptr;
  *end = '\0';
  return std::strtold(text, nullptr);
}

// The same decimal as digits m x 10^e, exactly.
struct decimal {
  scan_int m = 0;
  int e = 0;
};
decimal typed_decimal(double x) {
  char text[64];
  char* const end = std::to_chars(text, text + sizeof text - 1, x, std::chars_format::scientific).ptr;
  *end = '\0';
  decimal d;
  const char* p = text;
  const bool negative = *p == '-';
  if (negative) ++p;
  int digits = 0;
  for (; p != end && *p != 'e'; ++p) {
    if (*p == '.') continue;
    d.m = 10 * d.m + (*p - '0');
    ++digits;
  }
  d.e = std::atoi(p + 1) - (digits - 1);
  if (negative) d.m = -d.m;
  return d;
}

constexpr scan_int scan_int_max = static_cast<scan_int>(~static_cast<unsigned __int128>(0) >> 1);

// a x 10^k in `out`; false when it would not fit with room for the sums.
bool scaled(scan_int a, int k, scan_int& out) {
  for (; k > 0; --k) {
    if (a > scan_int_max / 1000 || a < -(scan_int_max / 1000)) return false;
    a *= 10;
  }
  out = a;
  return true;
}

std::string int_text(scan_int v) {
  const bool negative = v < 0;
  auto u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return (negative ? "-" : "") + digits;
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

scan_plan plan_scan(const run_input_struct& in) {
  scan_plan plan;
  plan.vparam_min = in.vparam_min;
  plan.vparam_max = in.vparam_max;
  if (!(in.vparam_max >= in.vparam_min)) return plan;
  if (in.loop && !(in.delta_vparam > 0)) return plan;
  plan.count = 1;
  if (!in.loop || in.vparam_id < 1) return plan;
  // The decimals as typed: in whole numbers of their smallest place when
  // they fit, the count and the values exact.
  const decimal lo = typed_decimal(in.vparam_min), hi = typed_decimal(in.vparam_max),
                step = typed_decimal(in.delta_vparam);
  const int e = std::min({lo.e, hi.e, step.e});
  scan_int a = 0, b = 0, d = 0;
  if (scaled(lo.m, lo.e - e, a) && scaled(hi.m, hi.e - e, b) && scaled(step.m, step.e - e, d) && d > 0) {
    plan.in_digits = true;
    plan.digits_min = a;
    plan.digits_step = d;
    plan.digits_e = e;
    plan.reaches_max = (b - a) % d == 0;
    plan.count = static_cast<long double>((b - a) / d) + 1;
    return plan;
  }
  // Else in 64 bits of mantissa, where the rounding of the decimals'
  // reading, far above that of the quotient, does not decide the count.
  plan.min = as_typed(in.vparam_min);
  plan.step = as_typed(in.delta_vparam);
  const long double max = as_typed(in.vparam_max);
  const long double q = (max - plan.min) / plan.step;
  if (!std::isfinite(q)) {
    plan.count = q;
    plan.exact = false;
    return plan;
  }
  // The rounding of q, in steps, from the largest magnitude involved.
  const long double tol =
      2 * LDBL_EPSILON * ((std::fabs(max) + std::fabs(plan.min)) / plan.step + 2 * std::fabs(q));
  const long double k = std::nearbyint(q);
  plan.reaches_max = std::fabs(q - k) <= tol;
  plan.count = (plan.reaches_max ? k : std::floor(q)) + 1;
  // A quotient rounded by a quarter step or more is only about known.
  plan.exact = tol < 0.25L && plan.count < 0x1p63L;
  return plan;
}

double scan_plan::value(long long i) const {
  if (i == 0) return vparam_min;
  if (reaches_max && static_cast<long double>(i) + 1 == count) return vparam_max;
  // The nearest double to the decimal VPARAM_MIN + i DELTA_VPARAM.
  if (in_digits)
    return std::strtod((int_text(digits_min + static_cast<scan_int>(i) * digits_step) + "e" +
                        std::to_string(digits_e))
                           .c_str(),
                       nullptr);
  return static_cast<double>(min + static_cast<long double>(i) * step);
}

double scan_pass_count(const run_input_struct& in) { return static_cast<double>(plan_scan(in).count); }

std::vector<double> scan_values(const run_input_struct& in) {
  std::vector<double> values;
  const scan_plan plan = plan_scan(in);
  for (long long i = 0; i < plan.count; ++i) values.push_back(plan.value(i));
  return values;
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
  // A ring that holds no muon is unstable: its pass is skipped.
  if (!ring_closed_orbit(run)) {
    announce_skipped_pass(run, "no closed orbit");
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
  // The pass's tunes, by the rule of the start-up (the frequencies as read are
  // multiples of the betatron frequencies).
  set_rf_quad_frequencies(run, qa, qb, ring.ele[*ring.n_ele_track].s);
  if (qa == 0 || qb == 0) {
    announce_skipped_pass(run, std::string("its tune ") + (qa == 0 ? "Qx" : "Qy") + " is 0");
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
  first_turn_polarization = {};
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
  start_single_particle_pass();
  start_time_bins_pass();
}

bool run_pass(run_struct& run, long long i) {
  run_input_struct& in = run.in;
  kesp::lat_struct& lat = run.lat;
  const double v = plan_scan(in).value(i);
  run_driver_com.pass = i + 1;
  run_driver_com.value = v;
  run_driver_com.d = v - in.vparam_min;
  start_pass_state(run);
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

std::string pass_item_where(const run_struct& run, std::string_view item) {
  const run_input_struct& in = run.in;
  if (!in.loop || in.vparam_id < 1) return input_item_where(item);
  const long long pass = std::max(run_driver_com.pass, 1LL);
  return scan_pass_where(static_cast<int>(pass), in.vparam_id, run_driver_com.value, item);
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
  const scan_plan plan = plan_scan(in);
  run_input_struct p;
  run_shared_items ps;
  for (long long i = 0; i < plan.count; ++i) {
    const double v = plan.value(i);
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
  const scan_plan plan = plan_scan(in);
  // Only a scan that sets the inflector up again changes the injection line.
  std::optional<bool> start_inverse;
  run_input_struct p;
  run_shared_items ps;
  for (long long i = 0; i < plan.count; ++i) {
    const double v = plan.value(i);
    pass_settings(run, v, p, ps);
    // Served without an inverse matrix (those faults were found at start-up,
    // check_twiss_sources), a pass needs no injection line tracked.
    const auto without_inverse = twiss_source_fault(p, run.lat, true);
    if (!without_inverse) continue;
    bool inverse = true;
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
    if (const auto fault = inverse ? twiss_source_fault(p, run.lat, false) : without_inverse)
      return run_fail("check_passes_on_lattice",
                      scan_pass_where(static_cast<int>(i + 1), in.vparam_id, v, fault->item) + fault->why);
  }
  return true;
}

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
