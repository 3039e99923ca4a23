// A solenoid's end is Maxwell's: where B_s ends, its radial field kicks the
// orbit (the body's canonical momenta hold the kick) and turns the spin
// about (x, y) by (1 + a gamma) ks r / 2, at both faces, whatever FRINGE_AT
// and FRINGE_TYPE say. So a solenoid, a sol_quad or a sad_mult's solenoid
// with its end left out by FRINGE_AT is its twin of both ends, orbit and
// spin, by every method, forward and backward. The Taylor library let
// FRINGE_AT take the faces' spin turn away while its orbit kept the kick:
// 1.7e-4 rad at 1 mm.
//
// A sad_mult's gradient ends at its faces too: its field along s integrates
// across a face to the potential b1 x y + a1 (x^2 - y^2) / 2 about the
// multipoles' axis, whatever the fringe's shape, as a quadrupole's does. The
// library turned the spin in it; the standard's spin did not (9.2e-10 rad
// at 1 mm through 0.5 m of b1 0.05, 9.5e-7 in a ring's one-turn spin at
// pz 1e-3). So does every other order whose fringe the orbit takes there.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "vok/base/precision_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each *B is the twin of both ends of the elements after it.
constexpr const char* lattice = R"(
parameter[taylor_order] = 5
SOB: solenoid, l = 0.5, ks = 0.3
SOE: SOB, fringe_at = entrance_end
SOX: SOB, fringe_at = exit_end
SON: SOB, fringe_at = no_end
SOFB: SOB, fringe_type = full
SOFX: SOFB, fringe_at = exit_end
SEB: solenoid, l = 0.5, ks = 0.3, b1_elec = 1e6
SEX: SEB, fringe_at = exit_end
SOSB: SOB, fringe_type = soft_edge_only
SOSN: SOSB, fringe_at = no_end
SQB: sol_quad, l = 0.5, ks = 0.3, k1 = 0.1
SQE: SQB, fringe_at = entrance_end
SQN: SQB, fringe_at = no_end
SQHB: SQB, fringe_type = hard_edge_only
SQHX: SQHB, fringe_at = exit_end
SMB: sad_mult, l = 0.5, ks = 0.3, b1 = 0.05
SMX: SMB, fringe_at = exit_end
SMN: SMB, fringe_at = no_end
GE: sad_mult, l = 0.3, b1 = 0.15, fringe_type = soft_edge_only, fringe_at = entrance_end
GN: GE, fringe_type = none
GX: GE, fringe_at = exit_end
GOE: GE, x_offset_mult = 1e-3, y_offset_mult = -4e-4
GON: GOE, fringe_type = none
GOX: GOE, fringe_at = exit_end
TH: sad_mult, b1 = 0.15, a1 = 0.05, x_offset_mult = 1e-3, y_offset_mult = -4e-4
THQ: sad_mult, b1 = 0.15, a1 = 0.05, x_offset = 1e-3, y_offset = -4e-4
THT: TH, tilt = 0.3
THQT: THQ, tilt = 0.3
GAE: sad_mult, l = 0.3, b1 = 0.09, a1 = 0.06, fringe_type = hard_edge_only, fringe_at = entrance_end
GAN: GAE, fringe_type = none
GTE: GE, tilt = 0.3
GTN: GTE, fringe_type = none
GOTE: GOE, tilt = 0.3
GOTN: GOTE, fringe_type = none
BO: sad_mult, l = 0.3, b1 = 0.15, fringe_type = none, x_offset_mult = 1e-3, y_offset_mult = -4e-4
BOT: BO, tilt = 0.3
BOS: BO, ks = 0.3
BOST: BOS, tilt = 0.3
QO: quadrupole, l = 0.3, k1 = 0.5, fringe_type = none, x_offset = 1e-3, y_offset = -4e-4
ME: sad_mult, l = 0.3, b0 = 1e-3, a0 = -6e-4, b2 = 3, a3 = 100, fringe_type = hard_edge_only, fringe_at = entrance_end
MN: ME, fringe_type = none
MX: ME, fringe_at = exit_end
MSE: ME, fringe_type = soft_edge_only
MFE: ME, fringe_type = full
MOE: ME, tilt = 0.3, x_offset_mult = 1e-3, y_offset_mult = -4e-4, ks = 0.3
MON: MOE, fringe_type = none
MOX: MOE, fringe_at = exit_end
MPE: ME, ks = 0.3, x_pitch_mult = 1e-3, y_pitch_mult = -5e-4
MPN: MPE, fringe_type = none
FQE: sad_mult, l = 0.3, b1 = 0.15, a1 = 0.05, fq1 = -4e-4, fq2 = 2e-5, fringe_type = soft_edge_only, fringe_at = entrance_end
FQN: FQE, fringe_type = none
FQX: FQE, fringe_at = exit_end
SBE: sad_mult, l = 0.3, b0 = 1e-3, a0 = -6e-4, fb1 = 0.05, fb2 = 0.05, fringe_type = soft_edge_only, fringe_at = entrance_end
SBB: SBE, fb2 = 0, fringe_at = both_ends
LSE: sad_mult, l = 0.3, b2 = 3, fringe_type = soft_edge_only, fringe_at = entrance_end
LHE: LSE, fringe_type = hard_edge_only
LSX: LSE, fringe_at = exit_end
LHX: LHE, fringe_at = exit_end
QOT: QO, tilt = 0.3
L: line = (SEB, SEX, SOSB, SOSN, SOB, SOE, SOX, SON, SOFB, SOFX, SQB, SQE, SQN, SQHB, SQHX, SMB, SMX, SMN, GE, GN, GOE, GON, GAE, GAN, GTE, GTN, GOTE, GOTN, BO, BOT, QO, QOT, BOS, BOST, --BO, --QO, --BOS,
  --SOX, --SOB, --SQE, --SQB, --SMX, --SMB, --GX, --GN, --GOX, --GON, TH, THQ, THT, THQT, --TH, --THQ,
  ME, MN, MSE, MFE, MOE, MON, MX, MOX, --ME, --MX, --MN, --MOE, --MON, MPE, MPN, FQE, FQN, FQX, --FQE, --FQX, --FQN, SBE, SBB, --SBE, --SBB, LSE, LHE, --LSX, --LHX)
