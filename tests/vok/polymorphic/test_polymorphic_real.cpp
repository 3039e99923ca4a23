// The polymorphic real: set-up and release, the assignment's kind rules,
// scratch results, knobs and coefficient access, and the layer's sizes.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <string>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/complex_taylor.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

// Every field, so that "unchanged" means unchanged.
struct fields {
  int t, kind, i;
  double r, s;
  bool alloc;
  friend bool operator==(const fields&, const fields&) = default;
};
fields of(const real_8& x) { return {x.t.i, x.kind, x.i, x.r, x.s, x.alloc}; }

TEST(PolyRealLife, SetUpAndReleaseStates) {
  std::array<real_8, 3> a;
  for (real_8& x : a) x = {tp::taylor{0}, 7.0, 3, 5, 9.0, false};
  pt::allocpolyn(a, 0);
  EXPECT_EQ(of(a[0]), (fields{0, 3, 5, 7.0, 9.0, false}));
  pt::allocpolyn(a);
  for (const real_8& x : a) EXPECT_EQ(of(x), (fields{0, 1, 0, 0.0, 1.0, false}));

  real_8 x{tp::taylor{0}, 2.0, 3, 4, 5.0, false}, y = x;
  pt::k_opt(x);
  EXPECT_EQ(of(x), (fields{0, 0, 0, 0.0, 1.0, false}));
  EXPECT_EQ(of(y), (fields{0, 3, 4, 2.0, 5.0, false}));  // absent arguments skipped

  pt::resetpoly(y);
  EXPECT_EQ(of(y), (fields{0, 0, 4, 0.0, 5.0, false}));
  y = {tp::taylor{0}, 2.0, 3, 4, 5.0, false};
  pt::resetpoly_r(y, true);
  EXPECT_EQ(of(y), (fields{0, 1, 4, 0.0, 5.0, false}));
  pt::resetpoly_r(y, false);
  EXPECT_EQ(of(y), (fields{0, 1, 0, 0.0, 1.0, false}));

  std::array<real_8, 2> k{real_8{tp::taylor{0}, 0.3, 3, 2, 5.0, false}, real_8{tp::taylor{0}, 0.4, 2, 0, 1.0, false}};
  pt::resetpoly_r31n(k);
  EXPECT_EQ(of(k[0]), (fields{0, 1, 0, 0.3, 1.0, false}));
  EXPECT_EQ(of(k[1]), (fields{0, 2, 0, 0.4, 1.0, false}));
}

TEST(PolyRealLife, KnobsAreMadeAndUnmade) {
  real_8 x{tp::taylor{0}, 0.3, 1, 0, 1.0, false};
  pt::make_it_knobr(x, 0, 4.0);
  EXPECT_EQ(of(x), (fields{0, 1, 0, 0.3, 1.0, false}));
  pt::make_it_knobr(x, 2);
  EXPECT_EQ(of(x), (fields{0, 3, 2, 0.3, 1.0, false}));
  pt::make_it_knobr(x, 2, 5.0);
  EXPECT_EQ(x.s, 5.0);
  pt::kill_knobr(x);
  EXPECT_EQ(of(x), (fields{0, 1, 0, 0.3, 1.0, false}));
}

TEST_F(PolyReal, RealsNeverTouchTheEngine) {
  real_8 x, y;
  pt::a_opt(x, &y);
  const int live = live_vectors();
  y.r = 2.5;
  pt::equal(x, y);
  EXPECT_EQ(of(x), (fields{0, 1, 0, 2.5, 1.0, false}));
  EXPECT_EQ(live_vectors(), live);
  pt::k_opt(x, &y);
}

