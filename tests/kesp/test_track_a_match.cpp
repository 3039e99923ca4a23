// The Match and BeamBeam bodies of the standard method: the end-orbit mode,
// the orbit jump with a time delay, a Twiss map, a map that cannot be built,
// and the beam-beam kick with its early returns.

#include <gtest/gtest.h>

#include <array>
#include <cmath>

#include "tracking_fixtures.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

using namespace kesp;
using tracking_test::make_particle;

namespace {

constexpr double c_light = 299792458.0;
constexpr double p0c_mu = 3.094e9;

ele_struct make_ele(int key) {
  ele_struct e;
  e.key = key;
  set_ele_defaults(e);
  e.name = "M1";
  e.value[p0c] = p0c_mu;
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  e.value[e_tot] = std::sqrt(p0c_mu * p0c_mu + m * m);
  return e;
}

lat_param_struct muon_param() {
  lat_param_struct p;
  p.particle = sim_utils::antimuon;
  return p;
}

coord_struct muon(const std::array<double, 6>& vec) { return make_particle(sim_utils::antimuon, p0c_mu, vec); }

constexpr std::array<int, 6> orbit0 = {x0, px0, y0_k, py0, z0, pz0};
constexpr std::array<int, 6> orbit1 = {x1, px1, y1_k, py1, z1, pz1};
constexpr std::array<double, 6> start_vec = {1e-3, 2e-4, -5e-4, 1e-4, 3e-3, 2e-3};

}  // namespace

// The particle lands on X1..PZ1 whatever it was; its entry orbit is kept in
// X0..PZ0; the matrix is not touched.
TEST(TrackAMatch, EndOrbitModeSetsTheExitOrbit) {
  ele_struct e = make_ele(match);
  e.value[match_end_orbit] = 1;
  const std::array<double, 6> exit = {-1e-3, 3e-4, 2e-3, -2e-4, 1e-2, -1e-3};
  for (int i = 0; i < 6; ++i) e.value[orbit1[i]] = exit[i];
  coord_struct o = muon(start_vec);
  mat6_t m = tracking_test::unit6();
  m[0][1] = 2;
  const mat6_t m_in = m;
  track_a_match(o, e, muon_param(), nullptr, &m, true);
  EXPECT_EQ(o.vec, exit);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(e.value[orbit0[i]], start_vec[i]) << i;
  EXPECT_EQ(m, m_in);
}

// No Twiss: the map is the orbit difference. DELTA_TIME adds to t and takes
// beta c DELTA_TIME from z first; beta and t then follow the new pz and z.
TEST(TrackAMatch, OrbitJumpWithTimeDelay) {
  ele_struct e = make_ele(match);
  const std::array<double, 6> d = {1e-3, -2e-4, 0, 3e-4, 2e-2, 1e-3};
  for (int i = 0; i < 6; ++i) {
    e.value[orbit0[i]] = 0.5e-3;
    e.value[orbit1[i]] = 0.5e-3 + d[i];
  }
  const double dt = 1e-9;
  e.value[delta_time] = dt;
  coord_struct o = muon(start_vec);
  o.t = 4e-9;
  const double beta_in = o.beta;
  bool err = false;
  track_a_match(o, e, muon_param(), &err);
  EXPECT_FALSE(err);

  const double z4 = start_vec[4] - dt * c_light * beta_in;
  for (int i : {0, 1, 2, 3, 5}) EXPECT_NEAR(o.vec[i], start_vec[i] + d[i], 1e-18) << i;
  EXPECT_NEAR(o.vec[4], z4 + d[4], 1e-17);
  const double m = sim_utils::mass_of(sim_utils::antimuon);
  const double pc = (1 + o.vec[5]) * p0c_mu;
  const double beta_out = pc / std::sqrt(pc * pc + m * m);
  EXPECT_NEAR(o.beta, beta_out, 1e-16);
  EXPECT_NEAR(o.t, 4e-9 + dt + (z4 / beta_in - o.vec[4] / beta_out) / c_light, 1e-22);
}

