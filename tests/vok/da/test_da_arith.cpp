#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"

namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;

namespace {

using da_test::exps;
using da_test::poly;
using da_test::ux;

class DaArith : public da_test::Engine {
protected:
  void SetUp() override {
    da_test::Engine::SetUp();
    saved_check_da_ = pc::check_da;
    saved_check_stable_ = pc::check_stable;
    saved_aperture_ = pc::hyperbolic_aperture;
    pc::check_da = true;
    pc::check_stable = true;
  }
  void TearDown() override {
    pc::check_da = saved_check_da_;
    pc::check_stable = saved_check_stable_;
    pc::hyperbolic_aperture = saved_aperture_;
    pc::stable_da = true;
    da_test::Engine::TearDown();
  }

  // The numbering of the monomials: order and code of the upper part, then
  // of the lower part.
  std::tuple<int, int, int, int> key(const exps& e) const {
    const int base = no_ + 1;
    const int m = (nv_ + 1) / 2;
    int o1 = 0, o2 = 0, c1 = 0, c2 = 0;
    for (int v = m - 1; v >= 0; --v) o1 += e[ux(v)], c1 = c1 * base + e[ux(v)];
    for (int v = nv_ - 1; v >= m; --v) o2 += e[ux(v)], c2 = c2 * base + e[ux(v)];
    return {o2, c2, o1, c1};
  }
  static int order(const exps& e) {
    int o = 0;
    for (int x : e) o += x;
    return o;
  }

