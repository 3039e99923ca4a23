// Similarity transforms of maps by maps and by exponentials of fields; the
// exponential of a field on the identity.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace pc = vok::precision_constants;
using namespace vok::c_tpsa;
using c_map_forms_test::CMapForms;
using C = std::complex<double>;
using c_series_test::exps;

class CSimilarity : public CMapForms {
protected:
  c_vector_field& field(int n = 0) {
    fields_.push_back(std::make_unique<work_field>(n));
    return fields_.back()->f;
  }
  static exps unit(int i, int power = 1) {
    exps e(static_cast<std::size_t>(nv), 0);
    e[static_cast<std::size_t>(i - 1)] = power;
    return e;
  }
  // A random map without constant parts (identity plus terms of order 1..no).
  c_damap& random_da_map(unsigned seed) {
    c_damap& m = random_map(seed);
    for (int i = 1; i <= m.n; ++i) set_constant(m.v[i], 0.0);
    return m;
  }
  static void set_constant(c_taylor& t, C c) {
    cdb::c_dapok(t.i, widen(exps(static_cast<std::size_t>(nv), 0)), c);
  }
  static c_mat6 symmetric(unsigned seed) {
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    c_mat6 e{};
    for (int i = 0; i < 6; ++i)
      for (int j = i; j < 6; ++j) e[i][j] = e[j][i] = C{u(gen), u(gen)};
    return e;
  }
  static c_mat6 linear_matrix(const c_damap& m) {
    c_mat6 a{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) a[i][j] = coef(m.v[i + 1], unit(j + 1));
    return a;
  }
  // The real layer measures symplecticity: started with the same sizes.
  void start_with_real_layer(int order, int planes) {
    testing::internal::CaptureStdout();
    // The polymorphic package's variables are given back before the engine
    // restarts beneath them.
    vok::polymorphic_complextaylor::kill_tpsa();
    vok::tpsalie_analysis::init_map(order, planes, 0, 0, true);
    testing::internal::GetCapturedStdout();
    start(order, planes, 0);
  }
  // t = sum_j (row[j] + scale u) x_j.
  template <class Gen, class Dist>
  static void cpoly_set_linear(c_taylor& t, const std::array<double, 6>& row, double scale, Gen& gen, Dist& u) {
    c_series_test::cpoly p;
    for (int j = 1; j <= 6; ++j) p[unit(j)] = C{row[static_cast<std::size_t>(j - 1)] + scale * u(gen), 0.0};
    set(t, p);
  }
  void TearDown() override {
    cdb::c_stable_da = true;
    fields_.clear();
    CMapForms::TearDown();
  }

private:
  std::vector<std::unique_ptr<work_field>> fields_;
};

TEST_F(CSimilarity, TransformThereAndBackGivesTheMap) {
  start(4, 3, 0);
  c_damap& s1 = random_da_map(1);
  c_damap& s2 = random_da_map(2);
  s2.stochastic = symmetric(3);
  c_damap& t = make();
  c_damap& r = make();
  c_equalmap(t, c_adjoint(s1, s2, 1));
  c_equalmap(r, c_adjoint(s1, t, -1));
  for (int i = 1; i <= 6; ++i) EXPECT_LT(distance(r.v[i], s2.v[i]), 1e-13) << i;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) EXPECT_LT(std::abs(r.stochastic[i][j] - s2.stochastic[i][j]), 1e-12);
  // An inverse handed in is the one used: the same maps to the last bit.
  c_damap& inverse = make();
  c_equalmap(inverse, powmap(s1, -1));
  for (const int i : {1, -1}) {
    c_equalmap(t, c_adjoint(s1, s2, i));
    c_equalmap(r, c_adjoint(s1, s2, i, &inverse));
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(terms(r.v[k]), terms(t.v[k])) << i << ' ' << k;
    EXPECT_EQ(r.stochastic, t.stochastic) << i;
  }
  // Even one that is not s1's: with the identity, s1 o s2 and s2 o s1.
  c_identityequalmap(inverse, 1);
  s2.stochastic = {};
  c_equalmap(r, c_adjoint(s1, s2, 1, &inverse));
  c_equalmap(t, c_concat(s1, s2));
  for (int k = 1; k <= 6; ++k) EXPECT_LT(distance(r.v[k], t.v[k]), 1e-15) << k;
  c_equalmap(r, c_adjoint(s1, s2, -1, &inverse));
  c_equalmap(t, c_concat(s2, s1));
  for (int k = 1; k <= 6; ++k) EXPECT_LT(distance(r.v[k], t.v[k]), 1e-15) << k;
  // Every direction other than 1 is the inverse one.
  c_damap& other = make();
  c_equalmap(r, c_adjoint(s1, s2, -1));
  for (const int i : {0, 2, -5}) {
    c_equalmap(other, c_adjoint(s1, s2, i));
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(terms(other.v[k]), terms(r.v[k]));
  }
  EXPECT_EQ(vok::definition::c_master, 0);
}

