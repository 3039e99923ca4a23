// A sector bend's face in the fringe geometry multipole_symmet: the library
// takes the dipole's hard fringe as a multipole's. Its field near the face,
// in the face's own frame, is the dipole term of the multipole expansion,
// B_y = b (C - C'' (x^2 + 3 y^2) / 8), B_x = -b C'' x y / 4, C stepping from 0
// to 1 at the face: in the midplane B_y falls with x^2 across the face, where
// x_invariant's does not. A particle crossing at slope x' gains
// -b x x' / 4 in px and b x^2 / 8 in x, the face's tan e making it first order
// (1.4e-5 m at 3 mm from the x_invariant face for this bend).
// The reference: GSL's rk8pd of the Lorentz force in the body's midplane
// field g + k1 x between the faces, and at each face that field's hard-edge
// step in the face's frame.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <tuple>

#include "tests/kesp/plane_bend_reference.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;
using namespace plane_bend_reference;

// B in the multipole geometry, its twin without edge angles, whose body's
// share is taken out; the mu- twin N with the field flipped; I and E with
// one edge angle each, and their x_invariant twins (I1 without k1); BT the
// forward twin of the reversed B.
constexpr const char* lattice_text_ = R"(
B: sbend, l = 1.46, angle = 0.205, k1 = 0.3, fringe_type = full, e1 = 0.1, e2 = -0.07,
   vok_fringe_geometry = multipole_symmet
B0: B, e1 = 0, e2 = 0
N: B, k1 = -0.3, g_err = -0.2808219178082192
N0: N, e1 = 0, e2 = 0
I: B, e2 = 0
E: B, e1 = 0
IX: I, vok_fringe_geometry = x_invariant
EX: E, vok_fringe_geometry = x_invariant
BT: B, angle = -0.205, k1 = -0.3, e1 = -0.07, e2 = 0.1
I1: I, k1 = 0
I1X: IX, k1 = 0
G: drift, l = 0.1
L: line = (B, B0, N, N0, I, E, IX, EX, BT, I1, I1X, G, --B)
use, L
)";

class SectorFaceMultipoleGeometry : public single_elements::fixture<SectorFaceMultipoleGeometry> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "sector_face_multipole_geometry";
};

// The step of the dipole term at a face through o along f (normal m), the
// field b beyond it when `into`: the delta' of C'' acts on x^2 along the
// path, x' = p_f / p_n.
void face_step(double v[4], std::array<double, 2> f, std::array<double, 2> m, std::array<double, 2> o, double b,
               bool into) {
  const double nf = std::hypot(f[0], f[1]), nm = std::hypot(m[0], m[1]);
  f = {f[0] / nf, f[1] / nf};
  m = {m[0] / nm, m[1] / nm};
  const double sg = into ? 1 : -1, p = std::hypot(v[2], v[3]);
  const double xf = (v[0] - o[0]) * f[0] + (v[1] - o[1]) * f[1];
  double pf = v[2] * f[0] + v[3] * f[1], pn = v[2] * m[0] + v[3] * m[1];
  const double dx = sg * b * xf * xf / (8 * pn);
  pf -= sg * b * xf * pf / pn / 4;
  pn = std::sqrt(p * p - pf * pf);
  v[0] += dx * f[0];
  v[1] += dx * f[1];
  v[2] = pf * f[0] + pn * m[0];
  v[3] = pf * f[1] + pn * m[1];
}

// The faces' share of x and px at the exit, less the body's (its twin
// without edge angles): the field's, the library's at its default steps, mu+
// and mu- (the library's own faces: the standard, and a taylor map met by a
// mu-, keep x_invariant's). The library's fringe takes px / P for the slope,
// its remainder b x |e|^3 / 8 at a face; the gradient's wedge K x^2 |e|^3 as in
// x_invariant; the entrance's carried over the body's length (1 + l).
TEST_F(SectorFaceMultipoleGeometry, TheDipolesMultipoleFringeIsItsFieldsHardEdge) {
  for (const auto& [name, twin, particle] :
       {std::tuple{"B", "B0", sim_utils::antimuon}, std::tuple{"N", "N0", sim_utils::muon}}) {
    ele_struct& e = ele_of(name, 1);
    ele_struct& e0 = ele_of(twin, 1);
    const double sign = particle == sim_utils::antimuon ? 1 : -1;
    for (double pz : {0.0, 1e-3})
      for (double x0 : {3e-3, -3e-3, 1e-2}) {
        const std::array<double, 2> want = midplane_exit(e, sign, x0, 0, pz, face_step),
                                    want0 = midplane_exit(e0, sign, x0, 0, pz, face_step);
        const double K = std::abs(e.value[k1]), b = std::abs(e.value[g] + e.value[g_err]);
        const double c1 = std::pow(std::abs(e.value[e1]), 3), c2 = std::pow(std::abs(e.value[e2]), 3);
        const double next = (K * x0 * x0 + b * std::abs(x0) / 8) * ((1 + e.value[l]) * c1 + c2);
        SCOPED_TRACE(std::string(name) + " pz " + std::to_string(pz) + " x " + std::to_string(x0));
        const coord_struct m = track(e, symp_lie_vok, {x0, 0, 0, 0, 0, pz}, {0, 0, 0}, particle);
        const coord_struct m0 = track(e0, symp_lie_vok, {x0, 0, 0, 0, 0, pz}, {0, 0, 0}, particle);
        ASSERT_EQ(m.state, alive);
        ASSERT_EQ(m0.state, alive);
        EXPECT_NEAR(m.vec[0] - m0.vec[0], want[0] - want0[0], next + 1e-12);
        EXPECT_NEAR(m.vec[1] - m0.vec[1], want[1] - want0[1], next + 1e-12);
      }
  }
}

