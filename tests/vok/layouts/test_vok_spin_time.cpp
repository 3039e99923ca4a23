// Axis of a spin rotation and the frame built on it.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <string>

#include "tests/vok/layouts/ring_case.hpp"
#include "tests/vok/layouts/tracking_fixture.hpp"
#include "vok/layouts/vok_multiparticle_survey.hpp"
#include "vok/layouts/vok_spin_time.hpp"
#include "vok/polymorphic/tree_element_module.hpp"

namespace {

namespace vs = vok::vok_spin;
using vec3 = std::array<double, 3>;

// Rotation by angle t about the unit axis u (Rodrigues).
vs::spin_matrix rotation(const vec3& u, double t) {
  const double c = std::cos(t), s = std::sin(t), k = 1 - c;
  return {{{c + u[0] * u[0] * k, u[0] * u[1] * k - u[2] * s, u[0] * u[2] * k + u[1] * s},
           {u[1] * u[0] * k + u[2] * s, c + u[1] * u[1] * k, u[1] * u[2] * k - u[0] * s},
           {u[2] * u[0] * k - u[1] * s, u[2] * u[1] * k + u[0] * s, c + u[2] * u[2] * k}}};
}

TEST(SpinAxis, RandomRotationsGiveTheirAxis) {
  std::mt19937 gen(7);
  std::normal_distribution<double> g;
  std::uniform_real_distribution<double> angle(0.05, 3.1);
  for (int trial = 0; trial < 50; ++trial) {
    vec3 u{g(gen), g(gen), g(gen)};
    const double l = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
    for (double& x : u) x /= l;
    vec3 v{};
    vs::find_n0(rotation(u, angle(gen)), v);
    const double dot = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    EXPECT_NEAR(std::fabs(dot), 1.0, 1e-12) << trial;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(std::fabs(v[i]), std::fabs(u[i]), 1e-12) << trial;
  }
}

TEST(SpinAxis, SignFixedByTheSolvedComponent) {
  vec3 v{};
  vs::find_n0(rotation({0, 0, -1}, 0.7), v);
  EXPECT_EQ(v, (vec3{0, 0, 1}));
  vs::find_n0(rotation({0, -1, 0}, 0.2146681), v);
  EXPECT_NEAR(v[1], 1.0, 1e-15);
  // The identity keeps every direction: the vertical is returned.
  vs::find_n0(rotation({1, 0, 0}, 0.0), v);
  EXPECT_EQ(v, (vec3{0, 1, 0}));
}

TEST(SpinFrame, RightHandedWithTheAxisInColumnTwo) {
  const std::array<vec3, 5> axes{{{0, 0, 1}, {0.3, -0.4, 0.2}, {-2, 0.1, 0.1}, {0.01, 5, -0.02}, {1, 1, 1}}};
  for (const vec3& n : axes) {
    vs::spin_matrix a{}, ai{};
    vs::find_as(n, a, ai);
    const double l = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i][1], n[i] / l, 1e-15);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double p = 0;
        for (int k = 0; k < 3; ++k) p += a[i][k] * ai[k][j];
        EXPECT_NEAR(p, i == j ? 1.0 : 0.0, 1e-15);
        EXPECT_EQ(ai[i][j], a[j][i]);
      }
    const double det = a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) -
                       a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
                       a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
    EXPECT_NEAR(det, 1.0, 1e-15);
    vs::spin_matrix b{}, bi{};
    vs::find_as({5 * n[0], 5 * n[1], 5 * n[2]}, b, bi);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(b[i][j], a[i][j], 1e-15);
  }
  // The vertical axis: columns (1, 0, 0), (0, 0, 1), (0, -1, 0).
  vs::spin_matrix a{}, ai{};
  vs::find_as({0, 0, 1}, a, ai);
  const vs::spin_matrix expect{{{1, 0, 0}, {0, 0, -1}, {0, 1, 0}}};
  EXPECT_EQ(a, expect);
}

