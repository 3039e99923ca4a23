// Vector fields acting on maps, Lie exponentials of series, maps and factored
// maps, the adjoint exponential, the sum of a factored map's factors and the
// logarithm of a map with spin.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/vok/complex/c_map_forms_fixture.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_lie.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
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

class CLieMaps : public CMapForms {
protected:
  // A field of n components, released with the fixture.
  c_vector_field& field(int n = 0) {
    fields_.push_back(std::make_unique<work_field>(n));
    return fields_.back()->f;
  }
  static int count_lines(const std::string& s) {
    int n = 0;
    for (const char ch : s) n += ch == '\n';
    return n;
  }
  void TearDown() override {
    cdb::c_stable_da = true;
    fields_.clear();
    CMapForms::TearDown();
  }

private:
  std::vector<std::unique_ptr<work_field>> fields_;
};

TEST_F(CLieMaps, FieldActingOnTheIdentityIsTheField) {
  start(3, 2, 0);
  c_vector_field& h = field();
  set(h.v[1], {{{0, 1, 0, 0}, 0.7}, {{2, 0, 0, 0}, C{0.0, 1.0}}});
  set(h.v[2], {{{1, 0, 0, 0}, -0.7}});
  set(h.v[4], {{{0, 0, 1, 1}, 2.0}});
  c_damap& id = make();
  c_damap& r = make();
  c_identityequalmap(id, 1);
  // Under the spin-matrix form the spin parts of the result are zero.
  c_equalmap(r, c_bra_v_dm(h, id));
  for (int i = 1; i <= 4; ++i) expect_poly(r.v[i], terms(h.v[i]));
  for (int i = 1; i <= 3; ++i) expect_poly(r.s.s[i][i], {});
  // On a map: the Lie derivative of each component, x1^2 -> 2 x1 h1.
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{2, 0, 0, 0}, 1.0}});
  c_equalmap(r, c_bra_v_dm(h, m));
  expect_poly(r.v[1], {{{1, 1, 0, 0}, 1.4}, {{3, 0, 0, 0}, C{0.0, 2.0}}});
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CLieMaps, NoFactorsLeaveTheMap) {
  start(3, 2, 0);
  pc::use_quaternion = true;
  c_damap& m = random_map(9);
  m.x0[2] = 0.4;
  c_damap& r = make();
  c_factored_lie none;
  for (const int dir : {1, -1}) {
    none.dir = dir;
    c_equalmap(r, c_expflo_fac(none, &m));
    for (int i = 1; i <= m.n; ++i) EXPECT_EQ(terms(r.v[i]), terms(m.v[i]));
    for (int j = 0; j <= 3; ++j) EXPECT_EQ(terms(r.q.x[j]), terms(m.q.x[j]));
    EXPECT_EQ(r.x0, m.x0);
    c_equalmap(r, c_expflo_fac_inv(none, &m));
    for (int i = 1; i <= m.n; ++i) EXPECT_EQ(terms(r.v[i]), terms(m.v[i]));
    // Without a map: the identity.
    c_equalmap(r, c_expflo_fac(none));
    for (int i = 1; i <= r.n; ++i) {
      std::vector<int> e(4, 0);
      e[static_cast<std::size_t>(i - 1)] = 1;
      expect_poly(r.v[i], {{e, 1.0}});
    }
  }
}

TEST_F(CLieMaps, NothingIsComputedWhileTheEngineIsDown) {
  start(3, 2, 0);
  c_vector_field& h = field();
  c_damap& m = make();
  c_identityequalmap(m, 1);
  c_factored_lie none;
  cdb::c_stable_da = false;
  EXPECT_EQ(c_bra_v_dm(h, m).v[1].i, 0);
  EXPECT_EQ(c_expflo(h, m.v[1]).i, 0);
  EXPECT_EQ(c_expflo_map(h, m).v[1].i, 0);
  EXPECT_EQ(c_expflo_fac(none, &m).v[1].i, 0);
  EXPECT_EQ(c_expflo_fac_inv(none).v[1].i, 0);
  EXPECT_EQ(exp_ad(h, h).v[1].i, 0);
  EXPECT_EQ(c_logf_spin(m).v[1].i, 0);
  c_vector_field w = h;
  flatten_c_factored_lie_r(w, none);
  EXPECT_EQ(w.v[1].i, h.v[1].i);
  EXPECT_EQ(vok::definition::c_master, 0);
}

