// The standard spin integral turns the spin by the ordered product of the
// precession along the body, the bend frame's turn inside it: against
// runge_kutta at its refined tolerances (1e-12) through bends with k1,
// forward and reversed, and a sol_quad, at 0.3 and 3 mm with slopes. In a
// bend the field's x component, (1 + a gamma) k1 y, changes along the body
// and does not commute with the frame's turn g: a single rotation by the sum
// of the two misses g / 2 times the double integral of Omega_x(s2) -
// Omega_x(s1) over s1 < s2, up to |g| (1 + a gamma) |k1| Y' L^3 / 12 (1e-5
// at 3 mm and y' 1e-3 for k1 = 0.3). What is left is the integral's own:
// its convergence test, 1e-5 of the angle and 1e-8 (lattice.md), and the
// cubic fit of the orbit, whose miss in x and y integrates to L^5 / 720
// times their fourth derivative. Where the precession is constant the
// product is the one rotation, to round-off.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class SpinIntegralOrder : public single_elements::fixture<SpinIntegralOrder> {
 public:
  // The bends' orbits are exact (exact_multipoles), so what parts the
  // standard from runge_kutta is its spin alone.
  static constexpr const char* lattice_text = R"(
BK05: sbend, l = 1.46, angle = 0.205, k1 = 0.05, exact_multipoles = horizontally_pure, fringe_type = none
BK3: sbend, l = 1.46, angle = 0.205, k1 = 0.3, exact_multipoles = horizontally_pure, fringe_type = none
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3
BB: sbend, l = 1.46, angle = 0.205, fringe_type = none
SOL: solenoid, l = 1, ks = 0.2
D: drift, l = 0.1
L: line = (BK05, BK3, SQ, BB, SOL, D, --BK05, --BK3, --SQ, --BB)
use, L
)";
  static constexpr const char* folder = "spin_integral_order";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};

double spin_angle(const coord_struct& end) {
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += end.spin[i] * spin0[i];
  return std::acos(std::clamp(dot, -1.0, 1.0));
}

// Largest |u| inside from u0, u0' under u'' = -K u over the path s:
// |u0| cosh(w s) + |u0'| sinh(w s) / w, w^2 = |K|, for either sign of K.
double largest(double u0, double up0, double k, double s) {
  const double w = std::sqrt(std::abs(k));
  return std::abs(u0) * std::cosh(w * s) + std::abs(up0) * (w == 0 ? s : std::sinh(w * s) / w);
}

// The cubic fit's miss integrated, L^5 / 720 times the fourth derivatives,
// turns the spin by Omega's gradient times it: (1 + a gamma) (k1 + g^2) in
// x and (1 + a gamma) |k1| in y.
//  - A bend's planes are apart: x'' = -(k1 + g^2) x, y'' = k1 y, so x4 =
//    (k1 + g^2)^2 X and y4 = k1^2 Y. The field's second order in the
//    exact body, g k1 A, is under 1e-3 of it.
//  - In a sol_quad, x'' = ks y' - k1 x and y'' = -ks x' + k1 y: in (x, y,
//    x' / w, y' / w), w = sqrt|k1| + |ks|, each row of the system sums to w
//    at most, so the vector grows by exp(w s) at most and its fourth
//    derivatives are w^4 times it.
double fit_miss(const ele_struct& e, const std::array<double, 6>& v, double ag) {
  const double len = std::abs(e.value[l]), k1v = e.value[k1], g0 = e.key == sbend ? e.value[g] : 0.0;
  double x4 = 0, y4 = 0;
  if (e.key == sbend) {
    const double kx = k1v + g0 * g0;
    x4 = kx * kx * largest(v[0], v[1], kx, len);
    y4 = k1v * k1v * largest(v[2], v[3], -k1v, len);
  } else {
    const double w = std::sqrt(std::abs(k1v)) + std::abs(e.value[ks]);
    const double z0 = std::max({std::abs(v[0]), std::abs(v[2]), std::abs(v[1]) / w, std::abs(v[3]) / w});
    x4 = y4 = std::pow(w, 4) * z0 * std::exp(w * len);
  }
  return 1.001 * (1 + ag) * ((std::abs(k1v) + g0 * g0) * x4 + std::abs(k1v) * y4) * std::pow(len, 5) / 720;
}

