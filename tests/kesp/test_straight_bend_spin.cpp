// The spin through the Taylor library's straight bend bodies: a bend laid on
// its chord (vok_field_geometry = straight) and a true rbend. In the midplane
// the field is vertical everywhere, so from the exit frame the spin turns by
// (1 + a gamma) (theta + alpha_out - alpha_in) - theta, alpha = asin(px /
// (1 + pz)), theta the orbit's turn (towards +x: -orientation angle) and
// gamma the particle's own. Each body step reads that turn off its orbit's
// two ends, so the body turns the spin exactly whatever the step; the faces
// are thin. And one element gives one orbit and one spin: a map method
// whose orbit is the library's takes the library's spin there.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// Each bend in every fringe type, with and without k1, and its twin (name
// and X) at ds_step 0.02; forward, then reversed. Names: S straight, T true
// rbend; then the fringe type (N none, F full, B basic_bend, L linear_edge,
// H hard_edge_only, S soft_edge_only, D sad_full); K with k1.
constexpr const char* lattice = R"(
SN: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = none, vok_field_geometry = straight
SNX: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = none, vok_field_geometry = straight, ds_step = 0.02
SNK: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = none, vok_field_geometry = straight
SNKX: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = none, vok_field_geometry = straight, ds_step = 0.02
SF: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = full, vok_field_geometry = straight
SFX: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = full, vok_field_geometry = straight, ds_step = 0.02
SFK: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = full, vok_field_geometry = straight
SFKX: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = full, vok_field_geometry = straight, ds_step = 0.02
SB: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = basic_bend, vok_field_geometry = straight
SBX: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = basic_bend, vok_field_geometry = straight, ds_step = 0.02
SBK: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = basic_bend, vok_field_geometry = straight
SBKX: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = basic_bend, vok_field_geometry = straight, ds_step = 0.02
SL: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = linear_edge, vok_field_geometry = straight
SLX: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = linear_edge, vok_field_geometry = straight, ds_step = 0.02
SLK: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = linear_edge, vok_field_geometry = straight
SLKX: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = linear_edge, vok_field_geometry = straight, ds_step = 0.02
SH: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = hard_edge_only, vok_field_geometry = straight
SHX: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = hard_edge_only, vok_field_geometry = straight, ds_step = 0.02
SHK: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = hard_edge_only, vok_field_geometry = straight
SHKX: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = hard_edge_only, vok_field_geometry = straight, ds_step = 0.02
SS: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = soft_edge_only, vok_field_geometry = straight
SSX: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = soft_edge_only, vok_field_geometry = straight, ds_step = 0.02
SSK: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = soft_edge_only, vok_field_geometry = straight
SSKX: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = soft_edge_only, vok_field_geometry = straight, ds_step = 0.02
SD: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = sad_full, vok_field_geometry = straight
SDX: sbend, l = 1.46, angle = 0.205, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = sad_full, vok_field_geometry = straight, ds_step = 0.02
SDK: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = sad_full, vok_field_geometry = straight
SDKX: sbend, l = 1.46, angle = 0.205, k1 = 0.05, e1 = 0.05, e2 = -0.03, fint = 0.5, hgap = 0.02,
    fringe_type = sad_full, vok_field_geometry = straight, ds_step = 0.02
TN: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = none, vok_field_geometry = true_rbend
TNX: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = none, vok_field_geometry = true_rbend, ds_step = 0.02
TNK: rbend, l = 1.2, angle = 0.15, k1 = 0.05, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = none, vok_field_geometry = true_rbend
TNKX: rbend, l = 1.2, angle = 0.15, k1 = 0.05, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = none, vok_field_geometry = true_rbend, ds_step = 0.02
TF: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = full, vok_field_geometry = true_rbend
TFX: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = full, vok_field_geometry = true_rbend, ds_step = 0.02
TFK: rbend, l = 1.2, angle = 0.15, k1 = 0.05, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = full, vok_field_geometry = true_rbend
TFKX: rbend, l = 1.2, angle = 0.15, k1 = 0.05, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = full, vok_field_geometry = true_rbend, ds_step = 0.02
TL: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = linear_edge, vok_field_geometry = true_rbend
TLX: rbend, l = 1.2, angle = 0.15, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = linear_edge, vok_field_geometry = true_rbend, ds_step = 0.02
TLK: rbend, l = 1.2, angle = 0.15, k1 = 0.05, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = linear_edge, vok_field_geometry = true_rbend
TLKX: rbend, l = 1.2, angle = 0.15, k1 = 0.05, e1 = 0.03, e2 = -0.03, fint = 0.4, hgap = 0.025,
    fringe_type = linear_edge, vok_field_geometry = true_rbend, ds_step = 0.02
