// Magnets switched in place to cavities and to the matrix-kick kind.

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/vok/flat_files/key_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_def_element_forms.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

using namespace key_test;  // NOLINT: the fixture's short namespace names
namespace forms = vok::s_def_element::forms;

constexpr double c_light = 299792458.0;

class SwitchTest : public key_test::KeyBase {
 protected:
  vok::fibre& build(std::string_view magnet, std::string_view name, double l, int nst = 3, int method = 2,
                    double angle = 0) {
    mk::fibre_key k = key(magnet, l, name);
    k.nstep = nst;
    k.method = method;
    k.list.b0 = angle;
    return KeyBase::build(k);
  }
  // A quadrupole with a skew dipole and a sextupole component.
  vok::fibre& quad(std::string_view name) {
    vok::fibre& f = build("QUADRUPOLE", name, 0.5, 4, 4);
    vok::s_family::addp_anbn(f, 2, 0, 0.3);
    vok::s_family::addp_anbn(f, -1, 0, 0.02);
    vok::s_family::addp_anbn(f, 3, 0, 1.5);
    return f;
  }
  static std::string run(vok::fibre& f, std::string_view name, bool kill, std::optional<double> a,
                         std::optional<double> r, std::optional<double> freq, std::optional<double> t) {
    testing::internal::CaptureStdout();
    mk::switch_to_cavity(f, name, kill, a, r, freq, t);
    return testing::internal::GetCapturedStdout();
  }
};

TEST_F(SwitchTest, Kind7TakesTheChartLengthAndDropsTheExactModel) {
  vok::fibre& f = build("QUADRUPOLE", "Q", 1.0);
  ASSERT_EQ(f.mag->kind, 32);
  f.mag->p->ld = 1.1;
  f.mag->p->exact = true;
  mk::switch_to_kind7(f);
  EXPECT_EQ(f.mag->kind, 37);
  EXPECT_EQ(f.mag->l, 1.1);
  EXPECT_EQ(f.mag->p->lc, 1.1);
  EXPECT_FALSE(f.mag->p->exact);
  EXPECT_TRUE(f.mag->t7);
  EXPECT_EQ(f.magp->kind, 37);
  EXPECT_TRUE(f.magp->t7);
  EXPECT_EQ(forms::value(f.magp->l), 1.1);
}

TEST_F(SwitchTest, Kind7LeavesOtherKindsAlone) {
  vok::fibre& f = build("DRIFT", "D", 1.0);
  f.mag->p->ld = 2.0;
  mk::switch_to_kind7(f);
  EXPECT_EQ(f.mag->kind, 31);
  EXPECT_EQ(f.mag->l, 1.0);
}

TEST_F(SwitchTest, StraightMagnetBecomesAnAlwaysOnCavityKeepingItsMultipoles) {
  vok::fibre& f = quad("QF");
  const int nmul = f.mag->p->nmul;
  std::vector<double> an(nmul + 1), bn(nmul + 1);
  for (int i = 1; i <= nmul; ++i) {
    an[i] = f.mag->an(i);
    bn[i] = f.mag->bn(i);
  }
  const std::string out = run(f, "XX", false, std::nullopt, std::nullopt, 1.0e8, 0.25);
  EXPECT_NE(out.find("QF"), std::string::npos);
  const vok::element& el = *f.mag;
  ASSERT_EQ(el.kind, 34);
  EXPECT_EQ(el.name, "QF");
  EXPECT_EQ(el.l, 0.5);
  EXPECT_EQ(el.p->method, 4);
  EXPECT_EQ(el.p->nst, 4);
  EXPECT_EQ(el.volt.value_or(-1), 0.0);
  EXPECT_EQ(el.lag.value_or(-1), 0.0);
  EXPECT_EQ(el.c4->a.value_or(-1), 1.0);
  EXPECT_EQ(el.c4->r.value_or(-1), 0.0);
  EXPECT_EQ(el.c4->phase0.value_or(-1), 0.0);
  EXPECT_TRUE(el.c4->always_on.value_or(false));
  EXPECT_TRUE(f.magp->c4->always_on.value_or(false));
  EXPECT_EQ(el.freq.value_or(0), 1.0e8);
  EXPECT_EQ(forms::value(*f.magp->freq), 1.0e8);
  // t is given in wavelengths c / f: 0.25 of a 1e8 Hz wave is 0.749481145 m.
  EXPECT_NEAR(*el.c4->t, 0.749481145, 1e-12);
  EXPECT_NEAR(*f.magp->c4->t, 0.25 * c_light / 1.0e8, 1e-12);
  ASSERT_EQ(el.p->nmul, nmul);
  for (int i = 1; i <= nmul; ++i) {
    EXPECT_EQ(el.an(i), an[i]) << i;
    EXPECT_EQ(el.bn(i), bn[i]) << i;
    EXPECT_EQ(forms::value(f.magp->bn(i)), bn[i]) << i;
  }
  EXPECT_EQ(el.bn(2), 0.3);
  EXPECT_EQ(el.an(1), 0.02);
}

using SwitchDeathTest = SwitchTest;

