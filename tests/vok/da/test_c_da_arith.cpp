#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_c_da_support.hpp"
#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"

namespace cda = vok::c_da_arrays;
namespace cdb = vok::c_dabnew;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;

namespace {

using cplx = std::complex<double>;
using da_test::exps;
using da_test::poly;
using da_test::ux;
using cpoly = std::map<exps, cplx>;
const cplx I{0.0, 1.0};

class CDaArith : public da_test::TwinEngine {
protected:
  int cfresh() const {
    int h = 0;
    cdb::daall1(h, "ctest     ", no_, nv_);
    return h;
  }
  // The stored terms of a complex vector (the first-order engine is dense).
  cpoly cread(int h) const {
    cpoly r;
    const int p = cda::c_idapo[ux(h)];
    if (no_ == 1) {
      for (int v = 0; v <= nv_; ++v) {
        exps e(ux(nv_), 0);
        if (v > 0) e[ux(v - 1)] = 1;
        if (cda::c_cc[p + v] != cplx{}) r[e] = cda::c_cc[p + v];
      }
      return r;
    }
    for (int i = p; i < p + cda::c_idall[ux(h)]; ++i) r[decode(cda::c_i_1[i], cda::c_i_2[i])] = cda::c_cc[i];
    return r;
  }
  void cwrite(int h, const cpoly& p) const {
    cdb::c_dacon(h, 0.0);
    for (const auto& [e, c] : p) cdb::c_dapok(h, e, c);
  }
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
  poly random_real(std::mt19937& g, double density) const {
    std::uniform_real_distribution<double> u(0.0, 1.0);
    poly p;
    for (const auto& e : monomials())
      if (u(g) < density) p[e] = u(g) - 0.5;
    return p;
  }
  cpoly random_complex(std::mt19937& g, double density) const {
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    cpoly p;
    for (const auto& e : monomials())
      if (std::abs(u(g)) < density) p[e] = {u(g), u(g)};
    return p;
  }
  exps x(int i) const {
    exps e(ux(nv_), 0);
    e[ux(i - 1)] = 1;
    return e;
  }
  exps zero() const { return exps(ux(nv_), 0); }
  static int order(const exps& e) {
    int o = 0;
    for (int v : e) o += v;
    return o;
  }
  static int clive() {
    int n = 0;
    cdb::c_count_da(n);
    return n;
  }
  static void expect_close(const cpoly& got, const cpoly& want, double rel, const std::string& what) {
    for (const auto& [e, w] : want) {
      const cplx h = got.count(e) ? got.at(e) : cplx{};
      EXPECT_LE(std::abs(h - w), rel * std::max(1.0, std::abs(w))) << what << " term " << testing::PrintToString(e);
    }
    for (const auto& [e, h] : got)
      if (!want.count(e)) {
        EXPECT_LE(std::abs(h), rel) << what << " extra term " << testing::PrintToString(e);
      }
  }

};

using CDaArithDeath = CDaArith;

double factorial(int n) {
  double f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

double binomial(double a, int k) {
  double b = 1;
  for (int i = 0; i < k; ++i) b *= (a - i) / (i + 1);
  return b;
}

// ---------------------------------------------------------------------------

// Real data in the complex engine gives the real engine's results: to the
// bit where both round the same operations (sums, products, copies, scalar
// products), to 1e-15 where the complex quotient is formed in extended
// precision.
TEST_F(CDaArith, RealDataGivesTheRealEnginesResults) {
  std::mt19937 g(7);
  for (const auto& [no, nv] : {std::pair{4, 3}, std::pair{1, 3}}) {
    init(no, nv);
    const int a = fresh(), b = fresh(), r = fresh();
    const int ca = cfresh(), cb = cfresh(), cr = cfresh();
    poly pa = random_real(g, 0.7), pb = random_real(g, 0.7);
    pa[zero()] = 1.25;  // a constant part inside every function's domain
    pb[zero()] = -0.75;
    write(a, pa);
    write(b, pb);
    const auto to_c = [](const poly& p) {
      cpoly c;
      for (const auto& [e, v] : p) c[e] = v;
      return c;
    };
    cwrite(ca, to_c(pa));
    cwrite(cb, to_c(pb));
    struct op {
      const char* name;
      std::function<void()> real, cplx_;
      bool exact;
    };
    const std::vector<op> ops = {
        {"dacop", [&] { db::dacop(a, r); }, [&] { cdb::c_dacop(ca, cr); }, true},
        {"daadd", [&] { db::daadd(a, b, r); }, [&] { cdb::c_daadd(ca, cb, cr); }, true},
        {"dasub", [&] { db::dasub(a, b, r); }, [&] { cdb::c_dasub(ca, cb, cr); }, true},
        {"dalin", [&] { db::dalin(a, 0.3, b, -1.7, r); }, [&] { cdb::dalin(ca, 0.3, cb, -1.7, cr); }, true},
        {"dacma", [&] { db::dacma(a, b, 2.5, r); }, [&] { cdb::dacma(ca, cb, 2.5, cr); }, true},
        {"damul", [&] { db::damul(a, b, r); }, [&] { cdb::c_damul(ca, cb, cr); }, true},
        {"dasqr", [&] { db::dasqr(a, r); }, [&] { cdb::dasqr(ca, cr); }, true},
        {"datrunc", [&] { db::datrunc(a, 3, r); }, [&] { cdb::c_datrunc(ca, 3, cr); }, true},
        {"dacad", [&] { db::dacad(a, 0.4, r); }, [&] { cdb::c_dacad(ca, 0.4, cr); }, true},
        {"dacsu", [&] { db::dacsu(a, 0.4, r); }, [&] { cdb::c_dacsu(ca, 0.4, cr); }, true},
        {"dasuc", [&] { db::dasuc(a, 0.4, r); }, [&] { cdb::c_dasuc(ca, 0.4, cr); }, true},
        {"dacmu", [&] { db::dacmu(a, -3.1, r); }, [&] { cdb::c_dacmu(ca, -3.1, cr); }, true},
        {"dacdi", [&] { db::dacdi(a, 3.0, r); }, [&] { cdb::c_dacdi(ca, 3.0, cr); }, false},
        {"dadic", [&] { db::dadic(a, 3.0, r); }, [&] { cdb::c_dadic(ca, 3.0, cr); }, false},
        {"dadiv", [&] { db::dadiv(a, b, r); }, [&] { cdb::c_dadiv(ca, cb, cr); }, false},
        {"INV", [&] { db::dafun("INV ", a, r); }, [&] { cdb::c_dafun("INV ", ca, cr); }, false},
        {"SQRT", [&] { db::dafun("SQRT", a, r); }, [&] { cdb::c_dafun("SQRT", ca, cr); }, false},
        {"EXP", [&] { db::dafun("EXP ", a, r); }, [&] { cdb::c_dafun("EXP ", ca, cr); }, false},
        {"LOG", [&] { db::dafun("LOG ", a, r); }, [&] { cdb::c_dafun("LOG ", ca, cr); }, false},
        {"SIN", [&] { db::dafun("SIN ", a, r); }, [&] { cdb::c_dafun("SIN ", ca, cr); }, false},
        {"COS", [&] { db::dafun("COS ", a, r); }, [&] { cdb::c_dafun("COS ", ca, cr); }, false},
        {"SQR", [&] { db::dafun("SQR ", a, r); }, [&] { cdb::c_dafun("SQR ", ca, cr); }, true},
    };
    const int before = clive();
    for (const auto& o : ops) {
      SCOPED_TRACE(testing::Message() << o.name << " at no=" << no << " nv=" << nv);
      o.real();
      o.cplx_();
      const poly want = read(r);
      const cpoly got = cread(cr);
      ASSERT_EQ(got.size(), want.size());
      for (const auto& [e, w] : want) {
        ASSERT_TRUE(got.count(e)) << testing::PrintToString(e);
        const cplx h = got.at(e);
        EXPECT_EQ(h.imag(), 0.0);
        if (o.exact)
          EXPECT_EQ(h.real(), w) << testing::PrintToString(e);
        else
          EXPECT_NEAR(h.real(), w, 1e-15 * std::max(1.0, std::abs(w))) << testing::PrintToString(e);
      }
      double n1 = 0, n2 = 0;
      db::daabs(r, n1);
      cdb::c_daabs(cr, n2);
      if (o.exact) {
        EXPECT_EQ(n2, n1);
      }
      EXPECT_TRUE(cdb::c_stable_da);
      EXPECT_EQ(clive(), before);
    }
  }
}

TEST_F(CDaArith, ExpOfIXHasPowersOfIOverFactorials) {
  init(6, 2);
  const int a = cfresh(), c = cfresh();
  cdb::c_davar(a, 0.0, 1);
  cdb::c_dacmu(a, I, a);
  cdb::c_dafun("EXP ", a, c);
  cpoly want;
  cplx ik = 1.0;
  for (int k = 0; k <= 6; ++k, ik *= I) want[{k, 0}] = ik / factorial(k);
  expect_close(cread(c), want, 1e-15, "exp(i x1)");
}

// Constant parts off the positive axis: the principal root and logarithm of
// the constant times the binomial and logarithm series of 1 + x/a0.
TEST_F(CDaArith, RootAndLogarithmOfComplexConstantsFollowTheirSeries) {
  init(6, 2);
  const int a = cfresh(), c = cfresh();
  const int before = clive();
  for (const cplx a0 : {cplx{-2.0, 0.0}, cplx{-1.0, 0.5}, cplx{0.3, -1.7}, cplx{-0.4, -0.9}}) {
    SCOPED_TRACE(testing::Message() << a0);
    cdb::c_davar(a, a0, 1);
    cdb::c_dafun("SQRT", a, c);
    cpoly root, log;
    for (int k = 0; k <= 6; ++k) {
      root[{k, 0}] = std::sqrt(a0) * binomial(0.5, k) / std::pow(a0, k);
      log[{k, 0}] = k == 0 ? std::log(a0) : (k % 2 ? 1.0 : -1.0) / (static_cast<double>(k) * std::pow(a0, k));
    }
    expect_close(cread(c), root, 1e-14, "SQRT");
    cdb::c_dafun("LOG ", a, c);
    expect_close(cread(c), log, 1e-14, "LOG");
    EXPECT_TRUE(cdb::c_stable_da);
    EXPECT_EQ(clive(), before);
  }
  // (-1, 0) gives i pi.
  cdb::c_dacon(a, -1.0);
  cdb::c_dafun("LOG ", a, c);
  expect_close(cread(c), {{{0, 0}, I * M_PI}}, 1e-16, "log(-1)");
}

TEST_F(CDaArith, ExpOfLogAndSquareOfRootGiveTheArgumentBack) {
  init(6, 3);
  std::mt19937 g(11);
  const int a = cfresh(), l = cfresh(), e = cfresh(), s = cfresh();
  for (int trial = 0; trial < 3; ++trial) {
    cpoly p = random_complex(g, 0.6);
    p[zero()] = {1.0 - trial, 0.8 + trial};
    cwrite(a, p);
    cdb::c_dafun("LOG ", a, l);
    cdb::c_dafun("EXP ", l, e);
    expect_close(cread(e), cread(a), 1e-14, "exp(log a)");
    cdb::c_dafun("sqrt", a, s);
    cdb::c_damul(s, s, s);
    expect_close(cread(s), cread(a), 1e-14, "sqrt(a)^2");
  }
}

// 1/(a0 + u), u = x1 + i x2: sum over k of (-u)^k / a0^(k+1).
TEST_F(CDaArith, InverseAndQuotientFollowTheGeometricSeries) {
  init(6, 2);
  const cplx a0{0.7, -1.3};
  const int b = cfresh(), u = cfresh(), c = cfresh(), q = cfresh();
  cdb::c_davar(b, a0, 1);
  cdb::c_davar(u, 0.0, 2);
  cdb::dacma(b, u, I, b);
  cpoly inv;
  for (int p = 0; p <= 6; ++p)
    for (int r = 0; p + r <= 6; ++r) {
      const int k = p + r;
      inv[{p, r}] = (k % 2 ? -1.0 : 1.0) * binomial(k, p) * std::pow(I, r) / std::pow(a0, k + 1);
    }
  cdb::c_dafun("INV ", b, c);
  expect_close(cread(c), inv, 1e-14, "INV");
  const cplx num{2.0, 1.0};
  cpoly scaled;
  for (const auto& [e, v] : inv) scaled[e] = num * v;
  cdb::c_dacon(q, num);
  cdb::c_dadiv(q, b, q);
  expect_close(cread(q), scaled, 1e-14, "c_dadiv");
  cdb::c_dadic(b, num, c);
  expect_close(cread(c), scaled, 1e-14, "c_dadic");
  cdb::c_dadiv(b, b, b);
  expect_close(cread(b), {{{0, 0}, 1.0}}, 1e-14, "b/b");
}

TEST_F(CDaArith, MultinomialWithComplexWeightsIsExact) {
  init(6, 2);
  const int p = cfresh(), f = cfresh(), t = cfresh();
  cdb::c_davar(f, 1.0, 2);
  cdb::c_davar(t, 0.0, 1);
  cdb::dacma(f, t, I, f);  // 1 + i x1 + x2
  cdb::c_dacon(p, 1.0);
  for (int k = 0; k < 6; ++k) cdb::c_damul(p, f, p);
  cpoly want;
  for (int e1 = 0; e1 <= 6; ++e1)
    for (int e2 = 0; e1 + e2 <= 6; ++e2) {
      const double m = factorial(6) / (factorial(6 - e1 - e2) * factorial(e1) * factorial(e2));
      const cplx ie1 = e1 % 4 == 0 ? 1.0 : e1 % 4 == 1 ? I : e1 % 4 == 2 ? -1.0 : -I;
      want[{e1, e2}] = m * ie1;
    }
  EXPECT_EQ(cread(p), want);
  // The square kernel agrees.
  cdb::c_dacon(p, 1.0);
  for (int k = 0; k < 3; ++k) cdb::c_damul(p, f, p);
  cdb::dasqr(p, p);
  EXPECT_EQ(cread(p), want);
}

TEST_F(CDaArith, ProductEqualsTheCauchyProductUpToTheCut) {
  init(5, 3);
  std::mt19937 g(3);
  const int a = cfresh(), b = cfresh(), c = cfresh();
  for (int cut : {5, 2}) {
    SCOPED_TRACE(cut);
    cdb::c_danot(cut);
    const cpoly pa = random_complex(g, 0.5), pb = random_complex(g, 0.5);
    cdb::c_danot(5);
    cwrite(a, pa);
    cwrite(b, pb);
    cdb::c_danot(cut);
    cpoly want;
    for (const auto& [ea, va] : pa)
      for (const auto& [eb, vb] : pb) {
        exps e(ux(nv_));
        for (std::size_t v = 0; v < e.size(); ++v) e[v] = ea[v] + eb[v];
        if (order(e) <= cut) want[e] += va * vb;
      }
    cdb::c_damul(a, b, c);
    expect_close(cread(c), want, 1e-14, "product");
    for (const auto& [e, v] : cread(c)) EXPECT_LE(order(e), cut);
    cdb::c_damul(a, b, a);
    EXPECT_EQ(cread(a), cread(c));
  }
  cdb::c_danot(5);
}

// ---------------------------------------------------------------------------

TEST_F(CDaArith, SettersCopiesAndTolerances) {
  init(3, 3);
  const int a = cfresh(), b = cfresh();
  const double eps = cdb::eps;
  // A constant of modulus exactly eps is stored; a smaller one is not.
  cdb::c_dacon(a, cplx{0.0, eps});
  EXPECT_EQ(cda::c_idall[ux(a)], 1);
  cdb::c_dacon(a, cplx{0.0, eps / 2});
  EXPECT_EQ(cda::c_idall[ux(a)], 0);
  // c_davar at the cut, at 0 and NaN: x_i alone; above it: two terms.
  for (const cplx c0 : {cplx{eps, 0.0}, cplx{}, cplx{std::nan(""), 0.0}}) {
    cdb::c_davar(a, c0, 2);
    EXPECT_EQ(cread(a), (cpoly{{x(2), 1.0}})) << c0;
  }
  cdb::c_davar(a, cplx{1.0, 2.0}, 3);
  EXPECT_EQ(cread(a), (cpoly{{zero(), cplx{1.0, 2.0}}, {x(3), 1.0}}));
  // Variable 2 is the last of the lower code (split 2), variable 3 the first
  // of the upper one.
  const int p = cda::c_idapo[ux(a)];
  EXPECT_EQ(cda::c_i_1[p + 1], 0);
  EXPECT_EQ(cda::c_i_2[p + 1], 1);
  cdb::c_davar(a, 0.0, 2);
  EXPECT_EQ(cda::c_i_1[p], 4);
  EXPECT_EQ(cda::c_i_2[p], 0);
  // A copy onto itself truncates at the cut and keeps the order.
  const cpoly full = {{zero(), 1.0}, {x(1), I}, {{1, 1, 0}, 2.0}, {{1, 1, 1}, 3.0}, {{0, 0, 3}, -I}};
  cwrite(a, full);
  cdb::c_danot(1);
  cdb::c_dacop(a, a);
  cdb::c_danot(3);
  EXPECT_EQ(cread(a), (cpoly{{zero(), 1.0}, {x(1), I}}));
  EXPECT_EQ(cda::c_idall[ux(a)], 2);
  // c_datrunc: order below io, the cut order unchanged.
  cwrite(a, full);
  cdb::c_datrunc(a, 3, b);
  EXPECT_EQ(cread(b), (cpoly{{zero(), 1.0}, {x(1), I}, {{1, 1, 0}, 2.0}}));
  cdb::c_datrunc(a, 0, b);
  EXPECT_EQ(cda::c_idall[ux(b)], 0);
  EXPECT_EQ(cda::c_nocut, 3);
  // c_daeps and c_print_eps: a negative argument reads, others set.
  double d = -1.0;
  cdb::c_daeps(d);
  EXPECT_EQ(d, eps);
  d = 1e-20;
  cdb::c_print_eps(d);
  EXPECT_EQ(cdb::epsprint, 1e-20);
  d = -5.0;
  cdb::c_print_eps(d);
  EXPECT_EQ(d, 1e-20);
  // With eps 0 a product stores every monomial of its orders, zeros included.
  d = 0.0;
  cdb::c_daeps(d);
  cdb::c_davar(a, 0.0, 1);
  cdb::c_damul(a, a, b);
  EXPECT_EQ(cda::c_idall[ux(b)], cda::c_nmmax);
  EXPECT_EQ(cread(b).at({2, 0, 0}), cplx{1.0});
}

TEST_F(CDaArith, ScalarOperationsAndNorm) {
  init(3, 2);
  const int a = cfresh(), b = cfresh();
  cwrite(a, {{{1, 0}, 1.0}, {{0, 1}, cplx{0.0, 2.0}}});
  // A missing constant is inserted; a cancelled one is dropped.
  cdb::c_dacad(a, cplx{3.0, -1.0}, b);
  EXPECT_EQ(cread(b).at({0, 0}), (cplx{3.0, -1.0}));
  cdb::c_dacsu(b, cplx{3.0, -1.0}, b);
  EXPECT_EQ(cread(b), cread(a));
  // ckon - a with -1 stored as (-1, -0): the sign of a zero imaginary part
  // shows which.
  cdb::c_dasuc(a, cplx{1.0, 1.0}, b);
  const cpoly neg = cread(b);
  EXPECT_EQ(neg.at({0, 0}), (cplx{1.0, 1.0}));
  EXPECT_EQ(neg.at({1, 0}), -1.0);
  EXPECT_TRUE(std::signbit(neg.at({1, 0}).imag()));
  EXPECT_EQ(neg.at({0, 1}), (cplx{0.0, -2.0}));
  // Multiplication: a tiny constant gives the zero vector.
  cdb::c_dacmu(a, I, b);
  EXPECT_EQ(cread(b), (cpoly{{{1, 0}, I}, {{0, 1}, -2.0}}));
  cdb::c_dacmu(a, cplx{1e-39, 0.0}, b);
  EXPECT_EQ(cda::c_idall[ux(b)], 0);
  // Division by (0, 2).
  cdb::c_dacdi(a, cplx{0.0, 2.0}, b);
  EXPECT_EQ(cread(b), (cpoly{{{1, 0}, cplx{0.0, -0.5}}, {{0, 1}, 1.0}}));
  // Norms: (3, 4) is 5; (1, 0) + (0, 1) x is 2; empty is 0.
  double n = -1;
  cdb::c_dacon(b, cplx{3.0, 4.0});
  cdb::c_daabs(b, n);
  EXPECT_EQ(n, 5.0);
  cwrite(b, {{{0, 0}, 1.0}, {{1, 0}, I}});
  cdb::c_daabs(b, n);
  EXPECT_EQ(n, 2.0);
  cdb::c_dacon(b, 0.0);
  cdb::c_daabs(b, n);
  EXPECT_EQ(n, 0.0);
  // Aliased sums: a + a doubles, a - a is empty.
  const int before = clive();
  cdb::c_dacop(a, b);
  cdb::c_daadd(b, b, b);
  EXPECT_EQ(cread(b), (cpoly{{{1, 0}, 2.0}, {{0, 1}, cplx{0.0, 4.0}}}));
  cdb::c_dasub(b, b, b);
  EXPECT_EQ(cda::c_idall[ux(b)], 0);
  EXPECT_EQ(clive(), before);
}

TEST_F(CDaArith, FirstOrderEngineUsesTheDenseFormulas) {
  init(1, 3);
  const int a = cfresh(), b = cfresh(), c = cfresh();
  const cplx a0{1.0, 1.0}, a1{2.0, -1.0}, b0{0.5, 2.0}, b2{-3.0, 0.25};
  cdb::c_davar(a, a0, 1);
  cdb::c_dacmu(a, a1, a);
  cdb::c_dacad(a, a0 - a0 * a1, a);  // a0 + a1 x1
  cdb::c_davar(b, 0.0, 2);
  cdb::c_dacmu(b, b2, b);
  cdb::c_dacad(b, b0, b);  // b0 + b2 x2
  cdb::c_damul(a, b, c);
  expect_close(cread(c), {{zero(), a0 * b0}, {x(1), a1 * b0}, {x(2), a0 * b2}}, 1e-15, "product");
  cdb::c_dadiv(a, b, a);
  const cplx q0 = a0 / b0;
  expect_close(cread(a), {{zero(), q0}, {x(1), a1 / b0}, {x(2), -q0 * b2 / b0}}, 1e-15, "quotient");
  cdb::c_davar(a, a0, 1);
  cdb::c_dadic(a, 2.0, a);
  expect_close(cread(a), {{zero(), 2.0 / a0}, {x(1), -2.0 / (a0 * a0)}}, 1e-15, "dadic");
  // A tiny factor still gives the exact products here.
  cdb::c_davar(a, a0, 1);
  cdb::c_dacmu(a, cplx{0.0, 1e-39}, b);
  EXPECT_EQ(cread(b), (cpoly{{zero(), a0 * cplx{0.0, 1e-39}}, {x(1), cplx{0.0, 1e-39}}}));
  // Tiny values are stored in the dense vector.
  cdb::c_dapok(a, x(3), cplx{1e-300, 0.0});
  cplx v;
  cdb::c_dapek(a, x(3), v);
  EXPECT_EQ(v, cplx(1e-300, 0.0));
}

TEST_F(CDaArith, DivisionByZeroReportsInBothModes) {
  init(3, 2);
  da_test::feed_zeros();
  const int a = cfresh(), b = cfresh();
  cwrite(a, {{{0, 0}, 1.0}, {{1, 0}, 2.0}});
  cwrite(b, {{{0, 1}, 7.0}});
  const cpoly old_b = cread(b);
  cdb::c_dacdi(a, cplx{}, b);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_EQ(pc::messagelost, "constant part " "0.0_dp in dacdi");
  EXPECT_EQ(cread(b), old_b);
  // Outside check mode the pause shows the line and the division goes on.
  cdb::c_stable_da = true;
  pc::check_da = false;
  testing::internal::CaptureStdout();
  cdb::c_dacdi(a, cplx{}, b);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("        ERROR IN DACDI  CKON IS 0.0_dp"), std::string::npos);
  EXPECT_FALSE(std::isfinite(std::abs(cread(b).at({0, 0}))));
  // c_dadic on a vector whose first slot holds 0.
  cdb::c_stable_da = true;
  pc::messagelost.clear();
  cdb::c_dacon(a, 0.0);
  cdb::c_dadic(a, 1.0, b);
  EXPECT_EQ(pc::messagelost, "constant part " "0.0_dp in dadic");
  EXPECT_TRUE(cdb::c_stable_da);
  pc::check_da = true;
  cdb::c_dadic(a, 1.0, b);
  EXPECT_FALSE(cdb::c_stable_da);
}

// The complex engine refuses c_dadiv by a vector without constant part at
// every order, the linear mode included, as its inverse does.
TEST_F(CDaArith, DivisionByAVectorWithoutConstantPartIsRefusedAtEveryOrder) {
  for (const int no : {1, 2, 4}) {
    SCOPED_TRACE(testing::Message() << "order " << no);
    init(no, 2);
    const int a = cfresh(), b = cfresh(), c = cfresh();
    const cpoly va = {{{0, 0}, cplx{1.0, 0.5}}, {{1, 0}, 1.0}};
    cwrite(a, va);
    cwrite(b, {{{1, 0}, 1.0}, {{0, 1}, cplx{0.0, 2.0}}});
    const cpoly old_c = {{{0, 0}, 3.0}, {{0, 1}, -I}};
    cwrite(c, old_c);
    const int before = clive();
    cdb::c_stable_da = cdb::c_check_stable = pc::check_da = true;
    pc::messagelost.clear();
    cdb::c_dadiv(a, b, c);
    EXPECT_EQ(pc::messagelost, "a0.eq.0 for INV in dafun");
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_FALSE(cdb::c_check_stable);
    EXPECT_EQ(cread(c), old_c);
    EXPECT_EQ(clive(), before);
    // Outside check mode: the inverse's line naming b and the engine's notice.
    cdb::c_stable_da = cdb::c_check_stable = true;
    pc::check_da = false;
    testing::internal::CaptureStdout();
    cdb::c_dadiv(a, b, a);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_TRUE(cdb::c_check_stable);
    EXPECT_EQ(cread(a), va);
    const std::string hb = std::to_string(b);
    EXPECT_EQ(da_test::lines_of(out).at(0), "ERROR IN DAFUN, INV  DOES NOT EXIST FOR VECTOR " +
                                                std::string(10 - hb.size(), ' ') + hb +
                                                "CONST TERM  =  0.00000E+00 0.00000E+00");
    EXPECT_NE(out.find("big problem in complex dadeb "), std::string::npos);
    cdb::c_stable_da = pc::check_da = true;
  }
}

TEST_F(CDaArith, FunctionNamesAndDomainFailures) {
  init(4, 2);
  da_test::feed_zeros();
  pc::hyperbolic_aperture = 10.0;
  const int a = cfresh(), c = cfresh();
  cdb::c_davar(a, cplx{0.5, 0.25}, 1);
  cdb::c_dafun("EXP ", a, c);
  const cpoly exp_a = cread(c);
  for (const char* name : {"exp ", " EXP", " exp"}) {
    cdb::c_dafun(name, a, c);
    EXPECT_EQ(cread(c), exp_a) << name;
  }
  struct row {
    const char* name;
    cplx a0;
    const char* lost;
    const char* shown;
  };
  const row fails[] = {
      {"INV ", {}, "a0.eq.0 for INV in dafun", " 0.00000E+00 0.00000E+00"},
      {"SQRT", {}, "a0.le.0 for SQRT in dafun", " 0.00000E+00 0.00000E+00"},
      {"LOG ", {}, "a0.le.0 for LOG in dafun", " 0.00000E+00 0.00000E+00"},
      {"EXP ", {6.0, 8.5}, "a0>hyperbolic_aperture for EXP in dafun", " 0.60000E+01 0.85000E+01"},
  };
  const int before = clive();
  const int top = cda::c_nst0;
  for (const auto& f : fails) {
    SCOPED_TRACE(f.name);
    cdb::c_stable_da = cdb::c_check_stable = pc::check_da = true;
    cdb::c_davar(a, f.a0, 1);
    cwrite(c, exp_a);
    cdb::c_dafun(f.name, a, c);
    EXPECT_EQ(pc::messagelost, f.lost);
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_FALSE(cdb::c_check_stable);
    EXPECT_EQ(cread(c), exp_a);
    EXPECT_EQ(clive(), before);
    EXPECT_EQ(cda::c_nst0, top);
    // Outside check mode: the line, the engine's notice, and no temporary
    // left behind.
    cdb::c_stable_da = cdb::c_check_stable = true;
    pc::check_da = false;
    testing::internal::CaptureStdout();
    cdb::c_dafun(f.name, a, a);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_TRUE(cdb::c_check_stable);
    EXPECT_EQ(clive(), before);
    EXPECT_EQ(cda::c_nst0, top);
    const std::string ina = std::to_string(a);
    EXPECT_EQ(da_test::lines_of(out).at(0), std::string("ERROR IN DAFUN, ") + f.name + " DOES NOT EXIST FOR VECTOR " +
                                                std::string(10 - ina.size(), ' ') + ina + "CONST TERM  = " + f.shown);
    EXPECT_NE(out.find("big problem in complex dadeb "), std::string::npos);
  }
  // A modulus exactly at the aperture is computed; negative and complex
  // constants are valid for the root and the logarithm.
  cdb::c_stable_da = pc::check_da = true;
  cdb::c_davar(a, cplx{6.0, 8.0}, 1);
  cdb::c_dafun("EXP ", a, c);
  EXPECT_TRUE(cdb::c_stable_da);
  EXPECT_NEAR(std::abs(cread(c).at({0, 0}) - std::exp(cplx{6.0, 8.0})), 0.0, 1e-12 * std::exp(6.0));
  // With the cut at order 0 only the constant of the series is left.
  cdb::c_danot(0);
  cdb::c_dafun("SIN ", a, c);
  expect_close(cread(c), {{{0, 0}, std::sin(cplx{6.0, 8.0})}}, 1e-15 * std::abs(std::sin(cplx{6.0, 8.0})), "sin at cut 0");
  cdb::c_danot(4);
  // No hyperbolic functions here, and any other name: message, c untouched,
  // flag down, no leak.
  for (const char* name : {"SINH", "COSH", "EXPX"}) {
    cdb::c_stable_da = true;
    cwrite(c, exp_a);
    testing::internal::CaptureStdout();
    cdb::c_dafun(name, a, c);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(std::string("ERROR, UNSOPPORTED FUNCTION  ") + name), std::string::npos) << name;
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_EQ(cread(c), exp_a);
    EXPECT_EQ(clive(), before);
  }
}

