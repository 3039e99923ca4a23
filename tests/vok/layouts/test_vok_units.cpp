// Orbits between kesp and vok coordinates: closed-form values with the time
// flag on and off, offsets, round trips on every carrier and in the slope
// form, losses where no image exists, and the unit switches.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tests/vok/polymorphic/test_polymorphic_real_support.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/vok_multiparticle_units.hpp"

namespace {

namespace vm = vok::vok_multiparticle;
namespace pc = vok::precision_constants;
namespace df = vok::definition;
namespace pt = vok::polymorphic_taylor;

using v6 = std::array<double, 6>;

// Keeps the loss state and the slope switch as they were.
class Units : public loss_test::LossFlag {
protected:
  void SetUp() override {
    LossFlag::SetUp();
    saved_tangent_ = df::tangent;
    df::tangent = false;
  }
  void TearDown() override {
    df::tangent = saved_tangent_;
    LossFlag::TearDown();
  }

private:
  bool saved_tangent_ = false;
};

TEST_F(Units, HalfLightSpeedReferenceWithTime) {
  // e = sqrt(4 + 0.02 + 0.0001); x5 = e - 2, x6 = -0.1 e / 1.01.
  v6 x = {1e-3, -2e-3, 3e-3, 4e-3, 0.1, 0.01};
  vm::convert_kesp_to_vokar(x, 0.5, true);
  EXPECT_NEAR(x[4], 0.0050187031546614, 1e-15);
  EXPECT_NEAR(x[5], -0.1985167032826398, 1e-15);
  EXPECT_EQ(x[0], 1e-3);
  EXPECT_EQ(x[1], -2e-3);
  EXPECT_EQ(x[2], 3e-3);
  EXPECT_EQ(x[3], 4e-3);
  EXPECT_TRUE(pc::check_stable);
}

TEST_F(Units, TimeOffOrFullSpeedIsMomentumAndPath) {
  for (const auto& [beta0, time] : {std::pair{0.5, false}, std::pair{1.0, true}}) {
    v6 x = {0, 0, 0, 0, 0.1, 0.01};
    vm::convert_kesp_to_vokar(x, beta0, time);
    EXPECT_NEAR(x[4], 0.01, 1e-16);
    EXPECT_NEAR(x[5], -0.1, 1e-16);
    // offset 0.03 is taken from the path: z = -(x6 - 0.03)
    vm::convert_vok_to_kespar(x, beta0, time, 0.03);
    EXPECT_NEAR(x[4], 0.13, 1e-15);
    EXPECT_NEAR(x[5], 0.01, 1e-16);
  }
}

TEST_F(Units, ReferenceEnergyGivesTimeOverBeta) {
  v6 x = {0, 0, 0, 0, 0.2, 0};
  vm::convert_kesp_to_vokar(x, 0.8, true);
  EXPECT_EQ(x[4], 0.0);
  EXPECT_NEAR(x[5], -0.25, 1e-16);
}

TEST_F(Units, TimeOffsetMovesZByBetaOverBeta0) {
  // p = 1.2 p0 with beta0 0.6: gamma0 beta0 = 0.75, the particle's
  // gamma beta = 0.9, beta = 0.9 / sqrt(1.81).
  const double beta0 = 0.6, t0 = 0.05, beta = 0.9 / std::sqrt(1.81);
  v6 a = {0, 0, 0, 0, 0.3, 0.2}, b = a;
  vm::convert_kesp_to_vokar(a, beta0, true);
  vm::convert_kesp_to_vokar(b, beta0, true);
  vm::convert_vok_to_kespar(a, beta0, true);
  vm::convert_vok_to_kespar(b, beta0, true, t0);
  EXPECT_NEAR(b[4] - a[4], beta * t0 / beta0, 1e-15);
  EXPECT_EQ(b[5], a[5]);
}

// Round trips of every carrier; the orbit of a series is its constant part.
struct trip {
  double beta0;
  bool time;
  bool slopes;
};
const trip trips[] = {{0.5, true, false}, {0.5, false, false}, {0.999, true, false},
                      {0.3, true, true},  {0.3, false, true},  {1.0, true, true}};
const v6 orbit = {1e-3, 0.02, -2e-3, -0.03, 0.04, -0.05};

TEST_F(Units, RealCarriersComeBack) {
  for (const trip& t : trips) {
    df::tangent = t.slopes;
    v6 x = orbit;
    vm::convert_kesp_to_vokar(x, t.beta0, t.time);
    EXPECT_NE(x, orbit);
    vm::convert_vok_to_kespar(x, t.beta0, t.time);
    vok::tree_element_module::probe p;
    p.orbit = orbit;
    p.spin[1].v = {0, 1, 0, 0};
    vm::convert_kesp_to_vokr(p, t.beta0, t.time);
    vm::convert_vok_to_kespr(p, t.beta0, t.time);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NEAR(x[i], orbit[i], 1e-15) << t.beta0 << t.time << t.slopes << " " << i;
      EXPECT_NEAR(p.orbit[i], orbit[i], 1e-15);
    }
    EXPECT_EQ(p.spin[1].v[1], 1.0);
    EXPECT_FALSE(p.lost);
    EXPECT_TRUE(pc::check_stable);
  }
}

