#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <span>
#include <vector>

#include "tests/vok/tracking/particle_state_guard.hpp"
#include "tests/vok/integrators/wiggler_fixture.hpp"
#include "tests/vok/layouts/spin_fixture.hpp"
#include "tests/vok/tracking/test_loss_support.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind_cav.hpp"
#include "vok/integrators/s_def_kind_helical.hpp"
#include "vok/integrators/s_def_kind_pancake.hpp"
#include "vok/integrators/s_def_kind_tovin.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/vok_spin_fields.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/taylor/tpsa.hpp"

namespace {

namespace vs = vok::vok_spin;
namespace sk = vok::s_def_kind;
namespace nw = vok::nebro_wiggler;
namespace tm = vok::tree_element_module;
using v3 = std::array<double, 3>;
using v6 = std::array<double, 6>;
using spin_test::magnet;

class SpinFieldsKinds : public loss_test::LossFlag {
protected:
  // Set-ups beneath the test overwrite the particle state.
  particle_state::guard particle_;
};

// A helical dipole of one metre in four steps, wave number kw, on the
// fixture's fibre and node.
struct helix : magnet {
  helix(double b1, double kw, double charge_) : magnet(52, 0, {b1}) {
    charge = charge_;
    el.freq = kw;
    el.phas = 0.3;
    vok::s_def_element::setfamilyr(el);
  }
};

const v6 points[] = {{0, 0, 0, 0, 0, 0}, {2e-3, 0, -1e-3, 0, 0, 0}, {-3e-3, 0, 4e-3, 0, 1e-2, 0}};

TEST_F(SpinFieldsKinds, HelicalDipoleFieldIsTheKindsOwnTimesCharge) {
  for (double charge : {1.0, -1.0}) {
    helix h(0.3, 2.5, charge);
    for (int pos : {0, 1, 3}) {
      for (const v6& X : points) {
        v3 B{}, E{9, 9, 9}, b{};
        double phi = 9;
        vs::get_fieldr(h.el, B, E, phi, X, {}, pos);
        // the field where body step pos starts
        sk::compute_f4gr(*h.el.he22, X, (pos - 1) * h.el.l / h.el.p->nst, sk::he_field<double>{.b = &b});
        for (int i = 0; i < 3; ++i) EXPECT_EQ(B[i], charge * b[i]) << pos << " " << i;
        EXPECT_EQ(E, (v3{0, 0, 0}));
        EXPECT_EQ(phi, 0);
      }
    }
    // the helix turns: the field at two steps differs, and is not zero
    v3 B1{}, B2{}, E{};
    double phi = 0;
    vs::get_fieldr(h.el, B1, E, phi, points[0], {}, 1);
    vs::get_fieldr(h.el, B2, E, phi, points[0], {}, 2);
    EXPECT_GT(std::hypot(B1[0], B1[1]), 0.1);
    EXPECT_GT(std::hypot(B1[0] - B2[0], B1[1] - B2[1]), 1e-3);
  }
}

// OM = -DLDS ((1 + a gamma) B_perp + (1 + a) B_par), DLDS = 1/pz, with the
// velocity from the mechanical momenta p - q A.
TEST_F(SpinFieldsKinds, HelicalDipolePrecessionAcrossAndAlongTheVelocity) {
  helix h(0.3, 2.5, 1.0);
  vok::s_status::internal_state k;
  k.spin = true;
  const int pos = 1;
  const double ux = 2e-3, uy = -1e-3, d = 5e-3;
  v6 X{1e-3, 0, 2e-3, 0, d, 0};
  const double z = (pos - 1) * h.el.l / h.el.p->nst;
  v3 A{}, b{};
  sk::compute_f4gr(*h.el.he22, X, z, sk::he_field<double>{.b = &b, .a = &A});
  X[1] = ux + A[0];
  X[3] = uy + A[1];
  sk::compute_f4gr(*h.el.he22, X, z, sk::he_field<double>{.b = &b});
  // time off: P = 1 + delta, and gamma from the energy of momentum P
  const double P = 1 + d, pz = std::sqrt(P * P - ux * ux - uy * uy);
  const v3 n{ux / P, uy / P, pz / P};
  const double bn = b[0] * n[0] + b[1] * n[1] + b[2] * n[2];
  const double g0 = h.gamma(), b0 = std::sqrt(1 - 1 / (g0 * g0));
  const double gamma = std::sqrt(1 + (P * g0 * b0) * (P * g0 * b0));
  const double a = h.ag;
  v3 OM{};
  double B2 = 0, dlds = 0;
  std::array<double, 2> xp{};
  vs::get_omega_spinr(h.node, OM, B2, dlds, xp, X, pos, k);
  EXPECT_NEAR(dlds, 1 / pz, 1e-15);
  for (int i = 0; i < 3; ++i) {
    const double par = bn * n[i], perp = b[i] - par;
    EXPECT_NEAR(OM[i], -((1 + a * gamma) * perp + (1 + a) * par) / pz, 1e-13) << i;
  }
  EXPECT_NEAR(xp[0], ux / pz, 1e-15);
  EXPECT_NEAR(xp[1], uy / pz, 1e-15);
}

// A field map holding the uniform field (0, 0.1, 0.3) by its lowest terms
// (table sizes put back after).
struct uniform_map : magnet {
  explicit uniform_map(double charge_) : magnet(58, 0, {0.0}) {
    charge = charge_;
    el.p->p0c = 1;
    const int n0 = sk::n_tovin, m0 = sk::m_tovin;
    sk::n_tovin = 2;
    sk::m_tovin = 1;
    vok::s_def_element::setfamilyr(el);
    sk::n_tovin = n0;
    sk::m_tovin = m0;
    auto& t = *el.tov;
    t.dz = {1, 1};
    t.t[1] = std::numbers::pi / 2;
    t.bij(1, 0) = 0.2;
    t.bij(0, 0) = {0, -0.3};
  }
};

TEST_F(SpinFieldsKinds, FieldMapBodyFieldIsTheMapsOwnTimesCharge) {
  for (double charge : {1.0, -1.0}) {
    uniform_map m(charge);
    for (int pos : {0, 2}) {
      for (const v6& X : points) {
        v3 B{}, E{}, b{}, e{};
        double phi = 9, z = 0;
        vs::get_fieldr(m.el, B, E, phi, X, {}, pos);
        sk::get_z_abr(*m.el.tov, pos, z);
        sk::b_e_fieldr(*m.el.tov, X, z, sk::tovin_field<double>{.e = &e, .b = &b});
        const v3 want{0, 0.1 * charge, 0.3 * charge};
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(B[i], charge * b[i]) << pos << " " << i;
          EXPECT_NEAR(B[i], want[i], 1e-15) << pos << " " << i;
          EXPECT_EQ(E[i], 0) << pos << " " << i;
        }
      }
    }
  }
  EXPECT_TRUE(vok::precision_constants::check_stable);
}

