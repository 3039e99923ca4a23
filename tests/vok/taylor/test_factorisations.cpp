// Dragt-Finn factorisations, the single Lie exponent and the normal form of
// maps of one plane.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <regex>
#include <string>
#include <vector>

#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsalie_analysis_normal.hpp"

namespace {

namespace pc = vok::precision_constants;
using namespace vok::tpsalie;
using namespace vok::tpsalie_analysis;
using map_test::coef;
using vok::tpsa::full_abst;
using vok::tpsa::taylor;

using map_test::poly;
using map_test::set_poly;

const double mu = 2.0 * std::numbers::pi * 0.2131;
const double cm = std::cos(mu);
const double sm = std::sin(mu);

class Factorisation : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(4, 1, 0);  // one plane, order 4
    a_opt_damap(L, K, &M, &r, &q);
    // L: the rotation by mu; K: p -= 0.3 x^2; M = K o L (L first).
    set_map(L, {{{cm, {1}}, {sm, {0, 1}}}, {{-sm, {1}}, {cm, {0, 1}}}});
    set_map(K, {{{1.0, {1}}}, {{1.0, {0, 1}}, {-0.3, {2}}}});
    equalmap(M, concat(K, L));
  }
  void TearDown() override {
    k_opt_damap(L, K, &M, &r, &q);
    Package::TearDown();
  }
  static void set_map(damap& m, const std::vector<poly>& c) {
    for (std::size_t i = 0; i < c.size(); ++i) set_poly(m.component[i + 1], c[i]);
  }
  // Sum of |coefficient| of a - b, constant parts included.
  static double distance(const damap& a, const damap& b) {
    double d = 0;
    for (std::size_t i = 1; i <= 2; ++i) d += full_abst(a.component[i] - b.component[i]);
    return d;
  }
  static double distance(const taylor& a, const poly& p) {
    taylor t;
    vok::tpsa::allocda(t);
    set_poly(t, p);
    const double d = full_abst(a - t);
    vok::tpsa::killda(t);
    return d;
  }
  damap L, K, M, r, q;
};

// One record of each factored kind, held for a test.
struct factored_records {
  dragtfinn f;
  reversedragtfinn g;
  onelieexponent e;
  factored_records() {
    allocdf(f);
    allocfd(g);
    alloconelie(e);
  }
  ~factored_records() {
    killonelie(e);
    killrevdf(g);
    killdf(f);
  }
  factored_records(const factored_records&) = delete;
  factored_records& operator=(const factored_records&) = delete;
};

TEST_F(Factorisation, ForwardFactorsOfAKickAfterARotation) {
  dragtfinn f;
  allocdf(f);
  dfmap(f, M);
  EXPECT_LT(distance(f.linear, L), 1e-15);
  EXPECT_NEAR(coef(f.pb.hamiltonian, {3}), -0.1, 1e-15);
  EXPECT_LT(distance(f.pb.hamiltonian, {{-0.1, {3}}}), 1e-14);
  EXPECT_EQ(f.nonlinear.factor_order, 1);
  EXPECT_EQ(f.pb.factor_order, 1);
  killdf(f);
}

TEST_F(Factorisation, ReverseFactorsCarryTheKickThroughTheRotation) {
  reversedragtfinn f;
  allocfd(f);
  revdfmap(f, M);
  EXPECT_LT(distance(f.linear, L), 1e-14);
  // -0.1 (x1 cos mu + x2 sin mu)^3
  const poly h = {{-0.1 * cm * cm * cm, {3}},
                  {-0.3 * cm * cm * sm, {2, 1}},
                  {-0.3 * cm * sm * sm, {1, 2}},
                  {-0.1 * sm * sm * sm, {0, 3}}};
  EXPECT_NEAR(coef(f.pb.hamiltonian, {3}), -0.001213179711667085, 1e-15);
  EXPECT_LT(distance(f.pb.hamiltonian, h), 1e-14);
  EXPECT_EQ(f.nonlinear.factor_order, -1);
  EXPECT_EQ(f.pb.factor_order, -1);
  killrevdf(f);
}

TEST_F(Factorisation, SingleExponentOfAKick) {
  onelieexponent e;
  alloconelie(e);
  oneexpmap(e, K);
  EXPECT_LT(distance(e.pb.hamiltonian, {{-0.1, {3}}}), 1e-14);
  EXPECT_EQ(e.eps, 0.0);
  EXPECT_EQ(e.vector.factor_order, 0);
  e.eps = 1e-12;
  oneexpmap(e, K);
  EXPECT_LT(distance(e.pb.hamiltonian, {{-0.1, {3}}}), 1e-14);
  EXPECT_EQ(e.eps, 1e-12);
  killonelie(e);
}

