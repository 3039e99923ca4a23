#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "kesp/code/taylor_tools.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "../support/temp_dir.hpp"
#include "record_io/units.hpp"

using namespace kesp;

namespace {

using expn6 = std::array<int, 6>;
using term_list = std::vector<taylor_term_struct>;

taylor_struct series(const term_list& terms, double ref = 0) {
  taylor_struct t;
  t.ref = ref;
  t.term.allocated = true;
  t.term.v = terms;
  return t;
}

void expect_terms(const taylor_struct& t, const term_list& want) {
  ASSERT_TRUE(t.term.allocated);
  ASSERT_EQ(t.term.size(), static_cast<int>(want.size()));
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(t.term.v[i].coef, want[i].coef) << "term " << i + 1;
    EXPECT_EQ(t.term.v[i].exponent, want[i].exponent) << "term " << i + 1;
  }
}

const expn6 e_x{1, 0, 0, 0, 0, 0};
const expn6 e_y{0, 0, 1, 0, 0, 0};
const expn6 e_xpz{1, 0, 0, 0, 0, 1};
const expn6 e_z2{0, 0, 0, 0, 2, 0};

// Three terms whose order the operations must keep.
term_list three() { return {{1.5, e_x}, {-2.0, e_y}, {4.0, e_xpz}}; }

std::mt19937_64& rng() {
  static std::mt19937_64 g(20261217);
  return g;
}
double rand_in(double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng()); }

// A map of six components whose terms have exponents up to max_e each and
// total order up to max_order, with random refs.
std::array<taylor_struct, 6> random_map(int n_terms, int max_e, int max_order) {
  std::array<taylor_struct, 6> m;
  std::uniform_int_distribution<int> pick(0, max_e);
  for (taylor_struct& c : m) {
    c.ref = rand_in(-0.2, 0.2);
    c.term.allocated = true;
    while (c.term.size() < n_terms) {
      expn6 e;
      int order = 0;
      for (int& x : e) order += (x = pick(rng()));
      if (order > max_order) continue;
      c.term.v.push_back({rand_in(-2, 2), e});
    }
  }
  return m;
}

// Sum of c * prod (x - ref)^e by the power function, with the sum of the
// magnitudes of its terms for a relative bound.
std::pair<double, double> direct_value(const taylor_struct& c, const std::array<double, 6>& x,
                                       const std::array<double, 6>& ref) {
  double sum = 0;
  double mag = 0;
  for (const taylor_term_struct& t : c.term.v) {
    double v = t.coef;
    for (int j = 0; j < 6; ++j) v *= std::pow(x[j] - ref[j], t.exponent[j]);
    sum += v;
    mag += std::abs(v);
  }
  return {sum, mag};
}

std::array<double, 6> refs_of(const std::array<taylor_struct, 6>& m) {
  std::array<double, 6> r;
  for (int j = 0; j < 6; ++j) r[j] = m[j].ref;
  return r;
}

}  // namespace

// ------------------------------------------------------ term bookkeeping

