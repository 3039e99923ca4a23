// Siamese and girder rings: the holder search with its step limit and the
// group frames.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "family_fixture.hpp"
#include "vok/layouts/s_family.hpp"

namespace {

namespace fam = vok::s_family;
using family_test::bare_ring;
using family_test::owned_fibre;

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// n fibres whose magnets are linked into one ring through `siamese` or
// `girders`.
struct group {
  std::vector<std::unique_ptr<owned_fibre>> f;
  group(int n, bool girder) {
    for (int i = 0; i < n; ++i) f.push_back(std::make_unique<owned_fibre>());
    for (int i = 0; i < n; ++i) {
      vok::element* next = &f[(i + 1) % n]->mag;
      (girder ? f[i]->mag.girders : f[i]->mag.siamese) = next;
    }
  }
  vok::element& mag(int i) { return f[i]->mag; }
};

TEST(FamilyGroups, HolderSearch) {
  struct row {
    int holder;  // -1: none
    bool girder;
  };
  for (const row& r : {row{2, false}, row{0, false}, row{-1, false}, row{2, true}, row{-1, true}}) {
    group g(3, r.girder);
    if (r.holder >= 0) {
      if (r.girder) {
        vok::s_frame::alloc_af(g.mag(r.holder).girder_frame, true);
      } else {
        vok::s_frame::alloc_af(g.mag(r.holder).siamese_frame);
      }
    }
    vok::element* h = nullptr;
    bool found = true;
    if (r.girder) {
      fam::find_affine_girder(g.f[0]->f, h, found);
    } else {
      fam::find_affine_siamese(g.f[0]->f, h, found);
    }
    EXPECT_EQ(found, r.holder >= 0);
    EXPECT_EQ(h, &g.mag(r.holder >= 0 ? r.holder : 0));  // no holder: back at the start
  }
}

TEST(FamilyGroups, NoRingLeavesTheHolderAlone) {
  owned_fibre o;
  vok::element other;
  vok::element* h = &other;
  bool found = true;
  fam::find_affine_siamese(o.f, h, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(h, &other);
  fam::extract_girder_frame(o.mag, o.mag.p->f->a.value(), o.mag.p->f->ent.value(), found);
  EXPECT_FALSE(found);
}

TEST(FamilyGroups, RingOf10001IsSearchedWhole) {
  bare_ring r(10001);
  vok::element* h = nullptr;
  bool found = true;
  fam::find_affine_siamese(r.first.f, h, found);
  EXPECT_FALSE(found);
  EXPECT_EQ(h, &r.first.mag);
}

TEST(FamilyGroups, RingOf10002WithoutHolderStops) {
  auto run = [] {
    dup2(2, 1);
    bare_ring r(10002);
    vok::element* h = nullptr;
    bool found = false;
    fam::find_affine_siamese(r.first.f, h, found);
  };
  EXPECT_EXIT(run(), failed, "TOO MANY IN SIAMESE[ \n]*STOP 666");
}

TEST(FamilyGroups, GirderFrameResetUnlessAdded) {
  group g(2, true);
  vok::s_frame::alloc_af(g.mag(1).girder_frame, true);
  vok::affine_frame& G = *g.mag(1).girder_frame;
  G.a = vok::point3{1, 2, 3};
  G.b = vok::point3{4, 5, 6};
  G.exi = vok::basis3{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  vok::point3 b;
  vok::basis3 exi;
  fam::find_frame_girder(g.mag(1), b, exi, true);
  EXPECT_EQ(b, (vok::point3{4, 5, 6}));
  EXPECT_EQ(exi[0][1], 1.0);
  for (int pass = 0; pass < 2; ++pass) {
    fam::find_frame_girder(g.mag(1), b, exi);
    EXPECT_EQ(b, (vok::point3{1, 2, 3}));
    EXPECT_EQ(exi, vok::global_frame);
    EXPECT_EQ(*G.b, *G.a);
    EXPECT_EQ(*G.exi, *G.ent);
  }
  vok::point3 a{};
  vok::basis3 ent{};
  bool found = false;
  fam::extract_girder_frame(g.mag(0), a, ent, found);  // through the ring
  EXPECT_TRUE(found);
  EXPECT_EQ(a, (vok::point3{1, 2, 3}));
  EXPECT_EQ(ent, vok::global_frame);
}

TEST(FamilyGroups, SiameseFrameIsThePatchFromTheHolderEntrance) {
  group g(2, false);
  vok::s_frame::alloc_af(g.mag(0).siamese_frame);
  vok::magnet_frame& chart = *g.f[0]->ch.f;
  chart.a = vok::point3{1, 0, 2};
  g.mag(0).p->f->a = vok::point3{9, 9, 9};  // a misaligned magnet
  vok::point3 b;
  vok::basis3 exi;
  fam::find_frame_siamese(g.mag(0), b, exi);
  EXPECT_EQ(b, (vok::point3{1, 0, 2}));
  EXPECT_EQ(exi, vok::global_frame);
  fam::find_frame_siamese(g.mag(0), b, exi, true);
  EXPECT_EQ(b, (vok::point3{9, 9, 9}));
  // A quarter turn about z, then one metre along the turned x (global y).
  *g.mag(0).siamese_frame->angle = {0, 0, M_PI / 2};
  *g.mag(0).siamese_frame->d = {1, 0, 0};
  fam::find_frame_siamese(g.mag(0), b, exi);
  const vok::basis3 turned = {{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(b[i], (vok::point3{1, 1, 2})[i], 1e-15);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(exi[i][j], turned[i][j], 1e-15);
  }
}

}  // namespace
