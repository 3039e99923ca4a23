// A bend's gradient has its hard-edge fringe (the quadrupole's, Lee-Whiting
// and Forest's form) only where higher_order_fringe_type asks, by every
// method: with fringe_type = full the Taylor library's own faces took it
// whatever that switch said, 6.1e-8 m from the standard at 3 mm for k1 0.3.
// The faces keep the gradient's wedge either way.
//
// The closed form, at the face met first, to first order in the fringe
// (kappa = -c_d k1 / (12 (1 + pz)), c_d the element's orientation):
//   x -= kappa (x^3 + 3 x y^2), y += kappa (y^3 + 3 x^2 y),
//   px += 3 kappa (x^2 + y^2) px - 6 kappa x y py,
//   py += 6 kappa x y px - 3 kappa (x^2 + y^2) py,
//   z += (px dx + py dy) / (1 + pz) with the shifts above, sign reversed.
// So a bend with that fringe at its first face alone is its twin without it
// started from the closed form's orbit, where that face has no edge angle;
// the next order, kappa^2 A^5, is below 1e-16 m at 3 mm.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "tests/kesp/hard_quad_fringe.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"

using namespace kesp;
using vok_bridge_ring::VokBridgeRing;
using namespace hard_quad_closed_form;

namespace {

constexpr const char* lattice = R"(
B0: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.03,
  fringe_type = full, k1 = 0.3
BH: B0, higher_order_fringe_type = full
BE: B0, higher_order_fringe_type = hard_edge_only
BS: B0, higher_order_fringe_type = soft_edge_only
N0: B0, fringe_type = none
RB0: B0
RBH: BH
RN0: N0
C0: sbend, l = 1.46, angle = 0.205, e2 = -0.05, fint = 0.5, hgap = 0.02, fringe_type = full, k1 = 0.3,
  fringe_at = entrance_end
CH: C0, higher_order_fringe_type = full
RC0: sbend, l = 1.46, angle = 0.205, e1 = -0.05, fintx = 0.5, hgapx = 0.02, fringe_type = full, k1 = 0.3,
  fringe_at = exit_end
RCH: RC0, higher_order_fringe_type = full
M0: C0, vok_fringe_geometry = multipole_symmet
MH: CH, vok_fringe_geometry = multipole_symmet
RM0: RC0, vok_fringe_geometry = multipole_symmet
RMH: RCH, vok_fringe_geometry = multipole_symmet
P0: C0, k1 = 0.1, b1 = 0.3, a1 = 0.2
PH: P0, higher_order_fringe_type = full
PM0: P0, vok_fringe_geometry = multipole_symmet
PMH: PH, vok_fringe_geometry = multipole_symmet
RP0: RC0, k1 = 0.1, b1 = 0.3, a1 = 0.2
RPH: RP0, higher_order_fringe_type = full
RPM0: RP0, vok_fringe_geometry = multipole_symmet
RPMH: RPH, vok_fringe_geometry = multipole_symmet
GB0: B0, vok_fringe_geometry = multipole_symmet
GBH: BH, vok_fringe_geometry = multipole_symmet
RGB0: GB0
RGBH: GBH
E0: B0, k1 = 0.1, b1 = 0.8, a1 = 0.6
EH: E0, higher_order_fringe_type = full
RE0: E0
REH: EH
EN: E0, fringe_type = none
REN: EN
F0: E0, fint = 0, fintx = 0
RF0: F0
FN: F0, fringe_type = none
RFN: FN
G0: rbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fringe_type = full, k1 = 0.3
GN: G0, fringe_type = none
RG0: G0
RGN: GN
ME0: E0, k1 = -0.1, g_err = -0.2808219178082192
MEN: ME0, fringe_type = none
RME0: ME0
RMEN: MEN
MG0: G0, k1 = -0.3, g_err = -0.2808219178082192
MGN: MG0, fringe_type = none
RMG0: MG0
RMGN: MGN
L: line = (B0, BH, BE, BS, N0, --RB0, --RBH, --RN0, C0, CH, --RC0, --RCH, M0, MH, --RM0, --RMH,
  P0, PH, PM0, PMH, --RP0, --RPH, --RPM0, --RPMH, GB0, GBH, --RGB0, --RGBH, E0, EH, --RE0, --REH,
  EN, --REN, F0, --RF0, FN, --RFN, G0, GN, --RG0, --RGN, ME0, MEN, --RME0, --RMEN, MG0, MGN, --RMG0, --RMGN)
use, L
)";