use, L
)";

class SolenoidFaceEnds : public single_elements::fixture<SolenoidFaceEnds> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "solenoid_face_ends";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }

  // By method from vec at the entrance met first, forward or backward, the
  // linear method with its matrix made first.
  static coord_struct pass(ele_struct& e, int method, const std::array<double, 6>& vec,
                           const std::array<double, 3>& spin, int particle, int direction) {
    if (method == linear) {
      coord_struct axis;
      init_coord(axis, std::array<double, 6>{}, &e, upstream_end, particle);
      make_mat6(e, param(), &axis);
    }
    return track_entering(e, method, vec, spin, particle, direction);
  }

  // An element and its twin by method from vec: false where the method is
  // not the element's, or either is lost (a failure).
  static bool both_pass(ele_struct& e, ele_struct& twin, int method, const std::array<double, 6>& vec,
                        const std::array<double, 3>& spin, int particle, int direction, coord_struct& got,
                        coord_struct& want) {
    if (!valid_tracking_method(e, species(), method)) return false;
    got = pass(e, method, vec, spin, particle, direction);
    want = pass(twin, method, vec, spin, particle, direction);
    EXPECT_EQ(got.state, alive);
    EXPECT_EQ(want.state, alive);
    return got.state == alive && want.state == alive;
  }
  static std::string trace_of(const char* name, int orientation, int method, int particle, int direction) {
    return std::string(name) + " orientation " + std::to_string(orientation) + " method " + std::to_string(method) +
           " particle " + std::to_string(particle) + " direction " + std::to_string(direction);
  }
};

const std::vector<int> every_method = {kesp_standard, runge_kutta, time_runge_kutta, boris,   symp_lie_kesp,
                                       mad,           linear,      taylor,           symp_lie_vok, symp_map};

// FRINGE_AT leaves the solenoid's end as it is, orbit and spin, by every
// method, both orientations, both charges, forward and backward: to rounding.
// An electric multipole's potential step at a solenoid's face acts at both
// ends too.
TEST_F(SolenoidFaceEnds, FringeAtLeavesTheSolenoidsEndsTurningTheSpin) {
  struct row {
    const char* name;
    const char* twin;
    int orientation;
  };
  const std::array<double, 6> vec{1e-3, 1e-4, 0.7e-3, -5e-5, 0, 1e-3};
  const std::array<double, 3> spin{0.6, 0.48, 0.64};
  for (const row& r : {row{"SOE", "SOB", 1}, row{"SOX", "SOB", 1}, row{"SON", "SOB", 1}, row{"SOFX", "SOFB", 1}, row{"SEX", "SEB", 1}, row{"SOSN", "SOSB", 1},
                       row{"SQE", "SQB", 1}, row{"SQN", "SQB", 1}, row{"SQHX", "SQHB", 1}, row{"SMX", "SMB", 1},
                       row{"SMN", "SMB", 1}, row{"SOX", "SOB", -1}, row{"SQE", "SQB", -1}, row{"SMX", "SMB", -1}})
    for (int method : every_method)
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (int direction : {1, -1}) {
          SCOPED_TRACE(trace_of(r.name, r.orientation, method, particle, direction));
          coord_struct got, want;
          if (!both_pass(ele_of(r.name, r.orientation), ele_of(r.twin, r.orientation), method, vec, spin, particle,
                         direction, got, want))
            continue;
          // Rounding; an adaptive integrator may step otherwise where an end
          // is listed otherwise, within its tolerance.
          const bool adaptive = method == runge_kutta || method == time_runge_kutta;
          const double tol = adaptive ? 10 * kesp_com.rel_tol_adaptive_tracking : 1e-15;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], tol) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], want.spin[i], 10 * tol) << "spin " << i;
        }
}

