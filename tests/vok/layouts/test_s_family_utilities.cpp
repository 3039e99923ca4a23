// Fibre and layout utilities: cavities, energy loss, positions, middle
// frames; knob recipes over layouts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "family_fixture.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_family.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_pol_nebro.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/base/definition.hpp"

namespace {

namespace fam = vok::s_family;
using family_test::line;

void make_cavity(family_test::owned_fibre& o, int kind, double freq, double volt, double phas, double p0c) {
  o.mag.kind = kind;
  o.mag.freq = freq;
  o.mag.volt = volt;
  o.mag.phas = phas;
  o.mag.p->p0c = p0c;
  o.magp.freq.emplace();
  vok::polymorphic_taylor::dequaldacon(*o.magp.freq, freq);
}

TEST(FamilyUtilities, CavityQueriesTakeTheSmallestFrequencyAndTheLastCavity) {
  line l(5);
  make_cavity(l.own(2), 34, 5e8, 2.0, 0.1, 10.0);
  make_cavity(l.own(4), 51, 2e8, 3.0, 0.4, 20.0);
  double f = 0, v = 0, ph = 0;
  fam::get_freq(l.L, f);
  EXPECT_EQ(f, 2e8);
  fam::get_all(l.L, f, v, ph);
  EXPECT_NEAR(f, 2 * M_PI * 2e8 / 299792458.0, 1e-15 * f);
  EXPECT_DOUBLE_EQ(v, -(3.0 * 0.001 / 20.0));
  EXPECT_EQ(ph, 0.4);
  fam::get_all_mad_like(l.L, f, v, ph);
  EXPECT_EQ(f, 2e8);
  EXPECT_EQ(v, 3.0);
  EXPECT_EQ(ph, -0.4);
  EXPECT_EQ(fam::locate_all_cav(l.L), (std::vector<int>{2, 4}));
}

TEST(FamilyUtilities, WaveNumberOfOneGigahertz) {
  line l(1);
  make_cavity(l.own(1), 34, 1e9, 1.0, 0.0, 1.0);
  double f = 0, v = 0, ph = 0;
  fam::get_all(l.L, f, v, ph);
  EXPECT_NEAR(f, 20.958450219516818, 4e-15);
}

TEST(FamilyUtilities, ZeroAndNotANumberFrequencies) {
  line l(3);
  make_cavity(l.own(1), 34, 0.0, 7.0, 0.2, 1.0);  // switched off: not a cavity
  make_cavity(l.own(2), 34, std::numeric_limits<double>::quiet_NaN(), 1.0, 0.0, 1.0);
  EXPECT_EQ(fam::locate_all_cav(l.L), (std::vector<int>{2}));
  fam::set_freq(l.L, 3e8);
  EXPECT_EQ(*l.own(1).mag.freq, 0.0);
  EXPECT_EQ(*l.own(2).mag.freq, 3e8);
  fam::add_freq(l.L, 1e6);
  EXPECT_EQ(*l.own(1).mag.freq, 0.0);
  EXPECT_EQ(*l.own(2).mag.freq, 3.01e8);
  EXPECT_EQ(l.own(2).magp.freq->r, 3.01e8);
  EXPECT_EQ(l.own(1).magp.freq->r, 0.0);
}

TEST(FamilyUtilities, NoCavity) {
  line l(3, true);
  double f = 1, v = 1, ph = 1;
  fam::get_freq(l.L, f);
  EXPECT_EQ(f, 0.0);
  fam::get_all(l.L, f, v, ph);
  EXPECT_EQ(f + std::abs(v) + std::abs(ph), 0.0);
  EXPECT_TRUE(fam::locate_all_cav(l.L).empty());
  int shift = 0;
  vok::fibre* c = &l.at(2);
  fam::locate_next_cav(l.L, shift, c);
  EXPECT_EQ(shift, 4);
}

TEST(FamilyUtilities, NextCavityAroundARing) {
  line l(4, true);
  make_cavity(l.own(1), 34, 5e8, 1.0, 0.0, 1.0);
  int shift = 0;
  vok::fibre* c = &l.at(2);
  fam::locate_next_cav(l.L, shift, c);
  EXPECT_EQ(c, &l.at(1));
  EXPECT_EQ(shift, 3);
}

TEST(FamilyUtilities, LossCountsStandingWaveCavitiesOnly) {
  line l(3);
  make_cavity(l.own(1), 34, 5e8, 1.0, 0.0, 4.0);
  make_cavity(l.own(2), 51, 5e8, 1.0, 0.0, 4.0);
  make_cavity(l.own(3), 34, 5e8, 1.0, 0.0, 4.0);
  l.own(1).mag.delta_e = 0.5;
  l.own(2).mag.delta_e = 100.0;
  l.own(3).mag.delta_e = 0.25;
  double loss = 0, rel = 0;
  fam::get_loss(l.L, loss, rel);
  EXPECT_EQ(loss, 0.75);
  EXPECT_EQ(rel, 0.75 / 4.0);
  line empty(0);
  loss = rel = 1;
  fam::get_loss(empty.L, loss, rel);
  EXPECT_EQ(loss, 0.0);
  EXPECT_EQ(rel, 0.0);
}

TEST(FamilyUtilities, PositionOfAFibre) {
  line l(3), other(2);
  int i = 0;
  fam::locate_fibre(l.L, &l.at(3), i);
  EXPECT_EQ(i, 3);
  fam::locate_fibre(l.L, &other.at(1), i);
  EXPECT_EQ(i, 4);
  line empty(0);
  fam::locate_fibre(empty.L, &l.at(1), i);
  EXPECT_EQ(i, 1);
}

TEST(FamilyUtilities, MiddleFrameOfOddAndEvenLayouts) {
  for (int n : {5, 4}) {
    line l(n);
    for (int k = 1; k <= n; ++k) {
      vok::magnet_frame& f = *l.own(k).ch.f;
      f.a = vok::point3{0, 0, 10.0 * k};
      f.o = vok::point3{0, 0, 10.0 * k + 5};
      f.mid = vok::basis3{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 1}}};
      l.own(k).mag.p->ld = 2.0;
    }
    l.own(1).mag.kind = 53;  // left out of the length
    vok::basis3 ent{};
    vok::point3 a{};
    double len = 0;
    fam::locate_mid_frame(l.L, ent, a, len);
    EXPECT_EQ(len, 2.0 * (n - 1));
    if (n == 5) {
      EXPECT_EQ(a[2], 35.0);  // middle of fibre 3
      EXPECT_EQ(ent[0][1], 1.0);
    } else {
      EXPECT_EQ(a[2], 30.0);  // entrance of fibre 3
      EXPECT_EQ(ent, vok::global_frame);
    }
  }
  line empty(0);
  vok::basis3 ent{};
  vok::point3 a{1, 1, 1};
  double len = 1;
  fam::locate_mid_frame(empty.L, ent, a, len);
  EXPECT_EQ(len, 0.0);
  EXPECT_EQ(a, vok::global_origin);
}

