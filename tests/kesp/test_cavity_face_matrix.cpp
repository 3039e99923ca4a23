// The matrices of a cavity face off the axis. Crossing the face at speed v,
// the particle gains q r^2/(4 v) times the jump of dE_s/dt, and its kick
// -q r E_s/(2 beta) follows the phase: the matrices carry dpz/dx, dpz/dy
// (linear in x and y, zero on the axis), their partners dpx/dz, dpy/dz, and
// the rest of that energy's slope in z and pz. Each matrix is held to
// central differences of the tracking it models, about an off-axis,
// off-crest orbit: the face as the field integrators meet it, and the
// standard method's whole cavities as the optics take them. The face is
// symplectic to first order in its field.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <numbers>
#include <string>

#include "kesp/code/apply_element_edge_kick.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/low_level/calc_next_fringe_edge.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/tracking_fixtures.hpp"

namespace {

using namespace kesp;

// Off crest, strong enough that the face's energy slope (2.5e-4 at 3 mm for
// the 20 MV/m wave) stands far above the differences' error. The wave is not
// autoscaled, which would scale it to the slipping wave's gain.
constexpr const char* face_lattice = R"(
RF1: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, coupler_strength = 0
RF2: rfcavity, l = 0.8, voltage = 2e6, rf_frequency = 500e6, phi0 = -0.1, n_cell = 2, coupler_strength = 0
LSW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = 0.1, coupler_strength = 0
LTW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
     coupler_strength = 0, autoscale_phase = F, autoscale_amplitude = F
RF1_1000: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, coupler_strength = 0, num_steps = 1000
RF1_2000: rfcavity, l = 0.5, voltage = 1e6, rf_frequency = 500e6, phi0 = 0.2, coupler_strength = 0, num_steps = 2000
RF2_1000: rfcavity, l = 0.8, voltage = 2e6, rf_frequency = 500e6, phi0 = -0.1, n_cell = 2, coupler_strength = 0,
          num_steps = 1000
RF2_2000: rfcavity, l = 0.8, voltage = 2e6, rf_frequency = 500e6, phi0 = -0.1, n_cell = 2, coupler_strength = 0,
          num_steps = 2000
D: drift, l = 0.1
L: line = (RF1, D, RF2, D, LSW, D, LTW, D, --RF1, D, --LTW, D, RF1_1000, D, RF1_2000, D, RF2_1000, D, RF2_2000)
use, L
)";

// 3 mm and 2 mm off the axis, with slopes, lag and momentum.
constexpr std::array<double, 6> start_vec = {3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3};

class CavityFaceMatrix : public single_elements::fixture<CavityFaceMatrix> {
 public:
  static constexpr const char* lattice_text = face_lattice;
  static constexpr const char* folder = "cavity_face_matrix";

 protected:
  static coord_struct start(const ele_struct& e, const std::array<double, 6>& v) {
    coord_struct o;
    init_coord(o, v, &e, upstream_end, species());
    return o;
  }
};

using map_fn = std::function<std::array<double, 6>(const std::array<double, 6>&)>;

// The matrix against the differences. A central difference of step h misses
// by h^2 f'''/6 + ...; at h and h/2 the misses are e and e/4, so the
// extrapolation (4 J(h/2) - J(h))/3 leaves the next order, and |J(h) -
// J(h/2)|/3 bounds what is left of e/4 with room for it. Round-off adds
// eps S_i / h to each difference, S_i the size of what output i's sums hold
// (1 + pz, the lengths in z, the orbit across), 5/3 of that to the
// extrapolation: 10 eps S_i / (h/2) with room for the sums' count.
void expect_is_jacobian(const mat6_t& m, const map_fn& f, const std::array<double, 6>& v, double h,
                        const std::string& what) {
  const mat6_t j1 = tracking_test::central_jacobian(f, v, h), j2 = tracking_test::central_jacobian(f, v, h / 2);
  const std::array<double, 6> out = f(v);
  const double eps = std::numeric_limits<double>::epsilon();
  // What the tracking's sums hold: 1 + pz and the lengths in z; the orbit
  // itself across.
  const std::array<double, 6> held = {1e-3, 1e-3, 1e-3, 1e-3, 1, 1};
  for (int i = 0; i < 6; ++i) {
    const double size = std::max(std::abs(out[i]), held[i]);
    for (int j = 0; j < 6; ++j) {
      const double best = (4 * j2[i][j] - j1[i][j]) / 3;
      const double tol = std::abs(j1[i][j] - j2[i][j]) / 3 + 10 * eps * size / (h / 2);
      EXPECT_NEAR(m[i][j], best, tol) << what << " (" << i << "," << j << ")";
    }
  }
}

