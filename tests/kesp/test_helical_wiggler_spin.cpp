// The spin through a helical wiggler (and undulator) by every method that
// takes it, against BMT in the helical field model, B_x = -B cosh(kz x) sin u,
// B_y = B cosh(kz y) cos u, B_s = -B (sinh(kz x) cos u + sinh(kz y) sin u),
// u = kz (s - L / 2), integrated by GSL's rk8pd, and against its closed form.
// With g = q c B / P the orbit is a helix about its mean: x' = -(g / kz)
// sin u, y' = (g / kz) cos u, x = (g / kz^2) cos u, y = (g / kz^2) sin u.
// - On a helix about the axis B.n vanishes: B_s at its radius, -B g / kz,
//   cancels B across the velocity. W = (1 + a gamma) B then turns the spin
//   about s by (1 + a gamma) g^2 / kz per unit length through B_s, and the
//   rotating transverse turn's commutator by -(1 + a gamma)^2 g^2 / (2 kz):
//   (1 - a^2 gamma^2) g^2 L / (2 kz) in all, the momentum's own holonomy
//   with a = 0.
// The standard spin integral reads the field along the fit of the averaged
// orbit, the mean, which neither wiggles nor has the helix's radius: it
// missed (1 + a) g^2 L / kz of that turn. The averaged body does not follow
// the model's drift off the axis, so it is held to the particle whose mean
// orbit it tracks, which enters at the helix's phase.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr double c_light = 299792458;

// A wiggler and an undulator of the helical model, the first reversed too.
constexpr const char* helical_lattice = R"(
HA: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = helical_model
HB: undulator, l = 1.6, b_max = 1.2, n_pole = 8, field_calc = helical_model
L: line = (HA, HB, --HA)
use, L
)";

class HelicalWigglerSpin : public single_elements::fixture<HelicalWigglerSpin> {
 public:
  static constexpr const char* lattice_text = helical_lattice;
  static constexpr const char* folder = "helical_wiggler_spin";
};

// The helical model in units of B: B_x = -h cosh(kz x) sin u, B_y =
// cosh(kz y) cos u, B_s = -(h sinh(kz x) cos u + sinh(kz y) sin u), u = kz
// (s - L / 2), h the B_x part's sign against the B_y part's.
bmt_in_field::field_fn helical_field(double kz, double len, double h) {
  return [kz, len, h](double x, double y, double s) {
    const double u = kz * (s - len / 2);
    const double cx = std::cosh(kz * x), cy = std::cosh(kz * y), sx = std::sinh(kz * x), sy = std::sinh(kz * y);
    return std::array<double, 3>{-h * cx * std::sin(u), cy * std::cos(u), -(h * sx * std::cos(u) + sy * std::sin(u))};
  };
}

struct start_case {
  std::array<double, 6> mean;  // the mean orbit's start
  std::array<double, 3> spin;
};

const std::vector<start_case>& starts() {
  static const std::vector<start_case> cases = bmt_in_field::with_three_spins<start_case>(
      {{0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 1e-3}, {0, 0, 0, 0, 0, -1e-3}, {0, 0, 3e-3, 0, 0, 0},
       {3e-3, 0, 0, 0, 0, 0}, {-1e-3, 0, 2e-3, 0, 0, 1e-3}});
  return cases;
}

class helical_reference {
 public:
  helical_reference(const ele_struct& e, int species, const start_case& c) : c_(c) {
    const double mass = sim_utils::mass_of(species);
    a_ = sim_utils::anomalous_moment_of(species);
    const double pc = e.value[p0c] * (1 + c.mean[5]);
    gamma_ = std::hypot(pc, mass) / mass;
    len_ = e.value[l];
    n_ = e.value[n_pole];
    kz_ = std::numbers::pi * n_ / len_;
    // A reversed wiggler is its mirror: the forward one with the B_y part of
    // the other sign, a helix of the other hand.
    orientation_ = e.orientation;
    g_ = e.orientation * sim_utils::charge_of(species) * c_light * e.value[b_max] / pc;
  }

