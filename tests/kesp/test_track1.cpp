// The per-element tracking entry: start checks, hook order on every exit
// path, method dispatch, and the Linear and Taylor map methods.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "../support/message_capture.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/matrix/matrix_types.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;

namespace {

constexpr double magic_p0c = 3.0943497e9;

// Every hook call the recording set saw, in order.
std::vector<std::string> events;
// What the recording hooks do besides recording.
struct hook_script {
  bool pre_err = false;
  bool pre_finished = false;
  bool entrance_loss = false;
  bool custom_err = false;
  bool custom_finished = false;
  double custom_dx = 0;  // the Custom method moves x by this
} script;

void rec_pre(coord_struct& orb, ele_struct&, lat_param_struct&, bool& err, bool& finished, bool&, track_struct*) {
  events.push_back("pre");
  err = script.pre_err;
  finished = script.pre_finished;
  if (finished) orb.vec[0] = 0.125;
}
void rec_custom(const coord_struct& start, ele_struct&, lat_param_struct&, coord_struct& end, bool& err,
                bool& finished, track_struct*) {
  events.push_back("custom");
  end = start;
  end.vec[0] += script.custom_dx;
  err = script.custom_err;
  finished = script.custom_finished;
}
void rec_post(const coord_struct&, ele_struct&, lat_param_struct&, coord_struct&) { events.push_back("post"); }
void rec_aperture(coord_struct& orb, const ele_struct&, int particle_at, lat_param_struct&, bool& err) {
  events.push_back("aperture" + std::to_string(particle_at));
  err = false;
  if (script.entrance_loss && particle_at == 11) orb.state = lost;
}
void rec_spin(const coord_struct&, const ele_struct&, const lat_param_struct&, coord_struct&, bool& err) {
  events.push_back("spin");
  err = false;
}

class Track1Test : public test_support::MessageCapture {
protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp_com;
    kesp_com.auto_bookkeeper = false;
    events.clear();
    script = hook_script{};
    param.particle = sim_utils::antimuon;
    ele.name = "Q1";
    ele.key = quadrupole;
    ele.ix_ele = 3;
    ele.value[l] = 2;
    ele.value[k1] = 0.5;
    ele.value[p0c] = ele.value[p0c_start] = magic_p0c;
    double e = 0;
    convert_pc_to(magic_p0c, sim_utils::antimuon, &e);
    ele.value[e_tot] = ele.value[e_tot_start] = e;
    ele.s_start = 10;
    ele.s = 12;
  }
  void TearDown() override {
    kesp_com = saved_kesp_com_;
    kesp_hooks = kesp_hooks_struct{};
    MessageCapture::TearDown();
  }
  coord_struct particle(const std::array<double, 6>& vec = {0.001, 0.002, -0.003, 0.0005, 0.0, 0.001}) const {
    coord_struct o = tracking_test::make_particle(sim_utils::antimuon, magic_p0c, vec);
    o.s = ele.s_start;
    return o;
  }
  void install_recording_hooks() {
    kesp_hooks.track1_preprocess = rec_pre;
    kesp_hooks.track1_custom = rec_custom;
    kesp_hooks.track1_postprocess = rec_post;
    kesp_hooks.check_aperture_limit_custom = rec_aperture;
    kesp_hooks.track1_spin_custom = rec_spin;
    ele.tracking_method = custom;
    ele.aperture_type = custom_aperture;
    ele.spin_tracking_method = custom;
    kesp_com.spin_tracking_on = true;
  }

  ele_struct ele;
  lat_param_struct param;

private:
  kesp_common_struct saved_kesp_com_;
};

// x and y of an exact drift of length len, from the slopes px/ps and py/ps.
std::array<double, 2> exact_drift_xy(const coord_struct& o, double len) {
  const double pz1 = 1 + o.vec[5];
  const double ps = std::sqrt(pz1 * pz1 - o.vec[1] * o.vec[1] - o.vec[3] * o.vec[3]);
  return {o.vec[0] + o.vec[1] * len / ps, o.vec[2] + o.vec[3] * len / ps};
}

}  // namespace

