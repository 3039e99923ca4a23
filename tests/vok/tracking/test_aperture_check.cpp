// Loss tests against aperture shapes: a table of points inside, on and
// outside each shape, NaN coordinates, the switches, the per-position lists
// in both directions, the real_8 form on constant parts and the stop of the
// reserved shape.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/tracking/s_status_aperture.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

namespace pc = vok::precision_constants;
namespace ss = vok::s_status;
using v6 = std::array<double, 6>;

class ApertureCheck : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    saved_ = {pc::stable_da, pc::aperture_flag, pc::check_madx_aperture};
    saved_xlost_ = pc::xlost;
    pc::stable_da = pc::aperture_flag = pc::check_madx_aperture = true;
  }
  void TearDown() override {
    pc::stable_da = saved_[0];
    pc::aperture_flag = saved_[1];
    pc::check_madx_aperture = saved_[2];
    pc::xlost = saved_xlost_;
    LossFlag::TearDown();
  }

private:
  std::array<bool, 3> saved_{};
  v6 saved_xlost_{};
};

vok::madx_aperture shape(int kind, double r1, double r2, double x, double y, double dx = 0.001, double dy = -0.002) {
  std::unique_ptr<vok::madx_aperture> a;
  ss::alloc_a(a);
  a->kind = kind;
  a->r(1) = r1;
  a->r(2) = r2;
  a->x = x;
  a->y = y;
  a->dx = dx;
  a->dy = dy;
  return *a;
}

bool loses(const vok::madx_aperture& a, double X, double Y) {
  pc::check_stable = pc::stable_da = true;
  const v6 v = {X + a.dx.value_or(0), 0.1, Y + a.dy.value_or(0), 0.2, 0.3, 0.4};
  ss::check_aperture_r(a, v);
  if (!pc::check_stable) {
    EXPECT_FALSE(pc::stable_da);
    for (int i = 0; i < 6; ++i) EXPECT_TRUE(pc::xlost[i] == v[i] || (std::isnan(v[i]) && std::isnan(pc::xlost[i])));
  }
  return !pc::check_stable;
}

TEST_F(ApertureCheck, ShapeTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct row {
    int kind;
    double r1, r2, x, y, X, Y;
    bool lost;
  };
  // Offsets relative to the centre (dx, dy); boundaries are kept.
  const row rows[] = {
      {1, 0.04, 0.02, 0, 0, 0.039, 0, false}, {1, 0.04, 0.02, 0, 0, 0.04, 0, false},
      {1, 0.04, 0.02, 0, 0, 0.0, 0.021, true}, {1, 0.04, 0.02, 0, 0, 0.03, 0.015, true},
      {2, 0, 0, 0.03, 0.01, 0.03, -0.01, false}, {2, 0, 0, 0.03, 0.01, -0.031, 0, true},
      {2, 0, 0, 0.03, 0.01, 0, 0.011, true},
      {3, 0.04, 0.02, 0.03, 0.05, 0.03, 0, false}, {3, 0.04, 0.02, 0.03, 0.05, 0.031, 0, true},
      {3, 0.04, 0.02, 0.03, 0.05, 0.0, 0.021, true}, {3, 0.04, 0.02, 0.03, 0.05, 0.03, 0.015, true},
      {4, 0.04, 0.02, 0, 0, 0.02, 0, false}, {4, 0.04, 0.02, 0, 0, 0.021, 0, true},
      {4, 0.04, 0.02, 0, 0, 0, 0.021, true}, {4, 0.03, 0.03, 0, 0, 0.0, 0.03, false},
      {5, 0.01, 0, 0.02, 0.005, 0.03, 0, false}, {5, 0.01, 0, 0.02, 0.005, 0.0301, 0, true},
      {5, 0.01, 0, 0.02, 0.005, 0, 0.0151, true}, {5, 0.01, 0, 0.02, 0.005, 0.029, 0.014, true},
      {5, 0.01, 0, 0.02, 0.005, 0.025, 0.008, false}, {5, 0.01, 0, 0, 0, 0.006, 0.008, false},
      {5, 0.01, 0, 0, 0, 0.0061, 0.008, true},
      // Not a number: only the other coordinate's own bound can lose it.
      {1, 0.04, 0.02, 0, 0, nan, 1.0, false}, {4, 0.04, 0.02, 0, 0, 1.0, nan, false},
      {2, 0, 0, 0.03, 0.01, nan, 0.011, true}, {2, 0, 0, 0.03, 0.01, nan, 0.0, false},
      {5, 0.01, 0, 0.02, 0.005, nan, 0.0151, true},
      // No shape, or codes outside the table.
      {0, 0.04, 0.02, 0.03, 0.01, 1, 1, false}, {-1, 0.04, 0.02, 0.03, 0.01, 1, 1, false},
      {7, 0.04, 0.02, 0.03, 0.01, 1, 1, false}};
  for (const row& r : rows) {
    EXPECT_EQ(loses(shape(r.kind, r.r1, r.r2, r.x, r.y), r.X, r.Y), r.lost)
        << "kind " << r.kind << " at " << r.X << ", " << r.Y;
  }
}

