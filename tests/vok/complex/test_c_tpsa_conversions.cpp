// Conversions between the complex layer and the real Taylor layer, the
// constant parts of maps, and rays from arrays.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <deque>
#include <span>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "tests/vok/complex/c_series_fixture.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/base/definition.hpp"
#include "vok/complex/c_tpsa_conversions.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_probes.hpp"
#include "vok/complex/c_tpsa_spin.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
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
    // The polymorphic package's variables are given back before the engine
    // restarts beneath them.
    vok::polymorphic_complextaylor::kill_tpsa();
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

// --- probes ------------------------------------------------------------------------------

class CProbes : public CConversions {
protected:
  void start_probes(int order, int planes, std::optional<int> modulated = std::nullopt) {
    testing::internal::CaptureStdout();
    // The polymorphic package's variables are given back before the engine
    // restarts beneath them.
    vok::polymorphic_complextaylor::kill_tpsa();
    vok::tpsalie_analysis::init_map(order, planes, 0, 0, true);
    vok::polymorphic_taylor::set_in_polyp(true);
    vok::c_tpsa::c_init(order, planes, 0, std::nullopt, modulated);
    testing::internal::GetCapturedStdout();
    vok::c_dabnew::c_watch_user = false;
    saved_quaternion_ = vok::precision_constants::use_quaternion;
  }
  void TearDown() override {
    vok::precision_constants::use_quaternion = saved_quaternion_;
    CConversions::TearDown();
  }
  bool saved_quaternion_ = false;
};

// R: a rotation in each plane after a shear of the first (symplectic).
TEST_F(CProbes, StochasticMatrixThroughAProbeAndBack) {
  start_probes(2, 3);
  std::array<std::array<double, 6>, 6> r{};
  const std::array<double, 3> angle = {0.3, 1.1, -0.7};
  for (int p = 0; p < 3; ++p) {
    const double c = std::cos(angle[static_cast<std::size_t>(p)]);
    const double s = std::sin(angle[static_cast<std::size_t>(p)]);
    const double shear = p == 0 ? 0.4 : 0.0;
    r[2 * p][2 * p] = c + s * shear;
    r[2 * p][2 * p + 1] = s;
    r[2 * p + 1][2 * p] = -s + c * shear;
    r[2 * p + 1][2 * p + 1] = c;
  }
  c_mat6 e{};
  for (int i = 0; i < 6; ++i)
    for (int j = i; j < 6; ++j) e[i][j] = e[j][i] = C{0.1 * (i + 1) + 0.01 * j, 0.0};
  for (const bool quaternion : {false, true}) {
    vok::precision_constants::use_quaternion = quaternion;
    c_damap m;
    alloc_c_damap(m);
    c_identityequalmap(m, 1);
    for (int i = 1; i <= 6; ++i) {
      cpoly p;
      for (int j = 1; j <= 6; ++j) {
        exps x(6, 0);
        x[static_cast<std::size_t>(j - 1)] = 1;
        if (r[i - 1][j - 1] != 0.0) p[x] = C{r[i - 1][j - 1], 0.0};
      }
      set(m.v[i], p);
    }
    m.stochastic = e;
    vok::tree_element_module::probe_8 pr;
    vok::tree_element_module::alloc_probe_8(pr, 0);
    equal_ray8_c_map(pr, m);
    c_damap back;
    alloc_c_damap(back);
    equal_c_map_ray8(back, pr);
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(back.stochastic[i][j].real(), e[i][j].real(), 1e-14) << i << j;
    for (int i = 1; i <= 6; ++i) EXPECT_EQ(terms(back.v[i]), terms(m.v[i]));
    kill_c_damap(back);
    kill_c_damap(m);
    vok::tree_element_module::kill_probe_8(pr);
  }
}

TEST_F(CProbes, IdentityMapGivesAProbeAndItsOrbitBecomesX0) {
  start_probes(2, 3);
  c_damap m;
  alloc_c_damap(m);
  c_identityequalmap(m, 1);
  vok::tree_element_module::probe_8 pr;
  vok::tree_element_module::alloc_probe_8(pr, 0);
  equal_ray8_c_map(pr, m);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(pr.orbit[static_cast<std::size_t>(i)].kind, 2) << i;
  for (int i = 0; i < 6; ++i) pr.reference_orbit[static_cast<std::size_t>(i)] = 0.1 * (i + 1);
  m.x0[50] = C{3.0, 0.0};
  equal_c_map_ray8(m, pr);
  for (int i = 1; i <= 6; ++i) {
    exps x(6, 0);
    x[static_cast<std::size_t>(i - 1)] = 1;
    expect_poly(m.v[i], {{x, 1.0}});
    EXPECT_EQ(m.x0[i], (C{0.1 * i, 0.0}));
  }
  EXPECT_EQ(m.x0[50], (C{}));
  EXPECT_EQ(m.stochastic, c_mat6{});
  kill_c_damap(m);
  vok::tree_element_module::kill_probe_8(pr);
}