D: drift, l = 0.1
L: line = (SN, D, SNX, D, SNK, D, SNKX, D, SF, D, SFX, D, SFK, D, SFKX, D, SB, D, SBX, D, SBK, D, SBKX, D, SL,
           D, SLX, D, SLK, D, SLKX, D, SH, D, SHX, D, SHK, D, SHKX, D, SS, D, SSX, D, SSK, D, SSKX,
           D, SD, D, SDX, D, SDK, D, SDKX, D, TN, D, TNX, D, TNK, D, TNKX, D, TF, D, TFX, D, TFK,
           D, TFKX, D, TL, D, TLX, D, TLK, D, TLKX, D, --SN, D, --SNX, D, --SNK, D, --SNKX, D,
           --SF, D, --SFX, D, --SFK, D, --SFKX, D, --SB, D, --SBX, D, --SBK, D, --SBKX, D, --SL, D,
           --SLX, D, --SLK, D, --SLKX, D, --SH, D, --SHX, D, --SHK, D, --SHKX, D, --SS, D, --SSX,
           D, --SSK, D, --SSKX, D, --SD, D, --SDX, D, --SDK, D, --SDKX, D, --TN, D, --TNX, D,
           --TNK, D, --TNKX, D, --TF, D, --TFX, D, --TFK, D, --TFKX, D, --TL, D, --TLX, D, --TLK,
           D, --TLKX, D)
use, L
)";

class StraightBendSpin : public single_elements::fixture<StraightBendSpin> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "straight_bend_spin";

 protected:
  void SetUp() override {
    fixture::SetUp();
    kesp_com.spin_tracking_on = true;
  }
  // The bends of the line at default steps, forward and reversed.
  static std::vector<ele_struct*> bends() {
    std::vector<ele_struct*> out;
    branch_struct& b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].key == sbend && b.ele[i].name.back() != 'X') out.push_back(&b.ele[i]);
    return out;
  }
  // The twin of e at ds_step 0.02, in e's orientation.
  static ele_struct& fine_twin(const ele_struct& e) {
    branch_struct& b = lat_->branch[0];
    for (int i = 1; i <= *b.n_ele_track; ++i)
      if (b.ele[i].name == e.name + "X" && b.ele[i].orientation == e.orientation) return b.ele[i];
    ADD_FAILURE() << e.name;
    return b.ele[0];
  }
  // The spin's miss from the closed form after e from vec, spin (0, 0, 1).
  static double miss(ele_struct& e, int method, const std::array<double, 6>& vec, coord_struct* out = nullptr) {
    const coord_struct end = track_by(e, method, vec, {0, 0, 1});
    if (out) *out = end;
    EXPECT_EQ(end.state, alive);
    EXPECT_NEAR(end.spin[1], 0, 1e-15);
    const double mass = sim_utils::mass_of(species()), pc = e.value[p0c] * (1 + vec[5]);
    const double a_gamma = sim_utils::anomalous_moment_of(species()) * std::sqrt(pc * pc + mass * mass) / mass;
    const double theta = -e.orientation * e.value[angle];
    const double turn =
        (1 + a_gamma) * (theta + std::asin(end.vec[1] / (1 + end.vec[5])) - std::asin(vec[1] / (1 + vec[5]))) - theta;
    return std::atan2(end.spin[0], end.spin[2]) - turn;
  }
};

constexpr std::array<int, 3> library_methods = {taylor, symp_lie_vok, symp_map};

std::string label(const ele_struct& e, int method, const std::array<double, 6>& v) {
  return e.name + (e.orientation == -1 ? " reversed" : "") + " by " +
         std::string(tracking_method_name[static_cast<std::size_t>(method)]) + " at x " + std::to_string(v[0]) +
         " px " + std::to_string(v[1]) + " pz " + std::to_string(v[5]);
}

// Midplane starts: on the axis and off it, pz from -1e-3 to 1e-3.
std::vector<std::array<double, 6>> midplane_starts() {
  std::vector<std::array<double, 6>> out;
  for (const double pz : {-1e-3, 0.0, 1e-3})
    for (const double x : {0.0, 1e-3}) out.push_back({x, -0.2 * x, 0, 0, 0, pz});
  return out;
}

