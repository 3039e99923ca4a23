// Composition, transformation, orders and evaluation of maps.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
using namespace vok::tpsalie;
using map_test::coef;
using vok::tpsa::full_abst;

using term = std::pair<double, std::vector<int>>;
using poly = std::vector<term>;

// The value of a polynomial at a point, summed by the test itself.
double value_at(const poly& p, const std::vector<double>& x) {
  double s = 0;
  for (const auto& [c, e] : p) {
    double t = c;
    for (std::size_t k = 0; k < e.size(); ++k) t *= std::pow(x[k], e[k]);
    s += t;
  }
  return s;
}

class MapAlgebra : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(4, 2, 1);  // nd2 4, x5 a parameter
    a_opt_damap(m, id, &r);
    identityequalmap(id, 1);
    for (std::size_t i = 1; i <= 4; ++i) {
      p[i] = {{0.1 * double(i), {}}, {1.0, unit_exp(i)}, {0.5, {0, 1, 1}}, {-0.3, {2, 0, 0, 1}}, {0.25, {1, 0, 0, 0, 1}}};
      auto t = m.component[i];
      vok::dabnew::dacon(t.i, 0.0);
      for (const auto& [c, e] : p[i]) {
        std::vector<int> j = e;
        j.resize(100, 0);
        vok::dabnew::dapok(t.i, j, c);
      }
    }
  }
  void TearDown() override {
    k_opt_damap(m, id, &r);
    Package::TearDown();
  }
  static std::vector<int> unit_exp(std::size_t i) {
    std::vector<int> e(i, 0);
    e[i - 1] = 1;
    return e;
  }
  static double difference(const damap& a, const damap& b) {
    double d = 0;
    for (std::size_t i = 1; i <= 4; ++i) d += full_abst(a.component[i] - b.component[i]);
    return d;
  }
  damap m, id, r;
  std::array<poly, 5> p{};
};

TEST_F(MapAlgebra, CompositionWithTheIdentity) {
  equalmap(r, concat(m, id));
  EXPECT_EQ(difference(r, m), 0.0);
  equalmap(r, concator(id, m));
  EXPECT_EQ(difference(r, m), 0.0);
  equalmap(r, concat(id, m));
  damap no_const;
  allocmap(no_const);
  equalmap(no_const, m);
  zeroequalmap(no_const, 0.0);
  EXPECT_EQ(difference(r, no_const), 0.0);
  killmap(no_const);
  EXPECT_EQ(df::master, 0);
}

TEST_F(MapAlgebra, CompositionIsEvaluationOfTheSecondInTheFirst) {
  // concator(m, n) at a point equals m at (n at the point), to truncation:
  // with a small linear n the truncated terms are negligible.
  damap n;
  allocmap(n);
  identityequalmap(n, 1);
  for (std::size_t i = 1; i <= 4; ++i) vok::tpsa::equal(n.component[i], n.component[i] * 0.01 + 0.001 * double(i));
  equalmap(r, concator(m, n));
  const std::vector<double> x = {0.3, -0.2, 0.1, 0.4, 0.7};
  const std::array<double, 100> nx = pushmap(n, x);
  const std::vector<double> inner = {nx[0], nx[1], nx[2], nx[3], 0.7};
  const std::array<double, 100> rx = pushmap(r, x);
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_NEAR(rx[i - 1], value_at(p[i], inner), 1e-14) << i;
  killmap(n);
}

