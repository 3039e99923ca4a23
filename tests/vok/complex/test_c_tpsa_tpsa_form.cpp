// Maps in the TPSA form: composition with the constant parts, the shifts
// between the DA and TPSA forms, and the spin parts under maps (whole-map
// substitution, the class of a spin matrix, the rotation of a quaternion).

#include <gtest/gtest.h>

#include <cmath>
#include <array>
#include <complex>
#include <random>
#include <utility>
#include <vector>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace pc = vok::precision_constants;
using namespace vok::c_tpsa;
using c_map_forms_test::CMapForms;
using C = std::complex<double>;
using c_series_test::cpoly;

const C I{0.0, 1.0};

class TpsaForm : public CMapForms {};

// --- composition ------------------------------------------------------------------

struct whole_case {
  const char* name;
  cpoly s1;        // component 1 of s1 (component 2 is x2)
  cpoly s2;        // component 1 of s2 (component 2 is x2)
  cpoly tpsa;      // component 1 of s1 o s2, TPSA form
  cpoly da;        // the same, DA form
};

TEST_F(TpsaForm, CompositionKeepsTheConstantParts) {
  const std::vector<whole_case> cases = {
      // x1^2 o (x1 + 0.3): (x1 + 0.3)^2 whole; the DA form sets 0.3 aside.
      {"square", {{{2, 0}, 1.0}}, {{{0, 0}, 0.3}, {{1, 0}, 1.0}}, {{{0, 0}, 0.09}, {{1, 0}, 0.6}, {{2, 0}, 1.0}},
       {{{2, 0}, 1.0}}},
      // (1 + x1) o 0.3: the constant 1.3; the DA form keeps 1 and drops x1.
      {"constant", {{{0, 0}, 1.0}, {{1, 0}, 1.0}}, {{{0, 0}, 0.3}}, {{{0, 0}, 1.3}}, {{{0, 0}, 1.0}}},
  };
  start(4, 1, 0);
  for (const whole_case& c : cases) {
    SCOPED_TRACE(c.name);
    c_damap& s1 = make();
    c_damap& s2 = make();
    c_damap& r = make();
    c_identityequalmap(s1, 1);
    c_identityequalmap(s2, 1);
    set(s1.v[1], c.s1);
    set(s2.v[1], c.s2);
    c_equalmap(r, c_concat_tpsa(s1, s2));
    expect_poly(r.v[1], c.tpsa, 1e-15);
    expect_poly(r.v[2], {{{0, 1}, 1.0}});
    c_equalmap(r, c_concat(s1, s2));
    expect_poly(r.v[1], c.da, 1e-15);
  }
}

TEST_F(TpsaForm, WithoutConstantPartsBothFormsAgree) {
  start(4, 3, 0);
  pc::use_quaternion = true;
  for (const unsigned seed : {3u, 11u}) {
    c_damap& s1 = random_map(seed);
    c_damap& s2 = random_map(seed + 100);
    c_damap& a = make();
    c_damap& b = make();
    c_equalmap(a, c_concat_tpsa(s1, s2));
    c_equalmap(b, c_concat(s1, s2));
    for (int i = 1; i <= a.n; ++i) EXPECT_LT(distance(a.v[i], b.v[i]), 1e-14) << i;
    for (int j = 0; j <= 3; ++j) EXPECT_LT(distance(a.q.x[j], b.q.x[j]), 1e-14) << j;
    EXPECT_GT(top_order(a.q.x[3]), 1);
  }
}

TEST_F(TpsaForm, QuaternionOfTheFirstMapSeesTheWholeSecondMap) {
  start(4, 1, 0);
  pc::use_quaternion = true;
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_damap& r = make();
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  set(s1.q.x[3], {{{1, 0}, 1.0}});  // q1 = (1, 0, 0, x1)
  const double c = std::cos(0.2);
  const double s = std::sin(0.2);
  set(s2.q.x[0], {{{0, 0}, c}});
  set(s2.q.x[3], {{{0, 0}, s}});
  set(s2.v[1], {{{0, 0}, 0.3}, {{1, 0}, 1.0}});
  c_equalmap(r, c_concat_tpsa(s1, s2));
  // (1, 0, 0, x1 + 0.3)(cos 0.2, 0, 0, sin 0.2)
  expect_poly(r.q.x[0], {{{0, 0}, c - 0.3 * s}, {{1, 0}, -s}}, 1e-15);
  expect_poly(r.q.x[1], {});
  expect_poly(r.q.x[2], {});
  expect_poly(r.q.x[3], {{{0, 0}, s + 0.3 * c}, {{1, 0}, c}}, 1e-15);
  // The DA form substitutes x1 alone.
  c_equalmap(r, c_concat(s1, s2));
  expect_poly(r.q.x[3], {{{0, 0}, s}, {{1, 0}, c}}, 1e-15);
}

