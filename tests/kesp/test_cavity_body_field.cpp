// The cavity's body field as the standard spin integral reads it at each
// point of a pass, and a face at each of its times (cavity_body_field, what
// the element and each s hold fixed taken once), is em_field_calc's own
// field to the bit, wherever the element holds nothing else; and an element
// that does hold more is refused it, so its spin still comes from
// em_field_calc.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <utility>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* body_field_lattice = R"(
SW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, coupler_strength = 0,
    autoscale_phase = F, autoscale_amplitude = F
SW2: lcavity, l = 0.8, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, n_cell = 2, coupler_strength = 0,
    autoscale_phase = F, autoscale_amplitude = F
RF: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
TW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
    coupler_strength = 0, autoscale_phase = F, autoscale_amplitude = F
LC3: lcavity, l = 0.6, gradient = 1e7, rf_frequency = 1.3e9, n_cell = 3
RFK: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, vkick = 2e-5, autoscale_phase = F,
     autoscale_amplitude = F
D: drift, l = 0.1
L: line = (SW, D, SW2, D, RF, D, TW, D, LC3, D, RFK, D, --SW, D, --SW2, D, --RF, D, --TW, D, --LC3)
use, L
)";

class CavityBodyField : public single_elements::fixture<CavityBodyField> {
 public:
  static constexpr const char* lattice_text = body_field_lattice;
  static constexpr const char* folder = "cavity_body_field";
};

const std::array<std::array<double, 6>, 3> starts = {std::array<double, 6>{3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3},
                                                     std::array<double, 6>{-3e-2, 0, 1e-2, 2e-4, -0.02, -0.5},
                                                     std::array<double, 6>{0, 0, 0, 0, 0, 0}};

// E and B at body s read both ways, for a particle going each way, at points
// through the body, its hard edge's ends and past the element's.
TEST_F(CavityBodyField, IsEmFieldCalcsOwnFieldToTheBit) {
  for (const char* name : {"SW", "SW2", "RF", "TW", "LC3"}) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      ASSERT_TRUE(cavity_body_field::alone(e)) << name;
      const cavity_body_field cavity(e, param());
      const double len = e.value[l], l_h = hard_edge_model_length(e);
      const double sig = kesp_com.significant_length;
      for (int direction : {1, -1}) {
        for (const auto& vec : starts) {
          coord_struct orb;
          init_coord(orb, vec, &e, upstream_end, species());
          orb.direction = direction;
          for (const double s : {-sig / 20, 0.0, (len - l_h) / 2, 0.013, len / 3, 0.5 * len, len - 0.07,
                                 (len + l_h) / 2, len, len + sig / 20}) {
            SCOPED_TRACE(std::string(name) + (orientation == 1 ? "" : " reversed") + " direction " +
                         std::to_string(direction) + " s " + std::to_string(s));
            em_field_struct by_calc, by_body;
            em_field_calc(e, param(), s, std::as_const(orb), true, by_calc);
            const cavity_body_field::node at = cavity.node_at(s, direction);
            cavity.at(at, orb, by_body);
            for (int i = 0; i < 3; ++i) {
              EXPECT_EQ(by_body.E[static_cast<std::size_t>(i)], by_calc.E[static_cast<std::size_t>(i)]);
              EXPECT_EQ(by_body.B[static_cast<std::size_t>(i)], by_calc.B[static_cast<std::size_t>(i)]);
            }
            // A face's reads: the whole record, with the slopes and a given
            // RF time too, and the phase the modifiable particle gets.
            if (!at.in_element) continue;
            for (const bool df : {false, true}) {
              for (const std::optional<double> rf_time : {std::optional<double>{}, std::optional<double>{3e-11}}) {
                coord_struct by_calc_orb = orb, by_body_orb = orb;
                by_calc_orb.phase[0] = by_body_orb.phase[0] = 7;
                em_field_struct full;
                em_field_calc(e, param(), s, by_calc_orb, true, full, df, nullptr, false, true, false, rf_time);
                EXPECT_EQ(cavity.field_at(at, by_body_orb, rf_time, df, &by_body_orb), full);
                EXPECT_EQ(by_body_orb.phase[0], by_calc_orb.phase[0]);
                EXPECT_EQ(cavity.field_at(at, std::as_const(orb), rf_time, df), full);
              }
            }
          }
        }
      }
    }
  }
}

// A kick, electric multipoles: em_field_calc gives another field than the body's (the
// check is not idle), and the body is refused.
TEST_F(CavityBodyField, IsRefusedWhereTheElementHoldsMore) {
  const auto differs = [&](ele_struct& e) {
    const cavity_body_field cavity(e, param());
    coord_struct orb;
    init_coord(orb, starts[0], &e, upstream_end, species());
    const double s = e.value[l] / 3;
    em_field_struct by_calc, by_body;
    em_field_calc(e, param(), s, std::as_const(orb), true, by_calc);
    cavity.at(cavity.node_at(s, 1), orb, by_body);
    return by_calc.B != by_body.B || by_calc.E != by_body.E;
  };
  ele_struct& kicked = ele_of("RFK", 1);
  EXPECT_FALSE(cavity_body_field::alone(kicked));
  EXPECT_TRUE(differs(kicked));

  ele_struct poles;
  transfer_ele(ele_of("RF", 1), poles);
  multipole_init(poles, electric_multipoles, true);
  (*poles.b_pole_elec)[1] = 1e6;
  EXPECT_FALSE(cavity_body_field::alone(poles));
  EXPECT_TRUE(differs(poles));
}

// The standard spin through each cavity, forward and reversed, against its
// copy with empty electric multipole arrays: em_field_calc gives the copy the same
// field, but the spin integral must read it there, so the two spins part if
// the body's reads part from em_field_calc's.
TEST_F(CavityBodyField, TheSpinReadAlongTheBodyIsTheSpinReadByEmFieldCalc) {
  kesp_com.spin_tracking_on = true;
  for (const char* name : {"SW", "SW2", "RF", "TW", "LC3"}) {
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      ele_struct twin;
      transfer_ele(e, twin);
      multipole_init(twin, electric_multipoles, true);
      ASSERT_TRUE(cavity_body_field::alone(e));
      ASSERT_FALSE(cavity_body_field::alone(twin));
      for (const auto& vec : {starts[0], starts[1], std::array<double, 6>{3e-3, 4e-4, 2e-3, -3e-4, 0.01, -0.9}}) {
        SCOPED_TRACE(std::string(name) + (orientation == 1 ? "" : " reversed") + " pz " + std::to_string(vec[5]));
        const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
        const coord_struct end = track(e, kesp_standard, vec, spin0);
        ASSERT_EQ(end.state, alive);
        coord_struct start;
        init_coord(start, vec, &e, upstream_end, species());
        start.spin = spin0;
        coord_struct by_body = end, by_calc = end;
        track1_spin_kesp(start, e, param(), by_body);
        track1_spin_kesp(start, twin, param(), by_calc);
        EXPECT_EQ(by_body.spin, by_calc.spin);
        EXPECT_NE(by_body.spin, spin0);
      }
    }
  }
}

}  // namespace
