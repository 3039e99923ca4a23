// A bend whose field sits in a straight reference (no angle, a field error)
// with faces turned by e1 and e2: the exact hard-edge dipole with wedges;
// and bends the library lays straight, on their chord or as a true rbend.
// Every method's exit, in the lattice's frame, against the circle arc
// between the two turned faces; and the library's magnet the conversion
// builds for each bend, whose faces turn its frame by its reference's angle,
// as the survey lays it.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/single_elements_fixture.hpp"
#include "vok/layouts/madx_vok_module.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"

namespace {

using namespace kesp;

// Straight bends of every library body the conversion picks (sector, chord,
// true rbend; drift-kick or matrix-kick), then bends with an angle whose
// library magnet is straight.
constexpr const char* frames_lattice = R"(
S1: sbend, l = 1, angle = 0, g_err = 0.05, e1 = 0.1, e2 = 0.05, fringe_type = full
S2: sbend, l = 1, angle = 0, g_err = 0.05, e1 = 0.1, e2 = 0.05, fringe_type = full, vok_field_geometry = straight
S3: rbend, l = 1, angle = 0, g_err = 0.05, e1 = 0.1, e2 = -0.1, fringe_type = full, vok_field_geometry = true_rbend
S4: sbend, l = 1, angle = 0, g_err = 0.05, e1 = 0.1, e2 = 0.05, fringe_type = full, vok_integration_type = matrix_kick
S5: sbend, l = 1, angle = 0, g_err = 0.05, e1 = 0.1, e2 = 0.05, fringe_type = full, vok_field_geometry = straight,
  vok_integration_type = matrix_kick
A1: sbend, l = 1, angle = 0.05, g_err = -0.05, e1 = 0.1, e2 = 0.05, fringe_type = full, vok_field_geometry = straight
A2: rbend, l = 1, angle = 0.1, e1 = 0.02, e2 = -0.02, fringe_type = full, vok_field_geometry = true_rbend
A3: rbend, l = 1, angle = 0.1, e1 = 0.02, e2 = -0.02, fringe_type = full, vok_field_geometry = true_rbend,
  vok_integration_type = matrix_kick
A4: rbend, l = 1, angle = 0.1, e1 = 0.02, e2 = -0.02, fringe_type = full, vok_field_geometry = true_rbend,
  vok_integration_type = drift_kick
A5: sbend, l = 1, angle = 0.1, e1 = 0.02, e2 = -0.03, fringe_type = full, vok_field_geometry = straight,
  vok_integration_type = matrix_kick
G1: rbend, l = 1, angle = 0.1, g_err = 0.02, e1 = 0.02, e2 = -0.02, fringe_type = full, vok_field_geometry = true_rbend
G2: sbend, l = 1, angle = 0.1, g_err = 0.02, e1 = 0.02, e2 = -0.03, fringe_type = full, vok_field_geometry = straight
G3: sbend, l = 1, angle = 0.1, g_err = 0.02, e1 = 0.02, e2 = -0.03, fringe_type = full
D: drift, l = 0.2
L: line = (S1, D, S2, D, S3, D, S4, D, S5, D, A1, D, A2, D, A3, D, A4, D, A5, D,
  --S1, D, --S2, D, --S3, D, --S4, D, --S5, D, --A1, D, --A2, D, --A3, D, --A4, D, --A5, D, G1, D, G2, D, G3, D, --G1, D, --G2, D, --G3)
use, L
)";

// The bends whose field is the exact hard-edge dipole's: the straight ones,
// and bends with an angle laid on the library's chord or as a true rbend,
// with and without a field off their geometry (A1 has none; A4 kicks its
// field between drifts).
constexpr std::array<const char*, 11> dipole_bends = {"S1", "S2", "S3", "S4", "S5", "A2", "A3", "A5",
                                                      "G1", "G2", "G3"};

class StraightBendFrames : public single_elements::fixture<StraightBendFrames> {
 public:
  static constexpr const char* lattice_text = frames_lattice;
  static constexpr const char* folder = "straight_bend_frames";
};

struct exit_state {
  double x, px, z;
};

