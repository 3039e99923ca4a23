// The standard spin integral halves an element whose cubic fit cannot follow
// the orbit (a mu- through the mu+ bend leaves it 0.35 m off from 3 mm). A
// moved element (offsets, pitches, roll, reference tilt, tilt), a reversed
// one and one tracked backwards are halved as the aligned forward one: each
// half is a slice placed in the whole element's frame, and its field is the
// whole element's, read through the reference frame. Kept to one cubic they
// were 7e-4 rad off.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_slice.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/ring_gradient.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Bends of 1.46 m and 0.205 rad with a gradient; a quadrupole with
// multipoles, electric ones and steering. Each moved every way its kind
// allows.
constexpr const char* moved_lattice = R"(
X3M: sbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.3,
  x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, x_pitch = 2e-4, y_pitch = -1e-4, roll = 1e-3
X3T: sbend, l = 1.46, angle = 0.205, fringe_type = none, k1 = 0.3, ref_tilt = 0.1
X2KM: sbend, l = 1.46, angle = 0.205, fringe_type = linear_edge, e1 = 0.1, e2 = -0.05, k1 = 0.2, k2 = 1,
  x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, x_pitch = 2e-4, y_pitch = -1e-4, roll = 1e-3, ref_tilt = 0.1
XEP: X3T, exact_multipoles = horizontally_pure, b2 = 0.5
QEM: quadrupole, l = 0.5, k1 = 0.4, b1 = 0.05, a2 = 0.3, b1_elec = 3e8, a2_elec = 1e9, hkick = 1e-4, vkick = -2e-4,
  x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, x_pitch = 2e-4, y_pitch = -1e-4, tilt = 0.1
SM: sextupole, l = 0.5, k2 = 10, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, x_pitch = 2e-4, y_pitch = -1e-4,
  tilt = 0.1
SOLM: solenoid, l = 1, ks = 1.5, x_offset = 1e-3, y_offset = -5e-4, z_offset = 2e-3, x_pitch = 2e-4, y_pitch = -1e-4,
  tilt = 0.1
D: drift, l = 0.1
L: line = (X3M, X3T, X2KM, XEP, QEM, SM, SOLM, D, --X3M, --X3T, --X2KM, --XEP, --QEM, --SM, --SOLM)
use, L
)";

class MovedElementHalves : public single_elements::spinning_twins<MovedElementHalves> {
 public:
  static constexpr const char* lattice_text = moved_lattice;
  static constexpr const char* folder = "moved_element_halves";
};

coord_struct track_with(ele_struct& e, int method, const coord_struct& start, const lat_param_struct& param,
                        bool refined) {
  const double rel = kesp_com.rel_tol_adaptive_tracking, abs = kesp_com.abs_tol_adaptive_tracking;
  if (refined) kesp_com.rel_tol_adaptive_tracking = 1e-14, kesp_com.abs_tol_adaptive_tracking = 1e-16;
  const int own = e.tracking_method;
  e.tracking_method = method;
  e.spin_tracking_method = tracking;
  coord_struct end;
  track1(start, e, param, end);
  e.tracking_method = own;
  kesp_com.rel_tol_adaptive_tracking = rel, kesp_com.abs_tol_adaptive_tracking = abs;
  return end;
}

// The two halves of e, as the spin integral cuts them; err where one fails.
std::array<ele_struct, 2> halves_of(const ele_struct& e, const lat_param_struct& param, bool& err) {
  std::array<ele_struct, 2> half;
  err = false;
  for (int i = 0; i < 2; ++i) {
    bool bad = true;
    create_element_slice(half[static_cast<std::size_t>(i)], e, e.value[l] / 2, i * e.value[l] / 2, param, i == 0,
                         i == 1, bad);
    err = err || bad;
  }
  return half;
}

// A slice's field, read through its lord in the reference frame, is the
// lord's at the same point of the body: the lab-frame field took a tilted
// element's multipoles and steering, and a bend's k1 turned by its reference
// tilt, turned once more (the field 1.4e-3 T off of 6.2e-3 T in X3T), and
// turned a reversed bend's field by the forward bend's frame (B_s 2e-4 T).
TEST_F(MovedElementHalves, TheHalvesOfAMovedElementHaveItsField) {
  for (const char* name : {"X3M", "X3T", "X2KM", "XEP", "QEM"})
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      const double len = e.value[l];
      bool err = true;
      std::array<ele_struct, 2> half = halves_of(e, param(), err);
      ASSERT_FALSE(err);
      for (double a : {3e-3, 3e-2})
        for (int i = 0; i < 2; ++i)
          for (double f : {0.3, 0.8}) {
            SCOPED_TRACE(std::string(name) + (orientation < 0 ? " reversed" : "") + " half " + std::to_string(i) +
                         " at " + std::to_string(a) + ", " + std::to_string(f) + " along");
            coord_struct o;
            init_coord(o, std::array<double, 6>{a, a / 10, -0.7 * a, a / 20, 0, 1e-3}, &e, upstream_end,
                       sim_utils::antimuon);
            // A reversed element's first slice in the lattice is the second
            // half of its body.
            const double s_half = f * len / 2;
            const double s_whole = s_half + ((orientation == 1) == (i == 1) ? len / 2 : 0);
            em_field_struct whole, part;
            em_field_calc(e, param(), s_whole, std::as_const(o), true, whole);
            em_field_calc(half[static_cast<std::size_t>(i)], param(), s_half, std::as_const(o), true, part);
            double b_size = 0, e_size = 0;
            for (int k = 0; k < 3; ++k) b_size = std::max(b_size, std::abs(whole.B[k]));
            for (int k = 0; k < 3; ++k) e_size = std::max(e_size, std::abs(whole.E[k]));
            for (int k = 0; k < 3; ++k) {
              EXPECT_NEAR(part.B[k], whole.B[k], 1e-13 * b_size) << "B " << k;
              EXPECT_NEAR(part.E[k], whole.E[k], 1e-13 * e_size + 1e-12) << "E " << k;
            }
          }
    }
}