TEST_F(CLieMaps, LogarithmOfASpinMatrixStops) {
  start(3, 2, 0);
  c_damap& m = make();
  c_identityequalmap(m, 1);
  pc::use_quaternion = false;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        (void)c_logf_spin(m);
      },
      testing::ExitedWithCode(1), "log no longer available for SO\\(3\\)[^\n]*\n *STOP 1959");
}

// --- needing the Lie derivative of a series -------------------------------------------

TEST_F(CLieMaps, ExponentialOfARotationField) {
  start(4, 1, 0);
  c_vector_field& h = field();
  set(h.v[1], {{{0, 1}, 0.7}});
  set(h.v[2], {{{1, 0}, -0.7}});
  c_taylor& x = series({{{2, 0}, 1.0}});
  c_taylor& r = series();
  equal(r, c_expflo(h, x));
  // (x1 cos 0.7 + x2 sin 0.7)^2
  expect_poly(r, {{{2, 0}, 0.5849835714501206}, {{1, 1}, 0.9854497299884603}, {{0, 2}, 0.41501642854987947}}, 1e-14);
}

TEST_F(CLieMaps, ExponentialOfAQuadraticFieldIsTheGeometricSeries) {
  start(5, 1, 0);
  c_vector_field& h = field();
  set(h.v[1], {{{2, 0}, 1.0}});
  c_taylor& x = series({{{1, 0}, 1.0}});
  c_taylor& r = series();
  equal(r, c_expflo(h, x));
  // x -> x / (1 - x), truncated
  expect_poly(r, {{{1, 0}, 1.0}, {{2, 0}, 1.0}, {{3, 0}, 1.0}, {{4, 0}, 1.0}, {{5, 0}, 1.0}}, 1e-14);
}

// The flow of x^k d/dx is x (1 - (k - 1) x^(k-1))^(-1/(k-1)). Its Lie series
// ends in terms wholly past the truncation; the stopping rule still counts
// them: two empty terms end it, so two terms in all are too few.
TEST_F(CLieMaps, SeriesEndsWithTermsPastTheTruncation) {
  struct row {
    int k;
    cpoly want;
  };
  const int saved = pc::lielib_print[2];
  pc::lielib_print[2] = 1;
  for (const row& t : {row{3, {{{1, 0}, 1.0}, {{3, 0}, 1.0}, {{5, 0}, 1.5}}}, row{4, {{{1, 0}, 1.0}, {{4, 0}, 1.0}}}}) {
    start(6, 1, 0);
    c_vector_field& h = field();
    set(h.v[1], {{{t.k, 0}, 1.0}});
    c_taylor& x = series({{{1, 0}, 1.0}});
    c_taylor& r = series();
    for (const int nrmax : {1 + 6 / (t.k - 1), 6 / (t.k - 1)}) {
      h.nrmax = nrmax;
      testing::internal::CaptureStdout();
      equal(r, c_expflo(h, x));
      const std::string out = testing::internal::GetCapturedStdout();
      expect_poly(r, t.want, 1e-14);
      EXPECT_EQ(out.find("NEVER REACHED") != std::string::npos, nrmax < 1 + 6 / (t.k - 1)) << t.k << ' ' << out;
    }
  }
  pc::lielib_print[2] = saved;
}

