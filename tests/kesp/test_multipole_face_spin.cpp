// The hard fringe of a multipole of order n (field B_y + i B_x = (b + i a)
// w^n) kicks the orbit by b x^(n+1) x' / 4 in the midplane at the path's
// slope, its field across the path from the potential made whole by Maxwell;
// the spin must turn with that kick, (1 + a gamma) times the velocity. A
// sad_mult's faces (standard and library) and the library's straight magnets
// above the gradient turned none: 9.4e-9 rad through 0.5 m of b2 10 from 1
// cm at x' 5e-3.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "vok/base/precision_constants.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/midplane_spin.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// _N: the same without a fringe; _C: the opposite charge's twin.
constexpr const char* lattice = R"(
SM: sad_mult, l = 0.5, b2 = 10, fringe_type = hard_edge_only
SM_N: SM, fringe_type = none
SM_C: SM, b2 = -10
SM_C_N: SM_C, fringe_type = none
SO: sad_mult, l = 0.5, b3 = 50, fringe_type = full
SO_N: SO, fringe_type = none
SO_C: SO, b3 = -50
SO_C_N: SO_C, fringe_type = none
QS: quadrupole, l = 0.5, k1 = 0.5, b2 = 10, scale_multipoles = F, fringe_type = hard_edge_only
QS_N: QS, fringe_type = none
QS_C: QS, k1 = -0.5, b2 = -10
QS_C_N: QS_C, fringe_type = none
SE: sad_mult, l = 0.1, b2 = 2, a2 = 0.6, fringe_type = hard_edge_only, fringe_at = entrance_end
SE_N: SE, fringe_type = none
SL: SE, fringe_at = exit_end
L: line = (SE, SE_N, SL, SM, SM_N, SM_C, SM_C_N, SO, SO_N, SO_C, SO_C_N, QS, QS_N, QS_C, QS_C_N,
  --SM, --SM_N, --SM_C, --SM_C_N, --SO, --SO_N, --SO_C, --SO_C_N, --QS, --QS_N, --QS_C, --QS_C_N)
use, L
)";

class MultipoleFaceSpin : public single_elements::spinning_twins<MultipoleFaceSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "multipole_face_spin";
};

using midplane_spin::a_gamma_of;
using midplane_spin::spin_angle;
using midplane_spin::velocity_angle;

struct face_case {
  const char* name;
  int n;     // the order
  double b;  // the field's b_n over the body, k_n / n!
  double k1;  // a gradient beside it
};

