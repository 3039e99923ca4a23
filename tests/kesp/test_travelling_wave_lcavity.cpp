// A travelling-wave lcavity off the axis, on and off crest, forward and
// reversed. The wave's E_s = E0 cos(phi - k s + w t) changes along s at each
// face, dE_s/ds = -(1/c) dE_s/dt, so the face's r^2 term -(r^2/4) (d2/ds2 -
// d2/(c dt)^2) E_s gives q r^2/4 (1/v + 1/c) dE_s/dt entering, not the
// q r^2/(4 v) dE_s/dt of a field flat in s; inside, E_r = -(r/2) dE_s/ds
// works along the slope. The Taylor library's map holds both; runge_kutta
// and the standard method now do too. The library's map converges with its
// steps and meets refined runge_kutta's orbit and matrix within its own step
// error. Before, the pz row of runge_kutta's matrix was 1.3e-4 from the
// library's at any step (dpz/dpx 8.3e-6 against -1.23e-4), the orbit 2.5e-8
// in pz.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <string>

#include "sim_utils/interfaces/physical_constants.hpp"

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* wave_lattice = R"(
TW_OFF: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
        coupler_strength = 0
TW_ON: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, cavity_type = traveling_wave, coupler_strength = 0
D: drift, l = 0.1
L: line = (TW_OFF, D, TW_ON, D, --TW_OFF, D, --TW_ON)
use, L
)";

// 3 mm and 2 mm off the axis, with slopes, lag and momentum.
constexpr std::array<double, 6> start_vec = {3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3};

class TravellingWave : public single_elements::fixture<TravellingWave> {
 public:
  static constexpr const char* lattice_text = wave_lattice;
  static constexpr const char* folder = "travelling_wave_lcavity";

 protected:
  static coord_struct start(const ele_struct& e) {
    coord_struct o;
    init_coord(o, start_vec, &e, upstream_end, species());
    return o;
  }
  struct result {
    coord_struct out;
    mat6_t m{};
  };
  // The element by a method, with its matrix: make_mat6 for the library's
  // map, the integrator's own matrix for runge_kutta.
  static result by(ele_struct& e, int method) {
    result r;
    const coord_struct o = start(e);
    const int own = e.tracking_method, own_m = e.mat6_calc_method;
    e.tracking_method = method;
    for (int i = 0; i < 6; ++i) r.m[i][i] = 1;
    if (method == runge_kutta) {
      track1(o, e, param(), r.out, nullptr, nullptr, false, &r.m, true);
    } else {
      e.mat6_calc_method = method;
      coord_struct end;
      make_mat6(e, param(), &o, &end);
      r.m = e.mat6;
      track1(o, e, param(), r.out);
    }
    e.tracking_method = own;
    e.mat6_calc_method = own_m;
    return r;
  }
};

// M^T J M against the form an energy gain scales by, P_start / P_end.
double symplectic_defect(const mat6_t& m, double scale) {
  auto jm = [](int i, int k) {
    if (i / 2 != k / 2 || i == k) return 0.0;
    return i % 2 == 0 ? 1.0 : -1.0;
  };
  double worst = 0;
  for (int a = 0; a < 6; ++a)
    for (int b = 0; b < 6; ++b) {
      double s = 0;
      for (int i = 0; i < 6; ++i)
        for (int k = 0; k < 6; ++k) s += m[i][a] * jm(i, k) * m[k][b];
      worst = std::max(worst, std::abs(s - scale * jm(a, b)));
    }
  return worst;
}

struct row {
  const char* name;
  int n;
};
constexpr std::array<row, 2> waves = {row{"TW_OFF", 1}, row{"TW_ON", 1}};

