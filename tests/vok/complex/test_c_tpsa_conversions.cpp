// Conversions between the complex layer and the real Taylor layer, the
// constant parts of maps, and rays from arrays.

#include <gtest/gtest.h>

#include <array>
#include <deque>
#include <span>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/base/definition.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/dabnew_access.hpp"
#include "vok/da/dabnew_arith.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

namespace cdb = vok::c_dabnew;
namespace rd = vok::dabnew;
namespace tp = vok::tpsa;
namespace ct = vok::complex_taylor;
using namespace vok::c_tpsa;
using c_series_test::C;
using c_series_test::cpoly;
using c_series_test::CSeries;
using c_series_test::exps;

using rpoly = std::map<exps, double>;

class CConversions : public CSeries {
protected:
  // Complex layer (no, nd) and real layer (rno, rnd, rnp).
  void start_both(int cno, int cnd, int cnp, int rno, int rnd, int rnp) {
    testing::internal::CaptureStdout();
    vok::tpsalie_analysis::init_map(rno, rnd, rnp, 0, true);
    testing::internal::GetCapturedStdout();
    start(cno, cnd, cnp);
  }
  tp::taylor& real(const rpoly& p = {}) {
    reals_.emplace_back();
    tp::allocda(reals_.back());
    set_real(reals_.back(), p);
    return reals_.back();
  }
  static void set_real(const tp::taylor& t, const rpoly& p) {
    rd::dacon(t.i, 0.0);
    for (const auto& [e, c] : p) rd::dapok(t.i, widen(e), c);
  }
  static rpoly real_terms(const tp::taylor& t) {
    rpoly p;
    int n = 0;
    double v = 0.0;
    rd::dacycle(t.i, 0, v, n);
    std::array<int, 100> e{};
    for (int k = 1; k <= n; ++k) {
      int m = 0;
      rd::dacycle(t.i, k, v, m, e);
      if (v != 0.0) p[exps(e.begin(), e.begin() + tp::nv)] = v;
    }
    return p;
  }
  void TearDown() override {
    cdb::c_stable_da = true;
    for (tp::taylor& t : reals_) tp::killda(t);
    reals_.clear();
    CSeries::TearDown();
  }

private:
  std::deque<tp::taylor> reals_;
};

exps e7(std::initializer_list<int> l) {
  exps e(l);
  e.resize(7, 0);
  return e;
}

TEST_F(CConversions, RealSeriesThroughTheComplexLayerAndBack) {
  start_both(4, 3, 0, 4, 3, 0);
  const rpoly p = {{exps{0, 0, 0, 0, 0, 0}, 1.5}, {exps{1, 0, 0, 0, 0, 1}, -2.0}, {exps{0, 2, 1, 0, 0, 0}, 0.25},
                   {exps{0, 0, 0, 0, 4, 0}, 3.0}};
  tp::taylor& r = real(p);
  c_taylor& c = series();
  equalc_t(c, r);
  cpoly want;
  for (const auto& [e, v] : p) want[e] = C{v, 0.0};
  expect_poly(c, want);
  tp::taylor& back = real({{exps{1, 1, 1, 1, 1, 1}, 9.0}});
  equalt_c(back, c);
  EXPECT_EQ(real_terms(back), p);
  // Purely imaginary: the zero series.
  set(c, {{exps{1, 0, 0, 0, 0, 0}, C{0.0, 2.0}}, {exps{0, 0, 0, 0, 0, 0}, C{0.0, -1.0}}});
  equalt_c(back, c);
  EXPECT_TRUE(real_terms(back).empty());
}

TEST_F(CConversions, TermsTheTargetCannotHoldAreDropped) {
  // Real layer: 7 variables (3 planes and a parameter), order 5; complex: 6
  // variables, order 4.
  start_both(4, 3, 0, 5, 3, 1);
  tp::taylor& r = real({{e7({1, 0, 0, 0, 0, 0, 1}), 3.0}, {e7({5, 0, 0, 0, 0, 0, 0}), 1.0},
                        {e7({0, 1, 0, 0, 0, 0, 0}), 2.0}});
  c_taylor& c = series();
  testing::internal::CaptureStdout();
  equalc_t(c, r);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  expect_poly(c, {{exps{0, 1, 0, 0, 0, 0}, C{2.0, 0.0}}});
}

TEST_F(CConversions, PairOfRealSeriesAndComplexSeries) {
  start_both(3, 1, 0, 3, 1, 0);
  ct::complextaylor p;
  ct::alloccomplex(p);
  set_real(p.r, {{exps{0, 0}, 2.0}, {exps{1, 0}, 1.0}});
  set_real(p.i, {{exps{1, 0}, 1.0}});
  c_taylor& c = series();
  equalc_t_ct(c, p);
  expect_poly(c, {{exps{0, 0}, C{2.0, 0.0}}, {exps{1, 0}, C{1.0, 1.0}}});
  ct::complextaylor q;
  ct::alloccomplex(q);
  equalc_ct_c(q, c);
  EXPECT_EQ(real_terms(q.r), (rpoly{{exps{0, 0}, 2.0}, {exps{1, 0}, 1.0}}));
  EXPECT_EQ(real_terms(q.i), (rpoly{{exps{1, 0}, 1.0}}));
  ct::killcomplex(p);
  ct::killcomplex(q);
}

