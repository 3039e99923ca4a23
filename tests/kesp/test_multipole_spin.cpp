// Spin through a thin multipole: Thomas-BMT precession in the integrated
// field of the kick, the frame turn of a Multipole's dipole kick, and the
// electric orders.

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

#include "kesp/code/spin_rotation.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tracking_fixtures.hpp"

using namespace kesp;
using sim_utils::vec3_t;

namespace {

constexpr double m_mu = 105658371.5;
constexpr double a_mu = 0.0011659208;
constexpr double gamma_magic = 29.3034331;
const double p0c_magic = m_mu * std::sqrt(gamma_magic * gamma_magic - 1);

// Rodrigues' formula: v turned right-handedly about r by |r|.
vec3_t turned(const vec3_t& v, const vec3_t& r) {
  const double th = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  if (th == 0) return v;
  const vec3_t k{r[0] / th, r[1] / th, r[2] / th};
  const vec3_t kxv{k[1] * v[2] - k[2] * v[1], k[2] * v[0] - k[0] * v[2], k[0] * v[1] - k[1] * v[0]};
  const double kv = k[0] * v[0] + k[1] * v[1] + k[2] * v[2];
  vec3_t out;
  for (int i = 0; i < 3; ++i) out[i] = v[i] * std::cos(th) + kxv[i] * std::sin(th) + k[i] * kv * (1 - std::cos(th));
  return out;
}

void expect_v(const vec3_t& a, const vec3_t& b, double tol) {
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(a[i], b[i], tol) << i;
}

double norm(const vec3_t& v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

class MultipoleSpin : public ::testing::Test {
protected:
  void SetUp() override {
    param.particle = sim_utils::antimuon;
    ele.value[p0c] = p0c_magic;
    ele.value[e_tot] = m_mu * gamma_magic;
  }
  void ab(int n, double a_n, double b_n) {
    ele.key = ab_multipole;
    if (!ele.a_pole) ele.a_pole = pole_array{};
    if (!ele.b_pole) ele.b_pole = pole_array{};
    (*ele.a_pole)[n] = a_n;
    (*ele.b_pole)[n] = b_n;
  }
  // A Multipole of strength knl and tilt tn at order n.
  void kt(int n, double knl, double tn) {
    ele.key = multipole;
    if (!ele.a_pole) ele.a_pole = pole_array{};
    if (!ele.b_pole) ele.b_pole = pole_array{};
    (*ele.a_pole)[n] = knl;
    (*ele.b_pole)[n] = tn;
  }
  coord_struct muon(double x, double y, double pz, const vec3_t& spin) const {
    coord_struct o = tracking_test::make_particle(sim_utils::antimuon, p0c_magic, {x, 0, y, 0, 0, pz});
    o.spin = spin;
    return o;
  }

  ele_struct ele;
  lat_param_struct param;
};

}  // namespace

// The magnetic rotation of a particle of momentum p is -(1/gamma + a)(p0c/(m beta)) F
// about (Im F, Re F, 0); on the reference momentum that is (1 + a gamma) times the
// turn of the velocity by the kick (dpx, dpy) = (-b1 x, b1 y).
TEST_F(MultipoleSpin, ThinKickTurnsSpinByOnePlusAGammaTimesTheKickAngle) {
  struct Case {
    int n;
    double strength, x, y, pz;
  };
  const Case cases[] = {
      {0, 1e-3, 0, 0, 0},        // horizontal dipole kick: about -y
      {1, 0.05, 2e-3, 0, 0},     // quadrupole, horizontal offset
      {1, 0.05, 1e-3, -3e-3, 0}, // quadrupole, both planes
      {1, 0.05, 1e-3, -3e-3, 0.02},
      {1, 50.0, 1e-2, 0, 0},     // half a radian: spin length kept
  };
  const vec3_t spin0{0.48, 0.6, 0.64};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " x=" << c.x << " y=" << c.y << " pz=" << c.pz);
    ele = ele_struct{};
    SetUp();
    ab(c.n, 0, c.strength);
    coord_struct o = muon(c.x, c.y, c.pz, spin0);
    multipole_spin_tracking(ele, param, o);

