// The Runge-Kutta methods' spin against GSL's rk8pd of the same equations,
// Lorentz and BMT along s through the element's own field
// (kick_vector_calc), the spin as dS/ds = Omega x S. The spin is carried
// through the orbit's own stages, so it follows the orbit's order and, by
// the error control, its tolerance; the spin's length is kept to rounding.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "kesp/code/track1.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// A helical undulator, a 1 T bend with a gradient, the storage ring's
// focusing bend (its uniform field and an electric quadrupole of 19048 V at
// 5 cm), a quadrupole, a solenoid whose helix from the axis closes on the
// axis at the exit for slopes of 1e-3 and -5e-4 (so that its faces act on
// the axis alone), an electric quadrupole and a cavity; no faces elsewhere.
constexpr const char* spin_order_lattice = R"(
HB: undulator, l = 1.6, b_max = 1.2, n_pole = 8, field_calc = helical_model
BG: sbend, l = 1.6, g = 0.0968838, k1 = 0.3, fringe_type = none
BE: sbend, l = 7.112 * 13 * pi / 180, angle = 13 * pi / 180, b1_elec = 1.5238e7, fringe_type = none
QF: quadrupole, l = 0.5, k1 = 0.6, fringe_type = none, fringe_at = no_end
SOL: solenoid, l = 1, ks = 2 * pi * sqrt(1 - 1.25e-6)
EQ: quadrupole, l = 1, b1_elec = 3e8, fringe_type = none, fringe_at = no_end
RF: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F,
    autoscale_amplitude = F, fringe_at = no_end
L: line = (HB, BG, BE, QF, SOL, EQ, RF)
use, L
)";

class RungeKuttaSpinOrder : public single_elements::fixture<RungeKuttaSpinOrder> {
 public:
  static constexpr const char* lattice_text = spin_order_lattice;
  static constexpr const char* folder = "runge_kutta_spin_order";
};

struct reference_system {
  ele_struct* ele;
  const lat_param_struct* param;
  coord_struct orbit;  // the start: species, p0c, direction
  bool failed = false;
};

// y = (vec, t, spin).
int rhs(double s, const double y[], double f[], void* params) {
  auto& r = *static_cast<reference_system*>(params);
  coord_struct o = r.orbit;
  for (int i = 0; i < 6; ++i) o.vec[i] = y[i];
  o.t = y[6];
  const double pc = (1 + o.vec[5]) * o.p0c, m = sim_utils::mass_of(o.species);
  o.beta = pc / std::hypot(pc, m);
  rk_vector_t d;
  bool err = false;
  kick_vector_calc(*r.ele, *r.param, s, o, d, err, false);
  if (err) {
    r.failed = true;
    return GSL_EBADFUNC;
  }
  for (int i = 0; i < 7; ++i) f[i] = d[i];
  const double wx = d[7], wy = d[8], ws = d[9];
  f[7] = wy * y[9] - ws * y[8];
  f[8] = ws * y[7] - wx * y[9];
  f[9] = wx * y[8] - wy * y[7];
  return GSL_SUCCESS;
}

// GSL's rk8pd at 1e-15 from the entrance to the exit: (vec, t, spin).
std::array<double, 10> refined(ele_struct& e, const lat_param_struct& param, const coord_struct& start) {
  reference_system r{&e, &param, start};
  std::array<double, 10> y{};
  for (int i = 0; i < 6; ++i) y[i] = start.vec[i];
  y[6] = start.t;
  for (int i = 0; i < 3; ++i) y[7 + i] = start.spin[i];
  gsl_odeiv2_system sys{rhs, nullptr, 10, &r};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-15, 1e-15);
  gsl_odeiv2_driver_set_hmax(d, e.value[l] / 200);
  double s = 0;
  const int status = gsl_odeiv2_driver_apply(d, &s, e.value[l], y.data());
  gsl_odeiv2_driver_free(d);
  EXPECT_EQ(status, GSL_SUCCESS);
  EXPECT_FALSE(r.failed);
  return y;
}