TEST_F(MapAlgebra, EvaluationAtAPoint) {
  const std::vector<double> x = {0.3, -0.2, 0.1, 0.4, 0.7};
  const std::array<double, 100> y = pushmap(m, x);
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_NEAR(y[i - 1], value_at(p[i], x), 1e-15) << i;
  EXPECT_EQ(y[4], 0.7);  // the point's entries after nd2
  EXPECT_EQ(y[5], 0.0);
  // A compiled tree keeps the entries beyond nd2 of a longer point.
  tree t;
  alloctree(t);
  treemap(t, m);
  const std::vector<double> x6 = {0.3, -0.2, 0.1, 0.4, 0.7, 9.0};
  std::vector<double> y6(6);
  pushtree(t, x6, y6);
  EXPECT_EQ(y6[4], 0.7);
  EXPECT_EQ(y6[5], 9.0);
  EXPECT_EQ(y6[0], y[0]);
  EXPECT_EQ(push1pol(t.handle[2], x), y[1]);
  EXPECT_EQ(push1polslow(m.component[3], x), y[2]);
  killtree(t);
  matrix8 M{};
  for (std::size_t i = 0; i < 8; ++i)
    for (std::size_t j = 0; j < 8; ++j) M[i][j] = 1.0 + double(i) - double(j);
  const std::array<double, 8> z = pushmatrixr(M, std::vector<double>{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(z[0], 1.0 * 1 + 0.0 * 2 - 1.0 * 3 - 2.0 * 4);
  for (std::size_t k = 4; k < 8; ++k) EXPECT_EQ(z[k], 0.0);
}

TEST_F(MapAlgebra, OrdersOfMapsAndFields) {
  equalmap(r, cutorder(m, 1));
  for (std::size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(coef(r.component[i], {}), 0.1 * double(i));
    EXPECT_EQ(full_abst(r.component[i]), 0.1 * double(i));
  }
  equalmap(r, cutorder(m, 2));
  EXPECT_EQ(coef(r.component[2], {0, 1}), 1.0);
  EXPECT_EQ(coef(r.component[2], {0, 1, 1}), 0.0);
  EXPECT_EQ(coef(r.component[2], {1, 0, 0, 0, 1}), 0.0);
  equalmap(r, getordermap(m, 0));
  EXPECT_EQ(full_abst(r.component[3]), 0.30000000000000004);
  equalmap(r, getordermap(m, 3));
  EXPECT_EQ(coef(r.component[1], {2, 0, 0, 1}), -0.3);
  EXPECT_EQ(full_abst(r.component[1]), 0.3);
  pbfield f, g;
  a_opt_pbfield(f, g);
  vok::tpsa::equal(f.hamiltonian, m.component[1]);
  f.factor_order = -1;
  equalpbpb(g, cutorderpb(f, 2));
  EXPECT_EQ(g.factor_order, -1);
  g.factor_order = 5;
  equalpbpb(g, getorderpb(f, 2));
  EXPECT_EQ(g.factor_order, 0);
  EXPECT_EQ(coef(g.hamiltonian, {1, 0, 0, 0, 1}), 0.25);
  k_opt_pbfield(f, g);
}

TEST_F(MapAlgebra, SeriesAndFieldsTransformed) {
  taylor t, u;
  vok::tpsa::a_opt(t, u);
  vok::tpsa::equal(t, id.component[1] * id.component[2]);  // x1 x2
  vok::tpsa::equal(u, trxtaylor(t, m));
  // Without the constant parts: (x1 + 0.5 x2 x3 + ...)(x2 + 0.5 x2 x3 + ...)
  EXPECT_EQ(coef(u, {}), 0.0);
  EXPECT_EQ(coef(u, {1, 1}), 1.0);
  EXPECT_EQ(coef(u, {0, 1}), 0.0);
  vok::tpsa::equal(u, trxtaylorc(t, m));
  EXPECT_DOUBLE_EQ(coef(u, {}), 0.1 * 0.2);
  EXPECT_DOUBLE_EQ(coef(u, {1, 1}), 1.0);
  EXPECT_DOUBLE_EQ(coef(u, {0, 1}), 0.1);  // 0.1 x2 from the first constant
  vok::tpsa::equal(u, trxtaylorc(t, id));
  EXPECT_EQ(full_abst(u - t), 0.0);
  // A field transformed by the identity is itself.
  vecfield v, w;
  a_opt_vecfield(v, w);
  for (std::size_t i = 1; i <= 4; ++i) vok::tpsa::equal(v.component[i], m.component[i]);
  v.factor_order = 1;
  equalvec(w, trxflow(id, v));
  EXPECT_EQ(w.factor_order, 1);
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_LT(full_abst(w.component[i] - v.component[i]), 1e-15);
  vok::tpsa::k_opt(t, u);
  k_opt_vecfield(v, w);
}

TEST_F(MapAlgebra, HamiltonianActsAsItsField) {
  pbfield f;
  vecfield v;
  allocpb(f);
  allocvec(v);
  // h = (x1^2 + x2^2) / 2: [h, x1] = -x2, [h, x2] = x1.
  vok::tpsa::equal(f.hamiltonian, (id.component[1] * id.component[1] + id.component[2] * id.component[2]) * 0.5);
  equalvecpb(v, f);
  equalmap(r, mul_pbf_map(f, id));
  EXPECT_EQ(coef(r.component[1], {0, 1}), -1.0);
  EXPECT_EQ(coef(r.component[2], {1}), 1.0);
  EXPECT_EQ(full_abst(r.component[1]) + full_abst(r.component[2]), 2.0);
  damap s;
  allocmap(s);
  equalmap(s, mul_vecf_map(v, m));
  equalmap(r, mul_pbf_map(f, m));
  EXPECT_LT(difference(r, s), 1e-15);
  killmap(s);
  killvec(v);
  killpb(f);
}

TEST_F(MapAlgebra, GeneralMapsComposeWithinTheirCounts) {
  gmap a, b, c;
  allocgmap(a, 4);
  allocgmap(b, 4);
  allocgmap(c, 4);
  identityequalgmap(a, 1);
  for (int i = 1; i <= 4; ++i) {
    vok::tpsa::equal(b.component[std::size_t(i)], m.component[std::size_t(i)]);
  }
  equalgmap(c, concatg(a, b));  // carries b's constant parts
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(full_abst(c.component[i] - m.component[i]), 0.0);
  equalgmap(c, concatorg(b, a));
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(full_abst(c.component[i] - m.component[i]), 0.0);
  // The same series transformed by the general map and by the map.
  taylor t, u;
  vok::tpsa::a_opt(t, u);
  vok::tpsa::equal(t, id.component[1] * id.component[3] + vok::tpsa::dputint0(1.0, 5));
  vok::tpsa::equal(u, trxgtaylor(t, b));
  EXPECT_EQ(full_abst(u - trxtaylor(t, m)), 0.0);
  vok::tpsa::equal(u, trxgtaylorc(t, b));
  EXPECT_EQ(full_abst(u - trxtaylorc(t, m)), 0.0);
  vok::tpsa::k_opt(t, u);
  gmap wide;
  allocgmap(wide, 5);
  // A narrower second map: the first's variable 5 meets the zero series.
  identityequalgmap(wide, 1);
  gmap w5;
  allocgmap(w5, 5);
  equalgmap(w5, concatg(wide, b));
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_EQ(full_abst(w5.component[i] - m.component[i]), 0.0);
  EXPECT_EQ(full_abst(w5.component[5]), 0.0);
  killgmap(w5);
  testing::internal::CaptureStdout();
  const gmap z = concatg(a, wide);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("refused"), std::string::npos);
  EXPECT_EQ(z.count, 4);
  EXPECT_EQ(full_abst(z.component[1]), 0.0);
  testing::internal::CaptureStdout();
  gmap narrow;
  allocgmap(narrow, 3);
  (void)concatorg(a, narrow);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("refused"), std::string::npos);
  killgmap(narrow);
  killgmap(wide);
  killgmap(c);
  killgmap(b);
  killgmap(a);
}