// Equal entrance and exit Twiss with phase advance mu in a and none in b: a
// rotation in normalised x coordinates, y unchanged; the matrix is the map.
TEST(TrackAMatch, TwissMapRotatesInNormalisedCoordinates) {
  ele_struct e = make_ele(match);
  const double beta_x = 5, beta_y = 3, mu = 0.3;
  e.value[beta_a0] = e.value[beta_a1] = beta_x;
  e.value[beta_b0] = e.value[beta_b1] = beta_y;
  e.value[dphi_a] = mu;
  coord_struct o = muon(start_vec);
  mat6_t m = tracking_test::unit6();
  track_a_match(o, e, muon_param(), nullptr, &m, true);

  const double c = std::cos(mu), s = std::sin(mu);
  EXPECT_NEAR(o.vec[0], c * start_vec[0] + beta_x * s * start_vec[1], 1e-15);
  EXPECT_NEAR(o.vec[1], -s / beta_x * start_vec[0] + c * start_vec[1], 1e-15);
  for (int i : {2, 3, 4, 5}) EXPECT_NEAR(o.vec[i], start_vec[i], 1e-15) << i;
  EXPECT_NEAR(m[0][1], beta_x * s, 1e-14);
  EXPECT_NEAR(m[1][0], -s / beta_x, 1e-14);
  EXPECT_NEAR(m[2][2], 1, 1e-14);
}

TEST(TrackAMatch, UnbuildableMapLosesTheParticle) {
  ele_struct e = make_ele(match);
  e.value[beta_a0] = e.value[beta_b0] = e.value[beta_b1] = 4;
  coord_struct o = muon(start_vec);
  bool err = false;
  track_a_match(o, e, muon_param(), &err);
  EXPECT_TRUE(err);
  EXPECT_EQ(o.state, lost);
  EXPECT_EQ(o.vec, start_vec);
}

// No opposing charge, no particles in the bunch, or no size: nothing happens,
// to the particle or the matrix.
TEST(TrackABeamBeam, NothingWithoutChargeParticlesOrSize) {
  struct bb_case {
    double charge_val, n_part_val, sig_x_val;
  };
  for (const bb_case& bc : {bb_case{0, 1e10, 1e-4}, bb_case{1, 0, 1e-4}, bb_case{-1, 1e10, 0}}) {
    ele_struct e = make_ele(beambeam);
    e.value[charge] = bc.charge_val;
    e.value[sig_x] = bc.sig_x_val;
    e.value[sig_y] = 1e-4;
    e.value[x_offset_tot] = 1e-3;
    lat_param_struct param = muon_param();
    param.n_part = bc.n_part_val;
    const coord_struct start = muon(start_vec);
    coord_struct o = start;
    mat6_t m = tracking_test::unit6();
    m[2][3] = 0.7;
    const mat6_t m_in = m;
    track_a_beambeam(o, e, param, &m, true);
    EXPECT_EQ(o, start);
    EXPECT_EQ(m, m_in);
  }
}

// One slice of a round opposing bunch centred on the interaction point:
// the particle at z meets it at s = z/2, is kicked by the round-beam field
// k (-4 pi) u (1 - exp(-rho))/rho there, and drifts back.
TEST(TrackABeamBeam, OneSliceKickAtTheCollisionPoint) {
  ele_struct e = make_ele(beambeam);
  const double sig = 2e-4, q = -1, np = 5e10;
  e.value[charge] = q;
  e.value[sig_x] = e.value[sig_y] = sig;
  e.value[n_slice] = 1;
  lat_param_struct param = muon_param();
  param.n_part = np;
  const std::array<double, 6> v = {1e-4, 1e-5, -5e-5, 2e-5, 4e-3, 0};
  coord_struct o = muon(v);
  track_a_beambeam(o, e, param);

  const double s1 = v[4] / 2;
  const double xs = v[0] + v[1] * s1, ys = v[2] + v[3] * s1;
  const double xn = xs / sig, yn = ys / sig, rho = (xn * xn + yn * yn) / 2;
  const double k = -(q * 1.439964416e-9 * np) / (p0c_mu * 2 * M_PI * 2 * sig);
  const double f = -4 * M_PI * (1 - std::exp(-rho)) / rho * k;
  const double pxe = v[1] + f * xn, pye = v[3] + f * yn;
  EXPECT_NEAR(o.vec[1], pxe, 1e-15);
  EXPECT_NEAR(o.vec[3], pye, 1e-15);
  EXPECT_NEAR(o.vec[0], xs - pxe * s1, 1e-15);
  EXPECT_NEAR(o.vec[2], ys - pye * s1, 1e-15);
}

