// Vector fields: assignment, scaling, norm, the sum of factors, Lie brackets
// and derivatives; spin exponentials and the logarithm of a spin matrix.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <fstream>
#include <memory>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/support/blocking_stdin.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/file_handler.hpp"
#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/definition.hpp"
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
using c_series_test::exps;

class CFields : public CMapForms {
protected:
  c_vector_field& field(int n = 0) {
    fields_.push_back(std::make_unique<work_field>(n));
    return fields_.back()->f;
  }
  c_spinmatrix& matrix() {
    matrices_.push_back(std::make_unique<work_spinmatrix>());
    return matrices_.back()->s;
  }
  c_spinor& spinor() {
    spinors_.push_back(std::make_unique<work_spinor>());
    return spinors_.back()->s;
  }
  c_quaternion& quaternion() {
    quaternions_.push_back(std::make_unique<work_quaternion>());
    return quaternions_.back()->q;
  }
  static exps unit(int i, int power = 1) {
    exps e(static_cast<std::size_t>(nv), 0);
    e[static_cast<std::size_t>(i - 1)] = power;
    return e;
  }
  static exps zero() { return exps(static_cast<std::size_t>(nv), 0); }
  static double field_distance(const c_vector_field& a, const c_vector_field& b) {
    double d = 0.0;
    for (int i = 1; i <= a.n; ++i) d += distance(a.v[i], b.v[i]);
    for (int j = 0; j <= 3; ++j) d += distance(a.q.x[j], b.q.x[j]);
    return d;
  }
  void TearDown() override {
    cdb::c_stable_da = true;
    fields_.clear();
    matrices_.clear();
    spinors_.clear();
    quaternions_.clear();
    CMapForms::TearDown();
  }

private:
  std::vector<std::unique_ptr<work_field>> fields_;
  std::vector<std::unique_ptr<work_spinmatrix>> matrices_;
  std::vector<std::unique_ptr<work_spinor>> spinors_;
  std::vector<std::unique_ptr<work_quaternion>> quaternions_;
};

// --- assignment, scaling, norm, sum of factors ----------------------------------------

TEST_F(CFields, AssignmentCopiesTheSourceCountAndKeepsTheRest) {
  start(3, 3, 0);
  c_vector_field& u = field(4);
  c_vector_field& w = field(6);
  for (int i = 1; i <= 4; ++i) set(u.v[i], {{unit(i), C{double(i), 0.0}}});
  set(u.q.x[2], {{zero(), 0.5}});
  u.nrmax = 77;
  u.eps = 1e-3;
  set(w.v[5], {{unit(5, 2), 3.0}});
  set(w.v[6], {{unit(6), 4.0}});
  c_equalvec(w, u);
  EXPECT_EQ(w.n, 4);
  EXPECT_EQ(w.nrmax, 77);
  EXPECT_EQ(w.eps, 1e-3);
  for (int i = 1; i <= 4; ++i) expect_poly(w.v[i], {{unit(i), C{double(i), 0.0}}});
  expect_poly(w.q.x[2], {{zero(), 0.5}});
  expect_poly(w.v[5], {{unit(5, 2), 3.0}});
  expect_poly(w.v[6], {{unit(6), 4.0}});
  // Zeroing clears the target's own count of components and the quaternion.
  w.n = 6;
  c_identityequalvec(w, 0);
  for (int i = 1; i <= 6; ++i) expect_poly(w.v[i], {});
  for (int j = 0; j <= 3; ++j) expect_poly(w.q.x[j], {});
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CFields, ZeroIsTheOnlyIntegerAFieldTakes) {
  start(3, 1, 0);
  c_vector_field& w = field();
  EXPECT_EXIT(
      {
        dup2(2, 1);
        c_identityequalvec(w, 1);
      },
      testing::ExitedWithCode(1), "c_IdentityEQUALVEC");
}

