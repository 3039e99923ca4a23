#include <gtest/gtest.h>

#include <cmath>

#include "tests/vok/layouts/spin_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/layouts/vok_spin_fields.hpp"

namespace {

namespace vs = vok::vok_spin;
using v3 = std::array<double, 3>;
using v6 = std::array<double, 6>;
using spin_test::magnet;

class SpinFields : public loss_test::LossFlag {};

vok::s_status::internal_state spin_state() {
  vok::s_status::internal_state k;
  k.spin = true;
  return k;
}

TEST_F(SpinFields, QuadrupoleBodyFieldIsGyGxTimesCharge) {
  const double g = 0.7, x = 0.003, y = -0.002;
  for (double charge : {1.0, -1.0}) {
    magnet m(32, 0, {0, g});
    m.charge = charge;
    v3 B{9, 9, 9}, E{9, 9, 9};
    double phi = 9;
    vs::get_fieldr(m.el, B, E, phi, v6{x, 0, y, 0, 0, 0}, spin_state(), 1);
    EXPECT_NEAR(B[0], charge * g * y, 1e-16);
    EXPECT_NEAR(B[1], charge * g * x, 1e-16);
    EXPECT_EQ(B[2], 0);
    EXPECT_EQ(E, (v3{0, 0, 0}));
    EXPECT_EQ(phi, 0);
  }
}

TEST_F(SpinFields, SolenoidBodyAndEntranceFace) {
  const double bs = 0.1, x = 0.01, y = 0.02;
  magnet m(35, 0, {0}, {}, bs);
  v3 B{}, E{};
  double phi = 0;
  vs::get_fieldr(m.el, B, E, phi, v6{x, 0, y, 0, 0, 0}, spin_state(), 2);
  EXPECT_EQ(B, (v3{0, 0, bs}));
  // the entrance edge of a solenoid: B_perp = -(r/2) bs
  vs::get_fieldr(m.el, B, E, phi, v6{x, 0, y, 0, 0, 0}, spin_state(), -2);
  EXPECT_NEAR(B[0], -x * bs / 2, 1e-16);
  EXPECT_NEAR(B[1], -y * bs / 2, 1e-16);
  vs::get_fieldr(m.el, B, E, phi, v6{x, 0, y, 0, 0, 0}, spin_state(), -1);
  EXPECT_NEAR(B[0], x * bs / 2, 1e-16);
  EXPECT_NEAR(B[1], y * bs / 2, 1e-16);
}

TEST_F(SpinFields, DipoleEdgeFieldFromFaceAngle) {
  const double b1 = 0.05, e1 = 0.1, e2 = -0.2, x = 0.01, y = 0.004;
  magnet m(32, b1, {b1});
  m.el.p->edge(1) = e1;
  m.el.p->edge(2) = e2;
  v3 B{}, E{};
  double phi = 0;
  const v6 X{x, 0, y, 0, 0, 0};
  // the dipole's fringe met as the first of the multipoles' hard fringes
  auto k = spin_state();
  k.fringe = true;
  vs::get_fieldr(m.el, B, E, phi, X, k, -2);
  // the wedge between face and body read where the fringe moved the
  // particle out, by b y^2 / (2 cos^2 e)
  const double c1 = std::cos(e1);
  EXPECT_NEAR(B[1], -(x + b1 * y * y / (2 * c1 * c1)) * std::tan(e1) * b1, 1e-16);
  EXPECT_NEAR(B[0], -y * std::tan(e1) * b1, 1e-16);
  EXPECT_NEAR(B[2], b1 * y, 1e-16);
  // without the dipole's fringe the face has no field along its normal, as
  // the orbit meets none: the wedge alone, where no fringe moved the
  // particle
  vs::get_fieldr(m.el, B, E, phi, X, spin_state(), -2);
  EXPECT_NEAR(B[1], -x * std::tan(e1) * b1, 1e-16);
  EXPECT_EQ(B[0], 0);
  EXPECT_EQ(B[2], 0);
  // the exact face's body starts at the face: the fringe's field alone
  m.el.p->exact = true;
  vs::get_fieldr(m.el, B, E, phi, X, k, -1);
  EXPECT_NEAR(B[1], 0, 1e-16);
  EXPECT_NEAR(B[0], -y * std::tan(e2) * b1, 1e-16);
  vs::get_fieldr(m.el, B, E, phi, X, spin_state(), -1);
  EXPECT_EQ(B[0], 0);
}

TEST_F(SpinFields, BendFringeAddsLongitudinalEdgeField) {
  // Bz = -s b1 y at the faces (s = -1 entrance, +1 exit), with the fringe
  // multipoles on the quadrupole adds -s Re(-i g w^2 / 2) = -s g x y.
  const double b1 = 0.05, g = 0.3, x = 0.01, y = 0.004;
  magnet m(32, b1, {b1, g});
  m.el.p->bendfringe = true;
  v3 B{}, E{};
  double phi = 0;
  const v6 X{x, 0, y, 0, 0, 0};
  auto k = spin_state();
  vs::get_fieldr(m.el, B, E, phi, X, k, -2);
  EXPECT_NEAR(B[2], b1 * y, 1e-16);
  k.fringe = true;
  for (int pos : {-2, -1}) {
    const double s = 2 * pos + 3;
    vs::get_fieldr(m.el, B, E, phi, X, k, pos);
    EXPECT_NEAR(B[2], -s * b1 * y - s * g * x * y, 1e-16) << pos;
  }
}

struct precession_case {
  int kind;
  double b0, b1, bsol;
  int pos;
  double a;
};

TEST_F(SpinFields, PrecessionVectorOfUniformFields) {
  const double B = 0.02;
  // bend on its design orbit, across and along the velocity, fringes
  const precession_case cases[] = {{32, B, B, 0, 1, 0.0011659208963}, {32, B, B, 0, 3, 0.0011659208963},
                                   {32, B, B, 0, -2, 0.0011659208963}, {32, B, B, 0, 1, 0},
                                   {32, 0, B, 0, 2, 0.0011659208963}, {35, 0, 0, B, 1, 0.0011659208963}};
  for (const auto& c : cases) {
    magnet m(c.kind, c.b0, {c.b1}, {}, c.kind == 35 ? std::optional<double>(c.bsol) : std::nullopt, 29.3, c.a);
    v3 OM{9, 9, 9};
    double B2 = -1, dlds = 0;
    std::array<double, 2> xp{};
    v6 X{};
    vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, c.pos, spin_state());
    const double ag = c.a * m.gamma();
    v3 want{0, 0, 0};
    if (c.pos >= 0) {
      if (c.kind == 35) {
        want = {0, 0, -(1 + c.a) * B};  // along the velocity
      } else {
        want = {0, -(1 + ag) * c.b1 + c.b0, 0};  // across, less the frame's turn
      }
    }
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(OM[i], want[i], 1e-15) << c.kind << " " << c.pos << " " << i;
    EXPECT_NEAR(dlds, 1, 1e-15);
    EXPECT_EQ(B2, -1);  // neither radiation nor envelope
  }
  magnet bend(32, B, {B});
  v3 OM{};
  double B2 = 0, dlds = 0;
  std::array<double, 2> xp{};
  v6 X{};
  vs::get_omega_spinr(bend.node, OM, B2, dlds, xp, X, 1, spin_state());
  EXPECT_NEAR(OM[1], -bend.ag * bend.gamma() * B, 1e-16);
}

