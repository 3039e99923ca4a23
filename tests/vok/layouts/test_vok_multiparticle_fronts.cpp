#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>

#include "tests/vok/layouts/family_fixture.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_tracking.hpp"
#include "vok/layouts/vok_multiparticle.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace {

namespace vm = vok::vok_multiparticle;
namespace st = vok::s_tracking;
namespace fb = vok::s_fibre_bundle;
namespace pt = vok::polymorphic_taylor;
using family_test::line;
using vec = std::array<double, 6>;

vok::s_status::internal_state state(bool time, int totalpath = 0) {
  vok::s_status::internal_state k;
  k.time = time;
  k.totalpath = totalpath;
  return k;
}

// Reference of fibre i: momentum and beta of a particle of mass 1.
void reference(line& r, int i, double p0c) {
  family_test::owned_fibre& o = r.own(i);
  o.mag.p->p0c = p0c;
  o.magp.p->p0c = p0c;
  o.beta0 = p0c / std::sqrt(1 + p0c * p0c);
}

void codes(line& r, int i, int geometric, int energy, int time) {
  vok::patch& p = r.own(i).pa;
  p.patch = static_cast<short>(geometric);
  p.energy = static_cast<short>(energy);
  p.time = static_cast<short>(time);
}

using FibreFronts = loss_test::LossFlag;

// p 2 (beta 2/sqrt 5) to p 1 (beta 1/sqrt 2), mass 1: the total energy
// sqrt 5 is kept, so e = (sqrt 5 - sqrt 2) / p0c_new.
TEST_F(FibreFronts, EnergyPatchKeepsTheTotalEnergyAndGoesBack) {
  const double b2 = 2 / std::sqrt(5.0), b1 = 1 / std::sqrt(2.0);
  vec x = {1e-3, 2e-3, -1e-3, 3e-4, 0.0, 0.1};
  st::energy_patchr(x, 2, b2, 1, b1, state(true));
  EXPECT_NEAR(x[4], 0.8218544151266947, 1e-15);
  EXPECT_DOUBLE_EQ(x[1], 4e-3);
  st::energy_patchr(x, 1, b1, 2, b2, state(true));
  const vec start = {1e-3, 2e-3, -1e-3, 3e-4, 0.0, 0.1};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-15) << i;

  vec y = {0, 1e-3, 0, -1e-3, 0, 0};
  st::energy_patchr(y, 2, b2, 1, b1, state(false));
  EXPECT_DOUBLE_EQ(y[1], 2e-3);
  EXPECT_DOUBLE_EQ(y[3], -2e-3);
  EXPECT_DOUBLE_EQ(y[4], 1.0);
  vok::s_def_element::recirculator_cheat = true;
  vec z = {0, 0, 0, 0, 0, 0};
  st::energy_patchr(z, 2, b2, 1, b1, state(false));
  vok::s_def_element::recirculator_cheat = false;
  EXPECT_NEAR(z[4], 0.8218544151266947, 1e-15);
}

TEST_F(FibreFronts, PolymorphicEnergyPatchAgreesWithTheRealOne) {
  const double b2 = 2 / std::sqrt(5.0), b1 = 1 / std::sqrt(2.0);
  std::array<pt::real_8, 6> x;
  const vec start = {1e-3, 2e-3, -1e-3, 3e-4, 0.01, 0.1};
  for (int i = 0; i < 6; ++i) {
    pt::a_opt(x[i]);
    pt::dequaldacon(x[i], start[i]);
  }
  vec r = start;
  st::energy_patchr(r, 2, b2, 1, b1, state(true));
  st::energy_patchp(x, 2, b2, 1, b1, state(true));
  for (int i = 0; i < 6; ++i) {
    double v = 0;
    pt::realequal(v, x[i]);
    EXPECT_EQ(v, r[i]) << i;
    pt::k_opt(x[i]);
  }
}

// Which end converts, from which reference, for the energy codes.
TEST_F(FibreFronts, EnergyCodesChooseEndAndReference) {
  struct row {
    int previous_code, code;
    double front_px, back_px;  // px after the front, after the back (start 1)
  };
  // fibre 1 at p 4, fibre 2 at p 2, fibre 3 at p 1, far side of fibre 2 at 8
  const row rows[] = {
      {0, 1, 2.0, 2.0},  // from the previous fibre's p 4
      {3, 1, 1.0, 1.0},  // the previous fibre converted at its exit
      {0, 4, 4.0, 4.0},  // from the far side's 8, even with a previous fibre
      {0, 5, 1.0, 0.25},  // no entrance; exit to the far side's 8
      {0, 2, 1.0, 2.0},  // exit into fibre 3's p 1
      {0, 3, 2.0, 4.0},
  };
  for (const row& w : rows) {
    line r(3);
    reference(r, 1, 4);
    reference(r, 2, 2);
    reference(r, 3, 1);
    codes(r, 1, 0, w.previous_code, 0);
    codes(r, 2, 0, w.code, 0);
    r.own(2).pa.ref_p0c = 8;
    r.own(2).pa.ref_beta0 = 8 / std::sqrt(65.0);
    vec x = {0, 1, 0, 0, 0, 0};
    vm::track_fibre_frontr(r.at(2), x, state(false));
    EXPECT_DOUBLE_EQ(x[1], w.front_px) << w.code;
    vm::track_fibre_backr(r.at(2), x, state(false));
    EXPECT_DOUBLE_EQ(x[1], w.back_px) << w.code;
  }
}