// M^T J M - J, J the form of (x, px), (y, py), (z, pz).
mat6_t symplectic_form_defect(const mat6_t& m) {
  auto jm = [](int i, int k) {
    if (i / 2 != k / 2 || i == k) return 0.0;
    return i % 2 == 0 ? 1.0 : -1.0;
  };
  mat6_t d{};
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      double s = 0;
      for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k) s += m[i][a] * jm(i, k) * m[k][b];
      d[a][b] = s - jm(a, b);
    }
  return d;
}

// What the defect of a kick symplectic to first order in its field can
// hold: M^T J M - J = K^T J + J K + K^T J K with K = M - 1, the last term
// bounded by |K|^T |J| |K|, and the first two by the kick's size w times its
// largest entry, four times over.
mat6_t second_order_bound(const mat6_t& m, double w) {
  mat6_t k = m;
  for (int i = 0; i < 6; ++i) k[i][i] -= 1;
  double k_max = 0;
  for (const auto& row : k)
    for (const double x : row) k_max = std::max(k_max, std::abs(x));
  mat6_t b{};
  for (int a = 0; a < 6; ++a)
    for (int c = 0; c < 6; ++c) {
      b[a][c] = 4 * w * k_max;
      for (int i = 0; i < 6; i += 2) b[a][c] += std::abs(k[i][a] * k[i + 1][c]) + std::abs(k[i + 1][a] * k[i][c]);
    }
  return b;
}

double symplectic_defect(const mat6_t& m) {
  double worst = 0;
  for (const auto& row : symplectic_form_defect(m))
    for (const double x : row) worst = std::max(worst, std::abs(x));
  return worst;
}

// One face of the element as the field integrators (runge_kutta and the
// others that step through its field) meet it: the edge kick with its matrix.
// Its hard edges are found as the integrators find them (the field is
// shorter than the element).
coord_struct face_kick(coord_struct o, const ele_struct& e, const lat_param_struct& param, int edge,
                       mat6_t* m = nullptr) {
  fringe_edge_info_struct info;
  double s_edge = 0;
  calc_next_fringe_edge(e, s_edge, info, o, true);
  if (edge == leaving_edge) {
    coord_struct passed = o;
    apply_element_edge_kick(passed, info, e, param, false);
    calc_next_fringe_edge(e, s_edge, info, passed);
  }
  EXPECT_EQ(info.particle_at, edge);
  EXPECT_EQ(info.hard_ele, &e);
  apply_element_edge_kick(o, info, e, param, false, m, m != nullptr);
  return o;
}

}  // namespace

