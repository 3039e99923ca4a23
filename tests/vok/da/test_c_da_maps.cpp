#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <functional>
#include <map>
#include <random>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "test_c_da_support.hpp"
#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/c_da_arrays.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"
#include "vok/da/c_dabnew_maps.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_maps.hpp"

namespace cda = vok::c_da_arrays;
namespace cdb = vok::c_dabnew;
namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;

namespace {

using cplx = std::complex<double>;
using da_test::exps;
using da_test::poly;
using da_test::ux;
using cpoly = std::map<exps, cplx>;
using cmap = std::vector<cpoly>;
const cplx I{0.0, 1.0};

int order(const exps& e) {
  int o = 0;
  for (int k : e) o += k;
  return o;
}

// Truncated product formed term by term.
cpoly mul(const cpoly& a, const cpoly& b, int no) {
  cpoly r;
  for (const auto& [ea, ca] : a)
    for (const auto& [eb, cb] : b) {
      exps e = ea;
      for (std::size_t v = 0; v < e.size(); ++v) e[v] += eb[v];
      if (order(e) <= no) r[e] += ca * cb;
    }
  std::erase_if(r, [](const auto& t) { return t.second == cplx{}; });
  return r;
}

// outer with x_v replaced by inner[v-1], by powers.
cpoly substitute(const cpoly& outer, const cmap& inner, int no, int nv) {
  cpoly r;
  for (const auto& [e, c] : outer) {
    cpoly term{{exps(ux(nv), 0), c}};
    for (int v = 0; v < nv; ++v)
      for (int k = 0; k < e[ux(v)]; ++k) term = mul(term, inner[ux(v)], no);
    for (const auto& [te, tc] : term) r[te] += tc;
  }
  std::erase_if(r, [](const auto& t) { return t.second == cplx{}; });
  return r;
}

cplx evaluate(const cpoly& p, const std::vector<cplx>& x) {
  cplx sum{};
  for (const auto& [e, c] : p) {
    cplx m = c;
    for (std::size_t v = 0; v < e.size(); ++v)
      for (int k = 0; k < e[v]; ++k) m *= x[v];
    sum += m;
  }
  return sum;
}

std::vector<std::string> fields(const std::string& l) {
  std::istringstream in(l);
  std::vector<std::string> f;
  for (std::string w; in >> w;) f.push_back(w);
  return f;
}

class CDaMaps : public da_test::TwinEngine {
protected:
  std::vector<int> cvectors(int n) const {
    std::vector<int> m(ux(n));
    for (int& h : m) cdb::daall1(h, "cmap      ", no_, nv_);
    return m;
  }
  std::vector<int> rvectors(int n) {
    std::vector<int> m(ux(n));
    for (int& h : m) h = fresh("rmap      ");
    return m;
  }
  // The stored terms of a complex vector (the first-order engine is dense).
  cpoly cread(int h) const {
    cpoly r;
    const int p = cda::c_idapo[ux(h)];
    if (no_ == 1) {
      for (int v = 0; v <= nv_; ++v) {
        if (cda::c_cc[p + v] != cplx{}) r[unit(v)] = cda::c_cc[p + v];
      }
      return r;
    }
    for (int i = p; i < p + cda::c_idall[ux(h)]; ++i) r[decode(cda::c_i_1[i], cda::c_i_2[i])] = cda::c_cc[i];
    return r;
  }
  void cput(const std::vector<int>& m, const cmap& p) const {
    for (std::size_t i = 0; i < m.size(); ++i) {
      cdb::c_dacon(m[i], 0.0);
      for (const auto& [e, c] : p[i]) cdb::c_dapok(m[i], e, c);
    }
  }
  cmap cget(const std::vector<int>& m) const {
    cmap r;
    for (int h : m) r.push_back(cread(h));
    return r;
  }
  static int clive() {
    int n = 0;
    cdb::c_count_da(n);
    return n;
  }
  exps unit(int v) const {
    exps e(ux(nv_), 0);
    if (v > 0) e[ux(v - 1)] = 1;
    return e;
  }
  cmap identity() const {
    cmap id;
    for (int v = 1; v <= nv_; ++v) id.push_back(cpoly{{unit(v), 1.0}});
    return id;
  }
  exps random_exps(std::mt19937& gen, int lowest) const {
    std::uniform_int_distribution<int> var(0, nv_ - 1);
    std::uniform_int_distribution<int> ord(lowest, no_);
    exps e(ux(nv_), 0);
    for (int o = ord(gen); o > 0; --o) ++e[ux(var(gen))];
    return e;
  }
  // Identity plus small complex terms of every order 1..no.
  cmap complex_map(std::mt19937& gen, int terms) const {
    std::uniform_real_distribution<double> val(-0.3, 0.3);
    cmap m = identity();
    for (auto& p : m)
      for (int k = 0; k < terms; ++k) p[random_exps(gen, 1)] += cplx{val(gen), val(gen)};
    return m;
  }
  // Gaussian-integer coefficients: every composition route is exact.
  cmap gaussian_map(std::mt19937& gen, int terms, int lowest) const {
    std::uniform_int_distribution<int> val(-2, 2);
    cmap m(ux(nv_));
    for (auto& p : m) {
      for (int k = 0; k < terms; ++k) p[random_exps(gen, lowest)] = cplx(val(gen), val(gen));
      std::erase_if(p, [](const auto& t) { return t.second == cplx{}; });
    }
    return m;
  }
  static void expect_close(const cmap& got, const cmap& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      cpoly all = want[i];
      for (const auto& [e, c] : got[i]) all[e];
      for (const auto& [e, c] : all) {
        const cplx g = got[i].contains(e) ? got[i].at(e) : cplx{};
        EXPECT_LE(std::abs(g - c), tol * std::max(1.0, std::abs(c)))
            << "component " << i + 1 << " term " << testing::PrintToString(e) << " got " << g << " want " << c;
      }
    }
  }

};

