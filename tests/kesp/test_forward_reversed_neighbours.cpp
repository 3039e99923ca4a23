// A forward element followed by the same element reversed, with no patch
// between (a drift, a quadrupole, a sector bend, a solenoid): by every
// method each kind takes, the orbit and spin through the pair against the
// closed form of the element and its forward twin (the reversed one's
// transverse magnetic field flipped, a bend's reference curving the other
// way, a solenoid's field kept), and the reference through the pair (floor,
// time, energy) against its geometry.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* pairs_lattice = R"(
D: drift, l = 0.7
Q: quadrupole, l = 0.3, k1 = 0.5
B: sbend, l = 1.46, angle = 0.205, fringe_type = none
S: solenoid, l = 1, ks = 0.2
! The same at half their default steps, for the step error of the methods
! of second order.
D_2: drift, l = 0.7, ds_step = 0.35
Q_2: quadrupole, l = 0.3, k1 = 0.5, ds_step = 0.075
B_2: sbend, l = 1.46, angle = 0.205, fringe_type = none, ds_step = 0.365
S_2: solenoid, l = 1, ks = 0.2, ds_step = 0.1
L: line = (D, --D, Q, --Q, B, --B, S, --S, D_2, --D_2, Q_2, --Q_2, B_2, --B_2, S_2, --S_2)
use, L
)";

class ForwardReversedNeighbours : public single_elements::fixture<ForwardReversedNeighbours> {
 public:
  static constexpr const char* lattice_text = pairs_lattice;
  static constexpr const char* folder = "forward_reversed_neighbours";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  // Element i of the line, the pair's first at i, tracked by method from
  // start, element by element; the linear method's matrices made first.
  static coord_struct through_pair(int i, int method, const coord_struct& start, coord_struct* middle = nullptr) {
    branch_struct& b = lat_->branch[0];
    coord_struct orb = start;
    for (int k = i; k <= i + 1; ++k) {
      ele_struct& e = b.ele[k];
      const int own = e.tracking_method;
      if (method == linear) {
        coord_struct zero;
        init_coord(zero, std::array<double, 6>{}, &e, upstream_end, species());
        make_mat6(e, param(), &zero);
      }
      e.tracking_method = method;
      e.spin_tracking_method = tracking;
      coord_struct in = orb, out;
      in.location = upstream_end;
      track1(in, e, param(), out);
      e.tracking_method = own;
      orb = out;
      if (k == i && middle) *middle = out;
      if (orb.state != alive) break;
    }
    return orb;
  }
};

struct midplane {
  double x, px, path;
};

// A sector bend of reference curvature g and length l met at (x, px) in the
// midplane by a particle of momentum 1 + pz in the field of the reference:
// the circle of radius (1 + pz) / g from the entrance's radial plane to the
// exit's, the bend towards -x.
midplane sector_bend(double g, double l, double x, double px, double pz) {
  const double rho = 1 / g, r = (1 + pz) / g, theta = g * l, phi = std::asin(px / (1 + pz));
  // (z, x) in the entrance frame; the reference's centre at (0, -rho).
  const double cz = r * std::sin(phi), cx = x - r * std::cos(phi);
  const double ez = std::sin(theta), ex = std::cos(theta);  // along the exit's radial plane
  const double oz = 0 - cz, ox = -rho - cx;
  const double bb = ez * oz + ex * ox, cc = oz * oz + ox * ox - r * r;
  const double t = -bb + std::sqrt(bb * bb - cc);
  const double pz_ = t * ez, px_ = -rho + t * ex;  // the exit point
  const double dz = pz_ - cz, dx = px_ - cx;
  const double uz = dx / r, ux = -dz / r;  // the velocity, turning towards -x
  const double sweep = std::atan2((x - cx) * dz - (0 - cz) * dx, (0 - cz) * dz + (x - cx) * dx);
  return {t - rho, (1 + pz) * (uz * ez + ux * ex), r * sweep};
}

