// Real and resonance bases of the normal form: conversions of series and
// vector fields and the linear rotation blocks.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "tests/vok/lie/lie_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace {

namespace lie = vok::lielib_kolp_vimo;
namespace da = vok::dabnew;
namespace pc = vok::precision_constants;
using lie_test::exps;
using lie_test::poly;

class LieBases : public lie_test::LieMaps {
protected:
  // A random series of orders 0..no in every variable.
  poly random_poly(std::mt19937& gen) {
    std::uniform_real_distribution<double> coef(-1.0, 1.0);
    std::uniform_int_distribution<int> expo(0, 2);
    poly p;
    for (int t = 0; t < 25; ++t) {
      exps e(static_cast<std::size_t>(lie::nv));
      int order = 0;
      for (int& x : e) order += (x = expo(gen));
      if (order <= lie::no) p[e] += coef(gen);
    }
    return p;
  }
  void set_stability(const std::vector<double>& st) {
    std::vector<double> zero(st.size(), 0.0);
    lie::initpert(st, zero, zero);
  }
};

TEST_F(LieBases, SignOfAMonomialFollowsThePowersOfMinusI) {
  start(4, 6, 2);
  set_stability({1.0, 0.0});
  // b-exponents of the stable plane 1 sum to n; plane 2 is unstable and
  // parameters never count.
  const std::array<double, 6> expected{1, -1, -1, 1, 1, -1};
  for (int n = 0; n <= 5; ++n) {
    std::array<int, 100> e{};
    e[1] = n;
    e[0] = 3;
    e[3] = 5;
    e[4] = 1;
    EXPECT_EQ(lie::rext(e), expected[static_cast<std::size_t>(n)]) << n;
  }
}

TEST_F(LieBases, HandCasesOfTheResonanceFormOfOneStablePlane) {
  start(3, 2, 1);
  const exps y1{1, 0}, y2{0, 1}, y11{2, 0}, y22{0, 2};
  struct hand_case {
    poly f, cosine, sine;
  };
  const std::vector<hand_case> cases = {
      {{{{1, 0}, 1.0}}, {{y1, 0.5}, {y2, 0.5}}, {}},
      {{{{0, 1}, 1.0}}, {}, {{y2, 0.5}, {y1, -0.5}}},
      {{{{1, 1}, 1.0}}, {}, {{y22, 0.25}, {y11, -0.25}}},
      // x^2 + p^2 = a b: real, no sine part.
      {{{{2, 0}, 1.0}, {{0, 2}, 1.0}}, {{{1, 1}, 1.0}}, {}},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const int f = make(cases[c].f);
    const int r = fresh(), i = fresh();
    lie::ctor(f, r, i);
    EXPECT_LT(distance(r, cases[c].cosine), 1e-15) << c;
    EXPECT_LT(distance(i, cases[c].sine), 1e-15) << c;
  }
}

TEST_F(LieBases, AnUnstablePlaneHasNoImaginaryUnit) {
  start(3, 2, 1);
  set_stability({0.0});
  const int f = make({{{0, 1}, 1.0}});
  const int r = fresh(), i = fresh();
  lie::ctor(f, r, i);
  EXPECT_LT(distance(r, {{{1, 0}, 0.5}, {{0, 1}, -0.5}}), 1e-15);
  EXPECT_LT(distance(i, {}), 1e-15);
}

