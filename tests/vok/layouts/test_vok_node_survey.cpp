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
#include "tests/vok/layouts/family_fixture.hpp"
#include "tests/vok/layouts/track_fixture.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_family_survey.hpp"
#include "vok/layouts/s_fibre_bundle_nodes.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_multiparticle_bb.hpp"
#include "vok/layouts/vok_multiparticle_survey.hpp"
#include "vok/base/precision_constants.hpp"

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


// --- recorded against geometric ----------------------------------------------

namespace recorded {

using family_test::line;

// Fibre i of r: a drift, or a DKD2 sector bend of curvature h.
void drift(line& r, int i, double l, int nst) {
  family_test::owned_fibre& o = r.own(i);
  o.mag.kind = 31;
  o.mag.l = l;
  o.mag.p->ld = o.mag.p->lc = l;
  o.mag.p->nst = nst;
  o.mag.d0 = track_test::owned(new vok::drift1_g<double>{o.mag.p.get(), &o.mag.l});
}

void bend(line& r, int i, double h, double l, int nst) {
  family_test::owned_fibre& o = r.own(i);
  vok::s_def_element::zero_el(o.mag, 1);
  o.mag.kind = 32;
  o.mag.l = l;
  vok::magnet_chart& p = *o.mag.p;
  p.ld = l;
  p.lc = 2 * std::sin(h * l / 2) / h;
  p.b0 = h;
  p.nst = nst;
  p.method = 2;
  o.mag.bn(1) = h;
  auto* k = new vok::dkd2_g<double>;
  track_test::aim(*k, o.mag);
  k->f = 1;
  o.mag.k2 = track_test::owned(k);
}

struct frames {
  point3 a, b;
  basis3 ent, exi;
};

std::vector<frames> taken(const vok::node_layout& L) {
  std::vector<frames> v;
  const vok::integration_node* t = L.start;
  for (int k = 0; k < *L.n; ++k, t = t->next) v.push_back({*t->a, *t->b, *t->ent, *t->exi});
  return v;
}

}  // namespace recorded

TEST(NodeSurvey, RecordedAndGeometricRoutesAgree) {
  using namespace recorded;
  for (bool flag : {true, false}) {
    line r(3, true);
    drift(r, 1, 0.8, 2);
    bend(r, 2, 0.3, 1.5, 3);
    drift(r, 3, 1.1, 1);
    r.own(3).pa.patch = 1;
    r.own(3).pa.a_ang = point3{0.01, 0.2, -0.1};
    r.own(3).pa.a_d = point3{0.05, -0.02, 0.1};
    vok::precision_constants::aperture_flag = flag;
    vm::fill_survey_data_in_node_layout(r.L);
    EXPECT_EQ(vok::precision_constants::aperture_flag, flag);
    ASSERT_NE(r.L.nodes, nullptr);
    ASSERT_EQ(*r.L.nodes->n, 6 + 7 + 5);
    const std::vector<frames> rec = taken(*r.L.nodes);
    // inside each fibre the recorded frames are shared exactly
    const vok::integration_node* t = r.L.nodes->start;
    for (int k = 0; k + 1 < *r.L.nodes->n; ++k, t = t->next) {
      if (t->next->parent_fibre != t->parent_fibre) continue;
      EXPECT_EQ(*t->b, *t->next->a) << k;
      EXPECT_EQ(*t->exi, *t->next->ent) << k;
    }
    vm::survey_integration_layout(*r.L.start);
    const std::vector<frames> geo = taken(*r.L.nodes);
    for (std::size_t k = 0; k < rec.size(); ++k) {
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(rec[k].a[i], geo[k].a[i], 1e-12) << k;
        EXPECT_NEAR(rec[k].b[i], geo[k].b[i], 1e-12) << k;
        for (int j = 0; j < 3; ++j) {
          EXPECT_NEAR(rec[k].ent[i][j], geo[k].ent[i][j], 1e-12) << k;
          EXPECT_NEAR(rec[k].exi[i][j], geo[k].exi[i][j], 1e-12) << k;
        }
      }
    }
    // the bend's body: three stations of the arc's chords, turned by h L
    const vok::integration_node& in = *r.at(2).first_node->next;
    const vok::integration_node& out = *r.at(2).last_node->previous;
    EXPECT_NEAR(dot((*out.ent)[2], (*in.ent)[2]), std::cos(0.45), 1e-13);
    vok::s_fibre_bundle::kill_node_layout(r.L.nodes);
  }
  vok::precision_constants::aperture_flag = true;
}