class BendGradientFringe : public single_elements::fixture<BendGradientFringe> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "bend_gradient_fringe";
};

const std::array<std::array<double, 3>, 3> unit_spins = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};

// What the switch does in the field (runge_kutta, f1 with the fringe, f0
// without): the orbit's largest move, the spin's largest turn, and the
// allowance for runge_kutta's faces, which read the face's field g y on the
// orbit midway through the whole face where the library reads it where its
// dipole fringe acts: g times the fringe's shift from the orbits at each face.
struct field_response {
  double moved = 0, turned = 0, midway = 0;
};

field_response response_of(const coord_struct& f1, const coord_struct& f0, const std::array<double, 2>& k,
                           std::initializer_list<std::array<double, 6>> faces) {
  field_response r;
  double shifts = 0;
  for (int i = 0; i < 4; ++i) r.moved = std::max(r.moved, std::abs(f1.vec[i] - f0.vec[i]));
  for (int i = 0; i < 3; ++i) r.turned = std::max(r.turned, std::abs(f1.spin[i] - f0.spin[i]));
  for (const std::array<double, 6>& at : faces) {
    const std::array<double, 6> kicked = hard_quad_fringe(at, k[0], k[1], 1);
    for (int i = 0; i < 4; ++i) shifts = std::max(shifts, std::abs(kicked[i] - at[i]));
  }
  r.midway = 0.205 / 1.46 * shifts;
  return r;
}

class GradientFringeSpin : public BendGradientFringe {
 protected:
  void SetUp() override {
    BendGradientFringe::SetUp();
    saved_spin_ = kesp_com.spin_tracking_on;
    kesp_com.spin_tracking_on = true;
  }
  void TearDown() override { kesp_com.spin_tracking_on = saved_spin_; }
  bool saved_spin_ = false;
};

// Each method against the standard, orbit and spin, for each value of the
// switch, forward and reversed. Their bodies with k1 differ: the twin
// without faces gives that difference, which bounds theirs. A map adds its
// truncation, its difference from the integrator it is made by.
TEST_F(GradientFringeSpin, EveryMethodTakesTheSwitchAsTheStandardDoes) {
  struct row {
    const char* name;
    const char* bare;
  };
  // and the bend's own multipoles of that order, whose normal part the
  // full face's wedge takes with k1
  for (const row& r : {row{"B0", "N0"}, row{"BH", "N0"}, row{"BE", "N0"}, row{"BS", "N0"}, row{"RB0", "RN0"},
                       row{"RBH", "RN0"}, row{"E0", "EN"}, row{"EH", "EN"}, row{"RE0", "REN"}, row{"REH", "REN"}}) {
    ele_struct& e = ele(r.name);
    ele_struct& bare = ele(r.bare);
    for (double a : {3e-4, 3e-3}) {
      const std::array<double, 6> vec = start_at(a);
      const coord_struct standard = track_by(e, kesp_standard, vec, {0, 0, 1});
      const coord_struct bare_standard = track_by(bare, kesp_standard, vec, {0, 0, 1});
      const coord_struct integrated = track_by(e, symp_lie_vok, vec, {0, 0, 1});
      const coord_struct field = track_by(e, runge_kutta, vec, {0, 0, 1});
      const coord_struct bare_field = track_by(bare, runge_kutta, vec, {0, 0, 1});
      for (int method : {taylor, symp_lie_vok, symp_map}) {
        SCOPED_TRACE(std::string(r.name) + " at " + std::to_string(a) + " by method " + std::to_string(method));
        const coord_struct t = track_by(e, method, vec, {0, 0, 1});
        const coord_struct bare_t = track_by(bare, method, vec, {0, 0, 1});
        ASSERT_EQ(t.state, alive);
        for (int i = 0; i < 6; ++i) {
          const double body = std::abs(bare_standard.vec[i] - bare_t.vec[i]);
          const double truncation = std::abs(t.vec[i] - integrated.vec[i]);
          EXPECT_NEAR(t.vec[i], standard.vec[i], 2 * body + truncation + 1e-13 * (a / 3e-3 + 1))
              << "coordinate " << i;
        }
        // and each one's faces against the field's (the faces' share of the
        // spin, with them less without), which this test does not judge
        // (TheLibraryFacesTurnTheSpinByTheGradient does)
        for (int i = 0; i < 3; ++i) {
          const double body = std::abs(bare_standard.spin[i] - bare_t.spin[i]);
          const double in_field = field.spin[i] - bare_field.spin[i];
          const double faces = std::abs(t.spin[i] - bare_t.spin[i] - in_field) +
                               std::abs(standard.spin[i] - bare_standard.spin[i] - in_field);
          EXPECT_NEAR(t.spin[i], standard.spin[i], 2 * body + faces + 1e-12) << "spin " << i;
        }
      }
    }
  }
}