TEST_F(PolyReal, SeriesVectorIsTakenOnceAndKept) {
  real_8 x;
  pt::a_opt(x);
  const int live = live_vectors();
  pt::equal(x, pt::polymorpht(tp::varf001(1.5, 2.0, 1)));
  EXPECT_EQ(x.kind, 2);
  EXPECT_TRUE(x.alloc);
  EXPECT_EQ(live_vectors() - scratch_nodes(), live + 1);
  EXPECT_EQ(coef(x.t, {}), 1.5);
  EXPECT_EQ(coef(x.t, {1}), 2.0);
  const int handle = x.t.i;

  real_8 v;
  pt::a_opt(v);
  v.r = -4.0;
  pt::equal(x, v);
  EXPECT_EQ(of(x), (fields{handle, 1, 0, -4.0, 1.0, true}));

  pt::equal(x, pt::polymorpht(tp::varf001(0.0, 3.0, 2)));
  EXPECT_EQ(x.t.i, handle);
  EXPECT_EQ(x.kind, 2);
  EXPECT_EQ(coef(x.t, {0, 1}), 3.0);
  EXPECT_EQ(coef(x.t, {1}), 0.0);
  EXPECT_EQ(live_vectors() - scratch_nodes(), live + 1);
  pt::k_opt(x, &v);
  EXPECT_EQ(live_vectors() - scratch_nodes(), live);
}

TEST_F(PolyReal, RepeatedAssignmentsLeakNothing) {
  real_8 x = series(1.0, 1.0, 1);
  const int live = live_vectors();
  for (int n = 0; n < 50; ++n) {
    pt::equal(x, pt::polymorpht(tp::varf001(n, 1.0, 2)));
    pt::equal(x, pt::getorder(x, 1));
  }
  EXPECT_EQ(live_vectors(), live);
  EXPECT_EQ(coef(x.t, {0, 1}), 1.0);
  EXPECT_EQ(coef(x.t, {}), 0.0);
  pt::k_opt(x);
}

// A knob stands for r + s x(npara_wuq + i): variable 7 here for knob 1.
TEST_F(PolyReal, KnobIntoRealFollowsTheKnobSwitch) {
  real_8 k = knob(0.25, 1, 3.0);
  real_8 x;
  pt::a_opt(x);
  df::knob = false;
  pt::equal(x, k);
  EXPECT_EQ(x.kind, 1);
  EXPECT_EQ(x.r, 0.25);
  EXPECT_TRUE(x.alloc);

  df::knob = true;
  pt::equal(x, k);
  EXPECT_EQ(x.kind, 2);
  EXPECT_EQ(coef(x.t, {}), 0.25);
  EXPECT_EQ(coef(x.t, {0, 0, 0, 0, 0, 0, 1}), 3.0);
  EXPECT_EQ(coef(x.t, {1}), 0.0);
  EXPECT_EQ(coef(x.t, {0, 0, 0, 0, 0, 0, 0, 1}), 0.0);
  pt::k_opt(x, &k);
}

TEST_F(PolyReal, IntoAKnobOnlyTheValueTravels) {
  real_8 k = knob(0.25, 2, 3.0);
  real_8 a = series(1.75, 2.0, 3);
  pt::equal(k, a);
  EXPECT_EQ(of(k), (fields{0, 3, 2, 1.75, 3.0, false}));
  real_8 v;
  pt::a_opt(v);
  v.r = -1.0;
  pt::equal(k, v);
  EXPECT_EQ(of(k), (fields{0, 3, 2, -1.0, 3.0, false}));
  // Without setknob the overwrite is reported, and still done.
  df::setknob = false;
  da_test::feed_zeros();
  v.r = 6.0;
  testing::internal::CaptureStdout();
  pt::equal(k, v);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" You are putting something  into a knob kind=3\n"), std::string::npos) << out;
  EXPECT_EQ(of(k), (fields{0, 3, 2, 6.0, 3.0, false}));
  pt::k_opt(k, &a, &v);
}

TEST_F(PolyReal, VariableToBeBecomesItsVariable) {
  real_8 x;
  pt::k_opt(x);
  x.i = 3;
  x.s = 2.0;
  real_8 v;
  pt::a_opt(v);
  v.r = 0.5;
  pt::equal(x, v);
  EXPECT_EQ(x.kind, 2);
  EXPECT_TRUE(x.alloc);
  EXPECT_EQ(coef(x.t, {}), 0.5);
  EXPECT_EQ(coef(x.t, {0, 0, 1}), 2.0);  // no knob offset
  pt::k_opt(x);

  // Index 0: a plain real.
  pt::equal(x, v);
  EXPECT_EQ(of(x), (fields{x.t.i, 1, 0, 0.5, 1.0, false}));
  pt::k_opt(x, &v);
}

