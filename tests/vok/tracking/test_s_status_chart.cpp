#include <gtest/gtest.h>

#include "vok/tracking/s_status_chart.hpp"

namespace {

namespace ss = vok::s_status;
namespace pc = vok::precision_constants;

TEST(MagnetChart, FreshChartHoldsTheDefaults) {
  const int saved = pc::highest_fringe;
  pc::highest_fringe = 3;
  std::unique_ptr<vok::magnet_chart> p;
  ss::alloc_p(p);
  pc::highest_fringe = saved;
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->method, 2);
  EXPECT_EQ(p->nst, 1);
  EXPECT_EQ(p->nmul, 0);
  EXPECT_EQ(p->highest, 3);
  EXPECT_EQ(p->permfringe, 0);
  for (double v : {p->p0c, p->ld, p->b0, p->lc, p->tiltd, p->edge(1), p->edge(2)}) EXPECT_EQ(v, 0.0);
  EXPECT_EQ(p->edge.size(), 2);
  for (bool s : {p->kin, p->kex, p->bendfringe, p->kill_ent_spin, p->kill_exi_spin}) EXPECT_FALSE(s);
  EXPECT_EQ(p->aperture, nullptr);
  EXPECT_FALSE(p->s_apertures.allocated);
  EXPECT_EQ(p->charge, nullptr);
  EXPECT_EQ(p->dir, nullptr);
  EXPECT_EQ(p->beta0, nullptr);
  EXPECT_EQ(p->gamma0i, nullptr);
  EXPECT_EQ(p->gambet, nullptr);
  EXPECT_EQ(p->mass, nullptr);
  EXPECT_EQ(p->ag, nullptr);
  ASSERT_NE(p->f, nullptr);
  EXPECT_EQ(*p->f->mid, vok::global_frame);
  EXPECT_EQ(*p->f->b, vok::global_origin);
}

std::unique_ptr<vok::madx_aperture> sample_aperture() {
  std::unique_ptr<vok::madx_aperture> a;
  ss::alloc_a(a);
  a->kind = 3;
  a->r(1) = 0.02;
  a->r(2) = 0.01;
  a->x = 0.03;
  a->y = 0.015;
  a->dx = 1e-3;
  a->dy = -2e-3;
  a->pos = -1;
  return a;
}

void expect_sample(const vok::madx_aperture& a) {
  EXPECT_EQ(a.kind, 3);
  ASSERT_EQ(a.r.size(), 2);
  EXPECT_EQ(a.r(1), 0.02);
  EXPECT_EQ(a.r(2), 0.01);
  EXPECT_EQ(a.x, 0.03);
  EXPECT_EQ(a.y, 0.015);
  EXPECT_EQ(a.dx, 1e-3);
  EXPECT_EQ(a.dy, -2e-3);
  EXPECT_EQ(a.pos, -1);
}

TEST(MagnetChart, CopyMakesTheApertureAndKeepsTheTargetsListAndLinks) {
  std::unique_ptr<vok::magnet_chart> src, dst;
  ss::alloc_p(src);
  ss::alloc_p(dst);
  src->aperture = sample_aperture();
  src->ld = 1.5;
  src->edge(2) = 0.1;
  src->nst = 4;
  src->exact = true;
  src->f->o = vok::point3{0, 0, 0.75};
  int dir = -1;
  dst->dir = &dir;
  ss::alloc_s_aperture(dst->s_apertures, 2);

  ss::equal_p(*dst, *src);
  ASSERT_NE(dst->aperture, nullptr);
  expect_sample(*dst->aperture);
  EXPECT_NE(dst->aperture.get(), src->aperture.get());
  EXPECT_EQ(dst->ld, 1.5);
  EXPECT_EQ(dst->edge(2), 0.1);
  EXPECT_EQ(dst->nst, 4);
  EXPECT_TRUE(dst->exact);
  EXPECT_EQ(*dst->f->o, (vok::point3{0, 0, 0.75}));
  EXPECT_EQ(dst->dir, &dir);
  EXPECT_EQ(dst->s_apertures.size(), 2);

  // source without: the target's aperture stays
  std::unique_ptr<vok::magnet_chart> bare;
  ss::alloc_p(bare);
  ss::equal_p(*dst, *bare);
  ASSERT_NE(dst->aperture, nullptr);
  expect_sample(*dst->aperture);
  EXPECT_EQ(dst->nst, 1);
}

