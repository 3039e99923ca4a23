#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>

#include "kesp/code/multipole_ele_to.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "lattice_fixtures_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "tests/support/message_capture.hpp"

namespace {

using namespace kesp;
constexpr double pi = std::numbers::pi;

double fact(int n) {
  double f = 1;
  for (int i = 2; i <= n; ++i) f *= i;
  return f;
}

pole_array zeros() { return pole_array{}; }

// KnL/Tn -> a/b -> KnL/Tn gives the tilt back inside +-pi/(2n+2) and the
// folded pair (negated strength, tilt shifted by pi/(n+1)) outside it.
TEST(MultipoleConversion, KtRoundTripEveryOrderAcrossTheFold) {
  for (int n = 0; n <= n_pole_maxx; ++n) {
    const double half_width = pi / (2 * n + 2);
    for (double frac : {-1.7, -0.9, -0.3, 0.0, 0.4, 0.99, 1.3, 1.9}) {
      const double t = frac * half_width;
      const double k = 1.5 * fact(n);
      double a = 0, b = 0, k2 = 0, t2 = 0;
      multipole1_kt_to_ab(k, t, n, a, b);
      EXPECT_NEAR(std::hypot(a, b), 1.5, 1e-14) << n;
      multipole1_ab_to_kt(a, b, n, k2, t2);
      if (std::abs(frac) <= 1.0) {
        EXPECT_NEAR(k2 / k, 1.0, 1e-14) << n << " " << frac;
        EXPECT_NEAR(t2, t, 1e-14) << n << " " << frac;
      } else {
        EXPECT_NEAR(k2 / k, -1.0, 1e-14) << n << " " << frac;
        EXPECT_NEAR(t2, t - std::copysign(pi / (n + 1), t), 1e-14) << n << " " << frac;
      }
      EXPECT_LE(std::abs(t2), half_width * (1 + 1e-15));
    }
  }
}

TEST(MultipoleConversion, AbRoundTripWholeArrays) {
  std::mt19937_64 gen(7);
  std::uniform_real_distribution<double> u(-2, 2);
  pole_array a{}, b{}, knl{}, tn{}, a2{}, b2{};
  for (int n = 0; n <= n_pole_maxx; ++n) {
    a[n] = u(gen);
    b[n] = u(gen);
  }
  a[5] = 0;  // a zero pair stays zero both ways
  b[5] = 0;
  multipole_ab_to_kt(a, b, knl, tn);
  EXPECT_EQ(knl[5], 0);
  EXPECT_EQ(tn[5], 0);
  multipole_kt_to_ab(knl, tn, a2, b2);
  for (int n = 0; n <= n_pole_maxx; ++n) {
    EXPECT_NEAR(a2[n], a[n], 1e-14) << n;
    EXPECT_NEAR(b2[n], b[n], 1e-14) << n;
    EXPECT_NEAR(std::abs(knl[n]), fact(n) * std::hypot(a[n], b[n]), 1e-14 * fact(n)) << n;
  }
}

struct ab_case {
  double knl, tn;
  int n;
  double a, b;
};

TEST(MultipoleConversion, HandValues) {
  const double r2 = std::sqrt(2.0);
  const ab_case cases[] = {
      {2, pi / 8, 1, -r2, r2},  // angle -pi/4
      {6, 0, 2, 0, 3},
      {0, 0.7, 3, 0, 0},        // zero strength whatever the tilt
      {-1, pi / 2, 0, 1, 0},    // a negative dipole turned by pi/2: -(-1)*sin(pi/2)
  };
  for (const auto& c : cases) {
    double a = 9, b = 9;
    multipole1_kt_to_ab(c.knl, c.tn, c.n, a, b);
    EXPECT_NEAR(a, c.a, 1e-15) << c.n;
    EXPECT_NEAR(b, c.b, 1e-15) << c.n;
  }
  double k = 9, t = 9;
  multipole1_ab_to_kt(0, 0, 4, k, t);
  EXPECT_EQ(k, 0);
  EXPECT_EQ(t, 0);
  // Pure skew sits exactly on the fold boundary where the division is exact:
  // not folded.
  for (int n : {0, 1, 3, 7, 15}) {
    multipole1_ab_to_kt(1, 0, n, k, t);
    EXPECT_DOUBLE_EQ(k, fact(n)) << n;
    EXPECT_DOUBLE_EQ(t, -pi / (2 * n + 2)) << n;
  }
  // Just past the boundary: strength negated.
  const double d = 1e-3;
  multipole1_ab_to_kt(std::sin(d), -std::cos(d), 2, k, t);
  EXPECT_NEAR(k, -2, 1e-14);
  EXPECT_NEAR(t, d / 3, 1e-14);
}

TEST(MultipoleCoefficients, TableRowsAndComplexPowers) {
  const double rows[4][4] = {{-1, 0, 0, 0}, {-1, 1, 0, 0}, {-0.5, 1, 0.5, 0}, {-1.0 / 6, 0.5, 0.5, -1.0 / 6}};
  for (int n = 0; n < 4; ++n)
    for (int m = 0; m < 4; ++m) EXPECT_DOUBLE_EQ(c_multi(n, m), rows[n][m]) << n << m;
  EXPECT_EQ(c_multi(3, 5), 0);
  EXPECT_DOUBLE_EQ(c_multi(4, 2, true), 6);
  EXPECT_DOUBLE_EQ(c_multi(4, 3, true), -4);

  std::array<std::array<double, n_pole_maxx + 1>, n_pole_maxx + 1> full{};
  c_multi(0, 0, false, &full);
  EXPECT_DOUBLE_EQ(full[3][0], -1.0 / 6);

  const double x = 0.37, y = -0.61;
  const std::complex<double> z(x, y);
  for (int n = 0; n <= n_pole_maxx; ++n) {
    double even = 0, odd = 0;
    for (int m = 0; m <= n; ++m) {
      const double term = c_multi(n, m, true) * mexp(x, n - m) * mexp(y, m);
      (m % 2 == 0 ? even : odd) += term;
    }
    const std::complex<double> zn = std::pow(z, n);
    const double scale = std::abs(zn);
    EXPECT_NEAR(even, -zn.real(), 1e-13 * scale) << n;
    EXPECT_NEAR(odd, zn.imag(), 1e-13 * scale) << n;
  }
}

TEST(MultipoleCoefficients, Mexp) {
  EXPECT_EQ(mexp(0, 0), 1);
  EXPECT_EQ(mexp(2.5, -1), 0);
  EXPECT_EQ(mexp(1.5, 3), 3.375);
  EXPECT_EQ(mexp(-2, 5), -32);
}

ele_struct quad_with_b2(double b2) {
  ele_struct e;
  e.key = quadrupole;
  e.a_pole = zeros();
  e.b_pole = zeros();
  (*e.b_pole)[2] = b2;
  e.value[l] = 2;
  e.value[k1] = 0.5;
  return e;
}

TEST(MultipoleEle, ScalingByReferenceStrengthAndRadius) {
  ele_struct e = quad_with_b2(1e-3);
  e.value[r0_mag] = 0.1;
  int ix = 0;
  pole_array a{}, b{};
  multipole_ele_to_ab(e, false, ix, a, b);
  // S = K1 L = 1, b2 * r0^(1-2)
  EXPECT_EQ(ix, 2);
  EXPECT_NEAR(b[2], 1e-2, 1e-17);
  e.value[r0_mag] = 0;
  multipole_ele_to_ab(e, false, ix, a, b);
  EXPECT_NEAR(b[2], 1e-3, 1e-18);
  e.scale_multipoles = false;
  e.value[k1] = 3;
  multipole_ele_to_ab(e, false, ix, a, b);
  EXPECT_EQ(b[2], 1e-3);
}

TEST(MultipoleEle, TiltRotatesStoredPairs) {
  ele_struct e = quad_with_b2(2.0);
  e.scale_multipoles = false;
  e.value[tilt_tot] = 0.1;
  int ix = 0;
  pole_array a{}, b{};
  multipole_ele_to_ab(e, false, ix, a, b);
  EXPECT_EQ(a[2], 0);
  EXPECT_EQ(b[2], 2.0);
  multipole_ele_to_ab(e, true, ix, a, b);
  EXPECT_NEAR(a[2], -2.0 * std::sin(0.3), 1e-15);
  EXPECT_NEAR(b[2], 2.0 * std::cos(0.3), 1e-15);
  // In KnL/Tn form the same rotation is a tilt of the order itself.
  pole_array knl{}, tn{};
  multipole_ele_to_kt(e, true, ix, knl, tn);
  EXPECT_NEAR(knl[2], 4.0, 1e-14);
  EXPECT_NEAR(tn[2], 0.1, 1e-15);

  // An Sbend uses REF_TILT_TOT, not TILT_TOT.
  e.key = sbend;
  e.value[tilt_tot] = 0.4;
  e.value[ref_tilt_tot] = 0.1;
  multipole_ele_to_ab(e, true, ix, a, b);
  EXPECT_NEAR(a[2], -2.0 * std::sin(0.3), 1e-15);
}

TEST(MultipoleEle, ElectricRadius) {
  ele_struct e;
  e.key = elseparator;
  e.a_pole_elec = zeros();
  e.b_pole_elec = zeros();
  (*e.b_pole_elec)[3] = 4.0;
  (*e.a_pole_elec)[1] = 1.0;
  int ix = 0;
  pole_array a{}, b{};
  for (double r0 : {0.0, 1.0}) {
    e.value[r0_elec] = r0;
    multipole_ele_to_ab(e, false, ix, a, b, electric_pole);
    EXPECT_EQ(ix, 3);
    EXPECT_EQ(b[3], 4.0);
    EXPECT_EQ(a[1], 1.0);
  }
  e.value[r0_elec] = 0.5;
  multipole_ele_to_ab(e, false, ix, a, b, electric_pole);
  EXPECT_DOUBLE_EQ(b[3], 32.0);
  EXPECT_DOUBLE_EQ(a[1], 2.0);
  // No magnetic arrays.
  multipole_ele_to_ab(e, false, ix, a, b);
  EXPECT_EQ(ix, -1);
}

TEST(MultipoleEle, FoldedKicksAndStrengths) {
  ele_struct q = quad_with_b2(1e-3);
  q.multipoles_on = false;
  q.value[tilt_tot] = 0.25;
  int ix = 0;
  pole_array a{}, b{};
  multipole_ele_to_ab(q, false, ix, a, b, magnetic_pole, include_kicks_all);
  EXPECT_EQ(ix, 1);
  EXPECT_EQ(b[1], 1.0);  // K1 L
  EXPECT_EQ(b[2], 0);
  multipole_ele_to_ab(q, true, ix, a, b, magnetic_pole, include_kicks_all);
  EXPECT_NEAR(b[1], std::cos(0.5), 1e-15);
  EXPECT_NEAR(a[1], -std::sin(0.5), 1e-15);
  multipole_ele_to_ab(q, false, ix, a, b, magnetic_pole, include_kicks_except_k1);
  EXPECT_EQ(ix, -1);
  q.is_on = false;
  multipole_ele_to_ab(q, false, ix, a, b, magnetic_pole, include_kicks_all);
  EXPECT_EQ(ix, -1);

  ele_struct s;
  s.key = sextupole;
  s.value[l] = 0.5;
  s.value[k2] = 4;
  multipole_ele_to_ab(s, false, ix, a, b, magnetic_pole, include_kicks_all);
  EXPECT_EQ(ix, 2);
  EXPECT_DOUBLE_EQ(b[2], 1.0);  // K2 L / 2!

  // A kicker's kicks are in its tilted frame: tilted only with use_ele_tilt.
  ele_struct k;
  k.key = kicker;
  k.value[hkick] = 1e-3;
  k.value[vkick] = 2e-3;
  k.value[tilt_tot] = 0.2;
  multipole_ele_to_ab(k, false, ix, a, b, magnetic_pole, include_kicks_all);
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(b[0], -1e-3);
  EXPECT_EQ(a[0], 2e-3);
  multipole_ele_to_ab(k, true, ix, a, b, magnetic_pole, include_kicks_all);
  EXPECT_NEAR(b[0], -1e-3 * std::cos(0.2) + 2e-3 * std::sin(0.2), 1e-18);
  EXPECT_NEAR(a[0], 2e-3 * std::cos(0.2) + 1e-3 * std::sin(0.2), 1e-18);

  ele_struct h;
  h.key = hkicker;
  h.value[kick] = 3e-3;
  multipole_ele_to_ab(h, false, ix, a, b, magnetic_pole, include_kicks_all);
  EXPECT_EQ(b[0], -3e-3);

  // Electric: a separator's kicks as a field.
  ele_struct sep;
  sep.key = elseparator;
  sep.value[l] = 2;
  sep.value[p0c] = 1e9;
  sep.value[hkick] = 1e-4;
  multipole_ele_to_ab(sep, false, ix, a, b, electric_pole, include_kicks_all);
  EXPECT_DOUBLE_EQ(b[0], -5e4);
}

TEST(MultipoleEle, MultipoleKeyKtAndAb) {
  ele_struct m;
  m.key = multipole;
  m.a_pole = zeros();
  m.b_pole = zeros();
  (*m.a_pole)[3] = 12;
  (*m.b_pole)[3] = 0.1;
  m.value[tilt_tot] = 0.2;
  int ix = 0;
  pole_array knl{}, tn{};
  for (bool use_tilt : {true, false}) {
    multipole_ele_to_kt(m, use_tilt, ix, knl, tn);
    EXPECT_EQ(ix, 3);
    EXPECT_EQ(knl[3], 12);
    EXPECT_NEAR(tn[3], 0.3, 1e-15);
  }
  pole_array a{}, b{};
  multipole_ele_to_ab(m, true, ix, a, b);
  // Element tilt not added here: angle -4 * 0.1.
  EXPECT_NEAR(b[3], 2 * std::cos(0.4), 1e-15);
  EXPECT_NEAR(a[3], -2 * std::sin(0.4), 1e-15);

  multipole_ele_to_kt(m, true, ix, knl, tn, electric_pole);
  EXPECT_EQ(ix, -1);
  EXPECT_EQ(knl[3], 0);
  multipole_ele_to_ab(m, true, ix, a, b, electric_pole);
  EXPECT_EQ(ix, -1);
  std::optional<pole_array>* pa = nullptr;
  std::optional<pole_array>* pb = nullptr;
  pointer_to_ele_multipole(m, pa, pb, electric_pole);
  EXPECT_EQ(pa, nullptr);
  pointer_to_ele_multipole(m, pa, pb);
  EXPECT_EQ(pa, &m.a_pole);
  EXPECT_EQ(pb, &m.b_pole);
}

TEST(MultipoleEle, SuperSlaveSharesMagneticByLength) {
  using namespace kesp_nav_test;
  lat_struct lat;
  make_line(lat, 1);
  const int ix_lord = add_lord(lat, "Q", quadrupole, super_lord, {at(1)}, super_slave);
  ele_struct& lord = lat.ele[static_cast<std::size_t>(ix_lord)];
  lord.value[l] = 4;
  lord.scale_multipoles = false;
  lord.a_pole = zeros();
  lord.b_pole = zeros();
  (*lord.b_pole)[1] = 8;
  lord.a_pole_elec = zeros();
  lord.b_pole_elec = zeros();
  (*lord.b_pole_elec)[0] = 5;
  const ele_struct& slave = lat.branch[0].ele[1];
  int ix = 0;
  pole_array a{}, b{};
  multipole_ele_to_ab(slave, false, ix, a, b);
  EXPECT_EQ(ix, 1);
  EXPECT_DOUBLE_EQ(b[1], 2);
  multipole_ele_to_ab(slave, false, ix, a, b, electric_pole);
  EXPECT_EQ(ix, 0);
  EXPECT_EQ(b[0], 5);
}

TEST(MultipoleEle, FieldMasterUsesReferenceCharge) {
  using namespace kesp_nav_test;
  lat_struct lat;
  make_line(lat, 1);
  ele_struct& e = lat.branch[0].ele[1];
  e.key = quadrupole;
  e.field_master = true;
  e.scale_multipoles = false;
  e.value[p0c] = 1e9;
  e.a_pole = zeros();
  e.b_pole = zeros();
  (*e.b_pole)[1] = 1;  // T/m, integrated
  lat.branch[0].param->particle = 1;  // positron, charge +1
  int ix = 0;
  pole_array a{}, b{};
  multipole_ele_to_ab(e, false, ix, a, b);
  EXPECT_NEAR(b[1], 0.299792458, 1e-15);
}

class MultipoleEleErrors : public test_support::MessageCapture {};

TEST_F(MultipoleEleErrors, FieldMasterWithoutLatticeAndUnscalableKey) {
  const bool saved = sim_utils::global_com.stop_on_error;
  sim_utils::global_com.stop_on_error = false;
  ele_struct e = quad_with_b2(3.0);
  e.field_master = true;
  e.scale_multipoles = false;
  e.value[p0c] = 1e9;
  int ix = 0;
  pole_array a{}, b{};
  multipole_ele_to_ab(e, false, ix, a, b);
  EXPECT_NE(captured().find("FIELD_MASTER = T NOT ASSOCIATED WITH ANY LATTICE!"), std::string::npos);
  EXPECT_EQ(b[2], 3.0);

  sim_utils::out_io_buffer_reset();
  ele_struct d;
  d.key = drift;
  d.name = "D7";
  d.a_pole = zeros();
  d.b_pole = zeros();
  (*d.b_pole)[4] = 0.25;
  multipole_ele_to_ab(d, false, ix, a, b);
  EXPECT_NE(captured().find("CONFUSION! TRYING TO SCALE NON-SCALABLE ELEMENT: D7"), std::string::npos);
  EXPECT_EQ(ix, 4);
  EXPECT_EQ(b[4], 0.25);
  sim_utils::global_com.stop_on_error = saved;
}

// ------------------------------------------------------------- kicks

coord_struct particle_at(double x, double y, int species = sim_utils::positron) {
  coord_struct o;
  o.vec = {x, 0.01, y, -0.02, 0.3, 0.01};
  o.species = species;
  o.p0c = 5e6;
  const double p = 1 + o.vec[5];
  const double mr = sim_utils::mass_of(species) / o.p0c;
  o.beta = p / std::sqrt(p * p + mr * mr);
  o.direction = 1;
  o.state = alive;
  return o;
}

std::complex<double> zpow(std::complex<double> z, int n) {
  std::complex<double> r = 1;
  for (int i = 0; i < n; ++i) r *= z;
  return r;
}

TEST(MultipoleKicks, AgainstComplexPowerEveryOrder) {
  std::mt19937_64 gen(11);
  std::uniform_real_distribution<double> u(-1, 1);
  for (int n = 0; n <= n_pole_maxx; ++n) {
    for (int trial = 0; trial < 5; ++trial) {
      const double x = 0.8 * u(gen), y = 0.8 * u(gen), a = u(gen), b = u(gen);
      const coord_struct o = particle_at(x, y);
      double kx = 0, ky = 0;
      ab_multipole_kick(a, b, n, sim_utils::positron, 1, o, kx, ky);
      const std::complex<double> w = std::complex<double>(b, a) * zpow({x, y}, n);  // -dpx + i dpy
      const double tol = 1e-14 * std::abs(std::complex<double>(b, a)) * std::pow(std::abs(x) + std::abs(y), n) + 1e-300;
      EXPECT_NEAR(kx, -w.real(), tol) << n;
      EXPECT_NEAR(ky, w.imag(), tol) << n;

      // Electric field: Ex - i Ey = (b - i a) z^n.
      double ex = 0, ey = 0;
      elec_multipole_field(a, b, n, o, ex, ey);
      const std::complex<double> e = std::complex<double>(b, -a) * zpow({x, y}, n);
      EXPECT_NEAR(ex, e.real(), tol) << n;
      EXPECT_NEAR(ey, -e.imag(), tol) << n;
    }
  }
}

TEST(MultipoleKicks, HandCasesAndFactor) {
  const double x = 0.01, y = 0.02, k = 3;
  double kx = 0, ky = 0;
  ab_multipole_kick(0, k, 1, sim_utils::positron, 1, particle_at(x, y), kx, ky);
  EXPECT_NEAR(kx, -k * x, 1e-17);
  EXPECT_NEAR(ky, k * y, 1e-17);
  ab_multipole_kick(0, k, 2, sim_utils::positron, 1, particle_at(x, y), kx, ky);
  EXPECT_NEAR(kx, -k * (x * x - y * y), 1e-18);
  EXPECT_NEAR(ky, 2 * k * x * y, 1e-18);
  ab_multipole_kick(0.5, 0, 0, sim_utils::positron, 1, particle_at(x, y), kx, ky);
  EXPECT_EQ(kx, 0);
  EXPECT_EQ(ky, 0.5);
  // Reversed element, or an electron in a positron reference: reversed kick.
  ab_multipole_kick(0, k, 1, sim_utils::positron, -1, particle_at(x, y), kx, ky);
  EXPECT_NEAR(kx, k * x, 1e-17);
  ab_multipole_kick(0, k, 1, sim_utils::positron, 1, particle_at(x, y, sim_utils::electron), kx, ky);
  EXPECT_NEAR(kx, k * x, 1e-17);
  // Orientation 0: no factor at all.
  ab_multipole_kick(0, k, 1, sim_utils::positron, 0, particle_at(x, y, sim_utils::electron), kx, ky);
  EXPECT_NEAR(kx, -k * x, 1e-17);
  // Scale multiplies.
  ab_multipole_kick(0, k, 1, sim_utils::positron, 1, particle_at(x, y), kx, ky, nullptr, magnetic_pole, 0.25);
  EXPECT_NEAR(kx, -0.25 * k * x, 1e-17);
}

// Central differences of a 2-vector function of (x, y).
template <class F>
multipole_deriv_t numeric_jacobian(F f, double x, double y, double h) {
  multipole_deriv_t d{};
  double p1 = 0, q1 = 0, p2 = 0, q2 = 0;
  f(x + h, y, p1, q1);
  f(x - h, y, p2, q2);
  d[0][0] = (p1 - p2) / (2 * h);
  d[1][0] = (q1 - q2) / (2 * h);
  f(x, y + h, p1, q1);
  f(x, y - h, p2, q2);
  d[0][1] = (p1 - p2) / (2 * h);
  d[1][1] = (q1 - q2) / (2 * h);
  return d;
}

TEST(MultipoleKicks, DerivativesAgainstCentralDifferences) {
  const double x = 0.13, y = -0.07, a = 0.4, b = -0.9;
  for (int n : {0, 1, 2, 5, 9}) {
    multipole_deriv_t dk{}, de{};
    double kx = 0, ky = 0;
    ab_multipole_kick(a, b, n, sim_utils::positron, 1, particle_at(x, y), kx, ky, &dk);
    elec_multipole_field(a, b, n, particle_at(x, y), kx, ky, &de);
    const auto nk = numeric_jacobian(
        [&](double xx, double yy, double& p, double& q) {
          ab_multipole_kick(a, b, n, sim_utils::positron, 1, particle_at(xx, yy), p, q);
        },
        x, y, 1e-5);
    const auto ne = numeric_jacobian(
        [&](double xx, double yy, double& p, double& q) { elec_multipole_field(a, b, n, particle_at(xx, yy), p, q); },
        x, y, 1e-5);
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j) {
        EXPECT_NEAR(dk[i][j], nk[i][j], 1e-8) << n << i << j;
        EXPECT_NEAR(de[i][j], ne[i][j], 1e-8) << n << i << j;
      }
    // A multipole field is free of divergence and curl.
    EXPECT_NEAR(de[0][0] + de[1][1], 0, 1e-14) << n;
    EXPECT_NEAR(de[0][1] - de[1][0], 0, 1e-14) << n;
  }
}