TEST_F(LieBases, SeriesConversionsRoundTrip) {
  struct size_case {
    int no, nv, nd, ndpt;
    std::vector<double> st;
  };
  const std::vector<size_case> cases = {
      {4, 4, 2, 0, {1, 1}}, {4, 5, 2, 0, {1, 0}}, {3, 6, 3, 5, {1, 1, 1}}, {3, 7, 3, 0, {0, 1, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.no << " " << c.nv << " " << c.nd << " " << c.ndpt);
    lie::lieinit(c.no, c.nv, c.nd, c.ndpt);
    ASSERT_TRUE(pc::stable_da);
    set_stability(c.st);
    std::mt19937 gen(static_cast<unsigned>(c.nv * 7 + c.nd));
    const poly p = random_poly(gen);
    const int f = make(p);
    const int r = fresh(), i = fresh(), back = fresh(), s = fresh();
    lie::ctor(f, r, i);
    lie::rtoc(r, i, back);
    EXPECT_LT(distance(back, p), 1e-13);
    lie::ctoi(f, s);
    lie::itoc(s, back);
    EXPECT_LT(distance(back, p), 1e-13);
    // Under the exchange a <-> b the cosine part stays, the sine part turns.
    auto x = fresh_map(lie::nd2);
    lie::etcjg(x);
    const int rc = fresh(), ic = fresh();
    lie::trx(r, rc, x);
    lie::trx(i, ic, x);
    EXPECT_LT(distance(rc, read(r)), 1e-14);
    da::dacmu(ic, -1.0, ic);
    EXPECT_LT(distance(ic, read(i)), 1e-14);
    // The substitution maps are each other's inverse.
    auto rtc = fresh_map(lie::nd2), ctr = fresh_map(lie::nd2), w = fresh_map(lie::nd2);
    lie::etrtc(rtc);
    lie::etctr(ctr);
    lie::etcct(rtc, ctr, w);
    expect_identity(w, 1e-15);
    for (auto& v : owned_) da::dadal1(v);
    owned_.clear();
  }
}

TEST_F(LieBases, VectorFieldConversionsRoundTrip) {
  struct size_case {
    int no, nv, nd, ndpt;
    std::vector<double> st;
  };
  const std::vector<size_case> cases = {{4, 4, 2, 0, {1, 0}}, {3, 6, 3, 6, {1, 1, 1}}, {3, 6, 3, 0, {1, 0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nv << " " << c.nd << " " << c.ndpt);
    lie::lieinit(c.no, c.nv, c.nd, c.ndpt);
    ASSERT_TRUE(pc::stable_da);
    set_stability(c.st);
    std::mt19937 gen(static_cast<unsigned>(c.nv * 13 + c.ndpt));
    std::vector<poly> field;
    auto h = fresh_map(lie::nd2), dr = fresh_map(lie::nd2), di = fresh_map(lie::nd2);
    auto f = fresh_map(lie::nd2), fi = fresh_map(lie::nd2), back = fresh_map(lie::nd2);
    for (int m = 0; m < lie::nd2; ++m) {
      field.push_back(random_poly(gen));
      set(h[static_cast<std::size_t>(m)], field.back());
    }
    lie::ctorflo(h, dr, di);
    lie::rtocflo(dr, di, back);
    for (int m = 0; m < lie::nd2; ++m)
      EXPECT_LT(distance(back[static_cast<std::size_t>(m)], field[static_cast<std::size_t>(m)]), 1e-13) << m;
    // resvec undoes reelflo on every component, to rounding.
    lie::reelflo(dr, di, f, fi);
    lie::resvec(f, fi);
    for (std::size_t m = 0; m < dr.size(); ++m) {
      EXPECT_LT(distance(f[m], read(dr[m])), 1e-15) << m;
      EXPECT_LT(distance(fi[m], read(di[m])), 1e-15) << m;
    }
    for (auto& v : owned_) da::dadal1(v);
    owned_.clear();
  }
}

TEST_F(LieBases, InverseRotationUndoesTheRotation) {
  struct plane_case {
    int nv, nd, ndpt;
    std::vector<double> st, ang, ra;
  };
  const std::vector<plane_case> cases = {
      {2, 1, 0, {1}, {2 * std::numbers::pi * 0.31}, {-0.01}},
      {4, 2, 0, {1, 0}, {0.7, 0.3}, {0.0, 0.02}},
      {6, 3, 6, {1, 1, 1}, {1.1, 2.5, 0.04}, {0.01, 0.0, 0.0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.nd << " " << c.ndpt);
    lie::lieinit(1, c.nv, c.nd, c.ndpt);
    ASSERT_TRUE(pc::stable_da);
    set_stability(c.st);
    auto ro = fresh_map(lie::nd2), roi = fresh_map(lie::nd2), w = fresh_map(lie::nd2);
    lie::rotflo(ro, c.ang, c.ra);
    lie::rotiflo(roi, c.ang, c.ra);
    lie::etcct(ro, roi, w);
    expect_identity(w, 1e-14);
    lie::etcct(roi, ro, w);
    expect_identity(w, 1e-14);
    // Plane 1 turns by its phase advance: x' = g (x cos + p sin).
    const double g = std::exp(c.ra[0]);
    const double a = c.ang[0];
    if (c.st[0] == 1.0)
      EXPECT_LT(distance(ro[0], {{{1}, g * std::cos(a)}, {{0, 1}, g * std::sin(a)}}), 1e-15);
    else
      EXPECT_LT(distance(ro[0], {{{1}, g * std::cosh(a)}, {{0, 1}, -g * std::sinh(a)}}), 1e-15);
    for (auto& v : owned_) da::dadal1(v);
    owned_.clear();
  }
}

TEST_F(LieBases, LinearFieldOfPhaseAdvancesAndDamping) {
  // With a time-like pair (ndpt = 6 of 6) the coasting coefficient is written.
  for (const int ndpt : {0, 6}) {
    lie::lieinit(2, 6, 3, ndpt);
    ASSERT_TRUE(pc::stable_da);
    set_stability({1, 0, 1});
    auto h = fresh_map(lie::nd2);
    const std::vector<double> ang{0.3, 0.5, 0.7}, ra{-0.1, 0.2, 0.0};
    lie::h2pluflo(h, ang, ra);
    EXPECT_LT(distance(h[0], {{{1}, -0.1}, {{0, 1}, 0.3}}), 1e-16);
    EXPECT_LT(distance(h[1], {{{1}, -0.3}, {{0, 1}, -0.1}}), 1e-16);
    EXPECT_LT(distance(h[2], {{{0, 0, 1}, 0.2}, {{0, 0, 0, 1}, -0.5}}), 1e-16);  // unstable plane
    if (ndpt == 0) {
      EXPECT_LT(distance(h[4], {{{0, 0, 0, 0, 1}, 0.0}, {{0, 0, 0, 0, 0, 1}, 0.7}}), 1e-16);
    } else {
      // ndt = 5 gets ang(nd) on variable ndpt = 6; the coasting plane is not transverse.
      EXPECT_LT(distance(h[4], {{{0, 0, 0, 0, 0, 1}, 0.7}}), 1e-16);
      EXPECT_LT(distance(h[5], {}), 1e-16);
    }
    for (auto& v : owned_) da::dadal1(v);
    owned_.clear();
  }
  double ch = 0, sh = 0;
  lie::hyper(0.7, ch, sh);
  EXPECT_NEAR(ch, std::cosh(0.7), 1e-15);
  EXPECT_NEAR(sh, std::sinh(0.7), 1e-15);
}

TEST_F(LieBases, NothingHappensWhileTheEngineIsUnstable) {
  start(3, 2, 1);
  const int f = make({{{1, 1}, 2.0}});
  const int r = make({{{1, 0}, 5.0}}), i = make({{{0, 1}, 7.0}});
  pc::stable_da = false;
  lie::ctor(f, r, i);
  EXPECT_EQ(lie::rext(std::array<int, 100>{}), 0.0);
  pc::stable_da = true;
  EXPECT_LT(distance(r, {{{1, 0}, 5.0}}), 0.0 + 1e-300);
  EXPECT_LT(distance(i, {{{0, 1}, 7.0}}), 1e-300);
}

}  // namespace