// The uniform map's precession with the velocity from p - q A: across and
// along it, DLDS = 1/pz.
TEST_F(SpinFieldsKinds, FieldMapPrecessionAcrossAndAlongTheVelocity) {
  uniform_map m(1.0);
  vok::s_status::internal_state k;
  k.spin = true;
  const int pos = 1;
  const double ux = -1e-3, uy = 3e-3, d = -4e-3;
  v6 X{2e-3, 0, -1e-3, 0, d, 0};
  double z = 0;
  sk::get_z_abr(*m.el.tov, pos, z);
  v3 A{};
  sk::b_e_fieldr(*m.el.tov, X, z, sk::tovin_field<double>{.a = &A});
  X[1] = ux + A[0];
  X[3] = uy + A[1];
  const v3 b{0, 0.1, 0.3};
  const double P = 1 + d, pz = std::sqrt(P * P - ux * ux - uy * uy);
  const v3 n{ux / P, uy / P, pz / P};
  const double bn = b[0] * n[0] + b[1] * n[1] + b[2] * n[2];
  const double g0 = m.gamma(), b0 = std::sqrt(1 - 1 / (g0 * g0));
  const double gamma = std::sqrt(1 + (P * g0 * b0) * (P * g0 * b0));
  const double a = m.ag;
  v3 OM{};
  double B2 = 0, dlds = 0;
  std::array<double, 2> xp{};
  vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, pos, k);
  EXPECT_NEAR(dlds, 1 / pz, 1e-15);
  for (int i = 0; i < 3; ++i) {
    const double par = bn * n[i], perp = b[i] - par;
    EXPECT_NEAR(OM[i], -((1 + a * gamma) * perp + (1 + a) * par) / pz, 1e-13) << i;
  }
  EXPECT_TRUE(vok::precision_constants::check_stable);
}