TEST_F(MapAlgebra, ManyCompositionsHoldNoVectors) {
  equalmap(r, concat(m, m));
  int n0 = 0, ns0 = 0, ne0 = 0;
  vok::tpsa::count_taylor(n0, ns0, ne0);
  for (int k = 0; k < 1000; ++k) equalmap(r, concat(m, id));
  int n = 0, ns = 0, ne = 0;
  vok::tpsa::count_taylor(n, ns, ne);
  EXPECT_EQ(n, n0);
  EXPECT_EQ(ns, ns0);
  EXPECT_EQ(difference(r, m), 0.0);
}

TEST_F(MapAlgebra, TopLevelResultIsSharedWithALine) {
  df::master = 10;
  testing::internal::CaptureStdout();
  const damap c = concat(m, id);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" cannot indent anymore assmap "), std::string::npos);
  EXPECT_EQ(df::master, 10);
  bool on_ten = false;
  for (const auto& node : vok::tpsa::scratchda[10].nodes) on_ten = on_ten || node->t == c.component[1].i;
  EXPECT_TRUE(on_ten);
  df::master = 0;
  EXPECT_EQ(full_abst(c.component[2] - m.component[2]), 0.0);
}

TEST_F(MapAlgebra, ReportedOperandGivesZeroResult) {
  damap missing;
  testing::internal::CaptureStdout();
  equalmap(r, concat(m, missing));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Should not be here: checkmap"), std::string::npos);
  EXPECT_EQ(dabsmap(r), 0.0);
  EXPECT_TRUE(pc::stable_da);
}

}  // namespace

