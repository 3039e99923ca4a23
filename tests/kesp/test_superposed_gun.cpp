// A direct-current gun with a marker superposed in it, forward and reversed:
// the line starts from rest at the gun's cathode and the reference leaves the
// gun at the energy q V it gains over the whole field, as the gun alone gives
// it; each slave of the gun holds that exit energy, and a particle from rest
// through the slaves in turn leaves with it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double gun_voltage = 1e6;

template <bool Reversed>
class SuperposedGun : public single_elements::fixture<SuperposedGun<Reversed>> {
  using base = single_elements::fixture<SuperposedGun<Reversed>>;

 public:
  static inline const std::string lattice_text =
      std::string("parameter[p0c] = 0\nGUN: e_gun, l = 0.5, voltage = 1e6\nD: drift, l = 0.1\n"
                  "M: marker, superimpose, ref = GUN, offset = 0.03\nL: line = (") +
      (Reversed ? "--" : "") + "GUN, D)\nuse, L\n";
  static inline const std::string folder = std::string("superposed_gun_") + (Reversed ? "rev" : "fwd");

 protected:
  void check() {
    branch_struct& b = base::lat_->branch[0];
    std::vector<ele_struct*> slaves;
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].slave_status == super_slave) slaves.push_back(&b.ele[i]);
    ASSERT_EQ(slaves.size(), 2u);
    const int sp = base::species();
    const double m0 = sim_utils::mass_of(sp);
    const ele_struct& d = base::ele("D");
    // The gain over the whole field, to the autoscaling's tolerance.
    const double gain_tol = kesp_com.autoscale_amp_rel_tol * gun_voltage + kesp_com.autoscale_amp_abs_tol;
    EXPECT_NEAR(d.value[e_tot] - m0, gun_voltage, gain_tol);
    for (const ele_struct* p : slaves) {
      EXPECT_EQ(p->value[p0c], d.value[p0c]) << p->name;
      EXPECT_EQ(p->value[p0c_start], d.value[p0c]) << p->name;
    }
    // From rest through the slaves, by the gun's own method.
    coord_struct orb;
    init_coord(orb, std::array<double, 6>{}, slaves[0], upstream_end, sp);
    EXPECT_EQ(orb.vec[5], -1);
    for (ele_struct* p : slaves) {
      coord_struct end;
      track1(orb, *p, base::param(), end);
      ASSERT_EQ(end.state, alive) << p->name;
      orb = end;
    }
    // The field is static: the energy gained is q V, to the integrator's
    // 1e-12 and the scaling's tolerance.
    const double e_out = std::hypot(m0, (1 + orb.vec[5]) * d.value[p0c]);
    EXPECT_NEAR(e_out, d.value[e_tot], 1e-12 * e_out + gain_tol);
  }
};

using ForwardGun = SuperposedGun<false>;
using ReversedGun = SuperposedGun<true>;
TEST_F(ForwardGun, LeavesAtTheWholeGunsEnergy) { check(); }
TEST_F(ReversedGun, LeavesAtTheWholeGunsEnergy) { check(); }

}  // namespace