namespace {

// A particle of charge q e crossing head-on, at c, a round Gaussian bunch of
// N charges Z e: E_r = Z e lambda (1 - exp(-r^2 / 2 sigma^2)) / (2 pi eps0 r),
// B = E / c about s, and the time spent in it 1 / ((1 + beta) c) per unit
// length of bunch, so dp_r = q (1 + beta) e E_r dt gives the angle
// 2 q Z N (e^2 / 4 pi eps0) (1 - exp(-r^2 / 2 sigma^2)) / (p c r), with no
// beta left: like charges repel.
double head_on_angle(double q, double z, double n, double pc, double r, double sig) {
  return 2 * q * z * n * 1.439964416e-9 * (1 - std::exp(-r * r / (2 * sig * sig))) / (pc * r);
}

struct bb_case {
  int species;
  double bunch_charge;
};
constexpr std::array<bb_case, 4> bb_cases = {
    {{sim_utils::antimuon, 1}, {sim_utils::antimuon, -1}, {sim_utils::muon, 1}, {sim_utils::muon, -1}}};

ele_struct round_bunch(double z, double sig) {
  ele_struct e = make_ele(beambeam);
  e.value[charge] = z;
  e.value[sig_x] = e.value[sig_y] = sig;
  e.value[n_slice] = 1;
  e.value[p0c_start] = e.value[p0c];
  e.value[e_tot_start] = e.value[e_tot];
  return e;
}

}  // namespace

// mu+ and mu- by the standard method, both bunch charges, at a point off
// both axes and off momentum: the kick against the closed form.
TEST(TrackABeamBeam, KickFollowsBothChargesByTheStandardMethod) {
  const double sig = 2e-4, np = 5e10;
  const double x = 1.5e-4, y = -1e-4, pz = 2e-3, r = std::hypot(x, y);
  for (const bb_case& c : bb_cases) {
    ele_struct e = round_bunch(c.bunch_charge, sig);
    lat_param_struct param = muon_param();
    param.n_part = np;
    coord_struct o = make_particle(c.species, p0c_mu, {x, 0, y, 0, 0, pz});
    coord_struct end;
    track1(o, e, param, end);
    const double q = sim_utils::charge_of(c.species);
    const double th = head_on_angle(q, c.bunch_charge, np, p0c_mu * (1 + pz), r, sig);
    // Repelled (outward) exactly when the charges are alike.
    EXPECT_GT(end.vec[1] * x * q * c.bunch_charge, 0) << c.species << " " << c.bunch_charge;
    EXPECT_NEAR(end.vec[1] / (1 + pz), th * x / r, 1e-12 * std::abs(th)) << c.species << " " << c.bunch_charge;
    EXPECT_NEAR(end.vec[3] / (1 + pz), th * y / r, 1e-12 * std::abs(th)) << c.species << " " << c.bunch_charge;
    EXPECT_NEAR(end.vec[0], x, 1e-18);
  }
}

// The linear method's map, made about the axis, near the axis: the
// gradient of the closed form, 1 - exp(-r^2/2 sigma^2) ~ r^2 / 2 sigma^2,
// to its next order r^2 / 4 sigma^2 and the map's difference step.
TEST(TrackABeamBeam, LinearMapFollowsBothCharges) {
  const double sig = 2e-4, np = 5e10;
  const double x = 2e-6, y = 1e-6, r = std::hypot(x, y);
  for (const bb_case& c : bb_cases) {
    ele_struct e = round_bunch(c.bunch_charge, sig);
    lat_param_struct param = muon_param();
    param.n_part = np;
    const coord_struct axis = make_particle(c.species, p0c_mu);
    make_mat6(e, param, &axis);
    e.tracking_method = linear;
    coord_struct end;
    track1(make_particle(c.species, p0c_mu, {x, 0, y, 0, 0, 0}), e, param, end);
    const double th = head_on_angle(sim_utils::charge_of(c.species), c.bunch_charge, np, p0c_mu, r, sig);
    const double tol = 2e-3 * std::abs(th);
    EXPECT_NEAR(end.vec[1], th * x / r, tol) << c.species << " " << c.bunch_charge;
    EXPECT_NEAR(end.vec[3], th * y / r, tol) << c.species << " " << c.bunch_charge;
  }
}

