#include <gtest/gtest.h>

#include <complex>
#include <string>
#include <vector>

#include "sim_utils/misc/re_allocate_mod.hpp"

using namespace sim_utils;

namespace {

// 1, 2, ..., n in an array made by the family.
bounded_array<double> counting(int n) {
  bounded_array<double> a;
  re_allocate_real(a, n);
  for (int i = 1; i <= n; ++i) a(i) = i;
  return a;
}

// Entry (i, j) = 10 i + j.
array2d<double> matrix(int m, int n) {
  array2d<double> a;
  re_allocate_real2d(a, m, n);
  for (int j = 1; j <= n; ++j)
    for (int i = 1; i <= m; ++i) a(i, j) = 10 * i + j;
  return a;
}

}  // namespace

TEST(ReAllocate, FirstCallAllocatesAndFills) {
  bounded_array<double> a;
  EXPECT_FALSE(a.allocated);
  re_allocate_real(a, 5, std::nullopt, 2.0);
  ASSERT_TRUE(a.allocated);
  EXPECT_EQ(a.lbound(), 1);
  EXPECT_EQ(a.ubound(), 5);
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(a(i), 2.0);
}

TEST(ReAllocate, ZeroOrNegativeSizeGivesEmptyAllocatedArray) {
  bounded_array<int> a;
  re_allocate_integer(a, 0);
  EXPECT_TRUE(a.allocated);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.ubound(), 0);
  bounded_array<double> b = counting(3);
  re_allocate_real(b, -2);
  EXPECT_TRUE(b.allocated);
  EXPECT_EQ(b.size(), 0);
}

TEST(ReAllocate, SameSizeLeavesEntriesAndIgnoresInit) {
  bounded_array<double> a = counting(5);
  re_allocate_real(a, 5, std::nullopt, -1.0);
  EXPECT_EQ(a.v, (std::vector<double>{1, 2, 3, 4, 5}));
}

TEST(ReAllocate, ShrinksByDefaultButOnlyGrowsWithoutExact) {
  bounded_array<double> a = counting(10);
  re_allocate_real(a, 4);
  EXPECT_EQ(a.v, (std::vector<double>{1, 2, 3, 4}));

  bounded_array<double> b = counting(10);
  re_allocate_real(b, 4, false);
  EXPECT_EQ(b.size(), 10);
  EXPECT_EQ(b(10), 10.0);

  re_allocate_real(b, 12, false, 0.5);
  EXPECT_EQ(b.size(), 12);
  EXPECT_EQ(b(10), 10.0);
  EXPECT_EQ(b(12), 0.5);
}

TEST(ReAllocate, GrowingKeepsOldEntriesAndInitsTheNew) {
  bounded_array<double> a = counting(3);
  re_allocate_real(a, 6, std::nullopt, 0.0);
  EXPECT_EQ(a.v, (std::vector<double>{1, 2, 3, 0, 0, 0}));

  bounded_array<bool> l;
  re_allocate_logical(l, 2, std::nullopt, true);
  l(2) = false;
  re_allocate_logical(l, 4, std::nullopt, true);
  EXPECT_EQ(l.v, (std::vector<bool>{true, false, true, true}));

  bounded_array<std::complex<double>> c;
  re_allocate_complex(c, 1, std::nullopt, std::complex<double>(1, 2));
  re_allocate_complex(c, 2, std::nullopt, std::complex<double>(0, -1));
  EXPECT_EQ(c(1), std::complex<double>(1, 2));
  EXPECT_EQ(c(2), std::complex<double>(0, -1));
}

TEST(ReAllocate, StringInitIsCutToTheArraysLength) {
  string_array s(8);
  re_allocate_string(s, 2, std::nullopt, "ABCDEFGHIJKL");
  EXPECT_EQ(s(1), "ABCDEFGH");
  EXPECT_EQ(s(2), "ABCDEFGH");
  s(1) = "first";
  re_allocate_string(s, 3, std::nullopt, "xy  ");
  EXPECT_EQ(s(1), "first");
  EXPECT_EQ(s(3), "xy");
  EXPECT_EQ(s.len, 8u);
}

