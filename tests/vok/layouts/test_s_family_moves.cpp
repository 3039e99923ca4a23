// Rigid translations and rotations of fibres, magnets, groups and layout
// stretches, and layout copies.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "../tracking/frame_fixture.hpp"
#include "family_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_family.hpp"

namespace {

namespace fam = vok::s_family;
namespace ff = frame_fixture;
using family_test::line;
using family_test::owned_fibre;
using vok::basis3;
using vok::point3;

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

void place(vok::magnet_frame& f, gsl_rng* r) {
  f.a = ff::random_point(r);
  f.ent = ff::random_basis(r);
  f.o = ff::random_point(r);
  f.mid = ff::random_basis(r);
  f.b = ff::random_point(r);
  f.exi = ff::random_basis(r);
}

// Chart and magnet at random frames, three nodes with random frames, a girder
// frame held by the magnet.
void place(owned_fibre& o, gsl_rng* r) {
  place(*o.ch.f, r);
  place(*o.mag.p->f, r);
  vok::s_frame::equal_f(*o.magp.p->f, *o.mag.p->f);
  o.add_nodes(3);
  for (auto& t : o.nodes) {
    *t->a = ff::random_point(r);
    *t->b = ff::random_point(r);
    *t->ent = ff::random_basis(r);
    *t->exi = ff::random_basis(r);
  }
  vok::s_frame::alloc_af(o.mag.girder_frame, true);
  vok::affine_frame& G = *o.mag.girder_frame;
  G.a = ff::random_point(r);
  G.b = ff::random_point(r);
  G.ent = ff::random_basis(r);
  G.exi = ff::random_basis(r);
}

// Every origin and basis the moves touch, in a fixed order.
struct snapshot {
  std::vector<point3> origins;
  std::vector<basis3> bases;
  void frame(const vok::magnet_frame& f) {
    origins.insert(origins.end(), {*f.a, *f.o, *f.b});
    bases.insert(bases.end(), {*f.ent, *f.mid, *f.exi});
  }
  void nodes(const owned_fibre& o) {
    for (auto& t : o.nodes) {
      origins.insert(origins.end(), {*t->a, *t->b});
      bases.insert(bases.end(), {*t->ent, *t->exi});
    }
  }
  void girder(const vok::affine_frame& G) {
    origins.insert(origins.end(), {*G.a, *G.b});
    bases.insert(bases.end(), {*G.ent, *G.exi});
  }
};

snapshot take(const owned_fibre& o, bool with_girder = true) {
  snapshot s;
  s.frame(*o.ch.f);
  s.frame(*o.mag.p->f);
  s.nodes(o);
  if (with_girder) s.girder(*o.mag.girder_frame);
  return s;
}

void expect_same(const snapshot& x, const snapshot& y, double tol) {
  ASSERT_EQ(x.origins.size(), y.origins.size());
  for (std::size_t k = 0; k < x.origins.size(); ++k) ff::expect_near(x.origins[k], y.origins[k], tol);
  for (std::size_t k = 0; k < x.bases.size(); ++k) ff::expect_near(x.bases[k], y.bases[k], tol);
}

TEST(FamilyMoves, TranslationAlongABasisRowThenUndone) {
  auto r = ff::make_rng(11);
  owned_fibre o;
  place(o, r.get());
  const snapshot before = take(o);
  const basis3 B = ff::random_basis(r.get());
  fam::translate_fibre(o.f, {1, 0, 0}, 1, &B, true);
  const snapshot moved = take(o);
  for (std::size_t k = 0; k < before.origins.size(); ++k) {
    ff::expect_near(moved.origins[k], {before.origins[k][0] + B[0][0], before.origins[k][1] + B[0][1],
                                       before.origins[k][2] + B[0][2]},
                    1e-15);
  }
  EXPECT_EQ(moved.bases, before.bases);
  EXPECT_EQ(*o.magp.p->f->a, *o.mag.p->f->a);
  fam::translate_fibre(o.f, {1, 0, 0}, -1, &B, true);
  expect_same(take(o), before, 1e-15);
}

TEST(FamilyMoves, GirderFrameMovesOnlyWhenAsked) {
  auto r = ff::make_rng(12);
  owned_fibre o;
  place(o, r.get());
  const vok::affine_frame G0 = *o.mag.girder_frame;
  fam::translate_fibre(o.f, {0.5, -1, 2});
  fam::rotate_fibre(o.f, {1, 1, 1}, {0.1, 0.2, 0.3});
  EXPECT_EQ(*o.mag.girder_frame->a, *G0.a);
  EXPECT_EQ(*o.mag.girder_frame->exi, *G0.exi);
}

TEST(FamilyMoves, RotationKeepsDistancesAndIsUndoneBySense2) {
  auto r = ff::make_rng(13);
  owned_fibre o;
  place(o, r.get());
  const snapshot before = take(o);
  const basis3 B = ff::random_basis(r.get());
  const point3 omega = ff::random_point(r.get());
  const point3 ang = {0.4, -0.7, 1.1};
  fam::rotate_fibre(o.f, omega, ang, 1, &B, true);
  const snapshot turned = take(o);
  for (std::size_t i = 0; i < before.origins.size(); ++i) {
    EXPECT_NEAR(ff::distance(turned.origins[i], omega), ff::distance(before.origins[i], omega), 1e-14);
    for (std::size_t j = 0; j < i; ++j) {
      EXPECT_NEAR(ff::distance(turned.origins[i], turned.origins[j]),
                  ff::distance(before.origins[i], before.origins[j]), 1e-14);
    }
  }
  for (const basis3& b : turned.bases) ff::expect_rotation(b, 1e-14);
  EXPECT_EQ(*o.magp.p->f->exi, *o.mag.p->f->exi);
  EXPECT_EQ(*o.magp.p->f->b, *o.mag.p->f->b);
  fam::rotate_fibre(o.f, omega, ang, 2, &B, true);
  expect_same(take(o), before, 1e-13);
}

TEST(FamilyMoves, NoChartOrNoNodeFrames) {
  auto r = ff::make_rng(14);
  owned_fibre o, p;
  place(o, r.get());
  place(p, r.get());
  const snapshot chart_before = take(o, false);
  o.f.chart = nullptr;  // only the nodes move
  fam::translate_fibre(o.f, {1, 2, 3});
  o.f.chart = &o.ch;
  const snapshot after = take(o, false);
  for (int k = 0; k < 6; ++k) EXPECT_EQ(after.origins[k], chart_before.origins[k]);
  EXPECT_EQ(after.origins[6][0], chart_before.origins[6][0] + 1);
  for (auto& t : p.nodes) t->a.reset();  // nodes without frames stay out
  for (auto& t : p.nodes) t->ent.reset();
  const point3 b0 = *p.nodes[1]->b;
  fam::rotate_fibre(p.f, {0, 0, 0}, {0, 0, 0.5});
  EXPECT_EQ(*p.nodes[1]->b, b0);
}

TEST(FamilyMoves, FibresPlacingTheMagnetAgainMoveWithTheParent) {
  auto r = ff::make_rng(15);
  owned_fibre parent, again;
  place(parent, r.get());
  place(again, r.get());
  again.f.mag = &parent.mag;  // shares magnet and chart
  again.f.magp = &parent.magp;
  again.f.chart = &parent.ch;
  parent.mag.doko = {&again.f};
  const point3 a0 = *again.nodes[0]->a;
  const point3 p0 = *parent.nodes[0]->a;
  const point3 c0 = *parent.ch.f->a;
  fam::translate_fibre(parent.f, {0, 0, 1});
  EXPECT_EQ((*again.nodes[0]->a)[2], a0[2] + 1);
  fam::translate_fibre(again.f, {0, 0, 1});  // its own nodes and the shared chart only
  EXPECT_EQ((*again.nodes[0]->a)[2], a0[2] + 2);
  EXPECT_EQ((*parent.nodes[0]->a)[2], p0[2] + 1);
  EXPECT_EQ((*parent.ch.f->a)[2], c0[2] + 2);
  const basis3 e0 = *again.nodes[2]->exi;
  fam::rotate_fibre(parent.f, {0, 0, 0}, {0, 0, 0.25});
  EXPECT_NE(*again.nodes[2]->exi, e0);
}

// n fibres whose magnets form one girder ring; member `holder` holds the
// girder frame.
struct girder_group {
  std::vector<std::unique_ptr<owned_fibre>> f;
  girder_group(int n, int holder, gsl_rng* r) {
    for (int i = 0; i < n; ++i) {
      f.push_back(std::make_unique<owned_fibre>());
      place(*f.back(), r);
      if (i != holder) f.back()->mag.girder_frame.reset();
    }
    for (int i = 0; i < n; ++i) f[i]->mag.girders = &f[(i + 1) % n]->mag;
  }
};

std::string printed(auto f) {
  testing::internal::CaptureStdout();
  f();
  return testing::internal::GetCapturedStdout();
}

TEST(FamilyMoves, GirderTranslationMovesMagnetsAndFrameAlike) {
  auto r = ff::make_rng(16);
  girder_group g(4, 2, r.get());
  vok::affine_frame& G = *g.f[2]->mag.girder_frame;
  const basis3 EXI = *G.exi;  // d is read in the girder's current basis
  const point3 ga = *G.a, gb = *G.b;
  std::vector<point3> a0;
  for (auto& o : g.f) a0.push_back(*o->ch.f->a);
  const point3 d = {0.3, -0.2, 0.7};
  point3 shift;
  vok::s_frame::change_basis(d, EXI, shift, vok::global_frame);
  vok::precision_constants::global_verbose = true;
  const std::string out = printed([&] { fam::translate_girder(g.f[0]->f, d); });
  vok::precision_constants::global_verbose = false;
  EXPECT_NE(out.find("4  magnets translated in girder"), std::string::npos) << out;
  for (std::size_t k = 0; k < g.f.size(); ++k) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR((*g.f[k]->ch.f->a)[j], a0[k][j] + shift[j], 1e-15);
  }
  for (int j = 0; j < 3; ++j) {
    EXPECT_NEAR((*G.a)[j], ga[j] + shift[j], 1e-15);
    EXPECT_NEAR((*G.b)[j], gb[j] + shift[j], 1e-15);
  }
  fam::translate_girder(g.f[1]->f, d, -1);
  for (int j = 0; j < 3; ++j) EXPECT_NEAR((*G.b)[j], gb[j], 1e-15);
}

