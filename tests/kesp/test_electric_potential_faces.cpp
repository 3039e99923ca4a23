// A static electric field keeps the energy, and outside an element the
// potential is nought: whatever kind holds electric multipoles, every method
// gives the particle back at the momentum it came in with. The bodies kick
// by the multipoles between steps, each kick changing the energy as the
// potential does along the path; the faces step onto the potential at the
// entrance and off it at the exit. symp_lie_kesp and mad had no such step:
// pz 1e-9 off at 3 mm, 1e-7 to 1.2e-6 at 30 mm, as much as the potential
// between the two faces. The wiggler models had none by any method (their
// field left the multipoles' potential out: runge_kutta 1.7e-9 off at 3 mm,
// 2.6e-7 at 30 mm), and symp_lie_kesp's wiggling orbit took its canonical
// momenta for the mechanical ones in the kicks' energy (1.3e-10 at 30 mm,
// whatever the steps), as its bend_sol_quad did in the solenoid's field. Its
// drifts kept the momentum the particle came in with, which the kicks change
// (a reversed bend_sol_quad kept 2e-12 at 30 mm whatever its steps, and the
// matrix was 3e-7 off the tracking's Jacobian). A bend_sol_quad whose ks
// varies along it took the mechanical momenta from the entrance's ks in
// its electric kicks (pz 6e-11 off at 3 mm, 1.7e-7 at 30 mm for dks_ds
// -0.3). Sent back through a magnet
// with electric multipoles, mad ran its map backwards, which retraces
// neither charge's path there.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/mad_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "kesp/modules/symp_lie_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "tests/kesp/tracking_fixtures.hpp"

namespace {

using namespace kesp;

// Each kind with electric multipoles that symp_lie_kesp or mad tracks, and
// the wiggler models by the standard method, forward and reversed; `_2`
// takes half the steps.
constexpr const char* elements = R"(
D: drift, l = 0.1
QE: quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8
SOE: solenoid, l = 1, ks = 0.2, b1_elec = 4e6, a2_elec = 1e8
SQE: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, a1_elec = 4e6, b2_elec = 1e8
BSQE: bend_sol_quad, l = 1.1, k1 = 0.3, g = 0.01, ks = 0.2, b1_elec = 4e6, a2_elec = 1e8
BSQD: bend_sol_quad, l = 1.1, k1 = 0.3, g = 0.01, ks = 0.2, dks_ds = -0.3, b1_elec = 4e6, a2_elec = 1e8
WPE: wiggler, l = 1, b_max = 0.2, n_pole = 8, field_calc = planar_model, b1_elec = 4e6, a2_elec = 1e8
WHE: wiggler, l = 1, b_max = 0.2, n_pole = 8, field_calc = helical_model, b1_elec = 4e6, a2_elec = 1e8
SXE: sextupole, l = 0.3, k2 = 5, a1_elec = 4e6, b2_elec = 1e8
ESD: elseparator, l = 1, b1_elec = 4e6, a2_elec = 1e8
BE: sbend, l = 1, angle = 0.05, b1_elec = 4e6, a2_elec = 1e8
QE_2: QE
QE_M: quadrupole, l = 0.5, k1 = 0.2
SOE_M: solenoid, l = 1, ks = 0.2
SQE_M: sol_quad, l = 0.5, ks = 0.2, k1 = 0.3
SXE_M: sextupole, l = 0.3, k2 = 5
ESD_M: elseparator, l = 1
BE_M: sbend, l = 1, angle = 0.05
SOE_2: SOE
SQE_2: SQE
BSQE_2: BSQE
BSQD_2: BSQD
WPE_2: WPE
WHE_2: WHE
F: line = (QE, D, SOE, D, SQE, D, BSQE, D, BSQD, D, WPE, D, WHE, D, SXE, D, ESD, D, BE, D,
  QE_2, D, SOE_2, D, SQE_2, D, BSQE_2, D, BSQD_2, D, WPE_2, D, WHE_2, D,
  QE_M, D, SOE_M, D, SQE_M, D, SXE_M, D, ESD_M, D, BE_M, D)
L: line = (F, --F)
use, L
)";

