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
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_layout_mod.hpp"
#include "kesp/modules/coord_mod.hpp"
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
// patch is met at its entrance, a reversed one at its exit (the floor walks it
// from its exit frame to its entrance frame), both from the element before it;
// a particle run backwards meets either from the element after it. The frame
// it enters by is that element's end, so the orientation of that element times
// the particle's direction is the sign of the momentum along the frame's z.
// The reference path is the exit's distance along the exit axis, (W^T d)_z,
// run the way the reference runs: the orientation times the next element's.
// The particle leaves with its x, y and momenta as it crosses the exit plane,
// its momentum in eV kept through a change of the reference energy.
closed_form patch_closed_form(const ele_struct& e, int sigma_up, int sigma_down, const std::array<double, 6>& v,
                              const vec3& spin, double beta, int dir = 1) {
  const int sigma = dir == 1 ? sigma_up : sigma_down;
  const bool inverse = e.orientation * dir == -1;
  constexpr double c = 299792458.0;
  const auto& a = e.value;
  const mat3 w = w_of(a[x_pitch], a[y_pitch], a[tilt]), wt = transpose(w);
  const vec3 d = {a[x_offset], a[y_offset], a[z_offset]};
  const double ps = std::sqrt((1 + v[5]) * (1 + v[5]) - v[1] * v[1] - v[3] * v[3]);
  const vec3 p_in = {v[1], v[3], sigma * dir * ps};
  vec3 r, p;
  closed_form f;
  if (!inverse) {
    r = mul(wt, {v[0] - d[0], v[2] - d[1], -d[2]});
    p = mul(wt, p_in);
    f.spin = mul(wt, spin);
  } else {
    r = mul(w, {v[0], v[2], 0});
    for (int k = 0; k < 3; ++k) r[k] += d[k];
    p = mul(w, p_in);
    f.spin = mul(w, spin);
  }
  const double t_off = e.orientation * dir * a[t_offset];
  const double len = e.orientation * sigma_down * mul(wt, d)[2];
  const double beta_ref = a[p0c] / a[e_tot];
  const double ratio = dir == 1 ? a[p0c_start] / a[p0c] : a[p0c] / a[p0c_start];
  const double path = -r[2] * (1 + v[5]) / p[2];
  f.vec = {r[0] - p[0] * r[2] / p[2], ratio * p[0], r[1] - p[1] * r[2] / p[2], ratio * p[1],
           v[4] + len * beta / beta_ref + beta * c * t_off - path, ratio * (1 + v[5]) - 1};
  f.dt = path / (beta * c);
  f.ds = dir * len;
  f.dt_ref = len / (beta_ref * c) + e.orientation * a[t_offset];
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

// What a Taylor map of the given order leaves out of the closed form at vec:
// the closed form along the ray s vec, s in [-1.2, 1.2], is a polynomial in
// s through 13 Chebyshev nodes, and its coefficients past the order add up
// to the terms the map drops (its expansion is about the zero orbit). A
// patch whose exit faces back tips the momenta by some 0.04, which makes
// them larger: 2.1e-13 m in x at 3 mm.
template <class F>
std::array<double, 6> past_map_order(const F& closed_at, const std::array<double, 6>& vec, int order) {
  constexpr int n = 13;
  std::array<std::array<double, n + 6>, n> a{};
  for (int k = 0; k < n; ++k) {
    const double s = 1.2 * std::cos(M_PI * (k + 0.5) / n);
    std::array<double, 6> v;
    for (int i = 0; i < 6; ++i) v[i] = s * vec[i];
    const std::array<double, 6> f = closed_at(v);
    for (int j = 0; j < n; ++j) a[k][j] = std::pow(s, j);
    for (int i = 0; i < 6; ++i) a[k][n + i] = f[i];
  }
  for (int c = 0; c < n; ++c) {
    int pivot = c;
    for (int k = c + 1; k < n; ++k)
      if (std::abs(a[k][c]) > std::abs(a[pivot][c])) pivot = k;
    std::swap(a[c], a[pivot]);
    for (int k = 0; k < n; ++k) {
      if (k == c) continue;
      const double m = a[k][c] / a[c][c];
      for (int j = c; j < n + 6; ++j) a[k][j] -= m * a[c][j];
    }
  }
  std::array<double, 6> rest{};
  for (int j = order + 1; j < n; ++j)
    for (int i = 0; i < 6; ++i) rest[i] += a[j][n + i] / a[j][j];
  return rest;
}

int map_order() { return vok_com.order_in_force > 0 ? vok_com.order_in_force : vok_com.taylor_order_wanted; }

// e by every method that takes it, forward from its entrance and backward
// from its exit, against the closed form; the count of methods tried.
int expect_closed_form_both_ways(ele_struct& e, int up, int down, const std::string& where,
                                 const lat_param_struct& param, int species) {
  int n_methods = 0;
  for (const int method : methods) {
    if (!valid_tracking_method(e, species, method)) continue;
    ++n_methods;
    for (const int dir : {1, -1}) {
      for (const std::array<double, 6>& vec : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                               std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0.01, 1e-3},
                                               std::array<double, 6>{-3e-3, -1e-3, 2e-3, 5e-4, -0.02, -1e-3}}) {
        SCOPED_TRACE(where + " by " + std::string(tracking_method_name[method]) +
                     (dir == 1 ? " forward" : " backward") + " at " + std::to_string(vec[0]));
        if (method == linear) {
          coord_struct ref_in;
          init_coord(ref_in, std::array<double, 6>{}, &e, upstream_end, species);
          make_mat6(e, param, &ref_in);
        }
        coord_struct start, end;
        init_coord(start, vec, &e, dir == 1 ? upstream_end : downstream_end, species, dir);
        start.spin = start_spin;
        const int own = e.tracking_method;
        e.tracking_method = method;
        e.spin_tracking_method = tracking;
        track1(start, e, param, end);
        e.tracking_method = own;
        EXPECT_EQ(end.state, alive);
        if (end.state != alive) continue;
        const closed_form f = patch_closed_form(e, up, down, vec, start_spin, start.beta, dir);
        const bool map = method == taylor || method == symp_map;
        const double limit = map ? map_limit : orbit_limit;
        // A particle's speed follows its pz; the mass from the reference.
        const double p_ref = start.p0c, e_ref = dir == 1 ? e.value[e_tot_start] : e.value[e_tot];
        const double mass2 = e_ref * e_ref - p_ref * p_ref;
        const auto closed_at = [&](const std::array<double, 6>& v) {
          const double pc = (1 + v[5]) * p_ref;
          return patch_closed_form(e, up, down, v, start_spin, pc / std::sqrt(pc * pc + mass2), dir).vec;
        };
        const std::array<double, 6> dropped =
            map ? past_map_order(closed_at, vec, map_order()) : std::array<double, 6>{};
        // Twice the dropped terms: the library's map is of order in its own
        // energy and time coordinates, not in z and pz.
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], f.vec[i], limit + 2 * std::abs(dropped[i])) << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], f.spin[i], 1e-15) << i;
        EXPECT_NEAR(end.t - start.t, f.dt, (limit + 1e-12 * std::abs(start.t) * 299792458.0) / 299792458.0);
        EXPECT_NEAR(end.s - start.s, f.ds, 1e-15);
        EXPECT_EQ(end.p0c, dir == 1 ? e.value[p0c] : e.value[p0c_start]);
      }
    }
  }
  return n_methods;
}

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
    const int n_methods = expect_closed_form_both_ways(e, pc.up, pc.down, where, param(), species());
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