namespace {

class MapArithmetic : public MapAlgebra {
protected:
  // m without its constant parts.
  void drop_constants() { zeroequalmap(m, 0.0); }
};

TEST_F(MapArithmetic, SumsAndScalarProducts) {
  damap a, b;
  a_opt_damap(a, b);
  equalmap(r, addmap(m, m));
  equalmap(a, imulmapsc(m, 2));
  equalmap(b, dmulmapsc(m, 2.0));
  EXPECT_EQ(difference(r, a), 0.0);
  EXPECT_EQ(difference(r, b), 0.0);
  equalmap(a, 2.0 * m - m);
  EXPECT_EQ(difference(a, m), 0.0);
  equalmap(a, scmulmap(0.1f, m));
  equalmap(b, mulmapsc(m, 0.1f));
  EXPECT_EQ(coef(a.component[1], {1}), static_cast<double>(0.1f));
  EXPECT_NE(coef(a.component[1], {1}), 0.1);
  EXPECT_EQ(difference(a, b), 0.0);
  equalmap(b, scimulmap(-3, m));
  EXPECT_DOUBLE_EQ(coef(b.component[4], {}), -1.2000000000000002);
  k_opt_damap(a, b);
}

TEST_F(MapArithmetic, PowersAndInverses) {
  drop_constants();
  damap a, b;
  a_opt_damap(a, b);
  equalmap(a, powmap(m, 0));
  EXPECT_EQ(difference(a, id), 0.0);
  equalmap(a, powmap(m, 3));
  equalmap(b, powmap(m, -3));
  equalmap(r, concat(a, b));
  EXPECT_LT(difference(r, id), 1e-13);
  equalmap(r, concat(b, a));
  EXPECT_LT(difference(r, id), 1e-13);
  equalmap(b, m * (m * m));
  EXPECT_LT(difference(a, b), 1e-14);
  // k = 1 keeps the constant part.
  set(m.component[2], {{0.5, {}}, {1.0, {0, 1}}});
  equalmap(a, powmap(m, 1));
  EXPECT_EQ(difference(a, m), 0.0);
  k_opt_damap(a, b);
}

TEST_F(MapArithmetic, GeneralMapPowers) {
  drop_constants();
  gmap g, a, b;
  allocgmap(g, 4);
  allocgmap(a, 4);
  allocgmap(b, 4);
  equalgmapdamap(g, m);
  equalgmap(a, gpowmaptpsa(g, 0));
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(full_abst(a.component[std::size_t(i)] - id.component[std::size_t(i)]), 0.0);
  equalgmap(a, gpowmaptpsa(g, -1));
  equalgmap(b, gpowmap(g, -1));
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_LT(full_abst(a.component[i] - b.component[i]), 1e-14);
  damap inv;
  allocmap(inv);
  equalmap(inv, powmap(m, -1));
  for (std::size_t i = 1; i <= 4; ++i) EXPECT_LT(full_abst(b.component[i] - inv.component[i]), 1e-14);
  killmap(inv);
  killgmap(b);
  killgmap(a);
  killgmap(g);
}

TEST_F(MapArithmetic, PartialInverseReadsOnlyThePhaseSpaceSelection) {
  drop_constants();
  damap a, b;
  a_opt_damap(a, b);
  const std::array<int, 6> sel = {1, 0, 1, 0, 1, 1};
  const std::array<int, 4> same = {1, 0, 1, 0};
  equalmap(a, powmap_inv(m, sel));
  equalmap(b, powmap_inv(m, same));
  EXPECT_EQ(difference(a, b), 0.0);
  // All selected: the full inverse.
  const std::array<int, 4> all = {1, 1, 1, 1};
  equalmap(a, powmap_inv(m, all));
  equalmap(b, powmap(m, -1));
  EXPECT_LT(difference(a, b), 1e-14);
  k_opt_damap(a, b);
}

TEST_F(MapArithmetic, SymplecticityOfRotations) {
  // A rotation in each plane is symplectic and orthogonal.
  const double c = std::cos(0.7), s = std::sin(0.7);
  set(r.component[1], {{c, {1}}, {s, {0, 1}}, {0.1, {2}}});
  set(r.component[2], {{-s, {1}}, {c, {0, 1}}});
  set(r.component[3], {{c, {0, 0, 1}}, {s, {0, 0, 0, 1}}});
  set(r.component[4], {{-s, {0, 0, 1}}, {c, {0, 0, 0, 1}}});
  double dev = -1;
  testing::internal::CaptureStdout();
  checksymp(r, &dev);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_LT(dev, 1e-15);
  checksymp(r, &dev, true);
  EXPECT_LT(dev, 1e-15);
  checksymp(id, &dev);
  EXPECT_EQ(dev, 0.0);
  testing::internal::CaptureStdout();
  checksymp(id);
  const auto lines = da_test::lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[4].substr(0, 29), "deviation from symplecticity ");
}

