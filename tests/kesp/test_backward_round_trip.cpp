// Backward tracking retraces the forward path: every element kind tracked
// from its entrance by every method it takes, then from its exit with the
// transverse momenta reversed and the charge flipped, comes back to where it
// started, orbit and spin, with z advanced by as much again and s and the
// location at the entrance.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// GQ is a quadrupole as a grid: B = g (y, x, 0) is linear, which the grid's
// trilinear interpolation holds exactly.
constexpr const char* round_trip_lattice = R"(
D: drift, l = 1
Q: quadrupole, l = 0.3, k1 = 0.5, ds_step = 0.002
QO: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, y_pitch = 2e-4, tilt = 0.1, ds_step = 0.002
K: kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, ds_step = 0.002
SX: sextupole, l = 0.3, k2 = 5, ds_step = 0.002
SOL: solenoid, l = 1, ks = 0.2, ds_step = 0.002
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, ds_step = 0.002
SEP: elseparator, l = 1, hkick = 1e-3, ds_step = 0.002
SEPN: elseparator, l = 1, hkick = -1e-3, ds_step = 0.002
RF: rfcavity, l = 1, voltage = 0, rf_frequency = 5e8, ds_step = 0.002
LC: lcavity, l = 1, gradient = 0, rf_frequency = 5e8, ds_step = 0.002
RF2: rfcavity, l = 1, voltage = 0, rf_frequency = 5e8, n_cell = 2, ds_step = 0.002
LCT: lcavity, l = 1, gradient = 0, rf_frequency = 5e8, cavity_type = traveling_wave, ds_step = 0.002
RFV: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1, ds_step = 0.002
B: sbend, l = 1.46, angle = 0.205, fringe_type = none, ds_step = 0.002
BF: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fringe_type = full, fint = 0.5, hgap = 0.02, ds_step = 0.002
P: patch, x_offset = 1e-3, y_pitch = 1e-4
PZ: patch, z_offset = 0.1, x_pitch = 2e-4
RP: patch, x_offset = 1e-3, y_pitch = 1e-4
RPZ: patch, z_offset = 0.1, x_pitch = 2e-4, tilt = 0.2
GQ: em_field, l = 0.3, field_calc = fieldmap, ds_step = 0.002,
  grid_field = {geometry = xyz, field_type = magnetic, ele_anchor_pt = beginning, field_scale = 1,
    dr = (0.02, 0.02, 0.3), r0 = (-0.01, -0.01, 0),
    pt(0, 0, 0) = (-0.1, -0.1, 0), pt(1, 0, 0) = (-0.1, 0.1, 0), pt(0, 1, 0) = (0.1, -0.1, 0), pt(1, 1, 0) = (0.1, 0.1, 0),
    pt(0, 0, 1) = (-0.1, -0.1, 0), pt(1, 0, 1) = (-0.1, 0.1, 0), pt(0, 1, 1) = (0.1, -0.1, 0), pt(1, 1, 1) = (0.1, 0.1, 0)}
OC: octupole, l = 0.3, k3 = 20, ds_step = 0.002
HK: hkicker, l = 0.3, kick = 1e-3, ds_step = 0.002
MP: multipole, k1l = 0.05, k2l = 1
RB: rbend, l = 1, angle = 0.1, e1 = 0.02, fringe_type = basic_bend, ds_step = 0.002
SAD: sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, b2 = 0.5, a1 = 0.02
ACK: ac_kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, frequencies = {(1e8, 1, 0.125)}
TY: taylor, l = 0.5, {1: 1e-4 | }, {1: 1 | 1}, {1: 0.5 | 2}, {1: 2 | 11}, {2: 1 | 2}, {2: -0.3 | 1},
  {3: 1 | 3}, {3: 0.4 | 4}, {4: 1 | 4}, {4: 5 | 33}, {5: 1 | 5}, {6: 1 | 6}
! Last in the line: its gain moves the reference of what follows.
LCV: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 5e8
W: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model, num_steps = 2000
WH: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = helical_model, num_steps = 2000
UP: undulator, l = 1.8, b_max = 0.8, n_pole = 9, field_calc = planar_model, num_steps = 2000
L: line = (D, Q, QO, K, SX, SOL, SQ, SEP, B, BF, P, PZ, D, --RP, D, --RPZ, D, GQ, OC, HK, MP, RB, SAD, ACK, W, WH, UP, SEPN, RF, LC, RF2, LCT, RFV, TY, LCV)
use, L
)";

