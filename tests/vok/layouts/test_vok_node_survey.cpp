// Frames of integration nodes: a sector bend's arc and chord, the sharing of
// frames between neighbouring nodes, patches, tilt and direction, the super
// drift, the field-map frames, misalignment undone, the geometric route
// against the fibre survey, layouts and rings, and the refused kinds.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <memory>
#include <numbers>
#include <vector>

#include "../tracking/frame_fixture.hpp"
#include "../tracking/survey_fixture.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/vok_multiparticle_survey.hpp"

namespace {

namespace vm = vok::vok_multiparticle;
using namespace frame_fixture;
using namespace survey_fixture;

double dot(const point3& u, const point3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; }
point3 minus(const point3& u, const point3& v) { return {u[0] - v[0], u[1] - v[1], u[2] - v[2]}; }

// A fibre's nodes in the order entrance patch, entrance fringe, nst body
// steps, exit fringe, exit patch, without frames.
struct with_nodes {
  placed_fibre t;
  std::vector<std::unique_ptr<vok::integration_node>> nodes;
  explicit with_nodes(const magnet& m, int dir = 1) : t(m, dir) {
    std::vector<int> cases = {-1, 1};
    cases.insert(cases.end(), m.nst, 0);
    cases.insert(cases.end(), {2, -2});
    for (int c : cases) {
      auto n = std::make_unique<vok::integration_node>();
      n->node_case = c;
      n->pos = static_cast<int>(nodes.size()) + 1;
      n->parent_fibre = &t.f;
      if (!nodes.empty()) {
        n->previous = nodes.back().get();
        nodes.back()->next = n.get();
      }
      nodes.push_back(std::move(n));
    }
    t.f.first_node = nodes.front().get();
    t.f.last_node = nodes.back().get();
  }
  const vok::integration_node& last() const { return *nodes.back(); }
};

void expect_shared(const with_nodes& w) {
  for (std::size_t k = 0; k + 1 < w.nodes.size(); ++k) {
    EXPECT_EQ(*w.nodes[k]->b, *w.nodes[k + 1]->a) << k;
    EXPECT_EQ(*w.nodes[k]->exi, *w.nodes[k + 1]->ent) << k;
  }
}

TEST(NodeSurvey, SectorBendEndsAtTheChordTurnedByTheAngle) {
  auto r = make_rng(7);
  const double h = 0.25, L = 2.0;
  for (int nst : {1, 2, 5}) {
    for (int kind : {40, 32}) {
      with_nodes w({kind, L, 2 * std::sin(h * L / 2) / h, h, nst, 0});
      const basis3 e0 = random_basis(r.get());
      const point3 a0 = random_point(r.get());
      vm::survey_integration_fibre(w.t.f, a0, e0);
      const point3 d = minus(*w.last().b, a0);
      const double chord = 2 * std::sin(h * L / 2) / h;
      // x' = cos x + sin z: the arc bends towards -x, the chord at half the angle
      EXPECT_NEAR(std::sqrt(dot(d, d)), chord, 1e-14);
      EXPECT_NEAR(dot(d, e0[2]), chord * std::cos(h * L / 2), 1e-14);
      EXPECT_NEAR(dot(d, e0[0]), -chord * std::sin(h * L / 2), 1e-14);
      EXPECT_NEAR(dot(d, e0[1]), 0, 1e-14);
      const basis3& e1 = *w.last().exi;
      EXPECT_NEAR(dot(e1[2], e0[2]), std::cos(h * L), 1e-14);
      EXPECT_NEAR(dot(e1[0], e0[2]), std::sin(h * L), 1e-14);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(e1[1][k], e0[1][k], 1e-14);
      expect_shared(w);
      // every body node bends by h L / nst
      for (int j = 2; j < 2 + nst; ++j)
        EXPECT_NEAR(dot((*w.nodes[j]->exi)[2], (*w.nodes[j]->ent)[2]), std::cos(h * L / nst), 1e-14);
      // the chart's middle is the midpoint of its ends
      const vok::magnet_frame& cf = *w.t.ch.f;
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((*cf.o)[k], ((*cf.a)[k] + (*cf.b)[k]) / 2, 1e-15);
      EXPECT_NEAR(dot((*cf.mid)[2], e0[2]), std::cos(h * L / 2), 1e-14);
      EXPECT_EQ(*w.t.elp.p->f->mid, *w.t.el.p->f->mid);
    }
  }
}

TEST(NodeSurvey, StraightStepsUseTheirLengthAndFringesStayPut) {
  struct row {
    int kind;
    double l, lc;
    double expected;
  };
  // kind 46 walks its length, the others the chord; a marker does not move
  for (const row& k : {row{46, 1.5, 1.2, 1.5}, row{50, 1.5, 1.2, 1.2}, row{31, 0.7, 0.7, 0.7}, row{39, 0, 0, 0}}) {
    with_nodes w({k.kind, k.l, k.lc, 0, 3, 0});
    w.t.el.l = k.l;
    vm::survey_integration_fibre(w.t.f, {1, 2, 3}, vok::global_frame);
    EXPECT_NEAR((*w.last().b)[2], 3 + k.expected, 1e-15) << k.kind;
    EXPECT_EQ(*w.nodes[1]->a, *w.nodes[1]->b);
    EXPECT_EQ(*w.nodes[1]->ent, *w.nodes[1]->exi);
    EXPECT_EQ(*w.last().exi, vok::global_frame);
  }
}

// The geometric route against the fibre survey, which places the magnet
// from its chart: patches, tilt and misalignment, forward (backward the
// fibre survey keeps the chart's ends in travel order, the nodes do not).
TEST(NodeSurvey, AgreesWithTheFibreSurvey) {
  auto r = make_rng(11);
  {
    const int dir = 1;
    for (bool mis : {false, true}) {
      with_nodes w({40, 1.2, 2 / 0.3 * std::sin(0.18), 0.3, 4, 0.1}, dir);
      vok::patch& p = w.t.pa;
      p.patch = 3;
      p.a_ang = point3{0.01, -0.02, 0.03};
      p.a_d = point3{0.1, -0.05, 0.2};
      p.b_ang = point3{-0.02, 0.01, 0.05};
      p.b_d = point3{0.0, 0.1, -0.1};
      p.a_x2 = -1;
      p.b_x1 = -1;
      const basis3 e0 = random_basis(r.get());
      const point3 a0 = random_point(r.get());
      basis3 e = e0;
      point3 a = a0;
      vok::s_family::survey_fibre(w.t.f, e, a);
      if (mis) {
        vok::s_family::misalign_fibre(w.t.f, {1e-3, -2e-3, 3e-3, 2e-3, 1e-3, -4e-3});
        ASSERT_TRUE(w.t.el.mis);
        e = e0;
        a = a0;
        vok::s_family::survey_fibre(w.t.f, e, a);
      }
      const vok::magnet_frame chart = *w.t.ch.f, mag = *w.t.el.p->f;
      *w.t.ch.f = vok::magnet_frame{};
      *w.t.el.p->f = vok::magnet_frame{};
      vm::survey_integration_fibre(w.t.f, a0, e0);
      const vok::magnet_frame& c2 = *w.t.ch.f;
      const vok::magnet_frame& m2 = *w.t.el.p->f;
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR((*c2.a)[k], (*chart.a)[k], 1e-13) << dir << mis;
        EXPECT_NEAR((*c2.b)[k], (*chart.b)[k], 1e-13) << dir << mis;
        EXPECT_NEAR((*m2.a)[k], (*mag.a)[k], 1e-13) << dir << mis;
        EXPECT_NEAR((*m2.b)[k], (*mag.b)[k], 1e-13) << dir << mis;
        EXPECT_NEAR((*w.last().b)[k], a[k], 1e-13) << dir << mis;
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR((*c2.ent)[k][j], (*chart.ent)[k][j], 1e-13);
          EXPECT_NEAR((*c2.exi)[k][j], (*chart.exi)[k][j], 1e-13);
          EXPECT_NEAR((*m2.ent)[k][j], (*mag.ent)[k][j], 1e-13) << dir << mis;
          EXPECT_NEAR((*m2.exi)[k][j], (*mag.exi)[k][j], 1e-13) << dir << mis;
          EXPECT_NEAR((*w.last().exi)[k][j], e[k][j], 1e-13);
        }
      }
      expect_shared(w);
    }
  }
}