// BMT in the bunch's E and B together: with the momentum turned by theta
// about s x (kick), the spin turns about the same axis by
// theta [beta (1 + a gamma) + a gamma beta^2 + (gamma - 1) / gamma] / (1 + beta),
// (1 + a gamma) theta for a magnetic kick alone, Thomas's share of the
// electric one. A longitudinal spin kicked in x shows sin of that turn in x.
TEST(TrackABeamBeam, SpinTurnsByBmtWithTheBunchFields) {
  const kesp_common_struct saved = kesp_com;
  kesp_com.spin_tracking_on = true;
  const double sig = 2e-4, np = 5e10, x = 3e-4;
  for (int dir : {1, -1})
  for (const bb_case& c : bb_cases) {
    ele_struct e = round_bunch(c.bunch_charge, sig);
    e.spin_tracking_method = tracking;
    lat_param_struct param = muon_param();
    param.n_part = np;
    coord_struct o = make_particle(c.species, p0c_mu, {x, 0, 0, 0, 0, 0});
    o.direction = dir;
    o.spin = {0, 0, double(dir)};
    coord_struct end;
    track1(o, e, param, end);
    const double th = head_on_angle(sim_utils::charge_of(c.species), c.bunch_charge, np, p0c_mu, x, sig);
    const double m = sim_utils::mass_of(c.species), gamma = std::hypot(p0c_mu, m) / m;
    const double beta = o.beta, ag = sim_utils::anomalous_moment_of(c.species) * gamma;
    const double turn = th * (beta * (1 + ag) + ag * beta * beta + (gamma - 1) / gamma) / (1 + beta);
    EXPECT_NEAR(end.vec[1], th, 1e-12 * std::abs(th));
    EXPECT_NEAR(end.spin[0], std::sin(turn), 1e-9 * std::abs(turn)) << c.species << " " << c.bunch_charge << " " << dir;
    EXPECT_NEAR(end.spin[1], 0, 1e-15);
    EXPECT_NEAR(end.spin[2], dir * std::cos(turn), 1e-12);
  }
  kesp_com = saved;
}

// Sent back from the exit with its momenta reversed, the particle retraces
// its path: the bunch still runs against it and still repels it, at the
// same collision points met in the reverse order.
TEST(TrackABeamBeam, BackwardsRetracesOrbitAndSpin) {
  const kesp_common_struct saved = kesp_com;
  kesp_com.spin_tracking_on = true;
  for (const bb_case& c : bb_cases) {
    ele_struct e = round_bunch(c.bunch_charge, 2e-4);
    e.value[n_slice] = 3;
    e.value[sig_z] = 1e-2;
    e.spin_tracking_method = tracking;
    lat_param_struct param = muon_param();
    param.n_part = 5e10;
    coord_struct o = make_particle(c.species, p0c_mu, {1.5e-4, 2e-5, -1e-4, -1e-5, 4e-3, 1e-3});
    o.spin = {0.6, 0, 0.8};
    coord_struct out, back;
    track1(o, e, param, out);
    out.direction = -1;
    out.vec[1] = -out.vec[1];
    out.vec[3] = -out.vec[3];
    track1(out, e, param, back);
    EXPECT_GT(std::abs(out.vec[1] + o.vec[1]), 1e-6);
    for (int i : {0, 2}) EXPECT_NEAR(back.vec[i], o.vec[i], 1e-13) << i << " " << c.species << " " << c.bunch_charge;
    for (int i : {1, 3}) EXPECT_NEAR(back.vec[i], -o.vec[i], 1e-13) << i << " " << c.species << " " << c.bunch_charge;
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.spin[i], o.spin[i], 1e-11) << i << " " << c.species;
  }
  kesp_com = saved;
}