TEST(TaylorTerms, BookkeepingCases) {
  struct Case {
    const char* what;
    bool start_absent;
    std::function<int(taylor_struct&)> op;  // returns the index where there is one
    int want_index;
    bool want_absent;
    term_list want;
  };
  const std::vector<Case> cases{
      {"index on absent list, no create", true, [](taylor_struct& t) { return taylor_term_index(t, e_y, false); }, 0,
       true, {}},
      {"index on absent list, create", true, [](taylor_struct& t) { return taylor_term_index(t, e_y, true); }, 1,
       false, {{0.0, e_y}}},
      {"index of a present term", false, [](taylor_struct& t) { return taylor_term_index(t, e_xpz, true); }, 3,
       false, three()},
      {"index appends a missing term", false, [](taylor_struct& t) { return taylor_term_index(t, e_z2, true); }, 4,
       false, {{1.5, e_x}, {-2.0, e_y}, {4.0, e_xpz}, {0.0, e_z2}}},
      {"index of a missing term, no create", false, [](taylor_struct& t) { return taylor_term_index(t, e_z2, false); },
       0, false, three()},
      {"add accumulates", false, [](taylor_struct& t) { add_taylor_term(t, 2.0, e_x); return 0; }, 0, false,
       {{3.5, e_x}, {-2.0, e_y}, {4.0, e_xpz}}},
      {"add with replace", false, [](taylor_struct& t) { add_taylor_term(t, 7.0, e_y, true); return 0; }, 0, false,
       {{1.5, e_x}, {7.0, e_y}, {4.0, e_xpz}}},
      {"add 2 then -2 to a new set", false,
       [](taylor_struct& t) { add_taylor_term(t, 2.0, e_z2); add_taylor_term(t, -2.0, e_z2); return 0; }, 0, false,
       three()},
      {"add 0 to a missing set", false, [](taylor_struct& t) { add_taylor_term(t, 0.0, e_z2); return 0; }, 0, false,
       three()},
      {"add cancelling a present term", false, [](taylor_struct& t) { add_taylor_term(t, 2.0, e_y); return 0; }, 0,
       false, {{1.5, e_x}, {4.0, e_xpz}}},
      {"replace by 0 removes", false, [](taylor_struct& t) { add_taylor_term(t, 0.0, e_x, true); return 0; }, 0,
       false, {{-2.0, e_y}, {4.0, e_xpz}}},
      {"add to an absent list", true, [](taylor_struct& t) { add_taylor_term(t, 0.25, e_xpz); return 0; }, 0, false,
       {{0.25, e_xpz}}},
      {"remove a missing set", false, [](taylor_struct& t) { remove_taylor_term(t, e_z2); return 0; }, 0, false,
       three()},
      {"remove a middle term", false, [](taylor_struct& t) { remove_taylor_term(t, e_y); return 0; }, 0, false,
       {{1.5, e_x}, {4.0, e_xpz}}},
      {"remove from an absent list", true, [](taylor_struct& t) { remove_taylor_term(t, e_y); return 0; }, 0, true,
       {}},
      {"remove every term", false,
       [](taylor_struct& t) { for (const auto& e : {e_xpz, e_x, e_y}) remove_taylor_term(t, e); return 0; }, 0, false,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    taylor_struct t = c.start_absent ? taylor_struct{} : series(three());
    t.ref = 0.75;
    EXPECT_EQ(c.op(t), c.want_index);
    EXPECT_EQ(t.ref, 0.75);
    if (c.want_absent) {
      EXPECT_FALSE(t.term.allocated);
    } else {
      expect_terms(t, c.want);
    }
  }
}

TEST(TaylorTerms, FieldTermsKeepAnAppendedZero) {
  const std::array<int, 2> xy{1, 1};
  const std::array<int, 2> y2{0, 2};
  em_taylor_struct f;
  f.ref = 3.0;
  add_em_taylor_term(f, 0.0, xy);
  ASSERT_EQ(f.term.size(), 1);
  EXPECT_EQ(f.term(1).coef, 0.0);
  EXPECT_EQ(f.term(1).exponent, xy);

  add_em_taylor_term(f, 2.5, y2);
  add_em_taylor_term(f, 1.0, y2);
  ASSERT_EQ(f.term.size(), 2);
  EXPECT_EQ(f.term(2).coef, 3.5);
  add_em_taylor_term(f, 0.0, y2, true);  // replaced by 0: removed
  ASSERT_EQ(f.term.size(), 1);
  EXPECT_EQ(f.term(1).exponent, xy);
  EXPECT_EQ(f.ref, 3.0);
}

TEST(TaylorTerms, CoefficientAndExponentSets) {
  const taylor_struct t = series(three());
  EXPECT_EQ(taylor_coef(t, e_y), -2.0);
  EXPECT_EQ(taylor_coef(t, e_z2), 0.0);
  EXPECT_EQ(taylor_coef(taylor_struct{}, e_x), 0.0);

  EXPECT_EQ(taylor_expn({}), (expn6{}));
  const std::vector<int> list{1, 1, 3};
  EXPECT_EQ(taylor_expn(list), (expn6{2, 0, 1, 0, 0, 0}));
  const std::vector<int> all{6, 5, 4, 3, 2, 1, 6};
  EXPECT_EQ(taylor_expn(all), (expn6{1, 1, 1, 1, 1, 2}));
  const std::vector<int> em_list{2, 1, 2};
  EXPECT_EQ(em_taylor_expn(em_list), (std::array<int, 2>{1, 2}));
}

TEST(TaylorTerms, UnitMapAndFreeing) {
  std::array<taylor_struct, 6> m;
  m[2] = series(three(), 9.0);
  taylor_make_unit(m);
  for (int i = 0; i < 6; ++i) {
    expn6 e{};
    e[i] = 1;
    expect_terms(m[i], {{1.0, e}});
    EXPECT_EQ(m[i].ref, 0.0);
  }
  const std::array<double, 6> orbit{0.1, 0.2, 0.3, 0.4, 0.5, 0.6};
  taylor_make_unit(m, &orbit);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m[i].ref, orbit[i]);
  expect_terms(m[2], {{1.0, e_y}});

  kill_taylor(m);
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(m[i].term.allocated);
    EXPECT_EQ(m[i].ref, orbit[i]);
  }
}

