#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct_codes.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "q-5/code/ring/element_hooks.hpp"
#include "q-5/code/record/q5_settings.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace {

using kesp::coord_struct;
using kesp::ele_struct;

constexpr double sentinel = 7.25;  // field scale of a plate the hook must not touch

coord_struct particle(int species, double x, double px = 0, double y = 0, double py = 0, double t = 0) {
  coord_struct o;
  o.vec = {x, px, y, py, 0, 0};
  o.species = species;
  o.state = kesp::alive;
  o.t = t;
  return o;
}

void give_grids(ele_struct& e, int n) {
  e.grid_field.lb = 1;
  e.grid_field.allocated = true;
  e.grid_field.v.assign(static_cast<std::size_t>(n), kesp::grid_field_struct{});
  for (auto& g : e.grid_field.v) g.field_scale = sentinel;
}

struct pre_result {
  bool err = true, finished = false;
};

pre_result pre(coord_struct& o, ele_struct& e) {
  kesp::lat_param_struct param;
  pre_result r;
  bool rad = false;
  q5::track1_preprocess(o, e, param, r.err, r.finished, rad, nullptr);
  return r;
}

// Scraping settings and orb_diff restored after each test; the two custom
// attributes defined once.
class ElementHooks : public ::testing::Test {
protected:
  void SetUp() override {
    // Each test: a run inside the suite starts the attribute table afresh.
    // Named for quadrupoles alone, since a slot another suite gave a
    // quadrupole-only name is not free for a name common to every class.
    bool err = false;
    for (const char* name : {"QUAD_VOLTAGE", "FIELD_INDEX"})
      if (kesp::attribute_index2(kesp::quadrupole, name, nullptr, false) == 0)
        kesp::set_custom_attribute_name(std::string("QUADRUPOLE::") + name, err);
    saved_ = {q5::scraping_on, q5::init_quad_focus, q5::init_quad_steer, q5::quad_ramp_start_time,
              q5::quad_ramp_end_time, q5::orb_diff};
    saved_rf_ = q5::rf_quad[1];
    saved_short_ = q5::quad_params.short_quad_field_index[1];
  }
  void TearDown() override {
    q5::scraping_on = saved_.on;
    q5::init_quad_focus = saved_.f;
    q5::init_quad_steer = saved_.s;
    q5::quad_ramp_start_time = saved_.t1;
    q5::quad_ramp_end_time = saved_.t2;
    q5::orb_diff = saved_.d;
    q5::rf_quad[1] = saved_rf_;
    q5::quad_params.short_quad_field_index[1] = saved_short_;
  }
  static ele_struct quad(const std::string& name, int n_grid) {
    ele_struct e;
    e.name = name;
    e.key = kesp::quadrupole;
    e.s = 12.5;
    if (n_grid > 0) give_grids(e, n_grid);
    return e;
  }
  static void set_voltage(ele_struct& e, double qv, double fi) {
    bool err = true;
    kesp::set_ele_real_attribute(e, "QUAD_VOLTAGE", qv, err);
    ASSERT_FALSE(err);
    kesp::set_ele_real_attribute(e, "FIELD_INDEX", fi, err);
    ASSERT_FALSE(err);
  }
  // Main line: BEGINNING, slave; a super lord `lord_name` over the slave,
  // carrying six grids, with the given field method.
  static void make_lord_and_slave(kesp::lat_struct& lat, const std::string& lord_name, int lord_field_calc) {
    using namespace kesp;
    init_lat(lat);
    allocate_element_array(lat.ele, 1);
    allocate_lat_ele_array(lat, 1);
    lat.n_ele_track = 1;
    lat.n_ele_max = 1;
    for (int i = 0; i <= 1; ++i) {
      ele_struct& e = lat.branch[0].ele[static_cast<std::size_t>(i)];
      e.ix_ele = i;
      e.branch = &lat.branch[0];
    }
    int ix = 0;
    new_control(lat, ix);
    for (ele_struct& e : lat.ele) e.branch = &lat.branch[0];
    ele_struct& lord = lat.ele[static_cast<std::size_t>(ix)];
    lord.name = lord_name;
    lord.key = quadrupole;
    lord.lord_status = super_lord;
    lord.ix_ele = ix;
    lord.field_calc = lord_field_calc;
    give_grids(lord, 6);
    add_lattice_control_structs(lord, 1);
    lat.control(lord.ix_first_slave).slave = {1, 0};
    ele_struct& slave = lat.ele[1];
    slave.name = lord_name + "#1";
    slave.key = quadrupole;
    slave.field_calc = refer_to_lords;
    add_lattice_control_structs(slave, 0, 1);
    lat.ic(slave.ic_first_lord) = lord.ix_first_slave;
    slave.slave_status = super_slave;
    set_voltage(lat.ele[static_cast<std::size_t>(ix)], 24000, static_cast<double>(0.185f));
  }

private:
  struct {
    bool on;
    double f, s, t1, t2, d;
  } saved_{};
  q5::rf_quad_struct saved_rf_;
  double saved_short_ = 0;
};

