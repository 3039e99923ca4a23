#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include <unistd.h>

#include "tests/vok/integrators/dkd2_fixture.hpp"
#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/layouts/family_fixture.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_fringe.hpp"
#include "vok/integrators/s_def_kind_ramp.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;

template <class K>
vok::kind_ptr<K> owned_kind() {
  return vok::kind_ptr<K>(new K{}, [](K* k) { delete k; });
}

void zero(vok::element& el, int n) { de::zero_el(el, n); }
void zero(vok::elementp& el, int n) { de::zero_elp(el, n); }
void set(double& x, double v) { x = v; }
void set(pt::real_8& x, double v) { pt::dequaldacon(x, v); }

// A drift-kick-drift quadrupole made as an element of either form: the kind
// object points at the element's own chart, length and multipoles.
template <class E = vok::element, class K = vok::DKD2>
struct quadrupole {
  E el;
  double beta0 = 1, charge = 1;
  int dir = 1;
  quadrupole(double length, double b2, int method, int nst) {
    zero(el, 2);
    el.kind = 32;
    set(el.l, length);
    set(el.bn(2), b2);
    vok::magnet_chart& p = *el.p;
    p.beta0 = &beta0;
    p.charge = &charge;
    p.dir = &dir;
    p.ld = length;
    p.method = method;
    p.nst = nst;
    p.edge.allocated = true;
    p.edge.v.assign(2, 0.0);
    el.k2 = owned_kind<K>();
    K& k = *el.k2;
    k.p = &p;
    k.l = &el.l;
    k.an = &el.an;
    k.bn = &el.bn;
    k.fint = &el.fint;
    k.hgap = &el.hgap;
    k.h1 = &el.h1;
    k.h2 = &el.h2;
    k.va = &el.va;
    k.vs = &el.vs;
    k.f = 1;
  }
  ~quadrupole() { zero(el, -1); }
};

TEST(Multipoles, AddedOrderTracksAsIfBuiltIn) {
  for (int method : {2, 6}) {
    quadrupole<> q(0.5, 0.8, method, 3);
    de::add_anbnr(q.el, 3, 1, 0.5);
    EXPECT_EQ(q.el.p->nmul, 3);
    EXPECT_EQ(q.el.an(3), 0.0);
    EXPECT_EQ(q.el.bn(3), 0.5);
    dkd2_test::magnet<double> built(0.5, {0, 0.8, 0.5}, {}, method, 3, false);
    std::array<double, 6> want = dkd2_test::start;
    vok::s_def_kind::sympintr(built.el, want, {});
    std::array<double, 6> x = dkd2_test::start;
    vok::s_def_kind::sympintr(*q.el.k2, x, {});
    EXPECT_EQ(x, want) << method;
  }
}

