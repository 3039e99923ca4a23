#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "test_da_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/da_arrays.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/da/dabnew_maps.hpp"

namespace da = vok::da_arrays;
namespace db = vok::dabnew;
namespace pc = vok::precision_constants;

namespace {

using da_test::exps;
using da_test::poly;
using da_test::ux;
using map_t = std::vector<poly>;

int order(const exps& e) {
  int o = 0;
  for (int k : e) o += k;
  return o;
}

// Truncated product formed term by term.
poly mul(const poly& a, const poly& b, int no) {
  poly r;
  for (const auto& [ea, ca] : a)
    for (const auto& [eb, cb] : b) {
      exps e = ea;
      for (std::size_t v = 0; v < e.size(); ++v) e[v] += eb[v];
      if (order(e) <= no) r[e] += ca * cb;
    }
  std::erase_if(r, [](const auto& t) { return t.second == 0.0; });
  return r;
}

// outer with x_v replaced by inner[v-1], by powers.
poly substitute(const poly& outer, const map_t& inner, int no, int nv) {
  poly r;
  for (const auto& [e, c] : outer) {
    poly term{{exps(ux(nv), 0), c}};
    for (int v = 0; v < nv; ++v)
      for (int k = 0; k < e[ux(v)]; ++k) term = mul(term, inner[ux(v)], no);
    for (const auto& [te, tc] : term) r[te] += tc;
  }
  std::erase_if(r, [](const auto& t) { return t.second == 0.0; });
  return r;
}

double evaluate(const poly& p, const std::vector<double>& x) {
  double sum = 0;
  for (const auto& [e, c] : p) {
    double m = c;
    for (std::size_t v = 0; v < e.size(); ++v) m *= std::pow(x[v], e[v]);
    sum += m;
  }
  return sum;
}

class DaMaps : public da_test::Engine {
protected:
  void SetUp() override {
    da_test::Engine::SetUp();
    saved_check_da_ = pc::check_da;
    saved_check_stable_ = pc::check_stable;
    saved_aperture_ = pc::da_absolute_aperture;
    pc::check_da = true;
    pc::check_stable = true;
  }
  void TearDown() override {
    pc::check_da = saved_check_da_;
    pc::check_stable = saved_check_stable_;
    pc::da_absolute_aperture = saved_aperture_;
    pc::stable_da = true;
    da_test::Engine::TearDown();
  }
  std::vector<int> vectors(int n) {
    std::vector<int> m(ux(n));
    for (int& h : m) h = fresh("map       ");
    return m;
  }
  void put(const std::vector<int>& m, const map_t& p) {
    for (std::size_t i = 0; i < m.size(); ++i) write(m[i], p[i]);
  }
  map_t get(const std::vector<int>& m) const {
    map_t r;
    for (int h : m) r.push_back(read(h));
    return r;
  }
  static int live() {
    int n = 0;
    db::count_da(n);
    return n;
  }
  exps unit(int v) const {
    exps e(ux(nv_), 0);
    if (v > 0) e[ux(v - 1)] = 1;
    return e;
  }
  map_t identity() const {
    map_t id;
    for (int v = 1; v <= nv_; ++v) id.push_back(poly{{unit(v), 1.0}});
    return id;
  }
  // Random exponents of order 1..no (0 too when with_constant).
  exps random_exps(std::mt19937& gen, bool with_constant) const {
    std::uniform_int_distribution<int> var(0, nv_ - 1);
    std::uniform_int_distribution<int> ord(with_constant ? 0 : 1, no_);
    exps e(ux(nv_), 0);
    for (int o = ord(gen); o > 0; --o) ++e[ux(var(gen))];
    return e;
  }
  // A map with small-integer coefficients and a unit upper triangular linear
  // part; its inverse has integer coefficients too.
  map_t integer_map(std::mt19937& gen, int terms, bool with_constant) const {
    std::uniform_int_distribution<int> val(-2, 2);
    map_t m = identity();
    for (int i = 0; i < nv_; ++i) {
      for (int j = i + 1; j < nv_; ++j) m[ux(i)][unit(j + 1)] = val(gen);
      for (int k = 0; k < terms; ++k) {
        const exps e = random_exps(gen, with_constant);
        if (order(e) >= 2 || order(e) == 0) m[ux(i)][e] = val(gen);
      }
      std::erase_if(m[ux(i)], [](const auto& t) { return t.second == 0.0; });
    }
    return m;
  }
  // Identity plus small real terms of every order 1..no.
  map_t real_map(std::mt19937& gen, int terms) const {
    std::uniform_real_distribution<double> val(-0.3, 0.3);
    map_t m = identity();
    for (int i = 0; i < nv_; ++i)
      for (int k = 0; k < terms; ++k) m[ux(i)][random_exps(gen, false)] += val(gen);
    return m;
  }
  static void expect_close(const map_t& got, const map_t& want, double tol) {
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      poly all = want[i];
      for (const auto& [e, c] : got[i]) all[e];
      for (const auto& [e, c] : all) {
        const double g = got[i].contains(e) ? got[i].at(e) : 0.0;
        EXPECT_NEAR(g, c, tol) << "component " << i + 1 << " term " << testing::PrintToString(e);
      }
    }
  }

