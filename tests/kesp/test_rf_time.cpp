#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "../support/message_capture.hpp"
#include "tracking_fixtures.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_nav.hpp"

using namespace kesp;
using tracking_test::make_particle;
using kesp_nav_test::add_lord;
using kesp_nav_test::at;
using kesp_nav_test::make_line;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_e = 5e6;  // an electron well below the speed of light

double e_tot_e(double pc) {
  const double m = sim_utils::mass_of(sim_utils::electron);
  return std::sqrt(pc * pc + m * m);
}

void set_energies(ele_struct& e) {
  e.value[p0c] = e.value[p0c_start] = p0c_e;
  e.value[e_tot] = e.value[e_tot_start] = e_tot_e(p0c_e);
}

struct RfTime : test_support::MessageCapture {
  ele_struct cav;
  void SetUp() override {
    MessageCapture::SetUp();
    cav.key = rfcavity;
    cav.name = "CAV";
    cav.value[l] = 2;
    set_energies(cav);
  }
};

TEST_F(RfTime, RelativeClockCountsFromTheReferenceArrival) {
  const double beta_ref = p0c_e / e_tot_e(p0c_e);
  coord_struct o = make_particle(sim_utils::electron, p0c_e);
  EXPECT_EQ(particle_rf_time(o, cav, false), 0.0);

  o.vec[4] = -0.3;  // behind the reference: arrives later
  EXPECT_NEAR(particle_rf_time(o, cav, false), 0.3 / (o.beta * c_light), 1e-22);

  o.vec[4] = 0;
  EXPECT_NEAR(particle_rf_time(o, cav, false, 2.0), 2.0 / (c_light * beta_ref), 1e-22);

  // With a transit time the reference velocity is L / (c DELTA_REF_TIME).
  cav.value[delta_ref_time] = 7e-9;
  EXPECT_NEAR(particle_rf_time(o, cav, false, 2.0), 7e-9, 1e-22);
  cav.key = patch;
  EXPECT_NEAR(particle_rf_time(o, cav, false, 2.0), 2.0 / (c_light * beta_ref), 1e-22);
}

TEST_F(RfTime, HardEdgeOffsetStartsTheClockAtTheFieldRegion) {
  const bool saved = kesp_com.use_hard_edge_drifts;
  const coord_struct o = make_particle(sim_utils::electron, p0c_e);
  cav.value[l_hard_edge] = 1.5;
  cav.value[e_tot_start] = e_tot_e(2 * p0c_e);  // the offset uses the entrance velocity
  cav.value[p0c_start] = 2 * p0c_e;
  const double beta_start = 2 * p0c_e / e_tot_e(2 * p0c_e);

  kesp_com.use_hard_edge_drifts = true;
  EXPECT_NEAR(particle_rf_time(o, cav, true), -0.25 / (c_light * beta_start), 1e-22);
  EXPECT_EQ(particle_rf_time(o, cav, false), 0.0);
  kesp_com.use_hard_edge_drifts = false;
  EXPECT_EQ(particle_rf_time(o, cav, true), 0.0);
  kesp_com.use_hard_edge_drifts = saved;
}

TEST_F(RfTime, ZeroVelocityOnRelativeTimingIsAnError) {
  coord_struct o = make_particle(sim_utils::electron, p0c_e, {0, 0, 0, 0, -0.1, 0});
  o.beta = 0;
  o.t = 4e-9;
  EXPECT_EQ(particle_rf_time(o, cav, false, 1.0), 4e-9);
  EXPECT_NE(captured().find("PARTICLE IN NON E-GUN ELEMENT HAS VELOCITY = 0!"), std::string::npos);
}

TEST_F(RfTime, AbsoluteTimingChoice) {
  // Outside a lattice the global default rules.
  const bool saved = kesp_com.absolute_time_tracking_default;
  EXPECT_FALSE(absolute_time_tracking(cav));
  kesp_com.absolute_time_tracking_default = true;
  EXPECT_TRUE(absolute_time_tracking(cav));
  kesp_com.absolute_time_tracking_default = saved;
  ele_struct gun;
  gun.key = e_gun;
  EXPECT_TRUE(absolute_time_tracking(gun));

  lat_struct lat;
  make_line(lat, 3);
  lat.branch[0].ele[1].key = em_field;
  lat.branch[0].ele[3].key = em_field;
  add_lord(lat, "GUN", e_gun, super_lord, {at(1)}, super_slave);
  add_lord(lat, "FLD", em_field, super_lord, {at(3)}, super_slave);
  EXPECT_TRUE(absolute_time_tracking(lat.branch[0].ele[1]));
  EXPECT_FALSE(absolute_time_tracking(lat.branch[0].ele[3]));
  lat.absolute_time_tracking = true;
  EXPECT_TRUE(absolute_time_tracking(lat.branch[0].ele[2]));
}

