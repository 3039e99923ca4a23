#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "super_multipass_lattices.hpp"
#include "kesp/modules/bookkeeper_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

using namespace kesp;
using k13_test::add_lord;
using k13_test::make_cut_lord;
using k13_test::make_line;
using k13_test::ux;

namespace {

constexpr double pi = sim_utils::pi;

}  // namespace

class SuperSlaveMakeup : public test_support::MessageCapture {
protected:
  lat_struct lat;
  bool err = false;

  ele_struct& ele(int i) { return lat.ele[ux(i)]; }
  void make_up(int i) { makeup_super_slave(lat, ele(i), err); }
};

TEST_F(SuperSlaveMakeup, ElementThatIsNotASuperSlaveFails) {
  make_line(lat, {{"Q", quadrupole, 1}});
  ele(1).value[k1] = 0.5;
  make_up(1);
  EXPECT_TRUE(err);
  const std::string out = captured();
  EXPECT_NE(out.find("[ABORT"), std::string::npos) << out;
  EXPECT_NE(out.find("ELEMENT IS NOT A SUPER SLAVE: Q"), std::string::npos) << out;
  EXPECT_EQ(ele(1).value[k1], 0.5);
  EXPECT_EQ(ele(1).field_calc, kesp_standard);
}

TEST_F(SuperSlaveMakeup, KicksAreSharedByLength) {
  struct Case {
    int key;
    int slot;
  };
  for (const Case c : {Case{kicker, hkick}, Case{kicker, vkick}, Case{hkicker, kick}}) {
    SCOPED_TRACE(c.slot);
    lat_struct l2;
    const int ix_lord = make_cut_lord(l2, c.key, {0.5, 1.5});
    l2.ele[ux(ix_lord)].value[ux(c.slot)] = 0.01;
    makeup_super_slave(l2, l2.ele[1], err);
    EXPECT_FALSE(err);
    makeup_super_slave(l2, l2.ele[2], err);
    EXPECT_FALSE(err);
    EXPECT_NEAR(l2.ele[1].value[ux(c.slot)], 0.0025, 1e-15);
    EXPECT_NEAR(l2.ele[2].value[ux(c.slot)], 0.0075, 1e-15);
  }

  // A slave as long as its lord, or longer, keeps the whole kick.
  ele_struct lord;
  lord.key = kicker;
  lord.lord_status = super_lord;
  lord.value[l] = 2;
  lord.value[hkick] = 0.01;
  for (const double length : {2.0, 2.5}) {
    ele_struct slave;
    slave.key = kicker;
    slave.slave_status = super_slave;
    slave.value[l] = length;
    makeup_super_slave1(slave, lord, 0, lat.param, true, true, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(slave.value[hkick], 0.01);
  }
}

TEST_F(SuperSlaveMakeup, GunVoltageAndWigglerPolesFollowTheSlaveLength) {
  const int ix_gun = make_cut_lord(lat, e_gun, {0.25, 0.75});
  ele(ix_gun).value[gradient] = 4e6;
  ele(ix_gun).value[p0c_start] = 1e3;
  ele(ix_gun).value[e_tot_start] = 5.11e5;
  ele(ix_gun).value[p0c_ref_init] = 7;
  make_up(1);
  make_up(2);
  EXPECT_EQ(ele(1).value[voltage], 1e6);
  EXPECT_EQ(ele(2).value[voltage], 3e6);
  // Downstream slaves start from the gun's entrance energy.
  EXPECT_EQ(ele(1).value[p0c_ref_init], 7);
  EXPECT_EQ(ele(2).value[p0c_ref_init], 1e3);
  EXPECT_EQ(ele(2).value[e_tot_ref_init], 5.11e5);

  lat_struct lw;
  const int ix_wig = make_cut_lord(lw, wiggler, {0.5, 1.5});
  lw.ele[ux(ix_wig)].value[n_pole] = 20;
  lw.ele[ux(ix_wig)].value[l_pole] = 0.1;
  for (int i = 1; i <= 2; ++i) makeup_super_slave(lw, lw.ele[ux(i)], err);
  EXPECT_EQ(lw.ele[1].value[n_pole], 5);
  EXPECT_EQ(lw.ele[2].value[n_pole], 15);
}

TEST_F(SuperSlaveMakeup, QuadrupoleMisalignmentIsSeenFromTheSlaveCentre) {
  const int ix_lord = make_cut_lord(lat, quadrupole, {0.4, 0.6});
  ele_struct& lord = ele(ix_lord);
  lord.value[x_offset_tot] = 0.001;
  lord.value[x_pitch_tot] = 0.002;
  lord.value[y_offset_tot] = -0.002;
  lord.value[y_pitch_tot] = 0.005;
  lord.value[z_offset_tot] = 0.05;
  lord.value[tilt_tot] = 0.1;
  make_up(1);
  make_up(2);
  // Centres 0.3 m before and 0.2 m after the lord's centre, along its
  // pitched axis (cos y_pitch sin x_pitch, sin y_pitch, cos y_pitch cos x_pitch).
  const double ax = std::cos(0.005) * std::sin(0.002), ay = std::sin(0.005);
  const double az = std::cos(0.005) * std::cos(0.002) - 1;
  EXPECT_NEAR(ele(1).value[x_offset], 0.001 - 0.3 * ax, 1e-15);
  EXPECT_NEAR(ele(2).value[x_offset], 0.001 + 0.2 * ax, 1e-15);
  EXPECT_NEAR(ele(1).value[y_offset], -0.002 - 0.3 * ay, 1e-15);
  EXPECT_NEAR(ele(2).value[y_offset], -0.002 + 0.2 * ay, 1e-15);
  EXPECT_NEAR(ele(1).value[z_offset], 0.05 - 0.3 * az, 1e-15);
  EXPECT_NEAR(ele(2).value[z_offset], 0.05 + 0.2 * az, 1e-15);
  for (const int i : {1, 2}) {
    EXPECT_EQ(ele(i).value[x_pitch], 0.002);
    EXPECT_EQ(ele(i).value[y_pitch], 0.005);
    EXPECT_EQ(ele(i).value[tilt], 0.1);
  }
}

TEST_F(SuperSlaveMakeup, FringesStayAtTheLordsOwnEnds) {
  struct Case {
    int orientation;
    int lord_fringe_at;
    std::array<int, 3> want;
  };
  const Case cases[] = {
      {1, both_ends, {entrance_end, no_end, exit_end}},
      {-1, both_ends, {exit_end, no_end, entrance_end}},
      {1, entrance_end, {entrance_end, no_end, no_end}},
      {-1, exit_end, {exit_end, no_end, no_end}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation * 10 + c.lord_fringe_at);
    lat_struct l3;
    const int ix_lord = make_cut_lord(l3, quadrupole, {0.3, 0.4, 0.3});
    l3.ele[ux(ix_lord)].orientation = c.orientation;
    l3.ele[ux(ix_lord)].value[fringe_at] = c.lord_fringe_at;
    for (int i = 1; i <= 3; ++i) {
      makeup_super_slave(l3, l3.ele[ux(i)], err);
      EXPECT_EQ(l3.ele[ux(i)].value[fringe_at], c.want[ux(i - 1)]) << "slave " << i;
    }
  }

  // A slave that is the whole lord keeps the lord's setting.
  lat_struct l1;
  const int ix_lord = make_cut_lord(l1, quadrupole, {1.0});
  l1.ele[ux(ix_lord)].value[fringe_at] = exit_end;
  makeup_super_slave(l1, l1.ele[1], err);
  EXPECT_EQ(l1.ele[1].value[fringe_at], exit_end);
}

TEST_F(SuperSlaveMakeup, TaylorMapActsOnlyInTheSlaveAtItsEntrance) {
  for (const int orientation : {1, -1}) {
    lat_struct l2;
    const int ix_lord = make_cut_lord(l2, taylor, {0.5, 0.5});
    l2.ele[ux(ix_lord)].orientation = orientation;
    for (int i = 1; i <= 2; ++i) makeup_super_slave(l2, l2.ele[ux(i)], err);
    EXPECT_EQ(l2.ele[1].is_on, orientation == 1);
    EXPECT_EQ(l2.ele[2].is_on, orientation == -1);
  }
}

TEST_F(SuperSlaveMakeup, PatchIsCarriedWholeByTheSlaveAtItsEntrance) {
  const int ix_lord = make_cut_lord(lat, patch, {0.3, 0.7});
  ele_struct& lord = ele(ix_lord);
  lord.value[x_offset] = 0.01;
  lord.value[y_offset] = 0.02;
  lord.value[z_offset] = 1.0;
  lord.value[x_pitch] = 0.1;
  lord.value[t_offset] = 1e-9;
  lord.value[flexible] = 1;
  make_up(1);
  make_up(2);

  // The entrance slave is shorter than the patch by 0.7 m along the patch's
  // exit z axis, which the x pitch turns by 0.1 rad towards +x.
  const ele_struct& first = ele(1);
  EXPECT_NEAR(first.value[x_offset], 0.01 - 0.7 * std::sin(0.1), 1e-15);
  EXPECT_NEAR(first.value[y_offset], 0.02, 1e-15);
  EXPECT_NEAR(first.value[z_offset], 1.0 - 0.7 * std::cos(0.1), 1e-15);
  EXPECT_EQ(first.value[x_pitch], 0.1);
  EXPECT_EQ(first.value[t_offset], 1e-9);
  EXPECT_EQ(first.value[x_offset_tot], first.value[x_offset]);
  EXPECT_EQ(first.value[z_offset_tot], first.value[z_offset]);
  EXPECT_EQ(first.value[x_pitch_tot], 0.1);

  const ele_struct& second = ele(2);
  for (const int ix : {x_offset, y_offset, x_pitch, y_pitch, tilt, t_offset, x_offset_tot, x_pitch_tot}) {
    EXPECT_EQ(second.value[ux(ix)], 0) << ix;
  }
  EXPECT_EQ(second.value[z_offset], 0.7);
  EXPECT_EQ(second.value[z_offset_tot], 0.7);
  for (const int i : {1, 2}) EXPECT_EQ(ele(i).value[flexible], 0);

  // With a reference energy on the lord both slaves run at the lord's.
  lord.value[p0c] = 1e9;
  lord.value[e_tot] = 1.5e9;
  for (const int i : {1, 2}) {
    make_up(i);
    EXPECT_EQ(ele(i).value[p0c_start], 1e9);
    EXPECT_EQ(ele(i).value[p0c], 1e9);
    EXPECT_EQ(ele(i).value[e_tot], 1.5e9);
  }
}

TEST_F(SuperSlaveMakeup, BendSlavesKeepOnlyTheEdgesTheyHold) {
  const int ix_lord = make_cut_lord(lat, sbend, {0.3, 0.4, 0.3});
  ele_struct& lord = ele(ix_lord);
  lord.value[g] = 0.1;
  lord.value[fringe_at] = both_ends;
  const std::array<int, 4> entrance = {e1, fint, hgap, h1};
  const std::array<int, 4> exit = {e2, fintx, hgapx, h2};
  for (std::size_t k = 0; k < 4; ++k) {
    lord.value[ux(entrance[k])] = 0.1 * static_cast<double>(k + 1);
    lord.value[ux(exit[k])] = 0.2 * static_cast<double>(k + 1);
  }
  for (int i = 1; i <= 3; ++i) make_up(i);
  for (std::size_t k = 0; k < 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(ele(1).value[ux(entrance[k])], 0.1 * static_cast<double>(k + 1));
    EXPECT_EQ(ele(1).value[ux(exit[k])], 0);
    EXPECT_EQ(ele(2).value[ux(entrance[k])], 0);
    EXPECT_EQ(ele(2).value[ux(exit[k])], 0);
    EXPECT_EQ(ele(3).value[ux(entrance[k])], 0);
    EXPECT_EQ(ele(3).value[ux(exit[k])], 0.2 * static_cast<double>(k + 1));
  }
}

TEST_F(SuperSlaveMakeup, BendSlaveTakesTheLordsOffsetTurnedToItsOwnFrame) {
  // Bend of 3 m, g = 0.1, offset 1 mm in x of its body frame, cut 1/1/1.
  const int ix_lord = make_cut_lord(lat, sbend, {1, 1, 1});
  ele_struct& lord = ele(ix_lord);
  lord.value[g] = 0.1;
  lord.value[angle] = 0.3;
  lord.value[x_offset_tot] = 0.001;
  for (int i = 1; i <= 3; ++i) make_up(i);
  // The middle slave shares the lord's centre frame; the outer ones see the
  // offset from frames turned by -+0.1 rad about y.
  EXPECT_NEAR(ele(2).value[x_offset], 0.001, 1e-15);
  EXPECT_NEAR(ele(2).value[z_offset], 0, 1e-15);
  for (const int i : {1, 3}) {
    EXPECT_NEAR(ele(i).value[x_offset], 0.001 * std::cos(0.1), 1e-14);
    EXPECT_NEAR(std::abs(ele(i).value[z_offset]), 0.001 * std::sin(0.1), 1e-14);
    EXPECT_NEAR(ele(i).value[x_pitch], 0, 1e-14);
    EXPECT_NEAR(ele(i).value[y_pitch], 0, 1e-14);
  }
  EXPECT_NEAR(ele(1).value[z_offset], -ele(3).value[z_offset], 1e-15);

  // A pitch about the lord's centre turns every slave alike (both turns are
  // about y) and moves an outer slave's centre by 2 c sin(pitch/2), c the
  // 1 m arc's chord.
  lord.value[x_offset_tot] = 0;
  lord.value[x_pitch_tot] = 0.002;
  lord.value[x_pitch] = 0.002;  // a bend's body turns by its own pitch
  for (int i = 1; i <= 3; ++i) make_up(i);
  const double chord = 2 * std::sin(0.1 / 2) / 0.1;
  for (const int i : {1, 2, 3}) {
    EXPECT_NEAR(ele(i).value[x_pitch], 0.002, 1e-15);
    const ele_struct& e = ele(i);
    const double moved = std::hypot(e.value[x_offset], e.value[y_offset], e.value[z_offset]);
    EXPECT_NEAR(moved, i == 2 ? 0.0 : 2 * chord * std::sin(0.001), 1e-15);
  }
}

TEST_F(SuperSlaveMakeup, CavityCouplerSitsAtTheLordsEdges) {
  const int ix_rf = make_cut_lord(lat, rfcavity, {0.4, 0.6});
  ele(ix_rf).value[voltage] = 1e6;
  make_up(1);
  make_up(2);
  EXPECT_EQ(ele(1).value[coupler_at], entrance_end);
  EXPECT_EQ(ele(2).value[coupler_at], exit_end);
  EXPECT_NEAR(ele(1).value[voltage], 4e5, 1e-9);

  lat_struct whole;
  make_cut_lord(whole, rfcavity, {1.0});
  makeup_super_slave(whole, whole.ele[1], err);
  EXPECT_EQ(whole.ele[1].value[coupler_at], both_ends);

  lat_struct lc;
  const int ix_lc = make_cut_lord(lc, lcavity, {0.5, 1.5});
  lc.ele[ux(ix_lc)].value[e_loss] = 8;
  for (int i = 1; i <= 2; ++i) {
    makeup_super_slave(lc, lc.ele[ux(i)], err);
    EXPECT_EQ(lc.ele[ux(i)].value[coupler_at], no_end);
  }
  EXPECT_EQ(lc.ele[1].value[e_loss], 2);
  EXPECT_EQ(lc.ele[2].value[e_loss], 6);
}

TEST_F(SuperSlaveMakeup, SlaveMapStartsFromTheOrbitLeavingTheSlaveBefore) {
  make_cut_lord(lat, quadrupole, {0.5, 0.5});
  ele(1).mat6_orb_out.vec = {1e-3, 0, -2e-3, 0, 0, 1e-4};
  ele(1).mat6_orb_out.t = 5e-9;
  ele(2).map_cache = std::make_unique<map_cache_struct>();
  ele(2).map_cache->recompute = false;
  make_up(2);
  EXPECT_EQ(ele(2).mat6_orb_in.vec, ele(1).mat6_orb_out.vec);
  EXPECT_EQ(ele(2).mat6_orb_in.t, 5e-9);
  EXPECT_TRUE(ele(2).map_cache->recompute);

  // An orbit that already matches leaves the cached map alone.
  ele(2).map_cache->recompute = false;
  make_up(2);
  EXPECT_FALSE(ele(2).map_cache->recompute);
}

TEST_F(SuperSlaveMakeup, PipeKicksAddToTheSlaveOfTheOtherLord) {
  make_line(lat, {{"S1", quadrupole, 1}, {"S2", quadrupole, 1}});
  const int ix_pipe = add_lord(lat, "P", pipe_k, super_lord, {1, 2}, super_slave);
  const int ix_quad = add_lord(lat, "Q", quadrupole, super_lord, {2}, super_slave);
  ele(ix_pipe).value[hkick] = 0.004;
  ele(ix_quad).value[hkick] = 0.001;
  ele(ix_quad).value[k1] = 0.3;
  make_up(2);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele(2).value[k1], 0.3);
  EXPECT_NEAR(ele(2).value[hkick], 0.001 + 0.5 * 0.004, 1e-15);
}

