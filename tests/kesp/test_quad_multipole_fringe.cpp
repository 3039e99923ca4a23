// A quadrupole's fringe is that of its whole quadrupole-order field, k1 with
// its own b1 and a1 multipoles, by every method: the standard's faces took k1
// alone where the Taylor library's took the multipoles too.
//
// The hard fringe against the closed form (Lee-Whiting's, to first order in
// the fringe, kappa = -c_d K / (12 (1 + pz)) at the face met first, the skew
// part taken in the frame where the field is normal); the soft one has no
// closed form here, so a field is checked against the same field written
// another way: k1 against b1, a1 against k1 turned by the tilt.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "tests/kesp/hard_quad_fringe.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

using namespace kesp;
using sim_utils::antimuon;
using sim_utils::muon;
using namespace hard_quad_closed_form;

namespace {

constexpr const char* lattice = R"(
H0: quadrupole, l = 0.5, k1 = 0.1, b1 = 0.1, a1 = 0.08, scale_multipoles = F, fringe_type = hard_edge_only, fringe_at = entrance_end
HN: H0, fringe_type = none
HK: H0, k1 = 0.3, b1 = 0, a1 = 0
HKN: HK, fringe_type = none
RH0: H0, fringe_at = exit_end
RHN: RH0, fringe_type = none
S0: quadrupole, l = 0.5, k1 = 0.3, fringe_type = full, fq1 = 0.002, fq2 = 0.001
SB: S0, k1 = 0, b1 = 0.15, scale_multipoles = F
SA: S0, k1 = 0, a1 = 0.15, scale_multipoles = F
RS0: S0
RSB: SB
RSA: SA
L: line = (H0, HN, HK, HKN, --RH0, --RHN, S0, SB, SA, --RS0, --RSB, --RSA)
use, L
)";

class QuadMultipoleFringe : public single_elements::fixture<QuadMultipoleFringe> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "quad_multipole_fringe";
};

int steps_of(const ele_struct& e) {
  const double step = e.value[ds_step] == 0 ? kesp_com.default_ds_step : e.value[ds_step];
  return std::max(1, static_cast<int>(std::lround(e.value[l] / step)));
}

constexpr std::array<int, 6> every_method = {kesp_standard, symp_lie_kesp, runge_kutta, taylor, symp_lie_vok,
                                             symp_map};

// The fringe at the face met first alone, forward and reversed, both
// charges: the element is its twin without faces started from the closed
// form's orbit. The next order, kappa^2 A^5, is below 1e-16 m at 3 mm.
TEST_F(QuadMultipoleFringe, TheHardFringeIsTheClosedFormsOfTheWholeGradient) {
  struct row {
    const char* with;
    const char* without;
    double orientation;
  };
  for (const row& r : {row{"H0", "HN", 1}, row{"HK", "HKN", 1}, row{"RH0", "RHN", -1}}) {
    ele_struct& with = ele(r.with);
    ele_struct& without = ele(r.without);
    const std::array<double, 2> k = gradient_of(with);
    for (int particle : {antimuon, muon}) {
      const double c_d = r.orientation * (particle == antimuon ? 1 : -1);
      for (double a : {3e-4, 3e-3}) {
        const std::array<double, 6> vec = start_at(a);
        const std::array<double, 6> kicked = hard_quad_fringe(vec, k[0], k[1], c_d);
        double size = 0;
        for (int i = 0; i < 4; ++i) size = std::max(size, std::abs(kicked[i] - vec[i]));
        for (int method : every_method) {
          SCOPED_TRACE(std::string(r.with) + " at " + std::to_string(a) + " by method " + std::to_string(method) +
                       " particle " + std::to_string(particle));
          const coord_struct t = track(with, method, vec, {0, 0, 0}, particle);
          const coord_struct twin = track(without, method, kicked, {0, 0, 0}, particle);
          ASSERT_EQ(t.state, alive);
          ASSERT_EQ(twin.state, alive);
          // a map's truncation, its difference from the integrator it is made by
          std::array<double, 6> truncation{};
          if (method == taylor || method == symp_map) {
            const coord_struct t_i = track(with, symp_lie_vok, vec, {0, 0, 0}, particle);
            const coord_struct twin_i = track(without, symp_lie_vok, kicked, {0, 0, 0}, particle);
            for (int i = 0; i < 6; ++i)
              truncation[i] = std::abs(t.vec[i] - t_i.vec[i]) + std::abs(twin.vec[i] - twin_i.vec[i]);
          }
          // symp_lie_kesp gives the multipoles' first half kick before the
          // face: the fringe's momentum terms, 3 size / A per unit of
          // momentum, meet momenta moved by |K| L/(2 n) A, carried over L.
          const double half_kick = std::hypot(k[0] - with.value[k1], k[1]) * with.value[l] / (2 * steps_of(with));
          const double rounding = (method == runge_kutta ? 1e-12 : 1e-13) * (a / 3e-3 + 1);
          const double order = method == symp_lie_kesp ? 3 * size * half_kick * (1 + with.value[l]) : 0;
          for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(t.vec[i], twin.vec[i], rounding + order + truncation[i]) << "coordinate " << i;
          // the fringe is there to be seen, well above the tolerance
          if (a == 3e-3) {
            EXPECT_GT(size, std::max(100 * rounding, 2 * order));
          }
        }
      }
    }
  }
}

