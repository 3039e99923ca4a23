#include <gtest/gtest.h>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;

using Copies = poly_test::PolyReal;

// A marker (no kind object) with every common parameter away from its default.
void fill_marker(vok::element& a, int nmul) {
  de::zero_el(a, nmul);
  a.kind = 30;
  a.name = "QF1";
  a.vorname = "ARC";
  a.l = 0.75;
  a.fint(2) = 0.25;
  a.hgap(1) = 0.01;
  a.h2 = -0.5;
  a.slow_ac = 2;
  a.mis = true;
  a.usef = a.skipvokb = true;
  a.ac_amp = 0.3;
  a.ac_phase = 1.5;
  a.p->p0c = 3;
  a.p->method = 6;
  for (int i = 1; i <= nmul; ++i) {
    a.bn(i) = 0.1 * i;
    a.an(i) = -0.01 * i;
  }
  for (auto* m : {&a.an_ac, &a.bn_ac, &a.an_rest, &a.bn_rest}) {
    m->allocated = true;
    m->v.assign(static_cast<std::size_t>(nmul), 0.0);
  }
  a.bn_ac(nmul) = 0.05;
}

void expect_same(const vok::element& a, const vok::element& b) {
  EXPECT_EQ(b.kind, a.kind);
  EXPECT_EQ(b.vorname, a.vorname);
  EXPECT_EQ(b.l, a.l);
  EXPECT_EQ(b.fint(2), a.fint(2));
  EXPECT_EQ(b.hgap(1), a.hgap(1));
  EXPECT_EQ(b.h2, a.h2);
  EXPECT_EQ(b.slow_ac, a.slow_ac);
  EXPECT_EQ(b.mis, a.mis);
  EXPECT_EQ(b.usef, a.usef);
  EXPECT_EQ(b.skipvokb, a.skipvokb);
  ASSERT_TRUE(b.ac_amp && b.ac_phase);
  EXPECT_EQ(*b.ac_amp, *a.ac_amp);
  EXPECT_EQ(*b.ac_phase, *a.ac_phase);
  EXPECT_FALSE(b.ac_offset);
  EXPECT_EQ(b.p->nmul, a.p->nmul);
  EXPECT_EQ(b.p->p0c, a.p->p0c);
  EXPECT_EQ(b.p->method, a.p->method);
  ASSERT_EQ(b.bn.size(), a.p->nmul);
  for (int i = 1; i <= a.p->nmul; ++i) {
    EXPECT_EQ(b.bn(i), a.bn(i));
    EXPECT_EQ(b.an(i), a.an(i));
    EXPECT_EQ(b.bn_ac(i), a.bn_ac(i));
  }
}

TEST_F(Copies, RealToPolymorphicAndBack) {
  vok::element a, b;
  vok::elementp p;
  fill_marker(a, 3);
  de::zero_el(b, 0);
  de::zero_elp(p, 0);
  de::cop_el_elp(a, p);
  EXPECT_EQ(p.name, "QF1");
  ASSERT_EQ(p.bn.size(), 3);
  EXPECT_EQ(p.bn(3).kind, 1);
  EXPECT_EQ(p.bn(3).r, a.bn(3));
  EXPECT_EQ(p.p->nmul, 3);
  b.name = "KEPT";
  de::cop_elp_el(p, b);
  expect_same(a, b);
  EXPECT_EQ(b.name, "KEPT");
  de::cop_el_el(a, b);
  EXPECT_EQ(b.name, "QF1");
  de::zero_el(a, -1);
  de::zero_el(b, -1);
  de::zero_elp(p, -1);
}

TEST_F(Copies, TargetArraysFollowTheSourceLength) {
  vok::element a, b;
  fill_marker(a, 3);
  de::zero_el(b, 5);
  b.bn(5) = 9;
  de::copy_el_el(b, a);
  EXPECT_EQ(b.bn.size(), 3);
  EXPECT_EQ(b.an.size(), 3);
  EXPECT_EQ(b.p->nmul, 3);
  fill_marker(a, 5);  // re-made with five orders
  de::copy_el_el(b, a);
  EXPECT_EQ(b.bn.size(), 5);
  EXPECT_EQ(b.bn(5), 0.5);
  de::zero_el(a, -1);
  de::zero_el(b, -1);
}

TEST_F(Copies, KnobsBecomePlainRealsAndTheFlagStays) {
  vok::element a;
  vok::elementp p;
  fill_marker(a, 2);
  de::zero_elp(p, 2);
  p.knob = true;
  pt::k_opt(p.bn(2));
  p.bn(2) = knob(0.7, 1, 1.0);
  de::cop_el_elp(a, p);
  EXPECT_EQ(p.bn(2).kind, 1);
  EXPECT_EQ(p.bn(2).r, a.bn(2));
  EXPECT_TRUE(p.knob);
  // a series source gives its constant part back
  vok::element back;
  de::zero_el(back, 0);
  pt::k_opt(p.l);
  p.l = series(1.25, 2.0, 1);
  de::cop_elp_el(p, back);
  EXPECT_EQ(back.l, 1.25);
  de::zero_el(a, -1);
  de::zero_el(back, -1);
  de::zero_elp(p, -1);
}

TEST_F(Copies, TreeMapsAreCopiedWhenTheSourceHasThem) {
  vok::element a, b;
  fill_marker(a, 1);
  de::zero_el(b, 0);
  a.forward.allocated = true;
  a.forward.v.resize(3);
  for (auto& t : a.forward.v) vok::tree_element_module::alloc_tree(t, 2, 1);
  a.forward.v[1].coef(2) = 4.5;
  de::copy_el_el(b, a);
  ASSERT_EQ(b.forward.size(), 3);
  EXPECT_EQ(b.forward.v[1].coef(2), 4.5);
  EXPECT_FALSE(b.backward.allocated);
  de::zero_el(a, -1);
  de::zero_el(b, -1);
}

TEST_F(Copies, RampTableGoesWithTheMagnet) {
  vok::element a, b;
  vok::elementp ap;
  fill_marker(a, 2);
  de::zero_el(b, 0);
  de::zero_elp(ap, 0);
  a.ramp = vok::s_def_kind::new_ramping();
  vok::s_def_kind::alloc_ramping(*a.ramp, 4.5, 2, 3, "r.dat");
  a.ramp->rows[2].bn(3) = 0.7;
  a.ramp->r = 2;
  de::copy_el_el(b, a);
  de::copy_el_elp(ap, a);
  for (const vok::ramping* r : {b.ramp.get(), ap.ramp.get()}) {
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(*r->n, 2);
    EXPECT_EQ(*r->t_max, 4.5);
    EXPECT_EQ(*r->r, 1.0);
    EXPECT_EQ(r->rows[2].bn(3), 0.7);
  }
  de::zero_el(a, -1);
  de::zero_el(b, -1);
  de::zero_elp(ap, -1);
}

}  // namespace
