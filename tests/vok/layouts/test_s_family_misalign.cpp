// Misalignment of fibres, siamese groups and girders inside their fibres.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "../tracking/frame_fixture.hpp"
#include "family_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_survey.hpp"

namespace {

namespace fam = vok::s_family;
namespace ff = frame_fixture;
using family_test::owned_fibre;
using vok::basis3;
using vok::point3;

bool failed(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

// A straight magnet of length len whose chart starts at a with basis ent;
// its magnet frame placed from the chart.
void straight(owned_fibre& o, double len, const point3& a, const basis3& ent = vok::global_frame) {
  o.mag.kind = o.magp.kind = 32;
  for (vok::magnet_chart* p : {o.mag.p.get(), o.magp.p.get()}) {
    p->ld = len;
    p->lc = len;
  }
  o.ch.f->a = a;
  o.ch.f->ent = ent;
  fam::survey_no_patch(o.f);
}

point3 neg(const point3& x) { return {-x[0], -x[1], -x[2]}; }

TEST(FamilyMisalign, TranslatedStraightMagnetThenBackToIdeal) {
  owned_fibre o;
  straight(o, 2.0, {0, 0, 0});
  const vok::magnet_frame ideal = *o.mag.p->f;
  const point3 d = {0.001, -0.002, 0.003};
  fam::misalign_fibre(o.f, {d[0], d[1], d[2], 0, 0, 0});
  ff::expect_near(*o.ch.d_in, d, 2e-15);
  ff::expect_near(*o.ch.d_out, neg(d), 2e-15);
  ff::expect_near(*o.ch.ang_in, {0, 0, 0}, 0);
  ff::expect_near(*o.ch.ang_out, {0, 0, 0}, 0);
  ff::expect_near(*o.mag.p->f->a, d, 2e-15);
  EXPECT_EQ(*o.magp.p->f->b, *o.mag.p->f->b);
  EXPECT_TRUE(o.mag.mis && o.magp.mis);
  fam::misalign_fibre(o.f, {});
  EXPECT_TRUE(o.mag.mis && o.magp.mis);  // stays set
  for (const point3* v : {&*o.ch.d_in, &*o.ch.d_out, &*o.ch.ang_in, &*o.ch.ang_out}) {
    ff::expect_near(*v, {0, 0, 0}, 2e-15);
  }
  ff::expect_near(*o.mag.p->f->b, *ideal.b, 2e-15);
  ff::expect_near(*o.mag.p->f->exi, *ideal.exi, 2e-15);
}

TEST(FamilyMisalign, AccumulatedTranslationsAddUp) {
  owned_fibre o, p;
  auto r = ff::make_rng(31);
  const basis3 E = ff::random_basis(r.get());
  straight(o, 1.5, {1, 2, 3}, E);
  straight(p, 1.5, {1, 2, 3}, E);
  fam::misalign_fibre(o.f, {0.01, 0.02, -0.01, 0, 0, 0});
  fam::misalign_fibre(o.f, {0.03, -0.01, 0.02, 0, 0, 0}, nullptr, nullptr, true);
  fam::misalign_fibre(p.f, {0.04, 0.01, 0.01, 0, 0, 0});
  ff::expect_near(*o.ch.d_in, *p.ch.d_in, 4e-15);
  ff::expect_near(*o.ch.d_out, *p.ch.d_out, 4e-15);
  ff::expect_near(*o.mag.p->f->b, *p.mag.p->f->b, 4e-15);
  fam::misalign_fibre(o.f, {0.04, 0.01, 0.01, 0, 0, 0});  // without accumulate: the last call alone
  ff::expect_near(*o.ch.d_in, *p.ch.d_in, 4e-15);
}

TEST(FamilyMisalign, TurnedMagnetIsARigidMove) {
  owned_fibre o;
  straight(o, 2.0, {0, 0, 0});
  const vok::magnet_frame ideal = *o.mag.p->f;
  fam::misalign_fibre(o.f, {0.001, 0.002, 0.0, 0.01, -0.02, 0.03});
  const vok::magnet_frame& m = *o.mag.p->f;
  EXPECT_NEAR(ff::distance(*m.a, *m.b), 2.0, 1e-14);
  ff::expect_rotation(*m.ent, 1e-14);
  // Turned about the middle: the middle moves by the translation only, read
  // along the turned basis.
  const basis3& mid = *m.mid;
  ff::expect_near(*m.o,
                  {(*ideal.o)[0] + 0.001 * mid[0][0] + 0.002 * mid[1][0],
                   (*ideal.o)[1] + 0.001 * mid[0][1] + 0.002 * mid[1][1],
                   (*ideal.o)[2] + 0.001 * mid[0][2] + 0.002 * mid[1][2]},
                  1e-15);
}

TEST(FamilyMisalign, ChartlessFibreIsRefused) {
  owned_fibre o;
  o.mag.name = "QUADRUPOLE_NUMBER_ONE_X";
  o.f.chart = nullptr;
  testing::internal::CaptureStdout();
  fam::misalign_fibre(o.f, {1, 0, 0, 0, 0, 0});
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "  CANNOT MISALIGN THIS FIBRE: NO CHARTS  QUADRUPOLE_NUMBE\n");
  EXPECT_FALSE(o.mag.mis);
}

TEST(FamilyMisalign, MadFormWithoutAnglesPassesTheTranslation) {
  owned_fibre o, p;
  auto r = ff::make_rng(32);
  const basis3 E = ff::random_basis(r.get());
  straight(o, 1.0, {0.5, 0, 0}, E);
  straight(p, 1.0, {0.5, 0, 0}, E);
  fam::mad_misalign_fibre(o.f, {0.01, 0.02, 0.03, 0, 0, 0});
  const point3 a = *p.ch.f->a;
  fam::misalign_fibre(p.f, {0.01, 0.02, 0.03, 0, 0, 0}, &a, &E);
  ff::expect_near(*o.ch.d_in, *p.ch.d_in, 4e-15);
  ff::expect_near(*o.mag.p->f->o, *p.mag.p->f->o, 1e-15);
}

TEST(FamilyMisalign, SiameseGroupMovesAsOneBody) {
  std::vector<std::unique_ptr<owned_fibre>> g;
  auto r = ff::make_rng(33);
  for (int i = 0; i < 3; ++i) {
    g.push_back(std::make_unique<owned_fibre>());
    straight(*g.back(), 1.0, ff::random_point(r.get()), ff::random_basis(r.get()));
  }
  for (int i = 0; i < 3; ++i) g[i]->mag.siamese = &g[(i + 1) % 3]->mag;
  auto distances = [&] {
    std::vector<double> d;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < i; ++j) d.push_back(ff::distance(*g[i]->mag.p->f->a, *g[j]->mag.p->f->b));
    return d;
  };
  const std::vector<double> ideal = distances();
  vok::precision_constants::global_verbose = true;
  testing::internal::CaptureStdout();
  fam::misalign_siamese(g[1]->f, {0.01, -0.02, 0.03, 0.05, -0.04, 0.02});
  const std::string out = testing::internal::GetCapturedStdout();
  vok::precision_constants::global_verbose = false;
  EXPECT_NE(out.find("3  magnet misaligned"), std::string::npos) << out;
  const std::vector<double> moved = distances();
  for (std::size_t k = 0; k < ideal.size(); ++k) EXPECT_NEAR(moved[k], ideal[k], 1e-14);
  EXPECT_GT(ff::distance(*g[0]->mag.p->f->a, *g[0]->ch.f->a), 1e-3);
  fam::misalign_siamese(g[2]->f, {0.0, 0.01, 0.0, -0.03, 0.0, 0.01}, nullptr, nullptr, true);
  const std::vector<double> again = distances();
  for (std::size_t k = 0; k < ideal.size(); ++k) EXPECT_NEAR(again[k], ideal[k], 1e-14);
}

