// Survey of fibres and layouts: patches and their flags, direction, girder
// frames, the node-frame record, the frame before the entrance patch, the
// node hand-out and its stops.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <vector>

#include "../tracking/frame_fixture.hpp"
#include "../tracking/survey_fixture.hpp"
#include "tests/vok/integrators/morlan_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"

namespace {

namespace sfs = vok::s_family;
namespace sf = vok::s_frame;
using namespace frame_fixture;
using namespace survey_fixture;

const magnet bend = {40, 0.5, 2 * 2.0 * std::sin(0.125), 0.5, 3, 0.1};

struct frame_pair {
  basis3 ent;
  point3 a;
};

frame_pair surveyed(placed_fibre& t, const frame_pair& start) {
  frame_pair f = start;
  sfs::survey_fibre(t.f, f.ent, f.a);
  return f;
}

void set_entrance_patch(vok::patch& p, short flag, const point3& ang, const point3& d, int x1 = 1, int x2 = 1) {
  p.patch = flag;
  p.a_ang = ang;
  p.a_d = d;
  p.a_x1 = x1;
  p.a_x2 = x2;
}

void set_exit_patch(vok::patch& p, short flag, const point3& ang, const point3& d) {
  p.patch = flag;
  p.b_ang = ang;
  p.b_d = d;
}

TEST(FibreSurvey, WithoutPatchTheFrameCrossesTheChart) {
  auto r = make_rng(41);
  placed_fibre t(bend);
  const frame_pair start{random_basis(r.get()), random_point(r.get())};
  vok::mid_orbit m;
  vok::s_def_all_kinds::alloc_fibre(m, t.f);
  m.f->parent_fibre = &t.f;
  *m.pos = bend.nst + 6;
  frame_pair f = start;
  sfs::survey_fibre(t.f, f.ent, f.a, false, false, m.f.get());
  const vok::magnet_frame& cf = *t.ch.f;
  expect_near(*cf.a, start.a, 0);
  expect_near(*cf.ent, start.ent, 0);
  expect_near(f.a, *cf.b, 0);
  expect_near(f.ent, *cf.exi, 0);
  // the magnet frame went to the elementp too
  expect_near(*t.elp.p->f->b, *t.el.p->f->b, 0);
  for (int i : {-6, -5, -4, -3}) {
    basis3 e;
    point3 p;
    vok::g_frame(*m.f, e, p, i);
    expect_near(p, start.a, 0);
    expect_near(e, start.ent, 0);
  }
  for (int i : {bend.nst + 3, bend.nst + 4, bend.nst + 5, bend.nst + 6, -7}) {
    basis3 e;
    point3 p;
    vok::g_frame(*m.f, e, p, i);
    expect_near(p, *cf.b, 0);
    expect_near(e, *cf.exi, 0);
  }
  vok::kill_midr(m);
}

TEST(FibreSurvey, EntrancePatchTurnsAboutOwnAxesThenShiftsAlongThem) {
  placed_fibre t({31, 1, 1, 0, 1, 0});
  set_entrance_patch(t.pa, 1, {0, 0.5 * M_PI, 0}, {0, 0, 2});
  surveyed(t, {vok::global_frame, {0, 0, 0}});
  // z turned towards -x, then 2 along it
  expect_near(*t.ch.f->a, {-2, 0, 0}, 1e-15);
  expect_near((*t.ch.f->ent)[2], {-1, 0, 0}, 1e-15);
  expect_near(*t.ch.f->b, {-3, 0, 0}, 1e-15);
}

TEST(FibreSurvey, PatchFlagsAndHalfTurns) {
  auto r = make_rng(42);
  const frame_pair start{random_basis(r.get()), random_point(r.get())};
  const point3 ang = {0.1, -0.2, 0.3}, d = {0.4, -0.5, 0.6};
  const auto exit_of = [&](auto set) {
    placed_fibre t(bend);
    set(t.pa);
    return surveyed(t, start);
  };
  const frame_pair plain = exit_of([](vok::patch&) {});
  for (short flag : {0, 4, 5}) {
    const frame_pair f = exit_of([&](vok::patch& p) {
      set_entrance_patch(p, flag, ang, d);
      set_exit_patch(p, flag, ang, d);
    });
    expect_near(f.a, plain.a, 0);
    expect_near(f.ent, plain.ent, 0);
  }
  const frame_pair two = exit_of([&](vok::patch& p) { set_exit_patch(p, 2, ang, d); });
  const frame_pair three = exit_of([&](vok::patch& p) { set_exit_patch(p, 3, ang, d); });
  expect_near(two.a, three.a, 0);
  expect_near(two.ent, three.ent, 0);
  EXPECT_GT(distance(two.a, plain.a), 0.1);

  const frame_pair flipped = exit_of([&](vok::patch& p) { set_entrance_patch(p, 1, ang, d, -1, 1); });
  const frame_pair pi_added =
      exit_of([&](vok::patch& p) { set_entrance_patch(p, 1, {ang[0] + M_PI, ang[1], ang[2]}, d); });
  expect_near(flipped.a, pi_added.a, 1e-14);
  expect_near(flipped.ent, pi_added.ent, 1e-14);
  const frame_pair both = exit_of([&](vok::patch& p) { set_entrance_patch(p, 3, ang, d, -1, -1); });
  const frame_pair negated =
      exit_of([&](vok::patch& p) { set_entrance_patch(p, 3, {ang[0], -ang[1], -ang[2]}, {d[0], -d[1], -d[2]}); });
  expect_near(both.a, negated.a, 1e-14);
  expect_near(both.ent, negated.ent, 1e-14);
}

TEST(FibreSurvey, BackwardFibreWritesTheExitPairAndHandsBackTheEntrance) {
  auto r = make_rng(43);
  placed_fibre t(bend, -1);
  const frame_pair start{random_basis(r.get()), random_point(r.get())};
  const frame_pair f = surveyed(t, start);
  expect_near(*t.ch.f->b, start.a, 0);
  expect_near(*t.ch.f->exi, start.ent, 0);
  expect_near(f.a, *t.ch.f->a, 0);
  expect_near(f.ent, *t.ch.f->ent, 0);
}

TEST(FibreSurvey, GirderFramesMoveRigidlyWithTheFibre) {
  auto r = make_rng(44);
  for (bool no_girder : {false, true}) {
    placed_fibre t(bend);
    sf::alloc_af(t.el.girder_frame, true);
    vok::affine_frame& g = *t.el.girder_frame;
    g.a = random_point(r.get());
    g.ent = random_basis(r.get());
    g.b = random_point(r.get());
    g.exi = random_basis(r.get());
    const vok::affine_frame before = g;
    point3 d1, a1, d2, a2;
    sf::find_patch_b(*t.ch.f->a, *t.ch.f->ent, *g.a, *g.ent, d1, a1);
    sf::find_patch_b(*t.ch.f->a, *t.ch.f->ent, *g.b, *g.exi, d2, a2);
    frame_pair f{random_basis(r.get()), random_point(r.get())};
    sfs::survey_fibre(t.f, f.ent, f.a, no_girder);
    if (no_girder) {
      EXPECT_EQ(*g.a, *before.a);
      EXPECT_EQ(*g.exi, *before.exi);
      continue;
    }
    point3 e1, b1, e2, b2;
    sf::find_patch_b(*t.ch.f->a, *t.ch.f->ent, *g.a, *g.ent, e1, b1);
    sf::find_patch_b(*t.ch.f->a, *t.ch.f->ent, *g.b, *g.exi, e2, b2);
    expect_near(e1, d1, 1e-13);
    expect_near(b1, a1, 1e-13);
    expect_near(e2, d2, 1e-13);
    expect_near(b2, a2, 1e-13);
    EXPECT_NEAR(distance(*g.a, *g.b), distance(*before.a, *before.b), 1e-13);
  }
}

TEST(FibreSurvey, MagnetPlacedWithoutPatchesOnlyForSurveyedKinds) {
  placed_fibre t({53, 1, 1, 0, 1, 0});
  t.ch.f->a = point3{1, 2, 3};
  t.el.p->f->o = point3{4, 5, 6};
  const std::string out = printed([&] { sfs::survey_no_patch(t.f); });
  EXPECT_NE(out.find("53  not supported SURVEY_mag in S_FAMILY"), std::string::npos) << out;
  expect_near(*t.el.p->f->a, {0, 0, 0}, 0);       // not placed
  expect_near(*t.elp.p->f->o, {4, 5, 6}, 0);      // but copied
  t.el.kind = 31;
  t.f.chart = nullptr;
  t.el.p->f->o = point3{7, 8, 9};
  sfs::survey_no_patch(t.f);
  expect_near(*t.elp.p->f->o, {4, 5, 6}, 0);
  t.f.chart = &t.ch;
  sfs::survey_no_patch(t.f);
  expect_near(*t.el.p->f->b, {1, 2, 4}, 1e-15);
  expect_near(*t.elp.p->f->b, {1, 2, 4}, 1e-15);
}

// The node survey starts before the entrance patch: the frame taken back
// through the patch, surveyed again, gives the chart frame back.
TEST(FibreSurvey, FrameBeforeTheEntrancePatchGivesTheChartFrameBack) {
  auto r = make_rng(45);
  struct row {
    int dir;
    short flag;
    int x1, x2;
  };
  for (const row& k : {row{1, 1, 1, 1}, row{1, 3, -1, 1}, row{-1, 3, -1, -1}, row{1, 2, 1, 1}, row{-1, 0, 1, 1}}) {
    placed_fibre t(bend, k.dir);
    set_entrance_patch(t.pa, k.flag, random_point(r.get()), random_point(r.get()), k.x1, k.x2);
    const frame_pair start{random_basis(r.get()), random_point(r.get())};
    surveyed(t, start);
    const vok::magnet_frame chart_before = *t.ch.f;
    frame_pair back;
    sfs::unpatched_entrance(t.f, back.ent, back.a);
    expect_near(back.a, start.a, 1e-13);
    expect_near(back.ent, start.ent, 1e-13);
    surveyed(t, back);
    expect_near(*t.ch.f->a, *chart_before.a, 1e-13);
    expect_near(*t.ch.f->exi, *chart_before.exi, 1e-13);
  }
}

// A node list for t: entrance patch, entrance fringe, `body` body nodes, exit
// fringe, exit patch, with frames.
struct node_list {
  std::vector<std::unique_ptr<vok::integration_node>> nodes;
  node_list(placed_fibre& t, int body, int second_case = 1) {
    std::vector<int> cases = {-1, second_case};
    for (int k = 0; k < body; ++k) cases.push_back(0);
    cases.push_back(2);
    cases.push_back(-2);
    for (std::size_t k = 0; k < cases.size(); ++k) {
      auto n = std::make_unique<vok::integration_node>();
      n->node_case = cases[k];
      n->pos = int(k) + 1;
      n->parent_fibre = &t.f;
      n->ent = std::make_unique<basis3>(vok::global_frame);
      n->a = std::make_unique<point3>();
      n->exi = std::make_unique<basis3>(vok::global_frame);
      n->b = std::make_unique<point3>();
      if (k > 0) {
        n->previous = nodes.back().get();
        nodes.back()->next = n.get();
      }
      nodes.push_back(std::move(n));
    }
    t.f.first_node = nodes.front().get();
    t.f.last_node = nodes.back().get();
  }
};

// What a recording pass leaves for t: the stage bounds and a survey from the
// frame before the entrance patch.
struct recorded {
  vok::mid_orbit m;
  explicit recorded(placed_fibre& t) {
    vok::s_def_all_kinds::alloc_fibre(m, t.f);
    m.parent_fibre = m.f->parent_fibre = &t.f;
    const int nst = t.el.p->nst;
    *m.ipos = {-6, -1, nst + 1, nst + 6};
    *m.pos = nst + 6;
    basis3 e;
    point3 a;
    sfs::unpatched_entrance(t.f, e, a);
    vok::xframe(*m.f, &e, &a, -7);
    vok::g_frame(*m.f, e, a, -7);
    sfs::survey_fibre(t.f, e, a, false, false, m.f.get());
  }
  ~recorded() { vok::kill_midr(m); }
  frame_pair at(int i) const {
    frame_pair f;
    vok::g_frame(*m.f, f.ent, f.a, i);
    return f;
  }
};

TEST(NodeFrames, SpansOfASingleStepMagnet) {
  magnet one = bend;
  one.nst = 1;
  placed_fibre t(one);
  set_entrance_patch(t.pa, 3, {0.1, 0.2, 0.3}, {0.01, 0.02, 0.03});
  set_exit_patch(t.pa, 3, {-0.1, 0.05, 0}, {0, 0, 0.5});
  surveyed(t, {vok::global_frame, {0, 0, 0}});
  const vok::magnet_frame chart_before = *t.ch.f;
  node_list nodes(t, 1);
  recorded rec(t);
  sfs::give_node_frames(t.f, rec.m);
  const int spans[5][2] = {{-6, -1}, {-1, 0}, {0, 1}, {1, 2}, {2, 7}};
  for (int k = 0; k < 5; ++k) {
    const vok::integration_node& n = *nodes.nodes[k];
    expect_near(*n.a, rec.at(spans[k][0]).a, 0);
    expect_near(*n.ent, rec.at(spans[k][0]).ent, 0);
    expect_near(*n.b, rec.at(spans[k][1]).a, 0);
    expect_near(*n.exi, rec.at(spans[k][1]).ent, 0);
  }
  // the survey started before the entrance patch: the node list starts there
  // and the patched chart frame stays where it was
  expect_near(*t.ch.f->a, *chart_before.a, 1e-14);
  expect_near(*t.ch.f->ent, *chart_before.ent, 1e-14);
  expect_near(*nodes.nodes[0]->a, {0, 0, 0}, 1e-14);
  expect_near(*nodes.nodes[1]->a, *t.el.p->f->a, 1e-14);
}

TEST(NodeFramesDeath, NodeListThatDoesNotMatchStops) {
  struct row {
    int body;
    int second_case;
    const char* text;
  };
  for (const row& k : {row{3, 0, "NODE_LAYOUT +-6 +0.*STOP 665"}, row{2, 1, "NODE_LAYOUT +2 +2.*STOP 666"},
                       row{4, 1, "NODE_LAYOUT +3 +0.* 6 +BEND .* 1 +8.*STOP 668"}}) {
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          placed_fibre t(bend);
          t.el.name = "BEND";
          node_list nodes(t, k.body, k.second_case);
          recorded rec(t);
          sfs::give_node_frames(t.f, rec.m);
        },
        failed, k.text);
  }
}