    const double pc = p0c_magic * (1 + c.pz);
    const double gam = std::sqrt(1 + (pc / m_mu) * (pc / m_mu));
    const double beta = pc / (m_mu * gam);
    const double k = (1 / gam + a_mu) * p0c_magic / (m_mu * beta);
    // F = b_n (x + i y)^n
    const double f_re = c.n == 0 ? c.strength : c.strength * c.x;
    const double f_im = c.n == 0 ? 0 : c.strength * c.y;
    expect_v(o.spin, turned(spin0, {-k * f_im, -k * f_re, 0}), 1e-13);
    EXPECT_NEAR(norm(o.spin), 1, 1e-15);
    if (c.pz == 0) {
      EXPECT_NEAR(k, 1 + a_mu * gamma_magic, 1e-12);
    }
    EXPECT_EQ(o.vec, (std::array<double, 6>{c.x, 0, c.y, 0, 0, c.pz}));  // only the spin changes
  }
}

TEST_F(MultipoleSpin, NoFieldAtTheParticleLeavesTheSpin) {
  const vec3_t spin0{0.48, 0.6, 0.64};
  // Zero strengths everywhere.
  kt(2, 0, 0);
  coord_struct o = muon(1e-3, 2e-3, 0, spin0);
  multipole_spin_tracking(ele, param, o);
  EXPECT_EQ(o.spin, spin0);

  // A quadrupole on its axis.
  ele = ele_struct{};
  SetUp();
  ab(1, 0.02, 0.05);
  o = muon(0, 0, 0, spin0);
  multipole_spin_tracking(ele, param, o);
  EXPECT_EQ(o.spin, spin0);
}

// The field alone turns the spin by (1 + a gamma) theta; the frame turned by
// the kick takes theta back, leaving a gamma theta against the frame's z,
// as in an Sbend of the same bending angle.
TEST_F(MultipoleSpin, MultipoleDipoleKickLeavesAGammaThetaAgainstTheFrame) {
  const double theta = 1e-3;
  const double ag = a_mu * gamma_magic;
  ASSERT_NEAR(ag * theta, 3.41654822e-5, 1e-13);

  kt(0, theta, 0);
  coord_struct o = muon(0, 0, 0, {0, 0, 1});
  multipole_spin_tracking(ele, param, o);
  expect_v(o.spin, {-std::sin(ag * theta), 0, std::cos(ag * theta)}, 1e-15);

  // The same bend as an Sbend of length 1 m in its own field.
  ele_struct bend;
  bend.key = sbend;
  bend.value[g] = theta;
  bend.value[l] = 1;
  em_field_struct field;
  field.B = {0, theta * p0c_magic / sim_utils::c_light, 0};
  coord_struct ob = muon(0, 0, 0, {0, 0, 1});
  rotate_spin_a_step(ob, field, bend, 1);
  expect_v(o.spin, ob.spin, 1e-15);

  // Tilted a quarter turn the kick is vertical, and so is everything else.
  ele = ele_struct{};
  SetUp();
  kt(0, theta, std::numbers::pi / 2);
  o = muon(0, 0, 0, {0, 0, 1});
  multipole_spin_tracking(ele, param, o);
  // a_0 = -theta: the frame ends turned by (theta, 0, 0), the spin by (1 + a gamma) of it.
  expect_v(o.spin, {0, -std::sin(ag * theta), std::cos(ag * theta)}, 1e-15);
}

// An electric dipole E_x on a particle along z: Omega = q (a + 1/(1 + gamma)) E_x / m
// about +y per metre.
TEST_F(MultipoleSpin, ElectricDipoleTurnsSpinByItsIntegratedField) {
  ele.key = elseparator;
  ele.value[l] = 2;
  ele.a_pole_elec = pole_array{};
  ele.b_pole_elec = pole_array{};
  (*ele.b_pole_elec)[0] = 1e6;
  coord_struct o = muon(1e-3, 0, 0, {0, 0, 1});
  multipole_spin_tracking(ele, param, o);
  const double angle = (a_mu + 1 / (1 + gamma_magic)) * 1e6 * 2 / m_mu;
  expect_v(o.spin, {std::sin(angle), 0, std::cos(angle)}, 1e-15);
}
