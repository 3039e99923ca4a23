// What a configuration that was read can run: every item against the
// program's limits, physical bounds and known names, before anything is
// allocated or drawn.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <complex>
#include <functional>
#include <limits>
#include <set>
#include <span>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "q-5/code/beam/arrival_times.hpp"
#include "q-5/code/beam/bounded_draws.hpp"
#include "q-5/code/beam/moments.hpp"
#include "q-5/code/ring/quad_setup.hpp"
#include "q-5/code/record/input_files.hpp"
#include "q-5/code/record/message_numbers.hpp"
#include "q-5/code/run/pass_state.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/run_config_checks.hpp"
#include "q-5/code/run/scan_plan.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

namespace {

constexpr std::string_view routine = "validate_input_dat";

// Bounds of plausibility: beyond them a run is warned of and goes on.
// Generated angles are emittance / 1 mm: 1 rad at the bound.
constexpr double max_emittance = 1e-3;  // m rad
constexpr double max_semi_axis = 1;     // m
constexpr double max_offset = 1;        // m, the tracking's widest aperture
constexpr double min_beta = 1e-6;       // m: no beam is focused below 1 um
constexpr double max_beta = 1e6;        // m
constexpr double max_pulse = 1;         // s; muons live 2.2 us at rest
constexpr std::string_view beyond_a_second =
    "a time beyond 1 s in size, longer than any muon lives (2.2 us at rest): taken as given";
// Passes of a parameter scan.
constexpr long long max_scan_passes = 1000000;
// An ensemble's emittance is measured from moments of order its square, and
// beside the dispersion's share of them: it is kept to 1/1024 or better when
// its square stands 1024 times above the smallest number, and its betatron
// moments 1024 times above the rounding of the dispersive ones.
constexpr double measure_margin = 1024;
const double min_measurable_emittance = std::sqrt(measure_margin * std::numeric_limits<double>::denorm_min());
// Further bounds of the README's table of items, warned of alike.
constexpr double max_alpha = 1e3;
constexpr double max_eta = 1e3;     // m, and the slope
constexpr double max_phase = 1e3;   // rad
constexpr double max_gamma = 1e6;   // 1/m
constexpr double max_field = 10;    // T
constexpr double max_index = 10;    // quadrupole field and plate indices, RF amplitudes, ramp offsets
// A quadrupole "field index" above 100 in size is the plate voltage in V.
constexpr double min_plate_voltage = 100;  // V, exclusive
constexpr double max_plate_voltage = 1e6;  // V: no electrode holds a megavolt
constexpr double max_rf_freq = 1e3;  // multiples, scaled by the tunes at start-up
constexpr double max_gradient = 10;  // T/cm (1000 T/m)
// Factors the program multiplies items by: the units of its result files
// (G, ns, mm, %), the inflector grid's field in G at scale 1, the gradient
// 2 V / (5 cm)^2 of a plate voltage V, and a plate index's grid scale.
constexpr double gauss_per_tesla = 1e4;
constexpr double ns_per_s = 1e9;
constexpr double mm_per_m = 1e3;
constexpr double percent = 100;
constexpr double inflector_gauss = 1.4512990713119507 * 1e4;
constexpr double quad_gradient_per_volt = 800;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

// A text in quotes. (Built by append: g++ 12 warns falsely on "x" + string&&.)
std::string in_quotes(std::string_view s) {
  std::string q(1, '"');
  q.append(s);
  q += '"';
  return q;
}

// "(k)".
std::string index_text(int k) {
  std::string t(1, '(');
  t += std::to_string(k);
  t += ')';
  return t;
}

// Numbers as the messages show them: what the program computed, and a value
// the configuration or a scan pass gives, with the digits that tell it from
// the bound it passes.
std::string num(double x) { return message_number(x); }
std::string num(long long x) { return std::to_string(x); }
std::string given(double x) { return message_value(x); }

// Share of standard-normal draws within |g| <= c.
double gauss_acceptance(double c) { return std::erf(c / std::sqrt(2.0)); }

// Collects the faults and warnings of one configuration. While scan pass
// `pass` (1 for the first; 0: none) is checked a fault or warning names the
// pass; a warning the configuration as read gave already (`typed`), or one of
// an item an earlier pass was warned of (`warned`), is not given again.
struct fault_list {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  int pass = 0;
  int vparam_id = 0;
  double value = 0;
  const std::set<std::string>* typed = nullptr;
  std::set<std::string>* warned = nullptr;
  std::set<std::string> raw_warnings;  // "ITEM: why" of each warning, unprefixed