// The same bend mirrored in x: the reversed one's forward twin.
midplane mirrored_bend(double g, double l, double x, double px, double pz) {
  const midplane m = sector_bend(g, l, -x, -px, pz);
  return {-m.x, -m.px, m.path};
}

// The hard-edge solenoid's canonical body over length l: the kinetic
// momenta turn at k / ps, ps conserved.
std::array<double, 5> solenoid_body(double k, double l, const std::array<double, 6>& v) {
  const double p = 1 + v[5];
  const double ux = v[1] + k * v[2] / 2, uy = v[3] - k * v[0] / 2;
  const double ps = std::sqrt(p * p - ux * ux - uy * uy), w = k * l / ps;
  const double c = std::cos(w), s = std::sin(w);
  const double x = v[0] + (ux * s + uy * (1 - c)) / k, y = v[2] + (-ux * (1 - c) + uy * s) / k;
  const double ux1 = ux * c + uy * s, uy1 = -ux * s + uy * c;
  return {x, ux1 - k * y / 2, y, uy1 + k * x / 2, l * p / ps};
}

constexpr std::array<int, 10> methods = {kesp_standard, runge_kutta, time_runge_kutta, kesp::taylor, symp_lie_vok,
                                         symp_map, linear, boris, mad, symp_lie_kesp};

// The pairs of the line, each with its twin pair at half the steps.
constexpr int n_pairs = 4;

// The quadrupole's linear map over l at momentum 1 + pz in the midplane.
std::array<double, 2> quadrupole_x(double k1, double l, double pz, double x, double px) {
  const double k = k1 / (1 + pz), xp = px / (1 + pz);
  if (k > 0) {
    const double r = std::sqrt(k);
    return {x * std::cos(r * l) + xp * std::sin(r * l) / r, (1 + pz) * (-x * r * std::sin(r * l) + xp * std::cos(r * l))};
  }
  const double r = std::sqrt(-k);
  return {x * std::cosh(r * l) + xp * std::sinh(r * l) / r, (1 + pz) * (x * r * std::sinh(r * l) + xp * std::cosh(r * l))};
}

