// The map methods (mad, taylor, symp_map, linear) keep a map made for the
// lattice's particle. A particle of another species through an element set
// to one of them must be moved by its own charge and mass: a mu- in a mu+
// lattice against the thick quadrupole of the opposite k1 and against
// Runge-Kutta, orbit and spin; a positron as the standard method moves it;
// the mu+ sent back, which the map run backwards does not retrace.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* species_lattice = R"(
Q: quadrupole, l = 0.5, k1 = 0.1
B: sbend, l = 1, angle = 0.05
S: solenoid, l = 0.5, ks = 0.2
L: line = (Q, B, S)
use, L
)";

const std::vector<int> map_methods = {mad, taylor, symp_map, linear};

class MapSpecies : public single_elements::fixture<MapSpecies> {
 public:
  static constexpr const char* lattice_text = species_lattice;
  static constexpr const char* folder = "map_species";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  // e by method, spin along s, after the lattice's particle, as in a run:
  // the element's maps (the linear matrix by the optics) are made for it.
  static coord_struct track_as(ele_struct& e, int method, int particle, const std::array<double, 6>& vec) {
    coord_struct start;
    init_coord(start, std::array<double, 6>{}, &e, upstream_end, species());
    if (method == linear) make_mat6(e, param(), &start);
    track(e, method, vec, {0, 0, 1});
    return track(e, method, vec, {0, 0, 1}, particle);
  }
  static std::string name_of(int method) { return std::string(tracking_method_name[static_cast<std::size_t>(method)]); }
};

// The hard-edge quadrupole's transfer at linear order, k1 scaled by the
// charge over the rigidity: k = (q / q_ref) k1 / (1 + pz); the start has
// no slopes. The terms of second order in the slopes (1.5e-4 here) come to
// L x'^2 x ~ 3e-14 m.
TEST_F(MapSpecies, OppositeChargeFocusesAsTheThickQuadrupoleOfItsOwnSign) {
  ele_struct& q = ele("Q");
  const double len = q.value[l], k1_ref = q.value[k1];
  for (const double pz : {0.0, 1e-3}) {
    const double k = -k1_ref / (1 + pz);  // a mu- in the mu+ lattice
    const double w = std::sqrt(std::abs(k));
    const double x0 = 3e-3, y0 = 1e-3;
    // k < 0: x defocused, y focused.
    const double x = x0 * std::cosh(w * len), px = (1 + pz) * x0 * w * std::sinh(w * len);
    const double y = y0 * std::cos(w * len), py = -(1 + pz) * y0 * w * std::sin(w * len);
    for (const int method : map_methods) {
      SCOPED_TRACE(name_of(method) + " pz " + std::to_string(pz));
      const coord_struct end = track_as(q, method, sim_utils::muon, {x0, 0, y0, 0, 0, pz});
      ASSERT_EQ(end.state, alive);
      EXPECT_NEAR(end.vec[0], x, 1e-12);
      EXPECT_NEAR(end.vec[1], px, 1e-12);
      EXPECT_NEAR(end.vec[2], y, 1e-12);
      EXPECT_NEAR(end.vec[3], py, 1e-12);
    }
  }
}

// Orbit and spin of a mu- by each map method against Runge-Kutta at the
// suite's 1e-12 tolerance, through a quadrupole, a bend (the mu- curls out
// of it, 5 cm off at the exit) and a solenoid. The standard's spin integral
// is held to 1e-5 of its turn plus 1e-8; the map's mu+ spin was off by
// twice the turn.
TEST_F(MapSpecies, OppositeChargeOrbitAndSpinFollowRungeKutta) {
  for (const char* name : {"Q", "B", "S"}) {
    ele_struct& e = ele(name);
    for (const double pz : {0.0, -2e-3}) {
      const std::array<double, 6> start = {3e-3, 1e-4, 1e-3, -2e-4, 0, pz};
      const coord_struct ref = track(e, runge_kutta, start, {0, 0, 1}, sim_utils::muon);
      ASSERT_EQ(ref.state, alive);
      const double turn = std::hypot(ref.spin[0], ref.spin[1]);
      for (const int method : map_methods) {
        SCOPED_TRACE(std::string(name) + " " + name_of(method) + " pz " + std::to_string(pz));
        const coord_struct end = track_as(e, method, sim_utils::muon, start);
        ASSERT_EQ(end.state, alive);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], ref.vec[i], 1e-10) << i;
        EXPECT_NEAR(end.t, ref.t, 1e-18);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], ref.spin[i], 1e-5 * turn + 1e-8) << i;
      }
    }
  }
}