// The halves of a quadrupole with multipoles, magnetic and electric, step
// as the whole: the step rule counts its lords' multipoles, which a piece
// holds none of (the halves took a step each, where the whole takes the
// rule's: 5.3e-7 rad off refined runge_kutta at 3 mm). Held to the rule's
// orbit tolerance, 1e-8 at 3 mm, in proportion to the offset.
TEST_F(MovedElementHalves, TheHalvesStepAsTheWhole) {
  ele_struct& e = ele("QEM");
  bool err = true;
  std::array<ele_struct, 2> half = halves_of(e, param(), err);
  ASSERT_FALSE(err);
  for (int particle : {sim_utils::antimuon, sim_utils::muon})
    for (double a : {3e-3, 3e-2}) {
      SCOPED_TRACE(std::to_string(particle) + " at " + std::to_string(a));
      coord_struct start;
      init_coord(start, std::array<double, 6>{a, a / 10, -0.7 * a, a / 20, 0, 1e-3}, &e, upstream_end, particle);
      const coord_struct want = track_with(e, runge_kutta, start, param(), true);
      coord_struct got = start;
      for (int i = 0; i < 2; ++i) {
        if (i == 1) got.location = inside;
        got = track_with(half[static_cast<std::size_t>(i)], kesp_standard, got, param(), false);
      }
      ASSERT_EQ(got.state, alive);
      for (int k : {0, 1, 2, 3, 5}) EXPECT_NEAR(got.vec[k], want.vec[k], 1e-8 * a / 3e-3) << "coordinate " << k;
    }
}

// A mu- through the moved mu+ bends (and the other moved kinds), forward and
// reversed, tracked forward and back from where it left (the mu+ retraces a
// mu-'s track backwards in a magnetic field): the standard's spin is held to refined runge_kutta within
// the stopping rule, 1e-5 of the turn and 1e-8, with the angle the orbits
// part by, which the spin follows (1 + a gamma) times, and the curved
// frame's -g k1 y^2 / 2 that runge_kutta's straight expansion lacks (1 + a
// gamma) g k1 y^2 L / 2, y the largest height in the body.
TEST_F(MovedElementHalves, TheStandardSpinHalvesAMovedReversedOrBackwardElement) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const char* name : {"X3M", "X3T", "X2KM", "QEM", "SM", "SOLM"})
    for (int orientation : {1, -1})
      for (int direction : {1, -1})
        for (double a : {3e-3, 3e-2})
          for (double pz : {-1e-3, 1e-3}) {
            SCOPED_TRACE(std::string(name) + (orientation < 0 ? " reversed" : "") +
                         (direction < 0 ? " backwards" : "") + " at " + std::to_string(a) + ", pz " +
                         std::to_string(pz));
            ele_struct& e = ele_of(name, orientation);
            coord_struct start;
            init_coord(start, std::array<double, 6>{a, a / 10, 0.7 * a, -a / 20, a / 5, pz}, &e, upstream_end,
                       sim_utils::muon);
            start.spin = spin0;
            if (direction == -1) {
              coord_struct out = track_with(e, runge_kutta, start, param(), true);
              ASSERT_EQ(out.state, alive);
              out.vec[1] = -out.vec[1];
              out.vec[3] = -out.vec[3];
              out.direction = -1;
              out.species = sim_utils::antimuon;
              start = out;
            }
            const coord_struct want = track_with(e, runge_kutta, start, param(), true);
            const coord_struct got = track_with(e, kesp_standard, start, param(), false);
            ASSERT_EQ(want.state, alive);
            ASSERT_EQ(got.state, alive);
            // The spin's turn, from the refined images of the three axes.
            double trace = 0;
            for (int k = 0; k < 3; ++k) {
              coord_struct axis = start;
              axis.spin = {0, 0, 0};
              axis.spin[static_cast<std::size_t>(k)] = 1;
              trace += track_with(e, runge_kutta, axis, param(), true).spin[static_cast<std::size_t>(k)];
            }
            const double turn = std::acos(std::clamp((trace - 1) / 2, -1.0, 1.0));
            const double w = 1 + std::abs(sim_utils::anomalous_moment_of(sim_utils::muon) * e.value[e_tot] /
                                          sim_utils::mass_of(sim_utils::muon));
            const double angle = std::max(std::abs(got.vec[1] - want.vec[1]), std::abs(got.vec[3] - want.vec[3]));
            // The largest height in the body frame, the ends' moved by the
            // element's offset, pitch, roll and reference tilt.
            const auto& v = e.value;
            double height = 0;
            for (const coord_struct* o : std::array<const coord_struct*, 2>{&start, &want})
              height = std::max(height, std::abs(o->vec[2]) +
                                            std::abs(o->vec[0]) * (std::abs(std::sin(v[ref_tilt])) + std::abs(v[roll])) +
                                            std::abs(v[y_offset]) + std::abs(v[y_pitch]) * v[l]);
            const double expansion = w * e.value[g] * std::abs(e.value[k1]) * height * height * e.value[l] / 2;
            const double tol = 1e-5 * turn + 1e-8 + w * angle + expansion;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.spin[k], want.spin[k], tol) << "spin " << k;
          }
}

}  // namespace