struct face_row {
  const char* name;
  int method;
  bool wiggler;
  double k_mag;      // the magnetic focusing over the length, 1/m^2, at the largest height for a sextupole
};

const std::vector<face_row>& rows() {
  static const std::vector<face_row> v = {
      {"QE", symp_lie_kesp, false, 0.2},  {"SOE", symp_lie_kesp, false, 0}, {"SQE", symp_lie_kesp, false, 0.3},
      {"BSQE", symp_lie_kesp, false, 0.3}, {"BSQD", symp_lie_kesp, false, 0.3},
      {"WPE", symp_lie_kesp, true, 0},     {"WHE", symp_lie_kesp, true, 0},
      {"QE", mad, false, 0.2},             {"SOE", mad, false, 0},          {"SXE", mad, false, 5},
      {"ESD", mad, false, 0},              {"BE", mad, false, 0.05 * 0.05}, {"WPE", kesp_standard, true, 0},
      {"WHE", kesp_standard, true, 0},
  };
  return v;
}

// An element's length, its reference p v (eV) and its electric multipoles,
// as its kicks take them.
struct body_figures {
  double len = 0, pv = 0;
  int n = -1;
  multipole_array_t a{}, b{};
};
body_figures figures_of(const ele_struct& e) {
  body_figures p;
  p.len = e.value[l];
  p.pv = e.value[p0c] * e.value[p0c] / e.value[e_tot];
  multipole_ele_to_ab(e, false, p.n, p.a, p.b, electric_pole);
  return p;
}

// Each case's start, amp off the axis; and its name in a failure's trace.
std::array<double, 6> start_of(double amp, double pz) { return {amp, amp / 10, 0.7 * amp, -amp / 20, amp / 5, pz}; }
std::string case_of(const face_row& r, int o, int species, double amp, double pz) {
  return std::string(r.name) + " by " + std::to_string(r.method) + ", orientation " + std::to_string(o) +
         ", species " + std::to_string(species) + " at " + std::to_string(amp) + ", pz " + std::to_string(pz);
}

