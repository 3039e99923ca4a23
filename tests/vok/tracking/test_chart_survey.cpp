// Survey of a chart and of a magnet's inside: sector bends against their
// circle, closing rings, direction reversal, misalignment and its check,
// path positions, the stops.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>

#include "frame_fixture.hpp"
#include "survey_fixture.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"

namespace {

namespace sf = vok::s_frame;
using namespace frame_fixture;
using namespace survey_fixture;

// b turned by t about its own y axis, z towards -x.
basis3 turned_about_y(const basis3& b, double t) {
  const double c = std::cos(t), s = std::sin(t);
  basis3 r;
  for (int j = 0; j < 3; ++j) {
    r[0][j] = c * b[0][j] + s * b[2][j];
    r[1][j] = b[1][j];
    r[2][j] = -s * b[0][j] + c * b[2][j];
  }
  return r;
}

point3 along(const point3& p, double l, const point3& axis) {
  return {p[0] + l * axis[0], p[1] + l * axis[1], p[2] + l * axis[2]};
}

const magnet sector_bend = {40, 0.4, 2 * std::sin(0.2), 1.0, 4, 0.0};

TEST(ChartSurvey, SectorBendTurnsAboutYAndRunsAlongTheChord) {
  auto r = make_rng(31);
  placed_fibre t(sector_bend);
  const basis3 e = random_basis(r.get());
  const point3 a = random_point(r.get());
  t.ch.f->ent = e;
  t.ch.f->a = a;
  const std::string out = printed([&] { vok::survey_chart(t.ch, *t.el.p, 1); });
  EXPECT_EQ(out, "");
  const vok::magnet_frame& cf = *t.ch.f;
  expect_near(*cf.exi, turned_about_y(e, 0.4), 1e-15 * 4);
  expect_near(*cf.mid, turned_about_y(e, 0.2), 1e-15 * 4);
  expect_near(*cf.b, along(a, sector_bend.lc, (*cf.mid)[2]), 1e-15 * 4);
  expect_near(*cf.o, along(a, sector_bend.lc / 2, (*cf.mid)[2]), 1e-15 * 4);
  // no tilt, no misalignment: the magnet frame is the chart frame
  const vok::magnet_frame& mf = *t.el.p->f;
  expect_near(*mf.a, *cf.a, 1e-15);
  expect_near(*mf.b, *cf.b, 1e-15);
  expect_near(*mf.ent, *cf.ent, 1e-15);
  expect_near(*mf.exi, *cf.exi, 1e-15);
}

TEST(ChartSurvey, BackwardFromTheExitGivesTheEntranceBack) {
  auto r = make_rng(32);
  for (double tilt : {0.0, 0.7}) {
    magnet m = sector_bend;
    m.tilt = tilt;
    placed_fibre fwd(m);
    fwd.ch.f->ent = random_basis(r.get());
    fwd.ch.f->a = random_point(r.get());
    vok::survey_chart(fwd.ch, *fwd.el.p, 1);
    placed_fibre bwd(m, -1);
    bwd.ch.f->exi = fwd.ch.f->exi;
    bwd.ch.f->b = fwd.ch.f->b;
    vok::survey_chart(bwd.ch, *bwd.el.p, -1);
    expect_near(*bwd.ch.f->a, *fwd.ch.f->a, 1e-14);
    expect_near(*bwd.ch.f->ent, *fwd.ch.f->ent, 1e-14);
    expect_near(*bwd.ch.f->o, *fwd.ch.f->o, 1e-14);
    expect_near(*bwd.ch.f->mid, *fwd.ch.f->mid, 1e-14);
  }
}

TEST(ChartSurvey, EqualBendsOfTotalAngleTwoPiClose) {
  auto r = make_rng(33);
  for (int n : {3, 8, 60}) {
    const double angle = 2 * M_PI / n, rho = 2.5;
    const magnet m = {40, rho * angle, 2 * rho * std::sin(angle / 2), 1 / rho, 2, 0.3};
    const basis3 e0 = random_basis(r.get());
    const point3 a0 = random_point(r.get());
    basis3 e = e0;
    point3 a = a0;
    for (int k = 0; k < n; ++k) {
      placed_fibre t(m);
      t.ch.f->ent = e;
      t.ch.f->a = a;
      vok::survey_chart(t.ch, *t.el.p, 1);
      e = *t.ch.f->exi;
      a = *t.ch.f->b;
    }
    expect_near(e, e0, 1e-12);
    expect_near(a, a0, 1e-12);
  }
}

TEST(ChartSurvey, MisalignmentMovesTheMagnetAndIsCheckedAtTheExit) {
  placed_fibre t({31, 2, 2, 0, 4, 0});
  t.ch.d_in = point3{0.1, 0.2, 0.3};
  t.ch.d_out = point3{-0.1, -0.2, -0.3};
  vok::magnet_frame ideal;
  std::string out = printed([&] { vok::survey_chart(t.ch, *t.el.p, 1, &ideal); });
  EXPECT_EQ(out, "");
  expect_near(*t.el.p->f->a, {0.1, 0.2, 0.3}, 1e-15);
  expect_near(*t.el.p->f->b, {0.1, 0.2, 2.3}, 1e-15);
  expect_near(*ideal.a, {0, 0, 0}, 0);

  t.ch.d_in = point3{};
  t.ch.d_out = point3{};
  t.ch.ang_in = point3{0, 0.01, 0};  // not undone at the exit
  out = printed([&] { vok::survey_chart(t.ch, *t.el.p, 1, &ideal); });
  EXPECT_EQ(out.rfind(" INCONSISTANCY IN SURVEY_CHART", 0), 0u) << out;
  expect_near(*ideal.b, {0, 0, 2}, 1e-15);  // before the misalignment
  expect_near(*t.el.p->f->b, {-2 * std::sin(0.01), 0, 2 * std::cos(0.01)}, 1e-15);
}

// Records for the inside survey of fibre t, nst body steps.
struct record {
  vok::mid_orbit m;
  explicit record(placed_fibre& t) {
    vok::s_def_all_kinds::alloc_fibre(m, t.f);
    m.f->parent_fibre = &t.f;
    *m.pos = t.el.p->nst + 6;
  }
  ~record() { vok::kill_midr(m); }
};

TEST(InnerSurvey, SectorBendNodesLieOnTheArcInEitherDirection) {
  auto r = make_rng(34);
  const double rho = 1.7, angle = 0.9;
  const magnet m = {40, rho * angle, 2 * rho * std::sin(angle / 2), 1 / rho, 6, 0.2};
  basis3 e = random_basis(r.get());
  point3 a = random_point(r.get());
  basis3 ent[2][7];
  point3 pos[2][7];
  for (int side = 0; side < 2; ++side) {
    const int dir = side == 0 ? 1 : -1;
    placed_fibre t(m, dir);
    if (dir == 1) {
      t.ch.f->ent = e;
      t.ch.f->a = a;
    } else {
      t.ch.f->exi = e;  // the same magnet, entered from its b end
      t.ch.f->b = a;
    }
    vok::survey_chart(t.ch, *t.el.p, dir);  // the magnet frame the inside starts from
    record rec(t);
    rec.m.f->s(-1) = 5;
    vok::survey_chart(t.ch, *t.el.p, dir, nullptr, rec.m.f.get());
    const vok::magnet_frame& cf = *t.ch.f;
    const point3 centre = along(*cf.o, -rho * std::cos(angle / 2), (*cf.mid)[0]);
    for (int i = 0; i <= 6; ++i) {
      vok::g_frame(*rec.m.f, ent[side][i], pos[side][i], i);
      EXPECT_NEAR(distance(pos[side][i], centre), rho, 1e-13) << i;
      EXPECT_NEAR(rec.m.f->s(i), 5 + i * m.ld / 6, 1e-15) << i;
      expect_rotation(ent[side][i], 1e-14);
    }
    EXPECT_NEAR(rec.m.f->s(-1), 5 + m.ld, 1e-15);
    // end nodes: the fibre's frames where the particle enters and leaves
    basis3 b;
    point3 p;
    vok::g_frame(*rec.m.f, b, p, -2);
    expect_near(p, a, 0);
    vok::g_frame(*rec.m.f, b, p, 6 + 6 - 4);
    expect_near(p, dir == 1 ? *cf.b : *cf.a, 0);
    e = *cf.exi;  // the backward run starts from this exit
    a = *cf.b;
  }
  for (int i = 0; i <= 6; ++i) {
    expect_near(pos[1][i], pos[0][6 - i], 1e-14);
    expect_near(ent[1][i], ent[0][6 - i], 1e-14);
  }
  EXPECT_NEAR(distance(pos[0][0], pos[0][6]), m.lc, 1e-14);
}

TEST(InnerSurvey, StraightBodyStepsAlongTheChord) {
  placed_fibre t({32, 3, 3, 0, 3, 0});
  vok::survey_chart(t.ch, *t.el.p, 1);
  record rec(t);
  vok::survey_chart(t.ch, *t.el.p, 1, nullptr, rec.m.f.get());
  for (int i = 0; i <= 3; ++i) {
    basis3 b;
    point3 p;
    vok::g_frame(*rec.m.f, b, p, i);
    expect_near(p, {0, 0, double(i)}, 1e-15);
    EXPECT_EQ(b, vok::global_frame);
  }
}

TEST(InnerSurvey, ParallelFaceBendStepsAlongItsTurnedMiddleAxis) {
  placed_fibre t({46, 1.0, 0.98, 0.4, 4, 0});
  t.el.l = 0.9;
  t.el.p->edge.lb = 1;
  t.el.p->edge.v = {0.05, 0.0};
  t.el.p->edge.allocated = true;
  vok::survey_chart(t.ch, *t.el.p, 1);
  record rec(t);
  vok::survey_chart(t.ch, *t.el.p, 1, nullptr, rec.m.f.get());
  const basis3 mid = *t.el.p->f->mid;
  const basis3 turned = turned_about_y(mid, 0.05 - 0.2);  // edge(1) - half the angle
  const point3 start = along(*t.el.p->f->o, -0.98 / 2, mid[2]);
  for (int i = 0; i <= 4; ++i) {
    basis3 b;
    point3 p;
    vok::g_frame(*rec.m.f, b, p, i);
    expect_near(p, along(start, i * 0.9 / 4, turned[2]), 1e-15 * 4);
    expect_near(b, turned, 1e-15 * 4);
  }
}

TEST(InnerSurvey, NoStepsGivesTheFirstNodeAlone) {
  placed_fibre t({31, 2, 2, 0, 1, 0});
  vok::survey_chart(t.ch, *t.el.p, 1);
  record rec(t);
  *rec.m.pos = 6;  // n = 0
  rec.m.f->s(1) = -9;
  vok::survey_inner_mag(*rec.m.f);
  EXPECT_EQ(rec.m.f->s(0), 0);
  EXPECT_EQ(rec.m.f->s(1), -9);
  EXPECT_EQ(rec.m.f->s(-1), 2);
  basis3 b;
  point3 p;
  vok::g_frame(*rec.m.f, b, p, 0);
  expect_near(p, {0, 0, 0}, 0);
}

TEST(InnerSurvey, PathPositionsWithoutFrames) {
  placed_fibre t({31, 2, 2, 0, 4, 0});
  t.ch.f.reset();
  t.el.p->f.reset();
  record rec(t);
  *rec.m.pos = 4 + 6;
  *rec.m.f->want_frames = false;
  vok::survey_inner_mag(*rec.m.f);
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(rec.m.f->s(i), i * 0.5);
  EXPECT_EQ(rec.m.f->s(-1), 2);
}

TEST(InnerSurveyDeath, NoFrameOrUnsupportedKindStops) {
  struct row {
    int kind;
    bool frames;
    const char* text;
  };
  for (const row& k : {row{31, false, "NO FRAME WHATSOEVER.*STOP 330"}, row{53, true, "KIND = +53 +NOT SUPPORTED IN SURVEY_INNER_MAG.*STOP 778"},
                       row{59, true, "KIND = +59 .*STOP 778"}}) {
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          placed_fibre t({k.kind, 2, 2, 0, 4, 0});
          if (!k.frames) {
            t.ch.f.reset();
            t.el.p->f.reset();
          }
          record rec(t);
          vok::survey_inner_mag(*rec.m.f);
        },
        failed, k.text);
  }
}

}  // namespace