TEST(MagnetChart, ReleaseLeavesTheFibreCellsAndTakesNull) {
  std::unique_ptr<vok::magnet_chart> p;
  ss::dealloc_p(p);
  EXPECT_EQ(p, nullptr);
  ss::alloc_p(p);
  double charge = 1, beta0 = 0.99;
  int dir = 1;
  p->charge = &charge;
  p->beta0 = &beta0;
  p->dir = &dir;
  p->aperture = sample_aperture();
  ss::alloc_s_aperture(p->s_apertures, 3);
  ss::alloc_p(p);  // a held chart is freed first (asan)
  p->dir = &dir;
  ss::null_p(*p);
  EXPECT_EQ(p->dir, nullptr);
  ss::dealloc_p(p);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(charge, 1);
  EXPECT_EQ(dir, 1);
  EXPECT_EQ(beta0, 0.99);
}

TEST(Aperture, FreshRecordTakesTheDefaultPosition) {
  const int saved = ss::aperture_pos_default;
  ss::aperture_pos_default = -1;
  std::unique_ptr<vok::madx_aperture> a;
  ss::alloc_a(a);
  ss::aperture_pos_default = saved;
  EXPECT_EQ(a->pos, -1);
  EXPECT_EQ(a->kind, 0);
  EXPECT_EQ(a->r.size(), 2);
  EXPECT_EQ(a->r(1), 0.0);
  EXPECT_EQ(a->x, 0.0);
  EXPECT_EQ(a->dy, 0.0);

  vok::madx_aperture unbuilt;
  unbuilt.kind = 2;  // no r: dealloc_a frees nothing
  ss::dealloc_a(unbuilt);
  EXPECT_EQ(unbuilt.kind, 2);
  ss::dealloc_a(*a);
  EXPECT_FALSE(a->r.allocated || a->kind || a->pos || a->x);
}

TEST(Aperture, PositionListsOfAnySizeAndTheirRelease) {
  struct row {
    int n;
    int size;
  };
  for (const row& r : {row{0, 0}, row{-2, 0}, row{3, 3}}) {
    sim_utils::bounded_array<vok::s_aperture> list;
    ss::alloc_s_aperture(list, r.n);
    EXPECT_TRUE(list.allocated);
    EXPECT_EQ(list.size(), r.size);
    for (int k = 1; k <= r.size; ++k) EXPECT_EQ(list(k).aperture->kind, 0);
  }
  const auto tmpl = sample_aperture();
  sim_utils::bounded_array<vok::s_aperture> list;
  ss::alloc_s_aperture(list, 3, tmpl.get());
  ASSERT_EQ(list.lbound(), 1);
  for (int k = 1; k <= 3; ++k) {
    expect_sample(*list(k).aperture);
    EXPECT_NE(list(k).aperture.get(), tmpl.get());
  }
  ss::kill_s_aperture(list);
  EXPECT_FALSE(list.allocated);
  ss::alloc_s_aperture(list, 2);
  EXPECT_EQ(list.size(), 2);
}

}  // namespace

namespace {

TEST(Aperture, MakingOverAHeldRecordFreesItFirst) {
  std::unique_ptr<vok::madx_aperture> a;
  vok::s_status::alloc_a(a);
  a->kind = 4;
  vok::s_status::alloc_a(a);
  EXPECT_EQ(a->kind, 0);
  sim_utils::bounded_array<vok::s_aperture> list;
  vok::s_status::alloc_s_aperture(list, 3);
  vok::s_status::alloc_s_aperture(list, 1);
  EXPECT_EQ(list.size(), 1);
}

}  // namespace