  // The stored terms in storage order.
  std::vector<std::pair<exps, double>> terms(int h) const {
    std::vector<std::pair<exps, double>> t;
    const int p = da::idapo[ux(h)];
    for (int i = p; i < p + da::idall[ux(h)]; ++i) t.emplace_back(decode(da::i_1[i], da::i_2[i]), da::cc[i]);
    return t;
  }
  // Terms strictly ascending in monomial number.
  void expect_sorted(int h) const {
    const auto t = terms(h);
    for (std::size_t i = 1; i < t.size(); ++i) EXPECT_LT(key(t[i - 1].first), key(t[i].first)) << "term " << i;
  }
  // Every monomial of order at most no, in no particular order.
  std::vector<exps> monomials() const {
    std::vector<exps> all;
    exps e(ux(nv_), 0);
    std::function<void(int, int)> rec = [&](int v, int left) {
      if (v == nv_) {
        all.push_back(e);
        return;
      }
      for (int k = 0; k <= left; ++k) {
        e[ux(v)] = k;
        rec(v + 1, left - k);
      }
      e[ux(v)] = 0;
    };
    rec(0, no_);
    return all;
  }
  // Random sparse series with small integer coefficients (or reals).
  poly random_poly(std::mt19937& g, double density, bool integers = true) {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::uniform_int_distribution<int> c(-4, 4);
    poly p;
    for (const auto& e : monomials())
      if (u(g) < density) {
        const double v = integers ? c(g) : u(g) - 0.5;
        if (v != 0) p[e] = v;
      }
    return p;
  }
  // The truncated product by a plain double loop over exponent pairs. Each
  // monomial sums its pairs in the engine's fixed order: terms of a by
  // monomial number, then terms of b by order and monomial number.
  poly naive_product(const poly& a, const poly& b, int cut) const {
    std::vector<std::pair<exps, double>> ta(a.begin(), a.end()), tb(b.begin(), b.end());
    std::sort(ta.begin(), ta.end(), [&](const auto& p, const auto& q) { return key(p.first) < key(q.first); });
    std::sort(tb.begin(), tb.end(), [&](const auto& p, const auto& q) {
      return std::make_pair(order(p.first), key(p.first)) < std::make_pair(order(q.first), key(q.first));
    });
    poly r;
    for (const auto& [ea, ca] : ta)
      for (const auto& [eb, cb] : tb) {
        exps e(ux(nv_));
        for (std::size_t v = 0; v < e.size(); ++v) e[v] = ea[v] + eb[v];
        if (order(e) <= cut) r[e] = r[e] + cb * ca;
      }
    for (auto it = r.begin(); it != r.end();) it = std::abs(it->second) < pc::eps ? r.erase(it) : std::next(it);
    return r;
  }
  // The truncated square with each pair of distinct terms formed once,
  // doubled, in the engine's order: terms by order and monomial number, the
  // square of a term before its products with the later ones.
  poly naive_square(const poly& a, int cut) const {
    std::vector<std::pair<exps, double>> t(a.begin(), a.end());
    std::sort(t.begin(), t.end(), [&](const auto& p, const auto& q) {
      return std::make_pair(order(p.first), key(p.first)) < std::make_pair(order(q.first), key(q.first));
    });
    poly r;
    const auto sum = [&](const exps& p, const exps& q) {
      exps e(ux(nv_));
      for (std::size_t v = 0; v < e.size(); ++v) e[v] = p[v] + q[v];
      return e;
    };
    for (std::size_t i = 0; i < t.size(); ++i) {
      const auto& [ex, cx] = t[i];
      if (2 * order(ex) > cut) break;
      r[sum(ex, ex)] = r[sum(ex, ex)] + cx * cx;
      for (std::size_t j = i + 1; j < t.size(); ++j)
        if (order(ex) + order(t[j].first) <= cut) r[sum(ex, t[j].first)] = r[sum(ex, t[j].first)] + (cx + cx) * t[j].second;
    }
    for (auto it = r.begin(); it != r.end();) it = std::abs(it->second) < pc::eps ? r.erase(it) : std::next(it);
    return r;
  }
  exps x(int i) const {
    exps e(ux(nv_), 0);
    e[ux(i - 1)] = 1;
    return e;
  }
  static int live() {
    int n = 0;
    db::count_da(n);
    return n;
  }

private:
  bool saved_check_da_ = true;
  bool saved_check_stable_ = true;
  double saved_aperture_ = 10.0;
};

using DaArithDeath = DaArith;

double factorial(int n) {
  double f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

// ---------------------------------------------------------------------------

TEST_F(DaArith, MultinomialPowersAreExact) {
  init(6, 6);
  for (int nvars : {2, 6}) {
    SCOPED_TRACE(nvars);
    int s = fresh(), p = fresh(), xi = fresh();
    db::dacon(s, 1.0);
    for (int i = 1; i <= nvars; ++i) {
      db::davar(xi, 0.0, i);
      db::daadd(s, xi, s);
    }
    db::dacon(p, 1.0);
    for (int n = 1; n <= 6; ++n) {
      db::damul(p, s, p);
      const auto got = read(p);
      std::size_t expected_terms = 0;
      for (const auto& e : monomials()) {
        if (order(e) > n || std::any_of(e.begin() + nvars, e.end(), [](int k) { return k != 0; })) continue;
        ++expected_terms;
        double want = factorial(n) / factorial(n - order(e));
        for (int k : e) want /= factorial(k);
        const auto it = got.find(e);
        ASSERT_NE(it, got.end()) << "n=" << n;
        EXPECT_EQ(it->second, want) << "n=" << n;
      }
      EXPECT_EQ(got.size(), expected_terms) << "n=" << n;
      expect_sorted(p);
    }
  }
}

TEST_F(DaArith, ProductEqualsNaiveTruncatedProductBitForBit) {
  struct row {
    int no, nv, cut;
    double da, dbn;
    bool integers;
  };
  // Integer coefficients are exact in any order; real ones check the fixed
  // accumulation order.
  const row rows[] = {{6, 6, 6, 0.15, 0.1, true}, {4, 3, 4, 0.6, 0.5, true}, {6, 6, 3, 0.3, 0.3, true},
                      {4, 3, 0, 0.9, 0.9, true},  {6, 6, 6, 0.5, 0.5, false}};
  std::mt19937 g(12345);
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.no << "," << r.nv << " cut " << r.cut << (r.integers ? "" : " reals"));
    init(r.no, r.nv);
    const int a = fresh(), b = fresh(), c = fresh();
    const poly pa = random_poly(g, r.da, r.integers), pb = random_poly(g, r.dbn, r.integers);
    write(a, pa);
    write(b, pb);
    db::danot(r.cut);
    const int before = live();
    db::damul(a, b, c);
    EXPECT_EQ(read(c), naive_product(pa, pb, r.cut));
    expect_sorted(c);
    for (const auto& [e, v] : read(c)) EXPECT_LE(order(e), r.cut);
    // Aliased results equal the fresh one; a square through damul(a, a, a).
    const poly fresh_result = read(c);
    db::damul(a, b, a);
    EXPECT_EQ(read(a), fresh_result);
    write(a, pa);
    db::damul(a, b, b);
    EXPECT_EQ(read(b), fresh_result);
    db::damul(a, a, a);
    EXPECT_EQ(read(a), naive_product(pa, pa, r.cut));
    write(a, pa);
    db::dasqr(a, c);
    EXPECT_EQ(read(c), naive_square(pa, r.cut));
    if (r.integers) {
      EXPECT_EQ(read(c), naive_product(pa, pa, r.cut));
    }
    db::dasqr(a, a);
    EXPECT_EQ(read(a), naive_square(pa, r.cut));
    EXPECT_EQ(live(), before);
    // An empty operand gives an empty result.
    db::dacon(b, 0.0);
    db::damul(a, b, c);
    EXPECT_EQ(da::idall[ux(c)], 0);
    EXPECT_TRUE(pc::stable_da);
  }
}

TEST_F(DaArith, ProductDropsCancelledAndTinySlots) {
  init(3, 2);
  const int a = fresh(), b = fresh(), c = fresh();
  // (1 + x1)(1 - x1) = 1 - x1^2: the x1 slot cancels.
  write(a, {{{0, 0}, 1.0}, {{1, 0}, 1.0}});
  write(b, {{{0, 0}, 1.0}, {{1, 0}, -1.0}});
  db::damul(a, b, c);
  EXPECT_EQ(read(c), (poly{{{0, 0}, 1.0}, {{2, 0}, -1.0}}));
  // With eps = 0 every monomial is stored, zeros included.
  pc::eps = 0.0;
  db::damul(a, b, c);
  EXPECT_EQ(da::idall[ux(c)], da::nmmax);
  // A product with a constant scales each term; those below eps go.
  pc::eps = 1e-38;
  write(a, {{{0, 0}, 1.0}, {{0, 1}, 0.5}, {{1, 1}, 1e-2}});
  db::dacon(b, 0.1);
  pc::eps = 2e-3;
  db::damul(a, b, c);
  EXPECT_EQ(read(c), (poly{{{0, 0}, 0.1}, {{0, 1}, 0.05}}));
}