TEST_F(ApertureCheck, LossTextNamesTheShape) {
  const char* names[] = {"", "kind=1 elliptic aperture.", "kind=2 rectangular aperture.",
                         "kind=3 rect-ellipse aperture.", "kind=4 marguerite Aperture.",
                         "kind=5 racetrack Aperture."};
  for (int kind = 1; kind <= 5; ++kind) {
    ASSERT_TRUE(loses(shape(kind, 0.01, 0.01, 0.01, 0.01), 1.0, 1.0));
    EXPECT_EQ(pc::messagelost.rfind("Se_status CHECK_APERTURE_R : Lost in real ", 1), 1u) << pc::messagelost;
    EXPECT_NE(pc::messagelost.find(names[kind]), std::string::npos) << pc::messagelost;
  }
}

TEST_F(ApertureCheck, SwitchesOffTestNothing) {
  for (bool* sw : {&pc::aperture_flag, &pc::check_madx_aperture}) {
    *sw = false;
    for (int kind = 1; kind <= 6; ++kind) EXPECT_FALSE(loses(shape(kind, 0.01, 0.01, 0.01, 0.01), 1.0, 1.0));
    *sw = true;
  }
}

TEST_F(ApertureCheck, ReservedShapeStops) {
  const vok::madx_aperture a = shape(6, 0.01, 0.01, 0.01, 0.01);
  EXPECT_EXIT(
      {
        dup2(2, 1);
        ss::check_aperture_r(a, v6{});
      },
      [](int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }, "kind +6.*STOP 222");
}

TEST_F(ApertureCheck, PerPositionListsFollowTheDirection) {
  // Entry i lets through only |x| <= i mm; the particle at 2.5 mm is lost at
  // entries 1 and 2 only.
  std::unique_ptr<vok::magnet_chart> p;
  ss::alloc_p(p);
  p->nst = 3;
  int dir = 1;
  p->dir = &dir;
  ss::alloc_s_aperture(p->s_apertures, 4);
  for (int i = 1; i <= 4; ++i) *p->s_apertures(i).aperture = shape(2, 0, 0, 1e-3 * i, 1, 0, 0);
  const v6 v = {2.5e-3, 0, 0, 0, 0, 0};
  auto entry = [&](int d, int pos) {
    dir = d;
    pc::check_stable = true;
    ss::check_s_aperture_r(*p, pos, v);
    return !pc::check_stable;
  };
  auto out = [&](int d, int pos) {
    dir = d;
    pc::check_stable = true;
    ss::check_s_aperture_out_r(*p, pos, v);
    return !pc::check_stable;
  };
  EXPECT_TRUE(entry(1, 1));
  EXPECT_TRUE(entry(1, 2));
  EXPECT_FALSE(entry(1, 3));
  EXPECT_FALSE(entry(-1, 1));  // entry 4
  EXPECT_FALSE(entry(-1, 2));  // entry 3
  EXPECT_TRUE(entry(-1, 3));   // entry 2
  EXPECT_TRUE(entry(0, 3));    // any other dir reads backwards
  EXPECT_FALSE(out(1, 3));     // entry 4
  EXPECT_TRUE(out(-1, 3));     // entry 1
  EXPECT_FALSE(out(-1, 2));    // not the last step
  EXPECT_FALSE(out(0, 3));     // neither direction
  ss::kill_s_aperture(p->s_apertures);
  ss::dealloc_p(p);
}

class ApertureCheckPoly : public poly_test::PolyReal {};

TEST_F(ApertureCheckPoly, ConstantPartsAreTested) {
  const bool stable = pc::check_stable;
  const auto xlost = pc::xlost;
  const vok::madx_aperture a = shape(1, 0.01, 0.01, 0, 0, 0, 0);
  std::array<vok::polymorphic_taylor::real_8, 6> v;
  const v6 c = {0.02, 0.1, 0.0, 0.2, 0.3, 0.4};
  for (int i = 0; i < 6; ++i) v[i] = series(c[i], 1.0, i + 1);
  pc::check_stable = true;
  ss::check_aperture_p(a, v);
  EXPECT_FALSE(pc::check_stable);
  EXPECT_EQ(pc::xlost, c);
  for (auto& x : v) vok::polymorphic_taylor::k_opt(x);
  pc::check_stable = stable;
  pc::stable_da = true;
  pc::xlost = xlost;
}

}  // namespace