TEST(Multipoles, SetAddSkewAndDrift) {
  struct row {
    int nm, f;
    double v, an2, bn2;
  };
  // bn(2) starts at 0.3
  for (const row& r : {row{2, 0, 0.1, 0, 0.1}, row{2, 1, 0.1, 0, 0.4}, row{-2, 1, 0.25, 0.25, 0.3}}) {
    quadrupole<> q(1, 0.3, 2, 1);
    de::add_anbnr(q.el, r.nm, r.f, r.v);
    EXPECT_EQ(q.el.an(2), r.an2);
    EXPECT_DOUBLE_EQ(q.el.bn(2), r.bn2);
    EXPECT_EQ(q.el.p->nmul, 2);
  }
  quadrupole<> grow(1, 0.3, 2, 1);
  de::add_anbnr(grow.el, -4, 1, 0.5);
  EXPECT_EQ(grow.el.an(4), 0.5);
  EXPECT_EQ(grow.el.bn(4), 0.0);
  EXPECT_EQ(grow.el.bn(2), 0.3);
  EXPECT_EQ(grow.el.k2->an->size(), 4);
  vok::element drift;
  de::zero_el(drift, 1);
  drift.kind = 31;
  testing::internal::CaptureStdout();
  de::add_anbnr(drift, 3, 1, 0.5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(drift.p->nmul, 1);
  de::zero_el(drift, -1);
}

TEST(Multipoles, MonitorGrowsButRefuses) {
  vok::element mon;
  de::zero_el(mon, 1);
  mon.kind = 41;
  const std::string saved = vok::s_status::mytype[141];
  vok::s_status::mytype[141] = "MONITOR";
  testing::internal::CaptureStdout();
  de::add_anbnr(mon, 2, 1, 0.5);
  const std::string out = testing::internal::GetCapturedStdout();
  vok::s_status::mytype[141] = saved;
  EXPECT_EQ(out, " THIS MAGNET MONITOR                  CANNOT ACCEPT ANs AND BNs \n");
  EXPECT_EQ(mon.p->nmul, 2);
  EXPECT_EQ(mon.bn(2), 0.5);
  de::zero_el(mon, -1);
}

TEST(MultipolesDeathTest, ElectricOrderBeyondTheSectorLimitStops) {
  vok::element bend;
  de::zero_el(bend, 1);
  bend.kind = 40;
  bend.mr10 = owned_kind<vok::MORLAN>();
  EXPECT_EXIT(
      {
        dup2(2, 1);
        de::add_anbnr(bend, 23, 1, 0.5, true);
      },
      testing::ExitedWithCode(1), "ADD_ANBNR NOT PERMITTED N>SECTOR_NMUL");
  // another kind ignores the electric form
  vok::element quad;
  de::zero_el(quad, 2);
  quad.kind = 32;
  de::add_anbnr(quad, 23, 1, 0.5, true);
  EXPECT_EQ(quad.p->nmul, 2);
  de::zero_el(quad, -1);
  de::zero_el(bend, -1);
}

using MultipolesP = poly_test::PolyReal;

TEST_F(MultipolesP, PolymorphicFormAddsAndGrows) {
  vok::elementp ep;
  de::zero_elp(ep, 2);
  ep.kind = 32;
  pt::dequaldacon(ep.bn(2), 0.3);
  de::add_anbnp(ep, 2, 1, 0.1);
  EXPECT_DOUBLE_EQ(ep.bn(2).r, 0.4);
  de::add_anbnp(ep, 3, 1, 0.5);
  ASSERT_EQ(ep.bn.size(), 3);
  EXPECT_EQ(ep.bn(3).kind, 1);
  EXPECT_EQ(ep.bn(3).r, 0.5);
  EXPECT_EQ(ep.an(3).r, 0.0);
  de::zero_elp(ep, -1);
}

// The knob a recipe makes of bn(2) gives the derivative of the real map.
TEST_F(MultipolesP, KnobDerivativeMatchesTheRealMap) {
  const double b2 = 0.5, d = 1e-6;
  for (int method : {2, 6}) {
    quadrupole<vok::elementp, vok::DKD2P> q(0.5, b2, method, method == 2 ? 1 : 4);
    de::add_anbnp(q.el, 3, 1, 0.1);  // a sextupole added on the way
    vok::pol_block b;
    de::blpol_0(b, 0);
    b.ibn[2] = 1;
    de::elp_pol_force(q.el, b);
    std::array<pt::real_8, 6> xs;
    pt::allocpolyn(xs);
    for (int i = 0; i < 6; ++i) pt::dequaldacon(xs[i], dkd2_test::start[i]);
    vok::s_def_kind::sympintp(*q.el.k2, xs, {});
    auto real_at = [&](double k) {
      dkd2_test::magnet<double> m(0.5, {0, k, 0.1}, {}, method, method == 2 ? 1 : 4, false);
      std::array<double, 6> x = dkd2_test::start;
      vok::s_def_kind::sympintr(m.el, x, {});
      return x;
    };
    const auto up = real_at(b2 + d), dn = real_at(b2 - d);
    for (int i = 0; i < 6; ++i) {
      const double dk = xs[i].kind == 2 ? poly_test::coef(xs[i].t, {0, 0, 0, 0, 0, 0, 1}) : 0.0;
      EXPECT_NEAR(dk, (up[i] - dn[i]) / (2 * d), 1e-8) << method << " " << i;
    }
    EXPECT_EQ(xs[0].kind, 2);
    pt::resetpolyn0(xs);
    de::reset31(q.el);
  }
}

// A magnet modulated around its rest values, in both forms.
struct modulated {
  family_test::owned_fibre o;
  modulated() {
    de::zero_anbn_r(o.mag, 2);
    de::zero_anbn_p(o.magp, 2);
    o.mag.kind = o.magp.kind = 32;
    o.mag.slow_ac = 1;
    for (auto* a : {&o.mag.an_rest, &o.mag.bn_rest, &o.mag.an_ac, &o.mag.bn_ac}) {
      a->allocated = true;
      a->v = {0, 0};
    }
    o.mag.bn_rest(2) = 0.5;
    o.mag.an_rest(1) = 0.1;
    o.mag.bn_ac(2) = 0.2;
  }
};

TEST_F(MultipolesP, ModulationThenRestore) {
  modulated m;
  de::transfer_anbn(m.o.mag, m.o.magp, 1.0, 0.5);
  EXPECT_EQ(m.o.mag.bn(2), 0.6);
  EXPECT_EQ(m.o.magp.bn(2).r, 0.6);
  EXPECT_EQ(m.o.mag.an(1), 0.1);
  de::transfer_anbn(m.o.mag, m.o.magp, 1.0, 0.0);
  EXPECT_EQ(m.o.mag.bn(2), 0.5);
  EXPECT_EQ(m.o.magp.bn(2).r, 0.5);

  de::transfer_anbn(m.o.mag, m.o.magp, 2.0, 1.0);
  de::restore_magp = false;
  de::restore_anbn_single(m.o.mag, m.o.magp);
  EXPECT_EQ(m.o.mag.bn(2), 0.5);
  EXPECT_EQ(m.o.magp.bn(2).r, 1.2);
  de::force_restore_anbn_single(m.o.mag, m.o.magp);
  EXPECT_EQ(m.o.magp.bn(2).r, 0.5);
  EXPECT_FALSE(de::restore_magp);
  de::restore_magp = true;

  // the polymorphic pair: the real form takes the values of the results
  pt::real_8 v, dv;
  pt::a_opt(v, &dv);
  pt::dequaldacon(v, 2.0);
  pt::dequaldacon(dv, 1.0);
  de::transfer_anbn(m.o.mag, m.o.magp, std::nullopt, std::nullopt, &v, &dv);
  EXPECT_EQ(m.o.magp.bn(2).r, 1.2);
  EXPECT_EQ(m.o.mag.bn(2), 1.2);
  pt::k_opt(v, &dv);
}

TEST_F(MultipolesP, UnmodulatedMagnetIsLeftAlone) {
  family_test::owned_fibre o;
  de::zero_anbn_r(o.mag, 2);
  de::zero_anbn_p(o.magp, 2);
  o.mag.kind = o.magp.kind = 32;
  o.mag.bn(2) = 0.3;
  de::transfer_anbn(o.mag, o.magp, 1.0, 0.5);
  de::force_restore_anbn_single(o.mag, o.magp);
  EXPECT_EQ(o.mag.bn(2), 0.3);
  EXPECT_TRUE(de::restore_mag && de::restore_magp);
}

// A ramp whose working row 0 holds the given values (orders 1 and 2).
vok::kind_ptr<vok::ramping> ramp_row0(std::array<double, 2> an, std::array<double, 2> bn, double tc) {
  auto r = vok::s_def_kind::new_ramping();
  vok::s_def_kind::alloc_ramping(*r, 1, 1, 2, "ramp.dat");
  for (int i = 1; i <= 2; ++i) {
    r->rows[0].an(i) = an[static_cast<std::size_t>(i - 1)];
    r->rows[0].bn(i) = bn[static_cast<std::size_t>(i - 1)];
  }
  r->rows[0].tc = tc;
  return r;
}

TEST_F(MultipolesP, RampedMagnetTakesRowZeroAndSwitchesTheExitTimePatch) {
  family_test::owned_fibre o;
  de::zero_anbn_r(o.mag, 2);
  de::zero_anbn_p(o.magp, 2);
  o.mag.kind = o.magp.kind = 32;
  o.mag.ramp = ramp_row0({0.1, 0.2}, {0.3, 0.4}, 2.5);
  o.magp.ramp = ramp_row0({1.1, 1.2}, {1.3, 1.4}, 2.5);
  for (short start : {0, 1}) {
    o.pa.time = start;
    de::transfer_anbn(o.mag, o.magp, std::nullopt, std::nullopt, nullptr, nullptr, 7.0);
    EXPECT_EQ(o.mag.an(2), 0.2);
    EXPECT_EQ(o.mag.bn(1), 0.3);
    // the polymorphic form reads its own table
    EXPECT_EQ(o.magp.an(1).r, 1.1);
    EXPECT_EQ(o.magp.bn(2).r, 1.4);
    EXPECT_EQ(*o.pa.time, start + 2);
    EXPECT_EQ(*o.pa.b_t, 2.5);
  }
  o.mag.ramp->rows[0].tc = 0;
  de::transfer_anbn(o.mag, o.magp);
  EXPECT_EQ(*o.pa.time, 1);
  EXPECT_EQ(*o.pa.b_t, 0.0);
}

TEST_F(MultipolesP, RampedSeptumTakesItsVoltage) {
  family_test::owned_fibre o;
  o.mag.kind = o.magp.kind = 45;
  // 0.25 Hz over one second of c t: a quarter turn, plus a phase of a quarter turn
  const double quarter = std::acos(0.0);
  o.mag.ramp = ramp_row0({0.25, 0.05}, {2.0, quarter}, 0);
  testing::internal::CaptureStdout();
  de::transfer_anbn(o.mag, o.magp, std::nullopt, std::nullopt, nullptr, nullptr, 299792458.0);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(*o.mag.volt, 0.05 - 2.0, 1e-14);
  EXPECT_EQ(o.magp.volt->r, *o.mag.volt);
  EXPECT_NE(out.find(" volt "), std::string::npos) << out;
}

TEST_F(MultipolesP, LayoutRestoreVisitsModulatedMagnetsOnly) {
  family_test::line two(2);
  for (auto& f : two.fibres) {
    de::zero_anbn_r(f->mag, 1);
    de::zero_anbn_p(f->magp, 1);
    f->mag.an_rest.allocated = f->mag.bn_rest.allocated = true;
    f->mag.an_rest.v = {0};
    f->mag.bn_rest.v = {0.7};
    f->mag.bn(1) = 0.1;
  }
  two.fibres[1]->mag.slow_ac = 1;
  de::restore_anbn(two.L);
  EXPECT_EQ(two.fibres[0]->mag.bn(1), 0.1);
  EXPECT_EQ(two.fibres[1]->mag.bn(1), 0.7);
  EXPECT_EQ(two.fibres[1]->magp.bn(1).r, 0.7);
}

}  // namespace