TEST(NodeFramesDeath, StationCountNotMatchingTheStepsNamesTheFibre) {
  // stations recorded for 3 steps, the magnet since cut into 5
  EXPECT_EXIT(
      {
        dup2(STDERR_FILENO, STDOUT_FILENO);
        placed_fibre t(bend);
        t.el.name = "BEND";
        node_list nodes(t, bend.nst);
        recorded rec(t);
        t.el.p->nst = bend.nst + 2;
        sfs::give_node_frames(t.f, rec.m, 7);
      },
      failed, "NODE_LAYOUT *\n +7 +4 +BEND +5 *\n.*STOP 888");
}

TEST(NodeFrames, OneFibreSurveyFillsTheNodesAndRestoresTheApertureFlag) {
  morlan_test::load_curved_sets();
  for (bool flag : {true, false}) {
    placed_fibre t(bend);
    // the bend's kind object, built by hand and aimed at the magnet's chart
    morlan_test::bend<double> body(bend.ld, bend.b0, {bend.b0}, {}, 2, bend.nst);
    body.el.p = t.el.p.get();
    t.el.p->beta0 = &body.beta0;
    t.el.mr10 = vok::kind_ptr<vok::MORLAN>(&body.el, &vok::release_nothing<vok::MORLAN>);
    set_entrance_patch(t.pa, 1, {0.1, 0.2, 0.3}, {0.01, 0.02, 0.03});
    surveyed(t, {vok::global_frame, {0, 0, 0}});
    const vok::magnet_frame chart_before = *t.ch.f;
    node_list nodes(t, bend.nst);
    vok::precision_constants::aperture_flag = flag;
    sfs::fill_survey_one_fibre(t.f);
    EXPECT_EQ(vok::precision_constants::aperture_flag, flag);
    expect_near(*t.ch.f->a, *chart_before.a, 1e-13);
    expect_near(*t.ch.f->ent, *chart_before.ent, 1e-13);
    expect_near(*nodes.nodes[0]->a, {0, 0, 0}, 1e-13);
    expect_near(*nodes.nodes[1]->a, *t.el.p->f->a, 1e-13);
  }
  vok::precision_constants::aperture_flag = true;
}