// --- evaluation trees -------------------------------------------------------------

TEST_F(CDaMaps, TreeOfOnePlusTwoIX1X2) {
  init(2, 2);
  const std::vector<int> b = cvectors(1), t = cvectors(1);
  cput(b, {cpoly{{{0, 0}, 1.0}, {{1, 1}, 2.0 * I}}});
  const int before = clive();
  cdb::c_mtree(b, 1, t, 1);
  EXPECT_EQ(clive(), before);
  EXPECT_TRUE(cdb::c_stable_da);
  // Terms 1, x1 (order 1 by x1), x1 x2 (order 2 by x2).
  ASSERT_EQ(cda::c_idall[ux(t[0])], 3);
  const int p = cda::c_idapo[ux(t[0])];
  const int want_code[] = {0, 1, 2};
  const cplx want_coef[] = {1.0, 0.0, 2.0 * I};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(cda::c_i_1[p + k], want_code[k]) << k;
    EXPECT_EQ(cda::c_i_2[p + k], want_code[k]) << k;
    EXPECT_EQ(cda::c_cc[p + k], want_coef[k]) << k;
  }
  // 1 + 2i (3i)(5) = -29.
  cplx y{};
  cdb::ppush1(t[0], std::vector<cplx>{3.0 * I, 5.0}, y);
  EXPECT_EQ(y, cplx(-29.0, 0.0));
  // A shorter point after it: the missing x2 reads 0, not the 5 of the last call.
  cdb::ppush1(t[0], std::vector<cplx>{3.0 * I}, y);
  EXPECT_EQ(y, cplx(1.0, 0.0));
  int n = 0;
  cdb::ppushgetn(t, 1, n);
  EXPECT_EQ(n, 3);
}

TEST_F(CDaMaps, PushEqualsDirectEvaluationAtComplexPoints) {
  for (const auto& [no, nv] : {std::pair{4, 3}, std::pair{6, 5}, std::pair{1, 3}}) {
    SCOPED_TRACE(testing::Message() << no << " " << nv);
    init(no, nv);
    std::mt19937 gen(static_cast<unsigned>(11 * no + nv));
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    cmap m(ux(nv));
    for (auto& p : m)
      for (int k = 0; k < 12; ++k) p[random_exps(gen, 0)] = cplx{val(gen), val(gen)};
    const std::vector<int> b = cvectors(nv), t = cvectors(nv);
    cput(b, m);
    const int before = clive();
    cdb::c_mtree(b, nv, t, nv);
    EXPECT_EQ(clive(), before);
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<cplx> x(ux(nv));
      for (cplx& xi : x) xi = {val(gen), val(gen)};
      std::vector<cplx> y(ux(nv));
      cdb::ppush(t, nv, x, y);
      for (int i = 0; i < nv; ++i) {
        EXPECT_LE(std::abs(y[ux(i)] - evaluate(m[ux(i)], x)), 1e-13) << i;
        cplx y1{};
        cdb::ppush1(t[ux(i)], x, y1);
        EXPECT_EQ(y1, y[ux(i)]);
      }
    }
    EXPECT_TRUE(cdb::c_stable_da);
  }
}

