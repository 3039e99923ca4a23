// A travelling-wave lcavity off the axis, on and off crest, forward and
// reversed. The wave's E_s = E0 cos(phi - k s + w t) changes along s at each
// face, dE_s/ds = -(1/c) dE_s/dt, so the face's r^2 term -(r^2/4) (d2/ds2 -
// d2/(c dt)^2) E_s gives q r^2/4 (1/v + 1/c) dE_s/dt entering, not the
// q r^2/(4 v) dE_s/dt of a field flat in s; inside, E_r = -(r/2) dE_s/ds
// works along the slope. The Taylor library's map holds both; runge_kutta
// and the standard method now do too. The library's map converges with its
// steps and meets refined runge_kutta's orbit and matrix within its own step
// error. Before, the pz row of runge_kutta's matrix was 1.3e-4 from the
// library's at any step (dpz/dpx 8.3e-6 against -1.23e-4), the orbit 2.5e-8
// in pz.

#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using sim_utils::c_light;

// Not autoscaled: the wave at its own gradient and phase, which autoscaling
// would move to the slipping wave's crest and gain (fifteenfold against it).
constexpr const char* wave_lattice = R"(
TW_OFF: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
        coupler_strength = 0, autoscale_phase = F, autoscale_amplitude = F
TW_ON: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, cavity_type = traveling_wave, coupler_strength = 0,
       autoscale_phase = F, autoscale_amplitude = F
D: drift, l = 0.1
L: line = (TW_OFF, D, TW_ON, D, --TW_OFF, D, --TW_ON)
use, L
)";

// 3 mm and 2 mm off the axis, with slopes, lag and momentum.
constexpr std::array<double, 6> start_vec = {3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3};

class TravellingWave : public single_elements::fixture<TravellingWave> {
 public:
  static constexpr const char* lattice_text = wave_lattice;
  static constexpr const char* folder = "travelling_wave_lcavity";

 protected:
  static coord_struct start_at(const ele_struct& e, const std::array<double, 6>& vec) {
    coord_struct o;
    init_coord(o, vec, &e, upstream_end, species());
    return o;
  }
  static coord_struct start(const ele_struct& e) { return start_at(e, start_vec); }
  struct result {
    coord_struct out;
    mat6_t m{};
  };
  // The element by a method, with its matrix: make_mat6 for the library's
  // map, the integrator's own matrix for runge_kutta.
  static result by(ele_struct& e, int method) {
    result r;
    const coord_struct o = start(e);
    const int own = e.tracking_method, own_m = e.mat6_calc_method;
    e.tracking_method = method;
    for (int i = 0; i < 6; ++i) r.m[i][i] = 1;
    if (method == runge_kutta) {
      track1(o, e, param(), r.out, nullptr, nullptr, false, &r.m, true);
    } else {
      e.mat6_calc_method = method;
      coord_struct end;
      make_mat6(e, param(), &o, &end);
      r.m = e.mat6;
      track1(o, e, param(), r.out);
    }
    e.tracking_method = own;
    e.mat6_calc_method = own_m;
    return r;
  }
};

// M^T J M against the form an energy gain scales by, P_start / P_end.
double symplectic_defect(const mat6_t& m, double scale) {
  auto jm = [](int i, int k) {
    if (i / 2 != k / 2 || i == k) return 0.0;
    return i % 2 == 0 ? 1.0 : -1.0;
  };
  double worst = 0;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      double s = 0;
      for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k) s += m[i][a] * jm(i, k) * m[k][b];
      worst = std::max(worst, std::abs(s - scale * jm(a, b)));
    }
  return worst;
}

struct row {
  const char* name;
  int n;
};
constexpr std::array<row, 2> waves = {row{"TW_OFF", 1}, row{"TW_ON", 1}};