// A wiggler of one term of form 1 (its wave numbers obeying the form's
// relation) on the fixture's fibre.
struct one_term_wiggler : magnet {
  explicit one_term_wiggler(double charge_) : magnet(55, 0, {0.0}) {
    charge = charge_;
    el.p->p0c = 2.5;
    vok::s_def_element::setfamilyr(el);
    nw::pointers_wr(*el.wi->w, 1, 0);
    auto& w = *el.wi->w;
    const wiggler_test::term t = wiggler_test::obeying(1, 1.3, 2.1, 1.2, 0.4);
    w.form(1) = t.form;
    w.a(1) = t.a;
    w.k(1, 1) = t.kx;
    w.k(2, 1) = t.ky;
    w.k(3, 1) = t.kz;
    w.f(1) = t.f;
    w.x0(1) = 0;
    w.y0(1) = 0;
  }
};

TEST_F(SpinFieldsKinds, WigglerFieldIsItsOwnTimesCharge) {
  for (double charge : {1.0, -1.0}) {
    one_term_wiggler m(charge);
    for (int pos : {0, 1, 3}) {
      for (const v6& X : points) {
        v3 B{}, E{}, b{};
        double phi = 9, z = 0;
        vs::get_fieldr(m.el, B, E, phi, X, {}, pos);
        nw::get_z_wir(*m.el.wi, pos, z);
        nw::b_fieldr(*m.el.wi, z, X, b);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(B[i], charge * b[i]) << pos << " " << i;
        EXPECT_EQ(E, (v3{0, 0, 0}));
      }
    }
    v3 B{}, E{};
    double phi = 0;
    vs::get_fieldr(m.el, B, E, phi, points[1], {}, 1);
    EXPECT_GT(std::abs(B[0]) + std::abs(B[1]) + std::abs(B[2]), 1e-3);
  }
}

TEST_F(SpinFieldsKinds, WigglerPrecessionAcrossAndAlongTheVelocity) {
  one_term_wiggler m(1.0);
  vok::s_status::internal_state k;
  k.spin = true;
  const int pos = 2;
  const double ux = 1.5e-3, uy = 2e-3, d = 3e-3;
  v6 X{-2e-3, 0, 1e-3, 0, d, 0};
  double z = 0, ax = 0, ay = 0, g = 0;
  nw::get_z_wir(*m.el.wi, pos, z);
  nw::compx_r(*m.el.wi, z, X, ax, g);
  nw::compy_r(*m.el.wi, z, X, ay, g);
  X[1] = ux + ax;
  X[3] = uy + ay;
  v3 b{};
  nw::b_fieldr(*m.el.wi, z, X, b);
  const double P = 1 + d, pz = std::sqrt(P * P - ux * ux - uy * uy);
  const v3 n{ux / P, uy / P, pz / P};
  const double bn = b[0] * n[0] + b[1] * n[1] + b[2] * n[2];
  const double g0 = m.gamma(), b0 = std::sqrt(1 - 1 / (g0 * g0));
  const double gamma = std::sqrt(1 + (P * g0 * b0) * (P * g0 * b0));
  const double a = m.ag;
  v3 OM{};
  double B2 = 0, dlds = 0;
  std::array<double, 2> xp{};
  vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, pos, k);
  EXPECT_NEAR(dlds, 1 / pz, 1e-15);
  EXPECT_GT(std::abs(bn), 1e-6);
  for (int i = 0; i < 3; ++i) {
    const double par = bn * n[i], perp = b[i] - par;
    EXPECT_NEAR(OM[i], -((1 + a * gamma) * perp + (1 + a) * par) / pz, 1e-13) << i;
  }
}

