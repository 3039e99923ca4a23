// The Sad_Mult body of the standard method: against the quadrupole,
// solenoid-quadrupole and solenoid bodies where it is the same element, the
// displaced multipole frame as a gauge change of the solenoid, the thin
// element, the soft bend edge, the step count, the refused RF slot, and the
// matrix against central differences.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "../support/message_capture.hpp"
#include "tracking_fixtures.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double gamma_magic = 29.3034331;

double muon_mass() { return sim_utils::mass_of(sim_utils::antimuon); }
double magic_p0c() { return muon_mass() * std::sqrt(gamma_magic * gamma_magic - 1); }

// An element of `key` for mu+ at the magic momentum, fringes off, whose
// reference time of flight is L / (beta_ref c).
ele_struct make_element(int key, double len) {
  ele_struct e;
  e.key = key;
  set_ele_defaults(e);
  e.name = "SM1";
  const double p0c_val = magic_p0c();
  const double e_tot_val = std::sqrt(p0c_val * p0c_val + muon_mass() * muon_mass());
  e.value[l] = len;
  e.value[p0c] = p0c_val;
  e.value[p0c_start] = p0c_val;
  e.value[e_tot] = e_tot_val;
  e.value[e_tot_start] = e_tot_val;
  e.value[delta_ref_time] = len / (c_light * p0c_val / e_tot_val);
  e.value[fringe_type] = none;
  e.s_start = 3;
  e.s = 3 + len;
  return e;
}

ele_struct make_sad(double len, double ks_val, const std::array<double, 3>& b012, double steps = 1) {
  ele_struct e = make_element(sad_mult, len);
  e.value[ks] = ks_val;
  e.value[num_steps] = steps;
  pole_array b{};
  for (int i = 0; i < 3; ++i) b[i] = b012[i];
  e.b_pole = b;
  e.a_pole = pole_array{};
  return e;
}

lat_param_struct muon_param() {
  lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

coord_struct muon(const std::array<double, 6>& vec = {}) {
  return make_particle(sim_utils::antimuon, magic_p0c(), vec);
}

const coord_struct& offaxis() {
  static const coord_struct o = muon({2e-3, -1e-3, -1.5e-3, 2e-3, 1e-3, 3e-3});
  return o;
}

}  // namespace

// Where the Sad_Mult is the same element as a quadrupole (b1 = K1 L, KS = 0),
// a solenoid-quadrupole or a solenoid, offsets and tilt included, it tracks
// alike, time and matrix included.
TEST(TrackASadMult, EqualsTheQuadrupoleSolQuadAndSolenoidBodies) {
  struct body_case {
    int key;
    double ks_val, k1_val;
  };
  const double len = 0.8;
  lat_param_struct param = muon_param();
  for (const body_case& bc :
       {body_case{quadrupole, 0, 1.3}, body_case{sol_quad, 0.9, -0.7}, body_case{solenoid, 1.4, 0}}) {
    SCOPED_TRACE(bc.key);
    ele_struct other = make_element(bc.key, len);
    other.value[ks] = bc.ks_val;
    other.value[k1] = bc.k1_val;
    ele_struct sad = make_sad(len, bc.ks_val, {0, bc.k1_val * len, 0}, 3);
    for (ele_struct* e : {&other, &sad}) {
      e->value[x_offset_tot] = 1e-3;
      e->value[y_offset_tot] = -5e-4;
      e->value[tilt_tot] = 0.2;
    }

    coord_struct a = offaxis(), b = offaxis();
    a.t = b.t = 2e-9;
    mat6_t ma = tracking_test::unit6(), mb = tracking_test::unit6();
    track_a_sad_mult(a, sad, param, &ma, true);
    if (bc.key == quadrupole)
      track_a_quadrupole(b, other, param, &mb, true);
    else
      track_a_sol_quad(b, other, param, &mb, true);
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-15) << i;
    EXPECT_NEAR(a.t, b.t, 1e-22);
    EXPECT_EQ(a.s, sad.s);
    EXPECT_EQ(a.location, downstream_end);
    // M56: the quadrupole's velocity term is a series in pz.
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) EXPECT_NEAR(ma[i][j], mb[i][j], i == 4 && j == 5 ? 1e-10 : 1e-13) << i << j;
  }
}

// Displacing the multipole frame in the solenoid only changes the gauge of
// the canonical momenta, which the entrance and exit kicks undo: a Sad_Mult
// without multipoles stays the solenoid.
TEST(TrackASadMult, MultipoleOffsetInTheSolenoidIsAGaugeChange) {
  const double len = 1.1, ks_val = 1.7;
  lat_param_struct param = muon_param();
  ele_struct sad = make_sad(len, ks_val, {0, 0, 0}, 2);
  sad.value[x_offset_mult] = 3e-3;
  sad.value[y_offset_mult] = -2e-3;
  ele_struct sol = make_element(solenoid, len);
  sol.value[ks] = ks_val;

  coord_struct a = offaxis(), b = offaxis();
  track_a_sad_mult(a, sad, param);
  track_a_sol_quad(b, sol, param);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-15) << i;
  EXPECT_NEAR(a.t, b.t, 1e-22);
}

