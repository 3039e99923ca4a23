// A bend face is a map of the whole phase space: a hard edge that kicks px
// and py by amounts that depend on pz moves z by the generating function's
// pz derivative, or the face is not symplectic. Through one face, for every
// fringe type, edge, orientation, direction, charge and a range of pz, the
// Jacobian of tracking (central differences, refined) is symplectic and is
// the face's matrix.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "test_edge_kicks_fixtures.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"

namespace {

using namespace kesp;
using edge_test::make_ele;
using tracking_test::jacobian;

// Richardson's refinement of two central differences, h and h/2: the error
// goes from h^2 f''' / 6 to h^4, and round-off stays at eps |f| / h.
template <class Map>
mat6_t refined_jacobian(const coord_struct& start, Map map, double h) {
  const mat6_t a = jacobian(start, map, h), b = jacobian(start, map, h / 2);
  mat6_t r{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) r[i][j] = (4 * b[i][j] - a[i][j]) / 3;
  return r;
}

ele_struct face_bend(int ft, double g0, double e_in, double e_out) {
  ele_struct b = make_ele(sbend, 1.2);
  b.value[g] = g0;
  b.value[g_err] = 0.1 * g0;
  b.value[k1] = 0.7;
  b.value[e1] = e_in;
  b.value[e2] = e_out;
  b.value[fint] = 0.5;
  b.value[fintx] = 0.4;
  b.value[hgap] = 0.03;
  b.value[hgapx] = 0.02;
  b.value[b_field] = 1.5;
  b.value[fringe_type] = ft;
  return b;
}

struct FaceCase {
  std::string name;
  std::function<ele_struct()> ele;
  // the face as a run meets it, at track edge `at`, with its matrix when asked
  std::function<void(const ele_struct&, const lat_param_struct&, int, coord_struct&, mat6_t*, bool)> face;
};

std::vector<FaceCase> face_cases() {
  const auto dispatch = [](const ele_struct& e, const lat_param_struct& p, int at, coord_struct& o, mat6_t* m,
                           bool mm) { bend_edge_kick(e, p, at, o, m, mm, true); };
  std::vector<FaceCase> c;
  for (int ft : {basic_bend, hard_edge_only, sad_full, linear_edge, soft_edge_only, full}) {
    const std::string n = "fringe_type " + std::to_string(ft);
    c.push_back({n + ", gentle faces", [ft] { return face_bend(ft, 0.4, 0.15, -0.1); }, dispatch});
    // strong faces, where the face's third order is seen
    c.push_back({n + ", strong faces", [ft] { return face_bend(ft, 2, 0.4, -0.35); }, dispatch});
    c.push_back({n + ", no edge angle", [ft] { return face_bend(ft, 2, 0, 0); }, dispatch});
  }
  // The SAD-style multipole's faces: the hard face without edge angle, then
  // the soft one, each with its own strength and tilt.
  const auto sad = [] {
    ele_struct s = make_ele(sad_mult, 0.5);
    s.value[fringe_type] = full;
    s.value[fb1] = 0.2;
    s.value[fb2] = 0.1;
    return s;
  };
  c.push_back({"no-edge-angle hard face, k0 5, tilt -0.3", sad,
               [](const ele_struct& e, const lat_param_struct& p, int at, coord_struct& o, mat6_t* m, bool mm) {
                 no_edge_angle_hard_bend_edge_kick(e, p, at, o, m, mm, 5.0, -0.3);
               }});
  c.push_back({"soft face, k0 0.3, tilt 0.4", sad,
               [](const ele_struct& e, const lat_param_struct& p, int at, coord_struct& o, mat6_t* m, bool mm) {
                 soft_bend_edge_kick(e, p, at, o, m, mm, 0.3, 0.4);
               }});
  // a bend's own no-edge-angle face, as sbend with fringe_type full passes it
  c.push_back({"no-edge-angle hard face of a bend", [] { return face_bend(full, 4, 0, 0); },
               [](const ele_struct& e, const lat_param_struct& p, int at, coord_struct& o, mat6_t* m, bool mm) {
                 no_edge_angle_hard_bend_edge_kick(e, p, at, o, m, mm);
               }});
  return c;
}

TEST(BendFaceSymplectic, TrackingIsSymplecticAndItsJacobianIsTheMatrix) {
  const lat_param_struct param = edge_test::muon_param();
  // a centimetre off in every plane, so that the face's third order shows
  const std::array<double, 4> tr = {0.012, 0.009, -0.03, -0.007};
  for (const FaceCase& c : face_cases())
    for (int at : {entering_edge, leaving_edge})
      for (int orientation : {1, -1})
        for (int direction : {1, -1})
          for (int species : {sim_utils::antimuon, sim_utils::muon})
            for (double pz : {-0.5, -1e-3, 0.0, 1e-3, 0.3}) {
              SCOPED_TRACE(c.name + (at == entering_edge ? ", entering" : ", leaving") + ", orientation " +
                           std::to_string(orientation) + ", direction " + std::to_string(direction) +
                           ", species " + std::to_string(species) + ", pz " + std::to_string(pz));
              ele_struct e = c.ele();
              e.orientation = orientation;
              coord_struct start =
                  tracking_test::make_particle(species, edge_test::p0c_magic, {tr[0], tr[1], tr[2], tr[3], 0.002, pz});
              start.direction = direction;

              coord_struct plain = start;
              c.face(e, param, at, plain, nullptr, false);
              ASSERT_EQ(plain.state, alive);
              mat6_t m = tracking_test::unit6();
              coord_struct with_mat = start;
              c.face(e, param, at, with_mat, &m, true);
              EXPECT_EQ(with_mat.vec, plain.vec);

              const auto track = [&](coord_struct& o) { c.face(e, param, at, o, nullptr, false); };
              const mat6_t J = refined_jacobian(start, track, 1e-4);
              // Central differences of step 5e-5 refined: truncation h^4 times
              // the fifth derivatives (below 1e-13 here), round-off 1e-16 / 5e-5
              // in each of the products summed.
              const double tol = 1e-11;
              edge_test::expect_symplectic(J, tol);
              edge_test::expect_symplectic(m, 1e-14);
              for (int i = 0; i < 6; ++i)
                for (int j = 0; j < 6; ++j) EXPECT_NEAR(m[i][j], J[i][j], tol) << "(" << i << "," << j << ")";
            }
}

// z at a face with fint, to second order in y, for a particle on the axis.
// A face that kicks py by K(pz) y is the flow of W = -K y^2 / 2 in (y, py)
// and (z, pz): py -= dW/dy and z += dW/dpz = -K'(pz) y^2 / 2. The fint term
// of K is g psi / (cos^2 e (1 + pz)), psi = 2 fint hgap g (1 + sin^2 e) / cos e
// at the particle's curvature g / (1 + pz); the hard edge's -g tan e has no pz
// in it. So z += g psi y^2 / (2 cos^2 e (1 + pz)^2), the same for both charges
// and orientations (g psi goes as g^2). The models part from it at the second
// order of the fringe's extent: `full` takes K = -g tan(e - c psi r), c the
// sign of g's turn, and so z += g psi r^2 y^2 / (2 cos^2(e - c psi r)); the
// soft face of `sad_full`, x += c1 pz and z += c1 px / (1 + pz) with c1 = F^2 g
// / 24, F = 12 fint hgap, meets the hard edge's kicks of x y and y^2, K tan e
// and g^2 tan e (up to 1 / cos^2 e) over 1 + pz: at most c1 times those.
// linear_edge takes psi at pz 0: no z. Measured as dz / y^2 at y and 2 y,
// extrapolated: the y^4 terms go.
TEST(BendFaceSymplectic, ZMovesByThePzDerivativeOfTheFintKick) {
  const lat_param_struct param = edge_test::muon_param();
  for (int ft : {basic_bend, full, soft_edge_only, sad_full, hard_edge_only, linear_edge})
    for (const std::array<double, 3>& ge :
         {std::array<double, 3>{0.4, 0.15, -0.1}, {2, 0.4, -0.35}, {2, 0, 0}, {0.05, -0.2, 0.3}})
      for (int at : {entering_edge, leaving_edge})
        for (int orientation : {1, -1})
          for (int species : {sim_utils::antimuon, sim_utils::muon})
            for (double pz : {-0.5, -1e-3, 0.0, 1e-3, 0.3}) {
              SCOPED_TRACE("fringe_type " + std::to_string(ft) + ", g " + std::to_string(ge[0]) +
                           (at == entering_edge ? ", entering" : ", leaving") + ", orientation " +
                           std::to_string(orientation) + ", species " + std::to_string(species) + ", pz " +
                           std::to_string(pz));
              ele_struct e = face_bend(ft, ge[0], ge[1], ge[2]);
              e.orientation = orientation;
              const bool entrance = physical_ele_end(at, 1, orientation) == entrance_end;
              const double edge = entrance ? e.value[e1] : e.value[e2];
              const double fh = entrance ? e.value[fint] * e.value[hgap] : e.value[fintx] * e.value[hgapx];
              const double gv = e.value[g] + e.value[g_err];
              const double se = std::sin(edge), ce = std::cos(edge), te = std::tan(edge);
              const bool fint_face = ft != hard_edge_only && ft != linear_edge;
              const double psi = fint_face ? 2 * fh * gv * (1 + se * se) / ce : 0;
              const double r = 1 / (1 + pz);
              const double want = gv * psi * r * r / (2 * ce * ce);
              const auto dz_over_y2 = [&](double y) {
                coord_struct o = tracking_test::make_particle(species, edge_test::p0c_magic, {0, 0, y, 0, 0, pz});
                bend_edge_kick(e, param, at, o, nullptr, false, false);
                return o.vec[4] / (y * y);
              };
              const double y = 1e-3, got = (4 * dz_over_y2(y) - dz_over_y2(2 * y)) / 3;
              // What the extrapolation leaves: the soft face's higher terms in y over
              // F (6e-6 of the term at pz -0.5), and the round-off of the full
              // face's coordinates, 1e-15 m in z.
              const double tol = 1e-5 * std::abs(want) + 1e-9;
              if (ft == full) {
                const double c = orientation * (species == sim_utils::antimuon ? 1 : -1);
                const double cs = std::cos(edge - c * psi * r);
                const double model = gv * psi * r * r / (2 * cs * cs);
                // the face's third order in psi r and its cross with the gradient's fringe
                EXPECT_NEAR(got, model, 2e-4 * std::abs(want) + 1e-9);
                EXPECT_NEAR(got, want, 1.01 * std::abs(model - want) + 2e-4 * std::abs(want) + 1e-9);
              } else if (ft == sad_full) {
                const double c1 = 6 * fh * fh * gv;
                const double cross = c1 * r * r * r * (std::abs(e.value[k1] * te) + gv * gv * std::abs(te) / (ce * ce));
                EXPECT_NEAR(got, want, tol + 1.1 * cross);
              } else {
                EXPECT_NEAR(got, want, tol);
              }
            }
}

}  // namespace
