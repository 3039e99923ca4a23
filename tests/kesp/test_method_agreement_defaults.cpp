// One table at the default steps: every element of the method-agreement
// lattice and the kinds it left out (electric multipoles, g_err, bends with
// k1 or k2, solenoid faces), with nothing set but the element itself, tracked
// by the standard method and by time_runge_kutta against runge_kutta at its
// refined tolerances. Each case's bound is the closed form of what limits
// its method at the default steps.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// The maps at order 5: their truncation at 1 mm is far below Runge-Kutta's
// tolerance.
constexpr const char* defaults_lattice = R"(
parameter[taylor_order] = 5
DRIFT1: drift, l = 1
HK: hkicker, l = 0.3, kick = 1e-3
VK: vkicker, l = 0.3, kick = -1e-3, x_offset = 1e-3, y_pitch = 1e-4
K: kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4
KT: kicker, l = 0.3, hkick = 1e-3, tilt = 0.1
HK0: hkicker, kick = 1e-3
K0: kicker, hkick = 1e-3, vkick = -5e-4, tilt = 0.2
SEP: elseparator, l = 1, hkick = 1e-3
SEPT: elseparator, l = 1, hkick = 1e-3, vkick = 2e-4, tilt = 0.1, y_offset = 1e-3
Q: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, x_pitch = 2e-3
QM: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, y_pitch = 2e-4, tilt = 0.2, hkick = 1e-4
QH: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, y_pitch = 2e-4, hkick = 1e-4, vkick = -5e-5
QE: quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8
SX: sextupole, l = 0.3, k2 = 5, y_offset = -1e-3, tilt = 0.3
OC: octupole, l = 0.3, k3 = 20, x_pitch = 1e-4
SOL: solenoid, l = 1, ks = 0.2, x_offset = 1e-3, y_pitch = 1e-4
SOL_FULL: solenoid, l = 1, ks = 0.2, fringe_type = full
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, y_offset = 5e-4
SQ_HARD: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, fringe_type = hard_edge_only
B: sbend, l = 1.46, angle = 0.205, roll = 0.01, fringe_type = none
BE: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fringe_type = none, x_offset = 5e-4
BB: sbend, l = 1.46, angle = 0.205, e1 = 0.1, fringe_type = basic_bend, ref_tilt = 0.05
BG: sbend, l = 1.46, angle = 0.205, g_err = 0.0014, fringe_type = none
BK: sbend, l = 1.46, angle = 0.205, k1 = 0.3, exact_multipoles = horizontally_pure, fringe_type = none
BK2: sbend, l = 1.46, angle = 0.205, k2 = 2, fringe_type = none
MON: monitor, l = 0.2, x_offset = 1e-3, x_pitch = 1e-4
INS: instrument, l = 0.2, y_pitch = -2e-4
RC: rcollimator, l = 0.2, x_offset = 1e-3
EC: ecollimator, l = 0.2, tilt = 0.3
PIPE1: pipe, l = 0.5, x_pitch = 1e-4
BF: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, fintx = 0.3, hgap = 0.02, hgapx = 0.03
MK0: multipole, k0l = 1e-3, t0 = 0.2, k1l = 0.05
L: line = (DRIFT1, HK, VK, K, KT, HK0, K0, SEP, SEPT, Q, QM, QH, QE, SX, OC, SOL, SOL_FULL, SQ, SQ_HARD,
  B, BE, BB, BG, BK, BK2, MON, INS, RC, EC, PIPE1, BF, MK0)
use, L
)";

constexpr std::array<double, 3> design_spin = {0.48, 0.6, 0.64};
constexpr double c_light = 299792458;

// A suite of single elements tracked with the design spin.
template <class D>
class spinning_fixture : public single_elements::fixture<D> {
  using base = single_elements::fixture<D>;

 public:
  // The lattice's Taylor order is the library's from then on: put back,
  // and the library set up again at its next map.
  static void SetUpTestSuite() {
    saved_order_ = vok_com.taylor_order_wanted;
    base::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    base::TearDownTestSuite();
    vok_com.taylor_order_wanted = saved_order_;
    vok_com.order_in_force = 0;
  }

 protected:
  static inline int saved_order_ = 0;
  void SetUp() override {
    base::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  static coord_struct track(ele_struct& e, int method, const std::array<double, 6>& vec) {
    return base::track(e, method, vec, design_spin);
  }
};

class MethodAgreementAtDefaults : public spinning_fixture<MethodAgreementAtDefaults> {
 public:
  static constexpr const char* lattice_text = defaults_lattice;
  static constexpr const char* folder = "method_agreement_defaults";

