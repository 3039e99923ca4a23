// The standard spin through every cavity kind off the axis, against an
// integration of its own (GSL rk8pd) of the Lorentz force and Thomas-BMT in
// the cavity's field to first order in r: the axis field E_s(s, t), E_r =
// -(r/2) dE_s/ds and B_phi = (r/2c^2) dE_s/dt, with E_s's r^2 term, each
// face a tanh step of 10 and 20 micrometres. A face narrower than r turns
// the spin by r^3 over its width, which a hard edge has not: small at 0.3 mm,
// so at 3 mm refined runge_kutta, of the same hard edges, is the reference.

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

#include "kesp/code/track1.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using sim_utils::c_light;
constexpr double pi = std::numbers::pi;

constexpr const char* cavity_lattice = R"(
SW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, coupler_strength = 0,
    autoscale_phase = F, autoscale_amplitude = F
SW2: lcavity, l = 0.8, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, n_cell = 2, coupler_strength = 0,
    autoscale_phase = F, autoscale_amplitude = F
RF: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
TW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
    coupler_strength = 0, autoscale_phase = F, autoscale_amplitude = F
SWH: lcavity, l = 0.5, gradient = 1e7, rf_frequency = 1.3e9, phi0 = -0.15, coupler_strength = 0,
    autoscale_phase = F, autoscale_amplitude = F
TWH: lcavity, l = 0.5, gradient = 1e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
    coupler_strength = 0, autoscale_phase = F, autoscale_amplitude = F
RFH: rfcavity, l = 0.5, voltage = 5e6, rf_frequency = 500e6, phi0 = 0.1, autoscale_phase = F, autoscale_amplitude = F
D: drift, l = 0.1
L: line = (SWH, D, TWH, D, RFH, D, --SWH, D, --TWH, D, --RFH, D, SW, D, SW2, D, RF, D, TW, D, --SW, D, --SW2, D, --RF, D, --TW)
use, L
)";

// The cavity in the frame of the path: s from the face entered, the body's
// field flipped where the particle runs against it.
struct cavity_model {
  double len, s1, s2, e0, k, omega, phi, t0, width, a, mass;
  int d;  // +1 with the body, -1 against it
  bool travelling;
  // Axis field of the body and its derivatives in the path's s and t:
  // {G, G_s, G_ss, G_t, G_tt}.
  std::array<double, 5> body(double s, double t) const {
    const double sh = d == 1 ? s - s1 : s2 - s;
    if (travelling) {
      const double psi = phi - k * sh + omega * t;
      const double c = std::cos(psi), sn = std::sin(psi);
      // d/ds = d d/dsh
      return {d * e0 * c, d * d * e0 * k * sn, -d * e0 * k * k * c, -d * e0 * omega * sn, -d * e0 * omega * omega * c};
    }
    const double cs = std::cos(k * sh), ss = std::sin(k * sh);
    const double ct = std::cos(phi + omega * t), st = std::sin(phi + omega * t);
    const double g = 2 * e0;
    return {d * g * cs * ct, -d * d * g * k * ss * ct, -d * g * k * k * cs * ct, -d * g * omega * cs * st,
            -d * g * omega * omega * cs * ct};
  }
  // The window over the hard edge: {F, F', F''}.
  std::array<double, 3> window(double s) const {
    const double u1 = std::tanh((s - s1) / width), u2 = std::tanh((s - s2) / width);
    const double f = (u1 - u2) / 2;
    const double f1 = ((1 - u1 * u1) - (1 - u2 * u2)) / (2 * width);
    const double f2 = (-2 * u1 * (1 - u1 * u1) + 2 * u2 * (1 - u2 * u2)) / (2 * width * width);
    return {f, f1, f2};
  }
};

// y = {x, y, px, py, e, c t, Sx, Sy, Sz}, momenta and energy over p0.
struct integ {
  const cavity_model* m;
  double p0, q;
};

