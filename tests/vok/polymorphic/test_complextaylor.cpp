// The complex pair series: storage, scratch results, assignments, coefficient
// access and builders.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <complex>
#include <map>
#include <string>
#include <vector>

#include "record_io/units.hpp"
#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/polymorphic/complex_taylor.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace da = vok::dabnew;
namespace df = vok::definition;
namespace pc = vok::precision_constants;
namespace tp = vok::tpsa;
using namespace vok::complex_taylor;
using terms = std::map<std::vector<int>, double>;

int live() {
  int n = 0;
  da::count_da(n);
  return n;
}

constexpr int nvar = 3;

// The stored terms of a real series of order <= 3 in three variables.
terms read(const tp::taylor& t) {
  terms out;
  for (int a = 0; a <= 3; ++a)
    for (int b = 0; a + b <= 3; ++b)
      for (int c = 0; a + b + c <= 3; ++c) {
        std::vector<int> e(100, 0);
        e[0] = a;
        e[1] = b;
        e[2] = c;
        double r = 0;
        da::dapek(t.i, e, r);
        if (r != 0.0) out[{a, b, c}] = r;
      }
  return out;
}

class ComplexPair : public da_test::Store {
protected:
  void SetUp() override {
    Store::SetUp();
    saved_last_ = pc::last_tpsa;
    saved_c_ = pc::c_;
    saved_warning_ = tp::real_warning;
    tp::real_warning = false;
    testing::internal::CaptureStdout();
    vok::polymorphic_complextaylor::init_tpsa_cp(3, nvar);
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(nv, nvar);
    a_opt(s, c);
    // s = (1.5 + x1 + x1^2 + 2 x1 x3) + i (-2 + 5 x2 + x2^3)
    set(s.r, {{{0, 0, 0}, 1.5}, {{1, 0, 0}, 1.0}, {{2, 0, 0}, 1.0}, {{1, 0, 1}, 2.0}});
    set(s.i, {{{0, 0, 0}, -2.0}, {{0, 1, 0}, 5.0}, {{0, 3, 0}, 1.0}});
  }
  void TearDown() override {
    k_opt(s, c);
    testing::internal::CaptureStdout();
    vok::polymorphic_complextaylor::kill_tpsa();
    testing::internal::GetCapturedStdout();
    df::dz_8.clear();
    df::dz_t.clear();
    pc::last_tpsa = saved_last_;
    pc::c_ = saved_c_;
    tp::real_warning = saved_warning_;
    df::master = 0;
    Store::TearDown();
  }
  static void set(const tp::taylor& t, const terms& v) {
    da::dacon(t.i, 0.0);
    for (const auto& [e, x] : v) {
      std::vector<int> j(e);
      j.resize(100, 0);
      da::dapok(t.i, j, x);
    }
  }

  complextaylor s, c;

private:
  int saved_last_ = 0;
  pc::global_switches saved_c_{};
  bool saved_warning_ = false;
};

TEST_F(ComplexPair, RealSeriesInAndOut) {
  ctequal(c, s.r);
  EXPECT_EQ(read(c.r), read(s.r));
  EXPECT_TRUE(read(c.i).empty());
  tp::taylor back;
  tp::allocda(back);
  tcequal(back, s);
  EXPECT_EQ(read(back), read(s.r));
  tp::killda(back);
  equal(c, s);
  EXPECT_EQ(read(c.i), read(s.i));
  EXPECT_NE(c.i.i, s.i.i);  // copies, not shared
}

TEST_F(ComplexPair, ScalarReadsTakeTheConstantPart) {
  cplx z;
  cequal(z, s);
  EXPECT_EQ(z, cplx(1.5, -2.0));
  EXPECT_EQ(getchar(s, "0"), z);
  double d = 0;
  dequal(d, s);
  EXPECT_EQ(d, 1.5);
  float f = 0;
  requal(f, s);
  EXPECT_EQ(f, 1.5f);
  EXPECT_EQ(getchar(s, "101"), cplx(2.0, 0.0));
  EXPECT_EQ(getchar(s, "03"), cplx(0.0, 1.0));
  EXPECT_EQ(getint(s, std::vector<int>{0, 1, 0}), cplx(0.0, 5.0));
  EXPECT_EQ(df::master, 0);
}