TEST(TaylorTerms, CleaningUsesTheSinglePrecisionTenth) {
  // 9.99999999e-10 * 0.1 and 0.9999999 * 0.1^10 lie below 1e-10, but not with
  // 0.1f in place of 0.1: both terms survive only with the float factor.
  taylor_struct t = series({{1e-10, {}},
                            {9.99999999e-10, e_x},
                            {1e-9, e_y},
                            {0.9999999, {10, 0, 0, 0, 0, 0}},
                            {-1e-8, {1, 0, 2, 0, 0, 0}},
                            {5e-11, e_z2}},
                           0.5);
  taylor_clean(t);
  expect_terms(t, {{9.99999999e-10, e_x}, {1e-9, e_y}, {0.9999999, {10, 0, 0, 0, 0, 0}}});
  EXPECT_EQ(t.ref, 0.5);

  taylor_struct tiny = series({{1e-11, {}}});
  taylor_clean(tiny);
  expect_terms(tiny, {});
  taylor_struct none;
  taylor_clean(none);
  EXPECT_FALSE(none.term.allocated);
}

TEST(TaylorTerms, ZerothOrderPart) {
  std::array<taylor_struct, 6> m;
  m[0] = series({{2.0, e_x}, {-3.0, {}}, {9.0, {}}});
  m[1] = series({{1.0, e_x}});
  m[4] = series({{0.5, {}}});
  std::array<double, 6> v{7, 7, 7, 7, 7, 7};
  taylor_extract_zeroth_order_part(m, v);
  EXPECT_EQ(v, (std::array<double, 6>{-3.0, 0, 0, 0, 0.5, 0}));
}

TEST(TaylorTerms, SortKeys) {
  struct Case {
    expn6 e;
    int key;
  };
  for (const Case& c : std::vector<Case>{{{0, 0, 0, 0, 0, 1}, 1100000},
                                         {{1, 0, 0, 0, 0, 0}, 1000001},
                                         {{0, 0, 0, 0, 0, 0}, 0},
                                         {{1, 1, 0, 0, 0, 0}, 2000011},
                                         {{2, 0, 0, 0, 0, 0}, 2000002},
                                         {{0, 0, 0, 1, 0, 0}, 1001000},
                                         {{0, 0, 0, 0, 1, 0}, 1010000},
                                         {{0, 1, 10, 0, 0, 0}, 11001010},
                                         {{10, 0, 0, 1, 0, 0}, 11001010}}) {
    EXPECT_EQ(taylor_exponent_index(c.e), c.key);
  }
}

TEST(TaylorTerms, SortingByKeyWithZeroCut) {
  const taylor_struct in = series({{1.0, {0, 0, 0, 0, 0, 1}},
                                   {2.0, {1, 0, 0, 0, 0, 0}},
                                   {3.0, {0, 0, 0, 0, 0, 0}},
                                   {4.0, {1, 1, 0, 0, 0, 0}},
                                   {5.0, {2, 0, 0, 0, 0, 0}}},
                                  0.25);
  taylor_struct out = series({{8.0, e_y}});
  sort_taylor_terms(in, out);
  expect_terms(out, {{3.0, {0, 0, 0, 0, 0, 0}},
                     {2.0, {1, 0, 0, 0, 0, 0}},
                     {1.0, {0, 0, 0, 0, 0, 1}},
                     {5.0, {2, 0, 0, 0, 0, 0}},
                     {4.0, {1, 1, 0, 0, 0, 0}}});
  EXPECT_EQ(out.ref, 0.25);

  const double nan = std::numeric_limits<double>::quiet_NaN();
  const taylor_struct cut_in = series({{1e-12, e_x}, {nan, e_z2}, {-2e-12, e_y}, {-1e-12, {}}});
  sort_taylor_terms(cut_in, out, 1e-12);
  ASSERT_EQ(out.term.size(), 2);
  EXPECT_EQ(out.term(1).coef, -2e-12);
  EXPECT_TRUE(std::isnan(out.term(2).coef));
  EXPECT_EQ(out.ref, 0.0);
}

