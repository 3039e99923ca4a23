// The Taylor library's own full bend face turns the spin with the standard
// face's second order: a misaligned bend's orbit crosses its faces off the
// magnet's axis whatever the amplitude (a roll of 0.01 puts it 7.4e-4 m high
// with y' 2e-3 there), and a face of first order left the spin 1e-6 off.
// The library's body is the field to round-off (fringe_type none agrees with
// runge_kutta to 1e-14), so the face's miss is the whole miss.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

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
TR: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fringe_type = full, vok_field_geometry = true_rbend
F0_C: F0, g_err = -2 * 0.41 / 1.46
FE_C: FE, g_err = -2 * 0.41 / 1.46
TR_C: TR, g_err = -4 * sin(0.075) / 1.2
ST: sbend, l = 1.46, angle = 0.205, e1 = 0.2, e2 = -0.1, fringe_type = full, vok_field_geometry = straight
STF: ST, fint = 0.5, hgap = 0.02, fintx = 0.4, hgapx = 0.03
TRF: TR, fint = 0.5, hgap = 0.02
ST_C: ST, g_err = -2 * 0.205 / 1.46
STF_C: STF, g_err = -2 * 0.205 / 1.46
TRF_C: TRF, g_err = -4 * sin(0.075) / 1.2
RST: ST
RSTF: STF
RTR: TR
RTRF: TRF
RST_C: ST_C
RSTF_C: STF_C
RTR_C: TR_C
RTRF_C: TRF_C
L: line = (F0, FE, TR, F0_C, FE_C, TR_C, ST, STF, TRF, ST_C, STF_C, TRF_C,
           --RST, --RSTF, --RTR, --RTRF, --RST_C, --RSTF_C, --RTR_C, --RTRF_C)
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
// alone, and half of them, with and without edge angles, from x = x' = 0 and
// from 1e-3 (the terms in x and x' times y and y'). runge_kutta crosses the
// faces by the standard's face; it and the library's each meet the hard edge
// to its third order, 4 (1 + a gamma) g A (A'^2 + g A A' + g^2 A^2) (the face
// test against a refined integration), so they part by at most twice that at
// each face, A and A' the largest offset and slope there. Their fint terms
// are one closed form. runge_kutta at its tolerance of 1e-12 adds 1e-11.
TEST_F(LibraryFullFaceSpin, AMisalignedOrbitsFaceTurnIsTheSecondOrdersOfTheField) {
  const std::array<std::array<double, 2>, 3> heights = {{{7.4e-4, 2e-3}, {7.4e-4, 0}, {0, 2e-3}}};
  for (const char* name : {"F0", "FE"}) {
    ele_struct& e = ele(name);
    const double g = e.value[angle] / e.value[l];
    const double a_gamma = sim_utils::anomalous_moment_of(species()) * e.value[e_tot] / sim_utils::mass_of(species());
    for (const auto& h : heights) {
      for (double x : {0.0, 1e-3}) {
        for (double part : {1.0, 0.5}) {
          const std::array<double, 6> start = {x * part, x * part, h[0] * part, h[1] * part, 0, 0};
          const std::array<double, 6> end = track(e, runge_kutta, start).vec;
          double tol = 1e-11;
          for (const std::array<double, 6>* at : {&start, &end}) {
            const double A = std::max(std::abs((*at)[0]), std::abs((*at)[2]));
            const double As = std::max(std::abs((*at)[1]), std::abs((*at)[3]));
            tol += 2 * 4 * (1 + a_gamma) * g * A * (As * As + g * A * As + g * g * A * A);
          }
          for (int method : {taylor, symp_lie_vok}) {
            SCOPED_TRACE(std::string(name) + " from (" + std::to_string(start[0]) + ", " + std::to_string(start[1]) +
                         ", " + std::to_string(start[2]) + ", " + std::to_string(start[3]) + ") method " +
                         std::to_string(method));
            EXPECT_LE(spin_miss(e, method, start), tol);
          }
        }
      }
    }
  }
}

