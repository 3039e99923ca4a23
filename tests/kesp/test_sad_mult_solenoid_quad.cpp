// A solenoid with a gradient (a sad_mult's b1, a sol_quad's k1) by the
// standard method and by the Taylor library's body, at their default steps,
// against the Lorentz force in the hard-edged field integrated by GSL's
// rk8pd: both charges, forward and reversed, 0.3 to 3 mm, pz -1e-3 to 1e-3.
// Each fringe type and the soft faces (fq1, fq2) against the element's
// twins: a mu- is a mu+ in the field of the other sign, a reversed element
// its forward twin with the gradient flipped. Then a ring holding each such
// element: its layout's one-turn map against the ring tracked, orbit and
// spin, on the momentum and off it.

#include <gtest/gtest.h>

#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/interface/vok_layout_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/vok_bridge_ring_fixture.hpp"

namespace {

using namespace kesp;

constexpr double len0 = 0.5, ks0 = 0.3, k1_0 = 0.1;  // b1 = k1 len = 0.05

// S*: sad_mult of each fringe type; N*: the gradient flipped (the reversed
// element's forward twin); C*: every field flipped (the mu-'s twin).
constexpr const char* element_lattice = R"(
S0: sad_mult, l = 0.5, ks = 0.3, b1 = 0.05
S1: sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
S2: sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = hard_edge_only, fq1 = 2e-3, fq2 = 1e-3
S3: sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = full, fq1 = 2e-3, fq2 = 1e-3
N0: sad_mult, l = 0.5, ks = 0.3, b1 = -0.05
N1: sad_mult, l = 0.5, ks = 0.3, b1 = -0.05, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
N2: sad_mult, l = 0.5, ks = 0.3, b1 = -0.05, fringe_type = hard_edge_only, fq1 = 2e-3, fq2 = 1e-3
N3: sad_mult, l = 0.5, ks = 0.3, b1 = -0.05, fringe_type = full, fq1 = 2e-3, fq2 = 1e-3
C0: sad_mult, l = 0.5, ks = -0.3, b1 = -0.05
C1: sad_mult, l = 0.5, ks = -0.3, b1 = -0.05, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
C2: sad_mult, l = 0.5, ks = -0.3, b1 = -0.05, fringe_type = hard_edge_only, fq1 = 2e-3, fq2 = 1e-3
C3: sad_mult, l = 0.5, ks = -0.3, b1 = -0.05, fringe_type = full, fq1 = 2e-3, fq2 = 1e-3
SQ: sol_quad, l = 0.5, ks = 0.3, k1 = 0.1
SO: solenoid, l = 0.5, ks = 0.3
K0: sad_mult, l = 0.5, ks = 0.3
K1: sad_mult, l = 0.5, ks = 0.3, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
K2: sad_mult, l = 0.5, ks = 0.3, fringe_type = hard_edge_only, fq1 = 2e-3, fq2 = 1e-3
K3: sad_mult, l = 0.5, ks = 0.3, fringe_type = full, fq1 = 2e-3, fq2 = 1e-3
SQB: sol_quad, l = 0.5, ks = 1, k1 = 0.6, b1 = 0.2, scale_multipoles = F
SQA: sol_quad, l = 0.5, ks = 1, k1 = 0.6, b1 = 0.1, a1 = 0.15, scale_multipoles = F
SQS: sol_quad, l = 0.5, ks = 1, k1 = 0.6, b1 = 0.5, a1 = 0.3
SOM: solenoid, l = 0.5, ks = 2, b1 = 0.1, a1 = 0.1
SMA: sad_mult, l = 0.5, ks = 2, b1 = 0.3, a1 = 0.3
SQBT: sol_quad, l = 0.5, ks = 1, k1 = 0.6, b1 = 0.2, scale_multipoles = F, integrator_order = 6, ds_step = 0.01
SQAT: sol_quad, l = 0.5, ks = 1, k1 = 0.6, b1 = 0.1, a1 = 0.15, scale_multipoles = F, integrator_order = 6,
  ds_step = 0.01
SQST: sol_quad, l = 0.5, ks = 1, k1 = 0.6, b1 = 0.5, a1 = 0.3, integrator_order = 6, ds_step = 0.01
SOMT: solenoid, l = 0.5, ks = 2, b1 = 0.1, a1 = 0.1, integrator_order = 6, ds_step = 0.01
SMAT: sad_mult, l = 0.5, ks = 2, b1 = 0.3, a1 = 0.3, eps_step_scale = 1e-4
Q4: quadrupole, l = 0.5, k1 = 0.1, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
QN4: quadrupole, l = 0.5, k1 = -0.1, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
L: line = (S0, S1, S2, S3, --S0, --S1, --S2, --S3, N0, N1, N2, N3, C0, C1, C2, C3, SQ, --SQ, SO, K0, K1, K2, K3, --SO, --K0, --K1, --K2, --K3, Q4, --Q4, QN4,
  SQB, SQA, SQS, SOM, SMA, SQBT, SQAT, SQST, SOMT, SMAT)
use, L
)";

