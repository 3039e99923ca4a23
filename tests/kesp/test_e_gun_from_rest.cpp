// A direct-current e_gun whose particle starts at rest at its cathode, or
// slowly off it, by each method valid_tracking_method accepts for it, forward
// and reversed, for a mu+ and a mu-, tracked out and sent back. The closed
// forms of a uniform field E along the line: the energy gains q V whatever
// the path; a transverse momentum p_t stays, so that c pz runs from c pz0 by
// q E c t, the time to the end is (pz1 - pz0) / (q E c) and x moves by
// (p_t,x / (q E)) (asinh(pz1 / e_t) - asinh(pz0 / e_t)), e_t^2 = m^2 + p_t^2
// (units of eV). The field steps where the line leaves it (a reversed gun:
// where the line enters it); by Maxwell a radial E of r / 2 times the field
// inside, along the motion, as the particle leaves it (less that as it
// enters), an impulse q of that over beta_s, turning the spin by BMT in it.
// The cathode is a conductor the field meets normal to it: nothing there.
// The spin in the body: BMT in E alone, dS/dt = q c (a + 1 / (gamma + 1))
// (beta x E) / m x S, integrated by GSL's rk8pd along the closed-form orbit.
// On the axis beta is along E: the spin keeps its direction, as the
// momentum does.

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>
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
using v3 = std::array<double, 3>;
using sim_utils::c_light;

constexpr double gun_voltage = 1e6, gun_len = 0.5;

v3 cross(const v3& a, const v3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}

// s turned about w by |w|.
v3 turned(const v3& s, const v3& w) {
  const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
  if (angle == 0) return s;
  const v3 n = {w[0] / angle, w[1] / angle, w[2] / angle}, nxs = cross(n, s);
  const double ns = n[0] * s[0] + n[1] * s[1] + n[2] * s[2];
  v3 r;
  for (int i = 0; i < 3; ++i) r[i] = s[i] * std::cos(angle) + nxs[i] * std::sin(angle) + n[i] * ns * (1 - std::cos(angle));
  return r;
}

// A particle in the line's frame: position, momentum (eV), spin, time.
struct particle {
  double x, y;
  v3 p;
  v3 spin;
  double t;
};

struct gun_physics {
  double qe;  // q E along the motion (eV/m), > 0: accelerating
  double mass, anom, charge;

  double energy(const v3& p) const { return std::sqrt(mass * mass + p[0] * p[0] + p[1] * p[1] + p[2] * p[2]); }

  // The thin step: the radial field integrates to sign r E / 2 along the
  // motion (sign +1 leaving the field, -1 entering it).
  // False: the impulse leaves no motion along the line.
  bool face(particle& a, double sign) const {
    if (a.x == 0 && a.y == 0) return true;
    const double en = energy(a.p), beta = std::sqrt(en * en - mass * mass) / en, gamma = en / mass;
    const double pm = std::sqrt(a.p[0] * a.p[0] + a.p[1] * a.p[1] + a.p[2] * a.p[2]);
    const v3 bv = {beta * a.p[0] / pm, beta * a.p[1] / pm, beta * a.p[2] / pm};
    // q times the integral of E_r along the motion (eV).
    const v3 qint = {sign * a.x * qe / 2, sign * a.y * qe / 2, 0};
    const v3 bxe = cross(bv, qint);
    const double k = (anom + 1 / (gamma + 1)) / (mass * bv[2]);
    a.spin = turned(a.spin, {k * bxe[0], k * bxe[1], k * bxe[2]});
    a.p[0] += qint[0] / bv[2];
    a.p[1] += qint[1] / bv[2];
    // Out of the field, or into it, the potential is the face's whatever
    // the radius: the impulse turns the momentum.
    const double ps2 = pm * pm - a.p[0] * a.p[0] - a.p[1] * a.p[1];
    if (ps2 <= 0) return false;
    a.p[2] = std::sqrt(ps2);
    // Off the axis the step's E_s - (r^2 / 4) d2E_s/ds2 holds the energy
    // r^2 / 4 dE_s/ds about the face: the time d(1/v)/dW = -m^2 / (c p^3) of
    // it, which no other term gives back.
    a.t -= sign * (a.x * a.x + a.y * a.y) / 4 * qe * mass * mass / (c_light * pm * pm * pm);
    face_kick = std::max(face_kick, std::hypot(qint[0], qint[1]) / bv[2]);
    return true;
  }
  mutable double face_kick = 0;
  mutable double lever = 0;  // dx / dp_x through the body (m/eV)