TEST_F(TpsaForm, StochasticMatrixOfTheComposition) {
  start(3, 3, 0);
  std::array<std::array<C, 6>, 6> e2{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) e2[i][j] = {1.0 + i * j, -0.5 * i};
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  s2.stochastic = e2;
  for (int i = 1; i <= 6; ++i) {
    std::vector<int> e(6, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    set(s1.v[i], {{{0, 0, 0, 0, 0, 0}, 0.5}, {e, 2.0}});
  }
  // 2 id plus constants: 4 E2 (the constants do not enter F).
  c_damap& r = make();
  c_equalmap(r, c_concat_tpsa(s1, s2));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(r.stochastic[i][j], 4.0 * e2[i][j]);

  // F(1, 1) = i alone, E1 = 0: -E2(1, 1), a transpose without conjugation.
  c_identityequalmap(s1, 0);
  set(s1.v[1], {{{1, 0, 0, 0, 0, 0}, I}});
  c_equalmap(r, c_concat_tpsa(s1, s2));
  EXPECT_EQ(r.stochastic[0][0], -e2[0][0]);
  EXPECT_EQ(r.stochastic[1][1], C(0.0));

  c_similarity = true;
  c_equalmap(r, c_concat_tpsa(s1, s2));
  EXPECT_EQ(r.stochastic[0][0], C(0.0));
}

TEST_F(TpsaForm, StochasticMatrixOfAShortFirstMapUsesOnlyItsBlock) {
  start(3, 3, 0);
  c_damap& big = make();
  c_damap& s2 = make();
  c_damap& r = make();
  c_identityequalmap(big, 1);
  c_identityequalmap(s2, 1);
  for (auto& row : s2.stochastic) row.fill(C{1.0, 0.0});
  c_equalmap(r, c_concat_tpsa(real_mul_map(2.0, big), s2));
  // Two components: F is the identity on coordinates 1-2 and zero beyond, not
  // what the product above left.
  c_damap& small = make(2);
  c_identityequalmap(small, 1);
  const c_damap t = c_concat_tpsa(small, s2);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_EQ(t.stochastic[i][j], C(i < 2 && j < 2 ? 1.0 : 0.0)) << i << ' ' << j;
  c_check_snake();
}

TEST_F(TpsaForm, ZeroStochasticMatrixInFourPhaseSpaceDimensions) {
  start(3, 2, 0);
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  s2.stochastic[0][0] = 1.0;
  const c_damap t = c_concat_tpsa(s1, s2);
  EXPECT_EQ(t.stochastic[0][0], C(0.0));
  c_check_snake();
}

TEST_F(TpsaForm, ResultTakesSizeOfFirstReferenceOfSecondAndFlagOfTheSwitch) {
  start(3, 3, 0);
  c_damap& s1 = make(2);
  c_damap& s2 = make();
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  s1.x0[1] = 7.0;
  s2.x0[1] = 0.25;
  s2.x0[100] = C{0.0, -1.0};
  s1.tpsa = true;
  s2.tpsa = true;
  for (const bool flag : {false, true}) {
    pc::use_tpsa = flag;
    const c_damap t = c_concat_tpsa(s1, s2);
    EXPECT_EQ(t.n, 2);
    EXPECT_EQ(t.x0, s2.x0);
    EXPECT_EQ(t.tpsa, flag);
    c_check_snake();
  }
}

TEST_F(TpsaForm, OneExtraOrderLeavesNothingOfTheTopOrder) {
  start(4, 1, 0);
  pc::use_quaternion = true;
  c_damap& s1 = make();
  c_damap& s2 = make();
  c_damap& r = make();
  c_identityequalmap(s1, 1);
  c_identityequalmap(s2, 1);
  set(s1.v[1], {{{2, 0}, 1.0}});
  set(s1.q.x[2], {{{3, 0}, 1.0}});
  set(s2.v[1], {{{1, 0}, 1.0}, {{2, 0}, 1.0}});
  c_equalmap(r, c_concat_tpsa(s1, s2));
  EXPECT_EQ(top_order(r.v[1]), 4);  // (x1 + x1^2)^2
  EXPECT_EQ(top_order(r.q.x[2]), 4);
  complex_extra_order = 1;
  c_equalmap(r, c_concat_tpsa(s1, s2));
  expect_poly(r.v[1], {{{2, 0}, 1.0}, {{3, 0}, 2.0}});
  EXPECT_EQ(top_order(r.q.x[2]), 3);
}

// --- DA and TPSA forms ------------------------------------------------------------

TEST_F(TpsaForm, ShiftsByTheReferencePoint) {
  start(4, 1, 0);
  pc::use_quaternion = true;
  c_damap& id = make();
  c_damap& r = make();
  c_identityequalmap(id, 1);
  id.x0[1] = 0.3;
  c_equalmap(r, maketpsa(id));
  expect_poly(r.v[1], {{{0, 0}, -0.3}, {{1, 0}, 1.0}});
  expect_poly(r.v[2], {{{0, 1}, 1.0}});
  EXPECT_TRUE(r.tpsa);
  EXPECT_EQ(r.x0[1], C(0.3));
  c_equalmap(r, makeda(id));
  expect_poly(r.v[1], {{{0, 0}, 0.3}, {{1, 0}, 1.0}});
  EXPECT_FALSE(r.tpsa);
}

TEST_F(TpsaForm, MakedaUndoesMaketpsa) {
  start(4, 2, 0);
  pc::use_quaternion = true;
  c_damap& m = random_map(5);
  m.x0[1] = 0.3;
  m.x0[2] = C{-0.2, 0.1};
  m.x0[4] = 0.05;
  c_damap& t = make();
  c_damap& back = make();
  c_equalmap(t, maketpsa(m));
  EXPECT_GT(distance(t.v[1], m.v[1]), 0.1);
  c_equalmap(back, makeda(t));
  EXPECT_FALSE(back.tpsa);
  for (int i = 1; i <= m.n; ++i) EXPECT_LT(distance(back.v[i], m.v[i]), 1e-14) << i;
  for (int j = 0; j <= 3; ++j) EXPECT_LT(distance(back.q.x[j], m.q.x[j]), 1e-14) << j;
}

// --- spin parts under maps ----------------------------------------------------------

TEST_F(TpsaForm, SpinMatrixEntryUnderAShiftedMap) {
  start(4, 1, 0);
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{0, 0}, 0.7}, {{1, 0}, 1.0}});
  work_spinmatrix s;
  work_spinmatrix r;
  c_identityequalspin(s.s, 0);
  set(s.s.s[2][3], {{{1, 0}, 1.0}});
  equalspinmatrix(r.s, c_trxspinmatrixda(s.s, m));
  expect_poly(r.s.s[2][3], {{{0, 0}, 0.7}, {{1, 0}, 1.0}});
  expect_poly(r.s.s[1][1], {});
  equalspinmatrix(r.s, c_trxspinmatrix(s.s, m));
  expect_poly(r.s.s[2][3], {{{1, 0}, 1.0}});
}