template <class F>
void every_face_gives_the_energy_back() {
  for (const face_row& r : rows()) {
    for (int o : {1, -1}) {
      ele_struct& e = F::ele_of(r.name, o);
      ASSERT_TRUE(valid_tracking_method(e, F::species(), r.method)) << r.name;
      const bool stepped = r.method != mad;
      const bool with_rk = valid_tracking_method(e, F::species(), runge_kutta);
      const body_figures fig = figures_of(e);
      const double len = fig.len, pv = fig.pv;
      const int n_elec = fig.n;
      const multipole_array_t &a = fig.a, &b = fig.b;
      for (double amp : {3e-3, 3e-2}) {
        for (double pz : {-1e-3, 1e-3}) {
          SCOPED_TRACE(case_of(r, o, F::species(), amp, pz));
          const std::array<double, 6> v = start_of(amp, pz);
          const coord_struct got = F::track(e, r.method, v);
          ASSERT_EQ(got.state, alive);
          coord_struct rk;
          if (with_rk) {
            rk = F::track(e, runge_kutta, v);
            ASSERT_EQ(rk.state, alive);
            // The field's integration steps on and off the potential at the faces.
            EXPECT_NEAR(rk.vec[5], pz, 1e-15);
          }
          if (stepped) {
            // The energy given back to second order in the steps: refined, the
            // scheme's miss goes to the exact nought, within rounding over
            // the steps.
            ele_struct& e2 = F::ele_of(std::string(r.name) + "_2", o);
            const coord_struct half = F::track(e2, r.method, v);
            ASSERT_EQ(half.state, alive);
            const double n_step = std::round(len / e.value[ds_step]);
            const double miss = got.vec[5] - pz, refined_miss = half.vec[5] - pz;
            EXPECT_NEAR(miss, 0, 8.0 / 3 * std::abs(miss - refined_miss) + 2e-16 * (n_step + 10));
            // The orbit meets the field's integration within twice the
            // Richardson estimate of the step error. (What a wiggler's
            // multipoles add to its orbit has its own bounds, in their test.)
            if (!with_rk || r.wiggler) continue;
            for (int i = 0; i < 5; ++i)
              EXPECT_NEAR(got.vec[i], rk.vec[i], 8.0 / 3 * std::abs(got.vec[i] - half.vec[i]) + 1e-12 * amp / 3e-3)
                  << "coordinate " << i;
          } else {
            // mad kicks by halves at the ends of its map: the kicks' work
            // is the trapezoid of the potential along a path bent by the
            // field, K L^2 / 4 of it for a strength K over the length L (the
            // electric gradient F', the magnetic focusing, ks^2 of the
            // solenoid's turn).
            const auto tol_energy = [&](double a_path) {
              const double a_max = a_path + len * std::hypot(v[1], v[3]);
              double grad = 0, psi = 0;
              for (int n = 0; n <= n_elec; ++n) {
                const double c = std::hypot(a[n], b[n]);
                grad += n * c * std::pow(a_max, n - 1) / pv;
                psi += c * std::pow(a_max, n + 1) / ((n + 1) * pv);
              }
              const double k_mag = e.key == sextupole ? r.k_mag * a_max : r.k_mag;
              const double k = grad + k_mag + e.value[ks] * e.value[ks];
              return len * len / 4 * k * psi + 1e-15;
            };
            const double a_in = std::hypot(v[0], v[2]);
            EXPECT_NEAR(got.vec[5], pz, tol_energy(a_in));
            // Back through it, as well as the way out, within the same
            // bounds along its own path (a bend turns it off the design path
            // on the way back), its deviation from the field's integration
            // growing at most as the square of the height. Its map run
            // backwards retraces neither charge's path through a magnet's
            // field with electric multipoles: it took the field reversed, px
            // 6e-4 off at 3 mm through the quadrupole, pz 3.5e-9 through the
            // solenoid.
            const coord_struct back = F::track_back(e, r.method, v), back_rk = F::track_back(e, runge_kutta, v);
            ASSERT_EQ(back.state, alive);
            const double a_back = std::max(a_in, std::hypot(back_rk.vec[0], back_rk.vec[2]));
            EXPECT_NEAR(back.vec[5], pz, tol_energy(a_back));
            const double grow = (a_back / a_in) * (a_back / a_in);
            for (int i = 0; i < 5; ++i)
              EXPECT_NEAR(back.vec[i], back_rk.vec[i], 2 * grow * std::abs(got.vec[i] - rk.vec[i]) + 1e-12)
                  << "coordinate " << i;
          }
        }
      }
    }
  }
}

// The lattice of D's text, each twin at half the steps.
template <class D>
class face_fixture : public single_elements::fixture<D> {
  using base = single_elements::fixture<D>;

 public:
  using base::ele_of;
  using base::param;
  using base::species;
  using base::track;
  using base::a_gamma_at;
  // e tracked back by method from its downstream end.
  static coord_struct track_back(ele_struct& e, int method, const std::array<double, 6>& vec) {
    const int own = e.tracking_method;
    e.tracking_method = method;
    coord_struct start, end;
    init_coord(start, vec, &e, downstream_end, species(), -1);
    track1(start, e, param(), end);
    e.tracking_method = own;
    return end;
  }

 protected:
  static void SetUpTestSuite() {
    base::SetUpTestSuite();
    base::halve_steps_of_twins();
  }
};

class ElectricPotentialFaces : public face_fixture<ElectricPotentialFaces> {
 public:
  static inline const std::string lattice_text = elements;
  static constexpr const char* folder = "electric_potential_faces";
};

// The negative muon, of the other charge: a lattice of its own, as mad's map
// is made for the lattice's particle.
class ElectricPotentialFacesNegative : public face_fixture<ElectricPotentialFacesNegative> {
 public:
  static inline const std::string lattice_text = std::string("parameter[particle] = muon\n") + elements;
  static constexpr const char* folder = "electric_potential_faces_negative";
};

