// The parameter scan: the pass count and values of the plan, the items each
// row of the scan table sets, and a pass's settings applied to the run.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "q-5/code/run/parameter_scan.hpp"
#include "q-5/code/record/run_config.hpp"
#include "q-5/code/run/scan_plan.hpp"
#include "record_io/name_groups.hpp"
#include "tests/q5/run_driver_fixture.hpp"

namespace {

using namespace q5;
using run_driver_test::RunDriver;

TEST_F(RunDriver, ScanValuesAndPassCount) {
  struct offsets_case {
    bool loop;
    int id;
    double min, max, delta;
    std::vector<double> expected;
  };
  const std::vector<offsets_case> cases = {
      {true, 5, 10, 30, 10, {10, 20, 30}},
      {false, 0, 0, 0, 1, {0}},
      {false, 5, 10, 30, 10, {10}},  // without LOOP one pass
      {true, 0, 10, 30, 10, {10}},   // nothing scanned: one pass
      {true, 20, 10, 30, 10, {10, 20, 30}},  // sets nothing, repeats the pass
      {true, 5, 30, 10, 10, {}},    // VPARAM_MIN > VPARAM_MAX: no pass
      {false, 0, 1, 0, 1, {}},
      {true, 5, 0, 1, 0, {}},  // a step of 0 never runs (and is refused)
  };
  for (const offsets_case& c : cases) {
    run_input_struct in;
    in.loop = c.loop;
    in.vparam_id = c.id;
    in.vparam_min = c.min;
    in.vparam_max = c.max;
    in.delta_vparam = c.delta;
    EXPECT_EQ(scan_values(in), c.expected) << c.loop << " " << c.id << " " << c.min << " " << c.max;
  }
}

// A decimal m x 10^e, exactly.
struct decimal {
  long long m;
  int e;
};

// floor((max - min) / delta) + 1 (0 when max < min) in exact integer
// arithmetic on the decimals as written.
long long exact_pass_count(decimal min, decimal max, decimal delta) {
  const int e = std::min({min.e, max.e, delta.e});
  const auto scaled = [e](decimal d) {
    __int128 v = d.m;
    for (int k = e; k < d.e; ++k) v *= 10;
    return v;
  };
  const __int128 range = scaled(max) - scaled(min);
  if (range < 0) return 0;
  return static_cast<long long>(range / scaled(delta)) + 1;
}

double as_double(decimal d) { return std::strtod((std::to_string(d.m) + "e" + std::to_string(d.e)).c_str(), nullptr); }

// The double nearest to the decimal min + i delta, by the library's reading
// of its exact digits.
double nearest_double(decimal min, decimal delta, long long i) {
  const int e = std::min(min.e, delta.e);
  __int128 m = min.m, d = delta.m;
  for (int k = e; k < min.e; ++k) m *= 10;
  for (int k = e; k < delta.e; ++k) d *= 10;
  const __int128 v = m + i * d;
  const bool negative = v < 0;
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  } while (u != 0);
  return std::strtod(((negative ? "-" : "") + digits + "e" + std::to_string(e)).c_str(), nullptr);
}