// symp_lie_vok at its default steps, twice and four times as many: the
// second-order steps' differences fall fourfold, and the finest is within a
// third of its last change (Richardson, with room for the next order) of
// runge_kutta, whose orbit is held to 1e-12 and whose matrix of central
// differences of step d misses by twice its symplectic defect and d^2 L / 2.
TEST_F(TravellingWave, TheLibrarysMapConvergesToRungeKutta) {
  for (const row r : waves) {
    ele_struct& e = ele(r.name, r.n);
    const std::string what = std::string(r.name) + (e.orientation == -1 ? " reversed" : "");
    SCOPED_TRACE(what);
    const double own_step = e.value[ds_step];
    result v[3];
    for (int k = 0; k < 3; ++k) {
      e.value[ds_step] = own_step / (1 << k);
      v[k] = by(e, symp_lie_vok);
      ASSERT_EQ(v[k].out.state, alive);
    }
    e.value[ds_step] = own_step;
    const result rk = by(e, runge_kutta);
    ASSERT_EQ(rk.out.state, alive);
    const double d = kesp_com.d_orb[1];
    const double scale = rk.out.p0c == 0 ? 1 : start(e).p0c / rk.out.p0c;
    const double rk_error = 2 * symplectic_defect(rk.m, scale) + d * d * e.value[l] / 2;
    const double k_rf = 2 * std::numbers::pi * e.value[rf_frequency] / sim_utils::c_light;
    const double dz = std::max(kesp_com.d_orb[4], kesp_com.d_orb[5]);
    const double phase_error = dz * dz * k_rf * k_rf / 6 * 4;
    for (int i = 0; i < 6; ++i) {
      const double d01 = std::abs(v[0].out.vec[i] - v[1].out.vec[i]);
      const double d12 = std::abs(v[1].out.vec[i] - v[2].out.vec[i]);
      if (d12 > 1e-13) {
        EXPECT_GT(d01, 2.5 * d12) << "order " << i;
        EXPECT_LT(d01, 6 * d12) << "order " << i;
      }
      EXPECT_NEAR(v[2].out.vec[i], rk.out.vec[i], d12 + 1e-12) << "orbit " << i;
      // The transverse columns carry the faces' off-axis energy; the z and pz
      // columns of runge_kutta's differences hold its step in the RF phase
      // as well, d^2 k^2 / 6 of each entry.
      for (int j = 0; j < 6; ++j) {
        EXPECT_NEAR(v[2].m[i][j], rk.m[i][j], std::abs(v[1].m[i][j] - v[2].m[i][j]) + rk_error + 1e-15 + (j >= 4 ? phase_error * std::abs(rk.m[i][j]) : 0))
            << "(" << i << "," << j << ")";
      }
    }
  }
}

// The standard body's energy row, allowed the lag's phase, |dpz/dz| times
// the lag's slope, and the slip of the phase against the wave, k L (1/beta -
// 1), of the faces' and the body's off-axis energy (the bounds of a body that
// held the phase). Within that it meets refined runge_kutta's: the faces'
// energy and the body's E_r work along the slope nearly cancel, as they do
// for a particle at the speed of the wave. Before, the body's E_r did no
// work: dpz/dpx was -1.3e-4 against 8e-6.
TEST_F(TravellingWave, TheStandardBodyTakesTheWorkOfItsRadialField) {
  for (const row r : waves) {
    ele_struct& e = ele(r.name, r.n);
    SCOPED_TRACE(r.name);
    const result rk = by(e, runge_kutta), st = by(e, kesp_standard);
    ASSERT_EQ(st.out.state, alive);
    const double k_rf = 2 * std::numbers::pi * e.value[rf_frequency] / sim_utils::c_light;
    const double slip = k_rf * e.value[l] * (1 / st.out.beta - 1);
    // The off-axis energy q E0 k (r1^2 - r0^2) / 4 at any phase, its slope.
    const double amp = e.value[gradient] * k_rf / (4 * st.out.p0c);
    const coord_struct o = start(e);
    for (int j = 0; j < 4; ++j) {
      const double dr2 = 2 * (std::abs(st.out.vec[0] * st.m[0][j]) + std::abs(st.out.vec[2] * st.m[2][j]) +
                              (j == 0 ? std::abs(o.vec[0]) : 0) + (j == 2 ? std::abs(o.vec[2]) : 0));
      EXPECT_NEAR(st.m[5][j], rk.m[5][j], std::abs(rk.m[5][4] * st.m[4][j]) + slip * amp * dr2) << j;
    }
  }
}
// Met both ways by the standard body. Along a straight way u from the face
// it enters by, a particle of direction d meets the wave at psi(u) = psi_in +
// k int (1/beta - d) du: slow running with the wave, 2 k per metre against
// it. The reference is an integration of that phase and energy (GSL rk8pd)
// on the axis, and runge_kutta of the whole field off it. Before, the body
// held the phase at beta = 1 and had no radial force: 3e-3 in pz against the
// counter-running wave, its R21 -5.3e-3 for runge_kutta's -5.6e-6, and
// forward half the focusing, q E0 k L sin(psi) / (2 beta^2 gamma^2 pc) of
// faces and body.

