// Printing of polymorphic reals: each kind in its own form.

#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/polymorphic/polymorphic_taylor_quaternion.hpp"
#include "vok/taylor/tpsa_text.hpp"

namespace {

using namespace poly_test;
using pt::real_8;

std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> v;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) v.push_back(l);
  return v;
}

TEST_F(PolyReal, KnobPrintsAsOneLineWithoutBlanks) {
  struct row {
    double r, s;
    int i;
    bool with_variable;
  };
  for (const row& w : {row{2.0, 1.0, 3, true}, row{-0.125, 2.5e-7, 12, true}, row{0.1, 4.0, 0, false}}) {
    real_8 k = knob(w.r, w.i, w.s);
    k.i = w.i;
    k.kind = 3;
    testing::internal::CaptureStdout();
    pt::printpoly(k);
    const std::vector<std::string> out = lines_of(testing::internal::GetCapturedStdout());
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].find(' '), std::string::npos) << out[0];
    std::smatch m;
    if (w.with_variable) {
      ASSERT_TRUE(std::regex_match(out[0], m, std::regex(R"((.+)\+(.+)\(x_(\d+)\))"))) << out[0];
      EXPECT_EQ(std::stod(m[1]), w.r);
      EXPECT_EQ(std::stod(m[2]), w.s);
      EXPECT_EQ(std::stoi(m[3]), w.i);
    } else {
      EXPECT_EQ(std::stod(out[0]), w.r);
    }
    pt::k_opt(k);
  }
}

TEST_F(PolyReal, ListPrintsEachKindInOrder) {
  std::array<real_8, 3> a;
  for (real_8& x : a) pt::a_opt(x);
  a[0].r = 1.5;
  real_8 b = series(0.25, -3.0, 2);
  pt::equal(a[1], b);
  pt::k_opt(b);
  a[2] = knob(2.0, 3, 1.0);
  testing::internal::CaptureStdout();
  vok::tpsa::pri(a[1].t);
  const std::string listing = testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  pt::print6(a);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::vector<std::string> l = lines_of(out);
  ASSERT_GE(l.size(), 3u);
  EXPECT_EQ(std::stod(l[0]), 1.5);
  EXPECT_EQ(out.substr(l[0].size() + 1, listing.size()), listing);
  EXPECT_EQ(l.back().find(' '), std::string::npos);
  EXPECT_EQ(l.back().substr(l.back().size() - 5), "(x_3)");
  for (real_8& x : a) pt::k_opt(x);
}

TEST_F(PolyReal, UnsetValueAndHeldVectorWarn) {
  real_8 u;
  pt::k_opt(u);
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  pt::printpoly(u);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Warning not defined in Printpoly (real polymorph)"), std::string::npos);
  real_8 k = series(1.0, 1.0, 1);
  k.kind = 3;
  k.i = 1;
  da_test::feed_zeros();
  testing::internal::CaptureStdout();
  pt::printpoly(k);
  out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("weird Taylor part should be deallocated"), std::string::npos);
  k.kind = 2;
  pt::k_opt(k);
}

TEST_F(PolyReal, QuaternionPrintsItsHeaderFirst) {
  pt::quaternion_8 q;
  pt::allocquaternion(q);
  for (int k = 0; k < 4; ++k) q.x[k].r = k + 0.5;
  testing::internal::CaptureStdout();
  pt::printpolyq(q);
  const std::vector<std::string> l = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(l.size(), 5u);
  EXPECT_EQ(l[0], "  quaternion_8 ");
  for (int k = 0; k < 4; ++k) EXPECT_EQ(std::stod(l[k + 1]), k + 0.5);
  pt::killquaternion(q);
}

TEST_F(PolyReal, NumbersPrintAsOneLine) {
  testing::internal::CaptureStdout();
  pt::printdouble(-2.75e-300, 6);
  pt::printsingle(0.375f, 6);
  const std::vector<std::string> l = lines_of(testing::internal::GetCapturedStdout());
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(std::stod(l[0]), -2.75e-300);
  EXPECT_EQ(std::stod(l[1]), 0.375);
}

}  // namespace
