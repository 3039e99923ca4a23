// The pieces of an element whose field is a map, tracked one after the other
// by the Taylor library (symp_lie_vok, taylor), meet refined runge_kutta
// through the whole, forward and reversed, within the library's step error
// (Richardson's, from the pieces of the twin at half the steps). A piece
// takes its lord's map from where its body starts in the lord's body; that of
// a reversed lord runs from the lord's far end. Before, the library laid a
// reversed piece from its lattice place, as if the lord ran forward: through
// two halves of a cylindrical map whose dipole term grows and falls along
// 0.5 m, 8.6e-4 off in the orbit at 1 mm; four quarters of a Cartesian map,
// 3.1e-3. A Cartesian map anchored at its element's centre or end was laid
// from the wrong side of the anchor (6.1e-2 off through the whole of 1 m).

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/element_slice.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

class VokFieldMapPieces : public single_elements::spinning_twins<VokFieldMapPieces> {
 public:
  static constexpr const char* lattice_text = R"(
CV: em_field, l = 0.5, integrator_order = 6, field_calc = fieldmap, cylindrical_map = {m = 1, harmonic = 0,
    dz = 0.125, b_coef_re = (0.1, 0.2, 0.3, 0.25, 0.15)}
CS: em_field, l = 0.5, integrator_order = 6, field_calc = fieldmap, cylindrical_map = {m = 0, harmonic = 0,
    dz = 0.125, b_coef_re = (0.5, 1.0, 1.5, 1.2, 0.8)}
CQ: em_field, l = 1, integrator_order = 6, field_calc = fieldmap, cartesian_map = {field_type = magnetic,
    r0 = (0, 0, -0.05), term = {0.5, 0, 31.41592653589793, 31.41592653589793, 0, 0, 0, y}}
CC: em_field, l = 1, integrator_order = 6, field_calc = fieldmap, cartesian_map = {field_type = magnetic,
    ele_anchor_pt = center, r0 = (0, 0, -0.05), term = {0.05, 0, 5, 5, 0, 0, 0, y}}
CE: em_field, l = 1, integrator_order = 6, field_calc = fieldmap, cartesian_map = {field_type = magnetic,
    ele_anchor_pt = end, r0 = (0, 0, 0.1), term = {0.05, 0, 5, 5, 0, 0, 0, y}}
CV_2: CV
CVX: CV
CS_2: CS
CQ_2: CQ
CC_2: CC
CE_2: CE
D: drift, l = 0.1
F: line = (CV, CV_2, CS, CS_2, CQ, CQ_2, CC, CC_2, CE, CE_2, CVX)
L: line = (F, D, --F)
MX: marker, superimpose, ref = CVX, ref_origin = center
use, L
)";
  static constexpr const char* folder = "vok_field_map_pieces";

 protected:
  // Through e cut into n pieces, one after the other.
  static coord_struct through_pieces(ele_struct& e, int n, int method, const coord_struct& start) {
    coord_struct at = start;
    for (int i = 0; i < n; ++i) {
      ele_struct piece;
      bool err = true;
      create_element_slice(piece, e, e.value[l] / n, i * e.value[l] / n, param(), i == 0, i == n - 1, err);
      EXPECT_FALSE(err);
      at = track_from(piece, method, at);
      kill_ele_maps(piece);
    }
    return at;
  }
};

