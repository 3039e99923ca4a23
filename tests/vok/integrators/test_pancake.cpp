// Pancake: set-up and release, field-free slices as drifts, a uniform field
// as the circle of the field map, the implicit step's fixed point, the
// particle's velocity in the slope form, faces, the real_8 twin, the node
// walk and the recording pass.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <type_traits>
#include <vector>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/integrators/node_walk_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"

namespace {

using namespace vok::s_def_kind;
namespace pc = vok::precision_constants;
namespace te = vok::tree_element_module;
using v6 = vec6<double>;
using out8 = std::array<double, 8>;

// A slice of constant outputs.
tree_element constant_slice(const out8& o) {
  tree_element t;
  te::alloc_tree(t, 8, 8);
  for (int i = 1; i <= 8; ++i) t.coef(i) = o[static_cast<std::size_t>(i - 1)];
  return t;
}

template <class T>
struct stack {
  vok::magnet_chart p;
  double beta0 = 1, gamma0i = 0, charge = 1;
  int dir = 1;
  T l{};
  vok::pancake_g<T> el;

  stack(double length, int nst, int method, const out8& o) {
    p.beta0 = &beta0;
    p.gamma0i = &gamma0i;
    p.charge = &charge;
    p.dir = &dir;
    p.ld = length;
    p.nst = nst;
    p.method = method;
    p.exact = true;
    dkd2_test::ready(l, length);
    el.p = &p;
    el.l = &l;
    std::vector<tree_element> t;
    for (int i = 0; i < 2 * nst + 1; ++i) t.push_back(constant_slice(o));
    if constexpr (std::is_same_v<T, double>) {
      zeror_pancake(el, 0);
      pointers_pancaker(el, t);
    } else {
      zerop_pancake(el, 0);
      pointers_pancakep(el, t);
    }
    te::kill_tree_n(t);
    *el.xprime = false;
  }
  ~stack() {
    if constexpr (std::is_same_v<T, double>) zeror_pancake(el, -1);
    else zerop_pancake(el, -1);
    dkd2_test::release(l);
  }
  stack(const stack&) = delete;
  stack& operator=(const stack&) = delete;
};

TEST(PancakeObject, SetUpOwnsItsSlicesAndReleases) {
  pc::check_stable = true;
  stack<double> s(1, 2, 4, out8{1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(s.el.b.size(), 5);
  EXPECT_EQ(*s.el.scale, 1.0);
  EXPECT_EQ(s.el.b(5).coef(3), 3.0);
  stack<double> d(1, 2, 4, out8{});
  *s.el.angc = 0.2;
  copypancake_el_el(s.el, d.el);
  EXPECT_EQ(d.el.b(2).coef(8), 8.0);
  EXPECT_EQ(*d.el.angc, 0.2);
  d.el.b(2).coef(8) = -1;  // the copy is its own
  EXPECT_EQ(s.el.b(2).coef(8), 8.0);
  zeror_pancake(d.el, 3);
  EXPECT_TRUE(d.el.b.allocated);
  zeror_pancake(d.el, -1);
  EXPECT_FALSE(d.el.b.allocated || d.el.scale);
  zeror_pancake(d.el, -1);  // nothing left: nothing happens
  EXPECT_FALSE(d.el.scale);
  std::vector<tree_element> t;
  for (int i = 0; i < 5; ++i) t.push_back(constant_slice(out8{}));
  pointers_pancaker(d.el, t);  // the fixture releases it again
  EXPECT_EQ(d.el.b.size(), 5);
  te::kill_tree_n(t);
}

// The exact drift of length l with the reference path taken off.
v6 exact_drift(v6 x, double l, int tp) {
  const double pz = std::sqrt((1 + x[4]) * (1 + x[4]) - x[1] * x[1] - x[3] * x[3]);
  x[0] += l * x[1] / pz;
  x[2] += l * x[3] / pz;
  x[5] += l * (1 + x[4]) / pz - (1 - tp) * l;
  return x;
}

TEST(PancakeElement, FieldFreeSlicesDrift) {
  const v6 x0 = {1e-3, 2e-2, -1e-3, -1e-2, 0.01, 0.1};
  for (const int method : {1, 4}) {
    for (const bool xprime : {false, true}) {
      stack<double> s(1.2, 3, method, out8{});
      *s.el.xprime = xprime;
      v6 x = x0;
      pc::check_stable = true;
      intpancaker(s.el, x, dkd2_test::state(false, 0));
      EXPECT_TRUE(pc::check_stable);
      const v6 r = exact_drift(x0, 1.2, 0);
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], r[i], 1e-15) << method << xprime << i;
    }
  }
}

// By = 0.1 over the rigidity: radius 10, as the field map's uniform case.
const out8 uniform = {0, 0.1, 0, 0, -0.1, 0, 0, 0};

TEST(PancakeElement, UniformFieldFollowsTheCircle) {
  pc::check_stable = true;
  const double r = 10, x_end = -(r - std::sqrt(r * r - 1)), path = r * std::asin(0.1);
  for (const bool xprime : {false, true}) {
    stack<double> s(1, 10, 4, uniform);
    *s.el.xprime = xprime;
    v6 x{};
    intpancaker(s.el, x, dkd2_test::state(false, 1));
    EXPECT_NEAR(x[0], -0.05012562893380057, 1e-8) << xprime;
    EXPECT_NEAR(x[0], x_end, 1e-8);
    EXPECT_NEAR(x[1], -0.1, 1e-8);
    EXPECT_NEAR(x[5], path, 1e-8);
  }
  // The implicit step (first order) converges to it.
  double prev = 1;
  for (const int nst : {20, 40, 80}) {
    stack<double> s(1, nst, 1, uniform);
    v6 x{};
    pc::check_stable = true;
    intpancaker(s.el, x, dkd2_test::state(false, 1));
    EXPECT_TRUE(pc::check_stable);
    const double err = std::abs(x[0] - x_end) + std::abs(x[1] + 0.1);
    EXPECT_LT(err, prev / 1.9) << nst;
    prev = err;
  }
  EXPECT_LT(prev, 4e-4);
}

TEST(PancakeElement, ImplicitStepSolvesItsEquations) {
  // Strong gradients of the vector potential: the Newton step with the true
  // Jacobian lands on the fixed point p1 = p0 + h f(x0, p1).
  const out8 o = {0, 0, 0, 0.05, -0.3, 0.2, 6, -5};
  stack<double> s(1, 1, 1, o);
  v6 x = {1e-3, 0.05, -2e-3, 0.03, 0.002, 0};
  const v6 x0 = x;
  const double h = 0.1;
  pc::check_stable = true;
  step_symp_p_pancaker(h, 1, x, dkd2_test::state(false, 1), s.el);
  EXPECT_TRUE(pc::check_stable);
  v6 at = x0;
  at[1] = x[1];
  at[3] = x[3];
  std::array<double, 8> b = o;
  v6 f;
  fxr_canonical(f, at, dkd2_test::state(false, 1), b, s.el, 0);
  EXPECT_NEAR(x[1], x0[1] + h * f[1], 1e-15);
  EXPECT_NEAR(x[3], x0[3] + h * f[3], 1e-15);
  EXPECT_NEAR(x[0], x0[0] + h * f[0], 1e-15);
  EXPECT_GT(std::abs(x[1] - x0[1]), 1e-3);
}

TEST(PancakeRays, SlopeFormTimeIsTheParticleVelocity) {
  pc::check_stable = true;
  stack<double> s(1, 1, 4, out8{});
  const double beta0 = 0.6;
  s.beta0 = beta0;
  s.gamma0i = std::sqrt(1 - beta0 * beta0);
  const v6 x = {0, 0.01, 0, -0.02, 0.05, 0};
  v6 f;
  fxr(f, x, dkd2_test::state(true, 1), std::array<double, 3>{}, s.el, 0);
  const double p2 = 1 + 2 * x[4] / beta0 + x[4] * x[4];
  const double r = std::sqrt(1 + 0.01 * 0.01 + 0.02 * 0.02);
  EXPECT_NEAR(f[5], r * (1 / beta0 + x[4]) / std::sqrt(p2), 1e-15);
}

TEST(PancakeElement, FacesConvertOnlyOutsideMethodOne) {
  pc::check_stable = true;
  const v6 x0 = {1e-3, 2e-2, -1e-3, -1e-2, 0.01, 0.1};
  stack<double> s(1, 2, 4, out8{});
  *s.el.xprime = true;
  v6 x = x0;
  adjust_pancaker(s.el, x, dkd2_test::state(false, 1), 1);
  const double pz = std::sqrt(1.01 * 1.01 - x0[1] * x0[1] - x0[3] * x0[3]);
  EXPECT_NEAR(x[1], x0[1] / pz, 1e-17);
  adjust_pancaker(s.el, x, dkd2_test::state(false, 1), 2);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], x0[i], 1e-17);
  // Backward: slopes at face 2 on entry, momenta at face 1 on exit.
  s.dir = -1;
  adjust_pancaker(s.el, x, dkd2_test::state(false, 1), 2);
  EXPECT_NEAR(x[1], x0[1] / pz, 1e-17);
  adjust_pancaker(s.el, x, dkd2_test::state(false, 1), 1);
  EXPECT_NEAR(x[1], x0[1], 1e-17);
  s.p.method = 1;
  adjust_pancaker(s.el, x, dkd2_test::state(false, 1), 2);
  EXPECT_EQ(x[1], x0[1]);
}