// A sad_mult of a gradient alone, with its face at the end met first: a
// soft face without fq1 and fq2 leaves the orbit as it is, so the element is
// its twin without fringe started with the spin turned about s by
// phi = -(1 + a) c_d (b x y + a (x^2 - y^2) / 2) / (1 + pz) about the
// multipoles' axis, c_d the orientation, b and a the gradient per length. A
// hard face adds its third-order kick to the orbit, so there the twin's
// spin is held to the turn at the face's middle orbit.
TEST_F(SolenoidFaceEnds, TheSadMultsGradientFaceTurnsTheSpin) {
  struct row {
    const char* with;
    const char* without;
    int orientation;
    double b, a, x0, y0;
    bool hard;
  };
  const double a_mu = sim_utils::anomalous_moment_of(species());
  for (const row& r : {row{"GE", "GN", 1, 0.5, 0, 0, 0, false}, row{"GX", "GN", -1, 0.5, 0, 0, 0, false},
                       row{"GOE", "GON", 1, 0.5, 0, 1e-3, -4e-4, false},
                       row{"GOX", "GON", -1, 0.5, 0, 1e-3, -4e-4, false},
                       row{"GAE", "GAN", 1, 0.3, 0.2, 0, 0, true},
                       row{"GTE", "GTN", 1, 0.5 * std::cos(0.6), -0.5 * std::sin(0.6), 0, 0, false},
                       row{"GOTE", "GOTN", 1, 0.5 * std::cos(0.6), -0.5 * std::sin(0.6), 1e-3, -4e-4, false}})
    for (double amp : {3e-4, 3e-3})
      for (int method : {kesp_standard, linear, taylor, symp_lie_vok, symp_map}) {
        const std::array<double, 6> vec{amp, 0.1 * amp, 0.7 * amp, -0.05 * amp, 0.2 * amp, 1e-3};
        const double x = vec[0] - r.x0, y = vec[2] - r.y0;
        const double phi = -(1 + a_mu) * r.orientation * (r.b * x * y + r.a * (x * x - y * y) / 2) / (1 + vec[5]);
        const std::array<double, 3> spin{0.8, 0.6, 0};
        const std::array<double, 3> turned{spin[0] * std::cos(phi) - spin[1] * std::sin(phi),
                                           spin[0] * std::sin(phi) + spin[1] * std::cos(phi), spin[2]};
        SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(amp) + " by method " + std::to_string(method));
        const coord_struct t = pass(ele_of(r.with, r.orientation), method, vec, spin, species(), 1);
        const coord_struct twin = pass(ele_of(r.without, r.orientation), method, vec, turned, species(), 1);
        ASSERT_EQ(t.state, alive);
        // The hard face's kick, 2 |k| A^3 / 3 at most in the slopes, which
        // the body turns (1 + a gamma) times over into the spin.
        const double k = std::hypot(r.b, r.a);
        const double kick = r.hard ? 2 * k * amp * amp * amp : 0;
        if (!r.hard) {
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(t.vec[i], twin.vec[i], 1e-15) << "coordinate " << i;
        }
        // The field along s is across the velocity by its slope, where the
        // spin turns (1 + a gamma) / (1 + a) times as fast; and rounding.
        const double a_gamma = a_gamma_at(ele_of(r.with, r.orientation));
        const double tol = 2 * std::abs(phi) * (std::abs(vec[1]) + std::abs(vec[3])) +
                           2 * (1 + a_gamma) * kick * (1 + k * 0.3 * 0.3) + 1e-12;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.spin[i], twin.spin[i], tol) << "spin " << i;
        EXPECT_GT(std::abs(phi), 10 * tol);
      }
}

