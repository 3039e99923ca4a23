#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <type_traits>
#include <vector>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "vok/integrators/nebro_wiggler.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_enge.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_kick.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_superdrift.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace {

namespace de = vok::s_def_element;
namespace sk = vok::s_def_kind;
namespace pt = vok::polymorphic_taylor;
using de::forms::value;

class KindObjects : public poly_test::PolyReal {
 protected:
  void SetUp() override {
    PolyReal::SetUp();
    vok::s_status::set_s_b();
    vok::s_status::set_s_e();
  }
  void TearDown() override {
    sk::n_cav4_f = n_cav4_f_;
    sk::n_tovin = n_tovin_;
    sk::m_tovin = m_tovin_;
    de::gen = gen_;
    PolyReal::TearDown();
  }

 private:
  int n_cav4_f_ = sk::n_cav4_f, n_tovin_ = sk::n_tovin, m_tovin_ = sk::m_tovin;
  bool gen_ = de::gen;
};

void ready(double& x, double v) { x = v; }
void ready(pt::real_8& x, double v) {
  pt::a_opt(x);
  pt::dequaldacon(x, v);
}
template <class V>
void give(std::optional<V>& x, double v) {
  ready(x.emplace(), v);
}

// A magnet of the kind with every parameter a kind may view; an exact bend
// for kind 40 so that no option line is written.
template <class E>
void make_magnet(E& el, int kind, int nmul) {
  if constexpr (std::is_same_v<E, vok::element>) {
    de::zero_el(el, nmul);
  } else {
    de::zero_elp(el, nmul);
  }
  el.kind = kind;
  el.p->exact = kind == 40;
  give(el.volt, 0.1);
  give(el.freq, 2e8);
  give(el.phas, 0.2);
  give(el.b_sol, 0.05);
  el.delta_e = 0.0;
  el.thin = false;
  if (nmul >= 2) ready(el.bn(2), 0.5);
}

template <class E>
void set_up(E& el) {
  if constexpr (std::is_same_v<E, vok::element>) {
    de::setfamilyr(el);
  } else {
    de::setfamilyp(el);
  }
}

template <class E>
void release(E& el) {
  if constexpr (std::is_same_v<E, vok::element>) {
    de::zero_el(el, -1);
  } else {
    de::zero_elp(el, -1);
  }
}

// Both forms of one magnet, released with it.
struct twins {
  vok::element r;
  vok::elementp p;
  twins(int kind, int nmul) {
    make_magnet(r, kind, nmul);
    make_magnet(p, kind, nmul);
  }
  ~twins() {
    release(r);
    release(p);
  }
  void set_up() {
    de::setfamilyr(r);
    de::setfamilyp(p);
  }
};

// The slots in use, and the chart and length the object of the kind views.
struct views {
  int objects = 0;
  const vok::magnet_chart* p = nullptr;
  const void* l = nullptr;
  const void* bn = nullptr;
};

template <class E>
views seen(const E& el) {
  views v;
  auto look = [&](const auto& slot, bool mine) {
    if (!slot) return;
    ++v.objects;
    if (!mine) return;
    v.p = slot->p;
    if constexpr (requires { slot->l; }) v.l = slot->l;
    if constexpr (requires { slot->bn; }) v.bn = slot->bn;
  };
  const int k = el.kind;
  look(el.d0, k == 31);
  look(el.k2, k == 32);
  look(el.k3, k == 33);
  look(el.c4, k == 34);
  look(el.s5, k == 35);
  look(el.t6, k == 36);
  look(el.t7, k == 37);
  look(el.s8, k == 38);
  look(el.s9, k == 39);
  look(el.mr10, k == 40);
  look(el.mon14, k >= 41 && k <= 44);
  look(el.sep15, k == 45);
  look(el.k16, k == 46 || k == 50);
  look(el.enge17, k == 47);
  look(el.rcol18, k == 48);
  look(el.ecol19, k == 49);
  look(el.cav21, k == 51);
  look(el.he22, k == 52);
  look(el.wi, k == 55);
  look(el.pa, k == 56);
  look(el.sdr, k == 57);
  look(el.tov, k == 58);
  return v;
}

// Kinds that give a magnet without multipoles one order first.
bool guarded(int k) {
  for (int g : {32, 33, 34, 35, 46, 47, 50, 52, 55, 58})
    if (k == g) return true;
  return false;
}
bool has_length(int k) { return k != 33 && k != 38 && k != 39; }