  // Through the field's length, the orbit in closed form, the spin by rk8pd.
  void body(particle& a) const {
    const double pt2 = a.p[0] * a.p[0] + a.p[1] * a.p[1], et = std::sqrt(mass * mass + pt2);
    const double w0 = energy(a.p), w1 = w0 + qe * gun_len, pz0 = a.p[2], pz1 = std::sqrt(w1 * w1 - et * et);
    const double dt = (pz1 - pz0) / (qe * c_light);
    struct ctx {
      const gun_physics* g;
      v3 p;
    } c{this, a.p};
    auto rhs = [](double t, const double s[], double d[], void* params) -> int {
      const ctx& cc = *static_cast<const ctx*>(params);
      const gun_physics& g = *cc.g;
      const v3 p = {cc.p[0], cc.p[1], cc.p[2] + g.qe * c_light * t};
      const double en = g.energy(p), gamma = en / g.mass;
      // q c (a + 1 / (gamma + 1)) (beta x E) / m, beta x E = (beta_y, -beta_x, 0) E.
      const double k = c_light * (g.anom + 1 / (gamma + 1)) * g.qe / g.mass;
      const v3 w = {k * p[1] / en, -k * p[0] / en, 0};
      const v3 ds = cross(w, {s[0], s[1], s[2]});
      for (int i = 0; i < 3; ++i) d[i] = ds[i];
      return GSL_SUCCESS;
    };
    gsl_odeiv2_system sys{rhs, nullptr, 3, &c};
    gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, dt / 100, 1e-15, 1e-15);
    double t = 0;
    std::array<double, 3> s = a.spin;
    EXPECT_EQ(gsl_odeiv2_driver_apply(d, &t, dt, s.data()), GSL_SUCCESS);
    gsl_odeiv2_driver_free(d);
    a.spin = s;
    const double arc = std::asinh(pz1 / et) - std::asinh(pz0 / et);
    lever = arc / qe;
    a.x += a.p[0] / qe * arc;
    a.y += a.p[1] / qe * arc;
    a.p[2] = pz1;
    a.t += dt;
  }
};

// The line: the gun, its particle from rest (the lattice's p0c 0).
template <bool MuMinus, bool Reversed>
class GunFromRest : public single_elements::spinning_twins<GunFromRest<MuMinus, Reversed>> {
 public:
  static inline const std::string lattice_text =
      std::string("parameter[p0c] = 0\n") + (MuMinus ? "parameter[particle] = muon\n" : "") +
      "GUN: e_gun, l = 0.5, voltage = 1e6\nD: drift, l = 0.1\nL: line = (" +
      (Reversed ? "--GUN, --D" : "GUN, D") + ")\nuse, L\n";
  static inline const std::string folder =
      std::string("e_gun_from_rest_") + (MuMinus ? "mum" : "mup") + (Reversed ? "_rev" : "");

 protected:
  using base = single_elements::fixture<GunFromRest<MuMinus, Reversed>>;