TEST_F(SwitchDeathTest, MultipoleCountOutOfStepWithItsArraysStops) {
  vok::fibre& f = quad("QF");
  f.mag->p->nmul += 1;
  EXPECT_EXIT(mk::switch_to_cavity(f, "XX", false), testing::ExitedWithCode(EXIT_FAILURE), "");
  f.mag->p->nmul -= 1;
}

TEST_F(SwitchTest, MatchingPrefixIsOnlyReported) {
  struct row {
    const char* prefix;
    bool kill;
    double bn3;
    bool not_changed;
  };
  for (const row& r : {row{"Q", false, 1.5, true}, row{"QF  ", true, 0.0, false}, row{"   ", false, 1.5, true}}) {
    vok::fibre& f = quad("QF1");
    const std::string out = run(f, r.prefix, r.kill, 2.0, 0.5, 1.0e8, 0.1);
    EXPECT_EQ(f.mag->kind, 32) << r.prefix;
    EXPECT_NE(out.find("QF1"), std::string::npos) << out;
    EXPECT_EQ(out.find("not changed") != std::string::npos, r.not_changed) << out;
    EXPECT_EQ(f.mag->bn(3), r.bn3) << r.prefix;
    EXPECT_EQ(forms::value(f.magp->bn(3)), r.bn3) << r.prefix;
  }
}

TEST_F(SwitchTest, BendsAndDriftsAreNeverConverted) {
  vok::fibre& bend = build("SBEND", "B", 1.0, 3, 2, 0.1);
  vok::fibre& drift = build("DRIFT", "D", 1.0);
  // A straight kind with curvature in its chart counts as a bend.
  vok::fibre& q = build("QUADRUPOLE", "QB", 1.0);
  q.mag->p->b0 = 0.01;
  for (vok::fibre* f : {&bend, &drift, &q}) {
    const int kind = f->mag->kind;
    const std::string out = run(*f, "ZZ", false, std::nullopt, std::nullopt, 1.0e8, std::nullopt);
    EXPECT_EQ(f->mag->kind, kind);
    EXPECT_TRUE(out.empty()) << out;
  }
}

TEST_F(SwitchTest, AlwaysOnCavityUpdatedWithOnlyT) {
  vok::fibre& f = quad("QF");
  run(f, "XX", false, 3.0, 0.7, std::nullopt, 0.5);
  ASSERT_EQ(f.mag->kind, 34);
  // Without a frequency the conversion ignores t.
  const double t0 = f.mag->c4->t.value_or(-1);
  EXPECT_EQ(f.mag->c4->a.value_or(-1), 3.0);
  EXPECT_EQ(f.mag->c4->r.value_or(-1), 0.7);
  run(f, "", false, std::nullopt, std::nullopt, 2.0e8, std::nullopt);
  EXPECT_EQ(f.mag->c4->t.value_or(-1), t0);
  run(f, "", false, std::nullopt, std::nullopt, std::nullopt, 0.5);
  EXPECT_NEAR(*f.mag->c4->t, 0.5 * c_light / 2.0e8, 1e-12);
  EXPECT_NEAR(*f.magp->c4->t, 0.5 * c_light / 2.0e8, 1e-12);
  EXPECT_EQ(f.mag->c4->a.value_or(-1), 3.0);
  EXPECT_EQ(f.mag->c4->r.value_or(-1), 0.7);
  EXPECT_EQ(f.mag->freq.value_or(0), 2.0e8);
}

TEST_F(SwitchTest, CavityNotAlwaysOnIsLeftAlone) {
  vok::fibre& f = build("RFCAVITY", "C", 1.0);
  ASSERT_EQ(f.mag->kind, 34);
  f.mag->c4->always_on = false;
  const auto t0 = f.mag->c4->t;
  const auto fr = f.mag->freq;
  run(f, "", false, 2.0, 2.0, 5.0e8, 0.3);
  EXPECT_EQ(f.mag->c4->t, t0);
  EXPECT_EQ(f.mag->freq, fr);
}

TEST_F(SwitchTest, LayoutSwitchVisitsItsFibres) {
  vok::layout empty;
  fb::set_up(empty);
  mk::switch_layout_to_cavity(empty, "", false);
  EXPECT_EQ(*empty.n, 0);
  fb::kill_layout(empty);
  fb::de_set_up(empty);

  vok::layout L;
  fb::set_up(L);
  for (const char* name : {"QA", "DB", "QC"}) {
    mk::fibre_key k;
    mk::zero_key(k);
    k.magnet = name[0] == 'Q' ? "QUADRUPOLE" : "DRIFT";
    k.model = "DRIFT_KICK";
    k.list.l = 1.0;
    k.list.name = name;
    int e = 0;
    mk::create_fibre_append(true, L, k, e);
  }
  testing::internal::CaptureStdout();
  mk::switch_layout_to_cavity(L, "X", false, std::nullopt, std::nullopt, 1.0e8);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(L.start->mag->kind, 34);
  EXPECT_EQ(L.start->next->mag->kind, 31);
  EXPECT_EQ(L.end->mag->kind, 34);
  EXPECT_EQ(L.end->mag->name, "QC");
  fb::kill_layout(L);
  fb::de_set_up(L);
}

}  // namespace
