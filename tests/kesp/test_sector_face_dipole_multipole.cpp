// A bend's multipoles and kicks add to its dipole a normal field uniform over
// the body, as g_err does: the magnet with b0 = d l has the field of the one
// with g_err = d everywhere, so its faces act alike. Its faces had taken
// that field's wedge alone: not its fringe, whose field along s off the
// midplane, B_s = d y at a hard edge, kicks py by -d x' y and moves x by d y^2
// / 2, nor its share of the fint focusing or, at a linear or soft face, any
// of it. The orbit's share (face less no face) of a b0 of 1e-2 / m through
// the whole bend from y 3 mm, y' 5e-3 was 1e-7 to 1e-5 off that of the same
// field as g_err, and the spin 1e-6.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/modules/fringe_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Z with the b0 multipole (M, taken off by O), G with the same field as
// g_err, and their twins without faces; N the set of the flipped field, for
// mu-. K has the field as hkick (-b0), the bend's kick over its body.
#define FACE_SET(B, P, F, FT, G, D, M, O)                                                                      \
  "Z" P F ": " B ", fint = 0.5, hgap = 0.02, fringe_type = " FT ", g_err = " G ", " M "\n"                   \
  "G" P F ": Z" P F ", " O ", g_err = " D "\n"                                                                \
  "Z0" P F ": Z" P F ", fringe_type = none\n"                                                                \
  "G0" P F ": G" P F ", fringe_type = none\n"
#define SBEND "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.07"
#define RBEND "rbend, l = 1.46, angle = 0.205"
#define BOTH_OF(B, F, FT, M, MN, O)                                                   \
  FACE_SET(B, "", F, FT, "0", "0.01", M, O)                                           \
  FACE_SET(B, "N", F, FT, "-0.2808219178082192", "-0.2908219178082192", MN, O)
#define BOTH(B, F, FT) \
  BOTH_OF(B, F, FT, "scale_multipoles = F, b0 = 0.0146", "scale_multipoles = F, b0 = -0.0146", "b0 = 0")
#define BOTH_KICK(F, FT) BOTH_OF(SBEND, F, FT, "hkick = -0.0146", "hkick = 0.0146", "hkick = 0")
#define LINE1(D, P, F) D "Z" P F ", " D "G" P F ", " D "Z0" P F ", " D "G0" P F
#define LINE2(D, F) LINE1(D, "", F) ", " LINE1(D, "N", F)
#define LINE_ALL(D)                                                                                             \
  LINE2(D, "H") ", " LINE2(D, "B") ", " LINE2(D, "X") ", " LINE2(D, "F") ", " LINE2(D, "S") ", " LINE2(D, "L") \
      ", " LINE2(D, "RH") ", " LINE2(D, "RF") ", " LINE2(D, "KH") ", " LINE2(D, "KF")

// C with the b0 multipole and its twin CD without, faces without edge angle
// and no fint, mu+.
#define SECTOR_FACE(F, FT)                                                                                    \
  "C" F ": sbend, l = 1.46, angle = 0.205, fringe_type = " FT ", scale_multipoles = F, b0 = 0.0146\n" "CD" F \
  ": C" F ", b0 = 0\n"

constexpr const char* lattice_text_ =
    BOTH(SBEND, "H", "hard_edge_only") BOTH(SBEND, "B", "basic_bend") BOTH(SBEND, "X", "sad_full")
        BOTH(SBEND, "F", "full") BOTH(SBEND, "S", "soft_edge_only") BOTH(SBEND, "L", "linear_edge")
            BOTH(RBEND, "RH", "hard_edge_only") BOTH(RBEND, "RF", "full") BOTH_KICK("KH", "hard_edge_only") BOTH_KICK("KF", "full") SECTOR_FACE("H", "hard_edge_only")
                SECTOR_FACE("F", "full") "W: drift, l = 0.1\nLF: line = (" LINE_ALL("") ")\nLR: line = (" LINE_ALL(
                    "--") ")\nL: line = (LF, W, LR, W, CH, CDH, CF, CDF)\nuse, L\n";

// (no twins `_2`: spin on in every test)
class SectorFaceDipoleMultipole : public single_elements::spinning_twins<SectorFaceDipoleMultipole> {
 public:
  static constexpr const char* lattice_text = lattice_text_;
  static constexpr const char* folder = "sector_face_dipole_multipole";
};