// With its faces against itself without them, in the midplane: the faces
// turn the spin (1 + a gamma) times the orbit. The body has a spin error of
// its own; the fringe moves the orbit the body takes by at most b x^(n+1)
// of itself, and so that error, and the face's own next order the kick b
// x^(n+1) x' / 4 by as much; a gradient's fringe beside it, its next
// order (1 + a gamma) k1^2 x^4 / 6 (the quadrupole's).
TEST_F(MultipoleFaceSpin, AHigherOrdersHardFaceTurnsTheSpinWithItsKick) {
  const face_case cases[] = {{"SM", 2, 20, 0}, {"SO", 3, 100, 0}, {"QS", 2, 20, 0.5}};
  const int saved = vok::precision_constants::highest_fringe, saved_com = kesp_com.vok_max_fringe_order;
  for (const face_case& fc : cases) {
    for (const bool other_charge : {false, true}) {
      const std::string name = std::string(fc.name) + (other_charge ? "_C" : "");
      const int particle = other_charge ? sim_utils::antiparticle[species()] : species();
      for (const int orientation : {1, -1}) {
        ele_struct& e = ele_of(name, orientation);
        ele_struct& none = ele_of(name + "_N", orientation);
        const double a_gamma = a_gamma_of(e, particle, 0);
        for (const int method : {kesp_standard, runge_kutta, symp_lie_vok, taylor}) {
          if (!valid_tracking_method(e, particle, method)) continue;
          // a map is made for the lattice's particle
          if (method == taylor && particle != species()) continue;
          for (const double x : {1e-2, -6e-3}) {
            const double px = 5e-3;
            SCOPED_TRACE(name + (orientation > 0 ? "" : " reversed") + " by " +
                         std::string(tracking_method_name[method]) + " x " + std::to_string(x));
            // the library takes the multipoles' fringe up to its global order
            vok::precision_constants::highest_fringe = kesp_com.vok_max_fringe_order = fc.n + 1;
            const coord_struct with = track_by(e, method, {x, px, 0, 0, 0, 0}, {0, 0, 1}, particle);
            const coord_struct without = track_by(none, method, {x, px, 0, 0, 0, 0}, {0, 0, 1}, particle);
            vok::precision_constants::highest_fringe = saved;
            kesp_com.vok_max_fringe_order = saved_com;
            ASSERT_EQ(with.state, alive);
            ASSERT_EQ(without.state, alive);
            const double body = spin_angle(without.spin) - (1 + a_gamma) * (velocity_angle(without) - std::asin(px));
            // the largest amplitude and slope in the body, and the kick at both faces
            const double r = std::abs(x) + 0.5 * px, slope = px + fc.b * 0.5 * std::pow(r, fc.n);
            const double rho = fc.b * std::pow(r, fc.n + 1);
            const double kick = 2 * fc.b * std::pow(r, fc.n + 1) * slope / 4;
            EXPECT_NEAR(spin_angle(with.spin) - spin_angle(without.spin),
                        (1 + a_gamma) * (velocity_angle(with) - velocity_angle(without)),
                        1e-12 + (std::abs(body) + (1 + a_gamma) * kick) * rho +
                            (1 + a_gamma) * fc.k1 * fc.k1 * std::pow(r, 4) / 6);
          }
        }
      }
    }
  }
}