TEST_F(ElectricPotentialFaces, EveryFaceGivesTheEnergyBack) {
  every_face_gives_the_energy_back<ElectricPotentialFaces>();
}

// The faces' steps, the kicks' mechanical momenta and the drifts' momentum
// in the matrix: each method's matrix is the Jacobian of its tracking
// (central differences of 1e-6: their truncation, h^2 / 6 of the third
// derivative, and rounding, 1e-16 / h, are far below the tolerance).
TEST_F(ElectricPotentialFaces, TheMatricesAreTheJacobiansOfTheTracking) {
  for (const face_row& r : rows()) {
    if (r.method == kesp_standard) continue;
    for (int o : {1, -1}) {
      ele_struct& e = ele_of(r.name, o);
      SCOPED_TRACE(std::string(r.name) + " by " + std::to_string(r.method) + ", orientation " + std::to_string(o));
      coord_struct start;
      init_coord(start, std::array<double, 6>{3e-2, 3e-3, 2.1e-2, -1.5e-3, 6e-3, 1e-3}, &e, upstream_end,
                 species());
      const auto tracked = [&](coord_struct& p) {
        coord_struct out;
        if (r.method == mad) {
          track1_mad(p, e, param(), out);
        } else {
          symp_lie_kesp_k(e, param(), p, out, nullptr, nullptr, false);
        }
        p = out;
      };
      mat6_t m{};
      coord_struct end;
      if (r.method == mad) {
        make_mat6_mad(e, param(), start, end);
        m = e.mat6;
      } else {
        symp_lie_kesp_k(e, param(), start, end, nullptr, &m, true);
      }
      tracking_test::expect_mat_near(m, tracking_test::jacobian(start, tracked), 1e-8);
    }
  }
}

TEST_F(ElectricPotentialFacesNegative, EveryFaceGivesTheEnergyBack) {
  ASSERT_EQ(species(), sim_utils::muon);
  every_face_gives_the_energy_back<ElectricPotentialFacesNegative>();
}

}  // namespace