// Each factorisation and its way back give the map again, orbit included.
TEST_F(Factorisation, RoundTrips) {
  damap Mc;
  allocmap(Mc);
  equalmap(Mc, M);
  const std::array<double, 2> orbit = {0.01, -0.02};
  dpokmap(Mc, orbit);
  struct row {
    std::string name;
    const damap* map;
    std::function<void(const damap&, damap&)> there_and_back;
  };
  const std::vector<row> rows = {
      {"dragtfinn", &Mc,
       [](const damap& m, damap& out) {
         dragtfinn f;
         allocdf(f);
         dfmap(f, m);
         EXPECT_EQ(f.constant[1], 0.01);
         EXPECT_EQ(f.constant[2], -0.02);
         mapdf(out, f);
         killdf(f);
       }},
      {"reversedragtfinn", &Mc,
       [](const damap& m, damap& out) {
         reversedragtfinn f;
         allocfd(f);
         revdfmap(f, m);
         maprevdf(out, f);
         killrevdf(f);
       }},
      {"onelieexponent", &K,
       [](const damap& m, damap& out) {
         onelieexponent e;
         alloconelie(e);
         oneexpmap(e, m);
         maponeexp(out, e);
         killonelie(e);
       }},
  };
  for (const row& w : rows) {
    identityequalmap(r, 0);
    w.there_and_back(*w.map, r);
    EXPECT_LT(distance(r, *w.map), 1e-13) << w.name;
    EXPECT_EQ(vok::definition::master, 0) << w.name;
  }
  killmap(Mc);
}

// A rotation by a followed by the kick p += b x^2: at 1 rad with a kick the
// search converges; at 1.34 rad it runs out of passes, and a plain rotation
// by 3 rad blows up. A failure is reported, not handed back as a logarithm.
TEST_F(Factorisation, SingleExponentConvergesOrSaysItFailed) {
  struct row {
    double angle, kick;
    const char* failure;  // nullptr: converges
  };
  const row rows[] = {{1.0, 0.3, nullptr},
                      {1.34, 0.3, "no convergence in 1000 passes"},
                      {3.0, 0.0, "not finite"}};
  for (const row& c : rows) {
    const double ca = std::cos(c.angle), sa = std::sin(c.angle);
    set_map(q, {{{ca, {1}}, {sa, {0, 1}}}, {{-sa, {1}}, {ca, {0, 1}}, {c.kick, {2}}}});
    pc::set_messagelost("");
    onelieexponent e;
    alloconelie(e);
    oneexpmap(e, q);
    EXPECT_EQ(pc::stable_da, c.failure == nullptr) << c.angle;
    if (c.failure == nullptr) {
      identityequalmap(r, 0);
      maponeexp(r, e);
      EXPECT_LT(distance(r, q), 1e-13) << c.angle;
      EXPECT_TRUE(pc::messagelost.empty()) << pc::messagelost;
    } else {
      EXPECT_NE(pc::messagelost.find(c.failure), std::string::npos) << pc::messagelost;
    }
    pc::stable_da = true;
    killonelie(e);
  }
}

// The products are the records' maps composed with the other map.
TEST_F(Factorisation, ProductsWithMaps) {
  damap m;
  allocmap(m);
  set_map(m, {{{1.0, {1}}, {0.2, {0, 2}}}, {{1.0, {0, 1}}, {0.05, {1, 1}}}});
  factored_records x;
  dragtfinn& f = x.f;
  reversedragtfinn& g = x.g;
  onelieexponent& e = x.e;
  dfmap(f, M);
  revdfmap(g, M);
  oneexpmap(e, K);
  struct row {
    std::string name;
    std::function<damap()> product;
    bool record_first;
  };
  const std::vector<row> rows = {
      {"df_map", [&] { return df_map(f, m); }, true},   {"map_df", [&] { return map_df(m, f); }, false},
      {"fd_map", [&] { return fd_map(g, m); }, true},   {"map_fd", [&] { return map_fd(m, g); }, false},
      {"one_map", [&] { return one_map(e, m); }, true}, {"map_one", [&] { return map_one(m, e); }, false},
  };
  for (const row& w : rows) {
    equalmap(r, w.product());
    EXPECT_EQ(vok::definition::master, 0) << w.name;
    const damap& of = w.name.find("one") != std::string::npos ? K : M;
    equalmap(q, w.record_first ? concat(of, m) : concat(m, of));
    EXPECT_LT(distance(r, q), 1e-13) << w.name;
  }
  killmap(m);
}

