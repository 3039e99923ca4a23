// The Runge-Kutta methods' spin at their default tolerances against GSL's
// rk8pd of the same equations, Lorentz and BMT along s through the element's
// own field (kick_vector_calc), the spin as dS/ds = Omega x S. Each step
// composes the rotations of its weighted stages, which drops their
// commutator: the step's turn misses (1/6 - 0.158) h^3 / 2 of |Omega x
// Omega'|, second order over the element, whatever the orbit's tolerance.
// The bound stated for each element holds the measured figures of that
// error (lattice.md), the undulator's also its closed form; the spin's
// length is kept to rounding.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/track1.hpp"
#include "kesp/code/track_records.hpp"
#include "kesp/modules/runge_kutta_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// A helical undulator, a 1 T bend with a gradient, and the storage ring's
// focusing bend: its uniform field and an electric quadrupole of 19048 V at
// 5 cm.
constexpr const char* spin_order_lattice = R"(
HB: undulator, l = 1.6, b_max = 1.2, n_pole = 8, field_calc = helical_model
BG: sbend, l = 1.6, g = 0.0968838, k1 = 0.3, fringe_type = none
BE: sbend, l = 7.112 * 13 * pi / 180, angle = 13 * pi / 180, b1_elec = 1.5238e7, fringe_type = none
L: line = (HB, BG, BE)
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
  // A field whose axis turns across a step turns the spin off by the
  // missed commutator: the undulator's, of 1.05e-7 by the closed form over
  // its steps for a spin across s (below); the bend's as the orbit oscillates in y through k1. Through the
  // electric bend the orbit's own miss, (1 + a gamma) times twice
  // abs_tol_adaptive_tracking, is the most.
  const std::map<std::string, double> bound = {
      {"HB", 1.2e-7}, {"BG", 4e-10}, {"BE", (1 + a_gamma_at(ele("BE"))) * 2 * defaults.abs_tol_adaptive_tracking}};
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

// On the undulator's axis the field turns about s at kz, |Omega| = (1 + a
// gamma) g across it: each step of length h misses (1/6 - w) h^3 / 2 of
// |Omega|^2 kz about s, w the stages' sum of b_i b_j (c_i - c_j), i > j.
// Over the steps runge_kutta takes the spin is off by that times its sine to
// s; the next orders, of (|Omega| h)^2 and the orbit's miss, within a fifth.
TEST_F(RungeKuttaSpinOrder, UndulatorSpinMissesTheStagesCommutator) {
  const kesp_common_struct defaults;
  kesp_com.spin_tracking_on = true;
  kesp_com.rel_tol_adaptive_tracking = defaults.rel_tol_adaptive_tracking;
  kesp_com.abs_tol_adaptive_tracking = defaults.abs_tol_adaptive_tracking;
  ele_struct& e = ele("HB");
  const int own = e.tracking_method;
  e.tracking_method = runge_kutta;
  e.spin_tracking_method = tracking;
  double w = 0;
  for (std::size_t i = 0; i < 6; ++i)
    for (std::size_t j = 0; j < i; ++j) w += rk_detail::ck_b[i] * rk_detail::ck_b[j] * (rk_detail::ck_c[i] - rk_detail::ck_c[j]);
  const double g = 299792458 * e.value[b_max] / e.value[p0c], omega = (1 + a_gamma_at(e)) * g;
  const double kz = std::numbers::pi * e.value[n_pole] / e.value[l];
  for (const sim_utils::vec3_t& spin : {sim_utils::vec3_t{0.48, 0.6, 0.64}, sim_utils::vec3_t{1, 0, 0}}) {
    coord_struct start, end;
    init_coord(start, std::array<double, 6>{}, &e, upstream_end, species());
    start.spin = spin;
    const std::array<double, 10> y = refined(e, param(), start);
    track_struct steps;
    track1(start, e, param(), end, &steps);
    ASSERT_EQ(end.state, alive);
    double h3 = 0;
    for (int i = 1; i <= steps.n_pt; ++i)
      h3 += std::pow(steps.pt[static_cast<std::size_t>(i)].s_body - steps.pt[static_cast<std::size_t>(i - 1)].s_body, 3);
    const double missed = (1.0 / 6 - w) / 2 * omega * omega * kz * h3 * std::hypot(spin[0], spin[1]);
    EXPECT_NEAR(distance(end.spin, {y[7], y[8], y[9]}), missed, 0.2 * missed) << spin[0];
  }
  e.tracking_method = own;
}

}  // namespace
