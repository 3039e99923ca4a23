#include <gtest/gtest.h>

#include <string>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/layouts/s_def_element.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;

// The kind bodies live with the integrators; a stand-in object counts how
// often the release installed with it runs.
int releases = 0;
template <class K>
void counted_release(K* k) {
  ++releases;
  delete reinterpret_cast<int*>(k);
}
template <class K>
vok::kind_ptr<K> counting_kind() {
  return vok::kind_ptr<K>(reinterpret_cast<K*>(new int(0)), &counted_release<K>);
}

template <class E>
bool any_kind(const E& e) {
  return e.d0 || e.k2 || e.k3 || e.c4 || e.s5 || e.t6 || e.t7 || e.s8 || e.s9 || e.mr10 || e.mon14 || e.sep15 ||
         e.k16 || e.enge17 || e.rcol18 || e.ecol19 || e.cav21 || e.he22 || e.sdr || e.wi || e.pa || e.tov ||
         e.ramp || e.forward.allocated || e.backward.allocated;
}

TEST(Element, FreshMagnetHoldsTheDefaults) {
  vok::element el;
  de::zero_el(el, 0);
  ASSERT_NE(el.p, nullptr);
  EXPECT_EQ(el.kind, 0);
  EXPECT_TRUE(el.recut);
  EXPECT_FALSE(el.even);
  EXPECT_FALSE(el.mis);
  EXPECT_FALSE(el.electric);
  EXPECT_EQ(el.slow_ac, 0);
  EXPECT_EQ(el.taper_energy, 0.0);
  EXPECT_EQ(el.name, "");
  EXPECT_EQ(el.vorname, "");
  EXPECT_EQ(el.filef, "");
  EXPECT_EQ(el.l, 0.0);
  ASSERT_EQ(el.fint.size(), 2);
  EXPECT_EQ(el.fint(1), 0.5);
  EXPECT_EQ(el.fint(2), 0.5);
  ASSERT_EQ(el.hgap.size(), 2);
  EXPECT_EQ(el.hgap(1), 0.0);
  EXPECT_EQ(el.hgap(2), 0.0);
  EXPECT_FALSE(el.an.allocated);
  EXPECT_FALSE(el.bn.allocated);
  EXPECT_EQ(el.p->nmul, 0);
  EXPECT_FALSE(el.volt || el.freq || el.phas || el.delta_e || el.lag || el.thin || el.b_sol || el.ac_amp);
  EXPECT_FALSE(el.an_ac.allocated);
  EXPECT_FALSE(any_kind(el));
  EXPECT_FALSE(el.usef || el.useb || el.skipvokf || el.skipvokb || el.do1f || el.do1b);
}

TEST(Element, CodesSizeTheMultipolesOrRelease) {
  struct row {
    int code;
    bool made;
    int nmul;
  };
  for (const row& r : {row{0, true, 0}, row{3, true, 3}, row{-2, false, 0}}) {
    SCOPED_TRACE(r.code);
    vok::element el;
    de::zero_el(el, r.code);
    EXPECT_EQ(el.p != nullptr, r.made);
    if (!r.made) continue;
    EXPECT_EQ(el.p->nmul, r.nmul);
    EXPECT_EQ(el.an.allocated, r.nmul > 0);
    ASSERT_EQ(el.an.size(), r.nmul);
    ASSERT_EQ(el.bn.size(), r.nmul);
    for (int k = 1; k <= r.nmul; ++k) {
      EXPECT_EQ(el.an(k), 0.0);
      EXPECT_EQ(el.bn(k), 0.0);
    }
  }
}