TEST_F(FibreFronts, TimeCodesSubtractAtTheirEndsUnlessTotalPath) {
  struct row {
    int code;
    bool time;
    int totalpath;
    double after_front, after_back;
  };
  const row rows[] = {{1, true, 0, -1, -1},  {2, true, 0, 0, -2},   {3, false, 0, -10, -30},
                      {4, true, 0, -1, -3},  {5, false, 0, -10, -30}, {3, true, 1, 0, 0},
                      {0, true, 0, 0, 0}};
  for (const row& w : rows) {
    line r(1);
    reference(r, 1, 1);
    codes(r, 1, 0, 0, w.code);
    vok::patch& p = r.own(1).pa;
    p.a_t = 1;
    p.b_t = 2;
    p.a_l = 10;
    p.b_l = 20;
    vec x{};
    vm::track_fibre_frontr(r.at(1), x, state(w.time, w.totalpath));
    EXPECT_EQ(x[5], w.after_front) << w.code;
    vm::track_fibre_backr(r.at(1), x, state(w.time, w.totalpath));
    EXPECT_EQ(x[5], w.after_back) << w.code;
  }
}

// A turn about y at the entrance undone at the exit, or a shift undone,
// inside a y flip on both ends, and the energy of a far side and back.
TEST_F(FibreFronts, EntranceThenExitOfInversePatchesIsTheIdentity) {
  for (int shift = 0; shift < 2; ++shift) {
    line r(1);
    reference(r, 1, 1);
    codes(r, 1, 3, 3, 0);
    vok::patch& p = r.own(1).pa;
    if (shift) {
      p.a_d = vok::point3{1e-3, -2e-3, 0.05};
      p.b_d = vok::point3{-1e-3, 2e-3, -0.05};
    } else {
      p.a_ang = vok::point3{0, 0.03, 0};
      p.b_ang = vok::point3{0, -0.03, 0};
    }
    p.a_x1 = -1;
    p.b_x2 = -1;
    p.ref_p0c = 3;
    p.ref_beta0 = 3 / std::sqrt(10.0);
    for (bool time : {false, true}) {
      const vec start = {1e-3, -2e-3, 4e-4, 1e-3, 2e-3, 0.01};
      vec x = start;
      vm::track_fibre_frontr(r.at(1), x, state(time));
      EXPECT_GT(std::fabs(x[1] - start[1]), 1e-4);
      vm::track_fibre_backr(r.at(1), x, state(time));
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-15) << i << time << shift;
    }
  }
}

// Into a misaligned magnet and straight out again: a turn about y undone, or
// a shift undone, forward and backward.
TEST_F(FibreFronts, EnteringThenLeavingAMisalignmentIsTheIdentity) {
  for (int dir : {1, -1}) {
    for (int shift = 0; shift < 2; ++shift) {
      line r(1);
      reference(r, 1, 1);
      family_test::owned_fibre& o = r.own(1);
      o.dir = dir;
      o.mag.mis = true;
      if (shift) {
        o.ch.d_in = vok::point3{1e-3, -2e-3, 0.05};
        o.ch.d_out = vok::point3{-1e-3, 2e-3, -0.05};
      } else {
        o.ch.ang_in = vok::point3{0, 0.03, 0};
        o.ch.ang_out = vok::point3{0, -0.03, 0};
      }
      for (bool time : {false, true}) {
        const vec start = {1e-3, -2e-3, 4e-4, 1e-3, 2e-3, 0.01};
        vec x = start;
        st::mis_fibr(r.at(1), x, state(time), true, true);
        EXPECT_GT(std::fabs(x[0] - start[0]) + std::fabs(x[1] - start[1]), 1e-5);
        st::mis_fibr(r.at(1), x, state(time), true, false);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-15) << i << dir << shift << time;
      }
    }
  }
}

