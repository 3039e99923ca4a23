// Factorisation into Lie exponentials, resonance filters, the nonlinear
// normal form against tracking, and the time-plane exchange.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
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
constexpr double pi = std::numbers::pi;

class LieNormal : public lie_test::LieMaps {
protected:
  void TearDown() override {
    pc::stable_da = true;
    pc::check_stable = true;
    lie::nres = 0;
    lie::jtune = 0;
    LieMaps::TearDown();
  }
  void release_all() {
    for (auto& v : owned_) da::dadal1(v);
    owned_.clear();
  }
  // A field of small random terms of orders lo..hi in the phase space.
  std::vector<int> random_field(std::mt19937& gen, int lo, int hi, double size) {
    std::uniform_real_distribution<double> coef(-size, size);
    std::uniform_int_distribution<int> expo(0, 2);
    auto f = fresh_map(lie::nd2);
    for (int h : f) {
      poly p;
      for (int t = 0; t < 12; ++t) {
        exps e(static_cast<std::size_t>(lie::nv));
        int order = 0;
        for (int i = 0; i < lie::nd2; ++i) order += (e[static_cast<std::size_t>(i)] = expo(gen));
        if (order >= lo && order <= hi) p[e] += coef(gen);
      }
      set(h, p);
    }
    return f;
  }
};

TEST_F(LieNormal, DragtFinnFactorsRebuildTheMap) {
  for (const int seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    start(5, 4, 2);
    std::mt19937 gen(static_cast<unsigned>(seed));
    const auto xy = random_map(gen);
    const auto x = fresh_map(4), h = fresh_map(4), id = identity(), n = fresh_map(4), y = fresh_map(4);
    lie::flofac(xy, x, h);
    // x is the linear part of xy.
    for (int i = 0; i < 4; ++i) {
      const int lin = fresh();
      da::datrunc(xy[static_cast<std::size_t>(i)], 2, lin);
      EXPECT_EQ(read(x[static_cast<std::size_t>(i)]), read(lin));
    }
    // The factors on the identity give N; N at x gives xy back.
    lie::facflod(h, id, n, 2, lie::no, 1.0, 1);
    lie::etcct(n, x, y);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_LT(distance(y[i], read(xy[i])), 1e-11) << i;
    // The factors are homogeneous: h holds no terms below order 2.
    for (std::size_t i = 0; i < 4; ++i) {
      const int low = fresh();
      da::datrunc(h[i], 2, low);
      EXPECT_TRUE(read(low).empty());
    }
    release_all();
  }
}

TEST_F(LieNormal, FactoredExponentialOrderAndEmptyRange) {
  start(4, 2, 1);
  std::mt19937 gen(9);
  const auto f = random_field(gen, 2, 3, 0.3);
  const int x = make({{{1, 0}, 1.0}, {{1, 1}, 0.5}});
  const int w = fresh();
  lie::facflo(f, x, w, 3, 2, 1.0, 1);
  EXPECT_EQ(read(w), read(x));
  // One factor: the direction makes no difference.
  const int w1 = fresh(), w2 = fresh();
  lie::facflo(f, x, w1, 2, 2, 1.0, 1);
  lie::facflo(f, x, w2, 2, 2, 1.0, 0);
  EXPECT_EQ(read(w1), read(w2));
  // Two factors: ifac = 1 applies order 3 first, so the result is
  // exp(L_f2) applied after exp(L_f3) on x, as separate single factors.
  const int a = fresh(), b = fresh(), c = fresh();
  lie::facflo(f, x, a, 2, 3, 1.0, 1);
  lie::facflo(f, x, b, 3, 3, 1.0, 1);
  lie::facflo(f, b, c, 2, 2, 1.0, 1);
  EXPECT_LT(distance(a, read(c)), 1e-15);
}

TEST_F(LieNormal, SingleExponentIsRecoveredFromItsMap) {
  start(5, 4, 2);
  std::mt19937 gen(4);
  const auto f = random_field(gen, 1, 4, 0.05);
  const auto id = identity();
  const auto m = fresh_map(4);
  lie::expflod(f, id, m, 1e-16, 200);
  const auto h = fresh_map(4);
  lie::flofacg(m, h, 1e-3);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LT(distance(h[i], read(f[i])), 1e-12) << i;
  // The exponential of the result gives the map back.
  const auto back = fresh_map(4);
  lie::expflod(h, id, back, 1e-16, 200);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_LT(distance(back[i], read(m[i])), 1e-12) << i;
}

