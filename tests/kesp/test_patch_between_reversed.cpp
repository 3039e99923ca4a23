// A patch between reversed elements, as a reversed line --(A, P, B) gives it,
// a patch between elements of the other orientation than its own, and one
// between elements of two orientations (that turns the direction). The
// floor walks the reversed line backwards, so the design orbit and every
// particle through it retrace the forward line backwards: each method gives
// the exact frame change (rotate and drift straight to the exit plane) with
// the momentum along the reversed elements' frames, against their z axes.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "tests/kesp/patch_geometry.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* lattice = R"(
D1: drift, l = 0.5
D2: drift, l = 0.3
P: patch, x_offset = 1e-3, y_offset = -7e-4, z_offset = 2e-3, x_pitch = 2e-3, y_pitch = -1.5e-3, tilt = 0.3,
   t_offset = 1e-11
PZ: patch, z_offset = 2e-3
M: marker
L: line = (D1, P, D2, M, --D2, --P, --D1, M, --D1, P, --D2, M, D1, --P, D2, M, D1, PZ, D2, M, --D2, --PZ, --D1,
           M, --D1, P, D2, M, --D1, --P, D2, M, D1, P, --D2, M, D1, --P, --D2)
use, L
)";

class PatchBetweenReversed : public patch_geometry::fixture<PatchBetweenReversed> {
 public:
  static constexpr const char* lattice_text = lattice;
  static constexpr const char* folder = "patch_between_reversed";
};

using namespace patch_geometry;

// The patch's frames: the exit at d in the entrance, turned by W. A forward
// patch is met at its entrance, a reversed one at its exit; the orientation
// of the element on the side it is met from (up and down the line) is the
// sign of the momentum along the frame's z there. The reference path is the
// exit's distance along the exit axis, (W^T d)_z, run the way the reference
// runs: the orientation times the next element's. The particle leaves with
// its x, y and momenta as it crosses the exit plane, whichever way the
// element after runs (a patch that turns the direction).
closed_form patch_closed_form(const ele_struct& e, int sigma_up, int sigma_down, const std::array<double, 6>& v,
                              const vec3& spin, double beta) {
  const int sigma = e.orientation == 1 ? sigma_up : sigma_down;
  constexpr double c = 299792458.0;
  const auto& a = e.value;
  const mat3 w = w_of(a[x_pitch], a[y_pitch], a[tilt]), wt = transpose(w);
  const vec3 d = {a[x_offset], a[y_offset], a[z_offset]};
  const double ps = std::sqrt((1 + v[5]) * (1 + v[5]) - v[1] * v[1] - v[3] * v[3]);
  const vec3 p_in = {v[1], v[3], sigma * ps};
  vec3 r, p;
  closed_form f;
  if (e.orientation == 1) {
    r = mul(wt, {v[0] - d[0], v[2] - d[1], -d[2]});
    p = mul(wt, p_in);
    f.spin = mul(wt, spin);
  } else {
    r = mul(w, {v[0], v[2], 0});
    for (int k = 0; k < 3; ++k) r[k] += d[k];
    p = mul(w, p_in);
    f.spin = mul(w, spin);
  }
  const double t_off = e.orientation * a[t_offset];
  const double len = e.orientation * sigma_down * mul(wt, d)[2];
  const double beta_ref = a[p0c] / a[e_tot];
  const double path = -r[2] * (1 + v[5]) / p[2];
  f.vec = {r[0] - p[0] * r[2] / p[2], p[0], r[1] - p[1] * r[2] / p[2], p[1],
           v[4] + len * beta / beta_ref + beta * c * t_off - path, v[5]};
  f.dt = path / (beta * c);
  f.ds = len;
  f.dt_ref = len / (beta_ref * c) + t_off;
  return f;
}

struct patch_case {
  const char* name;
  int index;        // which of the patches of that name
  int orientation;  // the patch's
  int up, down;     // its neighbours'
};
constexpr std::array<patch_case, 10> cases = {{{"P", 0, 1, 1, 1},
                                               {"P", 0, -1, -1, -1},  // --(D1, P, D2)
                                               {"P", 1, 1, -1, -1},
                                               {"P", 1, -1, 1, 1},
                                               {"PZ", 0, 1, 1, 1},
                                               {"PZ", 0, -1, -1, -1},
                                               {"P", 2, 1, -1, 1},
                                               {"P", 2, -1, -1, 1},
                                               {"P", 3, 1, 1, -1},
                                               {"P", 3, -1, 1, -1}}};

ele_struct& patch_of(const patch_case& pc, ele_struct& (*nth)(const std::string&, int)) {
  // Forward and reversed copies alternate in the line: P, --P, P, --P.
  const int k = 2 * pc.index + (pc.orientation == 1 ? 0 : 1);
  return nth(pc.name, k);
}

constexpr vec3 start_spin = {0.48, 0.6, 0.64};

// Adaptive steps to a relative 1e-12 of a few mm; a Taylor map drops the
// terms past its order, some 1e-14 at 3 mm and 1e-3.
constexpr double orbit_limit = 1e-14, map_limit = 1e-13;