// The body's turn is exact at every step, so the spin's miss from the closed
// form (whatever the thin faces leave of it) is the same at the default steps
// as at ds_step 0.02, to the round-off of some 70 steps' turns and the Taylor
// map's fourth-order remainder at 1e-3 (together 1e-12). A pure dipole's body
// is an exact map, its orbit the same at any step; with k1 the orbit at the
// exit moves by its own step error D, and with it the faces' kicks, of slope
// g tan(e + angle / 2) on the chord: their thin pushes, which miss by at most
// their (1 + a gamma) kick, move by at most (1 + a gamma) g (|tan e1'| +
// |tan e2'|) D. The half pushes of the whole field missed by the step
// squared: 2.7 % of a gamma angle at the default steps, 1.9e-4 rad through
// the 1.46 m bend of 0.205 rad.
TEST_F(StraightBendSpin, TheBodyTurnsTheSpinExactlyWhateverTheStep) {
  for (ele_struct* e : bends()) {
    ele_struct& fine = fine_twin(*e);
    const double half = std::abs(e->value[angle]) / 2, gb = std::abs(e->value[g]);
    const double slope = gb * (std::abs(std::tan(std::abs(e->value[e1]) + half)) +
                               std::abs(std::tan(std::abs(e->value[e2]) + half)));
    for (const int m : library_methods) {
      if (!valid_tracking_method(*e, species(), m)) continue;
      for (const std::array<double, 6>& v : midplane_starts()) {
        SCOPED_TRACE(label(*e, m, v));
        coord_struct a, b;
        const double at_default = miss(*e, m, v, &a), at_fine = miss(fine, m, v, &b);
        const double moved = std::max(std::abs(a.vec[0] - b.vec[0]), std::abs(a.vec[1] - b.vec[1]));
        const double mass = sim_utils::mass_of(species());
        const double a_gamma = sim_utils::anomalous_moment_of(species()) * e->value[e_tot] / mass;
        EXPECT_NEAR(at_default, at_fine, 1e-12 + 1.01 * (1 + a_gamma) * slope * moved);
      }
    }
  }
}

// Where the faces turn nothing, the whole turn is the closed form at the
// default steps, to the round-off and the map's remainder (1e-12): a true
// rbend laid forward as one (with the library's own full faces at both ends)
// and no k1 has no wedge, and its exact faces kick nothing on the midplane;
// and every bend without k1, the rest laid on their chords, crosses its faces
// on the axis at x = 0, where nothing kicks.
TEST_F(StraightBendSpin, WhereTheFacesTurnNothingTheSpinIsTheClosedForm) {
  for (ele_struct* e : bends()) {
    const bool true_rbend_body = e->name[0] == 'T' && e->name[1] == 'F' && e->orientation == 1;
    if (e->value[k1] != 0) continue;
    for (const int m : library_methods) {
      if (!valid_tracking_method(*e, species(), m)) continue;
      for (const std::array<double, 6>& v : midplane_starts()) {
        if (!true_rbend_body && (v[0] != 0 || v[5] != 0)) continue;
        SCOPED_TRACE(label(*e, m, v));
        EXPECT_NEAR(miss(*e, m, v), 0, 1e-12);
      }
    }
  }
}

// symp_map and linear (with the library's matrix) track the library's orbit;
// on a bend the library lays apart from the standard (k1 centred on the
// chord or on the true rbend's body) their spin is the library's: symp_map's
// by the spin map made with its orbit's map, which is taylor's, to the
// round-off; both within the map's fourth-order remainder at 3 mm (1e-11)
// of symp_lie_vok's. The standard's field along
// the library's orbit missed by 1.9e-3 rad on the axis.
TEST_F(StraightBendSpin, AMapMethodOnTheLibrarysOrbitTakesItsSpin) {
  const std::array<double, 3> spin = {0.48, 0.6, 0.64};
  for (ele_struct* e : bends()) {
    for (const std::array<double, 6>& v : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                           std::array<double, 6>{1e-3, -2e-4, 5e-4, 1e-4, 0, 1e-3},
                                           std::array<double, 6>{3e-3, 1e-4, -2e-3, -2e-4, 0, -1e-3}}) {
      const coord_struct by_taylor = track_by(*e, taylor, v, spin);
      const coord_struct by_vok = track_by(*e, symp_lie_vok, v, spin);
      for (const int m : {symp_map, linear}) {
        SCOPED_TRACE(label(*e, m, v));
        const int own = e->mat6_calc_method;
        if (m == linear) e->mat6_calc_method = taylor;
        const coord_struct end = track_by(*e, m, v, spin);
        e->mat6_calc_method = own;
        if (m == linear) {
          // kept for the element's next map: the standard's matrix again
          coord_struct start;
          init_coord(start, std::array<double, 6>{}, e, upstream_end, species());
          make_mat6(*e, param(), &start);
        }
        ASSERT_EQ(end.state, alive);
        for (int i = 0; i < 3; ++i) {
          if (m == symp_map) {
            EXPECT_NEAR(end.spin[i], by_taylor.spin[i], 1e-13) << i;
          }
          EXPECT_NEAR(end.spin[i], by_vok.spin[i], 1e-11) << i;
        }
      }
    }
  }
}

}  // namespace