TEST_F(CConversions, MapOfAnotherCountIsReportedAndConvertedAsFarAsBothGo) {
  start_both(3, 3, 0, 3, 3, 0);
  vok::tpsalie::damap rm;
  vok::tpsalie::allocmap(rm);
  for (int i = 1; i <= 6; ++i) {
    exps e(6, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    set_real(rm.component[static_cast<std::size_t>(i)], {{e, double(i)}, {exps(6, 0), C{0.5, 0.0}.real()}});
  }
  c_damap m;
  m.n = 4;
  alloc_c_damap(m);
  testing::internal::CaptureStdout();
  equalc_cmap_map(m, rm);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in equalc_cmap_map"), std::string::npos);
  EXPECT_NE(out.find("6"), std::string::npos);
  EXPECT_NE(out.find("4"), std::string::npos);
  for (int i = 1; i <= 4; ++i) {
    exps e(6, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    expect_poly(m.v[i], {{e, double(i)}, {exps(6, 0), 0.5}});
  }
  // And back: the message with 6 and 4, components 1..4, no stop.
  set(m.v[2], {{exps{0, 1, 0, 0, 0, 0}, C{7.0, 3.0}}});
  testing::internal::CaptureStdout();
  equalc_map_cmap(rm, m);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Error in equalc_map_cmap"), std::string::npos);
  EXPECT_NE(out.find("6"), std::string::npos);
  EXPECT_EQ(real_terms(rm.component[2]), (rpoly{{exps{0, 1, 0, 0, 0, 0}, 7.0}}));
  EXPECT_EQ(real_terms(rm.component[5]), (rpoly{{exps{0, 0, 0, 0, 1, 0}, 5.0}, {exps(6, 0), 0.5}}));
  // The engine down: the real map keeps what it holds.
  cdb::c_stable_da = false;
  equalc_map_cmap(rm, m);
  cdb::c_stable_da = true;
  EXPECT_EQ(real_terms(rm.component[2]), (rpoly{{exps{0, 1, 0, 0, 0, 0}, 7.0}}));
  kill_c_damap(m);
  vok::tpsalie::killmap(rm);
}

TEST_F(CConversions, ConstantPartsOfAMap) {
  start(3, 1, 0);
  c_damap m;
  m.n = 2;
  alloc_c_damap(m);
  set(m.v[1], {{exps{1, 0}, 4.0}});
  const std::array<C, 2> a = {C{0.1, 0.0}, C{0.2, 0.0}};
  c_dpokmap(m, a);
  expect_poly(m.v[1], {{exps{1, 0}, 4.0}, {exps{0, 0}, 0.1}});
  std::array<C, 3> b = {C{}, C{}, C{9.0, 9.0}};
  c_dpekmap(b, m);
  EXPECT_EQ(b[0], a[0]);
  EXPECT_EQ(b[1], a[1]);
  EXPECT_EQ(b[2], (C{9.0, 9.0}));
  // A short array: only its own elements.
  const std::array<C, 1> one = {C{-1.0, 0.0}};
  c_dpokmap(m, one);
  expect_poly(m.v[2], {{exps{0, 0}, 0.2}});
  kill_c_damap(m);
}

TEST_F(CConversions, RaysFromArrays) {
  start(3, 3, 0);
  c_ray r;
  r.q.x[0] = C{0.5, 0.0};
  r.x0[3] = 2.0;
  const std::array<double, 4> a = {1, 2, 3, 4};
  equalc_ray_r6r(r, a);
  EXPECT_EQ(r.n, 4);
  EXPECT_EQ(r.x[4], (C{4.0, 0.0}));
  EXPECT_EQ(r.x0[3], (C{2.0, 0.0}));
  EXPECT_EQ(r.q.x[0], (C{0.5, 0.0}));
  EXPECT_EQ(r.s2[2], (C{1.0, 0.0}));
  std::array<C, 6> c{};
  for (int k = 0; k < 6; ++k) c[static_cast<std::size_t>(k)] = C{double(k), 1.0};
  equalc_ray_r6(r, c);
  EXPECT_EQ(r.n, 6);
  EXPECT_EQ(r.x[7], (C{}));
  EXPECT_EQ(r.x0[3], (C{}));
  std::array<C, 4> out{};
  equalc_r6_ray(out, r);
  EXPECT_EQ(out[3], c[3]);
  // Longer than the ray: clipped to 100.
  const std::vector<double> many(150, 1.0);
  equalc_ray_r6r(r, many);
  EXPECT_EQ(r.n, 100);
  equalc_ray_r6r(r, std::span<const double>{});
  EXPECT_EQ(r.n, 0);
  EXPECT_EQ(r.x[1], (C{}));
  // The engine down: only the ray-to-ray copy works.
  c_ray s;
  s.n = 3;
  cdb::c_stable_da = false;
  equalc_ray_r6(r, c);
  EXPECT_EQ(r.n, 0);
  equalc_ray_ray(r, s);
  EXPECT_EQ(r.n, 3);
}

}  // namespace