TEST_F(Track1Test, SwitchedOffQuadrupoleIsAnExactDrift) {
  ele.is_on = false;
  const coord_struct start = particle();
  coord_struct end;
  bool err = true;
  track1(start, ele, param, end, nullptr, &err);
  EXPECT_FALSE(err);
  const auto xy = exact_drift_xy(start, 2.0);
  EXPECT_NEAR(end.vec[0], xy[0], 1e-15);
  EXPECT_NEAR(end.vec[2], xy[1], 1e-15);
  EXPECT_EQ(end.vec[1], start.vec[1]);
  EXPECT_EQ(end.vec[3], start.vec[3]);
  EXPECT_EQ(end.state, alive);
  EXPECT_EQ(end.location, downstream_end);
  EXPECT_EQ(end.s, 12.0);
  EXPECT_EQ(end.ix_ele, 3);
}

// dz_ref: z against the reference clock at the exit; on time it is z itself,
// with the reference 1 ns later it is z - c beta (1 ns).
TEST_F(Track1Test, ExitSetsTheLagBehindTheReferenceClock) {
  ele.is_on = false;
  const coord_struct start = particle();
  coord_struct end;
  track1(start, ele, param, end);
  ele.ref_time = end.t;
  track1(start, ele, param, end);
  EXPECT_EQ(end.dz_ref, end.vec[4]);
  ele.ref_time = end.t + 1e-9;
  track1(start, ele, param, end);
  EXPECT_NEAR(end.dz_ref, end.vec[4] - 299792458.0 * end.beta * 1e-9, 1e-15);
}

TEST_F(Track1Test, StartAndEndMayBeOneRecord) {
  ele.is_on = false;
  coord_struct orb = particle();
  const auto xy = exact_drift_xy(orb, 2.0);
  track1(orb, ele, param, orb);
  EXPECT_NEAR(orb.vec[0], xy[0], 1e-15);
  EXPECT_NEAR(orb.vec[2], xy[1], 1e-15);
}

TEST_F(Track1Test, BackwardPassEndsAtTheUpstreamEnd) {
  ele.is_on = false;
  coord_struct start = particle();
  start.direction = -1;
  coord_struct end;
  bool err = true;
  track1(start, ele, param, end, nullptr, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(end.state, alive);
  EXPECT_EQ(end.location, upstream_end);
  EXPECT_EQ(end.s, 10.0);
}

// Start records that track1 refuses, or takes with a correction.
TEST_F(Track1Test, StartChecks) {
  struct start_case {
    const char* what;
    int state;
    int method;
    double p0c_rel;  // relative offset of the record's p0c
    bool expect_err;
    bool expect_tracked;
    std::string message;
  };
  const std::string not_init = "STARTING ORBIT NOT PROPERLY INITIALIZED! [NEEDS AN INIT_COORD CALL?]";
  const std::vector<start_case> cases = {
      {"not set, time method", not_set, time_runge_kutta, 0, true, false, not_init},
      {"not set, standard method", not_set, kesp_standard, 0, false, true, ""},
      {"p0c within 1e-14", alive, kesp_standard, 0.5e-14, false, true, ""},
      {"p0c beyond 1e-14", alive, kesp_standard, 3e-14, true, false, not_init},
      {"arriving lost", lost, kesp_standard, 0, false, false, ""},
      {"method 0", alive, 0, 0, true, false, "UNKNOWN TRACKING_METHOD: 0"},
      {"method 5", alive, 5, 0, true, false, "UNKNOWN TRACKING_METHOD: 5"},
      {"method Static", alive, static_k, 0, true, false, "UNKNOWN TRACKING_METHOD: 11"},
      {"method 16", alive, 16, 0, true, false, "UNKNOWN TRACKING_METHOD: 16"},
  };
  ele.key = drift;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sim_utils::out_io_buffer_reset();
    ele.tracking_method = c.method;
    coord_struct start = particle();
    start.state = c.state;
    start.p0c = magic_p0c * (1 + c.p0c_rel);
    if (c.state == not_set) {
      start.species = not_set;
      start.p0c = 0;
    }
    coord_struct end;
    end.vec[0] = 99;  // untouched marker
    bool err = !c.expect_err;
    track1(start, ele, param, end, nullptr, &err);
    EXPECT_EQ(err, c.expect_err);
    if (c.message.empty()) {
      EXPECT_EQ(captured(), "");
    } else {
      EXPECT_NE(captured().find(c.message), std::string::npos) << captured();
    }
    if (c.expect_tracked) {
      EXPECT_EQ(end.state, alive);
      EXPECT_EQ(end.location, downstream_end);
      EXPECT_NEAR(end.vec[0], exact_drift_xy(start, 2.0)[0], 1e-15);
    } else if (c.state == lost) {
      coord_struct expect = start;
      expect.vec = {};
      EXPECT_EQ(end, expect);
    } else if (c.expect_err) {
      EXPECT_EQ(end.vec[0], 99.0);
    }
  }
}