struct wave {
  double g, k, mass;
  int d;
};

// y = (E, psi, c t) along u.
int on_axis_rhs(double, const double y[], double f[], void* p) {
  const wave& w = *static_cast<const wave*>(p);
  const double inv_beta = y[0] / std::sqrt(y[0] * y[0] - w.mass * w.mass);
  f[0] = w.g * std::cos(y[1]);
  f[1] = w.k * (inv_beta - w.d);
  f[2] = inv_beta;
  return GSL_SUCCESS;
}

struct case_t {
  const char* name;
  int n;
};
constexpr std::array<case_t, 4> cases = {case_t{"TW_OFF", 1}, case_t{"TW_ON", 1}, case_t{"TW_OFF", 2},
                                         case_t{"TW_ON", 2}};

// The wave's energy and time along the way on the axis, from the entering
// face (clock 0 there: psi = phi - k s): {E, psi, c t} at the far face.
std::array<double, 3> wave_on_axis(const ele_struct& e, const coord_struct& in, wave& w) {
  const double len = e.value[l];
  w = wave{e.orientation * e.value[gradient], 2 * std::numbers::pi * e.value[rf_frequency] / c_light,
           sim_utils::mass_of(in.species), e.orientation};
  const double phi = 2 * std::numbers::pi * e.value[phi0];
  std::array<double, 3> y = {in.p0c * (1 + in.vec[5]) / in.beta, e.orientation == 1 ? phi : phi - w.k * len, 0};
  gsl_odeiv2_system sys{on_axis_rhs, nullptr, 3, &w};
  gsl_odeiv2_driver* drv = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-14, 1e-15);
  double u = 0;
  const int status = gsl_odeiv2_driver_apply(drv, &u, len, y.data());
  gsl_odeiv2_driver_free(drv);
  EXPECT_EQ(status, GSL_SUCCESS);
  return y;
}

// On the axis the energy and the time are the wave's along the way, to 1e-12
// of the momentum (the integration's tolerance).
TEST_F(TravellingWave, TheGainAndTheTimeAreTheWavesAlongTheWay) {
  for (const case_t c : cases) {
    ele_struct& e = ele(c.name, c.n);
    SCOPED_TRACE(std::string(c.name) + (e.orientation == -1 ? " reversed" : ""));
    const coord_struct in = start_at(e, {0, 0, 0, 0, 0, 0});
    coord_struct out;
    const int own = e.tracking_method;
    e.tracking_method = kesp_standard;
    track1(in, e, param(), out);
    e.tracking_method = own;
    ASSERT_EQ(out.state, alive);
    wave w{};
    const std::array<double, 3> y = wave_on_axis(e, in, w);
    const double len = e.value[l];
    const double pc = std::sqrt(y[0] * y[0] - w.mass * w.mass);
    EXPECT_NEAR(out.p0c * (1 + out.vec[5]) / pc - 1, 0, 1e-12);
    // The body times the chord of the energy exactly; the gain's departure
    // from it, below g min(2/kappa, kappa L^2/8), enters at second order.
    const double kappa = w.k * std::abs(1 / in.beta - w.d);
    const double swing = std::abs(w.g) * std::min(2 / kappa, kappa * len * len / 8);
    EXPECT_NEAR(c_light * (out.t - in.t), y[2], 1.5 * w.mass * w.mass * y[0] / std::pow(pc, 5) * swing * swing * len + 1e-12);
  }
}