TEST_F(CLieMaps, ZeroFieldAndConstantsAreLeft) {
  start(4, 1, 0);
  c_vector_field& zero = field();
  c_vector_field& h = field();
  set(h.v[1], {{{0, 1}, 0.7}});
  set(h.v[2], {{{1, 0}, -0.7}});
  const cpoly p = {{{0, 0}, C{1.0, -2.0}}, {{1, 1}, 3.0}, {{0, 3}, 0.5}};
  c_taylor& x = series(p);
  c_taylor& r = series();
  equal(r, c_expflo(zero, x));
  expect_poly(r, p);
  c_taylor& k = series({{{0, 0}, C{0.25, 1.0}}});
  equal(r, c_expflo(h, k));
  expect_poly(r, {{{0, 0}, C{0.25, 1.0}}});
}

TEST_F(CLieMaps, NonFiniteTermsStopTheSeriesAndBringTheEngineDown) {
  start(4, 1, 0);
  c_vector_field& h = field();
  set(h.v[1], {{{0, 1}, std::numeric_limits<double>::quiet_NaN()}});
  c_taylor& x = series({{{1, 0}, 1.0}});
  pc::lielib_print[2] = 0;
  testing::internal::CaptureStdout();
  const c_taylor r = c_expflo(h, x);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_lines(out), 1);
  EXPECT_NE(out.find(" NEVER REACHED IN EXPFLO "), std::string::npos);
  EXPECT_FALSE(cdb::c_stable_da);
  (void)r;
}

TEST_F(CLieMaps, LogarithmEndsAtASeriesThatFellApart) {
  start(4, 1, 0);
  pc::use_quaternion = true;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{1, 0}, 1.0}, {{2, 0}, std::numeric_limits<double>::quiet_NaN()}});
  testing::internal::CaptureStdout();
  const c_vector_field h = c_logf_spin(m);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  no convergence in c_logf_spin \n");
  (void)h;
}

TEST_F(CLieMaps, ExponentialOfAMapKeepsTheSpinMatrix) {
  start(3, 2, 0);
  pc::use_quaternion = false;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.s.s[1][2], {{{0, 0, 0, 0}, 0.3}, {{1, 0, 0, 0}, 1.0}});
  m.x0[1] = 0.5;
  c_vector_field& h = field();
  set(h.v[1], {{{0, 1, 0, 0}, 0.7}});
  set(h.v[2], {{{1, 0, 0, 0}, -0.7}});
  c_damap& r = make();
  c_equalmap(r, c_expflo_map(h, m));
  expect_poly(r.s.s[1][2], terms(m.s.s[1][2]));
  expect_poly(r.v[1], {{{1, 0, 0, 0}, std::cos(0.7)}, {{0, 1, 0, 0}, std::sin(0.7)}}, 1e-14);
  EXPECT_EQ(r.x0, m.x0);
}

TEST_F(CLieMaps, FactoredExponentialsAndTheirInverse) {
  start(4, 2, 0);
  pc::use_quaternion = true;
  c_factored_lie l;
  alloc_c_factored_lie(l, 2);
  set(l.f[1].v[1], {{{0, 1, 0, 0}, 0.3}});
  set(l.f[1].v[2], {{{1, 0, 0, 0}, -0.3}});
  set(l.f[2].v[3], {{{2, 0, 0, 0}, 0.1}, {{0, 0, 0, 1}, 0.2}});
  set(l.f[2].q.x[2], {{{1, 0, 0, 0}, 0.05}});
  c_damap& m = random_map(4);
  c_damap& there = make();
  c_damap& back = make();
  for (const int dir : {1, -1}) {
    l.dir = dir;
    c_equalmap(there, c_expflo_fac(l, &m));
    c_equalmap(back, c_expflo_fac_inv(l, &there));
    for (int i = 1; i <= m.n; ++i) EXPECT_LT(distance(back.v[i], m.v[i]), 1e-13) << dir << ' ' << i;
  }
  kill_c_factored_lie(l);
}

// --- needing field assignment and brackets ----------------------------------------

