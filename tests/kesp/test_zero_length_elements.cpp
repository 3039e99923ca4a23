// Zero-length elements met by the step integrators: offsets that cancel,
// the thin multipole kick in the body frame, the AC kicker's clock, no
// steering kicks, and the two track points.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <numbers>

#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double c_light = 299792458.0;
constexpr double m_mu = 105658371.5;
constexpr double gamma_magic = 29.3034331;
const double p0c_magic = m_mu * std::sqrt(gamma_magic * gamma_magic - 1);

class ZeroLength : public ::testing::Test {
protected:
  void SetUp() override {
    saved_kesp_com_ = kesp_com;
    kesp_com.absolute_time_tracking_default = false;
    param.particle = sim_utils::antimuon;
    ele.value[p0c] = ele.value[p0c_start] = p0c_magic;
    ele.value[e_tot] = ele.value[e_tot_start] = m_mu * gamma_magic;
  }
  void TearDown() override { kesp_com = saved_kesp_com_; }
  void b_pole(int n, double b_n) {
    if (!ele.a_pole) ele.a_pole = pole_array{};
    if (!ele.b_pole) ele.b_pole = pole_array{};
    (*ele.b_pole)[n] = b_n;
  }
  coord_struct muon(const std::array<double, 6>& vec) const {
    coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c_magic, vec);
    o.spin = {0, 0, 1};
    return o;
  }
  coord_struct run(const coord_struct& start, track_struct* track = nullptr) {
    coord_struct end;
    bool err = false;
    track_a_zero_length_element(start, ele, param, end, err, track);
    EXPECT_FALSE(err);
    return end;
  }

  ele_struct ele;
  lat_param_struct param;

private:
  kesp_common_struct saved_kesp_com_;
};

}  // namespace

// Misaligned, tilted, with steering kicks and no multipoles: nothing acts.
// (A kicker's HKICK and VKICK are its thin kick: see the method agreement
// tests.)
TEST_F(ZeroLength, WithoutMultipolesTheParticleLeavesAsItCame) {
  for (int key : {multipole, marker}) {
    SCOPED_TRACE(key);
    ele.key = key;
    ele.value[x_offset_tot] = 1e-3;
    ele.value[y_offset_tot] = -2e-3;
    ele.value[tilt_tot] = 0.3;
    ele.value[hkick] = 1e-3;
    ele.value[vkick] = -2e-3;
    const coord_struct start = muon({1e-3, 2e-4, -5e-4, 1e-4, 1e-3, 1e-3});
    const coord_struct end = run(start);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], start.vec[i], 1e-17) << i;
    EXPECT_EQ(end.spin, start.spin);
    EXPECT_EQ(end.state, alive);
  }
}

// A thin quadrupole kicks (dpx, dpy) = (-K1L x, K1L y) in its own frame: about
// its offset axis, and tilted by pi/4 it is a skew quadrupole,
// (dpx, dpy) = (-K1L y, -K1L x).
TEST_F(ZeroLength, ThinQuadrupoleKicksInItsOwnFrame) {
  constexpr double k1l = 0.1, x = 1e-3, y = 2e-3;
  struct Case {
    double x_off, y_off, tilt, dpx, dpy;
  };
  const Case cases[] = {
      {0, 0, 0, -k1l * x, k1l * y},
      {5e-4, -1e-3, 0, -k1l * (x - 5e-4), k1l * (y + 1e-3)},
      {0, 0, std::numbers::pi / 4, -k1l * y, -k1l * x},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x_off << " " << c.y_off << " " << c.tilt);
    ele = ele_struct{};
    SetUp();
    ele.key = ab_multipole;
    b_pole(1, k1l);
    ele.value[x_offset_tot] = c.x_off;
    ele.value[y_offset_tot] = c.y_off;
    ele.value[tilt_tot] = c.tilt;
    const coord_struct start = muon({x, 1e-4, y, 0, 1e-3, 0});
    const coord_struct end = run(start);
    EXPECT_NEAR(end.vec[0], x, 1e-18);
    EXPECT_NEAR(end.vec[1], 1e-4 + c.dpx, 1e-17);
    EXPECT_NEAR(end.vec[2], y, 1e-18);
    EXPECT_NEAR(end.vec[3], c.dpy, 1e-17);
    EXPECT_EQ(end.vec[4], start.vec[4]);
    EXPECT_EQ(end.vec[5], start.vec[5]);
  }
}

// The AC kicker's dipole is scaled by amp cos(2 pi f t), t = -z / (beta c)
// on relative timing.
TEST_F(ZeroLength, AcKickerKickFollowsItsAmplitudeAtTheParticleTime) {
  ele.key = ac_kicker;
  ele.scale_multipoles = false;
  b_pole(0, 1e-4);
  const double f = 1e8;
  ele.ac_kick = std::make_unique<ac_kicker_struct>();
  ele.ac_kick->frequencies.allocated = true;
  ele.ac_kick->frequencies.v = {ac_kicker_freq_struct{f, 2.0, 0.0}};
  const double beta = tracking_test::make_particle(sim_utils::antimuon, p0c_magic).beta;
  struct Case {
    double t, amp;
  };
  const Case cases[] = {{0, 2.0}, {1 / (6 * f), 1.0}, {1 / (4 * f), 0.0}, {1 / (2 * f), -2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.t);
    const coord_struct end = run(muon({0, 0, 0, 0, -c.t * beta * c_light, 0}));
    EXPECT_NEAR(end.vec[1], -1e-4 * c.amp, 1e-15);
    EXPECT_EQ(end.vec[3], 0);
  }
}

TEST_F(ZeroLength, TrackRecordGetsTheTwoEndsAtZero) {
  ele.key = ab_multipole;
  b_pole(0, 1e-4);
  track_struct track;
  const coord_struct start = muon({1e-3, 0, 0, 0, 0, 0});
  const coord_struct end = run(start, &track);
  ASSERT_EQ(track.n_pt, 1);
  EXPECT_EQ(track.pt[0].s_body, 0);
  EXPECT_EQ(track.pt[1].s_body, 0);
  EXPECT_EQ(track.pt[0].orb.vec, start.vec);
  EXPECT_EQ(track.pt[1].orb.vec, end.vec);
  EXPECT_NEAR(end.vec[1], -1e-4, 1e-18);
}
