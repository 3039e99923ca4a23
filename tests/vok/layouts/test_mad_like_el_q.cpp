// A descriptor made into a fibre: multipole sizes and signs, cavity data,
// kind conversions, patches, steps, modulation, and the append to the line.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <numbers>

#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/tracking/s_frame.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;

class ElQ : public ::testing::Test {
 protected:
  void SetUp() override {
    madx_ = ml::madx;
    only_ = ml::madx_magnet_only;
    dir_ = ml::fibre_dir;
    flip_ = ml::fibre_flip;
    exact_ = ss::exact_model;
    mad_ = ss::mad;
    madkind2_ = ss::madkind2;
    ss::make_states_0(false);
    ml::set_madx(std::nullopt, std::nullopt, 3.0);
    ml::set_madx_(true, false);
    ss::exact_model = false;
    ss::mad = false;
    ml::fibre_dir = 1;
    ml::fibre_flip = true;
  }
  void TearDown() override {
    for (vok::fibre* f : made_) {
      vok::s_fibre_bundle::zero_fibre(*f, -1);
      delete f;
    }
    ml::madx = madx_;
    ml::madx_magnet_only = only_;
    ml::fibre_dir = dir_;
    ml::fibre_flip = flip_;
    ss::exact_model = exact_;
    ss::mad = mad_;
    ss::madkind2 = madkind2_;
    ml::curved_element = ml::likemad = ml::set_ap = ml::madkick = false;
    pc::a_particle = a_particle_;
    pc::c_ = c_;
    ss::electron = electron_;
    ss::crad = crad_;
    ss::cfluc = cfluc_;
  }
  vok::fibre& make(const ml::el_desc& d) {
    made_.push_back(new vok::fibre{});
    ml::el_q(*made_.back(), d);
    return *made_.back();
  }
  std::vector<vok::fibre*> made_;
  bool madx_ = false, only_ = false, flip_ = true, exact_ = false, mad_ = false;
  int dir_ = 1, madkind2_ = 32;
  // make_states_0 and set_madx change these for the whole process
  double a_particle_ = pc::a_particle, crad_ = ss::crad, cfluc_ = ss::cfluc;
  pc::global_switches c_ = pc::c_;
  bool electron_ = ss::electron;
};

TEST_F(ElQ, HighestNonZeroOrderSizesTheMagnet) {
  ml::el_desc d = ml::quadtilt("Q", 1.0, 0.5);
  d.k_normal[5] = 2.0;
  const vok::element& el = *make(d).mag;
  EXPECT_EQ(el.p->nmul, 5);
  EXPECT_EQ(el.bn(2), 0.5);
  EXPECT_EQ(el.bn(5), 2.0);
  ml::el_desc z = ml::drft("D", 1.0);
  z.nmul = 3;
  EXPECT_EQ(make(z).mag->p->nmul, 3);
}

TEST_F(ElQ, StrengthsDividedByTheOrderFactorAndFlippedWithTheDirection) {
  ss::mad = true;
  ml::fibre_dir = -1;
  ml::el_desc d = ml::sexttilt("S", 1.0, 6.0);
  const vok::fibre& f = make(d);
  EXPECT_EQ(*f.dir, -1);
  EXPECT_DOUBLE_EQ(f.mag->bn(3), -3.0);  // 6 / 2! reversed
  ml::fibre_flip = false;
  EXPECT_DOUBLE_EQ(make(d).mag->bn(3), 3.0);
}

TEST_F(ElQ, CavityVoltagePerLength) {
  ml::el_desc c = ml::rfcavityl("C", 4.0, 8.0, 0.25, 3, 1e6);
  const vok::element& el = *make(c).mag;
  EXPECT_EQ(*el.volt, 2.0);
  EXPECT_FALSE(*el.thin);
  EXPECT_EQ(*el.freq, 3e6);
  EXPECT_EQ(*el.phas, -0.25);
  ml::el_desc t = ml::rfcavityl("C", 0.0, 8.0);
  const vok::element& th = *make(t).mag;
  EXPECT_EQ(*th.volt, 8.0);
  EXPECT_TRUE(*th.thin);
  // the septum field keeps its sign against the direction
  ml::fibre_dir = -1;
  EXPECT_EQ(*make(ml::elsestilt("E", 1.0, 3.0)).mag->volt, 3.0);
  EXPECT_EQ(*make(c).mag->volt, -2.0);
}