TEST(FamilyMisalign, UnclosedSiameseRingStops) {
  auto run = [] {
    dup2(2, 1);
    family_test::bare_ring ring(10002);
    fam::misalign_siamese(ring.first.f, {});
  };
  EXPECT_EXIT(run(), failed, "TOO MANY IN SIAMESE[ \n]*STOP 666");
}

TEST(FamilyMisalign, GirderMisalignmentMovesItsFrameWithTheMagnets) {
  std::vector<std::unique_ptr<owned_fibre>> g;
  for (int i = 0; i < 2; ++i) {
    g.push_back(std::make_unique<owned_fibre>());
    straight(*g.back(), 1.0, {0.0, 0.0, 1.5 * i});
  }
  for (int i = 0; i < 2; ++i) g[i]->mag.girders = &g[(i + 1) % 2]->mag;
  vok::s_frame::alloc_af(g[1]->mag.girder_frame, true);
  vok::affine_frame& G = *g[1]->mag.girder_frame;
  G.a = point3{0, 0, 1};
  const point3 d = {0.01, 0.02, -0.03};
  fam::misalign_girder(g[0]->f, {d[0], d[1], d[2], 0, 0, 0});
  ff::expect_near(*G.b, {d[0], d[1], 1 + d[2]}, 1e-16);
  for (auto& o : g) {
    for (int j = 0; j < 3; ++j) EXPECT_NEAR((*o->mag.p->f->a)[j] - (*o->ch.f->a)[j], d[j], 1e-16);
  }
  // Following the girder on top of nothing else gives the girder's move.
  owned_fibre& f0 = *g[0];
  const point3 a_girder = *f0.mag.p->f->a;
  fam::misalign_fibre(f0.f, {}, nullptr, nullptr, false, true);
  ff::expect_near(*f0.mag.p->f->a, a_girder, 1e-15);
  fam::misalign_girder(g[1]->f, {});
  ff::expect_near(*G.b, *G.a, 0);
  for (auto& o : g) ff::expect_near(*o->mag.p->f->a, *o->ch.f->a, 1e-16);
}

