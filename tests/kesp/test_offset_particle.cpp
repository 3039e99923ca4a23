#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <utility>

#include "tracking_fixtures.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double c_light = 299792458.0;
constexpr double p0c_e = 1e9;

// A quadrupole displaced by every offset, both pitches and a tilt.
ele_struct straight_ele() {
  ele_struct e;
  e.key = quadrupole;
  e.value[l] = 2;
  e.value[x_offset_tot] = 1e-3;
  e.value[y_offset_tot] = -2e-3;
  e.value[z_offset_tot] = 0.05;
  e.value[x_pitch_tot] = 2e-3;
  e.value[y_pitch_tot] = -1e-3;
  e.value[tilt_tot] = 0.3;
  e.value[p0c] = p0c_e;
  return e;
}

// A bend with a reference tilt, a roll, offsets and pitches (the totals and
// the values the misalignment uses set alike).
ele_struct bend_ele() {
  ele_struct e;
  e.key = sbend;
  e.value[l] = 2;
  e.value[g] = 0.1;
  e.value[rho] = 10;
  e.value[angle] = 0.2;
  e.value[ref_tilt_tot] = 0.2;
  e.value[roll] = 0.01;
  e.value[roll_tot] = 0.01;
  e.value[x_offset_tot] = 1e-3;
  e.value[y_offset_tot] = -2e-3;
  e.value[z_offset_tot] = 0.03;
  e.value[x_pitch] = e.value[x_pitch_tot] = 2e-3;
  e.value[y_pitch] = e.value[y_pitch_tot] = -1e-3;
  e.value[p0c] = p0c_e;
  return e;
}

coord_struct probe(int direction = 1) {
  coord_struct o = make_particle(sim_utils::positron, p0c_e, {1e-3, 0.01, -2e-3, -0.02, 0.3, 0.01});
  o.direction = direction;
  o.t = 1e-8;
  o.spin = {0.48, 0.6, 0.64};
  return o;
}

struct spin_tracking_on {
  bool saved = kesp_com.spin_tracking_on;
  spin_tracking_on() { kesp_com.spin_tracking_on = true; }
  ~spin_tracking_on() { kesp_com.spin_tracking_on = saved; }
};

TEST(OffsetParticle, SetThenUnsetAtTheSamePlaceRestoresParticleAndSpin) {
  spin_tracking_on spin_on;
  lat_param_struct param;
  for (auto make : {straight_ele, bend_ele}) {
    for (auto [orientation, direction] : {std::pair{1, 1}, std::pair{1, -1}, std::pair{-1, 1}}) {
      ele_struct ele = make();
      ele.orientation = orientation;
      const coord_struct start = probe(direction);
      coord_struct o = start;
      mat6_t m = tracking_test::unit6();
      double s_body = 0;
      offset_particle(ele, param, true, o, true, false, true, 0.7, &s_body, true, &m, true);
      EXPECT_NE(o.vec[0], start.vec[0]);
      EXPECT_NE(o.spin[0], start.spin[0]);
      EXPECT_EQ(s_body, orientation == 1 ? 0.7 : 2 - 0.7);
      double s_lab = 0;
      offset_particle(ele, param, false, o, true, false, true, s_body, &s_lab, true, &m, true);
      EXPECT_NEAR(s_lab, 0.7, 1e-15);
      SCOPED_TRACE(testing::Message() << "key " << ele.key << " od " << orientation << " " << direction);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(o.vec[i], start.vec[i], 1e-14) << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(o.spin[i], start.spin[i], 1e-14) << i;
      EXPECT_NEAR(o.t, start.t, 1e-22);
      EXPECT_EQ(o.s, start.s);
      EXPECT_EQ(o.state, alive);
      tracking_test::expect_mat_near(m, tracking_test::unit6(), 1e-12);
    }
  }
}