// The Taylor library's Runge-Kutta body against a counter-running wave at
// its default steps: sixth order, at most a radian of the wave a step, so
// its gain is within (g L / pc) theta^6 / 7! of the wave's, theta the step's
// phase. Before, its ten second-order steps took 2.7 rad each: 2.9e-5 in pz.
TEST_F(TravellingWave, TheLibraryFollowsACounterRunningWaveAtItsDefaultSteps) {
  for (const case_t c : {cases[2], cases[3]}) {
    ele_struct& e = ele(c.name, c.n);
    ASSERT_EQ(e.orientation, -1);
    const coord_struct in = start_at(e, {0, 0, 0, 0, 0, 0});
    wave w{};
    const std::array<double, 3> y = wave_on_axis(e, in, w);
    const double pc = std::sqrt(y[0] * y[0] - w.mass * w.mass);
    const double turn = w.k * (1 / in.beta + 1) * e.value[l];
    const double theta = turn / std::max(std::ceil(turn), std::round(e.value[l] / e.value[ds_step]));
    const double tol = std::abs(w.g) * e.value[l] / pc * std::pow(theta, 6) / 5040 + 1e-12;
    for (const int method : {symp_lie_vok, taylor}) {
      SCOPED_TRACE(std::string(c.name) + " reversed by " + std::to_string(method));
      const coord_struct out = track(e, method, {0, 0, 0, 0, 0, 0});
      ASSERT_EQ(out.state, alive);
      EXPECT_NEAR(out.p0c * (1 + out.vec[5]) / pc - 1, 0, tol);
    }
  }
}

// The Taylor library's spin through the wave running along, at 3 mm with
// slopes: its faces turn the spin in their electric impulse alone, as
// runge_kutta's do, not in the step of the wave's potential x A_x that its
// canonical kick also holds. At the default steps it meets runge_kutta's
// within four thirds of its change to twice the steps (second order) and
// 1e-11 (taylor's map of the same body is 5e-9 off). Before,
// the potential's step turned it: 1.9e-7 (3.8e-7 on crest) off at any step.
TEST_F(TravellingWave, TheLibrarysSpinTurnsInTheFacesImpulse) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (const case_t c : {cases[0], cases[1]}) {
    ele_struct& e = ele(c.name, c.n);
    const coord_struct ref = track(e, runge_kutta, start_vec, spin);
    for (const int method : {symp_lie_vok}) {
      SCOPED_TRACE(c.name);
      const coord_struct out = track(e, method, start_vec, spin);
      const double own_step = e.value[ds_step];
      e.value[ds_step] = own_step / 2;
      const coord_struct fine = track(e, method, start_vec, spin);
      e.value[ds_step] = own_step;
      for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(out.spin[i], ref.spin[i], 4 * std::abs(out.spin[i] - fine.spin[i]) / 3 + 1e-11) << i;
    }
  }
}

