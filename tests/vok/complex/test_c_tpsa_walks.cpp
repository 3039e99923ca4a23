// Variables, guarded engine calls, random series and term walks of complex
// series; real and imaginary parts and the modulus series.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <complex>
#include <set>
#include <string>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/complex/c_tpsa_parts.hpp"

namespace {

using namespace c_series_test;
using namespace vok::c_tpsa;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;

class CWalks : public CSeries {};

TEST_F(CWalks, VariablesPlusConstants) {
  start(3, 2, 0);
  c_taylor& x = series();
  const C r{2, 3};
  struct row {
    const char* name;
    c_taylor t;
    cpoly want;
  };
  const std::array<C, 2> pair = {C{1, 0}, C{0.5, 0}};
  const std::vector<row> rows = {
      {"r + x1", varf(r, 1), {{{0, 0, 0, 0}, r}, {{1, 0, 0, 0}, C{1, 0}}}},
      {"r + 1", varf(r, 0), {{{0, 0, 0, 0}, r + 1.0}}},
      {"above nv", varf(r, 5), {{{0, 0, 0, 0}, r}}},
      {"1 + 0.5 x2", varf001(pair, 2), {{{0, 0, 0, 0}, C{1, 0}}, {{0, 1, 0, 0}, C{0.5, 0}}}},
  };
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    equal(x, rw.t);
    expect_poly(x, rw.want);
  }
  EXPECT_EQ(df::c_master, 0);
}

TEST_F(CWalks, ShiftAndSingleCoefficients) {
  start(3, 2, 0);
  c_taylor& s = series({{{0, 0, 1, 1}, C{1, 0}}, {{0, 0, 0, 0}, C{5, 0}}});
  c_taylor& t = series();
  shift000(s, t, 2);
  expect_poly(t, {{{1, 1, 0, 0}, C{1, 0}}, {{0, 0, 0, 0}, C{5, 0}}});
  shift000(s, t, 0);
  expect_poly(t, terms(s));

  C c{9, 9};
  c_pek000(s, std::vector<int>{0, 0, 1, 1}, c);
  EXPECT_EQ(c, C(1, 0));
  c_pek000(s, std::vector<int>{0, 0, 1, 1, 1}, c);  // x5 does not exist
  EXPECT_EQ(c, C(0, 0));
  c_pok000(t, std::vector<int>{2, 0, 0, 0}, C{0, 7});
  EXPECT_EQ(coef(t, {2, 0, 0, 0}), C(0, 7));
  const cpoly before = terms(t);
  testing::internal::CaptureStdout();
  c_pok000(t, std::vector<int>{1, 0, 0, 0, 1}, C{3, 0});
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  expect_poly(t, before);
  // An empty array names the constant term.
  c_pok000(t, std::vector<int>{}, C{-1, 0});
  EXPECT_EQ(coef(t, {0, 0, 0, 0}), C(-1, 0));
}

TEST_F(CWalks, EngineThreshold) {
  start(3, 1, 0);
  double r = -1.0;
  c_taylor_eps(r);
  EXPECT_EQ(r, 1e-38);
  r = 1e-20;
  c_taylor_eps(r);
  c_taylor& s = series({{{1, 0}, C{1e-11, 0}}, {{0, 0}, C{1, 0}}});
  c_taylor& x = series();
  equal(x, s * s);  // 1e-22 x1^2 falls under the threshold
  expect_poly(x, {{{0, 0}, C{1, 0}}, {{1, 0}, C{2e-11, 0}}});
}