TEST_F(CLieMaps, AdjointExponential) {
  start(4, 2, 0);
  c_vector_field& zero = field();
  c_vector_field& h = field();
  c_vector_field& g = field();
  c_vector_field& r = field();
  c_vector_field& back = field();
  set(h.v[1], {{{0, 1, 0, 0}, 0.3}, {{2, 0, 0, 0}, 0.1}});
  set(h.v[2], {{{1, 0, 0, 0}, -0.3}});
  set(g.v[3], {{{1, 0, 0, 0}, 0.2}, {{0, 0, 1, 1}, 0.5}});
  set(g.v[1], {{{0, 0, 0, 1}, 1.0}});
  c_equalvec(r, exp_ad(zero, g));
  for (int i = 1; i <= 4; ++i) expect_poly(r.v[i], terms(g.v[i]));
  c_equalvec(r, exp_ad(h, h));
  for (int i = 1; i <= 4; ++i) expect_poly(r.v[i], terms(h.v[i]), 1e-14);
  c_equalvec(r, exp_ad(h, g));
  c_equalvec(back, exp_ad(unarysub_vec(h), r));
  for (int i = 1; i <= 4; ++i) expect_poly(back.v[i], terms(g.v[i]), 1e-12);
}

TEST_F(CLieMaps, AdjointExponentialStopsAtTermsThatAreNoNumbers) {
  start(4, 2, 0);
  c_vector_field& h = field();
  c_vector_field& g = field();
  set(h.v[1], {{{0, 1, 0, 0}, std::numeric_limits<double>::quiet_NaN()}});
  set(g.v[1], {{{1, 0, 0, 0}, 1.0}});
  testing::internal::CaptureStdout();
  const c_vector_field r = exp_ad(h, g);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_lines(out), 1);
  EXPECT_NE(out.find(" NEVER REACHED IN EXPFLO "), std::string::npos);
  EXPECT_FALSE(cdb::c_stable_da);
  (void)r;
}

TEST_F(CLieMaps, SumOfTheFactors) {
  start(3, 2, 0);
  c_vector_field& w = field();
  c_factored_lie none;
  flatten_c_factored_lie_r(w, none);
  EXPECT_EQ(w.n, nd2);
  EXPECT_EQ(w.nrmax, 400);
  EXPECT_EQ(w.eps, 1e-9);
  for (int i = 1; i <= w.n; ++i) expect_poly(w.v[i], {});
  c_factored_lie l;
  alloc_c_factored_lie(l, 2);
  set(l.f[1].v[1], {{{0, 1, 0, 0}, 0.3}});
  set(l.f[2].v[1], {{{2, 0, 0, 0}, 0.1}});
  set(l.f[2].q.x[1], {{{0, 0, 0, 0}, 0.5}});
  for (const bool quaternion : {false, true}) {
    pc::use_quaternion = quaternion;
    flatten_c_factored_lie_r(w, l);
    expect_poly(w.v[1], {{{0, 1, 0, 0}, 0.3}, {{2, 0, 0, 0}, 0.1}});
    expect_poly(w.q.x[1], quaternion ? cpoly{{{0, 0, 0, 0}, 0.5}} : cpoly{});
  }
  kill_c_factored_lie(l);
}

// --- logarithm ----------------------------------------------------------------------

TEST_F(CLieMaps, LogarithmOfTheIdentityIsZeroAfterTwoIterations) {
  start(4, 2, 0);
  pc::use_quaternion = true;
  c_damap& id = make();
  c_identityequalmap(id, 1);
  c_vector_field& h = field();
  pc::lielib_print[3] = 1;
  testing::internal::CaptureStdout();
  c_equalvec(h, c_logf_spin(id));
  const std::string out = testing::internal::GetCapturedStdout();
  // eps and the norm, then one line for each of the two iterations.
  EXPECT_EQ(count_lines(out), 3);
  EXPECT_EQ(out.find("no convergence"), std::string::npos);
  for (int i = 1; i <= h.n; ++i) expect_poly(h.v[i], {});
}