TEST_F(DaArithDeath, ZeroMonomialNumberStopsWith999) {
  init(2, 3);
  const int a = fresh(), b = fresh(), c = fresh();
  db::dacon(a, 1.0);
  db::dacon(b, 1.0);
  // A term whose lower code (x1^2 x2, order 3) names no monomial.
  da::i_1[da::idapo[ux(b)]] = 5;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        db::damul(a, b, c);
      },
      [](int st) { return da_test::failed(st); }, "Drusk warn me about ic could be zero");
}

// ---------------------------------------------------------------------------

TEST_F(DaArith, LinearCombinationMergesCutsAndCancels) {
  init(4, 3);
  std::mt19937 g(7);
  const int a = fresh(), b = fresh(), c = fresh();
  const poly pa = random_poly(g, 0.5), pb = random_poly(g, 0.5);
  write(a, pa);
  write(b, pb);
  const double afac = 0.37, bfac = -1.9;
  db::dalin(a, afac, b, bfac, c);
  poly want;
  for (const auto& e : monomials()) {
    const bool ina = pa.count(e) != 0, inb = pb.count(e) != 0;
    if (ina && inb) want[e] = pa.at(e) * afac + pb.at(e) * bfac;
    else if (ina) want[e] = pa.at(e) * afac;
    else if (inb) want[e] = pb.at(e) * bfac;
  }
  for (auto it = want.begin(); it != want.end();) it = it->second == 0.0 ? want.erase(it) : std::next(it);
  EXPECT_EQ(read(c), want);
  expect_sorted(c);

  // a + (-1) a leaves no term; with eps = 0 the zeros stay.
  db::dalin(a, 1.0, a, -1.0, c);
  EXPECT_EQ(da::idall[ux(c)], 0);
  pc::eps = 0.0;
  db::dalin(a, 1.0, a, -1.0, c);
  EXPECT_EQ(da::idall[ux(c)], static_cast<int>(pa.size()));

  // A coefficient equal to eps stays, one just below goes.
  pc::eps = 0.25;
  write(a, {{{0, 0, 0}, 1.0}, {{1, 0, 0}, 0.5}, {{0, 1, 0}, 0.25 / 0.5}, {{0, 0, 1}, std::nextafter(0.5, 0.0)}});
  db::dacon(b, 0.0);
  db::dalin(a, 0.5, b, 1.0, c);
  EXPECT_EQ(read(c), (poly{{{0, 0, 0}, 0.5}, {{1, 0, 0}, 0.25}, {{0, 1, 0}, 0.25}}));

  // Terms above nocut do not reach the result.
  pc::eps = 1e-38;
  write(a, pa);
  db::danot(2);
  db::daadd(a, b, c);
  for (const auto& [e, v] : read(c)) EXPECT_LE(order(e), 2);
  EXPECT_FALSE(read(c).empty());
}

TEST_F(DaArith, AliasedSumsEqualFreshSumsAndFreeTheirTemporaries) {
  init(4, 3);
  std::mt19937 g(99);
  const int a = fresh(), b = fresh(), c = fresh();
  const poly pa = random_poly(g, 0.4), pb = random_poly(g, 0.4);
  const int before = live();
  const int top = da::nst0;
  struct row {
    const char* name;
    std::function<void(int, int, int)> op;
  };
  const row ops[] = {
      {"daadd", [](int p, int q, int r) { db::daadd(p, q, r); }},
      {"dasub", [](int p, int q, int r) { db::dasub(p, q, r); }},
      {"dalin", [](int p, int q, int r) { db::dalin(p, 0.5, q, 3.0, r); }},
      {"dacma", [](int p, int q, int r) { db::dacma(p, q, -2.0, r); }},
      {"damul", [](int p, int q, int r) { db::damul(p, q, r); }},
  };
  for (const auto& o : ops) {
    SCOPED_TRACE(o.name);
    write(a, pa);
    write(b, pb);
    o.op(a, b, c);
    const poly ab = read(c);
    o.op(a, a, c);
    const poly aa = read(c);
    o.op(a, b, a);
    EXPECT_EQ(read(a), ab);
    write(a, pa);
    o.op(a, b, b);
    EXPECT_EQ(read(b), ab);
    o.op(a, a, a);
    EXPECT_EQ(read(a), aa);
    EXPECT_EQ(live(), before);
    EXPECT_EQ(da::nst0, top);
  }
  // a + a doubles, a - a empties.
  write(a, pa);
  db::daadd(a, a, a);
  for (const auto& [e, v] : read(a)) EXPECT_EQ(v, 2 * pa.at(e));
  db::dasub(a, a, a);
  EXPECT_EQ(da::idall[ux(a)], 0);
}

TEST_F(DaArith, TruncationKeepsOrdersBelowIo) {
  init(4, 3);
  std::mt19937 g(3);
  const int a = fresh(), b = fresh();
  poly pa = random_poly(g, 0.7);
  pa[{0, 0, 0}] = 2.0;
  for (int io : {0, 1, 3, 4, 5}) {
    SCOPED_TRACE(io);
    write(a, pa);
    db::datrunc(a, io, b);
    poly want;
    for (const auto& [e, v] : pa)
      if (order(e) < io) want[e] = v;
    EXPECT_EQ(read(b), want);
    db::datrunc(a, io, a);
    EXPECT_EQ(read(a), want);
    EXPECT_EQ(da::nocut, 4);
  }
  // io above nomax copies cut at nocut, and does nothing in place.
  write(a, pa);
  db::danot(2);
  db::datrunc(a, 5, b);
  for (const auto& [e, v] : read(b)) EXPECT_LE(order(e), 2);
  db::datrunc(a, 5, a);
  EXPECT_EQ(read(a), pa);
  // dacop in place removes exactly the terms above nocut.
  db::dacop(a, a);
  poly want;
  for (const auto& [e, v] : pa)
    if (order(e) <= 2) want[e] = v;
  EXPECT_EQ(read(a), want);
  expect_sorted(a);
}