// A linear map with a complex matrix: E' = M E M^T, the plain transpose.
TEST_F(CSimilarity, StochasticMatrixIsCarriedByTheLastMapsMatrix) {
  start(3, 3, 0);
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  c_damap& s1 = make();
  c_identityequalmap(s1, 1);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      const C c = C{(i == j ? 1.0 : 0.0) + u(gen), u(gen)};
      cdb::c_dapok(s1.v[i].i, widen(unit(j)), c);
    }
  c_damap& s2 = make();
  c_identityequalmap(s2, 1);
  s2.stochastic = symmetric(5);
  const c_mat6 m = linear_matrix(s1);
  c_damap& r = make();
  c_equalmap(r, c_adjoint(s1, s2, 1));
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      C want{0.0, 0.0};
      for (int k = 0; k < 6; ++k)
        for (int l = 0; l < 6; ++l) want += m[i][k] * s2.stochastic[k][l] * m[j][l];
      EXPECT_LT(std::abs(r.stochastic[i][j] - want), 1e-13);
      EXPECT_LT(std::abs(r.stochastic[i][j] - r.stochastic[j][i]), 1e-13);
    }
  // The transforming map's own matrix plays no part.
  s1.stochastic = symmetric(9);
  s2.stochastic = {};
  c_equalmap(r, c_adjoint(s1, s2, 1));
  EXPECT_EQ(r.stochastic, c_mat6{});
}

TEST_F(CSimilarity, NoStochasticMatrixOutsideSixDimensions) {
  start(3, 2, 0);
  c_damap& s1 = random_da_map(4);
  c_damap& s2 = random_da_map(5);
  s2.stochastic = symmetric(6);
  c_damap& r = make();
  c_equalmap(r, c_adjoint(s1, s2, 1));
  EXPECT_EQ(r.stochastic, c_mat6{});
}

TEST_F(CSimilarity, SwitchOfTheCompositionsHasItsValueBack) {
  start(3, 2, 0);
  c_damap& s1 = random_da_map(4);
  c_damap& s2 = random_da_map(5);
  c_vector_field& h = field();
  c_damap& r = make();
  for (const bool before : {false, true}) {
    c_similarity = before;
    c_equalmap(r, c_adjoint(s1, s2, 1));
    EXPECT_EQ(c_similarity, before);
    c_equalmap(r, c_adjoint_vec(h, s2, -1));
    EXPECT_EQ(c_similarity, before);
  }
  c_similarity = false;
}