TEST_F(LieNormal, SingleExponentPassCounts) {
  start(4, 2, 1);
  std::mt19937 gen(8);
  const auto f = random_field(gen, 2, 3, 0.1);
  const auto id = identity();
  const auto m = fresh_map(2);
  lie::expflod(f, id, m, 1e-16, 200);
  // epsone 0 or -1: no pass; -2: exactly one pass, h = exp(-L_0) m - id.
  for (const double epsone : {0.0, -1.0}) {
    const auto h = fresh_map(2);
    lie::flofacg(m, h, epsone);
    for (int v : h) EXPECT_TRUE(read(v).empty());
  }
  const auto h = fresh_map(2);
  lie::flofacg(m, h, -2.0);
  for (std::size_t i = 0; i < 2; ++i) {
    poly expected = read(m[i]);
    expected[i == 0 ? exps{1, 0} : exps{0, 1}] -= 1.0;
    EXPECT_LT(distance(h[i], expected), 1e-15);
  }
  // A zero map: nothing to take the logarithm of, h stays as given.
  const auto zero = fresh_map(2);
  const auto g = fresh_map(2);
  set(g[0], {{{2, 0}, 0.25}});
  lie::flofacg(zero, g, 1e-3);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_LT(distance(g[0], {{{2, 0}, 0.25}}), 0.0 + 1e-300);
  EXPECT_TRUE(read(g[1]).empty());
}

TEST_F(LieNormal, SmallDenominatorsOfAStablePlane) {
  start(3, 2, 1);
  const double mu = 2 * pi * 0.31;
  const std::vector<double> st{1.0}, ang{mu}, ra{0.0};
  lie::initpert(st, ang, ra);
  // Component 1 (a), term a^2: jj = 1.
  lie::iflow = 1;
  std::array<int, 100> e{};
  e[0] = 2;
  EXPECT_NEAR(lie::xgbm(e), 0.3397996491122633, 1e-15);
  EXPECT_NEAR(lie::xgbm(e), std::sin(mu) / (2 * (1 - std::cos(mu))), 1e-15);
  EXPECT_NEAR(lie::xgam(e), 0.5, 1e-15);
  // 1/(1 - exp(i an)) with damping: compare with complex arithmetic.
  const std::vector<double> ra2{-0.01};
  lie::initpert(st, ang, ra2);
  e = {};
  e[0] = 3;
  e[1] = 1;  // jj = 1, jp = 3
  const std::complex<double> z = 1.0 / (1.0 - std::exp(std::complex<double>(-3 * -0.01, mu)));
  EXPECT_NEAR(lie::xgam(e), z.real(), 1e-13);
  EXPECT_NEAR(lie::xgbm(e), z.imag(), 1e-13);
}

TEST_F(LieNormal, FiltersKeepTheKernelAndListedResonances) {
  start(4, 4, 2);
  const std::vector<double> st{1, 1}, ang{1.1, 2.3}, ra{0, 0};
  lie::initpert(st, ang, ra);
  lie::jtune = 0;
  // Resonance (1, -2) listed; (-1, 2) must be kept too.
  const std::array<std::array<int, 4>, 1> res{{{1, -2, 0, 0}}};
  lie::inputres(res, 1);
  struct term {
    int iflow;
    std::array<int, 4> e;
    double kept;
  };
  const std::vector<term> cases = {
      {1, {2, 1, 0, 0}, 1},  // kernel: a1 (a1 b1)
      {2, {1, 2, 0, 0}, 1},  // kernel: b1 (a1 b1)
      {1, {1, 1, 1, 1}, 0},  // jj1 = -1
      {1, {2, 0, 0, 2}, 1},  // jj = (1, -2): listed
      {1, {0, 0, 2, 0}, 1},  // jj = (-1, 2): its negative
      {3, {1, 0, 1, 0}, 0},  // jj = (1, 0)
      {4, {0, 0, 2, 3}, 0},  // jj = (0, 0) only without... (-1 + 1 = 0): (0, 0) kept
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    lie::iflow = cases[c].iflow;
    std::array<int, 100> e{};
    std::copy(cases[c].e.begin(), cases[c].e.end(), e.begin());
    const double expected = c == 6 ? 1.0 : cases[c].kept;
    EXPECT_EQ(lie::filt(e), expected) << c;
    EXPECT_EQ(lie::filt(e) + lie::dfilt(e), 1.0) << c;
  }
  // With jtune set the kernel goes unless the zero vector is listed.
  lie::jtune = 1;
  lie::iflow = 1;
  std::array<int, 100> e{};
  e[0] = 2;
  e[1] = 1;
  EXPECT_EQ(lie::filt(e), 0.0);
  // A count above the table reads only its 100 resonances: the empty
  // columns are zero vectors, which keep the kernel and nothing else.
  lie::nres = 5000;
  EXPECT_EQ(lie::filt(e), 1.0);
  e[1] = 0;
  EXPECT_EQ(lie::filt(e), 0.0);
}

