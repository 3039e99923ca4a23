// Start and stop of the Taylor package, map and plain forms, with restarts.

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"
#include "vok/taylor/tpsa.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"

namespace {

namespace da = vok::dabnew;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace ta = vok::tpsalie_analysis;
namespace tp = vok::tpsa;

int live_vectors() {
  int n = 0;
  da::count_da(n);
  return n;
}

class TaylorPackageStart : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_last_ = pc::last_tpsa;
    saved_default_ = pc::default_tpsa;
  }
  void TearDown() override {
    ta::kill_wuq();
    pc::last_tpsa = saved_last_;  // as the complex layer's stop would
    pc::default_tpsa = saved_default_;
    df::master = 0;
    Store::TearDown();
  }
  static bool fresh_levels() {
    for (int l = 1; l <= 10; ++l) {
      const tp::dalevel& L = tp::scratchda[static_cast<std::size_t>(l)];
      if (L.n != 0 || L.closed || L.start != nullptr || !L.nodes.empty()) return false;
    }
    return df::temp != 0 && df::dummy != 0;
  }

private:
  int saved_last_ = 0;
  bool saved_default_ = false;
};

TEST_F(TaylorPackageStart, MapFormSetsEveryLayer) {
  ta::init_map(4, 3, 0, 0, true);
  EXPECT_EQ(pc::last_tpsa, 2);
  EXPECT_TRUE(pc::stable_da);
  for (const std::array<int, 7>& s :
       {std::array<int, 7>{ta::no, ta::nd, ta::nd2, ta::np, ta::ndpt, ta::nv, int(ta::old)},
        std::array<int, 7>{tp::no, tp::nd, tp::nd2, tp::np, tp::ndpt, tp::nv, tp::old},
        std::array<int, 7>{vok::tpsalie::no, vok::tpsalie::nd, vok::tpsalie::nd2, vok::tpsalie::np,
                           vok::tpsalie::ndpt, vok::tpsalie::nv, vok::tpsalie::old}})
    EXPECT_EQ(s, (std::array<int, 7>{4, 3, 6, 0, 0, 6, 1}));
  EXPECT_EQ(df::npara_wuq, 6);
  EXPECT_EQ(pc::npara_original, 6);
  EXPECT_EQ(df::master, 0);
  std::array<int, 4> sizes{}, coast{};
  vok::lielib_kolp_vimo::liepeek(sizes, coast);
  EXPECT_EQ(sizes, (std::array<int, 4>{4, 6, 3, 6}));
  EXPECT_NE(df::varf1.i, 0);
  EXPECT_NE(df::varf2.i, 0);
  EXPECT_NE(df::varf1.i, df::varf2.i);
  EXPECT_TRUE(fresh_levels());
}

TEST_F(TaylorPackageStart, ParametersFollowThePhaseSpace) {
  ta::init_map(3, 3, 2, 0, false);
  EXPECT_EQ(ta::nv, 8);
  EXPECT_EQ(tp::np, 2);
  // Knob 1 becomes variable npara_wuq + 1 = 7.
  tp::taylor k;
  tp::allocda(k);
  tp::equal(k, tp::varf001(0.5, 2.0, df::npara_wuq + 1));
  std::vector<int> e(8, 0);
  e[6] = 1;
  EXPECT_EQ(tp::getint(k, e), 2.0);
  EXPECT_EQ(tp::getchar(k, "0"), 0.5);
  tp::killda(k);
}

TEST_F(TaylorPackageStart, PlainFormHasNoPhaseSpace) {
  ta::init_tpsa(3, 5, true);
  EXPECT_EQ((std::array<int, 6>{ta::nd, ta::nd2, ta::ndpt, ta::np, ta::nv, df::npara_wuq}),
            (std::array<int, 6>{0, 0, 0, 5, 5, 0}));
  EXPECT_EQ(tp::nv, 5);
  EXPECT_EQ(vok::tpsalie::np, 5);
  EXPECT_EQ(pc::npara_original, 0);
  EXPECT_TRUE(fresh_levels());
}

TEST_F(TaylorPackageStart, RestartsReleaseTheirHolders) {
  ta::init_map(4, 2, 1, 0, true);
  const int base = live_vectors();
  std::vector<int> counts;
  for (int n = 1; n <= 5; ++n) {
    // Fill some levels, as a run would, before starting again.
    tp::taylor a;
    tp::allocda(a);
    tp::equal(a, tp::varf(1.0, 1) * tp::varf(2.0, 2) + tp::varf(0.0, 3));
    tp::killda(a);
    ASSERT_GT(tp::scratchda[1].n, 0);
    ta::init_map(4, 2, 1, 0, true);
    counts.push_back(live_vectors());
    EXPECT_TRUE(fresh_levels());
  }
  for (const int c : counts) EXPECT_EQ(c, base);
}

TEST_F(TaylorPackageStart, StartsAgainAfterAFailure) {
  ta::init_map(3, 1, 0, 0, true);
  pc::stable_da = false;
  ta::init_map(3, 2, 0, 0, true);
  EXPECT_TRUE(pc::stable_da);
  tp::taylor a;
  tp::allocda(a);
  tp::equal(a, tp::varf(1.0, 4));
  EXPECT_EQ(tp::getchar(a, "0001"), 1.0);
  tp::killda(a);
}

TEST_F(TaylorPackageStart, StopsDoNothingWithoutAPackage) {
  ta::init_map(3, 1, 0, 0, true);
  tp::taylor a;
  tp::allocda(a);
  tp::equal(a, tp::varf(1.0, 1) + tp::varf(1.0, 2));
  const int n1 = tp::scratchda[1].n;
  const int live = live_vectors();
  pc::last_tpsa = 0;
  pc::tobrean_kolp = true;
  ta::kill_wuq();
  ta::daterminate();
  EXPECT_EQ(tp::scratchda[1].n, n1);
  EXPECT_EQ(live_vectors(), live);
  EXPECT_TRUE(pc::tobrean_kolp);
  pc::tobrean_kolp = false;
  pc::last_tpsa = 2;
  tp::killda(a);
}

TEST_F(TaylorPackageStart, StopsReleaseAndKeepTheSwitch) {
  ta::init_map(3, 1, 0, 0, true);
  tp::taylor a;
  tp::allocda(a);
  tp::equal(a, tp::varf(1.0, 1) + tp::varf(1.0, 2));
  tp::killda(a);
  const int live = live_vectors();
  const int nodes = tp::scratchda[1].n + tp::scratchda[2].n;
  ta::daterminate();
  EXPECT_EQ(live_vectors(), live - nodes - 2);  // levels and the two work vectors
  EXPECT_NE(df::varf1.i, 0);
  pc::tobrean_kolp = true;
  ta::kill_wuq();
  EXPECT_TRUE(pc::tobrean_kolp);
  EXPECT_EQ(df::varf1.i, 0);
  EXPECT_EQ(df::varf2.i, 0);
  pc::tobrean_kolp = false;
  // A start after the stop runs as the first did.
  pc::last_tpsa = 0;
  ta::init_map(3, 1, 0, 0, true);
  EXPECT_EQ(pc::last_tpsa, 2);
  EXPECT_TRUE(fresh_levels());
}

}  // namespace
