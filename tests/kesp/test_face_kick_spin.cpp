// In the midplane the field is vertical, so at a face the spin turns about y
// by exactly (1 + a gamma) times the velocity's turn, whatever the face's
// model, as long as the spin turns with the kicks its orbit takes. Three of
// them it did not: the exact face's gradient wedge paired with the hard
// multipole fringe (the quadrupole wedge kick, 1.25 k1 e x^2, with the
// fringe at the face's slope, -k1 sin e x^2 / 4), 3.8e-8 rad from 1 cm; the
// hard fringe's kick at the path's own slope, k1 x^2 x' / 4, at any face of
// a bend or a quadrupole; and the second-order face's gradient kick over 1 +
// pz, k1 tan e x^2 pz, 2.8e-10 rad from 3 mm at pz 1e-3.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/midplane_spin.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each fringe type with a hard face, with each higher-order type; _C: the
// opposite charge's twin, every field reversed.
constexpr const char* lattice = R"(
B: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.07, k1 = 0.3
F0: B, fringe_type = full
FH: B, fringe_type = full, higher_order_fringe_type = hard_edge_only
FF: B, fringe_type = full, higher_order_fringe_type = full
B0: B, fringe_type = basic_bend
BF: B, fringe_type = basic_bend, higher_order_fringe_type = full
H0: B, fringe_type = hard_edge_only
HH: B, fringe_type = hard_edge_only, higher_order_fringe_type = hard_edge_only
S0: B, fringe_type = sad_full
SF: B, fringe_type = sad_full, higher_order_fringe_type = full
F0_C: F0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
FH_C: FH, g_err = -2 * 0.205 / 1.46, k1 = -0.3
FF_C: FF, g_err = -2 * 0.205 / 1.46, k1 = -0.3
B0_C: B0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
BF_C: BF, g_err = -2 * 0.205 / 1.46, k1 = -0.3
H0_C: H0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
HH_C: HH, g_err = -2 * 0.205 / 1.46, k1 = -0.3
S0_C: S0, g_err = -2 * 0.205 / 1.46, k1 = -0.3
SF_C: SF, g_err = -2 * 0.205 / 1.46, k1 = -0.3
Q: quadrupole, l = 0.5, k1 = 2, fringe_type = hard_edge_only
Q_C: Q, k1 = -2
QN: Q, fringe_type = none
QN_C: Q_C, fringe_type = none
QE: quadrupole, l = 0.1, k1 = 2, a1 = 0.06, scale_multipoles = F, fringe_type = hard_edge_only,
  fringe_at = entrance_end
QX: QE, fringe_at = exit_end
BENDS: line = (F0, FH, FF, B0, BF, H0, HH, S0, SF, F0_C, FH_C, FF_C, B0_C, BF_C, H0_C, HH_C, S0_C, SF_C)
L: line = (BENDS, --BENDS, Q, Q_C, --Q, --Q_C, QN, QN_C, --QN, --QN_C, QE, QX)
use, L
)";

// (no twins of half steps: spin tracking on in every test)
class FaceKickSpin : public single_elements::spinning_twins<FaceKickSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "face_kick_spin";

 protected:
  // Each bend of the table with its particle, both charges, forward and reversed.
  template <class F>
  static void each_bend(F f);
};

constexpr const char* kinds[] = {"F0", "FH", "FF", "B0", "BF", "H0", "HH", "S0", "SF"};

template <class F>
void FaceKickSpin::each_bend(F f) {
  for (const char* kind : kinds) {
    for (const bool other_charge : {false, true}) {
      const std::string name = std::string(kind) + (other_charge ? "_C" : "");
      const int particle = other_charge ? sim_utils::antiparticle[species()] : species();
      for (const int orientation : {1, -1})
        f(name + (orientation > 0 ? "" : " reversed"), ele_of(name, orientation), particle, other_charge);
    }
  }
}

using midplane_spin::a_gamma_of;
using midplane_spin::spin_angle;
using midplane_spin::velocity_angle;