// Off the axis (3 mm, slopes, lag, momentum) the standard meets refined
// runge_kutta within what its body leaves out, the field's second order:
// the ponderomotive focusing of the wave running against it, F^2 L / kappa^2
// per metre of offset (F = g k |beta - d| / (2 beta pc), kappa = k |1/beta -
// d|), or the faces' kicks times each other, (g / 2 pc)^2 L, with the
// wave's sampling of a 1/beta that swings with the energy and the damping
// of the slope's lag, in pz.
TEST_F(TravellingWave, OffTheAxisTheStandardMeetsTheIntegrationOfTheField) {
  kesp_com.spin_tracking_on = false;
  const std::array<double, 6> vec = {3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3};
  for (const case_t c : cases) {
    ele_struct& e = ele(c.name, c.n);
    SCOPED_TRACE(std::string(c.name) + (e.orientation == -1 ? " reversed" : ""));
    const int own = e.tracking_method;
    coord_struct ref, st;
    e.tracking_method = runge_kutta;
    track1(start_at(e, vec), e, param(), ref);
    e.tracking_method = kesp_standard;
    track1(start_at(e, vec), e, param(), st);
    e.tracking_method = own;
    ASSERT_EQ(st.state, alive);
    const double len = e.value[l], g = e.value[gradient], pc = st.p0c, beta = st.beta;
    const double mass = sim_utils::mass_of(species());
    const double k = 2 * std::numbers::pi * e.value[rf_frequency] / c_light;
    const int d = e.orientation;
    const double kappa = k * std::abs(1 / beta - d);
    const double f = g * k * std::abs(beta - d) / (2 * beta * pc);
    const double r = std::max(std::abs(vec[0]), std::abs(vec[2])) + len * std::abs(vec[1]);
    const double second = f * f * len / (kappa * kappa) + std::pow(g / (2 * pc), 2) * len;
    const double tol_px = 2 * second * r, tol_x = len * tol_px;
    // The gain's departure from its chord, over which 1/beta moves by
    // m^2/pc^3 per eV: the wave's phase by k times its integral.
    const double w = std::min(2 / kappa, kappa * len * len / 8);
    const double swing = mass * mass / (pc * pc * pc) * g * w;
    // The slope's lag is taken undamped: (g L / pc) of it, its phase's gain.
    const double rp2 = vec[1] * vec[1] + vec[3] * vec[3];
    const double tol_pz = 2 * (g / pc) * k * swing * std::min(w, len) + std::pow(g * len / pc, 2) * k * len * rp2 / 2 + 1e-12;
    const double tol_z = 3 * swing * swing * pc * pc / (mass * mass) * len + tol_x + 1e-12;
    for (int i : {0, 2}) EXPECT_NEAR(st.vec[i], ref.vec[i], tol_x) << i;
    for (int i : {1, 3}) EXPECT_NEAR(st.vec[i], ref.vec[i], tol_px) << i;
    EXPECT_NEAR(st.vec[4], ref.vec[4], tol_z);
    EXPECT_NEAR(st.vec[5], ref.vec[5], tol_pz);
  }
}