TEST_F(VokFieldMapPieces, ThePiecesOfAReversedMapTrackAsTheWhole) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  constexpr double tolerance = 1e-12;  // the reference's
  auto richardson = [](double a, double half, int p) {
    const double f = std::pow(2.0, p);
    return 1.1 * f / (f - 1) * std::abs(a - half) + tolerance;
  };
  struct map_case {
    const char* name;
    double b, kz;  // a Cartesian map's field and wave number, else 0
  };
  for (const map_case& c : {map_case{"CV", 0, 0}, map_case{"CS", 0, 0}, map_case{"CQ", 0.5, 31.41592653589793},
                            map_case{"CC", 0.05, 5}, map_case{"CE", 0.05, 5}})
    for (const int orientation : {1, -1}) {
      const char* name = c.name;
      ele_struct& e = ele_of(name, orientation);
      ele_struct& twin = ele_of(std::string(name) + "_2", orientation);
      coord_struct start;
      init_coord(start, std::array<double, 6>{1e-3, 1e-4, 7e-4, -5e-5, 2e-4, 1e-3}, &e, upstream_end, species());
      start.spin = spin0;
      const coord_struct rk = track_refined(e, start.vec, spin0);
      ASSERT_EQ(rk.state, alive);
      // The map moves the orbit by far more than what is compared.
      EXPECT_GT(std::abs(rk.vec[0] - start.vec[0] - e.value[l] * start.vec[1]) +
                    std::abs(rk.vec[2] - start.vec[2] - e.value[l] * start.vec[3]),
                1e-6)
          << name;
      // The library's exact body takes the root's excess over its expansion
      // at the canonical momenta, off the mechanical ones by the transverse
      // potential: (3/2) |A| P^2 at most, |A| = g |x| sinh(kz |y|) in these
      // maps, g = c B / p0c.
      double potential = 0;
      if (c.kz != 0) {
        const double g = 299792458.0 * c.b / e.value[p0c];
        const double x = std::max(std::abs(start.vec[0]), std::abs(rk.vec[0])) + g / (c.kz * c.kz);
        const double y = std::max(std::abs(start.vec[2]), std::abs(rk.vec[2]));
        const double slope = std::abs(start.vec[1]) + std::abs(start.vec[3]) + 2 * g / c.kz;
        potential = 1.5 * e.value[l] * g * x * std::sinh(c.kz * y) * slope * slope;
      }
      for (const int n : {1, 2, 3}) {
        SCOPED_TRACE(std::string(orientation < 0 ? "--" : "") + name + " in " + std::to_string(n));
        const coord_struct a = through_pieces(e, n, symp_lie_vok, start);
        const coord_struct b = through_pieces(twin, n, symp_lie_vok, start);
        ASSERT_EQ(a.state, alive);
        ASSERT_EQ(b.state, alive);
        std::array<double, 9> bound;
        for (int i = 0; i < 6; ++i) bound[i] = richardson(a.vec[i], b.vec[i], 6) + potential;
        for (int i = 0; i < 3; ++i) bound[6 + i] = richardson(a.spin[i], b.spin[i], 2);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], rk.vec[i], bound[i]) << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.spin[i], rk.spin[i], bound[6 + i]) << "spin " << i;
        // The map of each piece is made by that integrator: it adds its
        // truncation, its distance from it (halves, for the time the maps
        // take).
        if (n != 2 || orientation != -1 || std::string(name) != "CV") continue;
        const coord_struct m = through_pieces(e, n, taylor, start);
        ASSERT_EQ(m.state, alive);
        for (int i = 0; i < 6; ++i)
          EXPECT_NEAR(m.vec[i], rk.vec[i], bound[i] + 2 * std::abs(m.vec[i] - a.vec[i])) << "taylor " << i;
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(m.spin[i], rk.spin[i], bound[6 + i] + 2 * std::abs(m.spin[i] - a.spin[i])) << "taylor spin " << i;
      }
    }
}

// A marker superimposed on the map's middle splits it into super slaves, as
// a run meets them: they track as the whole, forward and reversed, within
// the whole's step error (they step as it does, at its order: they took the
// library's default order, 1.4e-6 off in py).
TEST_F(VokFieldMapPieces, TheSuperSlavesOfAReversedMapTrackAsTheWhole) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  branch_struct& br = lat_->branch[0];
  for (const int orientation : {1, -1}) {
    SCOPED_TRACE(orientation < 0 ? "reversed" : "forward");
    ele_struct& e = ele_of("CV", orientation);
    ele_struct& twin = ele_of("CV_2", orientation);
    coord_struct start;
    init_coord(start, std::array<double, 6>{1e-3, 1e-4, 7e-4, -5e-5, 2e-4, 1e-3}, &e, upstream_end, species());
    start.spin = spin0;
    const coord_struct rk = track_refined(e, start.vec, spin0);
    const coord_struct a = track_from(e, symp_lie_vok, start), b = track_from(twin, symp_lie_vok, start);
    coord_struct got = start;
    int n_slaves = 0;
    for (int i = 1; i <= *br.n_ele_track; ++i) {
      ele_struct& s = br.ele[i];
      const ele_struct* lord = s.slave_status == super_slave ? pointer_to_lord(s, 1) : nullptr;
      if (lord == nullptr || lord->name != "CVX" || s.orientation != orientation) continue;
      got = track_from(s, symp_lie_vok, got);
      ++n_slaves;
    }
    ASSERT_EQ(n_slaves, 2);
    ASSERT_EQ(got.state, alive);
    // The slaves step as the whole: its Richardson bound.
    for (int i = 0; i < 6; ++i)
      EXPECT_NEAR(got.vec[i], rk.vec[i], 1.1 * 64 / 63 * std::abs(a.vec[i] - b.vec[i]) + 1e-12) << i;
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(got.spin[i], rk.spin[i], 1.1 * 4 / 3 * std::abs(a.spin[i] - b.spin[i]) + 1e-12) << "spin " << i;
  }
}

}  // namespace