// Patches whose exit faces back (x_pitch near pi) between elements of two
// orientations, as the floor lays them: the particle that runs along the
// element before runs against the one after. Patches that change the
// reference energy between elements of either orientation. Each met forward
// and backward.
constexpr const char* turning_lattice = R"(
D1: drift, l = 0.5
D2: drift, l = 0.3
PT: patch, x_offset = 1e-3, y_offset = -7e-4, z_offset = 2e-3, x_pitch = 3.1, y_pitch = -1.5e-3, tilt = 0.3,
    t_offset = 1e-11
PE: patch, x_offset = 1e-3, y_offset = -7e-4, z_offset = 2e-3, x_pitch = 2e-3, y_pitch = -1.5e-3, tilt = 0.3,
    t_offset = 1e-11, e_tot_offset = 1e6
PTE: patch, z_offset = 2e-3, y_pitch = 3.1, tilt = -0.2, t_offset = -2e-11, e_tot_offset = -2e6
M: marker
L: line = (D1, PT, --D2, M, --D1, PT, D2, M, D1, --PT, --D2, M, --D1, --PT, D2, M,
           D1, PE, D2, M, --D2, --PE, --D1, M, --D1, PE, --D2, M, D1, --PE, D2, M,
           D1, PTE, --D2, M, --D1, --PTE, D2)
use, L
)";

class PatchTurningOrChangingEnergy : public patch_geometry::fixture<PatchTurningOrChangingEnergy> {
 public:
  static constexpr const char* lattice_text = turning_lattice;
  static constexpr const char* folder = "patch_turning_or_changing_energy";
};