TEST_F(CSimilarity, FieldTransformIsTheTransformByItsExponential) {
  start(4, 3, 0);
  pc::use_quaternion = true;
  c_vector_field& h = field();
  std::mt19937 gen(21);
  for (int i = 1; i <= h.n; ++i) add_random(h.v[i], gen, 2);
  c_damap& s2 = random_da_map(8);
  s2.stochastic = symmetric(10);
  c_damap& x = make();
  c_equalmap(x, c_expflo_map(h));
  c_damap& a = make();
  c_damap& b = make();
  for (const int i : {1, -1}) {
    c_equalmap(a, c_adjoint_vec(h, s2, i));
    c_equalmap(b, c_adjoint(x, s2, i));
    for (int k = 1; k <= 6; ++k) EXPECT_LT(distance(a.v[k], b.v[k]), 1e-13) << i << " " << k;
    for (int p = 0; p < 6; ++p)
      for (int q = 0; q < 6; ++q) EXPECT_LT(std::abs(a.stochastic[p][q] - b.stochastic[p][q]), 1e-12);
  }
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CSimilarity, ExponentialOfTheRotationFieldOnTheIdentity) {
  start(4, 1, 0);
  const double a = 0.7;
  c_vector_field& h = field(2);
  set(h.v[1], {{unit(2), a}});
  set(h.v[2], {{unit(1), -a}});
  c_damap& r = make();
  c_equalmap(r, c_expflo_map(h));
  expect_poly(r.v[1], {{unit(1), std::cos(a)}, {unit(2), std::sin(a)}}, 1e-14);
  expect_poly(r.v[2], {{unit(1), -std::sin(a)}, {unit(2), std::cos(a)}}, 1e-14);
  cdb::c_stable_da = false;
  EXPECT_EQ(c_expflo_map(h).v[1].i, 0);
  EXPECT_EQ(c_adjoint(r, r, 1).v[1].i, 0);
  EXPECT_EQ(c_adjoint_vec(h, r, 1).v[1].i, 0);
}

// --- fields through maps ---------------------------------------------------------------

TEST_F(CSimilarity, ConstantFieldThroughALinearMapIsTheInverseMatrixTimesIt) {
  start(3, 1, 0);
  // L = ((2, 1), (1, 1)), L^-1 = ((1, -1), (-1, 2)).
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{unit(1), 2.0}, {unit(2), 1.0}});
  set(m.v[2], {{unit(1), 1.0}, {unit(2), 1.0}});
  c_vector_field& f = field(2);
  set(f.v[1], {{exps(2, 0), 3.0}});
  set(f.v[2], {{exps(2, 0), C{0.0, 1.0}}});
  set(f.q.x[2], {{exps(2, 0), 0.5}});
  c_vector_field& g = field(2);
  c_equalvec(g, transform_vector_field_by_map(f, m));
  expect_poly(g.v[1], {{exps(2, 0), C{3.0, -1.0}}}, 1e-15);
  expect_poly(g.v[2], {{exps(2, 0), C{-3.0, 2.0}}}, 1e-15);
  for (int j = 0; j <= 3; ++j) expect_poly(g.q.x[j], {});
  // The operator form: the same components, f's quaternion.
  c_vector_field& h = field(2);
  c_equalvec(h, map_mul_vec(m, f));
  for (int i = 1; i <= 2; ++i) EXPECT_EQ(terms(h.v[i]), terms(g.v[i]));
  expect_poly(h.q.x[2], {{exps(2, 0), 0.5}});
  // A field of one component: the second counts as zero.
  f.n = 1;
  c_equalvec(g, transform_vector_field_by_map(f, m));
  EXPECT_EQ(g.n, 1);
  expect_poly(g.v[1], {{exps(2, 0), 3.0}}, 1e-15);
  f.n = 2;
  EXPECT_EQ(vok::definition::c_master, 0);
}

// G(x) = DN(M(x)) F(M(x)): pushing the field of a flow through M and back
// through M^-1 gives it back.
TEST_F(CSimilarity, FieldThroughAMapAndBack) {
  start(4, 2, 0);
  c_damap& m = random_da_map(31);
  c_damap& inv = make();
  c_equalmap(inv, powmap(m, -1));
  c_vector_field& f = field();
  std::mt19937 gen(4);
  for (int i = 1; i <= f.n; ++i) add_random(f.v[i], gen, 1);
  c_vector_field& g = field();
  c_equalvec(g, transform_vector_field_by_map(f, m));
  c_equalvec(g, transform_vector_field_by_map(g, inv));
  for (int i = 1; i <= f.n; ++i) EXPECT_LT(distance(g.v[i], f.v[i]), 1e-13) << i;
}

