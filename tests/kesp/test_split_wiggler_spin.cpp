// A wiggler split by a marker superimposed in its middle turns the spin, and
// radiates, as the whole one, by every method: its slaves take their field,
// the standard spin integral its wiggle, and the radiation its model, from
// the lord's model in the lord's s. Reading the slave's own field_calc, the
// spin integral met the field along the mean orbit alone in either half.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/radiation_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* split_lattice = R"(
WP: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model
SP: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model
WH: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = helical_model
SH: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = helical_model
MP: marker, superimpose, ref = SP
MH: marker, superimpose, ref = SH
L: line = (WP, SP, WH, SH)
use, L
)";

class SplitWigglerSpin : public single_elements::fixture<SplitWigglerSpin> {
 public:
  static constexpr const char* lattice_text = split_lattice;
  static constexpr const char* folder = "split_wiggler_spin";

  // The two slaves that follow the whole wiggler, the marker between them.
  static std::vector<ele_struct*> halves_after(const std::string& whole) {
    branch_struct& b = lat_->branch[0];
    std::vector<ele_struct*> out;
    int i = 1;
    while (i <= *b.n_ele_track && b.ele[i].name != whole) ++i;
    for (++i; i <= *b.n_ele_track && out.size() < 2; ++i)
      if (b.ele[i].key != marker) out.push_back(&b.ele[i]);
    return out;
  }
};

double angle_of(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The halves carry the whole's orbit and spin: the orbit to 1e-13 m, the
// spin within the standard integral's convergence, 1e-5 of the turn and
// 1e-8, in each half.
TEST_F(SplitWigglerSpin, TwoSlavesTurnTheSpinAsTheWholeWiggler) {
  kesp_com.spin_tracking_on = true;
  for (const char* whole : {"WP", "WH"}) {
    ele_struct& w = ele(whole);
    const std::vector<ele_struct*> halves = halves_after(whole);
    ASSERT_EQ(halves.size(), 2u) << whole;
    EXPECT_EQ(halves[0]->slave_status, super_slave);
    EXPECT_NEAR(halves[0]->value[l] + halves[1]->value[l], w.value[l], 1e-12);
    const std::vector<std::array<double, 6>> orbits = {{0, 0, 3e-3, 0, 0, 0}, {1e-3, 2e-4, -3e-3, 1e-4, 0, 1e-3}};
    for (const auto& v : orbits) {
      for (int method : {kesp_standard, symp_lie_kesp, runge_kutta, time_runge_kutta, linear}) {
        if (!valid_tracking_method(w, species(), method)) continue;
        SCOPED_TRACE(std::string(whole) + " by " + std::to_string(method) + " at y " + std::to_string(v[2]));
        const std::array<double, 3> spin{0.48, 0.6, 0.64};
        const coord_struct all = track_by(w, method, v, spin);
        const coord_struct first = track_by(*halves[0], method, v, spin);
        const coord_struct second = track_by(*halves[1], method, first.vec, first.spin);
        ASSERT_EQ(second.state, alive);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(second.vec[i], all.vec[i], 1e-13) << i;
        const double turn = angle_of(all.spin, spin);
        EXPECT_LT(angle_of(second.spin, all.spin), 2 * (1e-8 + 1e-5 * turn));
      }
    }
  }
}

// The radiation kicks of the halves, a quarter of the element each at every
// face, take the model's mean g^2 and |g|^3 as the whole's do: the planar
// model's, g_max^2 / 2 and 4 g_max^3 / (3 pi) over the length, the helical
// one's g_max^2 and g_max^3 (it took half and 0.35 of them). Reading the
// slave's own field_calc, the halves took theirs from a tracked cache.
TEST_F(SplitWigglerSpin, TwoSlavesRadiateAsTheWholeWiggler) {
  kesp_com.radiation_damping_on = true;
  for (const char* whole : {"WP", "WH"}) {
    SCOPED_TRACE(whole);
    ele_struct& w = ele(whole);
    const std::vector<ele_struct*> halves = halves_after(whole);
    ASSERT_EQ(halves.size(), 2u);
    // The integrals of g^2 and |g|^3 the kicks stand for, and the loss.
    struct radiated {
      double i2 = 0, i3 = 0, loss = 0;
    };
    const auto of = [](const std::vector<ele_struct*>& pieces) {
      radiated r;
      for (ele_struct* e : pieces) {
        for (int edge : {start_edge, end_edge}) {
          coord_struct orb;
          init_coord(orb, std::array<double, 6>{}, e, upstream_end, species());
          double s_len = 0, g_x = 0, g_y = 0, gsq = 0, gcube = 0;
          calc_radiation_tracking_g_factors(*e, orb, param(), edge, s_len, g_x, g_y, gsq, gcube);
          r.i2 += s_len * gsq;
          r.i3 += s_len * gcube;
          track1_radiation(orb, *e, param(), edge);
          r.loss -= orb.vec[5];
        }
      }
      return r;
    };
    const radiated all = of({&w}), split = of(halves);
    ASSERT_GT(all.i2, 0);
    EXPECT_NEAR(split.i2, all.i2, 1e-12 * all.i2);
    EXPECT_NEAR(split.i3, all.i3, 1e-12 * all.i3);
    EXPECT_NEAR(split.loss, all.loss, 1e-9 * all.loss);
    if (w.field_calc == planar_model) {
      const double g = w.value[g_max], len = w.value[l];
      EXPECT_NEAR(all.i2, g * g * len / 2, 1e-12 * all.i2);
      EXPECT_NEAR(all.i3, 4 * g * g * g * len / (3 * std::numbers::pi), 1e-12 * all.i3);
    } else {
      // On the helical axis |B| is b_max all along: g = g_max at every s.
      const double g = w.value[g_max], len = w.value[l];
      EXPECT_NEAR(g, sim_utils::c_light * w.value[b_max] / w.value[p0c], 1e-12 * g);
      EXPECT_NEAR(all.i2, g * g * len, 1e-12 * all.i2);
      EXPECT_NEAR(all.i3, g * g * g * len, 1e-12 * all.i3);
    }
  }
}

}  // namespace
