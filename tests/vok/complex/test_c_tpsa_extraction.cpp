// Extraction of complex series by exponents.

#include <gtest/gtest.h>

#include <complex>
#include <functional>
#include <string>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/complex/c_tpsa_parts.hpp"

namespace {

using namespace c_series_test;
using namespace vok::c_tpsa;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;

class CExtraction : public CSeries {
protected:
  // Two planes and two parameters: s = 3 x1 + (2+i) x1 x5 + x2 x6 + 7 x5^2.
  void SetUp() override {
    CSeries::SetUp();
    start(3, 2, 2);
    s = &series({{{1, 0, 0, 0, 0, 0}, C{3, 0}},
                 {{1, 0, 0, 0, 1, 0}, C{2, 1}},
                 {{0, 1, 0, 0, 0, 1}, C{1, 0}},
                 {{0, 0, 0, 0, 2, 0}, C{7, 0}}});
    x = &series();
  }
  c_taylor* s = nullptr;
  c_taylor* x = nullptr;
};

TEST_F(CExtraction, CoefficientOfX1AsASeriesOfTheParameters) {
  using V = std::vector<int>;
  const cpoly in_x5 = {{{0, 0, 0, 0, 0, 0}, C{3, 0}}, {{0, 0, 0, 0, 1, 0}, C{2, 1}}};
  const cpoly moved = {{{0, 0, 0, 0, 0, 0}, C{3, 0}}, {{1, 0, 0, 0, 0, 0}, C{2, 1}}};
  const cpoly free_of_phase_space = {{{0, 0, 0, 0, 2, 0}, C{7, 0}}};
  struct row {
    const char* name;
    std::function<c_taylor()> op;
    cpoly want;
  };
  const int n0 = live_vectors();
  const std::vector<row> rows = {
      {"array 1000", [&] { return getintnd2(*s, V{1, 0, 0, 0}); }, in_x5},
      {"string 1000", [&] { return getcharnd2(*s, "1000"); }, in_x5},
      {"string 1A0o", [&] { return getcharnd2(*s, "1oOo"); }, in_x5},
      {"renumbered array", [&] { return getintnd2s(*s, V{1, 0, 0, 0}); }, moved},
      {"renumbered string", [&] { return getcharnd2s(*s, "1000"); }, moved},
      // Trailing blanks lead: "10  " is 0, 0, 1, 0.
      {"string 10 blank blank", [&] { return getcharnd2(*s, "10  "); }, {}},
      {"all zero", [&] { return getintnd2(*s, V{0, 0, 0, 0}); }, free_of_phase_space},
      {"empty pattern", [&] { return getintnd2(*s, V{}); }, terms(*s)},
      {"blank string", [&] { return getcharnd2s(*s, "   "); }, terms(*s)},
      {"x2 x6 by 0100", [&] { return getintnd2s(*s, V{0, 1, 0, 0}); }, {{{0, 1, 0, 0, 0, 0}, C{1, 0}}}},
      {"zeros beyond nv", [&] { return getintnd2(*s, V{1, 0, 0, 0, 0, 0, 0, 0}); }, {{{0, 0, 0, 0, 0, 0}, C{3, 0}}}},
      {"x5 by a long zero tail", [&] { return getintnd2(*s, V{1, 0, 0, 0, 1, 0, 0, 0}); },
       {{{0, 0, 0, 0, 0, 0}, C{2, 1}}}},
      {"positive beyond nv", [&] { return getintnd2(*s, V{1, 0, 0, 0, 0, 0, 1}); }, {}},
      {"negative entry", [&] { return getintnd2(*s, V{-1, 0}); }, {}},
      {"unknown character", [&] { return getcharnd2(*s, "x000"); }, {}},
      {"over 100 entries", [&] { return getintnd2(*s, V(101, 0)); }, {}},
      {"string over 100", [&] { return getcharnd2(*s, std::string(101, '0')); }, {}},
      {"100 entries", [&] { return getintnd2(*s, V(100, 0)); }, {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    equal(*x, r.op());
    expect_poly(*x, r.want);
    EXPECT_EQ(df::c_master, 0);
    EXPECT_EQ(live_vectors(), n0);
    EXPECT_TRUE(cdb::c_stable_da);
  }
}

TEST_F(CExtraction, SixCharacterStringOfOneZeroIsX5) {
  // "10" then four blanks: exponents 0, 0, 0, 0, 1, 0.
  c_taylor& t = series({{{0, 0, 0, 0, 1, 0}, C{0, 4}}, {{0, 0, 0, 0, 1, 1}, C{1, 0}}, {{1, 0, 0, 0, 1, 0}, C{5, 0}}});
  equal(*x, getcharnd2(t, "10    "));
  expect_poly(*x, {{{0, 0, 0, 0, 0, 0}, C{0, 4}}});
  equal(*x, getcharnd2(t, "000010"));
  expect_poly(*x, {{{0, 0, 0, 0, 0, 0}, C{0, 4}}});
}

TEST_F(CExtraction, RenumberingAlone) {
  c_taylor& t = series({{{0, 0, 1, 1, 0, 0}, C{1, -1}}, {{0, 0, 0, 0, 0, 0}, C{5, 0}}});
  equal(*x, getintk(t, 0));
  expect_poly(*x, terms(t));
  equal(*x, getintk(t, 2));
  expect_poly(*x, {{{1, 1, 0, 0, 0, 0}, C{1, -1}}, {{0, 0, 0, 0, 0, 0}, C{5, 0}}});
}

TEST_F(CExtraction, WindowPart) {
  const int n0 = live_vectors();
  exponent_window w;
  w.first = 3;
  w.last = 2;
  equal(*x, getintnd2t(*s, w));
  expect_poly(*x, terms(*s));
  w.first = w.last = 2;
  w.exponents[1] = 1;
  equal(*x, getintnd2t(*s, w));
  expect_poly(*x, {{{0, 1, 0, 0, 0, 1}, C{1, 0}}});
  w.first = 5;
  w.last = 6;
  w.exponents = {};
  w.exponents[4] = 1;
  equal(*x, getintnd2t(*s, w));
  expect_poly(*x, {{{1, 0, 0, 0, 1, 0}, C{2, 1}}});
  // Windows reaching outside 1..100.
  for (const auto& [first, last] : {std::pair{0, 2}, std::pair{-5, 1}, std::pair{99, 101}}) {
    w.first = first;
    w.last = last;
    equal(*x, getintnd2t(*s, w));
    expect_poly(*x, {});
  }
  EXPECT_EQ(live_vectors(), n0);
  EXPECT_EQ(df::c_master, 0);
}

TEST_F(CExtraction, UnstableEngineGivesNullHandles) {
  cdb::c_stable_da = false;
  const std::vector<int> p = {1, 0};
  for (const c_taylor t : {getintnd2(*s, p), getcharnd2(*s, "1"), getintnd2s(*s, p), getcharnd2s(*s, "1"),
                           getintk(*s, 1), getintnd2t(*s, exponent_window{})})
    EXPECT_EQ(t.i, 0);
  EXPECT_EQ(df::c_master, 0);
}

}  // namespace