TEST_F(PolyReal, UnsetTargetRefusesSeriesUnlessInsane) {
  real_8 a = series(1.0, 4.0, 2);
  real_8 x;
  pt::k_opt(x);
  testing::internal::CaptureStdout();
  pt::equal(x, a);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" You are putting kind=    2 (TPSA) in a kind=0"), std::string::npos) << out;
  EXPECT_NE(out.find(" We do not allow that anymore for safety reasons"), std::string::npos);
  EXPECT_EQ(of(x), (fields{0, 0, 0, 0.0, 1.0, false}));

  df::insane_vok = true;
  pt::equal(x, a);
  EXPECT_EQ(x.kind, 2);
  EXPECT_TRUE(x.alloc);
  EXPECT_NE(x.t.i, a.t.i);
  EXPECT_EQ(coef(x.t, {0, 1}), 4.0);
  pt::k_opt(x, &a);
}

TEST_F(PolyReal, UnsetSourceIsReportedAndReadAsItsValue) {
  da_test::feed_zeros();
  real_8 x, u;
  pt::a_opt(x);
  pt::k_opt(u);
  testing::internal::CaptureStdout();
  pt::equal(x, u);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" You are putting kind=0  into something"), std::string::npos) << out;
  EXPECT_EQ(x.kind, 1);
  // Under insane_vok an unset or knob source gives the constant or knob
  // series of its value, never a handle it does not own.
  df::insane_vok = true;
  real_8 y, k = knob(0.5, 1, 2.0);
  pt::k_opt(y);
  pt::equal(y, k);
  EXPECT_EQ(y.kind, 2);
  EXPECT_EQ(coef(y.t, {}), 0.5);
  EXPECT_EQ(coef(y.t, {0, 0, 0, 0, 0, 0, 1}), 2.0);
  EXPECT_TRUE(pc::stable_da);
  pt::k_opt(x, &y, &k);
}

TEST_F(PolyReal, BadVariableIndexStops) {
  real_8 x;
  pt::k_opt(x);
  x.i = nvar + 1;
  real_8 v;
  pt::a_opt(v);
  EXPECT_EXIT(
      {
        da_test::feed_zeros();
        dup2(2, 1);
        pt::equal(x, v);
      },
      da_test::failed, "EQUAL IN m_POLYMORPH +9 +0 F\n +I \nSTOP 777");
}

TEST_F(PolyReal, KnobSeriesStopsWhileKnobsAreOff) {
  real_8 k = knob(0.5, 1, 1.0);
  df::knob = false;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pt::varfk1(k);
      },
      da_test::failed, "STOP 333");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pt::varfk2(k);
      },
      da_test::failed, "STOP 334");
  df::knob = true;
  pt::varfk2(k);
  EXPECT_EQ(coef(df::varf2, {0, 0, 0, 0, 0, 0, 1}), 1.0);
}

TEST_F(PolyReal, ScratchResultsLiveOneLevelUp) {
  real_8 a = series(1.0, 1.0, 1);
  const real_8 r = pt::polymorpht(a.t);
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(r.kind, 2);
  EXPECT_EQ(r.t.i, tp::scratchda[1].present->t);
  EXPECT_EQ(df::iass0user[1], 1);
  real_8 y;
  pt::a_opt(y);
  pt::equal(y, r);
  EXPECT_EQ(df::iass0user[1], 0);  // the assignment closed the level
  pt::k_opt(a, &y);
}