struct field_par {
  double bs, k1, pz, beta_ratio, skew;
};

// x, Px, y, Py, z in s; P the mechanical momentum over the reference's, the
// field in units of its rigidity.
int lorentz(double, const double y[], double f[], void* p) {
  const field_par& r = *static_cast<field_par*>(p);
  const double ps = std::sqrt((1 + r.pz) * (1 + r.pz) - y[1] * y[1] - y[3] * y[3]);
  const double xp = y[1] / ps, yp = y[3] / ps;
  f[0] = xp;
  f[1] = yp * r.bs - r.k1 * y[0] + r.skew * y[2];
  f[2] = yp;
  f[3] = r.k1 * y[2] + r.skew * y[0] - xp * r.bs;
  f[4] = r.beta_ratio - (1 + r.pz) / ps;
  return GSL_SUCCESS;
}

// Through a hard-edged solenoid of bs with a gradient k1, and skew, a1 per
// length (as the particle sees them), canonical momenta at the faces in the solenoid's symmetric
// gauge: the face's radial field kicks the mechanical momentum by bs r / 2.
std::array<double, 6> lorentz_track(double bs, double k1, const std::array<double, 6>& v, double beta_ratio,
                                    double skew = 0) {
  double y[5] = {v[0], v[1] + bs * v[2] / 2, v[2], v[3] - bs * v[0] / 2, v[4]};
  field_par r{bs, k1, v[5], beta_ratio, skew};
  gsl_odeiv2_system sys{lorentz, nullptr, 5, &r};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-16, 1e-16);
  gsl_odeiv2_driver_set_hmax(d, len0 / 100);
  double s = 0;
  const int status = gsl_odeiv2_driver_apply(d, &s, len0, y);
  gsl_odeiv2_driver_free(d);
  EXPECT_EQ(status, GSL_SUCCESS);
  return {y[0], y[1] - bs * y[2] / 2, y[2], y[3] + bs * y[0] / 2, y[4], v[5]};
}

// The start of each case: amplitude a in x and y, slopes a tenth of it.
std::array<double, 6> start_of(double a, double pz) { return {a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, pz}; }

// Bounds, at amplitude a and the largest transverse momentum p inside
// (the start's and the solenoid's ks r / 2 and the gradient's k1 r len):
// - the standard body is the expanded solenoid-quadrupole, exact at linear
//   order: it lacks the square root's next term, len p^3 in position;
// - the library's body takes the same expanded kinematics,
//   and splits the kicked gradient from the solenoid: its bend rule holds
//   that to 1e-8 of the amplitude per radian of the phase advance, w len
//   with w^2 = k1 + ks^2 / 4 (taken as the whole miss of each coordinate,
//   momenta counted per 1/w); a sol_quad's likewise.
// g is the whole gradient's size, normal and skew.
double inner_momentum(double a, double ks = ks0, double g = k1_0) {
  return 0.15 * a + (std::fabs(ks) / 2 + g * len0) * std::sqrt(2.0) * a;
}
double standard_bound(double a, double ks = ks0, double g = k1_0) {
  return 2 * len0 * std::pow(inner_momentum(a, ks, g), 3) + 1e-16;
}
double library_bound(double a, double ks = ks0, double g = k1_0) {
  const double w = std::sqrt(g + ks * ks / 4);
  return 1e-8 * w * len0 * (std::sqrt(2.0) * a + inner_momentum(a, ks, g) / w) + standard_bound(a, ks, g);
}