TEST(NodeSurvey, FibreOfALayoutWithoutNodesBuildsThem) {
  using namespace recorded;
  line r(2);
  drift(r, 1, 0.8, 2);
  drift(r, 2, 0.5, 1);
  vm::survey_integration_fibre(r.at(2), {0, 0, 5}, vok::global_frame);
  ASSERT_NE(r.L.nodes, nullptr);
  EXPECT_NEAR((*r.at(2).last_node->b)[2], 5.5, 1e-15);
  // the other fibre's nodes have frames from the layout's own survey
  EXPECT_TRUE(r.at(1).first_node->a);
  vok::s_fibre_bundle::kill_node_layout(r.L.nodes);
}

TEST(NodeSurvey, LostZeroOrbitIsReportedAndTheSurveyGoesOn) {
  using namespace recorded;
  line r(2, true);
  drift(r, 1, 0.8, 2);
  drift(r, 2, 0.5, 1);
  const double saved = vok::precision_constants::t_aperture;
  vok::precision_constants::t_aperture = -1;  // every orbit exceeds it
  r.own(1).mag.name = "D1";
  const std::string out = printed([&] { vm::fill_survey_data_in_node_layout(r.L); });
  vok::precision_constants::t_aperture = saved;
  EXPECT_NE(out.find("fake instability at D1"), std::string::npos) << out;
  EXPECT_TRUE(vok::precision_constants::check_stable);
  EXPECT_TRUE(r.L.nodes->end->exi);
  EXPECT_NEAR((*r.L.nodes->end->b)[2], 1.3, 1e-15);
  vok::s_fibre_bundle::kill_node_layout(r.L.nodes);
}


// --- beam-beam kicks on nodes ---------------------------------------------------

TEST(BeamBeamPlace, ByPositionOnBodyNodesOnly) {
  using namespace recorded;
  line r(2, true);
  drift(r, 1, 0.8, 2);
  drift(r, 2, 0.5, 1);
  r.own(1).mag.name = "D1";
  vok::integration_node* t = nullptr;
  bool found = false;
  // nodes of D1: patch, fringe, body, body, fringe, patch
  std::string out = printed([&] { vm::s_locate_beam_beam(r.L, 0, 3, t, found); });
  ASSERT_TRUE(found);
  EXPECT_EQ(t->pos, 3);
  ASSERT_TRUE(t->beam_beam);
  EXPECT_EQ(t->beam_beam->strength, 0.0);
  EXPECT_NE(out.find("Beam-Beam position at D1"), std::string::npos) << out;
  EXPECT_NE(out.find("created"), std::string::npos);
  const vok::beam_beam_node* first = t->beam_beam.get();
  printed([&] { vm::s_locate_beam_beam(r.L, 0, 3, t, found); });
  EXPECT_EQ(t->beam_beam.get(), first);
  // s(1) is the length at a node's end: s = 0.5 falls between the first
  // body node (0.4) and the second (0.8), s = 1.0 between D2's fringe and
  // its body node
  printed([&] { vm::s_locate_beam_beam(r.L, 0.5, 0, t, found); });
  ASSERT_TRUE(found);
  EXPECT_EQ(t->pos, 3);
  printed([&] { vm::s_locate_beam_beam(r.L, 1.0, 0, t, found); });
  EXPECT_FALSE(found);
  for (int ipos : {2, 6, 40}) {
    out = printed([&] { vm::s_locate_beam_beam(r.L, 0, ipos, t, found); });
    EXPECT_FALSE(found) << ipos;
    EXPECT_NE(out.find("Beam-Beam position not found"), std::string::npos);
  }
  int records = 0;
  vok::integration_node* w = r.L.nodes->start;
  for (int k = 0; k < *r.L.nodes->n; ++k, w = w->next) records += w->beam_beam ? 1 : 0;
  EXPECT_EQ(records, 1);
  vok::s_fibre_bundle::kill_node_layout(r.L.nodes);
}

TEST(BeamBeamPlace, ByPointDownstreamOrUpstreamOfTheNearestNode) {
  using namespace recorded;
  struct row {
    double z;
    int pos;
    bool replaced;
  };
  // body entrances at z 0, 0.4 (D1) and 0.8 (D2)
  for (const row& k : {row{0.801, 9, false}, row{0.799, 4, true}, row{0.41, 4, false}}) {
    line r(2, true);
    drift(r, 1, 0.8, 2);
    drift(r, 2, 0.5, 1);
    vok::integration_node* t = nullptr;
    bool found = false;
    const std::string out = printed([&] { vm::locate_beam_beam(r.L, {1e-3, 0, k.z}, 0, t, found); });
    ASSERT_TRUE(found);
    ASSERT_NE(r.L.nodes, nullptr);
    EXPECT_EQ(t->pos, k.pos) << k.z;
    EXPECT_TRUE(t->beam_beam);
    EXPECT_NE(out.find("Tentative Beam-Beam position at"), std::string::npos);
    EXPECT_EQ(out.find("Beam-Beam position replaced at") != std::string::npos, k.replaced) << out;
    vok::s_fibre_bundle::kill_node_layout(r.L.nodes);
  }
}

}  // namespace