TEST_F(CProbes, ModulatedPlaneGoesToTheFirstClock) {
  start_probes(2, 4, 1);
  ASSERT_EQ(nd2, 8);
  c_damap m;
  alloc_c_damap(m);
  c_identityequalmap(m, 1);
  set(m.v[7], {{exps{0, 0, 0, 0, 0, 0, 1, 0}, 2.0}});
  set(m.v[8], {{exps{0, 0, 0, 0, 0, 0, 0, 1}, 3.0}});
  vok::tree_element_module::probe_8 pr;
  vok::tree_element_module::alloc_probe_8(pr, 1);
  equal_ray8_c_map(pr, m);
  c_damap back;
  alloc_c_damap(back);
  c_identityequalmap(back, 0);
  equal_c_map_ray8(back, pr);
  expect_poly(back.v[7], {{exps{0, 0, 0, 0, 0, 0, 1, 0}, 2.0}});
  expect_poly(back.v[8], {{exps{0, 0, 0, 0, 0, 0, 0, 1}, 3.0}});
  kill_c_damap(back);
  kill_c_damap(m);
  vok::tree_element_module::kill_probe_8(pr);
}

TEST_F(CProbes, SpinMatricesProbesAndSpinors) {
  start(2, 1, 0);
  matrix33 a = {{{1, 2, 3}, {4, 5, 6}, {7, 8, 9}}};
  vok::tree_element_module::probe p;
  equal_probe_3_by_3(p, a);
  EXPECT_EQ(p.spin[1].v[2], 4.0);  // column 1 is spin vector 1
  matrix33 b{};
  equal_3_by_3_probe(b, p);
  EXPECT_EQ(b, a);
  work_spinmatrix s;
  equal_c_spinmatrix_probe(s.s, p);
  expect_poly(s.s.s[2][1], {{exps{0, 0}, 4.0}});
  set(s.s.s[2][1], {{exps{0, 0}, C{4.0, 7.0}}, {exps{1, 0}, 1.0}});
  vok::tree_element_module::probe q;
  equal_probe_c_spinmatrix(q, s.s);
  EXPECT_EQ(q.spin[1].v[2], 4.0);
  equal_c_spinmatrix_3_by_3(s.s, a);
  equal_3_by_3_c_spinmatrix(b, s.s);
  EXPECT_EQ(b, a);
  work_spinor c;
  vok::tree_element_module::spinor v;
  v.v = {0.0, 0.5, -1.0, 2.0};
  equalc_cspinor_spinor(c.s, v);
  vok::tree_element_module::spinor w;
  equalc_spinor_cspinor(w, c.s);
  EXPECT_EQ(w.v, v.v);
}

// --- a probe from an orbit and a map ------------------------------------------------------

class CProbeAssembly : public CProbes {
protected:
  void SetUp() override {
    CProbes::SetUp();
    saved_ = {vok::precision_constants::npara_original, vok::precision_constants::ndpt_kesp};
  }
  void TearDown() override {
    vok::precision_constants::npara_original = saved_[0];
    vok::precision_constants::ndpt_kesp = saved_[1];
    CProbes::TearDown();
  }
  static std::map<exps, double> real_of(const vok::polymorphic_taylor::real_8& r) {
    EXPECT_EQ(r.kind, 2);
    return real_terms(r.t);
  }

private:
  std::array<int, 2> saved_{};
};

