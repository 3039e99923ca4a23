// Ordering a bunch in z, and the long-range wakes of a bunch: one resonator
// mode against its closed-form wake, polarisation, the self-wake, the RF
// frequency stand-in, and the passages recorded for spline wakes.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/equality_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/multiparticle/wake_tracking.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;

namespace {

constexpr double c_light = 299792458.0;
constexpr double two_pi = 6.283185307179586;

coord_struct particle(double z, double t = 0, double charge = 1e-9) {
  coord_struct c;
  c.vec[4] = z;
  c.t = t;
  c.charge = charge;
  c.state = alive;
  c.species = sim_utils::positron;
  return c;
}

void set_particles(bunch_struct& bunch, std::vector<coord_struct> p) {
  bunch.particle.allocated = true;
  bunch.particle.v = std::move(p);
}

// Live particle numbers (from 1) by decreasing z, then the dead ones.
std::vector<int> sorted_order(const bunch_struct& bunch, int& n_live) {
  std::vector<int> live, dead;
  for (int i = 1; i <= bunch.particle.size(); ++i)
    (bunch.particle.v[static_cast<std::size_t>(i - 1)].state == alive ? live : dead).push_back(i);
  const auto z = [&](int i) { return bunch.particle.v[static_cast<std::size_t>(i - 1)].vec[4]; };
  std::sort(live.begin(), live.end(), [&](int a, int b) { return z(a) > z(b); });
  n_live = static_cast<int>(live.size());
  live.insert(live.end(), dead.begin(), dead.end());
  return live;
}

void expect_ordered(const bunch_struct& bunch) {
  int n_live = 0;
  const std::vector<int> want = sorted_order(bunch, n_live);
  ASSERT_EQ(bunch.z_order().size(), bunch.particle.size());
  EXPECT_EQ(bunch.n_alive(), n_live);
  const auto& got = bunch.z_order().v;
  EXPECT_TRUE(std::equal(want.begin(), want.begin() + n_live, got.begin()));
  // Dead ones in any order, but each once.
  std::vector<int> dead_want(want.begin() + n_live, want.end()), dead_got(got.begin() + n_live, got.end());
  std::sort(dead_want.begin(), dead_want.end());
  std::sort(dead_got.begin(), dead_got.end());
  EXPECT_EQ(dead_got, dead_want);
}

TEST(OrderParticlesInZ, AgreesWithASortDeadParticlesLast) {
  std::mt19937 gen(12345);
  std::uniform_real_distribution<double> uz(-1e-3, 1e-3);
  std::vector<coord_struct> p;
  for (int i = 0; i < 50; ++i) {
    p.push_back(particle(uz(gen)));
    if (i % 7 == 3) p.back().state = lost;
  }
  bunch_struct bunch;
  set_particles(bunch, p);
  // Left from a bigger bunch: entries that name particles no longer there.
  bunch.z_order().allocated = true;
  bunch.z_order().v.resize(60);
  for (int i = 0; i < 60; ++i) bunch.z_order().v[static_cast<std::size_t>(i)] = 60 - i;
  order_particles_in_z(bunch);
  expect_ordered(bunch);

  // Unchanged particles: the live order stays (the dead may move among
  // themselves).
  const auto before = bunch.z_order().v;
  order_particles_in_z(bunch);
  expect_ordered(bunch);
  EXPECT_TRUE(std::equal(before.begin(), before.begin() + bunch.n_alive(), bunch.z_order().v.begin()));

  // Neighbours swapped, one particle overtaking many, the head dying.
  auto& v = bunch.particle.v;
  const auto& zo = bunch.z_order().v;
  std::swap(v[static_cast<std::size_t>(zo[10] - 1)].vec[4], v[static_cast<std::size_t>(zo[11] - 1)].vec[4]);
  v[static_cast<std::size_t>(zo[30] - 1)].vec[4] = 0.99e-3 + 1e-6;
  const int n_alive = bunch.n_alive();
  v[static_cast<std::size_t>(zo[0] - 1)].state = lost;
  order_particles_in_z(bunch);
  expect_ordered(bunch);
  EXPECT_EQ(bunch.n_alive(), n_alive - 1);
}

TEST(OrderParticlesInZ, EmptyBunch) {
  bunch_struct bunch;
  bunch.n_alive() = 4;
  order_particles_in_z(bunch);
  EXPECT_EQ(bunch.n_alive(), 0);
  EXPECT_EQ(bunch.z_order().size(), 0);
}

class LrWake : public ::testing::Test {
protected:
  void SetUp() override {
    saved_ = kesp_com;
    ele.value[p0c] = 1e9;
    ele.value[l] = 0.5;
    ele.value[rf_frequency] = 5e8;
    init_wake(ele.wake, 0, 0, 1, 0);
    ele.wake->lr_self_wake_on = false;
  }
  void TearDown() override { kesp_com = saved_; }