TEST_F(CFields, ComplexScalingReachesEveryCoefficientWhateverTheSpinSwitch) {
  start(3, 1, 0);
  c_vector_field& s = field();
  c_vector_field& r = field();
  set(s.v[1], {{unit(1), 1.0}, {unit(2, 2), C{0.0, 1.0}}});
  set(s.v[2], {{zero(), -2.0}});
  set(s.q.x[0], {{zero(), 1.0}});
  set(s.q.x[3], {{unit(2), 0.5}});
  s.nrmax = 12;
  s.eps = 1e-7;
  const C c{2.0, 3.0};
  for (const bool quaternion : {false, true}) {
    pc::use_quaternion = quaternion;
    c_equalvec(r, complex_mul_vec(c, s));
    expect_poly(r.v[1], {{unit(1), c}, {unit(2, 2), c * C{0.0, 1.0}}});
    expect_poly(r.v[2], {{zero(), -2.0 * c}});
    expect_poly(r.q.x[0], {{zero(), c}});
    expect_poly(r.q.x[3], {{unit(2), 0.5 * c}});
    EXPECT_EQ(r.nrmax, 12);
    EXPECT_EQ(r.eps, 1e-7);
  }
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CFields, NormSumsTheModuliAndTheQuaternionUnderItsSwitch) {
  start(3, 1, 0);
  c_vector_field& s = field(2);
  set(s.v[1], {{unit(1), 1.0}});
  set(s.v[2], {{unit(2), C{0.0, -2.0}}});
  equalq_r(s.q, 1.0);
  struct row {
    bool quaternion;
    double norm;
  };
  for (const row r : {row{false, 3.0}, row{true, 4.0}}) {
    pc::use_quaternion = r.quaternion;
    double norm = -1.0;
    c_full_norm_vector_field(s, norm);
    EXPECT_DOUBLE_EQ(norm, r.norm);
  }
  cdb::c_stable_da = false;
  double norm = -1.0;
  c_full_norm_vector_field(s, norm);
  EXPECT_EQ(norm, 0.0);
}

TEST_F(CFields, FlatteningAddsTheFactorsWithTheFirstOnesLimits) {
  start(3, 2, 0);
  c_factored_lie l;
  alloc_c_factored_lie(l, 3);
  for (int k = 1; k <= 3; ++k) {
    for (int i = 1; i <= 4; ++i) set(l.f[k].v[i], {{unit(i), C{double(k), double(i)}}});
    set(l.f[k].q.x[1], {{zero(), 1.0}});
  }
  l.f[1].nrmax = 33;
  l.f[1].eps = 1e-4;
  c_vector_field& v = field();
  for (const bool quaternion : {false, true}) {
    pc::use_quaternion = quaternion;
    flatten_c_factored_lie(l, v);
    for (int i = 1; i <= 4; ++i) expect_poly(v.v[i], {{unit(i), C{6.0, 3.0 * i}}});
    if (quaternion)
      expect_poly(v.q.x[1], {{zero(), 3.0}});
    else
      expect_poly(v.q.x[1], {});
    EXPECT_EQ(v.nrmax, 33);
    EXPECT_EQ(v.eps, 1e-4);
  }
  // No factors: the zero field.
  c_factored_lie none;
  flatten_c_factored_lie(none, v);
  for (int i = 1; i <= v.n; ++i) expect_poly(v.v[i], {});
  kill_c_factored_lie(l);
  EXPECT_EQ(vok::definition::c_master, 0);
}

// --- brackets and derivatives -------------------------------------------------------

TEST_F(CFields, BracketOfTranslationAndSwap) {
  start(3, 1, 0);
  c_vector_field& a = field(2);
  c_vector_field& b = field(2);
  c_vector_field& r = field(2);
  set(a.v[1], {{zero(), 1.0}});
  set(b.v[1], {{unit(2), 1.0}});
  set(b.v[2], {{unit(1), 1.0}});
  c_equalvec(r, liebra(a, b));
  expect_poly(r.v[1], {});
  expect_poly(r.v[2], {{zero(), 1.0}});
  c_equalvec(r, liebra(b, a));
  expect_poly(r.v[1], {});
  expect_poly(r.v[2], {{zero(), -1.0}});
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CFields, MissingComponentsOfTheSecondFieldCountAsZero) {
  start(3, 2, 0);
  c_vector_field& a = field(4);
  c_vector_field& b = field(4);
  c_vector_field& full = field(4);
  c_vector_field& r = field(4);
  set(a.v[3], {{unit(1), 1.0}});
  set(a.v[1], {{unit(3), 2.0}});
  set(b.v[1], {{unit(2), 1.0}});
  set(b.v[2], {{unit(1, 2), 1.0}});
  set(b.v[4], {{unit(4), 5.0}});
  c_equalvec(full, b);
  dequaldacon(full.v[3], 0.0);
  dequaldacon(full.v[4], 0.0);
  c_equalvec(r, liebra(a, full));
  b.n = 2;
  c_vector_field& short_r = field(4);
  c_equalvec(short_r, liebra(a, b));
  EXPECT_EQ(short_r.n, 4);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(terms(short_r.v[i]), terms(r.v[i])) << i;
  b.n = 4;
}

