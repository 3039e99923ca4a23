#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "record_io/units.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace de = vok::s_def_element;
namespace pt = vok::polymorphic_taylor;

// The particle switches of the tracking state, put back after each test.
class Energy : public poly_test::PolyReal {
 protected:
  void SetUp() override {
    PolyReal::SetUp();
    electron_ = vok::s_status::electron;
    muon_ = vok::s_status::muon;
    crad_ = vok::s_status::crad;
    cfluc_ = vok::s_status::cfluc;
  }
  void TearDown() override {
    vok::s_status::electron = electron_;
    vok::s_status::muon = muon_;
    vok::s_status::crad = crad_;
    vok::s_status::cfluc = cfluc_;
    de::feed_p0c = false;
    PolyReal::TearDown();
  }
  bool electron_ = false;
  double muon_ = 1;
  double crad_ = 0;
  double cfluc_ = 0;
};

TEST_F(Energy, ProtonAtUnitMomentum) {
  vok::s_status::electron = false;
  vok::work w;
  de::find_energy(w, std::nullopt, std::nullopt, 1.0);
  EXPECT_NEAR(w.energy, 1.3712601863056602, 1e-15);
  EXPECT_NEAR(w.brho, 3.335640951981521, 1e-14);
  EXPECT_EQ(w.p0c, 1.0);
  EXPECT_NEAR(w.beta0, 1 / 1.3712601863056602, 1e-15);
  EXPECT_NEAR(w.gamma0i, 0.9382720813 / 1.3712601863056602, 1e-15);
  EXPECT_EQ(w.mass, 0.9382720813);
  EXPECT_EQ(vok::s_status::crad, 1.4079282374889012e-05);
}

TEST_F(Energy, MuonFromItsMassRatio) {
  vok::s_status::electron = true;
  vok::s_status::muon = 206.768283;
  vok::work w;
  de::find_energy(w, std::nullopt, std::nullopt, 3.094349662748);
  EXPECT_NEAR(1 / w.gamma0i, 29.30343221, 1e-7);
  EXPECT_NEAR(w.brho, 10.32163945, 1e-7);
}

TEST_F(Energy, LaterInputsWinAndNonPositiveOnesAreAbsent) {
  vok::s_status::electron = false;
  const double m = 0.9382720813;
  struct row {
    std::optional<double> kinetic, energy, p0c, brho, beta0, gamma0;
    double p;
  };
  const row rows[] = {
      {{}, 3.0, {}, 2.0, {}, {}, 0.299792458 * 2.0},
      {{}, 3.0, {}, 2.0, {}, 2.0, std::sqrt(3.0) * m},
      {{}, 3.0, 7.0, {}, {}, {}, std::sqrt(9 - m * m)},
      {1.0, {}, {}, {}, {}, {}, std::sqrt((m + 1) * (m + 1) - m * m)},
      {{}, {}, {}, {}, 0.6, {}, 0.75 * m},
      {{}, {}, -2.0, {}, {}, {}, 2.0},
      {{}, -1.0, {}, 0.0, -0.5, {}, 0.0},
  };
  for (const row& r : rows) {
    vok::work w;
    w.rescale = true;
    w.power = 3;
    de::find_energy(w, r.kinetic, r.energy, r.p0c, r.brho, r.beta0, r.gamma0);
    EXPECT_NEAR(w.p0c, r.p, 1e-14);
    EXPECT_NEAR(w.energy, std::sqrt(r.p * r.p + m * m), 1e-14);
    EXPECT_TRUE(w.rescale);
    EXPECT_EQ(w.power, 3);
  }
  vok::work rest;
  de::find_energy(rest);
  EXPECT_EQ(rest.energy, m);
  EXPECT_EQ(rest.kinetic, 0.0);
  EXPECT_EQ(rest.beta0, 0.0);
  EXPECT_EQ(rest.gamma0i, 1.0);
}