TEST_F(DaArith, ConstantsAndSingleCoefficients) {
  init(2, 2);
  const int a = fresh();
  pc::eps = 1e-6;
  struct row {
    double value;
    int terms;
  };
  for (const row r : {row{1e-6, 1}, row{-1e-6, 1}, row{9e-7, 0}, row{NAN, 1}, row{3.0, 1}}) {
    db::dacon(a, r.value);
    EXPECT_EQ(da::idall[ux(a)], r.terms) << r.value;
  }
  // Written in the order 3, 1, 2 of the numbering, stored in order.
  db::dacon(a, 0.0);
  db::dapok(a, exps{2, 0}, 3.0);
  db::dapok(a, exps{0, 0}, 1.0);
  db::dapok(a, exps{1, 0}, 2.0);
  db::dapok(a, exps{0, 2}, 6.0);
  db::dapok(a, exps{1, 1}, 5.0);
  EXPECT_EQ(read(a), (poly{{{0, 0}, 1}, {{1, 0}, 2}, {{2, 0}, 3}, {{1, 1}, 5}, {{0, 2}, 6}}));
  expect_sorted(a);
  for (const auto& [e, v] : read(a)) {
    double got = 0;
    db::dapek(a, e, got);
    EXPECT_EQ(got, v);
  }
  double got = -1;
  db::dapek(a, exps{0, 1}, got);
  EXPECT_EQ(got, 0.0);
  // A value below eps removes a stored term and inserts nothing.
  db::dapok(a, exps{2, 0}, 1e-9);
  db::dapok(a, exps{0, 1}, 1e-9);
  EXPECT_EQ(read(a), (poly{{{0, 0}, 1}, {{1, 0}, 2}, {{1, 1}, 5}, {{0, 2}, 6}}));
  // Exponents beyond the engine's order name no monomial.
  const poly kept = read(a);
  db::dapok(a, exps{3, 0}, 7.0);
  db::dapok(a, exps{-1, 1}, 7.0);
  EXPECT_EQ(read(a), kept);
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  got = -1;
  db::dapek(a, exps{4, 0}, got);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("DISASTER IN DAPEK, INA= "), std::string::npos);
  EXPECT_EQ(got, 0.0);
  EXPECT_TRUE(pc::stable_da);
  db::dapok(a, exps{0, 0}, 0.0);
  db::dacon(a, 0.0);
  db::dapek(a, exps{0, 0}, got);
  EXPECT_EQ(got, 0.0);
}

// ---------------------------------------------------------------------------

TEST_F(DaArith, ScalarOperations) {
  init(3, 2);
  const int a = fresh(), b = fresh();
  const poly p = {{{1, 0}, 2.0}, {{0, 1}, -4.0}, {{2, 1}, 8.0}};
  write(a, p);
  db::dacad(a, 1.5, b);
  poly want = p;
  want[{0, 0}] = 1.5;
  EXPECT_EQ(read(b), want);
  db::dacsu(b, 1.5, b);
  EXPECT_EQ(read(b), p);
  db::dasuc(a, 1.0, b);
  want = {{{0, 0}, 1.0}, {{1, 0}, -2.0}, {{0, 1}, 4.0}, {{2, 1}, -8.0}};
  EXPECT_EQ(read(b), want);
  db::dacmu(a, 0.25, b);
  EXPECT_EQ(read(b), (poly{{{1, 0}, 0.5}, {{0, 1}, -1.0}, {{2, 1}, 2.0}}));
  const int before = live();
  db::dacmu(b, 4.0, b);
  EXPECT_EQ(read(b), p);
  db::dacdi(b, 2.0, b);
  EXPECT_EQ(read(b), (poly{{{1, 0}, 1.0}, {{0, 1}, -2.0}, {{2, 1}, 4.0}}));
  EXPECT_EQ(live(), before);
  // A factor below eps gives the zero vector.
  db::dacmu(a, 1e-40, b);
  EXPECT_EQ(da::idall[ux(b)], 0);
  // Constants and copies lose the terms above nocut.
  db::danot(2);
  db::dacad(a, 0.0, b);
  EXPECT_EQ(read(b), (poly{{{1, 0}, 2.0}, {{0, 1}, -4.0}}));
  db::danot(3);
  double norm = 0;
  write(a, {{{0, 0}, 3.0}, {{1, 0}, -4.0}});
  db::daabs(a, norm);
  EXPECT_EQ(norm, 7.0);
  // ckon / (2 + x1) = (ckon / 2) sum (-x1 / 2)^k.
  write(a, {{{0, 0}, 2.0}, {{1, 0}, 1.0}});
  db::dadic(a, 3.0, a);
  const auto got = read(a);
  for (int k = 0; k <= 3; ++k) EXPECT_DOUBLE_EQ(got.at({k, 0}), 1.5 * std::pow(-0.5, k)) << k;
  EXPECT_EQ(live(), before);
}