// What the switch does to the spin, by the library against the field
// (runge_kutta at its refined tolerance): the library's spin step, which
// leaves its spin apart from the field's, changes with the orbit the switch
// moves, by that error times the orbit's change over the amplitude. And
// runge_kutta's faces read the gradient's fringe midway (response_of).
// symp_map takes the standard's spin along its own orbit, apart from the
// standard's by the map's truncation: the spin apart by that times the
// spin's turn per orbit's move under the switch.
TEST_F(GradientFringeSpin, TheSwitchTurnsTheSpinAsTheFieldDoes) {
  struct row {
    const char* with;
    const char* without;
  };
  // both fringe geometries of the library (the other's switch moves its
  // orbit alone, the face's field being the field's)
  for (const row& r : {row{"BH", "B0"}, row{"RBH", "RB0"}, row{"GBH", "GB0"}, row{"RGBH", "RGB0"}}) {
    const std::array<double, 2> k = gradient_of(ele(r.with));
    // The maps' passes from every start first: each map made once.
    std::vector<std::pair<std::array<double, 6>, std::array<double, 3>>> from;
    for (double a : {3e-4, 3e-3})
      for (const std::array<double, 3>& spin : unit_spins) from.emplace_back(start_at(a), spin);
    const single_elements::map_passes by_map = single_elements::passes_by_map(
        from.size(), [](int m) { return m == taylor || m == symp_map; },
        [&](int m, std::size_t n) {
          const coord_struct with = track(ele(r.with), m, from[n].first, from[n].second);
          return std::pair(with, track(ele(r.without), m, from[n].first, from[n].second));
        });
    std::size_t at_start = 0;
    for (double a : {3e-4, 3e-3}) {
      const std::array<double, 6> vec = start_at(a);
      for (const std::array<double, 3>& spin : unit_spins) {
        const std::size_t start_index = at_start++;
        const coord_struct f1 = track(ele(r.with), runge_kutta, vec, spin);
        const coord_struct f0 = track(ele(r.without), runge_kutta, vec, spin);
        const coord_struct s1 = track(ele(r.with), kesp_standard, vec, spin);
        const coord_struct s0 = track(ele(r.without), kesp_standard, vec, spin);
        const auto [moved, turned, midway] = response_of(f1, f0, k, {vec, s0.vec});
        for (int method : {taylor, symp_lie_vok, symp_map}) {
          SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(a) + " by method " + std::to_string(method) +
                       ", spin " + std::to_string(spin[0]) + " " + std::to_string(spin[1]));
          const auto* made = single_elements::made_pass(by_map, method, start_index);
          const coord_struct m1 = made ? made->first : track(ele(r.with), method, vec, spin);
          const coord_struct m0 = made ? made->second : track(ele(r.without), method, vec, spin);
          const coord_struct& ref1 = method == symp_map ? s1 : f1;
          const coord_struct& ref0 = method == symp_map ? s0 : f0;
          double step = 0, truncation = 0;
          for (int i = 0; i < 3; ++i) step = std::max(step, std::abs(m0.spin[i] - ref0.spin[i]));
          for (int i = 0; i < 4; ++i)
            truncation = std::max({truncation, std::abs(m0.vec[i] - s0.vec[i]), std::abs(m1.vec[i] - s1.vec[i])});
          // the midway reading's field turns the spin (1 + a gamma) times
          // the orbit's angle
          const double tol = (method == symp_map ? 2 * truncation * turned / moved
                                                 : 2 * step * moved / a + (1 + std::abs(a_gamma_at(ele(r.with)))) * midway) +
                             1e-12;
          for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(m1.spin[i] - m0.spin[i], ref1.spin[i] - ref0.spin[i], tol) << "spin " << i;
        }
        // The switch turns the spin above runge_kutta's allowance. It is the
        // fringe's third order: the faces take the gradient's second order
        // with or without it (before, without it, a quarter over in x^2).
        if (a == 3e-3) { EXPECT_GT(turned, midway); }
      }
    }
  }
}