// ------------------------------------------------------------ several lords

// The slave in the middle of two lords, each over slaves 1..3 of 1 m: it
// holds no lord end.
class SeveralLords : public SuperSlaveMakeup {
protected:
  int lord_a = 0;
  int lord_b = 0;

  void make(int key_a, int key_b, int slave_key) {
    make_line(lat, {{"S1", slave_key, 1}, {"S2", slave_key, 1}, {"S3", slave_key, 1}});
    lord_a = add_lord(lat, "A", key_a, super_lord, {1, 2, 3}, super_slave);
    lord_b = add_lord(lat, "B", key_b, super_lord, {1, 2, 3}, super_slave);
  }
};

TEST_F(SeveralLords, QuadrupoleStrengthsAddAsTiltedMultipoles) {
  struct Case {
    double tilt_b;
    double want_k1;
  };
  for (const Case c : {Case{0, 4}, Case{pi / 2, -2}}) {
    SCOPED_TRACE(c.tilt_b);
    lat = lat_struct();
    make(quadrupole, quadrupole, quadrupole);
    ele(lord_a).value[k1] = 1;
    ele(lord_b).value[k1] = 3;
    ele(lord_b).value[tilt_tot] = c.tilt_b;
    make_up(2);
    EXPECT_FALSE(err);
    EXPECT_NEAR(ele(2).value[k1], c.want_k1, 1e-14);
    EXPECT_NEAR(ele(2).value[tilt], 0, 1e-14);
    EXPECT_TRUE(ele(2).is_on);
    EXPECT_EQ(ele(2).value[fringe_at], no_end);
    EXPECT_EQ(ele(2).value[l], 1);
  }
}