TEST(FamilyUtilities, MagnetPlacedFromItsChartOnly) {
  family_test::owned_fibre o;
  o.mag.p->ld = 2.0;
  o.mag.p->lc = 2.0;
  o.ch.f->a = vok::point3{1, 0, 0};
  o.ch.f->b = vok::point3{1, 0, 2};
  fam::survey_mag(o.ch, o.mag, 1);
  EXPECT_EQ(*o.mag.p->f->b, (vok::point3{1, 0, 2}));
  EXPECT_EQ(*o.magp.p->f->b, vok::global_origin);  // the elementp is not touched
  o.mag.kind = 53;
  o.ch.f->a = vok::point3{5, 0, 0};
  testing::internal::CaptureStdout();
  fam::survey_mag(o.ch, o.mag, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find(" 53  not supported SURVEY_mag in S_FAMILY\n"), std::string::npos) << out;
  EXPECT_EQ(*o.mag.p->f->b, (vok::point3{1, 0, 2}));
}

TEST(FamilyUtilities, WorkRecordsMoveBothFormsAndReadTheFibreMass) {
  family_test::owned_fibre o;
  vok::s_def_element::zero_anbn_r(o.mag, 2);
  vok::s_def_element::zero_anbn_p(o.magp, 2);
  o.mag.bn(2) = 0.8;
  vok::polymorphic_taylor::dequaldacon(o.magp.bn(2), 0.8);
  o.mag.p->p0c = o.magp.p->p0c = 1;
  o.mag.vorname = "RESCALE";
  const bool forced = vok::definition::force_rescale;
  vok::definition::force_rescale = true;
  // Finding the energy sets the radiation constants too.
  const double crad = vok::s_status::crad, cfluc = vok::s_status::cfluc;
  vok::work w;
  vok::s_def_element::find_energy(w, std::nullopt, std::nullopt, 4.0);
  w.power = -1;  // fibre energy fields kept
  fam::fibre_work(o.f, w);
  vok::definition::force_rescale = forced;
  // forced to power 1: strengths scaled by 1/4, the chart keeps its p0c
  EXPECT_EQ(o.mag.bn(2), 0.2);
  EXPECT_EQ(o.magp.bn(2).r, 0.2);
  EXPECT_EQ(o.mag.p->p0c, 1.0);
  EXPECT_EQ(o.beta0, 1.0);
  o.mag.vorname.clear();
  w.power = 0;
  fam::fibre_work(o.f, w);  // not rescaling: the magnets move to p0c 4
  EXPECT_EQ(o.mag.p->p0c, 4.0);
  EXPECT_EQ(o.magp.p->p0c, 4.0);
  EXPECT_EQ(o.beta0, w.beta0);
  EXPECT_EQ(o.mass, w.mass);

  const bool electron = vok::s_status::electron;
  const double muon = vok::s_status::muon;
  vok::work r;
  o.magp.p->p0c = 3;
  testing::internal::CaptureStdout();
  fam::work_fibre(r, o.f);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NEAR(r.mass, 0.9382720813, 1e-15);
  EXPECT_NEAR(r.energy, std::sqrt(16 + 0.9382720813 * 0.9382720813), 1e-14);
  EXPECT_NE(out.find(" BEWARE : ELEMENT AND ELEMENTP SEEM TO HAVE "), std::string::npos) << out;
  vok::s_status::electron = electron;
  vok::s_status::muon = muon;
  vok::s_status::crad = crad;
  vok::s_status::cfluc = cfluc;
}

