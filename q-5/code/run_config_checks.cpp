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
#include <complex>
#include <functional>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <tuple>
#include <variant>
#include <vector>

#include "q-5/code/bounded_draws.hpp"
#include "q-5/code/moments.hpp"
#include "q-5/code/quad_setup.hpp"
#include "q-5/code/run_config.hpp"
#include "q-5/code/run_config_checks.hpp"
#include "q-5/code/run_driver.hpp"
#include "record_io/format.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace q5 {

namespace {

constexpr std::string_view routine = "validate_input_dat";

// Bounds beyond which an item describes no beam the program can make.
// Generated angles are emittance / 1 mm: at most 1 rad within the paraxial
// coordinates.
constexpr double max_emittance = 1e-3;  // m rad
constexpr double max_semi_axis = 1;     // m
constexpr double max_offset = 1;        // m, the tracking's widest aperture
constexpr double min_beta = 1e-6;       // m: no beam is focused below 1 um
constexpr double max_beta = 1e6;        // m
constexpr double max_pulse = 1;         // s; muons live 2.2 us at rest
constexpr std::string_view beyond_a_second =
    "a time beyond 1 s in size, longer than any muon lives (2.2 us at rest): taken as given";
// Passes of a parameter scan, and how far a refused scan is counted pass by
// pass (beyond, its count is the quotient of range and step).
constexpr long long max_scan_passes = 1000000;
constexpr long long max_counted_passes = 10000000;
// Below this an ensemble's emittance, measured from moments of order its
// square, underflows.
const double min_measurable_emittance = std::sqrt(DBL_MIN);
// Further bounds of the README's table of items: generous, yet far below
// what overflows the optics or loses every muon by arithmetic alone.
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

std::string upper(std::string_view s) {
  std::string u(s);
  for (char& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return u;
}

std::string trimmed(std::string_view s) {
  const std::size_t b = s.find_first_not_of(' ');
  if (b == std::string_view::npos) return {};
  return std::string(s.substr(b, s.find_last_not_of(' ') - b + 1));
}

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

// A number as the messages show it.
std::string num(double x) { return trimmed(record_io::format_line("(es10.3)", {x})); }
std::string num(long long x) { return std::to_string(x); }

// Share of standard-normal draws within |g| <= c.
double gauss_acceptance(double c) { return std::erf(c / std::sqrt(2.0)); }

// Collects the faults and warnings of one configuration. While scan pass
// `pass` (1 for the first; 0: none) is checked a fault names the scan item
// that gives the pass's value and the pass before the item at fault.
struct fault_list {
  std::vector<std::string> lines;
  std::vector<std::string> warnings;
  int pass = 0;
  int vparam_id = 0;
  double value = 0;
  void add(std::string_view item, const std::string& what) {
    if (pass == 0) {
      lines.push_back(input_item_where(item) + what);
      return;
    }
    lines.push_back(input_item_where(pass == 1 ? "VPARAM_MIN" : "VPARAM_MAX") + "scan pass " + std::to_string(pass) +
                    " (VPARAM_ID = " + std::to_string(vparam_id) + ", value " + num(value) + "): " +
                    std::string(item) + ": " + what);
  }
  void warn(std::string_view item, const std::string& what) { warnings.push_back(input_item_where(item) + what); }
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
  if (t.rfind("K604-P", 0) != 0) return false;
  const std::string digits = t.substr(6);
  if (digits.empty() || digits.size() > 2) return false;
  for (const char c : digits)
    if (std::isdigit(static_cast<unsigned char>(c)) == 0) return false;
  const int type = std::stoi(digits);
  return type >= 1 && type <= 10;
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
  if (v < lo || v > hi) f.add(text(item), num(v) + ": " + std::string(what));
}

// |v| <= bound.
void check_abs(fault_list& f, std::string_view item, double v, double bound, std::string_view what) {
  check_range(f, item, v, -bound, bound, what);
}

// A plausibility bound: outside it the run goes on with a warning.
void warn_range(fault_list& f, std::string_view item, double v, double lo, double hi, std::string_view what) {
  if (std::isfinite(v) && (v < lo || v > hi)) f.warn(item, num(v) + ": " + std::string(what));
}

// v times `factor` (the unit the program computes or writes it in) must be a
// number.
template <class Name>
void check_scaled(fault_list& f, const Name& item, double v, double factor, std::string_view unit) {
  if (std::isfinite(v) && !std::isfinite(v * factor))
    f.add(text(item), num(v) + ": beyond the largest number, " + num(DBL_MAX) + ", once multiplied by " + num(factor) +
                    " " + std::string(unit));
}

// A quadrupole field index: -99 (not given; for a short section anything
// below, which takes the long one's), a strength within +-10, or, above 100
// in size, the plate voltage in V.
void check_field_index(fault_list& f, const std::string& item, double v, bool short_section) {
  if (!std::isfinite(v) || v == quad_index_not_set || (short_section && v < quad_index_not_set)) return;
  const double a = std::abs(v);
  if (a <= max_index || (a > min_plate_voltage && a <= max_plate_voltage)) return;
  f.add(item, num(v) + ": a field index lies in [-10, 10]; above 100 in size it is the plate voltage in V, "
                       "at most 1E+06 V; -99: not given");
}

// Whether the grid of a field file is read: a file is named, not "none"
// (never looked up), and the layout is not the uniform model (4).
bool grid_is_read(const field_file_struct& ff) {
  const std::string name = trimmed(ff.name);
  return !name.empty() && !contains(name, "none") && ff.type != 4;
}

// A field grid's spacing h in cm: n = trunc(1/h) points a cm place the
// points, h is what the derivatives divide by. 0: not given (a grid file
// that is read then is refused by its reader).
void check_grid_spacing(fault_list& f, const std::string& item, double h, bool read) {
  if (!std::isfinite(h) || h == 0) return;
  if (!(h > 0 && h <= 1) || !(1 / h < INT_MAX)) {
    f.add(item, num(h) + ": the grid points lie 1/trunc(1/h) cm apart, so a spacing h lies in (0, 1] cm with 1/h "
                         "below " + std::to_string(INT_MAX) + " (0: not given)");
    return;
  }
  const double n = std::trunc(1 / h);
  if (read && 1 / n != h)
    f.warn(item, num(h) + ": the grid points lie 1/" + num(static_cast<long long>(n)) +
                     " cm apart, while the derivatives divide by the spacing: they are off by " +
                     num(100 * std::abs(1 / (n * h) - 1)) + " % (a spacing of 1/n cm, 1, 0.5, 0.25, 0.2, 0.1, ..., "
                     "places the points at it)");
}

// A beta function: 0 where it has a meaning (`zero_means`), else at least
// 1 um and at most 1E+06 m in size (a negative one is taken by its size).
void check_beta(fault_list& f, std::string_view item, double beta, std::string_view zero_means) {
  if (!std::isfinite(beta) || beta == 0) return;
  const double a = std::abs(beta);
  if (a < min_beta || a > max_beta)
    f.add(item, num(beta) + ": a beta lies in [1E-06, 1E+06] m in size (a negative one is taken by its size)" +
                    std::string(zero_means));
}

// Whether a generated ensemble is matched to the Twiss functions of TWISS
// (more than one muon, TWISS_REF other than use_as_is, both betas given).
bool matched_to_twiss(const run_input_struct& in) {
  return in.create_new_distribution && in.nmuons != 1 && !contains(trimmed(in.twiss_ref), "use_as_is") &&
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
              num(v) + ": a transverse momentum offset lies within (-1, 1) of the reference momentum");
    if (std::isfinite(o->pzmean) && !(o->pzmean > -1))
      f.add(text(item_name{name, 0, "%PZMEAN"}), num(o->pzmean) + ": a momentum offset of -1 or less leaves no momentum");
  }
  check_scaled(f, "INITIAL_OFFSETS%X_MEAN", in.initial_offsets.x_mean, mm_per_m, "to give it in mm, as the result files do");
  check_scaled(f, "INITIAL_OFFSETS%PZMEAN", in.initial_offsets.pzmean, percent, "to give it in %, as the result files do");
  // The paraxial coordinates hold no direction 1 rad or more off the axis.
  if (std::isfinite(in.inflector_angle) && !(std::abs(in.inflector_angle) < 1))
    f.add("INFLECTOR_ANGLE", num(in.inflector_angle) + ": an inflector tilt lies within (-1, 1) rad");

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
      // Named: the larger of the two factors of gamma.
      const bool by_alpha = 1 + alpha * alpha > 1 / std::abs(beta);
      const std::string item = (by_alpha ? "TWISS%ALPHA" : "TWISS%BETA") + p;
      const std::string value = num(by_alpha ? alpha : beta) + ": ";
      if (!std::isfinite(gamma))
        f.add(item, value + gamma_text + " is beyond the largest number, " + num(DBL_MAX));
      else
        f.add(item, value + "the ensemble matched to it has the rms angle sqrt(EPS" + p + " " + gamma_text +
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
    f.add("INFLECTOR_WIDTH", num(s.inflector_width) + ": a width must be positive");
  if (std::isfinite(in.delta_b) && !(in.delta_b > -1))
    f.add("DELTA_B", num(in.delta_b) + ": the reference momentum times 1 + DELTA_B must stay positive");
}

// The items the checks above leave open, each to the range of the README's
// table.
void check_item_ranges(fault_list& f, const run_input_struct& in, const run_shared_items& s) {
  for (const auto& [name, o] : {std::pair{"INITIAL_OFFSETS", &in.initial_offsets},
                                std::pair{"INITIAL_OFFSETS_REF", &in.initial_offsets_ref},
                                std::pair{"INFLECTOR_END_TARGET", &in.inflector_end_target}}) {
    const std::string n(name);
    if (std::isfinite(o->tmean) && !(std::abs(o->tmean) < max_pulse))
      f.add(n + "%TMEAN", num(o->tmean) + ": a start time (and z) lies within (-1, 1) s (m)");
    if (std::isfinite(o->pzmean) && o->pzmean > -1 && !(o->pzmean < 1))
      f.add(n + "%PZMEAN", num(o->pzmean) + ": a momentum offset lies within (-1, 1)");
  }
  const twiss_input_struct& tw = in.twiss;
  check_abs(f, "TWISS%ALPHAX", tw.alphax, max_alpha, "an alpha lies in [-1E+03, 1E+03]");
  check_abs(f, "TWISS%ALPHAY", tw.alphay, max_alpha, "an alpha lies in [-1E+03, 1E+03]");
  check_abs(f, "TWISS%ETAX", tw.etax, max_eta, "a dispersion lies in [-1E+03, 1E+03] m");
  check_abs(f, "TWISS%ETAY", tw.etay, max_eta, "a dispersion lies in [-1E+03, 1E+03] m");
  check_abs(f, "TWISS%ETAPX", tw.etapx, max_eta, "a dispersion slope lies in [-1E+03, 1E+03]");
  check_abs(f, "TWISS%ETAPY", tw.etapy, max_eta, "a dispersion slope lies in [-1E+03, 1E+03]");
  check_abs(f, "TWISS%PHIX", tw.phix, max_phase, "a phase advance lies in [-1E+03, 1E+03] rad");
  check_abs(f, "TWISS%PHIY", tw.phiy, max_phase, "a phase advance lies in [-1E+03, 1E+03] rad");
  check_range(f, "TWISS%GAMMAX", tw.gammax, 0, max_gamma, "a gamma lies in [0, 1E+06] 1/m");
  check_range(f, "TWISS%GAMMAY", tw.gammay, 0, max_gamma, "a gamma lies in [0, 1E+06] 1/m");

  check_abs(f, "INFLECTOR_FIELD", s.inflector_field, max_field,
            "the scale of the inflector's grid field lies in [-10, 10] (the grid's field_scale is minus it; "
            "1.4513 cancels the magic field)");
  check_range(f, "INFLECTOR_WIDTH", s.inflector_width, -HUGE_VAL, max_offset, "a half-width lies in (0, 1] m");

  for (int k = 1; k <= 4; ++k) {
    const std::string i = index_text(k);
    const kicker_params_struct& kp = in.kicker_params;
    check_abs(f, "KICKER_PARAMS%KICKER_FIELD" + i, kp.kicker_field[k], max_field, "a peak field lies in [-10, 10] T");
    // Times a kicker is compared with: any of them computes.
    warn_range(f, "KICKER_PARAMS%KICK_WIDTH" + i, kp.kick_width[k], -HUGE_VAL, max_pulse, beyond_a_second);
    warn_range(f, "KICKER_PARAMS%DTRISE" + i, kp.dtrise[k], -HUGE_VAL, max_pulse, beyond_a_second);
    warn_range(f, "KICKER_PARAMS%DTFALL" + i, kp.dtfall[k], -HUGE_VAL, max_pulse, beyond_a_second);
    warn_range(f, "KICKER_TSTART" + i, s.kicker_tstart[k], -max_pulse, max_pulse, beyond_a_second);

    const quad_params_struct& q = s.quad_params;
    check_field_index(f, "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX" + i, q.long_quad_field_index[k], false);
    check_field_index(f, "QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX" + i, q.short_quad_field_index[k], true);
    for_each_plate_index(q, k, [&f](const item_name& n, double v) {
      check_abs(f, text(n), v, max_index, "a plate index lies in [-10, 10] (0: not given)");
    });

    const rf_quad_struct& r = s.rf_quad[k];
    const std::string rq = "RF_QUAD" + i;
    check_abs(f, rq + "%FREQ_H", r.freq_h, max_rf_freq, "a frequency lies in [-1E+03, 1E+03] (multiples)");
    check_abs(f, rq + "%FREQ_V", r.freq_v, max_rf_freq, "a frequency lies in [-1E+03, 1E+03] (multiples)");
    check_abs(f, rq + "%AMP_H", r.amp_h, max_index, "a relative amplitude lies in [-10, 10]");
    check_abs(f, rq + "%AMP_V", r.amp_v, max_index, "a relative amplitude lies in [-10, 10]");
    check_abs(f, rq + "%PHI_H", r.phi_h, max_phase, "a phase lies in [-1E+03, 1E+03] rad");
    check_abs(f, rq + "%PHI_V", r.phi_v, max_phase, "a phase lies in [-1E+03, 1E+03] rad");
  }
  for (const auto& [name, ff] :
       {std::pair{"FRINGE_FILE", &in.fringe_file}, std::pair{"INFLECTOR_FILE", &in.inflector_file}}) {
    const std::string n(name);
    check_grid_spacing(f, n + "%GRID_SPACING", ff->grid_spacing, grid_is_read(*ff));
    check_abs(f, n + "%DGDX", ff->dgdx, max_gradient, "a field gradient lies in [-10, 10] T/cm");
  }
  warn_range(f, "TIME_BIN_WIDTH", in.time_bin_width, -HUGE_VAL, max_pulse, beyond_a_second);
  check_abs(f, "INIT_QUAD_FOCUS", s.init_quad_focus, max_index, "a relative offset lies in [-10, 10]");
  check_abs(f, "INIT_QUAD_STEER", s.init_quad_steer, max_index, "a relative offset lies in [-10, 10]");
  for (const auto& [name, t] : {std::pair{"QUAD_RAMP_START_TIME", s.quad_ramp_start_time},
                                std::pair{"QUAD_RAMP_END_TIME", s.quad_ramp_end_time}})
    warn_range(f, name, t, -max_pulse, max_pulse, beyond_a_second);
  check_abs(f, "B_RADIAL", s.b_radial, max_field, "a radial field lies in [-10, 10] T");
  for (int k = 1; k <= 10; ++k)
    check_abs(f, "KICK" + index_text(k), in.kick[static_cast<std::size_t>(k)], 1, "a steering kick lies in [-1, 1] rad");
  check_range(f, "DELTA_B", in.delta_b, -HUGE_VAL, 1, "a relative field change lies in (-1, 1]");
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
    f.add(sigma_item, num(sigma) + ": a Gaussian of this rms cut at " + std::string(cut_item) + " = " + num(cut) +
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
    f.add("TIME_BIN_WIDTH", num(in.time_bin_width) + ": " + num(top + 1) + " time bins need about " + num(bins) +
                                more);
  } else if (muons + histogram + bins > avail) {
    f.add("NMUONS", num(static_cast<long long>(in.nmuons)) + " muons with " +
                        num(static_cast<long long>(in.nturns)) + " turns need about " +
                        num(muons + histogram + bins) + more);
  }
}

const std::function<void(double)> no_visit = [](double) {};

// The number of passes of a scan refused for making too many: counted pass by
// pass up to max_counted_passes, beyond that range / step + 1.
std::string scan_pass_count_text(const run_input_struct& in) {
  const long long n = visit_scan_offsets(in, max_counted_passes, no_visit);
  if (n <= max_counted_passes) return std::to_string(n);
  double q = (in.vparam_max - in.vparam_min) / in.delta_vparam;
  if (std::isinf(q)) q = (in.vparam_max / 2 - in.vparam_min / 2) / (in.delta_vparam / 2);
  return q < 9e15 ? std::to_string(static_cast<long long>(q) + 1) : "about " + num(q);
}

// One real a scan pass sets.
struct scanned_item {
  item_name name;
  double value;
};

// The items a scan pass sets (set_scanned_items), with their values in `p`, `ps`.
std::vector<scanned_item> scanned_items(const run_input_struct& p, const run_shared_items& ps) {
  std::vector<scanned_item> v;
  const kicker_params_struct& kp = p.kicker_params;
  auto one = [&v](const char* name, double x) { v.push_back({{name}, x}); };
  auto each = [&v](const char* name, const std::array<double, 5>& a, int n) {
    for (int k = 1; k <= n; ++k) v.push_back({{name, k}, a[static_cast<std::size_t>(k)]});
  };
  switch (p.vparam_id) {
    case 1: one("TWISS%BETAX", p.twiss.betax); break;
    case 2: one("TWISS%BETAY", p.twiss.betay); break;
    case 3: one("TWISS%ETAX", p.twiss.etax); break;
    case 4: each("KICKER_PARAMS%KICKER_FIELD", kp.kicker_field, 4); break;
    case 5: each("KICKER_PARAMS%KICK_WIDTH", kp.kick_width, 4); break;
    case 6: one("INITIAL_OFFSETS%X_MEAN", p.initial_offsets.x_mean); break;
    case 7: one("INITIAL_OFFSETS%PXMEAN", p.initial_offsets.pxmean); break;
    case 8: each("KICKER_PARAMS%DTRISE", kp.dtrise, 4); break;
    case 9: each("KICKER_PARAMS%DTFALL", kp.dtfall, 4); break;
    case 10: one("INFLECTOR_FIELD", ps.inflector_field); break;
    case 11: one("INITIAL_OFFSETS%PZMEAN", p.initial_offsets.pzmean); break;
    case 12: one("TWISS%ETAPX", p.twiss.etapx); break;
    case 13: one("TWISS%ALPHAX", p.twiss.alphax); break;
    case 14: each("KICKER_TSTART", ps.kicker_tstart, 3); break;
    case 15: one("KICKER_PARAMS%KICKER_FIELD(1)", kp.kicker_field[1]); break;
    case 16: one("KICKER_PARAMS%KICKER_FIELD(2)", kp.kicker_field[2]); break;
    case 17: one("KICKER_PARAMS%KICKER_FIELD(3)", kp.kicker_field[3]); break;
    case 18: {
      const quad_params_struct& q = ps.quad_params;
      each("QUAD_PARAMS%LONG_QUAD_FIELD_INDEX", q.long_quad_field_index, 4);
      each("QUAD_PARAMS%SHORT_QUAD_FIELD_INDEX", q.short_quad_field_index, 4);
      for (int k = 1; k <= 4; ++k)
        for_each_plate_index(q, k, [&v](const item_name& n, double x) { v.push_back({n, x}); });
      break;
    }
    case 19: one("INFLECTOR_ANGLE", p.inflector_angle); break;
    default: break;
  }
  return v;
}

// The passes of a scan of the configuration `in`, `s` as read: a pass is it
// with the scanned items set (each pass sets all of them, so one copy serves
// every pass).
struct scan_passes {
  const run_input_struct& in;
  const run_shared_items& s;
  run_input_struct p = in;
  run_shared_items ps = s;
  // Pass `pass` with the value `value` through the checks that keep the
  // computation finite. True when it adds faults.
  bool check(fault_list& f, int pass, double value);
};

bool scan_passes::check(fault_list& f, int pass, double value) {
  set_scanned_items(p, ps, in.kicker_params, s.quad_params, value);
  fault_list g;
  g.pass = pass;
  g.vparam_id = in.vparam_id;
  g.value = value;
  const auto items = scanned_items(p, ps);
  if (!std::isfinite(value)) {
    g.add(items.empty() ? "VPARAM_MIN" : text(items.front().name),
          "the value VPARAM_MIN + " + std::to_string(pass - 1) + " x DELTA_VPARAM is not a number within " +
              num(DBL_MAX) + " in size");
  } else {
    for (const scanned_item& x : items)
      if (!std::isfinite(x.value))
        g.add(text(x.name), std::string(std::isnan(x.value) ? "NaN" : "an infinity") + " is no value");
    check_computable(g, p, ps);
  }
  f.lines.insert(f.lines.end(), g.lines.begin(), g.lines.end());
  return !g.lines.empty();
}

// Every pass of a scan, before the first runs: the first pass with a fault
// is reported.
void check_scan_passes(fault_list& f, const run_input_struct& in, const run_shared_items& s) {
  if (!in.loop || in.vparam_id < 1 || in.vparam_id > n_vparam) return;  // nothing is set
  scan_passes passes{in, s};
  int pass = 0;
  bool faulty = false;
  visit_scan_offsets(in, max_scan_passes, [&](double d) {
    if (!faulty) faulty = passes.check(f, ++pass, in.vparam_min + d);
  });
}

bool report(const fault_list& f) {
  if (!f.warnings.empty()) sim_utils::out_io(sim_utils::s_warn, routine, std::span<const std::string>(f.warnings));
  if (f.lines.empty()) return true;
  sim_utils::out_io(sim_utils::s_fatal, routine, std::span<const std::string>(f.lines));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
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

std::string input_item_where(std::string_view item) {
  const std::string shown = last_input_file.string();
  std::ifstream file(last_input_file, std::ios::binary);
  std::stringstream text;
  text << file.rdbuf();
  const std::string want = upper(item);
  const std::string base = want.substr(0, want.find_first_of("(%"));
  // The last value given to the item itself or to what holds it ("TWISS"
  // for "TWISS%BETAX"); else the last one given under its name (a section).
  long holder = 0, named = 0;
  for (const auto& [d, line] : input_designators(text.str())) {
    const bool holds = d == want || (want.rfind(d, 0) == 0 && (want[d.size()] == '%' || want[d.size()] == '('));
    if (holds) holder = line;
    if (d.substr(0, d.find_first_of("(%")) == base) named = line;
  }
  const long line = holder != 0 ? holder : named;
  return shown + (line != 0 ? ", line " + std::to_string(line) : std::string()) + ": " + want + ": ";
}

bool validate_input_dat(const run_input_struct& in) {
  fault_list f;
  run_input_struct copy = in;
  run_shared_items shared = current_shared_items();
  for (const auto& item : input_group(copy, shared).items) check_reals(item, "", f);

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
    f.add("TIME_BIN_WIDTH", num(in.time_bin_width) + ": bins this narrow over " +
                                num(static_cast<long long>(in.nturns)) + " turns are more than an int counts");
  if (f.lines.empty()) check_memory(f, in, 0, 0);

  // The scan.
  if (in.loop && std::isfinite(in.delta_vparam) && in.delta_vparam <= 0)
    f.add("DELTA_VPARAM",
          num(in.delta_vparam) + ": must be greater than 0 when LOOP is set (the scan would never end)");
  if (in.loop && in.vparam_id >= 1 && in.delta_vparam > 0 && visit_scan_offsets(in, max_scan_passes, no_visit) >
                                                                      max_scan_passes)
    f.add("DELTA_VPARAM", num(in.delta_vparam) + ": from VPARAM_MIN to VPARAM_MAX the scan would make " +
                              scan_pass_count_text(in) + " passes, more than " + std::to_string(max_scan_passes));

  // The ensemble.
  const std::string tdistr = upper(trimmed(in.tdistr));
  if (!known_tdistr(tdistr))
    f.add("TDISTR", in_quotes(trimmed(in.tdistr)) +
                        ": not a time distribution (FLAT, GAUS, K317, K604, K604-P1 to K604-P10)");
  check_range(f, "TLENGTH", in.tlength, 0, max_pulse, "a pulse length lies in [0, 1] s");
  check_range(f, "TSIGMA", in.tsigma, 0, max_pulse, "an rms pulse length lies in [0, 1] s");
  if (tdistr == "GAUS") {
    if (in.tlength == 0 && in.tsigma > 0)
      f.add("TLENGTH", "0: TDISTR = GAUS keeps only times within +-TLENGTH/2, and TSIGMA is not 0");
    else
      check_cut(f, "TLENGTH/2", "TSIGMA", 0.5 * in.tlength, in.tsigma, "TDISTR = GAUS");
  }

  const std::string pzdistr = trimmed(in.pzdistr);
  const bool pz_gauss = pzdistr == "gaus" || pzdistr == "Gaus" || pzdistr == "GAUS";
  if (!pz_gauss && !pzdistr.empty() && pzdistr != "flat" && pzdistr != "Flat" && pzdistr != "FLAT")
    f.add("PZDISTR", in_quotes(pzdistr) + ": not a momentum distribution (gaus, flat)");
  check_range(f, "PZSIGMA", in.pzsigma, 0, HUGE_VAL, "an rms momentum spread cannot be negative");
  check_range(f, "PZSIGMA", in.pzsigma, -HUGE_VAL, 1, "an rms momentum spread is at most 1");
  if (pz_gauss) {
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

  const std::string epsdistr = trimmed(in.epsdistr);
  if (!epsdistr.empty() && epsdistr != "gaus" && epsdistr != "flat" && epsdistr != "round" && epsdistr != "none")
    f.add("EPSDISTR", in_quotes(epsdistr) + ": not a transverse distribution (gaus, flat, round, none)");
  // "round" takes the emittances as the semi-axes (m) of its ellipse.
  const bool round = epsdistr == "round";
  const double eps_max = !in.create_new_distribution ? 1 : round ? max_semi_axis : max_emittance;
  const std::string eps_range = round ? "a semi-axis of EPSDISTR = round lies in [0, 1] m"
                                      : in.create_new_distribution ? "an emittance lies in [0, 1E-3] m rad"
                                                                   : "an emittance lies in [0, 1] m rad";
  check_range(f, "EPSX", in.epsx, 0, eps_max, eps_range);
  check_range(f, "EPSY", in.epsy, 0, eps_max, eps_range);

  // A generated ensemble that is matched to the Twiss functions (every
  // TWISS_REF but use_as_is, more than one muon) needs a spread in both planes.
  if (in.create_new_distribution && in.nmuons != 1 && !contains(trimmed(in.twiss_ref), "use_as_is")) {
    if (epsdistr != "gaus" && epsdistr != "flat")
      f.add("EPSDISTR", in_quotes(epsdistr) + ": gives the ensemble no emittance to match to the Twiss functions: "
                                              "use gaus or flat, or TWISS_REF = use_as_is");
    for (const auto& [item, eps] : {std::pair{"EPSX", in.epsx}, std::pair{"EPSY", in.epsy}}) {
      if (eps == 0)
        f.add(item, "0: the ensemble is matched to the Twiss functions, which needs an emittance in both planes "
                    "(TWISS_REF = use_as_is takes the ensemble as it is)");
      // The ensemble's emittance is measured from moments of order eps^2.
      else if (eps > 0 && eps < min_measurable_emittance)
        f.add(item, num(eps) + ": the ensemble is matched to the Twiss functions by the emittance measured from "
                               "its moments, which are of order " + item + "^2, below the smallest number " +
                               num(DBL_MIN) + ": it would measure 0 (TWISS_REF = use_as_is takes the ensemble as "
                               "it is)");
    }
  }

  // Offsets from the reference orbit: within the widest aperture of the
  // tracking (1 m).
  for (const auto& [name, o] : {std::pair{"INITIAL_OFFSETS", &in.initial_offsets},
                                std::pair{"INITIAL_OFFSETS_REF", &in.initial_offsets_ref},
                                std::pair{"INFLECTOR_END_TARGET", &in.inflector_end_target}}) {
    const std::string n(name);
    for (const auto& [field, v] : {std::pair{"%X_MEAN", o->x_mean}, std::pair{"%Y_MEAN", o->y_mean}})
      if (std::isfinite(v) && !(std::abs(v) < max_offset))
        f.add(n + field, num(v) + ": an offset lies within 1 m of the reference orbit (the widest aperture)");
  }

  // Twiss functions: BETAX 0 takes them from the lattice.
  check_beta(f, "TWISS%BETAX", in.twiss.betax, ", or is 0 (from the lattice)");
  check_beta(f, "TWISS%BETAY", in.twiss.betay, "");
  if (in.nmuons != 1) {
    const std::string ref = trimmed(in.twiss_ref);
    if (!contains(ref, "use_as_is") && !contains(ref, "end") && !contains(ref, "center"))
      f.add("TWISS_REF", in_quotes(ref) + ": the reference point must contain use_as_is, end or center");
  }
  check_computable(f, in, shared);
  check_item_ranges(f, in, shared);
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
  scan_passes{in, s}.check(f, pass, value);
  return report(f);
}

}  // namespace q5