TEST_F(ComplexPair, ConstantAssignments) {
  struct Case {
    void (*assign)(complextaylor&);
    cplx want;
  };
  const Case cases[] = {
      {[](complextaylor& t) { cequaldacon(t, cplx(2.0, -3.0)); }, {2.0, -3.0}},
      {[](complextaylor& t) { dequaldacon(t, -0.25); }, {-0.25, 0.0}},
      {[](complextaylor& t) { iequaldacon(t, 4); }, {4.0, 0.0}},
      {[](complextaylor& t) { equaldacon(t, 0.5f); }, {0.5, 0.0}},
  };
  for (const Case& k : cases) {
    equal(c, s);
    k.assign(c);
    terms r, i;
    if (k.want.real() != 0.0) r[{0, 0, 0}] = k.want.real();
    if (k.want.imag() != 0.0) i[{0, 0, 0}] = k.want.imag();
    EXPECT_EQ(read(c.r), r);
    EXPECT_EQ(read(c.i), i);
  }
}

TEST_F(ComplexPair, PartByPartOperationsKeepThePartsApart) {
  equal(c, getorder(s, 2));
  EXPECT_EQ(read(c.r), (terms{{{2, 0, 0}, 1.0}, {{1, 0, 1}, 2.0}}));
  EXPECT_TRUE(read(c.i).empty());
  equal(c, cutorder(s, 2));
  EXPECT_EQ(read(c.r), (terms{{{0, 0, 0}, 1.5}, {{1, 0, 0}, 1.0}}));
  EXPECT_EQ(read(c.i), (terms{{{0, 0, 0}, -2.0}, {{0, 1, 0}, 5.0}}));
  equal(c, getdiff(s, 2));
  EXPECT_TRUE(read(c.r).empty());
  EXPECT_EQ(read(c.i), (terms{{{0, 0, 0}, 5.0}, {{0, 2, 0}, 3.0}}));
  equal(c, getdiff(s, 1));
  EXPECT_EQ(read(c.r), (terms{{{0, 0, 0}, 1.0}, {{1, 0, 0}, 2.0}, {{0, 0, 1}, 2.0}}));
  EXPECT_TRUE(read(c.i).empty());
  // The coefficient of x1 as a series in x2, x3: 1 + 2 x3, and 0.
  equal(c, getcharnd2(s, "1"));
  EXPECT_EQ(read(c.r), (terms{{{0, 0, 0}, 1.0}, {{0, 0, 1}, 2.0}}));
  EXPECT_TRUE(read(c.i).empty());
  EXPECT_EQ(df::master, 0);
  EXPECT_EQ(df::iass0user[1], 0);
}

TEST_F(ComplexPair, BuildersAndSingleCoefficients) {
  equal(c, dputchar(cplx(2.0, -1.0), "012"));
  EXPECT_EQ(read(c.r), (terms{{{0, 1, 2}, 2.0}}));
  EXPECT_EQ(read(c.i), (terms{{{0, 1, 2}, -1.0}}));
  equal(c, dputint(cplx(0.0, 3.0), std::vector<int>{1, 1, 0}));
  EXPECT_TRUE(read(c.r).empty());
  EXPECT_EQ(read(c.i), (terms{{{1, 1, 0}, 3.0}}));
  pokc(c, std::vector<int>{0, 0, 1}, cplx(7.0, 8.0));
  cplx z;
  pekc(c, std::vector<int>{0, 0, 1}, z);
  EXPECT_EQ(z, cplx(7.0, 8.0));
  EXPECT_EQ(getint(c, std::vector<int>{1, 1, 0}), cplx(0.0, 3.0));
  equal(c, varco(cplx(1.0, 2.0), {1, 3}));
  EXPECT_EQ(read(c.r), (terms{{{0, 0, 0}, 1.0}, {{1, 0, 0}, 1.0}}));
  EXPECT_EQ(read(c.i), (terms{{{0, 0, 0}, 2.0}, {{0, 0, 1}, 1.0}}));
}

TEST_F(ComplexPair, ComplexVariableFromTwoRealOnes) {
  // Unit scale: the same series as varco.
  complextaylor d;
  alloccomplex(d);
  equal(c, varco1({cplx(0.5, -1.0), cplx(1.0, 0.0)}, {2, 3}));
  equal(d, varco(cplx(0.5, -1.0), {2, 3}));
  EXPECT_EQ(read(c.r), read(d.r));
  EXPECT_EQ(read(c.i), read(d.i));
  // (1 + 2i) + (3 - i)(x1 + i x2) = (1 + 3 x1 + x2) + i (2 - x1 + 3 x2)
  equal(c, varco1({cplx(1.0, 2.0), cplx(3.0, -1.0)}, {1, 2}));
  EXPECT_EQ(read(c.r), (terms{{{0, 0, 0}, 1.0}, {{1, 0, 0}, 3.0}, {{0, 1, 0}, 1.0}}));
  EXPECT_EQ(read(c.i), (terms{{{0, 0, 0}, 2.0}, {{1, 0, 0}, -1.0}, {{0, 1, 0}, 3.0}}));
  killcomplex(d);
}