// ---------------------------------------------------------------------------

TEST_F(CDaArith, SingleCoefficientsKeepMonomialOrder) {
  init(2, 2);
  const int a = cfresh();
  cdb::c_dacon(a, 0.0);
  // Monomials number 3, 1, 2 ((2,0), (0,0), (1,0)) written in that order.
  cdb::c_dapok(a, exps{2, 0}, cplx{3.0, 0.0});
  cdb::c_dapok(a, exps{0, 0}, cplx{1.0, 0.0});
  cdb::c_dapok(a, exps{1, 0}, cplx{0.0, 2.0});
  const int p = cda::c_idapo[ux(a)];
  ASSERT_EQ(cda::c_idall[ux(a)], 3);
  EXPECT_EQ(cda::c_cc[p], cplx(1.0, 0.0));
  EXPECT_EQ(cda::c_cc[p + 1], cplx(0.0, 2.0));
  EXPECT_EQ(cda::c_cc[p + 2], cplx(3.0, 0.0));
  cplx v{9.0, 9.0};
  cdb::c_dapek(a, exps{0, 1}, v);
  EXPECT_EQ(v, cplx{});
  // A tiny value removes a stored term and is not inserted otherwise.
  cdb::c_dapok(a, exps{1, 0}, cplx{0.0, 1e-40});
  cdb::c_dapok(a, exps{1, 1}, cplx{1e-40, 0.0});
  EXPECT_EQ(cread(a), (cpoly{{{0, 0}, 1.0}, {{2, 0}, 3.0}}));
  // Constant parts of several vectors.
  const int b = cfresh();
  cdb::c_davar(b, cplx{0.0, -4.0}, 2);
  std::vector<cplx> k(2);
  cdb::c_dapek0(std::vector<int>{a, b}, k, 2);
  EXPECT_EQ(k, (std::vector<cplx>{1.0, cplx{0.0, -4.0}}));
  cdb::c_dapok0(std::vector<int>{a, b}, std::vector<cplx>{cplx{5.0, 5.0}, cplx{}}, 2);
  EXPECT_EQ(cread(a).at({0, 0}), cplx(5.0, 5.0));
  EXPECT_EQ(cread(b), (cpoly{{{0, 1}, 1.0}}));
}