TEST_F(ElementHooks, EntranceBox) {
  using sim_utils::antimuon;
  using sim_utils::positron;
  using sim_utils::proton;
  struct tc {
    int species;
    double x, px, y, py;
    int state;
  };
  const std::vector<tc> cases = {
      {positron, -0.09, 0.3, 0.3, -0.3, kesp::alive},  // positrons are never tested
      {antimuon, -0.09, 0, 0, 0, kesp::lost_neg_x_aperture},
      {antimuon, -0.09, 0, 0.3, 0, kesp::lost_pos_y_aperture},  // the last test that fails wins
      {antimuon, -0.08, 0, 0, 0, kesp::lost_neg_x_aperture},    // beyond the widened -0.0799999982
      {antimuon, -static_cast<double>(0.08f), 0, 0, 0, kesp::alive},
      {antimuon, 0.2, 0, 0.2, 0, kesp::alive},  // the box reaches +0.2 m
      {proton, 0, 0.21, 0, 0, kesp::lost_pos_x_aperture},
      {antimuon, 0, 0, -0.081, 0, kesp::lost_neg_y_aperture},
      {antimuon, 0, 0, 0, -0.21, kesp::lost_neg_y_aperture},
      {antimuon, 0.1, -0.21, 0, 0.25, kesp::lost_pos_y_aperture},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(std::to_string(c.species) + " " + std::to_string(c.x) + " " + std::to_string(c.y));
    ele_struct e = quad("DRIFT_A", 0);
    coord_struct o = particle(c.species, c.x, c.px, c.y, c.py);
    const coord_struct start = o;
    const pre_result r = pre(o, e);
    EXPECT_FALSE(r.err);
    EXPECT_EQ(o.state, c.state);
    EXPECT_EQ(r.finished, c.state != kesp::alive);
    EXPECT_EQ(o.vec, start.vec);
  }
  // Already lost on entry: finished, nothing else.
  ele_struct e = quad("QUAD1", 6);
  coord_struct o = particle(sim_utils::antimuon, 0.063);
  o.state = kesp::lost;
  q5::orb_diff = 0.5;
  EXPECT_TRUE(pre(o, e).finished);
  EXPECT_EQ(o.vec[0], 0.063);
  EXPECT_EQ(q5::orb_diff, 0.5);
}

TEST_F(ElementHooks, InwardMoveToSixCentimetresAndBackAtTheExit) {
  const double six = static_cast<double>(0.06f);
  struct tc {
    const char* name;
    int n_grid, species;
    double x, px, x_pre, orb_diff, x_end, x_post;
  };
  const double d = 0.063 - six;  // 0.0030000013
  const std::vector<tc> cases = {
      {"QUAD1_L", 6, sim_utils::antimuon, 0.063, 0, six, d, 0.058, 0.058 + d},
      {"QUAD1_L", 6, sim_utils::proton, -0.063, 0.001, -six, d, -0.001, -0.001 - d},
      {"QUAD1_L", 6, sim_utils::antimuon, 0.07, -0.01, six, 0.07 - six, 0.05, 0.05 + 0.07 - six},
      {"QUAD1_L", 6, sim_utils::antimuon, 0.059, 0.1, 0.059, 0, 0.058, 0.058},
      {"QUAD1_L", 0, sim_utils::antimuon, 0.063, 0, 0.063, 0, 0.058, 0.058},  // no grids: nothing
      {"QUAD1_L", 6, sim_utils::positron, 0.063, 0, 0.063, 0, 0.058, 0.058},
      {"KICKER1", 6, sim_utils::antimuon, 0.063, 0, 0.063, 0, 0.058, 0.058},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " x=" + std::to_string(c.x));
    ele_struct e = quad(c.name, c.n_grid);
    coord_struct o = particle(c.species, c.x, c.px);
    q5::orb_diff = 1;  // every alive particle resets it
    const pre_result r = pre(o, e);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(o.state, kesp::alive);
    EXPECT_DOUBLE_EQ(o.vec[0], c.x_pre);
    EXPECT_NEAR(q5::orb_diff, c.orb_diff, 1e-17);
    coord_struct end = o;
    end.vec[0] = c.x_end;
    kesp::lat_param_struct param;
    q5::track1_postprocess(o, e, param, end);
    EXPECT_NEAR(end.vec[0], c.x_post, 1e-16);
  }
}