 protected:
  static void each_case(const std::function<std::vector<int>(const struct row&)>& methods,
                        const std::function<void(const struct row&, int, double, double, double, double,
                                                 const coord_struct&, const coord_struct&)>& check);
};

// What limits the standard body at its default steps, one step at most
// (the default never takes fewer), for a start at transverse amplitude A
// (offsets included) and angle p:
// - a kick theta put on by halves at a step's ends instead of along it: the
//   path theta^2 L / 12; in a quadrupole also k1 L^2 theta / 12 in the angle.
//   The path turns with the angle, theta / (1 + pz): its share is over
//   (1 + pz)^2;
// - kicks F(x) between drifts (Stormer-Verlet): x off by L^2 |F'| p / 6, the
//   angle by L |F'| |F| / 12 + L^2 |F''| p^2 / 12, F the integrated kick and
//   p the angle inside (the start's and the kick's);
// - an expanded body (quadrupole, sol_quad): the dropped kinematic terms,
//   L p_perp^3 with p_perp the largest angle inside, pitches included.
// Runge-Kutta's own tolerance and rounding add 3e-12 m.
struct standard_bound {
  double theta = 0;      // constant kick [rad]
  double k1_steer = 0;   // gradient acting on the steering [1/m^2]
  // F, F', F'' of the kicks at amplitude A [rad, 1/m, 1/m^2]
  std::function<std::array<double, 3>(double)> kicks;
  bool expanded = false;
  double k_body = 0;     // focusing of an expanded body [1/m^2]
  double pitch = 0;      // pitches and offsets' share of the angle [rad]
  double offset = 0;     // offsets' share of the amplitude [m]
  double rule = 0;       // a step count's own orbit tolerance [m]
  bool fitted_spin = true;  // the spin integral's cubic fit follows the orbit
};

// The other methods a row's kind takes that hold a closed form here, and
// those of them that kick the gradient between drifts with the rest.
struct row {
  const char* name;
  standard_bound b;
  std::vector<int> others = {};
  std::vector<int> gradient_kicked = {};
};

std::vector<row> table_rows(double p0, double beta) {
  const auto none = [](double) { return std::array<double, 3>{}; };
  // Field-free and kick-only bodies: boris and the Taylor library's
  // integrator are exact between their kicks; mad's map drops the drift's
  // third order.
  const std::vector<int> kicked = {boris, mad, taylor, symp_map, symp_lie_vok};
  // The Taylor library's exact model (solenoids, bends).
  const std::vector<int> exact = {taylor, symp_map, symp_lie_vok};
  const std::vector<int> drift_kick = {boris, taylor, symp_map, symp_lie_vok};
  return {
      {"DRIFT1", {}, kicked},
      {"HK", {1e-3, 0, none, false, 0, 1e-4, 0}, kicked},
      {"VK", {1e-3, 0, none, false, 0, 1e-4, 1e-3}, kicked},
      // The library's rule gives a kicker with both kicks one step of its
      // fourth-order integrator, so that boris's z runs the whole
      // theta^2 L / (12 (1 + pz)^2), where its hkicker's three steps run a
      // ninth of it.
      {"K", {std::hypot(1e-3, 5e-4), 0, none, false, 0, 0, 0}, kicked},
      {"KT", {1e-3, 0, none, false, 0, 0, 0}, kicked},
      {"HK0", {}, kicked},
      {"K0", {}, kicked},
      {"SEP", {1e-3, 0, none, false, 0, 0, 0}, kicked},
      {"SEPT", {std::hypot(1e-3, 2e-4), 0, none, false, 0, 0, 1e-3}, kicked},
      // The Taylor library and mad on quadrupoles: MethodConvergence below.
      // symp_lie_kesp kicks the gradient between drifts.
      {"Q", {0, 0, none, true, 0.5, 2e-3, 1e-3}, {symp_lie_kesp}, {symp_lie_kesp}},
      {"QM", {1e-4, 0.5, none, true, 0.5, 2e-4, 1e-3}, {symp_lie_kesp}, {symp_lie_kesp}},
      {"QH", {std::hypot(1e-4, 5e-5), 0.5, none, true, 0.5, 2e-4, 1e-3}, {symp_lie_kesp}, {symp_lie_kesp}},
      // electric gradient and sextupole over p v, integrated over 0.5 m
      {"QE",
       {0, 0,
        [p0, beta](double a) {
          const double k = 8.6e6 / (p0 * beta), k2 = 1e8 / (p0 * beta), len = 0.5;
          return std::array<double, 3>{(k * a + k2 * a * a) * len, (k + 2 * k2 * a) * len, 2 * k2 * len};
        },
        true, 0.2, 0, 0},
       {boris, symp_lie_kesp, taylor, symp_map, symp_lie_vok},
       {boris, symp_lie_kesp, taylor, symp_map, symp_lie_vok}},
      {"SX",
       {0, 0,
        [](double a) {
          const double k2 = 5, len = 0.3;
          return std::array<double, 3>{k2 * a * a / 2 * len, k2 * a * len, k2 * len};
        },
        false, 0, 0, 1e-3},
       drift_kick},
      {"OC",
       {0, 0,
        [](double a) {
          const double k3 = 20, len = 0.3;
          return std::array<double, 3>{k3 * a * a * a / 6 * len, k3 * a * a / 2 * len, k3 * a * len};
        },
        false, 0, 1e-4, 0},
       drift_kick},
      {"SOL", {}, exact},
      {"SOL_FULL", {}, exact},
      {"SQ", {0, 0, none, true, 0.3 + 0.2 * 0.2 / 4, 0.1 * 5e-4, 5e-4}},
      {"SQ_HARD", {0, 0, none, true, 0.3 + 0.2 * 0.2 / 4, 0, 0}},
      // sol_quad by the other methods, and mad on a bend: MethodConvergence
      // below (g_err: at the end).
      {"B", {}, exact},
      {"BE", {}, exact},
      {"BB", {}, exact},
      {"BG", {}, exact},
      // the Taylor library's step rule, whose steps the gradient's phase
      // advance sets here. A cubic cannot follow the orbit through 0.8 rad
      // of focusing: the standard spin, integrated along it, is outside this
      // table.
      {"BK", {0, 0, none, false, 0, 0, 0, 1e-8, false}, exact},
      {"BK2", {0, 0, none, false, 0, 0, 0, 1e-8}, exact},
      {"MON", {}, kicked},
      {"INS", {}, kicked},
      {"RC", {}, kicked},
      {"EC", {}, kicked},
      {"PIPE1", {}, kicked},
      {"BF", {}, exact},
  };
}

// The orbit bound of a row, L its length, at amplitude amp and angle p;
// grad: the body's gradient is kicked between drifts with the rest. A kick
// between two half drifts (drift_kick) misses the angle by L F' F / 6 where
// kick-drift-kick misses it by L F' F / 12.
double orbit_bound(const standard_bound& b, double len, double amp, double p, double pz, bool grad,
                   bool drift_kick) {
  double bound = 3e-12 + b.rule + b.theta * b.theta * len / (12 * (1 + pz) * (1 + pz)) +
                 b.k1_steer * len * len * b.theta / 12;
  std::array<double, 3> f = b.kicks ? b.kicks(amp) : std::array<double, 3>{};
  if (grad) {
    f[0] += b.k_body * len * amp;
    f[1] += b.k_body * len;
  }
  if (b.kicks || grad) {
    const double p_in = p + std::abs(f[0]);
    bound += len * len * std::abs(f[1]) * p_in / 6 + len * std::abs(f[1] * f[0]) / (drift_kick ? 6 : 12) +
             len * len * std::abs(f[2]) * p_in * p_in / 12;
  }
  if (b.expanded) {
    const double p_in = p + b.k_body * amp * len;
    bound += len * p_in * p_in * p_in;
  }
  return bound;
}

// The starts of every table: amplitude a in proportion in every transverse
// coordinate, pz apart.
std::vector<std::array<double, 6>> starts() {
  std::vector<std::array<double, 6>> v;
  for (double a : {0.0, 3e-4, 1e-3})
    for (double pz : {-1e-3, 0.0, 1e-3}) v.push_back({a, 0.5 * a, 0.7 * a, -0.3 * a, 0, pz});
  return v;
}

double spin_angle(const coord_struct& end) {
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += end.spin[i] * design_spin[i];
  return std::acos(std::clamp(dot, -1.0, 1.0));
}

// Each row's element from each start, by runge_kutta and by each method
// methods(row) gives that the kind takes: check(row, method, L, amplitude,
// angle, pz, the Runge-Kutta end, the method's end).
using case_check = std::function<void(const row&, int, double, double, double, double, const coord_struct&,
                                      const coord_struct&)>;
void MethodAgreementAtDefaults::each_case(const std::function<std::vector<int>(const row&)>& methods,
                                          const case_check& check) {
  const double p0 = ele("QE").value[p0c];
  const double beta = p0 / ele("QE").value[e_tot];
  int compared = 0;
  for (const row& r : table_rows(p0, beta)) {
    ele_struct& e = ele(r.name);
    const double len = e.value[l];
    // The map methods' passes from every start first: each map made once.
    const std::vector<std::array<double, 6>> from = starts();
    const std::vector<int> row_methods = methods(r);
    const single_elements::map_passes by_map = single_elements::passes_by_map(
        from.size(),
        [&](int m) {
          return std::find(row_methods.begin(), row_methods.end(), m) != row_methods.end() &&
                 valid_tracking_method(e, species(), m);
        },
        [&](int m, std::size_t k) { return std::pair(track(e, m, from[k]), coord_struct{}); });
    for (std::size_t k = 0; k < from.size(); ++k) {
      const std::array<double, 6>& vec = from[k];
      const double a = vec[0], pz = vec[5];
      const coord_struct rk = track(e, runge_kutta, vec);
      ASSERT_EQ(rk.state, alive) << r.name;
      const double amp = std::hypot(a, 0.7 * a) + r.b.offset;
      const double p = std::hypot(0.5 * a, 0.3 * a) + r.b.pitch;
      for (int method : row_methods) {
        if (!valid_tracking_method(e, species(), method)) continue;
        SCOPED_TRACE(std::string(r.name) + " by " + std::to_string(method) + " at " + std::to_string(a) + ", pz " +
                     std::to_string(pz));
        const auto* made = single_elements::made_pass(by_map, method, k);
        const coord_struct other = made ? made->first : track(e, method, vec);
        ASSERT_EQ(other.state, alive);
        check(r, method, len, amp, p, pz, rk, other);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

TEST_F(MethodAgreementAtDefaults, StandardAndTimeRungeKuttaHoldTheirBoundsAtTheDefaultSteps) {
  each_case([](const row&) { return std::vector<int>{kesp_standard, time_runge_kutta}; },
            [](const row& r, int method, double len, double amp, double p, double pz, const coord_struct& rk,
               const coord_struct& other) {
              // time_runge_kutta integrates the same field in time: Runge-Kutta's
              // tolerance alone.
              const double tol = method == kesp_standard ? orbit_bound(r.b, len, amp, p, pz, false, false) : 3e-12;
              for (int i = 0; i < 6; ++i) EXPECT_NEAR(other.vec[i], rk.vec[i], tol) << "coordinate " << i;
              // The standard spin integral stops at 1e-5 of the angle it turns
              // (1e-8 at least), along a cubic fit of the orbit;
              // time_runge_kutta and runge_kutta choose their own steps at a
              // relative 1e-12: 1e-10 in the spin through 0.2 rad of solenoid.
              const double spin_tol = method == kesp_standard ? 1e-8 + 1e-5 * spin_angle(rk) : 1e-10;
              if (method != kesp_standard || r.b.fitted_spin) {
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(other.spin[i], rk.spin[i], spin_tol) << "spin " << i;
              }
            });
}

// boris, mad, symp_lie_kesp and the Taylor library's map and integrator
// against runge_kutta, each within the closed form of what limits it.
TEST_F(MethodAgreementAtDefaults, OtherMethodsHoldTheirBoundsAtTheDefaultSteps) {
  const double beta = ele("QE").value[p0c] / ele("QE").value[e_tot];
  each_case([](const row& r) { return r.others; },
            [beta](const row& r, int method, double len, double amp, double p, double pz, const coord_struct& rk,
                   const coord_struct& other) {
              const bool grad = std::find(r.gradient_kicked.begin(), r.gradient_kicked.end(), method) !=
                                r.gradient_kicked.end();
              double tol = orbit_bound(r.b, len, amp, p, pz, grad, true);
              if (method == mad) {
                // The third-order terms a second-order map drops, of a drift
                // whose angle takes the kick too: L p (pz^2 + p^2 / 2) in x and
                // L p^2 pz and the speed's 2 pz^3 / gamma^2 in z; the next order
                // by 2 (p + |pz|) of them.
                const double q = p + r.b.theta;
                tol = 3e-12 + len *
                                  (q * (pz * pz + q * q / 2) + q * q * std::abs(pz) +
                                   2 * (1 - beta * beta) * std::pow(std::abs(pz), 3)) *
                                  (1 + 2 * (q + std::abs(pz)));
              }
              for (int i = 0; i < 6; ++i) EXPECT_NEAR(other.vec[i], rk.vec[i], tol) << "coordinate " << i;
              // symp_map carries the standard spin along its orbit; the other
              // spins: MethodConvergence below.
              if (method == symp_map && !grad && r.b.fitted_spin) {
                const double spin_tol = 1e-8 + 1e-5 * spin_angle(rk);
                for (int i = 0; i < 3; ++i) EXPECT_NEAR(other.spin[i], rk.spin[i], spin_tol) << "spin " << i;
              }
            });
}

// A thin multipole's k0l bends the reference: the design orbit goes on
// unkicked, an orbit off the momentum takes pz k0l along t0, and the path of
// an orbit off the axis is shorter by k0l times its distance along t0.
TEST_F(MethodAgreementAtDefaults, MultipoleWithK0lBendsTheReferenceByEveryMethod) {
  ele_struct& e = ele("MK0");
  const double k0l = 1e-3, t0 = 0.2, k1l = 0.05;
  for (int method : {kesp_standard, taylor, symp_map, symp_lie_vok}) {
    ASSERT_TRUE(valid_tracking_method(e, species(), method));
    for (double a : {0.0, 1e-3}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE(std::to_string(method) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        const std::array<double, 6> vec = {a, 0.5 * a, 0.7 * a, -0.3 * a, 0, pz};
        const coord_struct end = track(e, method, vec);
        ASSERT_EQ(end.state, alive);
        EXPECT_NEAR(end.vec[0], vec[0], 1e-17);
        EXPECT_NEAR(end.vec[1], vec[1] + pz * k0l * std::cos(t0) - k1l * vec[0], 1e-17);
        EXPECT_NEAR(end.vec[2], vec[2], 1e-17);
        EXPECT_NEAR(end.vec[3], vec[3] + pz * k0l * std::sin(t0) + k1l * vec[2], 1e-17);
        EXPECT_NEAR(end.vec[4], vec[4] - k0l * (vec[0] * std::cos(t0) + vec[2] * std::sin(t0)), 1e-17);
        EXPECT_NEAR(end.vec[5], vec[5], 1e-17);
      }
    }
  }
}


// --- A bend whose field is off its geometry (g_err) -------------------------
// The field g + g_err is uniform across a sector bend of curvature g: a muon
// on the axis runs on a circle of curvature (g + g_err) / (1 + pz) and its
// spin turns (1 + a gamma) times as far as its velocity, in a fixed frame.
// Each bend is forward and reversed (its twin curves by -g in a field of
// -(g + g_err)), from 10 % of g below to 10 % above.

constexpr const char* g_err_lattice = R"(
parameter[taylor_order] = 5
BGM10: sbend, l = 1.46, angle = 0.205, g_err = -0.01404, fringe_type = none
BGM1: sbend, l = 1.46, angle = 0.205, g_err = -0.001404, fringe_type = none
BGP1: sbend, l = 1.46, angle = 0.205, g_err = 0.001404, fringe_type = none
BGP10: sbend, l = 1.46, angle = 0.205, g_err = 0.01404, fringe_type = none
RGM10: sbend, l = 1.46, angle = 0.205, g_err = -0.01404, fringe_type = none
RGP1: sbend, l = 1.46, angle = 0.205, g_err = 0.001404, fringe_type = none
RGP10: sbend, l = 1.46, angle = 0.205, g_err = 0.01404, fringe_type = none
BGF: sbend, l = 1.46, angle = 0.205, g_err = 0.001404, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02
BGK: sbend, l = 1.46, angle = 0.205, g_err = -0.001404, k1 = 0.3, fringe_type = none
RGF: sbend, l = 1.46, angle = 0.205, g_err = 0.001404, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3
BGK2: sbend, l = 1.46, angle = 0.205, g_err = 0.001404, k2 = 2, fringe_type = none
L: line = (BGM10, BGM1, BGP1, BGP10, --RGM10, --RGP1, --RGP10, BGF, BGK, --RGF, BGK2)
use, L
)";

class BendWithFieldError : public single_elements::fixture<BendWithFieldError> {
 public:
  static constexpr const char* lattice_text = g_err_lattice;
  static constexpr const char* folder = "method_agreement_g_err";
  static constexpr std::array<const char*, 7> names = {"BGM10", "BGM1", "BGP1", "BGP10", "RGM10", "RGP1", "RGP10"};

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
};

struct axis_end {
  double x, px;
  std::array<double, 3> spin;
  double turn;  // of the spin in the exit's axes
};

// The muon on the axis at pz through a bend of curvature g and length len in
// the field k0 (both signed, over the reference momentum): its turn phi
// (towards -x for phi > 0) meets the exit face, the plane through the bend's
// centre at the angle g len.
axis_end bend_on_axis(double g, double k0, double len, double pz, double a_gamma, const std::array<double, 3>& s) {
  const double k = k0 / (1 + pz), th = g * len;
  const auto at = [k](double phi) { return std::array<double, 2>{-(1 - std::cos(phi)) / k, std::sin(phi) / k}; };
  const std::array<double, 2> e = {-(1 - std::cos(th)) / g, std::sin(th) / g};
  const std::array<double, 2> t = {-std::sin(th), std::cos(th)}, n = {std::cos(th), std::sin(th)};
  double phi = k * len;
  for (int it = 0; it < 50; ++it) {
    const auto q = at(phi);
    const double f = (q[0] - e[0]) * t[0] + (q[1] - e[1]) * t[1];
    phi -= f * k / std::cos(phi - th);
  }
  const auto q = at(phi);
  const double chi = (1 + a_gamma) * phi - th;
  return {(q[0] - e[0]) * n[0] + (q[1] - e[1]) * n[1], -(1 + pz) * std::sin(phi - th),
          {s[0] * std::cos(chi) - s[2] * std::sin(chi), s[1], s[2] * std::cos(chi) + s[0] * std::sin(chi)},
          chi};
}

// Every method that takes the map's or the integrator's spin meets the
// closed form at its default steps; the standard body and the Runge-Kutta
// pair check the closed form itself.
TEST_F(BendWithFieldError, SpinOnTheAxisMeetsTheClosedFormByEveryMethod) {
  const double m = sim_utils::mass_of(species()), a = sim_utils::anomalous_moment_of(species());
  for (const char* name : names) {
    ele_struct& e = ele(name);
    // the reversed twin curves by -g in the field -(g + g_err)
    const double o = e.orientation;
    const double g = o * e.value[kesp::g], k0 = o * (e.value[kesp::g] + e.value[kesp::g_err]), len = e.value[l];
    for (double pz : {-1e-3, 0.0, 1e-3}) {
      const double pc = e.value[p0c] * (1 + pz), a_gamma = a * std::hypot(pc, m) / m;
      const axis_end want = bend_on_axis(g, k0, len, pz, a_gamma, design_spin);
      for (int method : {kesp_standard, runge_kutta, time_runge_kutta, taylor, linear, symp_map, symp_lie_vok}) {
        if (!valid_tracking_method(e, species(), method)) continue;
        SCOPED_TRACE(std::string(name) + " by " + std::to_string(method) + ", pz " + std::to_string(pz));
        // linear takes the element's matrix about the axis, made by its map
        if (method == linear) make_mat6(e, param());
        const coord_struct end = track(e, method, {0, 0, 0, 0, 0, pz}, design_spin);
        ASSERT_EQ(end.state, alive);
        if (method == linear) {
          // the closed form's first order in pz
          const double h = 1e-4;
          const axis_end lo = bend_on_axis(g, k0, len, -h, a_gamma, design_spin);
          const axis_end hi = bend_on_axis(g, k0, len, h, a_gamma, design_spin);
          const axis_end on = bend_on_axis(g, k0, len, 0, a_gamma, design_spin);
          // its matrix is differenced from tracking: 1e-11
          EXPECT_NEAR(end.vec[0], on.x + (hi.x - lo.x) / (2 * h) * pz, 1e-11);
          EXPECT_NEAR(end.vec[1], on.px + (hi.px - lo.px) / (2 * h) * pz, 1e-11);
        } else {
          EXPECT_NEAR(end.vec[0], want.x, 1e-12);
          EXPECT_NEAR(end.vec[1], want.px, 1e-12);
        }
        // The standard spin integral, which symp_map and linear take, stops
        // at 1e-5 of the angle it turns, 1e-8 at least.
        const bool integral = method == kesp_standard || method == symp_map || method == linear;
        const double spin_tol = integral ? 1e-8 + 1e-5 * std::abs(want.turn) : 1e-12;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], want.spin[i], spin_tol) << "spin " << i;
      }
    }
  }
}


// With a gradient or a sextupole as well the field on the midplane is still
// vertical: the map's spin turns (1 + a gamma) times as far as its own orbit,
// off runge_kutta's by no more than that times the orbit's angle.
TEST_F(BendWithFieldError, SpinOnTheMidplaneFollowsTheOrbitWithMultipoles) {
  const double m = sim_utils::mass_of(species()), a = sim_utils::anomalous_moment_of(species());
  for (const char* name : {"BGK", "BGK2"}) {
    ele_struct& e = ele(name);
    for (double pz : {-1e-3, 0.0, 1e-3}) {
      const double a_gamma = a * std::hypot(e.value[p0c] * (1 + pz), m) / m;
      const coord_struct rk = track(e, runge_kutta, {0, 0, 0, 0, 0, pz}, design_spin);
      for (int method : {taylor, symp_lie_vok}) {
        SCOPED_TRACE(std::string(name) + " by " + std::to_string(method) + ", pz " + std::to_string(pz));
        const coord_struct end = track(e, method, {0, 0, 0, 0, 0, pz}, design_spin);
        ASSERT_EQ(end.state, alive);
        const double angle = std::abs(end.vec[1] - rk.vec[1]) / (1 + pz);
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], rk.spin[i], 1e-12 + (1 + a_gamma) * angle) << "spin " << i;
      }
    }
  }
}