// The midplane orbit through a uniform field of curvature g (a positive g
// bends towards -x) between two faces, drifts outside, with the reference a
// circle of angle theta over the arc l (straight for theta 0), bending
// towards -x too. The entrance face is the entrance plane turned by e1
// towards +z at +x (z = x tan e1 when straight), the exit face the exit
// plane turned by e2 the other way (z = l - x tan e2). The line met at the
// entrance plane is followed to the face, the circle to the other face, the
// line after it to the exit plane. z is kesp's, the path against the
// reference's length at the particle's speed.
exit_state hard_edge_dipole(double l, double theta, double g, double e1, double e2, double x0, double px0, double pz,
                            double beta_ratio) {
  using v2 = std::array<double, 2>;  // (z, x)
  const auto dot = [](const v2& a, const v2& b) { return a[0] * b[0] + a[1] * b[1]; };
  const double p = 1 + pz, k = g / p, phi0 = std::asin(px0 / p);
  // The entrance face through the origin along (sin e1, cos e1): the line
  // x0 + z tan phi0 meets it at z1.
  const double z1 = x0 * std::tan(e1) / (1 - std::tan(phi0) * std::tan(e1));
  const double x1 = x0 + z1 * std::tan(phi0), s1 = z1 / std::cos(phi0);
  // The exit plane at the reference's end, its normal t along the reference.
  const double rho = theta != 0 ? l / theta : 0;
  const v2 end = theta != 0 ? v2{rho * std::sin(theta), -rho * (1 - std::cos(theta))} : v2{l, 0};
  const v2 t = {std::cos(theta), -std::sin(theta)}, n = {std::sin(theta), std::cos(theta)};
  const v2 face_normal = {t[0] * std::cos(e2) + n[0] * std::sin(e2), t[1] * std::cos(e2) + n[1] * std::sin(e2)};
  const auto at = [&](double s) {
    return v2{z1 + (std::sin(phi0) - std::sin(phi0 - k * s)) / k, x1 + (std::cos(phi0 - k * s) - std::cos(phi0)) / k};
  };
  const auto dir = [&](double s) { return v2{std::cos(phi0 - k * s), std::sin(phi0 - k * s)}; };
  double s = l;
  for (int i = 0; i < 50; ++i) {
    const v2 q = at(s);
    s -= dot({q[0] - end[0], q[1] - end[1]}, face_normal) / dot(dir(s), face_normal);
  }
  const v2 q = at(s), u = dir(s);
  const double s3 = -dot({q[0] - end[0], q[1] - end[1]}, t) / dot(u, t);
  const v2 out = {q[0] + s3 * u[0] - end[0], q[1] + s3 * u[1] - end[1]};
  return {dot(out, n), p * dot(u, n), beta_ratio * l - (s1 + s + s3)};
}

// Each bend forward and reversed, by every method its kind takes but the
// linear one and mad's second-order map (held to their own bounds
// elsewhere), at its default steps: the reversed bend is the forward one
// with its angle and field flipped, its faces swapped. The standard's body
// and faces are exact; the library's single sixth-order step errs by its
// seventh order, (g l)^7 l = 7.8e-10 times the scheme's coefficient (below
// 0.1); the Runge-Kutta methods by their tolerance of 1e-12.
TEST_F(StraightBendFrames, EveryMethodExitsAsTheHardEdgeDipole) {
  const double mass = sim_utils::mass_of(species());
  for (const char* name : dipole_bends)
    for (int orientation : {1, -1}) {
      ele_struct& e = ele_of(name, orientation);
      const double g_field = orientation * (e.value[g] + e.value[g_err]);
      const double theta = orientation * e.value[angle];
      const double e_in = orientation == 1 ? e.value[e1] : e.value[e2];
      const double e_out = orientation == 1 ? e.value[e2] : e.value[e1];
      for (const double pz : {0.0, 1e-3})
        for (const std::array<double, 2> start : {std::array<double, 2>{0, 0}, {3e-3, 1e-3}, {-3e-3, 2e-3}}) {
          const double pc = (1 + pz) * e.value[p0c];
          const double beta_ratio = pc / std::hypot(pc, mass) * e.value[e_tot] / e.value[p0c];
          const exit_state want =
              hard_edge_dipole(e.value[l], theta, g_field, e_in, e_out, start[0], start[1], pz, beta_ratio);
          for (int method : {kesp_standard, runge_kutta, time_runge_kutta, symp_lie_vok, kesp::taylor, symp_map,
                             symp_lie_kesp, boris}) {
            if (!valid_tracking_method(e, species(), method)) continue;
            SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " method " +
                         std::to_string(method) + " pz " + std::to_string(pz) + " x " + std::to_string(start[0]));
            const coord_struct out = track(e, method, {start[0], start[1], 0, 0, 0, pz});
            ASSERT_EQ(out.state, alive);
            EXPECT_NEAR(out.vec[0], want.x, 1e-10);
            EXPECT_NEAR(out.vec[1], want.px, 1e-10);
            EXPECT_NEAR(out.vec[4], want.z, 1e-10);
            EXPECT_NEAR(out.vec[2], 0, 1e-18);
            EXPECT_NEAR(out.vec[3], 0, 1e-18);
          }
        }
    }
}

// The library tracks a straight magnet with parallel-face edges (kind 46)
// or the matrix-kick kinds (36, 37) in its faces' frame: it leaves turned
// by edge(1) + edge(2) from the frame it entered, where the survey turns
// the fibre by b0 ld. The conversion gives every bend's library magnet
// faces that sum to its reference's turn, so no patch is owed; a chord
// magnet (50) and a sector one (40) turn by b0 ld whatever their edges.
TEST_F(StraightBendFrames, TheLibrarysFacesTurnItsFrameAsTheSurvey) {
  branch_struct& b = lat_->branch[0];
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    ele_struct& e = b.ele[i];
    if (e.key != sbend) continue;
    SCOPED_TRACE(e.name + " orientation " + std::to_string(e.orientation));
    track(e, symp_lie_vok, {0, 0, 0, 0, 0, 0});
    const vok::fibre* f = vok::madx_vok_module::kespl->end;
    ASSERT_TRUE(f && f->mag);
    const vok::element& mag = *f->mag;
    const vok::magnet_chart& p = *mag.p;
    ASSERT_TRUE(p.exact);
    ASSERT_TRUE(mag.kind == 40 || mag.kind == 46 || mag.kind == 50) << mag.kind;
    if (mag.kind == 46) { EXPECT_NEAR(p.edge(1) + p.edge(2), p.b0 * p.ld, 1e-15); }
    // The reference's turn is the element's angle; a reversed one's the other way.
    EXPECT_NEAR(p.b0 * p.ld, e.orientation * e.value[angle], 1e-15);
  }
}

}  // namespace