// The fringe at the first face alone against the closed form, by every
// method that carries a cubic term, forward and reversed.
TEST_F(BendGradientFringe, TheFringeIsTheClosedForms) {
  struct row {
    const char* with;
    const char* without;
    double c_d;
  };
  // both fringe geometries of the library; a gradient with the bend's own
  // normal and skew multipoles of that order
  for (const row& r : {row{"CH", "C0", 1}, row{"RCH", "RC0", -1}, row{"MH", "M0", 1}, row{"RMH", "RM0", -1},
                       row{"PH", "P0", 1}, row{"RPH", "RP0", -1}, row{"PMH", "PM0", 1}, row{"RPMH", "RPM0", -1}}) {
    ele_struct& with = ele(r.with);
    ele_struct& without = ele(r.without);
    const std::array<double, 2> k = gradient_of(with);
    for (double a : {3e-4, 3e-3}) {
      const std::array<double, 6> vec = start_at(a);
      const std::array<double, 6> kicked = hard_quad_fringe(vec, k[0], k[1], r.c_d);
      double size = 0;
      for (int i = 0; i < 4; ++i) size = std::max(size, std::abs(kicked[i] - vec[i]));
      for (int method : {kesp_standard, runge_kutta, taylor, symp_lie_vok, symp_map}) {
        SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(a) + " by method " + std::to_string(method));
        const coord_struct t = track(with, method, vec), twin = track(without, method, kicked);
        ASSERT_EQ(t.state, alive);
        ASSERT_EQ(twin.state, alive);
        // a map's truncation, its difference from the integrator it is made by
        std::array<double, 6> truncation{};
        if (method == taylor || method == symp_map) {
          const coord_struct t_i = track(with, symp_lie_vok, vec), twin_i = track(without, symp_lie_vok, kicked);
          for (int i = 0; i < 6; ++i)
            truncation[i] = std::abs(t.vec[i] - t_i.vec[i]) + std::abs(twin.vec[i] - twin_i.vec[i]);
        }
        // The fringe acts inside the dipole's hard fringe, in the face's
        // frame, which moves the orbit by g A of its own size: so the two
        // fringes part by 2 g A of the gradient's. Then rounding, and
        // runge_kutta's tolerance on the two starts.
        const double g = 0.205 / 1.46, amplitude = 1.7 * a;
        const double tol = 2 * g * amplitude * size + (method == runge_kutta ? 1e-12 : 1e-13) * (a / 3e-3 + 1);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.vec[i], twin.vec[i], tol + truncation[i]) << "coordinate " << i;
        // the fringe is there to be seen, well above the tolerance
        if (a == 3e-3) { EXPECT_GT(size, 100 * tol); }
      }
    }
  }
}