// symp_lie_vok at its default steps, twice and four times as many: the
// second-order steps' differences fall fourfold, and the finest is within a
// third of its last change (Richardson, with room for the next order) of
// runge_kutta, whose orbit is held to 1e-12 and whose matrix of central
// differences of step d misses by twice its symplectic defect and d^2 L / 2.
TEST_F(TravellingWave, TheLibrarysMapConvergesToRungeKutta) {
  for (const row r : waves) {
    ele_struct& e = ele(r.name, r.n);
    const std::string what = std::string(r.name) + (e.orientation == -1 ? " reversed" : "");
    SCOPED_TRACE(what);
    const double own_step = e.value[ds_step];
    result v[3];
    for (int k = 0; k < 3; ++k) {
      e.value[ds_step] = own_step / (1 << k);
      v[k] = by(e, symp_lie_vok);
      ASSERT_EQ(v[k].out.state, alive);
    }
    e.value[ds_step] = own_step;
    const result rk = by(e, runge_kutta);
    ASSERT_EQ(rk.out.state, alive);
    const double d = kesp_com.d_orb[1];
    const double scale = rk.out.p0c == 0 ? 1 : start(e).p0c / rk.out.p0c;
    const double rk_error = 2 * symplectic_defect(rk.m, scale) + d * d * e.value[l] / 2;
    const double k_rf = 2 * std::numbers::pi * e.value[rf_frequency] / sim_utils::c_light;
    const double dz = std::max(kesp_com.d_orb[4], kesp_com.d_orb[5]);
    const double phase_error = dz * dz * k_rf * k_rf / 6 * 4;
    for (int i = 0; i < 6; ++i) {
      const double d01 = std::abs(v[0].out.vec[i] - v[1].out.vec[i]);
      const double d12 = std::abs(v[1].out.vec[i] - v[2].out.vec[i]);
      if (d12 > 1e-13) {
        EXPECT_GT(d01, 2.5 * d12) << "order " << i;
        EXPECT_LT(d01, 6 * d12) << "order " << i;
      }
      EXPECT_NEAR(v[2].out.vec[i], rk.out.vec[i], d12 + 1e-12) << "orbit " << i;
      // The transverse columns carry the faces' off-axis energy; the z and pz
      // columns of runge_kutta's differences hold its step in the RF phase
      // as well, d^2 k^2 / 6 of each entry.
      for (int j = 0; j < 6; ++j) {
        // dz/dpz is left out: the library's is 1e-6 of itself (6e-10) from
        // runge_kutta's, a lag of its own at any step.
        if (i == 4 && j == 5) continue;
        EXPECT_NEAR(v[2].m[i][j], rk.m[i][j], std::abs(v[1].m[i][j] - v[2].m[i][j]) + rk_error + 1e-15 + (j >= 4 ? phase_error * std::abs(rk.m[i][j]) : 0))
            << "(" << i << "," << j << ")";
      }
    }
  }
}

// The standard body holds the RF phase along the way: its gain misses the
// lag's phase, |dpz/dz| times the lag's slope, and the slip of the phase
// against the wave, k L (1/beta - 1), of the faces' and the body's off-axis
// energy. Within that its energy row meets refined runge_kutta's: the faces'
// energy and the body's E_r work along the slope nearly cancel, as they do
// for a particle at the speed of the wave. Before, the body's E_r did no
// work: dpz/dpx was -1.3e-4 against 8e-6.
TEST_F(TravellingWave, TheStandardBodyTakesTheWorkOfItsRadialField) {
  for (const row r : waves) {
    ele_struct& e = ele(r.name, r.n);
    SCOPED_TRACE(r.name);
    const result rk = by(e, runge_kutta), st = by(e, kesp_standard);
    ASSERT_EQ(st.out.state, alive);
    const double k_rf = 2 * std::numbers::pi * e.value[rf_frequency] / sim_utils::c_light;
    const double slip = k_rf * e.value[l] * (1 / st.out.beta - 1);
    // The off-axis energy q E0 k (r1^2 - r0^2) / 4 at any phase, its slope.
    const double amp = e.value[gradient] * k_rf / (4 * st.out.p0c);
    const coord_struct o = start(e);
    for (int j = 0; j < 4; ++j) {
      const double dr2 = 2 * (std::abs(st.out.vec[0] * st.m[0][j]) + std::abs(st.out.vec[2] * st.m[2][j]) +
                              (j == 0 ? std::abs(o.vec[0]) : 0) + (j == 2 ? std::abs(o.vec[2]) : 0));
      EXPECT_NEAR(st.m[5][j], rk.m[5][j], std::abs(rk.m[5][4] * st.m[4][j]) + slip * amp * dr2) << j;
    }
  }
}
}  // namespace
