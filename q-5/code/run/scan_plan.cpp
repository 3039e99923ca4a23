// The scan table and the plan of the passes.
#include "q-5/code/run/scan_plan.hpp"

#include <algorithm>
#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "q-5/code/ring/quad_setup.hpp"

namespace q5 {

namespace {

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
  // VPARAM_MAX itself: on the long double path, where the count is only
  // within a tolerance of the quotient, min + i step rounded twice may miss it.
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

void pass_settings(const run_struct& run, double v, run_input_struct& in, run_shared_items& s) {
  in = run.in;
  s = current_shared_items();
  run_input_struct in0 = run.in;
  in0.kicker_params = run.kicker_params_0;
  run_shared_items s0 = s;
  s0.quad_params = quad_params_0;
  set_scanned_items(in, s, in0, s0, v);
}

}  // namespace q5