TEST_F(ComplexPair, CoefficientFunctionMultipliesComplexCoefficients) {
  // f = (1 + e1) + i e2
  const tp::complex_coef_fun f = [](std::span<const int> e) { return cplx(1.0 + e[0], e[1]); };
  set(s.r, {{{1, 0, 0}, 1.0}, {{0, 1, 0}, 3.0}});
  set(s.i, {{{1, 0, 0}, 2.0}, {{0, 1, 0}, -1.0}});
  const int n0 = live();
  cfuc(s, f, c);
  EXPECT_EQ(live(), n0);
  // x1: (1 + 2i) * 2 = 2 + 4i; x2: (3 - i)(1 + i) = 4 + 2i
  EXPECT_EQ(read(c.r), (terms{{{1, 0, 0}, 2.0}, {{0, 1, 0}, 4.0}}));
  EXPECT_EQ(read(c.i), (terms{{{1, 0, 0}, 4.0}, {{0, 1, 0}, 2.0}}));
}

TEST_F(ComplexPair, PartsAsRealScratchResults) {
  tp::taylor t;
  tp::allocda(t);
  tp::equal(t, drealt(s));
  EXPECT_EQ(read(t), read(s.r));
  tp::equal(t, dimagt(s) * 2.0);
  EXPECT_EQ(read(t), (terms{{{0, 0, 0}, -4.0}, {{0, 1, 0}, 10.0}, {{0, 3, 0}, 2.0}}));
  tp::killda(t);
}

TEST_F(ComplexPair, StorageForms) {
  const int n0 = live();
  std::array<complextaylor, 3> a{};
  alloccomplexn(a, 0);
  EXPECT_EQ(live(), n0);
  alloccomplexn(a, 2);
  EXPECT_EQ(live() - n0, 4);
  EXPECT_EQ(a[2].r.i, 0);
  killcomplexn(a, 2);
  alloccomplexn(a);
  EXPECT_EQ(live() - n0, 6);
  killcomplexn(a);
  EXPECT_EQ(live(), n0);
  std::array<complextaylor, 10> b{};
  a_opt(b[0], b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9]);
  EXPECT_EQ(live() - n0, 20);
  k_opt(b[0], b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &b[8], &b[9]);
  EXPECT_EQ(live(), n0);
}

TEST_F(ComplexPair, ScratchEntryRaisesOnceAndWarnsAtTheTop) {
  df::master = 3;
  complextaylor t;
  assc(t);
  EXPECT_EQ(df::master, 4);
  EXPECT_NE(t.r.i, t.i.i);
  df::master = 10;
  testing::internal::CaptureStdout();
  assc(t);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  cannot indent anymore assc\n");
  EXPECT_EQ(df::master, 10);
  EXPECT_EQ(t.i.i, tp::scratchda[10].present->t);
  EXPECT_EQ(df::iass0user[10], 2);
  df::master = 0;
}

// The real levels run on the same ring as the complex pool: a level closed
// with more temporaries counted than it holds asks whether to go on.
TEST_F(ComplexPair, BrokenRealLevelAsksBeforeItIsCleared) {
  complextaylor t;
  assc(t);  // two temporaries on level 1
  df::master = 0;
  df::iass0user[1] = tp::scratchda[1].n + 1;
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  tp::check_snake();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Should never be here in New Linked List Scheme"), std::string::npos);
  EXPECT_EQ(df::iass0user[1], 0);
  EXPECT_EQ(df::master, 0);
  df::iass0user[1] = tp::scratchda[1].n + 1;
  da_test::feed_stdin("1\n");
  EXPECT_EXIT(
      {
        dup2(2, 1);
        tp::check_snake();
      },
      da_test::failed, "New Linked List");
  df::iass0user[1] = 0;
}

TEST_F(ComplexPair, TextFormRoundTrip) {
  const std::string path = (dir_ / "pair.txt").string();
  record_io::open_options w;
  w.status = record_io::file_status::replace;
  ASSERT_EQ(record_io::open_unit(33, path, w), 0);
  printcomplex(s, 33);
  record_io::close_unit(33);
  record_io::open_options r;
  r.status = record_io::file_status::old;
  r.action = record_io::file_action::read;
  ASSERT_EQ(record_io::open_unit(33, path, r), 0);
  inputcomplex(c, 33);
  record_io::close_unit(33);
  EXPECT_EQ(read(c.r), read(s.r));
  EXPECT_EQ(read(c.i), read(s.i));
  EXPECT_EQ(read(c.i).at({0, 3, 0}), 1.0);
}

}  // namespace
