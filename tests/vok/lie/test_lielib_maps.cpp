// Lie library maps and vector fields: composition, inversion, coordinate
// changes, brackets and Lie exponentials.

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "tests/vok/lie/lie_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace {

namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;
namespace pc = vok::precision_constants;
using lie_test::exps;
using lie_test::poly;
using lie_test::live_vectors;
using LieMaps = lie_test::LieMaps;

// q, p of plane 1 and a parameter d, for the hand cases.
const exps q1{1, 0, 0}, p1{0, 1, 0}, d1{0, 0, 1};
exps operator+(exps a, const exps& b) {
  for (std::size_t i = 0; i < a.size(); ++i) a[i] += b[i];
  return a;
}

TEST_F(LieMaps, CompositionWithTheIdentityOnEitherSideKeepsTheMap) {
  start(4, 4, 1);  // two parameters
  std::mt19937 gen(7);
  const auto x = random_map(gen);
  const auto id = identity();
  const auto w = fresh_map(2);
  for (int side = 0; side < 2; ++side) {
    if (side == 0) lie::etcct(x, id, w);
    else lie::etcct(id, x, w);
    for (int i = 0; i < 2; ++i) EXPECT_LT(distance(w[i], read(x[i])), 1e-15) << side << i;
  }
  // A series pushed through the identity keeps its parameter terms.
  const int h = make({{{1, 0, 1, 0}, 2.0}, {{0, 0, 0, 3}, -1.0}});
  const int rh = fresh();
  lie::trx(h, rh, id);
  EXPECT_EQ(read(rh), read(h));
}

TEST_F(LieMaps, MapComposedWithItsInverseIsTheIdentity) {
  struct size_case {
    int no, nv, nd;
  };
  for (const size_case c : {size_case{4, 4, 2}, size_case{5, 6, 2}, size_case{3, 6, 3}}) {
    SCOPED_TRACE(testing::Message() << c.no << " " << c.nv << " " << c.nd);
    start(c.no, c.nv, c.nd);
    std::mt19937 gen(static_cast<unsigned>(11 * c.no + c.nv));
    const auto m = random_map(gen);
    const auto mi = fresh_map(lie::nd2);
    const auto w = fresh_map(lie::nd2);
    lie::etinv(m, mi);
    lie::etcct(m, mi, w);
    expect_identity(w, 1e-12);
    lie::etcct(mi, m, w);
    expect_identity(w, 1e-12);
    // The first n components alone, the rest completed by the identity.
    const auto gi = fresh_map(lie::nd2);
    lie::getinv(m, gi, lie::nd2);
    for (int i = 0; i < lie::nd2; ++i) EXPECT_LT(distance(gi[i], read(mi[i])), 1e-15);
    for (auto& v : owned_) da::dadal1(v);
    owned_.clear();
  }
}

TEST_F(LieMaps, PartialInversionGivesTheMixedMap) {
  start(3, 3, 1);
  // (q, p) -> (Q, P) = (2q + p + d q, q + p + q^2); with q and P given,
  // p = P - q - q^2 and Q = q + P - q^2 + d q.
  const std::vector<int> m = {make({{q1, 2}, {p1, 1}, {q1 + d1, 1}}), make({{q1, 1}, {p1, 1}, {q1 + q1, 1}})};
  const auto y = fresh_map(2);
  lie::etpin(m, y, std::vector<int>{0, 1, 0});
  EXPECT_LT(distance(y[0], {{q1, 1}, {p1, 1}, {q1 + q1, -1}, {q1 + d1, 1}}), 1e-15);
  EXPECT_LT(distance(y[1], {{p1, 1}, {q1, -1}, {q1 + q1, -1}}), 1e-15);

  lie::etpin(m, y, std::vector<int>{0, 0, 0});
  for (int i = 0; i < 2; ++i) EXPECT_LT(distance(y[i], read(m[i])), 1e-15);

  const auto mi = fresh_map(2);
  lie::etinv(m, mi);
  lie::etpin(m, y, std::vector<int>{1, 1, 0});
  for (int i = 0; i < 2; ++i) EXPECT_LT(distance(y[i], read(mi[i])), 1e-14);
}