class SymplecticOnePlane : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(2, 1, 0);
  }
};

TEST_F(SymplecticOnePlane, TwiceTheIdentityDeviatesBySix) {
  damap m2;
  allocmap(m2);
  identityequalmap(m2, 1);
  equalmap(m2, dmulmapsc(m2, 2.0));
  double dev = 0;
  checksymp(m2, &dev);
  EXPECT_EQ(dev, 6.0);
  pc::stable_da = false;
  checksymp(m2, &dev);
  EXPECT_EQ(dev, 2.0);  // no linear part read: nd2
  pc::stable_da = true;
  killmap(m2);
}

}  // namespace

namespace {

class LieExponentials : public MapAlgebra {
protected:
  void SetUp() override {
    MapAlgebra::SetUp();
    a_opt_pbfield(h, g);
    a_opt_vecfield(v, w);
  }
  void TearDown() override {
    nrmax = 400;
    k_opt_vecfield(v, w);
    k_opt_pbfield(h, g);
    MapAlgebra::TearDown();
  }
  pbfield h, g;
  vecfield v, w;
};

TEST_F(LieExponentials, RotationOfTheHarmonicOscillator) {
  const taylor& x = id.component[1];
  const taylor& p = id.component[2];
  vok::tpsa::equal(h.hamiltonian, (x * x + p * p) * 0.5);
  equalmap(r, expliepb(h, id));
  EXPECT_NEAR(coef(r.component[1], {1}), 0.5403023058681398, 1e-15);
  EXPECT_NEAR(coef(r.component[1], {0, 1}), -0.8414709848078965, 1e-15);
  EXPECT_NEAR(coef(r.component[2], {1}), 0.8414709848078965, 1e-15);
  EXPECT_NEAR(coef(r.component[2], {0, 1}), 0.5403023058681398, 1e-15);
  EXPECT_EQ(full_abst(r.component[3] - id.component[3]), 0.0);
  // One series, and the Hamiltonian route, agree with the map's component.
  taylor t;
  vok::tpsa::allocda(t);
  vok::tpsa::equal(t, exppb(h, x));
  EXPECT_EQ(full_abst(t - r.component[1]), 0.0);
  equalvecpb(v, h);
  vok::tpsa::equal(t, expflot(v, p));
  EXPECT_EQ(full_abst(t - r.component[2]), 0.0);
  // Factored, the linear field takes no part.
  h.factor_order = 1;
  equalmap(r, expliepb(h, id));
  EXPECT_EQ(difference(r, id), 0.0);
  vok::tpsa::killda(t);
}

TEST_F(LieExponentials, FactoredAndSingleAgreeOnOneDegree) {
  const taylor& x = id.component[1];
  const taylor& p = id.component[2];
  const taylor& y = id.component[3];
  // A cubic Hamiltonian gives a field of degree 2 alone.
  vok::tpsa::equal(h.hamiltonian, x * x * p * 0.3 + y * y * y * 0.2 - x * p * y);
  equalvecpb(v, h);
  damap a, b;
  a_opt_damap(a, b);
  equalmap(a, explieflo(v, m));
  v.factor_order = 1;
  equalmap(b, explieflo(v, m));
  EXPECT_LT(difference(a, b), 1e-15);
  v.factor_order = -1;
  equalmap(b, explieflo(v, m));
  EXPECT_LT(difference(a, b), 1e-15);
  // texpdf with nrmin above nrmax leaves the map.
  equalmap(b, texpdf(v, m, 3, 2, 1.0, 1));
  EXPECT_EQ(difference(b, m), 0.0);
  // One term only: x + L_v x.
  nrmax = 1;
  v.factor_order = 0;
  equalmap(b, explieflo(v, id));
  equalmap(a, mul_vecf_map(v, id));
  equalmap(a, addmap(id, a));
  EXPECT_EQ(difference(a, b), 0.0);
  // A zero field gives x back.
  nrmax = 400;
  equalvec(w, v);
  for (std::size_t i = 1; i <= 4; ++i) vok::tpsa::dequaldacon(w.component[i], 0.0);
  equalmap(b, explieflo(w, m));
  EXPECT_EQ(difference(b, m), 0.0);
  // The flow of a symplectic field is symplectic.
  equalmap(b, expliepb(h, id));
  double dev = 1;
  checksymp(b, &dev);
  EXPECT_LT(dev, 1e-14);
  k_opt_damap(a, b);
}

TEST_F(LieExponentials, HamiltonianFreeOfPhaseSpaceGivesMapBack) {
  set(h.hamiltonian, {{2.0, {}}, {0.5, {0, 0, 0, 0, 1}}});
  equalmap(r, expliepb(h, m));
  EXPECT_EQ(difference(r, m), 0.0);
}

}  // namespace