TEST(TaylorTerms, TruncationKeepsLowOrdersInPlace) {
  std::array<taylor_struct, 2> in{series({{3.0, {1, 1, 1, 0, 0, 0}}, {1.0, e_x}, {2.0, e_z2}, {0.5, {}}, {4.0, e_y}}, -0.5),
                                  taylor_struct{}};
  std::array<taylor_struct, 3> out{series({{9.0, {}}}, 9.0), series({{9.0, {}}}, 9.0), series({{9.0, {}}}, 9.0)};
  truncate_taylor_to_order(in, 1, out);
  expect_terms(out[0], {{1.0, e_x}, {0.5, {}}, {4.0, e_y}});
  EXPECT_EQ(out[0].ref, -0.5);
  expect_terms(out[1], {});
  EXPECT_EQ(out[1].ref, 0.0);
  expect_terms(out[2], {{9.0, {}}});
}

// ------------------------------------------------ evaluation and matrices

TEST(TrackTaylor, AgreesWithDirectPowerSum) {
  for (int trial = 0; trial < 20; ++trial) {
    const auto m = random_map(12, 4, 8);
    std::array<double, 6> x;
    for (double& v : x) v = rand_in(-0.5, 0.5);
    const auto out = track_taylor(x, m);
    const auto refs = refs_of(m);
    for (int i = 0; i < 6; ++i) {
      const auto [want, mag] = direct_value(m[i], x, refs);
      EXPECT_NEAR(out[i], want, 1e-14 * mag) << "component " << i;
    }
    // Measured from a reference orbit instead of the refs.
    std::array<double, 6> orbit;
    for (double& v : orbit) v = rand_in(-0.1, 0.1);
    const auto out2 = track_taylor(x, m, &orbit);
    for (int i = 0; i < 6; ++i) {
      const auto [want, mag] = direct_value(m[i], x, orbit);
      EXPECT_NEAR(out2[i], want, 1e-14 * mag);
    }
  }
}

TEST(TrackTaylor, HighExponentsBeyondTheStackTable) {
  std::array<taylor_struct, 6> m;
  m[0] = series({{1.0, {20, 0, 0, 0, 0, 0}}, {2.0, {0, 17, 0, 0, 0, 1}}});
  const std::array<double, 6> x{1.1, -0.9, 0, 0, 0, 3.0};
  const auto out = track_taylor(x, m);
  const double want = std::pow(1.1, 20) + 2.0 * std::pow(-0.9, 17) * 3.0;
  EXPECT_NEAR(out[0], want, 1e-14 * std::abs(want) * 10);
  EXPECT_EQ(out[1], 0.0);
}

TEST(TrackTaylor, UnitMapSpinMapAndInPlaceUse) {
  std::array<taylor_struct, 6> unit;
  taylor_make_unit(unit);
  const std::array<double, 6> x{1e-3, -2e-4, 3e-3, 4e-4, -5e-3, 6e-4};
  EXPECT_EQ(track_taylor(x, unit), x);
  const std::array<double, 6> o{1, 2, 3, 4, 5, 6};
  const auto shifted = track_taylor(x, unit, &o);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(shifted[i], x[i] - o[i]);

  // Four components: 1 + 2x, py, constant, nothing.
  std::array<taylor_struct, 4> spin{series({{1.0, {}}, {2.0, e_x}}), series({{1.0, {0, 0, 0, 1, 0, 0}}}),
                                    series({{-0.5, {}}}), series({})};
  std::array<double, 4> s;
  track_taylor(x, spin, s, &o);
  EXPECT_DOUBLE_EQ(s[0], 1.0 + 2.0 * (x[0] - 1));
  EXPECT_DOUBLE_EQ(s[1], x[3] - 4);
  EXPECT_EQ(s[2], -0.5);
  EXPECT_EQ(s[3], 0.0);

  // The output may be the input.
  std::array<taylor_struct, 6> swap;
  for (int i = 0; i < 6; ++i) {
    expn6 e{};
    e[5 - i] = 1;
    swap[i] = series({{1.0, e}});
  }
  std::array<double, 6> v = x;
  track_taylor(v, swap, v);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(v[i], x[5 - i]);
}