// Jacobian of front then back by central differences: symplectic for
// patches, tilts and misalignments, either direction.
TEST_F(FibreFronts, FrontThenBackIsSymplectic) {
  for (int dir : {1, -1}) {
    line r(1);
    reference(r, 1, 1);
    codes(r, 1, 3, 0, 0);
    family_test::owned_fibre& o = r.own(1);
    o.dir = dir;
    o.pa.a_ang = vok::point3{0.01, -0.02, 0.03};
    o.pa.a_d = vok::point3{1e-3, 2e-3, 0.1};
    o.pa.b_ang = vok::point3{-0.02, 0.01, 0.05};
    o.pa.b_d = vok::point3{-3e-3, 1e-3, -0.05};
    o.mag.mis = true;
    o.mag.p->tiltd = 0.2;
    o.ch.d_in = vok::point3{1e-3, -1e-3, 0.02};
    o.ch.ang_in = vok::point3{0.01, 0.02, -0.01};
    o.ch.d_out = vok::point3{2e-3, 1e-3, -0.01};
    o.ch.ang_out = vok::point3{-0.01, 0.03, 0.02};
    const auto map = [&](vec x) {
      vm::track_fibre_frontr(r.at(1), x, state(true));
      vm::track_fibre_backr(r.at(1), x, state(true));
      return x;
    };
    const vec x0 = {1e-3, -2e-3, 4e-4, 1e-3, 2e-3, 0.01};
    EXPECT_LT(tracking_test::symplectic_error_at(map, x0, 1e-5), 1e-10) << dir;
    EXPECT_TRUE(vok::precision_constants::check_stable);
    // the chart's values are the same afterwards
    EXPECT_EQ((*o.ch.d_out)[0], 2e-3);
  }
}

// A line of a 1 m drift in two steps and a 2 m drift in one: 11 nodes,
// length 3.
struct positions : loss_test::LossFlag {
  line r{2};
  void SetUp() override {
    loss_test::LossFlag::SetUp();
    const double l[] = {1, 2};
    const int nst[] = {2, 1};
    for (int i = 1; i <= 2; ++i) {
      vok::element& e = r.own(i).mag;
      e.kind = 31;
      e.l = l[i - 1];
      e.p->ld = l[i - 1];
      e.p->nst = nst[i - 1];
    }
    vm::make_node_layout(r.L);
  }
  void TearDown() override {
    fb::kill_node_layout(r.L.nodes);
    loss_test::LossFlag::TearDown();
  }
};

TEST_F(positions, MoveToSFindsTheNodeAndTheDistance) {
  struct row {
    double s;
    int pos;
    double ds;
  };
  const row rows[] = {
      {0.0, 1, 0},         {3.0, 12, 0},           {0.7, 3, 0.2},        {2.5, 8, 1.5},
      {1.0, 7, 0},         {0.5 + 5e-11, 3, 0},    {1.0 - 5e-11, 4, 0},  {-0.5, 8, 1.5},
      {-3.0, 12, 0},       {3.7, 3, 0.2},          {0.5, 3, 0},
  };
  for (const row& w : rows) {
    vok::integration_node* t = nullptr;
    int i = 0;
    double ds = -1;
    vm::move_to_s(*r.L.nodes, w.s, t, i, ds);
    EXPECT_EQ(i, w.pos) << w.s;
    EXPECT_NEAR(ds, w.ds, 1e-12) << w.s;
    if (w.pos <= 11) {
      EXPECT_EQ(t->pos, w.pos) << w.s;
    }
    // a multiple of the length returns before the cache is touched
    if (std::fmod(w.s, 3.0) != 0) {
      EXPECT_EQ(*r.L.nodes->lastpos, w.pos) << w.s;
    }
  }
}

TEST_F(positions, DriftInTimeAndBackIsTheIdentity) {
  const vok::integration_node& t = *r.L.nodes->start;
  r.own(1).beta0 = 0.5;
  for (bool time : {false, true}) {
    const vec start = {1e-3, 2e-3, -1e-3, 1e-3, 1e-2, 0.3};
    vec x = start;
    double ds = -1;
    vm::drift_to_time(t, ds, 0.0, x, state(time));
    EXPECT_EQ(ds, 0.0);
    EXPECT_EQ(x, start);
    vm::drift_to_time(t, ds, 0.25, x, state(time));
    EXPECT_NEAR(x[5], start[5] + 0.25, 1e-15);
    EXPECT_GT(ds, 0.0);
    vm::driftr_back_to_position(t, ds, x, state(time));
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(x[i], start[i], 1e-15) << i;
    std::array<pt::real_8, 6> y;
    vec back = start;
    vm::driftr_back_to_position(t, 0.5, back, state(time));
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(y[i]);
      pt::dequaldacon(y[i], start[i]);
    }
    vm::driftp_back_to_position(t, 0.5, y, state(time));
    for (int i = 0; i < 6; ++i) {
      double v = 0;
      pt::realequal(v, y[i]);
      EXPECT_NEAR(v, back[i], 1e-16) << i;
      pt::k_opt(y[i]);
    }
  }
}

}  // namespace