TEST_F(CSimilarity, SpinPartThroughAMapsQuaternion) {
  start(3, 1, 0);
  pc::use_quaternion = true;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  c_vector_field& f = field(2);
  set(f.v[1], {{unit(2), 1.0}});
  set(f.q.x[1], {{unit(1), 0.3}});
  set(f.q.x[3], {{exps(2, 0), 0.2}});
  c_vector_field& g = field(2);
  // The identity with the unit quaternion: G = F.
  c_equalvec(g, map_mul_vec_q(m, f));
  expect_poly(g.v[1], {{unit(2), 1.0}}, 1e-15);
  for (int j = 0; j <= 3; ++j) EXPECT_LT(distance(g.q.x[j], f.q.x[j]), 1e-15) << j;
  // A constant quaternion and a field without spin part: no spin part.
  set(m.q.x[0], {{exps(2, 0), std::cos(0.4)}});
  set(m.q.x[2], {{exps(2, 0), std::sin(0.4)}});
  equalq_r(f.q, 0.0);
  c_equalvec(g, map_mul_vec_q(m, f));
  for (int j = 0; j <= 3; ++j) expect_poly(g.q.x[j], {}, 1e-15);
  EXPECT_EQ(vok::definition::c_master, 0);
}

// --- map logarithm -------------------------------------------------------------------

TEST_F(CSimilarity, LogarithmOfARotationIsItsField) {
  start(4, 1, 0);
  const double a = 0.7;
  c_vector_field& h = field(2);
  set(h.v[1], {{unit(2), a}});
  set(h.v[2], {{unit(1), -a}});
  c_damap& m = make();
  c_equalmap(m, c_expflo_map(h));
  c_vector_field& g = field(2);
  c_equalvec(g, c_logf(m));
  expect_poly(g.v[1], {{unit(2), a}}, 1e-12);
  expect_poly(g.v[2], {{unit(1), -a}}, 1e-12);
  // The identity: the zero field.
  c_identityequalmap(m, 1);
  c_equalvec(g, c_logf(m));
  expect_poly(g.v[1], {});
  expect_poly(g.v[2], {});
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CSimilarity, LogarithmOfAnExponentialIsTheField) {
  start(4, 2, 0);
  c_vector_field& h = field();
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> u(-1e-2, 1e-2);
  for (int i = 1; i <= h.n; ++i) {
    add_random(h.v[i], gen, 2);
    cdb::c_dacmu(h.v[i].i, C{0.2, 0.0}, h.v[i].i);
  }
  c_damap& m = make();
  c_equalmap(m, c_expflo_map(h));
  c_vector_field& g = field();
  c_equalvec(g, c_logf(m));
  for (int i = 1; i <= h.n; ++i) EXPECT_LT(distance(g.v[i], h.v[i]), 1e-13) << i;
  // In two continuation steps, from the linear part on.
  c_equalvec(g, c_logf(m, nullptr, std::nullopt, 2));
  for (int i = 1; i <= h.n; ++i) EXPECT_LT(distance(g.v[i], h.v[i]), 1e-13) << i;
}

TEST_F(CSimilarity, NegativeToleranceCountsTheIterations) {
  start(4, 1, 0);
  c_vector_field& h = field(2);
  set(h.v[1], {{unit(2), 0.3}, {unit(1, 2), 0.1}});
  set(h.v[2], {{unit(1), -0.3}});
  c_damap& m = make();
  c_equalmap(m, c_expflo_map(h));
  c_vector_field& g = field(2);
  pc::lielib_print[3] = 1;
  struct row {
    double epsone;
    int corrections;
  };
  for (const row r : {row{-3.0, 2}, row{-1.2, 0}, row{-4.0, 3}}) {
    c_identityequalvec(g, 0);
    testing::internal::CaptureStdout();
    c_flofacg(m, g, r.epsone);
    const std::string out = testing::internal::GetCapturedStdout();
    int lines = 0;
    for (std::size_t p = out.find(" norm of correction "); p != std::string::npos;
         p = out.find(" norm of correction ", p + 1))
      ++lines;
    EXPECT_EQ(lines, r.corrections) << r.epsone;
    EXPECT_NE(out.find(" iteration " + std::string(r.corrections < 10 ? "   " : "  ") +
                       std::to_string(r.corrections)),
              std::string::npos)
        << out;
  }
}

// --- powers and roots ----------------------------------------------------------------