// A spin method of the map (spin_tracking_method = taylor) under the
// standard orbit: the Taylor spin map is the mu+'s, so the mu- takes the
// standard spin, which follows Runge-Kutta.
TEST_F(MapSpecies, SpinMapIsNotTakenForTheOppositeCharge) {
  for (const char* name : {"Q", "B", "S"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    const std::array<double, 6> start = {3e-3, 1e-4, 1e-3, -2e-4, 0, 0};
    const coord_struct ref = track(e, runge_kutta, start, {0, 0, 1}, sim_utils::muon);
    const double turn = std::hypot(ref.spin[0], ref.spin[1]);
    // The Taylor matrix method makes the mu+ map and its spin map.
    const int own_spin = e.spin_tracking_method, own_mat6 = e.mat6_calc_method;
    e.spin_tracking_method = taylor;
    e.mat6_calc_method = taylor;
    coord_struct begin, end;
    init_coord(begin, std::array<double, 6>{}, &e, upstream_end, species());
    make_mat6(e, param(), &begin);
    ASSERT_TRUE(e.spin_taylor[0].term.allocated);
    init_coord(begin, start, &e, upstream_end, sim_utils::muon);
    begin.spin = {0, 0, 1};
    track1(begin, e, param(), end);
    EXPECT_TRUE(e.spin_taylor[0].term.allocated);
    e.spin_tracking_method = own_spin;
    e.mat6_calc_method = own_mat6;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], ref.spin[i], 1e-5 * turn + 1e-8) << i;
  }
}

// A decay positron (another mass, at a small fraction of the reference
// momentum) through an element set to a map method, or to the Taylor
// library's integrator, is moved as the standard method moves it, orbit, time
// and spin; the mu+ mass and moment of the map (and of the library) gave it
// the muon's velocity and precession: 2.9e-4 m in z and 1e-3 in the spin
// through the quadrupole by symp_lie_vok.
TEST_F(MapSpecies, OtherMassIsTrackedAsByTheStandardMethod) {
  std::vector<int> methods = map_methods;
  methods.push_back(symp_lie_vok);
  for (const char* name : {"Q", "B", "S"}) {
    ele_struct& e = ele(name);
    for (const double pz : {0.0, -0.5}) {
      const std::array<double, 6> start = {3e-3, 1e-4, 1e-3, -2e-4, 1e-3, pz};
      const coord_struct ref = track(e, kesp_standard, start, {0, 0, 1}, sim_utils::positron);
      for (const int method : methods) {
        SCOPED_TRACE(std::string(name) + " " + name_of(method) + " pz " + std::to_string(pz));
        const coord_struct end = track_as(e, method, sim_utils::positron, start);
        EXPECT_EQ(end.state, ref.state);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(end.vec[i], ref.vec[i]) << i;
        EXPECT_EQ(end.t, ref.t);
        EXPECT_EQ(end.beta, ref.beta);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(end.spin[i], ref.spin[i]) << i;
      }
    }
  }
}

// Sent back from the exit, the map retraces the forward path, which through
// a magnet is the antiparticle's way back (the round-trip test keeps that).
// The mu+ sent back is pushed the other way and leaves that path: it is
// tracked as Runge-Kutta tracks it, orbit and spin; the retraced map sent it
// back along the mu+'s own way out, 7.5e-5 m off in the quadrupole.
TEST_F(MapSpecies, LatticesParticleSentBackFollowsRungeKutta) {
  for (const char* name : {"Q", "B", "S"}) {
    ele_struct& e = ele(name);
    const std::array<double, 6> vec = {3e-3, 1e-4, 1e-3, -2e-4, 0, 0};
    auto back = [&](int method) {
      track_as(e, method, species(), vec);  // the maps, made going forward
      const int own = e.tracking_method;
      e.tracking_method = method;
      coord_struct start, end;
      init_coord(start, vec, &e, downstream_end, species(), -1);
      start.spin = {0, 0, 1};
      track1(start, e, param(), end);
      e.tracking_method = own;
      return end;
    };
    const coord_struct ref = back(runge_kutta);
    ASSERT_EQ(ref.state, alive);
    const double turn = std::hypot(ref.spin[0], ref.spin[1]);
    for (const int method : map_methods) {
      SCOPED_TRACE(std::string(name) + " " + name_of(method));
      const coord_struct end = back(method);
      ASSERT_EQ(end.state, alive);
      EXPECT_EQ(end.location, upstream_end);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], ref.vec[i], 1e-10) << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], ref.spin[i], 1e-5 * turn + 1e-8) << i;
    }
  }
}

// The lattice's own particle still takes the map: the linear matrix has no
// chromatic terms, so a mu+ off momentum leaves the quadrupole as one on it.
TEST_F(MapSpecies, LatticesOwnParticleKeepsTheMap) {
  ele_struct& q = ele("Q");
  const coord_struct on = track_as(q, linear, sim_utils::antimuon, {3e-3, 0, 1e-3, 0, 0, 0});
  const coord_struct off = track_as(q, linear, sim_utils::antimuon, {3e-3, 0, 1e-3, 0, 0, -0.5});
  for (int i = 0; i < 4; ++i) EXPECT_EQ(off.vec[i], on.vec[i]) << i;
  const coord_struct standard = track(q, kesp_standard, {3e-3, 0, 1e-3, 0, 0, -0.5}, {0, 0, 1});
  EXPECT_GT(std::abs(standard.vec[0] - off.vec[0]), 1e-5);
}

}  // namespace