TEST(PancakeTwins, WholeElementOnPlainRealEight) {
  pc::check_stable = true;
  const out8 o = {0.02, 0.1, 0.01, 0.01, -0.1, 0.02, 0.3, -0.2};
  for (const int method : {1, 4}) {
    for (const bool xprime : {false, true}) {
      stack<double> s(1, 3, method, o);
      stack<real_8> g(1, 3, method, o);
      *s.el.xprime = *g.el.xprime = xprime;
      *s.el.hc = *g.el.hc = 0.05;
      v6 x = {1e-3, 2e-3, -1e-3, 1e-3, 0.001, 0};
      vec6<real_8> xp;
      for (std::size_t i = 0; i < 6; ++i) dkd2_test::ready(xp[i], x[i]);
      intpancaker(s.el, x, dkd2_test::state(true, 0));
      intpancakep(g.el, xp, dkd2_test::state(true, 0));
      for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(x[i], xp[i].r, 1e-15 * (1 + std::abs(x[i])));
      for (auto& v : xp) dkd2_test::release(v);
    }
  }
}

// The uniform stack off its frame: rotated and offset, slopes at the faces.
void place(stack<double>& s, double hc) {
  *s.el.xprime = true;
  *s.el.angc = 0.02;
  *s.el.xc = 0.003;
  *s.el.vc = -0.002;
  *s.el.dc = 0.01;
  *s.el.hc = hc;
}