TEST_F(RfTime, SlavePieceKeepsItsLordsClock) {
  lat_struct lat;
  make_line(lat, 3);  // elements 2 and 3 start at 1 m and 2 m
  for (int i = 2; i <= 3; ++i) {
    lat.branch[0].ele[i].key = rfcavity;
    set_energies(lat.branch[0].ele[i]);
  }
  const int ix = add_lord(lat, "CAV", rfcavity, super_lord, {at(2), at(3)}, super_slave);
  ele_struct& piece = lat.branch[0].ele[3];
  ele_struct& lord = lat.ele[static_cast<std::size_t>(ix)];
  const double beta_ref = p0c_e / e_tot_e(p0c_e);
  const coord_struct o = make_particle(sim_utils::electron, p0c_e);
  EXPECT_NEAR(particle_rf_time(o, piece, false, 0.25), 1.25 / (c_light * beta_ref), 1e-22);

  piece.value[ref_time_start] = 4e-9;
  lord.value[ref_time_start] = 1e-9;
  EXPECT_EQ(rf_ref_time_offset(piece), 0.0);
  lat.absolute_time_tracking = true;
  EXPECT_NEAR(rf_ref_time_offset(piece), 3e-9, 1e-24);
  EXPECT_EQ(rf_ref_time_offset(lat.branch[0].ele[1]), 0.0);  // not a slave
  coord_struct late = o;
  late.t = 10e-9;
  EXPECT_NEAR(particle_rf_time(late, piece, false), 9e-9, 1e-24);
}

TEST_F(RfTime, LaterPassSharesTheFirstPassClock) {
  lat_struct lat;
  make_line(lat, 3);
  lat.absolute_time_tracking = true;
  add_lord(lat, "MP", rfcavity, multipass_lord, {at(1), at(3)}, multipass_slave);
  lat.branch[0].ele[1].value[ref_time_start] = 2e-9;
  lat.branch[0].ele[3].value[ref_time_start] = 9e-9;
  coord_struct o = make_particle(sim_utils::electron, p0c_e);
  o.t = 10e-9;
  EXPECT_NEAR(particle_rf_time(o, lat.branch[0].ele[1], false), 8e-9, 1e-24);
  EXPECT_NEAR(particle_rf_time(o, lat.branch[0].ele[3], false), 8e-9, 1e-24);
}

TEST_F(RfTime, AcceleratingField) {
  struct Case {
    int key;
    bool on;
    int which;
    double expected;
  };
  const Case cases[] = {
      {lcavity, true, gradient, 1.01e6 * 1.5}, {lcavity, true, voltage, 2.02e6 * 1.5},
      {rfcavity, true, gradient, 1e6 * 1.5},   {rfcavity, true, voltage, 2e6 * 1.5},
      {e_gun, true, voltage, 2e6 * 1.5},       {em_field, true, gradient, 1e6 * 1.5},
      {lcavity, false, gradient, 0},           {quadrupole, true, gradient, 0},
      {lcavity, true, l, 0},
  };
  for (const Case& c : cases) {
    ele_struct e;
    e.key = c.key;
    e.is_on = c.on;
    e.value[gradient] = 1e6;
    e.value[gradient_err] = 1e4;
    e.value[voltage] = 2e6;
    e.value[voltage_err] = 2e4;
    e.value[field_autoscale] = 1.5;
    EXPECT_NEAR(e_accel_field(e, c.which), c.expected, 1e-9) << c.key << " " << c.which;
  }
}