TEST_F(SeveralLords, SextupoleTiltIsFoldedIntoItsRange) {
  struct Case {
    double tilt_a;
    double want_tilt;
    double want_k2;
  };
  for (const Case c : {Case{0.3, 0.3, 1}, Case{0.6, 0.6 - pi / 3, -1}}) {
    SCOPED_TRACE(c.tilt_a);
    lat = lat_struct();
    make(sextupole, sextupole, sextupole);
    ele(lord_a).value[k2] = 1;
    ele(lord_a).value[tilt_tot] = c.tilt_a;
    make_up(2);
    EXPECT_NEAR(ele(2).value[tilt], c.want_tilt, 1e-14);
    EXPECT_NEAR(ele(2).value[k2], c.want_k2, 1e-14);
  }
}

TEST_F(SeveralLords, TiltedHkickerKicksVerticallyInAKickerSlave) {
  make(hkicker, hkicker, kicker);
  ele(lord_a).value[kick] = 0.001;
  ele(lord_a).value[tilt_tot] = pi / 2;
  ele(lord_b).value[kick] = 0.0003;
  make_up(2);
  // A third of each lord lies in the slave.
  EXPECT_NEAR(ele(2).value[hkick], 0.0001, 1e-15);
  EXPECT_NEAR(ele(2).value[vkick], 0.001 / 3, 1e-15);
  EXPECT_EQ(ele(2).value[tilt], 0);
}