  bool saved_check_da_ = true;
  bool saved_check_stable_ = true;
  double saved_aperture_ = 0;
};

// --- evaluation trees ---------------------------------------------------------

TEST_F(DaMaps, TreeOfOnePlusTwoX1X2) {
  init(2, 2);
  const int b = fresh();
  const int t = fresh();
  write(b, poly{{{0, 0}, 1.0}, {{1, 1}, 2.0}});
  const int before = live();
  db::mtree(std::vector{b}, 1, std::vector{t}, 1);
  EXPECT_EQ(live(), before);
  EXPECT_TRUE(pc::stable_da);
  // Terms 1, x1 (order 1 by x1), x1 x2 (order 2 by x2).
  ASSERT_EQ(da::idall[ux(t)], 3);
  const int p = da::idapo[ux(t)];
  const int want_order[] = {0, 1, 2};
  const int want_var[] = {0, 1, 2};
  const double want_coef[] = {1.0, 0.0, 2.0};
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(da::i_1[p + k], want_order[k]) << k;
    EXPECT_EQ(da::i_2[p + k], want_var[k]) << k;
    EXPECT_EQ(da::cc[p + k], want_coef[k]) << k;
  }
  double y = 0;
  db::ppush1(t, std::vector{3.0, 5.0}, y);
  EXPECT_EQ(y, 31.0);
  int n = 0;
  db::ppushgetn(std::vector{t}, 1, n);
  EXPECT_EQ(n, 3);
}

TEST_F(DaMaps, PushEqualsDirectEvaluationAtRandomPoints) {
  for (const auto& [no, nv] : {std::pair{4, 3}, std::pair{6, 6}, std::pair{1, 3}}) {
    SCOPED_TRACE(testing::Message() << no << " " << nv);
    init(no, nv);
    std::mt19937 gen(static_cast<unsigned>(7 * no + nv));
    std::uniform_real_distribution<double> val(-1.0, 1.0);
    map_t m(ux(nv));
    for (auto& p : m)
      for (int k = 0; k < 12; ++k) p[random_exps(gen, true)] = val(gen);
    const std::vector<int> b = vectors(nv);
    const std::vector<int> t = vectors(nv);
    put(b, m);
    const int before = live();
    db::mtree(b, nv, t, nv);
    EXPECT_EQ(live(), before);
    for (int trial = 0; trial < 5; ++trial) {
      std::vector<double> x(ux(nv));
      for (double& xi : x) xi = val(gen);
      std::vector<double> y(ux(nv));
      db::ppush(t, nv, x, y);
      for (int i = 0; i < nv; ++i) {
        EXPECT_NEAR(y[ux(i)], evaluate(m[ux(i)], x), 1e-13) << i;
        double y1 = 0;
        db::ppush1(t[ux(i)], x, y1);
        EXPECT_EQ(y1, y[ux(i)]);
      }
    }
    int n = 0;
    db::ppushgetn(t, nv, n);
    EXPECT_EQ(n, da::idall[ux(t[0])] * nv);
    EXPECT_TRUE(pc::stable_da);
  }
}