// Through each pair, by every method its kinds take, from the midplane (the
// solenoid's orbit off it), with spin:
// - the orbit against the closed form of the element and its forward twin:
//   the drift's line, the quadrupole's linear map at 1e-5 (its next order
//   there, a^3, is below 1e-14; z is of second order and left out), the
//   sector bend's two circles, the hard-edge solenoid's canonical body over
//   both lengths (its field kept, the faces between cancel);
// - the spin in the midplane about y by (1 + a gamma) times the orbit's turn
//   in the lab, the two frames' turns cancelling; on the solenoid's axis
//   about z by -(1 + a) ks (2 l) / (1 + pz).
// Limits: rounding and Runge-Kutta's 1e-12; the step error of the methods
// of second order by Richardson from the twin pair at half the steps; the
// standard spin integral's relative 1e-5 of each element's turn (the spin
// of the standard, linear, mad, symp_map and symp_lie_kesp); a map's
// truncation, the amplitude to the order's next power; linear (at 1e-5, on
// momentum) the second order it drops, a^2 a metre; mad the third, a^3.
TEST_F(ForwardReversedNeighbours, EveryMethodThroughAPairIsTheClosedForm) {
  branch_struct& b = lat_->branch[0];
  const double mass = sim_utils::mass_of(species());
  const double anom = sim_utils::anomalous_moment_of(species());
  const int order = vok_com.taylor_order_wanted;
  for (int pair = 0; pair < n_pairs; ++pair) {
    const int i = 1 + 2 * pair, i_half = i + 2 * n_pairs;
    ele_struct& e = b.ele[i];
    ASSERT_EQ(e.orientation, 1);
    ASSERT_EQ(b.ele[i + 1].orientation, -1);
    ASSERT_EQ(b.ele[i + 1].name, e.name);
    ASSERT_EQ(b.ele[i_half].name, e.name + "_2");
    const double len = e.value[l];
    for (const int method : methods) {
      if (!valid_tracking_method(e, species(), method) || !valid_tracking_method(b.ele[i + 1], species(), method))
        continue;
      const bool small_only = method == linear || method == mad;
      for (const double amp : {1e-5, 3e-3})
        for (const double pz : {0.0, 1e-3}) {
          if (small_only && (amp > 1e-5 || pz != 0)) continue;
          const bool on_axis = e.key == solenoid && amp < 1e-4;
          std::array<double, 6> v = {amp, 0.4 * amp, 0, 0, 0, pz};
          if (e.key == solenoid) v = on_axis ? std::array<double, 6>{0, 0, 0, 0, 0, pz}
                                             : std::array<double, 6>{amp, 0.4 * amp, -0.5 * amp, 0.2 * amp, 0, pz};
          SCOPED_TRACE(e.name + " by " + std::to_string(method) + " at " + std::to_string(amp) + ", pz " +
                       std::to_string(pz));
          const double pc = (1 + pz) * e.value[p0c];
          const double beta_ratio = pc / std::hypot(pc, mass) * e.value[e_tot] / e.value[p0c];
          const double a_gamma = anom * std::hypot(pc, mass) / mass;
          std::array<double, 6> want{};
          std::array<bool, 6> checked{};
          checked.fill(true);
          if (e.key == drift) {
            const double ps = std::sqrt((1 + pz) * (1 + pz) - v[1] * v[1]);
            want = {v[0] + 2 * len * v[1] / ps, v[1], 0, 0, beta_ratio * 2 * len - 2 * len * (1 + pz) / ps, pz};
          } else if (e.key == quadrupole) {
            const std::array<double, 2> q1 = quadrupole_x(e.value[k1], len, pz, v[0], v[1]);
            const std::array<double, 2> q2 = quadrupole_x(-e.value[k1], len, pz, q1[0], q1[1]);
            want = {q2[0], q2[1], 0, 0, 0, pz};
            checked = {amp < 1e-4, amp < 1e-4, true, true, false, true};
          } else if (e.key == sbend) {
            const midplane m1 = sector_bend(e.value[g], len, v[0], v[1], pz);
            const midplane m2 = mirrored_bend(e.value[g], len, m1.x, m1.px, pz);
            want = {m2.x, m2.px, 0, 0, beta_ratio * 2 * len - m1.path - m2.path, pz};
          } else {
            const std::array<double, 5> s = solenoid_body(e.value[ks], 2 * len, v);
            want = {s[0], s[1], s[2], s[3], beta_ratio * 2 * len - s[4], pz};
          }
          coord_struct start;
          init_coord(start, v, &e, upstream_end, species());
          start.spin = {0.6, 0, 0.8};
          coord_struct mid, mid_half;
          const coord_struct out = through_pair(i, method, start, &mid);
          const coord_struct out_half = through_pair(i_half, method, start, &mid_half);
          ASSERT_EQ(out.state, alive);
          ASSERT_EQ(out_half.state, alive);

          const std::array<double, 6> orbit_step = step_error::richardson_bound(out.vec, out_half.vec);
          const double a = std::max(std::fabs(v[0]), std::fabs(v[1])) + std::fabs(pz);
          double beyond = 1e-13;
          if (method == kesp::taylor || method == symp_map) beyond += std::pow(a, order + 1);
          if (method == linear) beyond += a * a * 2 * len;
          if (method == mad) beyond += a * a * a * 2 * len;
          for (int k = 0; k < 6; ++k)
            if (checked[k]) { EXPECT_NEAR(out.vec[k], want[k], beyond + orbit_step[k]) << k; }

          const std::array<double, 3> spin_step = step_error::richardson_bound(out.spin, out_half.spin);
          std::array<double, 3> spin_want{};
          double turns = 0;
          if (e.key != solenoid) {
            const auto alpha = [pz](const coord_struct& c) { return std::asin(c.vec[1] / (1 + pz)); };
            const double turn = (1 + a_gamma) * (alpha(out) - alpha(start));
            spin_want = {0.6 * std::cos(turn) + 0.8 * std::sin(turn), 0, 0.8 * std::cos(turn) - 0.6 * std::sin(turn)};
            const double frame = std::fabs(e.value[angle]);
            turns = a_gamma * 2 * frame + (1 + a_gamma) * (std::fabs(alpha(mid) - alpha(start)) +
                                                           std::fabs(alpha(out) - alpha(mid)));
          } else if (on_axis) {
            const double phi = (1 + anom) * e.value[ks] * 2 * len / (1 + pz);
            spin_want = {0.6 * std::cos(phi), -0.6 * std::sin(phi), 0.8};
            turns = std::fabs(phi);
          } else {
            continue;
          }
          // A spin integrated along the method's own orbit carries (1 + a
          // gamma) times each element's kick error, which the turn read off
          // that orbit does not see.
          const double kicks_step =
              4.0 / 3.0 * 1.05 *
              (std::fabs(mid.vec[1] - mid_half.vec[1]) +
               std::fabs(out.vec[1] - mid.vec[1] - (out_half.vec[1] - mid_half.vec[1])));
          const double spin_limit = 1e-12 + 1e-5 * turns + (1 + a_gamma) * kicks_step;
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(out.spin[k], spin_want[k], spin_limit + spin_step[k]) << "spin " << k;
        }
    }
  }
}