// One turn of the ring turns the spin about the vertical by 2 pi a gamma:
// the summed matrix keeps the vertical row growing, the others bounded.
using StroboscopicRing = ring_test::TwelveBendRing;

TEST_F(StroboscopicRing, AverageGivesTheVerticalAxis) {
  namespace tem = vok::tree_element_module;
  tem::probe xs, xst;
  for (int j = 1; j <= 3; ++j) xs.spin[j].v[j] = 1;
  testing::internal::CaptureStdout();
  vec3 n{};
  vs::stroboscopic_average(ring(), xs, xst, 1, tracking_test::state(false), 8, 4, n);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(xs.lost);
  EXPECT_NEAR(n[0], 0.0, 1e-12);
  EXPECT_NEAR(n[1], 1.0, 1e-12);
  EXPECT_NEAR(n[2], 0.0, 1e-12);
  // Row 2 of the sum: (0, 8, 0); rows 1 and 3 below 1 / sin(phi / 2).
  EXPECT_NEAR(xst.spin[2].v[2], 8.0, 1e-10);
  const double phi = 0.2146681;
  for (int c = 1; c <= 3; ++c) {
    EXPECT_LE(std::fabs(xst.spin[c].v[1]), 1.0 / std::sin(phi / 2));
    EXPECT_LE(std::fabs(xst.spin[c].v[3]), 1.0 / std::sin(phi / 2));
  }
  // After 8 turns the probe's spin matrix is the rotation by 8 phi about y.
  EXPECT_NEAR(xs.spin[1].v[1], std::cos(8 * phi), 2e-6);
  EXPECT_NEAR(std::fabs(xs.spin[3].v[1]), std::fabs(std::sin(8 * phi)), 2e-6);
  EXPECT_NE(out.find("Results of Stroboscopic Averaging"), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '#'), 2 * 25);
  std::size_t rows = 0;
  for (std::size_t at = out.find("Norm and ISF"); at != std::string::npos; at = out.find("Norm and ISF", at + 1)) ++rows;
  EXPECT_EQ(rows, 6u);
}

TEST_F(StroboscopicRing, PrintPeriodBeyondTheTurnsPrintsTheHeadingOnly) {
  namespace tem = vok::tree_element_module;
  tem::probe xs, xst;
  for (int j = 1; j <= 3; ++j) xs.spin[j].v[j] = 1;
  testing::internal::CaptureStdout();
  vec3 n{};
  vs::stroboscopic_average(ring(), xs, xst, 1, tracking_test::state(false), 2, 5, n);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out.find('#'), std::string::npos);
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3);
  EXPECT_NEAR(n[1], 1.0, 1e-12);
}

// Temporal probes on the ring, its nodes surveyed.
class TemporalRing : public ring_test::TwelveBendRing {
protected:
  void SetUp() override {
    TwelveBendRing::SetUp();
    testing::internal::CaptureStdout();
    vok::vok_multiparticle::fill_survey_data_in_node_layout(ring());
    testing::internal::GetCapturedStdout();
  }
  vs::temporal_probe placed() {
    vs::temporal_probe xt;
    vs::alloc_temporal_probe(xt);
    xt.node = ring().start->first_node;
    xt.xs.orbit = {1e-3, 2e-4, -5e-4, 1e-4, 1e-3, 0};
    return xt;
  }
  static vok::s_status::internal_state k() { return tracking_test::state(true, 1); }
};

