// Two bends that abut meet two faces at their joint, the exit of one and the
// entrance of the next. Of one field, without edge angle, fint or hgap, the
// second-order faces there undo each other, by every method: x -= g y^2 / 2
// and py += g px y, then the reverse, with px and y unchanged between. So the
// two bends' orbit is that of the same bodies with no faces at the joint
// (fringe_at leaving those ends out), to round-off. So is their spin: each
// face turns it by its field across the fringe, the gradient's b1 x y along
// s read where the face's x shift is half made. Before, each face read x
// before its own shift, so the joint's two turns parted by k1 y^2 / 2 of
// themselves, 2e-8 of the spin from 2 cm.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <string>

#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr std::array<const char*, 3> fringe_types = {"basic_bend", "hard_edge_only", "sad_full"};

// A_<type> twice, and its twins with the joint's ends left out.
std::string abutting_lattice() {
  std::string text, line = "L: line = (";
  for (const char* t : fringe_types) {
    const std::string body = std::string(": sbend, l = 0.6, angle = 0.1, k1 = 0.05, fringe_type = ") + t;
    text += std::string("A_") + t + body + "\n";
    text += std::string("AI_") + t + body + ", fringe_at = entrance_end\n";
    text += std::string("AO_") + t + body + ", fringe_at = exit_end\n";
    line += std::string(line.back() == '(' ? "" : ", ") + "A_" + t + ", A_" + t + ", AI_" + t + ", AO_" + t;
  }
  return text + line + ")\nuse, L\n";
}

class AbuttingBendFaces : public single_elements::fixture<AbuttingBendFaces> {
 public:
  static inline const std::string lattice_text = abutting_lattice();
  static constexpr const char* folder = "abutting_bend_faces";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  // first then second, by method
  static coord_struct through(ele_struct& first, ele_struct& second, int method, const std::array<double, 6>& vec) {
    const coord_struct mid = track(first, method, vec, {0.48, 0.6, 0.64});
    return track(second, method, mid.vec, mid.spin);
  }
};

TEST_F(AbuttingBendFaces, TheJointsTwoHardFacesUndoEachOther) {
  // 2 cm high and 5 mm out, with slopes: every second-order face term is met
  const std::array<double, 6> start = {0.005, 1e-3, 0.02, -5e-4, 0, 1e-3};
  for (const int method : {kesp_standard, runge_kutta, symp_lie_vok}) {
    for (const char* t : fringe_types) {
      SCOPED_TRACE(std::string(t) + " by method " + std::to_string(method));
      std::string u = t;  // names as the lattice keeps them
      std::transform(u.begin(), u.end(), u.begin(), [](unsigned char c) { return std::toupper(c); });
      const coord_struct joined = through(ele("A_" + u, 1), ele("A_" + u, 2), method, start);
      const coord_struct apart = through(ele("AI_" + u), ele("AO_" + u), method, start);
      ASSERT_EQ(joined.state, alive);
      // round-off of the coordinates, some 1e-2 m and 1e-3 rad
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(joined.vec[i], apart.vec[i], 1e-14) << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(joined.spin[i], apart.spin[i], 1e-14) << i;
    }
  }
}

}  // namespace