TEST_F(CProbeAssembly, IdentityMapAboutAnOrbit) {
  start_probes(2, 3);
  c_damap m;
  alloc_c_damap(m);
  c_identityequalmap(m, 1);
  // Constants of the map give way to the orbit.
  cdb::c_dacad(m.v[2].i, C{9.0, 0.0}, m.v[2].i);
  vok::tree_element_module::probe o;
  for (int i = 0; i < 6; ++i) o.orbit[static_cast<std::size_t>(i)] = 0.01 * (i + 1);
  for (int way = 0; way < 2; ++way) {
    vok::tree_element_module::probe_8 p = way == 0 ? daddsc(m, o) : scdadd(o, m);
    for (int i = 1; i <= 6; ++i) {
      exps x(6, 0);
      x[static_cast<std::size_t>(i - 1)] = 1;
      const rpoly got = real_of(p.orbit[static_cast<std::size_t>(i - 1)]);
      ASSERT_EQ(got.size(), 2u) << i;
      EXPECT_NEAR(got.at(exps(6, 0)), 0.01 * i, 1e-15) << i;
      EXPECT_EQ(got.at(x), 1.0) << i;
      EXPECT_EQ(p.reference_orbit[static_cast<std::size_t>(i - 1)], 0.01 * i);
    }
    for (int b = 1; b <= 3; ++b)
      for (int a = 1; a <= 3; ++a) {
        const rpoly want = a == b ? rpoly{{exps(6, 0), 1.0}} : rpoly{};
        EXPECT_EQ(real_of(p.spin[static_cast<std::size_t>(b)].v[static_cast<std::size_t>(a)]), want);
      }
    EXPECT_EQ(real_of(p.quat.x[0]), (rpoly{{exps(6, 0), 1.0}}));
    EXPECT_FALSE(p.lost);
  }
  // The array forms agree.
  std::array<double, 6> r{};
  for (int i = 0; i < 6; ++i) r[static_cast<std::size_t>(i)] = 0.01 * (i + 1);
  const auto a = daddsco(m, r);
  const auto b = scdaddo(r, m);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(real_of(a[static_cast<std::size_t>(i)]), real_of(b[static_cast<std::size_t>(i)]));
  kill_c_damap(m);
}

// Two planes and the energy deviation as parameter 5.
TEST_F(CProbeAssembly, EnergySlotCarriesTheParameter) {
  testing::internal::CaptureStdout();
  // The polymorphic package's variables are given back before the engine
  // restarts beneath them.
  vok::polymorphic_complextaylor::kill_tpsa();
  // The polymorphic packages' own sizes too: the probe reads its energy slot there.
  vok::polymorphic_complextaylor::init_map_cp(2, 2, 1, 0, true);
  vok::c_tpsa::c_init(2, 2, 1);
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(nd2t, 4);
  vok::precision_constants::npara_original = 5;
  c_damap m;
  alloc_c_damap(m);
  c_identityequalmap(m, 1);
  vok::tree_element_module::probe o;
  for (int i = 0; i < 6; ++i) o.orbit[static_cast<std::size_t>(i)] = 0.1 * (i + 1);
  for (const int k : {0, 1}) {
    vok::precision_constants::ndpt_kesp = k;
    vok::tree_element_module::probe_8 p = daddsc(m, o);
    const int slot = 4 + k;  // 0-based coordinate 5 or 6
    const int other = 9 - slot;
    EXPECT_EQ(real_of(p.orbit[static_cast<std::size_t>(slot)]),
              (rpoly{{exps(5, 0), 0.1 * (slot + 1)}, {exps{0, 0, 0, 0, 1}, 1.0}}));
    EXPECT_EQ(p.orbit[static_cast<std::size_t>(other)].kind, 1);
    EXPECT_EQ(p.orbit[static_cast<std::size_t>(other)].r, 0.1 * (other + 1));
  }
  kill_c_damap(m);
}

TEST_F(CProbeAssembly, MoreClocksThanAProbeHoldsAreRefused) {
  start_probes(2, 3);
  c_damap m;
  alloc_c_damap(m);
  c_identityequalmap(m, 1);
  vok::tree_element_module::probe o;
  o.clock_count = 4;
  testing::internal::CaptureStdout();
  vok::tree_element_module::probe_8 p = daddsc(m, o);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("clocks"), std::string::npos);
  EXPECT_EQ(p.clock[1].hands[1].kind, 0);
  kill_c_damap(m);
}

