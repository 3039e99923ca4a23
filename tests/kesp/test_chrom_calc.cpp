// Chromaticity of a one-cell thin-lens ring against the analytic derivative
// of its tunes, and the lattice copies and failure path.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/chrom_calc.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "lattice_fixtures_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double pi = std::numbers::pi;

// Branch 1, closed: QF (f = 1 m), 1 m drift, QD (f = -1.25 m), 1 m drift, an
// RF cavity of zero length. A thin lens kicks the momentum, so it acts on
// the slope as a lens of strength 1/(f (1 + pz)); then
// cos mu = 1 - L/f1 - L/f2 + L^2/(2 f1 f2) gives
// d cos mu / d pz = L/f1 + L/f2 - L^2/(f1 f2) = 1.0 in x and 0.6 in y about
// cos mu = 0.4 and 0.8.
class ThinRing : public test_support::MessageCapture {
protected:
  void SetUp() override { build({0, 1, 0, 1, 0}); }
  // The ring above, with zero-length drifts after the cavity for any
  // lengths beyond the fifth.
  void build(const std::vector<double>& lengths) {
    MessageCapture::SetUp();
    saved_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    kesp_nav_test::make_line(lat, 1);
    kesp_nav_test::add_branch(lat, lengths, "RING");
    branch_struct& br = lat.branch[1];
    br.param->particle = sim_utils::antimuon;
    br.param->geometry = closed;
    const double p0 = 3.094349568e9;
    const double e = std::hypot(p0, sim_utils::mass_of(sim_utils::antimuon));
    for (int i = 0; i <= *br.n_ele_max; ++i) {
      ele_struct& el = br.ele[i];
      el.value[p0c] = el.value[p0c_start] = p0;
      el.value[e_tot] = el.value[e_tot_start] = e;
    }
    lens(br.ele[1], 1.0);
    lens(br.ele[3], -1.25);
    ele_struct& rf = br.ele[5];
    rf.key = rfcavity;
    set_ele_defaults(rf);
    rf.value[voltage] = 1e5;
    rf.value[rf_frequency] = 1e8;
  }
  void TearDown() override {
    kesp_com = saved_;
    MessageCapture::TearDown();
  }
  static void lens(ele_struct& el, double f) {
    el.key = ab_multipole;
    el.a_pole = pole_array{};
    el.b_pole = pole_array{};
    (*el.b_pole)[1] = 1 / f;
  }

  lat_struct lat;
  kesp_common_struct saved_;
};

// dQ/dpz = -(d cos mu/dpz) / (2 pi sin mu).
const double chrom_x = -1.0 / (2 * pi * std::sqrt(1 - 0.4 * 0.4));
const double chrom_y = -0.6 / (2 * pi * std::sqrt(1 - 0.8 * 0.8));

}  // namespace

TEST_F(ThinRing, ChromaticitiesMatchTheAnalyticSlopes) {
  EXPECT_NEAR(chrom_x, -0.173652, 1e-6);  // as worked by hand
  EXPECT_NEAR(chrom_y, -0.159155, 1e-6);
  const mat6_t qd_before = lat.branch[1].ele[3].mat6;
  double delta = 0;
  double ca = 0, cb = 0;
  bool err = true;
  chrom_calc(lat, delta, ca, cb, &err, 0, nullptr, nullptr, nullptr, nullptr, 1);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(delta, 1e-4);
  // The symmetric difference is exact to second order in delta.
  EXPECT_NEAR(ca, chrom_x, 1e-6);
  EXPECT_NEAR(cb, chrom_y, 1e-6);
  // The caller's lattice is left alone: its cavity is still on.
  EXPECT_TRUE(lat.branch[1].ele[5].is_on);
  EXPECT_EQ(lat.branch[1].ele[3].mat6, qd_before);
}

