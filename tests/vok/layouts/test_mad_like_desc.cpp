// Element descriptors: defaults, the order factor, the outside-driver
// switches; multipole components, the single-multipole check and tilt
// records with an explicit angle.

#include <gtest/gtest.h>

#include <string>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

namespace ml = vok::mad_like;
namespace ss = vok::s_status;
namespace pc = vok::precision_constants;

class Descriptor : public ::testing::Test {
 protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
  void SetUp() override {
    nstd_ = ss::nstd;
    metd_ = ss::metd;
    mad_ = ss::mad;
    madkick_ = ml::madkick;
    aperture_ = pc::absolute_aperture;
    fringe_ = pc::highest_fringe;
  }
  void TearDown() override {
    ss::nstd = nstd_;
    ss::metd = metd_;
    ss::mad = mad_;
    ml::madkick = madkick_;
    pc::absolute_aperture = aperture_;
    pc::highest_fringe = fringe_;
  }
  int nstd_ = 0, metd_ = 0, fringe_ = 0;
  bool mad_ = false, madkick_ = false;
  double aperture_ = 0;
};

TEST_F(Descriptor, DefaultAssignmentTakesTheSettingsOfItsMoment) {
  ss::nstd = 7;
  ss::metd = 4;
  pc::absolute_aperture = 3.5;
  pc::highest_fringe = 5;
  ml::el_desc d;
  d.l = 2;
  d.k_normal[3] = 1;
  d.name = "QF";
  d.kind = 32;
  d.fint2 = 0.25;
  d.hgap2 = 0.125;
  d.ac_clock = 2;
  ml::el_0(d, 0);
  EXPECT_EQ(d.l, 0);
  EXPECT_EQ(d.k_normal[3], 0);
  EXPECT_EQ(d.name, "");
  EXPECT_EQ(d.kind, 0);
  EXPECT_EQ(d.harmonic, 1);
  EXPECT_EQ(d.fint, 0.5);
  EXPECT_EQ(d.ls, 1);
  EXPECT_TRUE(d.allow_thin);
  EXPECT_EQ(d.cavity_totalpath, 1);
  EXPECT_EQ(d.nst, 7);
  EXPECT_EQ(d.method, 4);
  EXPECT_EQ(d.highest_fringe, 5);
  EXPECT_EQ(d.aperture_r[0], 3.5);
  EXPECT_EQ(d.aperture_r[1], 3.5);
  EXPECT_EQ(d.aperture_x, 3.5);
  EXPECT_EQ(d.aperture_y, 3.5);
  // the three fields the bridge writes survive
  EXPECT_EQ(d.fint2, 0.25);
  EXPECT_EQ(d.hgap2, 0.125);
  EXPECT_EQ(d.ac_clock, 2);
  // a later settings change leaves the descriptor alone
  ss::nstd = 9;
  EXPECT_EQ(d.nst, 7);
}

TEST_F(Descriptor, NonZeroAssignmentChangesNothing) {
  ml::el_desc d;
  d.kind = 40;
  d.name = "B1";
  d.l = 3;
  ml::el_0(d, 1);
  EXPECT_EQ(d.kind, 40);
  EXPECT_EQ(d.name, "B1");
  EXPECT_EQ(d.l, 3);
}

TEST_F(Descriptor, OrderFactorIsTheFactorialUnderTheMadConvention) {
  ss::make_states_0(false);
  ss::mad = true;
  // (|n| - 1)!
  const int n[] = {1, 2, 3, -4, 5, 22};
  const double f[] = {1, 1, 2, 6, 24, 51090942171709440000.0};
  for (int i = 0; i < 6; ++i) EXPECT_DOUBLE_EQ(ml::fac(n[i]), f[i]) << n[i];
  ss::mad = false;
  for (int k : n) EXPECT_EQ(ml::fac(k), 1) << k;
}

TEST_F(Descriptor, DriverSwitchesAreStored) {
  const bool madx = ml::madx;
  ml::set_madx_(true, true);
  EXPECT_TRUE(ml::madx);
  EXPECT_TRUE(ml::madx_magnet_only);
  ml::set_madx_(false, false);
  EXPECT_FALSE(ml::madx);
  EXPECT_FALSE(ml::madx_magnet_only);
  ml::madx = madx;
}

