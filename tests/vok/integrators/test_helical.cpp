// Helical dipole: the field of both models on and off the axis, the
// field-free magnet as the expanded drift, the kick on the axis, agreement of
// the methods, fake_shift at the downstream end, the real_8 twin, the node
// walk, the orbit record and the unsupported method's pause.

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <type_traits>

#include "record_io/units.hpp"
#include "tests/vok/integrators/helical_fixture.hpp"
#include "tests/vok/integrators/node_walk_fixture.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"

namespace {

using namespace vok::s_def_kind;
namespace pt = vok::polymorphic_taylor;
using helical_test::helix;
using v6 = vec6<double>;
using a3 = std::array<double, 3>;

a3 field_b(const vok::HELICAL_DIPOLE& el, double x, double y, double z, bool newer) {
  a3 b{};
  const v6 v = {x, 0, y, 0, 0, 0};
  he_field<double> out;
  out.b = &b;
  if (newer) compute_f4r(el, v, z, out);
  else compute_f4rold(el, v, z, out);
  return b;
}

TEST(HelicalField, OnTheAxisTheModelsTurnOppositeWays) {
  helix<double> h(1, 0.3, 2.0, 0.4, 2, 1, false);
  const double z = 0.7, th = 2.0 * z + 0.4;
  const a3 bn = field_b(h.el, 0, 0, z, true);
  EXPECT_NEAR(bn[0], -0.3 * std::sin(th), 1e-16);
  EXPECT_NEAR(bn[1], 0.3 * std::cos(th), 1e-16);
  EXPECT_EQ(bn[2], 0.0);
  const a3 bo = field_b(h.el, 0, 0, z, false);
  EXPECT_NEAR(bo[0], 0.3 * std::sin(th), 1e-16);
  EXPECT_NEAR(bo[1], 0.3 * std::cos(th), 1e-16);
  // The selector follows marvoth; a keeps its third component.
  a3 a = {9, 9, 9};
  a3 b{};
  he_field<double> out;
  out.a = &a;
  out.b = &b;
  compute_f4gr(h.el, v6{}, z, out);
  EXPECT_EQ(b, bn);
  EXPECT_EQ(a, (a3{0, 0, 9}));
  marvoth = false;
  compute_f4gr(h.el, v6{}, z, out);
  marvoth = true;
  EXPECT_EQ(b, bo);
}

TEST(HelicalField, NewModelIsDivergenceFreeAndMatchesItsPotential) {
  helix<double> h(1, 0.3, 2.5, 0.4, 2, 1, false);
  const double d = 1e-5;
  for (const a3 q : {a3{0.05, -0.03, 0.3}, a3{-0.12, 0.08, 1.1}}) {
    auto b = [&](double dx, double dy, double dz) { return field_b(h.el, q[0] + dx, q[1] + dy, q[2] + dz, true); };
    const double div = (b(d, 0, 0)[0] - b(-d, 0, 0)[0] + b(0, d, 0)[1] - b(0, -d, 0)[1] + b(0, 0, d)[2] -
                        b(0, 0, -d)[2]) / (2 * d);
    EXPECT_NEAR(div, 0, 1e-9);
    // da holds the derivatives of the transverse potential.
    std::array<std::array<double, 3>, 3> da{};
    he_field<double> out;
    out.da = &da;
    compute_f4r(h.el, v6{q[0], 0, q[1], 0, 0, 0}, q[2], out);
    auto a = [&](double dx, double dy, double dz) {
      a3 r{};
      he_field<double> o;
      o.a = &r;
      compute_f4r(h.el, v6{q[0] + dx, 0, q[1] + dy, 0, 0, 0}, q[2] + dz, o);
      return r;
    };
    for (std::size_t c = 0; c < 2; ++c) {
      EXPECT_NEAR(da[c][0], (a(d, 0, 0)[c] - a(-d, 0, 0)[c]) / (2 * d), 1e-9);
      EXPECT_NEAR(da[c][1], (a(0, d, 0)[c] - a(0, -d, 0)[c]) / (2 * d), 1e-9);
      EXPECT_NEAR(da[c][2], (a(0, 0, d)[c] - a(0, 0, -d)[c]) / (2 * d), 1e-9);
    }
  }
}

TEST(HelicalStep, NoFieldIsTheExpandedDrift) {
  for (const int method : {2, 4, 6}) {
    helix<double> h(1.3, 0.0, 2.0, 0.1, method, 3, false);
    (*h.el.fake_shift)[0] = 1e-3;
    (*h.el.fake_shift)[5] = 0.5;
    const v6 x0 = {1e-3, 2e-3, -1e-3, 3e-3, 0.01, 0.2};
    v6 x = x0;
    intr_he_tot(h.el, x, dkd2_test::state(false, 1));
    const double l = 1.3, d = 1 + x0[4];
    EXPECT_NEAR(x[0], x0[0] + l * x0[1] / d - 1e-3, 1e-15) << method;
    EXPECT_NEAR(x[2], x0[2] + l * x0[3] / d, 1e-15);
    EXPECT_NEAR(x[5], x0[5] + l + l * (x0[1] * x0[1] + x0[3] * x0[3]) / (2 * d * d) - 0.5, 1e-14);
    EXPECT_EQ(x[1], x0[1]);
    EXPECT_EQ(x[4], x0[4]);
  }
}

TEST(HelicalStep, KickOnTheAxis) {
  helix<double> h(1, 0.2, 3.0, 0.5, 2, 1, false);
  h.dir = -1;
  h.charge = 2;
  v6 x{};
  kickr_he(h.el, 0.1, 0.4, x);
  const double th = 3.0 * 0.4 + 0.5;
  EXPECT_NEAR(x[1], -0.1 * 2 * -1 * 0.2 * std::cos(th), 1e-16);
  EXPECT_NEAR(x[3], -0.1 * 2 * -1 * 0.2 * std::sin(th), 1e-16);
}

TEST(HelicalStep, MethodsAgreeInBothModels) {
  for (const bool exact : {false, true}) {
    v6 r[2];
    int n = 0;
    for (const auto& [method, nst] : {std::pair{6, 16}, std::pair{4, 200}}) {
      helix<double> h(2.0, 0.05, 3.0, 0.3, method, nst, exact);
      v6 x = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0};
      intr_he_tot(h.el, x, dkd2_test::state(false, 0));
      r[n++] = x;
    }
    for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(r[0][i], r[1][i], 1e-9) << exact << " " << i;
  }
}

