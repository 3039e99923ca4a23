// A beam-beam element with charge, tracked by every method that takes it,
// against the kick of a round Gaussian bunch: dp c = 2 N Q e^2 / (4 pi eps0)
// (1 - exp(-r^2 / 2 sigma^2)) / r, 0 on the axis and N Q e^2 / (4 pi eps0)
// r / sigma^2 near it, the same at any speed of the particle for a bunch
// running at c against it (its E and B push together, over the time the
// bunch takes to pass).

#include <gsl/gsl_integration.h>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double sigma = 1e-3, n_part = 2e11, bunch_charge = 1;

class BeamBeamKick : public single_elements::fixture<BeamBeamKick> {
 public:
  static inline const std::string lattice_text =
      "parameter[n_part] = 2e11\n"
      "BB: beambeam, sig_x = 1e-3, sig_y = 1e-3, sig_z = 1e-2, charge = 1, n_slice = 1\n"
      "L: line = (BB)\nuse, L\n";
  static constexpr const char* folder = "beambeam_kick";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

struct method_name {
  int method;
  const char* name;
};
constexpr std::array<method_name, 3> methods = {
    {{kesp_standard, "kesp_standard"}, {linear, "linear"}, {runge_kutta, "runge_kutta"}}};

// e^2 / (4 pi eps0) [eV m], as r_e m_e c^2.
constexpr double coulomb = sim_utils::r_e * sim_utils::emass * 1e9;

// The kick dpx, dpy (over p0c) of the round bunch at (x, y).
std::array<double, 2> round_kick(double x, double y, double p0c) {
  const double r2 = x * x + y * y;
  const double rho = r2 / (2 * sigma * sigma);
  // (1 - exp(-rho)) / r^2, its series below rho 1e-6.
  const double f = rho < 1e-6 ? (1 - rho / 2) / (2 * sigma * sigma) : -std::expm1(-rho) / r2;
  const double k = 2 * n_part * bunch_charge * coulomb / p0c * f;
  return {k * x, k * y};
}

TEST_F(BeamBeamKick, ARoundBunchKicksByItsClosedForm) {
  ele_struct& e = ele("BB");
  const double p0 = e.value[p0c];
  const std::vector<std::array<double, 6>> starts = {
      {0, 0, 0, 0, 0, 0},          {1e-6, 0, -2e-6, 0, 0, 0},    {1e-3, 2e-4, 0, 0, 0, 1e-3},
      {-5e-4, 0, 1.5e-3, -1e-4, 0, 0}, {3e-3, 0, 2e-3, 0, 0, -2e-3}};
  int n_methods = 0;
  for (const method_name& m : methods) {
    if (!valid_tracking_method(e, species(), m.method)) continue;
    ++n_methods;
    for (const std::array<double, 6>& vec : starts) {
      SCOPED_TRACE(std::string(m.name) + " at x " + std::to_string(vec[0]) + ", y " + std::to_string(vec[2]));
      const coord_struct end = track_by(e, m.method, vec, {0, 0, 1});
      ASSERT_EQ(end.state, alive);
      const std::array<double, 2> k = round_kick(vec[0], vec[2], p0);
      // The constant's digits, 1e-7 of the kick; below rho 1e-4 the kick
      // is its linear core, without the rho / 2 of its series; linear is
      // the matrix at the axis: off it, the kick's curvature, rho / 2.
      const double rho = (vec[0] * vec[0] + vec[2] * vec[2]) / (2 * sigma * sigma);
      const double rel = 2e-7 + (rho < 1e-4 ? rho / 2 : 0) + (m.method == linear ? rho / 2 + rho * rho : 0);
      EXPECT_NEAR(end.vec[1] - vec[1], k[0], 1e-16 + rel * std::abs(k[0]));
      EXPECT_NEAR(end.vec[3] - vec[3], k[1], 1e-16 + rel * std::abs(k[1]));
      EXPECT_NEAR(end.vec[0], vec[0], 1e-15);
      EXPECT_NEAR(end.vec[2], vec[2], 1e-15);
      EXPECT_NEAR(end.vec[5], vec[5], 1e-15);
    }
  }
  EXPECT_GE(n_methods, 1);
}

// The spin of a thin kick theta by a bunch at c against the particle: by
// BMT the magnetic half of the push, beta / (1 + beta) of it, turns the spin
// by (1 + a gamma) of its bend, the electric half by 1 + a gamma - (1 + a) /
// gamma: in all 1 + a gamma - (1 + a) / (gamma (1 + beta)) of theta, in the
// plane of the kick. Before, the standard spin kept the spin.
TEST_F(BeamBeamKick, TheSpinTurnsByBmtWithTheBunchsEAndB) {
  ele_struct& e = ele("BB");
  const double p0 = e.value[p0c], m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  const double energy = std::hypot(p0, m0), gamma = energy / m0, beta = p0 / energy;
  const double ratio = 1 + an * gamma - (1 + an) / (gamma * (1 + beta));
  for (const method_name& m : methods) {
    if (!valid_tracking_method(e, species(), m.method)) continue;
    for (const std::array<double, 2>& at : std::vector<std::array<double, 2>>{{1e-3, 0}, {0, -1.5e-3}, {8e-4, 6e-4}}) {
      SCOPED_TRACE(std::string(m.name) + " at x " + std::to_string(at[0]) + ", y " + std::to_string(at[1]));
      const coord_struct end = track_by(e, m.method, {at[0], 0, at[1], 0, 0, 0}, {0, 0, 1});
      ASSERT_EQ(end.state, alive);
      // The method's own kick (linear's is its matrix's), whose closed form
      // is checked above; the spin along z turned about z x theta by ratio
      // |theta|.
      const std::array<double, 2> k = {end.vec[1], end.vec[3]};
      const double theta = std::hypot(k[0], k[1]), turn = ratio * theta;
      const std::array<double, 3> want = {std::sin(turn) * k[0] / theta, std::sin(turn) * k[1] / theta,
                                          std::cos(turn)};
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[i], 1e-6 * turn) << "spin " << i;
    }
  }
}