TEST_F(CSimilarity, TpsaInverseUndoesTheMapConstantsIncluded) {
  start(4, 2, 0);
  // Truncated series shifted by constants lose their feed-down: an affine
  // map is inverted exactly, a nonlinear one without constants to the order.
  c_damap& affine = random_map(41);
  for (int i = 1; i <= affine.n; ++i) {
    equal(affine.v[i], cutorder(affine.v[i], 2));
    set_constant(affine.v[i], C{0.1 * i, -0.2});
  }
  c_damap& nonlinear = random_da_map(42);
  c_damap& inv = make();
  c_damap& id = make();
  for (c_damap* s : {&affine, &nonlinear}) {
    c_equalmap(inv, pow_tpsamap(*s, -1));
    for (int side = 0; side < 2; ++side) {
      c_equalmap(id, side == 0 ? c_concat_tpsa(inv, *s) : c_concat_tpsa(*s, inv));
      for (int i = 1; i <= id.n; ++i) expect_poly(id.v[i], {{unit(i), 1.0}}, 1e-14);
    }
  }
  c_damap& s1 = affine;
  // k = 0: the identity; k = 2: two compositions.
  c_equalmap(id, pow_tpsamap(s1, 0));
  for (int i = 1; i <= id.n; ++i) expect_poly(id.v[i], {{unit(i), 1.0}});
  c_damap& two = make();
  c_equalmap(two, pow_tpsamap(s1, 2));
  c_equalmap(id, c_concat_tpsa(s1, s1));
  for (int i = 1; i <= id.n; ++i) EXPECT_LT(distance(two.v[i], id.v[i]), 1e-15);
}

TEST_F(CSimilarity, SquareRootSquaredIsTheMapAndSharesItsStochasticMatrix) {
  start(4, 3, 0);
  pc::use_quaternion = true;
  c_vector_field& h = field();
  std::mt19937 gen(23);
  for (int i = 1; i <= h.n; ++i) {
    add_random(h.v[i], gen, 1);
    cdb::c_dacmu(h.v[i].i, C{1.0, 0.0}, h.v[i].i);
  }
  for (int j = 1; j <= 3; ++j) add_random(h.q.x[j], gen, 0);
  // Real linear part, so that R is the map's own linear matrix.
  for (int i = 1; i <= h.n; ++i)
    for (int j = 1; j <= 6; ++j) {
      const C c = coef(h.v[i], unit(j));
      cdb::c_dapok(h.v[i].i, widen(unit(j)), C{c.real(), 0.0});
    }
  c_damap& m = make();
  c_equalmap(m, c_expflo_map(h));
  c_mat6 e{};
  {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < 6; ++i)
      for (int j = i; j < 6; ++j) e[i][j] = e[j][i] = C{u(gen), 0.0};
  }
  m.stochastic = e;
  c_damap& r = make();
  nth_root(m, r, 2);
  c_damap& sq = make();
  c_equalmap(sq, powmap(r, 2));
  for (int i = 1; i <= 6; ++i) EXPECT_LT(distance(sq.v[i], m.v[i]), 1e-12) << i;
  for (int j = 0; j <= 3; ++j) EXPECT_LT(distance(sq.q.x[j], m.q.x[j]), 1e-12) << j;
  // S + R S R^T = E, formed densely.
  const c_mat6 rm = linear_matrix(r);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      C v = r.stochastic[i][j];
      for (int k = 0; k < 6; ++k)
        for (int l = 0; l < 6; ++l) v += rm[i][k] * r.stochastic[k][l] * rm[j][l];
      EXPECT_NEAR(v.real(), e[i][j].real(), 1e-12);
    }
  // In place: the same root.
  c_damap& same = make();
  c_equalmap(same, m);
  nth_root(same, same, 2);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(terms(same.v[i]), terms(r.v[i]));
  EXPECT_EQ(same.stochastic, r.stochastic);
}

TEST_F(CSimilarity, RootOfOrderOneCopiesAndBelowOneLeavesTheTarget) {
  start(3, 2, 0);
  c_damap& m = random_da_map(50);
  m.stochastic[1][2] = 0.5;
  c_damap& r = make();
  nth_root(m, r, 1);
  for (int i = 1; i <= m.n; ++i) EXPECT_EQ(terms(r.v[i]), terms(m.v[i]));
  EXPECT_EQ(r.stochastic, m.stochastic);
  c_damap& untouched = make();
  c_identityequalmap(untouched, 1);
  testing::internal::CaptureStdout();
  nth_root(m, untouched, 0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("nth_root"), std::string::npos);
  for (int i = 1; i <= untouched.n; ++i) expect_poly(untouched.v[i], {{unit(i), 1.0}});
}