TEST_F(DaArith, DivisionByZeroReportsInBothModes) {
  init(3, 2);
  da_test::feed_zeros();
  const int a = fresh(), b = fresh();
  write(a, {{{0, 0}, 1.0}, {{1, 0}, 2.0}});
  write(b, {{{0, 1}, 7.0}});
  const poly old_b = read(b);
  for (double zero : {0.0, -0.0}) {
    pc::stable_da = true;
    db::dacdi(a, zero, b);
    EXPECT_FALSE(pc::stable_da);
    EXPECT_EQ(pc::messagelost, "constant part zero in dacdi");
    EXPECT_EQ(read(b), old_b);
  }
  // Outside check mode the pause shows the line and the division goes on.
  pc::stable_da = true;
  pc::check_da = false;
  testing::internal::CaptureStdout();
  db::dacdi(a, 0.0, b);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("          ERROR IN DACDI  CKON IS ZERO"), std::string::npos);
  EXPECT_TRUE(std::isinf(read(b).at({0, 0})));
  // dadic on a vector whose first slot holds 0.
  pc::stable_da = true;
  pc::messagelost.clear();
  db::dacon(a, 0.0);
  db::dadic(a, 1.0, b);
  EXPECT_EQ(pc::messagelost, "constant part zero in dadic");
  EXPECT_TRUE(pc::stable_da);
  pc::check_da = true;
  db::dadic(a, 1.0, b);
  EXPECT_FALSE(pc::stable_da);
}

// a / b with b = x1 + 2 x2 (no constant part) is refused at every order:
// the first-order engine's dense formula would fill c with infinities. The
// refusal is the inverse's: c untouched, no temporary left.
TEST_F(DaArith, DivisionByAVectorWithoutConstantPartIsRefusedAtEveryOrder) {
  for (const int no : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "order " << no);
    init(no, 2);
    const int a = fresh(), b = fresh(), c = fresh();
    write(a, {{{0, 0}, 1.0}, {{1, 0}, 1.0}});
    write(b, {{{1, 0}, 1.0}, {{0, 1}, 2.0}});
    const poly old_c = {{{0, 0}, 3.0}, {{0, 1}, -1.0}};
    write(c, old_c);
    const int before = live();
    pc::stable_da = pc::check_stable = pc::check_da = true;
    pc::messagelost.clear();
    db::dadiv(a, b, c);
    EXPECT_EQ(pc::messagelost, "a0.eq.0 for INV in dafun");
    EXPECT_FALSE(pc::stable_da);
    EXPECT_FALSE(pc::check_stable);
    EXPECT_EQ(read(c), old_c);
    EXPECT_EQ(live(), before);
    // Outside check mode: the inverse's line naming b, check_stable kept.
    pc::stable_da = pc::check_stable = true;
    pc::check_da = false;
    testing::internal::CaptureStdout();
    db::dadiv(a, b, a);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(pc::stable_da);
    EXPECT_TRUE(pc::check_stable);
    EXPECT_EQ(read(a), (poly{{{0, 0}, 1.0}, {{1, 0}, 1.0}}));
    EXPECT_EQ(live(), before);
    const std::string hb = std::to_string(b);
    EXPECT_EQ(out, "ERROR IN DAFUN, INV  DOES NOT EXIST FOR VECTOR " + std::string(10 - hb.size(), ' ') + hb +
                       "CONST TERM  =  0.00000E+00\n");
    pc::stable_da = pc::check_da = true;
  }
}

// ---------------------------------------------------------------------------

struct known_series {
  const char* name;
  std::function<double(double, int)> coef;  // k-th Taylor coefficient at a0
};

double binomial_half(int k) {
  double b = 1;
  for (int i = 0; i < k; ++i) b *= (0.5 - i) / (i + 1);
  return b;
}

TEST_F(DaArith, FunctionsOfAConstantPlusAVariableMatchTheirSeries) {
  const known_series table[] = {
      {"EXP ", [](double a, int k) { return std::exp(a) / factorial(k); }},
      {"LOG ", [](double a, int k) { return k == 0 ? std::log(a) : std::pow(-1.0, k + 1) / (k * std::pow(a, k)); }},
      {"SQRT", [](double a, int k) { return binomial_half(k) * std::pow(a, 0.5 - k); }},
      {"INV ", [](double a, int k) { return std::pow(-1.0, k) / std::pow(a, k + 1); }},
      {"SIN ", [](double a, int k) { return std::sin(a + k * M_PI / 2) / factorial(k); }},
      {"COS ", [](double a, int k) { return std::cos(a + k * M_PI / 2) / factorial(k); }},
      {"SINH", [](double a, int k) { return (k % 2 ? std::cosh(a) : std::sinh(a)) / factorial(k); }},
      {"COSH", [](double a, int k) { return (k % 2 ? std::sinh(a) : std::cosh(a)) / factorial(k); }},
  };
  for (int nv : {2, 6}) {
    init(6, nv);
    const int a = fresh(), c = fresh();
    const int before = live();
    for (const auto& f : table)
      for (double a0 : {0.3, 1.0, 2.0}) {
        SCOPED_TRACE(testing::Message() << f.name << " at " << a0 << " nv " << nv);
        db::davar(a, a0, 1);
        db::dafun(f.name, a, c);
        const auto got = read(c);
        for (int k = 0; k <= 6; ++k) {
          exps e(ux(nv), 0);
          e[0] = k;
          const double want = f.coef(a0, k);
          const double have = got.count(e) ? got.at(e) : 0.0;
          EXPECT_NEAR(have, want, 1e-14 * std::max(1.0, std::abs(want))) << "k=" << k;
        }
        for (const auto& [e, v] : got) EXPECT_EQ(order(e), e[0]);
        expect_sorted(c);
        // The aliased call gives the same result.
        db::dafun(f.name, a, a);
        EXPECT_EQ(read(a), got);
        EXPECT_EQ(live(), before);
        EXPECT_TRUE(pc::stable_da);
      }
  }
}