  wake_lr_mode_struct& mode() { return ele.wake->lr.v[0]; }

  void set_mode(double freq, int m) {
    mode().freq = freq;
    mode().r_over_q = r_over_q;
    mode().q = q_factor;
    mode().m = m;
  }

  // A bunch of the given particles, ordered, through the element.
  void pass(bunch_struct& bunch, std::vector<coord_struct> p) {
    set_particles(bunch, std::move(p));
    order_particles_in_z(bunch);
    track1_lr_wake(bunch, ele);
  }

  kesp_common_struct saved_;
  ele_struct ele;
  double r_over_q = 50;
  double q_factor = 2e3;
  double charge = 2e-9;
};

// A resonator of angular frequency w and decay rate k = w/(2Q), rung by a
// charge q, acts on a particle tau later with the wake
//   dpz = -q (R/Q) e^(-k tau) (w cos(w tau) - k sin(w tau)) / P0C,
// the wakes of several sources adding up, whether they share a bunch or not.
TEST_F(LrWake, MonopoleModeGivesResonatorWake) {
  const double freq = 1.3e9, w = two_pi * freq, k = w / (2 * q_factor);
  const auto wake = [&](double q, double tau) {
    return -q * r_over_q * std::exp(-k * tau) * (w * std::cos(w * tau) - k * std::sin(w * tau)) / 1e9;
  };
  const double t1 = 1e-6, tau1 = 2.7e-9, tau2 = 0.45e-9;

  set_mode(freq, 0);
  bunch_struct b1, b2, b3;
  pass(b1, {particle(0, t1, charge)});
  EXPECT_EQ(b1.particle.v[0].vec[5], 0);
  pass(b2, {particle(0, t1 + tau1, 3 * charge)});
  EXPECT_NEAR(b2.particle.v[0].vec[5] / wake(charge, tau1), 1, 1e-9);
  pass(b3, {particle(0, t1 + tau1 + tau2, charge)});
  EXPECT_NEAR(b3.particle.v[0].vec[5] / (wake(charge, tau1 + tau2) + wake(3 * charge, tau2)), 1, 1e-9);

  ele.wake->lr.v[0] = wake_lr_mode_struct{};
  set_mode(freq, 0);
  bunch_struct both;
  pass(both, {particle(0, t1, charge), particle(-tau1 * c_light, t1 + tau1, charge)});
  EXPECT_EQ(both.particle.v[0].vec[5], 0);
  EXPECT_NEAR(both.particle.v[1].vec[5] / wake(charge, tau1), 1, 1e-9);
}

// A dipole mode deflects a later particle towards the exciting one's offset:
//   dp = q (R/Q) c e^(-k tau) sin(w tau) (x_s, y_s) / P0C,
// in the plane of the polarisation only when polarised.
TEST_F(LrWake, DipoleModeKicksTowardsTheSourcesInItsPlane) {
  const double freq = 1.3e9, w = two_pi * freq, k = w / (2 * q_factor);
  const auto wake = [&](double q, double tau) {
    return q * r_over_q * c_light * std::exp(-k * tau) * std::sin(w * tau) / 1e9;
  };
  const double tau1 = 1.1e-9, tau2 = 0.3e-9, tau3 = 0.7e-9;
  const double x1 = 1e-3, y1 = -2e-3, x2 = -0.5e-3, y2 = 1.5e-3;
  // On axis at tau1 + tau2 and tau3 later (the first of them, on axis,
  // excites nothing).
  const auto want = [&](double tau, double s1, double s2) {
    return wake(charge, tau1 + tau) * s1 + wake(charge, tau) * s2;
  };

  struct pol_case {
    bool polarized;
    double angle;
    double fx, fy;
  };
  for (const pol_case& c : {pol_case{false, 0, 1, 1}, pol_case{true, 0, 1, 0}, pol_case{true, 0.25, 0, 1}}) {
    SCOPED_TRACE(c.polarized ? c.angle : -1.0);
    ele.wake->lr.v[0] = wake_lr_mode_struct{};
    set_mode(freq, 1);
    mode().is_polarized = c.polarized;
    mode().angle = c.angle;
    coord_struct s1 = particle(0, 0, charge), s2 = particle(0, tau1, charge);
    s1.vec[0] = x1;
    s1.vec[2] = y1;
    s2.vec[0] = x2;
    s2.vec[2] = y2;
    bunch_struct b1, b2, b3, b4;
    pass(b1, {s1});
    pass(b2, {s2});
    pass(b3, {particle(0, tau1 + tau2, charge)});
    pass(b4, {particle(0, tau1 + tau2 + tau3, charge)});
    for (double tau : {tau2, tau2 + tau3}) {
      const auto& v = (tau == tau2 ? b3 : b4).particle.v[0].vec;
      const double want_x = want(tau, x1, x2), want_y = want(tau, y1, y2);
      EXPECT_NEAR(v[1], c.fx * want_x, 1e-9 * std::abs(want_x));
      EXPECT_NEAR(v[3], c.fy * want_y, 1e-9 * std::abs(want_y));
      EXPECT_EQ(v[5], 0);  // on axis: no longitudinal field of a dipole mode
    }
  }
}

// The self-wake is half the wake at zero distance, and every particle of the
// bunch, live or not, gets the bunch's sum.
TEST_F(LrWake, SelfWakeIsHalfTheWakeAtZeroDistance) {
  const double freq = 1.3e9, w = two_pi * freq;
  set_mode(freq, 0);
  ele.wake->lr_self_wake_on = true;
  coord_struct dead = particle(-1e-3, 0, charge);
  dead.state = lost;
  bunch_struct b;
  pass(b, {particle(0, 0, charge), dead});
  const double half_w0 = -charge * r_over_q * w / 1e9 / 2;
  EXPECT_NEAR(b.particle.v[0].vec[5] / half_w0, 1, 1e-12);
  EXPECT_NEAR(b.particle.v[1].vec[5] / half_w0, 1, 1e-12);
}

// With freq 0 the element's RF frequency sets the decay and the wake, but
// the amplitudes are not turned in phase between bunches.
TEST_F(LrWake, ZeroFrequencyModeUsesRfFrequencyWithoutPhaseTurn) {
  const double tau = 1.3e-9;
  const double w = two_pi * ele.value[rf_frequency], k = w / (2 * q_factor);
  set_mode(0, 0);
  bunch_struct b1, b2;
  pass(b1, {particle(0, 0, charge)});
  pass(b2, {particle(0, tau, charge)});
  const double want = -charge * r_over_q * std::exp(-k * tau) * w / 1e9;
  EXPECT_NEAR(b2.particle.v[0].vec[5] / want, 1, 1e-12);
}

TEST_F(LrWake, SwitchedOffOrWithoutWakeNothingChanges) {
  set_mode(1e9, 1);
  bunch_struct b;
  coord_struct p = particle(0, 0, charge);
  p.vec[0] = 1e-3;
  set_particles(b, {p, p});
  b.particle.v[1].t = 1e-9;
  order_particles_in_z(b);
  const bunch_struct b0 = b;

  kesp_com.lr_wakes_on = false;
  track1_lr_wake(b, ele);
  EXPECT_EQ(b, b0);
  EXPECT_EQ(mode().b_sin, 0);
  EXPECT_EQ(mode().t_ref, 0);

  kesp_com.lr_wakes_on = true;
  ele_struct bare;
  bare.value[p0c] = 1e9;
  track1_lr_wake(b, bare);
  EXPECT_EQ(b, b0);
}

TEST_F(LrWake, SplineWakeRecordsPassages) {
  init_wake(ele.wake, 0, 0, 0, 1);
  auto& spline = ele.wake->lr_wake_spline.v[0];
  spline.t_max = 1e-6;

  // Charge-weighted centroid and time of the live particles only.
  coord_struct a = particle(1e-3, 1e-9, 1e-9), b = particle(-2e-3, 4e-9, 3e-9), gone = particle(5e-3, 0, 7e-9);
  a.vec[0] = 4e-3;
  gone.state = lost;
  bunch_struct bunch;
  pass(bunch, {a, b, gone});
  ASSERT_EQ(spline.history.size(), 20);
  const auto& h1 = spline.history.v[0];
  EXPECT_DOUBLE_EQ(h1.charge, 4e-9);
  EXPECT_DOUBLE_EQ(h1.t, (1e-9 * 1e-9 + 3e-9 * 4e-9) / 4e-9);
  EXPECT_DOUBLE_EQ(h1.vec[0], 1e-3);
  EXPECT_DOUBLE_EQ(h1.vec[4], (1e-3 * 1e-9 - 2e-3 * 3e-9) / 4e-9);

  // Twenty young passages fill the history; the 21st grows it by 20.
  for (int i = 1; i <= 20; ++i) pass(bunch, {particle(0, 1e-9 * (i + 1), 1e-9 * i)});
  ASSERT_EQ(spline.history.size(), 40);
  EXPECT_DOUBLE_EQ(spline.history.v[19].charge, 19e-9);
  EXPECT_DOUBLE_EQ(spline.history.v[20].charge, 20e-9);
  EXPECT_EQ(spline.history.v[21].charge, 0);

  // A bunch without charge leaves no record.
  const auto before = spline.history.v;
  pass(bunch, {particle(0, 1e-7, 0)});
  EXPECT_EQ(spline.history.v, before);

  // Much later every passage is stale: the first entry is reused.
  pass(bunch, {particle(0, 1e-3, 5e-9)});
  EXPECT_EQ(spline.history.size(), 40);
  EXPECT_DOUBLE_EQ(spline.history.v[0].charge, 5e-9);
  EXPECT_DOUBLE_EQ(spline.history.v[1].charge, 1e-9);
}

}  // namespace