TEST_F(Factorisation, NormalFormDefaults) {
  normalform n;
  allocnormal(n);
  EXPECT_EQ(n.order, 4);
  EXPECT_EQ(n.jtune, 0);
  EXPECT_EQ(n.nres, 0);
  EXPECT_TRUE(n.automatic);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ(n.plane[std::size_t(k)], 2 * k - 1);
  EXPECT_EQ(n.factored.nonlinear.factor_order, -1);
  EXPECT_EQ(n.factored.pb.factor_order, -1);
  EXPECT_EQ(n.normal.nonlinear.factor_order, 1);
  EXPECT_EQ(n.normal.pb.factor_order, 1);
  killnormal(n);
}

class NormalForm : public Factorisation {
protected:
  void SetUp() override {
    Factorisation::SetUp();
    allocnormal(n);
    // L, then p -= 0.1 x^3, with the constant 0.001 in x.
    damap k3;
    allocmap(k3);
    set_map(k3, {{{1.0, {1}}}, {{1.0, {0, 1}}, {-0.1, {3}}}});
    equalmap(M, concat(k3, L));
    killmap(k3);
    const std::array<double, 2> orbit = {0.001, 0.0};
    dpokmap(M, orbit);
  }
  void TearDown() override {
    killnormal(n);
    Factorisation::TearDown();
  }
  normalform n;
};

TEST_F(NormalForm, TuneAndDetuningOfAnOctupoleKick) {
  pc::global_verbose = true;
  normalmap(n, M);
  EXPECT_TRUE(pc::global_verbose);
  pc::global_verbose = false;
  EXPECT_NEAR(n.tune[1], 0.2131, 1e-13);
  EXPECT_NEAR(n.damping[1], 0.0, 1e-15);
  // First-order detuning: <0.025 x^4> over the angle, (0.1 / 4) * 3/2 J^2,
  // d/dJ over 2 pi with J = (x^2 + p^2) / 2: 0.075 / (4 pi).
  const double a = 0.075 / (4.0 * std::numbers::pi);
  EXPECT_NEAR(coef(n.dhdj.component[1], {}), 0.2131, 1e-13);
  EXPECT_NEAR(coef(n.dhdj.component[1], {2}), a, 1e-13);
  EXPECT_NEAR(coef(n.dhdj.component[1], {0, 2}), a, 1e-13);
  EXPECT_NEAR(coef(n.dhdj.component[1], {1, 1}), 0.0, 1e-13);
  EXPECT_EQ(n.factored.constant[1], 0.001);
  EXPECT_EQ(n.factored.constant[2], 0.0);
  std::array<double, 2> c{9, 9};
  dpekmap(c, n.transformation);
  EXPECT_EQ(c[0], 0.0);
  EXPECT_EQ(c[1], 0.0);
  EXPECT_EQ(n.order, 4);
  // Back from the normal form: the map without its orbit.
  mapnormal(r, n);
  const std::array<double, 2> zero{};
  dpokmap(M, zero);
  EXPECT_LT(distance(r, M), 1e-12);
}

TEST_F(NormalForm, OrderAndTuneSwitchClamped) {
  struct row {
    int order, jtune;
    int order_after, jtune_after;
  };
  for (const row w : {row{0, -3, 4, 0}, row{7, 0, 4, 0}, row{3, 1, 3, 1}}) {
    n.order = w.order;
    n.jtune = w.jtune;
    normalmap(n, M);
    EXPECT_EQ(n.order, w.order_after);
    EXPECT_EQ(n.jtune, w.jtune_after);
    EXPECT_NEAR(n.tune[1], 0.2131, 1e-13);
  }
}

TEST_F(NormalForm, ResonanceCountOutsideTheTableRefused) {
  for (const int nres : {-1, 101}) {
    n.nres = nres;
    n.order = 0;
    testing::internal::CaptureStdout();
    normalmap(n, M);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("nres outside 0..100 refused"), std::string::npos) << out;
    EXPECT_EQ(n.order, 0);  // nothing done
    EXPECT_EQ(n.tune[1], 0.0);
    EXPECT_EQ(n.nres, nres);
  }
}