TEST_F(DaArith, CompositionsAndIdentities) {
  init(6, 2);
  const int x = fresh(), s = fresh(), t = fresh(), u = fresh();
  db::davar(x, 0.0, 1);
  db::dafun("SIN ", x, s);
  db::dafun("EXP ", s, t);
  const double exp_sin[] = {1, 1, 0.5, 0, -1.0 / 8, -1.0 / 15, -1.0 / 240};
  db::dacad(s, 1.0, u);
  db::dafun("LOG ", u, u);
  const double log_1_sin[] = {0, 1, -0.5, 1.0 / 6, -1.0 / 12, 1.0 / 24, -1.0 / 45};
  const auto et = read(t), lu = read(u);
  for (int k = 0; k <= 6; ++k) {
    EXPECT_NEAR(et.count({k, 0}) ? et.at({k, 0}) : 0.0, exp_sin[k], 1e-15) << k;
    EXPECT_NEAR(lu.count({k, 0}) ? lu.at({k, 0}) : 0.0, log_1_sin[k], 1e-15) << k;
  }
  // sqrt(1 + x) / (1 + x) = (1 + x)^(-1/2).
  db::davar(x, 1.0, 1);
  db::dafun("SQRT", x, s);
  db::dafun("INV ", x, t);
  db::damul(s, t, u);
  const auto r = read(u);
  double b = 1;
  for (int k = 0; k <= 6; ++k, b *= (-0.5 - (k - 1)) / k) EXPECT_NEAR(r.at({k, 0}), b, 1e-15) << k;

  // Identities on a random series with a positive constant part.
  init(6, 6);
  std::mt19937 g(5);
  std::uniform_real_distribution<double> dist(-0.3, 0.3);
  const int a = fresh(), p = fresh(), q = fresh(), one = fresh();
  poly pa;
  for (const auto& e : monomials()) pa[e] = dist(g);
  pa[exps(6, 0)] = 1.3;
  write(a, pa);
  const auto expect_near = [&](int h, const poly& want) {
    const poly got = read(h);
    for (const auto& e : monomials()) {
      const double w = want.count(e) ? want.at(e) : 0.0;
      const double v = got.count(e) ? got.at(e) : 0.0;
      EXPECT_NEAR(v, w, 1e-14) << "order " << order(e);
    }
  };
  db::dafun("LOG ", a, p);
  db::dafun("EXP ", p, q);
  expect_near(q, pa);
  db::dafun("SQRT", a, p);
  db::dafun("SQR ", p, q);
  expect_near(q, pa);
  db::dafun("INV ", a, p);
  db::damul(p, a, q);
  expect_near(q, {{exps(6, 0), 1.0}});
  db::dadiv(a, a, q);
  expect_near(q, {{exps(6, 0), 1.0}});
  db::dafun("SIN ", a, p);
  db::dafun("COS ", a, q);
  db::dasqr(p, p);
  db::dasqr(q, q);
  db::daadd(p, q, one);
  expect_near(one, {{exps(6, 0), 1.0}});
  // nocut = 0 leaves the constant alone.
  db::danot(0);
  db::dafun("EXP ", a, p);
  EXPECT_EQ(read(p), (poly{{exps(6, 0), std::exp(1.3)}}));
}

TEST_F(DaArith, FunctionNamesAndDomainFailures) {
  init(4, 2);
  da_test::feed_zeros();
  const int a = fresh(), c = fresh(), d = fresh();
  db::davar(a, 0.5, 1);
  db::dafun("EXP ", a, d);
  const poly exp_half = read(d);
  for (const char* name : {"exp ", " EXP", " exp"}) {
    db::dafun(name, a, c);
    EXPECT_EQ(read(c), exp_half) << name;
  }
  struct row {
    const char* name;
    double a0;
    const char* lost;
  };
  const row fails[] = {
      {"INV ", 0.0, "a0.eq.0 for INV in dafun"},
      {"SQRT", 0.0, "a0.le.0 for SQRT in dafun"},
      {"SQRT", -1.0, "a0.le.0 for SQRT in dafun"},
      {"LOG ", 0.0, "a0.le.0 for LOG in dafun"},
      {"EXP ", 10.5, "a0>hyperbolic_aperture for EXP in dafun"},
      {"SINH", 10.5, "a0>hyperbolic_aperture for SINH in dafun"},
      {"COSH", 10.5, "a0>hyperbolic_aperture for COSH in dafun"},
  };
  const int before = live();
  const int top = da::nst0;
  for (const auto& f : fails) {
    SCOPED_TRACE(testing::Message() << f.name << " " << f.a0);
    pc::stable_da = pc::check_stable = pc::check_da = true;
    db::davar(a, f.a0, 1);
    write(c, exp_half);
    db::dafun(f.name, a, c);
    EXPECT_EQ(pc::messagelost, f.lost);
    EXPECT_FALSE(pc::stable_da);
    EXPECT_FALSE(pc::check_stable);
    EXPECT_EQ(read(c), exp_half);
    EXPECT_EQ(live(), before);
    EXPECT_EQ(da::nst0, top);
    // Outside check mode: one line on standard output, check_stable kept.
    pc::stable_da = pc::check_stable = true;
    pc::check_da = false;
    testing::internal::CaptureStdout();
    db::dafun(f.name, a, a);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(pc::stable_da);
    EXPECT_TRUE(pc::check_stable);
    EXPECT_EQ(live(), before);
    const std::string name4(f.name);
    const std::string a0 = f.a0 == 0.0 ? " 0.00000E+00" : f.a0 < 0 ? "-0.10000E+01" : " 0.10500E+02";
    EXPECT_EQ(out, "ERROR IN DAFUN, " + name4 + " DOES NOT EXIST FOR VECTOR " + std::string(10 - std::to_string(a).size(), ' ') +
                       std::to_string(a) + "CONST TERM  = " + a0 + "\n");
  }
  // The edges that pass: EXP at the aperture and far below it, INV of a tiny
  // constant part.
  pc::stable_da = pc::check_da = true;
  for (double a0 : {10.0, -50.0}) {
    db::davar(a, a0, 1);
    db::dafun("EXP ", a, c);
    EXPECT_TRUE(pc::stable_da) << a0;
    EXPECT_DOUBLE_EQ(read(c).at({0, 0}), std::exp(a0));
  }
  db::davar(a, 1e-30, 1);
  db::dafun("INV ", a, c);
  EXPECT_TRUE(pc::stable_da);
  // SIN of an empty vector is empty.
  db::dacon(a, 0.0);
  db::dafun("SIN ", a, c);
  EXPECT_EQ(da::idall[ux(c)], 0);
  // A name outside the table: message, c untouched, flag down, no leak.
  write(c, exp_half);
  testing::internal::CaptureStdout();
  db::dafun("EXPX", a, c);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR, UNSOPPORTED FUNCTION  EXPX"), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_EQ(read(c), exp_half);
  EXPECT_EQ(live(), before);
}