TEST(OffsetParticle, MatrixIsTheJacobianAndSymplectic) {
  lat_param_struct param;
  for (auto make : {straight_ele, bend_ele}) {
    for (bool set : {true, false}) {
      for (int direction : {1, -1}) {
        ele_struct ele = make();
        ele.value[hkick] = 1e-3;  // a constant: no trace in the matrix
        const coord_struct start = probe(direction);
        coord_struct o = start;
        mat6_t m = tracking_test::unit6();
        offset_particle(ele, param, set, o, true, true, true, std::nullopt, nullptr, false, &m, true);
        const mat6_t jac = tracking_test::jacobian(start, [&](coord_struct& p) { offset_particle(ele, param, set, p); });
        SCOPED_TRACE(testing::Message() << "key " << ele.key << " set " << set << " direction " << direction);
        tracking_test::expect_mat_near(m, jac, 1e-9);
        EXPECT_NEAR(tracking_test::det6(m), 1, 1e-13);
        EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
      }
    }
  }
}

TEST(OffsetParticle, MatrixIsTheJacobianWithoutTheDriftToTheBodyPlane) {
  // Left off the body plane, x and y only turn with the frame and z stays:
  // the matrix must not carry the drift's projection.
  lat_param_struct param;
  for (auto make : {straight_ele, bend_ele}) {
    for (bool set : {true, false}) {
      for (int direction : {1, -1}) {
        const ele_struct ele = make();
        const coord_struct start = probe(direction);
        coord_struct o = start;
        mat6_t m = tracking_test::unit6();
        offset_particle(ele, param, set, o, true, true, false, 0.7, nullptr, false, &m, true);
        const mat6_t jac = tracking_test::jacobian(
            start, [&](coord_struct& p) { offset_particle(ele, param, set, p, true, true, false, 0.7); });
        SCOPED_TRACE(testing::Message() << "key " << ele.key << " set " << set << " direction " << direction);
        EXPECT_EQ(o.vec[4], start.vec[4]);
        tracking_test::expect_mat_near(m, jac, 1e-9);
      }
    }
  }
}

TEST(OffsetParticle, NothingToDoLeavesEverythingButSOut) {
  spin_tracking_on spin_on;
  lat_param_struct param;
  ele_struct quad;
  quad.key = quadrupole;
  quad.value[l] = 2;
  struct c {
    bool set;
    int orientation, direction;
    std::optional<double> s_pos;
    double s_out;
  };
  const c cases[] = {
      {true, 1, 1, std::nullopt, 0},  {true, 1, -1, std::nullopt, 2},  {true, -1, 1, std::nullopt, 2},
      {false, 1, 1, std::nullopt, 2}, {false, 1, -1, std::nullopt, 0}, {false, -1, -1, std::nullopt, 2},
      {true, 1, 1, 0.7, 0.7},         {true, -1, 1, 0.7, 1.3},         {false, -1, -1, 0.7, 1.3},
  };
  for (int key : {quadrupole, patch}) {
    quad.key = key;
    // A Patch ignores its offsets here.
    quad.value[x_offset_tot] = key == patch ? 0.1 : 0;
    for (const auto& x : cases) {
      quad.orientation = x.orientation;
      const coord_struct start = probe(x.direction);
      coord_struct o = start;
      mat6_t m = tracking_test::unit6();
      double s_out = -1;
      offset_particle(quad, param, x.set, o, true, true, true, x.s_pos, &s_out, true, &m, true);
      EXPECT_EQ(s_out, x.s_out) << key << " " << x.set << " " << x.orientation << " " << x.direction;
      EXPECT_EQ(o, start);
      EXPECT_EQ(m, tracking_test::unit6());
    }
  }
}

struct kick_case {
  int key;
  double tilt;
  int species, direction;
  double dpx, dpy;  // the full kick in the lab frame
};

