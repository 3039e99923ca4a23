// A bend whose field is its field map, tracked by the Taylor library
// (symp_lie_vok, taylor, symp_map): the map is the element's whole field, the
// bend's g sets the reference orbit and the frame the map is met in. Each
// element meets refined runge_kutta within the library's step error
// (Richardson's, from the twin _2 at half the steps), forward and reversed,
// for the lattice's particle and its antiparticle, with the spin.
//
// A Taylor field in a bend's curved frame offset by r0's x: the library
// moved the particle across by it, which in a curved frame is no shift of the
// map along the orbit (its arcs are concentric): 2.5e-7 m off in x at 1 mm,
// whatever the steps. Its series is now taken about r0's x.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class BendFieldMapLibrary : public single_elements::spinning_twins<BendFieldMapLibrary> {
 public:
  static constexpr const char* lattice_text = R"(
! A uniform 0.25 T with a 1 T/m gradient over g = 0.02 (0.206 T); the rbend's
! planes span its arc. ZC is straight (g = 0) and rolled by its ref_tilt.
BT: sbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T, DZ = 0.25, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
BT_2: sbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T, DZ = 0.125, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(5) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(6) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(7) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(8) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
BR: sbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T, r0 = (1e-3, 2e-4, 0), DZ = 0.25, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
BR_2: sbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T, r0 = (1e-3, 2e-4, 0), DZ = 0.125, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(5) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(6) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(7) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(8) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
RT: rbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T, r0 = (-1e-3, 0, 0), DZ = 0.2500041667152783, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
RT_2: rbend, l = 1, angle = 0.02, fringe_type = none, field_calc = fieldmap, taylor_field = {curved_ref_frame = T, r0 = (-1e-3, 0, 0), DZ = 0.12500208335763915, PLANE(0) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(1) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(2) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(3) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(4) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(5) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(6) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(7) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}, PLANE(8) = {{BX: 1 | 2}, {BY: 0.25 |}, {BY: 1 | 1}, {BZ: 0 |}}}
ZC: sbend, l = 1, ref_tilt = 0.3, fringe_type = none, field_calc = fieldmap, cartesian_map = {field_type = magnetic, term = {0.25, 0, 0.5, 0.5, 0, 0, 0, y}, term = {0.05, 1, 1.118033988749895, 0.5, 0.3, 0, 0, x}}
ZC_2: sbend, l = 1, ref_tilt = 0.3, fringe_type = none, field_calc = fieldmap, cartesian_map = {field_type = magnetic, term = {0.25, 0, 0.5, 0.5, 0, 0, 0, y}, term = {0.05, 1, 1.118033988749895, 0.5, 0.3, 0, 0, x}}
L: line = (BT, BT_2, BR, BR_2, RT, RT_2, ZC, ZC_2)
use, L
)";
  static constexpr const char* folder = "bend_field_map_library";
};