// The transfer matrix: its R21 is the focusing of faces and body together,
// -g k S / (2 beta^2 gamma^2 pc) with S = int sin(psi) du, less the faces'
// kicks times each other over the damped drift between them; runge_kutta's
// own matrix gives the same. Tolerance: the next order, (g L / pc)^3 / L.
TEST_F(TravellingWave, TheForwardFocusingIsTheClosedFormsOfFacesAndBody) {
  for (const case_t c : {cases[0], cases[1]}) {
    ele_struct& e = ele(c.name, c.n);
    SCOPED_TRACE(c.name);
    const coord_struct in = start_at(e, {0, 0, 0, 0, 0, 0});
    e.mat6_calc_method = kesp_standard;
    coord_struct end;
    make_mat6(e, param(), &in, &end);
    const double r21 = e.mat6[1][0];
    const double len = e.value[l], g = e.value[gradient];
    const double k = 2 * std::numbers::pi * e.value[rf_frequency] / c_light;
    const double pc0 = in.p0c * (1 + in.vec[5]), pc1 = end.p0c * (1 + end.vec[5]);
    const double b0 = in.beta, b1 = end.beta, bm = 2 / (1 / b0 + 1 / b1);
    const double kappa = k * (1 / bm - 1);
    const double psi = 2 * std::numbers::pi * e.value[phi0];
    const double s = (std::cos(psi) - std::cos(psi + kappa * len)) / kappa;
    const double bg2 = pc0 * pc1 / (sim_utils::mass_of(species()) * sim_utils::mass_of(species()));
    const double a0 = g * std::cos(psi) / (2 * b0 * pc0), a1 = g * std::cos(psi + kappa * len) / (2 * b1 * pc1);
    const double drift = len * pc0 * std::log(pc1 / pc0) / (pc1 - pc0);
    const double closed = (-g * k * s / (2 * bg2) - pc1 * a0 * a1 * drift) / end.p0c;
    EXPECT_NEAR(r21, closed, std::pow(g * len / pc0, 3) / len);
    // and the integrator's, within its difference step's error.
    coord_struct o;
    mat6_t m{};
    for (int i = 0; i < 6; ++i) m[i][i] = 1;
    e.tracking_method = runge_kutta;
    track1(in, e, param(), o, nullptr, nullptr, false, &m, true);
    e.tracking_method = kesp_standard;
    EXPECT_NEAR(m[1][0], closed, std::pow(g * len / pc0, 3) / len + 1e-9);
  }
}

// Running with the wave, the standard's spin integral reads the field along
// a fit whose momentum runs from the entrance's to the exit's, both in one
// reference. Forward the wave's phase slips by kappa L = k L (1/beta - 1),
// so the energy and slopes leave their chord by (kappa L)^2 / 8 of the turn
// (a fourfold allowance for the slopes' part), against refined
// runge_kutta. Before, the entrance's pz (of p0c_start) was read in the
// exit's reference: the energy off by the gain at the entrance, the turn
// 0.24 % of itself off (6.6e-9 rad at 3 mm).
TEST_F(TravellingWave, RunningWithTheWaveTheStandardSpinReadsOneReference) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (const case_t c : {cases[0], cases[1]}) {
    ele_struct& e = ele(c.name, c.n);
    for (const auto& vec : {std::array<double, 6>{3e-3, 0, 2e-3, 0, 0, 0}, start_vec}) {
      SCOPED_TRACE(std::string(c.name) + (vec[1] != 0 ? " with slopes" : ""));
      const coord_struct ref = track(e, runge_kutta, vec, spin);
      const coord_struct st = track(e, kesp_standard, vec, spin);
      ASSERT_EQ(st.state, alive);
      const double k = 2 * std::numbers::pi * e.value[rf_frequency] / c_light;
      const double kappa_l = k * e.value[l] * (1 / st.beta - 1);
      double dot = 0;
      for (int i = 0; i < 3; ++i) dot += ref.spin[i] * spin[i];
      const double turn = std::acos(std::min(1.0, dot));
      const double tol = 4 * turn * kappa_l * kappa_l / 8 + 2e-11;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(st.spin[i], ref.spin[i], tol) << i;
    }
  }
}

// Against the wave the standard spin integral's rows resolve the field once
// a period of the wave the particle meets, k |1/beta - d| per metre, holds
// four intervals: before, it counted one period (the cell) where the
// particle meets four, and its extrapolation started from aliased rows,
// 2.5e-8 off with slopes alone. It is held to its stated convergence, 1e-5
// of the angle it turns and 1e-8, against refined runge_kutta.
TEST_F(TravellingWave, AgainstTheWaveTheStandardSpinIntegralResolvesTheWaveMet) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (const case_t c : {cases[2], cases[3]}) {
    ele_struct& e = ele(c.name, c.n);
    ASSERT_EQ(e.orientation, -1);
    for (const auto& vec : {std::array<double, 6>{0, 4e-4, 0, -3e-4, 0, 0}, std::array<double, 6>{0, 8e-4, 0, -6e-4, 0, 0},
                            start_vec}) {
      SCOPED_TRACE(std::string(c.name) + " reversed with px " + std::to_string(vec[1]) + " x " + std::to_string(vec[0]));
      const coord_struct ref = track(e, runge_kutta, vec, spin);
      const coord_struct st = track(e, kesp_standard, vec, spin);
      ASSERT_EQ(st.state, alive);
      double dot = 0;
      for (int i = 0; i < 3; ++i) dot += ref.spin[i] * spin[i];
      const double turn = std::acos(std::min(1.0, dot));
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(st.spin[i], ref.spin[i], 1e-5 * turn + 1e-8) << i;
    }
  }
}