namespace {

class TimePlaneFlip : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(3, 3, 0, 5);  // the energy-like pair last
    saved_ = {vok::lielib_kolp_vimo::nt_pos, vok::lielib_kolp_vimo::npt_pos};
  }
  void TearDown() override {
    vok::lielib_kolp_vimo::nt_pos = saved_[0];
    vok::lielib_kolp_vimo::npt_pos = saved_[1];
    Package::TearDown();
  }
  std::array<int, 2> saved_{};
};

TEST_F(TimePlaneFlip, LastPlaneLeavesTargetAndExchangeIsItsOwnInverse) {
  taylor a, b;
  vok::tpsa::a_opt(a, b);
  set(a, {{1.0, {1}}, {2.0, {0, 1, 0, 0, 0, 3}}});
  set(b, {{7.0, {}}});
  vok::lielib_kolp_vimo::nt_pos = 0;
  flip_taylor(a, b, 0);
  EXPECT_EQ(coef(b, {}), 7.0);
  EXPECT_EQ(full_abst(b), 7.0);
  // The time-like pair in plane 1: exchanged with plane 3, and back.
  vok::lielib_kolp_vimo::npt_pos = 1;
  vok::lielib_kolp_vimo::nt_pos = 2;
  damap m, f, back;
  a_opt_damap(m, f, &back);
  identityequalmap(m, 1);
  vok::tpsa::equal(m.component[1], m.component[1] + m.component[2] * m.component[6]);
  flip_damap(m, f);
  EXPECT_NE(full_abst(f.component[1] - m.component[1]), 0.0);
  flip_damap(f, back);
  for (std::size_t i = 1; i <= 6; ++i) EXPECT_EQ(full_abst(back.component[i] - m.component[i]), 0.0) << i;
  vecfield v, fv;
  a_opt_vecfield(v, fv);
  for (std::size_t i = 1; i <= 6; ++i) vok::tpsa::equal(v.component[i], m.component[i]);
  flip_vecfield(v, fv, 1);
  EXPECT_EQ(full_abst(fv.component[1] - f.component[1]), 0.0);
  k_opt_vecfield(v, fv);
  k_opt_damap(m, f, &back);
  vok::tpsa::k_opt(a, b);
}

}  // namespace

