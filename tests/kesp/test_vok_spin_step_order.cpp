// The library's spin through a magnet's body at integrator order 2 turns by
// half of each step's precession at the step's start and half at its end,
// around the orbit's step: the trapezoid rule in the precession, second
// order as the orbit. Over the body the rule misses by the Euler-Maclaurin
// term h^2 / 12 (W'(L) - W'(0)), W the precession per metre the half pushes
// take (the whole field's in a quadrupole), plus the two halves' commutator,
// at most h^2 L |W| |W'| / 24. At orders 4 and 6 the spin turns at the
// orbit's kicks with their weights: the quadrupole's matrix-kick step puts
// its kicks at Simpson's and Boole's nodes, so the trapezoid's term goes and
// only the rotations' commutator is left, second order in the turn. A bend's
// step turns the spin exactly through its vertical field and takes the rest
// by Simpson's rule at the step's middle (order 2) or at the composed step's
// kicks: to first order in the rest the trapezoid's term is gone, and what is
// left is of the offset's second order. Held against BMT integrated by GSL's
// rk8pd through the same field, in the bend's curved frame: the
// quadrupole's closed form, the bend's own body field as the library reads
// it.

#include <gtest/gtest.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_odeiv2.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "kesp/interface/vok_interface_fibre.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/bmt_in_field.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "vok/layouts/vok_spin_fields.hpp"

namespace {

using namespace kesp;
using vec3 = std::array<double, 3>;

// Each magnet at 4, 8 and 16 steps of each integrator order.
constexpr const char* lattice_text_ = R"(
Q: quadrupole, l = 0.3, k1 = 0.5
Q_2_4: Q, integrator_order = 2, num_steps = 4
Q_2_8: Q, integrator_order = 2, num_steps = 8
Q_2_16: Q, integrator_order = 2, num_steps = 16
Q_4_4: Q, integrator_order = 4, num_steps = 4
Q_4_8: Q, integrator_order = 4, num_steps = 8
Q_4_16: Q, integrator_order = 4, num_steps = 16
Q_6_4: Q, integrator_order = 6, num_steps = 4
Q_6_8: Q, integrator_order = 6, num_steps = 8
Q_6_16: Q, integrator_order = 6, num_steps = 16
B: sbend, l = 1.46, angle = 0.205, k1 = 0.3, fringe_type = none
B_2_4: B, integrator_order = 2, num_steps = 4
B_2_8: B, integrator_order = 2, num_steps = 8
B_2_16: B, integrator_order = 2, num_steps = 16
B_4_4: B, integrator_order = 4, num_steps = 4
B_4_8: B, integrator_order = 4, num_steps = 8
B_4_16: B, integrator_order = 4, num_steps = 16
B_6_4: B, integrator_order = 6, num_steps = 4
B_6_8: B, integrator_order = 6, num_steps = 8
B_6_16: B, integrator_order = 6, num_steps = 16
L: line = (Q, Q_2_4, Q_2_8, Q_2_16, Q_4_4, Q_4_8, Q_4_16, Q_6_4, Q_6_8, Q_6_16,
           B, B_2_4, B_2_8, B_2_16, B_4_4, B_4_8, B_4_16, B_6_4, B_6_8, B_6_16)
use, L
)";

class VokSpinStepOrder : public single_elements::fixture<VokSpinStepOrder> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "vok_spin_step_order";
};

// The body field (B_x, B_y, B_s) at (x, y), in units of the reference's
// rigidity, times the charge.
using field_fn = std::function<vec3(double x, double y)>;

struct model {
  field_fn field;
  double g;  // the frame's curvature
  double k;  // 1 / (1 + pz)
  double a, gamma;
  bool rest_only;  // the half pushes take the field less B_y
};

// y = (x, y, n_x, n_y, n_s, S_x, S_y, S_s) in the frame that turns by g per
// metre of s, n the velocity's direction.
using state = std::array<double, 8>;

// BMT's precession per metre of s, in the turning frame less its turn; with
// rest_only the part the half pushes take.
vec3 precession(const model& m, const state& y, bool rest_only) {
  vec3 b = m.field(y[0], y[1]);
  if (rest_only) b[1] = 0;
  const double bn = b[0] * y[2] + b[1] * y[3] + b[2] * y[4];
  const double k = m.k * (1 + m.g * y[0]) / y[4];
  vec3 w;
  for (int i = 0; i < 3; ++i) w[i] = -k * ((1 + m.a * m.gamma) * b[i] + m.a * (1 - m.gamma) * bn * y[2 + i]);
  return w;
}