  // The particle whose mean orbit starts at the case's: the helix's phase
  // at the entrance added.
  std::array<double, 6> entering() const {
    std::array<double, 6> v = c_.mean;
    const double u = -n_ * std::numbers::pi / 2, p = 1 + v[5];
    v[0] += g_ / (kz_ * kz_) * std::cosh(kz_ * c_.mean[2]) * std::cos(u);
    v[1] += -p * g_ / kz_ * std::cosh(kz_ * c_.mean[2]) * std::sin(u);
    v[2] += orientation_ * g_ / (kz_ * kz_) * std::cosh(kz_ * c_.mean[0]) * std::sin(u);
    v[3] += orientation_ * p * g_ / kz_ * std::cosh(kz_ * c_.mean[0]) * std::cos(u);
    return v;
  }

  // GSL's rk8pd at 1e-15, a twentieth of a pole at most: (x, y, the
  // momentum's direction, the spin) at the exit.
  std::array<double, 8> integrated_state() const {
    const bmt_in_field::model w{helical_field(kz_, len_, static_cast<double>(orientation_)), g_, a_, gamma_};
    const std::array<double, 6> v = entering();
    const double nx = v[1] / (1 + v[5]), ny = v[3] / (1 + v[5]);
    std::array<double, 8> y = {v[0],       v[2],       nx,        ny, std::sqrt(1 - nx * nx - ny * ny),
                               c_.spin[0], c_.spin[1], c_.spin[2]};
    EXPECT_EQ(bmt_in_field::integrate(w, y, len_, len_ / n_ / 20), GSL_SUCCESS);
    return y;
  }
  sim_utils::vec3_t integrated() const {
    const std::array<double, 8> y = integrated_state();
    return {y[5], y[6], y[7]};
  }

  // symp_lie_kesp's second-order step ds kicks at each step's middle: the
  // wiggle's kicks sum to the field's integral over (kz ds / 2) / sin(kz ds
  // / 2) = phi, so its helix is phi times the field's. Entering on the
  // field's helix it misses the slope by (phi - 1) g / kz cos(u0) in y and
  // sin(u0) in x, and drifts by that over the length; the radius is off by
  // (phi - 1) g / kz^2 at each face; the focusing, of g^2, by phi^2 - 1 of
  // its offset, (g L)^2 / 2 of r. The spin turns, of g^2, are phi^2 - 1 off:
  // (kz ds)^2 / 12 to first order.
  double phi(double ds) const {
    const double h = kz_ * ds / 2;
    return h / std::sin(h);
  }
  std::array<double, 2> step_orbit_bound(double ds) const {
    const double f = phi(ds) - 1, gk = std::abs(g_) / kz_, u0 = -n_ * std::numbers::pi / 2;
    const double r = std::hypot(c_.mean[0], c_.mean[2]), ch = std::cosh(kz_ * r);
    const double focus = (phi(ds) * phi(ds) - 1) * g_ * g_ * len_ * len_ / 2 * r;
    return {1.2 * (f * gk * (len_ * std::abs(std::sin(u0)) + 2 / kz_) * ch + focus),
            1.2 * (f * gk * (len_ * std::abs(std::cos(u0)) + 2 / kz_) * ch + focus)};
  }
  // Of the turn about the helix's axis and of the rest, at most the spin's.
  double step_spin_bound(double ds, double turn) const {
    const double t = std::abs((1 - a_ * a_ * gamma_ * gamma_) * g_ * g_ * len_ / (2 * kz_));
    return 1.1 * (phi(ds) * phi(ds) - 1) * (t + turn);
  }