TEST_F(CFields, BracketOfAFieldWithItselfVanishesAlsoWithSpin) {
  start(3, 2, 0);
  pc::use_quaternion = true;
  c_vector_field& s = field();
  c_vector_field& r = field();
  std::mt19937 gen(5);
  for (int i = 1; i <= s.n; ++i) add_random(s.v[i], gen, 1);
  for (int j = 0; j <= 3; ++j) add_random(s.q.x[j], gen, 0);
  c_equalvec(r, liebra(s, s));
  for (int i = 1; i <= r.n; ++i) expect_poly(r.v[i], {}, 1e-16);
  for (int j = 0; j <= 3; ++j) expect_poly(r.q.x[j], {}, 1e-16);
}

TEST_F(CFields, BracketOfConstantQuaternionsIsTheirCommutator) {
  start(3, 1, 0);
  c_vector_field& a = field();
  c_vector_field& b = field();
  c_vector_field& r = field();
  set(a.q.x[1], {{zero(), 1.0}});
  set(b.q.x[2], {{zero(), 1.0}});
  pc::use_quaternion = true;
  c_equalvec(r, liebra(a, b));
  expect_poly(r.q.x[0], {});
  expect_poly(r.q.x[1], {});
  expect_poly(r.q.x[2], {});
  expect_poly(r.q.x[3], {{zero(), -2.0}});
  pc::use_quaternion = false;
  c_equalvec(r, liebra(a, b));
  for (int j = 0; j <= 3; ++j) expect_poly(r.q.x[j], {});
}