template <class E>
void check_every_kind() {
  for (int k = 29; k <= 59; ++k) {
    SCOPED_TRACE(k);
    E el;
    make_magnet(el, k, 0);
    set_up(el);
    const views v = seen(el);
    const bool none = k < 31 || k > 58 || k == 53 || k == 54;
    EXPECT_EQ(v.objects, none ? 0 : 1);
    if (!none) {
      EXPECT_EQ(v.p, el.p.get());
      EXPECT_EQ(v.l, has_length(k) ? static_cast<const void*>(&el.l) : nullptr);
      if (v.bn) {
        EXPECT_EQ(v.bn, static_cast<const void*>(&el.bn));
      }
    }
    EXPECT_EQ(el.p->nmul, guarded(k) ? 1 : 0);
    EXPECT_EQ(el.bn.size(), guarded(k) ? 1 : 0);
    release(el);
  }
}

TEST_F(KindObjects, EachKindGetsOneObjectViewingItsMagnet) {
  check_every_kind<vok::element>();
  check_every_kind<vok::elementp>();
}

struct option_case {
  bool polymorphic;
  int kind;
  bool exact;
  double b0;
  std::string line;
};

TEST_F(KindObjects, OptionChecksWriteOneLineAndGoOn) {
  const std::vector<option_case> cases = {
      {false, 32, true, 0, " 'NOT EXACT' OPTION NOT SUPPORTED FOR KIND   32\n"},
      {true, 32, true, 0, " EXACT OPTION NOT SUPPORTED FOR KIND   32\n"},
      {false, 32, false, 0, ""},
      {false, 40, false, 0, " 'NOT EXACT' OPTION NOT SUPPORTED FOR KIND   40\n"},
      {true, 40, false, 0, " 'NOT EXACT' OPTION NOT SUPPORTED FOR KIND   40\n"},
      {false, 40, true, 0.1, ""},
      {false, 36, true, 0, ""},
      {true, 36, true, 0.1, " EXACT OPTION NOT SUPPORTED FOR KIND   36\n"},
      {false, 37, true, 0.1, " EXACT OPTION NOT SUPPORTED FOR KIND   37\n"},
      {false, 37, false, 0.1, ""},
  };
  for (const option_case& c : cases) {
    SCOPED_TRACE(c.kind);
    twins m(c.kind, 2);
    auto& r = m.r;
    auto& p = m.p;
    r.p->exact = p.p->exact = c.exact;
    r.p->b0 = p.p->b0 = c.b0;
    testing::internal::CaptureStdout();
    if (c.polymorphic) {
      de::setfamilyp(p);
    } else {
      de::setfamilyr(r);
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.line);
    EXPECT_EQ(seen(r).objects + seen(p).objects, 1);
  }
}

TEST_F(KindObjects, CavityHarmonicsFollowTheModuleCountAndAreRemadeEachTime) {
  twins m(34, 1);
  auto& r = m.r;
  auto& p = m.p;
  sk::n_cav4_f = 3;
  m.set_up();
  const vok::CAV4& c = *r.c4;
  ASSERT_EQ(*c.nf, 3);
  EXPECT_EQ(c.f.v, (std::vector<double>{1, 0, 0}));
  EXPECT_EQ(c.ph.v, (std::vector<double>{0, 0, 0}));
  EXPECT_EQ(*c.a, 0);
  EXPECT_EQ(*c.r, 1);
  EXPECT_EQ(*c.t, 0);
  EXPECT_EQ(*c.cavity_totalpath, 1);
  EXPECT_EQ(*c.phase0, sk::phase0);
  ASSERT_EQ(*p.c4->nf, 3);
  for (int i = 1; i <= 3; ++i) {
    EXPECT_EQ(p.c4->f(i).kind, 1);
    EXPECT_EQ(value(p.c4->f(i)), i == 1 ? 1 : 0);
    EXPECT_EQ(value(p.c4->ph(i)), 0);
  }
  EXPECT_EQ(value(*p.c4->a), 0);
  EXPECT_EQ(value(*p.c4->r), 1);
  EXPECT_EQ(*p.c4->t, 0);
  // the voltage is the magnet's own
  *r.volt = 2.5;
  EXPECT_EQ(*r.c4->volt, 2.5);
  // set up again: the same object, defaults back
  const vok::CAV4* before = r.c4.get();
  r.c4->f(1) = 7;
  sk::n_cav4_f = 1;
  m.set_up();
  EXPECT_EQ(r.c4.get(), before);
  EXPECT_EQ(r.c4->f.v, std::vector<double>{1});
  EXPECT_EQ(p.c4->f.size(), 1);
}

