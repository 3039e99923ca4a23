// Tree elements: compiled series against the map itself, the evaluation
// rules, copies, the special map reader and the symplectic root.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

using namespace poly_test;
using pt::real_8;
namespace tl = vok::tpsalie;
namespace te = vok::tree_element_module;

class Tree : public PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    saved_aperture_ = pc::absolute_aperture;
    tl::allocmap(m);
  }
  void TearDown() override {
    tl::killmap(m);
    pc::check_stable = true;
    pc::absolute_aperture = saved_aperture_;
    record_io::close_unit(unit);
    PolyReal::TearDown();
  }
  // Rotations by 2 pi (0.21, 0.33, 0.07), then p_x -= 0.3 x^2 + 0.1 x y^2,
  // with a knob-like parameter term 0.05 x7 in p_y.
  void ring() {
    const std::array<double, 3> tune{0.21, 0.33, 0.07};
    std::array<tp::taylor, 8> v{};
    tp::allocdas(v);
    for (int i = 0; i < 8; ++i) tp::equal(v[i], tp::varf(0.0, i + 1));
    for (int p = 0; p < 3; ++p) {
      const double c = std::cos(2 * std::numbers::pi * tune[p]), s = std::sin(2 * std::numbers::pi * tune[p]);
      tp::equal(m.component[2 * p + 1], c * v[2 * p] + s * v[2 * p + 1]);
      tp::equal(m.component[2 * p + 2], -s * v[2 * p] + c * v[2 * p + 1]);
    }
    tp::equal(m.component[2], m.component[2] - 0.3 * v[0] * v[0] - 0.1 * v[0] * v[2] * v[2]);
    tp::equal(m.component[4], m.component[4] + 0.05 * v[6]);
    tp::killdas(v);
  }
  bool open(const std::string& name) {
    record_io::open_options o;
    o.status = record_io::file_status::old;
    o.action = record_io::file_action::read;
    std::string path = std::string(test_support::test_data_dir) + "/vok/";
    return record_io::open_unit(unit, path += name, o) == 0;
  }
  static constexpr int unit = 33;
  tl::damap m;
  double saved_aperture_ = 0;
};

TEST_F(Tree, CompiledMapAgreesWithTheMap) {
  ring();
  te::tree_element t;
  te::set_tree(t, m);
  EXPECT_EQ(t.series_count, 6);
  EXPECT_EQ(t.order, 3);
  const std::vector<std::array<double, 6>> points = {
      {1e-3, -2e-3, 5e-4, 1e-4, -3e-3, 2e-4}, {0.2, 0.1, -0.3, 0.05, 0.0, 0.01}, {}};
  for (const auto& p : points) {
    std::array<double, 8> x{};
    std::copy(p.begin(), p.end(), x.begin());
    const std::array<double, 100> expect = tl::pushmap(m, x);  // parameters 0
    std::array<double, 8> y = x;
    te::track_tree_g(t, y);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(y[i], expect[i], 1e-15) << i;
    EXPECT_EQ(y[6], 0.0);
    EXPECT_EQ(y[7], 0.0);
    // The same steps on real_8 reals give the same doubles.
    std::array<real_8, 8> r;
    for (int i = 0; i < 8; ++i) {
      pt::a_opt(r[i]);
      r[i].r = x[i];
    }
    te::track_treep_g(t, r);
    for (int i = 0; i < 8; ++i) {
      EXPECT_EQ(r[i].kind, 1);
      EXPECT_EQ(r[i].r, y[i]) << i;
    }
    for (real_8& v : r) pt::k_opt(v);
  }
  te::kill_tree(t);
  EXPECT_FALSE(t.coef.allocated);
}

TEST_F(Tree, CompiledMapAtTheIdentityIsTheMap) {
  ring();
  te::tree_element t;
  te::set_tree(t, m);
  std::array<real_8, 6> x;
  for (real_8& v : x) pt::a_opt(v);
  pt::iequaldaconn(x, 6);
  for (real_8& v : x) pt::dequaldacon(v, 0.0);
  te::track_treep(t, x);
  // The parameters enter the tree as 0: the map without its x7 term.
  tp::taylor want;
  tp::allocda(want);
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(x[i].kind, 2);
    tp::equal(want, m.component[i + 1]);
    if (i == 3) tp::equal(want, want - tp::dputint(0.05, mono({0, 0, 0, 0, 0, 0, 1})));
    EXPECT_LT(tp::full_abst(x[i].t - want), 1e-15) << i;
  }
  tp::killda(want);
  for (real_8& v : x) pt::k_opt(v);
  te::kill_tree(t);
}