// Every order a sad_mult's face kicks the orbit by turns the spin there:
// across a face B_s integrates to the potential of B_y + i B_x = (b + i a)
// w^n, Im[(b + i a) w^(n+1)] / (n + 1), about the multipoles' axis (w in
// the element's rolled frame, the coefficients per length). The dipole's
// face kicks the orbit at soft, hard and full faces, the sextupole's and
// higher only at hard and full ones. Without the face the element is its
// twin started with the spin so turned, both charges, both orientations.
// Before, only the quadrupole's order turned it: 3.9e-6 rad at 3 mm for b0
// 1e-3, a0 -6e-4, b2 3 and a3 100 over 0.3 m.
TEST_F(SolenoidFaceEnds, EveryOrderOfASadMultsFaceTurnsTheSpin) {
  struct row {
    const char* with;
    const char* without;
    int orientation;
    bool high;  // the sextupole's and higher orders have a face
    double tilt, x0, y0, ks;
    bool last;  // the face is the one met last
    int direction = 1;
  };
  // b0, a0, b2, a3 (integrated) over 0.3 m
  const double len = 0.3;
  const std::array<std::array<double, 2>, 4> ba{{{1e-3, -6e-4}, {0, 0}, {3, 0}, {0, 100}}};
  const double a_mu = sim_utils::anomalous_moment_of(species());
  for (const row& r : {row{"ME", "MN", 1, true, 0, 0, 0, 0, false}, row{"MFE", "MN", 1, true, 0, 0, 0, 0, false},
                       row{"MSE", "MN", 1, false, 0, 0, 0, 0, false}, row{"MX", "MN", -1, true, 0, 0, 0, 0, false},
                       row{"MOE", "MON", 1, true, 0.3, 1e-3, -4e-4, 0.3, false},
                       row{"MX", "MN", 1, true, 0, 0, 0, 0, true}, row{"ME", "MN", -1, true, 0, 0, 0, 0, true},
                       row{"MOX", "MON", 1, true, 0.3, 1e-3, -4e-4, 0.3, true},
                       row{"MX", "MN", 1, true, 0, 0, 0, 0, false, -1}, row{"ME", "MN", 1, true, 0, 0, 0, 0, true, -1},
                       row{"MOE", "MON", -1, true, 0.3, 1e-3, -4e-4, 0.3, false, -1},
                       row{"MPE", "MPN", 1, true, 0, -0.15e-3, 0.075e-3, 0.3, false}})
    for (double amp : {3e-4, 3e-3})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (int method : {kesp_standard, linear}) {
          // The matrix is the lattice's particle's, made forward.
          if (method == linear && (particle != species() || r.direction != 1)) continue;
          const std::array<double, 6> vec{amp, 0.1 * amp, 0.7 * amp, -0.05 * amp, 0.2 * amp, 1e-3};
          const double q = sim_utils::charge_of(particle) / static_cast<double>(sim_utils::charge_of(species()));
          // The turn at the face met first (where the field begins) or last
          // (where it ends), w about the axis in the rolled frame.
          std::complex<double> w;
          const auto turn = [&](const coord_struct& o, const std::array<double, 3>& sp, std::array<double, 3>& out) {
            w = std::complex<double>(o.vec[0] - r.x0, o.vec[2] - r.y0) * std::polar(1.0, -r.tilt);
            std::complex<double> sum = 0;
            for (int n = 0; n < 4; ++n) {
              if (n >= 2 && !r.high) continue;
              sum += std::complex<double>(ba[n][0], ba[n][1]) / len * std::pow(w, n + 1) / double(n + 1);
            }
            const double phi =
                (r.last ? 1 : -1) * (1 + a_mu) * r.orientation * r.direction * q * sum.imag() / (1 + o.vec[5]);
            out = {sp[0] * std::cos(phi) - sp[1] * std::sin(phi), sp[0] * std::sin(phi) + sp[1] * std::cos(phi), sp[2]};
            return phi;
          };
          const std::array<double, 3> spin{0.8, 0.6, 0};
          SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(amp) + " particle " + std::to_string(particle) +
                       " method " + std::to_string(method) + (r.last ? " met last" : " met first") + " direction " +
                       std::to_string(r.direction));
          const coord_struct t = pass(ele_of(r.with, r.orientation), method, vec, spin, particle, r.direction);
          ASSERT_EQ(t.state, alive);
          coord_struct start;
          init_coord(start, vec, &ele_of(r.with, r.orientation), upstream_end, particle);
          std::array<double, 3> turned = spin;
          double phi = r.last ? 0 : turn(start, spin, turned);
          coord_struct twin = pass(ele_of(r.without, r.orientation), method, vec, turned, particle, r.direction);
          ASSERT_EQ(twin.state, alive);
          if (r.last) phi = turn(twin, twin.spin, twin.spin);
          // The face's kicks, which the twin lacks, move the orbit by d and
          // its slopes by dp: the hard dipole face k0 y^2 / 2 and k0 px y,
          // the hard multipole faces k R^(n+2) / (n + 2) and k R^(n+1) times
          // the slopes at most. The body's field turns the spin (1 + a
          // gamma) times its change along the moved orbit: the gradient G
          // over L, the solenoid's and the dipole's direction against the
          // slopes.
          const double slopes = std::abs(vec[1]) + std::abs(vec[3]);
          const double rad = std::abs(w) + len * slopes + 2 * std::hypot(ba[0][0], ba[0][1]);
          const double k0 = std::hypot(ba[0][0], ba[0][1]) / len;
          double d = k0 * vec[2] * vec[2] / 2, dp = k0 * slopes * std::abs(vec[2]), grad = 0;
          for (int n = 2; n < 4; ++n) {
            const double k = std::hypot(ba[n][0], ba[n][1]) / len;
            grad += n * k * std::pow(rad, n - 1);
            if (!r.high) continue;
            d += k * std::pow(rad, n + 2) / (n + 2);
            dp += k * std::pow(rad, n + 1) * slopes;
          }
          const double a_gamma = a_gamma_at(ele_of(r.with, r.orientation));
          const double body = (1 + a_gamma) * (grad * len * (d + len * dp) + (k0 + r.ks) * len * dp + r.ks * d);
          // The field along s is across the velocity by its slope at the
          // face, where the spin turns (1 + a gamma) / (1 + a) times as fast;
          // and rounding.
          const double at_face = r.last ? std::abs(twin.vec[1]) + std::abs(twin.vec[3]) : slopes;
          const double tol = 2 * std::abs(phi) * at_face + body + 1e-14;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(t.spin[i], twin.spin[i], tol) << "spin " << i;
          EXPECT_GT(std::abs(phi), 10 * tol);
        }
}