TEST(Element, ReleaseLeavesNothingButTheFibre) {
  vok::fibre f;
  int dir = 1;
  f.dir = &dir;
  vok::element el;
  de::zero_el(el, 2);
  el.parent_fibre = &f;
  el.doko = {&f, &f};
  el.volt = 1e6;
  el.thin = true;
  el.name = "QF";
  vok::s_frame::alloc_af(el.siamese_frame);
  vok::s_frame::alloc_af(el.girder_frame, true);
  vok::s_status::alloc_s_aperture(el.p->s_apertures, 3);
  de::zero_el(el, -1);
  EXPECT_EQ(el.p, nullptr);
  EXPECT_EQ(el.parent_fibre, nullptr);
  EXPECT_TRUE(el.doko.empty());
  EXPECT_FALSE(el.an.allocated || el.fint.allocated || el.hgap.allocated);
  EXPECT_FALSE(el.volt || el.thin);
  EXPECT_EQ(el.siamese_frame, nullptr);
  EXPECT_EQ(el.girder_frame, nullptr);
  EXPECT_EQ(el.name, "");
  EXPECT_EQ(f.dir, &dir);  // the fibre is intact
  de::zero_el(el, -1);     // nothing left: no double release
  EXPECT_EQ(el.p, nullptr);
}

TEST(Element, KindObjectsAreReleasedOnceWhateverTheKind) {
  releases = 0;
  {
    vok::element el;
    de::zero_el(el, 1);
    el.k2 = counting_kind<vok::DKD2>();
    el.pa = counting_kind<vok::pancake>();  // kinds 47, 56-58 too
    el.enge17 = counting_kind<vok::ENGE>();
    el.tov = counting_kind<vok::tovin>();
    el.sdr = counting_kind<vok::SUPERDRIFT>();
    de::zero_el(el, -1);
    EXPECT_EQ(releases, 5);
    EXPECT_FALSE(any_kind(el));
    el.mr10 = counting_kind<vok::MORLAN>();
    de::zero_el(el, 0);  // made: what the record held goes first
    EXPECT_EQ(releases, 6);
    el.sep15 = counting_kind<vok::ESEPTUM>();
    de::zero_el(el, 2);  // made again
    EXPECT_EQ(releases, 7);
    el.ramp = counting_kind<vok::ramping>();
    el.wi = counting_kind<vok::nebro>();
  }
  EXPECT_EQ(releases, 9);  // the destructor of the record
  releases = 0;
  vok::elementp ep;
  de::zero_elp(ep, 0);
  ep.k2 = counting_kind<vok::DKD2P>();
  ep.mr10 = counting_kind<vok::MORLANP>();
  de::zero_elp(ep, -1);
  EXPECT_EQ(releases, 2);
}

TEST(Element, TreeMapsGoWithTheMagnet) {
  namespace te = vok::tree_element_module;
  vok::element el;
  vok::elementp ep;
  de::zero_el(el, 0);
  de::zero_elp(ep, 0);
  for (auto* t : {&el.forward, &el.backward, &ep.forward}) {
    t->lb = 1;
    t->v.resize(3);
    t->allocated = true;
    for (auto& tree : t->v) te::alloc_tree(tree, 4, 2);
  }
  de::zero_el(el, -1);
  de::zero_elp(ep, -1);
  EXPECT_FALSE(el.forward.allocated || el.backward.allocated || ep.forward.allocated);
  EXPECT_TRUE(el.forward.v.empty());
}

TEST(Element, MultipoleArraysResized) {
  vok::element el;
  de::zero_el(el, 3);
  el.bn(2) = 0.7;
  de::zero_anbn_r(el, 0);
  EXPECT_EQ(el.p->nmul, 3);
  EXPECT_EQ(el.bn(2), 0.7);
  de::zero_anbn_r(el, 5);
  EXPECT_EQ(el.p->nmul, 5);
  ASSERT_EQ(el.an.size(), 5);
  ASSERT_EQ(el.bn.size(), 5);
  for (int k = 1; k <= 5; ++k) EXPECT_EQ(el.bn(k), 0.0);

  vok::element bare;  // no chart: a message, nothing else
  testing::internal::CaptureStdout();
  de::zero_anbn_r(bare, 2);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("zero_anbn_r"), std::string::npos);
  EXPECT_FALSE(bare.an.allocated);
}