TEST_F(TemporalRing, TwoHalfStepsEqualOneStep) {
  for (double dt : {0.9, 5.0, 11.3}) {
    vs::temporal_probe one = placed(), two = placed();
    vs::track_time(one, dt, k());
    vs::track_time(two, dt / 2, k());
    vs::track_time(two, dt / 2, k());
    EXPECT_FALSE(one.xs.lost);
    EXPECT_EQ(one.node, two.node) << dt;
    EXPECT_NEAR(one.r, two.r, 1e-10) << dt;
    EXPECT_NEAR(one.t, two.t, 1e-12) << dt;
    EXPECT_NEAR(one.t, dt, 1e-12) << dt;
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(one.pos[i], two.pos[i], 1e-10) << dt;
      EXPECT_NEAR(one.mom[i], two.mom[i], 1e-12) << dt;
    }
    EXPECT_GE(one.r, 0.0);
    EXPECT_LT(one.r, 1.0);
    // The probe rests at the entrance of its node.
    EXPECT_LE(one.xs.orbit[5], dt);
  }
}

TEST_F(TemporalRing, PositionFollowsTheDesignCircle) {
  // On the design orbit c t = s / beta; the point is on the first bend's
  // arc, linearly between node ends (a sagitta of a few mm at most).
  vs::temporal_probe xt;
  vs::alloc_temporal_probe(xt);
  xt.node = ring().start->first_node;
  vs::track_time(xt, 1.7, k());
  const double p0c = 3.094349662748, mass = 0.1056583755;
  const double beta = p0c / std::sqrt(p0c * p0c + mass * mass);
  const double s = 1.7 * beta;
  const double len = std::sqrt(xt.mom[0] * xt.mom[0] + xt.mom[1] * xt.mom[1] + xt.mom[2] * xt.mom[2]);
  EXPECT_NEAR(len, p0c, 1e-12);
  const double chord = std::sqrt(xt.pos[0] * xt.pos[0] + xt.pos[1] * xt.pos[1] + xt.pos[2] * xt.pos[2]);
  EXPECT_NEAR(chord, 2 * ring_test::rho * std::sin(s / (2 * ring_test::rho)), 3e-3);
  EXPECT_NEAR(xt.pos[1], 0.0, 1e-12);
}

TEST_F(TemporalRing, NegativeTargetLeavesTheProbe) {
  vs::temporal_probe xt = placed();
  const vs::temporal_probe before = xt;
  testing::internal::CaptureStdout();
  vs::track_time(xt, -1.0, k());
  EXPECT_NE(testing::internal::GetCapturedStdout().find("target before the node entrance"), std::string::npos);
  EXPECT_EQ(xt.node, before.node);
  EXPECT_EQ(xt.xs.orbit, before.xs.orbit);
}

TEST_F(TemporalRing, EmptyBeamStepsNothing) {
  vs::temporal_beam b;
  vs::alloc_temporal_beam(b, 0);
  EXPECT_TRUE(b.tp.empty());
  vs::track_temporal_beam(b, 1.0);  // its state lacks totalpath: no probe, no stop
  vs::alloc_temporal_beam(b, 2);
  for (auto& xt : b.tp) xt = placed();
  b.tp[1].xs.lost = true;
  const auto st = k();
  vs::track_temporal_beam(b, 2.0, &st);
  EXPECT_NEAR(b.tp[0].t, 2.0, 1e-12);
  EXPECT_EQ(b.tp[1].t, 0.0);
}

using TemporalRingDeathTest = TemporalRing;

TEST_F(TemporalRingDeathTest, WithoutTotalpathStops) {
  vs::temporal_probe xt = placed();
  EXPECT_EXIT(
      {
        dup2(2, 1);
        vs::track_time(xt, 1.0, tracking_test::state(true, 0));
      },
      testing::ExitedWithCode(1), "Must used totalpath in tracking state[ \n]*STOP 451");
}

