// Cleaning of small coefficients from complex series and composite records.

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/complex/c_tpsa_parts.hpp"

namespace {

using namespace c_series_test;
using namespace vok::c_tpsa;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;

class CClean : public CSeries {};

TEST_F(CClean, ComplexValuesPartByPart) {
  struct row {
    C in;
    double h;
    C out;
  };
  for (const row r : {row{C{1, 1e-20}, 1e-12, C{1, 0}}, row{C{1e-20, 1}, 1e-12, C{0, 1}},
                      row{C{0.5, -0.5}, 0.5, C{0, 0}}, row{C{0.5000001, -0.5}, 0.5, C{0.5000001, 0}},
                      row{C{1e-300, 0}, 0.0, C{1e-300, 0}}, row{C{0, -0.0}, -1.0, C{0, -0.0}}}) {
    const C got = c_clean(r.in, r.h);
    EXPECT_EQ(got, r.out) << r.in;
  }
}

TEST_F(CClean, SeriesByBareCoefficients) {
  start(3, 2, 0);
  c_taylor& s = series({{{0, 0, 0, 0}, C{1, 1e-20}},
                        {{1, 0, 0, 0}, C{1e-20, 1}},
                        {{0, 1, 1, 0}, C{1e-13, -1e-14}},
                        {{0, 0, 0, 2}, C{1e-12, 3}}});
  c_taylor& t = series({{{2, 0, 0, 0}, C{5, 5}}});
  const int n0 = live_vectors();
  c_clean_taylor(s, t, 1e-12);
  expect_poly(t, {{{0, 0, 0, 0}, C{1, 0}}, {{1, 0, 0, 0}, C{0, 1}}, {{0, 0, 0, 2}, C{0, 3}}});
  EXPECT_EQ(live_vectors(), n0);
  EXPECT_EQ(df::c_master, 0);
  c_clean_taylor(s, t, -1.0);
  expect_poly(t, terms(s));
  // Into itself.
  c_clean_taylor(s, s, 1e-12);
  expect_poly(s, {{{0, 0, 0, 0}, C{1, 0}}, {{1, 0, 0, 0}, C{0, 1}}, {{0, 0, 0, 2}, C{0, 3}}});
}

// The weight decides, the bare coefficient is kept.
TEST_F(CClean, TermsJudgedAtAPoint) {
  start(4, 2, 0);
  c_taylor& s = series({{{0, 0, 0, 0}, C{1, 0}},
                        {{1, 0, 0, 0}, C{1, 1}},
                        {{0, 1, 0, 0}, C{1, 0}},
                        {{0, 2, 0, 0}, C{1, 0}},
                        {{0, 4, 0, 0}, C{1, 0}}});
  c_taylor& t = series();
  c_ray x;
  x.x[1] = C{0, 0};    // every term of x1 drops
  x.x[2] = C{0.1, 0};  // x2^k weighs 10^-k
  c_clean_taylor(s, t, 1e-3, &x);
  expect_poly(t, {{{0, 0, 0, 0}, C{1, 0}}, {{0, 1, 0, 0}, C{1, 0}}, {{0, 2, 0, 0}, C{1, 0}}});
  // A purely imaginary point turns x2 into the imaginary part.
  x.x[2] = C{0, 1};
  x.x[1] = C{1, 0};
  c_taylor& u = series({{{0, 1, 0, 0}, C{2, 0}}, {{0, 2, 0, 0}, C{3, 0}}});
  c_clean_taylor(u, t, 0.5, &x);
  // 2 x2 weighs 2i: the real part 0 of the weight drops the real 2; 3 x2^2
  // weighs -3: its real part stays.
  expect_poly(t, {{{0, 2, 0, 0}, C{3, 0}}});
  c_taylor& v = series({{{0, 1, 0, 0}, C{0, 2}}, {{0, 2, 0, 0}, C{3, 1}}});
  c_clean_taylor(v, t, 0.5, &x);  // weights -2 and (-3 - i)
  expect_poly(t, {{{0, 2, 0, 0}, C{3, 1}}});
}

TEST_F(CClean, CompositeRecords) {
  start(2, 1, 1);  // nd2 = 2, nv = 3
  c_damap m, out;
  for (c_damap* p : {&m, &out}) {
    p->n = 3;
    alloc_c_damap(*p);
  }
  const C noisy{2, 1e-15};
  for (int i = 1; i <= 3; ++i) set(m.v[static_cast<std::size_t>(i)], {{{0, 0, 0}, noisy}});
  set(out.v[3], {{{1, 0, 0}, C{7, 0}}});
  set(m.s.s[2][3], {{{0, 1, 0}, noisy}});
  set(m.q.x[2], {{{0, 0, 1}, noisy}});
  out.stochastic[0][0] = C{4, 0};
  c_clean_damap(m, out, 1e-12);
  for (int i = 1; i <= 2; ++i) expect_poly(out.v[static_cast<std::size_t>(i)], {{{0, 0, 0}, C{2, 0}}});
  expect_poly(out.v[3], {{{1, 0, 0}, C{7, 0}}});  // beyond nd2: untouched
  expect_poly(out.s.s[2][3], {{{0, 1, 0}, C{2, 0}}});
  expect_poly(out.q.x[2], {{{0, 0, 1}, C{2, 0}}});
  EXPECT_EQ(out.n, 3);
  EXPECT_EQ(out.stochastic[0][0], C(4, 0));
  // A map of one component cleans that one and stops there.
  c_damap one;
  one.n = 1;
  alloc_c_damap(one);
  set(out.v[2], {{{0, 0, 0}, C{9, 0}}});
  c_clean_damap(m, one, 1e-12);
  expect_poly(one.v[1], {{{0, 0, 0}, C{2, 0}}});
  c_clean_damap(one, out, 1e-12);
  expect_poly(out.v[2], {{{0, 0, 0}, C{9, 0}}});
  for (c_damap* p : {&m, &out, &one}) kill_c_damap(*p);

  c_spinor a, b;
  alloc_c_spinor(a);
  alloc_c_spinor(b);
  set(a.v[3], {{{1, 0, 0}, C{1e-20, -1}}});
  c_clean_spinor(a, b, 1e-12);
  expect_poly(b.v[3], {{{1, 0, 0}, C{0, -1}}});
  kill_c_spinor(a);
  kill_c_spinor(b);
}

TEST_F(CClean, YuWColumnsFromZero) {
  start(2, 1, 0);
  c_yu_w s, t;
  for (c_yu_w* w : {&s, &t}) {
    w->n = 1;
    w->w.assign(3, std::vector<c_taylor>(2));
    for (std::size_t i = 1; i < 3; ++i)
      for (c_taylor& e : w->w[i]) c_allocda(e);
  }
  for (std::size_t i = 1; i < 3; ++i)
    for (std::size_t j = 0; j < 2; ++j) set(s.w[i][j], {{{0, 0}, C{1e-14, double(i + j)}}});
  c_clean_yu_w(s, t, 1e-12);
  for (std::size_t i = 1; i < 3; ++i)
    for (std::size_t j = 0; j < 2; ++j) expect_poly(t.w[i][j], {{{0, 0}, C{0, double(i + j)}}});
  for (c_yu_w* w : {&s, &t})
    for (std::size_t i = 1; i < 3; ++i)
      for (c_taylor& e : w->w[i]) c_killda(e);
}

TEST_F(CClean, UnstableEngineLeavesTheTarget) {
  start(2, 1, 0);
  c_taylor& s = series({{{1, 0}, C{1, 0}}});
  c_taylor& t = series({{{0, 0}, C{3, 0}}});
  const int n0 = live_vectors();
  cdb::c_stable_da = false;
  c_clean_taylor(s, t, 0.0);
  cdb::c_stable_da = true;
  expect_poly(t, {{{0, 0}, C{3, 0}}});
  EXPECT_EQ(live_vectors(), n0);
}

}  // namespace
