// A solenoid with a gradient (a sad_mult's b1, a sol_quad's k1) by the
// standard method and by the Taylor library's body, at their default steps,
// against the Lorentz force in the hard-edged field integrated by GSL's
// rk8pd: both charges, forward and reversed, 0.3 to 3 mm, pz -1e-3 to 1e-3.
// Each fringe type and the soft faces (fq1, fq2) against the element's
// twins: a mu- is a mu+ in the field of the other sign, a reversed element
// its forward twin with the gradient flipped. Then a ring holding each such
// element: its layout's one-turn map against the ring tracked, on the
// momentum (off it, the dispersion's 8 mm per 1e-3 sets the amplitude).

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
Q4: quadrupole, l = 0.5, k1 = 0.1, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
QN4: quadrupole, l = 0.5, k1 = -0.1, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3
L: line = (S0, S1, S2, S3, --S0, --S1, --S2, --S3, N0, N1, N2, N3, C0, C1, C2, C3, SQ, --SQ, SO, Q4, --Q4, QN4)
use, L
)";

struct field_par {
  double bs, k1, pz, beta_ratio;
};

// x, Px, y, Py, z in s; P the mechanical momentum over the reference's, the
// field in units of its rigidity.
int lorentz(double, const double y[], double f[], void* p) {
  const field_par& r = *static_cast<field_par*>(p);
  const double ps = std::sqrt((1 + r.pz) * (1 + r.pz) - y[1] * y[1] - y[3] * y[3]);
  const double xp = y[1] / ps, yp = y[3] / ps;
  f[0] = xp;
  f[1] = yp * r.bs - r.k1 * y[0];
  f[2] = yp;
  f[3] = r.k1 * y[2] - xp * r.bs;
  f[4] = r.beta_ratio - (1 + r.pz) / ps;
  return GSL_SUCCESS;
}

// Through a hard-edged solenoid of bs with a gradient k1 (as the particle
// sees them), canonical momenta at the faces in the solenoid's symmetric
// gauge: the face's radial field kicks the mechanical momentum by bs r / 2.
std::array<double, 6> lorentz_track(double bs, double k1, const std::array<double, 6>& v, double beta_ratio) {
  double y[5] = {v[0], v[1] + bs * v[2] / 2, v[2], v[3] - bs * v[0] / 2, v[4]};
  field_par r{bs, k1, v[5], beta_ratio};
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
double inner_momentum(double a) { return 0.15 * a + (ks0 / 2 + k1_0 * len0) * std::sqrt(2.0) * a; }
double standard_bound(double a) { return 2 * len0 * std::pow(inner_momentum(a), 3) + 1e-16; }
double library_bound(double a) {
  const double w = std::sqrt(k1_0 + ks0 * ks0 / 4);
  return 1e-8 * w * len0 * (std::sqrt(2.0) * a + inner_momentum(a) / w) + standard_bound(a);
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
  const std::vector<std::string> kinds = {
      "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05",
      "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = soft_edge_only, fq1 = 2e-3, fq2 = 1e-3",
      "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = hard_edge_only, fq1 = 2e-3, fq2 = 1e-3",
      "sad_mult, l = 0.5, ks = 0.3, b1 = 0.05, fringe_type = full, fq1 = 2e-3, fq2 = 1e-3",
      "sol_quad, l = 0.5, ks = 0.3, k1 = 0.1",
      "solenoid, l = 0.5, ks = 0.3"};
  // The ring carries the element's miss, in position and angle, at most by
  // 1 + beta_max (the vertical beta, R / sqrt(n), 21.6 m); the bends' own
  // walks part by rounding (the fixture's 3e-13 at 1 mm).
  const double carry = 1 + vok_bridge_ring::r_magic / std::sqrt(vok_bridge_ring::n_index);
  for (const std::string& kind : kinds)
    for (const char* placed : {"S", "--S"})
      for (double a : {3e-4, 1e-3}) {
        SCOPED_TRACE(kind + " placed " + placed + " a " + std::to_string(a));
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
        init_coord1(orbit[0], {a, -0.1 * a, a, 0.05 * a, 0, 0}, &b.ele[0], downstream_end);
        int state = 0;
        bool err = true;
        track_all(ring_lat, orbit, 0, &state, &err);
        ASSERT_FALSE(err);
        const coord_struct turn = vok_bridge_ring::layout_turn(b, orbit[0]);
        ASSERT_EQ(turn.state, alive);
        const double tol = carry * (standard_bound(a) + library_bound(a)) + 3e-13 * a / 1e-3;
        for (int k = 0; k < 4; ++k) EXPECT_NEAR(turn.vec[k], orbit[*b.n_ele_track].vec[k], tol) << k;
        kill_vok_layouts(ring_lat);
        deallocate_lat_pointers(ring_lat);
        ring_ = nullptr;
      }
}

}  // namespace