TEST_F(CDaMaps, StoreExportsATreeOfSevenTerms) {
  // Monomials 1, x1, x2, x3, x1 x2, x2 x3, x3^2: every father present.
  init(2, 3);
  const std::vector<exps> mons = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 0}, {0, 1, 1}, {0, 0, 2}};
  cmap m(3);
  for (int i = 0; i < 3; ++i)
    for (std::size_t k = 0; k < mons.size(); ++k) m[ux(i)][mons[k]] = cplx(i + 1.0, static_cast<double>(k) - 3.0);
  const std::vector<int> b = cvectors(3), t = cvectors(3);
  cput(b, m);
  cdb::c_mtree(b, 3, t, 3);
  int n = 0;
  cdb::ppushgetn(t, 3, n);
  ASSERT_EQ(n, 21);
  std::vector<cplx> coef(22, -1.0);
  std::vector<int> ord(22, -1), var(22, -1);
  cdb::ppushstore(t, 3, coef, ord, var);
  EXPECT_EQ(ord[21], -1);
  // Replaying the entries rebuilds each component: the monomial of an entry
  // is the latest monomial one order lower times its variable.
  cmap rebuilt(3);
  std::vector<exps> latest(3, exps(3, 0));
  for (int k = 0; k < 7; ++k) {
    const std::size_t first = ux(3 * k);
    for (int i = 0; i < 3; ++i) {
      EXPECT_EQ(ord[first + ux(i)], ord[first]);
      EXPECT_EQ(var[first + ux(i)], var[first]);
    }
    int l = 0;
    if (k == 0) {
      EXPECT_EQ(ord[first], 0);
      EXPECT_EQ(var[first], 0);
    } else {
      l = ord[first];
      ASSERT_TRUE(l == 1 || l == 2);
      ASSERT_TRUE(var[first] >= 1 && var[first] <= 3);
      latest[ux(l)] = latest[ux(l - 1)];
      ++latest[ux(l)][ux(var[first] - 1)];
    }
    for (int i = 0; i < 3; ++i) rebuilt[ux(i)][latest[ux(l)]] = coef[first + ux(i)];
  }
  EXPECT_EQ(rebuilt, m);
}

