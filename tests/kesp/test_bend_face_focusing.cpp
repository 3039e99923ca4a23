// The vertical focusing of a bend's faces against the closed form of a face of
// full gap 2 hgap: py += h psi y at each face, psi = 2 fint hgap h (1 +
// sin^2 e) / cos e, with (fint, hgap) at the entrance and (fintx, hgapx) at the
// exit; for every fringe type that takes the fringe integral, by every method,
// at the default steps, forward and reversed.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Sector bends of ARC_C's length and angle with straight faces.
constexpr const char* faces_lattice = R"(
B0: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.03
BX: sbend, l = 1.46, angle = 0.205, fint = 0, hgap = 0.02, fintx = 0.5, hgapx = 0.03
BN: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0, hgapx = 0.03
BH: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.03, fringe_type = hard_edge_only
R0: sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.03
RX: sbend, l = 1.46, angle = 0.205, fint = 0, hgap = 0.02, fintx = 0.5, hgapx = 0.03
L: line = (B0, BX, BN, BH, --R0, --RX)
use, L
)";

class BendFaceFocusing : public single_elements::fixture<BendFaceFocusing> {
 public:
  static constexpr const char* lattice_text = faces_lattice;
  static constexpr const char* folder = "bend_face_focusing";
};

struct method_case {
  int method;
  const char* name;
};

constexpr std::array<method_case, 8> methods = {{{kesp_standard, "standard"},
                                                 {runge_kutta, "runge_kutta"},
                                                 {time_runge_kutta, "time_runge_kutta"},
                                                 {taylor, "taylor"},
                                                 {symp_lie_vok, "symp_lie_vok"},
                                                 {symp_map, "symp_map"},
                                                 {mad, "mad"},
                                                 {linear, "linear"}}};

// py leaving the bend from y0 on the axis otherwise: one thin lens h psi per
// face with the drift of the body between them (y' = py in a sector bend off
// the horizontal plane, to 1e-15 here).
double closed_form_py(const ele_struct& e, double y0) {
  const double h = e.value[g], len = e.value[l];
  double k_in = 2 * e.value[fint] * e.value[hgap] * h * h;
  double k_out = 2 * e.value[fintx] * e.value[hgapx] * h * h;
  if (e.orientation == -1) std::swap(k_in, k_out);  // met from its exit face
  const double py1 = k_in * y0;
  return py1 + k_out * (y0 + py1 * len);
}

// The faces at linear order; the face models differ from the thin lens in
// higher orders only: tan psi against psi (psi^2 / 3 = 6e-6 of the kick) and
// terms cubic in y (1e-13 m at 0.1 mm).
constexpr double y_start = 1e-4;
constexpr double py_tolerance = 1e-12;

TEST_F(BendFaceFocusing, EveryFaceFocusesAsTheClosedFormByEveryMethod) {
  const std::vector<std::pair<int, const char*>> types = {
      {basic_bend, "basic_bend"}, {linear_edge, "linear_edge"}, {soft_edge_only, "soft_edge_only"}, {full, "full"}};
  for (const std::string name : {"B0", "BX", "BN", "R0", "RX"}) {
    ele_struct& e = ele(name);
    const double expect = closed_form_py(e, y_start);
    for (const auto& [type, type_name] : types) {
      e.value[fringe_type] = type;
      for (const method_case& m : methods) {
        if (!valid_tracking_method(e, species(), m.method)) continue;
        SCOPED_TRACE(name + " " + type_name + " by " + m.name);
        coord_struct start;
        init_coord(start, std::array<double, 6>{0, 0, 0, 0, 0, 0}, &e, upstream_end, species());
        make_mat6(e, param(), &start);
        const coord_struct end = track(e, m.method, {0, 0, y_start, 0, 0, 0});
        ASSERT_EQ(end.state, alive);
        EXPECT_NEAR(end.vec[3], expect, py_tolerance);
        EXPECT_NEAR(end.vec[0], 0, 1e-10);
        EXPECT_NEAR(end.vec[1], 0, 1e-10);
      }
    }
  }
}

// Hard_edge_only is the hard edge without the fringe integral's focusing:
// the edge angle is 0, so y leaves as it came by every method.
TEST_F(BendFaceFocusing, AHardEdgeOnlyFaceHasNoFringeIntegral) {
  ele_struct& e = ele("BH");
  for (const method_case& m : methods) {
    if (!valid_tracking_method(e, species(), m.method)) continue;
    SCOPED_TRACE(m.name);
    coord_struct start;
    init_coord(start, std::array<double, 6>{0, 0, 0, 0, 0, 0}, &e, upstream_end, species());
    make_mat6(e, param(), &start);
    const coord_struct end = track(e, m.method, {0, 0, y_start, 0, 0, 0});
    EXPECT_NEAR(end.vec[3], 0, py_tolerance);
  }
}

}  // namespace
