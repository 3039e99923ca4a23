// A bend with a gradient and faces (an rbend's, e + angle/2 at each end) by
// the standard method against refined runge_kutta, for fringe_type none,
// basic_bend and full, forward and reversed.
//
// Both take the same face (the standard's), so what parts them is the body.
// With exact_multipoles both integrate one field: they meet to their steps.
// With it off the standard's gradient has the curved frame's term
// -g k1 y^2 / 2 of (1 + g x) B_y, which keeps the field divergence-free
// there, and runge_kutta's straight expansion lacks it. To first order that
// is the kick g k1 y(s)^2 / 2 per length on px, carried to the exit by the
// body's horizontal motion (focusing k1 + g^2) and the exit face's edge:
//   dx = int sin(w (L - s)) / w f ds, dpx = int cos(w (L - s)) f ds + g tan e2 dx,
// f = g k1 y(s)^2 / 2, y(s) the linear vertical motion after the entrance
// face. The next order is that times A (|k1| L^2 + g + tan e), A the
// amplitude.
//
// A planar wiggler's averaged body against the field: the terms the average
// drops (x g L y y', y g L y x', px 2 g y y', py g L x' y' + 2 g y x', z) are of
// first order in kz y; off the axis the field grows as cosh(kz y) (B_y) and
// sinh(kz y) (B_s), so at 30 mm (kz y 0.7) each bound takes that factor.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <initializer_list>
#include <numbers>
#include <string>
#include <utility>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

using namespace kesp;

namespace {

constexpr const char* lattice = R"(
RA_N: rbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, k1 = 0.02, fringe_type = none
RA_B: RA_N, fringe_type = basic_bend
RA_F: RA_N, fringe_type = full
RB_N: RA_N, k1 = 0.3
RB_B: RB_N, fringe_type = basic_bend
RB_F: RB_N, fringe_type = full
RC_B: rbend, l = 1.46, angle = 0.205, k1 = -0.2, fringe_type = basic_bend
SB_B: sbend, l = 1.46, angle = 0.205, e1 = 0.2, e2 = 0.1, k1 = 0.3, fringe_type = basic_bend
XA_B: RA_B, exact_multipoles = horizontally_pure
XB_N: RB_N, exact_multipoles = horizontally_pure
XB_B: RB_B, exact_multipoles = horizontally_pure
XB_F: RB_F, exact_multipoles = horizontally_pure
XV_B: RB_B, exact_multipoles = vertically_pure
XR_B: RB_B, exact_multipoles = horizontally_pure
XR_F: RB_F, exact_multipoles = horizontally_pure
RR_B: RB_B
RR_F: RB_F
RB0_B: RB_B, k1 = 0
SB0_B: SB_B, k1 = 0
W_A: wiggler, l = 1, b_max = 0.5, n_pole = 10, field_calc = planar_model
W_B: wiggler, l = 1.6, b_max = 1.2, n_pole = 8, field_calc = planar_model, x_offset = 1e-3, y_pitch = 1e-4
RA_N_2: RA_N
RA_B_2: RA_B
RA_F_2: RA_F
RB_N_2: RB_N
RB_B_2: RB_B
RB_F_2: RB_F
RC_B_2: RC_B
SB_B_2: SB_B
XA_B_2: XA_B
XB_N_2: XB_N
XB_B_2: XB_B
XB_F_2: XB_F
XV_B_2: XV_B
XR_B_2: XR_B
XR_F_2: XR_F
L: line = (RA_N, RA_B, RA_F, RB_N, RB_B, RB_F, RC_B, SB_B, XA_B, XB_N, XB_B, XB_F, XV_B, --XR_B, --XR_F,
  --RR_B, --RR_F, RB0_B, SB0_B, W_A, W_B,
  RA_N_2, RA_B_2, RA_F_2, RB_N_2, RB_B_2, RB_F_2, RC_B_2,
  SB_B_2, XA_B_2, XB_N_2, XB_B_2, XB_F_2, XV_B_2, --XR_B_2, --XR_F_2)
use, L
)";