TEST_F(LieMaps, TransformsASeriesAsDirectSubstitution) {
  start(3, 3, 1);
  const int h = make({{q1 + q1 + p1, 1}, {q1 + d1, 1}});  // q^2 p + d q
  const std::vector<int> y = {make({{q1, 1}, {p1, 2}}), make({{p1, 1}, {q1 + q1, -1}})};
  // (q + 2p)^2 (p - q^2) + d (q + 2p), cut at order 3.
  const poly full = {{q1 + q1 + p1, 1}, {q1 + p1 + p1, 4}, {p1 + p1 + p1, 4}, {q1 + d1, 1}, {p1 + d1, 2}};
  const int rh = fresh();
  lie::trx(h, rh, y);
  EXPECT_LT(distance(rh, full), 1e-15);
  // Only the first component substituted: the second one is never read.
  const std::vector<int> y2 = {y[0], make({{p1, 3}})};
  lie::gtrx(h, rh, y2, 1);  // (q + 2p)^2 p + d (q + 2p)
  EXPECT_LT(distance(rh, full), 1e-15);
  lie::trx(h, rh, y2);  // (q + 2p)^2 3p + d (q + 2p)
  EXPECT_LT(distance(rh, {{q1 + q1 + p1, 3}, {q1 + p1 + p1, 12}, {p1 + p1 + p1, 12}, {q1 + d1, 1}, {p1 + d1, 2}}),
            1e-15);
  lie::trx(h, h, y);  // in place
  EXPECT_LT(distance(h, full), 1e-15);
}

TEST_F(LieMaps, SimilarityTransformationInPlace) {
  start(3, 2, 1);
  const exps q{1, 0}, p{0, 1};
  const std::vector<int> a = {make({{q, 2}}), make({{p, 0.5}})};
  const std::vector<int> ai = {make({{q, 0.5}}), make({{p, 2}})};
  const std::vector<int> x = {make({{q, 1}, {p + p, 1}}), make({{p, 1}})};
  lie::simil(a, x, ai, x);  // a o x o ai = (q + 8 p^2, p)
  EXPECT_LT(distance(x[0], {{q, 1}, {p + p, 8}}), 1e-15);
  EXPECT_LT(distance(x[1], {{p, 1}}), 1e-15);
}

TEST_F(LieMaps, TransformsAVectorFieldToNewCoordinates) {
  start(3, 2, 1);
  const exps q{1, 0}, p{0, 1};
  // The oscillator field (p, -q) in u with q = u1 + u2^2, p = 2 u2, so that
  // u1 = q - p^2 / 4, u2 = p / 2: u1' = p + p q / 2 = 2 u2 + u1 u2 + u2^3,
  // u2' = -q / 2 = -(u1 + u2^2) / 2.
  const std::vector<int> h = {make({{p, 1}}), make({{q, -1}})};
  const std::vector<int> y = {make({{q, 1}, {p + p, 1}}), make({{p, 2}})};
  const auto ht = fresh_map(2);
  lie::trxflo(h, ht, identity());
  EXPECT_EQ(read(ht[0]), read(h[0]));
  EXPECT_EQ(read(ht[1]), read(h[1]));
  lie::trxflo(h, h, y);
  EXPECT_LT(distance(h[0], {{p, 2}, {q + p, 1}, {p + p + p, 1}}), 1e-15);
  EXPECT_LT(distance(h[1], {{q, -0.5}, {p + p, -0.5}}), 1e-15);
}

TEST_F(LieMaps, FieldsAndBracketsOfSimpleGenerators) {
  start(4, 2, 1);
  const exps q{1, 0}, p{0, 1};
  const int h = make({{q + p, 1}});
  const auto v = fresh_map(2);
  lie::difd(h, v, -1.0);
  EXPECT_LT(distance(v[0], {{q, -1}}), 1e-15);
  EXPECT_LT(distance(v[1], {{p, 1}}), 1e-15);
  const int r = fresh();
  lie::etpoi(h, make({{q, 1}}), r);
  EXPECT_LT(distance(r, {{q, -1}}), 1e-15);
  lie::daflo(v, make({{q, 1}}), r);
  EXPECT_LT(distance(r, {{q, -1}}), 1e-15);
  lie::etpoi(make({{q, 1}}), make({{p, 1}}), r);
  EXPECT_LT(distance(r, {{{0, 0}, 1}}), 1e-15);

  // [d/dq, q d/dp] = d/dp; a field with itself gives 0.
  const std::vector<int> x = {make({{{0, 0}, 1}}), fresh()};
  const std::vector<int> z = {fresh(), make({{q, 1}})};
  const auto c = fresh_map(2);
  lie::etcom(x, z, c);
  EXPECT_TRUE(read(c[0]).empty());
  EXPECT_LT(distance(c[1], {{{0, 0}, 1}}), 1e-15);
  lie::etcom(z, z, z);
  EXPECT_TRUE(read(z[0]).empty() && read(z[1]).empty());
}