TEST_F(PolyReal, UnstableEngineLeavesSeriesTargetsAlone) {
  real_8 a = series(1.0, 1.0, 1);
  real_8 x;
  pt::a_opt(x);
  x.r = 9.0;
  pc::stable_da = false;
  const real_8 r = pt::polymorpht(a.t);
  EXPECT_EQ(r.t.i, 0);
  EXPECT_EQ(df::iass0user[1], 0);  // no level entered
  pt::equal(x, a);
  EXPECT_EQ(of(x), (fields{0, 1, 0, 9.0, 1.0, false}));
  pc::stable_da = true;
  pt::k_opt(a, &x);
}

TEST_F(PolyReal, SizesAreReadBackFromTheLieLibrary) {
  EXPECT_EQ((std::array<int, 6>{pt::no, pt::nd, pt::nd2, pt::np, pt::ndpt, pt::nv}),
            (std::array<int, 6>{3, 3, 6, 2, 0, 8}));
  EXPECT_TRUE(pt::old);
  vok::tpsalie_analysis::init_tpsa(2, 5, false);
  pt::set_in_polyp(false);
  EXPECT_EQ((std::array<int, 6>{pt::no, pt::nd, pt::nd2, pt::np, pt::ndpt, pt::nv}),
            (std::array<int, 6>{2, 0, 0, 5, 0, 5}));
  EXPECT_FALSE(pt::old);
  vok::tpsalie_analysis::init_map(3, 3, 2, 0, true);
  pt::set_in_polyp(true);
}

TEST_F(PolyReal, StartStepRunsTheComplexLayer) {
  pt::init_map_p(3, 2, 1, 0, true);
  EXPECT_EQ((std::array<int, 5>{pt::nd, pt::nd2, pt::np, pt::nv, pt::ndpt}), (std::array<int, 5>{2, 4, 1, 5, 0}));
  EXPECT_EQ(vok::complex_taylor::nv, 5);
  pt::init_map_p(2, 3, 0, 6, false);
  EXPECT_EQ((std::array<int, 5>{pt::nd, pt::nd2, pt::np, pt::nv, pt::ndpt}), (std::array<int, 5>{3, 6, 0, 6, 6}));
  EXPECT_FALSE(pt::old);
  pt::init_tpsa_p(2, 3, true);
  EXPECT_EQ((std::array<int, 5>{pt::nd, pt::nd2, pt::np, pt::nv, pt::ndpt}), (std::array<int, 5>{0, 0, 3, 3, 0}));
  EXPECT_EQ(vok::complex_taylor::np, 3);
  // Back to the fixture's package, without the complex layer's knob pairs.
  pt::init_map_p(3, 3, 2, 0, true);
  vok::complex_taylor::killcomplex(df::varc1);
  vok::complex_taylor::killcomplex(df::varc2);
}

// --- coefficient access -------------------------------------------------------

TEST_F(PolyReal, CoefficientsOfNonSeries) {
  real_8 x;
  pt::a_opt(x);
  x.r = 3.0;
  EXPECT_EQ(pt::getchar(x, "0"), 0.0);
  EXPECT_EQ(pt::getint(x, mono({})), 3.0);
  EXPECT_EQ(pt::getint(x, mono({0, 1})), 0.0);
  const real_8 k = knob(3.0, 1, 1.0);
  EXPECT_EQ(pt::getint(k, mono({})), 0.0);
  EXPECT_EQ(pt::getchar(k, "0"), 0.0);
  real_8 a = series(1.25, -2.0, 4);
  EXPECT_EQ(pt::getchar(a, "0001"), -2.0);
  EXPECT_EQ(pt::getint(a, mono({})), 1.25);
  pt::k_opt(x, &a);
}

TEST_F(PolyReal, OrdersOfNonSeries) {
  real_8 x, y;
  pt::a_opt(x, &y);
  x.r = 3.0;
  const real_8 k = knob(0.3, 1, 1.0);
  struct Case {
    const real_8* in;
    bool cut;
    int n;
    double want;
  };
  for (const bool kn : {true, false}) {
    df::knob = kn;
    for (const Case& c : {Case{&x, false, 0, 3.0}, Case{&x, false, 1, 0.0}, Case{&k, false, 0, 0.3},
                          Case{&k, false, 1, 0.0}, Case{&x, true, 1, 3.0}, Case{&x, true, 0, 0.0},
                          Case{&k, true, 1, 0.0}, Case{&k, true, 3, 0.0}}) {
      const real_8 r = c.cut ? pt::cutorder(*c.in, c.n) : pt::getorder(*c.in, c.n);
      EXPECT_EQ(df::master, 0);
      EXPECT_EQ(r.kind, 1);
      pt::equal(y, r);
      EXPECT_EQ(y.r, c.want) << c.cut << " " << c.n << " " << kn;
    }
  }
  pt::k_opt(x, &y);
}