// Written, then read back into fresh records: the factored map is the same
// (pb is not part of the text).
TEST_F(Factorisation, TextRoundTrips) {
  damap Mc;
  allocmap(Mc);
  equalmap(Mc, M);
  const std::array<double, 2> orbit = {0.125, -0.5};
  dpokmap(Mc, orbit);
  // Both directions of the factorisation through one body.
  auto round_trip = [&](auto& f, auto& g, const std::string& file, auto factor, auto print, auto read, auto back) {
    factor(f, Mc);
    open_write(file);
    print(f, unit, std::nullopt);
    open_read(file);
    ASSERT_TRUE(read(g, unit)) << file;
    EXPECT_EQ(g.constant, f.constant) << file;
    EXPECT_LT(distance(g.linear, f.linear), 1e-15) << file;
    back(r, g);
    EXPECT_LT(distance(r, Mc), 1e-13) << file;
    EXPECT_EQ(full_abst(g.pb.hamiltonian), 0.0) << file;
  };
  {
    factored_records a, b;
    round_trip(a.f, b.f, "df.txt", dfmap, daprintdf, dareaddf, mapdf);
    round_trip(a.g, b.g, "revdf.txt", revdfmap, daprintrevdf, dareadrevdf, maprevdf);
  }
  {
    onelieexponent e, h;
    alloconelie(e);
    alloconelie(h);
    e.eps = 1e-11;
    oneexpmap(e, K);
    open_write("one.txt");
    daprintonelie(e, unit);
    open_read("one.txt");
    ASSERT_TRUE(dareadonelie(h, unit));
    EXPECT_EQ(h.eps, 1e-11);
    maponeexp(r, h);
    EXPECT_LT(distance(r, K), 1e-13);
    EXPECT_LT(full_abst(h.pb.hamiltonian - e.pb.hamiltonian), 1e-15);
    killonelie(h);
    killonelie(e);
  }
  killmap(Mc);
}

TEST_F(Factorisation, ReadersNameFileAndLine) {
  struct row {
    std::string reader;  // named in the report
    std::vector<std::string> text;
    std::function<bool()> read;
  };
  factored_records x;
  dragtfinn& f = x.f;
  reversedragtfinn& g = x.g;
  onelieexponent& e = x.e;
  const std::vector<row> rows = {
      {"dareaddf", {"0.5", "abc"}, [&] { return dareaddf(f, unit); }},
      {"dareadrevdf", {"x"}, [&] { return dareadrevdf(g, unit); }},
      {"dareadonelie", {"zz Convergence Test Number"}, [&] { return dareadonelie(e, unit); }},
      // A bad series after a good header: the field's reader reports it.
      {"dareadvec", {"1.0e-9 Convergence Test Number", "1 Factorization represented", "bad"},
       [&] { return dareadonelie(e, unit); }},
  };
  for (const row& w : rows) {
    put_file("bad.txt", w.text);
    open_read("bad.txt");
    testing::internal::CaptureStdout();
    const bool ok = w.read();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_FALSE(ok) << w.reader;
    EXPECT_NE(out.find(w.reader), std::string::npos) << out;
    EXPECT_NE(out.find(path("bad.txt")), std::string::npos) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("line +" + std::to_string(w.text.size()) + "\\b"))) << out;
  }
}

}  // namespace

namespace {

// While the engine is unstable the assignments leave their targets and the
// products hand out no series.
TEST_F(Factorisation, NothingWhileTheEngineIsUnstable) {
  factored_records x;
  dfmap(x.f, M);
  const double h = coef(x.f.pb.hamiltonian, {3});
  pc::stable_da = false;
  dfmap(x.f, K);
  oneexpmap(x.e, K);
  mapdf(r, x.f);
  const damap p = df_map(x.f, K);
  const damap o = map_one(K, x.e);
  pc::stable_da = true;
  EXPECT_EQ(coef(x.f.pb.hamiltonian, {3}), h);
  EXPECT_EQ(full_abst(x.e.pb.hamiltonian), 0.0);
  EXPECT_EQ(full_abst(r.component[1]), 0.0);
  EXPECT_EQ(p.component[1].i, 0);
  EXPECT_EQ(o.component[1].i, 0);
}

}  // namespace

namespace {

TEST_F(NormalForm, ResonanceListAndPlanesReachTheLieLibrary) {
  namespace lie = vok::lielib_kolp_vimo;
  n.nres = 2;
  n.resonance[1] = {0, 3, 0, 0, 0};
  n.resonance[2] = {0, 1, -2, 0, 4};
  n.resonance[3] = {0, 9, 9, 9, 9};  // beyond nres
  normalmap(n, M);
  EXPECT_EQ(lie::nres, 2);
  for (std::size_t k = 1; k <= 3; ++k)
    for (std::size_t j = 1; j <= 4; ++j)
      EXPECT_EQ(lie::mx[k][j], k <= 2 ? double(n.resonance[k][j]) : 0.0) << k << " " << j;
}

}  // namespace
