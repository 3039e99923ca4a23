// The Taylor library's spin at integrator orders 4 and 6 turns at the kicks
// of the orbit's composed step, half of each kick's weight on either side of
// it, so that the spin and the orbit are one symmetric composition of exact
// flows: the spin's step error falls at the integrator's order. Half turns at
// each step's two ends, around an orbit step of any order, are the trapezoid
// rule, and fell as the square of the step (a bend's spin along y 3e-9 at
// 3 mm, a quadrupole's 1e-7 at 1 mm). A bend's body turns the spin exactly
// through its vertical field with each drift and kick, read off the orbit
// before and after it, and by the rest of its field about the kicks.
//
// The order is read off three step counts n, 2n, 4n: the differences
// d1 = |S(n) - S(2n)| and d2 = |S(2n) - S(4n)| fall by 2^order. A quadrupole
// and a straight bend's uniform field are held against BMT integrated by
// GSL's rk8pd in their closed-form fields.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/low_level/deallocate_pointers.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* lattice_text_ = R"(
QD: quadrupole, l = 0.5, k1 = 0.1, fringe_type = none, vok_integration_type = drift_kick
B: sbend, l = 1.46, angle = 0.205, k1 = 0.3, fringe_type = none
S: solenoid, l = 1, ks = 1
W: wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model
G: sbend, l = 1, angle = 0, g_err = 0.02, fringe_type = none
L: line = (QD, B, S, W, G)
use, L
)";

class VokSpinKickOrder : public single_elements::fixture<VokSpinKickOrder> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "vok_spin_kick_order";

 protected:
  void SetUp() override {
    single_elements::fixture<VokSpinKickOrder>::SetUp();
    kesp_com.spin_tracking_on = true;
  }

  // The element at the integrator order and step count, by the library.
  coord_struct at(ele_struct& e, int order, int n, const std::array<double, 6>& v, const std::array<double, 3>& s) {
    e.value[integrator_order] = order;
    e.value[num_steps] = n;
    e.value[ds_step] = e.value[l] / n;
    return track(e, symp_lie_vok, v, s);
  }
};

double orbit_off(const coord_struct& a, const coord_struct& b) {
  double d = 0;
  for (int i = 0; i < 4; ++i) d = std::max(d, std::abs(a.vec[i] - b.vec[i]));
  return d;
}
double spin_off(const coord_struct& a, const coord_struct& b) {
  return std::hypot(a.spin[0] - b.spin[0], a.spin[1] - b.spin[1], a.spin[2] - b.spin[2]);
}

struct order_case {
  const char* name;
  std::array<double, 6> vec;
  std::array<double, 3> spin;
  int n;  // the coarsest of the three step counts
};

// Every body kind's composition: drift-kick-drift, the exact sector bend's
// dipole rotation with its multipole kicks, the exact solenoid with its
// (here empty) kicks, the wiggler's kicks along its field.
const std::vector<order_case>& cases() {
  static const std::vector<order_case> c = {
      {"QD", {1e-3, 1e-4, 1e-3, -2e-4, 0, 1e-3}, {0, 1, 0}, 4},
      {"QD", {1e-3, 1e-4, 1e-3, -2e-4, 0, 1e-3}, {0, 0, 1}, 4},
      {"B", {3e-3, 1e-4, 3e-3, -2e-4, 0, 1e-3}, {0, 1, 0}, 8},
      {"B", {3e-3, 1e-4, 3e-3, -2e-4, 0, 1e-3}, {0.48, 0.6, 0.64}, 8},
      {"S", {3e-3, 1e-4, 3e-3, -2e-4, 0, 1e-3}, {0, 1, 0}, 2},
      {"S", {3e-3, 1e-4, 3e-3, -2e-4, 0, 1e-3}, {0.48, 0.6, 0.64}, 2},
      {"W", {3e-3, 1e-4, 3e-3, -2e-4, 0, 1e-3}, {0, 1, 0}, 32},
      {"W", {3e-3, 1e-4, 3e-3, -2e-4, 0, 1e-3}, {0, 0, 1}, 32},
  };
  return c;
}

// At orders 4 and 6 the spin's differences fall at the orbit's order, within
// 30 % of 2^order; at order 2 fourfold (the half turns at the step's ends).
TEST_F(VokSpinKickOrder, TheSpinsStepErrorFallsAtTheIntegratorsOrder) {
  for (const order_case& c : cases()) {
    ele_struct& e = ele(c.name);
    for (const int order : {2, 4, 6}) {
      SCOPED_TRACE(std::string(c.name) + " spin " + std::to_string(c.spin[0]) + " " + std::to_string(c.spin[1]) +
                   " " + std::to_string(c.spin[2]) + " integrator_order " + std::to_string(order));
      const coord_struct s1 = at(e, order, c.n, c.vec, c.spin), s2 = at(e, order, 2 * c.n, c.vec, c.spin),
                         s4 = at(e, order, 4 * c.n, c.vec, c.spin);
      ASSERT_EQ(s4.state, alive);
      const double fall = std::pow(2.0, order);
      const double orbit = orbit_off(s1, s2) / orbit_off(s2, s4), spin = spin_off(s1, s2) / spin_off(s2, s4);
      // the solenoid's orbit is exact at any step: its spin alone falls
      if (c.name[0] != 'S') {
        EXPECT_GT(orbit, 0.7 * fall);
      }
      EXPECT_GT(spin, 0.7 * fall);
      // at order 2 the wiggler's map body takes the fourth-order Magnus
      // step: its spin falls at least fourfold, at most sixteen
      if (order == 2) {
        EXPECT_LT(spin, 1.3 * (c.name[0] == 'W' ? 16.0 : fall));
      }
    }
  }
}