TEST_F(ElementHooks, ScrapingLossWritesOneLineAndMarksTheParticleLost) {
  ele_struct e = quad("QUAD2_SHORT", 6);
  coord_struct o = particle(sim_utils::antimuon, 0.07, 0.01);
  q5::orb_diff = 1;
  testing::internal::CaptureStdout();
  const pre_result r = pre(o, e);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(r.finished);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(o.state, kesp::lost);
  EXPECT_EQ(o.vec[0], 0.07);
  EXPECT_EQ(q5::orb_diff, 0.0);
  const std::string zero = "  0.0000E+00";
  const std::string line = " TRACK1_preprocess: orb,name,ele%s, state    7.0000E-02  1.0000E-02" + zero + zero + zero +
                           zero + " QUAD2_SHORT" + std::string(29, ' ') + "  1.2500E+01 Hit +X Side \n";
  EXPECT_EQ(out, line);

  coord_struct n = particle(sim_utils::antimuon, -0.066, -0.0022);  // x px = 0.0001452
  testing::internal::CaptureStdout();
  pre(n, e);
  std::fflush(stdout);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("Hit -X Side"), std::string::npos);
  EXPECT_EQ(n.state, kesp::lost);
}

TEST_F(ElementHooks, RampFactorOfThePlates) {
  q5::scraping_on = true;
  q5::init_quad_focus = 0.1;
  q5::init_quad_steer = 0.04;
  q5::quad_ramp_start_time = 1e-6;
  q5::quad_ramp_end_time = 3e-6;
  const double v = 24000;  // QUAD_VOLTAGE x FIELD_INDEX / 0.185, FIELD_INDEX = 0.185 as stored
  struct tc {
    double t, r;
  };
  // r = 1 - sin(pi/4) = 0.2928932 half way.
  for (const tc& c : std::vector<tc>{{0, 1}, {1e-6, 1}, {2e-6, 0.29289321881345}, {3e-6, 0}, {5e-6, 0}}) {
    SCOPED_TRACE(c.t);
    ele_struct e = quad("QUAD1_LONG", 6);
    set_voltage(e, 24000, static_cast<double>(0.185f));
    coord_struct o = particle(sim_utils::antimuon, 0.01, 0, 0, 0, c.t);
    pre(o, e);
    EXPECT_NEAR(e.grid_field(4).field_scale, v * (1 + 0.14 * c.r), 1e-7);  // bottom: 1 + f + s
    EXPECT_NEAR(e.grid_field(6).field_scale, v * (1 + 0.06 * c.r), 1e-7);  // top: 1 + f - s
    EXPECT_EQ(e.grid_field(3).field_scale, sentinel);
    EXPECT_EQ(e.grid_field(5).field_scale, sentinel);
    EXPECT_EQ(e.grid_field(1).field_scale, sentinel);
  }
  // A carrier with fewer than four grids has no plates to set.
  ele_struct e3 = quad("QUAD1_LONG", 3);
  set_voltage(e3, 24000, 0.185);
  coord_struct o = particle(sim_utils::antimuon, 0.01, 0, 0, 0, 2e-6);
  pre(o, e3);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(e3.grid_field(k).field_scale, sentinel);
}

TEST_F(ElementHooks, PlatesOfEachSectionSetOnTheLordThroughItsSlave) {
  q5::scraping_on = true;
  q5::init_quad_focus = 0.1;
  q5::init_quad_steer = 0.04;
  q5::quad_ramp_start_time = 1;
  q5::quad_ramp_end_time = 2;
  const double p = 24000 * 1.14, m = 24000 * 1.06;  // t <= t1: r = 1
  const double s = sentinel;
  struct tc {
    const char* name;
    std::array<double, 4> plates;  // inner, bottom, outer, top = grids 3..6
  };
  const std::vector<tc> cases = {
      {"QUAD1_L", {s, p, s, m}},
      {"QUAD2_L", {p, p, m, m}},
      {"QUAD3_S", {s, p, s, m}},
      {"QUAD4_S", {m, p, p, m}},
      {"QUAD_X", {s, s, s, s}},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    kesp::lat_struct lat;
    make_lord_and_slave(lat, c.name, kesp::fieldmap);
    ele_struct& slave = lat.ele[1];
    coord_struct o = particle(sim_utils::antimuon, 0.063);
    const pre_result r = pre(o, slave);
    EXPECT_FALSE(r.finished);
    EXPECT_EQ(o.vec[0], static_cast<double>(0.06f));  // the lord's grids count for the slave
    const ele_struct& lord = lat.ele[static_cast<std::size_t>(lat.n_ele_max)];
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(lord.grid_field(k + 3).field_scale, c.plates[static_cast<std::size_t>(k)], 1e-7);
    EXPECT_EQ(lord.grid_field(1).field_scale, s);
    EXPECT_EQ(lord.grid_field(2).field_scale, s);
  }
}

