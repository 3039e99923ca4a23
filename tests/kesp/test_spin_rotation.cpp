#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "tracking_fixtures.hpp"
#include "kesp/code/spin_rotation.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;
using sim_utils::vec3_t;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double c_light = 299792458.0;
constexpr double m_mu = 105658371.5;
constexpr double a_mu = 0.0011659208;
// The magic momentum: gamma 29.3034331 in a 1.4513 T ring of radius 7.1119958 m.
constexpr double gamma_magic = 29.3034331;
constexpr double b_ring = 1.4513;

coord_struct magic_muon() {
  return tracking_test::make_particle(sim_utils::antimuon, m_mu * std::sqrt(gamma_magic * gamma_magic - 1));
}

em_field_struct field_b(const vec3_t& b) {
  em_field_struct f;
  f.B = b;
  return f;
}

void expect_v(const vec3_t& a, const vec3_t& b, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

TEST(SpinOmega, MagicMuonInTheRingField) {
  const coord_struct mu = magic_muon();
  const vec3_t w = spin_omega(field_b({0, b_ring, 0}), mu, 1);
  expect_v(w, {0, -0.1454114311, 0}, 1e-10);
  EXPECT_NEAR(-w[1] * 7.1119958, 1.0341654822, 1e-7);

  // Per second: the cyclotron frequency c^2 B / (m gamma) plus the anomalous
  // frequency a c^2 B / m.
  coord_struct t_form = mu;
  t_form.vec = {0, 0, 0, 0, 0, mu.p0c};
  const vec3_t wt = spin_omega(field_b({0, b_ring, 0}), t_form, 1, false);
  const double omega_c = c_light * c_light * b_ring / (m_mu * gamma_magic);
  EXPECT_NEAR(-wt[1], omega_c + 1.43934114e6, 1.0);
  EXPECT_NEAR(wt[0], 0, 1e-9);
  EXPECT_NEAR(wt[2], 0, 1e-9);
}

TEST(SpinOmega, LongitudinalFieldWithoutAnomalyIsTheCyclotronTurn) {
  // A pion has no anomalous moment: Omega = -c B / (p c) along z per metre.
  for (double pz : {0.0, 0.1}) {
    const coord_struct pi_p = tracking_test::make_particle(sim_utils::pion_plus, 2e8, {0, 0, 0, 0, 0, pz});
    const vec3_t w = spin_omega(field_b({0, 0, 0.5}), pi_p, 1);
    expect_v(w, {0, 0, -c_light * 0.5 / (2e8 * (1 + pz))}, 1e-12);
  }
}

TEST(SpinOmega, NoLongitudinalMomentumGivesZero) {
  coord_struct o = magic_muon();
  o.vec = {0, 0.9, 0, 0.9, 0, 0};
  expect_v(spin_omega(field_b({0.3, 1, 2}), o, 1), {0, 0, 0}, 0);
}

TEST(SpinOmega, ElectricDipoleTermAddsHalfEtaTimesE) {
  // Along z in E along x: b x E lies along y, so the dipole term is alone
  // along x: (eta/2) E, times -q/(m beta) per metre or -q c/m per second.
  const double saved = kesp_com.electric_dipole_moment;
  const coord_struct mu = magic_muon();
  coord_struct t_form = mu;
  t_form.vec = {0, 0, 0, 0, 0, mu.p0c};
  em_field_struct f;
  f.E = {2e6, 0, 0};
  kesp_com.electric_dipole_moment = 0;
  const vec3_t w0 = spin_omega(f, mu, 1);
  const vec3_t wt0 = spin_omega(f, t_form, 1, false);
  EXPECT_EQ(w0[0], 0);
  kesp_com.electric_dipole_moment = 1e-3;
  const vec3_t w1 = spin_omega(f, mu, 1);
  const vec3_t wt1 = spin_omega(f, t_form, 1, false);
  kesp_com.electric_dipole_moment = saved;
  EXPECT_NEAR(w1[0], -0.5e-3 * 2e6 / (m_mu * mu.beta), 1e-15);
  EXPECT_NEAR(wt1[0], -c_light * 0.5e-3 * 2e6 / m_mu, 1e-6);
  EXPECT_NEAR(w1[1], w0[1], 1e-15);
  EXPECT_NEAR(wt1[1], wt0[1], 1e-6);
}

TEST(RotateSpin, ZeroQuarterAndFullTurns) {
  vec3_t s = {0.6, 0, 0.8};
  rotate_spin({0, 0, 0}, s);
  EXPECT_EQ(s, (vec3_t{0.6, 0, 0.8}));
  vec3_t x = {1, 0, 0};
  rotate_spin({0, 0, pi / 2}, x);
  expect_v(x, {0, 1, 0}, 1e-15);
  vec3_t r = {0.3, -0.4, 0.5};
  rotate_spin({2 * pi * 0.6, 2 * pi * 0.8, 0}, r);
  expect_v(r, {0.3, -0.4, 0.5}, 1e-15);
}

TEST(RotateSpinAStep, SpinGainsTwoPiAGammaOverOneTurnOfTheRing) {
  coord_struct mu = magic_muon();
  const double rho = mu.p0c / (c_light * b_ring);
  EXPECT_NEAR(rho, 7.1119958, 1e-7);
  ele_struct bend;
  bend.key = sbend;
  bend.value[g] = 1 / rho;
  mu.spin = {0, 0, 1};
  rotate_spin_a_step(mu, field_b({0, b_ring, 0}), bend, 2 * pi * rho);
  const double theta = 0.2146680555;
  expect_v(mu.spin, {-std::sin(theta), 0, std::cos(theta)}, 1e-10);
}

TEST(RotateSpinAStep, WithoutFieldTheSpinFollowsTheCurvedFrame) {
  ele_struct bend;
  bend.key = sbend;
  bend.value[g] = 0.5;
  for (int direction : {1, -1}) {
    coord_struct o = magic_muon();
    o.direction = direction;
    o.spin = {0, 0, 1};
    rotate_spin_a_step(o, em_field_struct{}, bend, -0.3);  // |ds| counts
    expect_v(o.spin, {direction * std::sin(0.15), 0, std::cos(0.15)}, 1e-15);
  }
  // A straight element has no frame turn.
  ele_struct quad;
  quad.key = quadrupole;
  quad.value[g] = 0.5;
  coord_struct o = magic_muon();
  o.spin = {0, 0, 1};
  rotate_spin_a_step(o, em_field_struct{}, quad, 0.3);
  EXPECT_EQ(o.spin, (vec3_t{0, 0, 1}));
}

TEST(RotateSpinGivenField, IntegratedFieldTurnsBy1PlusAGammaTimesTheBend) {
  // B L = -B rho theta bends a mu+ by theta towards +x; its spin turns by
  // (1 + a gamma) theta about +y.
  coord_struct mu = magic_muon();
  mu.spin = {0, 0, 1};
  const double theta = 1e-3;
  const double brho = mu.p0c / c_light;
  rotate_spin_given_field(mu, 1, {0, -brho * theta, 0});
  const double phi = (1 + a_mu * gamma_magic) * theta;
  expect_v(mu.spin, {std::sin(phi), 0, std::cos(phi)}, 1e-15);

  // Absent fields are zero.
  coord_struct o = magic_muon();
  o.spin = {0.6, 0, 0.8};
  rotate_spin_given_field(o, 1);
  EXPECT_EQ(o.spin, (vec3_t{0.6, 0, 0.8}));
}

}  // namespace