TEST_F(PatchBetweenReversed, EveryMethodGivesTheFrameChangeWhateverTheNeighboursOrientation) {
  for (const patch_case& pc : cases) {
    ele_struct& e = patch_of(pc, &PatchBetweenReversed::nth);
    ASSERT_EQ(e.orientation, pc.orientation) << pc.name;
    ASSERT_EQ(e.value[upstream_ele_dir], pc.up) << pc.name;
    ASSERT_EQ(e.value[downstream_ele_dir], pc.down) << pc.name;
    const std::string where = std::string(pc.orientation < 0 ? "--" : "") + pc.name + " after a " +
                              (pc.up < 0 ? "reversed" : "forward") + " element, before a " +
                              (pc.down < 0 ? "reversed" : "forward") + " one";
    const closed_form ref =
        patch_closed_form(e, pc.up, pc.down, {}, start_spin, e.value[p0c_start] / e.value[e_tot_start]);
    EXPECT_NEAR(e.value[l], ref.ds, 1e-18) << where;
    EXPECT_NEAR(e.value[delta_ref_time], ref.dt_ref, 1e-23) << where;
    int n_methods = 0;
    for (const int method : methods) {
      if (!valid_tracking_method(e, species(), method)) continue;
      ++n_methods;
      for (const std::array<double, 6>& vec : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                               std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0.01, 1e-3},
                                               std::array<double, 6>{-3e-3, -1e-3, 2e-3, 5e-4, -0.02, -1e-3}}) {
        SCOPED_TRACE(where + " by " + std::string(tracking_method_name[method]) + " at " + std::to_string(vec[0]));
        coord_struct start;
        init_coord(start, vec, &e, upstream_end, species());
        const coord_struct end = track_by(e, method, vec, start_spin);
        ASSERT_EQ(end.state, alive);
        const closed_form f = patch_closed_form(e, pc.up, pc.down, vec, start_spin, start.beta);
        const double limit = method == taylor || method == symp_map ? map_limit : orbit_limit;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], f.vec[i], limit) << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], f.spin[i], 1e-15) << i;
        EXPECT_NEAR(end.t - start.t, f.dt, (limit + 1e-12 * std::abs(start.t) * 299792458.0) / 299792458.0);
        EXPECT_NEAR(end.s - start.s, f.ds, 1e-15);
      }
    }
    EXPECT_GE(n_methods, 6) << where;
  }
}

// Through the line (D1, P, D2) and back through --(D1, P, D2) the particle
// retraces its path: it comes back where it went in, its momentum turned
// (the reversed elements' transverse momenta are the floor's), its spin as it
// was, its time on by twice the forward pass's.
TEST_F(PatchBetweenReversed, AParticleThroughAReversedLineRetracesTheForwardLine) {
  for (const char* name : {"P", "PZ"}) {
    branch_struct& b = lat_->branch[0];
    const int i_fwd = patch_of({name, 0, 1, 1, 1}, &PatchBetweenReversed::nth).ix_ele;
    const int i_rev = patch_of({name, 0, -1, -1, -1}, &PatchBetweenReversed::nth).ix_ele;
    for (const int method : methods) {
      ele_struct& pf = b.ele[i_fwd];
      if (!valid_tracking_method(pf, species(), method)) continue;
      SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[method]));
      const auto run = [&](int first, const std::array<double, 6>& vec, const vec3& spin) {
        coord_struct orb;
        init_coord(orb, vec, &b.ele[first], upstream_end, species());
        orb.spin = spin;
        for (int k = first; k < first + 3; ++k) {
          ele_struct& e = b.ele[k];
          coord_struct start;
          init_coord(start, std::array<double, 6>{}, &e, upstream_end, species());
          if (method == linear) make_mat6(e, param(), &start);
          const int own = e.tracking_method;
          e.tracking_method = method;
          e.spin_tracking_method = tracking;
          coord_struct end;
          orb.location = upstream_end;
          track1(orb, e, param(), end);
          e.tracking_method = own;
          orb = end;
        }
        return orb;
      };
      const std::array<double, 6> vec = {1e-3, 2e-4, -5e-4, 1e-4, 0.01, 1e-3};
      const coord_struct out = run(i_fwd - 1, vec, start_spin);
      ASSERT_EQ(out.state, alive);
      const std::array<double, 6> back_in = {out.vec[0], -out.vec[1], out.vec[2], -out.vec[3], 0, out.vec[5]};
      const coord_struct back = run(i_rev - 1, back_in, out.spin);
      ASSERT_EQ(back.state, alive);
      const double limit = method == taylor || method == symp_map ? 2 * map_limit : 2 * orbit_limit;
      EXPECT_NEAR(back.vec[0], vec[0], limit);
      EXPECT_NEAR(back.vec[1], -vec[1], limit);
      EXPECT_NEAR(back.vec[2], vec[2], limit);
      EXPECT_NEAR(back.vec[3], -vec[3], limit);
      // z: the same path and reference length, the time offset of the other
      // sign.
      const double t_off = b.ele[i_fwd].value[t_offset];
      EXPECT_NEAR(back.vec[4], out.vec[4] - vec[4] - 2 * out.beta * 299792458.0 * t_off, 2 * limit);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.spin[i], start_spin[i], 1e-15) << i;
    }
  }
}

}  // namespace