// The faces of the bends the library lays straight: on the chord (ST, and a
// reversed true rbend) and as a true rbend (TR, forward with full faces at
// both ends), with fint and without, forward and reversed, both charges (the
// opposite charge in the reversed field). Their faces split the face's field
// along the velocity of another frame than its own, 2.2e-6 off at y = 3 mm.
// runge_kutta crosses them by the standard's face; each meets the hard edge
// to its third order, so they part by at most twice it at each face, as
// above.
TEST_F(LibraryFullFaceSpin, AStraightBodysFacesTurnTheSpinAsTheStandardsToSecondOrder) {
  const std::vector<std::array<double, 6>> starts = {{0, 0, 3e-3, 0, 0, 0},
                                                     {3e-3, 0, 3e-3, 0, 0, 0},
                                                     {0, 1e-3, 3e-3, 1e-3, 0, 0},
                                                     {-2e-3, 1e-3, 3e-3, -1e-3, 0, 1e-3},
                                                     {7.4e-4, 0, 7.4e-4, 2e-3, 0, -1e-3}};
  const int anti = sim_utils::antiparticle[species()];
  for (const char* base : {"ST", "STF", "TR", "TRF", "RST", "RSTF", "RTR", "RTRF"}) {
    for (const int particle : {species(), anti}) {
      const std::string name = std::string(base) + (particle == species() ? "" : "_C");
      ele_struct& e = ele(name);
      const double b = std::abs(e.value[g] + e.value[g_err]);
      const double a_gamma =
          sim_utils::anomalous_moment_of(particle) * e.value[e_tot] / sim_utils::mass_of(particle);
      for (const auto& start : starts) {
        const coord_struct rk = track(e, runge_kutta, start, design_spin, particle);
        ASSERT_EQ(rk.state, alive);
        double tol = 1e-11;
        for (const std::array<double, 6>* at : {&start, &rk.vec}) {
          const double A = std::max(std::abs((*at)[0]), std::abs((*at)[2]));
          const double As = std::max(std::abs((*at)[1]), std::abs((*at)[3])) / (1 + (*at)[5]);
          tol += 2 * 4 * (1 + a_gamma) * b * A * (As * As + b * A * As + b * b * A * A);
        }
        for (int method : {taylor, symp_lie_vok}) {
          // a map is made for the lattice's particle
          if (particle != species() && method == taylor) continue;
          SCOPED_TRACE(name + " by " + std::string(tracking_method_name[method]) + " from (" +
                       std::to_string(start[0]) + ", " + std::to_string(start[1]) + ", " + std::to_string(start[2]) +
                       ", " + std::to_string(start[3]) + ", " + std::to_string(start[5]) + ")");
          const coord_struct m = track(e, method, start, design_spin, particle);
          ASSERT_EQ(m.state, alive);
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(m.spin[i], rk.spin[i], tol) << "spin " << i;
        }
      }
    }
  }
}

// Charge conjugation: the opposite charge in the reversed field moves and
// turns its spin as the first does, faces included, on the sector body and on
// the chord. The library's full sector faces took their edge terms (b y tan e,
// b x tan e) with the charge's square, so the opposite charge's spin turned
// the wrong way there, 1.5e-5 at 1 mm.
TEST_F(LibraryFullFaceSpin, TheOppositeChargeInTheReversedFieldTurnsAlike) {
  const std::array<double, 6> start = {1e-3, 1e-3, 7.4e-4, 2e-3, 0, 1e-3};
  const int anti = sim_utils::antiparticle[species()];
  for (const char* name : {"F0", "FE", "TR"}) {
    ele_struct& e = ele(name);
    ele_struct& reversed_field = ele(std::string(name) + "_C");
    ASSERT_NEAR(e.value[g] + reversed_field.value[g_err], -e.value[g], 1e-15) << name;
    for (int method : {runge_kutta, symp_lie_vok}) {
      SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[method]));
      const coord_struct one = track(e, method, start, design_spin);
      const coord_struct other = track(reversed_field, method, start, design_spin, anti);
      ASSERT_EQ(one.state, alive);
      ASSERT_EQ(other.state, alive);
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(other.vec[i], one.vec[i], 1e-13) << "coordinate " << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(other.spin[i], one.spin[i], 1e-13) << "spin " << i;
    }
  }
}

}  // namespace