TEST_F(DaMaps, StoreExportsEveryTermOfEveryComponent) {
  // Six full second-order series in six variables: 28 terms.
  init(2, 6);
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> val(0.5, 1.5);
  map_t m(6);
  for (auto& p : m)
    for (int k = 1; k <= da::nmmax; ++k) {
      std::vector<int> e(6);
      db::dancd(da::ie1[ux(k)], da::ie2[ux(k)], e);
      p[e] = val(gen);
    }
  const std::vector<int> b = vectors(6);
  const std::vector<int> t = vectors(6);
  put(b, m);
  db::mtree(b, 6, t, 6);
  int n = 0;
  db::ppushgetn(t, 6, n);
  ASSERT_EQ(n, 168);
  std::vector<double> coef(168, -1.0);
  std::vector<int> ord(168, -1), var(168, -1);
  db::ppushstore(t, 6, coef, ord, var);
  // Replaying the entries rebuilds each component: monomial of an entry =
  // latest monomial one order lower times its variable.
  map_t rebuilt(6);
  std::vector<exps> latest(3, exps(6, 0));
  for (int k = 0; k < 28; ++k) {
    for (int i = 0; i < 6; ++i) {
      const std::size_t e = ux(k * 6 + i);
      if (k == 0) {
        EXPECT_EQ(ord[e], 0);
        EXPECT_EQ(var[e], 0);
      } else {
        ASSERT_GE(ord[e], 1);
        ASSERT_LE(ord[e], 2);
        EXPECT_EQ(ord[e], ord[ux(k * 6)]);
        EXPECT_EQ(var[e], var[ux(k * 6)]);
      }
    }
    if (k > 0) {
      const int l = ord[ux(k * 6)];
      latest[ux(l)] = latest[ux(l - 1)];
      ++latest[ux(l)][ux(var[ux(k * 6)] - 1)];
    }
    for (int i = 0; i < 6; ++i) rebuilt[ux(i)][latest[ux(k == 0 ? 0 : ord[ux(k * 6)])]] = coef[ux(k * 6 + i)];
  }
  EXPECT_EQ(rebuilt, m);
}