  // On a helix about the axis: the turn about s.
  bool on_axis() const { return c_.mean[0] == 0 && c_.mean[1] == 0 && c_.mean[2] == 0 && c_.mean[3] == 0; }
  // About the entering momentum's direction, the helix's axis as the
  // particle meets it; the mirrored helix turns it the other way.
  sim_utils::vec3_t turn() const {
    const std::array<double, 6> v = entering();
    const double nx = v[1] / (1 + v[5]), ny = v[3] / (1 + v[5]), ns = std::sqrt(1 - nx * nx - ny * ny);
    const double t = orientation_ * (1 - a_ * a_ * gamma_ * gamma_) * g_ * g_ * len_ / (2 * kz_);
    return {t * nx, t * ny, t * ns};
  }
  // A turn's next order in the wiggle's angle, a gamma g / kz of it, the
  // part of the axis that a (1 - gamma) (B.n) n tilts.
  double next_order(double turn) const { return 2 * std::abs(a_ * gamma_ * g_ / kz_) * turn; }
  sim_utils::vec3_t closed_form() const {
    return sim_utils::rotate_vec_given_quat(sim_utils::omega_to_quat(turn()), c_.spin);
  }
  // What it leaves out, relative to the turn: the wiggle's path and the
  // helix's radius in the field, (g / kz)^2 and (g / kz)^2 / 2, the
  // transverse turn's next order in its commutator, (g / kz)^2, and the
  // focusing over the length, (g L)^2 / 4.
  double closed_form_tolerance() const {
    const double rel = 3 * std::pow(g_ / kz_, 2) + std::pow(g_ * len_, 2) / 4;
    const double t = std::abs(g_ * g_ * len_ / (2 * kz_));
    return 2 * rel * t + next_order(t) + 1e-12;
  }

 private:
  start_case c_;
  double a_, gamma_, len_, n_, kz_, g_;
  int orientation_;
};