// The same field written two ways has the same faces, hard and soft, with
// their matrices, at both faces, forward and reversed, both charges: k1 and
// b1 alike; a1 as k1 met in its frame, w' = w e^(i phi / 2) for b + i a =
// |K| e^(i phi), as the closed form above takes it.
TEST_F(QuadMultipoleFringe, TheSameFieldHasTheSameFaces) {
  struct row {
    const char* one;
    const char* other;
  };
  using kick = void (*)(const ele_struct&, const lat_param_struct&, int, coord_struct&, mat6_t*, bool);
  const kick hard = [](const ele_struct& e, const lat_param_struct& p, int at, coord_struct& o, mat6_t* m, bool mm) {
    hard_multipole_edge_kick(e, p, at, o, m, mm);
  };
  const kick soft = [](const ele_struct& e, const lat_param_struct& p, int at, coord_struct& o, mat6_t* m, bool mm) {
    soft_quadrupole_edge_kick(e, p, at, o, m, mm);
  };
  for (const row& r : {row{"SB", "S0"}, row{"RSB", "RS0"}, row{"SA", "S0"}, row{"RSA", "RS0"}}) {
    ele_struct& one = ele(r.one);
    const std::array<double, 2> k = gradient_of(one);
    const double phi = std::atan2(k[1], k[0]), c = std::cos(phi / 2), s = std::sin(phi / 2);
    ASSERT_NEAR(std::hypot(k[0], k[1]), gradient_of(ele(r.other))[0], 1e-15);
    // the turn as a matrix, R, and back, R^T
    mat6_t turn{};
    for (int i = 0; i < 6; ++i) turn[i][i] = 1;
    for (int i : {0, 1}) {
      turn[i][i] = turn[i + 2][i + 2] = c;
      turn[i][i + 2] = -s;
      turn[i + 2][i] = s;
    }
    const auto times = [](const mat6_t& m, const std::array<double, 6>& v) {
      std::array<double, 6> u{};
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) u[i] += m[i][j] * v[j];
      return u;
    };
    const auto product = [](const mat6_t& m, const mat6_t& n) {
      mat6_t u{};
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j)
          for (int q = 0; q < 6; ++q) u[i][j] += m[i][q] * n[q][j];
      return u;
    };
    mat6_t back{};
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j) back[i][j] = turn[j][i];
    for (int particle : {antimuon, muon}) {
      for (int at : {entering_edge, leaving_edge}) {
        for (const kick& f : {hard, soft}) {
          SCOPED_TRACE(std::string(r.one) + (f == hard ? " hard" : " soft") + " at edge " + std::to_string(at) +
                       " particle " + std::to_string(particle));
          const std::array<double, 6> vec = start_at(3e-3);
          coord_struct o, t;
          init_coord(o, vec, &one, upstream_end, particle);
          init_coord(t, times(turn, vec), &ele(r.other), upstream_end, particle);
          mat6_t mo{}, mt{};
          for (int i = 0; i < 6; ++i) mo[i][i] = mt[i][i] = 1;
          f(one, param(), at, o, &mo, true);
          f(ele(r.other), param(), at, t, &mt, true);
          const std::array<double, 6> expect = times(back, t.vec);
          const mat6_t expect_m = product(back, product(mt, turn));
          double moved = 0;
          for (int i = 0; i < 6; ++i) {
            moved = std::max(moved, std::abs(o.vec[i] - vec[i]));
            EXPECT_NEAR(o.vec[i], expect[i], 1e-18) << "coordinate " << i;
            for (int j = 0; j < 6; ++j) EXPECT_NEAR(mo[i][j], expect_m[i][j], 1e-14) << i << " " << j;
          }
          // the face is there to be seen
          EXPECT_GT(moved, 1e-9);
        }
      }
    }
  }
}

}  // namespace
