// Map records: storage, assignments, operand checks and result takers.

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "tests/vok/taylor/test_map_support.hpp"
#include "vok/taylor/tpsalie.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace da = vok::dabnew;
using namespace vok::tpsalie;
using map_test::coef;

class MapTypes : public map_test::Package {
protected:
  void SetUp() override {
    Store::SetUp();
    start(3, 2, 1);  // nd2 4, x5 a parameter
  }
};

TEST_F(MapTypes, IntegerAssignmentsOfDamap) {
  damap m;
  allocmap(m);
  set(m.component[1], {{2.0, {0, 0, 1}}});
  identityequalmap(m, 1);
  for (int i = 1; i <= 4; ++i)
    for (int j = 1; j <= 5; ++j) {
      std::vector<int> e(5, 0);
      e[static_cast<std::size_t>(j - 1)] = 1;
      EXPECT_EQ(coef(m.component[static_cast<std::size_t>(i)], e), i == j ? 1.0 : 0.0) << i << "," << j;
    }
  identityequalmap(m, 2);
  EXPECT_EQ(coef(m.component[3], {0, 0, 1}), 1.0);
  identityequalmap(m, 0);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(vok::tpsa::full_abst(m.component[static_cast<std::size_t>(i)]), 0.0);
  killmap(m);
}

TEST_F(MapTypes, IntegerAssignmentsOfGmap) {
  gmap g;
  allocgmap(g, 6);
  ASSERT_EQ(g.count, 6);
  // Six components in five variables: the sixth variable does not exist, so
  // its component is the constant 1.
  identityequalgmap(g, 1);
  for (int i = 1; i <= 5; ++i) {
    std::vector<int> e(5, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    EXPECT_EQ(coef(g.component[static_cast<std::size_t>(i)], e), 1.0);
    EXPECT_EQ(vok::tpsa::full_abst(g.component[static_cast<std::size_t>(i)]), 1.0);
  }
  EXPECT_EQ(coef(g.component[6], {}), 1.0);
  identityequalgmap(g, 3);
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(vok::tpsa::full_abst(g.component[static_cast<std::size_t>(i)]), 0.0);
  killgmap(g);
}

TEST_F(MapTypes, ZeroRealClearsOnlyTheConstantParts) {
  damap m;
  allocmap(m);
  for (int i = 1; i <= 4; ++i) {
    std::vector<int> e(5, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    set(m.component[static_cast<std::size_t>(i)], {{double(i), {}}, {0.5 * i, e}});
  }
  zeroequalmap(m, 1.5);
  EXPECT_EQ(coef(m.component[2], {}), 2.0);
  zeroequalmap(m, 0.0);
  for (int i = 1; i <= 4; ++i) {
    std::vector<int> e(5, 0);
    e[static_cast<std::size_t>(i - 1)] = 1;
    EXPECT_EQ(coef(m.component[static_cast<std::size_t>(i)], {}), 0.0);
    EXPECT_EQ(coef(m.component[static_cast<std::size_t>(i)], e), 0.5 * i);
  }
  killmap(m);
}

TEST_F(MapTypes, NarrowGmapIntoWideOneLeavesTheRest) {
  gmap a, b;
  allocgmap(a, 4);
  allocgmap(b, 6);
  for (int i = 1; i <= 4; ++i) set(a.component[static_cast<std::size_t>(i)], {{10.0 + i, {}}});
  for (int i = 1; i <= 6; ++i) set(b.component[static_cast<std::size_t>(i)], {{-1.0 * i, {}}});
  equalgmap(b, a);
  EXPECT_EQ(b.count, 6);
  for (int i = 1; i <= 4; ++i) EXPECT_EQ(coef(b.component[static_cast<std::size_t>(i)], {}), 10.0 + i);
  EXPECT_EQ(coef(b.component[5], {}), -5.0);
  EXPECT_EQ(coef(b.component[6], {}), -6.0);
  k_opt_gmap(a, b);
}

TEST_F(MapTypes, HamiltonianToFieldAndBack) {
  pbfield p, q;
  vecfield v;
  a_opt_pbfield(p, q);
  allocvec(v);
  // 3 + x1 x2 + x1^2 + 0.5 x5, x5 a parameter.
  set(p.hamiltonian, {{3.0, {}}, {1.0, {1, 1}}, {1.0, {2}}, {0.5, {0, 0, 0, 0, 1}}});
  p.factor_order = -1;
  equalvecpb(v, p);
  EXPECT_EQ(v.factor_order, -1);
  // component 1 = -dh/dx2 = -x1, component 2 = dh/dx1 = x2 + 2 x1.
  EXPECT_EQ(coef(v.component[1], {1}), -1.0);
  EXPECT_EQ(coef(v.component[2], {0, 1}), 1.0);
  EXPECT_EQ(coef(v.component[2], {1}), 2.0);
  EXPECT_EQ(vok::tpsa::full_abst(v.component[3]) + vok::tpsa::full_abst(v.component[4]), 0.0);
  v.factor_order = 1;
  equalpbvec(q, v);
  EXPECT_EQ(q.factor_order, 1);
  EXPECT_DOUBLE_EQ(coef(q.hamiltonian, {1, 1}), 1.0);
  EXPECT_DOUBLE_EQ(coef(q.hamiltonian, {2}), 1.0);
  EXPECT_DOUBLE_EQ(vok::tpsa::full_abst(q.hamiltonian), 2.0);
  killvec(v);
  k_opt_pbfield(p, q);
}

TEST_F(MapTypes, UnallocatedTargetIsReportedAndLeftAlone) {
  damap source, target;
  allocmap(source);
  identityequalmap(source, 1);
  testing::internal::CaptureStdout();
  equalmap(target, source);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("ERROR IN :"), std::string::npos);
  EXPECT_NE(out.find("EQUALMAP 1"), std::string::npos);
  EXPECT_TRUE(pc::stable_da);
  EXPECT_EQ(target.component[1].i, 0);
  // A general map narrower than its source: the missing components are
  // reported, the engine stays usable.
  gmap narrow, wide;
  allocgmap(narrow, 2);
  allocgmap(wide, 4);
  testing::internal::CaptureStdout();
  equalgmap(narrow, wide);
  const std::string g = testing::internal::GetCapturedStdout();
  EXPECT_NE(g.find("EQUAL 1 in tpsa"), std::string::npos);
  EXPECT_TRUE(pc::stable_da);
  killgmap(wide);
  killgmap(narrow);
  killmap(source);
}

TEST_F(MapTypes, StabilityFlagDownLeavesTargetUnchanged) {
  damap a, b;
  a_opt_damap(a, b);
  identityequalmap(a, 1);
  pc::stable_da = false;
  equalmap(a, b);
  identityequalmap(a, 0);
  pc::stable_da = true;
  EXPECT_EQ(coef(a.component[1], {1}), 1.0);
  k_opt_damap(a, b);
}

TEST_F(MapTypes, GmapCountOutsideItsRangeIsRefused) {
  for (int n : {0, -3, 101}) {
    gmap g;
    testing::internal::CaptureStdout();
    allocgmap(g, n);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("refused"), std::string::npos) << n;
    EXPECT_EQ(g.count, 0);
    EXPECT_EQ(g.component[1].i, 0);
  }
}