TEST_F(Track1Test, UnsetStartTakesTheBranchSpeciesAtTheUpstreamEnd) {
  ele.key = drift;
  coord_struct start;  // fresh record: state not set
  coord_struct end;
  bool err = true;
  track1(start, ele, param, end, nullptr, &err);
  EXPECT_FALSE(err);
  EXPECT_EQ(end.species, sim_utils::antimuon);
  EXPECT_EQ(end.p0c, magic_p0c);
  EXPECT_EQ(end.state, alive);
}

TEST_F(Track1Test, HookOrderOnEveryPath) {
  struct path_case {
    const char* what;
    hook_script s;
    std::vector<std::string> order;
    bool err;
    int state;
  };
  const std::vector<path_case> cases = {
      {"normal", {}, {"pre", "aperture11", "custom", "spin", "aperture12", "post"}, false, alive},
      {"pre-hook finished", {.pre_finished = true}, {"pre"}, false, alive},
      {"pre-hook error", {.pre_err = true}, {"pre"}, true, alive},
      {"custom error", {.custom_err = true}, {"pre", "aperture11", "custom"}, true, alive},
      {"custom finished", {.custom_finished = true}, {"pre", "aperture11", "custom"}, false, alive},
      {"entrance loss", {.entrance_loss = true}, {"pre", "aperture11"}, false, lost},
      {"orbit limit", {.custom_dx = 2000}, {"pre", "aperture11", "custom"}, false, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    install_recording_hooks();
    events.clear();
    script = c.s;
    const coord_struct start = particle();
    coord_struct end;
    bool err = !c.err;
    track1(start, ele, param, end, nullptr, &err);
    EXPECT_EQ(events, c.order);
    EXPECT_EQ(err, c.err);
    if (!c.err) {
      EXPECT_EQ(end.state, c.state);
    }
    if (c.s.pre_finished) {
      EXPECT_EQ(end.vec[0], 0.125);
    }
    if (c.s.entrance_loss) {
      EXPECT_EQ(end.location, upstream_end);
      EXPECT_EQ(end.vec, start.vec);
    }
  }
}

TEST_F(Track1Test, DefaultCustomHookReportsAndFails) {
  ele.tracking_method = custom;
  coord_struct end;
  bool err = false;
  track1(particle(), ele, param, end, nullptr, &err);
  EXPECT_TRUE(err);
  EXPECT_NE(captured().find("THIS DUMMY ROUTINE SHOULD NOT HAVE BEEN CALLED IN THE FIRST PLACE."), std::string::npos);
}

TEST_F(Track1Test, LinearSavesTwoPointsInTravelOrder) {
  ele.tracking_method = linear;
  ele.mat6 = tracking_test::unit6();
  ele.mat6[0][1] = 2;
  ele.mat6[2][3] = 2;
  track_struct track;
  coord_struct start = particle();
  start.direction = -1;
  start.s = ele.s;
  coord_struct end;
  track1(start, ele, param, end, &track);
  ASSERT_EQ(track.n_pt, 1);
  EXPECT_EQ(track.pt[0].s_body, 2.0);
  EXPECT_EQ(track.pt[1].s_body, 0.0);
}

// A symplectic matrix (rotation in x, drift in y, coupling through a skew
// thin lens, path-length slip) and an offset vector.
class LinearMethod : public Track1Test {
protected:
  void SetUp() override {
    Track1Test::SetUp();
    ele.key = drift;
    ele.tracking_method = linear;
    mat6_t rot = tracking_test::unit6();
    const double c = std::cos(0.3), s = std::sin(0.3);
    rot[0][0] = c, rot[0][1] = 2 * s, rot[1][0] = -s / 2, rot[1][1] = c;
    rot[2][3] = 2;
    rot[4][5] = 0.3;
    mat6_t skew = tracking_test::unit6();
    skew[1][2] = 0.1;
    skew[3][0] = 0.1;
    mat6_t m{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        for (int k = 0; k < 6; ++k) m[i][j] += skew[i][k] * rot[k][j];
    ele.mat6 = m;
    ele.vec0 = {1e-4, -2e-4, 3e-4, 1e-5, 2e-5, 0};
  }
};

TEST_F(LinearMethod, ReversedPassReturnsToTheStartWithReversedMomenta) {
  ASSERT_LT(sim_utils::mat_symp_error(sim_utils::mview(ele.mat6)), 1e-15);
  const coord_struct start = particle();
  coord_struct mid;
  track1(start, ele, param, mid);
  coord_struct rev = mid;
  rev.vec[1] = -rev.vec[1];
  rev.vec[3] = -rev.vec[3];
  rev.direction = -1;
  // The matrix run backwards retraces the way out: the antiparticle's way
  // back through a field-free or magnetic element.
  rev.species = sim_utils::antiparticle[rev.species];
  coord_struct back;
  bool err = true;
  track1(rev, ele, param, back, nullptr, &err);
  EXPECT_FALSE(err);
  EXPECT_NEAR(back.vec[0], start.vec[0], 1e-14);
  EXPECT_NEAR(back.vec[1], -start.vec[1], 1e-14);
  EXPECT_NEAR(back.vec[2], start.vec[2], 1e-14);
  EXPECT_NEAR(back.vec[3], -start.vec[3], 1e-14);
  EXPECT_NEAR(back.vec[5], start.vec[5], 1e-14);
  // z advances on the way back by as much as it did on the way out.
  EXPECT_NEAR(back.vec[4] - mid.vec[4], mid.vec[4] - start.vec[4], 1e-14);
  EXPECT_EQ(back.location, upstream_end);
  EXPECT_EQ(back.s, ele.s_start);
}

TEST_F(LinearMethod, TransitTimeFallsBackToLengthOverVelocity) {
  const coord_struct start = particle();
  coord_struct end;
  track1(start, ele, param, end);
  const double dt = 2.0 / (sim_utils::c_light * start.beta);
  EXPECT_NEAR(end.beta, start.beta, 1e-15);
  EXPECT_NEAR(end.t, start.t + dt + (start.vec[4] - end.vec[4]) / (sim_utils::c_light * start.beta), 1e-20);
  ele.value[delta_ref_time] = 5e-9;
  track1(start, ele, param, end);
  EXPECT_NEAR(end.t, start.t + 5e-9 + (start.vec[4] - end.vec[4]) / (sim_utils::c_light * start.beta), 1e-20);
}

TEST_F(LinearMethod, TaylorMethodWithTheFirstOrderMapAgrees) {
  std::array<taylor_struct, 6> map;
  mat6_to_taylor(ele.vec0, ele.mat6, map);
  const coord_struct start = particle();
  coord_struct by_matrix, by_taylor;
  track1_linear(start, ele, param, by_matrix);
  track1_taylor(start, ele, param, by_taylor, &map);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(by_taylor.vec[i], by_matrix.vec[i], 1e-16) << i;
  EXPECT_EQ(by_taylor.s, ele.s);
}

// Standard tracking: keys that have no body, keys that are refused, and what
// a switched-off element becomes.
TEST_F(Track1Test, StandardMethodByKey) {
  struct key_case {
    int key;
    bool on;
    const char* expect;  // "time", "unchanged", "drift" or the refusal text
  };
  const std::vector<key_case> cases = {
      {marker, true, "time"},
      {multipole, false, "unchanged"},
      {taylor, false, "unchanged"},
      {lens, false, "drift"},
      {rbend, false, "drift"},
      {lens, true, "NOT IMPLMENTED FOR: Lens"},
      {rbend, true, "NOT IMPLMENTED FOR: Rbend"},
  };
  ele.value[delta_ref_time] = 3e-9;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(key_name[static_cast<std::size_t>(c.key)]) + (c.on ? " on" : " off"));
    sim_utils::out_io_buffer_reset();
    ele.key = c.key;
    ele.is_on = c.on;
    const coord_struct start = particle();
    coord_struct end;
    bool err = false;
    track1_kesp(start, ele, param, end, &err);
    const std::string expect = c.expect;
    if (expect == "time" || expect == "unchanged") {
      coord_struct want = start;
      want.s = ele.s;
      if (expect == "time") want.t += 3e-9;
      EXPECT_EQ(end, want);
      EXPECT_FALSE(err);
    } else if (expect == "drift") {
      EXPECT_NEAR(end.vec[0], exact_drift_xy(start, 2.0)[0], 1e-15);
      EXPECT_FALSE(err);
    } else {
      EXPECT_TRUE(err);
      EXPECT_NE(captured().find(expect), std::string::npos) << captured();
      EXPECT_NE(captured().find("FOR ELEMENT: Q1"), std::string::npos);
      EXPECT_EQ(end.s, start.s);
    }
  }
}

