// A patch by every tracking method, forward and reversed, against the closed
// form of its frame change. The forward patch puts the exit frame at the
// offset (x, y, z) in the entrance frame, its axes turned by the pitches and
// the tilt (W); a particle is taken into the exit frame and drifted straight
// to its plane. A reversed patch is the inverse transformation, met from its
// exit: the frame moved by -W^T offset and turned by W^T. Its length is minus
// the forward one, as is its time offset, so that a patch followed by itself
// reversed changes nothing: not the orbit, z, t and s, nor the reference time.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/patch_geometry.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

constexpr const char* patch_lattice = R"(
D: drift, l = 0.5
PZ: patch, z_offset = 2e-3
PX: patch, x_offset = 1e-3
PY: patch, y_offset = -7e-4
PXP: patch, x_pitch = 2e-3
PYP: patch, y_pitch = -1.5e-3
PT: patch, tilt = 0.3
PTO: patch, t_offset = 1e-11
PE: patch, z_offset = 2e-3, x_pitch = 1e-3, e_tot_offset = 1e6
PALL: patch, x_offset = 1e-3, y_offset = -7e-4, z_offset = 2e-3, x_pitch = 2e-3, y_pitch = -1.5e-3,
      tilt = 0.3, t_offset = 1e-11
L: line = (D, PZ, D, --PZ, D, PX, D, --PX, D, PY, D, --PY, D, PXP, D, --PXP, D, PYP, D, --PYP,
           D, PT, D, --PT, D, PTO, D, --PTO, D, PE, D, --PE, D, PALL, D, --PALL, D)
use, L
)";

class PatchEveryMethod : public patch_geometry::fixture<PatchEveryMethod> {
 public:
  static constexpr const char* lattice_text = patch_lattice;
  static constexpr const char* folder = "patch_every_method";
};

using namespace patch_geometry;

// The frame change into an exit frame at offset d with axes r (columns),
// reference length len and time offset t_off, then the straight drift to its
// plane; beta the particle's, beta_ref the reference's speed.
closed_form frame_change(const std::array<double, 6>& v, const vec3& spin, const vec3& d, const mat3& r, double len,
                         double t_off, double beta, double beta_ref, double p_ratio) {
  constexpr double c = 299792458.0;
  const mat3 rt = transpose(r);
  const double ps = std::sqrt((1 + v[5]) * (1 + v[5]) - v[1] * v[1] - v[3] * v[3]);
  const vec3 pos = mul(rt, {v[0] - d[0], v[2] - d[1], -d[2]});
  const vec3 p = mul(rt, {v[1], v[3], ps});
  const double path = -pos[2] * (1 + v[5]) / p[2];
  closed_form f;
  f.vec = {pos[0] - p[0] * pos[2] / p[2], p[0] * p_ratio, pos[1] - p[1] * pos[2] / p[2], p[1] * p_ratio,
           v[4] + len * beta / beta_ref + beta * c * t_off - path, (1 + v[5]) * p_ratio - 1};
  f.dt = path / (beta * c);
  f.ds = len;
  f.dt_ref = len / (beta_ref * c) + t_off;
  f.spin = mul(rt, spin);
  return f;
}

// The patch's closed form, forward or reversed; the momenta then refer to
// the exit's reference momentum.
closed_form patch_closed_form(const ele_struct& e, const std::array<double, 6>& v, const vec3& spin, double beta) {
  const auto& a = e.value;
  const mat3 w = w_of(a[x_pitch], a[y_pitch], a[tilt]);
  const vec3 d = {a[x_offset], a[y_offset], a[z_offset]};
  const vec3 wtd = mul(transpose(w), d);
  const double beta_ref = a[p0c] / a[e_tot];
  const double ratio = a[p0c_start] / a[p0c];
  if (e.orientation == 1) return frame_change(v, spin, d, w, wtd[2], a[t_offset], beta, beta_ref, ratio);
  return frame_change(v, spin, {-wtd[0], -wtd[1], -wtd[2]}, transpose(w), -wtd[2], -a[t_offset], beta, beta_ref,
                      ratio);
}

constexpr std::array<const char*, 9> patches = {"PZ", "PX", "PY", "PXP", "PYP", "PT", "PTO", "PE", "PALL"};
constexpr vec3 start_spin = {0.48, 0.6, 0.64};

// The adaptive Runge-Kutta steps at a relative 1e-12 of a few mm, rounding
// elsewhere: 1e-14 m, and the time light takes for it. The integrators hold
// the particle's time to their relative tolerance of the time itself; the
// reference time is a sum of times of some 1e-8 s, good to their rounding.
// A Taylor map drops the terms past its order: at 3 mm and 1e-3 of angle the
// next is of x px^3 / pitch, some 1e-14, bounded by 1e-13.
constexpr double orbit_limit = 1e-14;
constexpr double map_limit = 1e-13;
constexpr double time_limit = 1e-14 / 299792458.0;
constexpr double ref_time_limit = 1e-23;

bool is_map(int method) { return method == taylor || method == symp_map; }
double t_limit(const coord_struct& start) {
  return time_limit + kesp_com.rel_tol_adaptive_tracking * std::abs(start.t);
}