// Each face of every cavity kind the field integrators step through, forward
// and reversed, entering and leaving: the kick's matrix is the Jacobian.
TEST_F(CavityFaceMatrix, TheFaceAsTheFieldIntegratorsMeetItHasItsJacobian) {
  struct row {
    const char* name;
    int n;  // which copy: the second is reversed where the line has one
  };
  for (const row r : {row{"RF1", 1}, row{"RF2", 1}, row{"LSW", 1}, row{"LTW", 1}, row{"RF1", 2}, row{"LTW", 2}}) {
    ele_struct& e = ele(r.name, r.n);
    const int own = e.tracking_method;
    e.tracking_method = runge_kutta;
    for (const int edge : {entering_edge, leaving_edge}) {
      const std::string what = std::string(r.name) + (e.orientation == -1 ? " reversed" : "") +
                               (edge == entering_edge ? " entering" : " leaving");
      const coord_struct o = start(e, start_vec);
      mat6_t m{};
      for (int i = 0; i < 6; ++i) m[i][i] = 1;
      const coord_struct out = face_kick(o, e, param(), edge, &m);
      const map_fn f = [&](const std::array<double, 6>& v) { return face_kick(start(e, v), e, param(), edge).vec; };
      expect_is_jacobian(m, f, start_vec, 1e-5, what);
      // The face's energy slope dpz/dx = q x dE_s/dt / (2 v beta1 p0c), and
      // its y twin, is there, as the partner of dpx/dz = q x dE_s/dt / (2 v
      // beta p0c): the kick's impulse is q E dt over the crossing, 1/beta of
      // -q x E_s/2 per p0c. And the lag that 1/beta asks of the kick's
      // generating function, -q ez r^2 (d(1/beta)/dpz) / (4 p0c), is the
      // partner of the kick's slope in pz: dz/dx = -dpx/dpz. Both hold to
      // first order in the field. The second order is the products of the
      // kick's entries, and of its own size w with them.
      const mat6_t d = symplectic_form_defect(m);
      const double w = std::max({std::abs(out.vec[1] - o.vec[1]), std::abs(out.vec[3] - o.vec[3]),
                                 std::abs(out.vec[4] - o.vec[4]), std::abs(out.vec[5] - o.vec[5])});
      const mat6_t b = second_order_bound(m, w);
      // A travelling wave also changes along s at the face, dE_s/ds = -(1/c)
      // dE_s/dt: the step's d2E_s/ds2 adds -q r^2/4 of that slope, d_s beta
      // of the energy above, with no kick to partner it (a step of the wave's
      // potential: the face alone is then not symplectic, the whole cavity is).
      const bool wave = e.key == lcavity && std::lround(e.value[cavity_type]) == traveling_wave;
      const double slope = wave ? 1 + e.orientation * o.beta : 1;
      EXPECT_NEAR(m[5][0], slope * m[1][4] * o.beta / out.beta, b[0][4] + 1e-15 * std::abs(m[1][4])) << what;
      EXPECT_NEAR(m[5][2], slope * m[3][4] * o.beta / out.beta, b[2][4] + 1e-15 * std::abs(m[3][4])) << what;
      EXPECT_NEAR(m[4][0], -m[1][5], b[0][5] + 1e-15 * std::abs(m[1][5])) << what;
      EXPECT_NEAR(m[4][2], -m[3][5], b[2][5] + 1e-15 * std::abs(m[3][5])) << what;
      EXPECT_GT(std::abs(m[5][0]), 1e-6 * slope) << what;
      // So the face is symplectic to first order in the field, and within its
      // second order beyond: for 1 MV cells at 3 mm that is round-off.
      for (int a = 0; a < 6; ++a)
        for (int c = 0; c < 6; ++c)
          if (!wave) {
            EXPECT_LE(std::abs(d[a][c]), b[a][c] + 1e-15) << what << " (" << a << "," << c << ")";
          }
      if (e.key == rfcavity) {
        EXPECT_LT(symplectic_defect(m), 4e-15) << what;
      }
    }
    e.tracking_method = own;
  }
}

// The standard method's whole cavities about the off-axis orbit: the matrix
// the optics take (make_mat6) is the Jacobian of the standard tracking, and
// its zeroth order is the tracked orbit.
TEST_F(CavityFaceMatrix, TheStandardCavityMatrixIsTheJacobianOfItsTracking) {
  struct row {
    const char* name;
    int n;
  };
  for (const row r : {row{"RF1", 1}, row{"RF2", 1}, row{"LSW", 1}, row{"LTW", 1}, row{"RF1", 2}, row{"LTW", 2}}) {
    ele_struct& e = ele(r.name, r.n);
    ASSERT_EQ(e.tracking_method, kesp_standard);
    ASSERT_EQ(e.mat6_calc_method, kesp_standard);
    const std::string what = std::string(r.name) + (e.orientation == -1 ? " reversed" : "");
    const coord_struct o = start(e, start_vec);
    coord_struct end;
    make_mat6(e, param(), &o, &end);
    const map_fn f = [&](const std::array<double, 6>& v) {
      coord_struct out;
      track1(start(e, v), e, param(), out);
      return out.vec;
    };
    expect_is_jacobian(e.mat6, f, start_vec, 4e-5, what);
    const std::array<double, 6> tracked = f(start_vec);
    for (int i = 0; i < 6; ++i) {
      double sum = e.vec0[i];
      for (int j = 0; j < 6; ++j) sum += e.mat6[i][j] * start_vec[j];
      EXPECT_NEAR(sum, tracked[i], 1e-15 + 1e-13 * std::abs(tracked[i])) << what << " zeroth order " << i;
    }
    // Without faces the standard rfcavity's kicks and drifts are
    // symplectic, its matrix to round-off.
    if (e.key == rfcavity) {
      EXPECT_LT(symplectic_defect(e.mat6), 1e-14) << what;
    }
  }
}