class SadMultSolenoidQuad : public single_elements::fixture<SadMultSolenoidQuad> {
 public:
  static constexpr const char* lattice_text = element_lattice;
  static constexpr const char* folder = "sad_mult_solenoid_quad";

 protected:
  // The reference's speed over the reference particle's, for z.
  static double beta_ratio(ele_struct& e, const std::array<double, 6>& v, int particle) {
    const coord_struct c = track(e, kesp_standard, v, {0, 0, 0}, particle);
    coord_struct r;
    init_coord(r, std::array<double, 6>{}, &e, upstream_end, particle);
    return c.beta / r.beta;
  }
};

// Without faces but the solenoid's: each body at its default steps against
// the field, and so the two within the sum of their bounds.
TEST_F(SadMultSolenoidQuad, BodiesMeetTheLorentzForce) {
  struct body {
    const char* name;
    int orientation;
    double k1;  // as met: reversed, the gradient flips
    double ks;
  };
  for (const body& b : {body{"S0", 1, k1_0, ks0}, body{"S0", -1, -k1_0, ks0}, body{"SQ", 1, k1_0, ks0},
                        body{"SQ", -1, -k1_0, ks0}, body{"SO", 1, 0, ks0}})
    for (int particle : {sim_utils::antimuon, sim_utils::muon})
      for (double a : {3e-4, 1e-3, 3e-3})
        for (double pz : {-1e-3, 0.0, 1e-3}) {
          ele_struct& e = ele_of(b.name, b.orientation);
          const std::array<double, 6> v = start_of(a, pz);
          const double q = particle == sim_utils::antimuon ? 1 : -1;
          const std::array<double, 6> ref = lorentz_track(q * b.ks, q * b.k1, v, beta_ratio(e, v, particle));
          const coord_struct st = track(e, kesp_standard, v, {0, 0, 0}, particle);
          const coord_struct lib = track(e, symp_lie_vok, v, {0, 0, 0}, particle);
          for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(std::string(b.name) + " orientation " + std::to_string(b.orientation) + " charge " +
                         std::to_string(q) + " a " + std::to_string(a) + " pz " + std::to_string(pz) +
                         " coordinate " + std::to_string(k));
            EXPECT_NEAR(st.vec[k], ref[k], standard_bound(a));
            EXPECT_NEAR(lib.vec[k], ref[k], library_bound(a));
          }
        }
}