int rhs(double, const double y[], double f[], void* params) {
  const model& m = *static_cast<const model*>(params);
  const auto [bx, by, bs] = m.field(y[0], y[1]);
  const double nx = y[2], ny = y[3], ns = y[4];
  const double dl = (1 + m.g * y[0]) / ns, k = m.k * dl;
  f[0] = nx * dl;
  f[1] = ny * dl;
  f[2] = k * (ny * bs - ns * by) + m.g * ns;
  f[3] = k * (ns * bx - nx * bs);
  f[4] = k * (nx * by - ny * bx) - m.g * nx;
  state s;
  std::copy(y, y + 8, s.begin());
  vec3 w = precession(m, s, false);
  w[1] += m.g;  // the frame turns about -y
  f[5] = w[1] * y[7] - w[2] * y[6];
  f[6] = w[2] * y[5] - w[0] * y[7];
  f[7] = w[0] * y[6] - w[1] * y[5];
  return GSL_SUCCESS;
}

state integrate(const model& m, state y, double len) {
  if (len == 0) return y;
  gsl_odeiv2_system sys{rhs, nullptr, 8, const_cast<model*>(&m)};
  gsl_odeiv2_driver* d = gsl_odeiv2_driver_alloc_y_new(&sys, gsl_odeiv2_step_rk8pd, 1e-4, 1e-15, 1e-15);
  gsl_odeiv2_driver_set_hmax(d, 0.02);
  double s = 0;
  EXPECT_EQ(gsl_odeiv2_driver_apply(d, &s, len, y.data()), GSL_SUCCESS);
  gsl_odeiv2_driver_free(d);
  return y;
}

double norm(const vec3& v) { return std::hypot(v[0], v[1], v[2]); }

// W' at s along the refined orbit, to second order in the difference.
vec3 derivative(const model& m, const state& start, double s, double len) {
  const double d = 1e-3 * len, sign = s == 0 ? 1 : -1;
  const state y0 = integrate(m, start, s), y1 = integrate(m, start, s + sign * d),
              y2 = integrate(m, start, s + 2 * sign * d);
  const vec3 w0 = precession(m, y0, m.rest_only), w1 = precession(m, y1, m.rest_only),
             w2 = precession(m, y2, m.rest_only);
  vec3 w;
  for (int i = 0; i < 3; ++i) w[i] = sign * (-3 * w0[i] + 4 * w1[i] - w2[i]) / (2 * d);
  return w;
}

struct start_case {
  std::array<double, 6> vec;
  vec3 spin;
};

const std::vector<start_case>& starts() {
  static const std::vector<start_case> cases = bmt_in_field::with_three_spins<start_case>(
      {{3e-3, 0, 2.1e-3, 0, 0, 1e-3}, {3e-3, 3e-4, -2.1e-3, -1.5e-4, 0, -1e-3}});
  return cases;
}

struct measured {
  double spin, angle;  // off the refined integration
};

class reference {
 public:
  reference(ele_struct& e, int species, const lat_param_struct& param, const start_case& c) : len_(e.value[l]) {
    const double mass = sim_utils::mass_of(species), pc = e.value[p0c] * (1 + c.vec[5]);
    const bool bend = e.key == sbend;
    m_ = {nullptr, bend ? e.value[g] : 0, 1 / (1 + c.vec[5]), sim_utils::anomalous_moment_of(species),
          std::hypot(pc, mass) / mass, bend};
    if (bend) {
      // The bend's own body field: its fibre lives until the next is made.
      vok::fibre* f = nullptr;
      ele_to_fibre(e, f, param, true);
      EXPECT_NE(f, nullptr);
      vok::element* el = f ? f->mag : nullptr;
      m_.field = [el](double x, double y) {
        vok::vok_spin::v3<double> b{}, ef{};
        double phi = 0;
        if (el) vok::vok_spin::get_fieldr(*el, b, ef, phi, {x, 0, y, 0, 0, 0}, vok::s_status::default_k, 1);
        return vec3{b[0], b[1], b[2]};
      };
    } else {
      const double k = e.value[k1] * sim_utils::charge_of(species);
      m_.field = [k](double x, double y) { return vec3{k * y, k * x, 0}; };
    }
    const double nx = c.vec[1] / (1 + c.vec[5]), ny = c.vec[3] / (1 + c.vec[5]);
    start_ = {c.vec[0], c.vec[2], nx, ny, std::sqrt(1 - nx * nx - ny * ny), c.spin[0], c.spin[1], c.spin[2]};
    end_ = integrate(m_, start_, len_);
    const vec3 d0 = derivative(m_, start_, 0, len_), d1 = derivative(m_, start_, len_, len_);
    dw_ = norm({d1[0] - d0[0], d1[1] - d0[1], d1[2] - d0[2]});
    const double w = std::max(norm(precession(m_, start_, false)), norm(precession(m_, end_, false)));
    commutator_ = len_ * w * std::max(norm(d0), norm(d1));
  }