// The page's start vector at amplitude a.
std::array<double, 6> start_at(double a, double pz) { return {a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, pz}; }

class GradientBendFaces : public single_elements::fixture<GradientBendFaces> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "gradient_bend_faces";
  static void SetUpTestSuite() {
    fixture::SetUpTestSuite();
    if (parsed_) halve_steps_of_twins();
  }

 protected:
  // e by the standard and by runge_kutta from the page's start at 3 and 30 mm
  // and each pz, each traced.
  template <class F>
  static void each_start(ele_struct& e, const std::string& name, std::initializer_list<double> pzs, const F& f) {
    for (double a : {3e-3, 3e-2})
      for (double pz : pzs) {
        SCOPED_TRACE(name + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        const std::array<double, 6> v = start_at(a, pz);
        const coord_struct st = track(e, kesp_standard, v), rk = track(e, runge_kutta, v);
        ASSERT_EQ(st.state, alive);
        ASSERT_EQ(rk.state, alive);
        f(a, pz, v, st, rk);
      }
  }
};

// The standard's step error, from its twin at half the step: 4/3 of their
// difference (a second-order bound, which holds for the higher orders too),
// and runge_kutta's tolerance.
double step_error(const coord_struct& at_h, const coord_struct& at_half, int i) {
  return 4.0 / 3.0 * std::abs(at_h.vec[i] - at_half.vec[i]) + 1e-12;
}

// The next order of the curved-frame term, relative, at amplitude a.
double next_order(const ele_struct& e, double a) {
  const double te = std::max(std::abs(std::tan(e.value[e1])), std::abs(std::tan(e.value[e2])));
  return a * (std::abs(e.value[k1]) * e.value[l] * e.value[l] + e.value[g] + te);
}

// The bound lattice.md states, y the largest height inside.
void within_stated_bound(const ele_struct& e, const coord_struct& st, const coord_struct& rk, double y_max,
                         double next) {
  const double len = e.value[l], c = e.value[g] * std::abs(e.value[k1]) * y_max * y_max * (1 + next);
  EXPECT_LE(std::abs(st.vec[0] - rk.vec[0]), c * len * len / 4);
  EXPECT_LE(std::abs(st.vec[1] - rk.vec[1]), c * len / 2);
}

// The curved-frame term's first order at the exit: (dx, dpx), and the
// largest height inside.
std::array<double, 3> curved_term(const ele_struct& e, const std::array<double, 6>& v) {
  const double len = e.value[l], gv = e.value[g], k1v = e.value[k1];
  const int ft = static_cast<int>(std::lround(e.value[fringe_type]));
  const bool edges = ft != none;
  const double kh = k1v + gv * gv, w = std::sqrt(std::abs(kh));
  // x and px at the exit from a kick at s
  const auto sn = [&](double u) { return kh > 0 ? std::sin(w * u) / w : std::sinh(w * u) / w; };
  const auto cs = [&](double u) { return kh > 0 ? std::cos(w * u) : std::cosh(w * u); };
  const double y0 = v[2], yp0 = v[3] - (edges ? gv * std::tan(e.value[e1]) * y0 : 0.0);
  const double kv = k1v;  // vertical: y'' = k1 y
  const auto y_at = [&](double s) {
    if (kv > 0) {
      const double q = std::sqrt(kv);
      return y0 * std::cosh(q * s) + yp0 * std::sinh(q * s) / q;
    }
    const double q = std::sqrt(-kv);
    return y0 * std::cos(q * s) + yp0 * std::sin(q * s) / q;
  };
  const int n = 400;  // Simpson: its error (L/n)^4 is far below the next order
  double dx = 0, dpx = 0, y_max = 0;
  for (int i = 0; i <= n; ++i) {
    const double s = len * i / n, wt = (i == 0 || i == n) ? 1 : (i % 2 ? 4 : 2);
    const double y = y_at(s), f = gv * k1v * y * y / 2;
    y_max = std::max(y_max, std::abs(y));
    dx += wt * sn(len - s) * f;
    dpx += wt * cs(len - s) * f;
  }
  dx *= len / (3 * n);
  dpx *= len / (3 * n);
  if (edges) dpx += gv * std::tan(e.value[e2]) * dx;
  return {dx, dpx, y_max};
}