namespace {

using namespace kesp;

// The storage ring's short section with ten times its electric gradient, in
// the expanded field and in the bend's own.
class PotentialEnergySpin : public single_elements::spinning_twins<PotentialEnergySpin> {
 public:
  static inline const std::string lattice_text = ring_gradient::parameters + R"(
BE10: sbend, l = LS, angle = 13 * pi / 180, fringe_type = none, b1_elec = 10 * GE
BX10: BE10, exact_multipoles = horizontally_pure
D: drift, l = 0.1
L: line = (BE10, BX10, D, --BE10, --BX10)
use, L
)";
  static constexpr const char* folder = "potential_energy_spin";
};

// Through an electric field the energy is the potential's along the way, not
// the chord of the ends' (second order in the offset: through four quarters
// of BE10 at 30 mm the spin was 6.3e-9 off, falling fourfold as the pieces
// halve, no remainder of the cubic's). Each quarter is held to the cubic's
// stated remainder (above), 2 (1 + a gamma) K^2 (K X + g |pz|) l^5 / 720 about
// y and 2 (1 + a gamma) k^3 Y l^5 / 720 about x for quarters of length l, K =
// g^2 + k, and the angle the orbits part by, turned (1 + a gamma) times.
TEST_F(PotentialEnergySpin, TheSpinIntegralTakesTheEnergyFromThePotential) {
  constexpr int n = 4;
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const char* name : {"BE10", "BX10"})
  for (int orientation : {1, -1})
    for (double pz : {-1e-3, 1e-3}) {
      SCOPED_TRACE(std::string(name) + (orientation < 0 ? " reversed" : " forward") + ", pz " + std::to_string(pz));
      ele_struct& e = ele_of(name, orientation);
      const double a = 3e-2;
      coord_struct start;
      init_coord(start, std::array<double, 6>{a, a / 10, 0.7 * a, -a / 20, a / 5, pz}, &e, upstream_end,
                 sim_utils::antimuon);
      start.spin = spin0;
      const coord_struct want = track_with(e, runge_kutta, start, param(), true);
      spin_fit_max_halvings = 0;
      coord_struct got = start;
      for (int i = 0; i < n; ++i) {
        ele_struct piece;
        bool err = true;
        create_element_slice(piece, e, e.value[l] / n, i * e.value[l] / n, param(), i == 0, i == n - 1, err);
        ASSERT_FALSE(err);
        if (i > 0) got.location = inside;
        got = track_with(piece, kesp_standard, got, param(), false);
      }
      spin_fit_max_halvings = 6;
      ASSERT_EQ(want.state, alive);
      ASSERT_EQ(got.state, alive);
      const double w = 1 + std::abs(sim_utils::anomalous_moment_of(sim_utils::antimuon) * e.value[e_tot] /
                                    sim_utils::mass_of(sim_utils::antimuon));
      const double gv = e.value[g], k = ring_gradient::strength(e) * 10, kx = gv * gv + k;
      const double lq = e.value[l] / n, l5 = n * std::pow(lq, 5) / 720;
      const double x = a + a / 10 * e.value[l], y = 0.7 * a + a / 20 * e.value[l];
      const double angle = std::max(std::abs(got.vec[1] - want.vec[1]), std::abs(got.vec[3] - want.vec[3]));
      const double tol = 2 * w * kx * kx * (kx * x + gv * std::abs(pz)) * l5 + 2 * w * k * k * k * y * l5 + w * angle;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(got.spin[i], want.spin[i], tol) << "spin " << i;
    }
}

}  // namespace