TEST(FamilyMoves, GirderRotationTurnsAboutTheReferenceAndResetsIt) {
  auto r = ff::make_rng(17);
  girder_group g(3, 1, r.get());
  vok::affine_frame& G = *g.f[1]->mag.girder_frame;
  const point3 ref = *G.a;
  std::vector<double> dist;
  for (auto& o : g.f) dist.push_back(ff::distance(*o->ch.f->b, ref));
  fam::rotate_girder(g.f[0]->f, {0.2, 0.1, -0.3});
  ff::expect_near(*G.a, ref, 1e-14);
  ff::expect_near(*G.b, *G.a, 1e-15);
  ff::expect_near(*G.exi, *G.ent, 1e-15);
  for (std::size_t k = 0; k < g.f.size(); ++k) EXPECT_NEAR(ff::distance(*g.f[k]->ch.f->b, ref), dist[k], 1e-14);
  vok::precision_constants::global_verbose = true;
  owned_fibre alone;
  const std::string out = printed([&] { fam::rotate_girder(alone.f, {0, 0, 0.1}); });
  vok::precision_constants::global_verbose = false;
  EXPECT_NE(out.find("1  magnets rotated in girder"), std::string::npos) << out;
}

TEST(FamilyMoves, SiameseRotationKeepsTheGroupOrigin) {
  auto r = ff::make_rng(18);
  std::vector<std::unique_ptr<owned_fibre>> f;
  for (int i = 0; i < 3; ++i) {
    f.push_back(std::make_unique<owned_fibre>());
    place(*f.back(), r.get());
  }
  for (int i = 0; i < 3; ++i) f[i]->mag.siamese = &f[(i + 1) % 3]->mag;
  vok::s_frame::alloc_af(f[1]->mag.siamese_frame);
  *f[1]->mag.siamese_frame->d = {0.5, 0.5, 0};
  point3 b0, b1;
  basis3 e0, e1;
  fam::find_frame_siamese(f[1]->mag, b0, e0);
  const double d02 = ff::distance(*f[0]->ch.f->a, *f[2]->ch.f->a);
  fam::rotate_siamese(f[2]->f, {0.3, -0.2, 0.1});
  fam::find_frame_siamese(f[1]->mag, b1, e1);
  ff::expect_near(b1, b0, 1e-14);
  EXPECT_NEAR(ff::distance(*f[0]->ch.f->a, *f[2]->ch.f->a), d02, 1e-14);
  fam::translate_siamese(f[0]->f, {1, 0, 0});  // read in the group's basis
  fam::find_frame_siamese(f[1]->mag, b0, e0);
  ff::expect_near(b0, {b1[0] + e1[0][0], b1[1] + e1[0][1], b1[2] + e1[0][2]}, 1e-14);
}