TEST(ReAllocate, VarStringsKeepTheirTextsAndNewOnesGetTheInit) {
  bounded_array<var_str_struct> a;
  re_allocate_var_string(a, 2);
  EXPECT_TRUE(a(2).str.empty());
  a(1).str = "a rather long text that is kept";
  const var_str_struct init{"new"};
  re_allocate_var_string(a, 4, std::nullopt, &init);
  EXPECT_EQ(a(1).str, "a rather long text that is kept");
  EXPECT_EQ(a(3).str, "new");
  EXPECT_EQ(a(4).str, "new");
}

TEST(ReAllocate, AllPointerEntriesKeepTheirReferences) {
  double x = 1;
  int k = 2;
  bounded_array<all_pointer_struct> a;
  re_allocate_all_pointer(a, 2);
  a(1).real_ptr = &x;
  a(2).int_ptr = &k;
  re_allocate_all_pointer(a, 4);
  EXPECT_EQ(a(1).real_ptr, &x);
  EXPECT_EQ(a(2).int_ptr, &k);
  for (int i = 3; i <= 4; ++i) {
    EXPECT_EQ(a(i).real_ptr, nullptr);
    EXPECT_EQ(a(i).int_ptr, nullptr);
    EXPECT_EQ(a(i).logic_ptr, nullptr);
  }
}

TEST(ReAllocate2, RebindsKeepingCommonIndices) {
  bounded_array<double> a;
  re_allocate2_real(a, 5, 10);
  for (int i = 5; i <= 10; ++i) a(i) = 100 + i;
  re_allocate2_real(a, 0, 7, std::nullopt, -1.0);
  EXPECT_EQ(a.lbound(), 0);
  EXPECT_EQ(a.ubound(), 7);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(a(i), -1.0) << i;
  for (int i = 5; i <= 7; ++i) EXPECT_EQ(a(i), 100 + i) << i;
}

TEST(ReAllocate2, WithoutExactOnlyWidens) {
  bounded_array<int> a;
  re_allocate2_integer(a, 0, 10, std::nullopt, 3);
  re_allocate2_integer(a, 2, 8, false);
  EXPECT_EQ(a.lbound(), 0);
  EXPECT_EQ(a.ubound(), 10);

  re_allocate2_integer(a, 2, 12, false, 9);
  EXPECT_EQ(a.lbound(), 2);
  EXPECT_EQ(a.ubound(), 12);
  EXPECT_EQ(a(10), 3);
  EXPECT_EQ(a(11), 9);

  re_allocate2_integer(a, 3, 4);
  EXPECT_EQ(a.lbound(), 3);
  EXPECT_EQ(a.ubound(), 4);
}

TEST(ReAllocate2, EmptyBoundsGiveBoundsOneToZero) {
  bounded_array<int> a;
  re_allocate2_integer(a, 3, 10);
  // Without exact the request 5..2 lies within 3..10: nothing changes.
  re_allocate2_integer(a, 5, 2, false);
  EXPECT_EQ(a.size(), 8);
  re_allocate2_integer(a, 5, 2);
  EXPECT_TRUE(a.allocated);
  EXPECT_EQ(a.size(), 0);
  EXPECT_EQ(a.lbound(), 1);
  EXPECT_EQ(a.ubound(), 0);
  // An empty array counts as 1..0, so 1..3 must grow it.
  re_allocate2_integer(a, 1, 3, false, 4);
  EXPECT_EQ(a.v, (std::vector<int>{4, 4, 4}));
}

TEST(ReAllocate2, VarStringAndStringMembersKeepTexts) {
  bounded_array<var_str_struct> v;
  re_allocate2_var_string(v, -1, 1);
  v(0).str = "zero";
  re_allocate2_var_string(v, 0, 3);
  EXPECT_EQ(v(0).str, "zero");
  EXPECT_TRUE(v(3).str.empty());

  string_array s(4);
  re_allocate2_string(s, 0, 1, std::nullopt, "abcdef");
  s(1) = "one";
  re_allocate2_string(s, 1, 2);
  EXPECT_EQ(s(1), "one");
  EXPECT_EQ(s.lbound(), 1);
}

