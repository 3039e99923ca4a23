// A cavity's Taylor map times the particle against kesp's reference by
// shifting z by beta c (t_ref - the fibre's straight-pass time), beta the
// particle's own exit speed, as tracking does. The map took the reference's
// speed for it: its dz/dpz missed the shift times dbeta/dpz, some 1/gamma^2
// of the shift, at any step (6.4e-10 of 5.8e-4 through a 0.5 m travelling
// wave of 20 MV/m off crest, 1.4e-10 through a standing one), while its
// orbit and every other entry converged to refined runge_kutta's. Every
// cavity kind, forward and reversed, autoscaled and not; an rfcavity's
// reference slips along its standing wave when the library times it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/taylor_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* cavity_lattice = R"(
TW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, cavity_type = traveling_wave,
    coupler_strength = 0, autoscale_phase = F, autoscale_amplitude = F
TWA: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, cavity_type = traveling_wave, coupler_strength = 0
SW: lcavity, l = 0.5, gradient = 2e7, rf_frequency = 1.3e9, phi0 = -0.15, autoscale_phase = F, autoscale_amplitude = F
LC2: lcavity, l = 0.8, voltage = 1e7, rf_frequency = 500e6, phi0 = 0.1, n_cell = 2
RF: rfcavity, l = 0.5, voltage = 1e7, rf_frequency = 500e6, tracking_method = symp_lie_vok
D: drift, l = 0.1
L: line = (TW, D, --TW, D, TWA, D, --TWA, D, SW, D, --SW, D, LC2, D, --LC2, D, RF, D, --RF)
use, L
)";

struct case_t {
  const char* name;
  int n;
};
constexpr std::array<case_t, 10> cases = {case_t{"TW", 1},  case_t{"TW", 2},  case_t{"TWA", 1}, case_t{"TWA", 2},
                                          case_t{"SW", 1},  case_t{"SW", 2},  case_t{"LC2", 1}, case_t{"LC2", 2},
                                          case_t{"RF", 1},  case_t{"RF", 2}};

constexpr std::array<double, 6> off_axis = {3e-3, 4e-4, 2e-3, -3e-4, 0.01, 1e-3};

class CavityMapTimeShift : public single_elements::fixture<CavityMapTimeShift> {
 public:
  static constexpr const char* lattice_text = cavity_lattice;
  static constexpr const char* folder = "cavity_map_time_shift";

 protected:
  static coord_struct start_at(const ele_struct& e, const std::array<double, 6>& vec) {
    coord_struct o;
    init_coord(o, vec, &e, upstream_end, species());
    return o;
  }
  // d vec / d pz by method's tracking: central differences at two steps,
  // Richardson-extrapolated (their error falls as the step squared).
  static std::array<double, 6> pz_column(ele_struct& e, int method, const std::array<double, 6>& vec) {
    const auto diff = [&](double d) {
      std::array<double, 6> a = vec, b = vec;
      a[5] += d;
      b[5] -= d;
      std::array<double, 6> c{};
      const coord_struct oa = track(e, method, a), ob = track(e, method, b);
      for (int i = 0; i < 6; ++i) c[i] = (oa.vec[i] - ob.vec[i]) / (2 * d);
      return c;
    };
    const std::array<double, 6> c1 = diff(4e-4), c2 = diff(2e-4);
    std::array<double, 6> c{};
    for (int i = 0; i < 6; ++i) c[i] = (4 * c2[i] - c1[i]) / 3;
    return c;
  }
  static mat6_t matrix(ele_struct& e, int method, const std::array<double, 6>& vec) {
    const int own_t = e.tracking_method, own_m = e.mat6_calc_method;
    e.tracking_method = method;
    e.mat6_calc_method = method;
    kill_taylor(e.taylor);
    const coord_struct o = start_at(e, vec);
    coord_struct end;
    make_mat6(e, param(), &o, &end);
    kill_taylor(e.taylor);
    e.tracking_method = own_t;
    e.mat6_calc_method = own_m;
    return e.mat6;
  }
};

// The map is the derivative of the tracking it is made by: at the default
// steps taylor's and symp_lie_vok's dz/dpz meet the differences of
// symp_lie_vok's tracking to their rounding, on the axis and off it.
TEST_F(CavityMapTimeShift, TheMapsLagSlopeIsTheTrackingsOwn) {
  for (const case_t c : cases) {
    ele_struct& e = ele(c.name, c.n);
    for (const auto& vec : {std::array<double, 6>{}, off_axis}) {
      const std::array<double, 6> own = pz_column(e, symp_lie_vok, vec);
      for (const int method : {symp_lie_vok, taylor}) {
        // taylor's map is expanded about the axis: off it, its truncation.
        if (method == taylor && vec[0] != 0) continue;
        SCOPED_TRACE(std::string(c.name) + (e.orientation == -1 ? " reversed" : "") + " by " +
                     std::to_string(method) + (vec[0] != 0 ? " off the axis" : ""));
        const mat6_t m = matrix(e, method, vec);
        for (int i : {4, 5}) EXPECT_NEAR(m[i][5], own[i], 1e-12) << i;
      }
    }
  }
}

// Refined: symp_lie_vok's map at 8 and 16 times its default steps,
// Richardson-extrapolated, meets the differences of runge_kutta's tracking
// (held to 1e-12) within a tenth of the steps' last change and the
// differences' own error.
TEST_F(CavityMapTimeShift, TheRefinedMapsLagSlopeIsTheFieldsOwn) {
  for (const case_t c : cases) {
    ele_struct& e = ele(c.name, c.n);
    SCOPED_TRACE(std::string(c.name) + (e.orientation == -1 ? " reversed" : ""));
    const std::array<double, 6> ref = pz_column(e, runge_kutta, off_axis);
    const double own_step = e.value[ds_step];
    e.value[ds_step] = own_step / 8;
    const mat6_t m8 = matrix(e, symp_lie_vok, off_axis);
    e.value[ds_step] = own_step / 16;
    const mat6_t m16 = matrix(e, symp_lie_vok, off_axis);
    e.value[ds_step] = own_step;
    for (int i : {4, 5}) {
      const double fine = (4 * m16[i][5] - m8[i][5]) / 3;
      EXPECT_NEAR(fine, ref[i], std::abs(m16[i][5] - m8[i][5]) / 10 + 3e-12) << i;
    }
  }
}

}  // namespace