// L = 0: one thin kick of full strength in the frame displaced by the
// element's and the multipoles' offsets; time unchanged; the kick's matrix
// multiplies the incoming one.
TEST(TrackASadMult, ThinElementIsOneKickInTheOffsetFrame) {
  const double k2l = 40;
  lat_param_struct param = muon_param();
  ele_struct sad = make_sad(0, 0, {0, 0, k2l / 2});  // b2 = K2L / 2!
  sad.value[x_offset_tot] = 1e-3;
  sad.value[x_offset_mult] = 5e-4;
  sad.value[y_offset_mult] = -1e-3;

  coord_struct o = offaxis();
  o.t = 1e-9;
  mat6_t m = tracking_test::unit6();
  m[0][1] = 0.5;  // as if a drift came before
  m[2][3] = -0.3;
  const mat6_t m_in = m;
  track_a_sad_mult(o, sad, param, &m, true);

  const double xr = offaxis().vec[0] - 1.5e-3, yr = offaxis().vec[2] + 1e-3;
  EXPECT_NEAR(o.vec[1], offaxis().vec[1] - k2l * (xr * xr - yr * yr) / 2, 1e-15);
  EXPECT_NEAR(o.vec[3], offaxis().vec[3] + k2l * xr * yr, 1e-15);
  for (int i : {0, 2, 4, 5}) EXPECT_EQ(o.vec[i], offaxis().vec[i]) << i;
  EXPECT_EQ(o.t, 1e-9);
  EXPECT_EQ(o.s, sad.s);

  mat6_t kick = tracking_test::unit6();
  kick[1][0] = -k2l * xr;
  kick[1][2] = k2l * yr;
  kick[3][0] = k2l * yr;
  kick[3][2] = k2l * xr;
  mat6_t expect{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j)
      for (int q = 0; q < 6; ++q) expect[i][j] += kick[i][q] * m_in[q][j];
  tracking_test::expect_mat_near(m, expect, 1e-14);
}

// The soft bend fringe at the entrance acts with the dipole's own strength
// g = b0 / L, as the edge routine computes it from the element's poles.
TEST(TrackASadMult, SoftBendEdgeHasTheDipoleStrength) {
  lat_param_struct param = muon_param();
  ele_struct plain = make_sad(2.0, 0, {4e-3, 0, 0});
  ele_struct fringed = make_sad(2.0, 0, {4e-3, 0, 0});
  fringed.value[fringe_type] = soft_edge_only;
  fringed.value[fringe_at] = entrance_end;
  fringed.value[fb1] = 0.3;

  coord_struct a = offaxis();
  track_a_sad_mult(a, fringed, param);
  coord_struct b = offaxis();
  soft_bend_edge_kick(fringed, param, entering_edge, b);
  ASSERT_NE(b.vec, offaxis().vec);
  track_a_sad_mult(b, plain, param);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-16) << i;
}

// NUM_STEPS below one is one step.
TEST(TrackASadMult, StepCountBelowOneIsOne) {
  lat_param_struct param = muon_param();
  coord_struct one = offaxis();
  track_a_sad_mult(one, make_sad(0.6, 0.5, {0, 0.4, 3.0}, 1), param);
  coord_struct two = offaxis();
  track_a_sad_mult(two, make_sad(0.6, 0.5, {0, 0.4, 3.0}, 2), param);
  ASSERT_NE(one.vec, two.vec);
  for (double steps : {0.0, 0.4, -3.0}) {
    coord_struct o = offaxis();
    track_a_sad_mult(o, make_sad(0.6, 0.5, {0, 0.4, 3.0}, steps), param);
    EXPECT_EQ(o.vec, one.vec) << steps;
  }
}

class TrackASadMultErrors : public test_support::MessageCapture {};

TEST_F(TrackASadMultErrors, RfFrequencyIsRefused) {
  ele_struct sad = make_sad(0.5, 0, {0, 0.2, 0});
  sad.value[rf_frequency] = 5e8;
  lat_param_struct param = muon_param();
  coord_struct o = offaxis();
  mat6_t m = tracking_test::unit6();
  track_a_sad_mult(o, sad, param, &m, true);
  EXPECT_EQ(o, offaxis());
  EXPECT_EQ(m, tracking_test::unit6());
  EXPECT_NE(captured().find("RF CAVITY NOT YET IMPLEMENTED FOR SAD_MULT ELEMENTS!"), std::string::npos);
}

// Solenoid, quadrupole and sextupole components, pitched and displaced
// multipoles, element offsets and tilt, several slices: the matrix is
// symplectic and the Jacobian of the tracking.
TEST(TrackASadMult, MatrixIsSymplecticAndTheJacobianOfTracking) {
  lat_param_struct param = muon_param();
  for (double k1l : {0.9, 0.0}) {
    SCOPED_TRACE(k1l);
    ele_struct sad = make_sad(0.7, 1.2, {1e-3, k1l, 5.0}, 4);
    sad.value[x_offset_mult] = 1e-3;
    sad.value[y_pitch_mult] = 2e-4;
    sad.value[x_pitch_mult] = -1e-4;
    sad.value[y_offset_tot] = 5e-4;
    sad.value[tilt_tot] = 0.3;

    const mat6_t m = [&] {
      mat6_t mm = tracking_test::unit6();
      coord_struct o = offaxis();
      track_a_sad_mult(o, sad, param, &mm, true);
      return mm;
    }();
    const mat6_t jac = tracking_test::jacobian(offaxis(), [&](coord_struct& o) { track_a_sad_mult(o, sad, param); });
    EXPECT_LT(sim_utils::mat_symp_error(sim_utils::mview(m)), 1e-12);
    tracking_test::expect_mat_near(m, jac, 1e-8);
  }
}