// mad is a second-order map: the switch moves its orbit as the standard's
// but for the fringe's third order, which mad has not, at each face, the
// first carried through the body (rows of its matrix below 3); and mad's
// gradient at a face takes k1 tan e where the faces take e and sin e. The
// gradient with the bend's own multipoles of that order, normal and skew,
// likewise.
TEST_F(BendGradientFringe, MadTakesTheSwitchToSecondOrder) {
  struct row {
    const char* with;
    const char* without;
  };
  const double e = 0.1;
  for (const row& r : {row{"BH", "B0"}, row{"RBH", "RB0"}, row{"EH", "E0"}, row{"REH", "RE0"}}) {
    const std::array<double, 2> k = gradient_of(ele(r.with));
    const double k1 = std::hypot(k[0], k[1]);
    for (double a : {3e-4, 3e-3}) {
      SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(a));
      const std::array<double, 6> vec = start_at(a);
      const coord_struct s1 = track(ele(r.with), kesp_standard, vec), s0 = track(ele(r.without), kesp_standard, vec);
      const coord_struct m1 = track(ele(r.with), mad, vec), m0 = track(ele(r.without), mad, vec);
      ASSERT_EQ(m1.state, alive);
      ASSERT_EQ(m0.state, alive);
      double third = 0, amplitude = 0;
      for (const std::array<double, 6>& at : {vec, s0.vec}) {
        const std::array<double, 6> kicked = hard_quad_fringe(at, k[0], k[1], 1);
        double size = 0;
        for (int i = 0; i < 4; ++i) size = std::max(size, std::abs(kicked[i] - at[i]));
        third += (&at == &vec ? 3 : 1) * size;
        amplitude = std::max({amplitude, std::abs(at[0]), std::abs(at[2])});
      }
      const double slope = 2 * 4 * k1 * (std::tan(e) - e) * amplitude * amplitude;
      double change = 0;
      for (int i = 0; i < 6; ++i) {
        change = std::max(change, std::abs(s1.vec[i] - s0.vec[i]));
        EXPECT_NEAR(m1.vec[i] - m0.vec[i], s1.vec[i] - s0.vec[i], third + slope) << "coordinate " << i;
      }
      // The switch is the fringe's third order: the faces take the
      // gradient's second order, the closed form, with or without it. Before,
      // without it they took the wedge's coefficients alone, a quarter over.
      EXPECT_LT(change, third);
    }
  }
}

// mad's spin is the standard spin integral along mad's orbit, so the switch
// turns it as the field turns runge_kutta's but for what mad's orbit misses
// of the switch's move (the fringe's third order, mad being of second order)
// times the spin's turn per orbit's move; and mad's spin apart from the
// field's, changing with the orbit the switch moves, and runge_kutta's
// faces reading the gradient's fringe midway (response_of).
TEST_F(GradientFringeSpin, MadTurnsTheSpinWithTheSwitchAsTheFieldDoes) {
  struct row {
    const char* with;
    const char* without;
  };
  for (const row& r : {row{"BH", "B0"}, row{"RBH", "RB0"}, row{"EH", "E0"}, row{"REH", "RE0"}}) {
    const std::array<double, 2> k = gradient_of(ele(r.with));
    for (double a : {3e-4, 3e-3}) {
      const std::array<double, 6> vec = start_at(a);
      for (const std::array<double, 3>& spin : unit_spins) {
        SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(a) + ", spin " + std::to_string(spin[0]) + " " +
                     std::to_string(spin[1]));
        const coord_struct f1 = track(ele(r.with), runge_kutta, vec, spin);
        const coord_struct f0 = track(ele(r.without), runge_kutta, vec, spin);
        const coord_struct m1 = track(ele(r.with), mad, vec, spin);
        const coord_struct m0 = track(ele(r.without), mad, vec, spin);
        ASSERT_EQ(m1.state, alive);
        const auto [moved, turned, midway] = response_of(f1, f0, k, {vec, f0.vec});
        double missed = 0, step = 0;
        for (int i = 0; i < 4; ++i)
          missed = std::max(missed, std::abs((m1.vec[i] - m0.vec[i]) - (f1.vec[i] - f0.vec[i])));
        for (int i = 0; i < 3; ++i) step = std::max(step, std::abs(m0.spin[i] - f0.spin[i]));
        const double tol = 2 * missed * turned / moved + 2 * step * moved / a + midway + 1e-12;
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(m1.spin[i] - m0.spin[i], f1.spin[i] - f0.spin[i], tol) << "spin " << i;
        // The switch turns the spin above runge_kutta's allowance. It is the
        // fringe's third order, which mad has not: mad's spin misses it.
        if (a == 3e-3) { EXPECT_GT(turned, midway); }
      }
    }
  }
}