// A uniform field on a straight reference (angle 0, g_err): each kick and
// drift turns the spin exactly through the vertical field, so the spin is
// BMT's along the library's own orbit at any order and step count; its miss
// of rk8pd's is the orbit's angle error times 1 + a gamma. And a quadrupole
// by drift-kick-drift at orders 4 and 6 meets rk8pd in its closed-form field
// within its step error at 16 steps.
TEST_F(VokSpinKickOrder, TheSpinMeetsBmtInTheClosedFormField) {
  const double a = sim_utils::anomalous_moment_of(species());
  for (const std::array<double, 3> spin :
       {std::array<double, 3>{0, 0, 1}, std::array<double, 3>{0.48, 0.6, 0.64}, std::array<double, 3>{1, 0, 0}}) {
    for (const char* name : {"G", "QD"}) {
      ele_struct& e = ele(name);
      const double r = name[0] == 'G' ? 3e-2 : 1e-3;
      const std::array<double, 6> v = {r, 0.1 * r, r, -0.2 * r, 0, 1e-3};
      const double pz = v[5], p = e.value[p0c] * (1 + pz), m = sim_utils::mass_of(species());
      const bool uniform = name[0] == 'G';
      const double k = uniform ? e.value[g_err] : e.value[k1];
      bmt_in_field::model md{
          uniform ? bmt_in_field::field_fn([](double, double, double) { return std::array<double, 3>{0, 1, 0}; })
                  : bmt_in_field::field_fn([](double x, double y, double) { return std::array<double, 3>{y, x, 0}; }),
          k / (1 + pz), a, std::hypot(p, m) / m};
      const double nx = v[1] / (1 + pz), ny = v[3] / (1 + pz);
      std::array<double, 8> y = {v[0], v[2], nx, ny, std::sqrt(1 - nx * nx - ny * ny), spin[0], spin[1], spin[2]};
      ASSERT_EQ(bmt_in_field::integrate(md, y, e.value[l], 0.01), GSL_SUCCESS);
      for (const int order : {2, 4, 6}) {
        if (!uniform && order == 2) continue;
        SCOPED_TRACE(std::string(name) + " integrator_order " + std::to_string(order) + " spin " +
                     std::to_string(spin[0]) + " " + std::to_string(spin[2]));
        for (const int n : uniform ? std::vector<int>{1, 3} : std::vector<int>{16}) {
          const coord_struct end = at(e, order, n, v, spin);
          ASSERT_EQ(end.state, alive);
          const double angle = std::hypot(end.vec[1] / (1 + pz) - y[2], end.vec[3] / (1 + pz) - y[3]);
          const double off = std::hypot(end.spin[0] - y[5], end.spin[1] - y[6], end.spin[2] - y[7]);
          if (uniform) {
            EXPECT_LT(off, (1 + a * md.gamma) * angle + 1e-14) << n << " steps";
          } else {
            // Richardson's 16/15 or 64/63 of the difference at twice the
            // steps (a second-order step error is 4/3 of it), 3 % for the
            // next order; and the orbit's own miss (the expanded body's
            // against the exact motion) turned 1 + a gamma times
            const coord_struct twice = at(e, order, 2 * n, v, spin);
            EXPECT_LT(off, 1.1 * spin_off(end, twice) + (1 + a * md.gamma) * angle + 1e-14) << n << " steps";
          }
        }
      }
    }
  }
}

// The Taylor map is made by the same steps on series: its spin at the
// orbit it was made about is the tracked one's, at each order.
TEST_F(VokSpinKickOrder, TheMapTurnsTheSpinAsTheTrackingDoes) {
  const std::array<double, 6> v = {1e-3, 1e-4, 1e-3, -2e-4, 0, 1e-3};
  for (const char* name : {"QD", "B"}) {
    ele_struct& e = ele(name);
    for (const int order : {4, 6}) {
      SCOPED_TRACE(std::string(name) + " integrator_order " + std::to_string(order));
      const coord_struct tracked = at(e, order, 4, v, {0.48, 0.6, 0.64});
      kill_ele_maps(e);
      const coord_struct mapped = [&] {
        e.value[integrator_order] = order;
        return track(e, taylor, v, {0.48, 0.6, 0.64});
      }();
      kill_ele_maps(e);
      ASSERT_EQ(mapped.state, alive);
      // the map's truncation at the third order in 1 mm
      EXPECT_LT(spin_off(mapped, tracked), 1e-11);
      EXPECT_LT(orbit_off(mapped, tracked), 1e-11);
    }
  }
}

}  // namespace
