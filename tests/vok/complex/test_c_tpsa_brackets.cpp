// Poisson brackets of complex series.

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/complex/c_tpsa_parts.hpp"

namespace {

using namespace c_series_test;
using namespace vok::c_tpsa;
namespace cdb = vok::c_dabnew;
namespace df = vok::definition;

class CBrackets : public CSeries {};

exps unit(int n, int i, int power = 1) {
  exps e(static_cast<std::size_t>(n), 0);
  e[static_cast<std::size_t>(i - 1)] = power;
  return e;
}

TEST_F(CBrackets, CanonicalPairs) {
  start(4, 3, 0);
  c_taylor& x = series();
  c_taylor& x1 = series({{unit(6, 1), C{1, 0}}});
  c_taylor& x2 = series({{unit(6, 2), C{1, 0}}});
  c_taylor& x3 = series({{unit(6, 3), C{1, 0}}});
  c_taylor& x1x2 = series({{{1, 1, 0, 0, 0, 0}, C{1, 0}}});
  const exps zero(6, 0);
  equal(x, pbbra(x1, x2));
  expect_poly(x, {{zero, C{1, 0}}});
  equal(x, pbbra(x2, x1));
  expect_poly(x, {{zero, C{-1, 0}}});
  equal(x, pbbra(x1, x3));
  expect_poly(x, {});
  equal(x, pbbra(x1x2, x1));
  expect_poly(x, {{unit(6, 1), C{-1, 0}}});
  EXPECT_EQ(df::c_master, 0);
}

// {x1^a, x2^b} = a b x1^(a-1) x2^(b-1), zero once the order passes no.
TEST_F(CBrackets, PowersOfAConjugatePair) {
  start(4, 1, 1);
  c_taylor& x = series();
  for (int a = 1; a <= 4; ++a)
    for (int b = 1; b <= 4; ++b) {
      SCOPED_TRACE(std::to_string(a) + "," + std::to_string(b));
      c_taylor& f = series({{{a, 0, 0}, C{1, 0}}});
      c_taylor& g = series({{{0, b, 0}, C{1, 0}}});
      equal(x, pbbra(f, g));
      if (a + b - 2 <= 4) expect_poly(x, {{{a - 1, b - 1, 0}, C{double(a * b), 0}}});
      else expect_poly(x, {});
    }
}

// Quadratics: {f, g} = -{g, f} and {f, {g, h}} + {g, {h, f}} + {h, {f, g}} = 0.
TEST_F(CBrackets, AntisymmetryAndJacobi) {
  start(4, 2, 1);
  std::vector<c_taylor*> q;
  int m = 1;
  for (int n = 0; n < 3; ++n) {
    cpoly p;
    for (int i = 0; i < 5; ++i)
      for (int j = i; j < 5; ++j, ++m) {
        exps e(5, 0);
        ++e[static_cast<std::size_t>(i)];
        ++e[static_cast<std::size_t>(j)];
        p[e] = C{std::sin(1.7 * m), std::cos(0.3 * m * m)};
      }
    p[unit(5, 1 + n)] = C{0.5, -0.25 * n};
    q.push_back(&series(p));
  }
  const c_taylor &f = *q[0], &g = *q[1], &h = *q[2];
  c_taylor& x = series();
  equal(x, pbbra(f, g) + pbbra(g, f));
  expect_poly(x, {}, 1e-15);
  equal(x, pbbra(f, pbbra(g, h)) + pbbra(g, pbbra(h, f)) + pbbra(h, pbbra(f, g)));
  expect_poly(x, {}, 1e-13);
  EXPECT_EQ(df::c_master, 0);
}

TEST_F(CBrackets, ClockPlanesAndParametersTakeNoPart) {
  testing::internal::CaptureStdout();
  vok::c_tpsa::c_init(3, 3, 0, 0, 1);  // the third plane is a clock
  testing::internal::GetCapturedStdout();
  ASSERT_TRUE(cdb::c_stable_da);
  ASSERT_EQ(rf, 1);
  c_taylor& x = series();
  c_taylor& clock = series({{unit(nv, 5), C{1, 0}}, {unit(nv, 6), C{2, 0}}});
  c_taylor& f = series({{unit(nv, 5), C{1, 0}}, {unit(nv, 6), C{1, 0}}, {unit(nv, 1, 2), C{1, 0}}});
  equal(x, pbbra(clock, f));
  expect_poly(x, {});
  const c_vector_field v = pbbrav(f);
  EXPECT_EQ(v.n, 6);
  for (const int i : {5, 6}) {
    equal(x, v.v[static_cast<std::size_t>(i)]);
    expect_poly(x, {});
  }
  equal(x, v.v[2]);
  expect_poly(x, {{unit(nv, 1), C{2, 0}}});
}

TEST_F(CBrackets, VectorFieldsOfHamiltonians) {
  start(3, 2, 0);
  c_taylor& x = series();
  c_taylor& oscillator = series({{{2, 0, 0, 0}, C{0.5, 0}}, {{0, 2, 0, 0}, C{0.5, 0}}});
  c_taylor& x1x2 = series({{{1, 1, 0, 0}, C{1, 0}}});
  const int n0 = live_vectors();
  c_vector_field v = pbbrav(oscillator);
  EXPECT_EQ(v.n, 4);
  const std::vector<cpoly> want = {{{{0, 1, 0, 0}, C{-1, 0}}}, {{{1, 0, 0, 0}, C{1, 0}}}, {}, {}};
  for (int i = 1; i <= 4; ++i) {
    equal(x, v.v[static_cast<std::size_t>(i)]);
    expect_poly(x, want[static_cast<std::size_t>(i - 1)]);
  }
  for (const c_taylor& s : v.q.x) expect_poly(s, {});
  v = pbbrav(x1x2);
  equal(x, v.v[1]);
  expect_poly(x, {{{1, 0, 0, 0}, C{-1, 0}}});
  equal(x, v.v[2]);
  expect_poly(x, {{{0, 1, 0, 0}, C{1, 0}}});
  EXPECT_EQ(df::c_master, 0);
  EXPECT_EQ(live_vectors(), n0);
}

TEST_F(CBrackets, ScaledBracketsCarryNCai) {
  start(3, 2, 0);
  c_taylor& x = series();
  c_taylor& x1 = series({{unit(4, 1), C{1, 0}}});
  c_taylor& x2 = series({{unit(4, 2), C{1, 0}}});
  equal(x, cpbbra(x1, x2));
  expect_poly(x, {{exps(4, 0), C{0, -2}}});
  n_cai = C{1, 0};
  equal(x, cpbbra(x1, x2));
  expect_poly(x, {{exps(4, 0), C{1, 0}}});
  n_cai = C{0, -2};
  // The work map ends released whatever it held.
  c_damap w;
  alloc_c_damap(w);
  const int n0 = live_vectors();
  const c_vector_field v = cpbbrav(x1, w);
  EXPECT_EQ(w.n, 0);
  EXPECT_EQ(w.v[1].i, 0);
  EXPECT_EQ(w.q.x[0].i, 0);
  EXPECT_LT(live_vectors(), n0);
  equal(x, v.v[2]);  // n_cai {x1, x2} = -2i
  expect_poly(x, {{exps(4, 0), C{0, -2}}});
  // With the engine down w is not touched.
  alloc_c_damap(w);
  const int h = w.v[1].i;
  cdb::c_stable_da = false;
  const c_vector_field z = cpbbrav(x1, w);
  EXPECT_EQ(z.n, 0);
  EXPECT_EQ(w.v[1].i, h);
  cdb::c_stable_da = true;
  kill_c_damap(w);
}

}  // namespace