TEST(MultipoleKicks, KtKickMatchesAbKick) {
  double a = 0, b = 0;
  multipole1_kt_to_ab(2, pi / 4, 1, a, b);
  coord_struct o = particle_at(0.03, -0.01);
  const coord_struct o0 = o;
  double kx = 0, ky = 0;
  ab_multipole_kick(a, b, 1, sim_utils::positron, 1, o0, kx, ky);
  multipole_kick(2, pi / 4, 1, sim_utils::positron, 1, o);
  EXPECT_NEAR(o.vec[1] - o0.vec[1], kx, 1e-16);
  EXPECT_NEAR(o.vec[3] - o0.vec[3], ky, 1e-16);

  // Whole arrays, sextupole with a tilt.
  pole_array knl{}, tn{}, aa{}, bb{};
  knl[2] = 40;
  tn[2] = 0.3;
  knl[0] = 1e-3;
  multipole_kt_to_ab(knl, tn, aa, bb);
  ele_struct e;
  coord_struct p1 = particle_at(0.02, 0.01), p2 = p1;
  multipole_kicks(knl, tn, sim_utils::positron, e, p1);
  ab_multipole_kicks(aa, bb, sim_utils::positron, e, p2);
  EXPECT_NEAR(p1.vec[1], p2.vec[1], 1e-15);
  EXPECT_NEAR(p1.vec[3], p2.vec[3], 1e-15);

  // Reference-orbit form on axis with pz = 0: untouched.
  coord_struct r = particle_at(0, 0);
  r.vec[5] = 0;
  const coord_struct r0 = r;
  multipole_kick(0.01, 0.2, 0, sim_utils::positron, 1, r, magnetic_pole, true);
  EXPECT_EQ(r, r0);
}