TEST_F(LieNormal, SplitKeepsOnlyTheKernelWithoutResonances) {
  start(4, 2, 1);
  const std::vector<double> st{1}, ang{2 * pi * 0.2131}, ra{0};
  lie::initpert(st, ang, ra);
  lie::jtune = 0;
  lie::nres = 0;
  // In the resonance basis the kernel of component a is a (a b)^n.
  std::mt19937 gen(12);
  const auto h = random_field(gen, 2, 4, 0.5);
  const auto original = fresh_map(2);
  lie::dacopd(h, original);
  const auto ft = fresh_map(2);
  lie::nuanaflo(h, ft);
  const auto dr = fresh_map(2), di = fresh_map(2);
  lie::ctorflo(h, dr, di);
  for (std::size_t m = 0; m < 2; ++m)
    for (const int part : {dr[m], di[m]})
      for (const auto& [e, c] : read(part)) {
        const int jj = e[0] - e[1] + (m == 0 ? -1 : 1);
        EXPECT_EQ(jj, 0) << m << " " << c;
      }
  // The kept part and the removed part add up to the input: the generator
  // times (1 - exp(i jj mu)) in the resonance basis is the removed part.
  const auto gr = fresh_map(2), gi = fresh_map(2), or_ = fresh_map(2), oi = fresh_map(2);
  lie::ctorflo(ft, gr, gi);
  lie::ctorflo(original, or_, oi);
  for (std::size_t m = 0; m < 2; ++m) {
    poly removed_r = read(or_[m]), removed_i = read(oi[m]);
    for (const auto& [e, c] : read(dr[m])) removed_r[e] -= c;
    for (const auto& [e, c] : read(di[m])) removed_i[e] -= c;
    poly gen_r = read(gr[m]), gen_i = read(gi[m]);
    for (auto& [e, c] : removed_r) {
      const int jj = e[0] - e[1] + (m == 0 ? -1 : 1);
      const std::complex<double> factor = 1.0 - std::exp(std::complex<double>(0, jj * ang[0]));
      const std::complex<double> g(gen_r[e], gen_i[e]);
      const std::complex<double> r(c, removed_i[e]);
      EXPECT_LT(std::abs(g * factor - r), 1e-12);
    }
  }
}

TEST_F(LieNormal, DetuningWithAmplitudeAgreesWithTracking) {
  start(4, 2, 1);
  const double mu = 2 * pi * 0.2131, k = 0.1;
  const double c = std::cos(mu), s = std::sin(mu);
  // Rotation, then the octupole-like kick p -= k x^3.
  auto x = fresh_map(2);
  set(x[0], {{{1, 0}, c}, {{0, 1}, s}});
  poly p{{{1, 0}, -s}, {{0, 1}, c}};
  // -k (c x + s p)^3.
  for (int i = 0; i <= 3; ++i) {
    const double binom = i == 0 || i == 3 ? 1 : 3;
    p[{3 - i, i}] += -k * binom * std::pow(c, 3 - i) * std::pow(s, i);
  }
  set(x[1], p);
  auto ft = fresh_map(2), a2 = fresh_map(2), a1 = fresh_map(2), xy = fresh_map(2), h = fresh_map(2);
  lie::mapnormf(x, ft, a2, a1, xy, h, lie::no, 0);
  ASSERT_TRUE(pc::stable_da);
  auto t = fresh_map(2);
  lie::dhdjflo(h, t);
  const double shift = 3 * k / (16 * pi);
  EXPECT_NEAR(shift, 0.0059683103659461, 1e-16);
  EXPECT_LT(distance(t[0], {{{0, 0}, 0.2131}, {{2, 0}, shift}, {{0, 2}, shift}}), 1e-12);
  std::array<double, 1> ps{}, rads{};
  lie::gettura(ps, rads);
  EXPECT_NEAR(ps[0], 0.2131, 1e-14);
  EXPECT_NEAR(rads[0], 0.0, 1e-15);
  // a1 is the identity: no parameters, no time-like plane.
  expect_identity(a1, 1e-300);
  // Tracking from (0.01, 0): the mean phase advance per turn.
  double xt = 0.01, pt = 0.0, advance = 0.0;
  const int turns = 20000;
  for (int n = 0; n < turns; ++n) {
    const double before = std::atan2(pt, xt);
    const double xn = c * xt + s * pt;
    pt = -s * xt + c * pt - k * xn * xn * xn;
    xt = xn;
    double d = before - std::atan2(pt, xt);
    while (d < 0) d += 2 * pi;
    while (d >= 2 * pi) d -= 2 * pi;
    advance += d;
  }
  const double tracked = advance / (2 * pi * turns);
  EXPECT_NEAR(tracked, 0.2131006, 5e-8);
  EXPECT_NEAR(tracked, 0.2131 + shift * 1e-4, 2e-8);
}

