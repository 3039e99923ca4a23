// Fibre, info and layout records: allocation, the info block's arrays, the
// layout set-up and release, the ring bracket, and the generating-function
// record's allocation.

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <vector>

#include "tests/vok/da/test_da_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/da/dabnew.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/taylor/tpsalie_analysis_genfield.hpp"

namespace {

namespace fb = vok::s_fibre_bundle;
namespace pc = vok::precision_constants;
namespace ta = vok::tpsalie_analysis;
using vok::fibre;
using vok::info;
using vok::layout;

TEST(Fibre, AllocatedWithEveryLinkNull) {
  fibre* f = reinterpret_cast<fibre*>(0x1);  // the old link is only overwritten
  fb::allocate_fibre(f);
  ASSERT_NE(f, nullptr);
  const fibre empty{};
  EXPECT_EQ(std::memcmp(f, &empty, sizeof(fibre)), 0);
  // null_fibre forgets, it does not free: the cell stays the caller's.
  int dir = 1;
  f->dir = &dir;
  f->next = f;
  fb::null_fibre(*f);
  EXPECT_EQ(f->dir, nullptr);
  EXPECT_EQ(f->next, nullptr);
  EXPECT_EQ(dir, 1);
  delete f;
}

class InfoBlock : public ::testing::Test {
protected:
  void SetUp() override {
    saved_size_ = fb::nsize_info;
    saved_m_ = fb::use_info_m;
  }
  void TearDown() override {
    fb::nsize_info = saved_size_;
    fb::use_info_m = saved_m_;
  }

private:
  int saved_size_ = 0;
  bool saved_m_ = false;
};

TEST_F(InfoBlock, StartSettingsGiveSeventyZerosAndNoMatrix) {
  info i;
  fb::alloc_info(i);
  ASSERT_TRUE(i.scalar.has_value());
  EXPECT_EQ(*i.scalar, 0.0);
  EXPECT_TRUE(i.data.allocated);
  EXPECT_EQ(i.data.lbound(), 1);
  EXPECT_EQ(i.data.ubound(), 70);
  EXPECT_EQ(i.data.v, std::vector<double>(70, 0.0));
  EXPECT_EQ(i.vector_a, std::vector<double>(6, 0.0));
  EXPECT_EQ(i.vector_b, std::vector<double>(6, 0.0));
  EXPECT_EQ(i.pair, std::vector<double>(2, 0.0));
  EXPECT_EQ(i.matrix, nullptr);
  fb::kill_info(i);
  EXPECT_FALSE(i.scalar.has_value());
  EXPECT_FALSE(i.data.allocated);
  EXPECT_TRUE(i.vector_a.empty());
  EXPECT_TRUE(i.pair.empty());
}

TEST_F(InfoBlock, MatrixOnlyWhenAskedAndDataCanBeEmpty) {
  for (int size : {0, -3}) {
    fb::nsize_info = size;
    fb::use_info_m = true;
    info i;
    fb::alloc_info(i);
    EXPECT_TRUE(i.data.allocated) << size;
    EXPECT_EQ(i.data.size(), 0) << size;
    ASSERT_NE(i.matrix, nullptr);
    for (const auto& row : *i.matrix)
      for (double x : row) EXPECT_EQ(x, 0.0);
    fb::kill_info(i);
    EXPECT_EQ(i.matrix, nullptr);
  }
}

TEST_F(InfoBlock, CopyFillsTheDestinationsArraysOnly) {
  fb::use_info_m = true;
  info a;
  fb::alloc_info(a);
  *a.scalar = 2.5;
  a.data(70) = 7.0;
  a.vector_a[5] = -1.0;
  a.vector_b[0] = 3.0;
  a.pair[1] = 4.0;
  (*a.matrix)[2][3] = 9.0;
  info b;
  fb::nsize_info = 10;  // a shorter destination takes what it can hold
  fb::alloc_info(b);
  b.data(10) = 0.0;
  a.data(10) = 1.0;
  fb::copy_info(a, b);
  EXPECT_EQ(*b.scalar, 2.5);
  EXPECT_EQ(b.data.size(), 10);
  EXPECT_EQ(b.data(10), 1.0);
  EXPECT_EQ(b.vector_a[5], -1.0);
  EXPECT_EQ(b.vector_b[0], 3.0);
  EXPECT_EQ(b.pair[1], 4.0);
  EXPECT_EQ((*b.matrix)[2][3], 9.0);

  // A source without a matrix leaves the destination's as it was; a longer
  // destination keeps what lies past the source.
  fb::use_info_m = false;
  fb::nsize_info = 5;
  info c;
  fb::alloc_info(c);
  fb::copy_info(c, b);
  EXPECT_EQ((*b.matrix)[2][3], 9.0);
  EXPECT_EQ(b.data(10), 1.0);
  EXPECT_EQ(b.data(5), 0.0);
}

TEST(Layout, SetUpGivesAnEmptyOpenLineAndKeepsItsUniverseLinks) {
  layout other;
  vok::mad_universe u;
  layout L;
  L.next = &other;
  L.previous = &other;
  L.parent_universe = &u;
  fibre f;
  L.start = L.end = L.last = &f;
  fb::set_up(L);
  EXPECT_EQ(L.name, "No name assigned");
  EXPECT_EQ(L.n, 0);
  EXPECT_EQ(L.lastpos, 0);
  EXPECT_EQ(L.cut_count, 0);
  EXPECT_EQ(L.closed, false);
  EXPECT_EQ(L.harmonic_number, 0.0);
  EXPECT_EQ(L.thin_factor, 0.0);
  EXPECT_EQ(L.start, nullptr);
  EXPECT_EQ(L.end, nullptr);
  EXPECT_EQ(L.last, nullptr);
  EXPECT_FALSE(L.dna.allocated);
  EXPECT_EQ(L.next, &other);
  EXPECT_EQ(L.previous, &other);
  EXPECT_EQ(L.parent_universe, &u);
  fb::de_set_up(L);
  EXPECT_FALSE(L.name.has_value());
  EXPECT_FALSE(L.n.has_value());
  EXPECT_FALSE(L.closed.has_value());
  EXPECT_FALSE(L.index.has_value());
  EXPECT_EQ(L.next, &other);
  fb::nullify_layout(L);
  EXPECT_EQ(L.parent_universe, nullptr);
  EXPECT_EQ(L.next, &other);
}

// Three fibres linked as an open line in a layout marked closed.
class Ring : public ::testing::Test {
protected:
  void SetUp() override {
    fb::set_up(L);
    for (int j = 0; j < 3; ++j) {
      f[j].previous = j > 0 ? &f[j - 1] : nullptr;
      f[j].next = j < 2 ? &f[j + 1] : nullptr;
    }
    L.start = &f[0];
    L.end = &f[2];
    *L.n = 3;
  }
  layout L;
  std::array<fibre, 3> f{};
};

TEST_F(Ring, ClosesOnlyWhenClosedAndAsked) {
  fb::ring_l(L, true);  // an open layout stays a line
  EXPECT_EQ(f[2].next, nullptr);
  *L.closed = true;
  fb::ring_l(L, false);
  EXPECT_EQ(f[2].next, nullptr);
  fb::ring_l(L, true);
  EXPECT_EQ(f[2].next, &f[0]);
  EXPECT_EQ(f[0].previous, &f[2]);
  fb::ring_l(L, true);  // a second call changes nothing
  EXPECT_EQ(f[2].next, &f[0]);
  EXPECT_EQ(f[0].previous, &f[2]);
  EXPECT_EQ(f[1].next, &f[2]);
}

TEST_F(Ring, OpensAClosedRingAndTellsIt) {
  bool doneit = true;
  fb::line_l(L, doneit);  // open layout: nothing to do
  EXPECT_FALSE(doneit);
  *L.closed = true;
  fb::ring_l(L, true);
  fb::line_l(L, doneit);
  EXPECT_TRUE(doneit);
  EXPECT_EQ(f[2].next, nullptr);
  EXPECT_EQ(f[0].previous, nullptr);
  EXPECT_EQ(f[0].next, &f[1]);
  fb::line_l(L, doneit);  // already open
  EXPECT_FALSE(doneit);
  // The bracket around a change puts the ring back.
  fb::ring_l(L, true);
  fb::line_l(L, doneit);
  fb::ring_l(L, doneit);
  EXPECT_EQ(f[2].next, &f[0]);
}

TEST(EmptyRing, ClosedLayoutWithoutFibresIsLeftAlone) {
  layout L;
  fb::set_up(L);
  *L.closed = true;
  bool doneit = true;
  fb::line_l(L, doneit);
  EXPECT_FALSE(doneit);
  fb::ring_l(L, true);
  EXPECT_EQ(L.start, nullptr);
}

class GeneratingFunction : public da_test::Store {
protected:
  void TearDown() override {
    ta::kill_wuq();
    Store::TearDown();
  }
  static int live_vectors() {
    int n = 0;
    vok::dabnew::count_da(n);
    return n;
  }
};

TEST_F(GeneratingFunction, AllocThenKillLeavesTheStoreAsBefore) {
  ta::init_map(3, 2, 0, 0, false);
  const int before = live_vectors();
  vok::genfield g;
  ta::imaxflag = true;
  ta::allocgen(g);
  // h, 2 x 2 derivative trees and 4 of each of the four component lists.
  EXPECT_EQ(live_vectors(), before + 1 + 4 + 16);
  EXPECT_FALSE(ta::imaxflag);
  EXPECT_EQ(g.eps, 1e-6);
  EXPECT_EQ(g.imax, 1000);
  EXPECT_EQ(g.nstep, 1);
  EXPECT_FALSE(g.no_linear);
  EXPECT_EQ(g.no_cut, 4);
  EXPECT_NE(g.m[4].i, 0);
  EXPECT_EQ(g.m[5].i, 0);
  EXPECT_NE(g.d[2][2].i, 0);
  EXPECT_EQ(g.d[3][3].i, 0);
  ta::killgen(g);
  EXPECT_EQ(live_vectors(), before);
  EXPECT_EQ(g.nstep, 0);
  EXPECT_EQ(g.imax, 0);
  EXPECT_EQ(g.no_cut, 0);
  // A record killed and allocated again is a fresh one.
  ta::allocgen(g);
  EXPECT_EQ(live_vectors(), before + 21);
  EXPECT_EQ(g.imax, 1000);
  EXPECT_EQ(g.no_cut, 4);
  ta::killgen(g);
  EXPECT_EQ(live_vectors(), before);
}

}  // namespace