TEST_F(CDaMaps, ConstantTreesPrintAndApertureReport) {
  init(3, 2);
  const std::vector<int> b = cvectors(2), t = cvectors(2);
  cput(b, {cpoly{{{0, 0}, cplx(4.0, -1.0)}}, cpoly{{{0, 0}, -1.5}}});
  cdb::c_mtree(b, 2, t, 2);
  EXPECT_EQ(cda::c_idall[ux(t[0])], 1);
  std::vector<cplx> y(2);
  cdb::ppush(t, 2, std::vector<cplx>{7.0, I}, y);
  EXPECT_EQ(y, (std::vector<cplx>{cplx(4.0, -1.0), -1.5}));

  // Records numbered from jc + 1; the header repeats the first number.
  cput(b, {cpoly{{{0, 0}, 1.0}, {{1, 0}, 2.0 * I}}, cpoly{{{1, 0}, cplx(3.0, 0.5)}}});
  cdb::c_mtree(b, 2, t, 2);
  int jc = 10;
  testing::internal::CaptureStdout();
  cdb::ppushprint(t, 2, 6, jc, "tree");
  const auto lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(jc, 14);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(fields(lines[0]), (std::vector<std::string>{"0", "0", "11", "0", "tree"}));
  const int want[][3] = {{11, 0, 0}, {12, 0, 0}, {13, 1, 1}, {14, 1, 1}};
  const cplx coef[] = {1.0, 0.0, 2.0 * I, cplx(3.0, 0.5)};
  for (int r = 0; r < 4; ++r) {
    const auto f = fields(lines[ux(r + 1)]);
    ASSERT_EQ(f.size(), 4u) << lines[ux(r + 1)];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::stoi(f[ux(k)]), want[r][k]) << r;
    // A complex value as (re,im).
    const std::string& z = f[3];
    ASSERT_TRUE(z.front() == '(' && z.back() == ')' && z.find(',') != std::string::npos) << z;
    const cplx got(std::stod(z.substr(1, z.find(',') - 1)), std::stod(z.substr(z.find(',') + 1)));
    EXPECT_EQ(got, coef[r]) << r;
  }

  // A result beyond the aperture (by modulus) in check mode is returned and
  // reported, and the engine refuses work afterwards.
  pc::da_absolute_aperture = 5.0;
  cplx y1{};
  testing::internal::CaptureStdout();
  cdb::ppush1(t[0], std::vector<cplx>{2.0, 0.0}, y1);  // 1 + 4i: modulus below 5
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(cdb::c_stable_da);
  testing::internal::CaptureStdout();
  cdb::ppush1(t[0], std::vector<cplx>{3.0, 0.0}, y1);  // 1 + 6i
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(y1, cplx(1.0, 6.0));
  EXPECT_NE(out.find("unstable in ppush1 "), std::string::npos);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_TRUE(pc::stable_da);
  cdb::ppush1(t[0], std::vector<cplx>{1.0, 0.0}, y1);
  EXPECT_EQ(y1, cplx(1.0, 6.0));
  // One record per result beyond it.
  cdb::c_stable_da = true;
  testing::internal::CaptureStdout();
  cdb::ppush(t, 2, std::vector<cplx>{3.0, 0.0}, y);
  const auto report = da_test::lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(y, (std::vector<cplx>{cplx(1.0, 6.0), cplx(9.0, 1.5)}));
  EXPECT_EQ(report.size(), 2u);
  // Outside check mode nothing is reported.
  cdb::c_stable_da = true;
  pc::check_da = false;
  testing::internal::CaptureStdout();
  cdb::ppush(t, 2, std::vector<cplx>{3.0, 0.0}, y);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(cdb::c_stable_da);
}

// --- twin checks --------------------------------------------------------------------

// Real data in the complex engine gives the real engine's trees and
// compositions to the bit (products of numbers with zero imaginary parts are
// exact), and its inverses to rounding (the complex dense inverse divides in
// extended precision).
TEST_F(CDaMaps, RealDataGivesTheRealEnginesMaps) {
  init(5, 4);
  std::mt19937 gen(17);
  std::uniform_real_distribution<double> val(-0.3, 0.3);
  std::vector<poly> a(4), b(4);
  for (int i = 0; i < 4; ++i) {
    a[ux(i)][unit(i + 1)] = 1.0;
    b[ux(i)][unit(i + 1)] = 1.0;
    for (int k = 0; k < 12; ++k) {
      a[ux(i)][random_exps(gen, 1)] += val(gen);
      b[ux(i)][random_exps(gen, 0)] += val(gen);
    }
  }
  const auto to_c = [](const std::vector<poly>& m) {
    cmap c;
    for (const poly& p : m) {
      cpoly q;
      for (const auto& [e, v] : p) q[e] = v;
      c.push_back(q);
    }
    return c;
  };
  const auto real_get = [&](const std::vector<int>& m) {
    std::vector<poly> r;
    for (int h : m) r.push_back(read(h));
    return to_c(r);
  };
  const std::vector<int> ra = rvectors(4), rb = rvectors(4), rr = rvectors(4), rt = rvectors(4);
  const std::vector<int> ca = cvectors(4), cb = cvectors(4), cr = cvectors(4), ct = cvectors(4);
  for (int i = 0; i < 4; ++i) {
    write(ra[ux(i)], a[ux(i)]);
    write(rb[ux(i)], b[ux(i)]);
  }
  cput(ca, to_c(a));
  cput(cb, to_c(b));
  const int before = clive();

  db::mtree(rb, 4, rt, 4);
  cdb::c_mtree(cb, 4, ct, 4);
  ASSERT_EQ(cda::c_idall[ux(ct[0])], da::idall[ux(rt[0])]);
  for (int i = 0; i < 4; ++i)
    for (int k = 0; k < da::idall[ux(rt[0])]; ++k) {
      const int pr = da::idapo[ux(rt[ux(i)])] + k, pcx = cda::c_idapo[ux(ct[ux(i)])] + k;
      ASSERT_EQ(cda::c_i_1[pcx], da::i_1[pr]);
      ASSERT_EQ(cda::c_i_2[pcx], da::i_2[pr]);
      ASSERT_EQ(cda::c_cc[pcx], da::cc[pr]);
    }
  const std::vector<double> x = {0.3, -0.7, 0.2, 0.9};
  std::vector<double> yr(4);
  std::vector<cplx> yc(4);
  db::ppush(rt, 4, x, yr);
  cdb::ppush(ct, 4, std::vector<cplx>(x.begin(), x.end()), yc);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(yc[ux(i)], yr[ux(i)]) << i;

  db::dacct(rb, 4, ra, 4, rr, 4);
  cdb::c_dacct(cb, 4, ca, 4, cr, 4);
  EXPECT_EQ(cget(cr), real_get(rr));

  db::dainv(ra, 4, rr, 4);
  cdb::c_dainv(ca, 4, cr, 4);
  expect_close(cget(cr), real_get(rr), 1e-14);

  db::dapin(ra, 4, rr, 4, std::vector{1, 0, 0, 1});
  cdb::dapin(ca, 4, cr, 4, std::vector{1, 0, 0, 1});
  expect_close(cget(cr), real_get(rr), 1e-14);
  EXPECT_EQ(clive(), before);
  EXPECT_TRUE(cdb::c_stable_da);
}