TEST_F(Track1Test, StandardMethodBackwardEndsAtTheEntrance) {
  ele.key = marker;
  coord_struct start = particle();
  start.direction = -1;
  coord_struct end;
  track1_kesp(start, ele, param, end);
  EXPECT_EQ(end.s, ele.s_start);
}

TEST_F(Track1Test, TaylorMethodRefusals) {
  std::array<taylor_struct, 6> empty_map;
  coord_struct end;
  end.vec[0] = 7;
  track1_taylor(particle(), ele, param, end, &empty_map);
  EXPECT_NE(captured().find("BAD TAYLOR MAP ARGUMENT!"), std::string::npos);

  sim_utils::out_io_buffer_reset();
  ele.key = lcavity;
  for (auto& t : ele.taylor) add_taylor_term(t, 1.0, {1, 0, 0, 0, 0, 0});
  coord_struct start = particle();
  start.direction = -1;
  track1_taylor(start, ele, param, end);
  EXPECT_NE(captured().find("CANNOT INVERT A TAYLOR MAP FOR BACKWARDS TRACKING IN AN ELEMENT WITH RF FIELDS: Q1"),
            std::string::npos);
}

TEST_F(Track1Test, SliceSlaveEndCarriesItsLordsIndex) {
  ele_struct whole;
  whole.ix_ele = 17;
  ele.is_on = false;
  ele.slave_status = slice_slave;
  ele.n_lord = 1;
  ele.lord = &whole;
  coord_struct end;
  track1(particle(), ele, param, end);
  EXPECT_EQ(end.ix_ele, 17);
}