// A ring's layout takes the switch as tracking does, built and refreshed:
// the 16-bend ring with full faces of edge angle 0.1, one turn at 2 cm
// (where the gradient's fringe moves the orbit by some 1e-8 m) against the
// ring tracked by the library's method, each value of the switch.
TEST_F(VokBridgeRing, ALayoutTakesTheGradientsFringeAsTrackingDoes) {
  vok::s_status::default_k = vok::s_status::default_k + vok::s_status::nocavity0;
  kesp_com.spin_tracking_on = true;
  // in either fringe geometry of the library; the other geometry's reversed
  // ring is left out: its faces focus by 3/4 of g tan e y and it loses the
  // particle from 2 cm
  for (const char* geometry : {"x_invariant", "multipole_symmet"})
    for (const char* ho : {"none", "hard_edge_only"})
      for (const bool reversed : {false, true}) {
        if (reversed && std::string(geometry) != "x_invariant") continue;
        SCOPED_TRACE(std::string(geometry) + ", " + ho + (reversed ? ", reversed" : ""));
        const std::string text = vok_bridge_ring::faced_ring_text(
            "full", reversed,
            std::string(", e1 = 0.1, e2 = 0.1, higher_order_fringe_type = ") + ho + ", vok_fringe_geometry = " +
                geometry + ", tracking_method = symp_lie_vok, spin_tracking_method = symp_lie_vok");
        lat_struct faced;
        ASSERT_TRUE(parse(std::string("gradient_fringe_ring_") + geometry + "_" + ho + (reversed ? "_r" : "") + ".lat",
                          text, faced))
            << captured();
        lat_to_vok_layout(faced);
        vok_bridge_ring::expect_layout_turn_is_tracked(faced, 2e-2);
        // refreshed after a change
        vok_bridge_ring::change_bend_gaps(faced, 0.03);
        vok_bridge_ring::expect_layout_turn_is_tracked(faced, 2e-2);
        kill_vok_layouts(faced);
        deallocate_lat_pointers(faced);
      }
}

}  // namespace

namespace {

// One face alone, at the exit (met last forward, first reversed) or at the
// entrance, with the gradient's normal and skew parts, for the fringe types
// whose faces focus by fint; each with its faceless twin.
constexpr const char* one_face_lattice = R"(
XF: sbend, l = 1.46, angle = 0.205, e2 = -0.05, fintx = 0.3, hgapx = 0.03, fringe_type = full,
  k1 = 0.1, b1 = 0.8, a1 = 0.6, fringe_at = exit_end
XB: XF, fringe_type = basic_bend
XL: XF, fringe_type = linear_edge
XS: XF, fringe_type = soft_edge_only
XN: XF, fringe_type = none
IF: sbend, l = 1.46, angle = 0.205, e1 = 0.1, fint = 0.5, hgap = 0.02, fringe_type = full,
  k1 = 0.1, b1 = 0.8, a1 = 0.6, fringe_at = entrance_end
IB: IF, fringe_type = basic_bend
IN: IF, fringe_type = none
MF: XF, g_err = -0.2808219178082192
MB: XB, g_err = -0.2808219178082192
MN: XN, g_err = -0.2808219178082192
L: line = (XF, XB, XL, XS, XN, MF, MB, MN, --IF, --IB, --IN)
use, L
)";