TEST(OffsetParticle, SetAndUnsetAddUpToTheFullSteeringKick) {
  constexpr double h = 1e-4, v = -2e-4;
  // Kicks in the untilted frame except for the kicker family; an electron in a
  // positron branch feels the magnetic kicks reversed, an ELseparator's kick
  // follows the charge whatever the direction.
  const kick_case cases[] = {
      {quadrupole, 0.3, sim_utils::positron, 1, h, v},
      {quadrupole, 0.3, sim_utils::positron, -1, -h, -v},
      {kicker, pi / 2, sim_utils::positron, 1, -v, h},
      {kicker, 0, sim_utils::electron, -1, h, v},
      {kicker, 0, sim_utils::electron, 1, -h, -v},
      {elseparator, 0, sim_utils::electron, 1, -h, -v},
      {elseparator, 0, sim_utils::electron, -1, -h, -v},
      {elseparator, 0, sim_utils::positron, -1, h, v},
      {hkicker, 0, sim_utils::positron, 1, h, 0},
      {vkicker, 0, sim_utils::positron, -1, 0, -h},
  };
  lat_param_struct param;
  param.particle = sim_utils::positron;
  for (const auto& x : cases) {
    ele_struct ele;
    ele.key = x.key;
    ele.value[l] = 1;
    ele.value[x_offset_tot] = 1e-3;
    ele.value[y_offset_tot] = 2e-3;
    ele.value[tilt_tot] = x.tilt;
    if (x.key == hkicker || x.key == vkicker) {
      ele.value[kick] = h;
    } else {
      ele.value[hkick] = h;
      ele.value[vkick] = v;
    }
    coord_struct o = probe(x.direction);
    o.species = x.species;
    const coord_struct start = o;
    offset_particle(ele, param, true, o);
    offset_particle(ele, param, false, o);
    SCOPED_TRACE(testing::Message() << "key " << x.key << " species " << x.species << " dir " << x.direction);
    EXPECT_NEAR(o.vec[1] - start.vec[1], x.dpx, 1e-16);
    EXPECT_NEAR(o.vec[3] - start.vec[3], x.dpy, 1e-16);
    EXPECT_NEAR(o.vec[0], start.vec[0], 1e-16);
    EXPECT_NEAR(o.vec[2], start.vec[2], 1e-16);

    // Switched off: offsets and tilt still act, the kicks do not.
    ele.is_on = false;
    coord_struct off = start;
    offset_particle(ele, param, true, off);
    EXPECT_NEAR(off.vec[0], std::cos(x.tilt) * (start.vec[0] - 1e-3) + std::sin(x.tilt) * (start.vec[2] - 2e-3), 1e-16);
    offset_particle(ele, param, false, off);
    EXPECT_NEAR(off.vec[1], start.vec[1], 1e-16);
    EXPECT_NEAR(off.vec[3], start.vec[3], 1e-16);
  }
}

TEST(OffsetParticle, SteeringTurnsTheSpinWithTheOrbit) {
  // A mu+ kicked by theta towards +x (+y): its spin turns by (1 + a gamma)
  // theta about +y (-x), whichever key gives the kick.
  spin_tracking_on spin_on;
  lat_param_struct param;
  param.particle = sim_utils::antimuon;
  const double gamma = 29.3034331, a = 0.0011659208, theta = 1e-4;
  const double pc = sim_utils::mass_of(sim_utils::antimuon) * std::sqrt(gamma * gamma - 1);
  const double phi = (1 + a * gamma) * theta;
  struct c {
    int key, slot;
    bool vertical;
  };
  for (const auto& x : {c{quadrupole, hkick, false}, c{kicker, hkick, false}, c{hkicker, kick, false},
                        c{quadrupole, vkick, true}, c{kicker, vkick, true}, c{vkicker, kick, true}}) {
    ele_struct ele;
    ele.key = x.key;
    ele.value[l] = 1;
    ele.value[p0c] = pc;
    ele.value[x.slot] = theta;
    coord_struct o = make_particle(sim_utils::antimuon, pc);
    o.spin = {0, 0, 1};
    offset_particle(ele, param, true, o, true, true, true, std::nullopt, nullptr, true);
    offset_particle(ele, param, false, o, true, true, true, std::nullopt, nullptr, true);
    SCOPED_TRACE(testing::Message() << "key " << x.key << " slot " << x.slot);
    EXPECT_NEAR(o.vec[x.vertical ? 3 : 1], theta, 1e-18);
    EXPECT_NEAR(o.spin[0], x.vertical ? 0 : std::sin(phi), 1e-12);
    EXPECT_NEAR(o.spin[1], x.vertical ? std::sin(phi) : 0, 1e-12);
    EXPECT_NEAR(o.spin[2], std::cos(phi), 1e-12);
  }

  // An electric kick turns it by (a + 1/(1 + gamma)) beta gamma theta, and
  // only when the separator has a field.
  ele_struct sep;
  sep.key = elseparator;
  sep.value[l] = 1;
  sep.value[p0c] = pc;
  sep.value[hkick] = theta;
  for (double e_field_v : {0.0, 1e6}) {
    sep.value[e_field] = e_field_v;
    coord_struct o = make_particle(sim_utils::antimuon, pc);
    o.spin = {0, 0, 1};
    offset_particle(sep, param, true, o, true, true, true, std::nullopt, nullptr, true);
    offset_particle(sep, param, false, o, true, true, true, std::nullopt, nullptr, true);
    const double phi_e = e_field_v == 0 ? 0 : (a + 1 / (1 + gamma)) * std::sqrt(gamma * gamma - 1) * theta;
    EXPECT_NEAR(o.vec[1], theta, 1e-18);
    EXPECT_NEAR(o.spin[0], std::sin(phi_e), 1e-12);
    EXPECT_NEAR(o.spin[2], std::cos(phi_e), 1e-12);
  }
}