// The face's next order: the field rising as (g + k1 x) over the wedge's
// x tan e with the path's curvature g, (1 + a gamma) |tan e| g (g + |k1|)
// |x|^3, and the slope's terms beyond its stretch of the exact face's
// crossing, tan^2 e |k1| x^2 |x'|.
double face_bound(const ele_struct& e, double a_gamma, double x, double slope) {
  const double g = std::abs(e.value[kesp::g]), k = std::abs(e.value[k1]);
  const double t = std::max(std::abs(std::tan(e.value[e1])), std::abs(std::tan(e.value[e2])));
  return 1e-13 + (1 + a_gamma) * (t * g * (g + k) * std::pow(std::abs(x), 3) + t * t * k * x * x * std::abs(slope));
}

// A reversed element's spin is handed to its faces turned into its body.
void into_body(const ele_struct& e, std::array<double, 3>& s) {
  if (e.orientation == -1) s[0] = -s[0], s[1] = -s[1];
}

TEST_F(FaceKickSpin, EachBendFaceTurnsTheSpinOnePlusAGammaTimesTheOrbit) {
  each_bend([](const std::string& name, ele_struct& e, int particle, bool) {
    for (const int at : {entering_edge, leaving_edge}) {
      for (const double x : {1e-2, -1e-2, 3e-3, 1e-3}) {
        for (const double px : {0.0, 3e-3}) {
          for (const double pz : {0.0, 1e-3, -1e-3}) {
            SCOPED_TRACE(name + (at == entering_edge ? " entering" : " leaving") + " x " + std::to_string(x) +
                         " px " + std::to_string(px) + " pz " + std::to_string(pz));
            coord_struct o;
            init_coord(o, std::array<double, 6>{x, px, 0, 0, 0, pz}, &e,
                       at == entering_edge ? upstream_end : downstream_end, particle);
            o.spin = {0, 0, 1};
            into_body(e, o.spin);
            const double before = velocity_angle(o);
            bend_edge_kick(e, param(), at, o, nullptr, false, true);
            into_body(e, o.spin);
            ASSERT_EQ(o.state, alive);
            const double turn = velocity_angle(o) - before;
            const double a_gamma = a_gamma_of(e, particle, pz);
            EXPECT_NEAR(spin_angle(o.spin), (1 + a_gamma) * turn, face_bound(e, a_gamma, x, px / (1 + pz)));
          }
        }
      }
    }
  });
}

// The whole bend by the methods whose body keeps the closed form: the frame
// turns by the bend angle, which the spin sees as a gamma times it. Each face
// is crossed at the slope the body gives it.
TEST_F(FaceKickSpin, TheWholeBendTurnsTheSpinOnePlusAGammaTimesTheOrbit) {
  each_bend([](const std::string& name, ele_struct& e, int particle, bool other_charge) {
    const double theta = e.orientation * e.value[angle];
    for (const int method : {runge_kutta, time_runge_kutta, symp_lie_vok, taylor}) {
      // a map is made for the lattice's particle
      if (method == taylor && other_charge) continue;
      for (const double x : {1e-2, 3e-3}) {
        for (const double pz : {0.0, 1e-3}) {
          SCOPED_TRACE(name + " by " + std::string(tracking_method_name[method]) + " x " + std::to_string(x) +
                       " pz " + std::to_string(pz));
          const coord_struct o = track_by(e, method, {x, 0, 0, 0, 0, pz}, {0, 0, 1}, particle);
          ASSERT_EQ(o.state, alive);
          const double a_gamma = a_gamma_of(e, particle, pz);
          const double want = (1 + a_gamma) * (velocity_angle(o) - theta) + theta;
          const double x_max = std::max(std::abs(x), std::abs(o.vec[0]));
          EXPECT_NEAR(spin_angle(o.spin), want, 2 * face_bound(e, a_gamma, x_max, o.vec[1] / (1 + pz)) + 1e-11);
        }
      }
    }
  });
}