  measured off(const coord_struct& end) const {
    const double pz = end.vec[5];
    return {std::hypot(end.spin[0] - end_[5], end.spin[1] - end_[6], end.spin[2] - end_[7]),
            std::hypot(end.vec[1] / (1 + pz) - end_[2], end.vec[3] / (1 + pz) - end_[3])};
  }

  // The half pushes' error at n steps, 5 % for the next order; the orbit's
  // own angle error turns the spin (1 + a gamma) times as far.
  double bound(int n, double angle_off) const {
    const double h = len_ / n;
    return 1.05 * h * h * (dw_ / 12 + commutator_ / 24) + (1 + m_.a * m_.gamma) * angle_off;
  }
  // A bend's, and a quadrupole's at orders 4 and 6 (the spin at the kicks,
  // at Simpson's and Boole's nodes): a hundredth of the half pushes' error
  // (the rest's second order in the offset, the rotations' commutator), and
  // the orbit's angle error as above.
  double bend_bound(int n, double angle_off) const {
    const double h = len_ / n;
    return 0.01 * h * h * (dw_ / 12 + commutator_ / 24) + (1 + m_.a * m_.gamma) * angle_off;
  }
  double turn() const { return dw_; }

 private:
  double len_;
  model m_;
  state start_, end_;
  double dw_ = 0, commutator_ = 0;
};

// At integrator order 2 the quadrupole's spin error falls fourfold as the
// steps double, within the closed form at every step count and at the
// default steps; at orders 4 and 6 within a hundredth of the trapezoid's
// term.
// The bend's orbit falls at the integrator's order, and its spin is within
// the orbit's error and a hundredth of the trapezoid's term.
TEST_F(VokSpinStepOrder, SpinStepsAtSecondOrderWhateverTheOrbitIntegrator) {
  kesp_com.spin_tracking_on = true;
  int compared = 0;
  for (const std::string name : {"Q", "B"}) {
    for (const start_case& c : starts()) {
      SCOPED_TRACE(name + " from x " + std::to_string(c.vec[0]) + ", y " + std::to_string(c.vec[2]) + ", spin " +
                   std::to_string(c.spin[0]) + " " + std::to_string(c.spin[1]) + " " + std::to_string(c.spin[2]));
      ele_struct& e = ele(name);
      const reference ref(e, species(), param(), c);
      ASSERT_GT(ref.turn(), 0);
      {
        const coord_struct end = track(e, symp_lie_vok, c.vec, c.spin);
        ASSERT_EQ(end.state, alive);
        const measured at = ref.off(end);
        const int n = static_cast<int>(e.value[num_steps]);
        EXPECT_LT(at.spin, name == "B" ? ref.bend_bound(n, at.angle) : ref.bound(n, at.angle)) << "default steps";
      }
      for (const int order : {2, 4, 6}) {
        SCOPED_TRACE("integrator_order " + std::to_string(order));
        std::vector<measured> by_steps;
        for (const int n : {4, 8, 16}) {
          ele_struct& twin = ele(name + "_" + std::to_string(order) + "_" + std::to_string(n));
          ASSERT_EQ(twin.value[num_steps], n);
          const coord_struct end = track(twin, symp_lie_vok, c.vec, c.spin);
          ASSERT_EQ(end.state, alive);
          by_steps.push_back(ref.off(end));
          const measured& at = by_steps.back();
          EXPECT_LT(at.spin, name == "B" ? ref.bend_bound(n, at.angle) : ref.bound(n, at.angle)) << n << " steps";
          if (name == "Q" && order > 2) {
            EXPECT_LT(at.spin, ref.bend_bound(n, at.angle)) << n << " steps";
          }
        }
        for (int i = 0; i < 2 && name == "Q" && order == 2; ++i) {
          const double ratio = by_steps[i].spin / by_steps[i + 1].spin;
          EXPECT_GT(ratio, 3.6) << "from " << (4 << i) << " steps";
          EXPECT_LT(ratio, 4.4) << "from " << (4 << i) << " steps";
        }
        if (name == "B") { EXPECT_GT(by_steps[0].angle / by_steps[1].angle, 0.8 * std::pow(2.0, order)); }
        ++compared;
      }
    }
  }
  EXPECT_EQ(compared, 2 * 6 * 3);
}

}  // namespace