namespace {

// symp_lie_kesp and mad turn the spin by the standard spin integral along
// their own orbit, the faces' potential step with it (E_s = -phi at the
// entrance, +phi at the exit). Against refined runge_kutta their spin error
// is set apart: the integral along runge_kutta's own orbit against its spin
// is the spin model's share; what is left is the orbit's, within (1 + a
// gamma) times the orbit's angle error. Of the model's share, what the
// electric multipoles add to that of the magnetic twin (`_M`) is the
// energy's, taken along the chord of the ends' energies, and the twin's
// cubic moved by the electric focusing. The faces' turn is runge_kutta's
// too (the same potential step), so it cancels here.
template <class F>
void the_spin_is_the_orbits() {
  constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  const bool spin_on = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  const auto body_frame = [](std::array<double, 3> s, int o) {
    if (o == -1) s = {-s[0], -s[1], s[2]};
    return s;
  };
  for (const face_row& r : rows()) {
    // runge_kutta does not take a bend_sol_quad's field.
    if (r.wiggler || r.method == kesp_standard || F::ele_of(r.name, 1).key == bend_sol_quad) continue;
    for (int o : {1, -1}) {
      ele_struct& e = F::ele_of(r.name, o);
      ele_struct& twin = F::ele_of(std::string(r.name) + "_M", o);
      ASSERT_TRUE(valid_tracking_method(e, F::species(), runge_kutta)) << r.name;
      const double ag = F::a_gamma_at(e);
      const body_figures fig = figures_of(e);
      for (double amp : {3e-3, 3e-2}) {
        for (double pz : {-1e-3, 1e-3}) {
          SCOPED_TRACE(case_of(r, o, F::species(), amp, pz));
          const std::array<double, 6> v = start_of(amp, pz);
          const coord_struct got = F::track(e, r.method, v, spin0);
          const coord_struct rk = F::track(e, runge_kutta, v, spin0);
          const coord_struct rk_m = F::track(twin, runge_kutta, v, spin0);
          ASSERT_EQ(got.state, alive);
          ASSERT_EQ(rk.state, alive);
          ASSERT_EQ(rk_m.state, alive);
          // The standard spin integral along runge_kutta's orbit, in the
          // body's spin frame, as track1 takes it for a reversed element.
          const auto along_rk = [&](ele_struct& x, const coord_struct& end) {
            coord_struct start, along = end;
            init_coord(start, v, &x, upstream_end, F::species());
            start.spin = body_frame(spin0, o);
            track1_spin_kesp(start, x, F::param(), along);
            return body_frame(along.spin, o);
          };
          const std::array<double, 3> along = along_rk(e, rk), along_m = along_rk(twin, rk_m);
          const double angle = std::max(std::abs(got.vec[1] - rk.vec[1]), std::abs(got.vec[3] - rk.vec[3])) / (1 + pz);
          // The field's turn at the largest height, and the potential there.
          const double a_max = std::hypot(v[0], v[2]) + fig.len * std::hypot(v[1], v[3]);
          double e_field = 0, e_grad = 0, psi = 0;
          for (int n = 0; n <= fig.n; ++n) {
            const double c = std::hypot(fig.a[n], fig.b[n]) / fig.pv;
            e_grad += n * c * std::pow(a_max, n - 1);
            e_field += c * std::pow(a_max, n);
            psi += c * std::pow(a_max, n + 1) / (n + 1);
          }
          const auto& val = e.value;
          double b_field = 0;
          switch (e.key) {
            case quadrupole: b_field = std::abs(val[k1]) * a_max; break;
            case solenoid: b_field = std::abs(val[ks]); break;
            case sol_quad: b_field = std::abs(val[ks]) + std::abs(val[k1]) * a_max; break;
            case sextupole: b_field = std::abs(val[k2]) * a_max * a_max / 2; break;
            case sbend: b_field = std::abs(val[g]) + std::abs(val[k1]) * a_max; break;
            default: break;
          }
          // The energy between the ends is their chord, which misses the
          // potential along the path by at most L^2 / 8 of its second
          // derivative, |grad E| x'^2 + |E| |x''|, and never by more than
          // the potential; a relative error in the energy that scales the
          // whole field's turn.
          const double k_tot = b_field + e_field, slope = std::hypot(v[1], v[3]) + k_tot * fig.len;
          const double chord = std::min(psi, fig.len * fig.len / 8 * (e_grad * slope * slope + e_field * k_tot));
          const double energy_share = (1 + ag) * k_tot * fig.len * chord;
          double model_m = 0;
          for (int i = 0; i < 3; ++i) model_m = std::max(model_m, std::abs(along_m[i] - rk_m.spin[i]));
          // The twin's cubic miss moves with the field that bends the path:
          // the path's fourth derivative as the square of the focusing, the
          // precession as the field, three times the electric field's share
          // (four taken, for the next orders).
          const double cubic_share = b_field > 0 ? 4 * e_field / b_field * model_m : 0;
          for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(got.spin[i], along[i], 1e-12 + (1 + ag) * angle) << "the orbit's share, spin " << i;
            // 1e-11: runge_kutta's tolerance of 1e-12 a step, over its steps.
            EXPECT_NEAR(along[i] - rk.spin[i], along_m[i] - rk_m.spin[i], 1e-11 + energy_share + cubic_share)
                << "the electric multipoles' share of the spin model's, spin " << i;
          }
        }
      }
    }
  }
  kesp_com.spin_tracking_on = spin_on;
}

}  // namespace

TEST_F(ElectricPotentialFaces, TheSpinIsTheOrbits) { the_spin_is_the_orbits<ElectricPotentialFaces>(); }
TEST_F(ElectricPotentialFacesNegative, TheSpinIsTheOrbits) {
  the_spin_is_the_orbits<ElectricPotentialFacesNegative>();
}