struct spin_class_case {
  const char* name;
  std::array<std::array<double, 3>, 3> s;
  int k;
  double value;
};

TEST_F(TpsaForm, ClassOfTheConstantPartOfASpinMatrix) {
  const double r = std::sqrt(0.5);
  const std::vector<spin_class_case> cases = {
      {"identity", {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}}, 1, 0.0},
      {"minus identity", {{{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}}}, 1, 0.0},
      {"zero", {}, 0, 0.0},
      {"90 degrees about 3", {{{0, -1, 0}, {1, 0, 0}, {0, 0, 1}}}, -1, 1.0},
      {"45 degrees about 3", {{{r, -r, 0}, {r, r, 0}, {0, 0, 1}}}, -1, 3.8284271247461903},
  };
  start(2, 2, 0);
  work_spinmatrix s;
  for (const spin_class_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) {
        // A first-order part does not enter.
        set(s.s.s[i][j], {{{0, 0, 0, 0}, c.s[i - 1][j - 1]}, {{0, 1, 0, 0}, 0.25}});
      }
    int k = 7;
    double value = -1.0;
    c_norm_spin(s.s, k, &value);
    EXPECT_EQ(k, c.k);
    EXPECT_NEAR(value, c.value, 1e-15);
    k = 7;
    c_norm_spin(s.s, k);
    EXPECT_EQ(k, c.k);
  }
}

// Rotation matrix of the unit quaternion q, q e_i q^-1 in column i.
std::array<std::array<double, 3>, 3> rotation(double q0, double q1, double q2, double q3) {
  return {{{q0 * q0 + q1 * q1 - q2 * q2 - q3 * q3, 2 * (q1 * q2 - q0 * q3), 2 * (q1 * q3 + q0 * q2)},
           {2 * (q1 * q2 + q0 * q3), q0 * q0 - q1 * q1 + q2 * q2 - q3 * q3, 2 * (q2 * q3 - q0 * q1)},
           {2 * (q1 * q3 - q0 * q2), 2 * (q2 * q3 + q0 * q1), q0 * q0 - q1 * q1 - q2 * q2 + q3 * q3}}};
}