TEST(PancakeNodes, WalkingTheNodesIsTheWholeElement) {
  const v6 x0 = {1e-3, 2e-2, -1e-3, -1e-2, 0.01, 0.1};
  for (const int method : {1, 4}) {
    for (const double hc : {0.0, 0.05}) {
      stack<double> s(1, 4, method, uniform);
      place(s, hc);
      v6 whole = x0, walked = x0;
      pc::check_stable = true;
      intpancaker(s.el, whole, dkd2_test::state(true, 0));
      node_walk_test::one_fibre_nodes nodes(4);
      nodes.walk([&](int j) { adjust_pancaker(s.el, walked, dkd2_test::state(true, 0), j); },
                 [&](int i) { inter_pancake(s.el, walked, dkd2_test::state(true, 0), i); });
      EXPECT_TRUE(pc::check_stable);
      EXPECT_EQ(walked, whole) << method << " " << hc;
      EXPECT_GT(std::abs(walked[1] - x0[1]), 5e-3);
    }
  }
}

// Backwards the particle meets the exit face first: the node tracker must
// hand that face its own code, as the whole element does.
TEST(PancakeNodes, NodeTrackerEitherWayIsTheWholeElement) {
  const v6 x0 = {1e-3, 2e-2, -1e-3, -1e-2, 0.01, 0.1};
  for (const int dir : {1, -1}) {
    for (const int method : {1, 4}) {
      for (const double hc : {0.0, 0.05}) {
        stack<double> s(1, 4, method, uniform);
        place(s, hc);
        s.dir = dir;
        v6 whole = x0, walked = x0;
        pc::check_stable = true;
        intpancaker(s.el, whole, dkd2_test::state(true, 0));
        node_walk_test::one_fibre_nodes nodes(4);
        node_walk_test::lent_magnet m(nodes, s.p, 56);
        m.lend(m.e.pa, s.el);
        nodes.track(walked, dkd2_test::state(true, 0));
        EXPECT_TRUE(pc::check_stable);
        EXPECT_EQ(walked, whole) << dir << " " << method << " " << hc;
        EXPECT_GT(std::abs(walked[1] - x0[1]), 5e-3);
      }
    }
  }
}