TEST(FamilyMoves, MemberWalkOfAnUnclosedRingStops) {
  // The holder is found at once; the walk over the members must still stop.
  auto run = [] {
    dup2(2, 1);
    family_test::bare_ring ring(10002);
    vok::s_frame::alloc_af(ring.rest[0]->siamese_frame);
    fam::translate_siamese(ring.first.f, {0, 0, 1e-6});
  };
  EXPECT_EXIT(run(), failed, "TOO MANY IN SIAMESE[ \n]*STOP 666");
}

TEST(FamilyMoves, RepatchingSkipsMissingNeighbours) {
  // Fibres at open ends have no neighbour to patch to: nothing is asked of
  // the patch finder, and the count of the fibres placing the magnet again is
  // still reported.
  auto r = ff::make_rng(20);
  owned_fibre parent;
  place(parent, r.get());
  fam::translate_magnet(parent.mag, {0, 0, 1}, 1, nullptr, true);
  fam::rotate_magnet(parent.mag, {0, 0, 0.1}, {0, 0, 0}, 1, nullptr, true);
  std::vector<std::unique_ptr<owned_fibre>> again;
  for (int i = 0; i < 3; ++i) {
    again.push_back(std::make_unique<owned_fibre>());
    again.back()->f.mag = &parent.mag;
    parent.mag.doko.push_back(&again.back()->f);
  }
  vok::precision_constants::global_verbose = true;
  const std::string out = printed([&] {
    fam::translate_magnet(parent.mag, {0, 0, 1}, 1, nullptr, true);
    fam::rotate_magnet(parent.mag, {0, 0, 0.1}, {0, 0, 0}, 1, nullptr, true);
  });
  vok::precision_constants::global_verbose = false;
  EXPECT_TRUE(std::regex_search(out, std::regex("in translate_magnet patched +3 *times using doko"))) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("in rotate_magnet patched +3 *times using doko"))) << out;
}