TEST_F(Units, SlopeFormMakesMomentaFromSlopes) {
  // Slopes (0.3, 0.4) at p = 1.1 p0, time off: momenta p (0.3, 0.4) / sqrt(1.25).
  df::tangent = true;
  v6 x = {0.1, 0.3, 0.2, 0.4, 0.1, 0.7};
  vm::convert_kesp_to_vokar(x, 0.5, false);
  EXPECT_NEAR(x[1], 1.1 * 0.3 / std::sqrt(1.25), 1e-15);
  EXPECT_NEAR(x[3], 1.1 * 0.4 / std::sqrt(1.25), 1e-15);
  EXPECT_EQ(x[0], 0.1);
  EXPECT_EQ(x[2], 0.2);
  EXPECT_EQ(x[4], 0.1);
  EXPECT_EQ(x[5], 0.7);
}

TEST_F(Units, NoImageIsALossThatKeepsTheOrbit) {
  struct row {
    bool slopes;
    bool to_vok;
    v6 x;
  };
  const row rows[] = {
      {false, true, {1e-3, 0, 0, 0, 0.1, -1.0}},   // pz = -1: no momentum
      {false, true, {1e-3, 0, 0, 0, 0.1, -1.5}},   // 1 + pz < 0
      {false, false, {1e-3, 0, 0, 0, -1.0, 0.1}},  // time off: p = 1 + x5 = 0
      {true, false, {0, 0.8, 0, 0.7, 0, 0}},       // transverse above total
      {true, true, {0, 0.1, 0, 0.1, -1.0, 0}},     // no momentum for the slopes
  };
  for (const row& r : rows) {
    df::tangent = r.slopes;
    pc::check_stable = true;
    v6 x = r.x;
    vok::tree_element_module::probe p;
    p.orbit = r.x;
    if (r.to_vok) {
      vm::convert_kesp_to_vokar(x, 0.5, false);
      vm::convert_kesp_to_vokr(p, 0.5, false);
    } else {
      vm::convert_vok_to_kespar(x, 0.5, false);
      vm::convert_vok_to_kespr(p, 0.5, false);
    }
    EXPECT_FALSE(pc::check_stable);
    EXPECT_TRUE(p.lost);
    EXPECT_FALSE(pc::messagelost.empty());
    EXPECT_EQ(x, r.x);
    EXPECT_EQ(p.orbit, r.x);
  }
}

TEST_F(Units, SwitchesSetTheirVariables) {
  const int saved_ndpt = pc::ndpt_kesp;
  const bool saved_use = vm::use_kesp_units;
  struct row {
    void (*f)();
    bool tangent_before;
    bool use, tangent;
    int ndpt;
  };
  const row rows[] = {{vm::in_kesp_units, true, true, true, 1},       {vm::in_kesp_units, false, true, false, 1},
                      {vm::in_vok_units, true, false, true, 0},       {vm::in_vok_units, false, false, false, 0},
                      {vm::in_noncanonical_units, false, true, true, 0}, {vm::in_canonical_units, true, false, false, 0}};
  for (const row& r : rows) {
    df::tangent = r.tangent_before;
    pc::ndpt_kesp = 7;
    r.f();
    EXPECT_EQ(vm::use_kesp_units, r.use);
    EXPECT_EQ(df::tangent, r.tangent);
    EXPECT_EQ(pc::ndpt_kesp, r.ndpt);
  }
  pc::ndpt_kesp = saved_ndpt;
  vm::use_kesp_units = saved_use;
}