TEST(NodeSurvey, HalfTurnBeforeTheEntrancePatchNegatesTwoAxes) {
  with_nodes w({31, 1, 1, 0, 1, 0});
  w.t.pa.a_x1 = -1;
  w.t.pa.a_x2 = 1;
  const point3 a0 = {0.5, -0.25, 2};
  vm::survey_integration_fibre(w.t.f, a0, vok::global_frame);
  const vok::magnet_frame& cf = *w.t.ch.f;
  EXPECT_EQ(*cf.a, a0);
  const basis3 flipped = {{{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR((*cf.ent)[i][j], flipped[i][j], 1e-15);
}

TEST(NodeSurvey, BackwardFibreWritesTheMagnetExitFirst) {
  with_nodes w({31, 1, 1, 0, 2, 0}, -1);
  vm::survey_integration_fibre(w.t.f, {0, 0, 0}, vok::global_frame);
  const vok::magnet_frame& mf = *w.t.el.p->f;
  EXPECT_EQ(*mf.b, (point3{0, 0, 0}));
  EXPECT_NEAR((*mf.a)[2], 1.0, 1e-15);
  EXPECT_EQ(*w.t.elp.p->f->b, *mf.b);
  // the chart frame is written the same way for both directions
  EXPECT_EQ(*w.t.ch.f->a, (point3{0, 0, 0}));
}

vok::kind_ptr<vok::SUPERDRIFT> super_drift() {
  auto k = vok::kind_ptr<vok::SUPERDRIFT>(new vok::SUPERDRIFT{}, [](vok::SUPERDRIFT* s) { delete s; });
  k->d = std::array<double, 3>{0.1, -0.2, 0.3};
  k->ang = std::array<double, 3>{0, 0, 0};
  return k;
}

TEST(NodeSurvey, SuperDriftMovesAtItsEntranceForwardAndItsExitBackward) {
  for (int dir : {1, -1}) {
    with_nodes w({31, 1, 1, 0, 1, 0}, dir);
    w.t.el.sdr = super_drift();
    const point3 a0 = {1, 2, 3};
    vm::survey_integration_fibre_no_patch(w.t.f, a0, vok::global_frame);
    // forward the shift d, backward (-d1, -d2, d3); the body adds lc = 1
    const point3 shift = dir == 1 ? point3{0.1, -0.2, 0.3} : point3{-0.1, 0.2, 0.3};
    const vok::integration_node& moved = *w.nodes[dir == 1 ? 1 : 3];
    const vok::integration_node& still = *w.nodes[dir == 1 ? 3 : 1];
    for (int k = 0; k < 3; ++k) EXPECT_NEAR((*moved.b)[k] - (*moved.a)[k], shift[k], 1e-15) << dir;
    EXPECT_EQ(*still.b, *still.a);
    EXPECT_EQ(*moved.exi, vok::global_frame);
    EXPECT_NEAR((*w.nodes[3]->b)[2], 3 + 0.3 + 1, 1e-15);
    // the patch nodes were not visited
    EXPECT_FALSE(w.nodes[0]->a);
    EXPECT_FALSE(w.nodes[4]->a);
  }
  // turns: the forward change and the backward one about the same angles
  // leave the z axis of a frame turned about y alone where it started
  with_nodes f({31, 1, 1, 0, 1, 0}, 1);
  f.t.el.sdr = super_drift();
  f.t.el.sdr->ang = std::array<double, 3>{0, 0.3, 0};
  f.t.el.sdr->d = std::array<double, 3>{0, 0, 0};
  point3 a{};
  basis3 e = vok::global_frame;
  vm::survey_integration_special_superdrift(*f.nodes[1], a, e);
  EXPECT_NEAR(e[2][0], -std::sin(0.3), 1e-15);
  EXPECT_NEAR(e[2][2], std::cos(0.3), 1e-15);
}

TEST(NodeSurvey, FieldMapFrameTurnsAtBothEndsWhenStraight) {
  vok::pancake o;
  o.angc = 0.1;
  o.xc = 0.02;
  o.vc = 0.01;
  o.dc = 0.3;
  o.hc = 0;
  point3 a = {0, 0, 0};
  basis3 e = vok::global_frame;
  vm::adjust_pancake_frame(o, a, e, 1);
  vm::adjust_pancake_frame(o, a, e, 2);
  EXPECT_NEAR(e[2][2], std::cos(0.2), 1e-15);
  // curved: turned back, the frame is where it started up to the z shifts
  o.hc = 0.5;
  point3 b = {0, 0, 0};
  basis3 f = vok::global_frame;
  vm::adjust_pancake_frame(o, b, f, 1);
  o.angc = -0.1;
  vm::adjust_pancake_frame(o, b, f, 2);
  EXPECT_NEAR(f[2][2], 1.0, 1e-15);
}

TEST(NodeSurvey, MisalignmentIsUndoneByTheReverseTraversal) {
  placed_fibre t({31, 1, 1, 0, 1, 0}, 1);
  t.ch.d_in = point3{1e-2, -2e-2, 3e-2};
  t.ch.ang_in = point3{0.02, 0.01, -0.04};
  auto r = make_rng(3);
  const basis3 e0 = random_basis(r.get());
  const point3 a0 = random_point(r.get());
  point3 a;
  basis3 e;
  vm::mis_survey(a0, e0, t.f, a, e, true);
  EXPECT_NE(a, a0);
  t.dir = -1;
  vm::mis_survey(a, e, t.f, a, e, false);
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(a[k], a0[k], 1e-15);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(e[k][j], e0[k][j], 1e-15);
  }
  vok::fibre bare;
  vm::mis_survey(a0, e0, bare, a, e, true);
  EXPECT_EQ(a, a0);
  EXPECT_EQ(e, e0);
}

// Three bends of a third of a turn closed into a ring.
struct ring3 {
  std::vector<std::unique_ptr<with_nodes>> f;
  ring3() {
    const double angle = 2 * std::numbers::pi / 3, rho = 1.5;
    for (int k = 0; k < 3; ++k)
      f.push_back(std::make_unique<with_nodes>(magnet{40, rho * angle, 2 * rho * std::sin(angle / 2), 1 / rho, 3, 0}));
    for (int k = 0; k < 3; ++k) {
      f[k]->t.f.next = &f[(k + 1) % 3]->t.f;
      f[k]->t.f.previous = &f[(k + 2) % 3]->t.f;
    }
  }
};

TEST(NodeSurvey, RingLayoutClosesAndAStretchStopsBeforeItsEnd) {
  ring3 g;
  vm::survey_integration_layout(g.f[0]->t.f);
  const vok::integration_node& end = g.f[2]->last();
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR((*end.b)[k], 0, 1e-14);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR((*end.exi)[k][j], vok::global_frame[k][j], 1e-14);
  }
  EXPECT_EQ(*g.f[1]->nodes[0]->a, *g.f[0]->last().b);
  ring3 h;
  const point3 a0 = {1, 0, 0};
  vm::survey_integration_layout(h.f[0]->t.f, &h.f[1]->t.f, &a0);
  EXPECT_EQ(*h.f[0]->nodes[0]->a, a0);
  EXPECT_FALSE(h.f[1]->nodes[0]->a);
  EXPECT_FALSE(h.f[2]->nodes[0]->a);
}

TEST(NodeSurveyDeath, KindsWithoutAStepStop) {
  for (int kind : {53, 54, 29, 59}) {
    EXPECT_EXIT(
        {
          dup2(STDERR_FILENO, STDOUT_FILENO);
          with_nodes w({kind, 1, 1, 0, 1, 0});
          point3 a{};
          basis3 e = vok::global_frame;
          vm::survey_integration_node_case0(*w.nodes[2], a, e);
        },
        failed, "not supported in survey_integration_node_case0");
  }
}

}  // namespace