// The closed form of the face's turn against the physics: GSL rk8pd of the
// Lorentz force and BMT through a field that rises as (1 + tanh(s / d)) / 2
// over d = 1e-4 m, curl-free: its B_s is f'(s) times the potential the
// transverse field gives by its line integral from the axis. Taken apart
// from the hard edge (the field switched on at s = 0) over 40 d, whose spin
// is turned there by (1 + a) psi / (1 + pz) about s, each order alone and
// all together, both charges.
TEST_F(SolenoidFaceEnds, AFacesTurnIsTheIntegralOfItsFieldAlongS) {
  const double len = 0.3, d = 1e-4, half = 20 * d;
  const std::array<std::array<double, 2>, 4> ba{{{1e-3, -6e-4}, {0.15, 0.05}, {3, 0}, {0, 100}}};
  const double a_mu = sim_utils::anomalous_moment_of(species());
  const double gamma = ele_of("ME", 1).value[e_tot] / sim_utils::mass_of(species());
  const std::array<double, 6> vec{3e-3, 0, 2.1e-3, 0, 0, 1e-3};
  for (int order : {0, 1, 2, 3, -1})
    for (double q : {1.0, -1.0}) {
      SCOPED_TRACE("order " + std::to_string(order) + " charge " + std::to_string(q));
      // B_y + i B_x = sum (b + i a) w^n, per length
      const auto transverse = [&](double x, double y) {
        std::complex<double> f = 0;
        for (int n = 0; n < 4; ++n)
          if (order < 0 || order == n)
            f += std::complex<double>(ba[n][0], ba[n][1]) / len * std::pow(std::complex<double>(x, y), n);
        return std::array<double, 2>{f.imag(), f.real()};
      };
      // The potential by the line integral, Gauss-Legendre exact to w^7.
      const auto potential = [&](double x, double y) {
        const double node[4] = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267, 0.9602898564975363};
        const double weight[4] = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745, 0.1012285362903763};
        double sum = 0;
        for (int i = 0; i < 4; ++i)
          for (double t : {(1 + node[i]) / 2, (1 - node[i]) / 2}) {
            const auto b = transverse(t * x, t * y);
            sum += weight[i] / 2 * (b[0] * x + b[1] * y);
          }
        return sum;
      };
      const auto run = [&](bool soft, double from, double to, std::array<double, 8>& y) {
        bmt_in_field::model m;
        m.k = q / (1 + vec[5]);
        m.a = a_mu;
        m.gamma = gamma;
        m.field = [&](double x, double yy, double s) -> std::array<double, 3> {
          const double z = s + from;
          const double f = soft ? (1 + std::tanh(z / d)) / 2 : (z > 0 ? 1.0 : 0.0);
          const double df = soft ? 1 / (2 * d * std::cosh(z / d) * std::cosh(z / d)) : 0.0;
          const auto b = transverse(x, yy);
          return {f * b[0], f * b[1], df * potential(x, yy)};
        };
        return bmt_in_field::integrate(m, y, to - from, d);
      };
      std::array<double, 8> soft{vec[0], vec[2], 0, 0, 1, 0.8, 0.6, 0};
      ASSERT_EQ(run(true, -half, half, soft), GSL_SUCCESS);
      std::array<double, 8> hard{vec[0], vec[2], 0, 0, 1, 0.8, 0.6, 0};
      ASSERT_EQ(run(false, -half, 0, hard), GSL_SUCCESS);
      const double phi = -(1 + a_mu) * q * potential(hard[0], hard[1]) / (1 + vec[5]);
      const double sx = hard[5], sy = hard[6];
      hard[5] = sx * std::cos(phi) - sy * std::sin(phi);
      hard[6] = sx * std::sin(phi) + sy * std::cos(phi);
      ASSERT_EQ(run(false, 0, half, hard), GSL_SUCCESS);
      // The hard model leaves out the face's kicks of the orbit, k0 y^2 / 2
      // and k R^(n+2) / (n + 2) at most, which the gradient G turns (1 + a
      // gamma) times over the 20 d after; the fringe turns the spin across
      // (1 + a gamma) B d within the turn about s, which the hard model takes
      // apart; and the integration's 1e-15 a step.
      const double rad = std::hypot(vec[0], vec[2]);
      double moved = 0, grad = 0, field = 0;
      for (int n = 0; n < 4; ++n) {
        if (order >= 0 && order != n) continue;
        const double k = std::hypot(ba[n][0], ba[n][1]) / len;
        moved += n == 0 ? k * vec[2] * vec[2] / 2 : k * std::pow(rad, n + 2) / (n + 2);
        grad += n * k * std::pow(rad, std::max(n - 1, 0));
        field += k * std::pow(rad, n);
      }
      const double tol = 2 * (1 + a_mu * gamma) * (grad * half * moved + std::abs(phi) * field * d) + 1e-13;
      for (int i = 5; i < 8; ++i) EXPECT_NEAR(soft[i], hard[i], tol) << "spin " << i - 5;
      EXPECT_GT(std::abs(phi), 100 * tol);
    }
}