TEST_F(CProbes, QuaternionOfSeriesBothWays) {
  start_probes(2, 1);
  work_quaternion c;
  set(c.q.x[0], {{exps{0, 0}, C{0.5, 3.0}}, {exps{1, 0}, 2.0}});
  set(c.q.x[2], {{exps{0, 1}, -1.0}});
  vok::polymorphic_taylor::quaternion_8 r;
  vok::polymorphic_taylor::allocquaternion(r);
  equalq_8_c(r, c.q);
  work_quaternion back;
  equalq_c_8(back.q, r);
  expect_poly(back.q.x[0], {{exps{0, 0}, 0.5}, {exps{1, 0}, 2.0}});
  expect_poly(back.q.x[1], {});
  expect_poly(back.q.x[2], {{exps{0, 1}, -1.0}});
  // A plain real component enters as a constant series.
  vok::polymorphic_taylor::equalq_r(r, 0.25);
  equalq_c_8(back.q, r);
  expect_poly(back.q.x[0], {{exps{0, 0}, 0.25}});
  // The engine down: the quaternion_8 keeps what it holds.
  cdb::c_stable_da = false;
  equalq_8_c(r, c.q);
  cdb::c_stable_da = true;
  equalq_c_8(back.q, r);
  expect_poly(back.q.x[0], {{exps{0, 0}, 0.25}});
  vok::polymorphic_taylor::killquaternion(r);
}

// A source held in operator temporaries: the inverse is formed before the
// conversions hand its level back, so the result equals that of a variable.
TEST_F(CProbes, MapFromAnExpressionLoadsLikeAVariable) {
  start_probes(2, 3);
  c_damap a;
  alloc_c_damap(a);
  c_identityequalmap(a, 1);
  for (int i = 1; i <= 6; ++i) {
    exps x(6, 0);
    x[static_cast<std::size_t>(i % 6)] = 1;
    set(a.v[i], {{x, 0.5}, {[&] {
                              exps y(6, 0);
                              y[static_cast<std::size_t>(i - 1)] = 1;
                              return y;
                            }(),
                            1.0}});
  }
  c_damap b;
  alloc_c_damap(b);
  c_identityequalmap(b, 1);
  for (int i = 0; i < 6; ++i) b.stochastic[i][i] = C{0.1 * (i + 1), 0.0};
  c_damap v;
  alloc_c_damap(v);
  c_equalmap(v, c_concat(a, b));
  vok::tree_element_module::probe_8 p1;
  vok::tree_element_module::probe_8 p2;
  vok::tree_element_module::alloc_probe_8(p1, 0);
  vok::tree_element_module::alloc_probe_8(p2, 0);
  equal_ray8_c_map(p1, v);
  equal_ray8_c_map(p2, c_concat(a, b));
  EXPECT_EQ(p1.envelope, p2.envelope);
  bool any = false;
  for (const auto& row : p1.envelope)
    for (const double x : row) any = any || x != 0.0;
  EXPECT_TRUE(any);
  for (int i = 0; i < 6; ++i)
    EXPECT_EQ(real_terms(p1.orbit[static_cast<std::size_t>(i)].t), real_terms(p2.orbit[static_cast<std::size_t>(i)].t));
  EXPECT_EQ(vok::definition::c_master, 0);
  vok::tree_element_module::kill_probe_8(p1);
  vok::tree_element_module::kill_probe_8(p2);
  kill_c_damap(a);
  kill_c_damap(b);
  kill_c_damap(v);
}

TEST_F(CProbes, ShortArraysAreRefused) {
  start_probes(2, 3);
  c_damap m;
  alloc_c_damap(m);
  c_identityequalmap(m, 1);
  std::array<vok::polymorphic_taylor::real_8, 4> a;
  vok::polymorphic_taylor::allocpolyn(a);
  testing::internal::CaptureStdout();
  equal_real8_cmap(a, m);
  equal_cmap_real8(m, a);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("equal_real8_cmap"), std::string::npos);
  EXPECT_NE(out.find("equal_cmap_real8"), std::string::npos);
  for (const auto& r : a) EXPECT_NE(r.kind, 2);
  expect_poly(m.v[1], {{exps{1, 0, 0, 0, 0, 0}, 1.0}});
  // Six elements: the components and back.
  std::array<vok::polymorphic_taylor::real_8, 6> six;
  vok::polymorphic_taylor::allocpolyn(six);
  equal_real8_cmap(six, m);
  c_damap back;
  alloc_c_damap(back);
  equal_cmap_real8(back, six);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(terms(back.v[i]), terms(m.v[i]));
  vok::polymorphic_taylor::resetpolyn0(a);
  vok::polymorphic_taylor::resetpolyn0(six);
  kill_c_damap(back);
  kill_c_damap(m);
}

}  // namespace
