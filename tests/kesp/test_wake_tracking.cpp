#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/multiparticle/wake_tracking.hpp"
#include "lattice_fixtures.hpp"
#include "sim_utils/math/random_mod.hpp"

using namespace kesp;

namespace {

struct test_particle {
  double x, y, z, q;
};

// Bunch in order of decreasing z, with signed weights.
std::vector<test_particle> random_bunch(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<test_particle> b;
  for (int i = 0; i < n; ++i) b.push_back({1e-3 * u(gen), 1e-3 * u(gen), 3e-3 * u(gen), 1 + 0.5 * u(gen)});
  std::sort(b.begin(), b.end(), [](const test_particle& a, const test_particle& c) { return a.z > c.z; });
  b[3].q = -b[3].q;
  return b;
}

ele_struct wake_ele(double len, double p0c_val) {
  ele_struct ele;
  ele.value[l] = len;
  ele.value[p0c] = p0c_val;
  ele.wake = std::make_unique<wake_struct>();
  return ele;
}

wake_sr_mode_struct sr_mode(int pol, int td) {
  wake_sr_mode_struct m;
  m.amp = 3e6;
  m.damp = -40;
  m.k = 900;
  m.phi = 0.4;
  m.polarization = pol;
  m.transverse_dependence = td;
  return m;
}

coord_struct orbit_of(const test_particle& p) {
  coord_struct o;
  o.vec = {p.x, 0, p.y, 0, p.z, 0};
  o.charge = p.q;
  o.state = 1;
  return o;
}

// Wake at distance z - z_s <= 0 behind a source of strength f_s.
double pseudo_mode(const wake_sr_mode_struct& m, double f_s, double dz) {
  return f_s * std::exp(m.damp * dz) * std::sin(m.k * dz + m.phi);
}

constexpr double len = 2, p0 = 5e8;

}  // namespace

// Every particle feels the sum of the wakes of all particles ahead of it,
// with the transverse factors of the mode's polarisation and dependence.
TEST(ShortRangeWake, RunningSumsEqualTheSumOverParticlesAhead) {
  const auto bunch = random_bunch(25, 11);
  for (int pol : {1, 2, 3}) {
    for (int td : {1, 2, 3}) {
      ele_struct lon = wake_ele(len, p0), tra = wake_ele(len, p0);
      lon.wake->sr_long.mode.v = {sr_mode(pol, td), sr_mode(pol, td)};
      lon.wake->sr_long.mode.v[1].k = 250;
      lon.wake->sr_long.mode.v[1].phi = -1.1;
      tra.wake->sr_trans.mode.v = lon.wake->sr_long.mode.v;
      const auto& m = lon.wake->sr_long.mode.v;

      for (std::size_t j = 0; j < bunch.size(); ++j) {
        const test_particle& pj = bunch[j];
        coord_struct ol = orbit_of(pj), ot = orbit_of(pj);
        sr_long_wake_particle(lon, ol);
        sr_trans_wake_particle(tra, ot);

        double dpz = 0, dpx = 0, dpy = 0;
        for (const auto& mode : m) {
          const double off_j = pol == 2 ? pj.x : pj.y;
          for (std::size_t s = 0; s < j; ++s) {
            const test_particle& ps = bunch[s];
            const double w = pseudo_mode(mode, mode.amp * std::abs(ps.q) * len / p0, pj.z - ps.z);
            const double off_s = pol == 2 ? ps.x : ps.y;
            dpz -= w * (td == 1 ? 1 : td == 2 ? off_s : off_j);
            if (pol != 3) dpx -= w * (td == 1 ? 1 : td == 2 ? ps.x : pj.x);
            if (pol != 2) dpy -= w * (td == 1 ? 1 : td == 2 ? ps.y : pj.y);
          }
          const double self = mode.amp * std::abs(pj.q) * len / p0 / 2 * std::sin(mode.phi);
          dpz -= td == 1 ? self : self * off_j;
        }
        const double tol = 1e-9 * 3e6 * len / p0;
        EXPECT_NEAR(ol.vec[5], dpz, tol) << "pol " << pol << " td " << td << " particle " << j;
        EXPECT_NEAR(ot.vec[1], dpx, tol) << "pol " << pol << " td " << td << " particle " << j;
        EXPECT_NEAR(ot.vec[3], dpy, tol) << "pol " << pol << " td " << td << " particle " << j;
        EXPECT_EQ(ol.vec[1], 0);
        EXPECT_EQ(ot.vec[5], 0);
        EXPECT_EQ(ot.vec[0], pj.x);
        EXPECT_EQ(ot.vec[4], pj.z);
      }
      EXPECT_EQ(lon.wake->sr_long.z_last, bunch.back().z);
      if (pol == 3) {
        for (const auto& mode : tra.wake->sr_trans.mode.v) {
          EXPECT_EQ(mode.b_sin, 0);
          EXPECT_EQ(mode.b_cos, 0);
        }
      }
    }
  }
}