TEST_F(LieNormal, NormalFormMapIsTheRotationOfTheField) {
  // Two planes: a sextupole kick p += -dV/dz, V = -0.1 x^3 + 0.3 x y^2, then
  // rotations. The normal-form map commutes with the rotation and keeps
  // x^2 + p^2 per plane (no resonances listed).
  start(4, 4, 2);
  const double m1 = 2 * pi * 0.31, m2 = 2 * pi * 0.17;
  const double c1 = std::cos(m1), s1 = std::sin(m1), c2 = std::cos(m2), s2 = std::sin(m2);
  const poly g1{{{2}, 0.3}, {{0, 0, 2}, -0.3}}, g2{{{1, 0, 1}, -0.6}};
  auto scaled = [](poly p, double f) {
    for (auto& [e, c] : p) c *= f;
    return p;
  };
  auto plus = [](poly a, const poly& b) {
    for (const auto& [e, c] : b) a[e] += c;
    return a;
  };
  auto x = fresh_map(4);
  set(x[0], plus({{{1}, c1}, {{0, 1}, s1}}, scaled(g1, s1)));
  set(x[1], plus({{{1}, -s1}, {{0, 1}, c1}}, scaled(g1, c1)));
  set(x[2], plus({{{0, 0, 1}, c2}, {{0, 0, 0, 1}, s2}}, scaled(g2, s2)));
  set(x[3], plus({{{0, 0, 1}, -s2}, {{0, 0, 0, 1}, c2}}, scaled(g2, c2)));
  auto ft = fresh_map(4), a2 = fresh_map(4), a1 = fresh_map(4), xy = fresh_map(4), h = fresh_map(4);
  lie::mapnormf(x, ft, a2, a1, xy, h, lie::no, 0);
  ASSERT_TRUE(pc::stable_da);
  // x^2 + p^2 per plane is invariant under the normal-form map to order no.
  for (int plane = 0; plane < 2; ++plane) {
    const int j = fresh(), jm = fresh(), sq = fresh();
    da::daclr(j);
    for (int v = 2 * plane; v < 2 * plane + 2; ++v) {
      const int z = fresh();
      da::davar(z, 0.0, v + 1);
      da::damul(z, z, sq);
      da::daadd(j, sq, j);
    }
    lie::trx(j, jm, xy);
    EXPECT_LT(distance(jm, read(j)), 1e-12) << plane;
  }
  // The linear tunes.
  std::array<double, 2> ps{}, rads{};
  lie::gettura(ps, rads);
  EXPECT_NEAR(ps[0], 0.31, 1e-13);
  EXPECT_NEAR(ps[1], 0.17, 1e-13);
}

TEST_F(LieNormal, FixedPointOfAParameterDependentMap) {
  start(3, 3, 1);  // one parameter d
  const double mu = 1.3, eta = 2.0;
  const double c = std::cos(mu), s = std::sin(mu);
  // Rotation about (eta d, 0).
  auto x = fresh_map(2);
  set(x[0], {{{1, 0, 0}, c}, {{0, 1, 0}, s}, {{0, 0, 1}, eta * (1 - c)}});
  set(x[1], {{{1, 0, 0}, -s}, {{0, 1, 0}, c}, {{0, 0, 1}, eta * s}});
  auto a1 = fresh_map(2), a1i = fresh_map(2);
  lie::gofix(x, a1, a1i, lie::no);
  EXPECT_LT(distance(a1[0], {{{1, 0, 0}, 1.0}, {{0, 0, 1}, eta}}), 1e-14);
  EXPECT_LT(distance(a1[1], {{{0, 1, 0}, 1.0}}), 1e-14);
  EXPECT_LT(distance(a1i[0], {{{1, 0, 0}, 1.0}, {{0, 0, 1}, -eta}}), 1e-14);
  // Seen from the fixed point the map is the plain rotation.
  auto ft = fresh_map(2), a2 = fresh_map(2), xy = fresh_map(2), h = fresh_map(2);
  lie::mapnormf(x, ft, a2, a1, xy, h, lie::no, 0);
  ASSERT_TRUE(pc::stable_da);
  std::array<double, 1> ps{}, rads{};
  lie::gettura(ps, rads);
  EXPECT_NEAR(ps[0], mu / (2 * pi), 1e-14);
}