TEST_F(SpinIntegralOrder, BendsWithGradientAndSolQuadMeetRungeKutta) {
  const double ag = a_gamma_at(ele("BB"));
  struct row {
    const char* name;
    int orientation;
  };
  const std::vector<row> rows = {{"BK05", 1}, {"BK05", -1}, {"BK3", 1}, {"BK3", -1}, {"SQ", 1}, {"SQ", -1}};
  int compared = 0;
  for (const row& r : rows) {
    ele_struct& e = ele_of(r.name, r.orientation);
    for (double a : {3e-4, 3e-3}) {
      for (double yp : {-a / 20, a / 3}) {
        const std::array<double, 6> v = {a, a / 10, 0.7 * a, yp, 0, 0};
        const coord_struct ref = track(e, runge_kutta, v, spin0), st = track(e, kesp_standard, v, spin0);
        ASSERT_EQ(ref.state, alive);
        ASSERT_EQ(st.state, alive);
        // The orbit the fit takes, off by d at the ends, moves the fit by
        // d (1 + L) at most, which turns the spin by Omega's gradient (1 +
        // a gamma) (|k1| + g^2 + ks) times that over L. The reference's
        // own spin, 2e-10.
        double d_orbit = 0;
        for (int i = 0; i < 4; ++i) d_orbit = std::max(d_orbit, std::abs(ref.vec[i] - st.vec[i]));
        const double len = std::abs(e.value[l]);
        const double grad = std::abs(e.value[k1]) + (e.key == sbend ? e.value[g] * e.value[g] : 0.0) +
                            std::abs(e.value[ks]);
        const double tol = 1e-8 + 1e-5 * spin_angle(ref) + fit_miss(e, v, ag) +
                           (1 + ag) * grad * len * d_orbit * (1 + len) + 2e-10;
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(st.spin[i], ref.spin[i], tol)
              << (r.orientation < 0 ? "--" : "") << r.name << " at " << a << ", y' " << yp << ", spin " << i;
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 24);
}

// The lattice's particle sent back from a bend's exit runs against the field:
// the field turns it away from the arc (x 0.3 m at the entrance), far from
// the cubic the ends give. Its spin halves as a forward one does, within the
// stopping rule, 1e-5 of the turn plus 1e-8, of refined runge_kutta (the
// orbits are exact). Before, backwards it kept the one cubic: 2.1e-5 off.
TEST_F(SpinIntegralOrder, ASpinSentBackAgainstTheArcMeetsTheStoppingRule) {
  for (int orientation : {1, -1}) {
    ele_struct& e = ele_of("BB", orientation);
    for (double a : {0.0, 3e-3}) {
      const std::array<double, 6> v = {a, a / 10, 0.7 * a, -a / 20, 0, 1e-3};
      coord_struct ends[2];
      for (int k = 0; k < 2; ++k) {
        const int own = e.tracking_method;
        e.tracking_method = k == 0 ? runge_kutta : kesp_standard;
        e.spin_tracking_method = tracking;
        coord_struct in;
        init_coord(in, v, &e, downstream_end, species(), -1);
        in.spin = spin0;
        track1(in, e, param(), ends[k]);
        e.tracking_method = own;
        ASSERT_EQ(ends[k].state, alive);
      }
      ASSERT_GT(std::abs(ends[0].vec[0]), 0.1);  // turned away from the arc
      const double tol = 1e-8 + 1e-5 * spin_angle(ends[0]) + 2e-10;
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(ends[1].spin[i], ends[0].spin[i], tol)
            << (orientation < 0 ? "--" : "") << "BB at " << a << ", spin " << i;
    }
  }
}

// On the design orbit of a bend without gradient the precession is constant
// about y, field and frame: the spin turns by a gamma theta against the
// frame, as the one rotation turned it; in a solenoid on its axis by (1 +
// a) ks L about s. The integral leaves significant_length / 10 of the field
// out at each end; the rest is round-off.
TEST_F(SpinIntegralOrder, ConstantPrecessionIsTheOneRotation) {
  const double ag = a_gamma_at(ele("BB")), a = sim_utils::anomalous_moment_of(species());
  const double cut = kesp_com.significant_length / 5;
  for (int orientation : {1, -1}) {
    ele_struct& e = ele_of("BB", orientation);
    const double theta = std::abs(e.value[angle]), g0 = std::abs(e.value[g]);
    const coord_struct end = track(e, kesp_standard, {}, {0, 0, 1});
    ASSERT_EQ(end.state, alive);
    const double tol = (1 + ag) * g0 * cut + 1e-15;
    EXPECT_NEAR(std::abs(std::atan2(end.spin[0], end.spin[2])), ag * theta, tol) << orientation;
    EXPECT_NEAR(end.spin[1], 0, 1e-15) << orientation;
    EXPECT_NEAR(std::hypot(end.spin[0], end.spin[2]), 1, 1e-15) << orientation;
  }
  ele_struct& sol = ele_of("SOL", 1);
  const coord_struct end = track(sol, kesp_standard, {}, {1, 0, 0});
  ASSERT_EQ(end.state, alive);
  const double ks0 = std::abs(sol.value[ks]);
  EXPECT_NEAR(std::abs(std::atan2(end.spin[1], end.spin[0])), (1 + a) * ks0 * std::abs(sol.value[l]),
              (1 + a) * ks0 * cut + 1e-15);
  EXPECT_NEAR(end.spin[2], 0, 1e-15);
}

}  // namespace