// Radiation and space charge switched on globally are not applied (their
// routines would stop this build if they were called).
TEST_F(Track1Test, IgnoreRadiationSkipsRadiationAndSpaceCharge) {
  kesp_com.radiation_damping_on = true;
  kesp_com.radiation_fluctuations_on = true;
  kesp_com.space_charge_on = true;
  ele.key = drift;
  coord_struct end;
  bool err = true;
  track1(particle(), ele, param, end, nullptr, &err, true);
  EXPECT_FALSE(err);
  EXPECT_EQ(end.state, alive);
}

// The integrator methods through a field-free element agree with the exact
// drift and end the element as the standard method does.
TEST_F(Track1Test, IntegratorMethodsThroughADrift) {
  ele.key = drift;
  ele.value[ds_step] = 0.25;
  for (int method : {runge_kutta, fixed_step_runge_kutta, time_runge_kutta, fixed_step_time_runge_kutta}) {
    SCOPED_TRACE(tracking_method_name[static_cast<std::size_t>(method)]);
    sim_utils::out_io_buffer_reset();
    ele.tracking_method = method;
    const coord_struct start = particle();
    coord_struct end;
    bool err = true;
    track1(start, ele, param, end, nullptr, &err);
    EXPECT_FALSE(err) << captured();
    const auto xy = exact_drift_xy(start, 2.0);
    EXPECT_NEAR(end.vec[0], xy[0], 1e-10);
    EXPECT_NEAR(end.vec[2], xy[1], 1e-10);
    EXPECT_NEAR(end.vec[1], start.vec[1], 1e-12);
    EXPECT_NEAR(end.vec[5], start.vec[5], 1e-12);
    EXPECT_EQ(end.state, alive);
    EXPECT_EQ(end.direction, 1);
    EXPECT_EQ(end.location, downstream_end);
    EXPECT_NEAR(end.s, ele.s, kesp_com.significant_length);
    EXPECT_EQ(end.p0c, magic_p0c);
  }
}