TEST_F(KindObjects, MultipoleGuardAndViews) {
  twins m(32, 0);
  auto& r = m.r;
  auto& p = m.p;
  m.set_up();
  EXPECT_EQ(r.p->nmul, 1);
  EXPECT_EQ(r.an.v, std::vector<double>{0});
  EXPECT_EQ(r.k2->bn, &r.bn);
  EXPECT_EQ(*r.k2->f, 1);
  ASSERT_EQ(p.bn.size(), 1);
  EXPECT_EQ(p.bn(1).kind, 1);
  EXPECT_EQ(p.k2->an, &p.an);
  // no guard for kind 36: the views are of the arrays as they stand
  vok::element t;
  make_magnet(t, 36, 0);
  de::setfamilyr(t);
  EXPECT_EQ(t.p->nmul, 0);
  EXPECT_FALSE(t.bn.allocated);
  EXPECT_EQ(t.t6->bn, &t.bn);
  EXPECT_TRUE(t.t6->matx && t.t6->ly);
  release(t);
}

TEST_F(KindObjects, FieldMapTablesTakeTheModuleSizes) {
  sk::n_tovin = 2;
  sk::m_tovin = 1;
  vok::element r;
  make_magnet(r, 58, 1);
  de::setfamilyr(r);
  ASSERT_TRUE(r.tov);
  EXPECT_EQ(*r.tov->n, 2);
  EXPECT_EQ(*r.tov->m, 1);
  EXPECT_EQ(r.tov->dz.size(), 2u);
  // (0..1, -1..0)
  EXPECT_EQ(r.tov->half(), 1);
  EXPECT_EQ(r.tov->b.size(), 4u);
  EXPECT_EQ(&r.tov->bij(1, 0), &r.tov->b.back());
  EXPECT_EQ(&r.tov->bij(0, -1), &r.tov->b.front());
  EXPECT_EQ(*r.tov->scale, 1);
  release(r);
}

// A quadrupole's kind-37 step matrices: made by the set-up only when `gen`
// is on, the same in both forms.
TEST_F(KindObjects, StepMatricesOnlyWithGen) {
  vok::element r, off;
  vok::elementp p;
  for (vok::element* e : {&r, &off}) make_magnet(*e, 37, 2);
  make_magnet(p, 37, 2);
  r.l = 1;
  off.l = 1;
  ready(p.l, 1);
  de::setfamilyr(r);
  de::setfamilyp(p);
  de::gen = false;
  de::setfamilyr(off);
  ASSERT_TRUE(off.t7->matx);
  EXPECT_EQ((*off.t7->matx)(1, 1), 0);
  ASSERT_TRUE(r.t7->matx && p.t7->matx);
  EXPECT_NE((*r.t7->matx)(1, 1), 0);
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 3; ++j) EXPECT_DOUBLE_EQ(value((*p.t7->maty)(i, j)), (*r.t7->maty)(i, j));
  release(r);
  release(off);
  release(p);
}

TEST_F(KindObjects, ExactBendCoefficientsFromItsMultipolesInBothForms) {
  twins m(40, 2);
  auto& r = m.r;
  auto& p = m.p;
  r.p->b0 = p.p->b0 = 0.1;
  r.bn(1) = 0.1;
  ready(p.bn(1), 0.1);
  m.set_up();
  const int nt = vok::s_status::S_E.n_terms.value_or(0);
  ASSERT_GT(nt, 0);
  ASSERT_EQ(r.mr10->by_coef.size(), nt);
  ASSERT_EQ(p.mr10->by_coef.size(), nt);
  EXPECT_EQ(r.mr10->ae.size(), vok::precision_constants::sector_nmul_max);
  EXPECT_EQ(*r.mr10->kick_spacing, 1);
  EXPECT_TRUE(*p.mr10->driftkick);
  int nonzero = 0;
  for (int j = 1; j <= nt; ++j) {
    EXPECT_DOUBLE_EQ(value(p.mr10->by_coef(j)), r.mr10->by_coef(j)) << j;
    nonzero += r.mr10->by_coef(j) != 0;
  }
  EXPECT_GT(nonzero, 1);
}

// --- copies: real -> polymorphic -> real keeps each kind's own values ---------