struct turning_case {
  const char* name;
  int k;            // the k-th element of that name in the line
  int orientation;  // the patch's
  int up, down;     // its neighbours'
};
constexpr std::array<turning_case, 10> turning_cases = {{{"PT", 0, 1, 1, -1},
                                                         {"PT", 1, 1, -1, 1},
                                                         {"PT", 2, -1, 1, -1},
                                                         {"PT", 3, -1, -1, 1},
                                                         {"PE", 0, 1, 1, 1},
                                                         {"PE", 1, -1, -1, -1},  // --(D1, PE, D2)
                                                         {"PE", 2, 1, -1, -1},
                                                         {"PE", 3, -1, 1, 1},
                                                         {"PTE", 0, 1, 1, -1},
                                                         {"PTE", 1, -1, -1, 1}}};

std::string turning_where(const turning_case& tc) {
  return std::string(tc.orientation < 0 ? "--" : "") + tc.name + " after a " + (tc.up < 0 ? "reversed" : "forward") +
         " element, before a " + (tc.down < 0 ? "reversed" : "forward") + " one";
}

// Forward and backward by every method against the closed form; the
// reference energy is the entrance's with e_tot_offset added (taken off in a
// reversed patch, which a reversed line walks back).
TEST_F(PatchTurningOrChangingEnergy, EveryMethodGivesTheFrameChangeBothWays) {
  for (const turning_case& tc : turning_cases) {
    ele_struct& e = nth(tc.name, tc.k);
    ASSERT_EQ(e.orientation, tc.orientation) << tc.name;
    ASSERT_EQ(e.value[upstream_ele_dir], tc.up) << tc.name;
    ASSERT_EQ(e.value[downstream_ele_dir], tc.down) << tc.name;
    const std::string where = turning_where(tc);
    EXPECT_NEAR(e.value[e_tot] - e.value[e_tot_start], tc.orientation * e.value[e_tot_offset], 1e-6) << where;
    const closed_form ref =
        patch_closed_form(e, tc.up, tc.down, {}, start_spin, e.value[p0c_start] / e.value[e_tot_start]);
    EXPECT_NEAR(e.value[l], ref.ds, 1e-18) << where;
    EXPECT_NEAR(e.value[delta_ref_time], ref.dt_ref, 1e-23) << where;
    const int n_methods = expect_closed_form_both_ways(e, tc.up, tc.down, where, param(), species());
    EXPECT_GE(n_methods, 6) << where;
  }
}

// Out through the patch and back from its exit, the transverse momenta
// reversed: the particle comes back where it went in, its energy, spin and
// s as they were; z and t go on by as much again, less twice beta c t_offset
// in z (the way back undoes the reference's delay).
TEST_F(PatchTurningOrChangingEnergy, OutAndBackReturnsToTheStart) {
  for (const turning_case& tc : turning_cases) {
    ele_struct& e = nth(tc.name, tc.k);
    for (const int method : methods) {
      if (!valid_tracking_method(e, species(), method)) continue;
      SCOPED_TRACE(turning_where(tc) + " by " + std::string(tracking_method_name[method]));
      if (method == linear) {
        coord_struct ref_in;
        init_coord(ref_in, std::array<double, 6>{}, &e, upstream_end, species());
        make_mat6(e, param(), &ref_in);
      }
      const std::array<double, 6> vec = {1e-3, 2e-4, -5e-4, 1e-4, 0.01, 1e-3};
      coord_struct in, out, back;
      init_coord(in, vec, &e, upstream_end, species());
      in.spin = start_spin;
      const int own = e.tracking_method;
      e.tracking_method = method;
      e.spin_tracking_method = tracking;
      track1(in, e, param(), out);
      ASSERT_EQ(out.state, alive);
      track1(single_elements::sent_back(out), e, param(), back);
      e.tracking_method = own;
      ASSERT_EQ(back.state, alive);
      const double limit = method == taylor || method == symp_map ? 2 * map_limit : 2 * orbit_limit;
      const std::array<double, 6> expected = {vec[0], -vec[1], vec[2], -vec[3], 0, vec[5]};
      for (int i : {0, 1, 2, 3, 5}) EXPECT_NEAR(back.vec[i], expected[i], limit) << i;
      const double t_off = e.orientation * e.value[t_offset];
      EXPECT_NEAR(back.vec[4] - out.vec[4], out.vec[4] - vec[4] - 2 * in.beta * 299792458.0 * t_off, 2 * limit);
      EXPECT_NEAR(back.t - out.t, out.t - in.t, (2 * limit + 1e-12 * std::abs(out.t) * 299792458.0) / 299792458.0);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(back.spin[i], start_spin[i], 1e-15) << i;
      EXPECT_EQ(back.p0c, in.p0c);
      EXPECT_NEAR(back.s, in.s, 1e-15);
      EXPECT_EQ(back.location, upstream_end);
    }
  }
}

}  // namespace