// Against the counter-running wave the faces' electric impulses, (r/2)
// E_s/v at each, turn the spin by G = beta gamma (a + 1/(1 + gamma)) of
// their kick, and the body's E_r and B_phi, which add against the particle,
// by ((1 + a gamma) + G) / (1/beta + 1) of the same (E_s in - E_s out)
// (r/2) / pc: they nearly cancel. Each face is read where the particle
// crosses it, at the wave's phase there. The library's spin push samples
// the body's turn a step at a time, theta^2/12 of it (theta the wave's phase
// a step), with a third more for the next order. The same faces kick the
// orbit: its px meets runge_kutta's to round-off. Before, each face was read
// at the other's end, its impulse with the forward way's sign: 8.0e-6 off
// at 3 mm (1.3e-5 rad), px 7.9e-9.
TEST_F(TravellingWave, AgainstTheWaveTheLibrarysSpinTakesBothFaces) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (const case_t c : {cases[2], cases[3]}) {
    ele_struct& e = ele(c.name, c.n);
    ASSERT_EQ(e.orientation, -1);
    // At the faces' own phase: no lag, no slopes.
    const std::array<double, 6> at = {3e-3, 0, 2e-3, 0, 0, 0};
    const coord_struct in = start_at(e, at);
    wave w{};
    const std::array<double, 3> y = wave_on_axis(e, in, w);
    const double len = e.value[l];
    const double psi_in = 2 * std::numbers::pi * e.value[phi0] - w.k * len;
    const double gamma = in.p0c * (1 + in.vec[5]) / (in.beta * w.mass);
    const double a = sim_utils::anomalous_moment_of(in.species);
    const double g_e = in.beta * gamma * (a + 1 / (1 + gamma));
    const double body = ((1 + a * gamma) + g_e) / (1 / in.beta + 1) * std::abs(w.g) *
                        std::hypot(in.vec[0], in.vec[2]) / 2 / (in.p0c * (1 + in.vec[5])) *
                        std::abs(std::cos(psi_in) - std::cos(y[1]));
    const double turn = w.k * (1 / in.beta + 1) * len;
    const double theta = turn / std::max(std::ceil(turn), std::round(len / e.value[ds_step]));
    const double tol = 4.0 / 3 * body * theta * theta / 12 + 1e-11;
    const coord_struct ref = track(e, runge_kutta, at, spin);
    for (const int method : {symp_lie_vok, taylor}) {
      SCOPED_TRACE(std::string(c.name) + " reversed by " + std::to_string(method));
      const coord_struct out = track(e, method, at, spin);
      ASSERT_EQ(out.state, alive);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(out.spin[i], ref.spin[i], tol) << i;
      // The faces' kicks are the orbit's too: px as refined runge_kutta's.
      if (method == symp_lie_vok) {
        for (int i : {1, 3}) EXPECT_NEAR(out.vec[i], ref.vec[i], 1e-12) << i;
      }
    }
  }
}