// A flat bunch, wide in x (BW) and tall in y (BT), against the field of a
// Gaussian bunch of sizes sx, sy integrated by GSL:
// dp c = 2 N Q e^2 / (4 pi eps0) x I_x, I_x = int_0^inf exp(-x^2 / (2 sx^2 + q)
// - y^2 / (2 sy^2 + q)) / ((2 sx^2 + q)^(3/2) (2 sy^2 + q)^(1/2)) dq, and y I_y
// likewise; for sx = sy it is the round bunch's closed form above.
class FlatBeamBeamKick : public single_elements::fixture<FlatBeamBeamKick> {
 public:
  static inline const std::string lattice_text =
      "parameter[n_part] = 2e11\n"
      "BW: beambeam, sig_x = 1e-3, sig_y = 3e-4, sig_z = 1e-2, charge = 1, n_slice = 1\n"
      "BT: beambeam, sig_x = 2e-4, sig_y = 1e-3, sig_z = 1e-2, charge = 1, n_slice = 1\n"
      "L: line = (BW, BT)\nuse, L\n";
  static constexpr const char* folder = "beambeam_flat";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

struct gaussian_field {
  double x, y, sx2, sy2;
  int plane;  // 0: I_x, 1: I_y
};

double field_integrand(double q, void* p) {
  const auto& g = *static_cast<const gaussian_field*>(p);
  const double ax = 2 * g.sx2 + q, ay = 2 * g.sy2 + q;
  const double e = std::exp(-g.x * g.x / ax - g.y * g.y / ay);
  return g.plane == 0 ? e / (ax * std::sqrt(ax * ay)) : e / (ay * std::sqrt(ax * ay));
}

std::array<double, 2> flat_kick(double x, double y, double sx, double sy, double p0c) {
  std::array<double, 2> k{};
  gsl_integration_workspace* w = gsl_integration_workspace_alloc(2000);
  for (int plane : {0, 1}) {
    // In units of sx: the integral is of order 1.
    gaussian_field g{x / sx, y / sx, 1, sy * sy / (sx * sx), plane};
    gsl_function f{&field_integrand, &g};
    double result = 0, err = 0;
    gsl_integration_qagiu(&f, 0, 1e-14, 1e-12, 2000, w, &result, &err);
    k[static_cast<std::size_t>(plane)] =
        2 * n_part * bunch_charge * coulomb / p0c * (plane == 0 ? x : y) * result / (sx * sx);
  }
  gsl_integration_workspace_free(w);
  return k;
}

TEST_F(FlatBeamBeamKick, AFlatBunchKicksByTheFieldOfItsCharge) {
  const double sizes[2][2] = {{1e-3, 3e-4}, {2e-4, 1e-3}};
  const char* names[2] = {"BW", "BT"};
  const std::vector<std::array<double, 6>> starts = {
      {1e-6, 0, -2e-6, 0, 0, 0},  {1e-3, 2e-4, 0, 0, 0, 1e-3},      {-5e-4, 0, 1.5e-3, -1e-4, 0, 0},
      {3e-3, 0, 2e-3, 0, 0, -2e-3}, {2e-4, 0, 3e-4, 0, 0, 0},       {-1.2e-3, 0, -4e-4, 0, 0, 0}};
  for (int b = 0; b < 2; ++b) {
    ele_struct& e = ele(names[b]);
    const double p0 = e.value[p0c], sx = sizes[b][0], sy = sizes[b][1];
    for (const std::array<double, 6>& vec : starts) {
      SCOPED_TRACE(std::string(names[b]) + " at x " + std::to_string(vec[0]) + ", y " + std::to_string(vec[2]));
      const coord_struct end = track_by(e, kesp_standard, vec, {0, 0, 1});
      ASSERT_EQ(end.state, alive);
      const std::array<double, 2> k = flat_kick(vec[0], vec[2], sx, sy, p0);
      // The constant's digits (2e-7, as the round bunch) and the complex
      // error function's 3e-8 near |z| = 3, of the larger kick.
      const double tol = 1e-16 + 3e-7 * std::hypot(k[0], k[1]);
      EXPECT_NEAR(end.vec[1] - vec[1], k[0], tol);
      EXPECT_NEAR(end.vec[3] - vec[3], k[1], tol);
      EXPECT_NEAR(end.vec[0], vec[0], 1e-15);
      EXPECT_NEAR(end.vec[2], vec[2], 1e-15);
      // On the bunch's plane the kick stays in it.
      if (vec[2] == 0) { EXPECT_EQ(end.vec[3], vec[3]); }
    }
    // linear is the matrix at the axis: the field's gradient there,
    // K / (sx (sx + sy)) and K / (sy (sx + sy)), to the kick's curvature.
    if (valid_tracking_method(e, species(), linear)) {
      const std::array<double, 6> vec = {2e-7, 0, -1e-7, 0, 0, 0};
      const coord_struct end = track_by(e, linear, vec, {0, 0, 1});
      const double kk = 2 * n_part * bunch_charge * coulomb / p0;
      EXPECT_NEAR(end.vec[1], kk * vec[0] / (sx * (sx + sy)), 1e-5 * std::abs(kk * vec[0] / (sx * (sx + sy))));
      EXPECT_NEAR(end.vec[3], kk * vec[2] / (sy * (sx + sy)), 1e-5 * std::abs(kk * vec[2] / (sy * (sx + sy))));
    }
  }
}

// The spin by BMT: the bunch at c against the particle pushes by its E and B
// together whatever its shape, so the spin turns about z x theta by the
// round bunch's ratio of the kick theta.
TEST_F(FlatBeamBeamKick, TheSpinTurnsByBmtOfTheFlatBunchsKick) {
  const double m0 = sim_utils::mass_of(species()), an = sim_utils::anomalous_moment_of(species());
  const double sizes[2][2] = {{1e-3, 3e-4}, {2e-4, 1e-3}};
  const char* names[2] = {"BW", "BT"};
  for (int b = 0; b < 2; ++b) {
    ele_struct& e = ele(names[b]);
    const double p0 = e.value[p0c], energy = std::hypot(p0, m0), gamma = energy / m0, beta = p0 / energy;
    const double ratio = 1 + an * gamma - (1 + an) / (gamma * (1 + beta));
    for (const std::array<double, 2>& at : std::vector<std::array<double, 2>>{{1e-3, 0}, {0, -1.5e-3}, {8e-4, 6e-4}}) {
      SCOPED_TRACE(std::string(names[b]) + " at x " + std::to_string(at[0]) + ", y " + std::to_string(at[1]));
      const coord_struct end = track_by(e, kesp_standard, {at[0], 0, at[1], 0, 0, 0}, {0, 0, 1});
      ASSERT_EQ(end.state, alive);
      const std::array<double, 2> k = flat_kick(at[0], at[1], sizes[b][0], sizes[b][1], p0);
      const double theta = std::hypot(k[0], k[1]), turn = ratio * theta;
      const std::array<double, 3> want = {std::sin(turn) * k[0] / theta, std::sin(turn) * k[1] / theta,
                                          std::cos(turn)};
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want[i], 1e-6 * turn) << "spin " << i;
    }
  }
}

}  // namespace