// A gradient of the element's own multipoles beside its k1, normal and skew,
// in a solenoid of each kind: the library's steps take the whole gradient
// kicked (before, a sol_quad's or solenoid's took the multipoles alone, the
// bookkeeper's rule). Unscaled ones against the field, whose bound the
// expansion's L p^3 sets; each against its twin of 50 steps of order 6 (a
// sad_mult's at 1e-4 of eps_step_scale), the field to 1e-15 of the
// amplitude, which the steps' bound alone sets.
TEST_F(SadMultSolenoidQuad, OwnGradientMultipolesInTheSolenoid) {
  struct body {
    const char* name;
    double k1, skew, ks;  // the whole gradient per length
  };
  for (const body& b : {body{"SQB", 1.0, 0, 1}, body{"SQA", 0.8, 0.3, 1}, body{"SOM", 0.2, 0.2, 2},
                        body{"SMA", 0.6, 0.6, 2}})
    for (int particle : {sim_utils::antimuon, sim_utils::muon})
      for (double a : {3e-4, 1e-3})
        for (double pz : {-1e-3, 0.0, 1e-3}) {
          ele_struct& e = ele(b.name);
          const std::array<double, 6> v = start_of(a, pz);
          const double q = particle == sim_utils::antimuon ? 1 : -1;
          const std::array<double, 6> ref =
              lorentz_track(q * b.ks, q * b.k1, v, beta_ratio(e, v, particle), q * b.skew);
          const double g = std::hypot(b.k1, b.skew);
          const coord_struct st = track(e, kesp_standard, v, {0, 0, 0}, particle);
          const coord_struct lib = track(e, symp_lie_vok, v, {0, 0, 0}, particle);
          for (int k = 0; k < 5; ++k) {
            SCOPED_TRACE(std::string(b.name) + " charge " + std::to_string(q) + " a " + std::to_string(a) +
                         " pz " + std::to_string(pz) + " coordinate " + std::to_string(k));
            EXPECT_NEAR(st.vec[k], ref[k], standard_bound(a, b.ks, g));
            EXPECT_NEAR(lib.vec[k], ref[k], library_bound(a, b.ks, g));
          }
        }
  // Each against its twin of fine steps: the library's steps' miss alone.
  // The scaled b1, a1 of SQS are k1 l times theirs: 0.15 and 0.09.
  for (const body& b : {body{"SQB", 1.0, 0, 1}, body{"SQA", 0.8, 0.3, 1}, body{"SQS", 0.9, 0.18, 1},
                        body{"SOM", 0.2, 0.2, 2}, body{"SMA", 0.6, 0.6, 2}})
    for (int particle : {sim_utils::antimuon, sim_utils::muon})
      for (double a : {3e-4, 1e-3, 3e-3})
        for (double pz : {-1e-3, 1e-3}) {
          const std::array<double, 6> v = start_of(a, pz);
          const coord_struct lib = track(ele(b.name), symp_lie_vok, v, {0, 0, 0}, particle);
          const coord_struct fine = track(ele(std::string(b.name) + "T"), symp_lie_vok, v, {0, 0, 0}, particle);
          const double g = std::hypot(b.k1, b.skew);
          for (int k = 0; k < 5; ++k)
            EXPECT_NEAR(lib.vec[k], fine.vec[k], library_bound(a, b.ks, g) - standard_bound(a, b.ks, g) + 1e-16)
                << b.name << " particle " << particle << " a " << a << " pz " << pz << " " << k;
        }
}

// Every fringe type: a mu- and a reversed element as their twins, by both
// methods, to rounding (a quadrupole's soft faces too, whose twin for both
// is the quadrupole of the other sign); the two methods' faces are one
// model, so they part by their bodies' bounds alone.
TEST_F(SadMultSolenoidQuad, FacesOfEachTypeFollowTheFieldsSign) {
  for (const char* n : {"0", "1", "2", "3"})
    for (int method : {kesp_standard, symp_lie_vok})
      for (double a : {3e-4, 1e-3, 3e-3})
        for (double pz : {-1e-3, 1e-3}) {
          const std::array<double, 6> v = start_of(a, pz);
          const std::string s = std::string("S") + n;
          const coord_struct minus = track(ele_of(s, 1), method, v, {0, 0, 0}, sim_utils::muon);
          const coord_struct charge_twin = track(ele(std::string("C") + n), method, v, {0, 0, 0});
          const coord_struct reversed = track(ele_of(s, -1), method, v, {0, 0, 0});
          const coord_struct reversal_twin = track(ele(std::string("N") + n), method, v, {0, 0, 0});
          for (int k = 0; k < 4; ++k) {
            SCOPED_TRACE(s + " method " + std::to_string(method) + " a " + std::to_string(a) + " pz " +
                         std::to_string(pz) + " coordinate " + std::to_string(k));
            EXPECT_NEAR(minus.vec[k], charge_twin.vec[k], 1e-15);
            EXPECT_NEAR(reversed.vec[k], reversal_twin.vec[k], 1e-15);
          }
          if (n != std::string("1")) continue;
          const coord_struct q_minus = track(ele_of("Q4", 1), method, v, {0, 0, 0}, sim_utils::muon);
          const coord_struct q_reversed = track(ele_of("Q4", -1), method, v, {0, 0, 0});
          const coord_struct q_twin = track(ele("QN4"), method, v, {0, 0, 0});
          for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(q_minus.vec[k], q_twin.vec[k], 1e-15) << "quadrupole, mu-, " << method << " " << k;
            EXPECT_NEAR(q_reversed.vec[k], q_twin.vec[k], 1e-15) << "quadrupole, reversed, " << method << " " << k;
          }
        }
  for (const char* n : {"S0", "S1", "S2", "S3"})
    for (int orientation : {1, -1})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (double a : {3e-4, 1e-3, 3e-3}) {
          ele_struct& e = ele_of(n, orientation);
          const std::array<double, 6> v = start_of(a, 1e-3);
          const coord_struct st = track(e, kesp_standard, v, {0, 0, 0}, particle);
          const coord_struct lib = track(e, symp_lie_vok, v, {0, 0, 0}, particle);
          for (int k = 0; k < 4; ++k)
            EXPECT_NEAR(lib.vec[k], st.vec[k], standard_bound(a) + library_bound(a))
                << n << " orientation " << orientation << " particle " << particle << " a " << a << " " << k;
        }
}