double distance(const sim_utils::vec3_t& a, const sim_utils::vec3_t& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

TEST_F(RungeKuttaSpinOrder, SpinMeetsBmtAtTheDefaultTolerances) {
  const kesp_common_struct defaults;
  kesp_com.spin_tracking_on = true;
  kesp_com.rel_tol_adaptive_tracking = defaults.rel_tol_adaptive_tracking;
  kesp_com.abs_tol_adaptive_tracking = defaults.abs_tol_adaptive_tracking;
  // The electric bend's faces step the energy onto the potential, which
  // the body's equations leave out: it is entered on the axis, where that
  // is nil, and left within 2 mm of it, where the step turns the momentum,
  // and the spin with it, by its angle times q phi / pc, 1e-14.
  const std::vector<std::array<double, 6>> on_axis = {
      {0, 0, 0, 0, 0, 0}, {0, 1e-3, 0, -5e-4, 0, 1e-3}, {0, -1e-3, 0, 5e-4, 0, -1e-3}};
  std::vector<std::array<double, 6>> off_axis = on_axis;
  off_axis.push_back({3e-3, 0, -2e-3, 0, 0, 1e-3});
  off_axis.push_back({-1e-2, 1e-3, 5e-3, -5e-4, 0, -1e-3});
  const std::vector<sim_utils::vec3_t> spins = {{0, 0, 1}, {0.48, 0.6, 0.64}};
  // The spin is of unit length: its relative tolerance, as the undulator's.
  // Through the electric bend the orbit's own miss, (1 + a gamma) times
  // twice abs_tol_adaptive_tracking, is the most.
  const std::map<std::string, double> bound = {
      {"HB", defaults.rel_tol_adaptive_tracking + defaults.abs_tol_adaptive_tracking},
      {"BG", 4e-10},
      {"BE", (1 + a_gamma_at(ele("BE"))) * 2 * defaults.abs_tol_adaptive_tracking}};
  for (const char* name : {"HB", "BG", "BE"}) {
    ele_struct& e = ele(name);
    for (const auto& v : std::string(name) == "BE" ? on_axis : off_axis) {
      for (const auto& spin : spins) {
        coord_struct start;
        init_coord(start, v, &e, upstream_end, species());
        start.spin = spin;
        e.spin_tracking_method = tracking;
        const std::array<double, 10> y = refined(e, param(), start);
        const sim_utils::vec3_t ref = {y[7], y[8], y[9]};
        const double tol = bound.at(name);
        for (int method : {runge_kutta, time_runge_kutta}) {
          SCOPED_TRACE(std::string(name) + " by " + std::to_string(method) + " at x " + std::to_string(v[0]) +
                       ", y " + std::to_string(v[2]) + ", pz " + std::to_string(v[5]) + ", spin " +
                       std::to_string(spin[0]));
          const coord_struct end = track(e, method, v, spin);
          ASSERT_EQ(end.state, alive);
          EXPECT_NEAR(end.vec[1], y[1], defaults.abs_tol_adaptive_tracking);
          EXPECT_NEAR(end.vec[3], y[3], defaults.abs_tol_adaptive_tracking);
          EXPECT_LT(distance(end.spin, ref), tol) << distance(end.spin, ref);
          EXPECT_NEAR(std::hypot(end.spin[0], end.spin[1], end.spin[2]), std::hypot(spin[0], spin[1], spin[2]),
                      1e-14);
        }
      }
    }
  }
}

// The spin's error against rk8pd of a fixed-step method at n and at 2n
// steps: the spin follows the orbit's fifth order (the error falls 32-fold
// a halving; the next order's share is held within 2^0.5 of it), where a
// product of the stages' rotations falls fourfold. In the bend, the
// quadrupole and the electric quadrupole the field's axis turns across a
// step; in the solenoid the particle's velocity turns about the field; in
// the cavity the field changes in time.
TEST_F(RungeKuttaSpinOrder, FixedStepSpinFallsAtTheOrbitsOrder) {
  kesp_com.spin_tracking_on = true;
  struct step_case {
    const char* name;
    std::array<double, 6> vec;
    int n;  // steps at the coarser of the two, in the fifth order's range
  };
  const std::vector<step_case> cases = {{"BG", {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3}, 4},
                                        {"QF", {3e-2, -1e-3, -3e-2, 1e-3, 0, 1e-3}, 4},
                                        {"SOL", {0, 1e-3, 0, -5e-4, 0, 0}, 16},
                                        {"EQ", {3e-2, 0, 2e-2, 0, 0, 0}, 2},
                                        {"RF", {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3}, 4}};
  const sim_utils::vec3_t spin = {0.48, 0.6, 0.64};
  for (const step_case& c : cases) {
    ele_struct& e = ele(c.name);
    e.spin_tracking_method = tracking;
    coord_struct start;
    init_coord(start, c.vec, &e, upstream_end, species());
    start.spin = spin;
    const std::array<double, 10> y = refined(e, param(), start);
    const sim_utils::vec3_t ref = {y[7], y[8], y[9]};
    const double own_step = e.value[ds_step], own_n = e.value[num_steps];
    for (int method : {fixed_step_runge_kutta, fixed_step_time_runge_kutta}) {
      SCOPED_TRACE(std::string(c.name) + " by " + std::to_string(method));
      std::array<double, 2> miss{};
      for (int k = 0; k < 2; ++k) {
        const int n = c.n << k;
        e.value[num_steps] = n;
        e.value[ds_step] = e.value[l] / n;
        const coord_struct end = track(e, method, c.vec, spin);
        ASSERT_EQ(end.state, alive);
        miss[static_cast<std::size_t>(k)] = distance(end.spin, ref);
        EXPECT_NEAR(std::hypot(end.spin[0], end.spin[1], end.spin[2]), 1, 1e-14);
      }
      EXPECT_GT(miss[0] / miss[1], std::pow(2, 4.5)) << miss[0] << " " << miss[1];
    }
    e.value[ds_step] = own_step;
    e.value[num_steps] = own_n;
  }
}

// The adaptive methods' spin meets rk8pd within the relative tolerance, the
// spin being of unit length: the error control holds the spin's own
// estimate as well as its turn's. At 1e-12 a product of the stages'
// rotations misses it in the quadrupole at 30 mm by 4e-11. On the
// solenoid's axis the field is constant: the steps grow to the element's
// length, and the spin's estimate alone shortens them. The electric
// quadrupole is passed at the magic momentum with the spin along the
// momentum: the spin follows it within what the energy the particle gains
// from the field moves it off the magic gamma, (a + 1/gamma^2) |d gamma|
// times the turn.
TEST_F(RungeKuttaSpinOrder, AdaptiveSpinMeetsBmtToTheTolerance) {
  const kesp_common_struct defaults;
  kesp_com.spin_tracking_on = true;
  struct tol_case {
    const char* name;
    std::array<double, 6> vec;
  };
  const std::vector<tol_case> cases = {{"HB", {0, 0, 0, 0, 0, 0}},
                                       {"BG", {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3}},
                                       {"QF", {3e-2, -1e-3, -3e-2, 1e-3, 0, 1e-3}},
                                       {"SOL", {0, 0, 0, 0, 0, 1e-3}},
                                       {"SOL", {0, 1e-3, 0, -5e-4, 0, 0}},
                                       {"EQ", {3e-2, 0, 2e-2, 0, 0, 0}},
                                       {"RF", {3e-3, 1e-3, -2e-3, 5e-4, 0, 1e-3}}};
  const double a = sim_utils::anomalous_moment_of(species());
  for (const tol_case& c : cases) {
    ele_struct& e = ele(c.name);
    e.spin_tracking_method = tracking;
    const bool follow = std::string(c.name) == "EQ";
    const double ps = std::sqrt(1 - c.vec[1] * c.vec[1] - c.vec[3] * c.vec[3]);
    const sim_utils::vec3_t spin = follow ? sim_utils::vec3_t{c.vec[1], c.vec[3], ps} : sim_utils::vec3_t{0.48, 0.6, 0.64};
    coord_struct start;
    init_coord(start, c.vec, &e, upstream_end, species());
    start.spin = spin;
    const std::array<double, 10> y = refined(e, param(), start);
    const sim_utils::vec3_t ref = {y[7], y[8], y[9]};
    for (double rel : {defaults.rel_tol_adaptive_tracking, 1e-12}) {
      kesp_com.rel_tol_adaptive_tracking = rel;
      kesp_com.abs_tol_adaptive_tracking = rel == 1e-12 ? 1e-14 : defaults.abs_tol_adaptive_tracking;
      const double tol = kesp_com.rel_tol_adaptive_tracking + kesp_com.abs_tol_adaptive_tracking;
      for (int method : {runge_kutta, time_runge_kutta}) {
        SCOPED_TRACE(std::string(c.name) + " by " + std::to_string(method) + " at " + std::to_string(rel) +
                     ", x " + std::to_string(c.vec[0]) + ", px " + std::to_string(c.vec[1]));
        const coord_struct end = track(e, method, c.vec, spin);
        ASSERT_EQ(end.state, alive);
        EXPECT_LT(distance(end.spin, ref), tol) << distance(end.spin, ref);
        if (follow) {
          const double m = sim_utils::mass_of(species()), p0 = e.value[p0c];
          const double gamma = std::hypot(p0, m) / m;
          const double d_gamma = (std::hypot((1 + end.vec[5]) * p0, m) - std::hypot(p0, m)) / m;
          const double turn = std::hypot(end.vec[1], end.vec[3]) / (1 + end.vec[5]);
          const double bound = (a + 1 / (gamma * gamma)) * std::abs(d_gamma) * turn + tol;
          EXPECT_LT(std::abs(end.spin[0] - end.vec[1] / (1 + end.vec[5])), bound);
          EXPECT_LT(std::abs(end.spin[1] - end.vec[3] / (1 + end.vec[5])), bound);
        }
      }
    }
  }
}

}  // namespace