// The Taylor library's cavity map (taylor, symp_lie_vok, symp_map take it)
// has faces of its own, by the same impulse, energy and lag: its matrix about
// the off-axis orbit is runge_kutta's, the standard faces' with the field
// integrated between. The library's second-order steps miss by a third of
// their change from 1000 to 2000 steps (at 2000); runge_kutta's matrix, of
// central differences of step d over each step, by twice what its
// symplectic defect shows and by the differences' own d^2/6 of the third
// slope of the path, x = L px / ps with d3x/dpx3 = 3 L: d^2 L / 2.
// Before, the library's faces kicked per p0c: R11 1.8e-7 apart through one
// cell at 3 mm.
TEST_F(CavityFaceMatrix, TheLibrarysMapMeetsRungeKuttaAboutTheOffAxisOrbit) {
  for (const char* name : {"RF1", "RF2"}) {
    SCOPED_TRACE(name);
    ele_struct& fine = ele(std::string(name) + "_2000");
    ele_struct& coarse = ele(std::string(name) + "_1000");
    const coord_struct o = start(fine, start_vec);
    const auto vok_matrix = [&](ele_struct& e) {
      e.mat6_calc_method = symp_lie_vok;
      coord_struct end;
      make_mat6(e, param(), &o, &end);
      return e.mat6;
    };
    const mat6_t m2 = vok_matrix(fine), m1 = vok_matrix(coarse);
    const int own = fine.tracking_method;
    fine.tracking_method = runge_kutta;
    mat6_t rk{};
    for (int i = 0; i < 6; ++i) rk[i][i] = 1;
    coord_struct out;
    track1(o, fine, param(), out, nullptr, nullptr, false, &rk, true);
    fine.tracking_method = own;
    ASSERT_EQ(out.state, alive);
    const double d = kesp_com.d_orb[1];
    const double rk_error = 2 * symplectic_defect(rk) + d * d * fine.value[l] / 2;
    // Symplectic to the rounding of its steps.
    EXPECT_LT(symplectic_defect(m2), fine.value[num_steps] * std::numeric_limits<double>::epsilon());
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(m2[i][j], rk[i][j], std::abs(m1[i][j] - m2[i][j]) / 3 + rk_error + 1e-15)
            << "(" << i << "," << j << ")";
  }
}

namespace {

// A standard travelling wave met from its exit face crosses that face first:
// with its faces only there (fringe_at the end it enters by), its whole
// matrix is that face's kick and the body's radial force, which runge_kutta
// integrates through the same face: M21 / M22 the same to the field's second
// order, the wave's ponderomotive focusing (g k / pc)^2 L / kappa^2 and the
// face's kick on the body's, (g / 2 pc)^2 L. That face is the one the field
// integrators meet. Before, the standard read the field at its far face:
// that face's R21 was 3.2e-3 where the face met gives -2.1e-3 (20 MV/m at
// 1.3 GHz, off crest).
TEST_F(CavityFaceMatrix, AReversedTravellingWaveReadsTheFaceTheParticleEnters) {
  ele_struct& e = ele("LTW", 2);
  ASSERT_EQ(e.orientation, -1);
  const double own_at = e.value[fringe_at];
  e.value[fringe_at] = exit_end;
  const coord_struct o = start(e, start_vec);
  coord_struct end;
  make_mat6(e, param(), &o, &end);
  const mat6_t m = e.mat6;
  const int own = e.tracking_method;
  e.tracking_method = runge_kutta;
  mat6_t f{};
  for (int i = 0; i < 6; ++i) f[i][i] = 1;
  face_kick(o, e, param(), entering_edge, &f);
  mat6_t rk{};
  for (int i = 0; i < 6; ++i) rk[i][i] = 1;
  coord_struct rk_end;
  track1(o, e, param(), rk_end, nullptr, nullptr, false, &rk, true);
  e.tracking_method = own;
  e.value[fringe_at] = own_at;
  ASSERT_GT(std::abs(f[1][0]), 1e-4);
  const double g = e.value[gradient], len = e.value[l], pc = end.p0c;
  const double k = 2 * std::numbers::pi * e.value[rf_frequency] / sim_utils::c_light;
  const double kappa = k * (1 / end.beta + 1);
  const double second = 2 * (std::pow(g * k / pc, 2) * len / (kappa * kappa) + std::pow(g / (2 * pc), 2) * len);
  EXPECT_NEAR(m[1][0] / m[1][1], rk[1][0] / rk[1][1], second);
  EXPECT_NEAR(m[3][2] / m[3][3], rk[3][2] / rk[3][3], second);
  // The far face's field would be 2.1e-3 + 3.2e-3 off.
  EXPECT_LT(50 * second, std::abs(f[1][0]));
}

}  // namespace