TEST_F(LieMaps, GeneratorFieldRoundTripAndBracketHomomorphism) {
  start(5, 5, 2);  // one parameter d = z5
  const exps q{1, 0, 0, 0, 0}, p{0, 1, 0, 0, 0}, Q{0, 0, 1, 0, 0}, P{0, 0, 0, 1, 0}, d{0, 0, 0, 0, 1};
  const poly f_terms = {{q + q + p, 1.5}, {Q + P + d, -2}, {q + P, 0.5}, {p + p + p, 0.25}};
  const int f = make(f_terms);
  const int g = make({{q + Q + Q, 0.7}, {p + P, -1.1}, {q + q + P, 0.3}});
  const auto vf = fresh_map(4);
  lie::difd(f, vf, -1.0);
  // Back to the generator, the constant term lost.
  const int back = fresh();
  const int f_const = make([&] {
    poly t = f_terms;
    t[{0, 0, 0, 0, 0}] = 4.0;
    return t;
  }());
  lie::difd(f_const, vf, -1.0);
  lie::intd(vf, back, -1.0);
  EXPECT_LT(distance(back, f_terms), 1e-15);
  // The field of [f, g] is the Lie bracket of the fields of f and g.
  const auto vg = fresh_map(4);
  const auto vfg = fresh_map(4);
  const auto com = fresh_map(4);
  const int fg = fresh();
  lie::difd(g, vg, -1.0);
  lie::etpoi(f, g, fg);
  lie::difd(fg, vfg, -1.0);
  lie::etcom(vf, vg, com);
  for (int i = 0; i < 4; ++i) EXPECT_LT(distance(com[i], read(vfg[i])), 1e-14) << i;
  EXPECT_FALSE(read(fg).empty());
  // 1 / (1 + phase-space order): the parameter does not count.
  std::array<int, 100> e{};
  e[0] = 2;
  e[3] = 1;
  e[4] = 5;
  EXPECT_DOUBLE_EQ(lie::dlie(e), 0.25);
}

