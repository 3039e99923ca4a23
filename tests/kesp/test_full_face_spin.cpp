// The Taylor library's own full bend face turns the spin with the standard
// face's second order in y and y': a misaligned bend's orbit crosses its faces
// off the magnet's axis whatever the amplitude (a roll of 0.01 puts it 7.4e-4 m
// high with y' 2e-3 there), and a face of first order left the spin 1e-6 off.
// The library's body is the field to round-off (fringe_type none agrees with
// runge_kutta to 1e-14), so the face's miss is the whole miss.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* full_face_lattice = R"(
parameter[taylor_order] = 8
F0: sbend, l = 1.46, angle = 0.41, e1 = 0.2, e2 = -0.03, fint = 0.5, hgap = 0.02, fringe_type = full
FE: F0, e1 = 0, e2 = 0
L: line = (F0, FE)
use, L
)";

constexpr std::array<double, 3> design_spin = {0.48, 0.6, 0.64};

class LibraryFullFaceSpin : public single_elements::fixture<LibraryFullFaceSpin> {
 public:
  static constexpr const char* lattice_text = full_face_lattice;
  static constexpr const char* folder = "library_full_face_spin";

 protected:
  static void SetUpTestSuite() {
    saved_order_ = vok_com.taylor_order_wanted;
    fixture::SetUpTestSuite();
  }
  static void TearDownTestSuite() {
    fixture::TearDownTestSuite();
    vok_com.taylor_order_wanted = saved_order_;
    vok_com.order_in_force = 0;
  }
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  static double spin_miss(ele_struct& e, int method, const std::array<double, 6>& vec) {
    const coord_struct rk = track(e, runge_kutta, vec, design_spin), m = track(e, method, vec, design_spin);
    EXPECT_EQ(m.state, alive);
    double d = 0;
    for (int i = 0; i < 3; ++i) d = std::max(d, std::abs(m.spin[i] - rk.spin[i]));
    return d;
  }
  static inline int saved_order_ = 0;
};

// The orbit a roll of 0.01 gives at the faces: y 7.4e-4 m, y' 2e-3, each
// alone, and half of them, with and without edge angles. The field along y,
// b y y' / cos^2 e per face, which a first-order face lacks, turns the spin
// by (1 + a) g y_f y' at each face (y_f the height there; at e = 0 the field
// lies along the velocity). What the face still leaves is of that order in
// the kick's own change of y' (g tan e y) and in the order of the fringe's
// and the wedge's turns, a few per cent of it here (5 % allowed), and in y^2
// by the face's focusing k y (edge and fint), (1 + a) g k y^2 / 2. runge_kutta at its
// tolerance of 1e-12 adds 1e-11.
TEST_F(LibraryFullFaceSpin, AMisalignedOrbitsFaceTurnIsTheSecondOrdersOfTheField) {
  const double a_anomalous = sim_utils::anomalous_moment_of(species());
  const std::array<std::array<double, 2>, 3> starts = {{{7.4e-4, 2e-3}, {7.4e-4, 0}, {0, 2e-3}}};
  for (const char* name : {"F0", "FE"}) {
    ele_struct& e = ele(name);
    const double g = e.value[angle] / e.value[l];
    const double t = std::max(std::abs(std::tan(e.value[e1])), std::abs(std::tan(e.value[e2])));
    // the face's focusing of y', edge and fint (cos^3 e within 10 %)
    const double focus = g * (t + 1.1 * 2 * g * e.value[fint] * e.value[hgap] * (1 + t * t));
    for (const auto& s : starts) {
      for (double part : {1.0, 0.5}) {
        const double y = s[0] * part, yp = s[1] * part;
        const double y_out = y + yp * e.value[l];
        const double field_term = (1 + a_anomalous) * g * (std::abs(y) + std::abs(y_out)) * std::abs(yp);
        const double kick_term = (1 + a_anomalous) * g * focus * (y * y + y_out * y_out) / 2;
        const double tol = 0.05 * field_term + kick_term + 1e-11;
        for (int method : {taylor, symp_lie_vok}) {
          SCOPED_TRACE(std::string(name) + " y " + std::to_string(y) + " y' " + std::to_string(yp) + " method " +
                       std::to_string(method));
          EXPECT_LE(spin_miss(e, method, {0, 0, y, yp, 0, 0}), tol);
        }
      }
    }
  }
}

}  // namespace