TEST_F(LieNormal, TunesAreReturnedInTheCallersRange) {
  start(2, 6, 3);
  lie::ps = {0, -0.2, 0.3, -0.7, 0};
  lie::rads = {0, 0.1, 0.2, 0.3, 0};
  lie::stmem = {0, 1, 0, 1, 0};
  lie::time_plane = 3;
  std::array<double, 3> psq{}, radsq{};
  lie::gettura(psq, radsq);
  EXPECT_NEAR(psq[0], 0.8, 1e-15);  // stable transverse plane
  EXPECT_EQ(psq[1], 0.3);
  EXPECT_NEAR(psq[2], 0.3, 1e-15);  // stable time plane below -0.5
  lie::ps[3] = -0.2;
  lie::gettura(psq, radsq);
  EXPECT_EQ(psq[2], -0.2);
  EXPECT_EQ(radsq[2], 0.3);
}

TEST_F(LieNormal, TimePlaneExchange) {
  // Eight variables, energy-like variable at 5: library pair (7, 8).
  lie::lieinit(2, 8, 4, 5);
  ASSERT_TRUE(pc::stable_da);
  EXPECT_EQ(lie::nt_pos, 6);
  int nt = 0, npt = 0;
  lie::get_flip_info(nt, npt);
  EXPECT_EQ(nt, 6);
  EXPECT_EQ(npt, 5);
  const int in = make({{{0, 0, 0, 0, 1}, 1.0}, {{1, 0, 0, 0, 0, 1}, 2.0}});
  const int out = fresh(), back = fresh();
  lie::flip_i(in, out, 0);
  EXPECT_LT(distance(out, {{{0, 0, 0, 0, 0, 0, 1}, 1.0}, {{1, 0, 0, 0, 0, 0, 0, 1}, 2.0}}), 0.0 + 1e-300);
  lie::flip_i(out, back, 1);
  EXPECT_EQ(read(back), read(in));
  // A map whose component 5 is x6 becomes one whose component 7 is x8.
  auto m = identity();
  da::davar(m[4], 0.0, 6);
  auto fm = fresh_map(8);
  lie::flip(m, fm);
  EXPECT_LT(distance(fm[6], {{{0, 0, 0, 0, 0, 0, 0, 1}, 1.0}}), 1e-300);
  EXPECT_LT(distance(fm[0], {{{1}, 1.0}}), 1e-300);
  const std::array<double, 4> r{1, 2, 3, 4};
  std::array<double, 4> rf{};
  lie::flip_real_array(r, rf, 0);
  EXPECT_EQ(rf, (std::array<double, 4>{1, 2, 4, 3}));
  std::vector<std::array<int, 4>> table(100, {1, 2, 3, 4}), flipped(100);
  lie::flip_resonance(table, flipped, 1);
  EXPECT_EQ(flipped[99], (std::array<int, 4>{1, 2, 4, 3}));
  release_all();

  // Already last (six variables, position 5), or no position at all: the
  // outputs are not written.
  for (const int pos : {5, 0}) {
    lie::lieinit(2, 6, 3, pos);
    const int a = make({{{0, 0, 0, 0, 1}, 1.0}});
    const int b = make({{{1}, 7.0}});
    lie::flip_i(a, b, 0);
    EXPECT_LT(distance(b, {{{1}, 7.0}}), 1e-300) << pos;
    std::array<double, 3> o{9, 9, 9};
    lie::flip_real_array(std::array<double, 3>{1, 2, 3}, o, 0);
    EXPECT_EQ(o, (std::array<double, 3>{9, 9, 9}));
    release_all();
  }
}

TEST_F(LieNormal, NoVectorsLeftAfterANormalForm) {
  start(4, 4, 2);
  auto x = identity();
  set(x[1], {{{0, 1}, 1.0}, {{1}, -0.5}, {{2}, 0.1}});
  set(x[3], {{{0, 0, 0, 1}, 1.0}, {{0, 0, 1}, -0.3}, {{1, 0, 1}, 0.2}});
  auto ft = fresh_map(4), a2 = fresh_map(4), a1 = fresh_map(4), xy = fresh_map(4), h = fresh_map(4);
  const int before = lie_test::live_vectors();
  lie::mapnormf(x, ft, a2, a1, xy, h, lie::no, 0);
  auto t = fresh_map(4);
  const int after_t = lie_test::live_vectors();
  lie::dhdjflo(h, t);
  lie::flofacg(x, ft, 1e-3);
  EXPECT_EQ(lie_test::live_vectors(), after_t);
  EXPECT_EQ(after_t, before + 4);
}

}  // namespace
