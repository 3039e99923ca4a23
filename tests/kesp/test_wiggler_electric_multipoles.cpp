// A model wiggler's electric multipoles against runge_kutta, whose field
// left them out (and the standard's spin with it: 4.9e-6 in px at 3 mm
// through 1 m of b1_elec 4e6, a2_elec 1e8). Compared is what the multipoles
// add, the wiggler tracked with them less its twin without, by every method
// the wiggler takes, forward and reversed, tilted, orbit and spin. The
// library's wiggler body, which missed their spin turn by 2.7e-6 rad there,
// is refused them.

#include <gtest/gtest.h>

#include <array>
#include <algorithm>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class WigglerElectricMultipoles : public single_elements::fixture<WigglerElectricMultipoles> {
 public:
  static inline const std::string lattice_text = R"(
WP0: wiggler, l = 1, b_max = 0.2, n_pole = 8, field_calc = planar_model, tilt = 0.3
WP: WP0, b1_elec = 4e6, a2_elec = 1e8
WH0: wiggler, l = 1, b_max = 0.2, n_pole = 8, field_calc = helical_model, tilt = 0.3
WH: WH0, b1_elec = 4e6, a2_elec = 1e8
L: line = (WP, WP0, WH, WH0)
use, L
)";
  static constexpr const char* folder = "wiggler_electric_multipoles";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

struct wiggler_case {
  const char* name;
  const char* twin;
};

// What the multipoles add, by method m, against runge_kutta's, within the
// closed forms of what kicks between drifts drop (the kicker test's): F'
// the field's gradient over p v at the largest height, F the kick.
TEST_F(WigglerElectricMultipoles, EveryMethodKicksThemAsRungeKuttaDoes) {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  const double p0 = ele("WP").value[p0c], m0 = sim_utils::mass_of(species());
  const double pv = p0 * p0 / std::hypot(p0, m0);
  const double ag = sim_utils::anomalous_moment_of(species()) * std::hypot(p0, m0) / m0;
  for (const wiggler_case& c : {wiggler_case{"WP", "WP0"}, wiggler_case{"WH", "WH0"}}) {
    ele_struct& e = ele(c.name);
    ele_struct& twin = ele(c.twin);
    const double len = e.value[l];
    for (int m : {kesp_standard, symp_lie_kesp, time_runge_kutta, fixed_step_runge_kutta}) {
      ASSERT_TRUE(valid_tracking_method(e, species(), m)) << c.name << " " << m;
      // The standard's helical average runs 7.4e-4 m off runge_kutta's orbit
      // with no multipoles: the field it meets is too far from there.
      if (m == kesp_standard && e.field_calc == helical_model) continue;
      for (int orientation : {1, -1}) {
        e.orientation = twin.orientation = orientation;
        for (double a : {3e-4, 3e-3}) {
          SCOPED_TRACE(std::string(c.name) + " by method " + std::to_string(m) + " at " + std::to_string(a) +
                       ", orientation " + std::to_string(orientation));
          const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, a / 5, 1e-3};
          const coord_struct got = track_by(e, m, v, spin0), got0 = track_by(twin, m, v, spin0);
          const coord_struct ref = track_by(e, runge_kutta, v, spin0), ref0 = track_by(twin, runge_kutta, v, spin0);
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(ref.state, alive);
          const double amp = std::hypot(a, 0.7 * a);
          const double f1 = (4e6 + 2 * 1e8 * amp) / pv, f = f1 * amp * len;
          const double p = std::hypot(a / 10, a / 20);
          // The field is met where the twins' orbits part.
          const double apart = std::max(std::abs(got0.vec[0] - ref0.vec[0]), std::abs(got0.vec[2] - ref0.vec[2]));
          const double off = f1 * len * apart * (1 + len / 2);
          const double tol = 1e-12 + len * f1 * len * f / 6 + len * len * f1 * p / 6 + off;
          for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got.vec[i] - got0.vec[i], ref.vec[i] - ref0.vec[i], tol) << "coordinate " << i;
          for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got.spin[i] - got0.spin[i], ref.spin[i] - ref0.spin[i], 2e-9 + (1 + ag) * tol)
                << "spin " << i;
          // They are seen at all: the kick is well above the bound.
          EXPECT_GT(std::abs(ref.vec[1] - ref0.vec[1]), 3 * tol);
        }
        e.orientation = twin.orientation = 1;
      }
    }
  }
}

TEST_F(WigglerElectricMultipoles, TheLibraryRefusesAWigglerWithThem) {
  ele_struct& e = ele("WP");
  for (int m : {taylor, symp_map, symp_lie_vok}) {
    EXPECT_FALSE(valid_tracking_method(e, species(), m)) << m;
    EXPECT_TRUE(valid_tracking_method(ele("WP0"), species(), m)) << m;
  }
  const int own = e.tracking_method;
  e.tracking_method = symp_lie_vok;
  EXPECT_EQ(tracking_misfit(e, species()), "ITS ELECTRIC MULTIPOLES IN A WIGGLER");
  e.tracking_method = own;
}

}  // namespace