TEST_F(SeveralLords, LordsThatAreOffLeaveTheSlaveOff) {
  make(quadrupole, quadrupole, quadrupole);
  ele(lord_a).value[k1] = 1;
  ele(lord_b).value[k1] = 3;
  ele(lord_a).is_on = false;
  make_up(2);
  EXPECT_TRUE(ele(2).is_on);
  EXPECT_NEAR(ele(2).value[k1], 3, 1e-15);
  ele(lord_b).is_on = false;
  make_up(2);
  EXPECT_FALSE(ele(2).is_on);
  EXPECT_EQ(ele(2).value[k1], 0);
}

TEST_F(SeveralLords, MatrixMethodsMustAgreeExceptForPipes) {
  make(quadrupole, quadrupole, quadrupole);
  ele(lord_b).mat6_calc_method = tracking;
  make_up(2);
  EXPECT_TRUE(err);
  const std::string out = captured();
  EXPECT_NE(out.find("MAT6_CALC_METHOD DOES NOT AGREE FOR DIFFERENT SUPERPOSITION LORDS FOR SLAVE: S2"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("Conflicting methods are: Tracking,  Kesp_Standard"), std::string::npos) << out;

  // A pipe is exempt; the first lord that is no pipe sets the methods.
  sim_utils::out_io_buffer_reset();
  lat = lat_struct();
  make_line(lat, {{"S1", quadrupole, 1}, {"S2", quadrupole, 1}, {"S3", quadrupole, 1}});
  const int ix_pipe = add_lord(lat, "P", pipe_k, super_lord, {1, 2, 3}, super_slave);
  lord_a = add_lord(lat, "A", quadrupole, super_lord, {1, 2, 3}, super_slave);
  lord_b = add_lord(lat, "B", quadrupole, super_lord, {1, 2, 3}, super_slave);
  ele(ix_pipe).mat6_calc_method = tracking;
  ele(ix_pipe).tracking_method = runge_kutta;
  make_up(2);
  EXPECT_FALSE(err);
  EXPECT_EQ(sim_utils::out_io_buffer_num_lines(), 0) << captured();
  EXPECT_EQ(ele(2).mat6_calc_method, kesp_standard);
  EXPECT_EQ(ele(2).tracking_method, kesp_standard);
}

TEST_F(SeveralLords, RungeKuttaLordOverFixedStepSlaveIsAccepted) {
  struct Case {
    int method_a;
    int method_b;
    int want;
  };
  const Case cases[] = {
      {fixed_step_runge_kutta, runge_kutta, fixed_step_runge_kutta},
      {runge_kutta, fixed_step_runge_kutta, fixed_step_runge_kutta},
      {time_runge_kutta, fixed_step_time_runge_kutta, fixed_step_time_runge_kutta},
  };
  for (const Case& c : cases) {
    lat = lat_struct();
    make(quadrupole, quadrupole, quadrupole);
    ele(lord_a).tracking_method = c.method_a;
    ele(lord_b).tracking_method = c.method_b;
    make_up(2);
    EXPECT_FALSE(err) << captured();
    EXPECT_EQ(ele(2).tracking_method, c.want);
  }
  lat = lat_struct();
  make(quadrupole, quadrupole, quadrupole);
  ele(lord_b).tracking_method = runge_kutta;
  make_up(2);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("TRACKING_METHOD DOES NOT AGREE FOR DIFFERENT SUPERPOSITION LORDS FOR SLAVE: S2"),
            std::string::npos);
}