// mad's second-order map of a bend whose field is off its geometry. A muon
// of momentum 1 + pz in the field g + g_err runs the orbit of one of
// 1 + de = (1 + pz) g / (g + g_err) in the field g, its transverse momenta
// scaled alike: the map drops the third order in de besides the drift's. That
// is the closed form's own third order in de on the axis, c3 de^3, and the
// drift's L q (de^2 + q^2 / 2) + L q^2 de + L 2 de^3 / gamma^2, q the angle to
// the axis inside (the start's and the dispersion's, |de| g L); the next
// order by 2 (q + |de|) of them. Against the standard method and runge_kutta.
TEST_F(BendWithFieldError, MadTracksTheFieldOffItsGeometryWithinItsThirdOrder) {
  const double m = sim_utils::mass_of(species()), a_anom = sim_utils::anomalous_moment_of(species());
  for (const char* name : {"BGM10", "BGM1", "BGP1", "BGP10", "RGM10", "RGP1", "RGP10", "BGF", "BGK", "RGF"}) {
    ele_struct& e = ele(name);
    ASSERT_TRUE(valid_tracking_method(e, species(), mad)) << name;
    const double g = std::abs(e.value[kesp::g]), len = e.value[l];
    const double r = e.value[kesp::g] / (e.value[kesp::g] + e.value[kesp::g_err]);
    const double gamma = std::hypot(e.value[p0c], m) / m;
    // the closed form's third-order coefficients in the momentum, field g:
    // third differences over steps d
    const double d = 1e-2;
    std::array<axis_end, 4> at;
    for (int j = 0; j < 4; ++j) at[j] = bend_on_axis(g, g, len, (j - 1.5) * d, a_anom * gamma, design_spin);
    const double c3x = std::abs(at[3].x - 3 * at[2].x + 3 * at[1].x - at[0].x) / (6 * d * d * d);
    const double c3p = std::abs(at[3].px - 3 * at[2].px + 3 * at[1].px - at[0].px) / (6 * d * d * d);
    for (double a : {0.0, 3e-4, 1e-3}) {
      for (double pz : {-1e-3, 0.0, 1e-3}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        const std::array<double, 6> vec = {a, 0.5 * a, 0.7 * a, -0.3 * a, 0, pz};
        const double de = std::abs((1 + pz) * r - 1);
        const double q = std::hypot(0.5 * a, 0.3 * a) + de * g * len;
        const double drift = len * (q * (de * de + q * q / 2) + q * q * de + 2 * de * de * de / (gamma * gamma));
        const double next = 1 + 2 * (q + de);
        const std::array<double, 6> tol = {3e-12 + (drift + c3x * de * de * de) * next,
                                           3e-12 + (drift + c3p * de * de * de) * next,
                                           3e-12 + drift * next,
                                           3e-12 + drift * next,
                                           3e-12 + drift * next,
                                           3e-12};
        const coord_struct got = track(e, mad, vec, design_spin);
        ASSERT_EQ(got.state, alive);
        for (int method : {kesp_standard, runge_kutta}) {
          const coord_struct want = track(e, method, vec, design_spin);
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(got.vec[i], want.vec[i], tol[i]) << method << " coordinate " << i;
        }
      }
    }
  }
}

}  // namespace