// The soft face of a sad_mult's gradient (fq1, fq2) moves the orbit the
// body then takes: the standard's spin follows it from where the face left
// it. The twin without the face, started from the face's closed form (in the
// frame where the gradient is normal, k = c_d |b + i a| / (L (1 + pz))) with
// the spin turned at the face's middle orbit, is the element. Before, the
// spin's body started from the orbit before the face: 2.4e-8 rad off at
// 1 mm.
TEST_F(SolenoidFaceEnds, ASadMultsSoftGradientFaceMovesTheSpinsOrbit) {
  const double len = 0.3, b = 0.15, a = 0.05, fq1 = -4e-4, fq2 = 2e-5;
  const double a_mu = sim_utils::anomalous_moment_of(species());
  struct row {
    const char* with;
    const char* without;
    int orientation;
    bool last;  // the face is the one met last
  };
  for (const row& r : {row{"FQE", "FQN", 1, false}, row{"FQX", "FQN", -1, false}, row{"FQX", "FQN", 1, true},
                       row{"FQE", "FQN", -1, true}})
    for (double amp : {1e-3, 1e-2})
      for (int particle : {sim_utils::antimuon, sim_utils::muon}) {
        const std::array<double, 6> vec{amp, 0.1 * amp, 0.7 * amp, -0.05 * amp, 0.2 * amp, 1e-3};
        const std::array<double, 3> spin{0.8, 0.6, 0};
        const double q = sim_utils::charge_of(particle) / static_cast<double>(sim_utils::charge_of(species()));
        const double p = 1 + vec[5];
        const double k = r.orientation * q * std::hypot(b, a) / len / p;
        const double th = -std::atan2(a, b) / 2, c = std::cos(th), s = std::sin(th);
        // The face from v with spin sp, in the gradient's normal frame: its
        // field begins where the face is met first and ends where met last.
        const auto face = [&](const std::array<double, 6>& v, const std::array<double, 3>& sp,
                              std::array<double, 6>& out, std::array<double, 3>& sp_out) {
          double x = c * v[0] + s * v[2], y = c * v[2] - s * v[0];
          double px = c * v[1] + s * v[3], py = c * v[3] - s * v[1];
          const double fa = (r.last ? -fq1 : fq1) * k, ff = fq2 * k, m = std::exp(fa), g = px / p, t = py / p;
          const double xo = x * m + ff * g, yo = y / m - ff * t;
          const double z = v[4] - ((1 + fa / 2) * ff * g / m + fa * x) * g + ((1 - fa / 2) * ff * m * t + fa * y) * t;
          const double xm = (x + xo) / 2, ym = (y + yo) / 2;
          x = xo, y = yo, px /= m, py *= m;
          out = {c * x - s * y, c * px - s * py, c * y + s * x, c * py + s * px, z, v[5]};
          const double phi = (r.last ? 1 : -1) * (1 + a_mu) * r.orientation * q * std::hypot(b, a) / len * xm * ym / p;
          sp_out = {sp[0] * std::cos(phi) - sp[1] * std::sin(phi), sp[0] * std::sin(phi) + sp[1] * std::cos(phi),
                    sp[2]};
          return phi;
        };
        SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(amp) + " particle " + std::to_string(particle) +
                     (r.last ? " met last" : " met first"));
        const coord_struct got = pass(ele_of(r.with, r.orientation), kesp_standard, vec, spin, particle, 1);
        ASSERT_EQ(got.state, alive);
        std::array<double, 6> want;
        std::array<double, 3> want_spin;
        double phi;
        if (r.last) {
          const coord_struct twin = pass(ele_of(r.without, r.orientation), kesp_standard, vec, spin, particle, 1);
          ASSERT_EQ(twin.state, alive);
          phi = face(twin.vec, twin.spin, want, want_spin);
        } else {
          std::array<double, 6> after;
          std::array<double, 3> turned;
          phi = face(vec, spin, after, turned);
          const coord_struct twin = pass(ele_of(r.without, r.orientation), kesp_standard, after, turned, particle, 1);
          ASSERT_EQ(twin.state, alive);
          want = twin.vec, want_spin = twin.spin;
        }
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], want[i], 1e-15) << "coordinate " << i;
        // The turn's axis against the velocity (above), and rounding.
        const double tol = 2 * std::abs(phi) * (std::abs(got.vec[1]) + std::abs(got.vec[3])) + 1e-14;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], want_spin[i], tol) << "spin " << i;
      }
}