TEST_F(CDaArith, OrderExtractionGivesTheVectorBackOrderByOrder) {
  init(4, 3);
  std::mt19937 g(5);
  const int h = cfresh(), t = cfresh(), sum = cfresh();
  const int before = clive();
  cwrite(h, random_complex(g, 0.7));
  cdb::c_dacon(sum, 0.0);
  for (int m = 0; m <= 4; ++m) {
    cdb::c_take(h, m, t);
    for (const auto& [e, v] : cread(t)) EXPECT_EQ(order(e), m);
    cdb::c_daadd(sum, t, sum);
  }
  EXPECT_EQ(cread(sum), cread(h));
  cdb::c_take(h, 5, t);
  EXPECT_EQ(cda::c_idall[ux(t)], 0);
  cdb::c_danot(2);
  cdb::c_take(h, 3, t);
  EXPECT_EQ(cda::c_idall[ux(t)], 0);
  cdb::c_danot(4);
  EXPECT_EQ(clive(), before);
  // 1 + x1 + x1 x2 at order 2 gives x1 x2 alone.
  cwrite(h, {{{0, 0, 0}, 1.0}, {{1, 0, 0}, 1.0}, {{1, 1, 0}, 1.0}});
  cdb::c_take(h, 2, t);
  EXPECT_EQ(cread(t), (cpoly{{{1, 1, 0}, 1.0}}));

  // First order: the linear part without its constant; order 2 is empty.
  init(1, 3);
  const int a = cfresh(), b = cfresh();
  cdb::c_davar(a, cplx{2.0, 1.0}, 3);
  cdb::c_take(a, 1, b);
  EXPECT_EQ(cread(b), (cpoly{{x(3), 1.0}}));
  cdb::c_take(a, 0, b);
  EXPECT_EQ(cread(b), (cpoly{{zero(), cplx{2.0, 1.0}}}));
  cdb::c_take(a, 2, b);
  EXPECT_EQ(cread(b), cpoly{});
}