namespace {

// A linear map with constant parts, G(x) = A x + c: the power -1 "with
// constant parts" is x = A^-1 (y - c), whose constant part is the point G
// sends to zero.
TEST_F(MapArithmetic, GeneralMapInverseCarriesTheConstantParts) {
  gmap g, a;
  allocgmap(g, 4);
  allocgmap(a, 4);
  set(g.component[1], {{0.0, {}}, {1.0, {1}}, {1.0, {0, 0, 1}}});
  set(g.component[2], {{0.0, {}}, {1.0, {0, 1}}, {1.0, {0, 0, 1}}});
  set(g.component[3], {{2.0, {}}, {1.0, {1}}, {1.0, {0, 1}}});
  set(g.component[4], {{-1.0, {}}, {3.0, {0, 0, 0, 1}}});
  equalgmap(a, gpowmaptpsa(g, -1));
  // A^-1 for the first three rows [[1,0,1],[0,1,1],[1,1,0]]: 1/2 [[1,-1,1],[-1,1,1],[1,1,-1]].
  const double inv[3][3] = {{0.5, -0.5, 0.5}, {-0.5, 0.5, 0.5}, {0.5, 0.5, -0.5}};
  const double c[3] = {0.0, 0.0, 2.0};
  for (int i = 0; i < 3; ++i) {
    double c0 = 0;
    for (int j = 0; j < 3; ++j) {
      std::vector<int> e(static_cast<std::size_t>(j + 1), 0);
      e[static_cast<std::size_t>(j)] = 1;
      EXPECT_NEAR(coef(a.component[std::size_t(i + 1)], e), inv[i][j], 1e-15) << i << " " << j;
      c0 -= inv[i][j] * c[j];
    }
    EXPECT_NEAR(coef(a.component[std::size_t(i + 1)], {}), c0, 1e-15) << i;
  }
  EXPECT_NEAR(coef(a.component[4], {0, 0, 0, 1}), 1.0 / 3, 1e-15);
  EXPECT_NEAR(coef(a.component[4], {}), 1.0 / 3, 1e-15);
  killgmap(a);
  killgmap(g);
}

}  // namespace

namespace {

class GmapAllVariables : public map_test::Package {};

// The fits' shape: as many components as variables at order 1, and no phase
// space (nd2 0): every component of a power comes back, not nd2 of them.
TEST_F(GmapAllVariables, PowersKeepEveryComponent) {
  start(1, 0, 3);
  ASSERT_EQ(vok::tpsa::nd2, 0);
  ASSERT_EQ(vok::tpsa::nv, 3);
  gmap g, a, b;
  allocgmap(g, 3);
  allocgmap(a, 3);
  allocgmap(b, 3);
  map_test::set_poly(g.component[1], {{1.0, {1}}, {1.0, {0, 0, 1}}});
  map_test::set_poly(g.component[2], {{1.0, {0, 1}}, {1.0, {0, 0, 1}}});
  map_test::set_poly(g.component[3], {{2.0, {}}, {1.0, {1}}, {1.0, {0, 1}}});
  const std::vector<std::vector<int>> basis = {{}, {1}, {0, 1}, {0, 0, 1}};
  auto expect_rows = [&](const gmap& m, const double rows[3][4], const char* what) {
    for (int i = 0; i < 3; ++i)
      for (std::size_t e = 0; e < 4; ++e)
        EXPECT_NEAR(coef(m.component[std::size_t(i + 1)], basis[e]), rows[i][e], 1e-15) << what << " " << i << " " << e;
  };
  // Power 1 is evaluated at (x - c), c = (0, 0, 2), as the shift prescribes.
  equalgmap(a, gpowmaptpsa(g, 1));
  const double shifted[3][4] = {{-2, 1, 0, 1}, {-2, 0, 1, 1}, {2, 1, 1, 0}};
  expect_rows(a, shifted, "power 1");
  // The inverse: x = A^-1 (y - c) with A^-1 = 1/2 [[1,-1,1],[-1,1,1],[1,1,-1]].
  equalgmap(a, gpowmaptpsa(g, -1));
  const double inverse[3][4] = {{-1, 0.5, -0.5, 0.5}, {-1, -0.5, 0.5, 0.5}, {1, 0.5, 0.5, -0.5}};
  expect_rows(a, inverse, "power -1");
  // And the plain power keeps the second operand's constant part.
  equalgmap(b, gpowmap(g, 1));
  const double same[3][4] = {{0, 1, 0, 1}, {0, 0, 1, 1}, {2, 1, 1, 0}};
  expect_rows(b, same, "gpowmap 1");
  killgmap(b);
  killgmap(a);
  killgmap(g);
}

}  // namespace