// ---------------------------------------------------------------------------

TEST_F(DaArith, NothingChangesWhileUnstable) {
  init(3, 2);
  const int a = fresh(), b = fresh(), c = fresh();
  write(a, {{{0, 0}, 2.0}, {{1, 0}, 1.0}});
  write(b, {{{0, 1}, 3.0}});
  write(c, {{{1, 1}, 5.0}});
  const poly old_c = read(c);
  const std::vector<std::pair<const char*, std::function<void()>>> ops = {
      {"dacop", [&] { db::dacop(a, c); }},
      {"dacon", [&] { db::dacon(c, 1.0); }},
      {"dapok", [&] { db::dapok(c, exps{0, 0}, 1.0); }},
      {"daadd", [&] { db::daadd(a, b, c); }},
      {"dasub", [&] { db::dasub(a, c, c); }},
      {"dalin", [&] { db::dalin(a, 1.0, b, 2.0, c); }},
      {"datrunc", [&] { db::datrunc(a, 1, c); }},
      {"damul", [&] { db::damul(a, b, c); }},
      {"dasqr", [&] { db::dasqr(a, c); }},
      {"dacma", [&] { db::dacma(a, b, 2.0, c); }},
      {"dacad", [&] { db::dacad(a, 1.0, c); }},
      {"dasuc", [&] { db::dasuc(a, 1.0, c); }},
      {"dacmu", [&] { db::dacmu(a, 2.0, c); }},
      {"dacdi", [&] { db::dacdi(a, 2.0, c); }},
      {"dadic", [&] { db::dadic(a, 2.0, c); }},
      {"dafun", [&] { db::dafun("EXP ", c, c); }},
      {"dadiv", [&] { db::dadiv(a, a, c); }},
  };
  const int before = live();
  pc::stable_da = false;
  for (const auto& [name, op] : ops) {
    op();
    EXPECT_EQ(read(c), old_c) << name;
    EXPECT_EQ(live(), before) << name;
  }
  double norm = -1, v = -1;
  db::daabs(a, norm);
  db::dapek(a, exps{0, 0}, v);
  EXPECT_EQ(norm, -1);
  EXPECT_EQ(v, -1);
}

