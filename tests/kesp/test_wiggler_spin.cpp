// The spin through a planar wiggler by every method that takes it, against
// BMT in the wiggler's field model, B_y = B cosh(kz y) cos u and B_s = -B
// sinh(kz y) sin u with u = kz (s - L / 2), kz L = N pi, integrated by GSL's
// rk8pd, and against its closed form. With g = q c B / P and C = 1 + 2 a gamma
// + a^2 gamma:
// - On the axis only B_y acts: the spin turns about y (1 + a gamma) times the
//   velocity, whose angle -(g / kz) sin u ends where it began for an even N.
// - At a height y the oscillating turns about y, (1 + a gamma) g cosh cos u,
//   and about s, (1 + a) g sinh sin u, do not commute: their product turns
//   the spin about x by (1 + a gamma)(1 + a) g^2 sinh(2 kz y) / (4 kz) per
//   unit length. B_s across the wiggling velocity adds a (gamma - 1) times
//   that; with a = 0 it is the orbit's focusing turn. So the spin turns about
//   x by C g^2 / (4 kz) times the integral of sinh(2 kz y) along the orbit.
// - B_s integrates by parts to B cos(N pi / 2) (sinh(kz y_L) - sinh(kz y_0))
//   / kz from the ends, y_L - y_0 = y' L with a slope: the spin turns about s
//   by -(1 + a) g times that over B.
// The standard spin integral reads the field along the fit of the averaged
// body's orbit, which does not wiggle: it lacked the a (gamma - 1) term,
// 1.2e-7 rad of 3.8e-6 at 3 mm.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double c_light = 299792458;

// Two even wigglers (cos(N pi / 2) of either sign), each with a twin of
// sixteen times the library's steps, and the first reversed.
constexpr const char* wiggler_lattice = R"(
WA: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model
WA_16: WA, num_steps = 1600
WB: wiggler, l = 1.6, b_max = 1.2, n_pole = 8, field_calc = planar_model
WB_16: WB, num_steps = 1280
L: line = (WA, WA_16, WB, WB_16, --WA, --WA_16)
use, L
)";

class WigglerSpin : public single_elements::fixture<WigglerSpin> {
 public:
  static constexpr const char* lattice_text = wiggler_lattice;
  static constexpr const char* folder = "wiggler_spin";
};

// The planar model in units of B: B_y = cosh(kz y) cos u, B_s = -sinh(kz y)
// sin u, u = kz (s - L / 2).
bmt_in_field::field_fn planar_field(double kz, double len) {
  return [kz, len](double, double y, double s) {
    const double u = kz * (s - len / 2);
    return std::array<double, 3>{0, std::cosh(kz * y) * std::cos(u), -std::sinh(kz * y) * std::sin(u)};
  };
}

struct start_case {
  std::array<double, 6> vec;
  std::array<double, 3> spin;
};

const std::vector<start_case>& starts() {
  static const std::vector<start_case> cases = bmt_in_field::with_three_spins<start_case>(
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1e-3}, {0, 0, 3e-3, 0, 0, 0}, {0, 0, 3e-3, 0, 0, -1e-3},
       {0, 0, 0, 1e-3, 0, 0}, {0, 0, -3e-3, 1e-3, 0, 1e-3}, {1e-3, 2e-4, 3e-3, 0, 0, 0}});
  return cases;
}

class wiggler_spin_reference {
 public:
  wiggler_spin_reference(const ele_struct& e, int species, const start_case& c) {
    const double mass = sim_utils::mass_of(species);
    a_ = sim_utils::anomalous_moment_of(species);
    const double pc = e.value[p0c] * (1 + c.vec[5]);
    gamma_ = std::hypot(pc, mass) / mass;
    len_ = e.value[l];
    n_ = e.value[n_pole];
    kz_ = std::numbers::pi * n_ / len_;
    // A reversed wiggler is its forward twin of the other b_max.
    g_ = e.orientation * sim_utils::charge_of(species) * c_light * e.value[b_max] / pc;
    y0_ = c.vec[2];
    yp_ = c.vec[3] / (1 + c.vec[5]);
    spin0_ = c.spin;
  }