class OneFaceSpin : public single_elements::fixture<OneFaceSpin> {
 public:
  static constexpr const char* lattice_text = one_face_lattice;
  static constexpr const char* folder = "bend_one_face_spin";
  void SetUp() override {
    single_elements::fixture<OneFaceSpin>::SetUp();
    saved_spin_ = kesp_com.spin_tracking_on;
    kesp_com.spin_tracking_on = true;
  }
  void TearDown() override { kesp_com.spin_tracking_on = saved_spin_; }
  bool saved_spin_ = false;
};

}  // namespace

// The standard's spin fits the body's orbit between the faces, so the
// orbit at the exit face is the tracked exit taken back through that face.
// The face's fint focusing is even in the charge: the antiparticle's kick,
// which undid the rest, applied it twice, py off by 2 g psi y, and the
// gradient turned the spin along that slope, linearly in the offset. With
// the face at the exit alone both twins have one body, so the face's share
// of the spin (with the face less without) is runge_kutta's but for the
// face's turn times the body's fit error and the face's turn read on the
// other method's orbit (the turn over the offset, times the orbits' gap).
// The first is the two rotations' commutator: the face's whole turn, not
// its share along this spin (a spin along the axis of the face's B_s turn
// still meets it), 1.4e-10 from 3 mm on the soft edge's spin along s.
TEST_F(OneFaceSpin, TheBodyOrbitIsTheOneBeforeTheExitFace) {
  struct row {
    const char* with;
    const char* without;
    int orientation;
    int particle;
  };
  // each fringe type that focuses by fint; the mu- in a bend whose field
  // is flipped, so that it follows the design orbit
  const int mu = sim_utils::antimuon, anti = sim_utils::muon;
  for (const row& r : {row{"XF", "XN", 1, mu}, row{"XB", "XN", 1, mu}, row{"XL", "XN", 1, mu},
                       row{"XS", "XN", 1, mu}, row{"MF", "MN", 1, anti}, row{"MB", "MN", 1, anti},
                       row{"IF", "IN", -1, mu}, row{"IB", "IN", -1, mu}}) {
    ele_struct& with = ele_of(r.with, r.orientation);
    ele_struct& without = ele_of(r.without, r.orientation);
    for (double a : {3e-4, 3e-3}) {
      const std::array<double, 6> vec = start_at(a);
      // the face's turn, the largest move of a spin across it
      double turn = 0;
      for (const std::array<double, 3>& spin : unit_spins) {
        const coord_struct t1 = track(with, runge_kutta, vec, spin, r.particle);
        const coord_struct t0 = track(without, runge_kutta, vec, spin, r.particle);
        for (int i = 0; i < 3; ++i) turn = std::max(turn, std::abs(t1.spin[i] - t0.spin[i]));
      }
      for (const std::array<double, 3>& spin : unit_spins) {
        SCOPED_TRACE(std::string(r.with) + (r.particle == anti ? " mu-" : " mu+") + " at " + std::to_string(a) +
                     ", spin " + std::to_string(spin[0]) + " " + std::to_string(spin[1]));
        const coord_struct s1 = track(with, kesp_standard, vec, spin, r.particle);
        const coord_struct s0 = track(without, kesp_standard, vec, spin, r.particle);
        const coord_struct f1 = track(with, runge_kutta, vec, spin, r.particle);
        const coord_struct f0 = track(without, runge_kutta, vec, spin, r.particle);
        ASSERT_EQ(s1.state, alive);
        ASSERT_EQ(f1.state, alive);
        ASSERT_LT(std::abs(f1.vec[0]), 10 * a);
        double fit = 0, face = 0, gap = 0;
        for (int i = 0; i < 3; ++i) {
          fit = std::max(fit, std::abs(s0.spin[i] - f0.spin[i]));
          face = std::max(face, std::abs(f1.spin[i] - f0.spin[i]));
        }
        for (int i = 0; i < 4; ++i) gap = std::max(gap, std::abs(s0.vec[i] - f0.vec[i]));
        // and runge_kutta's tolerance on the two runs
        const double tol = 2 * (turn * fit + face * gap / a) + 2e-12;
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(s1.spin[i] - s0.spin[i], f1.spin[i] - f0.spin[i], tol) << "spin " << i;
        // the face turns the spin well above the tolerance
        EXPECT_GT(face, 1000 * tol);
      }
    }
  }
}