TEST_F(ElQ, ExactModelConvertsDriftKickDrift) {
  ss::exact_model = true;
  ss::madkind2 = 32;
  EXPECT_EQ(make(ml::quadtilt("Q", 1.0, 0.5)).mag->kind, 46);
  ss::madkind2 = 36;
  EXPECT_EQ(make(ml::quadtilt("Q", 1.0, 0.5)).mag->kind, 36);
}

TEST_F(ElQ, ExactBendsDriftAndKickOnlyWithoutCurvature) {
  ss::exact_model = true;
  ss::madkind2 = 37;
  testing::internal::CaptureStdout();
  const vok::element& flat = *make(ml::pottilt("B", 2.0, 0.0)).mag;
  EXPECT_EQ(testing::internal::GetCapturedStdout(), " ANGLE=0 IN                B CHANGED TO DRIFT-KICK \n");
  EXPECT_EQ(flat.kind, 40);
  EXPECT_TRUE(*flat.mr10->driftkick);
  ss::madkind2 = 36;
  EXPECT_FALSE(*make(ml::pottilt("B", 2.0, 0.1)).mag->mr10->driftkick);
  // a curved matrix-kick magnet becomes an exact straight one without drifts
  ss::madkind2 = 37;
  ml::el_desc q = ml::quadtilt("Q", 1.0, 0.5);
  q.b0 = 0.1;
  const vok::element& bent = *make(q).mag;
  EXPECT_EQ(bent.kind, 46);
  EXPECT_FALSE(*bent.k16->driftkick);
  ss::madkind2 = 32;
  const vok::element& straight = *make(ml::quadtilt("Q", 1.0, 0.5)).mag;
  EXPECT_EQ(straight.kind, 46);
  EXPECT_TRUE(*straight.k16->driftkick);
}

TEST_F(ElQ, CavityObjectData) {
  ml::el_desc c = ml::rfcavityl("C", 1.0, 1.0);
  c.n_bessel = 3;
  EXPECT_EQ(*make(c).mag->c4->n_bessel, 3);
  ml::el_desc w = ml::twcavityl("W", 1.0, 1.0);
  w.dphas = 0.1;
  w.psi = 0.2;
  w.dvds = 0.3;
  const vok::element& tw = *make(w).mag;
  EXPECT_EQ(*tw.cav21->dphas, 0.1);
  EXPECT_EQ(*tw.cav21->psi, 0.2);
  EXPECT_EQ(*tw.cav21->dvds, 0.3);
}

TEST_F(ElQ, StepsPatchAndReference) {
  ml::el_desc d = ml::drft("D", 0.0);
  d.nst = 5;
  d.patch_code = 4;
  d.b_d = {0.1, 0.2, 0.3};
  d.b_ang = {0.01, 0.02, 0.03};
  const vok::fibre& f = make(d);
  EXPECT_EQ(f.mag->p->nst, 1);
  EXPECT_EQ(*f.patch->patch, 3);
  EXPECT_EQ((*f.patch->a_d)[2], 0.3);
  EXPECT_EQ((*f.patch->b_ang)[0], 0.01);
  EXPECT_EQ((*f.patch->b_d)[0], 0);  // the exit translation went to the entrance
  EXPECT_EQ(*f.beta0, ml::beta0);
  EXPECT_EQ(*f.mass, ml::mc2);
  EXPECT_EQ(f.mag->p->p0c, 3.0);
  ml::el_desc k = ml::bltilt("K", 0.01);
  k.nst = 4;
  EXPECT_EQ(make(k).mag->p->nst, 1);
}

TEST_F(ElQ, ModulationScalarsByMeaning) {
  ml::el_desc d = ml::quadtilt("Q", 1.0, 0.5);
  d.n_ac = 3;
  d.ac_bn[3] = 0.7;
  d.ac_an[1] = 0.1;
  d.ac_scale = 2;
  d.ac_dc = 0.9;
  d.ac_amplitude = 0.05;
  d.ac_phase = 0.25;
  d.ac_clock = 2;
  const vok::element& el = *make(d).mag;
  EXPECT_EQ(el.p->nmul, 3);
  EXPECT_EQ(*el.ac_offset, 0.9);
  EXPECT_EQ(*el.ac_base_amp, 0.05);
  EXPECT_DOUBLE_EQ(*el.ac_phase, std::numbers::pi / 2);
  EXPECT_EQ(*el.ac_amp, 2);
  EXPECT_EQ(el.slow_ac, 2);
  EXPECT_EQ(el.bn_rest(2), 0.5);
  EXPECT_EQ(el.bn_ac(3), 0.7);
  EXPECT_EQ(el.an_ac(1), 0.1);
}