TEST(Element, ElectricFollowsTheSwitch) {
  const bool saved = vok::s_def_kind::solve_electric;
  for (bool on : {true, false}) {
    vok::s_def_kind::solve_electric = on;
    vok::element el;
    vok::elementp ep;
    de::zero_el(el, 0);
    de::zero_elp(ep, 0);
    EXPECT_EQ(el.electric, on);
    EXPECT_EQ(ep.electric, on);
  }
  vok::s_def_kind::solve_electric = saved;
}

TEST(Element, NullForgetsLinksOnly) {
  vok::fibre f;
  vok::element el, other;
  de::zero_el(el, 1);
  el.parent_fibre = &f;
  el.siamese = &other;
  el.girders = &other;
  el.doko = {&f};
  de::null_el(el);
  EXPECT_EQ(el.parent_fibre, nullptr);
  EXPECT_EQ(el.siamese, nullptr);
  EXPECT_EQ(el.girders, nullptr);
  EXPECT_TRUE(el.doko.empty());
  EXPECT_NE(el.p, nullptr);
  EXPECT_EQ(el.an.size(), 1);
  vok::elementp ep;
  de::zero_elp(ep, 1);
  ep.parent_fibre = &f;
  de::null_elp(ep);
  EXPECT_EQ(ep.parent_fibre, nullptr);
  EXPECT_NE(ep.p, nullptr);
}

TEST(ModN, PositionsOnARing) {
  struct row {
    int i, n, k;
  };
  for (const row& r : {row{0, 5, 5}, row{-3, 5, 2}, row{-5, 5, 5}, row{7, 5, 2}, row{5, 5, 5}, row{-1, 5, 4},
                       row{6, 5, 1}, row{-12, 5, 3}, row{1, 1, 1}}) {
    EXPECT_EQ(de::mod_n(r.i, r.n), r.k) << r.i << " " << r.n;
  }
}

using ElementP = poly_test::PolyReal;

TEST_F(ElementP, FreshMagnetHoldsPlainReals) {
  vok::elementp ep;
  de::zero_elp(ep, 2);
  EXPECT_FALSE(ep.knob);
  EXPECT_EQ(ep.l.kind, 1);
  EXPECT_EQ(ep.l.r, 0.0);
  ASSERT_EQ(ep.an.size(), 2);
  ASSERT_EQ(ep.bn.size(), 2);
  for (int k = 1; k <= 2; ++k) {
    EXPECT_EQ(ep.an(k).kind, 1);
    EXPECT_EQ(ep.bn(k).r, 0.0);
  }
  EXPECT_EQ(ep.p->nmul, 2);
  EXPECT_EQ(ep.fint(1).r, 0.5);
  EXPECT_EQ(ep.fint(2).r, 0.5);
  EXPECT_EQ(ep.hgap(2).r, 0.0);
  EXPECT_EQ(ep.h1.kind, 1);
  EXPECT_FALSE(any_kind(ep));
  de::zero_elp(ep, -1);
}

TEST_F(ElementP, ReleaseGivesEverySeriesBack) {
  const int before = poly_test::live_vectors() - scratch_nodes();
  vok::elementp ep;
  de::zero_elp(ep, 3);
  // the plain reals hold no vector: the made values take their places
  ep.l = series(1.5, 1.0, 1);
  ep.bn(1) = knob(0.2, 1, 1.0);
  ep.volt = series(0.0, 2.0, 2);
  ep.knob = true;
  ASSERT_EQ(ep.l.kind, 2);
  ASSERT_EQ(ep.bn(1).kind, 3);
  de::zero_anbn_p(ep, 4);  // the old entries go back too
  ep.bn(2) = series(0.5, 1.0, 3);
  de::zero_elp(ep, 0);  // made again: released first
  ep.h2 = series(0.1, 1.0, 2);
  de::zero_elp(ep, -1);
  EXPECT_EQ(poly_test::live_vectors() - scratch_nodes(), before);
  EXPECT_EQ(ep.p, nullptr);
  EXPECT_FALSE(ep.volt.has_value());
  EXPECT_FALSE(ep.knob);
}

}  // namespace
