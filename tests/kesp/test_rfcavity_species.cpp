// The rfcavity by the standard method for a particle of another speed than
// the reference's (a proton through a ring's cavity) and of the other charge
// at the reference's speed (a mu-): its energy and time of flight against
// refined runge_kutta in the hard-edge field that integrator takes, on crest
// and off, forward and reversed.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* rfcavity_species_lattice = R"(
RC: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.25
RO: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1
D: drift, l = 0.1
L: line = (RC, D, RO, D, --RC, D, --RO)
use, L
)";

class RfcavitySpecies : public single_elements::fixture<RfcavitySpecies> {
 public:
  static constexpr const char* lattice_text = rfcavity_species_lattice;
  static constexpr const char* folder = "rfcavity_species";

  // z, pz and c t by the standard method at n times the element's own slices.
  static std::array<double, 3> standard_at(ele_struct& e, int n, int sp) {
    const double ds = e.value[ds_step], nst = e.value[num_steps];
    const double n_own = std::max(1.0, std::round(e.value[l] / ds));
    e.value[num_steps] = n * n_own;
    e.value[ds_step] = e.value[l] / (n * n_own);
    const coord_struct c = track(e, kesp_standard, {0, 0, 0, 0, 0, 0}, {0, 0, 1}, sp);
    e.value[ds_step] = ds;
    e.value[num_steps] = nst;
    EXPECT_EQ(c.state, alive);
    return {c.vec[4], c.vec[5], c.t * sim_utils::c_light};
  }
  static std::array<double, 3> refined(ele_struct& e, int sp) {
    const coord_struct c = track_refined(e, {0, 0, 0, 0, 0, 0}, {0, 0, 1}, sp);
    EXPECT_EQ(c.state, alive);
    return {c.vec[4], c.vec[5], c.t * sim_utils::c_light};
  }
};

std::string label(const char* name, int orientation) { return std::string(orientation == -1 ? "--" : "") + name; }

// A proton (beta 0.957) meets the hard-edge wave as it runs, slice by slice:
// its energy and time are the field's but for the slices' own step error,
// second order in the step. At the default steps (10 slices of 0.05 m) z is
// 3.6e-10 m off on crest, 2.5e-9 m off it, within Richardson's estimate from
// twice the slices; at 64 times the slices the standard is the field's to
// 1e-12 m (6.8e-14 and 4.8e-13 m seen).
TEST_F(RfcavitySpecies, AnotherSpeedMeetsTheFieldToTheSlicesStepError) {
  for (const char* name : {"RC", "RO"}) {
    for (const int orientation : {1, -1}) {
      SCOPED_TRACE(label(name, orientation));
      ele_struct& e = ele_of(name, orientation);
      const int sp = sim_utils::proton;
      const std::array<double, 3> ref = refined(e, sp), at_1 = standard_at(e, 1, sp), at_2 = standard_at(e, 2, sp);
      const std::array<double, 3> bound = step_error::richardson_bound(at_1, at_2);
      const std::array<double, 3> at_64 = standard_at(e, 64, sp);
      for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(at_1[i], ref[i], bound[i] + 1e-15) << i;
        EXPECT_NEAR(at_64[i], ref[i], i == 1 ? 1e-14 : 1e-12) << i;
      }
    }
  }
}

// At the reference's own speed (the lattice's mu+, a mu-) the standard takes
// its Part's kicks of V sin(phase) spread over the length, the field its
// hard-edge standing wave. The wave running against the particle swings the
// energy about its mean along the cell: int u w du over the cell moves c dt
// by (m^2/p^3) q V / (2 k) times the sine of the phase from crest. So z of
// the standard is the field's by -(m^2/p^3) q V / (2 k) sin(phase - crest):
// 1.46e-8 m at phi0 0.1, none on crest. Left so (the Part's body), stated.
// The bound: the slip of the forward wave, (1/beta - 1) k l of it, and the
// time of the two gains' own difference, (m^2/p^3) |dE| L / 2.
TEST_F(RfcavitySpecies, AtTheReferenceSpeedTheStandardMissesTheWavesSwing) {
  for (const char* name : {"RC", "RO"}) {
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      const auto& v = e.value;
      const double k = sim_utils::twopi * v[rf_frequency] / sim_utils::c_light;
      for (const int sp : {sim_utils::antimuon, sim_utils::muon}) {
        SCOPED_TRACE(label(name, orientation) + " species " + std::to_string(sp));
        const double m = sim_utils::mass_of(sp), p = v[p0c], beta = p / std::hypot(p, m);
        const double qv = sim_utils::charge_of(sp) * v[voltage];
        const double m2p3 = m * m / (p * p * p);
        const std::array<double, 3> ref = refined(e, sp), std_1 = standard_at(e, 1, sp);
        const double swing = -m2p3 * qv / (2 * k) * std::sin(sim_utils::twopi * (v[phi0] - 0.25));
        const double gain_gap = std::abs(std_1[1] - ref[1]) * p;
        const double tol = std::abs(m2p3 * qv / (2 * k)) * (1 / beta - 1) * k * v[l] + m2p3 * gain_gap * v[l] / 2;
        EXPECT_NEAR(std_1[0] - ref[0], swing, tol);
      }
    }
  }
}

}  // namespace