// The reference through the line: every element keeps the energy; each
// exit's time is the arc walked at the reference's speed, s runs on. The
// floor walks a reversed element backwards: after each pair it is back at
// the pair's start, turned as it was; the bend turns it by -angle on the
// circle of radius 1 / g (rho sin(angle) along, rho (1 - cos(angle)) to -x)
// and its reversed twin walks that circle back.
TEST_F(ForwardReversedNeighbours, TheReferenceThroughEachPairIsItsGeometry) {
  branch_struct& b = lat_->branch[0];
  const ele_struct& e0 = b.ele[0];
  const double beta0 = e0.value[p0c] / e0.value[e_tot];
  double s_walked = 0;
  for (int i = 1; i <= 2 * n_pairs; ++i) {
    const ele_struct& e = b.ele[i];
    SCOPED_TRACE(e.name + " " + std::to_string(i));
    s_walked += e.value[l];
    EXPECT_EQ(e.value[e_tot], e0.value[e_tot]);
    EXPECT_EQ(e.value[p0c], e0.value[p0c]);
    EXPECT_NEAR(e.s, s_walked, 1e-14);
    EXPECT_NEAR(e.ref_time, s_walked / (beta0 * sim_utils::c_light), 1e-18);
    const ele_struct& start = b.ele[i % 2 == 1 ? i - 1 : i - 2];
    const double dz = e.floor.r[2] - start.floor.r[2], dx = e.floor.r[0] - start.floor.r[0];
    EXPECT_NEAR(e.floor.r[1], 0, 1e-15);
    EXPECT_NEAR(e.floor.phi, 0, 1e-15);
    if (i % 2 == 0) {
      EXPECT_NEAR(dz, 0, 1e-14);
      EXPECT_NEAR(dx, 0, 1e-14);
      EXPECT_NEAR(e.floor.theta, start.floor.theta, 1e-15);
    } else if (e.key == sbend) {
      const double rho = 1 / e.value[g], th = e.value[angle];
      EXPECT_NEAR(dz, rho * std::sin(th), 1e-14);
      EXPECT_NEAR(dx, -rho * (1 - std::cos(th)), 1e-14);
      EXPECT_NEAR(e.floor.theta - start.floor.theta, -th, 1e-15);
    } else {
      EXPECT_NEAR(dz, e.value[l], 1e-14);
      EXPECT_NEAR(dx, 0, 1e-15);
      EXPECT_NEAR(e.floor.theta, start.floor.theta, 1e-15);
    }
  }
}

}  // namespace