TEST_F(CDaArith, LeaningZeroesSmallParts) {
  init(2, 2);
  const int a = cfresh();
  cwrite(a, {{{0, 0}, cplx{1e-38, 1.0}}, {{1, 0}, cplx{2.0, -2e-39}}, {{0, 1}, cplx{std::nan(""), 3.0}}});
  cdb::dacc_lean(a);
  EXPECT_EQ(cread(a), (cpoly{{{0, 0}, cplx{0.0, 1.0}}, {{1, 0}, 2.0}, {{0, 1}, cplx{0.0, 3.0}}}));
}

TEST_F(CDaArithDeath, LeaningABadHandleStopsTheRun) {
  init(2, 2);
  EXPECT_EXIT(
      {
        da_test::feed_zeros();
        cdb::dacc_lean(cda::c_nda_dab + 1);
      },
      testing::ExitedWithCode(1), "");
}

TEST_F(CDaArith, BadVariableAndCutOrderAreReported) {
  init(3, 2);
  da_test::feed_zeros();
  const int a = cfresh();
  cwrite(a, {{{1, 1}, 2.0}});
  for (int i : {3, 0}) {
    cdb::c_stable_da = true;
    testing::internal::CaptureStdout();
    cdb::c_davar(a, 1.0, i);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("ERROR IN c_davar, I = " + std::string(7, ' ') + std::to_string(i) + " EXCEEDS INVA = " +
                       std::string(7, ' ') + "2"),
              std::string::npos);
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_EQ(cread(a), (cpoly{{{1, 1}, 2.0}}));
  }
  cdb::c_stable_da = true;
  testing::internal::CaptureStdout();
  cdb::c_danot(4);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR, c_nocut =        4 EXCEEDS c_nomax =        3"), std::string::npos);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_EQ(cda::c_nocut, 4);
  cdb::c_stable_da = true;
  cdb::c_danot(3);

  // The first-order engine also writes the four items to standard output,
  // and nothing outside the vector is touched.
  init(1, 2);
  const int b = cfresh(), next = cfresh();
  cdb::c_davar(next, 4.0, 1);
  const cpoly old_next = cread(next);
  testing::internal::CaptureStdout();
  cdb::c_davar(b, 1.0, 3);
  const auto lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("ERROR IN c_davar, I = ") != std::string::npos; }),
            2);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_EQ(cread(next), old_next);
}