namespace {

// The Taylor library's layout of the turning line tracks as the elements do
// (the standard method's closed form): through a patch whose exit faces back
// its junction turns the particle as the element's own fibre does, and
// through a patch that changes the reference energy it keeps the momentum in
// eV. Each exit is read in the reference of the element it ends, not of the
// one after, which may be of another energy.
TEST_F(PatchTurningOrChangingEnergy, TheLibrarysLayoutTracksAsTheElements) {
  branch_struct& b = lat_->branch[0];
  const std::array<double, 6> vec = {1e-3, 2e-4, -5e-4, 1e-4, 0.01, 1e-3};
  std::vector<coord_struct> orbit, vok_orbit;
  reallocate_coord_n(orbit, *b.n_ele_max);
  init_coord1(orbit[0], vec, &b.ele[0], downstream_end);
  vok_orbit = orbit;
  int state = 0;
  bool err = true;
  track_all(*lat_, orbit, 0, &state, &err);
  ASSERT_FALSE(err);
  lat_to_vok_layout(*lat_);
  vok_track_all(b, vok_orbit, &state, &err);
  kill_vok_layouts(*lat_);
  EXPECT_FALSE(err);
  int n_turning = 0, n_energy = 0;
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    const ele_struct& e = b.ele[i];
    if (e.name == "PT") ++n_turning;
    ASSERT_EQ(vok_orbit[i].state, alive) << e.name << " " << i;
    for (int k = 0; k < 6; ++k)
      EXPECT_NEAR(vok_orbit[i].vec[k], orbit[i].vec[k], orbit_limit) << e.name << " " << i << " " << k;
    EXPECT_EQ(vok_orbit[i].p0c, e.value[p0c]) << e.name << " " << i;
    if (e.value[e_tot_offset] == 0) continue;
    ++n_energy;
    const double pz = (1 + vok_orbit[i - 1].vec[5]) * e.value[p0c_start] / e.value[p0c] - 1;
    EXPECT_NEAR(vok_orbit[i].vec[5], pz, 1e-14) << e.name << " " << i;
  }
  EXPECT_EQ(n_energy, 6);
  EXPECT_EQ(n_turning, 4);
}

}  // namespace

namespace {

// The element's matrix by each method that makes one of a patch, on the turning
// patches, against the closed form's Jacobian about the zero orbit (central
// differences of 1e-6: their error is some 1e-12).
TEST_F(PatchTurningOrChangingEnergy, EveryMatrixIsTheClosedFormsJacobian) {
  for (const turning_case& tc : turning_cases) {
    ele_struct& e = nth(tc.name, tc.k);
    const double p_ref = e.value[p0c_start], mass2 = e.value[e_tot_start] * e.value[e_tot_start] - p_ref * p_ref;
    const auto closed_at = [&](const std::array<double, 6>& v) {
      const double pc = (1 + v[5]) * p_ref;
      return patch_closed_form(e, tc.up, tc.down, v, start_spin, pc / std::sqrt(pc * pc + mass2)).vec;
    };
    constexpr double h = 1e-6;
    mat6_t jacobian{};
    for (int j = 0; j < 6; ++j) {
      std::array<double, 6> plus{}, minus{};
      plus[j] = h;
      minus[j] = -h;
      const std::array<double, 6> fp = closed_at(plus), fm = closed_at(minus);
      for (int i = 0; i < 6; ++i) jacobian[i][j] = (fp[i] - fm[i]) / (2 * h);
    }
    int n_methods = 0;
    for (const int method : {kesp_standard, symp_lie_vok, tracking}) {
      if (!valid_mat6_calc_method(e, species(), method)) continue;
      ++n_methods;
      SCOPED_TRACE(turning_where(tc) + " by " + std::string(mat6_calc_method_name[method]));
      const int own = e.mat6_calc_method;
      e.mat6_calc_method = method;
      coord_struct ref_in;
      init_coord(ref_in, std::array<double, 6>{}, &e, upstream_end, species());
      make_mat6(e, param(), &ref_in);
      e.mat6_calc_method = own;
      for (int i = 0; i < 6; ++i)
        for (int j = 0; j < 6; ++j) EXPECT_NEAR(e.mat6[i][j], jacobian[i][j], 1e-9) << i << j;
    }
    EXPECT_EQ(n_methods, 3) << turning_where(tc);
  }
}

}  // namespace