// exp(A) by GSL for the field matrix A of a quadratic generator.
std::vector<double> matrix_exponential(const std::vector<double>& a, int n) {
  gsl_matrix* m = gsl_matrix_alloc(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  gsl_matrix* e = gsl_matrix_alloc(static_cast<std::size_t>(n), static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) gsl_matrix_set(m, static_cast<std::size_t>(i), static_cast<std::size_t>(j), a[static_cast<std::size_t>(i * n + j)]);
  gsl_linalg_exponential_ss(m, e, GSL_PREC_DOUBLE);
  std::vector<double> r(static_cast<std::size_t>(n * n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r[static_cast<std::size_t>(i * n + j)] = gsl_matrix_get(e, static_cast<std::size_t>(i), static_cast<std::size_t>(j));
  gsl_matrix_free(m);
  gsl_matrix_free(e);
  return r;
}

TEST_F(LieMaps, ExponentialOfALinearFieldIsTheMatrixExponential) {
  start(3, 4, 2);
  // h = z^T S z / 2; the field of :h: is A z with rows 2i-1 = -S row 2i and
  // rows 2i = S row 2i-1.
  const double s[4][4] = {{1.2, 0.3, -0.4, 0.1}, {0.3, 0.8, 0.2, -0.5}, {-0.4, 0.2, 0.6, 0.25}, {0.1, -0.5, 0.25, 1.5}};
  poly hp;
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      exps e(4, 0);
      ++e[static_cast<std::size_t>(i)];
      ++e[static_cast<std::size_t>(j)];
      hp[e] += 0.5 * s[i][j];
    }
  std::vector<double> a(16);
  for (int i = 0; i < 4; i += 2)
    for (int j = 0; j < 4; ++j) {
      a[static_cast<std::size_t>(i * 4 + j)] = -s[i + 1][j];
      a[static_cast<std::size_t>((i + 1) * 4 + j)] = s[i][j];
    }
  const auto ea = matrix_exponential(a, 4);
  const int h = make(hp);
  const auto w = fresh_map(4);
  auto check = [&](const char* what) {
    SCOPED_TRACE(what);
    for (int i = 0; i < 4; ++i) {
      poly want;
      for (int j = 0; j < 4; ++j) want[var(j + 1, 0.0).begin()->first] = ea[static_cast<std::size_t>(i * 4 + j)];
      EXPECT_LT(distance(w[static_cast<std::size_t>(i)], want), 1e-13) << i;
    }
  };
  lie::expnd2(h, identity(), w, 1e-10, 100);
  check("expnd2");
  lie::fexpo(h, identity(), w, 2, 2, 1.0, 1);
  check("fexpo");
  lie::fexpo(h, identity(), w, 2, 2, 1.0, 0);
  check("fexpo rising");
  // The same through the field: a rotation by hand in plane 1.
  const auto id = identity();
  lie::expflod(std::vector<int>{make({{{0, 1, 0, 0}, -0.5}}), make({{{1, 0, 0, 0}, 0.5}}), fresh(), fresh()}, id, id,
               1e-10, 100);
  EXPECT_LT(distance(id[0], {{{1, 0, 0, 0}, std::cos(0.5)}, {{0, 1, 0, 0}, -std::sin(0.5)}}), 1e-15);
  EXPECT_LT(distance(id[1], {{{0, 1, 0, 0}, std::cos(0.5)}, {{1, 0, 0, 0}, std::sin(0.5)}}), 1e-15);
}

TEST_F(LieMaps, FactoredExponentialAppliesOrdersInTurn) {
  start(4, 2, 1);
  const exps q{1, 0}, p{0, 1};
  // exp(L_G) (x o M_F) = x o M_F o M_G, with M_F = exp(L_F) id: falling
  // orders apply the cubic part's map first.
  const int h = make({{q + q, 0.4}, {p + p, 0.3}, {q + q + p, 0.5}, {p + p + p, -0.2}});
  const double sca = 0.5;
  const int h2 = fresh(), h3 = fresh();
  lie::take(h, 2, h2);
  lie::take(h, 3, h3);
  da::dacmu(h2, sca, h2);
  da::dacmu(h3, sca, h3);
  const auto m2 = fresh_map(2), m3 = fresh_map(2);
  lie::expnd2(h2, identity(), m2, 1e-10, 100);
  lie::expnd2(h3, identity(), m3, 1e-10, 100);
  const std::vector<int> x = {make({{q, 1}, {q + p, 0.7}}), make({{p, 1}, {q + q + q, -0.4}})};
  const auto want = fresh_map(2), w = fresh_map(2);
  for (const int ifac : {1, 0}) {
    SCOPED_TRACE(ifac);
    if (ifac == 1) lie::etcct(m3, m2, want);
    else lie::etcct(m2, m3, want);
    lie::etcct(x, want, want);
    lie::fexpo(h, x, w, 2, 3, sca, ifac);
    for (int i = 0; i < 2; ++i) EXPECT_LT(distance(w[i], read(want[i])), 1e-13) << i;
  }
  lie::fexpo(h, x, w, 2, 3, sca, 1);
  EXPECT_GT(distance(w[0], read(want[0])), 1e-3);  // the two orders differ
}

TEST_F(LieMaps, LieSeriesStopRule) {
  start(3, 2, 1);
  const exps q{1, 0}, p{0, 1};
  const int x = make({{q, 1}});
  const int y = fresh();
  // A zero field: two vanishing terms and y = x.
  const std::vector<int> zero = {fresh(), fresh()};
  lie::expflo(zero, x, y, 1e-10, 100);
  EXPECT_EQ(read(y), read(x));
  // q^2 d/dq is nilpotent at order 3: q / (1 - q) = q + q^2 + q^3.
  lie::expflo(std::vector<int>{make({{q + q, 1}}), fresh()}, x, y, 1e-10, 100);
  EXPECT_LT(distance(y, {{q, 1}, {q + q, 1}, {q + q + q, 1}}), 1e-15);
  // (-2q, 0) on q with eps 2: the first norm, 2, ends the search, and the
  // second, 2 again, stops the sum with itself counted: q (1 - 2 + 2).
  lie::expflo(std::vector<int>{make({{q, -2}}), fresh()}, x, y, 2.0, 100);
  EXPECT_LT(distance(y, {{q, 1}}), 1e-15);
  // (-q, p) on q with three terms: q (1 - 1 + 1/2 - 1/6), and the line.
  pc::lielib_print[2] = 1;
  testing::internal::CaptureStdout();
  lie::expflo(std::vector<int>{make({{q, -1}}), make({{p, 1}})}, x, y, 1e-10, 3);
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " NORM   0.10000000000000E-09  NEVER REACHED IN EXPFLO \n");
  EXPECT_LT(distance(y, {{q, 1.0 / 3.0}}), 1e-15);
}

TEST_F(LieMaps, NoVectorLeftBehind) {
  start(4, 5, 2);
  std::mt19937 gen(3);
  const auto m = random_map(gen);
  const auto w = fresh_map(4);
  const int h = make({{{1, 1, 0, 0, 1}, 1}, {{0, 0, 2, 1, 0}, 0.5}});
  const int r = fresh();
  const int before = live_vectors();
  lie::etcct(m, m, w);
  lie::getcct(m, m, w, 3);
  lie::trx(h, r, m);
  lie::gtrx(h, r, m, 2);
  lie::simil(m, m, m, w);
  lie::etinv(m, w);
  lie::getinv(m, w, 3);
  lie::etpin(m, w, std::vector<int>{0, 1, 0, 1, 0});
  lie::trxflo(m, w, m);
  lie::daflo(m, h, r);
  lie::daflod(m, m, w);
  lie::difd(h, w, -1.0);
  lie::intd(m, r, -1.0);
  lie::etpoi(h, h, r);
  lie::etcom(m, m, w);
  lie::expflo(m, h, r, 1e-10, 100);
  lie::expflod(m, m, w, 1e-10, 100);
  lie::exp1d(h, h, r, 1e-10, 100);
  lie::expnd2(h, m, w, 1e-10, 100);
  lie::fexpo(h, m, w, 2, 3, 1.0, 0);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_EQ(live_vectors(), before);
}

TEST_F(LieMaps, SeriesOnlyStartSubstitutesNothing) {
  start(3, 2, 0);  // parameters only: nothing to substitute
  const int h = make({{{2, 1}, 1.5}, {{0, 1}, -1}});
  const int rh = fresh();
  lie::trx(h, rh, std::span<const int>());
  EXPECT_EQ(read(rh), read(h));
}

TEST_F(LieMaps, EngineFailureMidwayStillReleasesWorkVectors) {
  start(3, 2, 1);
  da_test::feed_zeros();
  const exps q{1, 0}, p{0, 1};
  const std::vector<int> singular = {make({{q, 1}, {p, 1}}), make({{q, 2}, {p, 2}})};
  const auto y = fresh_map(2);
  const int before = live_vectors();
  testing::internal::CaptureStdout();
  lie::trxflo(singular, y, singular);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(pc::stable_da);
  EXPECT_FALSE(out.empty());  // the engine's own report
  EXPECT_EQ(live_vectors(), before);
}

TEST_F(LieMaps, RefusesMapSizesOutsideTheVariables) {
  start(2, 3, 1);
  const auto saved_com = sim_utils::out_io_com;
  const bool saved_stop = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
  sim_utils::out_io_buffer_reset();
  const auto x = identity();
  const std::vector<int> w = {make({{{0, 0, 1}, 5}}), fresh(), fresh(), fresh()};
  const int before = live_vectors();
  lie::getcct(x, x, w, 4);
  lie::getinv(x, w, -1);
  std::string text;
  for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i) text += sim_utils::out_io_buffer_get_line(i) + "\n";
  EXPECT_NE(text.find("getcct"), std::string::npos) << text;
  EXPECT_NE(text.find("map size 4 outside 0 to nv = 3"), std::string::npos) << text;
  EXPECT_NE(text.find("map size -1 outside"), std::string::npos) << text;
  sim_utils::out_io_com = saved_com;
  sim_utils::global_com.stop_on_error = saved_stop;
  EXPECT_LT(distance(w[0], {{{0, 0, 1}, 5}}), 1e-15);
  EXPECT_EQ(live_vectors(), before);
}

}  // namespace
