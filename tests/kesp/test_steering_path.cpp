// A straight magnet's steering (hkick, vkick, a kicker's kick, b0 and a0) is
// a uniform force, which ramps the slope along the magnet: the path of the
// exact motion is an arc. Kicked at the ends of steps, or between them, the
// slope is a staircase and the path comes out short or long by the square of
// each step's kick times its length over 24 (kicked by halves at the ends),
// 12 (at the middle), 72 (Simpson's weights): through 0.3 m of hkick 1e-3,
// vkick -6e-4 the standard method's one step was 1.7e-8 m off in z, the
// Taylor library's 5.7e-9 to 3.4e-8 m (each integration type), mad and
// symp_lie_kesp as the standard.
// Each body adds that path back; the reference is refined runge_kutta, itself
// held to the arc's closed form.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class SteeringPath : public single_elements::fixture<SteeringPath> {
 public:
  static constexpr const char* lattice_text = R"(
KI: kicker, l = 0.3, hkick = 1e-3, vkick = -6e-4
HK: hkicker, l = 0.3, kick = 1e-3
VK: vkicker, l = 0.3, kick = -6e-4
MO: monitor, l = 0.3, hkick = 1e-3, vkick = -6e-4
Q0: quadrupole, l = 0.3, hkick = 1e-3, vkick = -6e-4
QR: quadrupole, l = 0.3, hkick = 1e-3, vkick = -6e-4, vok_integration_type = ripken_kick
QD: quadrupole, l = 0.3, hkick = 1e-3, vkick = -6e-4, vok_integration_type = drift_kick, integrator_order = 2
QS: quadrupole, l = 0.3, k1 = 0.5, hkick = 1e-3, vkick = -6e-4
SX: sextupole, l = 0.3, k2 = 2, hkick = 1e-3, vkick = -6e-4
OC: octupole, l = 0.3, k3 = 20, hkick = 1e-3, vkick = -6e-4
QF: quadrupole, l = 0.3, k1 = 3, hkick = 1e-3, vkick = -6e-4
QT: quadrupole, l = 0.3, k1 = -2, tilt = 0.4, a0 = 2e-4, b0 = -3e-4, hkick = 5e-4
QW: quadrupole, l = 0.3, k1 = 1e-9, hkick = 1e-3, vkick = -6e-4
QG: quadrupole, l = 0.3, k1 = -15, hkick = 1e-3, vkick = -6e-4
SZ: sol_quad, l = 0.3, k1 = 0.5, hkick = 1e-3, vkick = -6e-4
ES: elseparator, l = 0.3, hkick = 1e-3, vkick = -6e-4
OE: octupole, l = 0.3, k3 = 20, b0_elec = 3e6, a0_elec = -2e6
KE: hkicker, l = 0.3, b0_elec = 9e6, a0_elec = -6e6
D: drift, l = 0.1
L: line = (KI, HK, VK, MO, Q0, QR, QD, QS, SX, OC, QF, QT, QW, QG, SZ, ES, OE, KE, D, --KI, D, --HK, D, --VK, D,
   --MO, D, --Q0, D, --QR, D, --QD, D, --QS, D, --SX, D, --OC, D, --QF, D, --QT, D, --QW, D, --QG, D, --SZ, D,
   --ES, D, --OE, D, --KE)
use, L
)";
  static constexpr const char* folder = "steering_path";
  using fixture::track;
  using fixture::track_refined;
};

constexpr std::array<double, 6> off_axis{3e-3, 3e-4, 2.1e-3, -1.5e-4, 6e-4, 1e-3};
constexpr std::array<double, 6> on_axis{0, 0, 0, 0, 6e-4, 1e-3};

struct row {
  const char* name;
  std::array<double, 2> kick;  // hkick, vkick of the antimuon forward
  double k1 = 0, k2 = 0, k3 = 0;
  // A gradient's commutator with the kick, k1 L^3 theta x / 12 in z, is the
  // scheme's own (its orbit misses by k1 L^2 theta / 12): on the axis it is
  // of the kick's order squared.
  const std::array<double, 6>* start = &off_axis;
};

const std::array<row, 11> rows{{
    {"KI", {1e-3, -6e-4}},
    {"HK", {1e-3, 0}},
    {"VK", {0, -6e-4}},
    {"MO", {1e-3, -6e-4}},
    {"Q0", {1e-3, -6e-4}},
    {"QR", {1e-3, -6e-4}},
    {"QD", {1e-3, -6e-4}},
    {"QS", {1e-3, -6e-4}, 0.5, 0, 0, &on_axis},
    {"SX", {1e-3, -6e-4}, 0, 2},
    {"OC", {1e-3, -6e-4}, 0, 0, 20},
    {"ES", {1e-3, -6e-4}},
}};