TEST_F(CWalks, RandomIntegerCoefficients) {
  start(3, 2, 0);
  c_taylor& s = series();
  c_taylor& t = series();
  double state = 0.5;
  c_taylor_ran(s, -1.0, state);
  const cpoly all = terms(s);
  EXPECT_EQ(all.size(), 35u);  // every monomial of order <= 3 in 4 variables
  for (const auto& [e, c] : all) {
    EXPECT_EQ(c.imag(), 0.0);
    EXPECT_EQ(c.real(), std::round(c.real()));
    EXPECT_GE(c.real(), 1.0);
    EXPECT_LE(c.real(), 10.0);
  }
  // 35 draws, each adding 10 to the state (less 9999.12345 past 10000).
  EXPECT_DOUBLE_EQ(state, 0.5 + 350.0);
  double again = 0.5;
  c_taylor_ran(t, -1.0, again);
  expect_poly(t, all);
  again = 0.5;
  c_taylor_ran(t, -0.3, again);
  for (const auto& [e, c] : terms(t)) EXPECT_LE(c.real(), 3.0);
  // Masked: no term of x1, the others as drawn.
  again = 0.5;
  const std::array<bool, 4> mask = {false, true, true, true};
  c_taylor_ran(t, -1.0, again, std::span<const bool>(mask));
  cpoly kept;
  for (const auto& [e, c] : all)
    if (e[0] == 0) kept[e] = c;
  expect_poly(t, kept);
}

TEST_F(CWalks, WalkOverTheStoredTerms) {
  start(3, 2, 0);
  c_taylor& s = series({{{0, 0, 0, 0}, C{1, 0}}, {{1, 0, 0, 0}, C{0, 2}}, {{0, 1, 1, 0}, C{3, 0}}});
  std::array<int, 100> j{};
  std::span<int> jv(j);
  C c{0, 0};
  cpoly seen;
  int k = 1;
  for (const int next : {2, 3, 4}) {
    c_cycle(s, k, &c, &jv);
    EXPECT_EQ(k, next);
    seen[exps(j.begin(), j.begin() + 4)] = c;
  }
  c_cycle(s, k, &c, &jv);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(seen, terms(s));
  // The zero series has no term; a fallen engine ends the walk.
  c_taylor& zero = series();
  k = 1;
  c_cycle(zero, k, &c, &jv);
  EXPECT_EQ(k, 0);
  k = 1;
  cdb::c_stable_da = false;
  c_cycle(s, k, &c, &jv);
  EXPECT_EQ(k, 0);
  cdb::c_stable_da = true;
  // c_taylor_cycle: the count, or one term leaving the count alone.
  int size = -1;
  c_taylor_cycle(s, &size);
  EXPECT_EQ(size, 3);
  const int two = 2;
  size = -1;
  c_taylor_cycle(s, &size, &two, &c, &jv);
  EXPECT_EQ(size, -1);
  EXPECT_EQ(c, seen.at(exps(j.begin(), j.begin() + 4)));
}