// A quadrupole's hard fringe kicks the orbit by k1 x^2 x' / 4 in the
// midplane at the slope the body gives it: its spin with it, by runge_kutta
// (whose body is exact in the midplane), both charges, forward and reversed.
TEST_F(FaceKickSpin, AQuadrupolesHardFringeTurnsTheSpinWithItsKick) {
  for (const char* name : {"Q", "Q_C"}) {
    const int particle = std::string(name) == "Q" ? species() : sim_utils::antiparticle[species()];
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      for (const double x : {1e-2, 3e-3}) {
        for (const double px : {0.0, 3e-3}) {
          SCOPED_TRACE(std::string(name) + (orientation > 0 ? "" : " reversed") + " x " + std::to_string(x) +
                       " px " + std::to_string(px));
          const coord_struct o = track_by(e, runge_kutta, {x, px, 0, 0, 0, 0}, {0, 0, 1}, particle);
          ASSERT_EQ(o.state, alive);
          const double turn = velocity_angle(o) - std::asin(px);
          // the fringe's next order: its x shift k1 x^3 / 12 against the
          // body's k1 x, twice
          const double k = std::abs(e.value[k1]);
          const double bound = 1e-11 + (1 + a_gamma_of(e, particle, 0)) * k * k * std::pow(x, 4) / 6;
          EXPECT_NEAR(spin_angle(o.spin), (1 + a_gamma_of(e, particle, 0)) * turn, bound);
        }
      }
    }
  }
}

// The library's quadrupole (symp_lie_vok, taylor) with its hard faces against
// itself without them: in the midplane the faces turn the spin (1 + a gamma)
// times the orbit. The library's body has a spin error of its own, linear in
// the amplitude (the element's miss of the closed form without faces); the
// fringe moves the orbit the body takes by k1 x^2 / 12 of itself at a face,
// so that error moves by at most a quarter of k1 x^2 of itself.
TEST_F(FaceKickSpin, TheLibrarysQuadrupoleFacesTurnTheSpinWithTheirKick) {
  for (const char* name : {"Q", "Q_C"}) {
    const int particle = std::string(name) == "Q" ? species() : sim_utils::antiparticle[species()];
    for (const int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      ele_struct& n = ele_of(std::string(name) == "Q" ? "QN" : "QN_C", orientation);
      const double a_gamma = a_gamma_of(e, particle, 0), k = std::abs(e.value[k1]);
      for (const int method : {symp_lie_vok, taylor}) {
        // a map is made for the lattice's particle
        if (method == taylor && particle != species()) continue;
        for (const double x : {1e-2, 3e-3}) {
          SCOPED_TRACE(std::string(name) + (orientation > 0 ? "" : " reversed") + " by " +
                       std::string(tracking_method_name[method]) + " x " + std::to_string(x));
          const coord_struct with = track_by(e, method, {x, 0, 0, 0, 0, 0}, {0, 0, 1}, particle);
          const coord_struct without = track_by(n, method, {x, 0, 0, 0, 0, 0}, {0, 0, 1}, particle);
          ASSERT_EQ(with.state, alive);
          const double body = spin_angle(without.spin) - (1 + a_gamma) * velocity_angle(without);
          // with the body's own error, the hard fringe's next order as for
          // runge_kutta's faces above: where the body's steps leave no error
          // of their own, that order is what remains
          EXPECT_NEAR(spin_angle(with.spin) - spin_angle(without.spin),
                      (1 + a_gamma) * (velocity_angle(with) - velocity_angle(without)),
                      std::abs(body) * k * x * x / 4 + (1 + a_gamma) * k * k * std::pow(x, 4) / 6 + 1e-12);
        }
      }
    }
  }
}