  // GSL's rk8pd at 1e-15, a twentieth of a pole at most.
  sim_utils::vec3_t integrated(const start_case& c) const {
    // The field in units of B_max, so that k B is g.
    const bmt_in_field::model w{planar_field(kz_, len_), g_, a_, gamma_};
    const double nx = c.vec[1] / (1 + c.vec[5]);
    std::array<double, 8> y = {c.vec[0], c.vec[2], nx, yp_, std::sqrt(1 - nx * nx - yp_ * yp_),
                               c.spin[0], c.spin[1], c.spin[2]};
    EXPECT_EQ(bmt_in_field::integrate(w, y, len_, len_ / n_ / 20), GSL_SUCCESS);
    return {y[5], y[6], y[7]};
  }

  // The closed form's turns about x and s along the focused orbit y(s) =
  // y0 cos(w s) + (y' / w) sin(w s), w = g / sqrt(2), by Simpson's rule.
  sim_utils::vec3_t turn() const {
    const double w = std::abs(g_) / std::sqrt(2.0), c = 1 + 2 * a_ * gamma_ + a_ * a_ * gamma_;
    const int n = 20000;
    double sum = 0;
    for (int i = 0; i <= n; ++i) {
      const double s = len_ * i / n;
      const double y = y0_ * std::cos(w * s) + yp_ / w * std::sin(w * s);
      sum += (i == 0 || i == n ? 1 : (i % 2 == 1 ? 4 : 2)) * std::sinh(2 * kz_ * y);
    }
    const double integral = sum * len_ / n / 3;
    const double y_end = y0_ * std::cos(w * len_) + yp_ / w * std::sin(w * len_);
    const double b_s = (std::sinh(kz_ * y_end) - std::sinh(kz_ * y0_)) / kz_;
    return {c * g_ * g_ / (4 * kz_) * integral, 0, -(1 + a_) * g_ * std::cos(n_ * std::numbers::pi / 2) * b_s};
  }
  sim_utils::vec3_t closed_form() const { return sim_utils::rotate_vec_given_quat(sim_utils::omega_to_quat(turn()), spin0_); }

  // What the closed form leaves out, relative to its turns: the focusing's
  // change of the slope, (g L)^2 / 4, which the commutator meets at its ends;
  // the wiggle's path, (g / kz)^2; (kz y)^4 of sinh's next term; the ends'
  // commutator, 4 / (N pi)^2 of the turn where y' sets it. Absolute: the
  // product of the two turns.
  double closed_form_tolerance() const {
    const sim_utils::vec3_t t = turn();
    const double y = std::abs(y0_) + std::abs(yp_) * len_;
    const double rel = std::pow(g_ * len_, 2) / 4 + std::pow(g_ / kz_, 2) + std::pow(kz_ * y, 4) +
                       (yp_ != 0 ? 4 / std::pow(n_ * std::numbers::pi, 2) : 0);
    return 2 * (rel * (std::abs(t[0]) + std::abs(t[2])) + std::abs(t[0] * t[2])) + 1e-12;
  }

 private:
  double a_, gamma_, len_, n_, kz_, g_, y0_, yp_;
  sim_utils::vec3_t spin0_;
};