constexpr std::array<double, 3> start_spin = {0.48, 0.6, 0.64};

// The adaptive integrators keep a relative 1e-12 (the fixture's) of spin
// turns below 10 rad.
constexpr double spin_tol = 1e-11;

class BackwardRoundTrip : public single_elements::fixture<BackwardRoundTrip> {
 public:
  static constexpr const char* lattice_text = round_trip_lattice;
  static constexpr const char* folder = "backward_round_trip";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

struct round_trip_case {
  const char* name;
  // Time reversal turns a magnetic force as a flip of the charge does; an
  // electric force it leaves alone, so a purely electric element is tried
  // with either charge.
  bool flip_charge;
  // The faces' fringe maps invert each other to the order they keep, the
  // rest to rounding.
  double orbit_tol;
  // A face turns the spin at the middle of the orbit's change, right to the
  // second order in its kick (tan e1 g x at 3 mm).
  double face_kick = 0;
  // Methods that do not take the kind backwards (lattice.md says why).
  std::array<int, 2> not_backward = {-1, -1};
};

constexpr std::array<round_trip_case, 28> cases = {{
    {"D", true, 1e-13},
    {"Q", true, 1e-13},
    {"QO", true, 1e-13},
    {"K", true, 1e-13},
    {"SX", true, 1e-13},
    {"SOL", true, 1e-13},
    {"SQ", true, 1e-13},
    {"SEP", false, 1e-13},
    {"B", true, 1e-13},
    {"BF", true, 1e-11, 0.1 * 0.205 / 1.46 * 3e-3},
    {"P", true, 1e-13},
    {"PZ", true, 1e-13},
    {"RP", true, 1e-13},
    {"RPZ", true, 1e-13},
    {"GQ", true, 1e-13},
    {"OC", true, 1e-13},
    {"HK", true, 1e-13},
    {"MP", true, 1e-13},
    {"RB", true, 1e-11, (0.02 + 0.05) * 0.1 * 3e-3},
    // A solenoid with multipoles, whose maps are retraced by the antiparticle.
    {"SAD", true, 1e-13},
    // A Taylor element's map, not symplectic (its determinant is 1.15), is
    // the same for every particle.
    {"TY", true, 1e-13},
    {"W", true, 1e-13},
    // The helical model, and the planar of an odd number of poles, whose
    // map's potential is not nil at the faces; the fixed steps as W's.
    {"WH", true, 1e-13},
    {"UP", true, 1e-13},
    // The way back meets a cavity's field at its own later time, not the
    // reversed one, so at the same phase the field it met going out returns
    // only where it does not depend on time: the cavities without voltage, of
    // one and two cells, standing and travelling waves
    // (test_cavity_time_reversal.cpp reverses the field's time).
    // taylor refuses a map with RF backwards. A cavity's field is electric,
    // as a separator's: a map made going out takes back the particle of its
    // own charge. Without voltage either charge comes back.
    {"RF", false, 1e-13, 0, {taylor}},
    {"LC", false, 1e-13, 0, {taylor}},
    {"RF2", false, 1e-13, 0, {taylor}},
    {"LCT", false, 1e-13, 0, {taylor}},
}};

// The methods compared: every one the library has but Custom.
constexpr std::array<int, 12> methods = {kesp_standard, symp_lie_vok, runge_kutta, linear, symp_map, taylor,
                                         fixed_step_runge_kutta, symp_lie_kesp, boris, fixed_step_time_runge_kutta,
                                         mad, time_runge_kutta};

// Out from the entrance, back from the exit: the start again, the transverse
// momenta reversed, z advanced by as much again, and s and the location at the
// entrance. The linear map is the element's own matrix.
TEST_F(BackwardRoundTrip, EveryMethodReturnsOrbitAndSpinToTheStart) {
  const std::array<double, 6> vec = {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3};
  int compared = 0;
  for (const round_trip_case& c : cases) {
    ele_struct& e = ele(c.name);
    std::vector<int> charges = {species()};
    if (!c.flip_charge) charges.push_back(sim_utils::antiparticle[species()]);
    for (int method : methods) {
      for (int sp : charges) {
        if (!valid_tracking_method(e, sp, method)) continue;
        if (std::find(c.not_backward.begin(), c.not_backward.end(), method) != c.not_backward.end()) continue;
        SCOPED_TRACE(std::string(c.name) + " by " + std::string(tracking_method_name[method]) + ", charge " +
                     std::to_string(sim_utils::charge_of(sp)));
        if (method == linear) make_mat6(e, param());
        coord_struct in, out;
        init_coord(in, vec, &e, upstream_end, sp);
        in.spin = start_spin;
        e.spin_tracking_method = tracking;
        const int own = e.tracking_method;
        e.tracking_method = method;
        track1(in, e, param(), out);
        e.tracking_method = own;
        ASSERT_EQ(out.state, alive);
        ASSERT_EQ(out.location, downstream_end);
        EXPECT_EQ(out.s, e.s);
        coord_struct rev = single_elements::sent_back(out);
        if (c.flip_charge) rev.species = sim_utils::antiparticle[rev.species];
        e.tracking_method = method;
        coord_struct back;
        bool err = true;
        track_struct steps;
        track1(rev, e, param(), back, &steps, &err);
        e.tracking_method = own;
        EXPECT_FALSE(err);
        ASSERT_EQ(back.state, alive);
        EXPECT_EQ(back.location, upstream_end);
        EXPECT_EQ(back.s, e.s_start);
        EXPECT_EQ(back.direction, -1);
        // The steps saved end at the entrance, the last point being the end (a
        // patch's are in its own frames).
        ASSERT_GE(steps.n_pt, 1);
        if (e.key != patch) {
          EXPECT_NEAR(steps.pt[static_cast<std::size_t>(steps.n_pt)].s_body, 0, 1e-9);
        }
        EXPECT_NEAR(steps.pt[static_cast<std::size_t>(steps.n_pt)].orb.vec[0], back.vec[0], 1e-9);
        const std::array<double, 6> expected = {vec[0], -vec[1], vec[2], -vec[3], 0, vec[5]};
        // taylor takes a patch back by its exact frame change, so the round
        // trip keeps the map's miss on the way out: the drift's terms past the
        // third order, L |px| (|px| + |py| + |pz|)^3 at most.
        const double p_sum = std::abs(vec[1]) + std::abs(vec[3]) + std::abs(vec[5]);
        const double tol = c.orbit_tol + (e.key == patch && method == taylor
                                              ? std::abs(e.value[l]) * std::abs(vec[1]) * p_sum * p_sum * p_sum
                                              : 0);
        for (int i : {0, 1, 2, 3, 5}) EXPECT_NEAR(back.vec[i], expected[i], tol) << "coordinate " << i;
        EXPECT_NEAR(back.vec[4] - out.vec[4], out.vec[4] - vec[4], tol) << "z";
        const double spin_err = std::max(spin_tol, c.face_kick * c.face_kick);
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(back.spin[i], start_spin[i], spin_err) << "spin " << i;
        }
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100);
}

// A map run backwards is the way back of the antiparticle of its own particle
// through a magnet: its own particle sent back is the standard method's, by
// every map method, orbit and spin. Through a field that changes in time (a
// cavity's, an AC kicker's) the particle sent back meets it at its own later
// time, where the inverse would undo the kick: the standard's too (taylor
// refuses a cavity backwards).
TEST_F(BackwardRoundTrip, WhereAMapsInverseIsNoWayBackTheStandardTracks) {
  const std::array<double, 6> vec = {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3};
  std::vector<std::string> names;
  for (const round_trip_case& c : cases)
    if (c.flip_charge) names.push_back(c.name);
  for (const char* name : {"RFV", "ACK", "LCV"}) names.push_back(name);
  int compared = 0;
  for (const std::string& name : names) {
    ele_struct& e = ele(name);
    for (int method : {taylor, symp_map, mad, linear}) {
      if (!valid_tracking_method(e, species(), method) || !valid_tracking_method(e, species(), kesp_standard))
        continue;
      if (method == taylor && (e.key == rfcavity || e.key == lcavity)) continue;
      SCOPED_TRACE(name + " by " + std::string(tracking_method_name[method]));
      coord_struct ends[2];
      for (int k = 0; k < 2; ++k) {
        const int m = k == 0 ? kesp_standard : method;
        if (m == linear) make_mat6(e, param());
        coord_struct in;
        init_coord(in, vec, &e, downstream_end, species(), -1);
        in.spin = start_spin;
        e.spin_tracking_method = tracking;
        const int own = e.tracking_method;
        e.tracking_method = m;
        track1(in, e, param(), ends[k]);
        e.tracking_method = own;
        ASSERT_EQ(ends[k].state, alive);
      }
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(ends[1].vec[i], ends[0].vec[i], 1e-15) << "coordinate " << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(ends[1].spin[i], ends[0].spin[i], 1e-15) << "spin " << i;
      ++compared;
    }
  }
  EXPECT_GT(compared, 20);
}

// A matrix run backwards is its inverse, whether or not it is symplectic (a
// Taylor element's map of determinant 1.15): linear from the exit returns the
// start of linear from the entrance.
TEST_F(BackwardRoundTrip, ALinearMapRunBackIsItsInverse) {
  const std::array<double, 6> vec = {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3};
  for (const char* name : {"TY"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    make_mat6(e, param());
    coord_struct in, out;
    init_coord(in, vec, &e, upstream_end, species());
    const int own = e.tracking_method;
    e.tracking_method = linear;
    track1(in, e, param(), out);
    coord_struct back;
    track1(single_elements::sent_back(out), e, param(), back);
    e.tracking_method = own;
    ASSERT_EQ(back.state, alive);
    const std::array<double, 6> expected = {vec[0], -vec[1], vec[2], -vec[3], 0, vec[5]};
    for (int i : {0, 1, 2, 3, 5}) EXPECT_NEAR(back.vec[i], expected[i], 1e-15) << "coordinate " << i;
    EXPECT_NEAR(back.vec[4] - out.vec[4], out.vec[4] - vec[4], 1e-15) << "z";
  }
}

// A one-cell standing wave's field along s is odd about the cavity's middle,
// so the mirror of s takes the cavity with its clock to itself: a particle
// sent back from the exit moves as the mirrored particle sent forward from
// the entrance at the same time, the same charge, its spin mirrored (-sx,
// -sy, ss). The Taylor library runs a cavity so, face kicks and spin in the
// body's own field.
TEST_F(BackwardRoundTrip, BackThroughAOneCellCavityWithVoltageIsTheMirroredForwardPass) {
  const std::array<double, 6> vec = {3e-3, 1e-3, -2e-3, 5e-4, 0.01, 1e-3};
  ele_struct& e = ele("RFV");
  e.spin_tracking_method = tracking;
  const int own = e.tracking_method;
  e.tracking_method = symp_lie_vok;
  coord_struct in, out, back_in, back;
  init_coord(in, vec, &e, upstream_end, species());
  in.spin = start_spin;
  track1(in, e, param(), out);
  init_coord(back_in, vec, &e, downstream_end, species(), -1);
  back_in.spin = {-start_spin[0], -start_spin[1], start_spin[2]};
  track1(back_in, e, param(), back);
  e.tracking_method = own;
  ASSERT_EQ(out.state, alive);
  ASSERT_EQ(back.state, alive);
  EXPECT_GT(std::abs(out.vec[5] - vec[5]), 1e-4);  // the voltage is felt
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(back.vec[i], out.vec[i], 1e-13) << "coordinate " << i;
  EXPECT_NEAR(-back.spin[0], out.spin[0], 1e-12);
  EXPECT_NEAR(-back.spin[1], out.spin[1], 1e-12);
  EXPECT_NEAR(back.spin[2], out.spin[2], 1e-12);
}

// Charge conjugation: the opposite charge in the opposite field moves and
// turns its spin as the first does, faces included, to rounding, by every
// method that tracks the field (a map is made for the lattice's particle).
TEST_F(BackwardRoundTrip, OppositeChargeInOppositeSeparatorTracksAlike) {
  const std::array<double, 6> vec = {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3};
  const int anti = sim_utils::antiparticle[species()];
  for (int method : methods) {
    if (method == linear || method == taylor || method == mad || method == symp_map) continue;
    if (!valid_tracking_method(ele("SEP"), species(), method)) continue;
    SCOPED_TRACE(tracking_method_name[method]);
    coord_struct ends[2];
    for (int k = 0; k < 2; ++k) {
      ele_struct& e = ele(k == 0 ? "SEP" : "SEPN");
      coord_struct in;
      init_coord(in, vec, &e, upstream_end, k == 0 ? species() : anti);
      in.spin = start_spin;
      e.spin_tracking_method = tracking;
      const int own = e.tracking_method;
      e.tracking_method = method;
      track1(in, e, param(), ends[k]);
      e.tracking_method = own;
      ASSERT_EQ(ends[k].state, alive);
    }
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(ends[1].vec[i], ends[0].vec[i], 1e-13) << "coordinate " << i;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(ends[1].spin[i], ends[0].spin[i], 1e-13) << "spin " << i;
  }
}

}  // namespace
