// A bend with fringe_type = full has the Taylor library's exact faces by
// every method: the standard method's face is a port of the library's, so
// with the same body (fringe_type none agrees to rounding) the two agree to
// rounding, aligned or misaligned, forward or reversed. The library's face
// holds the soft fringe's third order b^2 y^3 / (18 fint hgap), the soft
// face's own term; without it the two parted by 1.8e-9 in py at 3 mm.
// With a gradient the library's face takes the gradient in the wedge
// between the face and the sector's edge, k1 e (1.25 x^2 - 0.75 y^2) in px
// and -1.5 k1 e x y in py, and the gradient's hard fringe on the face, in
// the face's frame, where px carries sin e: quadratic in the amplitude
// (1.8e-7 m at 3 mm for k1 0.3, e 0.1 without them). The standard's takes
// that hard fringe where higher_order_fringe_type asks for it.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/kesp/single_elements_fixture.hpp"

using namespace kesp;

namespace {

constexpr const char* full_faces_lattice = R"(
F0: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, hgapx = 0.03,
  fringe_type = full
FX: F0, x_offset = 1e-3
FY: F0, y_offset = 1e-3
FR: F0, roll = 0.01
FT: F0, ref_tilt = 0.01
FP: F0, x_pitch = 1e-4, y_pitch = -1e-4
FG: F0, g_err = 0.0014
FV: F0, x_offset = 1e-3, y_offset = 5e-4, roll = 0.01, y_pitch = 1e-4
FB: sbend, l = 1.46, angle = 0.41, e2 = -0.2, fint = 0.7, hgap = 0.01, fringe_type = full, y_offset = -1e-3
RV: FV
RB: FB
KA: F0, k1 = 0.02, higher_order_fringe_type = full
KB: F0, k1 = 0.3, higher_order_fringe_type = full, y_offset = 5e-4, x_pitch = 1e-4, roll = 0.01
RKB: KB
NKA: KA, fringe_type = none
NKB: KB, fringe_type = none
NRKB: RKB, fringe_type = none
L: line = (F0, FX, FY, FR, FT, FP, FG, FV, FB, --RV, --RB, KA, KB, --RKB, NKA, NKB, --NRKB)
use, L
)";

class FullBendFaces : public single_elements::fixture<FullBendFaces> {
 public:
  static constexpr const char* lattice_text = full_faces_lattice;
  static constexpr const char* folder = "full_bend_faces";
};

TEST_F(FullBendFaces, StandardFaceIsTheLibrarysAlignedMisalignedAndReversed) {
  for (const char* name : {"F0", "FX", "FY", "FR", "FT", "FP", "FG", "FV", "FB", "RV", "RB"}) {
    ele_struct& e = ele(name);
    for (double a : {3e-4, 3e-3, 3e-2}) {
      for (double pz : {-1e-3, 1e-3}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        const std::array<double, 6> vec{a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, pz};
        const coord_struct standard = track(e, kesp_standard, vec), library = track(e, symp_lie_vok, vec);
        ASSERT_EQ(standard.state, alive);
        ASSERT_EQ(library.state, alive);
        for (int i = 0; i < 6; ++i) {
          // rounding of the body's steps, as with fringe_type none
          const double tol = 1e-13 * (a / 3e-3 + 1);
          EXPECT_NEAR(standard.vec[i], library.vec[i], tol) << "coordinate " << i;
        }
      }
    }
  }
}

// The body with a gradient is each method's own: its difference, from the
// twin without faces, bounds theirs.
TEST_F(FullBendFaces, WithAGradientTheFacesAgreeToTheBodysDifference) {
  for (const char* name : {"KA", "KB", "RKB"}) {
    ele_struct& e = ele(name);
    ele_struct& bare = ele(std::string("N") + name);
    for (double a : {3e-4, 3e-3}) {
      for (double pz : {-1e-3, 1e-3}) {
        SCOPED_TRACE(std::string(name) + " at " + std::to_string(a) + ", pz " + std::to_string(pz));
        const std::array<double, 6> vec{a, 0.1 * a, 0.7 * a, -0.05 * a, 0.2 * a, pz};
        const coord_struct standard = track(e, kesp_standard, vec), library = track(e, symp_lie_vok, vec);
        const coord_struct bare_standard = track(bare, kesp_standard, vec);
        const coord_struct bare_library = track(bare, symp_lie_vok, vec);
        ASSERT_EQ(standard.state, alive);
        ASSERT_EQ(library.state, alive);
        for (int i = 0; i < 6; ++i) {
          const double body = std::abs(bare_standard.vec[i] - bare_library.vec[i]);
          const double tol = 2 * body + 1e-13 * (a / 3e-3 + 1);
          EXPECT_NEAR(standard.vec[i], library.vec[i], tol) << "coordinate " << i;
        }
      }
    }
  }
}

}  // namespace