TEST_F(Tree, ConstantTreesAndShortTrees) {
  te::tree_element t;
  te::alloc_tree(t, 4, 4);
  EXPECT_EQ(t.tolerance, 1e-7);
  EXPECT_EQ(t.linear_matrix[2][2], 1.0);
  EXPECT_EQ(t.linear_matrix[2][3], 0.0);
  for (int k = 1; k <= 4; ++k) t.coef(k) = 0.5 * k;
  std::array<double, 6> x{9, 9, 9, 9, 9, 9};
  te::track_tree_g(t, x);
  EXPECT_EQ(x, (std::array<double, 6>{0.5, 1.0, 1.5, 2.0, 0.0, 0.0}));
  // Turns 0, or a lost particle at entry: nothing moves.
  std::array<double, 6> y{1, 2, 3, 4, 5, 6};
  te::track_tree(t, y, 0);
  EXPECT_EQ(y[0], 1.0);
  pc::check_stable = false;
  te::track_tree(t, y, 3);
  EXPECT_EQ(y[0], 1.0);
  pc::check_stable = true;
  te::track_tree(t, y, 2);
  EXPECT_EQ(y, (std::array<double, 6>{0.5, 1.0, 1.5, 2.0, 0.0, 0.0}));
  te::kill_tree(t);
}

TEST_F(Tree, ApertureLossEndsTheTurns) {
  // x3 -> x3 + 0.4 each turn: beyond an aperture of 1 after the third.
  te::tree_element t;
  std::array<tp::taylor, 6> a{};
  tp::allocdas(a);
  for (int i = 0; i < 6; ++i) tp::equal(a[i], tp::varf(i == 2 ? 0.4 : 0.0, i + 1));
  te::set_tree_g(t, a);
  tp::killdas(a);
  pc::absolute_aperture = 1.0;
  std::array<double, 6> x{0.1, 0, 0, 0, 0, 0};
  te::track_tree(t, x, 10);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_NEAR(x[2], 1.2, 1e-15);
  EXPECT_EQ(pc::xlost, x);
  EXPECT_NE(pc::messagelost.find("aperture exeeded"), std::string::npos);
  te::kill_tree(t);
}

TEST_F(Tree, CopiesAndRefusals) {
  te::tree_element a, b, empty;
  te::alloc_tree(a, 10, 2);
  te::alloc_tree(b, 10, 2);
  a.coef(3) = 7.0;
  a.level(3) = 1;
  a.switch_2 = true;
  a.exit_orbit_1[5] = -1.5;
  te::copy_tree(a, b);
  EXPECT_EQ(b.coef(3), 7.0);
  EXPECT_EQ(b.level(3), 1);
  EXPECT_TRUE(b.switch_2);
  EXPECT_EQ(b.exit_orbit_1[5], -1.5);
  te::copy_tree(a, empty);
  EXPECT_FALSE(empty.coef.allocated);
  te::tree_element c;
  te::alloc_tree(c, 12, 2);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        te::copy_tree(a, c);
      },
      da_test::failed, "10 +12(.|\n)*STOP 888");
  // Beyond the work arrays.
  testing::internal::CaptureStdout();
  te::tree_element big;
  te::alloc_tree(big, 202, 101);
  std::array<double, 6> x{1, 1, 1, 1, 1, 1};
  te::alloc_tree(c, 14, 7);
  te::track_tree(c, x);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(big.coef.allocated);
  EXPECT_NE(out.find("refused"), std::string::npos);
  EXPECT_NE(out.find("at most 6 series"), std::string::npos);
  EXPECT_EQ(x[0], 1.0);
  for (te::tree_element* e : {&a, &b, &c}) te::kill_tree(*e);
}

TEST_F(Tree, SpecialMapReaderInBothForms) {
  struct term {
    int component;
    std::vector<int> e;
    double c;
  };
  const std::vector<term> expect = {{1, {1}, 0.9},        {1, {0, 1}, 0.1},      {1, {2}, -0.05},
                                    {2, {0, 1}, 0.0},     {3, {0, 0, 1}, 1.0},   {4, {0, 0, 0, 1}, 1.0},
                                    {4, {0, 0, 1, 0, 1}, 2.5e-3}, {6, {0, 0, 0, 0, 0, 1}, 1.0}};
  for (const auto& [file, mode] : {std::pair{"tree_map_lines.txt", 2}, std::pair{"tree_map_counted.txt", -1}}) {
    tl::identityequalmap(m, 1);
    ASSERT_TRUE(open(file));
    EXPECT_TRUE(te::dainput_special6(m, unit, mode)) << file;
    for (const term& w : expect) {
      std::vector<int> e = w.e;
      e.resize(nvar, 0);
      EXPECT_EQ(tp::getint(m.component[w.component], e), w.c) << file << " " << w.component;
    }
    EXPECT_EQ(tp::full_abst(m.component[2]), 0.0);
    record_io::close_unit(unit);
  }
  ASSERT_TRUE(open("tree_map_counted_short.txt"));
  testing::internal::CaptureStdout();
  EXPECT_FALSE(te::dainput_special6(m, unit, -1));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("tree_map_counted_short.txt"), std::string::npos) << out;
  EXPECT_NE(out.find("line"), std::string::npos);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        te::dainput_special6(m, unit, 3);
      },
      da_test::failed, "NOT SUPPORTED IN DAREADMAP_SPECIAL(.|\n)*STOP 111");
}

}  // namespace