TEST_F(SeveralLords, FringeComesFromTheLordEndsTheSlaveHolds) {
  make(quadrupole, quadrupole, quadrupole);
  ele(lord_a).value[fringe_at] = both_ends;
  ele(lord_a).value[fringe_type] = full;
  ele(lord_b).value[fringe_at] = both_ends;
  ele(lord_b).value[fringe_type] = full;
  for (int i = 1; i <= 3; ++i) make_up(i);
  EXPECT_FALSE(err);
  EXPECT_EQ(ele(1).value[fringe_at], entrance_end);
  EXPECT_EQ(ele(2).value[fringe_at], no_end);
  EXPECT_EQ(ele(3).value[fringe_at], exit_end);
  EXPECT_EQ(ele(1).value[fringe_type], full);
  EXPECT_EQ(ele(2).value[fringe_type], none);

  // The second lord has no fringe at the end the slave holds, yet another
  // fringe type.
  ele(lord_b).value[fringe_at] = exit_end;
  ele(lord_b).value[fringe_type] = soft_edge_only;
  make_up(1);
  EXPECT_TRUE(err);
  EXPECT_EQ(ele(1).value[fringe_at], entrance_end);
  EXPECT_NE(captured().find("FRINGE_TYPE DOES NOT AGREE FOR DIFFERENT SUPERPOSITION LORDS FOR SLAVE: S1"),
            std::string::npos);
}