  std::string where(std::string_view item) const {
    return pass == 0 ? input_item_where(item) : scan_pass_where(pass, vparam_id, value, item);
  }
  void add(std::string_view item, const std::string& what) { lines.push_back(where(item) + what); }
  void warn(std::string_view item, const std::string& what) {
    std::string raw = std::string(item) + ": " + what;
    if (pass != 0) {
      if (typed != nullptr && typed->contains(raw)) return;
      if (warned != nullptr && !warned->insert(std::string(item)).second) return;
    }
    warnings.push_back(where(item) + what);
    raw_warnings.insert(std::move(raw));
  }
};

// Walks every real of the group table with its written name.
void check_reals(const record_io::name_group_item& item, const std::string& prefix, fault_list& f) {
  std::vector<int> indices;
  if (item.is_array)
    for (int k = item.lbound; k <= item.ubound; ++k) indices.push_back(k);
  else
    indices.push_back(0);
  for (const int k : indices) {
    const std::string base = prefix + item.name + (item.is_array ? index_text(k) : std::string());
    for (const auto& m : item.members) {
      const std::string name = m.name.empty() ? base : base + "%" + m.name;
      if (m.nested) {
        check_reals(m.nested(k), base + "%", f);
        continue;
      }
      const record_io::read_target t = m.at(k);
      if (const auto* p = std::get_if<double*>(&t); p != nullptr && !std::isfinite(**p))
        f.add(name, std::string(std::isnan(**p) ? "NaN" : "an infinity") + " is no value: give a finite number");
    }
  }
}

bool known_tdistr(const std::string& t) {
  if (t.empty() || t == "FLAT" || t == "GAUS" || t == "K604" || t == "K317") return true;
  return pulse_shape_type(t) != 0;
}

// An item written NAME(k)MEMBER (k 0: no index), its text made only for a
// message: every scan pass goes through the checks.
struct item_name {
  const char* name;
  int k = 0;
  const char* member = "";
};
std::string text(const item_name& n) { return n.name + (n.k > 0 ? index_text(n.k) : std::string()) + n.member; }
std::string text(std::string_view s) { return std::string(s); }

// Calls fn(name, value) for each plate index of section pair k of `q`, short
// section first, plates in the order of their group.
template <class F>
void for_each_plate_index(const quad_params_struct& q, int k, F fn) {
  const auto i = static_cast<std::size_t>(k);
  for (const auto& [section, plates] : {std::pair{"QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX", &q.short_quad_plate_index[i]},
                                        std::pair{"QUAD_PARAMS%LONG_QUAD_PLATE_INDEX", &q.long_quad_plate_index[i]}})
    for (const auto& [plate, v] : {std::pair{"%INNER", plates->inner}, std::pair{"%BOTTOM", plates->bottom},
                                   std::pair{"%OUTER", plates->outer}, std::pair{"%TOP", plates->top}})
      fn(item_name{section, k, plate}, v);
}

template <class Name>
void check_range(fault_list& f, const Name& item, double v, double lo, double hi, std::string_view what) {
  if (!std::isfinite(v)) return;  // reported as such
  if (v < lo || v > hi) f.add(text(item), given(v) + ": " + std::string(what));
}

// A plausibility bound: outside it the run goes on with a warning.
template <class Name>
void warn_range(fault_list& f, const Name& item, double v, double lo, double hi, std::string_view what) {
  if (std::isfinite(v) && (v < lo || v > hi)) f.warn(text(item), given(v) + ": " + std::string(what));
}

template <class Name>
void warn_abs(fault_list& f, const Name& item, double v, double bound, std::string_view what) {
  warn_range(f, item, v, -bound, bound, what);
}

// v times `factor` (the unit the program computes or writes it in) must be a
// number.
template <class Name>
void check_scaled(fault_list& f, const Name& item, double v, double factor, std::string_view unit) {
  if (std::isfinite(v) && !std::isfinite(v * factor))
    f.add(text(item), given(v) + ": beyond the largest number, " + num(DBL_MAX) + ", once multiplied by " + num(factor) +
                    " " + std::string(unit));
}

// What a quadrupole setting is: -99 not given, a field index within +-10,
// or, above 100 in size, the plate voltage in V (between: none).
enum class setting_kind { not_given, field_index, plate_voltage, none };
setting_kind kind_of_setting(double v) {
  if (v == quad_index_not_set) return setting_kind::not_given;
  const double a = std::abs(v);
  if (a <= max_index) return setting_kind::field_index;
  if (a > min_plate_voltage) return setting_kind::plate_voltage;
  return setting_kind::none;
}
std::string_view kind_text(setting_kind k) {
  switch (k) {
    case setting_kind::not_given: return "the marker -99 (not given)";
    case setting_kind::field_index: return "a field index (within +-10)";
    case setting_kind::plate_voltage: return "a plate voltage (above 100 V in size)";
    case setting_kind::none: break;
  }
  return "no setting (between 10 and 100 in size)";
}

// A quadrupole field index: -99 (not given, a short section's takes the long
// one's), a strength within +-10, or, above 100 in size, the plate voltage in V.
void check_field_index(fault_list& f, const item_name& item, double v) {
  if (!std::isfinite(v)) return;
  const setting_kind k = kind_of_setting(v);
  if (k == setting_kind::not_given || k == setting_kind::field_index ||
      (k == setting_kind::plate_voltage && std::abs(v) <= max_plate_voltage))
    return;
  // Between 10 and 100 in size it is taken as a field index; above 1E+06 as
  // a voltage: both compute.
  f.warn(text(item), given(v) + ": a field index lies in [-10, 10]; above 100 in size it is the plate voltage in V, "
                              "at most 1E+06 V; -99: not given");
}

// Whether the grid of a field file is read: a file is named, not "none"
// (never looked up), and the layout is not the uniform model (4).
bool grid_is_read(const field_file_struct& ff) {
  const std::string name(sim_utils::trim_blanks(ff.name));
  return !name.empty() && !contains(name, "none") && ff.type != 4;
}

// A field grid's spacing h in cm: n = trunc(1/h) points a cm place the
// points, h is what the derivatives divide by. One that places no points
// (outside (0, 1] cm, or more a cm than an int counts) is refused where a
// grid is looked up, once the lattice is read; a grid not read takes any.
void check_grid_spacing(fault_list& f, const item_name& name, double h, bool read) {
  const auto item = [&name] { return text(name); };
  if (!std::isfinite(h) || !read || !(h > 0 && h <= 1) || !(1 / h < INT_MAX)) return;
  const double n = std::trunc(1 / h);
  if (1 / n != h)
    f.warn(item(), given(h) + ": the grid points lie 1/" + num(static_cast<long long>(n)) +
                     " cm apart, while the derivatives divide by the spacing: they are off by " +
                     num(100 * std::abs(1 / (n * h) - 1)) + " % (a spacing of 1/n cm, 1, 0.5, 0.25, 0.2, 0.1, ..., "
                     "places the points at it)");
}

// Whether a beta lies beyond its bounds of plausibility (0 is none).
bool implausible_beta(double beta) {
  const double a = std::abs(beta);
  return a != 0 && (a < min_beta || a > max_beta);
}

// A beta function: 0 where it has a meaning (`zero_means`), else warned of
// below 1 um or above 1E+06 m in size (a negative one is taken by its size).
void check_beta(fault_list& f, std::string_view item, double beta, std::string_view zero_means) {
  if (!std::isfinite(beta) || beta == 0) return;
  const double a = std::abs(beta);
  if (a < min_beta || a > max_beta)
    f.warn(item, given(beta) + ": a beta lies in [1E-06, 1E+06] m in size (a negative one is taken by its size)" +
                    std::string(zero_means));
}

// Whether the emittance `eps` of plane EPSX or EPSY of a generated ensemble
// matched to TWISS can be measured (the matching divides by it): its square
// above the smallest numbers, its betatron moments eps beta and eps gamma at
// the matched point above the rounding of eta^2 <pz^2> and eta'^2 <pz^2>,
// from which they are told apart.
void check_measurable_emittance(fault_list& f, const run_input_struct& in, std::string_view item, double eps) {
  const std::string unmatched = " (TWISS_REF = use_as_is takes the ensemble as it is)";
  if (eps < min_measurable_emittance) {
    f.add(item, given(eps) + ": the ensemble is matched to the Twiss functions by the emittance measured from its "
                           "moments, of order " + std::string(item) + "^2, which would lie below " +
                           num(measure_margin) + " times the smallest number (" +
                           num(std::numeric_limits<double>::denorm_min()) + "): at least " +
                           num(min_measurable_emittance) + " is measured" + unmatched);
    return;
  }
  const twiss_input_struct& tw = in.twiss;
  if (!(tw.betax > 0 && tw.betay > 0) || in.use_lattice_twiss) return;  // dispersion from the lattice
  const bool x = item == "EPSX";
  const double beta = x ? tw.betax : tw.betay;
  const double alpha = x ? tw.alphax : tw.alphay;
  const double gamma = (1 + alpha * alpha) / beta;
  const std::string pzdistr(sim_utils::trim_blanks(in.pzdistr));
  const bool pz_gauss = pzdistr == "gaus" || pzdistr == "Gaus" || pzdistr == "GAUS";
  const double var_pz = pz_gauss ? std::min(in.pzsigma * in.pzsigma, in.pz * in.pz) : in.pz * in.pz / 12;
  const std::string plane = x ? "X" : "Y";
  for (const auto& [eta_item, eta, moment, opt] :
       {std::tuple{"TWISS%ETA" + plane, x ? tw.etax : tw.etay, eps * beta, "BETA" + plane},
        std::tuple{"TWISS%ETAP" + plane, x ? tw.etapx : tw.etapy, eps * gamma, std::string("the Twiss gamma")}}) {
    const double dispersive = eta * eta * var_pz;
    if (!std::isfinite(dispersive)) {
      f.add(eta_item, given(eta) + ": the ensemble is matched to it, and its share " + eta_item +
                          "^2 <pz^2> of the second moments is beyond the largest number, " + num(DBL_MAX));
      continue;
    }
    const double floor = measure_margin * DBL_EPSILON * dispersive;
    if (!(std::isfinite(floor) && moment < floor)) continue;
    // Named: the item of the share set off its plausible range, where one
    // is (the dispersion, then the beta or alpha of the moment), else the
    // emittance.
    const bool gamma_moment = eta_item.starts_with("TWISS%ETAP");
    std::string named(item);
    double value = eps;
    if (std::abs(eta) > max_eta) {
      named = eta_item;
      value = eta;
    } else if (implausible_beta(beta)) {
      named = "TWISS%BETA" + plane;
      value = beta;
    } else if (gamma_moment && std::abs(alpha) > max_alpha) {
      named = "TWISS%ALPHA" + plane;
      value = alpha;
    }
    f.add(named, given(value) + ": the ensemble is matched to " + (named == eta_item ? "it" : eta_item + " = " + given(eta)) +
                     ", whose share " +
                     num(dispersive) + " of the second moments hides its betatron share " + std::string(item) +
                     " x " + opt + " = " + num(moment) + " in rounding when the emittance is measured: " +
                     (named == item ? std::string() : std::string(item) + " of ") + "at least " +
                     num(floor / moment * eps) + " is measured" + unmatched);
  }
}

// Whether a generated ensemble is matched to the Twiss functions of TWISS
// (more than one muon, TWISS_REF other than use_as_is, both betas given).
bool matched_to_twiss(const run_input_struct& in) {
  return in.create_new_distribution && in.nmuons != 1 && !contains(sim_utils::trim_blanks(in.twiss_ref), "use_as_is") &&
         in.twiss.betax > 0 && in.twiss.betay > 0;
}

// What keeps the computation finite, for a configuration as read and for
// every pass of a scan: momenta that stay positive and below the reference
// in the transverse planes, a vertical beta wherever a horizontal one is
// given, Twiss functions whose gamma is a number, a beam matched to them
// whose rms angle stays below 1 rad, pulse times that are not negative, and
// values that stay numbers in the units the program computes and writes
// them in.
void check_computable(fault_list& f, const run_input_struct& in, const run_shared_items& s) {
  for (const auto& [name, o] : {std::pair{"INITIAL_OFFSETS", &in.initial_offsets},
                                std::pair{"INITIAL_OFFSETS_REF", &in.initial_offsets_ref},
                                std::pair{"INFLECTOR_END_TARGET", &in.inflector_end_target}}) {
    for (const auto& [field, v] : {std::pair{"%PXMEAN", o->pxmean}, std::pair{"%PYMEAN", o->pymean}})
      if (std::isfinite(v) && !(std::abs(v) < 1))
        f.add(text(item_name{name, 0, field}),
              given(v) + ": a transverse momentum offset lies within (-1, 1) of the reference momentum");
    if (std::isfinite(o->pzmean) && !(o->pzmean > -1))
      f.add(text(item_name{name, 0, "%PZMEAN"}), given(o->pzmean) + ": a momentum offset of -1 or less leaves no momentum");
  }
  check_scaled(f, "INITIAL_OFFSETS%X_MEAN", in.initial_offsets.x_mean, mm_per_m, "to give it in mm, as the result files do");
  check_scaled(f, "INITIAL_OFFSETS%PZMEAN", in.initial_offsets.pzmean, percent, "to give it in %, as the result files do");
  // The paraxial coordinates hold no direction 1 rad or more off the axis.
  if (std::isfinite(in.inflector_angle) && !(std::abs(in.inflector_angle) < 1))
    f.add("INFLECTOR_ANGLE", given(in.inflector_angle) + ": an inflector tilt lies within (-1, 1) rad");

  // A zero vertical beta under a given horizontal one divides by zero when
  // the Twiss functions are carried back to the start of the line.
  const twiss_input_struct& tw = in.twiss;
  if (tw.betax != 0 && tw.betay == 0 && !in.use_lattice_twiss)
    f.add("TWISS%BETAY", "0: with TWISS%BETAX given, the vertical beta cannot be 0");
  if (tw.betax != 0 && !in.use_lattice_twiss) {
    const bool matched = matched_to_twiss(in);
    for (const auto& [plane, beta, alpha, eps] : {std::tuple{"X", tw.betax, tw.alphax, in.epsx},
                                                   std::tuple{"Y", tw.betay, tw.alphay, in.epsy}}) {
      if (!std::isfinite(beta) || !std::isfinite(alpha) || beta == 0) continue;
      const double gamma = (1 + alpha * alpha) / std::abs(beta);
      // An rms angle of 1 rad or more: most muons would move more across the
      // axis than along it.
      const bool too_wide = matched && std::isfinite(eps) && eps > 0 && !(eps * gamma < 1);
      if (std::isfinite(gamma) && !too_wide) continue;
      const std::string p(plane);
      const std::string gamma_text = "the Twiss gamma (1 + ALPHA" + p + "^2) / |BETA" + p + "|";
      // Named: the emittance where it alone is set off its plausible range
      // (of the factors of the angle), else the larger of the two factors
      // of gamma.
      const bool by_alpha = 1 + alpha * alpha > 1 / std::abs(beta);
      const bool by_eps = std::isfinite(gamma) && eps > max_emittance && !(std::abs(alpha) > max_alpha) &&
                          !implausible_beta(beta);
      const std::string item = by_eps ? "EPS" + p : (by_alpha ? "TWISS%ALPHA" : "TWISS%BETA") + p;
      const std::string value = given(by_eps ? eps : by_alpha ? alpha : beta) + ": ";
      if (!std::isfinite(gamma))
        f.add(item, value + gamma_text + " is beyond the largest number, " + num(DBL_MAX));
      else
        f.add(item, value + (by_eps ? "an ensemble of it matched to TWISS" : "the ensemble matched to it") +
                        " has the rms angle sqrt(EPS" + p + " " + gamma_text +
                        ") = " + num(std::sqrt(eps * gamma)) + " rad, and no beam moves 1 rad or more off its axis");
    }
  }

  const std::string_view in_ns = "to give it in ns, as the result files do";
  const std::string_view gradient = "to give a plate voltage's gradient 2 V / (5 cm)^2 in V/m^2";
  for (int k = 1; k <= 4; ++k) {
    const kicker_params_struct& kp = in.kicker_params;
    check_range(f, item_name{"KICKER_PARAMS%KICK_WIDTH", k}, kp.kick_width[k], 0, HUGE_VAL,
                "a pulse width cannot be negative");
    check_range(f, item_name{"KICKER_PARAMS%DTRISE", k}, kp.dtrise[k], 0, HUGE_VAL, "a rise time cannot be negative");
    check_range(f, item_name{"KICKER_PARAMS%DTFALL", k}, kp.dtfall[k], 0, HUGE_VAL, "a fall time cannot be negative");
    check_scaled(f, item_name{"KICKER_PARAMS%KICKER_FIELD", k}, kp.kicker_field[k], gauss_per_tesla,
                 "to give it in G, as the result files do");
    check_scaled(f, item_name{"KICKER_PARAMS%KICK_WIDTH", k}, kp.kick_width[k], ns_per_s, in_ns);
    check_scaled(f, item_name{"KICKER_PARAMS%DTRISE", k}, kp.dtrise[k], ns_per_s, in_ns);
    check_scaled(f, item_name{"KICKER_PARAMS%DTFALL", k}, kp.dtfall[k], ns_per_s, in_ns);
    check_scaled(f, item_name{"KICKER_TSTART", k}, s.kicker_tstart[k], ns_per_s, in_ns);
    const quad_params_struct& q = s.quad_params;
    check_scaled(f, item_name{"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX", k}, q.long_quad_field_index[k],
                 quad_gradient_per_volt, gradient);
    check_scaled(f, item_name{"QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX", k}, q.short_quad_field_index[k],
                 quad_gradient_per_volt, gradient);
    for_each_plate_index(q, k, [&f](const item_name& n, double v) {
      check_scaled(f, n, v, quad_plate_scale_factor, "to give its plate grid's scale");
    });
  }
  check_scaled(f, "INFLECTOR_FIELD", s.inflector_field, inflector_gauss, "to give the inflector's field in G");
  if (std::isfinite(s.inflector_width) && !(s.inflector_width > 0))
    f.add("INFLECTOR_WIDTH", given(s.inflector_width) + ": a width must be positive");
  if (std::isfinite(in.delta_b) && !(in.delta_b > -1))
    f.add("DELTA_B", given(in.delta_b) + ": the reference momentum times 1 + DELTA_B must stay positive");
}

// The items the checks above leave open: outside the range of the README's
// table a warning, as each computes.
void check_item_ranges(fault_list& f, const run_input_struct& in, const run_shared_items& s) {
  for (const auto& [name, o] : {std::pair{"INITIAL_OFFSETS", &in.initial_offsets},
                                std::pair{"INITIAL_OFFSETS_REF", &in.initial_offsets_ref},
                                std::pair{"INFLECTOR_END_TARGET", &in.inflector_end_target}}) {
    if (std::isfinite(o->tmean) && !(std::abs(o->tmean) < max_pulse))
      f.warn(text(item_name{name, 0, "%TMEAN"}), given(o->tmean) + ": a start time (and z) lies within (-1, 1) s (m)");
    if (std::isfinite(o->pzmean) && o->pzmean > -1 && !(o->pzmean < 1))
      f.warn(text(item_name{name, 0, "%PZMEAN"}), given(o->pzmean) + ": a momentum offset lies within (-1, 1)");
  }
  const twiss_input_struct& tw = in.twiss;
  warn_abs(f, "TWISS%ALPHAX", tw.alphax, max_alpha, "an alpha lies in [-1E+03, 1E+03]");
  warn_abs(f, "TWISS%ALPHAY", tw.alphay, max_alpha, "an alpha lies in [-1E+03, 1E+03]");
  warn_abs(f, "TWISS%ETAX", tw.etax, max_eta, "a dispersion lies in [-1E+03, 1E+03] m");
  warn_abs(f, "TWISS%ETAY", tw.etay, max_eta, "a dispersion lies in [-1E+03, 1E+03] m");
  warn_abs(f, "TWISS%ETAPX", tw.etapx, max_eta, "a dispersion slope lies in [-1E+03, 1E+03]");
  warn_abs(f, "TWISS%ETAPY", tw.etapy, max_eta, "a dispersion slope lies in [-1E+03, 1E+03]");
  warn_abs(f, "TWISS%PHIX", tw.phix, max_phase, "a phase advance lies in [-1E+03, 1E+03] rad");
  warn_abs(f, "TWISS%PHIY", tw.phiy, max_phase, "a phase advance lies in [-1E+03, 1E+03] rad");
  warn_range(f, "TWISS%GAMMAX", tw.gammax, 0, max_gamma, "a gamma lies in [0, 1E+06] 1/m");
  warn_range(f, "TWISS%GAMMAY", tw.gammay, 0, max_gamma, "a gamma lies in [0, 1E+06] 1/m");

  warn_abs(f, "INFLECTOR_FIELD", s.inflector_field, max_field,
            "the scale of the inflector's grid field lies in [-10, 10] (the grid's field_scale is minus it; "
            "the storage-ring example's 1.451299136 cancels its main field)");
  warn_range(f, "INFLECTOR_WIDTH", s.inflector_width, -HUGE_VAL, max_offset, "a half-width lies in (0, 1] m");

  for (int k = 1; k <= 4; ++k) {
    const kicker_params_struct& kp = in.kicker_params;
    warn_abs(f, item_name{"KICKER_PARAMS%KICKER_FIELD", k}, kp.kicker_field[k], max_field,
              "a peak field lies in [-10, 10] T");
    // Times a kicker is compared with: any of them computes.
    warn_range(f, item_name{"KICKER_PARAMS%KICK_WIDTH", k}, kp.kick_width[k], -HUGE_VAL, max_pulse, beyond_a_second);
    warn_range(f, item_name{"KICKER_PARAMS%DTRISE", k}, kp.dtrise[k], -HUGE_VAL, max_pulse, beyond_a_second);
    warn_range(f, item_name{"KICKER_PARAMS%DTFALL", k}, kp.dtfall[k], -HUGE_VAL, max_pulse, beyond_a_second);
    warn_range(f, item_name{"KICKER_TSTART", k}, s.kicker_tstart[k], -max_pulse, max_pulse, beyond_a_second);

    const quad_params_struct& q = s.quad_params;
    check_field_index(f, item_name{"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX", k}, q.long_quad_field_index[k]);
    check_field_index(f, item_name{"QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX", k}, q.short_quad_field_index[k]);
    for_each_plate_index(q, k, [&f](const item_name& n, double v) {
      warn_abs(f, n, v, max_index, "a plate index lies in [-10, 10] (0: not given)");
    });

    const rf_quad_struct& r = s.rf_quad[k];
    warn_abs(f, item_name{"RF_QUAD", k, "%FREQ_H"}, r.freq_h, max_rf_freq,
              "a frequency lies in [-1E+03, 1E+03] (multiples)");
    warn_abs(f, item_name{"RF_QUAD", k, "%FREQ_V"}, r.freq_v, max_rf_freq,
              "a frequency lies in [-1E+03, 1E+03] (multiples)");
    warn_abs(f, item_name{"RF_QUAD", k, "%AMP_H"}, r.amp_h, max_index, "a relative amplitude lies in [-10, 10]");
    warn_abs(f, item_name{"RF_QUAD", k, "%AMP_V"}, r.amp_v, max_index, "a relative amplitude lies in [-10, 10]");
    warn_abs(f, item_name{"RF_QUAD", k, "%PHI_H"}, r.phi_h, max_phase, "a phase lies in [-1E+03, 1E+03] rad");
    warn_abs(f, item_name{"RF_QUAD", k, "%PHI_V"}, r.phi_v, max_phase, "a phase lies in [-1E+03, 1E+03] rad");
  }
  for (const auto& [name, ff] :
       {std::pair{"FRINGE_FILE", &in.fringe_file}, std::pair{"INFLECTOR_FILE", &in.inflector_file}}) {
    check_grid_spacing(f, item_name{name, 0, "%GRID_SPACING"}, ff->grid_spacing, grid_is_read(*ff));
    warn_abs(f, item_name{name, 0, "%DGDX"}, ff->dgdx, max_gradient, "a field gradient lies in [-10, 10] T/cm");
  }
  warn_range(f, "TIME_BIN_WIDTH", in.time_bin_width, -HUGE_VAL, max_pulse, beyond_a_second);
  warn_abs(f, "INIT_QUAD_FOCUS", s.init_quad_focus, max_index, "a relative offset lies in [-10, 10]");
  warn_abs(f, "INIT_QUAD_STEER", s.init_quad_steer, max_index, "a relative offset lies in [-10, 10]");
  for (const auto& [name, t] : {std::pair{"QUAD_RAMP_START_TIME", s.quad_ramp_start_time},
                                std::pair{"QUAD_RAMP_END_TIME", s.quad_ramp_end_time}})
    warn_range(f, name, t, -max_pulse, max_pulse, beyond_a_second);
  warn_abs(f, "B_RADIAL", s.b_radial, max_field, "a radial field lies in [-10, 10] T");
  for (int k = 1; k <= 10; ++k)
    warn_abs(f, item_name{"KICK", k}, in.kick[static_cast<std::size_t>(k)], 1, "a steering kick lies in [-1, 1] rad");
  warn_range(f, "DELTA_B", in.delta_b, -HUGE_VAL, 1, "a relative field change lies in (-1, 1]");
}

// A Gaussian of rms `sigma` redrawn until within +-`cut`, at most
// max_rejected_draws times a value: refused when a value is expected to
// take so many draws that the cap may be reached by chance.
void check_cut(fault_list& f, std::string_view cut_item, std::string_view sigma_item, double cut, double sigma,
               std::string_view what) {
  if (!std::isfinite(cut) || !std::isfinite(sigma) || cut < 0 || sigma < 0) return;
  if (sigma == 0) return;  // every draw is 0, always kept
  const double keep = gauss_acceptance(cut / sigma);
  if (!(keep * max_rejected_draws >= min_kept_at_draw_cap))
    f.add(sigma_item, given(sigma) + ": a Gaussian of this rms cut at " + std::string(cut_item) + " = " + given(cut) +
                          " keeps " + num(keep) + " of its draws, so a value takes about " + num(1 / keep) +
                          " draws, more than the redraw allows (" + num(max_rejected_draws / min_kept_at_draw_cap) +
                          " on average, " + std::to_string(max_rejected_draws) + " at most) (" + std::string(what) +
                          ")");
}

void check_memory(fault_list& f, const run_input_struct& in, int n_inj, int n_ring) {
  const double avail = available_memory_bytes();
  const double muons = in.nmuons >= 1 ? muon_memory_bytes(in, n_inj, n_ring) : 0;
  // The arrival-time histogram, and a single muon's turn-by-turn samples.
  const double histogram =
      (in.nturns > 10 ? 8.0 * static_cast<double>(arrival_histogram_top(in.nturns) + 101) : 0) +
      (in.nmuons == 1 ? (in.nturns + 2.0) * (sizeof(double) + 5 * sizeof(std::complex<double>)) : 0);
  const long long top = in.time_bin_width > 0 && in.nturns >= 1 ? time_bin_top(in.nturns, in.time_bin_width) : 0;
  const double bins = top > 0 ? static_cast<double>(top + 1) * static_cast<double>(time_bin_bytes()) : 0;
  const std::string more = " bytes of memory, more than the " + num(avail) + " bytes this run may take";
  if (muons > avail) {
    f.add("NMUONS", num(static_cast<long long>(in.nmuons)) + " muons need about " + num(muons) + more);
  } else if (histogram > avail) {
    f.add("NTURNS", num(static_cast<long long>(in.nturns)) + " turns need turn-by-turn records of about " +
                        num(histogram) + more);
  } else if (bins > avail) {
    f.add("TIME_BIN_WIDTH", given(in.time_bin_width) + ": " + num(top + 1) + " time bins need about " + num(bins) +
                                more);
  } else if (muons + histogram + bins > avail) {
    f.add("NMUONS", num(static_cast<long long>(in.nmuons)) + " muons with " +
                        num(static_cast<long long>(in.nturns)) + " turns need about " +
                        num(muons + histogram + bins) + more);
  }
}

// The number of passes of a scan refused for making too many.
std::string scan_pass_count_text(const scan_plan& plan) {
  if (plan.exact) return std::to_string(static_cast<unsigned long long>(plan.count));
  return "about " + num(static_cast<double>(plan.count));
}

// The reals a configuration may hold: every real of the group table as read;
// in a scan pass, the items the pass sets (the others are as read).
using real_walk = std::function<void(fault_list&)>;

void check_configuration(fault_list& f, const run_input_struct& in, const run_shared_items& s,
                         const real_walk& walk_reals);

// One scan pass: the configuration as read with the pass's items set, put
// through every check of a configuration, and each quadrupole setting it
// scales keeping its kind. True when it adds faults.
struct scan_passes {
  scan_passes(const run_input_struct& in_, const run_shared_items& s_, const std::set<std::string>& typed, fault_list& f_)
      : in(in_), s(s_), typed_warnings(typed), f(f_), p(in_), ps(s_) {}
  const run_input_struct& in;
  const run_shared_items& s;
  const std::set<std::string>& typed_warnings;
  fault_list& f;
  run_input_struct p;
  run_shared_items ps;
  std::set<std::string> warned;
  bool check(int pass, double value);
};

bool scan_passes::check(int pass, double value) {
  set_scanned_items(p, ps, in, s, value);
  fault_list g;
  g.pass = pass;
  g.vparam_id = in.vparam_id;
  g.value = value;
  g.typed = &typed_warnings;
  g.warned = &warned;
  const vparam_entry& entry = vparam_of(in.vparam_id);
  // Values between two finite bounds are finite; their offsets from
  // VPARAM_MIN, which "fort.54" records, may not be.
  if (!std::isfinite(value)) {
    g.add(entry.items.empty() ? "VPARAM_MIN" : scan_item_name(entry.items.front(), entry.items.front().first),
          "the value VPARAM_MIN + " + std::to_string(pass - 1) + " x DELTA_VPARAM is not a number within " +
              num(DBL_MAX) + " in size");
  } else if (!std::isfinite(value - in.vparam_min)) {
    g.add("DELTA_VPARAM", "the offset " + std::to_string(pass - 1) + " x DELTA_VPARAM of the value " + given(value) +
                              " from VPARAM_MIN is beyond " + num(DBL_MAX) +
                              " in size, and \"fort.54\" records it: give a scan of a range within " + num(DBL_MAX));
  } else if (in.vparam_id <= n_vparam) {
    auto& r0 = const_cast<run_input_struct&>(in);  // read only, as set_scanned_items
    auto& t0 = const_cast<run_shared_items&>(s);
    for (const scan_item& item : entry.items) {
      for (int k = item.first; k <= item.last; ++k) {
        const double x = item.at(p, ps, k);
        if (!std::isfinite(x)) {
          g.add(scan_item_name(item, k), std::string(std::isnan(x) ? "NaN" : "an infinity") + " is no value");
          continue;
        }
        if (item.rule != scan_rule::scale_setting) continue;
        // A scaled setting keeps its kind; 0 is no field in either.
        const double x0 = item.at(r0, t0, k);
        const setting_kind k0 = kind_of_setting(x0), k1 = kind_of_setting(x);
        if (k0 != k1 && x != 0)
          g.add(scan_item_name(item, k), given(x) + ": scaled from " + given(x0) + ", " + std::string(kind_text(k0)) +
                                             ", it would be " + std::string(kind_text(k1)) +
                                             ": a scan scales a setting within its kind");
      }
    }
    if (g.lines.empty()) {
      const real_walk none = [](fault_list&) {};  // the items the pass sets are checked above
      check_configuration(g, p, ps, none);
    }
  }
  f.lines.insert(f.lines.end(), g.lines.begin(), g.lines.end());
  f.warnings.insert(f.warnings.end(), g.warnings.begin(), g.warnings.end());
  return !g.lines.empty();
}

// Every pass of a scan, before the first runs: the first pass with a fault
// is reported, and each warning the passes add, at its first pass.
void check_scan_passes(fault_list& f, const run_input_struct& in, const run_shared_items& s) {
  if (!in.loop || in.vparam_id < 1) return;  // nothing is set
  scan_passes passes{in, s, f.raw_warnings, f};
  const scan_plan plan = plan_scan(in);
  for (long long i = 0; i < plan.count; ++i)
    if (passes.check(static_cast<int>(i + 1), plan.value(i))) return;
}

bool report(const fault_list& f) {
  if (!f.warnings.empty()) sim_utils::out_io(sim_utils::s_warn, routine, std::span<const std::string>(f.warnings));
  if (f.lines.empty()) return true;
  sim_utils::out_io(sim_utils::s_fatal, routine, std::span<const std::string>(f.lines));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

void check_configuration(fault_list& f, const run_input_struct& in, const run_shared_items& shared,
                         const real_walk& walk_reals) {
  walk_reals(f);

  // Counts.
  if (in.nmuons < 0)
    f.add("NMUONS", num(static_cast<long long>(in.nmuons)) + ": the number of muons cannot be negative");
  const long long max_turns = (INT_MAX - 101 - 300) / 150;
  if (in.nturns < 0)
    f.add("NTURNS", num(static_cast<long long>(in.nturns)) + ": the number of turns cannot be negative");
  else if (in.nturns > max_turns)
    f.add("NTURNS", num(static_cast<long long>(in.nturns)) + ": more than the " + num(max_turns) +
                        " turns the arrival-time histogram (150 bins a turn) can count");
  if (in.vparam_cbo_turns < 1)
    f.add("VPARAM_CBO_TURNS",
          num(static_cast<long long>(in.vparam_cbo_turns)) + ": the extremes need at least 1 final turn");
  if (in.time_bin_width > 0 && in.nturns >= 1 && time_bin_top(in.nturns, in.time_bin_width) < 0)
    f.add("TIME_BIN_WIDTH", given(in.time_bin_width) + ": bins this narrow over " +
                                num(static_cast<long long>(in.nturns)) + " turns are more than an int counts");
  if (f.lines.empty()) check_memory(f, in, 0, 0);

  // The ensemble.
  const std::string tdistr = sim_utils::upcase(sim_utils::trim_blanks(in.tdistr));
  if (!known_tdistr(tdistr))
    f.add("TDISTR", in_quotes(sim_utils::trim_blanks(in.tdistr)) +
                        ": not a time distribution (FLAT, GAUS, K317, K604, K604-P1 to K604-P10)");
  check_range(f, "TLENGTH", in.tlength, 0, HUGE_VAL, "a pulse length cannot be negative");
  check_range(f, "TSIGMA", in.tsigma, 0, HUGE_VAL, "an rms pulse length cannot be negative");
  warn_range(f, "TLENGTH", in.tlength, -HUGE_VAL, max_pulse, beyond_a_second);
  warn_range(f, "TSIGMA", in.tsigma, -HUGE_VAL, max_pulse, beyond_a_second);
  check_scaled(f, "TLENGTH", in.tlength, ns_per_s, "to give it in ns, as the result files do");
  check_scaled(f, "TSIGMA", in.tsigma, ns_per_s, "to give it in ns, as the result files do");
  if (tdistr == "GAUS") {
    if (in.tlength == 0 && in.tsigma > 0)
      f.add("TLENGTH", "0: TDISTR = GAUS keeps only times within +-TLENGTH/2, and TSIGMA is not 0");
    else
      check_cut(f, "TLENGTH/2", "TSIGMA", 0.5 * in.tlength, in.tsigma, "TDISTR = GAUS");
  }

  const std::string pzdistr(sim_utils::trim_blanks(in.pzdistr));
  const bool pz_gauss = pzdistr == "gaus" || pzdistr == "Gaus" || pzdistr == "GAUS";
  if (!pz_gauss && !pzdistr.empty() && pzdistr != "flat" && pzdistr != "Flat" && pzdistr != "FLAT")
    f.add("PZDISTR", in_quotes(pzdistr) + ": not a momentum distribution (gaus, flat)");
  check_range(f, "PZSIGMA", in.pzsigma, 0, HUGE_VAL, "an rms momentum spread cannot be negative");
  warn_range(f, "PZSIGMA", in.pzsigma, -HUGE_VAL, 1, "an rms momentum spread is at most 1");
  if (pz_gauss) {
    // A cut beyond 1 keeps draws of pz -1 or less: no momentum.
    check_range(f, "PZ", in.pz, 0, 1, "the cut |pz| <= PZ of a Gaussian PZDISTR lies in [0, 1]");
    if (in.create_new_distribution) {
      if (in.pz == 0 && in.pzsigma > 0)
        f.add("PZ", "0: a Gaussian PZDISTR keeps only |pz| <= PZ, and PZSIGMA is not 0");
      else
        check_cut(f, "PZ", "PZSIGMA", in.pz, in.pzsigma, "Gaussian PZDISTR");
    }
  } else {
    check_range(f, "PZ", in.pz, 0, 2, "the full width of a flat PZDISTR lies in [0, 2]");
  }

  const std::string epsdistr(sim_utils::trim_blanks(in.epsdistr));
  if (!epsdistr.empty() && epsdistr != "gaus" && epsdistr != "flat" && epsdistr != "round" && epsdistr != "none")
    f.add("EPSDISTR", in_quotes(epsdistr) + ": not a transverse distribution (gaus, flat, round, none)");
  // "round" takes the emittances as the semi-axes (m) of its ellipse.
  const bool round = epsdistr == "round";
  const double eps_max = !in.create_new_distribution ? 1 : round ? max_semi_axis : max_emittance;
  const std::string eps_range = round ? "a semi-axis of EPSDISTR = round lies in [0, 1] m"
                                      : in.create_new_distribution ? "an emittance lies in [0, 1E-3] m rad"
                                                                   : "an emittance lies in [0, 1] m rad";
  check_range(f, "EPSX", in.epsx, 0, HUGE_VAL, eps_range);
  check_range(f, "EPSY", in.epsy, 0, HUGE_VAL, eps_range);
  warn_range(f, "EPSX", in.epsx, -HUGE_VAL, eps_max, eps_range);
  warn_range(f, "EPSY", in.epsy, -HUGE_VAL, eps_max, eps_range);

  // A generated ensemble that is matched to the Twiss functions (every
  // TWISS_REF but use_as_is, more than one muon) needs a spread in both planes.
  if (in.create_new_distribution && in.nmuons != 1 && !contains(sim_utils::trim_blanks(in.twiss_ref), "use_as_is")) {
    if (epsdistr != "gaus" && epsdistr != "flat")
      f.add("EPSDISTR", in_quotes(epsdistr) + ": gives the ensemble no emittance to match to the Twiss functions: "
                                              "use gaus or flat, or TWISS_REF = use_as_is");
    for (const auto& [item, eps] : {std::pair{"EPSX", in.epsx}, std::pair{"EPSY", in.epsy}}) {
      if (eps == 0)
        f.add(item, "0: the ensemble is matched to the Twiss functions, which needs an emittance in both planes "
                    "(TWISS_REF = use_as_is takes the ensemble as it is)");
      else if (eps > 0) check_measurable_emittance(f, in, item, eps);
    }
  }
  // The beam parameters of an ensemble of more than one muon are measured
  // from its covariance about the mean, the momentum's share taken out: n
  // muons span at most n - 1 of the directions (x, x', pz), so with a
  // momentum spread 3 muons leave no emittance, without one 2 do. (The
  // matching's moments about 0 need one muon less.) A file's momenta are
  // not known before it is read: 2 muons span no plane whatever they hold.
  if (in.nmuons >= 2) {
    const bool spread = pz_gauss ? in.pzsigma != 0 && in.pz > 0 : in.pz != 0;
    const bool generated = in.create_new_distribution;
    const int least = generated && spread ? 4 : 3;
    if (in.nmuons < least)
      f.add("NMUONS", num(static_cast<long long>(in.nmuons)) +
                          ": the emittances and Twiss functions of the ensemble are measured from the covariance of "
                          "its muons about their mean" +
                          (!generated ? std::string(" (4 muons at least when their momenta spread)")
                           : spread   ? std::string(", with the momentum spread (PZ, PZSIGMA) taken out")
                                      : std::string()) +
                          ": that needs at least " + std::to_string(least) + " muons (or NMUONS = 1)");
  }
  // Without a file the ensemble read is every muon on the reference
  // trajectory, which has no emittance to match to TWISS.
  const std::string muon_file(sim_utils::trim_blanks(in.muon_file));
  if (!in.create_new_distribution && in.nmuons > 1 && names_no_file(muon_file) &&
      !contains(sim_utils::trim_blanks(in.twiss_ref), "use_as_is") && in.twiss.betax > 0 && in.twiss.betay > 0)
    f.add("MUON_FILE", in_quotes(muon_file) + ": CREATE_NEW_DISTRIBUTION = F takes the ensemble from MUON_FILE, which "
                                              "names no file, so every muon would start on the reference trajectory, "
                                              "with no emittance to match to the Twiss functions of TWISS: name the "
                                              "file, or set CREATE_NEW_DISTRIBUTION = T (or TWISS_REF = use_as_is)");

  // Offsets from the reference orbit: within the widest aperture of the
  // tracking (1 m).
  for (const auto& [name, o] : {std::pair{"INITIAL_OFFSETS", &in.initial_offsets},
                                std::pair{"INITIAL_OFFSETS_REF", &in.initial_offsets_ref},
                                std::pair{"INFLECTOR_END_TARGET", &in.inflector_end_target}}) {
    for (const auto& [field, v] : {std::pair{"%X_MEAN", o->x_mean}, std::pair{"%Y_MEAN", o->y_mean}})
      if (std::isfinite(v) && !(std::abs(v) < max_offset))
        f.warn(text(item_name{name, 0, field}),
              given(v) + ": an offset lies within 1 m of the reference orbit (the widest aperture)");
  }

  // Twiss functions: BETAX 0 takes them from the lattice.
  check_beta(f, "TWISS%BETAX", in.twiss.betax, ", or is 0 (from the lattice)");
  check_beta(f, "TWISS%BETAY", in.twiss.betay, "");
  if (in.nmuons != 1) {
    const std::string ref(sim_utils::trim_blanks(in.twiss_ref));
    if (!contains(ref, "use_as_is") && !contains(ref, "end") && !contains(ref, "center"))
      f.add("TWISS_REF", in_quotes(ref) + ": the reference point must contain use_as_is, end or center");
  }
  check_computable(f, in, shared);
  check_item_ranges(f, in, shared);
}

}  // namespace

double available_memory_bytes() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGESIZE);
  double avail = pages > 0 && page > 0 ? static_cast<double>(pages) * static_cast<double>(page) : 1e300;
  for (const int limit : {RLIMIT_AS, RLIMIT_DATA}) {
    rlimit r{};
    if (getrlimit(limit, &r) == 0 && r.rlim_cur != RLIM_INFINITY)
      avail = std::min(avail, static_cast<double>(r.rlim_cur));
  }
  return avail;
}