TEST(ShortRangeWake, SingleParticleSelfKickAndNoWakeRecord) {
  ele_struct ele = wake_ele(len, p0);
  ele.wake->sr_long.mode.v = {sr_mode(1, 1)};
  coord_struct o = orbit_of({2e-4, 1e-4, 1e-3, -2});
  sr_long_wake_particle(ele, o);
  EXPECT_DOUBLE_EQ(o.vec[5], -3e6 * 2 * len / p0 / 2 * std::sin(0.4));

  ele_struct bare;
  bare.value[l] = len;
  bare.value[p0c] = p0;
  coord_struct b = orbit_of({2e-4, 1e-4, 1e-3, 1});
  const coord_struct b0 = b;
  sr_long_wake_particle(bare, b);
  sr_trans_wake_particle(bare, b);
  EXPECT_EQ(b, b0);
}

TEST(RandomizeLrWakeFrequencies, SpreadsEachModeByAGaussian) {
  ele_struct ele = wake_ele(len, p0);
  ele.wake->lr.v.resize(3);
  for (int i = 0; i < 3; ++i) ele.wake->lr.v[i].freq = ele.wake->lr.v[i].freq_given = 1e9 * (i + 1);

  bool done = true;
  randomize_lr_wake_frequencies(ele, &done);
  EXPECT_FALSE(done);
  EXPECT_EQ(ele.wake->lr.v[1].freq, 2e9);

  ele.wake->lr_freq_spread = 1e-3;
  sim_utils::ran_seed_put(4321);
  std::array<double, 3> g;
  for (double& v : g) sim_utils::ran_gauss_scalar(v);
  sim_utils::ran_seed_put(4321);
  randomize_lr_wake_frequencies(ele, &done);
  EXPECT_TRUE(done);
  for (int i = 0; i < 3; ++i) {
    EXPECT_DOUBLE_EQ(ele.wake->lr.v[i].freq, 1e9 * (i + 1) * (1 + 1e-3 * g[i]));
    EXPECT_EQ(ele.wake->lr.v[i].freq_given, 1e9 * (i + 1));
  }

  ele_struct bare;
  randomize_lr_wake_frequencies(bare, &done);
  EXPECT_FALSE(done);
  EXPECT_FALSE(bare.wake);
}

TEST(ZeroLrWakesInLat, ClearsLongRangeAmplitudesOnly) {
  lat_struct lat;
  kesp_test::make_main_line(lat, 3);
  wake_lr_mode_struct mode;
  mode.freq = 1e9;
  mode.b_sin = mode.b_cos = mode.a_sin = mode.a_cos = mode.t_ref = 1;
  for (int i : {0, 1, 3}) {
    lat.ele[i].wake = std::make_unique<wake_struct>();
    lat.ele[i].wake->lr.v = {mode, mode};
    lat.ele[i].wake->sr_long.mode.v = {sr_mode(1, 1)};
    lat.ele[i].wake->sr_long.mode.v[0].b_sin = 2;
    lat.ele[i].wake->sr_long.z_last = 0.5;
  }
  zero_lr_wakes_in_lat(lat);
  for (int i : {1, 3}) {
    for (const auto& m : lat.ele[i].wake->lr.v) {
      EXPECT_EQ(m.b_sin, 0);
      EXPECT_EQ(m.b_cos, 0);
      EXPECT_EQ(m.a_sin, 0);
      EXPECT_EQ(m.a_cos, 0);
      EXPECT_EQ(m.t_ref, 0);
      EXPECT_EQ(m.freq, 1e9);
    }
    EXPECT_EQ(lat.ele[i].wake->sr_long.mode.v[0].b_sin, 2);
    EXPECT_EQ(lat.ele[i].wake->sr_long.z_last, 0.5);
  }
  EXPECT_EQ(lat.ele[0].wake->lr.v[0].b_sin, 1);
  EXPECT_FALSE(lat.ele[2].wake);
}