TEST_F(Descriptor, EmptyFibreGetsFreshParts) {
  vok::fibre f;
  ml::nullify_for_madx(f);
  ASSERT_NE(f.mag, nullptr);
  ASSERT_NE(f.magp, nullptr);
  ASSERT_NE(f.chart, nullptr);
  ASSERT_NE(f.patch, nullptr);
  ASSERT_NE(f.dir, nullptr);
  for (double* x : {f.beta0, f.gamma0i, f.gambet, f.mass, f.charge, f.ag}) ASSERT_NE(x, nullptr);
  EXPECT_EQ(f.info_block != nullptr, vok::s_fibre_bundle::use_info);
  EXPECT_EQ(f.mag->kind, 0);
  vok::s_fibre_bundle::zero_fibre(f, -1);
}

// --- multipole components ---

TEST_F(Descriptor, ComponentsAddToTheirOrder) {
  ml::madkick = false;
  ml::el_desc q;
  q.kind = 32;
  q.k_normal[2] = 0.3;
  testing::internal::CaptureStdout();
  const ml::el_desc r = ml::b2(q, 0.1);
  const ml::el_desc s = ml::a7(ml::b10(q, 2.0), -1.5);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_DOUBLE_EQ(r.k_normal[2], 0.4);
  EXPECT_EQ(q.k_normal[2], 0.3);  // the argument is a copy
  EXPECT_EQ(s.k_normal[10], 2.0);
  EXPECT_EQ(s.k_skew[7], -1.5);
}

TEST_F(Descriptor, SingleMultipoleWarnsAboutOtherOrdersAndAddsAnyway) {
  ss::make_states_0(false);
  ml::el_desc n38;
  n38.kind = 38;
  n38.nmul = 2;
  testing::internal::CaptureStdout();
  const ml::el_desc r = ml::b3(n38, 0.5);
  const std::string out = testing::internal::GetCapturedStdout();
  // " NORMAL SMI" right-aligned in 24 columns, nmul and pole in 4
  EXPECT_EQ(out, "              NORMAL SMI    2 DOES NOT ALLOW POLE     6\n");
  EXPECT_EQ(r.k_normal[3], 0.5);

  ml::el_desc s39;
  s39.kind = 39;
  s39.nmul = 3;
  testing::internal::CaptureStdout();
  ml::a3(s39, 1.0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  n38.nmul = 3;
  testing::internal::CaptureStdout();
  ml::a3(n38, 1.0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("POLE    -6"), std::string::npos);
}

TEST_F(Descriptor, OrderOneUnderKickersIsAnAngle) {
  ml::el_desc k;
  k.l = 2;
  ml::madkick = true;
  EXPECT_DOUBLE_EQ(ml::b1(k, 0.002).k_normal[1], -0.001);
  EXPECT_DOUBLE_EQ(ml::a1(k, 0.002).k_skew[1], 0.001);
  EXPECT_DOUBLE_EQ(ml::b2(k, 0.002).k_normal[2], 0.002);
  k.l = 0;
  EXPECT_DOUBLE_EQ(ml::b1(k, 0.002).k_normal[1], -0.002);
  ml::madkick = false;
  k.l = 2;
  EXPECT_DOUBLE_EQ(ml::b1(k, 0.002).k_normal[1], 0.002);
}

TEST_F(Descriptor, ExplicitTiltRecord) {
  ss::tilt_angles t;
  t.natural = true;
  for (int n = 1; n <= 22; ++n) t.angle[static_cast<std::size_t>(n)] = 0.01 * n;
  const ss::tilt_angles r = ml::r_r(t, 0.1);
  EXPECT_EQ(r.angle[0], 0.1);
  EXPECT_FALSE(r.natural);
  for (int n = 1; n <= 22; ++n) EXPECT_EQ(r.angle[static_cast<std::size_t>(n)], 0.01 * n);
  EXPECT_EQ(ml::quadtilt("Q", 1.0, 0.2, &r).tilt, 0.1);
}

}  // namespace