// The Taylor library's sad_mult face turns the spin for the orders its own
// orbit's fringe takes there: the gradient's at soft, hard and full faces,
// the higher ones up to vok_max_fringe_order at hard and full faces alone.
// At order 3 a soft face is its twin at order 2, orbit and spin; a hard one
// turns the spin by the sextupole's potential more, the twin at order 2
// started with the spin so turned (the bounds of the test above), both
// orientations. Before, the soft face took the sextupole's turn too, with
// no fringe of it in the orbit: 1.6e-7 rad at 3 mm for b2 3 over 0.3 m.
TEST_F(SolenoidFaceEnds, TheLibrarysSadMultFaceTurnsTheSpinForItsOrbitsOrders) {
  const int saved = vok::precision_constants::highest_fringe;
  const int saved_com = kesp_com.vok_max_fringe_order;
  const auto at_order = [&](int order, ele_struct& e, const std::array<double, 6>& vec,
                            const std::array<double, 3>& spin) {
    vok::precision_constants::highest_fringe = kesp_com.vok_max_fringe_order = order;
    const coord_struct t = pass(e, symp_lie_vok, vec, spin, species(), 1);
    vok::precision_constants::highest_fringe = saved;
    kesp_com.vok_max_fringe_order = saved_com;
    return t;
  };
  const double len = 0.3, b2 = 3, k = b2 / len;
  const double a_mu = sim_utils::anomalous_moment_of(species());
  for (int orientation : {1, -1})
    for (double amp : {3e-4, 3e-3})
      for (bool hard : {false, true}) {
        // the face met first
        const char* name = orientation == 1 ? (hard ? "LHE" : "LSE") : (hard ? "LHX" : "LSX");
        SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " at " + std::to_string(amp));
        ele_struct& e = ele_of(name, orientation);
        const std::array<double, 6> vec{amp, 0.1 * amp, 0.7 * amp, -0.05 * amp, 0.2 * amp, 1e-3};
        const std::array<double, 3> spin{0.8, 0.6, 0};
        const std::complex<double> w(vec[0], vec[2]);
        const double phi =
            hard ? -(1 + a_mu) * orientation * k * std::pow(w, 3).imag() / 3 / (1 + vec[5]) : 0.0;
        const std::array<double, 3> turned{spin[0] * std::cos(phi) - spin[1] * std::sin(phi),
                                           spin[0] * std::sin(phi) + spin[1] * std::cos(phi), spin[2]};
        const coord_struct t3 = at_order(3, e, vec, spin), t2 = at_order(2, e, vec, turned);
        ASSERT_EQ(t3.state, alive);
        ASSERT_EQ(t2.state, alive);
        if (!hard) {
          for (int i = 0; i < 6; ++i) EXPECT_EQ(t3.vec[i], t2.vec[i]) << "coordinate " << i;
        }
        const double slopes = std::abs(vec[1]) + std::abs(vec[3]);
        const double rad = std::abs(w) + len * slopes;
        const double d = hard ? k * std::pow(rad, 4) / 4 : 0, dp = hard ? k * std::pow(rad, 3) * slopes : 0;
        const double tol =
            2 * std::abs(phi) * slopes + (1 + a_gamma_at(e)) * 2 * k * rad * len * (d + len * dp) + 1e-15;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(t3.spin[i], t2.spin[i], tol) << "spin " << i;
        if (hard) {
          EXPECT_GT(std::abs(phi), 10 * tol);
        }
      }
}

// FRINGE_AT leaves a sad_mult's soft dipole face (fb1, fb2) out as it does
// its other faces: the face left out is one of no strength, both charges,
// orientations and directions. Before, it acted at both faces whatever
// FRINGE_AT said: 3.5e-10 m in x at pz 1e-3 for fb2 0.05 on b0 1e-3 over
// 0.3 m.
TEST_F(SolenoidFaceEnds, FringeAtLeavesASadMultsSoftDipoleFaceOut) {
  const std::array<double, 6> vec{1e-3, 1e-4, 0.7e-3, -5e-5, 0, 1e-3};
  for (int orientation : {1, -1})
    for (int particle : {sim_utils::antimuon, sim_utils::muon})
      for (int direction : {1, -1}) {
        SCOPED_TRACE(trace_of("SBE", orientation, kesp_standard, particle, direction));
        const coord_struct got = pass(ele_of("SBE", orientation), kesp_standard, vec, {0, 0, 1}, particle, direction);
        const coord_struct want = pass(ele_of("SBB", orientation), kesp_standard, vec, {0, 0, 1}, particle, direction);
        ASSERT_EQ(got.state, alive);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], 1e-17) << "coordinate " << i;
      }
}