// Given lattices and orbits receive each side: the RF off, the orbit at the
// side's energy offset.
TEST_F(ThinRing, OptionalLatticesAndOrbitsHoldTheTwoSides) {
  lat_struct low, high;
  std::vector<coord_struct> orb_low, orb_high;
  double delta = 2e-4;
  double ca = 0, cb = 0;
  bool err = true;
  chrom_calc(lat, delta, ca, cb, &err, 1e-3, &low, &high, &orb_low, &orb_high, 1);
  ASSERT_FALSE(err) << captured();
  EXPECT_EQ(delta, 2e-4);
  EXPECT_EQ(orb_low[0].vec[5], 1e-3 - 2e-4);
  EXPECT_EQ(orb_high[0].vec[5], 1e-3 + 2e-4);
  EXPECT_FALSE(low.branch[1].ele[5].is_on);
  EXPECT_FALSE(high.branch[1].ele[5].is_on);
  // Each side's tune: cos mu_x = 0.4 + pz - 1.4 pz^2 + ...
  EXPECT_NEAR(std::cos(low.branch[1].ele[5].a.phi), 0.4 + 8e-4, 3e-6);
  EXPECT_NEAR(std::cos(high.branch[1].ele[5].a.phi), 0.4 + 1.2e-3, 3e-6);
}

// At pz = -0.6 the lenses are 2.5 times stronger: cos mu_x = 1 - 0.5 - 2.5
// = -2, no periodic Twiss; the flag stays set and the chromaticities are
// untouched.
TEST_F(ThinRing, UnstableSideLeavesTheResultsUntouched) {
  double delta = 1e-4;
  double ca = 7, cb = 8;
  bool err = false;
  chrom_calc(lat, delta, ca, cb, &err, -0.6, nullptr, nullptr, nullptr, nullptr, 1);
  EXPECT_TRUE(err);
  EXPECT_EQ(ca, 7);
  EXPECT_EQ(cb, 8);
}

namespace {

// The thin ring with an energy exchange after the cavity, as an electric
// field gives one off momentum: GAIN changes pz by a x, then SPEND moves x by
// b pz and takes a x back, with a = c pz of the orbit (zero on momentum).
// Neither changes x by itself, so the transverse blocks alone see nothing.
// Together they scale the x row of the one-turn matrix L (L11 = -1, L12 =
// 2.8, L21 = -1, L22 = 1.8 from QF) by 1 + a b to first order, so its
// eigenvalues have modulus sqrt(1 + a b) and cos mu = tr / (2 sqrt(1 + a b))
// moves by a b (L11 - L22) / 4 = -0.7 a b.
constexpr double gain_c = 0.5, spend_b = 2.0;

void energy_exchange_mat6(ele_struct& ele, const lat_param_struct&, const coord_struct& start, coord_struct& end,
                          bool& err) {
  const double a = gain_c * start.vec[5];
  ele.mat6 = mat6_t{};
  for (int i = 0; i < 6; ++i) ele.mat6[i][i] = 1;
  if (ele.name == "GAIN") {
    ele.mat6[5][0] = a;
  } else {
    ele.mat6[0][5] = spend_b;
    ele.mat6[5][0] = -a;
    ele.mat6[5][5] = 1 - a * spend_b;
  }
  ele.vec0 = {};
  end = start;
  err = false;
}

class ExchangeRing : public ThinRing {
protected:
  void SetUp() override {
    build({0, 1, 0, 1, 0, 0, 0});
    saved_hooks_ = kesp_hooks;
    kesp_hooks.make_mat6_custom = &energy_exchange_mat6;
    for (int i : {6, 7}) {
      ele_struct& el = lat.branch[1].ele[i];
      el.key = marker;
      el.mat6_calc_method = custom;
      el.name = i == 6 ? "GAIN" : "SPEND";
    }
  }
  void TearDown() override {
    kesp_hooks = saved_hooks_;
    ThinRing::TearDown();
  }
  kesp_hooks_struct saved_hooks_;
};

}  // namespace

TEST_F(ExchangeRing, TunesSeeTheEnergyChangedOffMomentum) {
  const double d_cos_x = 1.0 - 0.7 * gain_c * spend_b;
  const double expected_x = -d_cos_x / (2 * pi * std::sqrt(1 - 0.4 * 0.4));
  EXPECT_NEAR(expected_x, -0.052096, 1e-6);  // as worked by hand
  double delta = 1e-4;
  double ca = 0, cb = 0;
  bool err = true;
  chrom_calc(lat, delta, ca, cb, &err, 0, nullptr, nullptr, nullptr, nullptr, 1);
  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(ca, expected_x, 1e-6);
  EXPECT_NEAR(cb, chrom_y, 1e-6);
}