// Own values of the kind object, away from the set-up defaults.
void mark(vok::element& a) {
  switch (a.kind) {
    case 32:
      a.k2->f = 3;
      break;
    case 33:
      *a.k3->hf = 0.2;
      *a.k3->thin_v_angle = -0.1;
      a.k3->ls = 2;
      a.k3->dx = 0.01;
      a.k3->patch = true;
      break;
    case 34:
      a.c4->f(2) = 0.3;
      a.c4->ph(1) = 0.4;
      a.c4->a = 0.1;
      a.c4->r = 0.9;
      a.c4->t = 0.25;
      a.c4->n_bessel = 2;
      a.c4->always_on = true;
      break;
    case 35:
      a.s5->dx = 0.01;
      a.s5->pitch_y = 0.02;
      break;
    case 37:
      (*a.t7->matx)(1, 1) = 0.123;
      (*a.t7->rlx)(3) = -0.5;
      (*a.t7->maty)(2, 3) = 7;
      a.t7->kick_spacing = 2;
      break;
    case 40:
      a.mr10->kick_spacing = 2;
      a.mr10->driftkick = false;
      // an electric bend: its electric multipoles travel and the fields follow
      a.electric = true;
      a.mr10->ae(2) = 0.01;
      a.mr10->be(1) = 0.02;
      sk::getaeber(*a.mr10);
      break;
    case 41:
    case 42:
    case 43:
    case 44:
      a.mon14->x = 0.5;
      a.mon14->y = -0.5;
      break;
    case 46:
    case 50:
      a.k16->driftkick = false;
      a.k16->likemad = true;
      a.k16->kick_spacing = 3;
      break;
    case 51:
      a.cav21->psi = 0.3;
      a.cav21->dphas = 0.1;
      a.cav21->dvds = 0.01;
      a.cav21->always_on = true;
      break;
    case 52:
      a.he22->n_bessel = 2;
      for (int i = 0; i < 6; ++i) (*a.he22->fake_shift)[static_cast<std::size_t>(i)] = 0.01 * (i + 1);
      break;
    case 55:
      *a.wi->n_min_steps = 9;
      *a.wi->xprime = true;
      a.wi->internal(2) = 0.3;
      break;
    case 56:
      *a.pa->scale = 0.8;
      a.pa->hc = 0.1;
      break;
    case 57:
      a.sdr->a_x1 = -1;
      (*a.sdr->d)[0] = 0.1;
      (*a.sdr->ang)[2] = 0.2;
      break;
    case 58:
      *a.tov->scale = 0.7;
      a.tov->dz[1] = 0.05;
      a.tov->bij(1, -1) = {0.5, -0.25};
      break;
    default:
      break;
  }
}

template <class E>
std::vector<double> own(const E& e) {
  std::vector<double> v;
  auto add = [&](const auto& x) { v.push_back(static_cast<double>(value(x))); };
  switch (e.kind) {
    case 32:
      v = {static_cast<double>(*e.k2->f)};
      break;
    case 33:
      add(*e.k3->hf);
      add(*e.k3->thin_v_angle);
      v.insert(v.end(), {*e.k3->ls, *e.k3->dx, static_cast<double>(*e.k3->patch)});
      break;
    case 34: {
      const auto& c = *e.c4;
      v.push_back(*c.nf);
      for (int i = 1; i <= *c.nf; ++i) {
        add(c.f(i));
        add(c.ph(i));
      }
      add(*c.a);
      add(*c.r);
      v.insert(v.end(), {*c.t, static_cast<double>(*c.n_bessel), static_cast<double>(*c.always_on)});
      break;
    }
    case 35:
      add(*e.s5->dx);
      add(*e.s5->pitch_y);
      break;
    case 37:
      v.push_back(*e.t7->kick_spacing);
      add((*e.t7->matx)(1, 1));
      add((*e.t7->rlx)(3));
      add((*e.t7->maty)(2, 3));
      break;
    case 40: {
      v = {static_cast<double>(*e.mr10->kick_spacing), static_cast<double>(*e.mr10->driftkick)};
      add(e.mr10->ae(2));
      add(e.mr10->be(1));
      double field = 0;
      for (const auto& x : e.mr10->ey_coef.v) field += std::abs(value(x));
      v.push_back(field);
      break;
    }
    case 41:
    case 42:
    case 43:
    case 44:
      v = {*e.mon14->x, *e.mon14->y};
      break;
    case 46:
    case 50:
      v = {static_cast<double>(*e.k16->driftkick), static_cast<double>(*e.k16->likemad),
           static_cast<double>(*e.k16->kick_spacing)};
      break;
    case 51:
      add(*e.cav21->psi);
      add(*e.cav21->dphas);
      add(*e.cav21->dvds);
      v.push_back(*e.cav21->always_on);
      break;
    case 52:
      v.push_back(*e.he22->n_bessel);
      for (const auto& x : *e.he22->fake_shift) add(x);
      break;
    case 55:
      v = {static_cast<double>(*e.wi->n_min_steps), static_cast<double>(*e.wi->xprime)};
      add(e.wi->internal(2));
      break;
    case 56:
      add(*e.pa->scale);
      v.push_back(*e.pa->hc);
      break;
    case 57:
      v = {static_cast<double>(*e.sdr->a_x1), (*e.sdr->d)[0], (*e.sdr->ang)[2]};
      break;
    case 58:
      add(*e.tov->scale);
      v.insert(v.end(), {e.tov->dz[1], e.tov->bij(1, -1).real(), e.tov->bij(1, -1).imag()});
      break;
    default:
      break;
  }
  return v;
}