// A travelling-wave cavity of one metre on the fixture's fibre.
struct wave_cavity : magnet {
  explicit wave_cavity(double charge_) : magnet(51, 0, {0.0}) {
    charge = charge_;
    el.p->p0c = 1;
    el.volt = 5.0;
    el.freq = 2e8;
    el.phas = 0.3;
    el.delta_e = 0.0;
    el.thin = false;
    vok::s_def_element::setfamilyr(el);
  }
};

TEST_F(SpinFieldsKinds, TravellingWaveCavityFieldsAreItsOwnTimesCharge) {
  vok::s_status::internal_state k;
  k.spin = true;
  for (double charge : {1.0, -1.0}) {
    wave_cavity m(charge);
    for (int pos : {0, 1, 3}) {
      for (const v6& X : points) {
        v3 B{}, E{}, b{}, e{}, a{}, ad{};
        double phi = 9, z = 0;
        vs::get_fieldr(m.el, B, E, phi, X, k, pos);
        sk::get_z_cavr(*m.el.cav21, pos, z);
        sk::a_transr(*m.el.cav21, z, X, k, a, ad, &b, &e);
        for (int i = 0; i < 3; ++i) {
          EXPECT_EQ(B[i], charge * b[i]) << pos << " " << i;
          EXPECT_EQ(E[i], charge * e[i]) << pos << " " << i;
        }
      }
    }
    v3 B{}, E{};
    double phi = 0;
    vs::get_fieldr(m.el, B, E, phi, points[2], k, 1);
    EXPECT_GT(std::abs(B[0]) + std::abs(B[1]), 1e-9);
    EXPECT_GT(std::abs(E[2]), 1e-6);
  }
}

// No vector potential in the cavity's momenta: the velocity from p itself.
// Its electric field turns the spin too, by beta gamma (a + 1/(1 + gamma))
// n x E, and the velocity takes the mechanical momenta p - x ad.
TEST_F(SpinFieldsKinds, TravellingWaveCavityPrecessionFromItsFields) {
  wave_cavity m(1.0);
  vok::s_status::internal_state k;
  k.spin = true;
  const int pos = 2;
  const double ux = 1e-3, uy = -2e-3, d = 2e-3;
  v6 X{3e-3, ux, -4e-3, uy, d, 1e-2};
  double z = 0;
  v3 b{}, e{}, a{}, ad{};
  sk::get_z_cavr(*m.el.cav21, pos, z);
  sk::a_transr(*m.el.cav21, z, X, k, a, ad, &b, &e);
  X[1] = ux + a[0];
  X[3] = uy + a[1];
  sk::a_transr(*m.el.cav21, z, X, k, a, ad, &b, &e);
  const double P = 1 + d, pz = std::sqrt(P * P - ux * ux - uy * uy);
  const v3 n{ux / P, uy / P, pz / P};
  const double bn = b[0] * n[0] + b[1] * n[1] + b[2] * n[2];
  const double g0 = m.gamma(), b0 = std::sqrt(1 - 1 / (g0 * g0));
  const double gamma = std::sqrt(1 + (P * g0 * b0) * (P * g0 * b0));
  const double am = m.ag;
  v3 OM{};
  double B2 = 0, dlds = 0;
  std::array<double, 2> xp{};
  vs::get_omega_spinr(m.node, OM, B2, dlds, xp, X, pos, k);
  EXPECT_NEAR(dlds, 1 / pz, 1e-15);
  const double beta = std::sqrt(1 - 1 / (gamma * gamma));
  const v3 nxe{n[1] * e[2] - n[2] * e[1], n[2] * e[0] - n[0] * e[2], n[0] * e[1] - n[1] * e[0]};
  for (int i = 0; i < 3; ++i) {
    const double par = bn * n[i], perp = b[i] - par;
    const double electric = beta * gamma * (am + 1 / (1 + gamma)) * nxe[i] / pz;
    EXPECT_NEAR(OM[i], -((1 + am * gamma) * perp + (1 + am) * par) / pz + electric, 1e-15) << i;
  }
  EXPECT_GT(std::abs(nxe[0]) + std::abs(nxe[1]), 1e-6);
}

