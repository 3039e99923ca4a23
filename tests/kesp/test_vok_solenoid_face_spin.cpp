// A solenoid's hard face turns the spin in its radial field, -r f' / 2 of a
// rise f, while that field kicks the mechanical momenta by ks (y, -x) / 2:
// the turn is the mean over the kick. The Taylor library (symp_lie_vok,
// taylor) took it at the body's velocity, which put the face's 1 / ps and
// the spin's split along the velocity off by the kick's square: (1 + a
// gamma) ks r theta^2 / 6 a face, theta = ks r / 2. Through 1 m of ks 1 at
// 3 mm that was 6e-10 rad, whatever the steps and the integrator's order,
// growing as r^3; a sol_quad's and a sad_mult's faces alike. The standard's
// face, which runge_kutta takes too, turned it at the kick's middle, an
// eighth of that with the other sign (7.6e-11 rad).
//
// The reference is the hard edge in closed form: each face the limit of a
// soft rise as its length goes to nothing, the body a helix about s along
// which, in axes turning with the velocity, the spin turns about a fixed
// axis at a fixed rate.

#include <gtest/gtest.h>
#include <gsl/gsl_errno.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using vec3 = std::array<double, 3>;

class VokSolenoidFaceSpin : public single_elements::spinning_twins<VokSolenoidFaceSpin> {
 public:
  // Fine steps: the body's spin step (of second order) far below the face's
  // old miss. The sol_quad's body is the expanded solenoid.
  static constexpr const char* lattice_text = R"(
S: solenoid, l = 1, ks = 1, num_steps = 200
S_2: S
Q: sol_quad, l = 1, ks = 1, k1 = 0, num_steps = 200
Q_2: Q
M: sad_mult, l = 1, ks = 1
M_4: M, eps_step_scale = 1e-4
D: drift, l = 0.1
L: line = (S, S_2, Q, Q_2, M, M_4, D, --S, --S_2, --Q, --Q_2, --M, --M_4)
use, L
)";
  static constexpr const char* folder = "vok_solenoid_face_spin";
};