int rhs(double s, const double y[], double f[], void* par) {
  const integ& it = *static_cast<const integ*>(par);
  const cavity_model& m = *it.m;
  const double x = y[0], yy = y[1], px = y[2], py = y[3], e = y[4];
  const double mp = m.mass / it.p0;
  const double ps = std::sqrt(e * e - mp * mp - px * px - py * py);
  const double t = m.t0 + y[5] / c_light;
  const auto g = m.body(s, t);
  const auto w = m.window(s);
  const double es = w[0] * g[0];
  const double es_s = w[1] * g[0] + w[0] * g[1];
  const double es_ss = w[2] * g[0] + 2 * w[1] * g[1] + w[0] * g[2];
  const double es_t = w[0] * g[3], es_tt = w[0] * g[4];
  const double r2 = x * x + yy * yy;
  // E and c B
  const double ex = -x / 2 * es_s, ey = -yy / 2 * es_s;
  const double ez = es - r2 / 4 * (es_ss - es_tt / (c_light * c_light));
  const double cbx = -yy / (2 * c_light) * es_t, cby = x / (2 * c_light) * es_t, cbz = 0;
  const double k = it.q / it.p0;
  f[0] = px / ps;
  f[1] = py / ps;
  // p x cB
  const double pxb = py * cbz - ps * cby, pyb = ps * cbx - px * cbz, psb = px * cby - py * cbx;
  f[2] = k * (ex * e + pxb) / ps;
  f[3] = k * (ey * e + pyb) / ps;
  f[4] = k * (ex * px + ey * py + ez * ps) / ps;
  f[5] = e / ps;
  (void)psb;
  // Thomas-BMT per unit s.
  const double gam = e / mp;
  const double bx = px / e, by = py / e, bs = ps / e;
  const double bb = bx * cbx + by * cby + bs * cbz;
  // E_s's r^2 term, through a face narrower than r, turns the spin by r^3
  // over the width; a face as wide as the bore leaves (r/bore)^2 of that.
  const double ezs = ez;
  const double bxe_x = by * ezs - bs * ey, bxe_y = bs * ex - bx * ezs, bxe_z = bx * ey - by * ex;
  const double c1 = m.a + 1 / gam, c2 = m.a * gam / (gam + 1), c3 = m.a + 1 / (gam + 1);
  const double scale = -(it.q / m.mass) * (e / ps);
  const double wx = scale * (c1 * cbx - c2 * bb * bx - c3 * bxe_x);
  const double wy = scale * (c1 * cby - c2 * bb * by - c3 * bxe_y);
  const double wz = scale * (c1 * cbz - c2 * bb * bs - c3 * bxe_z);
  f[6] = wy * y[8] - wz * y[7];
  f[7] = wz * y[6] - wx * y[8];
  f[8] = wx * y[7] - wy * y[6];
  return GSL_SUCCESS;
}

cavity_model model_of(const ele_struct& e, const coord_struct& in, double width) {
  cavity_model m{};
  const auto& v = e.value;
  m.len = v[l];
  const double lh = hard_edge_model_length(e);
  m.s1 = (m.len - lh) / 2;
  m.s2 = (m.len + lh) / 2;
  const double q = sim_utils::charge_of(in.species);
  m.e0 = e_accel_field(e, gradient) / q * m.len / lh;
  m.omega = 2 * pi * v[rf_frequency];
  m.k = m.omega / c_light;
  const double sp = (v[phi0] + v[phi0_multipass] + v[phi0_err] + v[phi0_autoscale]) * 2 * pi;
  m.phi = e.key == rfcavity ? pi / 2 - sp : sp;
  m.d = e.orientation * in.direction;
  m.travelling = e.key == lcavity && v[cavity_type] == traveling_wave;
  m.width = width;
  m.a = sim_utils::anomalous_moment_of(in.species);
  m.mass = sim_utils::mass_of(in.species);
  // The clock: the reference at the entrance's speed crosses the face of the
  // hard edge at 0.
  m.t0 = -in.vec[4] / (in.beta * c_light) - m.s1 / (c_light * v[p0c_start] / v[e_tot_start]);
  return m;
}

struct exit_state {
  std::array<double, 6> vec;
  std::array<double, 3> spin;
};