// A pancake of nst 4 (nine slices) whose slice i carries the field
// (g y, g x + x^2 / 2, 0.1 x y), g = 0.2 i + 0.1, scaled by 0.8.
struct slices : magnet {
  explicit slices(double charge_) : magnet(56, 0, {0.0}) {
    namespace tp = vok::tpsa;
    charge = charge_;
    el.p->p0c = 3;
    vok::polymorphic_complextaylor::init_tpsa_cp(2, 2);
    std::vector<tm::tree_element> trees(9);
    std::array<tp::taylor, 5> w{};
    tp::allocdas(w);
    tp::equal(w[0], tp::dputint0(1.0, 1));
    tp::equal(w[1], tp::dputint0(1.0, 2));
    for (int i = 1; i <= 9; ++i) {
      const double g = 0.2 * i + 0.1;
      tp::equal(w[2], w[1] * g);
      tp::equal(w[3], w[0] * g + w[0] * w[0] * 0.5);
      tp::equal(w[4], w[0] * w[1] * 0.1);
      tm::set_tree_g(trees[static_cast<std::size_t>(i - 1)], std::span<const tp::taylor>(w.data() + 2, 3));
    }
    tp::killdas(w);
    vok::s_def_element::setfamilyr(el, trees);
    *el.pa->scale = 0.8;
  }
  static v3 field(int i, double x, double y) {
    const double g = 0.2 * i + 0.1;
    return {0.8 * g * y, 0.8 * (g * x + x * x / 2), 0.8 * 0.1 * x * y};
  }
};

TEST_F(SpinFieldsKinds, PancakeFieldIsItsSliceTimesScaleAndCharge) {
  for (double charge : {1.0, -1.0}) {
    slices m(charge);
    for (int pos : {1, 4, 9}) {
      for (const v6& X : points) {
        v3 B{}, E{};
        double phi = 9;
        vs::get_fieldr(m.el, B, E, phi, X, {}, pos);
        const v3 want = slices::field(pos, X[0], X[2]);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(B[i], charge * want[i], 1e-15) << pos << " " << i;
        EXPECT_EQ(E, (v3{0, 0, 0}));
      }
    }
  }
}

// Slopes as coordinates: the velocity along (x', y', 1), DLDS = |(x', y', 1)|
// / (1 + delta) without time.
TEST_F(SpinFieldsKinds, PancakePrecessionFromSlopes) {
  slices m(1.0);
  vok::s_status::internal_state k;
  k.spin = true;
  const int pos = 3;
  const double xp = 2e-3, yp = -1e-3, d = 4e-3;
  const v6 X{5e-3, xp, -3e-3, yp, d, 0};
  const v3 b = slices::field(pos, X[0], X[2]);
  const double nn = std::sqrt(1 + xp * xp + yp * yp);
  const v3 n{xp / nn, yp / nn, 1 / nn};
  const double bn = b[0] * n[0] + b[1] * n[1] + b[2] * n[2];
  const double P = 1 + d, g0 = m.gamma(), b0 = std::sqrt(1 - 1 / (g0 * g0));
  const double gamma = std::sqrt(1 + (P * g0 * b0) * (P * g0 * b0));
  const double a = m.ag, dlds = nn / P;
  v3 OM{};
  double B2 = 0, DLDS = 0;
  std::array<double, 2> XP{};
  v6 Y = X;
  vs::get_omega_spinr(m.node, OM, B2, DLDS, XP, Y, pos, k);
  EXPECT_NEAR(DLDS, dlds, 1e-15);
  for (int i = 0; i < 3; ++i) {
    const double par = bn * n[i], perp = b[i] - par;
    EXPECT_NEAR(OM[i], -dlds * ((1 + a * gamma) * perp + (1 + a) * par), 1e-14) << i;
  }
}

}  // namespace