// What the mends leave, from the closed forms of each scheme: the largest
// staircase (one step kicked at its middle, theta^2 L / 12) times the next
// order of the path in the slope p, 2 p^2; the cross term of the kick with a
// multipole's own kick theta_n over the magnet, and that kick's drift-kick
// term L^3 p^2 |F''| / 6; the gradient's commutator with the kick; mad's
// truncation.
double path_bound(const row& r, double len, int method) {
  const std::array<double, 6>& v = *r.start;
  const double theta = std::hypot(r.kick[0], r.kick[1]);
  const double p = std::abs(v[1]) + std::abs(v[3]) + theta;
  const double radius = std::abs(v[0]) + std::abs(v[2]) + p * len;
  const double f2 = r.k2 + r.k3 * radius;  // F'' of the multipole's force
  const double theta_n = (r.k2 * radius * radius / 2 + r.k3 * std::pow(radius, 3) / 6) * len;
  const double staircase = theta * theta * len / 12;
  // mad's map drops the third order about the design orbit, L p^2 pz in z.
  const double mad_third_order = len * p * p * std::abs(v[5]);
  return staircase * 2 * p * p + theta_n * (2 * theta + theta_n) * len / 12 + std::pow(len, 3) * p * p * f2 / 6 +
         r.k1 * theta * len * len * radius / 6 + (method == mad ? mad_third_order : 0) + 1e-13;
}

bool method_takes(const std::string& name, int method) {
  const bool quad = name[0] == 'Q';
  if (method == symp_lie_kesp) return quad;
  if (method == mad) return quad || name == "SX";
  return true;
}

// The arc of a uniform force through a field-free frame: the transverse
// momentum ramps by F per metre, the path is (P / |F|) (asin(u1 / A) -
// asin(u0 / A)) with u the momentum along F, A^2 = P^2 less the rest's
// square. z moves by L beta / beta0 less the path.
TEST_F(SteeringPath, TheReferenceIsTheArcOfTheUniformForce) {
  for (const int orientation : {1, -1})
    for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
      SCOPED_TRACE("orientation " + std::to_string(orientation) + " particle " + std::to_string(particle));
      ele_struct& e = ele_of("KI", orientation);
      const double len = e.value[l];
      const double sign = orientation * (particle == species() ? 1 : -1);
      const double fx = sign * 1e-3 / len, fy = sign * -6e-4 / len, f = std::hypot(fx, fy);
      const std::array<double, 6>& v = off_axis;
      const double pc = 1 + v[5];
      const double u0 = (v[1] * fx + v[3] * fy) / f, w = (v[3] * fx - v[1] * fy) / f;
      const double a = std::sqrt(pc * pc - w * w), u1 = u0 + f * len;
      const double path = pc / f * (std::asin(u1 / a) - std::asin(u0 / a));
      const double mass = sim_utils::mass_of(particle), p0c = e.value[kesp::p0c];
      const double beta = pc * p0c / std::hypot(pc * p0c, mass), beta0 = p0c / std::hypot(p0c, mass);
      const double z = v[4] + len * beta / beta0 - path;
      const coord_struct got = track_refined(e, v, {0, 0, 0}, particle);
      ASSERT_EQ(got.state, alive);
      EXPECT_NEAR(got.vec[4], z, 1e-14);
      EXPECT_NEAR(got.vec[1], v[1] + fx * len, 1e-16);
      EXPECT_NEAR(got.vec[3], v[3] + fy * len, 1e-16);
    }
}

// Every method the kind takes, at its default steps, forward and reversed,
// for both charges (the maps for the lattice's own).
TEST_F(SteeringPath, EachMethodsPathMeetsTheFieldAtItsDefaultSteps) {
  for (const row& r : rows)
    for (const int orientation : {1, -1})
      for (const int particle : {sim_utils::antimuon, sim_utils::muon})
        for (const int method : {kesp_standard, symp_lie_vok, taylor, symp_map, symp_lie_kesp, mad}) {
          if (!method_takes(r.name, method)) continue;
          if ((method == taylor || method == symp_map) && particle != species()) continue;
          SCOPED_TRACE(std::string(r.name) + " orientation " + std::to_string(orientation) + " particle " +
                       std::to_string(particle) + " method " + std::to_string(method));
          ele_struct& e = ele_of(r.name, orientation);
          const coord_struct got = track(e, method, *r.start, {0, 0, 0}, particle);
          const coord_struct want = track_refined(e, *r.start, {0, 0, 0}, particle);
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(want.state, alive);
          EXPECT_NEAR(got.vec[4], want.vec[4], path_bound(r, e.value[l], method));
        }
}

// The path added back depends on pz, as 1 / (1 + pz)^2: each method's matrix
// about an orbit off the axis is the Jacobian of its tracking, central
// differences refined by Richardson's rule.
TEST_F(SteeringPath, EachMatrixIsTheJacobianOfItsTracking) {
  const std::array<double, 6> held{1e-3, 1e-3, 1e-3, 1e-3, 1, 1};
  for (const char* name : {"KI", "QS", "SX", "QT", "QW", "QG", "SZ"})
    for (const int orientation : {1, -1})
      for (const int method : {kesp_standard, symp_lie_vok, taylor, symp_lie_kesp, mad}) {
        if (!method_takes(name, method)) continue;
        SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " method " +
                     std::to_string(method));
        ele_struct& e = ele_of(name, orientation);
        expect_matrix_is_jacobian(e, method, off_axis, held);
      }
}