// --- composition ----------------------------------------------------------------

TEST_F(CDaMaps, CompositionAgreesWithSubstitution) {
  init(5, 4);
  std::mt19937 gen(5);
  const std::vector<int> va = cvectors(4), vb = cvectors(4), vc = cvectors(4);
  const std::vector<int> ab = cvectors(4), ab_c = cvectors(4), bc = cvectors(4), a_bc = cvectors(4);
  const int before = clive();
  for (int trial = 0; trial < 2; ++trial) {
    const cmap a = gaussian_map(gen, 8, 0), b = gaussian_map(gen, 8, 1), c = gaussian_map(gen, 8, 1);
    cput(va, a);
    cput(vb, b);
    cput(vc, c);
    cdb::c_dacct(va, 4, vb, 4, ab, 4);
    cmap want(4);
    for (int i = 0; i < 4; ++i) want[ux(i)] = substitute(a[ux(i)], b, 5, 4);
    EXPECT_EQ(cget(ab), want);
    // Associativity, exact on Gaussian integers.
    cdb::c_dacct(ab, 4, vc, 4, ab_c, 4);
    cdb::c_dacct(vb, 4, vc, 4, bc, 4);
    cdb::c_dacct(va, 4, bc, 4, a_bc, 4);
    EXPECT_EQ(cget(ab_c), cget(a_bc));
  }
  // Only constants outside: the constants, whatever the inner map.
  cput(va, {cpoly{{exps(4, 0), cplx(2.5, -1.0)}}, cpoly{}, cpoly{}, cpoly{}});
  cdb::c_dacct(va, 4, vb, 4, ab, 4);
  EXPECT_EQ(cget(ab), (cmap{cpoly{{exps(4, 0), cplx(2.5, -1.0)}}, cpoly{}, cpoly{}, cpoly{}}));
  // A tree coefficient of modulus equal to eps is skipped, one above it is not.
  // (3/16, 4/16) has modulus 5/16 exactly.
  double e = 0.3125;
  cdb::c_daeps(e);
  cput(va, {cpoly{{unit(1), cplx(0.1875, 0.25)}, {unit(2), cplx(0.1875, 0.3125)}}, cpoly{}, cpoly{}, cpoly{}});
  cput(vb, identity());
  cdb::c_dacct(va, 4, vb, 4, ab, 4);
  EXPECT_EQ(cget(ab), (cmap{cpoly{{unit(2), cplx(0.1875, 0.3125)}}, cpoly{}, cpoly{}, cpoly{}}));
  EXPECT_EQ(clive(), before);
  EXPECT_TRUE(cdb::c_stable_da);
}

