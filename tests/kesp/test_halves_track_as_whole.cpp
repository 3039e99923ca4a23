// The pieces of an element, tracked one after the other, are the whole
// element: each meets its lord's faces where they lie in its own body, once,
// by every step method, forward and reversed, forward and backwards.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "kesp/code/element_slice.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// A bend with faces in every fringe type, a quadrupole with faces, a
// solenoid and a cavity, whose hard edge (half a wavelength about its
// middle) falls inside its middle quarters; their steps divide the quarters
// evenly, so that boris steps the pieces as the whole. BX, QX and RX are
// split by a marker at their middles.
constexpr const char* halves_lattice = R"(
BL: sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fringe_type = linear_edge
BF: BL, fringe_type = full
BH: BL, fringe_type = hard_edge_only
BS: BL, fringe_type = soft_edge_only
BB: BL, fringe_type = basic_bend
BD: BL, fringe_type = sad_full
BM: BL, fringe_type = linear_edge, x_offset = 1e-3, y_pitch = -1e-4, roll = 1e-3
Q: quadrupole, l = 0.5, k1 = 0.4, fringe_type = full, ds_step = 0.125
S: solenoid, l = 1, ks = 1.5, ds_step = 0.25
RF: rfcavity, l = 0.6, voltage = 2e6, rf_frequency = 500e6, phi0 = 0.1, ds_step = 0.05
BX: BF
QX: Q
RX: RF
D: drift, l = 0.1
L: line = (BL, BF, BH, BS, BB, BD, BM, Q, S, RF, BX, QX, RX, D,
  --BL, --BF, --BH, --BS, --BB, --BD, --BM, --Q, --S, --RF, --BX, --QX, --RX)
M1: marker, superimpose, ref = BX, ref_origin = center
M2: marker, superimpose, ref = QX, ref_origin = center
M3: marker, superimpose, ref = RX, ref_origin = center
use, L
)";

class ElementHalves : public single_elements::spinning_twins<ElementHalves> {
 public:
  static constexpr const char* lattice_text = halves_lattice;
  static constexpr const char* folder = "element_halves";
};

coord_struct track_with(ele_struct& e, int method, const coord_struct& start, const lat_param_struct& param) {
  const int own = e.tracking_method, own_spin = e.spin_tracking_method;
  e.tracking_method = method;
  e.spin_tracking_method = tracking;
  coord_struct end;
  track1(start, e, param, end);
  e.tracking_method = own;
  e.spin_tracking_method = own_spin;
  return end;
}

// Through the halves or quarters of an element, one after the other, the
// particle meets each of the lord's faces once, at its place in the body,
// and the lord's field at the lord's RF time: the pieces' track is the
// whole's to the integration's tolerance (1e-12 relative, 1e-14 absolute),
// boris's to rounding with the same steps. Before, runge_kutta met a
// reversed bend's faces at their mirrored places (4.7e-5 m and 1.2e-4 in the
// spin off; 5e-3 m for a mu-), time_runge_kutta lost the reversed halves or
// took them metres off, boris skipped the exit face of a cavity's or
// quadrupole's second half (1e-4 m, 7.6e-6 m), time_runge_kutta's halves of a
// cavity tracked backwards took the clock from the lord's upstream end
// (7.7e-4 in pz), a cavity's quarters lost the faces (its hard edge, half a
// wavelength about its middle, falls in the middle quarters: 1.2e-6 m), and
// a reversed cavity's second half took its reference time from the first
// half's standard track, mirrored by the half's length (2.5e-10 m in z). A
// bend is no boris element.
TEST_F(ElementHalves, TheHalvesTrackAsTheWhole) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const char* name : {"BL", "BF", "BH", "BS", "BB", "BD", "BM", "Q", "S", "RF"})
    for (int method : {runge_kutta, time_runge_kutta, boris}) {
      if (method == boris && name[0] == 'B') continue;
      for (int orientation : {1, -1})
        for (int direction : {1, -1})
          for (int particle : {sim_utils::antimuon, sim_utils::muon})
            for (int n : {2, 4}) {
            ele_struct& e = ele_of(name, orientation);
            const double a = 3e-3;
            SCOPED_TRACE(std::string(name) + " method " + std::to_string(method) +
                         (orientation < 0 ? " reversed" : "") + (direction < 0 ? " backwards" : "") + " particle " +
                         std::to_string(particle) + " in " + std::to_string(n));
            coord_struct start;
            init_coord(start, std::array<double, 6>{a, a / 10, 0.7 * a, -a / 20, a / 5, 1e-3}, &e,
                       direction == 1 ? upstream_end : downstream_end, particle, direction);
            start.spin = spin0;
            const coord_struct whole = track_with(e, method, start, param());
            coord_struct got = start;
            for (int k = 0; k < n; ++k) {
              const int i = direction == 1 ? k : n - 1 - k;
              ele_struct piece;
              bool err = true;
              create_element_slice(piece, e, e.value[l] / n, i * e.value[l] / n, param(), i == 0, i == n - 1, err);
              ASSERT_FALSE(err);
              got = track_with(piece, method, got, param());
            }
            ASSERT_EQ(whole.state, alive);
            if (got.state != alive) {
              ADD_FAILURE() << "the halves lost the particle";
              continue;
            }
            for (int k = 0; k < 6; ++k) EXPECT_NEAR(got.vec[k], whole.vec[k], 1e-11) << "coordinate " << k;
            for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.spin[k], whole.spin[k], 1e-10) << "spin " << k;
          }
    }
}

// A marker superimposed inside an element splits it into super slaves: the
// particle through them, as track_all takes it, is the whole twin's.
TEST_F(ElementHalves, TheSuperSlavesOfAMarkerTrackAsTheWhole) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  branch_struct& b = lat_->branch[0];
  for (const auto& [split, twin] : {std::pair<const char*, const char*>{"BX", "BF"}, {"QX", "Q"}, {"RX", "RF"}})
    for (int method : {runge_kutta, time_runge_kutta, boris}) {
      if (method == boris && split[0] == 'B') continue;
      for (int orientation : {1, -1})
        for (int particle : {sim_utils::antimuon, sim_utils::muon}) {
          SCOPED_TRACE(std::string(split) + " method " + std::to_string(method) +
                       (orientation < 0 ? " reversed" : "") + " particle " + std::to_string(particle));
          ele_struct& e = ele_of(twin, orientation);
          const double a = 3e-3;
          coord_struct start;
          init_coord(start, std::array<double, 6>{a, a / 10, 0.7 * a, -a / 20, a / 5, 1e-3}, &e, upstream_end,
                     particle);
          start.spin = spin0;
          const coord_struct whole = track_with(e, method, start, param());
          coord_struct got = start;
          int n_slaves = 0;
          for (int i = 1; i <= *b.n_ele_track; ++i) {
            ele_struct& s = b.ele[i];
            const ele_struct* lord = s.slave_status == super_slave ? pointer_to_lord(s, 1) : nullptr;
            if (lord == nullptr || lord->name != split || s.orientation != orientation) continue;
            got = track_with(s, method, got, param());
            ++n_slaves;
          }
          ASSERT_EQ(n_slaves, 2);
          ASSERT_EQ(whole.state, alive);
          ASSERT_EQ(got.state, alive);
          for (int k = 0; k < 6; ++k) EXPECT_NEAR(got.vec[k], whole.vec[k], 1e-11) << "coordinate " << k;
          for (int k = 0; k < 3; ++k) EXPECT_NEAR(got.spin[k], whole.spin[k], 1e-10) << "spin " << k;
        }
    }
}

}  // namespace