// A walk through a map element in parts, as the closed-orbit file and the
// optics at a point take it, ends where the whole element by its own method
// ends, within that method's step error (Richardson's, from the twin at half
// the steps) and the error of the parts' runge_kutta (from the walk at
// refined tolerances): the map methods need the whole element, and a part
// of an em_field has no standard body. Before, the walk stopped the run at
// its first part ("KESP_STANDARD TRACKING_METHOD NOT IMPLMENTED").
TEST_F(VokFieldMapPieces, AWalkInPartsEndsAsTheWholeByItsMethod) {
  const std::array<double, 3> spin0 = {0.48, 0.6, 0.64};
  auto walk = [](ele_struct& e, const coord_struct& start, bool& err) {
    coord_struct orb = start;
    const int n = 5;
    for (int i = 0; i < n && !err; ++i) {
      twiss_and_track_intra_ele(e, param(), i * e.value[l] / n, (i + 1) * e.value[l] / n, true, true, &orb, &orb,
                                nullptr, nullptr, &err);
    }
    // The optics of the first part, from the element before.
    ele_struct ele_start, ele_end;
    transfer_ele(lat_->branch[0].ele[e.ix_ele - 1], ele_start, true);
    ele_start.a.beta = ele_start.b.beta = 10;
    ele_start.a.gamma = ele_start.b.gamma = 0.1;
    bool optics_err = true;
    twiss_and_track_intra_ele(e, param(), 0, e.value[l] / n, true, false, nullptr, nullptr, &ele_start, &ele_end,
                              &optics_err);
    kill_ele_maps(ele_end);
    EXPECT_FALSE(optics_err);
    return orb;
  };
  for (const int method : {symp_lie_vok, taylor}) {
    SCOPED_TRACE(method == taylor ? "taylor" : "symp_lie_vok");
    ele_struct& e = ele_of("CV", 1);
    ele_struct& twin = ele_of("CV_2", 1);
    coord_struct start;
    init_coord(start, std::array<double, 6>{1e-3, 1e-4, 7e-4, -5e-5, 2e-4, 1e-3}, &e, upstream_end, species());
    start.spin = spin0;
    const int own = e.tracking_method, own_mat6 = e.mat6_calc_method;
    e.tracking_method = e.mat6_calc_method = method;
    e.spin_tracking_method = tracking;
    bool err = false;
    const coord_struct parts = walk(e, start, err);
    ASSERT_FALSE(err);
    ASSERT_EQ(parts.state, alive);
    const double rel = kesp_com.rel_tol_adaptive_tracking, abs = kesp_com.abs_tol_adaptive_tracking;
    kesp_com.rel_tol_adaptive_tracking = rel / 1000;
    kesp_com.abs_tol_adaptive_tracking = abs / 1000;
    const coord_struct refined = walk(e, start, err);
    kesp_com.rel_tol_adaptive_tracking = rel;
    kesp_com.abs_tol_adaptive_tracking = abs;
    e.tracking_method = own;
    e.mat6_calc_method = own_mat6;
    ASSERT_FALSE(err);
    const coord_struct whole = track_from(e, method, start);
    // The step error is the integrator's, which made the Taylor map too.
    const coord_struct whole_2 = track_from(twin, symp_lie_vok, start);
    // A Taylor map adds its truncation: its distance from that integrator.
    const std::array<double, 9> a = state_of(parts), r = state_of(refined), w = state_of(whole),
                                h = state_of(whole_2), v = state_of(track_from(e, symp_lie_vok, start));
    for (int i = 0; i < 9; ++i) {
      const int order = i < 6 ? 6 : 2;
      const double f = std::pow(2.0, order);
      const double bound =
          1.1 * f / (f - 1) * std::abs(v[i] - h[i]) + 2 * std::abs(a[i] - r[i]) + 2 * std::abs(w[i] - v[i]) + 1e-12;
      EXPECT_NEAR(a[i], w[i], bound) << i;
    }
    // The parts move the orbit by far more than what is compared.
    EXPECT_GT(std::abs(a[0] - start.vec[0] - e.value[l] * start.vec[1]) +
                  std::abs(a[2] - start.vec[2] - e.value[l] * start.vec[3]),
              1e-6);
  }
}