TEST_F(ElQ, OneShotSwitchesAreConsumed) {
  ml::el_desc b = ml::sbtilt("B", 2.0, 0.1);
  EXPECT_TRUE(ml::curved_element);
  EXPECT_TRUE(make(b).mag->p->bendfringe);
  EXPECT_FALSE(ml::curved_element);
  ml::el_desc r = ml::rcolit("R", 1.0);
  const vok::element& el = *make(r).mag;
  ASSERT_TRUE(el.p->aperture);
  EXPECT_EQ(*el.p->aperture->kind, 2);
  EXPECT_FALSE(ml::set_ap);
}

TEST_F(ElQ, OutsideDriverDataReachTheMagnet) {
  ml::el_desc d = ml::quadtilt("Q", 1.0, 0.5);
  d.fint = 0.3;
  d.hgap = 0.02;
  d.h1 = 0.1;
  d.aperture_kind = 3;
  d.aperture_on = false;
  d.aperture_r = {0.04, 0.05};
  d.aperture_x = 0.06;
  const vok::element& el = *make(d).mag;
  EXPECT_EQ(el.fint(1), 0.3);
  EXPECT_EQ(el.fint(2), 0.3);
  EXPECT_EQ(el.hgap(2), 0.02);
  EXPECT_EQ(el.h1, 0.1);
  ASSERT_TRUE(el.p->aperture);
  EXPECT_EQ(*el.p->aperture->kind, -3);
  EXPECT_EQ(el.p->aperture->r(2), 0.05);
  EXPECT_EQ(*el.p->aperture->x, 0.06);
  // without the outside driver the fringe data keep their defaults
  ml::madx = false;
  ml::madx_magnet_only = false;
  vok::s_fibre_bundle::set_up(ml::mad_list);
  const vok::element& plain = *make(d).mag;
  EXPECT_EQ(plain.fint(1), 0.5);
  EXPECT_FALSE(plain.p->aperture);
  delete ml::mad_list.start;
  vok::s_fibre_bundle::de_set_up(ml::mad_list);
  ml::mad_list_killed = true;
}

TEST_F(ElQ, LineAppendOnlyWithoutOutsideDriver) {
  vok::s_fibre_bundle::set_up(ml::mad_list);
  ml::madx = false;
  make(ml::drft("D", 1.0));
  EXPECT_EQ(ml::mad_list.n.value_or(0), 1);
  ml::madx = true;
  make(ml::drft("D", 1.0));
  EXPECT_EQ(ml::mad_list.n.value_or(0), 1);
  // the line's fibre shares the parts released with the made fibres
  delete ml::mad_list.start;
  vok::s_fibre_bundle::de_set_up(ml::mad_list);
  ml::mad_list_killed = true;
}

TEST_F(ElQ, LineNeverSetUpIsSetUpOnFirstAppend) {
  vok::layout keep = std::move(ml::mad_list);
  const bool killed = ml::mad_list_killed;
  ml::mad_list = vok::layout{};
  ml::madx = false;
  make(ml::drft("D", 1.0));
  EXPECT_EQ(ml::mad_list.n.value_or(0), 1);
  EXPECT_EQ(ml::mad_list.start->mag, made_.back()->mag);
  delete ml::mad_list.start;
  vok::s_fibre_bundle::de_set_up(ml::mad_list);
  ml::mad_list = std::move(keep);
  ml::mad_list_killed = killed;
}

using ElQDeathTest = ElQ;

TEST_F(ElQDeathTest, StopsKeepTheirCodes) {
  ml::el_desc w = ml::twcavityl("W", 1.0, 1.0);
  w.l = 0;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        make(w);
      },
      testing::ExitedWithCode(1), "Travelling wave cavity with length zero\\?[ \n]*STOP 666");
  ss::exact_model = true;
  ml::el_desc e = ml::drft("E", 1.0);
  e.kind = 47;
  e.b0 = 0.1;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        make(e);
      },
      testing::ExitedWithCode(1), "kind17 not permitted here in madlike[ \n]*STOP 17");
}

}  // namespace
