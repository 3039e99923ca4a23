// Per-position aperture lists made and freed for both charts of a fibre.

#include <gtest/gtest.h>

#include <memory>

#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status_chart.hpp"

namespace {

namespace ss = vok::s_status;

TEST(FamilyApertures, BothChartsGetNstPlusOneCopiesAndLoseThem) {
  vok::element e;
  vok::elementp ep;
  ss::alloc_p(e.p);
  ss::alloc_p(ep.p);
  e.p->nst = 3;
  ep.p->nst = 3;
  vok::fibre f;
  f.mag = &e;
  f.magp = &ep;
  std::unique_ptr<vok::madx_aperture> tmpl;
  ss::alloc_a(tmpl);
  tmpl->kind = 2;
  tmpl->x = 0.02;
  for (int pass = 0; pass < 2; ++pass) {  // the second remakes over the first
    vok::s_family::alloc_s_aperture(f, tmpl.get());
    for (vok::magnet_chart* p : {e.p.get(), ep.p.get()}) {
      ASSERT_TRUE(p->s_apertures.allocated);
      EXPECT_EQ(p->s_apertures.lbound(), 1);
      EXPECT_EQ(p->s_apertures.ubound(), 4);
      for (int i = 1; i <= 4; ++i) {
        EXPECT_EQ(p->s_apertures(i).aperture->kind, 2);
        EXPECT_EQ(p->s_apertures(i).aperture->x, 0.02);
      }
    }
  }
  vok::s_family::kill_s_aperture(f);
  EXPECT_FALSE(e.p->s_apertures.allocated);
  EXPECT_FALSE(ep.p->s_apertures.allocated);
  vok::s_family::kill_s_aperture(f);  // nothing left to free
  ss::dealloc_p(e.p);
  ss::dealloc_p(ep.p);
}

}  // namespace