// Off the midplane the face's B_s = b y C' and B_x = -b C'' x y / 4 kick a
// particle crossing at slope x' by -3/4 b y x' in py, where x_invariant's
// B_s alone gives -b y x': the geometries part by b y tan e / 4 at a face,
// carried through the body's vertical cosh and sinh of sqrt(k1) l. The
// library's fringe takes px / P for the slope, sin e for tan e: 3/4 b y
// (tan e - sin e) over, within 3/4 b y tan e (1 / cos e - 1). At 0.1 mm the
// third order in y is below 1e-12.
TEST_F(SectorFaceMultipoleGeometry, OffTheMidplaneTheFaceFocusesByThreeQuarters) {
  for (const auto& [name, twin] : {std::pair{"I", "IX"}, std::pair{"E", "EX"}}) {
    ele_struct& e = ele_of(name, 1);
    ele_struct& ex = ele_of(twin, 1);
    const double b = e.value[g], kl = std::sqrt(e.value[k1]) * e.value[l], rk = std::sqrt(e.value[k1]);
    const bool entrance = e.value[e1] != 0;
    const double edge = entrance ? e.value[e1] : e.value[e2];
    for (double y0 : {1e-4, -1e-4}) {
      SCOPED_TRACE(std::string(name) + " y " + std::to_string(y0));
      const coord_struct m = track(e, symp_lie_vok, {0, 0, y0, 0, 0, 0});
      const coord_struct mx = track(ex, symp_lie_vok, {0, 0, y0, 0, 0, 0});
      ASSERT_EQ(m.state, alive);
      ASSERT_EQ(mx.state, alive);
      // at the face the particle is at y0, or at the body's exit height
      const double y_face = entrance ? y0 : mx.vec[2];
      const double t = std::tan(std::abs(edge)), d = b * y_face * std::tan(edge) / 4;
      const double over = 3 * b * std::abs(y_face) * t * (1 / std::cos(edge) - 1) / 4;
      const double to_y = entrance ? std::sinh(kl) / rk : 0, to_py = entrance ? std::cosh(kl) : 1;
      EXPECT_NEAR(m.vec[2] - mx.vec[2], d * to_y, over * to_y + 1e-12);
      EXPECT_NEAR(m.vec[3] - mx.vec[3], d * to_py, over * to_py + 1e-12);
    }
  }
}

// In the midplane the field is vertical and the spin turns with the velocity
// by 1 + a gamma, whatever the face's field: between the two geometries the
// spin's angle at the exit differs by (1 + a gamma) times the orbit's,
// within e^2 / 2 of it (the face's slope taken as px / P or as tan e). The
// library's spin missed the dipole term's C'' field the orbit's fringe
// kicks by, at an edge angle and at the path's own slope: at the entrance
// from 3 mm 3.5e-6 rad for -7.6e-6 (k1 0.3). A
// reversed bend is its forward twin (the angle of the other sign, the faces
// swapped, the field reversed) in orbit and spin.
TEST_F(SectorFaceMultipoleGeometry, TheSpinTurnsInTheFacesFieldForwardAndReversed) {
  const bool spin_on = kesp_com.spin_tracking_on;
  kesp_com.spin_tracking_on = true;
  const double a_gamma = a_gamma_at(ele_of("B", 1)), e = ele_of("B", 1).value[e1];
  const auto angle_of = [](const coord_struct& c) { return std::atan2(c.spin[0], c.spin[2]); };
  for (int method : {symp_lie_vok, taylor})
    for (const auto& [name, twin] : {std::pair{"I1", "I1X"}, std::pair{"I", "IX"}, std::pair{"E", "EX"}, std::pair{"B", "B0"}})
      for (double x0 : {3e-3, -1e-2}) {
        SCOPED_TRACE(std::string(name) + " x " + std::to_string(x0) + " method " + std::to_string(method));
        const coord_struct m = track(ele_of(name, 1), method, {x0, 0, 0, 0, 0, 0}, {0, 0, 1});
        const coord_struct mx = track(ele_of(twin, 1), method, {x0, 0, 0, 0, 0, 0}, {0, 0, 1});
        ASSERT_EQ(m.state, alive);
        ASSERT_EQ(mx.state, alive);
        const double d_orbit = std::asin(m.vec[1]) - std::asin(mx.vec[1]);
        EXPECT_NEAR(angle_of(m) - angle_of(mx), (1 + a_gamma) * d_orbit,
                    (1 + a_gamma) * std::abs(d_orbit) * e * e / 2 + 1e-12);
      }
  for (double x0 : {3e-3, -1e-2}) {
    SCOPED_TRACE("--B x " + std::to_string(x0));
    const coord_struct m = track(ele_of("B", -1), symp_lie_vok, {x0, 1e-3, 2e-4, 0, 0, 0}, {0.6, 0, 0.8});
    const coord_struct t = track(ele_of("BT", 1), symp_lie_vok, {x0, 1e-3, 2e-4, 0, 0, 0}, {0.6, 0, 0.8});
    ASSERT_EQ(m.state, alive);
    ASSERT_EQ(t.state, alive);
    for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(m.vec[i], t.vec[i], 1e-13) << i;
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(m.spin[i], t.spin[i], 1e-12) << "spin " << i;
  }
  kesp_com.spin_tracking_on = spin_on;
}

}  // namespace