TEST_F(MapTypes, PacksStopAtTheArrayEnd) {
  std::array<radpack, 2> r{};
  allocrads(r, 0);
  EXPECT_EQ(r[0].value, 0);
  allocrads(r, 5);
  EXPECT_NE(r[1].value, 0);
  EXPECT_NE(r[1].part[4], 0);
  taylor t;
  vok::tpsa::allocda(t);
  set(t, {{4.5, {1}}});
  equalrad(r[0], t);
  taylor u;
  vok::tpsa::allocda(u);
  radequal(u, r[0]);
  EXPECT_EQ(coef(u, {1}), 4.5);
  vok::tpsa::k_opt(t, u);
  killrads(r, 5);
}

TEST_F(MapTypes, EveryTypeAllocatesAndReleasesWithoutLeak) {
  const int before = map_test::held_vectors();
  for (int k = 0; k < 50; ++k) {
    damap m1, m2, m3;
    gmap g1, g2;
    vecfield v1, v2;
    pbfield p1, p2;
    tree t1, t2;
    a_opt_damap(m1, m2, &m3);
    a_opt_gmap(g1, g2, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 3);
    EXPECT_EQ(g2.count, 3);
    a_opt_vecfield(v1, v2);
    a_opt_pbfield(p1, p2);
    a_opt_tree(t1, t2);
    EXPECT_EQ(map_test::held_vectors(), before + 3 * 4 + 2 * 3 + 2 * 4 + 2 + 2 * 4);
    k_opt_tree(t1, t2);
    k_opt_pbfield(p1, p2);
    k_opt_vecfield(v1, v2);
    k_opt_gmap(g1, g2);
    k_opt_damap(m1, m2, &m3);
  }
  EXPECT_EQ(map_test::held_vectors(), before);
  EXPECT_TRUE(pc::stable_da);
}

TEST_F(MapTypes, TopLevelSharesLevelTenWithALine) {
  df::master = 10;
  damap r;
  testing::internal::CaptureStdout();
  assmap(r);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" cannot indent anymore assmap "), std::string::npos);
  EXPECT_EQ(df::master, 10);
  bool on_level_ten = false;
  for (const auto& node : vok::tpsa::scratchda[10].nodes) on_level_ten = on_level_ten || node->t == r.component[1].i;
  EXPECT_TRUE(on_level_ten);
  df::master = 0;
}

TEST_F(MapTypes, ChecksNameEachMissingComponent) {
  damap m;
  allocmap(m);
  da::dadal1(m.component[2].i);
  testing::internal::CaptureStdout();
  const bool ok = checkmap(m);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_EQ(da_test::lines_of(out).size(), 1u);
  EXPECT_NE(out.find("Should not be here: checkmap"), std::string::npos);
  for (std::size_t i : {1u, 3u, 4u}) da::dadal1(m.component[i].i);
}

}  // namespace