TEST_F(ElementHooks, LordWithAnotherFieldMethodStopsTheRunWhileScraping) {
  kesp::lat_struct lat;
  make_lord_and_slave(lat, "QUAD3_LONG", kesp::kesp_standard);
  coord_struct o = particle(sim_utils::antimuon, 0.01);
  q5::scraping_on = false;
  pre(o, lat.ele[1]);  // not tested without scraping
  EXPECT_EQ(o.state, kesp::alive);

  q5::scraping_on = true;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        pre(o, lat.ele[1]);
      },
      testing::ExitedWithCode(EXIT_FAILURE),
      "\n +2 Element = QUAD3_LONG#1      Lord Element = Kesp_Standard   \nElement = QUAD3_LONG#1     "
      "Refer_to_Lords\\.\n  SCRAPING_ON = T is not compatible with quad em_field_calc method");
}

TEST_F(ElementHooks, RfModulationOfTheShortQuad2FieldIndex) {
  q5::rf_quad[1] = {1e6, 2e6, 0.1, 0.02, M_PI / 2, 0, 1e-3};
  q5::quad_params.short_quad_field_index[1] = 0.2;
  struct tc {
    const char* name;
    double t, field_index;
  };
  // dv = 0.1 sin(pi/2) + 0.02 sin(0) = 0.1 at t = 0.
  for (const tc& c : std::vector<tc>{{"QUAD2_SHORT", 0, 0.22}, {"QUAD2_SHORT", 2e-3, 0.5}, {"QUAD2_LONG", 0, 0.5},
                                     {"QUAD1_SHORT", 0, 0.5}}) {
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(c.t));
    ele_struct e = quad(c.name, 0);
    set_voltage(e, 1, 0.5);
    coord_struct o = particle(sim_utils::antimuon, 0, 0, 0, 0, c.t);
    kesp::lat_param_struct param;
    bool err = true;
    q5::track1_preprocess_rfquad(o, e, param, err);
    EXPECT_FALSE(err);
    EXPECT_NEAR(kesp::value_of_attribute(e, "FIELD_INDEX"), c.field_index, 1e-15);
  }
}

TEST_F(ElementHooks, InstalledInTheHookRecord) {
  kesp::kesp_hooks_struct hooks;
  q5::install_element_hooks(hooks);
  EXPECT_EQ(hooks.track1_preprocess, &q5::track1_preprocess);
  EXPECT_EQ(hooks.track1_postprocess, &q5::track1_postprocess);
  EXPECT_EQ(hooks.track1_custom, &kesp::track1_custom);
}

TEST_F(ElementHooks, Track1RunsThemAroundAnElement) {
  const kesp::kesp_hooks_struct saved = kesp::kesp_hooks;
  q5::install_element_hooks();
  // A 1 m drift named as a quadrupole, with plate grids.
  ele_struct e = quad("QUAD1_DRIFT", 6);
  e.key = kesp::drift;
  e.value[kesp::l] = 1;
  e.value[kesp::p0c_start] = e.value[kesp::p0c] = 3094349568.0;
  kesp::lat_param_struct param;
  auto start = [](double x, double px = 0) {
    coord_struct o = particle(sim_utils::antimuon, x, px);
    o.p0c = 3094349568.0;
    o.beta = 0.9994;
    return o;
  };
  coord_struct end;
  bool err = true;
  // Moved in to 6 cm, drifted across the axis (dx = -0.1/sqrt(1 - 0.01)),
  // moved out again on the side it left by.
  const double six = static_cast<double>(0.06f), d = 0.063 - six;
  kesp::track1(start(0.063, -0.1), e, param, end, nullptr, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(end.state, kesp::alive);
  EXPECT_NEAR(end.vec[0], six - 0.1 / std::sqrt(0.99) - d, 1e-12);
  EXPECT_NEAR(q5::orb_diff, d, 1e-17);
  // Outside the box: the element is not tracked, end = start.
  kesp::track1(start(-0.09), e, param, end, nullptr, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(end.state, kesp::lost_neg_x_aperture);
  EXPECT_EQ(end.vec[0], -0.09);
  EXPECT_EQ(end.s, e.s_start);
  kesp::kesp_hooks = saved;
}

}  // namespace