TEST(FamilyMoves, RepatchBetweenNeighbours) {
  // Three drifts end to end along z; the middle one moved sideways gets the
  // move on both its sides.
  line l(3);
  for (int k = 1; k <= 3; ++k) {
    vok::magnet_frame& f = *l.own(k).ch.f;
    f.a = point3{0, 0, k - 1.0};
    f.ent = vok::global_frame;
    f.b = point3{0, 0, double(k)};
    f.exi = vok::global_frame;
    l.own(k).mag.p->p0c = 1;
    l.own(k).mag.parent_fibre = &l.at(k);
  }
  fam::translate_magnet(l.own(2).mag, {0.01, 0, 0}, 1, nullptr, true, 1e-12);
  ff::expect_near(*l.own(2).pa.a_d, {0.01, 0, 0}, 1e-15);
  ff::expect_near(*l.own(2).pa.b_d, {-0.01, 0, 0}, 1e-15);
  EXPECT_EQ(*l.own(1).pa.patch, 0);  // both junctions are kept by the moved fibre
  EXPECT_EQ(*l.own(2).pa.patch, 3);
  EXPECT_EQ(*l.own(3).pa.patch, 0);
}

TEST(FamilyMoves, LayoutStretches) {
  auto r = ff::make_rng(19);
  line l(4);
  for (int k = 1; k <= 4; ++k) place(l.own(k), r.get());
  std::vector<point3> a0;
  for (int k = 1; k <= 4; ++k) a0.push_back(*l.own(k).ch.f->a);
  fam::translate_layout(l.L, {0, 0, 1});
  fam::translate_layout(l.L, {0, 0, 1}, 3, 3);
  fam::translate_layout(l.L, {0, 0, 1}, 3, 2);
  for (int k = 1; k <= 4; ++k) EXPECT_EQ((*l.own(k).ch.f->a)[2], a0[k - 1][2] + 1 + (k == 3 ? 1 : 0));
  // Girder frames go along with the stretch.
  EXPECT_NE(*l.own(2).mag.girder_frame->a, point3{});
  line m(4);
  for (int k = 1; k <= 4; ++k) {
    *m.own(k).ch.f = *l.own(k).ch.f;
    *m.own(k).mag.p->f = *l.own(k).mag.p->f;
    m.own(k).add_nodes(1);
    vok::s_frame::alloc_af(m.own(k).mag.girder_frame, true);
  }
  for (int k = 1; k <= 4; ++k) {
    l.own(k).nodes.clear();
    l.own(k).f.first_node = l.own(k).f.last_node = nullptr;
    l.own(k).add_nodes(1);
    *l.own(k).mag.girder_frame = *m.own(k).mag.girder_frame;
  }
  fam::rotate_layout(l.L, {1, 2, 3}, {0.1, 0.2, 0.3});
  fam::rotate_layout(m.L, {1, 2, 3}, {0.1, 0.2, 0.3}, 1, 4, 1, &vok::global_frame);
  for (int k = 1; k <= 4; ++k) {
    EXPECT_EQ(*l.own(k).ch.f->exi, *m.own(k).ch.f->exi);
    EXPECT_EQ(*l.own(k).mag.girder_frame->b, *m.own(k).mag.girder_frame->b);
  }
}

TEST(FamilyMoves, CopyOfAnEmptyLayout) {
  line src(0, true);
  src.L.harmonic_number = 7.0;
  src.L.cut_count = 3;
  vok::layout dst;
  vok::s_fibre_bundle::set_up(dst);
  fam::copy_layout(dst, src.L);
  EXPECT_EQ(*dst.n, 0);
  EXPECT_TRUE(*dst.closed);
  EXPECT_EQ(*dst.harmonic_number, 7.0);
  EXPECT_EQ(*dst.cut_count, 3);
  EXPECT_EQ(dst.start, nullptr);
  fam::copy_layout_ij(src.L, 3, 2, dst);  // no positions: nothing appended
  EXPECT_EQ(*dst.n, 0);
  EXPECT_EQ(*dst.harmonic_number, 0.0);
  EXPECT_EQ(*dst.cut_count, 3);
}


}  // namespace