// The same against the wave off the faces' own phase: a lag and energy move
// the phase at both faces, and slopes carry the particle to another radius
// at the far face. The library's spin at 8 and 16 times its default steps
// (second order then), Richardson-extrapolated, meets runge_kutta's within
// a tenth of the steps' last change (the next order) and 1e-11. A face read
// at the other's radius would miss by L x' / x of its turn (7 % at these
// slopes, 6e-7 rad), a lag taken with the wrong sign by 2 k z of it.
TEST_F(TravellingWave, AgainstTheWaveOffCrestWithSlopesTheLibrarysSpinTakesBothFaces) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (const case_t c : {cases[2], cases[3]}) {
    ele_struct& e = ele(c.name, c.n);
    ASSERT_EQ(e.orientation, -1);
    for (const auto& at : {start_vec, std::array<double, 6>{-2e-3, -3e-4, 1e-3, 5e-4, -0.01, -1e-3}}) {
      SCOPED_TRACE(std::string(c.name) + " reversed from x " + std::to_string(at[0]));
      const coord_struct ref = track(e, runge_kutta, at, spin);
      const double own_step = e.value[ds_step];
      e.value[ds_step] = own_step / 8;
      const coord_struct out = track(e, symp_lie_vok, at, spin);
      e.value[ds_step] = own_step / 16;
      const coord_struct fine = track(e, symp_lie_vok, at, spin);
      e.value[ds_step] = own_step;
      ASSERT_EQ(out.state, alive);
      for (int i = 0; i < 3; ++i) {
        const double extrapolated = (4 * fine.spin[i] - out.spin[i]) / 3;
        EXPECT_NEAR(extrapolated, ref.spin[i], std::abs(out.spin[i] - fine.spin[i]) / 10 + 1e-11) << i;
      }
    }
  }
}

// boris against the wave: its pz is its steps' error, of second order. Its
// gain is a second-order sum of g cos(psi) over the way, whose phase turns
// kappa = k (1/beta + 1) per metre, so it misses by the Euler-Maclaurin end
// term, within (g / pc) kappa h^2 / 6 (a trapezoid's two ends), and falls
// fourfold as the steps halve, once they resolve the wave. It meets refined
// runge_kutta when extrapolated from them. Running with the wave, kappa is
// k (1/beta - 1) and the steps resolve it from the first: its clock once ran
// at the exit's speed, whose drift of the field's phase left 2e-8 at every
// step.
TEST_F(TravellingWave, BorisMissesPzByItsStepsError) {
  kesp_com.spin_tracking_on = false;
  for (const case_t c : cases) {
    ele_struct& e = ele(c.name, c.n);
    const bool against = e.orientation == -1;
    for (const auto& at : {std::array<double, 6>{}, start_vec}) {
      SCOPED_TRACE(std::string(c.name) + (against ? " reversed" : "") + " from x " + std::to_string(at[0]));
      const coord_struct ref = track(e, runge_kutta, at);
      const double own_step = e.value[ds_step];
      std::array<double, 4> miss{};
      for (int k = 0; k < 4; ++k) {
        e.value[ds_step] = own_step / (1 << k);
        const coord_struct b = track(e, boris, at);
        ASSERT_EQ(b.state, alive);
        miss[k] = b.vec[5] - ref.vec[5];
      }
      e.value[ds_step] = own_step;
      const double k_rf = 2 * std::numbers::pi * e.value[rf_frequency] / c_light;
      const double kappa = k_rf * std::abs(1 / ref.beta - (against ? -1 : 1));
      const double bound = e.value[gradient] / ref.p0c * kappa * own_step * own_step / 6;
      EXPECT_LT(std::abs(miss[0]), bound);
      for (int k = against ? 1 : 0; k < 3; ++k) {
        EXPECT_GT(miss[k] / miss[k + 1], 3.5) << k;
        EXPECT_LT(miss[k] / miss[k + 1], 4.5) << k;
      }
      EXPECT_NEAR((4 * miss[3] - miss[2]) / 3, 0, std::abs(miss[3]) / 10);
    }
  }
}

}  // namespace