  void check() {
    ele_struct& e = base::ele("GUN");
    const int sp = base::species();
    const double m0 = sim_utils::mass_of(sp), an = sim_utils::anomalous_moment_of(sp);
    const double q = sim_utils::charge_of(sp);
    const double p_out = e.value[p0c];
    ASSERT_EQ(e.value[p0c_ref_init], 0);
    // The field as scaled: q E along the motion accelerates whatever the
    // charge and orientation.
    const double qe = std::abs(e.value[field_autoscale] * e.value[gradient]);
    const double gain_tol = kesp_com.autoscale_amp_rel_tol * gun_voltage + kesp_com.autoscale_amp_abs_tol;
    EXPECT_NEAR(e.value[e_tot] - m0, gun_voltage, gain_tol);
    EXPECT_NEAR(std::hypot(p_out, m0), m0 + qe * gun_len, 1e-15 * m0);
    // From rest: the time of uniform acceleration to p_out.
    EXPECT_NEAR(e.ref_time - e.value[ref_time_start], p_out / (qe * c_light), 1e-12 * e.ref_time);
    const gun_physics g{qe, m0, an, q};

    const v3 spin0 = {0.48, 0.6, 0.64};
    // At rest at 0, 3 and 30 mm; off the cathode at 1e-3 of the exit's
    // momentum (14.6 keV/c) with a tenth of that across, and at the exit's
    // momentum.
    std::vector<std::array<double, 6>> starts;
    for (double a : {0.0, 3e-3, 3e-2}) {
      starts.push_back({a, 0, -0.7 * a, 0, 0, 0});
      starts.push_back({a, 1e-4, -0.7 * a, -5e-5, 0, 1e-3});
      starts.push_back({a, 1e-4, -0.7 * a, -5e-5, 0, 1});
    }
    int n_methods = 0;
    for (const int method : {time_runge_kutta, fixed_step_time_runge_kutta}) {
      if (!valid_tracking_method(e, sp, method)) continue;
      ++n_methods;
      for (const std::array<double, 6>& vec : starts) {
        SCOPED_TRACE(std::string(Reversed ? "--" : "") + "GUN " + (MuMinus ? "mu-" : "mu+") + " by " +
                     (method == time_runge_kutta ? "time_runge_kutta" : "fixed_step_time_runge_kutta") + " at x " +
                     std::to_string(vec[0]) + ", pz " + std::to_string(vec[5]));
        coord_struct start, end;
        e.tracking_method = method;
        e.spin_tracking_method = tracking;
        init_coord(start, vec, &e, upstream_end, sp);
        start.spin = spin0;
        const coord_struct in = start;
        track1(start, e, base::param(), end);
        e.tracking_method = time_runge_kutta;

        // The start momentum: pz counted from the exit's momentum, shifted
        // to the energy in front (none).
        particle want{vec[0], vec[2], {vec[1] * p_out, vec[3] * p_out, (1 + in.vec[5]) * p_out}, spin0, in.t};
        want.p[2] = std::sqrt(want.p[2] * want.p[2] - want.p[0] * want.p[0] - want.p[1] * want.p[1]);
        const bool at_rest = want.p[2] == 0;
        g.face_kick = 0;
        // At rest on the field's step off the axis its impulse over the
        // speed has no bound; slowly, it may leave no motion along the line.
        if (Reversed && ((at_rest && vec[0] != 0) || !g.face(want, -1))) {
          EXPECT_NE(end.state, alive);
          continue;
        }
        ASSERT_EQ(end.state, alive);
        g.body(want);
        if (!Reversed) g.face(want, 1);
        const double en1 = g.energy(want.p), pc1 = std::sqrt(en1 * en1 - m0 * m0), beta1 = pc1 / en1;
        // The static field gives q V whatever the path.
        EXPECT_NEAR(en1 - std::hypot(m0, (1 + in.vec[5]) * p_out), qe * gun_len, 1e-15 * en1);
        const std::array<double, 6> out = {want.x, want.p[0] / p_out, want.y, want.p[1] / p_out,
                                           -beta1 * c_light * (want.t - e.ref_time), pc1 / p_out - 1};
        const std::array<double, 6> scale = {1e-2 + std::abs(want.x), 1e-2, 1e-2 + std::abs(want.y), 1e-2, 1,
                                             1};
        // The integrators' 1e-12 of each coordinate's scale; the step's
        // impulse is taken over beta, not beta_s: (p_t / p)^2 / 2 of it.
        const double face = g.face_kick * (want.p[0] * want.p[0] + want.p[1] * want.p[1]) / (2 * pc1 * pc1) / p_out;
        // A reversed gun's step kicks at its entrance: x takes that over the
        // body.
        const double face_x = Reversed ? face * p_out * g.lever : 0;
        for (int i = 0; i < 6; ++i)
          EXPECT_NEAR(end.vec[i], out[i], 1e-10 * scale[i] + (i == 1 || i == 3 ? face : i == 0 || i == 2 ? face_x : 0))
              << "coordinate " << i;
        EXPECT_NEAR(end.t, want.t, 1e-10 * e.ref_time);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want.spin[i], 1e-10) << "spin " << i;
        if (vec[0] == 0 && vec[1] == 0 && vec[3] == 0) {
          for (int i = 0; i < 3; ++i) EXPECT_EQ(end.spin[i], spin0[i]) << "spin on the axis " << i;
        }

        // Sent back from where it left it returns to its start (a static
        // field: the motion reversed in time), the spin as it came. From
        // rest it would stop at the cathode: only the moving starts.
        if (at_rest) continue;
        coord_struct back = single_elements::sent_back(end), home;
        e.tracking_method = method;
        track1(back, e, base::param(), home);
        e.tracking_method = time_runge_kutta;
        ASSERT_EQ(home.state, alive);
        EXPECT_EQ(home.direction, -1);
        EXPECT_EQ(home.location, upstream_end);
        // z is the lag on a clock that runs on: the time is what returns.
        EXPECT_NEAR(home.t - end.t, end.t - in.t, 2e-10 * e.ref_time);
        const std::array<double, 6> home_want = {in.vec[0], -in.vec[1], in.vec[2], -in.vec[3], home.vec[4], in.vec[5]};
        // Back through the step the kick, q E x / (2 beta_s), takes the
        // miss in x over the slow particle's speed.
        const double kick_per_x = Reversed ? qe / (2 * home.beta * p_out) : 0;
        for (int i = 0; i < 6; ++i)
          EXPECT_NEAR(home.vec[i], home_want[i],
                      2e-10 * scale[i] + (i == 1 || i == 3 ? kick_per_x * 2e-10 * scale[i - 1] : 0))
              << "back, coordinate " << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(home.spin[i], spin0[i], 2e-10) << "back, spin " << i;
      }
    }
    EXPECT_EQ(n_methods, 2);
  }
};

using MuPlusGun = GunFromRest<false, false>;
using MuMinusGun = GunFromRest<true, false>;
using MuPlusReversedGun = GunFromRest<false, true>;
using MuMinusReversedGun = GunFromRest<true, true>;

TEST_F(MuPlusGun, FromRestGainsItsVoltageInTheTimeOfUniformAcceleration) { check(); }
TEST_F(MuMinusGun, FromRestGainsItsVoltageInTheTimeOfUniformAcceleration) { check(); }
TEST_F(MuPlusReversedGun, EnteredThroughTheFieldsStepIsKickedThere) { check(); }
TEST_F(MuMinusReversedGun, EnteredThroughTheFieldsStepIsKickedThere) { check(); }

}  // namespace