double angle_of(const sim_utils::vec3_t& a, const sim_utils::vec3_t& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The refined integration is the closed form's within its next order, and
// on the axis no turn at all.
TEST_F(WigglerSpin, BmtInTheFieldModelGivesTheClosedForm) {
  int compared = 0;
  for (const char* name : {"WA", "WB"}) {
    for (const start_case& c : starts()) {
      SCOPED_TRACE(std::string(name) + " at y " + std::to_string(c.vec[2]) + ", y' " + std::to_string(c.vec[3]));
      const wiggler_spin_reference ref(ele(name), species(), c);
      const sim_utils::vec3_t integrated = ref.integrated(c), closed = ref.closed_form();
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(integrated[i], closed[i], ref.closed_form_tolerance()) << i;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 42);
}

// Every method that tracks a planar wiggler against the refined integration:
// the standard spin integral within its convergence, 1e-5 of the turn and
// 1e-8, and the field integrators within the same. Along the standard's
// averaged orbit the spin also takes that orbit's misses (the terms the
// average drops, which TaylorMapLimits bounds): y by g L Y X', which the
// ends' B_s turns about s by (1 + a) g times it, and py by g L X' Y' + 2 g Y
// X', which the spin follows C times. Y, X', Y' are the largest height and
// angles inside. The library and symp_lie_kesp step the field itself: at
// their default steps within Richardson's bound from a twin at sixteen times
// the steps, which is held to the integration. A reversed wiggler is held
// to its forward twin's field, of the other b_max. One wiggler and
// orientation a case, so that ctest runs them side by side (the twins'
// steps take minutes under the sanitizers).
class WigglerSpinBy : public WigglerSpin, public ::testing::WithParamInterface<std::pair<std::string, int>> {};

TEST_P(WigglerSpinBy, EveryMethodTurnsTheSpinAsBmtInTheField) {
  kesp_com.spin_tracking_on = true;
  const double mass = sim_utils::mass_of(species()), a = sim_utils::anomalous_moment_of(species());
  int compared = 0;
  {
    const auto& [name, orientation] = GetParam();
    ele_struct& e = ele(name, orientation == 1 ? 1 : 2);
    ele_struct& twin = ele(name + "_16", orientation == 1 ? 1 : 2);
    ASSERT_EQ(e.orientation, orientation);
    ASSERT_EQ(twin.value[num_steps], 16 * e.value[num_steps]);
    // The map's passes from every start first: each map made once.
    const single_elements::map_passes by_map = single_elements::passes_by_map(
        starts().size(), [&](int m) { return m == taylor && valid_tracking_method(e, species(), m); },
        [&](int m, std::size_t k) {
          const start_case& c = starts()[k];
          const coord_struct at_e = track(e, m, c.vec, c.spin);
          return std::pair(at_e, track(twin, m, c.vec, c.spin));
        });
    for (std::size_t k = 0; k < starts().size(); ++k) {
      const start_case& c = starts()[k];
      const wiggler_spin_reference ref(e, species(), c);
      const sim_utils::vec3_t integrated = ref.integrated(c);
      const double turn = angle_of(integrated, c.spin);
      const double tol = 1e-8 + 1e-5 * turn;
      const double g = std::abs(c_light * e.value[b_max] / (e.value[p0c] * (1 + c.vec[5])));
      const double len = e.value[l], a_gamma = a * std::hypot(e.value[p0c] * (1 + c.vec[5]), mass) / mass;
      const double x_p = std::abs(c.vec[1]) / (1 + c.vec[5]), y_p0 = std::abs(c.vec[3]) / (1 + c.vec[5]);
      const double y_max = std::abs(c.vec[2]) + y_p0 * len, y_p = y_p0 + g * g / 2 * y_max * len;
      const double averaged = 1.1 * ((1 + a) * g * g * len * y_max * x_p +
                                     (1 + 2 * a_gamma + a * a_gamma) * (g * len * x_p * y_p + 2 * g * y_max * x_p));
      for (int method : {kesp_standard, symp_lie_kesp, runge_kutta, time_runge_kutta, boris, taylor, symp_lie_vok}) {
        if (!valid_tracking_method(e, species(), method)) continue;
        SCOPED_TRACE(name + (orientation == 1 ? "" : " reversed") + " by " + std::to_string(method) + " at y " +
                     std::to_string(c.vec[2]) + ", y' " + std::to_string(c.vec[3]) + ", pz " + std::to_string(c.vec[5]));
        const auto* made = single_elements::made_pass(by_map, method, k);
        const coord_struct end = made ? made->first : track(e, method, c.vec, c.spin);
        ASSERT_EQ(end.state, alive);
        if (method == taylor || method == symp_lie_vok || method == symp_lie_kesp) {
          const coord_struct refined = made ? made->second : track(twin, method, c.vec, c.spin);
          const double step_error = 256.0 / 255 * angle_of(end.spin, refined.spin);
          EXPECT_LT(angle_of(refined.spin, integrated), tol);
          EXPECT_LT(angle_of(end.spin, integrated), 1.05 * step_error + tol);
        } else {
          EXPECT_LT(angle_of(end.spin, integrated), tol + (method == kesp_standard ? averaged : 0));
        }
        ++compared;
      }
    }
  }
  EXPECT_GE(compared, 21 * 6);
}

INSTANTIATE_TEST_SUITE_P(Wigglers, WigglerSpinBy,
                         ::testing::Values(std::pair<std::string, int>{"WA", 1}, std::pair<std::string, int>{"WB", 1},
                                           std::pair<std::string, int>{"WA", -1}),
                         [](const ::testing::TestParamInfo<std::pair<std::string, int>>& i) {
                           return i.param.first + (i.param.second == 1 ? "_forward" : "_reversed");
                         });

}  // namespace