TEST(MultipoleKicks, MagneticMatrixRows) {
  pole_array a{}, b{};
  b[1] = 2.5;  // quadrupole
  ele_struct e;
  coord_struct o = particle_at(0.01, 0.02);
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  ab_multipole_kicks(a, b, sim_utils::positron, e, o, magnetic_pole, 1, &m, true);
  EXPECT_EQ(m[1][0], -2.5);
  EXPECT_EQ(m[3][2], 2.5);
  EXPECT_EQ(m[0][0], 1);
  EXPECT_EQ(m[1][2], 0);
}

// Electric kicks: the longitudinal momentum is kept, beta follows pz and
// the matrix is the Jacobian of the whole map.
TEST(MultipoleKicks, ElectricKickKeepsLongitudinalMomentumAndJacobian) {
  pole_array a{}, b{};
  b[0] = 2e5;  // V/m field over a length given by the scale
  b[1] = -3e6;
  a[2] = 1e7;
  ele_struct e;
  const double len = 0.05;
  auto track = [&](const std::array<double, 6>& v, coord_struct& out) {
    out = particle_at(v[0], v[2]);
    out.vec = v;
    const double p = 1 + v[5];
    const double mr = sim_utils::mass_of(out.species) / out.p0c;
    out.beta = p / std::sqrt(p * p + mr * mr);
    ab_multipole_kicks(a, b, sim_utils::positron, e, out, electric_pole, len);
  };
  coord_struct o0 = particle_at(0.004, -0.003);
  coord_struct o = o0;
  mat6_t m{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
  ab_multipole_kicks(a, b, sim_utils::positron, e, o, electric_pole, len, &m, true);
  ASSERT_EQ(o.state, alive);
  auto ps2 = [](const coord_struct& c) {
    const double p = 1 + c.vec[5];
    return p * p - c.vec[1] * c.vec[1] - c.vec[3] * c.vec[3];
  };
  EXPECT_NEAR(ps2(o), ps2(o0), 1e-14);
  EXPECT_GT(std::abs(o.vec[1] - o0.vec[1]), 1e-4);  // the kick is not trivial
  const double mr = sim_utils::mass_of(o.species) / o.p0c;
  const double p = 1 + o.vec[5];
  EXPECT_NEAR(o.beta, p / std::sqrt(p * p + mr * mr), 1e-15);
  EXPECT_NEAR(o.vec[4], o0.vec[4] * o.beta / o0.beta, 1e-15);

  for (int k = 0; k < 6; ++k) {
    const double h = 1e-6;
    std::array<double, 6> vp = o0.vec, vm = o0.vec;
    vp[k] += h;
    vm[k] -= h;
    coord_struct cp, cm;
    track(vp, cp);
    track(vm, cm);
    for (int r = 0; r < 6; ++r) {
      const double num = (cp.vec[r] - cm.vec[r]) / (2 * h);
      EXPECT_NEAR(m[r][k], num, 1e-7 * (1 + std::abs(num))) << r << k;
    }
  }
}

TEST(MultipoleKicks, ElectricKickNoFieldLeavesEnergy) {
  pole_array a{}, b{};
  b[1] = 1e6;
  ele_struct e;
  coord_struct o = particle_at(0, 0);
  o.vec[1] = 0;
  o.vec[3] = 0;
  const coord_struct o0 = o;
  ab_multipole_kicks(a, b, sim_utils::positron, e, o, electric_pole, 0.1);
  EXPECT_EQ(o.vec[5], o0.vec[5]);
  EXPECT_EQ(o.beta, o0.beta);
  EXPECT_EQ(o.vec[4], o0.vec[4]);
}

TEST(MultipoleKicks, ElectricKickPastAllMomentumIsLost) {
  pole_array a{}, b{};
  ele_struct e;
  coord_struct o = particle_at(0, 0);
  o.vec[1] = 0.7;
  o.vec[5] = -0.4;  // |p| = 0.6 < px: only a damaged particle gets here
  const double f = sim_utils::charge_of(o.species) / (o.beta * o.p0c);
  // dpx = F Ex len = -0.7: pz would have to fall below -1.
  b[0] = -0.7 / f;
  const coord_struct o0 = o;
  ab_multipole_kicks(a, b, sim_utils::positron, e, o, electric_pole, 1.0);
  EXPECT_EQ(o.state, lost_z_aperture);
  EXPECT_EQ(o.vec[5], o0.vec[5]);
  EXPECT_EQ(o.beta, o0.beta);
}

}  // namespace