TEST_F(TpsaForm, QuaternionBecomesTheSpinMatrixOfItsRotation) {
  start(2, 2, 0);
  pc::use_quaternion = true;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.q.x[0], {{{0, 0, 0, 0}, std::cos(0.35)}});
  set(m.q.x[3], {{{0, 0, 0, 0}, std::sin(0.35)}});
  quaternion_to_matrix_in_c_damap(m);
  // A rotation by 0.7 about axis 3.
  EXPECT_NEAR(coef(m.s.s[1][1], {}).real(), 0.7648421872844885, 1e-15);
  EXPECT_NEAR(coef(m.s.s[2][2], {}).real(), 0.7648421872844885, 1e-15);
  EXPECT_NEAR(coef(m.s.s[2][1], {}).real(), 0.644217687237691, 1e-15);
  EXPECT_NEAR(coef(m.s.s[1][2], {}).real(), -0.644217687237691, 1e-15);
  EXPECT_NEAR(coef(m.s.s[3][3], {}).real(), 1.0, 1e-15);
  EXPECT_NEAR(std::abs(coef(m.s.s[1][3], {})) + std::abs(coef(m.s.s[3][1], {})), 0.0, 1e-15);

  std::mt19937 gen(17);
  std::normal_distribution<double> g;
  for (int trial = 0; trial < 4; ++trial) {
    double q[4];
    double n = 0.0;
    for (double& x : q) {
      x = g(gen);
      n += x * x;
    }
    for (double& x : q) x /= std::sqrt(n);
    for (int j = 0; j <= 3; ++j) set(m.q.x[j], {{{0, 0, 0, 0}, q[j]}});
    quaternion_to_matrix_in_c_damap(m);
    const auto want = rotation(q[0], q[1], q[2], q[3]);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) EXPECT_NEAR(coef(m.s.s[i][j], {}).real(), want[i - 1][j - 1], 1e-15) << i << j;
  }
}

TEST_F(TpsaForm, QuaternionOfLengthTwoScalesTheMatrixUnlessNormalised) {
  start(2, 2, 0);
  pc::use_quaternion = true;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.q.x[0], {{{0, 0, 0, 0}, 2.0}});
  for (const auto& [normalised, diagonal] : std::vector<std::pair<bool, double>>{{true, 4.0}, {false, 1.0}}) {
    assume_c_quaternion_normalised = normalised;
    quaternion_to_matrix_in_c_damap(m);
    for (int i = 1; i <= 3; ++i)
      for (int j = 1; j <= 3; ++j) expect_poly(m.s.s[i][j], i == j ? cpoly{{{0, 0, 0, 0}, diagonal}} : cpoly{}, 1e-15);
  }
}

TEST_F(TpsaForm, WorkSeriesAreGivenBack) {
  start(3, 2, 0);
  pc::use_quaternion = true;
  c_damap& m = random_map(1);
  m.x0[1] = 0.1;
  c_damap& r = make();
  const int before = live_vectors();
  c_equalmap(r, c_concat_tpsa(m, m));
  c_equalmap(r, maketpsa(m));
  c_equalmap(r, makeda(m));
  quaternion_to_matrix_in_c_damap(r);
  const int after_first = live_vectors();
  c_equalmap(r, c_concat_tpsa(m, m));
  c_equalmap(r, maketpsa(m));
  c_equalmap(r, makeda(m));
  quaternion_to_matrix_in_c_damap(r);
  // The pool may grow on first use; a second round takes nothing new.
  EXPECT_EQ(live_vectors(), after_first);
  EXPECT_GE(after_first, before);
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(TpsaForm, FieldTruncationCutsComponentsAndQuaternion) {
  start(4, 1, 0);
  work_field f(2);
  set(f.f.v[1], {{{0, 0}, 1.0}, {{1, 0}, 2.0}, {{2, 0}, 3.0}});
  set(f.f.v[2], {{{0, 1}, 1.0}, {{0, 3}, 1.0}});
  set(f.f.q.x[1], {{{0, 0}, 0.5}, {{1, 1}, 1.0}});
  work_field r(2);
  c_equalvec(r.f, cutordervec(f.f, 2));
  expect_poly(r.f.v[1], {{{0, 0}, 1.0}, {{1, 0}, 2.0}});
  expect_poly(r.f.v[2], {{{0, 1}, 1.0}});
  expect_poly(r.f.q.x[1], {{{0, 0}, 0.5}});
  for (const int k : {0, -1}) {
    c_equalvec(r.f, cutordervec(f.f, k));
    expect_poly(r.f.v[1], {});
    expect_poly(r.f.q.x[1], {});
  }
  c_equalvec(r.f, cutordervec(f.f, no + 1));
  expect_poly(r.f.v[1], terms(f.f.v[1]));
  expect_poly(r.f.q.x[1], terms(f.f.q.x[1]));
}

}  // namespace