// A uniform field beside a gradient only moves the centre of the motion
// (x* = F / k1, y* = -F / k1 for the normal gradient), so the standard body
// takes it in its step, the quadrupole's and a sol_quad's without a solenoid: a kick beside the gradient missed by k1 L^2 theta / 12
// in the slope. What is left is the body's paraxial expansion: the slope
// x' = p / (1 + pz) drops p^3 / 2, the path 3 p^4 / 8, through the largest
// transverse momentum p on the way.
TEST_F(SteeringPath, TheStandardQuadrupoleTakesItsUniformFieldInItsStep) {
  struct quad_row {
    const char* name;
    double k1, theta;  // |k1|, the sum of the steering's |kicks|
  };
  const std::array<quad_row, 6> quads{{{"QS", 0.5, 1.6e-3},
                                       {"QF", 3, 1.6e-3},
                                       {"QT", 2, 1e-3},
                                       {"QW", 1e-9, 1.6e-3},
                                       {"QG", 15, 1.6e-3},
                                       {"SZ", 0.5, 1.6e-3}}};
  for (const quad_row& q : quads)
    for (const auto* start : {&on_axis, &off_axis})
      for (const int orientation : {1, -1})
        for (const int particle : {sim_utils::antimuon, sim_utils::muon}) {
          SCOPED_TRACE(std::string(q.name) + " orientation " + std::to_string(orientation) + " particle " +
                       std::to_string(particle) + (start == &on_axis ? " on the axis" : " off the axis"));
          ele_struct& e = ele_of(q.name, orientation);
          const std::array<double, 6>& v = *start;
          const double len = e.value[l], grow = std::cosh(std::sqrt(q.k1) * len);
          const double radius = (std::abs(v[0]) + std::abs(v[2]) + (std::abs(v[1]) + std::abs(v[3]) + q.theta) * len) *
                                grow;
          const double p = std::abs(v[1]) + std::abs(v[3]) + q.theta + q.k1 * len * radius;
          const double dx = len * std::pow(p, 3) / 2 * grow + 1e-15;
          const double dpx = q.k1 * len * dx + 1e-17;
          const double dz = 3 * len * std::pow(p, 4) / 8 + p * dx + 1e-15;
          const coord_struct got = track(e, kesp_standard, v, {0, 0, 0}, particle);
          const coord_struct want = track_refined(e, v, {0, 0, 0}, particle);
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(want.state, alive);
          for (const int i : {0, 2}) EXPECT_NEAR(got.vec[i], want.vec[i], dx) << i;
          for (const int i : {1, 3}) EXPECT_NEAR(got.vec[i], want.vec[i], dpx) << i;
          EXPECT_NEAR(got.vec[4], want.vec[4], dz);
        }
}

// The library's electric body steps by Runge-Kutta, whose midpoint rule
// missed the path under the field's uniform force by F^2 h^3 / 24 a step; the
// step rule now counts that force as a curvature, a kicker's electric dipole
// beside its kick. Held at the default steps to the rule's own tolerance,
// 1e-8 a metre, orbit and spin (the spin turns with the orbit's angle, at
// most (1 + a gamma) times it).
TEST_F(SteeringPath, TheLibrarysElectricBodyMeetsTheFieldAtItsDefaultSteps) {
  const bool spin_on = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin{0.6, 0, 0.8};
  const double tolerance = 1e-8;
  for (const char* name : {"ES", "OE", "KE"})
    for (const int orientation : {1, -1})
      for (const int particle : {sim_utils::antimuon, sim_utils::muon})
        for (const int method : {symp_lie_vok, taylor}) {
          if (method == taylor && particle != species()) continue;
          SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " particle " +
                       std::to_string(particle) + " method " + std::to_string(method));
          ele_struct& e = ele_of(name, orientation);
          const coord_struct got = track(e, method, off_axis, spin, particle);
          const coord_struct want = track_refined(e, off_axis, spin, particle);
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(want.state, alive);
          const double mass = sim_utils::mass_of(particle), gamma = std::hypot(e.value[kesp::p0c], mass) / mass;
          const double a = sim_utils::anomalous_moment_of(particle);
          for (const int i : {0, 2, 4}) EXPECT_NEAR(got.vec[i], want.vec[i], tolerance * e.value[l]) << i;
          for (const int i : {1, 3, 5}) EXPECT_NEAR(got.vec[i], want.vec[i], tolerance) << i;
          for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(got.spin[i], want.spin[i], (1 + std::abs(a) * gamma) * tolerance) << i;
        }
  kesp_com.spin_tracking_on = spin_on;
}

}  // namespace
