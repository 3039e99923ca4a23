// Short-range wakes as pseudo-modes: the running sine and cosine sums of a
// mode carry, from particle to particle, the wake of every particle ahead.

#include "kesp/code/wake_tracking.hpp"

#include <algorithm>
#include <cmath>

#include "sim_utils/math/random_mod.hpp"

namespace kesp {

namespace {

constexpr int pol_x_axis = 2;
constexpr int pol_y_axis = 3;
constexpr int td_none = 1;
constexpr int td_linear_leading = 2;
constexpr int td_linear_trailing = 3;

// Advances the sums' reference point to z; returns z - z_last.
double step_to(wake_sr_struct& sr, double z) {
  const double dz = z - sr.z_last;
  sr.z_last = z;
  return dz;
}

}  // namespace

void randomize_lr_wake_frequencies(ele_struct& ele, bool* set_done) {
  if (set_done) *set_done = false;
  if (!ele.wake || ele.wake->lr_freq_spread == 0) return;
  auto& wake = *ele.wake;
  for (auto& mode : wake.lr.v) {
    double g;
    sim_utils::ran_gauss_scalar(g);
    mode.freq = mode.freq_given * (1 + wake.lr_freq_spread * g);
    if (set_done) *set_done = true;
  }
}

void zero_lr_wakes_in_lat(lat_struct& lat) {
  const int last = std::min<int>(lat.n_ele_max, static_cast<int>(lat.ele.size()) - 1);
  for (int i = 1; i <= last; ++i) {
    auto& ele = lat.ele[static_cast<std::size_t>(i)];
    if (!ele.wake) continue;
    for (auto& mode : ele.wake->lr.v) {
      mode.b_sin = mode.b_cos = mode.a_sin = mode.a_cos = 0;
      mode.t_ref = 0;
    }
  }
}

void sr_long_wake_particle(ele_struct& ele, coord_struct& orbit) {
  if (!ele.wake) return;
  auto& sr = ele.wake->sr_long;
  auto& v = orbit.vec;
  const double x = v[0], y = v[2], z = v[4];
  const double dz = step_to(sr, z);
  const double scale = std::abs(orbit.charge) * ele.value[l] / ele.value[p0c];

  for (auto& mode : sr.mode.v) {
    const double e = std::exp(mode.damp * dz);
    const double f = mode.amp * scale;
    const double kz = mode.k * z;
    const double offset = mode.polarization == pol_x_axis ? x : y;
    const int td = mode.transverse_dependence;

    const double w = (std::sin(kz) * mode.b_sin + std::cos(kz) * mode.b_cos) * e;
    v[5] -= (td == td_none || td == td_linear_leading) ? w : w * offset;

    // Half the wake at zero distance acts on the particle itself.
    const double self = f / 2 * std::sin(mode.phi);
    v[5] -= td == td_none ? self : self * offset;

    const double a = mode.phi - kz;
    const double src = (td == td_none || td == td_linear_trailing) ? f : f * offset;
    mode.b_sin = mode.b_sin * e + src * std::cos(a);
    mode.b_cos = mode.b_cos * e + src * std::sin(a);
  }
}

void sr_trans_wake_particle(ele_struct& ele, coord_struct& orbit) {
  if (!ele.wake) return;
  auto& sr = ele.wake->sr_trans;
  auto& v = orbit.vec;
  const double x = v[0], y = v[2], z = v[4];
  const double dz = step_to(sr, z);
  const double scale = std::abs(orbit.charge) * ele.value[l] / ele.value[p0c];

  for (auto& mode : sr.mode.v) {
    const double e = std::exp(mode.damp * dz);
    const double f = mode.amp * scale;
    const double kz = mode.k * z;
    const double sk = std::sin(kz), ck = std::cos(kz);
    const bool trailing = mode.transverse_dependence == td_linear_trailing;
    const bool leading = mode.transverse_dependence == td_linear_leading;
    const double a = mode.phi - kz;

    if (mode.polarization != pol_y_axis) {
      const double wx = (sk * mode.b_sin + ck * mode.b_cos) * e;
      v[1] -= trailing ? wx * x : wx;
      const double src = leading ? f * x : f;
      mode.b_sin = mode.b_sin * e + src * std::cos(a);
      mode.b_cos = mode.b_cos * e + src * std::sin(a);
    }
    if (mode.polarization != pol_x_axis) {
      const double wy = (sk * mode.a_sin + ck * mode.a_cos) * e;
      v[3] -= trailing ? wy * y : wy;
      const double src = leading ? f * y : f;
      mode.a_sin = mode.a_sin * e + src * std::cos(a);
      mode.a_cos = mode.a_cos * e + src * std::sin(a);
    }
  }
}

}  // namespace kesp