// The kinds and spins the table above holds no closed form for, each method
// against runge_kutta at its default steps. A method that steps is of second
// order in its step, spin included: tracked again at half the step (the twin
// `_2` of each element), Richardson's 4/3 of the difference is its error at the
// default step, up to the next order, (omega h)^2 / 4 of it for a body of
// frequency omega: below 5% of it here (0.21 rad a step at most). What does
// not fall with the step is added from its closed form. mad, a map, steps
// not: its bound is the third order it drops.
namespace {

constexpr const char* converging_lattice = R"(
parameter[taylor_order] = 5
Q: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, x_pitch = 2e-3
Q_2: Q, num_steps = 4, integrator_order = 6
QM: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, y_pitch = 2e-4, tilt = 0.2, hkick = 1e-4
QM_2: QM, num_steps = 4, integrator_order = 6
SQ: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, y_offset = 5e-4
SQ_2: SQ, num_steps = 6
SQ_HARD: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, fringe_type = hard_edge_only
SQ_HARD_2: SQ_HARD, num_steps = 6
SX: sextupole, l = 0.3, k2 = 5, y_offset = -1e-3, tilt = 0.3
SX_2: SX, num_steps = 2, integrator_order = 2
SOL: solenoid, l = 1, ks = 0.2, x_offset = 1e-3, y_pitch = 1e-4
SOL_2: SOL, num_steps = 10
K: kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4
K_2: K, num_steps = 2, integrator_order = 4
B: sbend, l = 1.46, angle = 0.205, roll = 0.01, fringe_type = none
B_2: B, num_steps = 4, integrator_order = 6
Q0: quadrupole, l = 0.3, k1 = 0.5
Q0_2: Q0, num_steps = 4, integrator_order = 6
SQ0: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3
SQ0_2: SQ0, num_steps = 6
HK: hkicker, l = 0.3, kick = 1e-3
HK_2: HK, num_steps = 6, integrator_order = 2
OC: octupole, l = 0.3, k3 = 20, x_pitch = 1e-4
OC_2: OC, num_steps = 2
QE: quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8
QE_2: QE, num_steps = 4, integrator_order = 6
SOL_FULL: solenoid, l = 1, ks = 0.2, fringe_type = full
SOL_FULL_2: SOL_FULL, num_steps = 10
BE: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fringe_type = none, x_offset = 5e-4
BE_2: BE, num_steps = 4, integrator_order = 6
BB: sbend, l = 1.46, angle = 0.205, e1 = 0.1, fringe_type = basic_bend, ref_tilt = 0.05
BB_2: BB, num_steps = 4, integrator_order = 6
BF: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, fintx = 0.3, hgap = 0.02, hgapx = 0.03
BF_2: BF, num_steps = 4, integrator_order = 6
L: line = (HK, HK_2, OC, OC_2, QE, QE_2, SOL_FULL, SOL_FULL_2, BE, BE_2, BB, BB_2, BF, BF_2, Q0, Q0_2,
  SQ0, SQ0_2, Q, Q_2, QM, QM_2, SQ, SQ_2, SQ_HARD, SQ_HARD_2, SX, SX_2, SOL, SOL_2, K, K_2, B, B_2)
use, L
)";

class MethodConvergence : public spinning_fixture<MethodConvergence> {
 public:
  static constexpr const char* lattice_text = converging_lattice;
  static constexpr const char* folder = "method_convergence";
};

// What bounds a row beyond its steps, at amplitude A and angle p inside
// (offsets and pitches included, a bend's roll as an offset by its sagitta
// and a pitch by half its angle):
// - an expanded body (quadrupole, sol_quad, by every method but boris, which
//   follows the field): the dropped kinematic terms, L p^3, p the largest
//   angle inside, k_body L A its focusing's share;
// - mad's second-order map: the terms of fourth order in the Hamiltonian,
//   p^2 pz^2 / 2 + p^4 / 8 - g x p^2 pz / 2, over L, and the speed's
//   2 pz^3 / gamma^2 in z; the next order and the body's compounding
//   (by 2 (p + |pz|) + 2 k_body L^2); its steering by half kicks at the ends,
//   k1 L^2 theta / 12. A sextupole's kick F = k2 L A^2 / 2 adds its own third
//   order: F pz (1 + L), L |F' F| / 6 and L^2 |F''| p^2 / 12;
// - the Taylor library's hard quadrupole face of a sol_quad with faces, which
//   the other methods' body lacks: its third order, 2 |k1| A^3 / 3 over both
//   faces, and the spin turned about s by its field's integral, (1 + a) k1 x y
//   at each face.
struct converging_row {
  const char* name;
  double k_body = 0;  // focusing [1/m^2]
  double g_bend = 0;  // curvature [1/m]
  double pitch = 0;   // pitches' share of the angle [rad]
  double offset = 0;  // offsets' share of the amplitude [m]
  double steer = 0;   // steering kick [rad]
  bool expanded = false;
  double k2 = 0;  // sextupole strength [1/m^3]
  bool quad_faces = false;
  // mad where no bound here holds it: electric multipoles, which it kicks as
  // the standard body does (the table above).
  bool mad_too = true;
};

bool library_orbit(int method) { return method == taylor || method == symp_map || method == symp_lie_vok; }

double beyond_the_steps(const converging_row& r, int method, double len, double amp, double p, double pz, double beta) {
  // Off the momentum a bend's orbit sits out by up to L g L / 2 pz and
  // turns by g L pz; a focusing body's angle reaches sqrt(k) A.
  const double a_in = amp + r.offset + r.g_bend * len * len / 2 * std::abs(pz);
  const double q = p + r.pitch + r.k_body * len * a_in + std::sqrt(r.k_body) * a_in + r.g_bend * len * std::abs(pz);
  double bound = 3e-12;
  if (r.expanded && method != boris) bound += len * q * q * q;
  if (r.quad_faces && library_orbit(method)) bound += 2 * r.k_body * a_in * a_in * a_in / 3;
  if (method == mad) {
    const double d = std::abs(pz);
    const double fourth = q * (d * d + q * q / 2 + r.g_bend * a_in * d) + r.g_bend * q * q * d / 2 + q * q * d +
                          r.g_bend * a_in * q * q / 2 + 2 * (1 - beta * beta) * d * d * d;
    bound += len * fourth * (1 + 2 * (q + d) + 2 * r.k_body * len * len) + r.k_body * len * len * r.steer / 12;
    const double f = r.k2 * len * a_in * a_in / 2, f1 = r.k2 * len * a_in, f2 = r.k2 * len;
    bound += f * d * (1 + len) + len * f1 * f / 6 + len * len * f2 * q * q / 12;
  }
  return bound;
}

using step_error::richardson_bound;