// A sad_mult of the solenoid alone is a solenoid, whatever its fringe type
// (fq1, fq2 act on no gradient): the radial field at each hard face turns
// the spin as it kicks the orbit, about (x, y) by (1 + a gamma) ks r / 2
// (1.5e-4 rad at 1 mm), the body's canonical map holding the kick. Each
// method against the solenoid by refined runge_kutta: the standard spin
// integral's 1e-5 of the angle, (1 + a) ks l. Before, the standard and the
// Taylor library's sad_mult of no fringe type left the faces' turn out:
// 6e-6 off at 1 mm, 1.9e-5 at 3 mm.
TEST_F(SadMultSolenoidQuad, SolenoidFacesTurnTheSpinAsASolenoids) {
  kesp_com.spin_tracking_on = true;
  const double a_mu = sim_utils::anomalous_moment_of(sim_utils::antimuon);
  const double tol = 1e-5 * (1 + a_mu) * ks0 * len0;
  for (const char* n : {"K0", "K1", "K2", "K3"})
    for (int orientation : {1, -1})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (double a : {1e-3, 3e-3})
          for (double pz : {0.0, 1e-3}) {
            const std::array<double, 6> v = start_of(a, pz);
            const coord_struct ref = track_refined(ele_of("SO", orientation), v, {0.6, 0, 0.8}, particle);
            ele_struct& e = ele_of(n, orientation);
            for (int method : {kesp_standard, symp_lie_vok, runge_kutta}) {
              const coord_struct got = track(e, method, v, {0.6, 0, 0.8}, particle);
              for (int k = 0; k < 3; ++k)
                EXPECT_NEAR(got.spin[k], ref.spin[k], tol)
                    << n << " orientation " << orientation << " particle " << particle << " a " << a << " pz " << pz
                    << " method " << method << " spin " << k;
              // runge_kutta met no face of a sad_mult: 4.6e-5 m off at 1 mm.
              for (int k = 0; k < 4; ++k)
                EXPECT_NEAR(got.vec[k], ref.vec[k], standard_bound(a, ks0, 0) + library_bound(a, ks0, 0))
                    << n << " orientation " << orientation << " particle " << particle << " a " << a << " pz " << pz
                    << " method " << method << " " << k;
            }
          }
}

// The 16-bend ring with the element in the middle of it, forward or
// reversed: one turn of its layout against the ring tracked, each element
// by its own method (the bends by the library's exact body and faces).
class SadMultRingLayout : public vok_bridge_ring::VokBridgeRing {
 protected:
  void TearDown() override {
    if (ring_) {
      kill_vok_layouts(*ring_);
      deallocate_lat_pointers(*ring_);
    }
    VokBridgeRing::TearDown();
  }
  lat_struct* ring_ = nullptr;
};