vec3 cross(const vec3& a, const vec3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// v turned by the angle vector phi.
vec3 turned(const vec3& phi, const vec3& v) {
  const double t = std::sqrt(phi[0] * phi[0] + phi[1] * phi[1] + phi[2] * phi[2]);
  if (t == 0) return v;
  const vec3 u = {phi[0] / t, phi[1] / t, phi[2] / t};
  const vec3 c = cross(u, v);
  const double d = u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
  vec3 r;
  for (int i = 0; i < 3; ++i) r[i] = v[i] * std::cos(t) + c[i] * std::sin(t) + u[i] * d * (1 - std::cos(t));
  return r;
}

struct particle_of {
  double q, a, gamma;
};

// The hard-edged solenoid of ks (1/m at the reference momentum) over len,
// from v (x, px, y, py, z, pz) with spin s: x, px, y, py and the spin at
// the exit. BMT per metre of s: dS/ds = W x S, W = -(k / ns) ((1 + a gamma)
// B - a (gamma - 1) (B.n) n), n the velocity's direction, k = q ks / (1 +
// pz). An expanded body turns the velocity at k a metre where the field
// turns it at k / ns, and runs along s at n instead of n / ns.
std::array<double, 7> hard_edge(double ks, double len, const std::array<double, 6>& v, const vec3& s,
                                const particle_of& pa, bool expanded = false) {
  const double p = 1 + v[5], k = pa.q * ks / p, c1 = 1 + pa.a * pa.gamma, c2 = pa.a * (pa.gamma - 1);
  double x = v[0], y = v[2];
  vec3 n = {v[1] / p, v[3] / p, 0};
  n[2] = std::sqrt(1 - n[0] * n[0] - n[1] * n[1]);
  vec3 spin = s;
  // A face: the field across it integrates to b = side (x, y) / 2, which
  // kicks n by dn; the spin turns by W's mean over the kick (Gauss's four
  // points, exact far beyond the kick's square).
  const auto face = [&](double side) {
    const vec3 b = {side * x / 2, side * y / 2, 0}, dn = {-side * k * y / 2, side * k * x / 2, 0};
    const double node[2] = {0.3399810435848563, 0.8611363115940526};
    const double weight[2] = {0.6521451548625461, 0.3478548451374538};
    vec3 phi{};
    for (int i = 0; i < 2; ++i)
      for (const double f : {(1 - node[i]) / 2, (1 + node[i]) / 2}) {
        vec3 m = {n[0] + f * dn[0], n[1] + f * dn[1], 0};
        m[2] = std::sqrt(1 - m[0] * m[0] - m[1] * m[1]);
        const double bm = b[0] * m[0] + b[1] * m[1];
        for (int j = 0; j < 3; ++j) phi[j] -= weight[i] / 2 * k / m[2] * (c1 * b[j] - c2 * bm * m[j]);
      }
    spin = turned(phi, spin);
    n = {n[0] + dn[0], n[1] + dn[1], 0};
    n[2] = std::sqrt(1 - n[0] * n[0] - n[1] * n[1]);
  };
  face(-1);
  // n turns about s by -w s; in axes turning with it W is fixed.
  const double w = expanded ? k : k / n[2], run = expanded ? 1 : n[2], psi = w * len;
  const vec3 in_turning = {k * c2 * n[0] * len, k * c2 * n[1] * len, (w - k / n[2] * (c1 - c2 * n[2] * n[2])) * len};
  spin = turned({0, 0, -psi}, turned(in_turning, spin));
  const double nx = n[0], ny = n[1];
  x += (nx * std::sin(psi) + ny * (1 - std::cos(psi))) / (w * run);
  y += (nx * (std::cos(psi) - 1) + ny * std::sin(psi)) / (w * run);
  n[0] = nx * std::cos(psi) + ny * std::sin(psi);
  n[1] = ny * std::cos(psi) - nx * std::sin(psi);
  face(1);
  return {x, n[0] * p, y, n[1] * p, spin[0], spin[1], spin[2]};
}

particle_of particle(int species, double e_tot, double pz) {
  const double m = sim_utils::mass_of(species), pc = std::sqrt(e_tot * e_tot - m * m) * (1 + pz);
  return {static_cast<double>(sim_utils::charge_of(species)), sim_utils::anomalous_moment_of(species),
          std::hypot(pc, m) / m};
}

// The closed form against the physics: GSL rk8pd of the Lorentz force and
// BMT through ends that rise as (1 + tanh(s / d)) / 2, the radial field -r
// f' / 2, at d = 1e-4, 5e-5 and 2.5e-5 m. A soft end moves the orbit and the
// spin by terms of first and second order in d: extrapolated to d = 0 they
// are the hard edge's.
TEST_F(VokSolenoidFaceSpin, TheClosedFormIsTheLimitOfAShortSoftEnd) {
  const double ks = 1, len = 1;
  const std::array<double, 6> v = {3e-3, 2e-4, -2e-3, 1e-4, 0, 1e-3};
  const vec3 s0 = {0.48, 0.6, 0.64};
  for (const int species_id : {species(), static_cast<int>(sim_utils::muon)}) {
    SCOPED_TRACE(species_id == species() ? "mu+" : "mu-");
    const particle_of pa = particle(species_id, ele("S").value[e_tot], v[5]);
    const auto soft = [&](double d) {
      bmt_in_field::model m;
      m.k = pa.q * ks / (1 + v[5]);
      m.a = pa.a;
      m.gamma = pa.gamma;
      const double wide = 20 * d;
      double from = -wide;
      m.field = [&](double x, double y, double s) -> std::array<double, 3> {
        const double z = s + from;
        const double c0 = std::cosh(z / d), c1 = std::cosh((z - len) / d);
        const double f = (std::tanh(z / d) - std::tanh((z - len) / d)) / 2;
        const double df = (1 / (c0 * c0) - 1 / (c1 * c1)) / (2 * d);
        return {-x / 2 * df, -y / 2 * df, f};
      };
      const double p = 1 + v[5], ns = std::sqrt(1 - (v[1] * v[1] + v[3] * v[3]) / (p * p));
      // from the drift's place wide before the entrance, to wide after the exit
      std::array<double, 8> y = {v[0] - v[1] / p / ns * wide, v[2] - v[3] / p / ns * wide, v[1] / p, v[3] / p, ns,
                                 s0[0], s0[1], s0[2]};
      EXPECT_EQ(bmt_in_field::integrate(m, y, 2 * wide, d / 4), GSL_SUCCESS);
      from = wide;
      EXPECT_EQ(bmt_in_field::integrate(m, y, len - 2 * wide, 0.01), GSL_SUCCESS);
      from = len - wide;
      EXPECT_EQ(bmt_in_field::integrate(m, y, 2 * wide, d / 4), GSL_SUCCESS);
      return std::array<double, 7>{y[0] - y[2] / y[4] * wide, y[2] * p, y[1] - y[3] / y[4] * wide, y[3] * p,
                                   y[5], y[6], y[7]};
    };
    const auto a = soft(1e-4), b = soft(5e-5), c = soft(2.5e-5);
    const auto hard = hard_edge(ks, len, v, s0, pa);
    for (int i = 0; i < 7; ++i) {
      // the two orders taken out; what is left is of third order in d
      const double limit = (8 * c[i] - 6 * b[i] + a[i]) / 3;
      EXPECT_NEAR(hard[i], limit, 4 * std::abs(limit - (2 * c[i] - b[i])) + 1e-13) << i;
      // the soft end moves them well beyond that
      if (i >= 4) {
        EXPECT_GT(std::abs(a[i] - limit), 100 * std::abs(limit - (2 * c[i] - b[i])) + 1e-11) << i;
      }
    }
  }
}

// The library's solenoid and sol_quad (a sad_mult's ks is the same body and
// faces) against the closed form, both charges and orientations (reversed,
// its field along the orbit kept), at 3 mm, by symp_lie_vok and the map. The
// bound is the body's spin step, Richardson's 4/3 of the change at half the
// step, and rounding; for the map, what its order drops, twice its distance
// from symp_lie_vok.
TEST_F(VokSolenoidFaceSpin, TheFacesTurnTheSpinOverTheirKick) {
  const std::array<std::array<double, 6>, 2> starts = {std::array<double, 6>{3e-3, 0, 0, 0, 0, 0},
                                                       std::array<double, 6>{3e-3, 2e-4, -2e-3, 1e-4, 0, 1e-3}};
  const std::array<vec3, 2> spins = {vec3{0.48, 0.6, 0.64}, vec3{0, 0, 1}};
  for (const int orientation : {1, -1})
    for (const char* name : {"S", "Q"}) {
      ele_struct& e = ele_of(name, orientation);
      ele_struct& twin = ele_of(std::string(name) + "_2", orientation);
      // The map's passes first: each map made once.
      const single_elements::map_passes by_map = single_elements::passes_by_map(
          starts.size() * spins.size(), [](int m) { return m == taylor; },
          [&](int, std::size_t k) {
            return std::pair(track(e, taylor, starts[k / 2], spins[k % 2]), coord_struct{});
          });
      for (const int species_id : {species(), static_cast<int>(sim_utils::muon)})
        for (std::size_t k = 0; k < starts.size() * spins.size(); ++k) {
          const std::array<double, 6>& v = starts[k / 2];
          const vec3& s0 = spins[k % 2];
          const particle_of pa = particle(species_id, e.value[e_tot], v[5]);
          const auto want = hard_edge(e.value[ks], e.value[l], v, s0, pa, std::string(name) != "S");
          const coord_struct lie = track(e, symp_lie_vok, v, s0, species_id);
          const coord_struct at_half = track(twin, symp_lie_vok, v, s0, species_id);
          for (const int method : {symp_lie_vok, taylor}) {
            if (method == taylor && species_id != species()) continue;
            SCOPED_TRACE(std::string(name) + (orientation < 0 ? " reversed" : "") +
                         (species_id == species() ? " mu+" : " mu-") + " by " + std::to_string(method) +
                         " from start " + std::to_string(k));
            const coord_struct got = method == taylor ? single_elements::made_pass(by_map, taylor, k)->first : lie;
            ASSERT_EQ(got.state, alive);
            for (int i = 0; i < 4; ++i)
              EXPECT_NEAR(got.vec[i], want[i], 2 * std::abs(got.vec[i] - lie.vec[i]) + 1e-13) << i;
            for (int i = 0; i < 3; ++i) {
              const double bound = 4.0 / 3 * std::abs(lie.spin[i] - at_half.spin[i]) +
                                   2 * std::abs(got.spin[i] - lie.spin[i]) + 1e-13;
              EXPECT_NEAR(got.spin[i], want[4 + i], bound) << "spin " << i;
            }
          }
        }
    }
}

// runge_kutta (refined) through the solenoid and the sol_quad, whose
// bodies it integrates in the field, against the closed form: within twice
// its distance from a run at the suite's tolerances.
TEST_F(VokSolenoidFaceSpin, RungeKuttasFacesTurnTheSpinOverTheirKick) {
  const std::array<double, 6> v = {3e-3, 2e-4, -2e-3, 1e-4, 0, 1e-3};
  const vec3 s0 = {0.48, 0.6, 0.64};
  for (const int orientation : {1, -1})
    for (const char* name : {"S", "Q"})
      for (const int species_id : {species(), static_cast<int>(sim_utils::muon)}) {
        SCOPED_TRACE(std::string(name) + (orientation < 0 ? " reversed" : "") +
                     (species_id == species() ? " mu+" : " mu-"));
        ele_struct& e = ele_of(name, orientation);
        const auto want = hard_edge(e.value[ks], e.value[l], v, s0, particle(species_id, e.value[e_tot], v[5]));
        const coord_struct fine = track_refined(e, v, s0, species_id);
        const coord_struct coarse = track(e, runge_kutta, v, s0, species_id);
        ASSERT_EQ(fine.state, alive);
        for (int i = 0; i < 4; ++i) EXPECT_NEAR(fine.vec[i], want[i], 2 * std::abs(fine.vec[i] - coarse.vec[i]) + 1e-14);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(fine.spin[i], want[4 + i], 2 * std::abs(fine.spin[i] - coarse.spin[i]) + 1e-13) << i;
      }
}

// A sad_mult's solenoid alone: the orbit is exact in one step, the spin's
// step is of second order and needs the steps that the velocity's turn, ks L,
// asks. The library took the slices alone, one here whatever the
// eps_step_scale: 2e-6 rad off at 3 mm. Its steps now follow the bend rule
// for the solenoid's phase advance ks L / 2 as with a gradient, so a finer
// scale refines the spin.
TEST_F(VokSolenoidFaceSpin, ASadMultsSolenoidRefinesWithItsStepScale) {
  const std::array<double, 6> v = {3e-3, 2e-4, -2e-3, 1e-4, 0, 1e-3};
  const vec3 s0 = {0.48, 0.6, 0.64};
  for (const int orientation : {1, -1})
    for (const int species_id : {species(), static_cast<int>(sim_utils::muon)}) {
      SCOPED_TRACE(std::string(orientation < 0 ? "reversed" : "forward") + (species_id == species() ? " mu+" : " mu-"));
      ele_struct& e = ele_of("M", orientation);
      const auto want = hard_edge(e.value[ks], e.value[l], v, s0, particle(species_id, e.value[e_tot], v[5]));
      const auto miss = [&](const char* name) {
        const coord_struct c = track(ele_of(name, orientation), symp_lie_vok, v, s0, species_id);
        return std::sqrt(std::pow(c.spin[0] - want[4], 2) + std::pow(c.spin[1] - want[5], 2) +
                         std::pow(c.spin[2] - want[6], 2));
      };
      const double coarse = miss("M"), fine = miss("M_4");
      // a scale of 1e-4 takes at least twice the steps (the rule's sixth
      // order: 1e-4^(-1 / 6) = 4.6 times); where the spin turns at the
      // kicks of the rule's sixth-order steps it meets the closed form to
      // rounding at the default scale already
      constexpr double rounding = 1e-14;
      if (coarse > rounding)
        EXPECT_LT(fine, coarse / 4);
      else
        EXPECT_LT(fine, rounding);
    }
}

}  // namespace