TEST_F(GradientBendFaces, CurvedFrameTermIsAllThatPartsTheStandardFromTheFieldWhateverTheFaces) {
  for (const char* name : {"RA_N", "RA_B", "RA_F", "RB_N", "RB_B", "RB_F", "RC_B", "SB_B"}) {
    ele_struct& e = ele(name);
    each_start(e, name, {-1e-3, 0.0, 1e-3}, [&](double a, double pz, const std::array<double, 6>& v,
                                                 const coord_struct& st, const coord_struct& rk) {
      const coord_struct st2 = track(ele(std::string(name) + "_2"), kesp_standard, v);
      const std::array<double, 3> c = curved_term(e, v);
      // off momentum the kick goes as 1 / (1 + pz), the motion likewise
      const double next = next_order(e, a) + 2 * std::abs(pz);
      EXPECT_NEAR(st.vec[0] - rk.vec[0], c[0], next * std::abs(c[0]) + step_error(st, st2, 0));
      EXPECT_NEAR(st.vec[1] - rk.vec[1], c[1], next * std::abs(c[1]) + step_error(st, st2, 1));
      within_stated_bound(e, st, rk, c[2], next);
    });
  }
}

TEST_F(GradientBendFaces, WithExactMultipolesBothFollowOneFieldThroughEveryFace) {
  for (const char* name : {"XA_B", "XB_N", "XB_B", "XB_F", "XV_B", "XR_B", "XR_F"}) {
    ele_struct& e = ele(name);
    each_start(e, name, {-1e-3, 1e-3}, [&](double, double, const std::array<double, 6>& v, const coord_struct& st,
                                            const coord_struct& rk) {
      const coord_struct st2 = track(ele(std::string(name) + "_2"), kesp_standard, v);
      for (int i = 0; i < 5; ++i) EXPECT_NEAR(st.vec[i], rk.vec[i], step_error(st, st2, i)) << i;
    });
  }
}

TEST_F(GradientBendFaces, ReversedMeetsItsForwardTwinsBound) {
  // A reversed bend tracks as its forward twin in the flipped field: the same
  // curved-frame term, bounded as forward.
  for (const char* name : {"RR_B", "RR_F"}) {
    ele_struct& e = ele_of(name, -1);
    each_start(e, name, {0.0}, [&](double a, double, const std::array<double, 6>& v, const coord_struct& st,
                                   const coord_struct& rk) {
      // y grows inside (k1 > 0 defocuses it): the exit's is the largest
      within_stated_bound(e, st, rk, std::max(std::abs(v[2]), std::abs(st.vec[2])), next_order(e, a));
      // and the term is there, as forward
      const double len = e.value[l];
      EXPECT_GT(std::abs(st.vec[0] - rk.vec[0]), 0.1 * e.value[g] * e.value[k1] * v[2] * v[2] * len * len / 4);
    });
  }
}