double muon_memory_bytes(const run_input_struct& in, int n_inj, int n_ring) {
  const double per_muon = 2.0 * sizeof(muon_struct) + sizeof(kesp::coord_struct) +
                          (n_inj + 1.0) * sizeof(muon_struct) +
                          (in.save_element_by_element_info ? (n_ring + 1.0) * sizeof(muon_ele_struct) : 0.0);
  return (in.nmuons + 1.0) * per_muon;
}

bool validate_input_dat(const run_input_struct& in) {
  fault_list f;
  run_input_struct copy = in;
  run_shared_items shared = current_shared_items();
  // The scan.
  if (in.loop && std::isfinite(in.delta_vparam) && in.delta_vparam <= 0)
    f.add("DELTA_VPARAM",
          given(in.delta_vparam) + ": must be greater than 0 when LOOP is set (the scan would never end)");
  if (in.loop && in.vparam_id >= 1 && in.delta_vparam > 0)
    if (const scan_plan plan = plan_scan(in); !(plan.count <= max_scan_passes))
      f.add("DELTA_VPARAM", given(in.delta_vparam) + ": from VPARAM_MIN to VPARAM_MAX the scan would make " +
                                scan_pass_count_text(plan) + " passes, more than " + std::to_string(max_scan_passes));

  if (f.lines.empty()) {
    check_configuration(f, in, shared, [&copy, &shared](fault_list& g) {
      for (const auto& item : input_group(copy, shared).items) check_reals(item, "", g);
    });
  }
  if (f.lines.empty()) check_scan_passes(f, in, shared);
  return report(f);
}

bool check_muon_memory(const run_input_struct& in, int n_inj, int n_ring) {
  fault_list f;
  check_memory(f, in, n_inj, n_ring);
  if (!f.lines.empty())
    f.lines.back() += " (" + std::to_string(n_inj) + " injection-line and " + std::to_string(n_ring) +
                      " ring elements)";
  return report(f);
}

bool check_scan_pass(const run_input_struct& in, int pass, double value) {
  fault_list f;
  const run_shared_items s = current_shared_items();
  const std::set<std::string> none;
  scan_passes{in, s, none, f}.check(pass, value);
  return report(f);
}

}  // namespace q5