TEST(TaylorToMat6, RoundTripThroughFirstOrderMap) {
  std::array<double, 6> v;
  sim_utils::mat6_t mm;
  for (double& x : v) x = rand_in(-1, 1);
  for (auto& row : mm)
    for (double& x : row) x = rand_in(-2, 2);
  mm[3][1] = 0;  // a zero entry makes no term
  v[2] = 0;
  std::array<taylor_struct, 6> t;
  mat6_to_taylor(v, mm, t);
  EXPECT_EQ(t[3].term.size(), 6);
  EXPECT_EQ(t[2].term.size(), 6);
  EXPECT_EQ(t[0].term.size(), 7);

  std::array<double, 6> r;
  for (double& x : r) x = rand_in(-0.3, 0.3);
  std::array<double, 6> v2;
  sim_utils::mat6_t m2;
  std::array<double, 6> value;
  taylor_to_mat6(t, r, v2, m2, &value);
  EXPECT_EQ(m2, mm);
  for (int i = 0; i < 6; ++i) {
    EXPECT_NEAR(v2[i], v[i], 1e-15);
    double want = v[i];
    for (int j = 0; j < 6; ++j) want += mm[i][j] * r[j];
    EXPECT_NEAR(value[i], want, 1e-14);
  }
}

TEST(TaylorToMat6, BuildingAFirstOrderMapFromZeroAndNaN) {
  std::array<taylor_struct, 6> t;
  t[1] = series(three());
  t[1].ref = 0.5;
  mat6_to_taylor({}, {}, t);
  for (const taylor_struct& c : t) expect_terms(c, {});
  EXPECT_EQ(t[1].ref, 0.5);

  sim_utils::mat6_t mm{};
  mm[4][2] = std::numeric_limits<double>::quiet_NaN();
  mm[4][5] = -1.0;
  std::array<double, 6> v{};
  v[4] = 0.125;
  mat6_to_taylor(v, mm, t);
  ASSERT_EQ(t[4].term.size(), 3);
  EXPECT_EQ(t[4].term(1).coef, 0.125);
  EXPECT_EQ(t[4].term(1).exponent, expn6{});
  EXPECT_TRUE(std::isnan(t[4].term(2).coef));
  EXPECT_EQ(t[4].term(2).exponent, e_y);
  EXPECT_EQ(t[4].term(3).coef, -1.0);
  EXPECT_EQ(t[4].term(3).exponent, (expn6{0, 0, 0, 0, 0, 1}));
}

TEST(TaylorToMat6, SquareTermAtAndAwayFromTheExpansionPoint) {
  const double c = 1.75;
  std::array<taylor_struct, 6> t;
  t[0] = series({{c, {2, 0, 0, 0, 0, 0}}});
  t[0].ref = 0.3;
  std::array<double, 6> r{0.3, 0, 0, 0, 0, 0};
  std::array<double, 6> v;
  sim_utils::mat6_t mm;
  std::array<double, 6> value;
  taylor_to_mat6(t, r, v, mm, &value);
  EXPECT_EQ(value[0], 0.0);
  EXPECT_EQ(mm[0][0], 0.0);
  EXPECT_EQ(v[0], 0.0);

  r[0] = 2.3;  // x - ref = 2
  taylor_to_mat6(t, r, v, mm, &value);
  EXPECT_DOUBLE_EQ(value[0], 4 * c);
  EXPECT_DOUBLE_EQ(mm[0][0], 4 * c);
  EXPECT_DOUBLE_EQ(v[0], 4 * c - 4 * c * 2.3);
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      if (i != 0 || j != 0) {
        EXPECT_EQ(mm[i][j], 0.0);
      }
    }
  }
}

TEST(TaylorToMat6, JacobianOfSecondOrderMapMatchesCentralDifferences) {
  for (int trial = 0; trial < 5; ++trial) {
    const auto m = random_map(28, 2, 2);
    std::array<double, 6> r;
    for (double& x : r) x = rand_in(-0.1, 0.1);
    std::array<double, 6> v;
    sim_utils::mat6_t mm;
    taylor_to_mat6(m, r, v, mm);
    const auto at_r = track_taylor(r, m);
    const double h = 1e-4;
    for (int j = 0; j < 6; ++j) {
      auto rp = r;
      auto rm = r;
      rp[j] += h;
      rm[j] -= h;
      const auto fp = track_taylor(rp, m);
      const auto fm = track_taylor(rm, m);
      // Central differences are exact for a quadratic up to rounding.
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(mm[i][j], (fp[i] - fm[i]) / (2 * h), 1e-9) << i << "," << j;
    }
    for (int i = 0; i < 6; ++i) {
      double lin = v[i];
      for (int j = 0; j < 6; ++j) lin += mm[i][j] * r[j];
      EXPECT_NEAR(lin, at_r[i], 1e-13);
    }
  }
}