TEST_F(SpinFields, PrecessionOffTheAxisAndItsByProducts) {
  // A quadrupole off axis with a slope: DLDS = 1/pz, XP = p/pz, and OM from
  // the split of B along and across the velocity.
  const double g = 0.5, x = 0.002, y = -0.001, px = 0.001, py = 0.0005, d = 0.01;
  magnet m(32, 0, {0, g});
  v3 OM{};
  double B2 = 0, dlds = 0;
  std::array<double, 2> xp{};
  v6 X{x, px, y, py, d, 0};
  auto k = spin_state();
  k.radiation = true;
  vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, 1, k);
  const double P = 1 + d, pz = std::sqrt(P * P - px * px - py * py);
  EXPECT_NEAR(dlds, 1 / pz, 1e-15);
  EXPECT_NEAR(xp[0], px / pz, 1e-16);
  EXPECT_NEAR(xp[1], py / pz, 1e-16);
  const v3 b{g * y, g * x, 0}, ed{px / P, py / P, pz / P};
  const double bd = b[0] * ed[0] + b[1] * ed[1] + b[2] * ed[2];
  // energy of a particle with momentum P in units of p0
  const double gamma = std::sqrt(P * P * (1 / (m.gamma0i * m.gamma0i) - 1) + 1);
  double b2 = 0;
  for (int i = 0; i < 3; ++i) {
    const double para = bd * ed[i], perp = b[i] - para;
    b2 += perp * perp;
    EXPECT_NEAR(OM[i], -(1 / pz) * ((1 + m.ag * gamma) * perp + (1 + m.ag) * para), 1e-15) << i;
  }
  EXPECT_NEAR(B2, b2, 1e-18);
  EXPECT_EQ(X, (v6{x, px, y, py, d, 0}));
}