TEST_F(SeveralLords, LordWithAWakeIsReportedAndStillUsed) {
  make(quadrupole, quadrupole, quadrupole);
  ele(lord_b).wake = std::make_unique<wake_struct>();
  ele(lord_a).value[k1] = 0.5;
  ele(lord_b).value[k1] = 0.25;
  make_up(2);
  EXPECT_FALSE(err);
  const std::string out = captured();
  EXPECT_NE(out.find("SUPERPOSITION OF ELEMENTS WITH WAKES NOT YET IMPLEMENTED!"), std::string::npos) << out;
  EXPECT_NE(out.find("SUPER_LORD: B"), std::string::npos) << out;
  EXPECT_EQ(ele(2).value[k1], 0.75);
}

TEST_F(SeveralLords, SolenoidsCombineAtTheirStrengthWeightedCentre) {
  make(solenoid, solenoid, solenoid);
  ele(lord_a).value[ks] = 1;
  ele(lord_a).value[x_offset_tot] = 0.001;
  ele(lord_a).value[y_pitch_tot] = 0.0004;
  ele(lord_b).value[ks] = 3;
  ele(lord_b).value[x_offset_tot] = 0.002;
  make_up(2);
  EXPECT_NEAR(ele(2).value[ks], 4, 1e-15);
  EXPECT_NEAR(ele(2).value[x_offset], (0.001 + 3 * 0.002) / 4, 1e-15);
  EXPECT_NEAR(ele(2).value[y_pitch], 0.0004 / 4, 1e-15);
  EXPECT_EQ(ele(2).value[y_offset], 0);
  EXPECT_EQ(ele(2).value[tilt], 0);
}