TEST_F(CDaMaps, SharedResultVectorsEqualTheFreshResult) {
  init(4, 3);
  std::mt19937 gen(9);
  const cmap a = gaussian_map(gen, 6, 0);
  const cmap b = gaussian_map(gen, 6, 1);
  const std::vector<int> va = cvectors(3), vb = cvectors(3), fresh_r = cvectors(3);
  cput(va, a);
  cput(vb, b);
  cdb::c_dacct(va, 3, vb, 3, fresh_r, 3);
  const cmap want = cget(fresh_r);
  const int before = clive();
  struct row {
    const char* name;
    bool outer;
    std::vector<int> shared;
  };
  const row rows[] = {{"outer first", true, {0}},  {"outer later", true, {2}},  {"outer all", true, {0, 1, 2}},
                      {"inner first", false, {0}}, {"inner later", false, {1}}, {"inner all", false, {0, 1, 2}}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    cput(va, a);
    cput(vb, b);
    std::vector<int> result = cvectors(3);
    std::vector<int> own = result;
    for (int k : r.shared) result[ux(k)] = (r.outer ? va : vb)[ux(k)];
    const int top = clive();
    cdb::c_dacct(va, 3, vb, 3, result, 3);
    EXPECT_EQ(cget(result), want);
    EXPECT_EQ(clive(), top);
    for (int& h : own) cdb::c_dadal1(h);
  }
  EXPECT_EQ(clive(), before);
  EXPECT_TRUE(cdb::c_stable_da);
}

// --- inversion ----------------------------------------------------------------------

TEST_F(CDaMaps, ComplexMapTimesItsInverseIsTheIdentity) {
  init(5, 4);
  std::mt19937 gen(21);
  const std::vector<int> m = cvectors(4), inv = cvectors(4), right = cvectors(4), part = cvectors(4);
  const int before = clive();
  for (int trial = 0; trial < 3; ++trial) {
    SCOPED_TRACE(trial);
    cmap a = complex_map(gen, 12);
    // A constant part is ignored and put back.
    a[1][exps(4, 0)] = cplx(0.75, -0.5);
    cput(m, a);
    cdb::c_dainv(m, 4, inv, 4);
    ASSERT_TRUE(cdb::c_stable_da);
    EXPECT_EQ(cget(m), a);
    const cmap b = cget(inv);
    for (const cpoly& p : b) EXPECT_FALSE(p.contains(exps(4, 0)));
    a[1].erase(exps(4, 0));
    // M o M^-1, substituted by the test itself.
    cmap left(4);
    for (int i = 0; i < 4; ++i) left[ux(i)] = substitute(a[ux(i)], b, 5, 4);
    expect_close(left, identity(), 1e-12);
    cput(m, a);
    cdb::c_dacct(inv, 4, m, 4, right, 4);
    expect_close(cget(right), identity(), 1e-12);
    // Partial inversion: every flag set gives the inverse, none gives M.
    cdb::dapin(m, 4, part, 4, std::vector{1, 1, 1, 1});
    expect_close(cget(part), b, 1e-14);
    cdb::dapin(m, 4, part, 4, std::vector{0, 0, 0, 0});
    expect_close(cget(part), a, 1e-15);
    EXPECT_EQ(cget(m), a);
  }
  EXPECT_EQ(clive(), before);
}

TEST_F(CDaMaps, InversionEdgeCases) {
  init(4, 2);
  const std::vector<int> m = cvectors(2), inv = cvectors(2);
  // The identity inverts to itself.
  cput(m, identity());
  cdb::c_dainv(m, 2, inv, 2);
  EXPECT_EQ(cget(inv), identity());
  // (i x1 + x2^2, x2) + constants: inverse (-i x1 + i x2^2, x2).
  const cmap a = {cpoly{{{0, 0}, 3.0}, {{1, 0}, I}, {{0, 2}, 1.0}}, cpoly{{{0, 0}, I}, {{0, 1}, 1.0}}};
  const cmap a_inv = {cpoly{{{1, 0}, -I}, {{0, 2}, I}}, cpoly{{{0, 1}, 1.0}}};
  cput(m, a);
  cdb::c_dainv(m, 2, inv, 2);
  EXPECT_EQ(cget(inv), a_inv);
  EXPECT_EQ(cget(m), a);
  // Cut order 1: the inverse of the linear part only.
  cdb::c_danot(1);
  cdb::c_dainv(m, 2, inv, 2);
  cdb::c_danot(4);
  EXPECT_EQ(cget(inv), (cmap{cpoly{{{1, 0}, -I}}, cpoly{{{0, 1}, 1.0}}}));
  // A result that is the input, wholly or in a later vector only: the same
  // result, built in temporaries; the input's constant parts stay cleared.
  const int before = clive();
  for (int shared : {0, 1}) {
    SCOPED_TRACE(shared);
    cput(m, a);
    std::vector<int> r = cvectors(2);
    const std::vector<int> own = r;
    r[ux(shared)] = m[ux(shared)];
    if (shared == 0) r = m;
    cdb::c_dainv(m, 2, r, 2);
    EXPECT_EQ(cget(r), a_inv);
    if (shared == 1) {
      EXPECT_FALSE(cread(m[0]).contains({0, 0}));
    }
    for (int h : own) cdb::c_dadal1(h);
  }
  EXPECT_EQ(clive(), before);
  EXPECT_TRUE(cdb::c_stable_da);
}