// Every routine, called while the flag is down, leaves its output and the
// store's handle count as they were; so does every call above, failing or
// not (checked there).
TEST_F(CDaArith, NothingChangesWhileUnstable) {
  for (int no : {3, 1}) {
    init(no, 2);
    const int a = cfresh(), b = cfresh(), c = cfresh();
    cwrite(a, {{{0, 0}, 2.0}, {{1, 0}, I}});
    cwrite(b, {{{0, 1}, 3.0}});
    cwrite(c, {{{0, 1}, 5.0}});
    const cpoly old_c = cread(c);
    const std::vector<std::pair<const char*, std::function<void()>>> ops = {
        {"c_dacop", [&] { cdb::c_dacop(a, c); }},
        {"c_dacon", [&] { cdb::c_dacon(c, 1.0); }},
        {"c_davar", [&] { cdb::c_davar(c, 1.0, 1); }},
        {"daclr", [&] { cdb::daclr(c); }},
        {"c_dapok", [&] { cdb::c_dapok(c, exps{0, 0}, 1.0); }},
        {"c_dapok0", [&] { cdb::c_dapok0(std::vector<int>{c}, std::vector<cplx>{1.0}, 1); }},
        {"c_daadd", [&] { cdb::c_daadd(a, b, c); }},
        {"c_dasub", [&] { cdb::c_dasub(a, c, c); }},
        {"dalin", [&] { cdb::dalin(a, 1.0, b, I, c); }},
        {"c_datrunc", [&] { cdb::c_datrunc(a, 1, c); }},
        {"c_damul", [&] { cdb::c_damul(a, b, c); }},
        {"dasqr", [&] { cdb::dasqr(a, c); }},
        {"dacma", [&] { cdb::dacma(a, b, I, c); }},
        {"c_dacad", [&] { cdb::c_dacad(a, I, c); }},
        {"c_dacsu", [&] { cdb::c_dacsu(a, I, c); }},
        {"c_dasuc", [&] { cdb::c_dasuc(a, I, c); }},
        {"c_dacmu", [&] { cdb::c_dacmu(a, I, c); }},
        {"c_dacdi", [&] { cdb::c_dacdi(a, I, c); }},
        {"c_dadic", [&] { cdb::c_dadic(a, I, c); }},
        {"c_dafun", [&] { cdb::c_dafun("EXP ", c, c); }},
        {"c_dadiv", [&] { cdb::c_dadiv(a, a, c); }},
        {"c_take", [&] { cdb::c_take(a, 1, c); }},
    };
    const int before = clive();
    const int nocut = cda::c_nocut;
    cdb::c_stable_da = false;
    for (const auto& [name, op] : ops) {
      op();
      EXPECT_EQ(cread(c), old_c) << name;
      EXPECT_EQ(clive(), before) << name;
    }
    cdb::c_danot(0);
    EXPECT_EQ(cda::c_nocut, nocut);
    double norm = -1;
    cplx v{-1.0, -1.0};
    std::vector<cplx> k{v};
    cdb::c_daabs(a, norm);
    cdb::c_dapek(a, exps{0, 0}, v);
    cdb::c_dapek0(std::vector<int>{a}, k, 1);
    EXPECT_EQ(norm, -1);
    EXPECT_EQ(v, cplx(-1.0, -1.0));
    EXPECT_EQ(k[0], cplx(-1.0, -1.0));
    cdb::c_stable_da = true;
  }
}

}  // namespace