TEST_F(Energy, AddingARealRaisesEnergyOrMomentum) {
  vok::s_status::electron = false;
  vok::work w;
  de::find_energy(w, std::nullopt, 3.0);
  de::work_r(w, 0.5);
  EXPECT_NEAR(w.energy, 3.5, 1e-15);
  de::work_r(w, -10.0);
  EXPECT_EQ(w.p0c, 0.0);
  de::feed_p0c = true;
  de::find_energy(w, std::nullopt, std::nullopt, 2.0);
  de::work_r(w, 0.5);
  EXPECT_EQ(w.p0c, 2.5);
}

TEST_F(Energy, IntegerAssignmentAndUnaryPlus) {
  vok::work w;
  w.energy = 5;
  de::work_0(w, -1);
  EXPECT_TRUE(w.rescale);
  EXPECT_EQ(w.power, -1);
  EXPECT_EQ(w.energy, 0.0);
  EXPECT_EQ(w.beta0, 1.0);
  de::work_0(w, 0);
  EXPECT_FALSE(w.rescale);
  w.power = 2;
  w.rescale = true;
  w.p0c = 4;
  const vok::work u = +w;
  EXPECT_FALSE(u.rescale);
  EXPECT_EQ(u.power, 2);
  EXPECT_EQ(u.p0c, 4.0);
}

TEST_F(Energy, RecordFromAMagnetKeepsThePower) {
  vok::s_status::electron = false;
  vok::element el;
  de::zero_el(el, 0);
  el.p->p0c = 1;
  vok::work w;
  w.power = 2;
  de::work_el(w, el);
  EXPECT_TRUE(w.rescale);
  EXPECT_EQ(w.power, 2);
  EXPECT_NEAR(w.energy, 1.3712601863056602, 1e-15);
  de::zero_el(el, -1);
}

// The same rescaling on both forms: power 1, record p0c 2, chart 1.
TEST_F(Energy, RescalingByTheMomentumRatio) {
  vok::element el;
  vok::elementp elp;
  de::zero_el(el, 2);
  de::zero_elp(elp, 2);
  el.kind = elp.kind = 31;
  el.p->p0c = elp.p->p0c = 1;
  el.bn(2) = 0.5;
  el.an(1) = -0.25;
  el.b_sol = 3.0;
  pt::dequaldacon(elp.bn(2), 0.5);
  pt::dequaldacon(elp.an(1), -0.25);
  vok::work w;
  w.p0c = 2;
  w.rescale = true;
  w.power = 1;
  de::el_work(el, w);
  de::elp_work(elp, w);
  EXPECT_EQ(el.bn(2), 0.25);
  EXPECT_EQ(el.an(1), -0.125);
  EXPECT_EQ(*el.b_sol, 1.5);
  EXPECT_EQ(el.p->p0c, 1.0);
  EXPECT_EQ(elp.bn(2).r, 0.25);
  EXPECT_EQ(elp.an(1).r, -0.125);
  w.power = -2;
  de::el_work(el, w);
  EXPECT_EQ(el.bn(2), 1.0);
  // not rescaling: only the reference momentum moves
  de::el_work(el, +w);
  EXPECT_EQ(el.p->p0c, 2.0);
  EXPECT_EQ(el.bn(2), 1.0);
  de::zero_el(el, -1);
  de::zero_elp(elp, -1);
}

TEST_F(Energy, RescalingByARecordAtRestIsRefused) {
  vok::element el;
  de::zero_el(el, 1);
  el.p->p0c = 1;
  el.bn(1) = 0.5;
  vok::work w;
  w.rescale = true;
  w.power = 1;
  testing::internal::CaptureStdout();
  de::el_work(el, w);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("p0c 0"), std::string::npos) << out;
  EXPECT_EQ(el.bn(1), 0.5);
  de::zero_el(el, -1);
}

TEST_F(Energy, ListingPrintsTheMomentumTwice) {
  vok::work w;
  w.p0c = 2;
  w.gamma0i = 0.5;
  testing::internal::CaptureStdout();
  de::print_work(w, record_io::stdout_unit);
  const std::string out = testing::internal::GetCapturedStdout();
  const auto first = out.find("p0c = ");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(out.find("p0c = ", first + 1), std::string::npos);
  EXPECT_NE(out.find("rescale and power = "), std::string::npos);
}

}  // namespace