TEST_F(DaMaps, ConstantTreesPrintAndApertureReport) {
  init(3, 2);
  const std::vector<int> b = vectors(2);
  const std::vector<int> t = vectors(2);
  put(b, {poly{{{0, 0}, 4.0}}, poly{{{0, 0}, -1.5}}});
  db::mtree(b, 2, t, 2);
  EXPECT_EQ(da::idall[ux(t[0])], 1);
  std::vector<double> y(2);
  db::ppush(t, 2, std::vector{7.0, 8.0}, y);
  EXPECT_EQ(y, (std::vector{4.0, -1.5}));

  // Records numbered from jc + 1; the header repeats the first number.
  put(b, {poly{{{0, 0}, 1.0}, {{1, 0}, 2.0}}, poly{{{1, 0}, 3.0}}});
  db::mtree(b, 2, t, 2);
  int jc = 10;
  testing::internal::CaptureStdout();
  db::ppushprint(t, 2, 6, jc, "tree");
  const auto lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  EXPECT_EQ(jc, 14);
  ASSERT_EQ(lines.size(), 5u);
  const auto fields = [](const std::string& l) {
    std::istringstream in(l);
    std::vector<std::string> f;
    for (std::string w; in >> w;) f.push_back(w);
    return f;
  };
  EXPECT_EQ(fields(lines[0]), (std::vector<std::string>{"0", "0", "11", "0", "tree"}));
  const int want[][3] = {{11, 0, 0}, {12, 0, 0}, {13, 1, 1}, {14, 1, 1}};
  const double coef[] = {1.0, 0.0, 2.0, 3.0};
  for (int r = 0; r < 4; ++r) {
    const auto f = fields(lines[ux(r + 1)]);
    ASSERT_EQ(f.size(), 4u) << lines[ux(r + 1)];
    for (int k = 0; k < 3; ++k) EXPECT_EQ(std::stoi(f[ux(k)]), want[r][k]) << r;
    EXPECT_EQ(std::stod(f[3]), coef[r]) << r;
  }

  // A result beyond the aperture in check mode is returned and reported, and
  // the engine refuses work afterwards.
  pc::da_absolute_aperture = 5.0;
  double y1 = 0;
  testing::internal::CaptureStdout();
  db::ppush1(t[0], std::vector{3.0, 0.0}, y1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(y1, 7.0);
  EXPECT_NE(out.find("unstable in ppush1 "), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  db::ppush1(t[0], std::vector{1.0, 0.0}, y1);
  EXPECT_EQ(y1, 7.0);
  // Outside check mode nothing is reported.
  pc::stable_da = true;
  pc::check_da = false;
  testing::internal::CaptureStdout();
  db::ppush(t, 2, std::vector{3.0, 0.0}, y);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(pc::stable_da);
}

TEST_F(DaMaps, StoppedEngineAndTreeSizeError) {
  init(3, 2);
  da_test::feed_zeros();
  const std::vector<int> m = vectors(2), r = vectors(2), t = vectors(2);
  const map_t a = {poly{{{0, 0}, 1.0}, {{1, 0}, 1.0}, {{0, 2}, 1.0}}, poly{{{0, 1}, 1.0}}};
  const map_t b = {poly{{{0, 0}, 5.0}}, poly{{{1, 1}, 2.0}}};
  put(m, a);
  put(r, b);
  put(t, b);
  const int before = live();
  pc::stable_da = false;
  db::mtree(m, 2, t, 2);
  db::dacct(m, 2, m, 2, r, 2);
  db::dacct(m, 2, r, 2, r, 2);
  db::dainv(m, 2, r, 2);
  db::dapin(m, 2, r, 2, std::vector{1, 0});
  std::vector<double> y = {-1.0, -1.0};
  db::ppush(t, 2, std::vector{1.0, 1.0}, y);
  db::ppush1(t[0], std::vector{1.0, 1.0}, y[0]);
  int jc = 3;
  testing::internal::CaptureStdout();
  db::ppushprint(t, 2, 6, jc, "stopped");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(jc, 3);
  EXPECT_EQ(y, (std::vector{-1.0, -1.0}));
  EXPECT_EQ(get(m), a);
  EXPECT_EQ(get(r), b);
  EXPECT_EQ(get(t), b);
  EXPECT_EQ(live(), before);
  // Fewer tree vectors than inputs.
  pc::stable_da = true;
  testing::internal::CaptureStdout();
  db::mtree(m, 2, t, 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR IN MTREE, IB .NE. IC"), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_EQ(get(t), b);
  EXPECT_EQ(live(), before);
}

// --- composition ----------------------------------------------------------------

TEST_F(DaMaps, SquareOfASum) {
  init(4, 2);
  const std::vector<int> outer = vectors(2), inner = vectors(2), r = vectors(2);
  put(outer, {poly{{{2, 0}, 1.0}}, poly{{{0, 1}, 1.0}}});
  put(inner, {poly{{{1, 0}, 1.0}, {{0, 1}, 1.0}}, poly{{{0, 1}, 1.0}}});
  const int before = live();
  db::dacct(outer, 2, inner, 2, r, 2);
  EXPECT_EQ(live(), before);
  EXPECT_EQ(get(r), (map_t{poly{{{2, 0}, 1.0}, {{1, 1}, 2.0}, {{0, 2}, 1.0}}, poly{{{0, 1}, 1.0}}}));
  // Only constants outside: the constants, whatever the inner map.
  put(outer, {poly{{{0, 0}, 2.5}}, poly{}});
  db::dacct(outer, 2, inner, 2, r, 2);
  EXPECT_EQ(get(r), (map_t{poly{{{0, 0}, 2.5}}, poly{}}));
  // A lowered cut truncates every component.
  put(outer, {poly{{{2, 0}, 1.0}, {{1, 0}, 1.0}}, poly{{{0, 3}, 1.0}}});
  db::danot(1);
  db::dacct(outer, 2, inner, 2, r, 2);
  db::danot(4);
  EXPECT_EQ(get(r), (map_t{poly{{{1, 0}, 1.0}, {{0, 1}, 1.0}}, poly{}}));
  // A tree coefficient equal to eps is skipped, one above it is not.
  double e = 1e-3;
  db::daeps(e);
  put(outer, {poly{{{1, 0}, 1e-3}, {{0, 1}, 2e-3}}, poly{{{0, 1}, 1.0}}});
  db::dacct(outer, 2, inner, 2, r, 2);
  EXPECT_EQ(get(r), (map_t{poly{{{0, 1}, 2e-3}}, poly{{{0, 1}, 1.0}}}));
}

TEST_F(DaMaps, RandomCompositionsAgreeWithSubstitution) {
  init(5, 4);
  std::mt19937 gen(5);
  // An outer map of few monomials is merged into the result monomial by
  // monomial, one of many summed densely: both exact here.
  for (const int terms : {6, 6, 6, 2, 80}) {
    SCOPED_TRACE(terms);
    const map_t a = integer_map(gen, terms, true);
    const map_t b = integer_map(gen, 6, false);
    const map_t c = integer_map(gen, 6, false);
    const std::vector<int> va = vectors(4), vb = vectors(4), vc = vectors(4);
    const std::vector<int> ab = vectors(4), ab_c = vectors(4), bc = vectors(4), a_bc = vectors(4);
    put(va, a);
    put(vb, b);
    put(vc, c);
    const int before = live();
    db::dacct(va, 4, vb, 4, ab, 4);
    map_t want(4);
    for (int i = 0; i < 4; ++i) want[ux(i)] = substitute(a[ux(i)], b, 5, 4);
    // Integer coefficients: every route is exact.
    EXPECT_EQ(get(ab), want);
    db::dacct(ab, 4, vc, 4, ab_c, 4);
    db::dacct(vb, 4, vc, 4, bc, 4);
    db::dacct(va, 4, bc, 4, a_bc, 4);
    EXPECT_EQ(get(ab_c), get(a_bc));
    EXPECT_EQ(live(), before);
  }
  // Real coefficients: associativity to rounding.
  const map_t a = real_map(gen, 10), b = real_map(gen, 10), c = real_map(gen, 10);
  const std::vector<int> va = vectors(4), vb = vectors(4), vc = vectors(4);
  const std::vector<int> ab = vectors(4), ab_c = vectors(4), bc = vectors(4), a_bc = vectors(4);
  put(va, a);
  put(vb, b);
  put(vc, c);
  db::dacct(va, 4, vb, 4, ab, 4);
  db::dacct(ab, 4, vc, 4, ab_c, 4);
  db::dacct(vb, 4, vc, 4, bc, 4);
  db::dacct(va, 4, bc, 4, a_bc, 4);
  expect_close(get(ab_c), get(a_bc), 1e-12);
}

TEST_F(DaMaps, SharedResultVectorsEqualTheFreshResult) {
  init(4, 3);
  std::mt19937 gen(9);
  const map_t a = integer_map(gen, 5, true);
  const map_t b = integer_map(gen, 5, false);
  const std::vector<int> va = vectors(3), vb = vectors(3), fresh_r = vectors(3);
  put(va, a);
  put(vb, b);
  db::dacct(va, 3, vb, 3, fresh_r, 3);
  const map_t want = get(fresh_r);
  const int before = live();
  // Result sharing the first, a later, or every vector of the outer or of
  // the inner map.
  struct row {
    const char* name;
    bool outer;
    std::vector<int> shared;
  };
  const row rows[] = {{"outer first", true, {0}},  {"outer later", true, {2}},  {"outer all", true, {0, 1, 2}},
                      {"inner first", false, {0}}, {"inner later", false, {1}}, {"inner all", false, {0, 1, 2}}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    put(va, a);
    put(vb, b);
    std::vector<int> result = vectors(3);
    std::vector<int> own = result;
    for (int k : r.shared) result[ux(k)] = (r.outer ? va : vb)[ux(k)];
    const int top = live();
    db::dacct(va, 3, vb, 3, result, 3);
    EXPECT_EQ(get(result), want);
    EXPECT_EQ(live(), top);
    for (int& h : own) db::dadal1(h);
  }
  EXPECT_EQ(live(), before);
  EXPECT_TRUE(pc::stable_da);
}

TEST_F(DaMaps, CompositionSizeErrorsLeaveTheResult) {
  init(3, 2);
  da_test::feed_zeros();
  const std::vector<int> a = vectors(2), b = vectors(2), r = vectors(2);
  put(a, {poly{{{1, 0}, 1.0}}, poly{{{0, 1}, 1.0}}});
  put(b, {poly{{{1, 1}, 1.0}}, poly{{{0, 1}, 1.0}}});
  put(r, {poly{{{0, 0}, 9.0}}, poly{{{0, 0}, 8.0}}});
  const map_t kept = get(r);
  const int before = live();
  const int top = da::nst0;
  struct row {
    int ib, ic, ia;
    const char* text;
  };
  const row rows[] = {{2, 2, 1, "ERROR IN DACCT, IA .NE. IB"}, {2, 1, 2, "ERROR IN DACCT, IC.NE.INVB"}};
  for (const row& w : rows) {
    SCOPED_TRACE(w.text);
    pc::stable_da = true;
    testing::internal::CaptureStdout();
    db::dacct(a, w.ib, b, w.ic, r, w.ia);
    EXPECT_NE(testing::internal::GetCapturedStdout().find(w.text), std::string::npos);
    EXPECT_FALSE(pc::stable_da);
    EXPECT_EQ(get(r), kept);
    EXPECT_EQ(live(), before);
    EXPECT_EQ(da::nst0, top);
  }
  // More components than the work arrays hold, or than the array given.
  pc::stable_da = true;
  testing::internal::CaptureStdout();
  db::dacct(a, 2, b, 2, r, 3);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("ERROR IN DACCT, MAP SIZE OUT OF RANGE"), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_EQ(live(), before);
  // A stopped engine does nothing.
  db::dacct(a, 2, b, 2, r, 2);
  EXPECT_EQ(get(r), kept);
}

TEST_F(DaMaps, FirstOrderEngineMultipliesMatrices) {
  init(1, 2);
  const std::vector<int> a = vectors(2), b = vectors(2), r = vectors(2);
  // a = (1 + 2 x1 + 3 x2, 4 x1 + 5 x2), b = (0.5 + x1 - x2, 2 x2).
  put(a, {poly{{{0, 0}, 1.0}, {{1, 0}, 2.0}, {{0, 1}, 3.0}}, poly{{{1, 0}, 4.0}, {{0, 1}, 5.0}}});
  put(b, {poly{{{0, 0}, 0.5}, {{1, 0}, 1.0}, {{0, 1}, -1.0}}, poly{{{0, 1}, 2.0}}});
  db::dacct(a, 2, b, 2, r, 2);
  EXPECT_EQ(get(r), (map_t{poly{{{0, 0}, 2.0}, {{1, 0}, 2.0}, {{0, 1}, 4.0}},
                           poly{{{0, 0}, 2.0}, {{1, 0}, 4.0}, {{0, 1}, 6.0}}}));
  // Inverse of the linear part of a: [[2, 3], [4, 5]]^-1 = [[-2.5, 1.5], [2, -1]].
  db::dainv(a, 2, r, 2);
  EXPECT_EQ(get(r), (map_t{poly{{{1, 0}, -2.5}, {{0, 1}, 1.5}}, poly{{{1, 0}, 2.0}, {{0, 1}, -1.0}}}));
  EXPECT_EQ(read(a[0]).at({0, 0}), 1.0);
}

// --- inversion ----------------------------------------------------------------------

TEST_F(DaMaps, RandomMapTimesItsInverseIsTheIdentity) {
  init(5, 4);
  std::mt19937 gen(21);
  const std::vector<int> m = vectors(4), inv = vectors(4), left = vectors(4), right = vectors(4);
  const int before = live();
  for (int trial = 0; trial < 3; ++trial) {
    map_t a = real_map(gen, 12);
    // A constant part is ignored and put back.
    a[0][exps(4, 0)] = 0.75;
    put(m, a);
    db::dainv(m, 4, inv, 4);
    ASSERT_TRUE(pc::stable_da);
    EXPECT_EQ(get(m), a);
    for (const poly& p : get(inv)) EXPECT_FALSE(p.contains(exps(4, 0)));
    a[0].erase(exps(4, 0));
    put(m, a);
    db::dacct(m, 4, inv, 4, left, 4);
    db::dacct(inv, 4, m, 4, right, 4);
    expect_close(get(left), identity(), 1e-12);
    expect_close(get(right), identity(), 1e-12);
  }
  // Integer maps with a unit triangular linear part invert exactly.
  const map_t a = integer_map(gen, 8, false);
  put(m, a);
  db::dainv(m, 4, inv, 4);
  db::dacct(m, 4, inv, 4, left, 4);
  EXPECT_EQ(get(left), identity());
  EXPECT_EQ(live(), before);
}

TEST_F(DaMaps, InversionEdgeCases) {
  init(4, 2);
  const std::vector<int> m = vectors(2), inv = vectors(2), fresh_r = vectors(2);
  // The identity inverts to itself.
  put(m, identity());
  db::dainv(m, 2, inv, 2);
  EXPECT_EQ(get(inv), identity());
  // (x1 + x2^2, x2): inverse (x1 - x2^2, x2).
  const map_t a = {poly{{{0, 0}, 3.0}, {{1, 0}, 1.0}, {{0, 2}, 1.0}}, poly{{{0, 1}, 1.0}}};
  const map_t a_inv = {poly{{{1, 0}, 1.0}, {{0, 2}, -1.0}}, poly{{{0, 1}, 1.0}}};
  put(m, a);
  db::dainv(m, 2, fresh_r, 2);
  EXPECT_EQ(get(fresh_r), a_inv);
  EXPECT_EQ(get(m), a);
  // Cut order 1: the inverse of the linear part only.
  db::danot(1);
  db::dainv(m, 2, inv, 2);
  db::danot(4);
  EXPECT_EQ(get(inv), identity());
  // A result that is the input, wholly or in a later vector: the same result,
  // built in temporaries; the input's constant parts stay cleared.
  const int before = live();
  for (int shared : {0, 1}) {
    SCOPED_TRACE(shared);
    put(m, a);
    std::vector<int> r = vectors(2);
    std::vector<int> own = r;
    r[ux(shared)] = m[ux(shared)];
    if (shared == 0) r = m;
    db::dainv(m, 2, r, 2);
    EXPECT_EQ(get(r), a_inv);
    if (shared == 1) {
      EXPECT_FALSE(read(m[0]).contains({0, 0}));
    }
    for (int& h : own) db::dadal1(h);
  }
  EXPECT_EQ(live(), before);
  // Partial inversion: no flag copies, every flag inverts.
  put(m, a);
  db::dapin(m, 2, inv, 2, std::vector{0, 0});
  map_t no_constant = a;
  no_constant[0].erase({0, 0});
  EXPECT_EQ(get(inv), no_constant);
  db::dapin(m, 2, inv, 2, std::vector{1, 1});
  EXPECT_EQ(get(inv), a_inv);
  EXPECT_EQ(get(m), a);
  EXPECT_EQ(live(), before);
}

TEST_F(DaMaps, PartialInverseExchangesTheSelectedComponents) {
  init(5, 4);
  std::mt19937 gen(33);
  const map_t a = real_map(gen, 10);
  const std::vector<int> jx = {1, 0, 1, 0};
  // P o Q = R with Q = (a1, x2, a3, x4) and R = (x1, a2, x3, a4).
  map_t q = identity(), r = identity();
  for (int i = 0; i < 4; ++i) (jx[ux(i)] ? q : r)[ux(i)] = a[ux(i)];
  const std::vector<int> m = vectors(4), p = vectors(4), vq = vectors(4), pq = vectors(4);
  put(m, a);
  put(vq, q);
  const int before = live();
  db::dapin(m, 4, p, 4, jx);
  EXPECT_EQ(live(), before);
  EXPECT_EQ(get(m), a);
  db::dacct(p, 4, vq, 4, pq, 4);
  expect_close(get(pq), r, 1e-12);
}

TEST_F(DaMaps, SingularLinearPartReportsInBothModes) {
  init(3, 2);
  da_test::feed_zeros();
  const std::vector<int> m = vectors(2), inv = vectors(2);
  // Second row of the linear part zero.
  const map_t a = {poly{{{1, 0}, 1.0}, {{0, 2}, 1.0}}, poly{{{2, 0}, 1.0}}};
  const int before = live();
  const int top = da::nst0;

  put(m, a);
  put(inv, identity());
  testing::internal::CaptureStdout();
  db::dainv(m, 2, inv, 2);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(pc::messagelost, "ERROR IN ROUTINE DAINV, ier=132 in matinv");
  EXPECT_NE(out.find("ERROR IN ROUTINE DAINV, ier=132 in matinv"), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(live(), before);
  EXPECT_EQ(da::nst0, top);

  pc::stable_da = pc::check_stable = true;
  pc::check_da = false;
  put(m, a);
  testing::internal::CaptureStdout();
  db::dainv(m, 2, inv, 2);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN ROUTINE DAINV"), std::string::npos);
  EXPECT_FALSE(pc::stable_da);
  EXPECT_TRUE(pc::check_stable);
  EXPECT_EQ(live(), before);
  EXPECT_EQ(da::nst0, top);

  // Two equal rows: the inverse found fails its check.
  const map_t b = {poly{{{1, 0}, 1.0}, {{0, 1}, 1.0}}, poly{{{1, 0}, 1.0}, {{0, 1}, 1.0}}};
  for (bool check : {true, false}) {
    SCOPED_TRACE(check);
    pc::stable_da = pc::check_stable = true;
    pc::check_da = check;
    put(m, b);
    pc::messagelost.clear();
    testing::internal::CaptureStdout();
    db::dainv(m, 2, inv, 2);
    out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("abs(prod) > c_100*epsmac in dainvt"), std::string::npos);
    EXPECT_FALSE(pc::stable_da);
    if (check) {
      EXPECT_EQ(pc::messagelost, "ERROR IN ROUTINE DAINV, abs(prod).gt.c_100*epsmac");
    } else {
      EXPECT_NE(out.find("ERROR IN DAINV, INVERSION DID NOT WORK,I,J,PROD = "), std::string::npos);
    }
    EXPECT_EQ(live(), before);
    EXPECT_EQ(da::nst0, top);
  }
}

}  // namespace