// Through the whole bend by every method that tracks these faces, at its
// default steps: the faces' share of the orbit and spin with the b0
// multipole is that with the same field as g_err. The two bodies meet the
// same field by different means (kicks, or the bend's own body), and each
// face's share carries their difference D: the body meets the orbit the
// entrance face moved, D's change over that move (D over the start, as a
// body's error grows with the offset, twice for its second order), and the
// exit face's kick, g tan e, acts on D.
// Every fringe type, sector and rectangular bends, mu+ and mu-, forward and
// reversed; the dipole as b0 and as hkick. mad takes the multipoles' dipole
// in its map as its field off the geometry, as g_err, where its other
// multipoles kick by halves outside it.
TEST_F(SectorFaceDipoleMultipole, TheMultipolesDipoleIsTheBendsFieldAtEveryFaceByEveryMethod) {
  const std::array<double, 6> v = {1e-3, 2e-3, 3e-3, 5e-3, 0, 0};
  const std::array<double, 3> s0 = {0, 0, 1};
  for (const char* f : {"H", "B", "X", "F", "S", "L", "RH", "RF", "KH", "KF"})
    for (int o : {1, -1})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (int method : {kesp_standard, runge_kutta, time_runge_kutta, boris, mad, symp_lie_vok, taylor, linear}) {
          // mad steers by hkick in halves outside its map
          if (method == mad && f[0] == 'K') continue;
          const std::string set = particle == sim_utils::muon ? "N" : "";
          SCOPED_TRACE(std::string(o < 0 ? "--" : "") + "Z" + set + f + " by method " + std::to_string(method));
          const auto tr = [&](const std::string& n) { return track_by(ele_of(n + set + f, o), method, v, s0, particle); };
          const coord_struct z = tr("Z"), gg = tr("G"), z0 = tr("Z0"), g0 = tr("G0");
          for (const coord_struct* c : {&z, &gg, &z0, &g0}) ASSERT_EQ(c->state, alive);
          double body = 0, face = 0, start = 0;
          for (int i = 0; i < 4; ++i) {
            body = std::max(body, std::abs(z0.vec[i] - g0.vec[i]));
            face = std::max(face, std::abs(z.vec[i] - z0.vec[i]));
            start = std::max(start, std::abs(v[i]));
          }
          for (int i = 0; i < 3; ++i) body = std::max(body, std::abs(z0.spin[i] - g0.spin[i]));
          const ele_struct& e = ele_of("Z" + set + f, o);
          const double edge = std::max(std::abs(std::tan(e.value[e1])), std::abs(std::tan(e.value[e2])));
          const double tol = 2 * body * (face / start + std::abs(e.value[g]) * edge) + 1e-13;
          for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(z.vec[i] - z0.vec[i], gg.vec[i] - g0.vec[i], tol) << "coordinate " << i;
          for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(z.spin[i] - z0.spin[i], gg.spin[i] - g0.spin[i], tol) << "spin " << i;
        }
}

// A hard face without edge angle, against the closed form of the field
// along s. At a face the field k (1/m, the bend's and the multipole's) rises
// as a step, so curl B = 0 gives B_s = k y delta(s) and B_y = k (theta(s) -
// y^2 delta'(s) / 2): across it py gains -k y x' with x' = px / sqrt(p^2 -
// px^2), and x moves by k y^2 p^2 / (2 (p^2 - px^2)^(3/2)) (the delta' term
// read along the path), with (1 - A), (1 - 2 A), A = k^2 y^2 / 12, of the
// next order in y. Leaving, k changes sign. The multipole's share is the
// closed form's at the whole field less at the bend's own; the second-order
// face is that to its order, and the full face's exact fringe, which takes
// the slope with py too, within (px^2 + py^2) / p^2 of the share.
TEST_F(SectorFaceDipoleMultipole, AtAFaceWithoutEdgeAngleTheDipolesFieldAlongSKicksAsItsClosedForm) {
  const auto closed_form = [](double k, const std::array<double, 6>& u) {
    const double px = u[1], y = u[2], p = 1 + u[5], e2 = p * p - px * px, s = std::sqrt(e2), A = k * k * y * y / 12;
    return std::array<double, 2>{p * p * k * y * y * (1 - A) / (2 * e2 * s), -(1 - 2 * A) * k * px * y / s};
  };
  for (const char* f : {"H", "F"})
    for (int at : {entering_edge, leaving_edge})
      for (int particle : {sim_utils::antimuon, sim_utils::muon})
        for (const std::array<double, 6>& u :
             {std::array<double, 6>{1e-3, 2e-3, 3e-3, 5e-3, 0, 0}, std::array<double, 6>{-2e-3, -4e-3, -3e-3, 5e-3, 0, 1e-3}}) {
          SCOPED_TRACE(std::string("C") + f + (at == entering_edge ? " entering" : " leaving") + " particle " +
                       std::to_string(particle) + " px " + std::to_string(u[1]));
          ele_struct& c = ele_of(std::string("C") + f, 1);
          ele_struct& cd = ele_of(std::string("CD") + f, 1);
          const auto face = [&](ele_struct& el) {
            coord_struct o;
            init_coord(o, u, &el, upstream_end, particle);
            bend_edge_kick(el, param(), at, o);
            EXPECT_EQ(o.state, alive);
            return o;
          };
          const coord_struct m = face(c), md = face(cd);
          const double c_d = (sim_utils::charge_of(particle) > 0 ? 1 : -1) * (at == entering_edge ? 1 : -1);
          const double g0 = c_d * c.value[g], k = g0 + c_d * 0.0146 / c.value[l];
          const std::array<double, 2> whole = closed_form(k, u), own = closed_form(g0, u);
          const double dx = whole[0] - own[0], dpy = whole[1] - own[1];
          const double p2 = (1 + u[5]) * (1 + u[5]), order = (u[1] * u[1] + u[3] * u[3]) / p2;
          EXPECT_NEAR(m.vec[0] - md.vec[0], dx, 2 * order * std::abs(dx) + 1e-19) << "x";
          EXPECT_NEAR(m.vec[3] - md.vec[3], dpy, 2 * order * std::abs(dpy) + 1e-19) << "py";
          EXPECT_NEAR(m.vec[1] - md.vec[1], 0, 1e-19) << "px";
          // the full face's y moves by d x' y' y^2 / 2 beside
          EXPECT_NEAR(m.vec[2] - md.vec[2], 0, std::abs((k - g0) * u[1] * u[3] / p2) * u[2] * u[2] + 1e-19) << "y";
        }
}

}  // namespace