TEST(PancakeNodes, PolymorphicNodeTrackerEitherWayIsTheWholeElement) {
  const v6 x0 = {1e-3, 2e-2, -1e-3, -1e-2, 0.01, 0.1};
  for (const int dir : {1, -1}) {
    stack<double> s(1, 4, 4, uniform);
    place(s, 0.05);
    stack<real_8> g(1, 4, 4, uniform);
    copypancake_el_elp(s.el, g.el);
    g.dir = dir;
    vec6<real_8> whole, walked;
    for (std::size_t i = 0; i < 6; ++i) {
      dkd2_test::ready(whole[i], x0[i]);
      dkd2_test::ready(walked[i], x0[i]);
    }
    pc::check_stable = true;
    intpancakep(g.el, whole, dkd2_test::state(true, 0));
    node_walk_test::one_fibre_nodes nodes(4);
    node_walk_test::lent_magnetp m(nodes, g.p, 56);
    m.lend(m.e.pa, g.el);
    nodes.track(walked, dkd2_test::state(true, 0));
    EXPECT_TRUE(pc::check_stable);
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(walked[i].r, whole[i].r) << dir << " " << i;
    EXPECT_GT(std::abs(walked[1].r - x0[1]), 5e-3);
    for (auto* v : {&whole, &walked})
      for (auto& c : *v) dkd2_test::release(c);
  }
}

TEST(PancakeNodes, RecordingPassStoresTheFaceAdjustedInput) {
  const v6 x0 = {1e-3, 2e-2, -1e-3, -1e-2, 0.01, 0.1};
  for (const int dir : {1, -1}) {
    stack<double> s(1, 3, 4, uniform);
    place(s, 0.05);
    s.dir = dir;
    const int in = dir == 1 ? 1 : 2;
    v6 faced = x0;
    adjust_pancaker(s.el, faced, dkd2_test::state(false, 1), in);
    v6 out = faced;
    adjust_pancaker(s.el, out, dkd2_test::state(false, 1), 3 - in);
    dkd2_test::node_record rec(3);
    v6 x = x0;
    intpancaker(s.el, x, dkd2_test::state(false, 1), &rec.mid);
    EXPECT_EQ(rec.mid.x(0), x0);
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(rec.mid.x(i), faced) << dir << i;
    EXPECT_NE(faced, x0);
    EXPECT_EQ(x, out) << dir;
    EXPECT_EQ(*rec.mid.pos, 3);
  }
}

TEST(PancakeNodes, UnsupportedMethodRecordsTheEntranceOnly) {
  stack<double> s(1, 3, 2, uniform);
  place(s, 0.05);
  dkd2_test::node_record rec(3);
  const v6 x0 = {1e-3, 2e-2, -1e-3, -1e-2, 0.01, 0.1};
  v6 x = x0;
  testing::internal::CaptureStdout();
  intpancaker(s.el, x, dkd2_test::state(false, 1), &rec.mid);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " THE METHOD     2  IS NOT SUPPORTED\n");
  EXPECT_EQ(x, x0);
  EXPECT_EQ(rec.mid.x(0), x0);
  EXPECT_EQ(rec.mid.x(1), v6{});
  EXPECT_EQ(*rec.mid.pos, 0);
  // a body node of that method leaves the particle too
  testing::internal::CaptureStdout();
  inter_pancake(s.el, x, dkd2_test::state(false, 1), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " THE METHOD     2  IS NOT SUPPORTED\n");
  EXPECT_EQ(x, x0);
}

}  // namespace