exit_state integrate(const ele_struct& e, const coord_struct& in, const coord_struct& out_ref, double width) {
  const cavity_model m = model_of(e, in, width);
  const double q = sim_utils::charge_of(in.species);
  integ it{&m, in.p0c, q};
  const double p = in.p0c * (1 + in.vec[5]);
  std::array<double, 9> y = {in.vec[0], in.vec[2], in.vec[1] * in.p0c / it.p0, in.vec[3] * in.p0c / it.p0,
                             p / in.beta / it.p0, 0, in.spin[0], in.spin[1], in.spin[2]};
  const double margin = 40 * width;
  // Faces at the element's ends spread past them: the particle is drifted
  // back to where the field starts, and from where it ends.
  const double pre = std::max(0.0, margin - m.s1), post = std::max(0.0, m.s2 + margin - m.len);
  const auto drift = [&](double ds) {
    const double mp = m.mass / it.p0;
    const double ps = std::sqrt(y[4] * y[4] - mp * mp - y[2] * y[2] - y[3] * y[3]);
    y[0] += y[2] / ps * ds;
    y[1] += y[3] / ps * ds;
    y[5] += y[4] / ps * ds;
  };
  drift(-pre);
  gsl_odeiv2_system sys{rhs, nullptr, 9, &it};
  gsl_odeiv2_driver* drv = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, width / 10, 1e-15, 1e-14);
  double s = -pre;
  const double nodes[] = {m.s1 - margin, m.s1 + margin, m.s2 - margin, m.s2 + margin, m.len + post};
  for (const double node : nodes) {
    if (node <= s) continue;
    gsl_odeiv2_driver_reset_hstart(drv, width / 10);
    const int status = gsl_odeiv2_driver_apply(drv, &s, node, y.data());
    EXPECT_EQ(status, GSL_SUCCESS);
  }
  gsl_odeiv2_driver_free(drv);
  drift(-post);
  exit_state r{};
  const double p1 = out_ref.p0c;
  const double mp = m.mass / it.p0;
  const double ptot = std::sqrt(y[4] * y[4] - mp * mp);
  const double beta = ptot / y[4];
  r.vec = {y[0], y[2] * it.p0 / p1, y[1], y[3] * it.p0 / p1, 0, ptot * it.p0 / p1 - 1};
  // z against the reference's time through the element.
  const double t_ref = e.value[delta_ref_time];
  r.vec[4] = -beta * (y[5] - in.vec[4] / in.beta - c_light * t_ref);
  r.spin = {y[6], y[7], y[8]};
  return r;
}

double turn_of(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::acos(std::min(1.0, a[0] * b[0] + a[1] * b[1] + a[2] * b[2]));
}

double worst(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  double w = 0;
  for (int i = 0; i < 3; ++i) w = std::max(w, std::abs(a[i] - b[i]));
  return w;
}

const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};

// The standard's spin integral from start along the orbit that ends at end
// (its faces and body), as track1 takes it: a reversed element's spin in
// the body's frame.
std::array<double, 3> standard_spin_along(ele_struct& e, const lat_param_struct& param, coord_struct start,
                                          coord_struct end) {
  const auto turn = [&](std::array<double, 3>& s) {
    if (e.orientation == -1) s[0] = -s[0], s[1] = -s[1];
  };
  turn(start.spin);
  track1_spin_kesp(start, e, param, end);
  turn(end.spin);
  return end.spin;
}

// The bound lattice.md states to 3 mm with slopes: the spin integral's
// convergence at its tolerance, where its rows' last change is within 1e-8.
constexpr double bound = 1e-10;

struct cavity_case {
  const char* name;
  bool standard_orbit;  // whether the standard's own orbit is within the bound
};
// The rfcavity's standard body misses x by 1e-3 of the offset (its orbit's
// own limit), which the spin follows: its integral is taken along
// runge_kutta's orbit.
constexpr std::array<cavity_case, 4> kinds = {cavity_case{"SW", true}, cavity_case{"SW2", true},
                                              cavity_case{"RF", false}, cavity_case{"TW", true}};

class CavitySpin : public single_elements::fixture<CavitySpin> {
 public:
  static constexpr const char* lattice_text = cavity_lattice;
  static constexpr const char* folder = "cavity_spin_bmt";

 protected:
  // The kinds again at half their field, for the slow particle's orders.
// Each cavity kind, forward and reversed, on a plane and with slopes, lag
  // and energy, at a tenth of the 3 mm case (scale 0.1) or at it (scale 1):
  // f(e, c, rk, in) with runge_kutta's exit and the entrance.
  template <class F>
  static void each_case(double scale, F f) {
    for (const cavity_case c : kinds) {
      for (int orientation : {1, -1}) {
        ele_struct& e = ele_of(c.name, orientation);
        for (const auto& base : {std::array<double, 6>{3e-3, 0, -2e-3, 0, 0, 0},
                                 std::array<double, 6>{3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3}}) {
          std::array<double, 6> vec{};
          for (int i = 0; i < 6; ++i) vec[static_cast<std::size_t>(i)] = scale * base[static_cast<std::size_t>(i)];
          SCOPED_TRACE(std::string(c.name) + (orientation == 1 ? "" : " reversed") + (vec[1] != 0 ? " with slopes" : ""));
          const coord_struct rk = track(e, runge_kutta, vec, spin0);
          ASSERT_EQ(rk.state, alive);
          coord_struct in;
          init_coord(in, vec, &e, upstream_end, species());
          in.spin = spin0;
          f(e, c, rk, in);
        }
      }
    }
  }
};