// Off the midplane: GSL rk8pd of Lorentz and BMT through a gradient (normal
// k and skew a) that begins or ends as F = (1 + tanh(n / d)) / 2 beside a
// drift, n the depth into the field, the field made whole to third order by
// div B = curl B = 0 from the potential k (F x y - F'' x y (x^2 + y^2) / 12)
// + a (F (x^2 - y^2) / 2 - F'' (x^4 - y^4) / 24). Against it runge_kutta
// through the hard-edged quadrupole with that one face, the drift taken
// apart: both charges, at each face. The fringe's extent moves both as d^2:
// the limit is taken from d and 2 d, within its own change from 2 d and 4 d
// (below d the truncated field's third derivative, with the path's bend
// inside the fringe, grows as 1 / d^2).
TEST_F(FaceKickSpin, AQuadrupolesHardFaceIsTheLimitOfAShortFringeOffTheMidplane) {
  const std::array<double, 6> v0{2e-3, 2e-3, 1e-3, -3e-3, 0, 1e-3};
  const std::array<double, 3> s0{0.48, 0.6, 0.64};
  const double d = 1e-3, h = 30 * d;
  for (const char* name : {"QE", "QX"}) {
    ele_struct& e = ele_of(name, 1);
    const bool entrance = std::string(name) == "QE";
    const double len = e.value[l], k = e.value[k1], a = 0.06 / len;
    for (const int particle : {species(), sim_utils::antiparticle[species()]}) {
      SCOPED_TRACE(std::string(name) + (particle == species() ? " mu+" : " mu-"));
      const double q = sim_utils::charge_of(particle) / static_cast<double>(sim_utils::charge_of(species()));
      const double p = 1 + v0[5], ps = std::sqrt(p * p - v0[1] * v0[1] - v0[3] * v0[3]);
      // x, px, y, py and the spin, from v0 where the drift (at the entrance)
      // or the body (at the exit) begins, to the body's end (the drift after
      // the exit taken back)
      const auto through_soft = [&](double ds) {
        const double edge = entrance ? h : len, side = entrance ? 1 : -1;
        bmt_in_field::model m = bmt_in_field::of_particle(q / p, sim_utils::anomalous_moment_of(particle),
                                                          sim_utils::mass_of(particle), p * e.value[p0c]);
        m.field = [&](double x, double y, double s) -> std::array<double, 3> {
          const auto [F, F1, F2, F3] = bmt_in_field::tanh_edge(s, edge, side, ds);
          const double r2 = x * x + y * y;
          return {k * (F * y - F2 * (3 * x * x * y + y * y * y) / 12) + a * (F * x - F2 * x * x * x / 6),
                  k * (F * x - F2 * (x * x * x + 3 * x * y * y) / 12) + a * (-F * y + F2 * y * y * y / 6),
                  k * (F1 * x * y - F3 * x * y * r2 / 12) +
                      a * (F1 * (x * x - y * y) / 2 - F3 * (x * x * x * x - y * y * y * y) / 24)};
        };
        std::array<double, 8> st{v0[0], v0[2], v0[1] / p, v0[3] / p, ps / p, s0[0], s0[1], s0[2]};
        EXPECT_EQ(bmt_in_field::integrate(m, st, h + len, ds / 4), GSL_SUCCESS);
        const double back = entrance ? 0 : h;
        return std::array<double, 7>{st[0] - back * st[2] / st[4], st[2] * p, st[1] - back * st[3] / st[4],
                                     st[3] * p, st[5], st[6], st[7]};
      };
      const std::array<double, 7> r4 = through_soft(4 * d), r2 = through_soft(2 * d), r1 = through_soft(d);
      std::array<double, 6> start = v0;
      if (entrance) start[0] += h * v0[1] / ps, start[2] += h * v0[3] / ps;
      const coord_struct o = track_by(e, runge_kutta, start, s0, particle);
      ASSERT_EQ(o.state, alive);
      const std::array<double, 7> got{o.vec[0], o.vec[1], o.vec[2], o.vec[3], o.spin[0], o.spin[1], o.spin[2]};
      for (std::size_t i = 0; i < 7; ++i) {
        const double want = (4 * r1[i] - r2[i]) / 3, coarser = (4 * r2[i] - r4[i]) / 3;
        EXPECT_NEAR(got[i], want, std::abs(want - coarser) + 1e-12) << "coordinate " << i;
      }
    }
  }
}

}  // namespace