TEST(FracSpin, FractionOfTheRotation) {
  namespace tem = vok::tree_element_module;
  vs::temporal_probe xt;
  tem::probe x1;
  const vec3 u{0.6, 0, 0.8};
  const vs::spin_matrix m1 = rotation({0, 1, 0}, 0.3);
  const vs::spin_matrix r = rotation(u, 0.9);
  vs::spin_matrix m2{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int l = 0; l < 3; ++l) m2[i][j] += m1[i][l] * r[l][j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      x1.spin[j + 1].v[i + 1] = m1[i][j];
      xt.xs.spin[j + 1].v[i + 1] = m2[i][j];
    }
  for (double f : {0.0, 0.25, 1.0}) {
    xt.r = f;
    vs::find_frac_r(xt, x1);
    const vs::spin_matrix w = rotation(u, 0.9 * f);
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) {
        double e = 0;
        for (int l = 0; l < 3; ++l) e += m1[i][l] * w[l][j];
        EXPECT_NEAR(xt.spin_matrix[i][j], e, 1e-14) << f;
      }
  }
  // Equal matrices: that matrix whatever r.
  for (int j = 1; j <= 3; ++j) xt.xs.spin[j] = x1.spin[j];
  xt.r = 0.4;
  vs::find_frac_r(xt, x1);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(xt.spin_matrix[i][j], m1[i][j]);
}

// A probe tracked for a while gives a position, momentum and time; the fit
// from those alone finds it again.
TEST_F(TemporalRing, FitFindsTheProbeThatGaveThePoint) {
  vs::temporal_probe truth = placed();
  truth.xs.orbit[4] = 2e-3;
  vs::track_time(truth, 2.3, k());
  ASSERT_FALSE(truth.xs.lost);
  vs::temporal_probe xt;
  vs::alloc_temporal_probe(xt);
  xt.node = truth.node;
  xt.pos = truth.pos;
  xt.mom = truth.mom;
  xt.t = truth.t;
  bool ok = false;
  vs::fit_temporal_probe(xt, k(), ok);
  EXPECT_TRUE(ok);
  EXPECT_EQ(xt.node, truth.node);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(xt.pos[i], truth.pos[i], 1e-9);
    EXPECT_NEAR(xt.mom[i], truth.mom[i], 1e-9);
  }
  EXPECT_NEAR(xt.t, truth.t, 1e-12);
  for (int i = 0; i < 5; ++i) EXPECT_NEAR(xt.xs.orbit[i], truth.xs.orbit[i], 1e-7) << i;
  // Stepping the fitted probe goes on like the original.
  vs::track_time(truth, 1.0, k());
  vs::track_time(xt, 1.0, k());
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(xt.pos[i], truth.pos[i], 1e-8);
}

TEST_F(TemporalRing, LostProbeCannotBeFitted) {
  vs::temporal_probe xt = placed();
  vs::track_time(xt, 2.0, k());
  xt.xs.lost = true;
  bool ok = true;
  testing::internal::CaptureStdout();
  vs::fit_temporal_probe_nocav(xt, k(), ok);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("singular"), std::string::npos) << out;
}

TEST_F(TemporalRing, LocateFindsTheNodeBehindThePoint) {
  vs::temporal_probe truth = placed();
  vs::track_time(truth, 9.0, k());
  vs::temporal_probe xt;
  vs::alloc_temporal_probe(xt);
  xt.node = ring().start->first_node;
  xt.pos = truth.pos;
  double dz = -1;
  vs::locate_temporal_probe(ring(), xt, &dz);
  ASSERT_NE(xt.node, nullptr);
  EXPECT_EQ(xt.node->node_case, 0);
  EXPECT_GE(dz, 0.0);
  // The point lies before the next body step's entrance plane.
  vok::integration_node* next = xt.node->next;
  while (next->node_case != 0) next = next->next;
  double ahead = 0;
  for (int j = 0; j < 3; ++j) ahead += (xt.pos[j] - (*next->a)[j]) * (*next->ent)[2][j];
  EXPECT_LT(ahead, 0.0);
  // A point on an entrance origin keeps that node.
  vok::integration_node* body = ring().start->next->first_node;
  while (body->node_case != 0) body = body->next;
  xt.pos = *body->a;
  vs::locate_temporal_probe(ring(), xt, &dz);
  EXPECT_EQ(xt.node, body);
  EXPECT_EQ(dz, 0.0);
}

}  // namespace
