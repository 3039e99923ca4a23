#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/vok/layouts/family_fixture.hpp"
#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/vok_multiparticle.hpp"

namespace {

namespace vm = vok::vok_multiparticle;
namespace de = vok::s_def_element;
namespace sk = vok::s_def_kind;

constexpr double c_light = 299792458.0;

// Rows at times t1, t1 + 1, t1 + 2 s with an(1) = k (1, 2, 4), bn(1) = 10 k,
// an(2) = -k, time shifts 0, 0.5, 1.5; the table repeats up to t1 + 5 spans.
vok::kind_ptr<vok::ramping> three_rows(double t1, double k, double scale) {
  auto r = sk::new_ramping();
  sk::alloc_ramping(*r, t1 + 10, 3, 2, "ramp.dat");
  const std::array<double, 3> an{1, 2, 4}, tc{0, 0.5, 1.5};
  for (int i = 1; i <= 3; ++i) {
    vok::table& row = r->rows[static_cast<std::size_t>(i)];
    row.time = t1 + (i - 1);
    row.an(1) = k * an[static_cast<std::size_t>(i - 1)];
    row.bn(1) = 10 * row.an(1);
    row.an(2) = -row.an(1);
    row.tc = tc[static_cast<std::size_t>(i - 1)];
  }
  r->r = scale;
  return r;
}

// A quadrupole-like magnet of two orders with one node, both forms ramped.
struct ramped {
  family_test::owned_fibre o;
  explicit ramped(double t1 = 0) {
    de::zero_anbn_r(o.mag, 2);
    de::zero_anbn_p(o.magp, 2);
    o.mag.kind = o.magp.kind = 32;
    o.mag.ramp = three_rows(t1, 1, 2);
    o.magp.ramp = three_rows(t1, 3, 1);
    o.add_nodes(1, false);
  }
  vok::integration_node& node() { return *o.f.first_node; }
};

struct hand {
  double t;       // seconds
  double an1;     // row 0 an(1) of the element's table (scale 2)
  double tc;      // row 0 time shift
};

// t1 = 1 s, span 2 s, t_max 11 s; expectations from the rows by hand.
const hand hands[] = {
    {1.0, 2, 0},            // at the first row
    {1.5, 3, 0.25},         // half way to row 2
    {2.0, 4, 0.5},          // at row 2
    {2.25, 5, 0.75},        // a quarter of the way to row 3
    {3.0, 2, 0},            // one span on: row 1 again
    {3.5, 3, 0.25},         // wrapped: half way to row 2
    {4.5, 6, 1.0},          // wrapped: half way from row 2 to row 3
    {0.5, 2, 0},            // before the table: row 1
    {-3.0, 2, 0},
    {11.0, 8, 1.5},         // from t_max on: the last row
    {50.0, 8, 1.5},
};

TEST(Ramping, RowZeroInterpolatedAtAndBetweenRows) {
  for (const hand& h : hands) {
    SCOPED_TRACE(h.t);
    ramped m(1.0);
    vm::set_ramp(m.node(), h.t * c_light);
    const vok::table& w = m.o.mag.ramp->rows[0];
    EXPECT_NEAR(w.an(1), h.an1, 1e-12);
    EXPECT_NEAR(w.bn(1), 10 * h.an1, 1e-11);
    EXPECT_NEAR(w.an(2), -h.an1, 1e-12);
    EXPECT_NEAR(w.tc, h.tc, 1e-12);  // never scaled
    // the polymorphic table: its own rows (three times) and scale 1
    const vok::table& wp = m.o.magp.ramp->rows[0];
    EXPECT_NEAR(wp.an(1), 1.5 * h.an1, 1e-12);
    EXPECT_NEAR(wp.tc, h.tc, 1e-12);
    // the magnet itself is untouched by set_ramp
    EXPECT_EQ(m.o.mag.an(1), 0.0);
  }
}

TEST(Ramping, JustBelowOneSpanInterpolatesTheLastTwoRows) {
  ramped m(1.0);
  vm::set_ramp(m.node(), (3.0 - 1e-9) * c_light);
  EXPECT_NEAR(m.o.mag.ramp->rows[0].an(1), 8.0, 1e-6);
  EXPECT_LT(m.o.mag.ramp->rows[0].an(1), 8.0);
  EXPECT_GT(m.o.mag.ramp->rows[0].an(1), 7.9);
}

TEST(Ramping, RealAndPolymorphicFormsLoadTheSameRow) {
  for (const hand& h : hands) {
    SCOPED_TRACE(h.t);
    ramped r(1.0), p(1.0);
    vm::do_ramping_r(r.node(), h.t * c_light);
    vm::do_ramping_p(p.node(), h.t * c_light);
    EXPECT_NEAR(r.o.mag.an(1), h.an1, 1e-12);
    EXPECT_NEAR(r.o.mag.bn(1), 10 * h.an1, 1e-11);
    EXPECT_NEAR(r.o.magp.an(1).r, 1.5 * h.an1, 1e-12);
    for (int i = 1; i <= 2; ++i) {
      EXPECT_EQ(r.o.mag.an(i), p.o.mag.an(i));
      EXPECT_EQ(r.o.mag.bn(i), p.o.mag.bn(i));
      EXPECT_EQ(r.o.magp.an(i).r, p.o.magp.an(i).r);
      EXPECT_EQ(r.o.magp.bn(i).r, p.o.magp.bn(i).r);
    }
    // the exit time patch follows the row's shift
    EXPECT_EQ(*r.o.pa.time, h.tc != 0 ? 2 : 0);
    EXPECT_EQ(*p.o.pa.time, *r.o.pa.time);
    EXPECT_NEAR(*r.o.pa.b_t, h.tc, 1e-12);
  }
}

TEST(Ramping, OneRowTableHoldsItsRowAtAllTimes) {
  for (double t : {-1.0, 0.0, 0.5, 1.0, 7.0}) {
    SCOPED_TRACE(t);
    family_test::owned_fibre o;
    de::zero_anbn_r(o.mag, 1);
    de::zero_anbn_p(o.magp, 1);
    o.mag.kind = o.magp.kind = 32;
    for (auto* slot : {&o.mag.ramp, &o.magp.ramp}) {
      *slot = sk::new_ramping();
      sk::alloc_ramping(**slot, 5.0, 1, 1, "one.dat");
      (*slot)->rows[1].time = 0.0;
      (*slot)->rows[1].bn(1) = 0.25;
      (*slot)->r = 2;
    }
    o.add_nodes(1, false);
    vm::do_ramping_r(*o.f.first_node, t * c_light);
    EXPECT_EQ(o.mag.bn(1), 0.5);
    EXPECT_EQ(o.magp.bn(1).r, 0.5);
  }
}

TEST(Ramping, UnrampedMagnetIsLeftAlone) {
  family_test::owned_fibre o;
  de::zero_anbn_r(o.mag, 1);
  de::zero_anbn_p(o.magp, 1);
  o.mag.kind = o.magp.kind = 32;
  o.mag.bn(1) = 0.3;
  o.add_nodes(1, false);
  vm::do_ramping_r(*o.f.first_node, c_light);
  vm::do_ramping_p(*o.f.first_node, c_light);
  vm::set_ramp(*o.f.first_node, c_light);
  EXPECT_EQ(o.mag.bn(1), 0.3);
}

TEST(Ramping, SetAllRampUsesTheSynchronousTime) {
  family_test::line three(3);
  for (auto& f : three.fibres) {
    de::zero_anbn_r(f->mag, 2);
    de::zero_anbn_p(f->magp, 2);
    f->mag.kind = f->magp.kind = 32;
    f->mag.bn(1) = 0.7;
    f->add_nodes(2, false);
  }
  for (int i : {1, 3}) {
    three.own(i).mag.ramp = three_rows(0.0, i, 2);
    three.own(i).magp.ramp = three_rows(0.0, i, 2);
  }
  vm::x_orbit_sync[5] = 1.25 * c_light;
  vm::set_all_ramp(three.L);
  vm::x_orbit_sync = {};
  // 1.25 s: a quarter from row 2 (2 k) to row 3 (4 k), scale 2
  EXPECT_NEAR(three.own(1).mag.bn(1), 50.0, 1e-11);
  EXPECT_NEAR(three.own(3).mag.bn(1), 150.0, 1e-10);
  EXPECT_NEAR(three.own(3).magp.bn(1).r, 150.0, 1e-10);
  EXPECT_EQ(three.own(2).mag.bn(1), 0.7);
  EXPECT_EQ(*three.own(3).pa.time, 2);
  EXPECT_NEAR(*three.own(3).pa.b_t, 0.75, 1e-12);
  EXPECT_EQ(*three.own(2).pa.time, 0);
}

}  // namespace