// The scan runs up to VPARAM_MAX: a VPARAM_MAX a whole number of steps from
// VPARAM_MIN is a pass whatever the rounding of the decimal values, and pass
// i has the value VPARAM_MIN + i DELTA_VPARAM. Counts from exact decimal
// arithmetic.
TEST_F(RunDriver, ScanPassesReachVparamMaxAsWrittenInDecimals) {
  struct scan_case {
    decimal min, max, delta;
  };
  std::vector<scan_case> cases = {
      {{175, -4}, {375, -4}, {1, -2}},                  // 0.0175 to 0.0375 by 0.01: 3
      {{40, -9}, {120, -9}, {40, -9}},                  // 3
      {{13513, -4}, {15513, -4}, {1, -1}},              // 3
      {{1451299136, -9}, {2451299136, -9}, {1, 0}},     // 2
      {{0, 0}, {3, -1}, {1, -1}},                       // 4
      {{0, 0}, {1, 0}, {1, -1}},                        // 11
      {{-3, -1}, {3, -1}, {1, -1}},                     // 7
      {{0, 0}, {35, -2}, {1, -1}},                      // 0.35: 4, not a whole number of steps
      {{0, 0}, {999, -4}, {1, -1}},                     // 1
      {{10, 0}, {30, 0}, {10, 0}},                      // 3
      {{0, 0}, {2000000, 0}, {1, -1}},                  // 20000001
      {{3, -1}, {10, 0}, {1, -1}},                      // 98, the last at 10 itself
      {{1, -1}, {1000, 0}, {11, -1}},                   // 909
      {{14, -1}, {1451299136, -9}, {51299136, -9}},     // 2, the last at 1.451299136 itself
      {{23368, 0}, {23368000000001222, -12}, {3, -11}}, // 41: the rounding of 23368 is no step
      {{0, 0}, {9999999999999999, -1}, {1, 0}},         // 10^15
      {{-1, 308}, {1, 308}, {1, 308}},                  // 3, none beyond the largest double
  };
  // Scans of up to 50 steps from decimals of up to 5 digits and 9 places.
  std::mt19937_64 gen(20261219);
  std::uniform_int_distribution<long long> mantissa(-99999, 99999), step(1, 9999), steps(0, 50);
  std::uniform_int_distribution<int> places(0, 9);
  for (int n = 0; n < 3500; ++n) {
    const decimal min{mantissa(gen), -places(gen)};
    const decimal delta{step(gen), -places(gen)};
    const int e = std::min(min.e, delta.e);
    long long m0 = min.m, d0 = delta.m;
    for (int k = e; k < min.e; ++k) m0 *= 10;
    for (int k = e; k < delta.e; ++k) d0 *= 10;
    cases.push_back({min, {m0 + steps(gen) * d0, e}, delta});
  }
  // Steps of 1e-10 to 1e-15 of the values, in decimals of at most 15 digits,
  // a whole number of steps or a hundredth of one and more beside it.
  std::uniform_int_distribution<long long> lead(10000, 99999), small_step(1, 99);
  std::uniform_int_distribution<int> shift(6, 10), exponent(-20, 5);
  for (int n = 0; n < 3000; ++n) {
    const int e = exponent(gen);
    long long m0 = lead(gen);
    for (int k = shift(gen); k > 0; --k) m0 *= 10;
    const long long d0 = small_step(gen);
    const long long off = n % 3 == 0 || d0 < 2 ? 0 : std::uniform_int_distribution<long long>(1, d0 - 1)(gen);
    const long long sign = n % 2 == 0 ? 1 : -1;
    cases.push_back({{sign * m0, e}, {sign * m0 + steps(gen) * d0 + off, e}, {d0, e}});
  }
  int wrong = 0;
  for (const scan_case& c : cases) {
    run_input_struct in;
    in.loop = true;
    in.vparam_id = 15;
    in.vparam_min = as_double(c.min);
    in.vparam_max = as_double(c.max);
    in.delta_vparam = as_double(c.delta);
    const long long expected = exact_pass_count(c.min, c.max, c.delta);
    const double n = scan_pass_count(in);
    if (n != static_cast<double>(expected) && ++wrong <= 10)
      ADD_FAILURE() << in.vparam_min << " to " << in.vparam_max << " by " << in.delta_vparam << ": " << n
                    << " passes, " << expected << " expected";
    if (expected > 100000) continue;
    const std::vector<double> values = scan_values(in);
    ASSERT_EQ(values.size(), static_cast<std::size_t>(expected));
    for (std::size_t i = 0; i < values.size(); ++i)
      ASSERT_EQ(values[i], nearest_double(c.min, c.delta, static_cast<long long>(i)))
          << in.vparam_min << " by " << in.delta_vparam << ": pass " << i;
  }
  EXPECT_EQ(wrong, 0);
}

// Decimals too far apart in scale for whole numbers take the long double
// path, where VPARAM_MIN + 25 steps, rounded to a double, misses VPARAM_MAX
// by one place: the last pass is still VPARAM_MAX as given.
TEST_F(RunDriver, TheLastPassIsVparamMaxWhereTheSumOfStepsMissesIt) {
  run_input_struct in;
  in.loop = true;
  in.vparam_id = 15;
  in.vparam_min = 1e-300;
  in.delta_vparam = 3.9405148865672639e+38;
  in.vparam_max = 9.8512872164181606e+39;
  const scan_plan plan = plan_scan(in);
  ASSERT_FALSE(plan.in_digits);
  ASSERT_TRUE(plan.reaches_max);
  ASSERT_EQ(plan.count, 26);
  ASSERT_NE(static_cast<double>(plan.min + 25 * plan.step), in.vparam_max) << "the case no longer bites";
  const std::vector<double> values = scan_values(in);
  ASSERT_EQ(values.size(), 26u);
  EXPECT_EQ(values.back(), in.vparam_max);
}

TEST_F(RunDriver, KickWidthScanSetsAllFourKickersPerPass) {
  run_struct run;
  run.in.loop = true;
  run.in.vparam_id = 5;
  run.in.vparam_min = 10;
  run.in.vparam_max = 30;
  run.in.delta_vparam = 10;
  std::vector<double> widths;
  for (double v : scan_values(run.in)) {
    ASSERT_TRUE(apply_scan_parameter(run, v));
    for (int k = 2; k <= 4; ++k) EXPECT_EQ(run.in.kicker_params.kick_width[k], run.in.kicker_params.kick_width[1]);
    widths.push_back(run.in.kicker_params.kick_width[1]);
  }
  EXPECT_EQ(widths, (std::vector<double>{10, 20, 30}));
}