// [a, [b, c]] + [b, [c, a]] + [c, [a, b]] = 0: quadratic fields keep every
// double bracket within order 3, so nothing is cut.
TEST_F(CFields, JacobiIdentityForQuadraticFields) {
  start(4, 2, 0);
  std::mt19937 gen(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::array<c_vector_field*, 3> f{};
  for (auto& p : f) {
    p = &field();
    for (int i = 1; i <= p->n; ++i) {
      cpoly poly;
      for (int a = 1; a <= 4; ++a)
        for (int b = a; b <= 4; ++b) {
          exps e = unit(a);
          e[static_cast<std::size_t>(b - 1)] += 1;
          poly[e] = C{u(gen), u(gen)};
        }
      set(p->v[i], poly);
    }
  }
  c_vector_field& j = field();
  c_equalvec(j, liebra(*f[0], liebra(*f[1], *f[2])));
  c_equalvec(j, c_add_vf(j, liebra(*f[1], liebra(*f[2], *f[0]))));
  c_equalvec(j, c_add_vf(j, liebra(*f[2], liebra(*f[0], *f[1]))));
  for (int i = 1; i <= j.n; ++i) expect_poly(j.v[i], {}, 1e-13);
  // The bracket is not trivially zero.
  c_equalvec(j, liebra(*f[0], *f[1]));
  double norm = 0.0;
  c_full_norm_vector_field(j, norm);
  EXPECT_GT(norm, 1.0);
}

TEST_F(CFields, LieDerivativeOfARotation) {
  start(3, 1, 0);
  c_vector_field& f = field(2);
  set(f.v[1], {{unit(2), 1.0}});
  set(f.v[2], {{unit(1), -1.0}});
  struct row {
    cpoly t;
    cpoly want;
  };
  const std::vector<row> rows = {
      {{{unit(1, 2), 1.0}, {unit(2, 2), 1.0}}, {}},
      {{{unit(1), 1.0}}, {{unit(2), 1.0}}},
      {{{zero(), 7.0}}, {}},
      {{{unit(1, 3), 1.0}}, {{{2, 1}, 3.0}}},
  };
  c_taylor& t = series();
  c_taylor& r = series();
  for (const row& w : rows) {
    set(t, w.t);
    equal(r, c_bra_v_ct(f, t));
    expect_poly(r, w.want);
  }
  // On a quaternion: the constant quaternion 1 gives zero.
  c_quaternion& q = quaternion();
  c_quaternion& rq = quaternion();
  equalq_r(q, 1.0);
  equalq(rq, c_bra_v_q(f, q));
  for (int j = 0; j <= 3; ++j) expect_poly(rq.x[j], {});
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CFields, ExtraOrderCutsBrackets) {
  start(3, 1, 0);
  complex_extra_order = 1;
  c_vector_field& a = field(2);
  c_vector_field& b = field(2);
  c_vector_field& r = field(2);
  set(a.v[1], {{unit(1, 2), 1.0}});
  set(b.v[2], {{unit(2, 2), 1.0}});
  c_equalvec(r, liebra(a, b));
  for (int i = 1; i <= 2; ++i) EXPECT_LT(top_order(r.v[i]), no);
}

TEST_F(CFields, NothingIsComputedWhileTheEngineIsDown) {
  start(3, 1, 0);
  c_vector_field& a = field();
  c_vector_field& w = field();
  set(w.v[1], {{unit(1), 2.0}});
  cdb::c_stable_da = false;
  EXPECT_EQ(liebra(a, a).v[1].i, 0);
  EXPECT_EQ(c_bra_v_ct(a, a.v[1]).i, 0);
  EXPECT_EQ(c_bra_v_q(a, a.q).x[0].i, 0);
  EXPECT_EQ(complex_mul_vec(C{1.0, 0.0}, a).n, 0);
  c_equalvec(w, a);
  c_identityequalvec(w, 0);
  cdb::c_stable_da = true;
  expect_poly(w.v[1], {{unit(1), 2.0}});
}

// --- spin exponentials and logarithm ---------------------------------------------------

// exp(K) = I + (sin t / t) K + ((1 - cos t) / t^2) K^2 (Rodrigues).
TEST_F(CFields, SpinMatrixExponentialIsTheRodriguesRotation) {
  start(3, 1, 0);
  const std::array<double, 3> w = {0.3, -0.2, 0.5};
  c_spinor& om = spinor();
  for (int i = 1; i <= 3; ++i) set(om.v[i], {{zero(), w[i - 1]}});
  c_spinmatrix& e = matrix();
  equalspinmatrix(e, c_exp_spinmatrix(om));
  const double t = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  const std::array<std::array<double, 3>, 3> k = {{{0, -w[2], w[1]}, {w[2], 0, -w[0]}, {-w[1], w[0], 0}}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      double k2 = 0.0;
      for (int l = 0; l < 3; ++l) k2 += k[i][l] * k[l][j];
      const double want = (i == j ? 1.0 : 0.0) + std::sin(t) / t * k[i][j] + (1 - std::cos(t)) / (t * t) * k2;
      expect_poly(e.s[i + 1][j + 1], {{zero(), want}}, 1e-14);
    }
  // With a right factor: exp(K) s.
  c_spinmatrix& twice = matrix();
  equalspinmatrix(twice, c_exp_spinmatrix(om, &e));
  c_spinor& om2 = spinor();
  for (int i = 1; i <= 3; ++i) set(om2.v[i], {{zero(), 2.0 * w[i - 1]}});
  equalspinmatrix(e, c_exp_spinmatrix(om2));
  for (int i = 1; i <= 3; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_LT(distance(twice.s[i][j], e.s[i][j]), 1e-14);
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CFields, QuaternionExponentialOfAHalfAngle) {
  start(3, 1, 0);
  for (const double phi : {0.4, 2.0, -1.3}) {
    c_quaternion& h = quaternion();
    set(h.x[3], {{zero(), phi / 2}});
    c_quaternion& e = quaternion();
    equalq(e, c_exp_quaternion(h));
    expect_poly(e.x[0], {{zero(), std::cos(phi / 2)}}, 1e-15);
    expect_poly(e.x[1], {});
    expect_poly(e.x[2], {});
    expect_poly(e.x[3], {{zero(), std::sin(phi / 2)}}, 1e-15);
  }
  EXPECT_EQ(vok::definition::c_master, 0);
}

// A field without orbital part: exp(L(f)) q = q exp(f.q).
TEST_F(CFields, FieldOfPureSpinTurnsAQuaternionOnTheRight) {
  start(3, 1, 0);
  c_vector_field& f = field();
  set(f.q.x[2], {{zero(), 0.35}});
  c_quaternion& q = quaternion();
  set(q.x[0], {{zero(), 0.8}, {unit(1), 0.1}});
  set(q.x[1], {{zero(), 0.6}});
  c_quaternion& one = quaternion();
  equalq(one, c_vector_field_quaternion(f, q));
  c_quaternion& want = quaternion();
  equalq(want, mulq(q, f.q));
  for (int j = 0; j <= 3; ++j) EXPECT_EQ(terms(one.x[j]), terms(want.x[j]));
  equalq(one, c_exp_vectorfield_on_quaternion(f, q));
  equalq(want, mulq(q, c_exp_quaternion(f.q)));
  for (int j = 0; j <= 3; ++j) EXPECT_LT(distance(one.x[j], want.x[j]), 1e-14);
  EXPECT_EQ(vok::definition::c_master, 0);
}

// The flow of the rotation field moves the argument of a series: q(x) goes to
// q(R x).
TEST_F(CFields, FieldFlowOnAQuaternionOfSeries) {
  start(4, 1, 0);
  c_vector_field& f = field();
  const double a = 0.7;
  set(f.v[1], {{unit(2), a}});
  set(f.v[2], {{unit(1), -a}});
  c_quaternion& q = quaternion();
  set(q.x[0], {{unit(1), 1.0}});
  c_quaternion& r = quaternion();
  equalq(r, c_exp_vectorfield_on_quaternion(f, q));
  expect_poly(r.x[0], {{unit(1), std::cos(a)}, {unit(2), std::sin(a)}}, 1e-14);
}

void feed_stdin(const std::string& text) {
  const std::string path = test_support::temp_path("c_spin_exp_stdin.txt");
  std::ofstream(path) << text;
  if (std::freopen(path.c_str(), "r", stdin) == nullptr) std::_Exit(3);
  // The answers of the pauses come from there (a run reads none).
  vok::pause_answer_unit = record_io::stdin_unit;
}

// Terms of 1000^i / i! overflow before they fall: the increments are no
// numbers and never settle. (A generator of 400 settles by rounding: once the
// terms are 1e-16 of the sum the increments are exactly zero.) The prompt is
// the one step the three exponentials share.
TEST_F(CFields, ExponentialsThatDoNotSettleAskTheTerminal) {
  start(3, 1, 0);
  c_quaternion& h = quaternion();
  set(h.x[3], {{zero(), 1000.0}});
  EXPECT_EXIT(
      {
        feed_stdin("0\n");
        dup2(2, 1);
        (void)c_exp_quaternion(h);
      },
      testing::ExitedWithCode(1), "no convergence in c_exp_quaternion, enter 0 to stop[^\n]*\n *STOP 1066");
  EXPECT_EXIT(
      {
        feed_stdin("");
        dup2(2, 1);
        (void)c_exp_quaternion(h);
      },
      testing::ExitedWithCode(1), "c_exp_quaternion: no answer to go on:.*end of the answers");
  EXPECT_EXIT(
      {
        feed_stdin("go\n");
        dup2(2, 1);
        (void)c_exp_quaternion(h);
      },
      testing::ExitedWithCode(1), "c_exp_quaternion: no answer to go on");
  // A run asks no one: at a terminal that never answers it stops at once.
  EXPECT_EXIT(
      {
        vok::pause_answer_unit = 0;
        test_support::stdin_that_never_answers();
        dup2(2, 1);
        (void)c_exp_quaternion(h);
      },
      testing::ExitedWithCode(1), "enter 0 to stop[^\n]*\n.*c_exp_quaternion: stopped: the run reads no answer");
}

TEST_F(CFields, SpinMatrixLogarithm) {
  start(3, 1, 0);
  c_spinmatrix& s = matrix();
  c_spinor& om = spinor();
  for (const bool quaternion : {false, true}) {
    SCOPED_TRACE(quaternion);
    pc::use_quaternion = quaternion;
    // The identity: the series path, zero generator.
    c_identityequalspin(s, 1);
    equalc_cspinor_cspinor(om, c_log_spinmatrix(s));
    for (int i = 1; i <= 3; ++i) expect_poly(om.v[i], {}, 1e-15);
    // 2.0 rad about axis 3: axis and angle.
    const double phi = 2.0;
    c_identityequalspin(s, 0);
    set(s.s[1][1], {{zero(), std::cos(phi)}});
    set(s.s[2][2], {{zero(), std::cos(phi)}});
    set(s.s[2][1], {{zero(), std::sin(phi)}});
    set(s.s[1][2], {{zero(), -std::sin(phi)}});
    set(s.s[3][3], {{zero(), 1.0}});
    equalc_cspinor_cspinor(om, c_log_spinmatrix(s));
    expect_poly(om.v[1], {}, 1e-14);
    expect_poly(om.v[2], {}, 1e-14);
    expect_poly(om.v[3], {{zero(), phi}}, 1e-14);
  }
  // log(exp(w)) = w near the identity, |w| = 0.5.
  const std::array<double, 3> w = {0.3, 0.0, -0.4};
  c_spinor& g = spinor();
  for (int i = 1; i <= 3; ++i) set(g.v[i], {{zero(), w[i - 1]}});
  equalspinmatrix(s, c_exp_spinmatrix(g));
  equalc_cspinor_cspinor(om, c_log_spinmatrix(s));
  for (int i = 1; i <= 3; ++i) expect_poly(om.v[i], {{zero(), w[i - 1]}}, 1e-13);
  EXPECT_EQ(vok::definition::c_master, 0);
}

// --- Hamiltonians and their fields ---------------------------------------------------

TEST_F(CFields, GeneratorOfTheRotationField) {
  start(3, 1, 0);
  c_vector_field& s = field(2);
  set(s.v[1], {{unit(2), -1.0}});
  set(s.v[2], {{unit(1), 1.0}});
  c_taylor& h = series();
  equal(h, getpb(&s));
  expect_poly(h, {{unit(1, 2), 0.5}, {unit(2, 2), 0.5}});
  // The gradient rule: -x1 x2 / 2 + x1 x2 / 2.
  equal(h, getpb(&s, {}, 1));
  expect_poly(h, {});
  // Series only: the gradient rule by default.
  c_taylor& t1 = series({{unit(1), 2.0}});
  c_taylor& t2 = series();
  const std::array<c_taylor, 2> t = {t1, t2};
  equal(h, getpb(nullptr, t));
  expect_poly(h, {{unit(1, 2), 1.0}});
  // A constant first component: -x2.
  set(s.v[1], {{zero(), 1.0}});
  set(s.v[2], {});
  equal(h, getpb(&s));
  expect_poly(h, {{unit(2), -1.0}});
  // Divided by n_cai = -2i: times i/2.
  set(s.v[1], {{unit(2), -1.0}});
  set(s.v[2], {{unit(1), 1.0}});
  equal(h, cgetpb(&s));
  expect_poly(h, {{unit(1, 2), C{0.0, 0.25}}, {unit(2, 2), C{0.0, 0.25}}});
  EXPECT_EQ(vok::definition::c_master, 0);
}

// getpb(getvectorfield(h)) = h for h of degree 3 (no constant or linear
// terms are lost in the round trip, and none is above the order).
TEST_F(CFields, HamiltonianOfAFieldOfAHamiltonianIsTheHamiltonian) {
  start(4, 2, 0);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  cpoly p;
  for (int a = 1; a <= 4; ++a)
    for (int b = a; b <= 4; ++b)
      for (int c = b; c <= 4; ++c) {
        exps e = unit(a);
        e[static_cast<std::size_t>(b - 1)] += 1;
        e[static_cast<std::size_t>(c - 1)] += 1;
        p[e] = C{u(gen), u(gen)};
      }
  c_taylor& h = series(p);
  c_vector_field& f = field();
  c_taylor& back = series();
  c_equalvec(f, getvectorfield(h));
  equal(back, getpb(&f));
  expect_poly(back, p, 1e-15);
  // And the gradient round trip.
  c_equalvec(f, getvectorfield(h, 0));
  equal(back, getpb(&f, {}, 1));
  expect_poly(back, p, 1e-15);
}

TEST_F(CFields, FieldOfAHamiltonian) {
  start(3, 1, 0);
  c_taylor& h = series({{{1, 1}, 1.0}});
  c_vector_field& f = field();
  c_equalvec(f, getvectorfield(h));
  expect_poly(f.v[1], {{unit(1), -1.0}});
  expect_poly(f.v[2], {{unit(2), 1.0}});
  c_equalvec(f, getvectorfield(h, -1));
  expect_poly(f.v[1], {{unit(1), -1.0}});
  c_equalvec(f, getvectorfield(h, 0));
  expect_poly(f.v[1], {{unit(2), 1.0}});
  expect_poly(f.v[2], {{unit(1), 1.0}});
  c_equalvec(f, cgetvectorfield(h));
  expect_poly(f.v[1], {{unit(1), -n_cai}});
  expect_poly(f.v[2], {{unit(2), n_cai}});
  set(h, {{zero(), 3.0}});
  c_equalvec(f, getvectorfield(h));
  expect_poly(f.v[1], {});
  expect_poly(f.v[2], {});
}

TEST_F(CFields, TransverseGeneratorAndItsFieldOverEveryPlane) {
  start(3, 3, 0);
  c_vector_field& s = field();
  set(s.v[1], {{{0, 1, 0, 0, 1, 0}, -1.0}});
  set(s.v[2], {{{1, 0, 0, 0, 1, 0}, 1.0}});
  c_vector_field& ss = field();
  c_taylor& h = series();
  equal(h, getpb_from_transverse(&s, ss));
  expect_poly(h, {{{2, 0, 0, 0, 1, 0}, 0.5}, {{0, 2, 0, 0, 1, 0}, 0.5}});
  expect_poly(ss.v[1], {{{0, 1, 0, 0, 1, 0}, -1.0}});
  expect_poly(ss.v[2], {{{1, 0, 0, 0, 1, 0}, 1.0}});
  for (const int i : {3, 4, 5}) expect_poly(ss.v[i], {});
  expect_poly(ss.v[6], {{{2, 0, 0, 0, 0, 0}, 0.5}, {{0, 2, 0, 0, 0, 0}, 0.5}});
}

TEST_F(CFields, NoInputToIntegrateStops) {
  start(3, 1, 0);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        (void)getpb(nullptr);
      },
      testing::ExitedWithCode(1), " error in getpb ");
}

