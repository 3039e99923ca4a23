#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;
namespace nw = vok::nebro_wiggler;

class KindKnobs : public poly_test::PolyReal {
 protected:
  void TearDown() override {
    de::set_element = de::set_tpsafit = false;
    de::np_pol = np_pol_;
    vok::s_status::crad = crad_;
    vok::s_status::cfluc = cfluc_;
    PolyReal::TearDown();
  }

 private:
  int np_pol_ = de::np_pol;
  double crad_ = vok::s_status::crad, cfluc_ = vok::s_status::cfluc;  // find_energy sets them
};

// A real magnet of the kind with its kind object; a wiggler gets two terms
// of amplitudes 0.5 and -0.25.
void make_real(vok::element& a, int kind) {
  de::zero_el(a, 1);
  a.kind = kind;
  a.volt = 0.1;
  a.freq = 2e8;
  a.phas = 0.2;
  a.delta_e = 0.0;
  a.thin = false;
  de::setfamilyr(a);
  if (kind == 55) {
    nw::pointers_wr(*a.wi->w, 2, 0);
    a.wi->w->a(1) = 0.5;
    a.wi->w->a(2) = -0.25;
    a.wi->internal(6) = 0.2;
  }
}

void make_both(vok::element& a, vok::elementp& p, int kind) {
  make_real(a, kind);
  de::zero_elp(p, 0);
  de::cop_el_elp(a, p);
}

void release(vok::element& a, vok::elementp& p) {
  de::zero_el(a, -1);
  de::zero_elp(p, -1);
}

struct own_knob {
  int kind;
  std::function<pt::real_8&(vok::elementp&)> at;
};

TEST_F(KindKnobs, ResetMakesTheKindObjectsKnobsPlainRealsOfTheSameValue) {
  const std::vector<own_knob> cases = {
      {34, [](vok::elementp& p) -> pt::real_8& { return *p.volt; }},
      {34, [](vok::elementp& p) -> pt::real_8& { return p.c4->f(1); }},
      {34, [](vok::elementp& p) -> pt::real_8& { return p.c4->ph(1); }},
      {34, [](vok::elementp& p) -> pt::real_8& { return *p.c4->r; }},
      {34, [](vok::elementp& p) -> pt::real_8& { return *p.c4->a; }},
      {51, [](vok::elementp& p) -> pt::real_8& { return *p.freq; }},
      {51, [](vok::elementp& p) -> pt::real_8& { return *p.cav21->psi; }},
      {51, [](vok::elementp& p) -> pt::real_8& { return *p.cav21->dvds; }},
      {55, [](vok::elementp& p) -> pt::real_8& { return p.wi->internal(3); }},
      {55, [](vok::elementp& p) -> pt::real_8& { return p.wi->w->a(2); }},
      {56, [](vok::elementp& p) -> pt::real_8& { return *p.pa->scale; }},
      {58, [](vok::elementp& p) -> pt::real_8& { return *p.tov->scale; }},
  };
  for (std::size_t c = 0; c < cases.size(); ++c) {
    SCOPED_TRACE(c);
    vok::element a;
    vok::elementp p;
    make_both(a, p, cases[c].kind);
    pt::real_8& x = cases[c].at(p);
    pt::k_opt(x);
    x = knob(2.5, 1, 1.0);
    p.knob = true;
    de::reset31(p);
    EXPECT_FALSE(p.knob);
    EXPECT_EQ(x.kind, 1);
    EXPECT_EQ(x.r, 2.5);
    release(a, p);
  }
}

// Rescaling to half the momentum with power 1 doubles the wiggler's
// amplitudes along with its multipoles, in both forms.
TEST_F(KindKnobs, WigglerTermsFollowTheMomentumRatio) {
  vok::element a;
  vok::elementp p;
  make_both(a, p, 55);
  a.bn(1) = 0.1;
  pt::dequaldacon(p.bn(1), 0.1);
  a.p->p0c = p.p->p0c = 2;
  vok::work w;
  de::work_0(w, 1);
  de::find_energy(w, std::nullopt, std::nullopt, 1.0);
  de::el_work(a, w);
  de::elp_work(p, w);
  EXPECT_EQ(a.wi->w->a(1), 1.0);
  EXPECT_EQ(a.wi->w->a(2), -0.5);
  EXPECT_EQ(a.bn(1), 0.2);
  EXPECT_EQ(p.wi->w->a(1).r, 1.0);
  EXPECT_EQ(p.wi->w->a(2).r, -0.5);
  // only moved, not rescaled
  de::el_work(a, +w);
  EXPECT_EQ(a.wi->w->a(1), 1.0);
  EXPECT_EQ(a.p->p0c, 1.0);
  release(a, p);
}

// The recipe's wiggler part makes knobs of the object's own parameters,
// with or without a real twin; with `set_element` the twin takes the value.
TEST_F(KindKnobs, RecipeReachesTheWigglersOwnParameters) {
  for (bool with_twin : {false, true}) {
    SCOPED_TRACE(with_twin);
    vok::element a;
    vok::elementp p;
    make_both(a, p, 55);
    vok::fibre f;
    if (with_twin) {
      f.mag = &a;
      f.magp = &p;
      p.parent_fibre = &f;
      a.wi->internal(6) = 9;
      de::set_element = true;
    }
    vok::pol_block b;
    de::blpol_0(b, 0);
    b.nebro.iinternal[5] = 3;
    b.nebro.sinternal[5] = 0.5;
    b.nebro.ia[1] = 4;
    de::elp_pol(p, b);
    EXPECT_TRUE(p.knob);
    const pt::real_8& x = p.wi->internal(6);
    EXPECT_EQ(x.kind, 3);
    EXPECT_EQ(x.i, 3);
    EXPECT_EQ(x.s, 0.5);
    EXPECT_EQ(x.r, 0.2);
    EXPECT_EQ(p.wi->w->a(2).kind, 3);
    EXPECT_EQ(p.wi->w->a(2).i, 4);
    EXPECT_EQ(p.wi->w->a(1).kind, 1);
    if (with_twin) {
      EXPECT_EQ(a.wi->internal(6), 0.2);
    }
    p.parent_fibre = nullptr;
    de::set_element = false;
    release(a, p);
  }
}

}  // namespace