TEST(EvaluateEmTaylor, FieldAndDerivatives) {
  std::array<em_taylor_struct, 3> f;
  add_em_taylor_term(f[0], 0.5, {2, 0});   // x^2 / 2
  add_em_taylor_term(f[1], -3.0, {0, 0});  // constant
  add_em_taylor_term(f[1], 2.0, {0, 3});   // 2 y^3
  add_em_taylor_term(f[2], 1.0, {1, 1});   // x y
  const double x = 0.7;
  const double y = -1.3;
  std::array<double, 3> b;
  std::array<std::array<double, 3>, 3> d;
  d[0][1] = 99;
  evaluate_em_taylor({x, y}, f, b, &d);
  EXPECT_DOUBLE_EQ(b[0], 0.5 * x * x);
  EXPECT_DOUBLE_EQ(b[1], -3.0 + 2 * y * y * y);
  EXPECT_DOUBLE_EQ(b[2], x * y);
  EXPECT_DOUBLE_EQ(d[0][0], x);
  EXPECT_EQ(d[0][1], 0.0);
  EXPECT_EQ(d[1][0], 0.0);
  EXPECT_DOUBLE_EQ(d[1][1], 6 * y * y);
  EXPECT_DOUBLE_EQ(d[2][0], y);
  EXPECT_DOUBLE_EQ(d[2][1], x);
  EXPECT_EQ(d[0][2], d[2][0]);
  EXPECT_EQ(d[1][2], d[2][1]);
  EXPECT_EQ(d[2][2], -(d[0][0] + d[1][1]));

  std::array<em_taylor_struct, 3> high;
  add_em_taylor_term(high[0], 1.0, {0, 19});
  evaluate_em_taylor({x, y}, high, b);
  EXPECT_NEAR(b[0], std::pow(y, 19), 1e-13 * std::abs(std::pow(y, 19)));
}

// --------------------------------------------------------------- listing

namespace {

std::vector<std::string> listing(std::span<const taylor_struct> m, std::optional<int> max_order = std::nullopt,
                                 std::string_view out_type = {}, bool clean = false) {
  sim_utils::string_array lines(100);
  int n = -1;
  type_taylors(m, max_order, &lines, &n, std::nullopt, out_type, clean);
  EXPECT_GE(lines.size(), n);
  return {lines.v.begin(), lines.v.begin() + n};
}

const std::string sep = " ---------------------------------------------------";
const std::string head = " Out      Coef             Exponents           Order       Reference";

}  // namespace

TEST(TypeTaylors, UnitMapLines) {
  std::array<taylor_struct, 6> m;
  taylor_make_unit(m);
  const auto got = listing(m);
  ASSERT_EQ(got.size(), 14u);
  EXPECT_EQ(got[0], " Taylor Terms:");
  EXPECT_EQ(got[1], head);
  EXPECT_EQ(got[2], sep);
  EXPECT_EQ(got[3], "  1:      1.000000000000   1  0  0  0  0  0        1       0.000000000");
  EXPECT_EQ(got[4], sep);
  EXPECT_EQ(got[5], "  2:      1.000000000000   0  1  0  0  0  0        1       0.000000000");
  EXPECT_EQ(got[13], "  6:      1.000000000000   0  0  0  0  0  1        1       0.000000000");

  // On the terminal every line gets one more blank in front.
  testing::internal::CaptureStdout();
  type_taylors(m);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.substr(0, 16), "  Taylor Terms:\n");
  EXPECT_NE(out.find("\n   1:      1.000000000000   1  0  0  0  0  0        1       0.000000000\n"), std::string::npos);
}