// The multipoles of a sad_mult about their offset axis: without ks they are
// a quadrupole offset as much (its offsets, as the sad_mult's, unrolled),
// tracked by refined runge_kutta; with ks the sad_mult itself by refined
// runge_kutta, whose field takes the offsets. Each method's spin, forward
// and backward, both charges and orientations. Before, the Taylor
// library's spin saw the gradient about the element's axis while its orbit
// saw it about the offset one, and kesp's field in the element's frame (of
// runge_kutta and the standard's spin) took no offsets, nor a rolled
// sad_mult's roll once only: 1.2e-4 rad and 1.7e-4 m off at 0.3 mm for
// offsets 1e-3, -4e-4 through 0.3 m of b1 0.15.
TEST_F(SolenoidFaceEnds, TheSadMultsOffsetMultipolesTurnTheSpinAsTheOrbit) {
  struct row {
    const char* name;
    const char* twin;
    int orientation;
    double ks;
  };
  const std::array<double, 6> vec{3e-4, 3e-5, 2e-4, -1e-5, 1e-5, 1e-3};
  const std::array<double, 3> spin{0.6, 0.48, 0.64};
  for (const row& r : {row{"BO", "QO", 1, 0}, row{"BO", "QO", -1, 0}, row{"BOT", "QOT", 1, 0},
                       row{"BOS", "BOS", 1, 0.3}, row{"BOS", "BOS", -1, 0.3}, row{"BOST", "BOST", 1, 0.3}})
    for (int particle : {sim_utils::antimuon, sim_utils::muon})
      for (int direction : {1, -1})
        for (int method : {kesp_standard, runge_kutta, taylor, symp_lie_vok}) {
          if (method == runge_kutta && std::string(r.name) == r.twin) continue;
          // The map is the lattice's particle's, made forward.
          if (method == taylor && (particle != species() || direction != 1)) continue;
          SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(r.orientation) + " particle " +
                       std::to_string(particle) + " direction " + std::to_string(direction) + " method " +
                       std::to_string(method));
          ele_struct& e = ele_of(r.name, r.orientation);
          const coord_struct ref = pass(ele_of(r.twin, r.orientation), runge_kutta, vec, spin, particle, direction);
          const coord_struct got = pass(e, method, vec, spin, particle, direction);
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(ref.state, alive);
          // The spin's rule over one step of the whole length at most:
          // (1 + a gamma) k L h^2 / 12 times x'' = k r + ks r'.
          const double k = 0.5, len = 0.3;
          const double r_max = std::hypot(1e-3, 4e-4) + 2 * std::hypot(vec[0], vec[2]);
          const double bend = k * r_max + r.ks * 2 * (std::abs(vec[1]) + std::abs(vec[3]) + k * r_max * len);
          const double tol = (1 + a_gamma_at(e)) * k * len * len * len / 12 * bend + 1e-12;
          for (int i = 0; i < 4; ++i) EXPECT_NEAR(got.vec[i], ref.vec[i], 1e-10) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], ref.spin[i], tol) << "spin " << i;
        }
}

// A thin sad_mult's multipoles kick about their offset axis: it is its twin
// offset as a whole, orbit and spin, by every method. Before, the standard's
// spin (and the library's) took the kick about the element's axis: 9e-5 rad
// off at 0.3 mm for b1 0.15 and offsets 1e-3, -4e-4.
TEST_F(SolenoidFaceEnds, AThinSadMultsOffsetMultipolesTurnTheSpinAsTheOrbit) {
  struct row {
    const char* name;
    const char* twin;
    int orientation;
  };
  const std::array<double, 6> vec{3e-4, 3e-5, 2e-4, -1e-5, 1e-5, 1e-3};
  const std::array<double, 3> spin{0.6, 0.48, 0.64};
  for (const row& r : {row{"TH", "THQ", 1}, row{"TH", "THQ", -1}, row{"THT", "THQT", 1}})
    for (int method : every_method)
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (int direction : {1, -1}) {
          // The map is the lattice's particle's, made forward.
          if ((method == taylor || method == linear) && (particle != species() || direction != 1)) continue;
          SCOPED_TRACE(trace_of(r.name, r.orientation, method, particle, direction));
          coord_struct got, want;
          if (!both_pass(ele_of(r.name, r.orientation), ele_of(r.twin, r.orientation), method, vec, spin, particle,
                         direction, got, want))
            continue;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], 1e-15) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], want.spin[i], 1e-14) << "spin " << i;
        }
}

// A rolled sad_mult's field is one field, asked in the lab or in the
// element's frame: the lab's, rolled into the element's frame at the point
// rolled likewise, is the element frame's, whose body meets an offset
// quadrupole's (above). Before, the lab's took the roll twice on its
// multipoles: 2.7e-3 T off at 1 mm through b1 0.15 over 0.3 m rolled 0.3.
TEST_F(SolenoidFaceEnds, ARolledSadMultsFieldIsOneInTheLabAndItsOwnFrame) {
  for (const char* name : {"BOT", "BOST"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele_of(name, 1);
    const double t = e.value[tilt_tot], c = std::cos(t), s = std::sin(t);
    coord_struct own;
    init_coord(own, std::array<double, 6>{1e-3, 0, 2e-4, 0, 0, 0}, &e, upstream_end, species());
    coord_struct lab = own;
    lab.vec[0] = own.vec[0] * c - own.vec[2] * s;
    lab.vec[2] = own.vec[0] * s + own.vec[2] * c;
    em_field_struct f_own, f_lab;
    em_field_calc(e, param(), 0.1, own, true, f_own);
    em_field_calc(e, param(), 0.1, lab, false, f_lab);
    // Rounding of fields of some 1e-3 T.
    EXPECT_NEAR(f_lab.B[0] * c + f_lab.B[1] * s, f_own.B[0], 1e-16);
    EXPECT_NEAR(f_lab.B[1] * c - f_lab.B[0] * s, f_own.B[1], 1e-16);
    EXPECT_NEAR(f_lab.B[2], f_own.B[2], 1e-16);
    EXPECT_GT(std::hypot(f_own.B[0], f_own.B[1]), 1e-3);
  }
}

}  // namespace