// Three bends of a third of a turn each, closed into a ring, the first with
// an entrance patch that is not neutral.
struct ring3 {
  std::vector<std::unique_ptr<placed_fibre>> f;
  vok::layout r;
  ring3() {
    const double angle = 2 * M_PI / 3, rho = 1.5;
    const magnet m = {40, rho * angle, 2 * rho * std::sin(angle / 2), 1 / rho, 2, 0};
    for (int k = 0; k < 3; ++k) f.push_back(std::make_unique<placed_fibre>(m));
    for (int k = 0; k < 3; ++k) {
      f[k]->f.next = &f[(k + 1) % 3]->f;
      f[k]->f.previous = &f[(k + 2) % 3]->f;
    }
    vok::s_fibre_bundle::set_up(r);
    r.n = 3;
    r.closed = true;
    r.start = &f[0]->f;
    r.end = &f[2]->f;
    set_entrance_patch(f[0]->pa, 1, {0, 0, 0.2}, {0.1, 0, 0});
    frame_pair start{vok::global_frame, {0, 0, 0}};
    for (auto& p : f) start = surveyed(*p, start);
  }
};

TEST(LayoutSurvey, FromItsOwnFirstChartFrameEveryChartFrameComesBack) {
  ring3 ring;
  std::vector<vok::magnet_frame> before;
  for (auto& p : ring.f) before.push_back(*p->ch.f);
  const std::string out = printed([&] { sfs::survey_exist_planar_l_new(ring.r); });
  EXPECT_NE(out.find("THE SURVEY SKIPS THE FIRST PATCH"), std::string::npos);
  for (std::size_t k = 0; k < 3; ++k) {
    expect_near(*ring.f[k]->ch.f->a, *before[k].a, 1e-13);
    expect_near(*ring.f[k]->ch.f->exi, *before[k].exi, 1e-13);
  }
  // only one of the two: the first fibre's chart frame again, after the warning
  const point3 far = {5, 5, 5};
  const std::string warned = printed([&] { sfs::survey_exist_planar_l_new(ring.r, nullptr, &far); });
  EXPECT_NE(warned.find("MUST BOTH BE PRESENT OR ABSENT"), std::string::npos);
  expect_near(*ring.f[2]->ch.f->b, *before[2].b, 1e-13);
}

}  // namespace