TEST_F(SeveralLords, QuadrupoleAndSolenoidSharingAMisalignmentKeepIt) {
  // Powers of two keep the weighted means exact, so no first-order
  // correction is asked for.
  make(solenoid, quadrupole, sol_quad);
  for (const int ix : {lord_a, lord_b}) {
    ele(ix).value[x_offset_tot] = 0.001;
    ele(ix).value[y_pitch_tot] = 0.0002;
  }
  ele(lord_a).value[ks] = 0.25;
  ele(lord_b).value[k1] = 0.5;
  make_up(2);
  const ele_struct& s = ele(2);
  EXPECT_EQ(s.value[ks], 0.25);
  EXPECT_EQ(s.value[k1], 0.5);
  EXPECT_EQ(s.value[tilt], 0);
  EXPECT_EQ(s.value[x_offset], 0.001);
  EXPECT_EQ(s.value[y_pitch], 0.0002);
  EXPECT_EQ(s.value[y_offset], 0);
  EXPECT_EQ(s.value[x_pitch], 0);
}

TEST_F(SeveralLords, SolenoidOffsetOverQuadrupoleUsesTheFirstOrderEquivalent) {
  make(solenoid, quadrupole, sol_quad);
  ele(lord_a).value[ks] = 0.5;
  ele(lord_a).value[x_offset_tot] = 0.001;
  ele(lord_b).value[k1] = 0.8;
  make_up(2);
  EXPECT_NEAR(ele(2).value[ks], 0.5, 1e-15);
  EXPECT_NEAR(ele(2).value[k1], 0.8, 1e-15);
  // Not the plain mean of the quadrupole's and the solenoid's centres.
  EXPECT_GT(std::abs(ele(2).value[x_offset] - 0.001), 1e-6);
  EXPECT_TRUE(std::isfinite(ele(2).value[x_offset]));
}