TEST(TypeTaylors, PhaseLabelsSortingAndExponentialForm) {
  std::array<taylor_struct, 6> m;
  taylor_make_unit(m);
  m[1].ref = -0.25;
  m[1].term.v.insert(m[1].term.v.begin(), {123456.0, {0, 1, 0, 0, 0, 0}});  // listed after the key-lower term
  m[1].term.v[1] = {-2.5, {}};
  m[1].term.v.push_back({0.5, e_z2});
  const auto got = listing(m, std::nullopt, "PHASE   ");
  ASSERT_EQ(got.size(), 16u);
  EXPECT_EQ(got[3], " X :      1.000000000000   1  0  0  0  0  0        1       0.000000000");
  EXPECT_EQ(got[4], sep);
  EXPECT_EQ(got[5], " Px:     -2.500000000000   0  0  0  0  0  0        0      -0.250000000");
  EXPECT_EQ(got[6], " Px:   1.23456000000E+05   0  1  0  0  0  0        1");
  EXPECT_EQ(got[7], " Px:      0.500000000000   0  0  0  0  2  0        2");
  EXPECT_EQ(got[15].substr(0, 4), " Pz:");

  // Order 1 at most: the second-order line goes, the rest stays.
  const auto low = listing(m, 1, "PHASE");
  ASSERT_EQ(low.size(), 15u);
  EXPECT_EQ(low[7], sep);
}

TEST(TypeTaylors, MissingEmptySpinAndUnknownType) {
  std::array<taylor_struct, 6> m;
  m[1] = series({{1.0, e_x}});
  EXPECT_EQ(listing(m), (std::vector<std::string>{"---------------------------------------------------",
                                                  "A Taylor Map Does Not Exist."}));

  m[0] = series({});
  const auto got = listing(m);
  EXPECT_EQ(got[3], "  1:      No Terms.");
  EXPECT_EQ(got[7], "  3:      No Terms.");  // an absent array lists as no terms

  std::array<taylor_struct, 5> spin;
  for (auto& c : spin) c = series({{0.5, e_y}}, 2.0);
  const auto s = listing(spin, std::nullopt, "SPIN");
  EXPECT_EQ(s[1], " Out      Coef             Exponents           Order");
  EXPECT_EQ(s[3], " S1:      0.500000000000   0  0  1  0  0  0        1");
  EXPECT_EQ(s[9], " Sz:      0.500000000000   0  0  1  0  0  0        1");
  EXPECT_EQ(s[11], " ??:      0.500000000000   0  0  1  0  0  0        1");

  const auto other = listing(spin, std::nullopt, "ORBIT");
  EXPECT_EQ(other[3].substr(0, 4), " ??:");
}

TEST(TypeTaylors, CleanLeavesTheMapAlone) {
  std::array<taylor_struct, 6> m;
  taylor_make_unit(m);
  m[2] = series({{1e-12, e_x}, {3e-11, {}}});
  const auto got = listing(m, std::nullopt, "", true);
  EXPECT_EQ(got[7], "  3:      No Terms.");
  EXPECT_EQ(m[2].term.size(), 2);
}

TEST(TypeTaylors, LongerLineArrayKeepsItsTailAndFileGetsUnindentedLines) {
  std::array<taylor_struct, 6> m;
  taylor_make_unit(m);
  sim_utils::string_array lines(40);
  sim_utils::re_allocate_string(lines, 20);
  lines(15) = "keep me";
  lines(20) = "and me";
  int n = 0;

  const auto path = test_support::test_temp_dir() / "type_taylors.txt";
  ASSERT_EQ(record_io::open_unit(47, path.string(), {.status = record_io::file_status::replace}), 0);
  type_taylors(m, std::nullopt, &lines, &n, 47);
  record_io::close_unit(47);

  EXPECT_EQ(n, 14);
  EXPECT_EQ(lines.size(), 20);
  EXPECT_EQ(lines(15), "keep me");
  EXPECT_EQ(lines(20), "and me");
  EXPECT_EQ(lines(4), "  1:      1.000000000000   1  0  0  0  0");  // cut at 40 characters

  std::ifstream in(path);
  std::vector<std::string> file_lines;
  for (std::string s; std::getline(in, s);) file_lines.push_back(s);
  std::filesystem::remove(path);
  ASSERT_EQ(file_lines.size(), 14u);
  EXPECT_EQ(file_lines[0], " Taylor Terms:");
  EXPECT_EQ(file_lines[3], "  1:      1.000000000000   1  0  0  0  0  0        1       0.000000000");
}