// --- symplectification ----------------------------------------------------------------

// R: a rotation in each plane after a shear of the first; m = R + 1e-6 E.
TEST_F(CSimilarity, SymplectifiedMatrixIsSymplecticAndNearTheMap) {
  start_with_real_layer(3, 3);
  pc::use_quaternion = true;
  std::array<std::array<double, 6>, 6> r{};
  const std::array<double, 3> angle = {0.3, 1.1, -0.7};
  for (int p = 0; p < 3; ++p) {
    const double c = std::cos(angle[static_cast<std::size_t>(p)]);
    const double s = std::sin(angle[static_cast<std::size_t>(p)]);
    const double shear = p == 0 ? 0.4 : 0.0;
    // [[c, s], [-s, c]] [[1, 0], [shear, 1]]
    r[2 * p][2 * p] = c + s * shear;
    r[2 * p][2 * p + 1] = s;
    r[2 * p + 1][2 * p] = -s + c * shear;
    r[2 * p + 1][2 * p + 1] = c;
  }
  std::mt19937 gen(61);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  c_damap& m = make();
  c_identityequalmap(m, 1);
  for (int i = 1; i <= 6; ++i) {
    cpoly_set_linear(m.v[i], r[static_cast<std::size_t>(i - 1)], 1e-6, gen, u);
  }
  c_damap& ms = make();
  double err = -1.0;
  symplectify_for_vorlik(m, ms, nullptr, nullptr, &err);
  const c_mat6 x = linear_matrix(ms);
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) {
      // (X^T J X)(i, j) against J(i, j).
      C v{0.0, 0.0};
      for (int p = 0; p < 3; ++p) v += x[2 * p][i] * x[2 * p + 1][j] - x[2 * p + 1][i] * x[2 * p][j];
      const double want = (i % 2 == 0 && j == i + 1) ? 1.0 : (i % 2 == 1 && j == i - 1) ? -1.0 : 0.0;
      EXPECT_NEAR(v.real(), want, 1e-14) << i << j;
      const double change = std::abs(x[i][j] - r[i][j]);
      EXPECT_LT(change, 1e-5);
    }
  double total = 0.0;
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) total += std::abs(x[i][j] - r[i][j]);
  EXPECT_GT(total, 1e-7);
  EXPECT_GT(err, 0.0);
  EXPECT_LT(err, 1e-5);
  // Linear in, linear out.
  for (int i = 1; i <= 6; ++i) EXPECT_LE(top_order(ms.v[i]), 1);
}

TEST_F(CSimilarity, SymplecticMapStaysAndFrameChangesCancel) {
  start_with_real_layer(3, 2);
  pc::use_quaternion = true;
  // The Hamiltonian field of a generator: exp of it is symplectic.
  c_vector_field& h = field();
  c_taylor& g = series({{unit(1, 3), 0.02}, {exps{1, 1, 1, 0}, -0.03}, {exps{0, 1, 0, 2}, 0.01}});
  c_equalvec(h, getvectorfield(g));
  c_vector_field& rot = field();
  set(rot.v[1], {{unit(2), 0.3}});
  set(rot.v[2], {{unit(1), -0.3}});
  set(rot.v[3], {{unit(4), 0.2}});
  set(rot.v[4], {{unit(3), -0.2}});
  c_damap& m = make();
  c_equalmap(m, c_expflo_map(rot));
  c_equalmap(m, c_expflo_map(h, m));
  c_damap& keep = make();
  c_equalmap(keep, m);
  c_damap& ms = make();
  c_damap& frame = make();
  c_equalmap(frame, c_expflo_map(rot));
  for (const c_damap* a : {static_cast<const c_damap*>(nullptr), static_cast<const c_damap*>(&frame)}) {
    c_equalmap(m, keep);
    symplectify_for_vorlik(m, ms, a);
    for (int i = 1; i <= 4; ++i) {
      EXPECT_LT(distance(ms.v[i], keep.v[i]), 1e-10) << i;
      EXPECT_LT(distance(m.v[i], keep.v[i]), 1e-12) << i;
    }
  }
}

}  // namespace