TEST(HelicalTwins, WholeMagnetOnPlainRealEight) {
  for (const bool exact : {false, true}) {
    for (const bool time : {false, true}) {
      helix<double> h(1.5, 0.1, 2.0, 0.3, 4, 3, exact);
      helix<real_8> g(1.5, 0.1, 2.0, 0.3, 4, 3, exact);
      h.beta0 = g.beta0 = 0.8;
      (*h.el.fake_shift)[2] = 1e-4;
      pt::dequaldacon((*g.el.fake_shift)[2], 1e-4);
      v6 x = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0};
      vec6<real_8> xp;
      for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(xp[i], x[i]);
      intr_he_tot(h.el, x, dkd2_test::state(time, 1));
      intp_he_tot(g.el, xp, dkd2_test::state(time, 1));
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], xp[i].r, 1e-15 * (1 + std::abs(x[i])));
      v6 y = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0};
      vec6<real_8> yp;
      for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(yp[i], y[i]);
      real_8 hh, zz;
      dkd2_test::ready(hh, 0.1);
      dkd2_test::ready(zz, 0.3);
      kickpathr_he_exact_nonsymp(h.el, 0.1, 0.3, y, dkd2_test::state(time, 0));
      kickpathp_he_exact_nonsymp(g.el, hh, zz, yp, dkd2_test::state(time, 0));
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(y[i], yp[i].r, 1e-15 * (1 + std::abs(y[i])));
      dkd2_test::release(hh);
      dkd2_test::release(zz);
      for (auto& v : xp) dkd2_test::release(v);
      for (auto& v : yp) dkd2_test::release(v);
    }
  }
}

// A helix whose faces are shifted apart.
void shifted(helix<double>& h) {
  auto& s = *h.el.fake_shift;
  s = {1e-3, -2e-4, 5e-4, 1e-4, 0, 0.3};
}

TEST(HelicalNodes, WalkingTheNodesIsTheWholeMagnet) {
  for (const bool exact : {false, true}) {
    for (const int method : {2, 4, 6}) {
      helix<double> h(1.5, 0.05, 4.0, 0.3, method, 3, exact);
      shifted(h);
      const v6 x0 = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0.1};
      v6 whole = x0, walked = x0;
      intr_he_tot(h.el, whole, dkd2_test::state(true, 0));
      node_walk_test::one_fibre_nodes nodes(3);
      nodes.walk(
          [&](int j) {
            fringe_helr(h.el, walked, j);
            if (j == 2) fake_shiftr(h.el, walked);
          },
          [&](int i) { intr_he(h.el, walked, dkd2_test::state(true, 0), i); });
      EXPECT_EQ(walked, whole) << exact << method;
      EXPECT_GT(std::abs(walked[1] - x0[1]), 1e-3);
    }
  }
}