TEST_F(CDaMaps, PartialInverseExchangesTheSelectedComponents) {
  init(5, 4);
  std::mt19937 gen(33);
  const cmap a = complex_map(gen, 10);
  const std::vector<int> jx = {1, 0, 1, 0};
  // P o Q = R with Q = (a1, x2, a3, x4) and R = (x1, a2, x3, a4).
  cmap q = identity(), r = identity();
  for (int i = 0; i < 4; ++i) (jx[ux(i)] ? q : r)[ux(i)] = a[ux(i)];
  const std::vector<int> m = cvectors(4), p = cvectors(4);
  cput(m, a);
  const int before = clive();
  cdb::dapin(m, 4, p, 4, jx);
  EXPECT_EQ(clive(), before);
  EXPECT_EQ(cget(m), a);
  const cmap pm = cget(p);
  cmap pq(4);
  for (int i = 0; i < 4; ++i) pq[ux(i)] = substitute(pm[ux(i)], q, 5, 4);
  expect_close(pq, r, 1e-12);
}

// --- failures -----------------------------------------------------------------------

TEST_F(CDaMaps, SingularLinearPartReportsInBothModes) {
  init(3, 2);
  da_test::feed_zeros();
  const std::vector<int> m = cvectors(2), inv = cvectors(2);
  // Second row of the linear part zero.
  const cmap a = {cpoly{{{1, 0}, I}, {{0, 2}, 1.0}}, cpoly{{{2, 0}, 1.0}}};
  const int before = clive();
  const int top = cda::c_nst0;

  cput(m, a);
  cput(inv, identity());
  testing::internal::CaptureStdout();
  cdb::c_dainv(m, 2, inv, 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pc::messagelost, "ERROR IN ROUTINE DAINV, ier=132 in matinv");
  EXPECT_NE(out.find("ERROR IN ROUTINE DAINV, ier=132 in matinv"), std::string::npos);
  EXPECT_EQ(out.find("big problem in complex dadeb"), std::string::npos);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_FALSE(cdb::c_check_stable);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_EQ(clive(), before);
  EXPECT_EQ(cda::c_nst0, top);

  cdb::c_stable_da = cdb::c_check_stable = true;
  pc::check_da = false;
  cput(m, a);
  testing::internal::CaptureStdout();
  cdb::c_dainv(m, 2, inv, 2);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN ROUTINE DAINV"), std::string::npos);
  EXPECT_NE(out.find("big problem in complex dadeb"), std::string::npos);
  EXPECT_FALSE(cdb::c_stable_da);
  EXPECT_TRUE(cdb::c_check_stable);
  EXPECT_EQ(clive(), before);
  EXPECT_EQ(cda::c_nst0, top);

  // Two proportional rows: the inverse found fails its check.
  const cmap b = {cpoly{{{1, 0}, 1.0}, {{0, 1}, I}}, cpoly{{{1, 0}, I}, {{0, 1}, -1.0}}};
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    cdb::c_stable_da = cdb::c_check_stable = true;
    pc::check_da = check;
    cput(m, b);
    pc::messagelost.clear();
    testing::internal::CaptureStdout();
    cdb::c_dainv(m, 2, inv, 2);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(" abs(prod) > 100.0_dp*epsmac in dainvt"), std::string::npos);
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_TRUE(cdb::c_check_stable);
    if (check) {
      EXPECT_EQ(pc::messagelost.rfind("ERROR IN ROUTINE DAINV, abs(prod).gt.100.0_dp*epsmac", 0), 0u) << pc::messagelost;
    } else {
      const auto at = out.find("ERROR IN DAINV, INVERSION DID NOT WORK,I,J,PROD = ");
      ASSERT_NE(at, std::string::npos);
      // i, j, both parts of prod, epsmac and the complex engine's eps.
      const auto f = fields(out.substr(at + 50, out.find('\n', at) - at - 50));
      ASSERT_EQ(f.size(), 6u) << out;
      EXPECT_EQ(std::stod(f[4]), 1e-7);
      EXPECT_EQ(std::stod(f[5]), 1e-38);
      EXPECT_NE(out.find("big problem in complex dadeb"), std::string::npos);
    }
    EXPECT_EQ(clive(), before);
    EXPECT_EQ(cda::c_nst0, top);
  }
}