struct AcKicker : test_support::MessageCapture {
  ele_struct kick;
  void SetUp() override {
    MessageCapture::SetUp();
    kick.key = ac_kicker;
    kick.name = "ACK";
    kick.ac_kick = std::make_unique<ac_kicker_struct>();
  }
  void table(double interp) {
    auto& t = kick.ac_kick->amp_vs_time;
    t.allocated = true;
    t.v.resize(2);
    t.v[0].time = 0;
    t.v[0].amp = 1;
    t.v[1].time = 1;
    t.v[1].amp = 3;
    // A parabola on the first segment, to tell the spline from the line.
    t.v[0].spline.x0 = 0;
    t.v[0].spline.coeff = {1, 0, 3, 0};
    kick.value[interpolation] = interp;
  }
};

TEST_F(AcKicker, AmplitudeTable) {
  struct Case {
    double interp, time, expected;
  };
  const Case cases[] = {{4, 0.5, 2}, {4, -1, 1}, {4, 1, 3}, {4, 5, 3}, {4, 0.25, 1.5},
                        {3.5, 0.5, 2}, {3, 0.5, 1.75}, {3, -1, 1}, {3, 1, 3}};
  for (const Case& c : cases) {
    table(c.interp);
    EXPECT_NEAR(ac_kicker_amp(kick, c.time), c.expected, 1e-15) << c.interp << " " << c.time;
  }
  table(4);
  kick.value[t_offset] = 0.25;
  EXPECT_NEAR(ac_kicker_amp(kick, 0.75), 2, 1e-15);
  EXPECT_TRUE(lines().empty());
}

TEST_F(AcKicker, FrequencyListWins) {
  table(4);
  auto& f = kick.ac_kick->frequencies;
  f.allocated = true;
  EXPECT_EQ(ac_kicker_amp(kick, 0.5), 0.0);  // allocated but empty

  f.v = {{1.0, 2.0, 0.25}, {0.5, 1.0, 0.0}};
  kick.value[t_offset] = 0.5;
  // t = 1: 2 cos(2 pi 1.25) + cos(2 pi 0.5) = 0 - 1
  EXPECT_NEAR(ac_kicker_amp(kick, 1.5), -1, 1e-14);
}

TEST_F(AcKicker, SlaveReadsTheLordsTables) {
  lat_struct lat;
  make_line(lat, 2);
  lat.branch[0].ele[1].key = ac_kicker;
  const int ix = add_lord(lat, "ACK", ac_kicker, super_lord, {at(1)}, super_slave);
  ele_struct& lord = lat.ele[static_cast<std::size_t>(ix)];
  lord.ac_kick = std::make_unique<ac_kicker_struct>();
  lord.ac_kick->frequencies.allocated = true;
  lord.ac_kick->frequencies.v = {{1.0, 3.0, 0.0}};
  lord.value[t_offset] = 0.5;  // the slave's own offset is the one used
  ele_struct& slave = lat.branch[0].ele[1];
  slave.value[t_offset] = 0.25;
  EXPECT_NEAR(ac_kicker_amp(slave, 0.75), -3.0, 1e-14);  // 3 cos(2 pi 0.5)
}

TEST_F(AcKicker, OtherElementsAndBadDataGiveOne) {
  ele_struct quad;
  quad.key = quadrupole;
  EXPECT_EQ(ac_kicker_amp(quad, 0.3), 1.0);
  EXPECT_TRUE(lines().empty());

  table(2);  // the expression code is not an interpolation
  EXPECT_EQ(ac_kicker_amp(kick, 0.5), 1.0);
  EXPECT_NE(captured().find("UNKNOWN INTERPOLATION TYPE FOR AC_KICKER: ACK"),
            std::string::npos);
  // Outside the table no interpolation is needed.
  sim_utils::out_io_buffer_reset();
  EXPECT_EQ(ac_kicker_amp(kick, 9), 3.0);
  EXPECT_TRUE(lines().empty());

  kick.ac_kick = std::make_unique<ac_kicker_struct>();  // neither list
  EXPECT_EQ(ac_kicker_amp(kick, 0.5), 1.0);
  EXPECT_NE(captured().find("ACK"), std::string::npos);
  sim_utils::out_io_buffer_reset();
  kick.ac_kick.reset();
  EXPECT_EQ(ac_kicker_amp(kick, 0.5), 1.0);
  EXPECT_FALSE(lines().empty());
}

TEST(AcKickerDeath, NeitherListStopsTheRun) {
  ele_struct kick;
  kick.key = ac_kicker;
  EXPECT_DEATH(ac_kicker_amp(kick, 0.5), "");
}

}  // namespace