// Off the midplane: GSL rk8pd of Lorentz and BMT through a sextupole order
// (B_y + i B_x = (b + i a) w^2 over the body) that begins or ends as F = (1 +
// tanh(n / d)) / 2 beside a drift, the field made whole to third order by
// div B = curl B = 0 from the potential F h - F'' r^2 h / 16, h = b (x^2 y -
// y^3 / 3) + a (x^3 / 3 - x y^2). Against it the standard's sad_mult with
// that one hard face less its twin without a fringe, the same rk8pd through
// the field cut off at the edge taken off likewise: both charges, at each
// face. The limit as d goes to 0 from d and 2 d, within its own change from
// 2 d and 4 d. At larger amplitudes the fringe's orders beyond these (the
// truncated field's and the map's) grow as r^9: 2e-11 in px from 7 mm.
TEST_F(MultipoleFaceSpin, ASextupoleOrdersHardFaceIsTheLimitOfAShortFringeOffTheMidplane) {
  const std::array<double, 6> v0{3e-3, 5e-4, 2e-3, -7.5e-4, 0, 1e-3};
  const std::array<double, 3> s0{0.48, 0.6, 0.64};
  const double d = 1e-3, h = 30 * d;
  for (const char* name : {"SE", "SL"}) {
    ele_struct& e = ele_of(name, 1);
    ele_struct& none = ele_of("SE_N", 1);
    const bool entrance = std::string(name) == "SE";
    const double len = e.value[l], b = 2 / len, a = 0.6 / len;
    for (const int particle : {species(), sim_utils::antiparticle[species()]}) {
      SCOPED_TRACE(std::string(name) + (particle == species() ? " mu+" : " mu-"));
      const double q = sim_utils::charge_of(particle) / static_cast<double>(sim_utils::charge_of(species()));
      const double p = 1 + v0[5], ps = std::sqrt(p * p - v0[1] * v0[1] - v0[3] * v0[3]);
      // x, px, y, py and the spin at the body's end, from v0 where the drift
      // (at the entrance) or the body (at the exit) begins; ds 0: the field
      // cut off at the edge
      const auto through = [&](double ds) {
        const double edge = entrance ? h : len, side = entrance ? 1 : -1;
        bmt_in_field::model m = bmt_in_field::of_particle(q / p, sim_utils::anomalous_moment_of(particle),
                                                          sim_utils::mass_of(particle), p * e.value[p0c]);
        m.field = [&](double x, double y, double s) -> std::array<double, 3> {
          const std::array<double, 4> cut_off{side * (s - edge) > 0 ? 1.0 : 0.0, 0, 0, 0};
          const auto [F, F1, F2, F3] = ds > 0 ? bmt_in_field::tanh_edge(s, edge, side, ds) : cut_off;
          const double r2 = x * x + y * y;
          const double hh = b * (x * x * y - y * y * y / 3) + a * (x * x * x / 3 - x * y * y);
          const double hx = 2 * b * x * y + a * (x * x - y * y), hy = b * (x * x - y * y) - 2 * a * x * y;
          const double gx = (2 * x * hh + r2 * hx) / 16, gy = (2 * y * hh + r2 * hy) / 16, g = r2 * hh / 16;
          return {F * hx - F2 * gx, F * hy - F2 * gy, F1 * hh - F3 * g};
        };
        std::array<double, 8> st{v0[0], v0[2], v0[1] / p, v0[3] / p, ps / p, s0[0], s0[1], s0[2]};
        if (ds > 0) {
          EXPECT_EQ(bmt_in_field::integrate(m, st, h + len, ds / 4), GSL_SUCCESS);
        } else {
          // up to the edge and on from it, the field's step not straddled
          const double first = entrance ? h : len;
          EXPECT_EQ(bmt_in_field::integrate(m, st, first * (1 - 1e-15), 1e-3), GSL_SUCCESS);
          const bmt_in_field::field_fn whole = m.field;
          m.field = [&](double x, double y, double s) { return whole(x, y, s + first); };
          EXPECT_EQ(bmt_in_field::integrate(m, st, h + len - first, 1e-3), GSL_SUCCESS);
        }
        const double back = entrance ? 0 : h;
        return std::array<double, 7>{st[0] - back * st[2] / st[4], st[2] * p, st[1] - back * st[3] / st[4],
                                     st[3] * p, st[5], st[6], st[7]};
      };
      const std::array<double, 7> cut = through(0);
      const std::array<double, 7> r4 = through(4 * d), r2 = through(2 * d), r1 = through(d);
      std::array<double, 6> start = v0;
      if (entrance) start[0] += h * v0[1] / ps, start[2] += h * v0[3] / ps;
      const coord_struct o = track_by(e, kesp_standard, start, s0, particle);
      const coord_struct o_n = track_by(none, kesp_standard, start, s0, particle);
      ASSERT_EQ(o.state, alive);
      const std::array<double, 7> got{o.vec[0] - o_n.vec[0], o.vec[1] - o_n.vec[1], o.vec[2] - o_n.vec[2],
                                      o.vec[3] - o_n.vec[3], o.spin[0] - o_n.spin[0], o.spin[1] - o_n.spin[1],
                                      o.spin[2] - o_n.spin[2]};
      // The face turns the spin in B_s about s; BMT turns it about the
      // velocity too, by a (gamma - 1) B_s x': the face's B_s integral times
      // the slopes, left out.
      const double x = v0[0], y = v0[2];
      const double psi = std::abs(b * (x * x * y - y * y * y / 3) + a * (x * x * x / 3 - x * y * y)) / p;
      const double pc = p * e.value[p0c], mass = sim_utils::mass_of(particle);
      const double along = sim_utils::anomalous_moment_of(particle) * (std::sqrt(pc * pc + mass * mass) / mass - 1) *
                           psi * (std::abs(v0[1]) + std::abs(v0[3])) / p;
      for (std::size_t i = 0; i < 7; ++i) {
        const double want = (4 * r1[i] - r2[i]) / 3 - cut[i], coarser = (4 * r2[i] - r4[i]) / 3 - cut[i];
        EXPECT_NEAR(got[i], want, std::abs(want - coarser) + 1e-12 + (i >= 4 ? along : 0)) << "coordinate " << i;
      }
    }
  }
}

}  // namespace