TEST_F(SpinFields, ElectricDipoleMomentTiltsThePrecessionAboutX) {
  // OM1 = -(e/2) beta gamma (ED x B)_x = (e/2) beta gamma B for ED = z, B = y
  const double B = 0.1, e = 0.002;
  magnet m(32, 0, {B});
  const double saved = vok::precision_constants::e_muon;
  vok::precision_constants::e_muon = e;
  v3 OM{};
  double B2 = 0, dlds = 0;
  std::array<double, 2> xp{};
  v6 X{};
  vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, 1, spin_state());
  vok::precision_constants::e_muon = saved;
  const double bg = m.beta0 * m.gamma();
  EXPECT_NEAR(OM[0], e / 2 * bg * B, 1e-15);
  EXPECT_NEAR(OM[1], -(1 + m.ag * m.gamma()) * B, 1e-15);
  EXPECT_NEAR(OM[2], 0, 1e-18);
}

TEST_F(SpinFields, FieldFreeKindsGiveNothingAndLeaveSlopes) {
  for (int kind : {30, 31, 38, 39, 45, 57}) {
    magnet m(kind, 0, {0.1});
    v3 OM{9, 9, 9};
    double B2 = 0, dlds = 9;
    std::array<double, 2> xp{};
    v6 X{0.001, 0.002, 0.003, 0.004, 0, 0};
    vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, 1, spin_state());
    EXPECT_EQ(OM, (v3{0, 0, 0})) << kind;
    EXPECT_EQ(dlds, 0) << kind;
    EXPECT_EQ(xp, (std::array<double, 2>{0.002, 0.004})) << kind;
  }
}

TEST_F(SpinFields, LostParticleLeavesOutputsAlone) {
  magnet m(32, 0.1, {0.1});
  vok::precision_constants::check_stable = false;
  v3 OM{1, 2, 3};
  double B2 = 4, dlds = 5;
  std::array<double, 2> xp{6, 7};
  v6 X{};
  vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, 1, spin_state());
  EXPECT_EQ(OM, (v3{1, 2, 3}));
  EXPECT_EQ(B2, 4);
  EXPECT_EQ(dlds, 5);
  EXPECT_EQ(xp, (std::array<double, 2>{6, 7}));
}

}  // namespace

namespace {

struct cavity {
  cavity(int n_bessel, int nf) {
    p.p0c = 2.0;
    p.nmul = 0;
    c4.p = &p;
    c4.volt = &volt;
    c4.freq = &freq;
    c4.phas = &phas;
    c4.an = &an;
    c4.bn = &bn;
    c4.nf = nf;
    c4.n_bessel = n_bessel;
    c4.phase0 = 0.4;
    std::vector<double> f(static_cast<std::size_t>(nf));
    for (int i = 0; i < nf; ++i) f[static_cast<std::size_t>(i)] = 1.0 / (i + 1);
    spin_test::fill(c4.f, f);
  }
  vok::magnet_chart p;
  double volt = 3.0, freq = 2.0e8, phas = 0.3;
  sim_utils::bounded_array<double> an, bn;
  vok::CAV4 c4;
};

TEST_F(SpinFields, CavityBesselModes) {
  const v6 X{0.01, 0, -0.02, 0, 0, 0.05};
  const double V = vs::volt_c * 3.0 / 2.0, om = 2 * M_PI * 2.0e8 / 299792458.0;
  vok::s_status::internal_state k;
  // n_bessel 0: only the longitudinal field of each harmonic
  {
    cavity c(0, 2);
    v3 B{}, E{};
    vs::get_be_cavr(c.c4, B, E, X, k);
    double ez = 0;
    for (int n = 1; n <= 2; ++n) ez -= V * (1.0 / n) * std::sin(0.3 + vs::phase0 + n * om * 0.05);
    EXPECT_EQ(B, (v3{0, 0, 0}));
    EXPECT_NEAR(E[2], ez, 1e-15);
    EXPECT_EQ(E[0], 0);
    k.nocavity = true;
    vs::get_be_cavr(c.c4, B, E, X, k);
    EXPECT_EQ(E, (v3{0, 0, 0}));
    k.nocavity = false;
  }
  // n_bessel 1: S = 1 - (k^2/4) r^2 / 4, D = 2 u1 / r^2 = -k^2 / 8
  {
    cavity c(1, 1);
    v3 B{}, E{};
    vs::get_be_cavr(c.c4, B, E, X, k);
    const double r2 = 0.01 * 0.01 + 0.02 * 0.02, psi = 0.3 + vs::phase0 + om * 0.05;
    const double S = 1 - om * om / 16 * r2, D = -om * om / 8;
    EXPECT_NEAR(E[2], -V * S * std::sin(psi), 1e-15);
    EXPECT_NEAR(B[1], -V * 0.01 * D * std::cos(psi) / om, 1e-15);
    EXPECT_NEAR(B[0], V * -0.02 * D * std::cos(psi) / om, 1e-15);
  }
}

}  // namespace