TEST(OffsetParticle, PureZOffsetDriftsTheParticleOntoTheBody) {
  lat_param_struct param;
  ele_struct ele;
  ele.key = quadrupole;
  ele.value[l] = 2;
  ele.value[z_offset_tot] = 0.05;
  coord_struct o = probe();
  o.vec[5] = 0;
  o.beta = 0.9;
  const coord_struct start = o;
  offset_particle(ele, param, true, o);
  const double pl = std::sqrt(1 - 0.01 * 0.01 - 0.02 * 0.02);
  EXPECT_NEAR(o.vec[0], start.vec[0] + 0.05 * 0.01 / pl, 1e-16);
  EXPECT_NEAR(o.vec[2], start.vec[2] - 0.05 * 0.02 / pl, 1e-16);
  EXPECT_NEAR(o.vec[4], start.vec[4] - 0.05 / pl, 1e-15);
  EXPECT_NEAR(o.t, start.t + 0.05 / (c_light * pl * 0.9), 1e-22);
  EXPECT_EQ(o.vec[1], start.vec[1]);
  EXPECT_EQ(o.vec[3], start.vec[3]);
  EXPECT_EQ(o.s, start.s);
}

TEST(OffsetParticle, StraightBendIgnoresRollAndTilt) {
  lat_param_struct param;
  ele_struct ele;
  ele.key = sbend;
  ele.value[l] = 2;
  ele.value[roll] = 0.3;
  ele.value[tilt_tot] = 0.3;  // ROLL_TOT of a bend
  ele.value[x_offset_tot] = 1e-3;
  coord_struct o = probe();
  const coord_struct start = o;
  offset_particle(ele, param, true, o);
  EXPECT_NEAR(o.vec[0], start.vec[0] - 1e-3, 1e-18);
  for (int i = 1; i < 6; ++i) EXPECT_EQ(o.vec[i], start.vec[i]) << i;
}

TEST(OffsetParticle, NoLongitudinalMomentumIsLostUntouched) {
  lat_param_struct param;
  const ele_struct ele = straight_ele();
  coord_struct o = make_particle(sim_utils::positron, p0c_e, {1e-3, 0.8, 0, 0.7, 0, 0});
  const coord_struct start = o;
  mat6_t m = tracking_test::unit6();
  offset_particle(ele, param, true, o, true, true, true, std::nullopt, nullptr, false, &m, true);
  EXPECT_EQ(o.state, lost_z_aperture);
  o.state = alive;
  EXPECT_EQ(o, start);
  EXPECT_EQ(m, tracking_test::unit6());
  // Leaving, the offsets come last.
  offset_particle(ele, param, false, o);
  EXPECT_EQ(o.state, lost_z_aperture);
}

TEST(TiltCoords, RotatesTransverseCoordinatesAndMatrixRows) {
  std::array<double, 6> v = {1, 2, 3, 4, 5, 6};
  mat6_t m = tracking_test::unit6();
  m[0][5] = 7;
  tilt_coords(0, v, &m, true);
  EXPECT_EQ(v, (std::array<double, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(m[0][5], 7);

  tilt_coords(pi / 2, v, &m, true);
  // x' = y, y' = -x.
  const std::array<double, 6> expected = {3, 4, -1, -2, 5, 6};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(v[i], expected[i], 1e-15) << i;
  EXPECT_NEAR(m[0][2], 1, 1e-16);
  EXPECT_NEAR(m[2][0], -1, 1e-16);
  EXPECT_NEAR(m[2][5], -7, 1e-15);
  EXPECT_NEAR(m[1][3], 1, 1e-16);
  EXPECT_EQ(m[4][4], 1);
}

}  // namespace