TEST_F(SeveralLords, SingularMatchKeepsTheQuadrupoleMisalignment) {
  // A zero-length slave has M = I and h = 0: A = I - M vanishes.
  make_line(lat, {{"S1", sol_quad, 1}, {"S2", sol_quad, 0}, {"S3", sol_quad, 1}});
  lord_a = add_lord(lat, "A", solenoid, super_lord, {1, 2, 3}, super_slave);
  lord_b = add_lord(lat, "B", quadrupole, super_lord, {1, 2, 3}, super_slave);
  ele(lord_a).value[ks] = 0.5;
  ele(lord_a).value[x_offset_tot] = 0.001;
  ele(lord_b).value[k1] = 0.8;
  ele(lord_b).value[x_offset_tot] = 0.003;
  make_up(2);
  // The quadrupole-weighted misalignment: the quadrupole's own.
  EXPECT_NEAR(ele(2).value[x_offset], 0.003, 1e-15);
  EXPECT_NEAR(ele(2).value[y_offset], 0, 1e-15);
}

TEST_F(SuperSlaveMakeup, FieldSlaveTakesTheFinestStepAndFixedStepMethod) {
  struct Case {
    int method_a;
    int method_b;
    int want;
  };
  const Case cases[] = {
      {runge_kutta, runge_kutta, runge_kutta},
      {runge_kutta, fixed_step_runge_kutta, fixed_step_runge_kutta},
      {time_runge_kutta, kesp_standard, time_runge_kutta},
      {time_runge_kutta, fixed_step_runge_kutta, fixed_step_time_runge_kutta},
  };
  for (const Case& c : cases) {
    lat_struct l3;
    make_line(l3, {{"S1", em_field, 1}, {"S2", em_field, 1}, {"S3", em_field, 1}});
    const int a = add_lord(l3, "A", quadrupole, super_lord, {1, 2, 3}, super_slave);
    const int b = add_lord(l3, "B", solenoid, super_lord, {2}, super_slave);
    l3.ele[ux(a)].value[ds_step] = 0.01;
    l3.ele[ux(a)].tracking_method = c.method_a;
    l3.ele[ux(b)].value[ds_step] = 0.005;
    l3.ele[ux(b)].tracking_method = c.method_b;
    ele_struct& s = l3.ele[2];
    s.value[k1] = 7;
    s.value[p0c] = 3e9;
    s.value[fringe_at] = both_ends;
    s.bookkeeping_state.attributes = ok_status;
    makeup_super_slave(l3, s, err);
    EXPECT_FALSE(err);
    EXPECT_EQ(s.tracking_method, c.want);
    EXPECT_EQ(s.value[ds_step], 0.005);
    EXPECT_EQ(s.mat6_calc_method, tracking);
    EXPECT_EQ(s.spin_tracking_method, tracking);
    EXPECT_EQ(s.field_calc, refer_to_lords);
    EXPECT_EQ(s.value[k1], 0);
    EXPECT_EQ(s.value[l], 1);
    EXPECT_EQ(s.value[p0c], 3e9);
    EXPECT_EQ(s.value[fringe_type], none);
    EXPECT_EQ(s.value[fringe_at], no_end);
    EXPECT_EQ(s.value[n_ref_pass], 1);
    // Not handed to the attribute bookkeeping.
    EXPECT_EQ(s.bookkeeping_state.attributes, ok_status);
  }
}
