#include <gtest/gtest.h>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/layouts/s_def_element.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;

using KnobReset = poly_test::PolyReal;

TEST_F(KnobReset, KnobsBecomeRealsSeriesStay) {
  vok::elementp ep;
  de::zero_elp(ep, 2);
  ep.kind = 34;
  ep.knob = true;
  ep.volt.emplace();
  ep.volt.emplace(knob(2.5, 1, 1.0));
  ep.freq.emplace(series(1.0, 0.5, 1));
  ep.bn(2) = knob(0.4, 2, 3.0);
  ep.l = knob(1.5, 3, 1.0);
  de::reset31(ep);
  EXPECT_FALSE(ep.knob);
  EXPECT_EQ(ep.volt->kind, 1);
  EXPECT_EQ(ep.volt->r, 2.5);
  EXPECT_EQ(ep.bn(2).kind, 1);
  EXPECT_EQ(ep.bn(2).r, 0.4);
  EXPECT_EQ(ep.bn(2).i, 0);
  EXPECT_EQ(ep.bn(2).s, 1.0);
  EXPECT_EQ(ep.l.r, 1.5);
  EXPECT_EQ(ep.freq->kind, 2);
  pt::k_opt(*ep.freq);
  de::zero_elp(ep, -1);
}

TEST(ElementApertures, PutOverwritesRemoveReleases) {
  vok::element el;
  de::zero_el(el, 0);
  de::remove_aperture_el(el);  // none: nothing happens
  EXPECT_EQ(el.p->aperture, nullptr);
  de::put_aperture_el(el, 1, {0.02, 0.03}, 0.1, 0.2, 0.001, -0.002);
  ASSERT_NE(el.p->aperture, nullptr);
  const vok::madx_aperture* first = el.p->aperture.get();
  de::put_aperture_el(el, 2, {0.04, 0.05}, 0.3, 0.4, 0.0, 0.01);
  EXPECT_EQ(el.p->aperture.get(), first);
  EXPECT_EQ(*first->kind, 2);
  EXPECT_EQ(first->r(1), 0.04);
  EXPECT_EQ(first->r(2), 0.05);
  EXPECT_EQ(*first->x, 0.3);
  EXPECT_EQ(*first->y, 0.4);
  EXPECT_EQ(*first->dx, 0.0);
  EXPECT_EQ(*first->dy, 0.01);
  de::remove_aperture_el(el);
  EXPECT_EQ(el.p->aperture, nullptr);
  vok::elementp ep;
  de::zero_elp(ep, 0);
  de::put_aperture_elp(ep, 5, {1, 2}, 3, 4, 5, 6);
  EXPECT_EQ(*ep.p->aperture->kind, 5);
  de::remove_aperture_elp(ep);
  EXPECT_EQ(ep.p->aperture, nullptr);
  de::zero_el(el, -1);
  de::zero_elp(ep, -1);
}

}  // namespace
