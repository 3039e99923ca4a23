// Chromaticity of a one-cell thin-lens ring against the analytic derivative
// of its tunes, and the lattice copies and failure paths; with an energy
// exchange, against the eigen-tunes of the ring's one-turn matrix written out
// element by element here and solved by GSL.

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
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
double exchange_c = gain_c;  // the c in force

void energy_exchange_mat6(ele_struct& ele, const lat_param_struct&, const coord_struct& start, coord_struct& end,
                          bool& err) {
  const double a = exchange_c * start.vec[5];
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
    exchange_c = gain_c;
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

namespace {

using mat5 = std::array<std::array<double, 5>, 5>;

mat5 unit5() {
  mat5 m{};
  for (std::size_t i = 0; i < 5; ++i) m[i][i] = 1;
  return m;
}

mat5 product(const mat5& a, const mat5& b) {
  mat5 c{};
  for (std::size_t i = 0; i < 5; ++i)
    for (std::size_t j = 0; j < 5; ++j)
      for (std::size_t k = 0; k < 5; ++k) c[i][j] += a[i][k] * b[k][j];
  return c;
}

// The exchange ring's one-turn matrix over (x, px, y, py, pz) about its
// closed orbit at pz (on axis: nothing steers), element by element: QF (f =
// 1) kicks px by -x and py by +y whatever pz, a drift moves x by L px / (1 +
// pz), QD (f = f_qd < 0) likewise, a thin skew lens in place of the cavity
// kicks px by k y and py by k x (the sign of k leaves the tunes as they are),
// then GAIN and SPEND with a = c pz.
mat5 model_one_turn(double pz, double f_qd, double k_skew, double c) {
  mat5 qf = unit5(), drift = unit5(), qd = unit5(), skew = unit5(), gain_m = unit5(), spend = unit5();
  qf[1][0] = -1;
  qf[3][2] = 1;
  drift[0][1] = drift[2][3] = 1 / (1 + pz);
  qd[1][0] = -1 / f_qd;
  qd[3][2] = 1 / f_qd;
  skew[1][2] = skew[3][0] = k_skew;
  const double a = c * pz;
  gain_m[4][0] = a;
  spend[0][4] = spend_b;
  spend[4][0] = -a;
  spend[4][4] = 1 - a * spend_b;
  mat5 t = unit5();
  for (const mat5* e : {&qf, &drift, &qd, &drift, &skew, &gain_m, &spend}) t = product(*e, t);
  return t;
}

// The eigenvalues with positive imaginary part of the square block of m on
// the given coordinates (GSL's non-symmetric eigensolver).
std::vector<std::complex<double>> block_eigenvalues(const mat5& m, const std::vector<std::size_t>& coords) {
  const std::size_t n = coords.size();
  gsl_matrix* a = gsl_matrix_alloc(n, n);
  for (std::size_t i = 0; i < n; ++i)
    for (std::size_t j = 0; j < n; ++j) gsl_matrix_set(a, i, j, m[coords[i]][coords[j]]);
  gsl_vector_complex* eval = gsl_vector_complex_alloc(n);
  gsl_eigen_nonsymm_workspace* w = gsl_eigen_nonsymm_alloc(n);
  EXPECT_EQ(gsl_eigen_nonsymm(a, eval, w), 0);
  std::vector<std::complex<double>> lambda;
  for (std::size_t i = 0; i < n; ++i) {
    const gsl_complex z = gsl_vector_complex_get(eval, i);
    if (GSL_IMAG(z) > 0) lambda.emplace_back(GSL_REAL(z), GSL_IMAG(z));
  }
  gsl_eigen_nonsymm_free(w);
  gsl_vector_complex_free(eval);
  gsl_matrix_free(a);
  return lambda;
}

double tune_of(std::complex<double> lambda) { return std::arg(lambda) / (2 * pi); }

// Tunes in (0, 1/2) of the complex eigenvalue pairs of that block.
std::vector<double> block_tunes(const mat5& m, const std::vector<std::size_t>& coords) {
  std::vector<double> q;
  for (std::complex<double> lambda : block_eigenvalues(m, coords)) q.push_back(tune_of(lambda));
  return q;
}

// QD of focal length f_qd (negative: defocusing in x).
void set_qd(lat_struct& lat, double f_qd) { (*lat.branch[1].ele[3].b_pole)[1] = 1 / f_qd; }

}  // namespace

// QD at f = -1.0005 puts the tunes 1.8e-4 apart on momentum (cos mu = 0.49975
// in x, 0.50075 in y), and the exchange (c = -50) moves the x tune by eight
// times that over pz = 1e-4, so that it passes the y tune on the way to the
// high side. y is uncoupled, so the b mode keeps the (y, py) block's
// chromaticity and the a mode takes the (x, px, pz) block's, however close
// the tunes come.
TEST_F(ExchangeRing, CloseTunesKeepEachModeItsOwnPlane) {
  constexpr double f_qd = -1.0005, d = 1e-4;
  exchange_c = -50;
  set_qd(lat, f_qd);
  auto tune = [&](double pz, const std::vector<std::size_t>& block) {
    const std::vector<double> q = block_tunes(model_one_turn(pz, f_qd, 0, exchange_c), block);
    EXPECT_EQ(q.size(), 1u);
    return q.empty() ? 0.0 : q[0];
  };
  const std::vector<std::size_t> x_block = {0, 1, 4}, y_block = {2, 3};
  const double expected_a = (tune(d, x_block) - tune(-d, x_block)) / (2 * d);
  const double expected_b = (tune(d, y_block) - tune(-d, y_block)) / (2 * d);
  // By hand for y: d cos mu / d pz = 2 / 1.0005 - 1 about cos mu = 0.50075.
  EXPECT_NEAR(expected_b, -(2 / 1.0005 - 1) / (2 * pi * std::sqrt(1 - 0.50075 * 0.50075)), 1e-6);
  EXPECT_NEAR(expected_a, -13.9605, 1e-3);
  // The x eigen-tune lies above the y one at the low side, below it at the high side.
  EXPECT_GT(tune(-d, x_block) - tune(-d, y_block), 1e-3);
  EXPECT_LT(tune(d, x_block) - tune(d, y_block), -1e-3);

  // The given lattices and orbits still hold the two sides: GAIN's pz row
  // is c pz of each side's orbit.
  lat_struct low, high;
  std::vector<coord_struct> orb_low, orb_high;
  double delta = d;
  double ca = 0, cb = 0;
  bool err = true;
  chrom_calc(lat, delta, ca, cb, &err, 0, &low, &high, &orb_low, &orb_high, 1);
  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(ca, expected_a, 1e-6);
  EXPECT_NEAR(cb, expected_b, 1e-6);
  EXPECT_EQ(orb_low[0].vec[5], -d);
  EXPECT_EQ(orb_high[0].vec[5], d);
  EXPECT_DOUBLE_EQ(low.branch[1].ele[6].mat6[5][0], -50 * -d);
  EXPECT_DOUBLE_EQ(high.branch[1].ele[6].mat6[5][0], -50 * d);
}

// A weak skew lens (k = 2e-4) in place of the cavity couples the close tunes:
// on momentum each mode is 97 parts in 100 its own plane. Over pz = +-1e-4
// the exchange takes the a eigen-tune from above the b one to below it, yet
// the two eigenvalues never meet, as the exchange also scales the x motion
// by about 1 - 50 pz a turn: each, followed continuously in the complex
// plane from its on-momentum value, keeps its plane. (At k = 3.5e-4 they
// would come close enough to trade planes.) At the high side the Twiss
// tunes, blind to the exchange, lie either side of the b eigen-tune, so that
// naming by the nearest tune swaps the modes.
TEST_F(ExchangeRing, CoupledModesFollowTheirEigenTunes) {
  constexpr double f_qd = -1.0005, k_skew = 2e-4, d = 1e-4;
  exchange_c = -50;
  set_qd(lat, f_qd);
  ele_struct& skew = lat.branch[1].ele[5];
  skew.key = ab_multipole;
  set_ele_defaults(skew);
  skew.a_pole = pole_array{};
  skew.b_pole = pole_array{};
  (*skew.a_pole)[1] = k_skew;

  const std::vector<std::size_t> all = {0, 1, 2, 3, 4};
  const std::vector<std::complex<double>> on = block_eigenvalues(model_one_turn(0, f_qd, k_skew, exchange_c), all);
  ASSERT_EQ(on.size(), 2u);
  // On momentum a is the higher tune (Qx > Qy; the skew lens pushes them apart).
  const bool first_is_a = tune_of(on[0]) > tune_of(on[1]);
  std::array<std::complex<double>, 2> side_a{}, side_b{};
  for (std::size_t side = 0; side < 2; ++side) {
    std::complex<double> la = on[first_is_a ? 0 : 1], lb = on[first_is_a ? 1 : 0];
    double min_gap = std::abs(la - lb), max_step = 0;
    constexpr int n_steps = 200;
    for (int n = 1; n <= n_steps; ++n) {
      const double pz = (side == 0 ? -d : d) * n / n_steps;
      const std::vector<std::complex<double>> l = block_eigenvalues(model_one_turn(pz, f_qd, k_skew, exchange_c), all);
      ASSERT_EQ(l.size(), 2u);
      const bool same = std::abs(l[0] - la) + std::abs(l[1] - lb) <= std::abs(l[1] - la) + std::abs(l[0] - lb);
      const std::complex<double> na = same ? l[0] : l[1], nb = same ? l[1] : l[0];
      max_step = std::max({max_step, std::abs(na - la), std::abs(nb - lb)});
      la = na;
      lb = nb;
      min_gap = std::min(min_gap, std::abs(la - lb));
    }
    // The eigenvalues stay apart by many steps, so following them is unambiguous.
    EXPECT_GT(min_gap, 5 * max_step);
    side_a[side] = la;
    side_b[side] = lb;
  }
  const double expected_a = (tune_of(side_a[1]) - tune_of(side_a[0])) / (2 * d);
  const double expected_b = (tune_of(side_b[1]) - tune_of(side_b[0])) / (2 * d);
  // Near the uncoupled planes' -13.96 and -0.184 (the close-tune case above).
  EXPECT_NEAR(expected_a, -13.96, 0.02);
  EXPECT_NEAR(expected_b, -0.184, 0.01);

  const std::vector<double> twiss_high = block_tunes(model_one_turn(d, f_qd, k_skew, 0), {0, 1, 2, 3});
  ASSERT_EQ(twiss_high.size(), 2u);
  const double tw_a = std::max(twiss_high[0], twiss_high[1]), tw_b = std::min(twiss_high[0], twiss_high[1]);
  EXPECT_LT(tune_of(side_a[1]), tw_b);
  EXPECT_GT(tune_of(side_b[1]), tw_b);
  EXPECT_LT(tune_of(side_b[1]), tw_a);

  double delta = d;
  double ca = 0, cb = 0;
  bool err = true;
  chrom_calc(lat, delta, ca, cb, &err, 0, nullptr, nullptr, nullptr, nullptr, 1);
  ASSERT_FALSE(err) << captured();
  EXPECT_NEAR(ca, expected_a, 1e-6);
  EXPECT_NEAR(cb, expected_b, 1e-6);
}

// A gain of c = -1e4 makes the exchange at pz = -1e-4 strong enough that the
// (x, px, pz) block has three real eigenvalues: the 4-D optics are stable,
// but the x motion no longer oscillates. The result is refused, said and
// left as it was, not given as some number.
TEST_F(ExchangeRing, NoOscillatingModeAtASideIsAnError) {
  exchange_c = -1e4;
  EXPECT_TRUE(block_tunes(model_one_turn(-1e-4, -1.25, 0, exchange_c), {0, 1, 4}).empty());
  double delta = 1e-4;
  double ca = 7, cb = 8;
  bool err = false;
  chrom_calc(lat, delta, ca, cb, &err, 0, nullptr, nullptr, nullptr, nullptr, 1);
  EXPECT_TRUE(err);
  EXPECT_EQ(ca, 7);
  EXPECT_EQ(cb, 8);
  EXPECT_NE(captured().find("oscillating modes"), std::string::npos) << captured();
}