TEST_F(CWalks, IndicesAndCensus) {
  testing::internal::CaptureStdout();
  c_init(2, 3, 1, 0, 1);
  testing::internal::GetCapturedStdout();
  std::vector<int> n(12, -7);
  testing::internal::CaptureStdout();
  c_get_indices(n, 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(n, (std::vector<int>{no, nd, nd2, nv, ndpt, ndptb, np, 2, ndc2t, nd2t, nd2harm, -7}));
  EXPECT_EQ(n[2], 6);
  EXPECT_EQ(n[3], 7);
  testing::internal::CaptureStdout();
  c_get_indices(n, 6);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::array<std::string, 11> labels = {" NO   ", "   ND ", "   ND2", "   NV ", "  NDPT ", " NDPTB ",
                                              "   NP ", "    RF ", " NDC2T ", "  ND2T ", "  HARM "};
  std::string want;
  for (const std::string& l : labels) want += std::string(7 - l.size(), ' ') + l;
  want += "\n";
  for (int k = 0; k < 11; ++k) {
    const std::string v = std::to_string(n[static_cast<std::size_t>(k)]);
    want += "   " + std::string(2 - v.size(), ' ') + v + "  ";
  }
  // Position edits at the end of a record write nothing.
  EXPECT_EQ(out, want.substr(0, want.find_last_not_of(' ') + 1) + "\n");

  int all = 0, pooled = 0, other = 0;
  c_count_taylor(all, pooled, other);
  int pool = 0;
  for (int l = 1; l <= 10; ++l) pool += c_scratchda[static_cast<std::size_t>(l)].n;
  EXPECT_EQ(pooled, pool);
  EXPECT_EQ(all, live_vectors());
  series();
  int all2 = 0, other2 = 0;
  c_count_taylor(all2, pooled, other2);
  EXPECT_EQ(other2, other + 1);
}

TEST_F(CWalks, ShortIndexArrayStops) {
  start(2, 1, 0);
  EXPECT_EXIT(
      {
        std::vector<int> n(10);
        c_get_indices(n, 0);
      },
      testing::ExitedWithCode(EXIT_FAILURE), "");
}

TEST_F(CWalks, UnstableEngineLeavesOutputsAlone) {
  start(2, 1, 0);
  c_taylor& s = series({{{1, 0}, C{1, 0}}});
  c_taylor& t = series({{{0, 0}, C{4, 0}}});
  cdb::c_stable_da = false;
  EXPECT_EQ(varf(C{1, 0}, 1).i, 0);
  shift000(s, t, 0);
  C c{5, 5};
  c_pek000(s, std::vector<int>{1}, c);
  EXPECT_EQ(c, C(5, 5));
  double r = -1.0;
  c_taylor_eps(r);
  EXPECT_EQ(r, -1.0);
  double state = 1.0;
  c_taylor_ran(t, -1.0, state);
  EXPECT_EQ(state, 1.0);
  EXPECT_EQ(c_real(s).i, 0);
  c_norm(s, t, 0.0);
  cdb::c_stable_da = true;
  expect_poly(t, {{{0, 0}, C{4, 0}}});
}

// --- real and imaginary parts, moduli ---------------------------------------------

TEST_F(CWalks, RealAndImaginaryPartsAndModuli) {
  start(3, 1, 0);
  c_taylor& s = series({{{0, 0}, C{1, 2}}, {{1, 0}, C{3, -4}}});
  c_taylor& x = series();
  equal(x, c_real(s));
  expect_poly(x, {{{0, 0}, C{1, 0}}, {{1, 0}, C{3, 0}}});
  equal(x, c_aimag(s));
  expect_poly(x, {{{0, 0}, C{2, 0}}, {{1, 0}, C{-4, 0}}});
  // Re + i Im gives the series back.
  equal(x, c_real(s) + C{0, 1} * c_aimag(s) - s);
  expect_poly(x, {});
  c_norm(s, x, 2.5);
  expect_poly(x, {{{1, 0}, C{5, 0}}});
  c_norm(s, x, 5.0);  // equal to the threshold: dropped
  expect_poly(x, {});
  c_taylor& zero = series();
  equal(x, c_real(zero));
  expect_poly(x, {});
  EXPECT_EQ(df::c_master, 0);
}

// Written straight, the parts keep the sum's rules: the engine's threshold
// and its truncation order.
TEST_F(CWalks, PartsFollowTheThresholdAndTheTruncationOrder) {
  start(3, 1, 0);
  c_taylor& s = series({{{0, 0}, C{1e-30, 2}}, {{1, 1}, C{3, 1e-30}}, {{2, 1}, C{-1, -1}}});
  c_taylor& x = series();
  cdb::eps = 1e-20;
  equal(x, c_real(s));
  expect_poly(x, {{{1, 1}, C{3, 0}}, {{2, 1}, C{-1, 0}}});
  equal(x, c_aimag(s));
  expect_poly(x, {{{0, 0}, C{2, 0}}, {{2, 1}, C{-1, 0}}});
  cdb::c_danot(2);
  equal(x, c_real(s));
  cdb::c_danot(3);
  expect_poly(x, {{{1, 1}, C{3, 0}}});
}

}  // namespace