TEST_F(SadMultRingLayout, OneTurnOfTheLayoutIsTheRingTracked) {
  struct kind_row {
    std::string text;
    double g;  // the whole gradient's size, 1/m^2
  };
  const std::vector<kind_row> kinds = {
      {"sad_mult, l = 0.5, ks = 0.3, b1 = 0.05", 0.1},
      {"sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3", 0.1},
      {"sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = hard_edge_only, fq1 = 2e-3, fq2 = 1e-3", 0.1},
      {"sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = full, fq1 = 2e-3, fq2 = 1e-3", 0.1},
      {"sol_quad, l = 0.5, ks = 0.3, k1 = 0.1", 0.1},
      {"sol_quad, l = 0.5, ks = 0.3, k1 = 0.1, b1 = 0.02, a1 = 0.01, scale_multipoles = F", 0.1414},
      {"solenoid, l = 0.5, ks = 0.3, b1 = 0.03, a1 = 0.02", 0.0722},
      {"solenoid, l = 0.5, ks = 0.3", 0},
      // FRINGE_AT leaves a solenoid's ends: their radial field turns the
      // spin at both faces in the layout as in the tracking.
      {"solenoid, l = 0.5, ks = 0.3, fringe_at = exit_end", 0},
      {"sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = full, fq1 = 2e-3, fq2 = 1e-3, fringe_at = entrance_end",
       0.1}};
  // The ring carries the element's miss, in position and angle, at most by
  // 1 + beta_max (the vertical beta, R / sqrt(n), 21.6 m); the bends' own
  // walks part by rounding (the fixture's 3e-13 at 1 mm, 1e-12 in the spin).
  // Off the momentum the element is met at the dispersion's R / (1 - n),
  // 8 mm per 1e-3, besides the amplitude. The spin: the standard spin
  // integral's 1e-5 of the angle the element turns it (1e-8 at least), the
  // turn (1 + a) ks l about s and (1 + a gamma) g l r across; and the orbit's
  // miss of the angle, turned (1 + a gamma) times over by the field.
  kesp_com.spin_tracking_on = true;
  const double carry = 1 + vok_bridge_ring::r_magic / std::sqrt(vok_bridge_ring::n_index);
  const double dispersion = vok_bridge_ring::r_magic / (1 - vok_bridge_ring::n_index);
  for (const kind_row& row : kinds)
    for (const char* placed : {"S", "--S"})
      for (double pz : {0.0, 1e-3})
        for (double a : {3e-4, 1e-3}) {
          const std::string& kind = row.text;
          SCOPED_TRACE(kind + " placed " + placed + " a " + std::to_string(a) + " pz " + std::to_string(pz));
          lat_struct ring_lat;
          std::string text = vok_bridge_ring::lattice_text();
          const std::string line = "RING: line = (16*ARC)";
          text.replace(text.find(line), line.size(),
                       "S: " + kind + "\nRING: line = (8*ARC, " + placed + ", 8*ARC)");
          ASSERT_TRUE(parse("sad_ring.lat", text, ring_lat)) << captured();
          lat_to_vok_layout(ring_lat);
          ring_ = &ring_lat;
          branch_struct& b = ring_lat.branch[0];
          std::vector<coord_struct> orbit;
          reallocate_coord_n(orbit, *b.n_ele_max);
          init_coord1(orbit[0], {a, -0.1 * a, a, 0.05 * a, 0, pz}, &b.ele[0], downstream_end);
          orbit[0].spin = {0.6, 0, 0.8};
          int state = 0;
          bool err = true;
          track_all(ring_lat, orbit, 0, &state, &err);
          ASSERT_FALSE(err);
          const coord_struct turn = vok_bridge_ring::layout_turn(b, orbit[0]);
          ASSERT_EQ(turn.state, alive);
          const double met = a + dispersion * pz;
          const double miss = carry * (standard_bound(met) + library_bound(met));
          const double tol = miss + 3e-13 * a / 1e-3;
          for (int k = 0; k < 4; ++k) EXPECT_NEAR(turn.vec[k], orbit[*b.n_ele_track].vec[k], tol) << k;
          const double a_mu = 1.16592e-3, a_gamma = a_mu * b.ele[0].value[e_tot] / 105.6583755e6;
          const double spin_turn = (1 + a_mu) * ks0 * len0 + (1 + a_gamma) * row.g * len0 * std::sqrt(2.0) * met;
          const double spin_tol = std::max(1e-5 * spin_turn, 1e-8) + (1 + a_gamma) * miss + 1e-12;
          for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(turn.spin[k], orbit[*b.n_ele_track].spin[k], spin_tol) << "spin " << k;
          kill_vok_layouts(ring_lat);
          deallocate_lat_pointers(ring_lat);
          ring_ = nullptr;
        }
}

}  // namespace