// Backwards the faces' shift comes before the steps, as in the whole magnet.
TEST(HelicalNodes, NodeTrackerEitherWayIsTheWholeMagnet) {
  for (const int dir : {1, -1}) {
    for (const int method : {2, 4}) {
      helix<double> h(1.5, 0.05, 4.0, 0.3, method, 3, false);
      shifted(h);
      h.dir = dir;
      const v6 x0 = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0.1};
      v6 whole = x0, walked = x0;
      intr_he_tot(h.el, whole, dkd2_test::state(true, 0));
      node_walk_test::one_fibre_nodes nodes(3);
      node_walk_test::lent_magnet m(nodes, h.p, 52);
      m.lend(m.e.he22, h.el);
      nodes.track(walked, dkd2_test::state(true, 0));
      EXPECT_EQ(walked, whole) << dir << " " << method;
      EXPECT_GT(std::abs(walked[1] - x0[1]), 1e-3);
    }
  }
}

TEST(HelicalNodes, PolymorphicNodeTrackerEitherWayIsTheWholeMagnet) {
  const std::array<double, 6> shift = {1e-3, -2e-4, 5e-4, 1e-4, 0, 0.3};
  const v6 x0 = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0.1};
  for (const int dir : {1, -1}) {
    helix<real_8> g(1.5, 0.05, 4.0, 0.3, 4, 3, false);
    for (std::size_t i = 0; i < 6; ++i) pt::dequaldacon((*g.el.fake_shift)[i], shift[i]);
    g.dir = dir;
    vec6<real_8> whole, walked;
    for (std::size_t i = 0; i < 6; ++i) {
      dkd2_test::ready(whole[i], x0[i]);
      dkd2_test::ready(walked[i], x0[i]);
    }
    intp_he_tot(g.el, whole, dkd2_test::state(true, 0));
    node_walk_test::one_fibre_nodes nodes(3);
    node_walk_test::lent_magnetp m(nodes, g.p, 52);
    m.lend(m.e.he22, g.el);
    nodes.track(walked, dkd2_test::state(true, 0));
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(walked[i].r, whole[i].r) << dir << " " << i;
    for (auto* v : {&whole, &walked})
      for (auto& c : *v) dkd2_test::release(c);
  }
}

TEST(HelicalNodes, RecordHoldsTheOrbitAfterEachStep) {
  const v6 x0 = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0.1};
  const v6 shift = {1e-3, -2e-4, 5e-4, 1e-4, 0, 0.3};
  for (const int dir : {1, -1}) {
    helix<double> h(1.5, 0.05, 4.0, 0.3, 4, 3, false);
    shifted(h);
    h.dir = dir;
    // the steps by hand, the shift at the entrance backwards, at the exit forwards
    std::array<v6, 4> orbit;
    v6 y = x0;
    if (dir == -1) fake_shiftr(h.el, y);
    orbit[0] = y;
    for (int i = 1; i <= 3; ++i) {
      intr_he(h.el, y, dkd2_test::state(false, 1), i);
      orbit[static_cast<std::size_t>(i)] = y;
    }
    if (dir == 1) fake_shiftr(h.el, y);
    dkd2_test::node_record rec(3);
    v6 x = x0;
    intr_he_tot(h.el, x, dkd2_test::state(false, 1), &rec.mid);
    EXPECT_EQ(x, y) << dir;
    for (int i = 0; i <= 3; ++i) EXPECT_EQ(rec.mid.x(i), orbit[static_cast<std::size_t>(i)]) << dir << i;
    EXPECT_EQ(*rec.mid.pos, 3);
    if (dir == -1) {
      for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(rec.mid.x(0)[i], x0[i] - shift[i]) << i;
    } else {
      for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(x[i], orbit[3][i] - shift[i]) << i;
    }
  }
}

// Method 3 with its pause answered on standard input, run in a child: the
// line, the pause, and whether the particle came out as it went in.
void unsupported_step_answered() {
  dup2(2, 1);
  int fd[2];
  if (pipe(fd) != 0 || write(fd[1], "0\n", 2) != 2) std::abort();
  close(fd[1]);
  if (dup2(fd[0], 0) < 0) std::abort();
  // The pause takes its answer there (a run reads none and stops).
  vok::pause_answer_unit = record_io::stdin_unit;
  helix<double> h(1.5, 0.05, 4.0, 0.3, 3, 2, false);
  const v6 x0 = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0.1};
  v6 x = x0;
  intr_he(h.el, x, dkd2_test::state(false, 1), 1);
  std::fprintf(stderr, x == x0 ? "unchanged\n" : "moved\n");
  std::fflush(nullptr);
  std::_Exit(0);
}

TEST(HelicalNodesDeath, UnsupportedMethodWritesItsLinePausesAndLeavesTheParticle) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unsupported_step_answered(), ::testing::ExitedWithCode(0),
              "THE METHOD 3 IS NOT SUPPORTED(.|\n)*ipause=mypause(.|\n)*unchanged");
}

}  // namespace