TEST(ReAllocate2d, KeepsCommonBlockColumnMajor) {
  array2d<double> a = matrix(3, 4);
  re_allocate_real2d(a, 5, 2, std::nullopt, 0.0);
  ASSERT_EQ(a.m, 5);
  ASSERT_EQ(a.n, 2);
  for (int j = 1; j <= 2; ++j) {
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(a(i, j), 10 * i + j) << i << ' ' << j;
    for (int i = 4; i <= 5; ++i) EXPECT_EQ(a(i, j), 0.0) << i << ' ' << j;
  }
}

TEST(ReAllocate2d, WithoutExactReplacedOnlyWhenAnExtentGrows) {
  array2d<double> a = matrix(3, 4);
  re_allocate_real2d(a, 2, 2, false);
  EXPECT_EQ(a.m, 3);
  EXPECT_EQ(a.n, 4);

  re_allocate_real2d(a, 4, 4, false, -1.0);
  ASSERT_EQ(a.m, 4);
  ASSERT_EQ(a.n, 4);
  for (int j = 1; j <= 4; ++j) {
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(a(i, j), 10 * i + j);
    EXPECT_EQ(a(4, j), -1.0);
  }
}

TEST(ReAllocate2d, OtherElementTypes) {
  array2d<int> k;
  re_allocate_integer2d(k, 2, 2, std::nullopt, 7);
  k(2, 1) = 8;
  re_allocate_integer2d(k, 3, 1);
  EXPECT_EQ(k.v, (std::vector<int>{7, 8, 0}));

  string_array2d s(3);
  re_allocate_string2d(s, 1, 2, std::nullopt, "abcd");
  EXPECT_EQ(s(1, 2), "abc");

  array2d<bool> l;
  re_allocate_logical2d(l, 0, 5);
  EXPECT_TRUE(l.allocated);
  EXPECT_TRUE(l.v.empty());

  array2d<var_str_struct> v;
  const var_str_struct init{"x"};
  re_allocate_var_string2d(v, 1, 1, std::nullopt, &init);
  EXPECT_EQ(v(1, 1).str, "x");
}

TEST(ReAssociate, BehavesAsTheOneDimensionalMembers) {
  bounded_array<double> r = counting(10);
  re_associate_real(r, 4);
  EXPECT_EQ(r.v, (std::vector<double>{1, 2, 3, 4}));
  re_associate_real(r, 2, false);
  EXPECT_EQ(r.size(), 4);

  string_array lines(5);
  re_associate_string(lines, 2, std::nullopt, "line one");
  EXPECT_EQ(lines(2), "line");

  bounded_array<int> k;
  re_associate_integer(k, 2, std::nullopt, 5);
  EXPECT_EQ(k.v, (std::vector<int>{5, 5}));
}

TEST(ReAllocate, FamilyNameResolvesByType) {
  bounded_array<double> r;
  re_allocate(r, 3, std::nullopt, 1.5);
  EXPECT_EQ(r.v, (std::vector<double>{1.5, 1.5, 1.5}));
  bounded_array<int> k;
  re_allocate2(k, -2, 0, std::nullopt, 1);
  EXPECT_EQ(k.lbound(), -2);
  array2d<double> m;
  re_allocate(m, 2, 3);
  EXPECT_EQ(m.v.size(), 6u);
}

TEST(BoundedArray, MovedFromArrayIsUnallocated) {
  bounded_array<double> a;
  re_allocate2_real(a, 0, 3, std::nullopt, 1.5);
  bounded_array<double> b = std::move(a);
  EXPECT_FALSE(a.allocated);
  EXPECT_EQ(a.size(), 0);
  EXPECT_TRUE(b.allocated);
  EXPECT_EQ(b.lbound(), 0);
  EXPECT_EQ(b(3), 1.5);
  bounded_array<double> c;
  c = std::move(b);
  EXPECT_FALSE(b.allocated);
  EXPECT_EQ(c.ubound(), 3);
}