// At 0.3 mm, where the faces' width counts for little, against the
// integration of BMT: the reference's face term, of r^3 over the width
// (which a hard edge does not have), is twice its change as the width
// halves; the integral converges to 1e-5 of its turn and the bound. Before,
// the fit's orbit between the faces was the cubic of their slopes and its
// energy the chord, where the cavity's force and work swing along the cell:
// 2.3e-9 off through 20 MV/m of standing wave, 4.6e-10 against the
// travelling wave.
TEST_F(CavitySpin, OffTheAxisTheStandardSpinIsBmtsInTheCavitysField) {
  kesp_com.spin_tracking_on = true;
  each_case(0.1, [&](ele_struct& e, const cavity_case& c, const coord_struct& rk, const coord_struct& in) {
    const exit_state fine = integrate(e, in, rk, 1e-5), coarse = integrate(e, in, rk, 2e-5);
    const double tol = 3 * worst(fine.spin, coarse.spin) + 1e-5 * turn_of(fine.spin, spin0) + bound;
    // The reference's orbit is runge_kutta's, to its relative tolerance of 1e-12.
    EXPECT_NEAR(rk.vec[1], fine.vec[1], 1e-10);
    EXPECT_NEAR(rk.vec[5], fine.vec[5], 1e-10);
    EXPECT_LT(worst(standard_spin_along(e, param(), in, rk), fine.spin), tol);
    if (c.standard_orbit) {
      EXPECT_LT(worst(track(e, kesp_standard, in.vec, spin0).spin, fine.spin), tol);
    }
  });
}

// At 3 mm with slopes, lag and energy, at the default steps, against refined
// runge_kutta (the same hard-edge faces): within the integral's 1e-5 of its
// turn and the bound. Before, 2.3e-8 through 20 MV/m of standing wave, 5e-9
// against the travelling wave.
TEST_F(CavitySpin, AtThreeMillimetresTheStandardSpinMeetsRefinedRungeKutta) {
  kesp_com.spin_tracking_on = true;
  each_case(1, [&](ele_struct& e, const cavity_case& c, const coord_struct& rk, const coord_struct& in) {
    const double tol = 1e-5 * turn_of(rk.spin, spin0) + bound;
    EXPECT_LT(worst(standard_spin_along(e, param(), in, rk), rk.spin), tol);
    if (c.standard_orbit) {
      EXPECT_LT(worst(track(e, kesp_standard, in.vec, spin0).spin, rk.spin), tol);
    }
  });
}

// A slow muon (pz -0.9, beta 0.946) at 3 mm with slopes: its speed changes
// with the energy along the way, and so its time against the clock, which
// the fit's lag (linear in s) does not follow. The standard's spin along
// runge_kutta's orbit is within the bound lattice.md states for it, 1e-4 of
// the turn, the mend's next order. Through a standing wave, whose swing of
// the energy is a part of the gain g, the miss left is of g^3 (g for the
// swing, its spin and the time's change with it), falling eightfold as the
// field halves, where the time's swing left out leaves one of g^2 (fourfold).
// Before, the time ran along the chord: 4e-4 of the turn through 20 MV/m of
// standing wave, 1.7e-3 with the travelling wave and 3e-3 against it.
TEST_F(CavitySpin, ASlowParticlesSpinRunsOnTheTimeOfItsSpeedAlongTheWay) {
  kesp_com.spin_tracking_on = true;
  const std::array<double, 6> vec = {3e-3, 4e-4, 2e-3, -3e-4, 0.01, -0.9};
  const auto miss = [&](ele_struct& e) {
    const coord_struct rk = track(e, runge_kutta, vec, spin0);
    EXPECT_EQ(rk.state, alive);
    coord_struct in;
    init_coord(in, vec, &e, upstream_end, species());
    in.spin = spin0;
    return std::array<double, 2>{worst(standard_spin_along(e, param(), in, rk), rk.spin), turn_of(rk.spin, spin0)};
  };
  for (int orientation : {1, -1}) {
    for (const char* name : {"SW", "SWH", "RF", "RFH", "TW", "TWH"}) {
      SCOPED_TRACE(std::string(name) + (orientation == 1 ? "" : " reversed"));
      const auto m = miss(ele_of(name, orientation));
      EXPECT_LT(m[0], 1e-4 * m[1] + bound);
    }
    for (const auto& [full, half] : {std::pair{"SW", "SWH"}, std::pair{"RF", "RFH"}}) {
      SCOPED_TRACE(std::string(full) + (orientation == 1 ? "" : " reversed"));
      EXPECT_GT(miss(ele_of(full, orientation))[0] / miss(ele_of(half, orientation))[0], 6);
    }
  }
}

}  // namespace