// One modulated plane of three: variables 5 and 6 are neither integrated nor
// given a field component.
TEST_F(CFields, ModulatedPlaneIsLeftOut) {
  testing::internal::CaptureStdout();
  vok::c_tpsa::c_init(3, 3, 0, std::nullopt, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rf, 1);
  c_vector_field& s = field(6);
  set(s.v[1], {{exps{0, 1, 0, 0, 1, 0}, -1.0}});
  set(s.v[2], {{exps{1, 0, 0, 0, 1, 0}, 1.0}});
  set(s.v[5], {{exps{1, 0, 0, 0, 0, 0}, 5.0}});
  c_taylor& h = series();
  equal(h, getpb(&s));
  expect_poly(h, {{exps{2, 0, 0, 0, 1, 0}, 0.5}, {exps{0, 2, 0, 0, 1, 0}, 0.5}});
  c_vector_field& f = field(6);
  set(h, {{exps{1, 1, 0, 0, 0, 1}, 1.0}, {exps{0, 0, 0, 0, 1, 1}, 1.0}});
  c_equalvec(f, getvectorfield(h));
  expect_poly(f.v[1], {{exps{1, 0, 0, 0, 0, 1}, -1.0}});
  expect_poly(f.v[2], {{exps{0, 1, 0, 0, 0, 1}, 1.0}});
  expect_poly(f.v[5], {});
  expect_poly(f.v[6], {});
}

}  // namespace