TEST_F(CLieMaps, LogarithmOfARotation) {
  start(5, 2, 0);
  pc::use_quaternion = true;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  // The rotation by 0.3 in plane 1 taken to order 5.
  const double c = std::cos(0.3);
  const double s = std::sin(0.3);
  set(m.v[1], {{{1, 0, 0, 0}, c}, {{0, 1, 0, 0}, s}});
  set(m.v[2], {{{1, 0, 0, 0}, -s}, {{0, 1, 0, 0}, c}});
  c_vector_field& h = field();
  c_equalvec(h, c_logf_spin(m));
  expect_poly(h.v[1], {{{0, 1, 0, 0}, 0.3}}, 1e-14);
  expect_poly(h.v[2], {{{1, 0, 0, 0}, -0.3}}, 1e-14);
}

TEST_F(CLieMaps, LogarithmUndoesTheExponential) {
  start(5, 2, 0);
  pc::use_quaternion = true;
  c_vector_field& f = field();
  std::mt19937 gen(21);
  for (int i = 1; i <= 4; ++i) add_random(f.v[i], gen, 2);
  for (int j = 1; j <= 3; ++j) add_random(f.q.x[j], gen, 1);
  c_damap& id = make();
  c_identityequalmap(id, 1);
  c_damap& m = make();
  c_equalmap(m, c_expflo_map(f, id));
  c_vector_field& h = field();
  c_equalvec(h, c_logf_spin(m));
  for (int i = 1; i <= 4; ++i) EXPECT_LT(distance(h.v[i], f.v[i]), 1e-12) << i;
  for (int j = 1; j <= 3; ++j) EXPECT_LT(distance(h.q.x[j], f.q.x[j]), 1e-12) << j;
  // Started from the answer, it stays there.
  c_vector_field& again = field();
  c_equalvec(again, c_logf_spin(m, &h));
  for (int i = 1; i <= 4; ++i) EXPECT_LT(distance(again.v[i], h.v[i]), 1e-14) << i;
  // A fixed count of iterations runs silently.
  pc::lielib_print[3] = 1;
  testing::internal::CaptureStdout();
  c_equalvec(again, c_logf_spin(m, nullptr, std::nullopt, 3));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(count_lines(out), 1 + 3);
  EXPECT_EQ(out.find("no convergence"), std::string::npos);
}

TEST_F(CLieMaps, LogarithmOfASmallFieldSettlesWithinTenIterations) {
  start(5, 3, 0);
  pc::use_quaternion = true;
  c_vector_field& f = field();
  std::mt19937 gen(21);
  double norm = 0.0;
  for (int i = 1; i <= 6; ++i) {
    add_random(f.v[i], gen, 2);
    equal(f.v[i], cutorder(f.v[i], 5));  // orders 2..4
    norm += full_abst(f.v[i]);
  }
  for (int i = 1; i <= 6; ++i) equal(f.v[i], f.v[i] * (1e-2 / norm));
  c_damap& id = make();
  c_identityequalmap(id, 1);
  c_damap& m = make();
  c_equalmap(m, c_expflo_map(f, id));
  c_vector_field& h = field();
  pc::lielib_print[3] = 1;
  testing::internal::CaptureStdout();
  c_equalvec(h, c_logf_spin(m));
  const std::string out = testing::internal::GetCapturedStdout();
  // The line of eps and the norm, then one a pass.
  EXPECT_LE(count_lines(out), 1 + 10);
  for (int i = 1; i <= 6; ++i) EXPECT_LT(distance(h.v[i], f.v[i]), 1e-15) << i;
}

TEST_F(CLieMaps, ConstantPartsEnterOnlyInTheTpsaForm) {
  start(4, 2, 0);
  pc::use_quaternion = true;
  c_damap& m = make();
  c_identityequalmap(m, 1);
  set(m.v[1], {{{0, 0, 0, 0}, 0.01}, {{1, 0, 0, 0}, 1.0}});
  c_vector_field& da = field();
  c_vector_field& whole = field();
  c_equalvec(da, c_logf_spin(m, nullptr, std::nullopt, std::nullopt, false));
  c_equalvec(whole, c_logf_spin(m, nullptr, std::nullopt, std::nullopt, true));
  expect_poly(da.v[1], {});
  expect_poly(whole.v[1], {{{0, 0, 0, 0}, 0.01}}, 1e-14);
}

}  // namespace