TEST(FamilyMisalign, NodesWithoutFramesAreLeftAlone) {
  owned_fibre o;
  straight(o, 1.0, {0, 0, 0});
  o.add_nodes(4, false);
  fam::misalign_fibre(o.f, {0.1, 0, 0, 0, 0, 0});
  EXPECT_EQ(o.nodes[0]->a, nullptr);
  EXPECT_NEAR((*o.mag.p->f->a)[0], 0.1, 1e-16);
}

void release_drift(vok::DRIFT1* d) { delete d; }

TEST(FamilyMisalign, NodeFramesFollow) {
  owned_fibre o;
  straight(o, 1.2, {0.5, 0, 0});
  // a drift of three steps with its kind object; nodes: entrance patch, the
  // magnet's entrance, the body, its exit, the exit patch
  o.mag.kind = o.magp.kind = 31;
  o.mag.l = 1.2;
  o.mag.p->nst = o.magp.p->nst = 3;
  o.mag.d0 = vok::kind_ptr<vok::DRIFT1>(new vok::DRIFT1{o.mag.p.get(), &o.mag.l}, &release_drift);
  o.add_nodes(7);
  const int cases[] = {-1, 1, 0, 0, 0, 2, -2};
  for (int k = 0; k < 7; ++k) o.nodes[k]->node_case = cases[k];
  const point3 d = {0.01, -0.02, 0.03};
  fam::misalign_fibre(o.f, {d[0], d[1], d[2], 0, 0, 0});
  // the patch node stays at the chart; the body moves with the magnet
  ff::expect_near(*o.nodes[0]->a, {0.5, 0, 0}, 1e-15);
  ff::expect_near(*o.nodes[1]->a, {0.5 + d[0], d[1], d[2]}, 1e-15);
  ff::expect_near(*o.nodes[1]->a, *o.mag.p->f->a, 1e-15);
  for (int k = 2; k <= 4; ++k) {
    ff::expect_near(*o.nodes[k]->a, {0.5 + d[0], d[1], d[2] + 0.4 * (k - 2)}, 1e-15);
    ff::expect_near(*o.nodes[k]->ent, vok::global_frame, 1e-15);
  }
  ff::expect_near(*o.nodes[4]->b, *o.mag.p->f->b, 1e-15);
  ff::expect_near(*o.nodes[6]->b, {0.5, 0, 1.2}, 1e-15);
}

}  // namespace