// --- series carriers ---------------------------------------------------------

class UnitsPoly : public poly_test::PolyReal {
protected:
  void SetUp() override {
    PolyReal::SetUp();
    saved_tangent_ = df::tangent;
  }
  void TearDown() override {
    df::tangent = saved_tangent_;
    pc::check_stable = true;
    PolyReal::TearDown();
  }

private:
  bool saved_tangent_ = false;
};

TEST_F(UnitsPoly, PlainRealsGiveTheRealFormsBits) {
  for (const trip& t : trips) {
    df::tangent = t.slopes;
    std::array<pt::real_8, 6> p;
    for (int i = 0; i < 6; ++i) {
      pt::a_opt(p[i]);
      pt::dequaldacon(p[i], orbit[i]);
    }
    v6 x = orbit;
    vm::convert_kesp_to_vokar(x, t.beta0, t.time);
    vm::convert_kesp_to_vokap(p, t.beta0, t.time);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(p[i].kind, 1);
      EXPECT_EQ(p[i].r, x[i]) << i;
    }
    vm::convert_vok_to_kespar(x, t.beta0, t.time, 0.01);
    vm::convert_vok_to_kespap(p, t.beta0, t.time, 0.01);
    for (int i = 0; i < 6; ++i) {
      EXPECT_EQ(p[i].r, x[i]) << i;
      pt::k_opt(p[i]);
    }
  }
}

TEST_F(UnitsPoly, MapsComeBackAsTheIdentity) {
  for (const trip& t : trips) {
    df::tangent = t.slopes;
    vok::tree_element_module::probe_8 p;
    for (int i = 0; i < 6; ++i) p.orbit[i] = series(orbit[i], 1.0, i + 1);
    vm::convert_kesp_to_vokp(p, t.beta0, t.time);
    vm::convert_vok_to_kespp(p, t.beta0, t.time);
    EXPECT_FALSE(p.lost);
    for (int i = 0; i < 6; ++i) {
      ASSERT_EQ(p.orbit[i].kind, 2);
      EXPECT_NEAR(poly_test::coef(p.orbit[i].t, {0, 0, 0, 0, 0, 0}), orbit[i], 1e-15);
      for (int j = 0; j < 6; ++j) {
        std::initializer_list<int> e = {j == 0, j == 1, j == 2, j == 3, j == 4, j == 5};
        EXPECT_NEAR(poly_test::coef(p.orbit[i].t, e), i == j ? 1.0 : 0.0, 1e-14) << i << j;
      }
      // second order too: the round trip is the identity as a series
      EXPECT_NEAR(poly_test::coef(p.orbit[i].t, {0, 1, 0, 0, 1, 0}), 0.0, 1e-13);
      EXPECT_NEAR(poly_test::coef(p.orbit[i].t, {0, 0, 0, 0, 2, 0}), 0.0, 1e-13);
      pt::k_opt(p.orbit[i]);
    }
  }
}

TEST_F(UnitsPoly, EnergyPairOfTheMapIsCanonical) {
  // The energy pair keeps area: dx5/dz = 0, dx5/dpz = (1 + pz)/e and
  // dx6/dz = -e/(1 + pz), a determinant of 1.
  std::array<pt::real_8, 6> p;
  const v6 o = {0, 0, 0, 0, 0.1, 0.01};
  for (int i = 0; i < 6; ++i) p[i] = series(o[i], 1.0, i + 1);
  vm::convert_kesp_to_vokap(p, 0.5, true);
  const double e = std::sqrt(4.0201);
  EXPECT_NEAR(poly_test::coef(p[4].t, {0, 0, 0, 0, 0, 1}), 1.01 / e, 1e-15);
  EXPECT_NEAR(poly_test::coef(p[4].t, {0, 0, 0, 0, 1, 0}), 0.0, 1e-15);
  EXPECT_NEAR(poly_test::coef(p[5].t, {0, 0, 0, 0, 1, 0}), -e / 1.01, 1e-15);
  for (auto& v : p) pt::k_opt(v);
}

}  // namespace