TEST_F(RunDriver, ScanParametersWithoutLattice) {
  struct id_case {
    int id;
    double (*read)(const run_struct&);
  };
  const double v = 0.75;  // the pass value
  const std::vector<id_case> cases = {
      {1, [](const run_struct& r) { return r.in.twiss.betax; }},
      {2, [](const run_struct& r) { return r.in.twiss.betay; }},
      {3, [](const run_struct& r) { return r.in.twiss.etax; }},
      {6, [](const run_struct& r) { return r.in.initial_offsets.x_mean; }},
      {7, [](const run_struct& r) { return r.in.initial_offsets.pxmean; }},
      {8, [](const run_struct& r) { return r.in.kicker_params.dtrise[4]; }},
      {9, [](const run_struct& r) { return r.in.kicker_params.dtfall[3]; }},
      {11, [](const run_struct& r) { return r.in.initial_offsets.pzmean; }},
      {12, [](const run_struct& r) { return r.in.twiss.etapx; }},
      {13, [](const run_struct& r) { return r.in.twiss.alphax; }},
      {15, [](const run_struct& r) { return r.in.kicker_params.kicker_field[1]; }},
      {16, [](const run_struct& r) { return r.in.kicker_params.kicker_field[2]; }},
      {17, [](const run_struct& r) { return r.in.kicker_params.kicker_field[3]; }},
  };
  for (const id_case& c : cases) {
    run_struct run;
    run.in.loop = true;
    run.in.vparam_id = c.id;
    run.in.vparam_min = 0.5;
    ASSERT_TRUE(apply_scan_parameter(run, v));
    EXPECT_EQ(c.read(run), v) << c.id;
  }

  // Scan 4 scales the fields as read, whatever an earlier pass set.
  run_struct run;
  run.in.loop = true;
  run.in.vparam_id = 4;
  run.in.vparam_min = 0.5;
  for (int k = 1; k <= 4; ++k) run.kicker_params_0.kicker_field[k] = 100.0 * k;
  run.in.kicker_params.kicker_field = {0, 7, 7, 7, 7};
  ASSERT_TRUE(apply_scan_parameter(run, 0.5));
  EXPECT_EQ(run.in.kicker_params.kicker_field, (std::array<double, 5>{0, 50, 100, 150, 200}));

  // Scan 14 leaves the fourth kicker's start time alone.
  const auto saved_tstart = kicker_tstart;
  kicker_tstart = {0, 1, 1, 1, 4};
  run.in.vparam_id = 14;
  ASSERT_TRUE(apply_scan_parameter(run, v));
  EXPECT_EQ(kicker_tstart, (std::array<double, 5>{0, v, v, v, 4}));
  kicker_tstart = saved_tstart;

  // Without LOOP, or with VPARAM_ID 0, nothing is set and xmax stays.
  for (const auto& [loop, id] : {std::pair{false, 1}, std::pair{true, 0}}) {
    run_struct r;
    r.in.loop = loop;
    r.in.vparam_id = id;
    r.in.vparam_min = 3;
    r.xmax = 2;
    ASSERT_TRUE(apply_scan_parameter(r, 3));
    EXPECT_EQ(r.in.twiss.betax, 0);
    EXPECT_EQ(r.xmax, 2);
  }
}

// Every real of the group table with its written name ("TWISS%BETAX",
// "KICKER_PARAMS%KICKER_FIELD(2)", "QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX(1)%TOP").
void collect_reals(const record_io::name_group_item& item, const std::string& prefix,
                   std::vector<std::pair<std::string, double*>>& out) {
  const int lo = item.is_array ? item.lbound : 0, hi = item.is_array ? item.ubound : 0;
  for (int k = lo; k <= hi; ++k) {
    const std::string base = prefix + item.name + (item.is_array ? "(" + std::to_string(k) + ")" : "");
    for (const auto& m : item.members) {
      const std::string name = m.name.empty() ? base : base + "%" + m.name;
      if (m.nested) {
        collect_reals(m.nested(k), base + "%", out);
      } else if (const record_io::read_target t = m.at(k); std::holds_alternative<double*>(t)) {
        out.emplace_back(name, std::get<double*>(t));
      }
    }
  }
}