TEST_F(CDaMaps, SizeErrorsAndStoppedEngineLeaveTheResults) {
  init(3, 2);
  da_test::feed_zeros();
  const std::vector<int> a = cvectors(2), b = cvectors(2), r = cvectors(2);
  cput(a, {cpoly{{{1, 0}, I}}, cpoly{{{0, 1}, 1.0}}});
  cput(b, {cpoly{{{1, 1}, 1.0}}, cpoly{{{0, 1}, I}}});
  cput(r, {cpoly{{{0, 0}, 9.0}}, cpoly{{{0, 0}, 8.0 * I}}});
  const cmap kept_a = cget(a), kept_b = cget(b), kept_r = cget(r);
  const int before = clive();
  const int top = cda::c_nst0;
  // The inversion sets its result to zero before it tests the sizes.
  const cmap zeroed = {cpoly{}, kept_r[1]};
  struct row {
    const char* text;
    std::function<void()> call;
    const cmap& result;
  };
  const std::vector<row> rows = {
      {"ERROR IN DACCT, IA .NE. IB", [&] { cdb::c_dacct(a, 2, b, 2, r, 1); }, kept_r},
      {"ERROR IN DACCT, IC.NE.INVB", [&] { cdb::c_dacct(a, 2, b, 1, r, 2); }, kept_r},
      {"ERROR IN MTREE, IB .NE. IC", [&] { cdb::c_mtree(a, 2, r, 1); }, kept_r},
      {"ERROR IN DACCT, MAP SIZE OUT OF RANGE", [&] { cdb::c_dacct(a, 2, b, 2, r, 3); }, kept_r},
      {"ERROR IN DAINV, IA .NE. IB", [&] { cdb::c_dainv(a, 2, r, 1); }, zeroed},
  };
  for (const row& w : rows) {
    SCOPED_TRACE(w.text);
    cdb::c_stable_da = true;
    cput(r, kept_r);
    testing::internal::CaptureStdout();
    w.call();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find(w.text), std::string::npos) << out;
    EXPECT_NE(out.find("big problem in complex dadeb "), std::string::npos);
    EXPECT_FALSE(cdb::c_stable_da);
    EXPECT_TRUE(pc::stable_da);
    EXPECT_EQ(cget(r), w.result);
    EXPECT_EQ(cget(a), kept_a);
    EXPECT_EQ(clive(), before);
    EXPECT_EQ(cda::c_nst0, top);
  }

  // A stopped engine does nothing, with the watch note only.
  cdb::c_stable_da = true;
  cput(r, kept_r);
  cdb::c_stable_da = false;
  cdb::c_watch_user = true;
  std::vector<cplx> y = {-1.0, -1.0};
  int jc = 3;
  testing::internal::CaptureStdout();
  cdb::c_mtree(a, 2, r, 2);
  cdb::c_dacct(a, 2, b, 2, r, 2);
  cdb::c_dacct(a, 2, b, 2, a, 2);
  cdb::c_dainv(a, 2, r, 2);
  cdb::dapin(a, 2, r, 2, std::vector{1, 0});
  cdb::ppush(r, 2, std::vector<cplx>{1.0, 1.0}, y);
  cdb::ppush1(r[0], std::vector<cplx>{1.0, 1.0}, y[0]);
  cdb::ppushprint(r, 2, 6, jc, "stopped");
  const auto notes = da_test::lines_of(testing::internal::GetCapturedStdout());
  for (const auto& l : notes) EXPECT_NE(l.find("big problem in dabnew"), std::string::npos) << l;
  EXPECT_FALSE(notes.empty());
  EXPECT_EQ(jc, 3);
  EXPECT_EQ(y, (std::vector<cplx>{-1.0, -1.0}));
  EXPECT_EQ(cget(a), kept_a);
  EXPECT_EQ(cget(b), kept_b);
  EXPECT_EQ(cget(r), kept_r);
  EXPECT_EQ(clive(), before);
}

}  // namespace