TEST_F(MethodConvergence, EveryMethodMeetsItsStepErrorAndClosedFormsAtTheDefaultSteps) {
  const double p0 = ele("Q").value[p0c], e_tot_v = ele("Q").value[e_tot];
  const double beta = p0 / e_tot_v;
  const double a_anomalous = sim_utils::anomalous_moment_of(species());
  const double a_gamma = a_anomalous * e_tot_v / sim_utils::mass_of(species());
  const double roll = 0.01, bend_angle = 0.205, bend_l = 1.46;
  const std::vector<converging_row> rows = {
      {"Q", 0.5, 0, 2e-3, 1e-3, 0, true},
      {"QM", 0.5, 0, 2e-4, 1e-3, 1e-4, true},
      {"SQ", 0.3 + 0.2 * 0.2 / 4, 0, 0.1 * 5e-4, 5e-4, 0, true},
      {"SQ_HARD", 0.3 + 0.2 * 0.2 / 4, 0, 0, 0, 0, true, 0, true},
      {"SX", 0, 0, 0, 1e-3, 0, false, 5},
      {"SOL", 0.2 * 0.2 / 4, 0, 1e-4 + 0.1 * 1e-3, 1e-3},
      {"K", 0, 0, std::hypot(1e-3, 5e-4), 0},
      {"B", bend_angle * bend_angle / (bend_l * bend_l), bend_angle / bend_l, roll * bend_angle / 2,
       roll * bend_l * bend_angle / 8},
      // A separator's spin at its faces: SeparatorFacesTurnTheSpin... below.
      {"HK", 0, 0, 1e-3, 0},
      {"OC", 0, 0, 1e-4, 0},
      {"QE", 0.2, 0, 0, 0, 0, true, 0, false, false},
      {"SOL_FULL", 0.2 * 0.2 / 4, 0, 0, 0},
      {"BE", bend_angle * bend_angle / (bend_l * bend_l), bend_angle / bend_l, 0, 5e-4},
      {"BB", bend_angle * bend_angle / (bend_l * bend_l), bend_angle / bend_l, 0, 0},
      {"BF", bend_angle * bend_angle / (bend_l * bend_l), bend_angle / bend_l, 0, 0, 0, false, 0, false, true},
  };
  int compared = 0;
  for (const converging_row& r : rows) {
    ele_struct& e = ele(r.name);
    ele_struct& half = ele(std::string(r.name) + "_2");
    ASSERT_EQ(half.value[num_steps], 2 * e.value[num_steps]) << r.name;
    const double len = e.value[l];
    // The map methods' passes from every start first: each map made once.
    const std::vector<std::array<double, 6>> from = starts();
    const single_elements::map_passes by_map = single_elements::passes_by_map(
        from.size(), [&](int m) { return valid_tracking_method(e, species(), m); },
        [&](int m, std::size_t k) {
          const coord_struct at_e = track(e, m, from[k]);
          return std::pair(at_e, track(half, m, from[k]));
        });
    for (std::size_t k = 0; k < from.size(); ++k) {
      const std::array<double, 6>& vec = from[k];
      const double a = vec[0], pz = vec[5];
      const coord_struct rk = track(e, runge_kutta, vec);
      ASSERT_EQ(rk.state, alive) << r.name;
      const double amp = std::hypot(a, 0.7 * a), p = std::hypot(0.5 * a, 0.3 * a);
      for (int method : {boris, mad, symp_lie_kesp, taylor, symp_map, symp_lie_vok}) {
        if (!valid_tracking_method(e, species(), method) || (method == mad && !r.mad_too)) continue;
        SCOPED_TRACE(std::string(r.name) + " by " + std::to_string(method) + " at " + std::to_string(a) + ", pz " +
                     std::to_string(pz));
        const auto* made = single_elements::made_pass(by_map, method, k);
        const coord_struct at_h = made ? made->first : track(e, method, vec);
        const coord_struct at_half = made ? made->second : track(half, method, vec);
        ASSERT_EQ(at_h.state, alive);
        ASSERT_EQ(at_half.state, alive);
        const double beyond = beyond_the_steps(r, method, len, amp, p, pz, beta);
        const std::array<double, 6> orbit_tol = richardson_bound(at_h.vec, at_half.vec);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(at_h.vec[i], rk.vec[i], orbit_tol[i] + beyond) << "coordinate " << i;
        // symp_map, symp_lie_kesp and mad carry the standard spin integral
        // (1e-5 of the angle, 1e-8 at least) along their orbit, whose
        // angle, off by the orbit's bound, turns it (1 + a gamma) times
        // that; the others step the spin with the orbit. runge_kutta's own
        // spin: 1e-10.
        std::array<double, 3> spin_tol = richardson_bound(at_h.spin, at_half.spin);
        double floor = 1e-10;
        if (method == symp_map || method == symp_lie_kesp || method == mad)
          floor += 1e-8 + 1e-5 * spin_angle(rk) + (1 + a_gamma) * 2 * beyond;
        if (r.quad_faces && (method == taylor || method == symp_lie_vok))
          floor +=
              (1 + a_anomalous) * std::abs(e.value[k1]) * (std::abs(vec[0] * vec[2]) + std::abs(rk.vec[0] * rk.vec[2]));
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(at_h.spin[i], rk.spin[i], spin_tol[i] + floor) << "spin " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// On a quadrupole's midplane the field is across the orbit in one plane: by
// the BMT equation the spin turns about y by (1 + a gamma) times the orbit's
// angle, which the thick quadrupole's linear matrix gives, its gradient over
// 1 + pz. Each method within its step error (Richardson, as above) and the
// standard spin integral's bound where it carries that; the closed form
// drops the kinematic third order, L p^3 of the angle.
TEST_F(MethodConvergence, OnAQuadrupolesMidplaneTheSpinTurnsByOnePlusAGammaTimesTheOrbitsAngle) {
  ele_struct& e = ele("Q0");
  ele_struct& half = ele("Q0_2");
  const double len = e.value[l], k1_v = e.value[k1], p0 = e.value[p0c];
  const double a_anomalous = sim_utils::anomalous_moment_of(species()), mass = sim_utils::mass_of(species());
  const auto spin_turn = [&](ele_struct& el, int method, const std::array<double, 6>& vec) {
    const coord_struct end = fixture::track(el, method, vec, {0, 0, 1});
    EXPECT_EQ(end.state, alive);
    EXPECT_NEAR(end.spin[1], 0, 1e-15);
    return std::array<double, 1>{std::atan2(end.spin[0], end.spin[2])};
  };
  for (double x : {1e-4, 1e-3}) {
    for (double pz : {-1e-3, 0.0, 1e-3}) {
      const std::array<double, 6> vec = {x, 2e-4, 0, 0, 0, pz};
      const double root_k = std::sqrt(k1_v / (1 + pz));
      const double slope_in = vec[1] / std::sqrt((1 + pz) * (1 + pz) - vec[1] * vec[1]);
      const double slope_out = -root_k * std::sin(root_k * len) * x + std::cos(root_k * len) * slope_in;
      const double gamma = std::hypot(p0 * (1 + pz), mass) / mass;
      const double expected = (1 + a_anomalous * gamma) * (std::atan(slope_out) - std::atan(slope_in));
      const double q = std::abs(slope_in) + root_k * root_k * len * x;
      for (int method : {runge_kutta, time_runge_kutta, kesp_standard, boris, mad, symp_lie_kesp, taylor, symp_map,
                         symp_lie_vok}) {
        SCOPED_TRACE(std::to_string(method) + " at " + std::to_string(x) + ", pz " + std::to_string(pz));
        const std::array<double, 1> at_h = spin_turn(e, method, vec), at_half = spin_turn(half, method, vec);
        double tol = 1e-13 + 2 * len * q * q * q + richardson_bound(at_h, at_half)[0];
        if (method == kesp_standard || method == mad || method == symp_lie_kesp || method == symp_map)
          tol += 1e-8 + 1e-5 * std::abs(expected);
        EXPECT_NEAR(at_h[0], expected, tol);
      }
    }
  }
}

// A sol_quad's linear map is the exponential of its constant generator, in
// canonical coordinates (the solenoid's end field is in the body): from
// H = ((px + ks y / 2)^2 + (py - ks x / 2)^2) / (2 (1 + pz)) + k1 (x^2 - y^2) / 2,
// by GSL. At 10 um its second order is below 1e-15 m; each method within its
// step error (Richardson, as above).
TEST_F(MethodConvergence, SolQuadFollowsTheExponentialOfItsGenerator) {
  ele_struct& e = ele("SQ0");
  ele_struct& half = ele("SQ0_2");
  const double len = e.value[l], k1_v = e.value[k1], ks_v = e.value[ks];
  for (double pz : {-1e-3, 0.0, 1e-3}) {
    const double d = 1 + pz, h = ks_v / (2 * d);
    const double g[4][4] = {{0, 1 / d, h, 0},
                            {-ks_v * h / 2 - k1_v, 0, 0, h},
                            {-h, 0, 0, 1 / d},
                            {0, -h, -ks_v * h / 2 + k1_v, 0}};
    gsl_matrix* gen = gsl_matrix_alloc(4, 4);
    gsl_matrix* map = gsl_matrix_alloc(4, 4);
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) gsl_matrix_set(gen, i, j, g[i][j] * len);
    ASSERT_EQ(gsl_linalg_exponential_ss(gen, map, GSL_PREC_DOUBLE), 0);
    const std::array<double, 6> vec = {1e-5, 5e-6, 7e-6, -3e-6, 0, pz};
    std::array<double, 4> expected{};
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j < 4; ++j) expected[i] += gsl_matrix_get(map, i, j) * vec[j];
    gsl_matrix_free(gen);
    gsl_matrix_free(map);
    for (int method : {runge_kutta, time_runge_kutta, kesp_standard, boris, symp_lie_kesp, taylor, symp_map,
                       symp_lie_vok}) {
      SCOPED_TRACE(std::to_string(method) + ", pz " + std::to_string(pz));
      const coord_struct at_h = track(e, method, vec), at_half = track(half, method, vec);
      ASSERT_EQ(at_h.state, alive);
      const std::array<double, 6> step_error = richardson_bound(at_h.vec, at_half.vec);
      for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(at_h.vec[i], expected[i], 1e-15 + step_error[i]) << "coordinate " << i;
    }
  }
}

}  // namespace


// The Taylor map (order 8) against the standard method, each kind at two
// strengths and two amplitudes, from (A, A / 10, 0.7 A, -A / 20, A / 5, pz).
// Each is bounded against the field (runge_kutta) by what limits it: the
// standard body by its closed form above (orbit_bound), the map by the
// library's steps (Richardson from its twin `_2` at half the step, as
// MethodConvergence) and what does not fall with them (beyond_the_steps).
// Their sum bounds the map's difference from the standard method.
namespace {

constexpr const char* limits_lattice = R"(
parameter[taylor_order] = 8
SOL_A: solenoid, l = 1, ks = 0.2
SOL_A_2: SOL_A, num_steps = 10
SOL_B: solenoid, l = 1, ks = 0.5, x_offset = 1e-3, y_pitch = 1e-4
SOL_B_2: SOL_B, num_steps = 10
B_A: sbend, l = 1.46, angle = 0.205, e1 = 0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.01
B_A_2: B_A, num_steps = 4, integrator_order = 6
B_B: sbend, l = 1.46, angle = 0.41, e2 = -0.03, fint = 0.5, hgap = 0.02, g_err = 0.0028, x_offset = 1e-3, roll = 0.01
B_B_2: B_B, num_steps = 10, integrator_order = 6
BF_A: B_A, fringe_type = full, e2 = -0.1
BF_A_2: BF_A, num_steps = 4, integrator_order = 6
BF_B: B_B, fringe_type = full, e1 = 0.2, y_pitch = 1e-4
BF_B_2: BF_B, num_steps = 10, integrator_order = 6
BKF_A: BF_A, k1 = 0.02, higher_order_fringe_type = full
BKF_A_2: BKF_A, num_steps = 4, integrator_order = 6
BKF_B: BF_A, k1 = 0.3, higher_order_fringe_type = full, y_offset = 5e-4, x_pitch = 1e-4
BKF_B_2: BKF_B, num_steps = 18, integrator_order = 6
BK2_A: sbend, l = 1.46, angle = 0.205, k2 = 2, fringe_type = none
BK2_A_2: BK2_A, num_steps = 4, integrator_order = 6
BK2_B: sbend, l = 1.46, angle = 0.205, k2 = 5, fringe_type = none, y_offset = 5e-4
BK2_B_2: BK2_B, num_steps = 4, integrator_order = 6
BK_A: sbend, l = 1.46, angle = 0.205, k1 = 0.02, fringe_type = none
BK_A_2: BK_A, num_steps = 4, integrator_order = 6
BK_B: sbend, l = 1.46, angle = 0.205, k1 = 0.3, fringe_type = none
BK_B_2: BK_B, num_steps = 18, integrator_order = 6
Q_A: quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, x_pitch = 2e-3
Q_A_2: Q_A, num_steps = 4, integrator_order = 6
Q_B: quadrupole, l = 0.5, k1 = 0.2, hkick = 1e-4
Q_B_2: Q_B, num_steps = 4, integrator_order = 6
SQ_A: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3
SQ_A_2: SQ_A, num_steps = 6
SQ_B: sol_quad, l = 1, ks = 0.2, k1 = 0.3, y_offset = 5e-4
SQ_B_2: SQ_B, num_steps = 10
SX_A: sextupole, l = 0.3, k2 = 5
SX_A_2: SX_A, num_steps = 2, integrator_order = 2
SX_B: sextupole, l = 0.3, k2 = 20, y_offset = -1e-3
SX_B_2: SX_B, num_steps = 2, integrator_order = 2
OC_A: octupole, l = 0.3, k3 = 20, x_pitch = 1e-4
OC_A_2: OC_A, num_steps = 2
OC_B: octupole, l = 0.3, k3 = 50
OC_B_2: OC_B, num_steps = 2
HK_A: hkicker, l = 0.3, kick = 1e-3
HK_A_2: HK_A, num_steps = 6, integrator_order = 2
K_B: kicker, l = 0.3, hkick = 2e-3, vkick = -1e-3
K_B_2: K_B, num_steps = 2, integrator_order = 4
ES_A: elseparator, l = 1, hkick = 1e-3
ES_A_2: ES_A, num_steps = 10, integrator_order = 2
ES_B: elseparator, l = 1, hkick = 2e-3, vkick = 1e-3
ES_B_2: ES_B, num_steps = 10, integrator_order = 4
ES_A_NF: ES_A, spin_fringe_on = F
ES_C: elseparator, l = 0.5, hkick = 3e-3
ES_C_NF: ES_C, spin_fringe_on = F
W_A: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model
W_A_8: W_A, num_steps = 800
W_B: wiggler, l = 1.6, b_max = 1.2, n_pole = 8, field_calc = planar_model, x_offset = 1e-3, y_pitch = 1e-4
W_B_8: W_B, num_steps = 640
SM_A: sad_mult, l = 0.3, b1 = 0.15
SM_A_R: SM_A, eps_step_scale = 0.0156
SM_B: sad_mult, l = 0.5, ks = 0.3, b1 = 0.2, b2 = 3, x_offset = 1e-3, y_pitch = 1e-4
SM_B_R: SM_B, eps_step_scale = 0.0156
RA: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.25
RA_V: RA, tracking_method = symp_lie_vok
RA_V_8: RA_V, num_steps = 80
RA_RK: RA, tracking_method = runge_kutta
RB: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1, x_offset = 1e-3, y_pitch = 1e-4
RB_V: RB, tracking_method = symp_lie_vok
RB_V_8: RB_V, num_steps = 80
RB_RK: RB, tracking_method = runge_kutta
RC: rfcavity, l = 0.5, voltage = 2e5, rf_frequency = 5e8, phi0 = 0.25, y_offset = 5e-4
RC_V: RC, tracking_method = symp_lie_vok
RC_V_8: RC_V, num_steps = 80
RC_RK: RC, tracking_method = runge_kutta
RD: rfcavity, l = 0.5, voltage = 2e5, rf_frequency = 5e8, phi0 = 0.05
RD_V: RD, tracking_method = symp_lie_vok
RD_V_8: RD_V, num_steps = 80
RD_RK: RD, tracking_method = runge_kutta
R2: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, phi0 = 0.1, n_cell = 2
R2_V: R2, tracking_method = symp_lie_vok
R2_V_8: R2_V, num_steps = 80
R2_RK: R2, tracking_method = runge_kutta
R3: rfcavity, l = 1, voltage = 5e5, rf_frequency = 5e8, phi0 = 0.2, n_cell = 3
R3_V: R3, tracking_method = symp_lie_vok
R3_V_8: R3_V, num_steps = 80
R3_RK: R3, tracking_method = runge_kutta
R3R: R3
R3R_V: R3R, tracking_method = symp_lie_vok
R3R_V_8: R3R_V, num_steps = 80
R3R_RK: R3R, tracking_method = runge_kutta
RZ_V: rfcavity, l = 1, voltage = 1e6, rf_frequency = 5e8, tracking_method = symp_lie_vok
RZ_RK: RZ_V, tracking_method = runge_kutta
L: line = (SOL_A, SOL_A_2, SOL_B, SOL_B_2, B_A, B_A_2, B_B, B_B_2, BF_A, BF_A_2, BF_B, BF_B_2, BKF_A,
  BKF_A_2, BKF_B, BKF_B_2, BK2_A, BK2_A_2, BK2_B, BK2_B_2, BK_A, BK_A_2,
  BK_B, BK_B_2, Q_A, Q_A_2, Q_B, Q_B_2, SQ_A, SQ_A_2, SQ_B, SQ_B_2, SX_A, SX_A_2, SX_B, SX_B_2, OC_A, OC_A_2,
  OC_B, OC_B_2, HK_A, HK_A_2, K_B, K_B_2, ES_A, ES_A_2, ES_B, ES_B_2, ES_A_NF, ES_C,
  ES_C_NF, W_A, W_A_8, W_B, W_B_8, SM_A, SM_A_R, SM_B, SM_B_R, RA, RA_V, RA_V_8, RA_RK, RB, RB_V, RB_V_8, RB_RK,
  RC, RC_V, RC_V_8, RC_RK, RD, RD_V, RD_V_8, RD_RK,
  R2, R2_V, R2_V_8, R2_RK, R3, R3_V, R3_V_8, R3_RK, --R3R, --R3R_V, --R3R_V_8, --R3R_RK,
  RZ_V, RZ_RK)
use, L
)";

class TaylorMapLimits : public spinning_fixture<TaylorMapLimits> {
 public:
  static constexpr const char* lattice_text = limits_lattice;
  static constexpr const char* folder = "taylor_map_limits";
};

// The page's start vector at 0.3 and 3 mm, pz -1e-3 and 1e-3, each traced.
void each_limit_start(const std::string& name, const std::function<void(double, double, const std::array<double, 6>&)>& f) {
  for (double a : {3e-4, 3e-3}) {
    for (double pz : {-1e-3, 1e-3}) {
      SCOPED_TRACE(name + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
      f(a, pz, {a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, pz});
    }
  }
}

struct limit_case {
  const char* name;
  standard_bound standard;  // the standard body's own closed form
  converging_row library;   // what the map's steps leave beyond them
  // the misalignments put the orbit off the axis at the library's own full
  // faces: their next order bounds the spin
  bool off_axis_faces = false;
};

TEST_F(TaylorMapLimits, MapAndStandardMethodWithinTheirBoundsOverEachKind) {
  const auto none = [](double) { return std::array<double, 3>{}; };
  const auto sextupole = [](double k2_v, double len) {
    return [k2_v, len](double a) { return std::array<double, 3>{k2_v * a * a / 2 * len, k2_v * a * len, k2_v * len}; };
  };
  const auto octupole = [](double k3_v, double len) {
    return [k3_v, len](double a) {
      return std::array<double, 3>{k3_v * a * a * a / 6 * len, k3_v * a * a / 2 * len, k3_v * a * len};
    };
  };
  const double bend_k = 0.205 * 0.205 / (1.46 * 1.46), bend_g = 0.205 / 1.46;
  const double sq_k = 0.3 + 0.2 * 0.2 / 4;
  const std::vector<limit_case> cases = {
      {"SOL_A", {}, {"", 0.2 * 0.2 / 4}},
      {"SOL_B", {}, {"", 0.5 * 0.5 / 4, 0, 1e-4 + 0.25 * 1e-3, 1e-3}},
      {"B_A", {}, {"", bend_k, bend_g}},
      {"B_B", {}, {"", 4 * bend_k, 2 * bend_g, 0.01 * 0.41 / 2, 1e-3 + 0.01 * 1.46 * 0.41 / 8}},
      {"BF_A", {}, {"", bend_k, bend_g}},
      {"BF_B", {}, {"", 4 * bend_k, 2 * bend_g, 1e-4 + 0.01 * 0.41 / 2, 1e-3 + 0.01 * 1.46 * 0.41 / 8}, true},
      {"BKF_A", {0, 0, none, false, 0, 0, 0, 1e-8, false}, {"", bend_k + 0.02, bend_g}},
      {"BKF_B", {0, 0, none, false, 0, 1e-4, 5e-4, 1e-8, false}, {"", bend_k + 0.3, bend_g, 1e-4, 5e-4}},
      {"BK2_A", {0, 0, none, false, 0, 0, 0, 1e-8}, {"", bend_k, bend_g}},
      {"BK2_B", {0, 0, none, false, 0, 0, 5e-4, 1e-8}, {"", bend_k, bend_g, 0, 5e-4}},
      {"BK_A", {0, 0, none, false, 0, 0, 0, 1e-8, false}, {"", bend_k + 0.02, bend_g}},
      {"BK_B", {0, 0, none, false, 0, 0, 0, 1e-8, false}, {"", bend_k + 0.3, bend_g}},
      {"Q_A", {0, 0, none, true, 0.5, 2e-3, 1e-3}, {"", 0.5, 0, 2e-3, 1e-3, 0, true}},
      {"Q_B", {1e-4, 0.2, none, true, 0.2, 0, 0}, {"", 0.2, 0, 0, 0, 1e-4, true}},
      {"SQ_A", {0, 0, none, true, sq_k, 0, 0}, {"", sq_k, 0, 0, 0, 0, true}},
      {"SQ_B", {0, 0, none, true, sq_k, 0.1 * 5e-4, 5e-4}, {"", sq_k, 0, 0.1 * 5e-4, 5e-4, 0, true}},
      {"SX_A", {0, 0, sextupole(5, 0.3), false, 0, 0, 0}, {""}},
      {"SX_B", {0, 0, sextupole(20, 0.3), false, 0, 0, 1e-3}, {"", 0, 0, 0, 1e-3}},
      {"OC_A", {0, 0, octupole(20, 0.3), false, 0, 1e-4, 0}, {"", 0, 0, 1e-4}},
      {"OC_B", {0, 0, octupole(50, 0.3), false, 0, 0, 0}, {""}},
      {"HK_A", {1e-3, 0, none, false, 0, 0, 0}, {"", 0, 0, 1e-3}},
      {"K_B", {std::hypot(2e-3, 1e-3), 0, none, false, 0, 0, 0}, {"", 0, 0, std::hypot(2e-3, 1e-3)}},
      {"ES_A", {1e-3, 0, none, false, 0, 0, 0}, {"", 0, 0, 1e-3}},
      {"ES_B", {std::hypot(2e-3, 1e-3), 0, none, false, 0, 0, 0}, {"", 0, 0, std::hypot(2e-3, 1e-3)}},
  };
  const double beta = ele("Q_A").value[p0c] / ele("Q_A").value[e_tot];
  const double a_gamma =
      sim_utils::anomalous_moment_of(species()) * ele("Q_A").value[e_tot] / sim_utils::mass_of(species());
  for (const limit_case& c : cases) {
    ele_struct& e = ele(c.name);
    ele_struct& half = ele(std::string(c.name) + "_2");
    ASSERT_EQ(half.value[num_steps], 2 * e.value[num_steps]) << c.name;
    // A bend's default steps are the library's sixth-order ones: a twin of
    // second order would set two integrators against each other, not two steps.
    EXPECT_EQ(std::max(2.0, half.value[integrator_order]), std::max(2.0, e.value[integrator_order])) << c.name;
    const double len = e.value[l];
    // A pass by another method changes the element's method, which drops its
    // map: the map's passes first, so that each map is made once.
    std::vector<std::pair<coord_struct, coord_struct>> by_map;
    each_limit_start(c.name, [&](double, double, const std::array<double, 6>& vec) {
        by_map.emplace_back(track(e, taylor, vec), track(half, taylor, vec));
    });
    std::size_t at_start = 0;
    each_limit_start(c.name, [&](double a, double pz, const std::array<double, 6>& vec) {
        const coord_struct standard = track(e, kesp_standard, vec);
        const coord_struct& map = by_map.at(at_start).first;
        const coord_struct& map_half = by_map.at(at_start++).second;
        const coord_struct rk = track(e, runge_kutta, vec);
        ASSERT_EQ(map.state, alive);
        ASSERT_EQ(standard.state, alive);
        const double amp = std::hypot(a, 0.7 * a), p = std::hypot(0.1 * a, 0.05 * a);
        const double standard_tol = orbit_bound(c.standard, len, amp + c.standard.offset, p + c.standard.pitch, pz,
                                                false, false);
        const std::array<double, 6> steps = richardson_bound(map.vec, map_half.vec);
        const double beyond = beyond_the_steps(c.library, taylor, len, amp, p, pz, beta);
        for (int i = 0; i < 6; ++i) {
          const double tol = standard_tol + steps[i] + beyond;
          EXPECT_NEAR(map.vec[i], standard.vec[i], tol) << "coordinate " << i;
        }
        // The map's spin steps with its orbit; the standard's is its
        // integral's bound along a cubic fit, where the fit follows. Where it
        // does not (a bend with k1), the map is held to the field: the curved
        // frame's term -g k1 y^2 / 2 of (1 + g x) B_y, which the straight
        // expansion that runge_kutta integrates lacks, turns the spin by at
        // most (1 + a gamma) g |k1| y^2 L / 2, y the largest height inside.
        const std::array<double, 3> spin_steps = richardson_bound(map.spin, map_half.spin);
        const coord_struct& against = c.standard.fitted_spin ? standard : rk;
        const double y_in =
            (std::abs(vec[2]) + std::abs(vec[3]) * len + c.library.offset) * std::cosh(std::sqrt(std::abs(e.value[k1])) * len);
        const double frame_term = (1 + a_gamma) * c.library.g_bend * std::abs(e.value[k1]) * y_in * y_in * len / 2;
        // runge_kutta crosses the faces by the standard's face. It and the
        // library's each meet the hard edge to its third order, 4 (1 + a
        // gamma) g A (A'^2 + g A A' + g^2 A^2), so they part by twice that
        // at each face; their fint terms are one closed form. A and A' are
        // the largest offset and slope where the orbit crosses the face, in
        // the body's frame.
        double face_term = 0;
        if (c.off_axis_faces) {
          coord_struct at_in, at_out = map;
          init_coord(at_in, vec, &e, upstream_end, species());
          for (coord_struct* at : {&at_in, &at_out}) {
            offset_particle(e, param(), true, *at);
            const double gb = c.library.g_bend, A = std::max(std::abs(at->vec[0]), std::abs(at->vec[2]));
            const double As = std::max(std::abs(at->vec[1]), std::abs(at->vec[3])) / (1 + at->vec[5]);
            face_term += 2 * 4 * (1 + a_gamma) * gb * A * (As * As + gb * A * As + gb * gb * A * A);
          }
        }
        for (int i = 0; i < 3; ++i) {
          const double tol = 1e-10 + spin_steps[i] + face_term +
                             (c.standard.fitted_spin ? 1e-8 + 1e-5 * spin_angle(rk) : frame_term);
          EXPECT_NEAR(map.spin[i], against.spin[i], tol) << "spin " << i;
        }
    });
  }
}


// Kinds with no half-step twin, or whose standard body is not the field:
// the map and the standard method each held to a refined reference, and
// their difference to the sum of the two bounds.
// - A refined twin of eight times the steps, tracked by the library's
//   integrator (the map's own steps, without its truncation): a second-order
//   step's error at the default is 64 / 63 of the difference, with 5 % of
//   the largest component for the next order.
// - A sad_mult's steps follow from eps_step_scale (its num_steps and
//   ds_step are dependent): the twin at 1/64 of it takes some fifty times
//   the steps of the library's fourth- or sixth-order integrator, so the
//   twin is the field to below 1e-15 m here and the map's error is its
//   difference from it. The standard body is the expanded sol_quad's with
//   its higher multipoles kicked at the centres of its slices:
//   orbit_bound's L p^3 and drift-kick terms, its spin the standard
//   integral's and (1 + a gamma) times its orbit's angle.
// - A planar wiggler's standard body is the field averaged over the poles,
//   held to runge_kutta (the field). With B_y = B cosh(kz y) cos u and
//   B_s = -B sinh(kz y) sin u, u = kz (s - L / 2), over an even number of
//   poles, the terms the average drops integrate by parts to their ends:
//   x by g (y_L^2 - y_0^2) / 2, at most g L Y Y'; y by g L y x', at most
//   g L Y X'; py by g |x' y| over the body, at most g L X' Y' + 2 g Y X';
//   px by g |y y'| at the ends, 2 g Y Y'. Y, X', Y' are the largest height
//   and angles inside, pitches included, g = c B / (p0c (1 + pz)). The
//   wiggle's path to fourth order, (9 / 64) L (g / kz)^4, which the body
//   leaves out, and the transverse misses' share, X' dx + Y' dy, bound z.
//   The spin: the field turns it about x by (1 + 2 a gamma + a^2 gamma)
//   times the focusing's turn, which the standard meets along its averaged
//   orbit with the wiggling velocity (test_wiggler_spin.cpp). That orbit's
//   misses turn it by (1 + a) g dy at the ends and by that factor times dpy,
//   within a gamma g^2 Y L / 2 here. 10 % covers the next order, (kz Y)^2
//   and the focusing over L.
TEST_F(TaylorMapLimits, MapAndStandardMethodWithinTheirBoundsAgainstTheField) {
  const double mass = sim_utils::mass_of(species()), a_anomalous = sim_utils::anomalous_moment_of(species());
  const double a_gamma = a_anomalous * ele("W_A").value[e_tot] / mass;
  const auto sextupole = [](double k2_v, double len) {
    return [k2_v, len](double a) { return std::array<double, 3>{k2_v * a * a / 2 * len, k2_v * a * len, k2_v * len}; };
  };
  const auto none = [](double) { return std::array<double, 3>{}; };
  const double next_order = 1.1;
  enum class body { wiggler, sad_mult, cavity };
  struct field_case {
    const char* name;  // the standard's, and the map's but for a cavity
    body kind;
    int refinement;           // the twin's steps over the default's; 0: the twin is the field
    standard_bound standard;  // a sad_mult's body
    double x_pitch = 0, y_pitch = 0, x_offset = 0, y_offset = 0;
  };
  const double sm_k = 0.2 / 0.5 + 0.3 * 0.3 / 4;
  const std::vector<field_case> cases = {
      {"W_A", body::wiggler, 8, {}},
      {"W_B", body::wiggler, 8, {}, 0, 1e-4},
      {"SM_A", body::sad_mult, 0, {0, 0, none, true, 0.15 / 0.3, 0, 0}},
      {"SM_B", body::sad_mult, 0, {0, 0, sextupole(3 / 0.5, 0.5), true, sm_k, 1e-4 + 0.1 * 1e-3, 1e-3}, 0, 1e-4},
      {"RA", body::cavity, 8, {}},
      {"RB", body::cavity, 8, {}, 0, 1e-4, 1e-3, 0},
      {"RC", body::cavity, 8, {}, 0, 0, 0, 5e-4},
      {"RD", body::cavity, 8, {}},
      {"R2", body::cavity, 8, {}},
      {"R3", body::cavity, 8, {}},
      {"R3R", body::cavity, 8, {}},
  };
  int compared = 0;
  for (const field_case& c : cases) {
    const std::string name = c.name;
    // A cavity's field is scaled and phased for the method that tracks it:
    // the map's copy is scaled by the library's integrator, which makes it.
    const std::string map_name = c.kind == body::cavity ? name + "_V" : name;
    const std::string twin_name = map_name + (c.kind == body::sad_mult ? "_R" : "_8");
    ele_struct& e = ele(name);
    ele_struct& on_map = ele(map_name);
    ele_struct& twin = ele(twin_name);
    ele_struct& on_field = ele(c.kind == body::cavity ? name + "_RK" : name);
    if (c.refinement > 0) {
      ASSERT_EQ(twin.value[num_steps], c.refinement * on_map.value[num_steps]) << c.name;
    } else {
      ASSERT_GE(twin.value[eps_step_scale] * 64, 0.99 * e.value[eps_step_scale]) << c.name;
    }
    const double len = e.value[l];
    // The map's passes first, as above: a sad_mult's map and standard body
    // are one element's.
    std::vector<coord_struct> by_map;
    each_limit_start(c.name, [&](double, double, const std::array<double, 6>& vec) {
        by_map.push_back(track(on_map, taylor, vec));
    });
    std::size_t at_start = 0;
    each_limit_start(c.name, [&](double a, double pz, const std::array<double, 6>& vec) {
        const coord_struct& map = by_map.at(at_start++);
        const coord_struct standard = track(e, kesp_standard, vec);
        const coord_struct refined = track(twin, symp_lie_vok, vec);
        const coord_struct field = c.kind == body::sad_mult ? refined : track(on_field, runge_kutta, vec);
        ASSERT_EQ(map.state, alive);
        ASSERT_EQ(standard.state, alive);
        ASSERT_EQ(field.state, alive);
        // the map's steps
        const double r2 = c.refinement > 0 ? double(c.refinement * c.refinement) : 0;
        const double richardson = c.refinement > 0 ? r2 / (r2 - 1) : 1;
        std::array<double, 6> map_tol{};
        std::array<double, 3> map_spin_tol{};
        {
          double largest = 0, largest_spin = 0;
          for (int i = 0; i < 6; ++i) largest = std::max(largest, map_tol[i] = richardson * std::abs(map.vec[i] - refined.vec[i]));
          for (int i = 0; i < 3; ++i)
            largest_spin = std::max(largest_spin, map_spin_tol[i] = richardson * std::abs(map.spin[i] - refined.spin[i]));
          for (double& t : map_tol) t += 0.05 * largest + 3e-12;
          for (double& t : map_spin_tol) t += 0.05 * largest_spin + 1e-10;
        }
        // the standard body's
        std::array<double, 6> standard_tol{};
        std::array<double, 3> standard_spin_tol{};
        const double amp = std::hypot(a, 0.7 * a), p = std::hypot(0.1 * a, 0.05 * a);
        if (c.kind == body::wiggler) {
          const double g = e.value[g_max] / (1 + pz), kz = std::numbers::pi / e.value[l_pole];
          const double x_p = std::abs(vec[1]) / (1 + pz) + c.x_pitch;
          const double y_p0 = std::abs(vec[3]) / (1 + pz) + c.y_pitch;
          const double y_max = std::abs(vec[2]) + y_p0 * len;
          const double y_p = y_p0 + g * g / 2 * y_max * len;
          const double next = next_order;
          const double dx = next * g * len * y_max * y_p, dy = next * g * len * y_max * x_p;
          standard_tol = {dx, next * 2 * g * y_max * y_p, dy, next * (g * len * x_p * y_p + 2 * g * y_max * x_p),
                          next * 9.0 / 64 * len * std::pow(g / kz, 4) + x_p * dx + y_p * dy, 0};
          const double turn = next * a_gamma * g * g * y_max * len / 2;
          // the expanded drift's kinematic term, the map's too
          const double wiggle2 = std::pow(g / kz, 2);
          const std::array<double, 2> kinematic = {next * 0.75 * len * x_p * wiggle2, next * 0.25 * len * y_p * wiggle2};
          standard_tol[0] += kinematic[0];
          standard_tol[2] += kinematic[1];
          map_tol[0] += kinematic[0];
          map_tol[2] += kinematic[1];
          standard_spin_tol = {turn, turn, turn};
          for (double& t : standard_tol) t += 3e-12;
          for (double& t : standard_spin_tol) t += 1e-8 + 1e-5 * spin_angle(field);
        } else if (c.kind == body::cavity) {
          const double volt = e.value[voltage], p_c = e.value[p0c] * (1 + pz);
          const double beta_p = p_c / std::hypot(p_c, mass), gamma2 = 1 + std::pow(p_c / mass, 2);
          const double k = 2 * std::numbers::pi * e.value[rf_frequency] / c_light;
          const double phase = 2 * std::numbers::pi * (e.value[phi0] + on_field.value[phi0_autoscale]);
          // Each term below holds for any whole number of cells, each half a
          // wavelength (psi0 the field's phase at the first face, cos(psi0) =
          // sin(phase)): at beta = 1 the body's force q x E0 k sin(psi0 + 2 k s)
          // integrates to nothing over whole cells, the faces' kicks move x by
          // V cos(psi0) x / (2 pc) between them, and at beta < 1 they leave
          // V k (1 / beta - 1) sin(psi0) x / pc; the reference's slip is
          // V / (2 k pc gamma^2) whatever n_cell.
          const double focus = next_order * volt * std::abs(std::sin(phase)) / (2 * beta_p * p_c);
          const double x_in = std::abs(vec[0]) + c.x_offset + (std::abs(vec[1]) + c.x_pitch) * len;
          const double y_in = std::abs(vec[2]) + c.y_offset + (std::abs(vec[3]) + c.y_pitch) * len;
          const double dx = focus * x_in, dy = focus * y_in;
          // off crest the faces' fields differ by the wave's phase over the
          // cell at beta < 1, pi / (2 gamma^2), and the body's magnetic
          // force falls short of the electric by 1 / (2 gamma^2)
          const double lag = next_order * 0.75 * volt * k * std::abs(std::cos(phase)) / (gamma2 * p_c);
          const double dpx = focus * (std::abs(vec[1]) + c.x_pitch) + lag * x_in;
          const double dpy = focus * (std::abs(vec[3]) + c.y_pitch) + lag * y_in;
          const double slip = next_order * volt * std::abs(1 - std::cos(phase)) / (2 * k * e.value[p0c] * gamma2);
          // The body's radial field does work along the slope, which the
          // standard's kicks on the axis leave out: q e_r (x x' + y y') over
          // the cell, e_r = E0 k sin(ks) cos(psi), integrates at beta = 1 to
          // V k cos(phase) (x x' + y y') / 2 for any whole number of cells,
          // x and x' taken at the middle.
          const double x_mid = std::abs(vec[0]) + c.x_offset + (std::abs(vec[1]) + c.x_pitch) * len / 2;
          const double y_mid = std::abs(vec[2]) + c.y_offset + (std::abs(vec[3]) + c.y_pitch) * len / 2;
          const double radial_work = next_order * volt * k * std::abs(std::cos(phase)) *
                                     (x_mid * (std::abs(vec[1]) + c.x_pitch) + y_mid * (std::abs(vec[3]) + c.y_pitch)) /
                                     (2 * e.value[p0c] * (1 + pz));
          standard_tol = {dx, dpx, dy, dpy,
                          slip + dx * (std::abs(vec[1]) + c.x_pitch + dpx) + dy * (std::abs(vec[3]) + c.y_pitch + dpy),
                          2e-6 * volt / e.value[p0c] + radial_work};
          for (double& t : standard_tol) t += 3e-12;
          standard_spin_tol.fill(1e-8 + 1e-5 * spin_angle(field));
        } else {
          const double bound = orbit_bound(c.standard, len, amp + c.standard.offset, p + c.standard.pitch, pz, false,
                                           false);
          standard_tol.fill(bound);
          standard_spin_tol.fill(1e-8 + 1e-5 * spin_angle(field) + (1 + a_gamma) * bound);
        }
        if (c.kind == body::wiggler) {
          // The antiparticle wiggles the other way, within the same bounds;
          // maps made for the lattice's particle send it to the standard.
          const int anti = sim_utils::antiparticle[species()];
          using base = single_elements::fixture<TaylorMapLimits>;
          const coord_struct standard_anti = base::track(e, kesp_standard, vec, design_spin, anti);
          const coord_struct field_anti = base::track(on_field, runge_kutta, vec, design_spin, anti);
          ASSERT_EQ(standard_anti.state, alive);
          ASSERT_EQ(field_anti.state, alive);
          for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(standard_anti.vec[i], field_anti.vec[i], standard_tol[i]) << "antiparticle, coordinate " << i;
          for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(standard_anti.spin[i], field_anti.spin[i], standard_spin_tol[i]) << "antiparticle, spin " << i;
        }
        for (int i = 0; i < 6; ++i) {
          EXPECT_NEAR(map.vec[i], field.vec[i], map_tol[i]) << "the map, coordinate " << i;
          EXPECT_NEAR(standard.vec[i], field.vec[i], standard_tol[i]) << "the standard, coordinate " << i;
          EXPECT_NEAR(map.vec[i], standard.vec[i], map_tol[i] + standard_tol[i]) << "coordinate " << i;
        }
        for (int i = 0; i < 3; ++i) {
          EXPECT_NEAR(map.spin[i], field.spin[i], map_spin_tol[i]) << "the map, spin " << i;
          EXPECT_NEAR(standard.spin[i], field.spin[i], standard_spin_tol[i]) << "the standard, spin " << i;
          EXPECT_NEAR(map.spin[i], standard.spin[i], map_spin_tol[i] + standard_spin_tol[i]) << "spin " << i;
        }
        ++compared;
    });
  }
  EXPECT_EQ(compared, 44);
}

// An rfcavity's reference crosses it at zero phase (phi0 = 0): its reference
// time is that crossing's, and the reference particle leaves with z = 0 and
// pz = 0 by every method through the field, each copy scaled and timed by
// its own. The standing wave decelerates and accelerates it along the cell,
// so that crossing slips against the straight pass by V / (2 k p0c gamma^2),
// 1.8e-8 m here, which the Taylor library's z took as its reference.
TEST_F(TaylorMapLimits, AnRfcavityAtZeroPhaseLeavesItsReferenceOnTheReferenceByEveryMethod) {
  const std::array<double, 6> design{};
  for (const auto& [name, method] : std::vector<std::pair<const char*, int>>{
           {"RZ_V", symp_lie_vok}, {"RZ_V", taylor}, {"RZ_RK", runge_kutta}, {"RZ_RK", time_runge_kutta}}) {
    SCOPED_TRACE(std::string(name) + " by " + std::to_string(method));
    ele_struct& e = ele(name);
    const double mass = sim_utils::mass_of(species());
    const double gamma2 = 1 + std::pow(e.value[p0c] / mass, 2), k = 2 * std::numbers::pi * e.value[rf_frequency] / c_light;
    const double slip = e.value[voltage] / (2 * k * e.value[p0c] * gamma2);
    EXPECT_NEAR(e.value[delta_ref_time] * c_light * e.value[p0c] / e.value[e_tot] - e.value[l], slip, 0.05 * slip);
    const coord_struct end = track(e, method, design);
    ASSERT_EQ(end.state, alive);
    EXPECT_NEAR(end.vec[4], 0, 3e-12);  // runge_kutta's tolerance
    EXPECT_NEAR(end.vec[5], 0, 1e-12);
  }
}
}  // namespace

namespace {

// A separator's face is a step of its potential, E x at height x for the
// field E = hkick p0c / L: its field along s, E x delta(s), turns the spin of
// a particle at slope px / ps about y by (a + 1 / (1 + gamma)) (px / ps) E x / m
// (the BMT equation's electric term), against the field at the entrance and
// with it at the exit. On the midplane every turn is about y: what the faces
// add is the turn with them less the turn of the twin without them
// (`spin_fringe_on = F`), whatever the fringe type, by every method.
TEST_F(TaylorMapLimits, SeparatorFacesTurnTheSpinInThePotentialStepByEveryMethod) {
  const double mass = sim_utils::mass_of(species()), a_anomalous = sim_utils::anomalous_moment_of(species());
  const auto turn = [](const coord_struct& c) { return std::atan2(c.spin[0], c.spin[2]); };
  int compared = 0;
  for (const char* name : {"ES_A", "ES_C"}) {
    ele_struct& e = ele(name);
    ele_struct& bare = ele(std::string(name) + "_NF");
    ASSERT_EQ(e.value[fringe_type], none) << "the default fringe type";
    const double field = e.value[hkick] * e.value[p0c] / e.value[l];
    for (const std::array<double, 6>& vec :
         {std::array<double, 6>{0, 0, 0, 0, 0, 0}, std::array<double, 6>{1e-3, 2e-4, 0, 0, 0, 1e-3}}) {
      for (int method : {kesp_standard, runge_kutta, time_runge_kutta, boris, mad, symp_lie_kesp, taylor, symp_map,
                         symp_lie_vok}) {
        if (!valid_tracking_method(e, species(), method)) continue;
        SCOPED_TRACE(std::string(name) + " by " + std::to_string(method) + " at " + std::to_string(vec[0]));
        const coord_struct with = track(e, method, vec), without = track(bare, method, vec);
        ASSERT_EQ(with.state, alive);
        // the particle's state inside the face, where it has gained E x
        const auto face = [&](const std::array<double, 6>& v) {
          const double p_out = e.value[p0c] * (1 + v[5]), e_out = std::hypot(p_out, mass);
          const double e_in = e_out + field * v[0], p_in = std::sqrt(e_in * e_in - mass * mass);
          const double ps = std::sqrt(p_in * p_in - std::pow(v[1] * e.value[p0c], 2));
          return (a_anomalous + mass / (mass + e_in)) * field / mass * v[1] * e.value[p0c] / ps * v[0];
        };
        const double expected = face(with.vec) - face(vec);
        EXPECT_GT(std::abs(expected), 4e-10);
        EXPECT_NEAR(turn(with) - turn(without), expected, 1e-7 * std::abs(expected) + 1e-15);
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 8);
}

}  // namespace