// The table says what a pass sets: walking every real of the configuration,
// a pass of each VPARAM_ID changes exactly the items its row names, by its
// rule, and nothing else.
TEST_F(RunDriver, EachScanPassSetsExactlyTheItemsOfItsRow) {
  for (int id = 1; id <= n_vparam; ++id) {
    run_input_struct in0;
    in0.loop = true;
    in0.vparam_id = id;
    run_shared_items s0;
    std::vector<std::pair<std::string, double*>> reals0;
    for (const auto& item : input_group(in0, s0).items) collect_reals(item, "", reals0);
    double x = 1;
    for (auto& [name, p] : reals0) *p = (x += 1.25);  // distinct, none the marker -99
    run_input_struct in = in0;
    run_shared_items s = s0;
    constexpr double v = 0.5;
    set_scanned_items(in, s, in0, s0, v);

    std::vector<std::pair<std::string, double*>> reals;
    for (const auto& item : input_group(in, s).items) collect_reals(item, "", reals);
    ASSERT_EQ(reals.size(), reals0.size());
    std::map<std::string, scan_rule> named;
    for (const scan_item& item : vparam_of(id).items)
      for (int k = item.first; k <= item.last; ++k) named[scan_item_name(item, k)] = item.rule;
    EXPECT_FALSE(named.empty()) << id;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < reals.size(); ++i) {
      const std::string& name = reals[i].first;
      const double before = *reals0[i].second, after = *reals[i].second;
      const auto it = named.find(name);
      if (it == named.end()) {
        EXPECT_EQ(after, before) << "VPARAM_ID " << id << " sets " << name << ", which its row does not name";
        continue;
      }
      ++changed;
      EXPECT_EQ(after, it->second == scan_rule::replace ? v : v * before) << "VPARAM_ID " << id << ": " << name;
    }
    EXPECT_EQ(changed, named.size()) << "VPARAM_ID " << id << ": a named item is no item of the configuration";
  }
}

// A few rows as the manual gives them, each pass at 0.5 over values as read
// that are distinct: the items that change, found by walking the
// configuration, and their values.
TEST_F(RunDriver, ScanRowsSetTheItemsTheManualNames) {
  struct row_case {
    int id;
    std::vector<std::string> names;
    bool scaled;
  };
  const std::vector<row_case> rows = {
      {1, {"TWISS%BETAX"}, false},
      {4,
       {"KICKER_PARAMS%KICKER_FIELD(1)", "KICKER_PARAMS%KICKER_FIELD(2)", "KICKER_PARAMS%KICKER_FIELD(3)",
        "KICKER_PARAMS%KICKER_FIELD(4)"},
       true},
      {10, {"INFLECTOR_FIELD"}, false},
      {14, {"KICKER_TSTART(1)", "KICKER_TSTART(2)", "KICKER_TSTART(3)"}, false},
      {16, {"KICKER_PARAMS%KICKER_FIELD(2)"}, false},
      {19, {"INFLECTOR_ANGLE"}, false},
  };
  for (const row_case& r : rows) {
    run_input_struct in0;
    in0.loop = true;
    in0.vparam_id = r.id;
    run_shared_items s0;
    std::vector<std::pair<std::string, double*>> reals0;
    for (const auto& item : input_group(in0, s0).items) collect_reals(item, "", reals0);
    double x = 1;
    for (auto& [name, p] : reals0) *p = (x += 1.25);
    run_input_struct in = in0;
    run_shared_items s = s0;
    set_scanned_items(in, s, in0, s0, 0.5);
    std::vector<std::pair<std::string, double*>> reals;
    for (const auto& item : input_group(in, s).items) collect_reals(item, "", reals);
    ASSERT_EQ(reals.size(), reals0.size());
    std::vector<std::string> changed;
    for (std::size_t i = 0; i < reals.size(); ++i) {
      if (*reals[i].second == *reals0[i].second) continue;
      changed.push_back(reals[i].first);
      EXPECT_EQ(*reals[i].second, r.scaled ? 0.5 * *reals0[i].second : 0.5) << r.id << ": " << reals[i].first;
    }
    EXPECT_EQ(changed, r.names) << "VPARAM_ID " << r.id;
  }
  // Scan 18: every quadrupole setting, the 8 field indices and the 32 plates.
  int quad_items = 0;
  for (const scan_item& item : vparam_of(18).items) quad_items += item.last - item.first + 1;
  EXPECT_EQ(quad_items, 40);
  EXPECT_EQ(scan_item_name(vparam_of(18).items[2], 3), "QUAD_PARAMS%SHORT_QUAD_PLATE_INDEX(3)%INNER");
}

TEST_F(RunDriver, ScanLabelsAndColumns) {
  EXPECT_EQ(vparam_of(12).label, " etap");
  EXPECT_EQ(vparam_of(12).column, 28);
  EXPECT_EQ(vparam_of(19).label, "inf angle");
  EXPECT_EQ(vparam_of(19).column, 34);
  EXPECT_EQ(vparam_of(15).column, 1);
  for (int id : {0, 20, -1}) {
    EXPECT_EQ(vparam_of(id).label, "") << id;
    EXPECT_EQ(vparam_of(id).column, 0) << id;
  }
  for (int id = 1; id <= n_vparam; ++id) EXPECT_LE(vparam_of(id).label.size(), 20u) << id;
}

}  // namespace