TEST_F(KindObjects, RoundTripThroughThePolymorphicFormKeepsEveryKind) {
  for (int k = 31; k <= 58; ++k) {
    if (k == 53 || k == 54) continue;
    SCOPED_TRACE(k);
    sk::n_cav4_f = 2;
    vok::element a, b;
    vok::elementp p;
    make_magnet(a, k, 2);
    de::setfamilyr(a);
    mark(a);
    de::zero_el(b, 0);
    de::zero_elp(p, 0);
    sk::n_cav4_f = 1;
    de::cop_el_elp(a, p);
    const std::vector<double> want = own(a);
    if (k == 40) {
      EXPECT_GT(want.back(), 0);
    }
    if (k != 47) {
      // kind 47 has no polymorphic kind step
      ASSERT_EQ(seen(p).objects, 1);
      EXPECT_EQ(seen(p).p, p.p.get());
      EXPECT_EQ(own(p), want);
    }
    de::cop_elp_el(p, b);
    ASSERT_EQ(seen(b).objects, 1);
    EXPECT_EQ(seen(b).p, b.p.get());
    // the target's object views the target's own multipoles
    if (seen(b).bn) {
      EXPECT_EQ(seen(b).bn, static_cast<const void*>(&b.bn));
      EXPECT_EQ(b.bn.size(), 2);
      EXPECT_EQ(b.bn(2), 0.5);
    }
    if (k != 47) {
      EXPECT_EQ(own(b), want);
    }
    // and real into real
    vok::element c;
    de::zero_el(c, 0);
    de::cop_el_el(a, c);
    EXPECT_EQ(own(c), want);
    EXPECT_TRUE(de::gen);
    for (vok::element* e : {&a, &b, &c}) release(*e);
    release(p);
  }
}

TEST_F(KindObjects, CopiesLeaveTheSourceSizesForTheNextMagnet) {
  vok::element a, b;
  sk::n_cav4_f = 3;
  make_magnet(a, 34, 1);
  de::setfamilyr(a);
  sk::n_cav4_f = 1;
  de::zero_el(b, 0);
  de::cop_el_el(a, b);
  EXPECT_EQ(sk::n_cav4_f, 3);
  EXPECT_EQ(*b.c4->nf, 3);
  release(a);
  release(b);
  sk::n_tovin = 4;
  sk::m_tovin = 2;
  make_magnet(a, 58, 1);
  de::setfamilyr(a);
  sk::n_tovin = 2;
  sk::m_tovin = 1;
  vok::elementp p;
  de::zero_elp(p, 0);
  de::cop_el_elp(a, p);
  EXPECT_EQ(sk::n_tovin, 4);
  EXPECT_EQ(sk::m_tovin, 2);
  EXPECT_EQ(p.tov->b.size(), 3u * 4u);
  release(a);
  release(p);
}

}  // namespace

namespace {

// A face model that does nothing: only its identity is looked at.
struct idle_faces final : vok::face_hook {
  void on(const vok::integration_node&, vok::tree_element_module::probe&,
          const vok::s_status::internal_state&) const override {}
  void on(const vok::integration_node&, vok::tree_element_module::probe_8&,
          const vok::s_status::internal_state&) const override {}
};

// The faces put on from outside, and the spin's mirrored frame, go with a
// real magnet copied into another, whose own faces are off with them; the map
// form copied back into a real magnet leaves that magnet's as they were.
TEST_F(KindObjects, FacesPutOnFromOutsideGoWithTheRealMagnet) {
  vok::element a, b, c;
  vok::elementp p;
  make_magnet(a, 40, 1);
  make_magnet(b, 40, 1);
  make_magnet(c, 40, 1);
  make_magnet(p, 40, 1);
  a.face = std::make_shared<const idle_faces>();
  a.spin_mirrored = true;
  de::cop_el_el(a, b);
  EXPECT_EQ(b.face, a.face);
  EXPECT_TRUE(b.spin_mirrored);
  de::cop_el_elp(a, p);
  de::cop_elp_el(p, c);
  EXPECT_EQ(c.face, nullptr);
  EXPECT_FALSE(c.spin_mirrored);
  for (vok::element* e : {&a, &b, &c}) release(*e);
  release(p);
}

}  // namespace