TEST_F(PolyReal, OrdersOfASeries) {
  // f = 1 + 2 x1 + 3 x1 x2 + 5 x7^3
  real_8 f;
  pt::a_opt(f);
  const tp::taylor x1 = tp::varf(0.0, 1), x2 = tp::varf(0.0, 2), x7 = tp::varf(0.0, 7);
  tp::taylor w;
  tp::allocda(w);
  tp::equal(w, 1.0 + 2.0 * x1 + 3.0 * (x1 * x2) + 5.0 * tp::pow(x7, 3));
  pt::equaltaylor(f, w);
  real_8 g;
  pt::a_opt(g);
  pt::equal(g, pt::getorder(f, 1));
  EXPECT_EQ((std::array<double, 4>{coef(g.t, {}), coef(g.t, {1}), coef(g.t, {1, 1}), coef(g.t, {0, 0, 0, 0, 0, 0, 3})}),
            (std::array<double, 4>{0.0, 2.0, 0.0, 0.0}));
  pt::equal(g, pt::cutorder(f, 3));
  EXPECT_EQ((std::array<double, 4>{coef(g.t, {}), coef(g.t, {1}), coef(g.t, {1, 1}), coef(g.t, {0, 0, 0, 0, 0, 0, 3})}),
            (std::array<double, 4>{1.0, 2.0, 3.0, 0.0}));
  tp::killda(w);
  pt::k_opt(f, &g);
}

TEST_F(PolyReal, ParameterPartOfAPhaseSpaceMonomial) {
  // f = x1 (2 + 3 x7) + x2 x8: the x1 coefficient is 2 + 3 x7.
  const tp::taylor x1 = tp::varf(0.0, 1), x2 = tp::varf(0.0, 2), x7 = tp::varf(0.0, 7), x8 = tp::varf(0.0, 8);
  tp::taylor w;
  tp::allocda(w);
  tp::equal(w, x1 * (2.0 + 3.0 * x7) + x2 * x8);
  real_8 f, g;
  pt::a_opt(f, &g);
  pt::equaltaylor(f, w);
  pt::equal(g, pt::getcharnd2(f, "1"));
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ((std::array<double, 3>{coef(g.t, {}), coef(g.t, {0, 0, 0, 0, 0, 0, 1}), coef(g.t, {1})}),
            (std::array<double, 3>{2.0, 3.0, 0.0}));
  pt::equal(g, pt::getintnd2(f, std::vector<int>{0, 1, 0, 0, 0, 0}));
  EXPECT_EQ(coef(g.t, {0, 0, 0, 0, 0, 0, 0, 1}), 1.0);
  EXPECT_EQ(coef(g.t, {}), 0.0);

  // A real gives a series result; an active knob its series form's part.
  real_8 x;
  pt::a_opt(x);
  x.r = 4.0;
  const real_8 r = pt::getcharnd2(x, "0");
  EXPECT_EQ(r.kind, 2);
  pt::equal(g, r);
  EXPECT_EQ(g.kind, 2);
  EXPECT_EQ(coef(g.t, {}), 4.0);
  const real_8 k = knob(0.5, 1, 2.0);
  pt::equal(g, pt::getcharnd2(k, "0"));
  EXPECT_EQ(coef(g.t, {}), 0.5);
  EXPECT_EQ(coef(g.t, {0, 0, 0, 0, 0, 0, 1}), 2.0);
  tp::killda(w);
  pt::k_opt(f, &g, &x);
}

}  // namespace