TEST_F(DaArith, BadHandlesAreReportedAndWriteNothing) {
  init(3, 2);
  da_test::feed_zeros();
  const int a = fresh(), c = fresh();
  write(a, {{{0, 0}, 2.0}, {{1, 0}, 1.0}});
  write(c, {{{1, 1}, 5.0}});
  const poly old_c = read(c);
  const int before = live();
  // The merge tests all three handles before it gives up.
  testing::internal::CaptureStdout();
  db::dalin(a, 1.0, 0, 1.0, 9999);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN DAINF, DA VECTOR         0  NOT FOUND"), std::string::npos);
  EXPECT_NE(out.find("ERROR IN DAINF, DA VECTOR      9999  NOT FOUND"), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  for (const auto& op : std::vector<std::function<void()>>{[&] { db::damul(a, -3, c); },
                                                           [&] { db::dacop(-3, c); },
                                                           [&] { db::dacad(-3, 1.0, c); },
                                                           [&] { db::dafun("EXP ", -3, c); }}) {
    pc::stable_da = true;
    testing::internal::CaptureStdout();
    op();
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR IN DAINF, DA VECTOR        -3  NOT FOUND"), std::string::npos);
    EXPECT_FALSE(pc::stable_da);
    EXPECT_EQ(read(c), old_c);
    EXPECT_EQ(live(), before);
  }
}

TEST_F(DaArith, FirstOrderEngineUsesTheDenseFormulas) {
  init(1, 3);
  const int a = fresh(), b = fresh(), c = fresh();
  using dense = std::vector<double>;
  const dense va = {2.0, 1.0, -3.0, 1e-45}, vb = {-4.0, 0.5, 2.0, 8.0};
  const auto load = [&](int h, const dense& v) {
    for (int i = 0; i < 4; ++i) da::cc[da::idapo[ux(h)] + i] = v[ux(i)];
  };
  const auto get = [&](int h) {
    dense v(4);
    for (int i = 0; i < 4; ++i) v[ux(i)] = da::cc[da::idapo[ux(h)] + i];
    return v;
  };
  const double a0 = va[0], b0 = vb[0];
  struct row {
    const char* name;
    std::function<void(int, int, int)> op;
    std::function<double(int)> slot;
  };
  const row rows[] = {
      {"daadd", [](int p, int q, int r) { db::daadd(p, q, r); }, [&](int i) { return va[ux(i)] + vb[ux(i)]; }},
      {"dasub", [](int p, int q, int r) { db::dasub(p, q, r); }, [&](int i) { return va[ux(i)] - vb[ux(i)]; }},
      {"dalin", [](int p, int q, int r) { db::dalin(p, 3.0, q, -0.5, r); },
       [&](int i) { return 3.0 * va[ux(i)] - 0.5 * vb[ux(i)]; }},
      {"dacma", [](int p, int q, int r) { db::dacma(p, q, 0.25, r); }, [&](int i) { return va[ux(i)] + 0.25 * vb[ux(i)]; }},
      {"damul", [](int p, int q, int r) { db::damul(p, q, r); },
       [&](int i) { return i == 0 ? a0 * b0 : a0 * vb[ux(i)] + b0 * va[ux(i)]; }},
      {"dasqr", [](int p, int, int r) { db::dasqr(p, r); }, [&](int i) { return i == 0 ? a0 * a0 : 2 * a0 * va[ux(i)]; }},
      {"SQR ", [](int p, int, int r) { db::dafun("SQR ", p, r); },
       [&](int i) { return i == 0 ? a0 * a0 : 2 * a0 * va[ux(i)]; }},
      {"dacmu", [](int p, int, int r) { db::dacmu(p, 1e-40, r); }, [&](int i) { return va[ux(i)] * 1e-40; }},
      {"dacdi", [](int p, int, int r) { db::dacdi(p, 4.0, r); }, [&](int i) { return va[ux(i)] / 4.0; }},
      {"dasuc", [](int p, int, int r) { db::dasuc(p, 5.0, r); }, [&](int i) { return i == 0 ? 5.0 - a0 : -va[ux(i)]; }},
      {"dacad", [](int p, int, int r) { db::dacad(p, 5.0, r); }, [&](int i) { return i == 0 ? 5.0 + a0 : va[ux(i)]; }},
      {"dadic", [](int p, int, int r) { db::dadic(p, 3.0, r); },
       [&](int i) { return i == 0 ? 3.0 / a0 : -va[ux(i)] * 3.0 / (a0 * a0); }},
      {"dadiv", [](int p, int q, int r) { db::dadiv(p, q, r); },
       [&](int i) { return i == 0 ? a0 / b0 : (va[ux(i)] - vb[ux(i)] * (a0 / b0)) / b0; }},
      // The kernels, called directly, work slot by slot too (a zero slot stays).
      {"dalint", [](int p, int q, int r) { db::dalint(p, 3.0, q, -0.5, r); },
       [&](int i) { return 3.0 * va[ux(i)] - 0.5 * vb[ux(i)]; }},
      {"damult", [](int p, int q, int r) { db::damult(p, q, r); },
       [&](int i) { return i == 0 ? a0 * b0 : a0 * vb[ux(i)] + b0 * va[ux(i)]; }},
      {"dasqrt", [](int p, int, int r) { db::dasqrt(p, r); }, [&](int i) { return i == 0 ? a0 * a0 : 2 * a0 * va[ux(i)]; }},
      {"datrunc 1", [](int p, int, int r) { db::datrunc(p, 1, r); }, [&](int i) { return i == 0 ? a0 : 0.0; }},
      {"datrunc 0", [](int p, int, int r) { db::datrunc(p, 0, r); }, [](int) { return 0.0; }},
  };
  for (const auto& r : rows) {
    for (int target : {c, a}) {
      SCOPED_TRACE(testing::Message() << r.name << (target == a ? " in place" : ""));
      load(a, va);
      load(b, vb);
      r.op(a, b, target);
      const dense got = get(target);
      for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(got[ux(i)], r.slot(i)) << "slot " << i;
    }
  }
  // Constants and single coefficients by slot: the last exponent 1 names the
  // variable, anything else the constant.
  db::dacon(c, 2.5);
  EXPECT_EQ(get(c), (dense{2.5, 0, 0, 0}));
  db::dapok(c, exps{1, 1, 0}, 1e-50);
  db::dapok(c, exps{2, 0, 0}, -1.0);
  EXPECT_EQ(get(c), (dense{-1.0, 0, 1e-50, 0}));
  double v = 0;
  db::dapek(c, exps{0, 1, 0}, v);
  EXPECT_EQ(v, 1e-50);
  // INV of a + x: 1/a0 and -1/a0^2, no order 2.
  load(a, va);
  db::dafun("INV ", a, c);
  EXPECT_DOUBLE_EQ(get(c)[0], 0.5);
  EXPECT_DOUBLE_EQ(get(c)[1], -0.25);
  EXPECT_TRUE(pc::stable_da);
}

}  // namespace