// Each patch, forward and reversed, by every method valid for it, from the
// axis and off it, against the closed form: orbit, z, spin, the particle's
// time, and s at the end. The reference's length and time, as the lattice's
// bookkeeping gives them, are the closed form's: the design muon of an
// unpitched patch leaves it with z = 0 and the reference time.
TEST_F(PatchEveryMethod, EveryMethodGivesTheClosedFormOfThePatchAndItsInverse) {
  for (const char* name : patches) {
    for (int rev = 0; rev < 2; ++rev) {
      ele_struct& e = nth(name, rev);
      ASSERT_EQ(e.orientation, rev ? -1 : 1);
      const closed_form ref = patch_closed_form(e, {0, 0, 0, 0, 0, 0}, start_spin, e.value[p0c_start] / e.value[e_tot_start]);
      EXPECT_NEAR(e.value[l], ref.ds, 1e-18) << name;
      EXPECT_NEAR(e.s - e.s_start, ref.ds, 1e-15) << name;
      EXPECT_NEAR(e.ref_time - e.value[ref_time_start], ref.dt_ref, ref_time_limit) << name;
      EXPECT_NEAR(e.value[delta_ref_time], ref.dt_ref, ref_time_limit) << name;
      int n_methods = 0;
      for (const int method : methods) {
        if (!valid_tracking_method(e, species(), method)) continue;
        ++n_methods;
        for (const std::array<double, 6>& vec : {std::array<double, 6>{0, 0, 0, 0, 0, 0},
                                                 std::array<double, 6>{1e-3, 2e-4, -5e-4, 1e-4, 0.01, 1e-3},
                                                 std::array<double, 6>{-3e-3, -1e-3, 2e-3, 5e-4, -0.02, -1e-3}}) {
          SCOPED_TRACE(std::string(rev ? "--" : "") + name + " by " + std::string(tracking_method_name[method]) + " at " + std::to_string(vec[0]));
          coord_struct start;
          init_coord(start, vec, &e, upstream_end, species());
          const coord_struct end = track_by(e, method, vec, start_spin);
          const closed_form f = patch_closed_form(e, vec, start_spin, start.beta);
          ASSERT_EQ(end.state, alive);
          const double limit = is_map(method) ? map_limit : orbit_limit;
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], f.vec[i], limit) << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], f.spin[i], 1e-15) << i;
          EXPECT_NEAR(end.t - start.t, f.dt, t_limit(start) + limit / 299792458.0);
          EXPECT_NEAR(end.s - start.s, f.ds, 1e-15);
          if (vec[4] == 0 && vec[5] == 0 && vec[0] == 0) {
            // The reference time is the design muon's, z its lag behind it.
            EXPECT_NEAR(end.t - e.ref_time, -end.vec[4] / (end.beta * 299792458.0), t_limit(start));
          }
        }
      }
      EXPECT_GE(n_methods, 6) << name;
    }
  }
}

// A patch followed by itself reversed changes nothing: the orbit, z, the
// spin and the time come back by every method, and the reference's length
// and time add up to nothing. (A patch that changes the reference energy
// times its length at its exit's speed, which differs both ways.)
TEST_F(PatchEveryMethod, APatchAndItsReverseAreNothing) {
  for (const char* name : patches) {
    if (std::string(name) == "PE") continue;
    ele_struct& fwd = nth(name, 0);
    ele_struct& rev = nth(name, 1);
    EXPECT_NEAR(fwd.value[l] + rev.value[l], 0, 1e-18) << name;
    EXPECT_NEAR(fwd.value[delta_ref_time] + rev.value[delta_ref_time], 0, ref_time_limit) << name;
    for (const int method : methods) {
      if (!valid_tracking_method(fwd, species(), method)) continue;
      SCOPED_TRACE(std::string(name) + " by " + std::string(tracking_method_name[method]));
      const std::array<double, 6> vec = {1e-3, 2e-4, -5e-4, 1e-4, 0.01, 1e-3};
      coord_struct start;
      init_coord(start, vec, &fwd, upstream_end, species());
      const coord_struct mid = track_by(fwd, method, vec, start_spin);
      ASSERT_EQ(mid.state, alive);
      coord_struct rev_start;
      init_coord(rev_start, std::array<double, 6>{}, &rev, upstream_end, species());
      if (method == linear) make_mat6(rev, param(), &rev_start);
      coord_struct in = mid;
      in.location = upstream_end;
      in.s = rev.s_start;
      const int own = rev.tracking_method;
      rev.tracking_method = method;
      rev.spin_tracking_method = tracking;
      coord_struct end;
      track1(in, rev, param(), end);
      rev.tracking_method = own;
      ASSERT_EQ(end.state, alive);
      const double limit = is_map(method) ? map_limit : orbit_limit;
      for (int i = 0; i < 6; ++i) EXPECT_NEAR(end.vec[i], vec[i], limit) << i;
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(end.spin[i], start_spin[i], 1e-15) << i;
      EXPECT_NEAR(end.t - start.t, 0, 2 * t_limit(start) + limit / 299792458.0);
    }
  }
}

}  // namespace