// The face's gradient, derived apart: the field K (y, x) cut by a face at
// edge angle e from the sector edge. Along a straight path the wedge of
// length x tan e adds (K x) x tan e to px and -(K y) x tan e to py; the face's
// sheet, the potential K x y times its normal's x part, -K x y tan e to py;
// Maxwell's correction to the potential inside the fringe, K sin e y^3 F' / 3,
// -K y^2 tan e to px. So px += K t (x^2 - y^2), py -= 2 K t x y over 1 + pz,
// times the charge ratio, the same at both faces; the next order is g A
// (1 + t^2) / cos^2 e of it. The face with k1 less its twin without.
TEST_F(GradientBendFaces, DefaultFaceTakesTheGradientsClosedFormAtEachEndAndCharge) {
  for (auto [name, twin] : {std::pair{"RB_B", "RB0_B"}, std::pair{"SB_B", "SB0_B"}}) {
    ele_struct& e = ele(name);
    ele_struct& e0 = ele(twin);
    const double K = e.value[k1], gv = e.value[g];
    for (int at : {entering_edge, leaving_edge})
      for (int species_code : {sim_utils::antimuon, sim_utils::muon})
        for (double a : {3e-3, 3e-2})
          for (double pz : {-1e-3, 1e-3}) {
            SCOPED_TRACE(std::string(name) + " edge " + std::to_string(at) + " species " +
                         std::to_string(species_code) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
            const std::array<double, 6> v = {a, 0, 0.7 * a, 0, 0, pz};
            coord_struct with, without;
            init_coord(with, v, &e, upstream_end, species_code);
            init_coord(without, v, &e0, upstream_end, species_code);
            bend_edge_kick(e, param(), at, with, nullptr, false, false);
            bend_edge_kick(e0, param(), at, without, nullptr, false, false);
            const double edge = at == entering_edge ? e.value[e1] : e.value[e2], t = std::tan(edge);
            const double q = sim_utils::charge_of(species_code) / sim_utils::charge_of(species());
            const double x = v[0], y = v[2], kt = q * K * t / (1 + pz);
            const double dpx = kt * (x * x - y * y), dpy = -2 * kt * x * y;
            const double next = gv * a * (1 + t * t) / std::pow(std::cos(edge), 2);
            EXPECT_NEAR(with.vec[1] - without.vec[1], dpx, next * std::abs(dpx) + 1e-18);
            EXPECT_NEAR(with.vec[3] - without.vec[3], dpy, next * std::abs(dpy) + 1e-18);
          }
  }
}

// The averaged body's stated bounds, each dropped term times cosh(kz y_max):
// at 30 mm the leading order alone falls short (z of the 0.5 T wiggler
// 1.21e-8 m against 1.10e-8 m).
TEST_F(GradientBendFaces, WigglerAveragedBodyWithinItsBoundsAtThirtyMillimetres) {
  for (const char* n : {"W_A", "W_B"}) {
    ele_struct& e = ele(n);
    const double len = e.value[l];
    const double y_pitch = std::string(n) == "W_B" ? 1e-4 : 0;
    each_start(e, n, {-1e-3, 1e-3}, [&](double, double pz, const std::array<double, 6>& vec, const coord_struct& s,
                                        const coord_struct& r) {
        const double g = e.value[g_max] / (1 + pz), kz = std::numbers::pi / e.value[l_pole];
        const double x_p = std::abs(vec[1]) / (1 + pz);
        const double y_p0 = std::abs(vec[3]) / (1 + pz) + y_pitch;
        const double y_max = std::abs(vec[2]) + y_p0 * len;
        const double y_p = y_p0 + g * g / 2 * y_max * len;
        const double next = 1.1 * std::cosh(kz * y_max);
        const double dx = next * g * len * y_max * y_p, dy = next * g * len * y_max * x_p;
        std::array<double, 5> tol = {dx, next * 2 * g * y_max * y_p, dy,
                                     next * (g * len * x_p * y_p + 2 * g * y_max * x_p),
                                     next * 9.0 / 64 * len * std::pow(g / kz, 4) + x_p * dx + y_p * dy};
        const double wiggle2 = std::pow(g / kz, 2);
        tol[0] += next * 0.75 * len * x_p * wiggle2;
        tol[2] += next * 0.25 * len * y_p * wiggle2;
        for (int i = 0; i < 5; ++i) EXPECT_LE(std::abs(s.vec[i] - r.vec[i]), tol[i] + 3e-12) << i;
    });
  }
}

}  // namespace