double angle_of(const sim_utils::vec3_t& a, const sim_utils::vec3_t& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

TEST_F(HelicalWigglerSpin, BmtInTheFieldModelGivesTheClosedFormOnTheAxis) {
  for (const char* name : {"HA", "HB"}) {
    for (const start_case& c : starts()) {
      const helical_reference ref(ele(name), species(), c);
      if (!ref.on_axis()) continue;
      SCOPED_TRACE(std::string(name) + " at pz " + std::to_string(c.mean[5]));
      const sim_utils::vec3_t integrated = ref.integrated(), closed = ref.closed_form();
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(integrated[i], closed[i], ref.closed_form_tolerance()) << i;
    }
  }
}

// Every method against the refined integration, and on the axis the closed
// form. The standard and linear methods track the mean orbit: they start
// where it does; the field integrators start where the particle enters. The
// standard spin integral is held within its convergence, 1e-5 of the turn
// and 1e-8, and off the axis its averaged orbit's misses, as the planar
// model's: (1 + a) g^2 L R X' through B_s at the ends and C (g L X' Y' + 2 g
// R X') through the slopes, R, X', Y' the largest offset and angles inside.
// The standard's wiggle is of first order in g / kz: it is held to the
// turn's next order too, and its cubic kick, a planar model's, to (kz R)^2
// of the turn that the helical field's focusing has beyond it.
// symp_lie_kesp is held to its step's bound below.
TEST_F(HelicalWigglerSpin, EveryMethodTurnsTheSpinAsBmtInTheField) {
  kesp_com.spin_tracking_on = true;
  const double mass = sim_utils::mass_of(species()), a = sim_utils::anomalous_moment_of(species());
  for (const auto& [name, orientation] : std::vector<std::pair<std::string, int>>{{"HA", 1}, {"HB", 1}, {"HA", -1}}) {
    ele_struct& e = ele(name, orientation == 1 ? 1 : 2);
    ASSERT_EQ(e.orientation, orientation);
    for (const start_case& c : starts()) {
      const helical_reference ref(e, species(), c);
      const sim_utils::vec3_t integrated = ref.integrated();
      if (ref.on_axis()) {
        EXPECT_LT(angle_of(integrated, ref.closed_form()), ref.closed_form_tolerance());
      }
      const double turn = angle_of(integrated, c.spin);
      const double tol = 1e-8 + 1e-5 * turn;
      const double g = std::abs(c_light * e.value[b_max] / (e.value[p0c] * (1 + c.mean[5])));
      const double len = e.value[l], a_gamma = a * std::hypot(e.value[p0c] * (1 + c.mean[5]), mass) / mass;
      const double kz = std::numbers::pi * e.value[n_pole] / e.value[l];
      const double r = std::hypot(c.mean[0], c.mean[2]), r_p = g * g / 2 * r * len;
      const double averaged = 1.1 * ((1 + a) * g * g * len * r * r_p +
                                     (1 + 2 * a_gamma + a * a_gamma) * (g * len * r_p * r_p + 2 * g * r * r_p));
      for (int method : {kesp_standard, linear, runge_kutta, time_runge_kutta, boris, taylor, symp_lie_vok}) {
        if (!valid_tracking_method(e, species(), method)) continue;
        SCOPED_TRACE(name + (orientation == 1 ? "" : " reversed") + " by " + std::to_string(method) + " at x " +
                     std::to_string(c.mean[0]) + ", y " + std::to_string(c.mean[2]) + ", pz " +
                     std::to_string(c.mean[5]));
        const bool mean_orbit = method == kesp_standard || method == linear;
        const std::array<double, 6> start = mean_orbit ? c.mean : ref.entering();
        const coord_struct end = track_by(e, method, start, c.spin);
        ASSERT_EQ(end.state, alive);
        EXPECT_LT(angle_of(end.spin, integrated), tol + (mean_orbit ? averaged + ref.next_order(turn) + std::pow(kz * r, 2) * turn : 0));
        }
    }
  }
}


// The Runge-Kutta methods against the refined integration in the orbit. The
// field is b_max at the faces, and their steps stop short of each edge by
// significant_length / 200 and start past it by as much, so that no field
// read straddles it. The particle used to stand still across that gap: 1e-12
// m of field left out at the entrance, px short by g 1e-12, x by 1.9e-13 m
// over 1.6 m at 1.2 T. It now runs the gap in the field of its own side. At
// the suite's tolerance of 1e-12 the steps leave 1e-16; at the defaults the
// orbit is held to their abs_tol_adaptive_tracking.
TEST_F(HelicalWigglerSpin, RungeKuttaMethodsRunThePathAtTheFaces) {
  const kesp_common_struct defaults;
  for (const auto& [name, orientation] : std::vector<std::pair<std::string, int>>{{"HA", 1}, {"HB", 1}, {"HA", -1}}) {
    ele_struct& e = ele(name, orientation == 1 ? 1 : 2);
    ASSERT_EQ(e.orientation, orientation);
    for (const start_case& c : starts()) {
      if (c.spin[2] != 1) continue;  // the orbit alone: one spin of the three
      const helical_reference ref(e, species(), c);
      const std::array<double, 8> y = ref.integrated_state();
      for (int method : {runge_kutta, time_runge_kutta}) {
        for (const bool at_defaults : {false, true}) {
          SCOPED_TRACE(name + (orientation == 1 ? "" : " reversed") + " by " + std::to_string(method) +
                       (at_defaults ? " at the default steps" : "") + " at x " + std::to_string(c.mean[0]) + ", y " +
                       std::to_string(c.mean[2]) + ", pz " + std::to_string(c.mean[5]));
          const kesp_common_struct suite = kesp_com;
          if (at_defaults) {
            kesp_com.rel_tol_adaptive_tracking = defaults.rel_tol_adaptive_tracking;
            kesp_com.abs_tol_adaptive_tracking = defaults.abs_tol_adaptive_tracking;
          }
          const coord_struct end = track(e, method, ref.entering());
          kesp_com = suite;
          ASSERT_EQ(end.state, alive);
          const double p = 1 + end.vec[5];
          const double tol = at_defaults ? defaults.abs_tol_adaptive_tracking : 2e-15;
          EXPECT_NEAR(end.vec[0], y[0], tol);
          EXPECT_NEAR(end.vec[2], y[1], tol);
          EXPECT_NEAR(end.vec[1] / p, y[2], tol);
          EXPECT_NEAR(end.vec[3] / p, y[3], tol);
        }
      }
    }
  }
}

// symp_lie_kesp against the refined integration within its second-order
// step's bound, at the default step and at half of it: the error must fall
// with the bound. Its map's potential is not nil off the axes at the faces:
// read as canonical there, the arriving momenta took a kick of -a_x the
// model's field does not give (3.2e-6 m in x at x -1 mm, y 2 mm). Its spin
// integral fitted the orbit through the field as the mean orbit and added
// the helix again (1.3e-6 rad of 3.7e-5 on the axis, whatever the step).
TEST_F(HelicalWigglerSpin, SympLieKespMeetsBmtInTheFieldWithinItsStepError) {
  kesp_com.spin_tracking_on = true;
  for (const auto& [name, orientation] : std::vector<std::pair<std::string, int>>{{"HA", 1}, {"HB", 1}, {"HA", -1}}) {
    ele_struct& e = ele(name, orientation == 1 ? 1 : 2);
    ASSERT_EQ(e.orientation, orientation);
    const double own = e.value[ds_step];
    for (const double f : {1.0, 0.5}) {
      e.value[ds_step] = own * f;
      const double len = e.value[l];
      const double ds = len / std::max(1.0, std::round(len / e.value[ds_step]));
      for (const start_case& c : starts()) {
        SCOPED_TRACE(name + (orientation == 1 ? "" : " reversed") + " at ds " + std::to_string(ds) + ", x " +
                     std::to_string(c.mean[0]) + ", y " + std::to_string(c.mean[2]) + ", pz " +
                     std::to_string(c.mean[5]));
        const helical_reference ref(e, species(), c);
        const std::array<double, 8> y = ref.integrated_state();
        const sim_utils::vec3_t spin = {y[5], y[6], y[7]};
        const coord_struct end = track_by(e, symp_lie_kesp, ref.entering(), c.spin);
        ASSERT_EQ(end.state, alive);
        const std::array<double, 2> orbit_bound = ref.step_orbit_bound(ds);
        EXPECT_LT(std::abs(end.vec[0] - y[0]), orbit_bound[0]);
        EXPECT_LT(std::abs(end.vec[2] - y[1]), orbit_bound[1]);
        const double turn = angle_of(spin, c.spin);
        EXPECT_LT(angle_of(end.spin, spin), 1e-8 + 1e-5 * turn + ref.step_spin_bound(ds, turn));
      }
    }
    e.value[ds_step] = own;
  }
}

// symp_lie_kesp's matrix through the model is the Jacobian of its orbit,
// the faces' change between kinetic and canonical momenta too (of g kz y
// and g kz x at x, y off the axes, 3e-3 here). Central differences of 1e-6
// leave (1e-6)^2 of the map's third derivatives, of kz g and (kz g)^2 / kz.
// The model's B_s at a face, g sinh(kz x), has no fringe to close its flux:
// the field's map is not symplectic, by that much, and symp_lie_kesp's is
// not either, as runge_kutta's differences give it within the step's phi^2
// - 1. Its map's own faces, read as canonical, were symplectic off the field.
TEST_F(HelicalWigglerSpin, SympLieKespMatrixIsTheJacobianOfTheFieldsMap) {
  for (const char* name : {"HA", "HB"}) {
    SCOPED_TRACE(name);
    ele_struct& e = ele(name);
    const std::array<double, 6> v = {1e-3, 2e-4, 2e-3, -1e-4, 0, 1e-3};
    coord_struct start, end;
    init_coord(start, v, &e, upstream_end, species());
    mat6_t m{};
    symp_lie_kesp_k(e, param(), start, end, nullptr, &m, true);
    const double h = 1e-6;
    mat6_t rk{};
    for (int j = 0; j < 6; ++j) {
      std::array<coord_struct, 2> ends, rk_ends;
      for (int k = 0; k < 2; ++k) {
        std::array<double, 6> w = v;
        w[j] += k == 0 ? h : -h;
        coord_struct s0;
        init_coord(s0, w, &e, upstream_end, species());
        symp_lie_kesp_k(e, param(), s0, ends[k], nullptr, nullptr, false);
        rk_ends[k] = track(e, runge_kutta, w);
      }
      for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(m[i][j], (ends[0].vec[i] - ends[1].vec[i]) / (2 * h), 1e-8) << i << " " << j;
        rk[i][j] = (rk_ends[0].vec[i] - rk_ends[1].vec[i]) / (2 * h);
      }
    }
    const double defect = sim_utils::mat_symp_error(sim_utils::mview(rk));
    const double g = c_light * e.value[b_max] / (e.value[p0c] * (1 + v[5]));
    const double kz = std::numbers::pi * e.value[n_pole] / e.value[l];
    EXPECT_GT(defect, g * std::sinh(kz * v[0]) / 2);
    const double ds = e.value[l] / std::round(e.value[l] / e.value[ds_step]), x = kz * ds / 2;
    EXPECT_NEAR(sim_utils::mat_symp_error(sim_utils::mview(m)), defect, 1e-8 + (x * x / std::pow(std::sin(x), 2) - 1) * defect);
  }
}

}  // namespace