TEST(FamilyKnobs, WigglerPartOfARecipeDefaults) {
  vok::pol_block_nebro part;
  part.iinternal[2] = 7;
  part.sa[9] = 0.0;
  vok::s_pol_nebro::blpol2_0(part, 3);
  for (int k = 0; k < 6; ++k) {
    EXPECT_EQ(part.iinternal[k], 0);
    EXPECT_EQ(part.sinternal[k], 1.0);
  }
  for (int k = 0; k < 10; ++k) {
    EXPECT_EQ(part.ia[k], 0);
    EXPECT_EQ(part.sa[k], 1.0);
  }
}

TEST(FamilyKnobs, KillingKnobsOfAnEmptyLayoutResetsTheCount) {
  line empty(0);
  vok::s_def_element::np_pol = 5;
  fam::kill_para_l(empty.L);
  EXPECT_EQ(vok::s_def_element::np_pol, 0);
}

TEST(FamilyKnobs, ScanThenKillLeavesNoKnob) {
  line two(2);
  for (auto& f : two.fibres) {
    vok::s_def_element::zero_anbn_p(f->magp, 2);
    vok::polymorphic_taylor::dequaldacon(f->magp.bn(2), 0.5);
  }
  two.fibres[0]->magp.name = "QF";
  two.fibres[1]->magp.name = "QD";
  vok::pol_block b;
  vok::s_def_element::blpol_0(b, 0);
  b.name = "qf";
  b.ibn[2] = 1;
  vok::s_def_element::np_pol = 0;
  fam::scan_for_polymorphs(two.L, b);
  EXPECT_EQ(two.fibres[0]->magp.bn(2).kind, 3);
  EXPECT_EQ(two.fibres[1]->magp.bn(2).kind, 1);
  EXPECT_EQ(vok::s_def_element::np_pol, 1);
  fam::kill_para_l(two.L);
  EXPECT_EQ(vok::s_def_element::np_pol, 0);
  for (auto& f : two.fibres) {
    EXPECT_FALSE(f->magp.knob);
    EXPECT_EQ(f->magp.bn(2).kind, 1);
    EXPECT_EQ(f->magp.bn(2).r, 0.5);
  }
}

}  // namespace