TEST_F(BendFieldMapLibrary, EveryLibraryMethodTracksTheBendsMapAsRefinedRungeKutta) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  for (const char* name : {"BT", "BR", "RT", "ZC"}) {
    ele_struct& e = ele(name);
    ele_struct& half = ele(std::string(name) + "_2");
    for (const int m : {symp_lie_vok, taylor, symp_map}) EXPECT_TRUE(valid_tracking_method(e, species(), m)) << name;
    for (const int orientation : {1, -1}) {
      e.orientation = half.orientation = orientation;
      for (const int particle : {species(), -species()}) {
        const std::array<double, 6> v = {1e-3, 1e-4, 7e-4, -5e-5, 0, 1e-3};
        const std::array<double, 9> want = state_of(track_refined(e, v, spin0, particle));
        const std::array<double, 9> rk = state_of(track(e, runge_kutta, v, spin0, particle));
        for (const int m : {symp_lie_vok, taylor, symp_map}) {
          SCOPED_TRACE(std::string(name) + " orientation " + std::to_string(orientation) + " particle " +
                       std::to_string(particle) + " by method " + std::to_string(m));
          kill_ele_maps(e);
          kill_ele_maps(half);
          const coord_struct end = track(e, m, v, spin0, particle);
          ASSERT_EQ(end.state, alive);
          const std::array<double, 9> got = state_of(end);
          // The maps take symp_lie_vok's steps; their order drops nothing of
          // a field linear in x and y but the kinematics' high orders.
          const std::array<double, 9> at_h = m == symp_lie_vok ? got : state_of(track(e, symp_lie_vok, v, spin0, particle));
          std::array<double, 9> bound =
              step_error::richardson_bound(at_h, state_of(track(half, symp_lie_vok, v, spin0, particle)));
          for (std::size_t i = 0; i < 9; ++i) {
            if (m != symp_lie_vok) bound[i] += 2 * std::abs(got[i] - at_h[i]);
            if (i >= 6) bound[i] += 2 * std::abs(rk[i] - want[i]);
            EXPECT_NEAR(got[i], want[i], bound[i] + (i < 6 ? 1e-14 : 1e-12)) << i;
          }
        }
      }
      e.orientation = half.orientation = 1;
      kill_ele_maps(e);
      kill_ele_maps(half);
    }
  }
}

}  // namespace

namespace {

using namespace kesp;

// A cylindrical map's slices by the library: each slice met the map from its
// own entrance, as if the map began there (and anchored at the middle, at
// the slice's middle): through the m = 1 map of two waves cut at 0.1 m the
// slices stood 2.6e-5 (anchored at its beginning) and 9.9e-4 (at its
// middle) off in y and py. Now they meet the whole, refined runge_kutta's,
// within the library's own step error through the whole map (three times
// it).
class CylindricalMapSlicesLibrary : public single_elements::fixture<CylindricalMapSlicesLibrary> {
 public:
  static constexpr const char* lattice_text = R"(
CW: em_field, l = 0.5, tracking_method = runge_kutta, field_calc = fieldmap,
    cylindrical_map = {m = 1, harmonic = 0, dz = 0.25, b_coef_re = (0.2, 0.1)}
CX: em_field, l = 0.5, tracking_method = runge_kutta, field_calc = fieldmap,
    cylindrical_map = {m = 1, harmonic = 0, dz = 0.25, ele_anchor_pt = center, b_coef_re = (0.2, 0.1)}
WW: CW
WX: CX
MW: marker, superimpose, ref = CW, offset = 0.1
MX: marker, superimpose, ref = CX, offset = 0.1
L: line = (CW, CX, WW, WX)
use, L
)";
  static constexpr const char* folder = "cylindrical_map_slices_library";
};

TEST_F(CylindricalMapSlicesLibrary, SlicesInSequenceTrackAsTheWholeMap) {
  const std::array<double, 6> v = {1e-3, 1e-4, 5e-4, -5e-5, 0, 1e-3};
  for (const char* pair : {"WCW", "XCX"}) {
    ele_struct& w = ele(std::string("W") + pair[0]);
    const std::string lord = std::string(pair + 1);
    kill_ele_maps(w);
    const std::array<double, 9> want = state_of(track_refined(w, v, {0, 0, 0}));
    const std::array<double, 9> whole = state_of(track(w, symp_lie_vok, v, {0, 0, 0}));
    std::array<double, 6> vec = v;
    for (const char* suffix : {"#1", "#2"}) {
      ele_struct& s = ele(lord + suffix);
      kill_ele_maps(s);
      const coord_struct out = track(s, symp_lie_vok, vec, {0, 0, 0});
      ASSERT_EQ(out.state, alive) << lord << suffix;
      for (std::size_t k = 0; k < 6; ++k) vec[k] = out.vec[k];
    }
    double step_error = 0;
    for (std::size_t k = 0; k < 4; ++k) step_error = std::max(step_error, std::abs(whole[k] - want[k]));
    for (std::size_t k = 0; k < 4; ++k) EXPECT_NEAR(vec[k], want[k], 3 * step_error + 1e-14) << lord << " " << k;
  }
}

}  // namespace