// The Taylor library's own faces turn the spin by the gradient's face field
// (its potential along the normal and its wedge) as the orbit's face kick
// takes it: without them its faces' share of the spin was off the field's
// by 1.3e-7 at 3 mm, growing as A^2. The faces' share is each method's
// spin less its twin's without faces; against refined runge_kutta's. The
// library's faces follow the standard's face model, whose own departure from
// the field (first order in the amplitude, with or without fint) bounds
// theirs, with the gradient terms' next order, (1 + a gamma) |K| tan e A^2
// (g A + |x'|) at each face. Forward and reversed, sbend and rbend (whose
// wedge runs to the chord's plane: 1e-6 at 3 mm before). A mu- likewise, in
// the twins whose field is flipped (k1 too), so that it follows the design
// orbit: by symp_lie_vok, as taylor's map is made for the mu+ (a mu- goes by
// the standard there).
TEST_F(GradientFringeSpin, TheLibraryFacesTurnTheSpinByTheGradient) {
  struct row {
    const char* with;
    const char* without;
    int particle = sim_utils::antimuon;
  };
  const double g = 0.205 / 1.46, t = std::tan(0.1);
  const int anti = sim_utils::muon;
  for (const row& r : {row{"E0", "EN"}, row{"RE0", "REN"}, row{"F0", "FN"}, row{"RF0", "RFN"}, row{"B0", "N0"},
                       row{"RB0", "RN0"}, row{"G0", "GN"}, row{"RG0", "RGN"}, row{"ME0", "MEN", anti},
                       row{"RME0", "RMEN", anti}, row{"MG0", "MGN", anti}, row{"RMG0", "RMGN", anti}}) {
    ele_struct& e = ele(r.with);
    ele_struct& bare = ele(r.without);
    const std::array<double, 2> k = gradient_of(e);
    const double one_a_gamma = 1 + std::abs(a_gamma_at(e));
    for (double a : {3e-4, 1e-3, 3e-3}) {
      const std::array<double, 6> vec = start_at(a);
      const coord_struct f = track_refined(e, vec, {0, 0, 1}, r.particle);
      const coord_struct fn = track_refined(bare, vec, {0, 0, 1}, r.particle);
      const coord_struct s = track_by(e, kesp_standard, vec, {0, 0, 1}, r.particle);
      const coord_struct sn = track_by(bare, kesp_standard, vec, {0, 0, 1}, r.particle);
      ASSERT_LT(std::abs(f.vec[0]), 10 * a);
      double model = 0;
      for (int i = 0; i < 3; ++i)
        model = std::max(model, std::abs((s.spin[i] - sn.spin[i]) - (f.spin[i] - fn.spin[i])));
      // both faces, the largest offset and slope
      const double amplitude = 1.7 * a;
      const double next =
          2 * one_a_gamma * std::hypot(k[0], k[1]) * t * amplitude * amplitude * (g * amplitude + 0.1 * a);
      for (int method : {taylor, symp_lie_vok}) {
        if (method == taylor && r.particle == anti) continue;
        SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(a) + " by method " + std::to_string(method));
        const coord_struct m = track_by(e, method, vec, {0, 0, 1}, r.particle);
        const coord_struct mn = track_by(bare, method, vec, {0, 0, 1}, r.particle);
        ASSERT_EQ(m.state, alive);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(m.spin[i] - mn.spin[i], f.spin[i] - fn.spin[i], 2 * model + next + 1e-12) << "spin " << i;
      }
    }
  }
}
