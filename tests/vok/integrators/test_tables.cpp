// Acceleration tables: sizes and defaults of a new table, the copy (which
// replaces a table already held), release, and the over-long file name.

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"

namespace {

using namespace vok::s_def_kind;

TEST(AccelerationTable, NewTableHasRequestedShapeAndZeros) {
  struct shape {
    int nst, n, no;
  };
  for (const shape s : {shape{3, 2, 4}, shape{0, 0, 1}, shape{2, 1, 0}}) {
    vok::acceleration a;
    alloc_acceleration(a, s.nst, s.n, s.no, "cav.dat   ");
    EXPECT_EQ(*a.n, s.n);
    EXPECT_EQ(a.rows.size(), s.n);
    EXPECT_EQ(a.step1.size(), s.nst);
    EXPECT_EQ(a.step2.size(), s.nst);
    EXPECT_TRUE(a.step1.allocated);
    EXPECT_EQ(*a.pos, 0);
    EXPECT_EQ(*a.r, 1.0);
    EXPECT_EQ(*a.file, "cav.dat");
    EXPECT_TRUE(a.work1 && a.work2);
    for (const auto& row : a.rows.v) {
      EXPECT_EQ(row.f.size(), s.no);
      EXPECT_EQ(row.ph.size(), s.no);
      for (double v : row.f.v) EXPECT_EQ(v, 0.0);
    }
  }
}

TEST(AccelerationTable, CopyReplacesHeldTable) {
  vok::fibre f1, f2;
  vok::acceleration a;
  alloc_acceleration(a, 2, 3, 2, "a.dat");
  for (int i = 1; i <= 3; ++i) {
    a.rows(i).time = 0.1 * i;
    a.rows(i).value = i;
    a.rows(i).tc = -i;
    a.rows(i).f(2) = 10.0 * i;
    a.rows(i).ph(1) = 0.5 * i;
  }
  a.step1(2) = 7;
  a.r = 3;
  a.pos = 4;
  a.previous = &f1;
  a.next = &f2;

  vok::acceleration b;
  alloc_acceleration(b, 5, 7, 6, "old.dat");
  b.rows(7).f(6) = 99;
  copy_acceleration(a, b);
  EXPECT_EQ(*b.n, 3);
  EXPECT_EQ(b.rows.size(), 3);
  EXPECT_EQ(*b.nst, 2);
  EXPECT_EQ(*b.file, "a.dat");
  EXPECT_EQ(*b.r, 3.0);
  EXPECT_EQ(*b.pos, 4);
  EXPECT_EQ(b.step1(2), 7.0);
  EXPECT_EQ(b.previous, &f1);
  EXPECT_EQ(b.next, &f2);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(b.rows(i).f.size(), 2);
    EXPECT_EQ(b.rows(i).time, 0.1 * i);
    EXPECT_EQ(b.rows(i).value, i);
    EXPECT_EQ(b.rows(i).tc, -i);
    EXPECT_EQ(b.rows(i).f(2), 10.0 * i);
    EXPECT_EQ(b.rows(i).ph(1), 0.5 * i);
  }
  // The copy owns its rows.
  a.rows(1).f(2) = -1;
  EXPECT_EQ(b.rows(1).f(2), 10.0);

  kill_acceleration(b);
  EXPECT_FALSE(b.n);
  EXPECT_FALSE(b.rows.allocated);
  EXPECT_EQ(b.previous, nullptr);
  EXPECT_EQ(b.next, nullptr);
}

TEST(AccelerationTable, CopyOfATableWithoutRowsIsEmpty) {
  vok::acceleration a, b;
  alloc_acceleration(a, 2, 0, 3, "none.dat");
  alloc_acceleration(b, 1, 2, 2, "old.dat");
  copy_acceleration(a, b);
  EXPECT_EQ(*b.n, 0);
  EXPECT_EQ(b.rows.size(), 0);
  EXPECT_EQ(*b.file, "none.dat");
}

TEST(AccelerationTable, RowCopyReplacesHeldRow) {
  vok::tableau a, b;
  alloc_tableau(a, 3);
  a.f(3) = 2;
  alloc_tableau(b, 5);
  copy_tableau(a, b);
  EXPECT_EQ(b.f.size(), 3);
  EXPECT_EQ(b.ph.size(), 3);
  EXPECT_EQ(b.f(3), 2.0);
  kill_tableau(b);
  EXPECT_FALSE(b.f.allocated);
}

TEST(AccelerationTableDeathTest, FileNameOver255Stops) {
  auto run = [] {
    dup2(2, 1);
    vok::acceleration a;
    alloc_acceleration(a, 1, 1, 1, std::string(256, 'f'));
  };
  EXPECT_EXIT(run(), da_test::failed, "Name of file too long \\(>255\\)(.|\\n)*1945");
  vok::acceleration ok;
  alloc_acceleration(ok, 1, 1, 1, std::string(255, 'f'));
  EXPECT_EQ(ok.file->size(), 255u);
}

}  // namespace
