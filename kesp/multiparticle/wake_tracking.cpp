// Short-range wakes as pseudo-modes: the running sine and cosine sums of a
// mode carry, from particle to particle, the wake of every particle ahead.
// Long-range modes keep their amplitudes in the same form, referred to the
// time t_ref and advanced to each new bunch.

#include "kesp/multiparticle/wake_tracking.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "kesp/modules/multipole_mod.hpp"
#include "numerical/indexx.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr int pol_x_axis = 2;
constexpr int pol_y_axis = 3;
constexpr int td_none = 1;
constexpr int td_linear_leading = 2;
constexpr int td_linear_trailing = 3;
constexpr int history_chunk = 20;  // entries a spline wake's history grows by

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

void order_particles_in_z(bunch_struct& bunch) {
  auto& p = bunch.particle.v;
  auto& zo = bunch.z_order();
  const int n = static_cast<int>(p.size());

  // An order left from another particle array is useless: start afresh.
  if (zo.size() != n) {
    zo.lb = 1;
    zo.allocated = bunch.particle.allocated;
    zo.v.assign(p.size(), 0);
  }
  if (n <= 0) {
    bunch.n_alive() = 0;
    return;
  }

  auto& ix = zo.v;  // ix[pos - 1] is the particle (from 1) at position pos
  if (ix[0] < 1) {
    std::vector<double> z(p.size());
    for (std::size_t k = 0; k < p.size(); ++k) z[k] = p[k].vec[4];
    numerical::indexx_dp(z, ix);
    std::reverse(ix.begin(), ix.end());
  }

  const auto at = [&](int pos) -> const coord_struct& { return p[static_cast<std::size_t>(ix[pos - 1] - 1)]; };
  // Entry `pos` goes to position `last`; those behind it move up by one.
  const auto to_back = [&](int pos, int last) {
    std::rotate(ix.begin() + pos - 1, ix.begin() + pos, ix.begin() + last);
  };

  int i = 1;
  int last = n;
  while (i <= last) {
    if (at(i).state != alive) {
      to_back(i, last--);
      continue;
    }
    if (i >= last) break;
    if (at(i + 1).state != alive) {
      to_back(i + 1, last--);
      continue;
    }
    const double z_next = at(i + 1).vec[4];
    if (z_next > at(i).vec[4]) {
      // Positions 1..i are in order: insert behind the last one not behind it.
      int j = i - 1;
      while (j >= 1 && at(j).vec[4] < z_next) --j;
      std::rotate(ix.begin() + j, ix.begin() + i, ix.begin() + i + 1);
    }
    ++i;
  }
  bunch.n_alive() = last;
}

namespace {

// Records the bunch's charge, centroid and mean time in every spline wake.
void record_lr_spline_passage(const bunch_struct& bunch, wake_struct& wake) {
  const auto& p = bunch.particle.v;
  wake_lr_position1_struct rec;
  for (const auto& orb : p) {
    if (orb.state != alive) continue;
    rec.charge += orb.charge;
    for (std::size_t k = 0; k < 6; ++k) rec.vec[k] += orb.charge * orb.vec[k];
    rec.t += orb.charge * orb.t;
  }
  // No centroid without charge; such a record would also read as empty.
  if (rec.charge == 0) return;
  for (auto& v : rec.vec) v /= rec.charge;
  rec.t /= rec.charge;

  const double t1 = p.front().t;
  for (auto& spline : wake.lr_wake_spline.v) {
    auto& hist = spline.history;
    if (!hist.allocated) {
      hist.allocated = true;
      hist.lb = 1;
      hist.v.assign(history_chunk, wake_lr_position1_struct{});
    }
    auto slot = std::find_if(hist.v.begin(), hist.v.end(), [&](const wake_lr_position1_struct& h) {
      return h.charge == 0 || h.t <= t1 - spline.t_max;
    });
    if (slot == hist.v.end()) {
      const std::size_t old = hist.v.size();
      hist.v.resize(old + history_chunk);
      slot = hist.v.begin() + static_cast<std::ptrdiff_t>(old);
    }
    *slot = rec;
  }
}

}  // namespace

void track1_lr_wake(bunch_struct& bunch, ele_struct& ele) {
  using sim_utils::c_light;
  using sim_utils::twopi;
  if (!kesp_com.lr_wakes_on || !ele.wake || bunch.n_alive() == 0) return;
  auto& wake = *ele.wake;
  auto& p = bunch.particle.v;
  if (p.empty()) return;

  if (wake.lr_wake_spline.size() > 0) record_lr_spline_passage(bunch, wake);
  if (wake.lr.size() == 0) return;

  const int head = bunch.z_order().size() == static_cast<int>(p.size()) ? bunch.z_order().v[0] : 0;
  if (head < 1 || head > static_cast<int>(p.size())) {
    sim_utils::out_io(sim_utils::s_error, "track1_lr_wake", "BUNCH NOT ORDERED IN Z (CALL ORDER_PARTICLES_IN_Z).");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  const double t0 = p[static_cast<std::size_t>(head - 1)].t;
  const double p0c_ele = ele.value[p0c];

  const auto omega_of = [&](const wake_lr_mode_struct& mode) {
    return twopi * (mode.freq == 0 ? ele.value[rf_frequency] : mode.freq);
  };

  // Amplitudes from t_ref to the head of this bunch.
  for (auto& mode : wake.lr.v) {
    const double omega = omega_of(mode);
    const double kappa = omega / (2 * mode.q);
    const double dt = t0 - mode.t_ref;
    const double e = std::exp(-kappa * dt);
    mode.b_sin *= e;
    mode.b_cos *= e;
    mode.a_sin *= e;
    mode.a_cos *= e;
    if (mode.freq != 0) {
      const double c = std::cos(omega * dt), s = std::sin(omega * dt);
      const double bs = mode.b_sin, bc = mode.b_cos, as = mode.a_sin, ac = mode.a_cos;
      mode.b_sin = bs * c + bc * s;
      mode.b_cos = bc * c - bs * s;
      mode.a_sin = as * c + ac * s;
      mode.a_cos = ac * c - as * s;
    }
    mode.t_ref = t0;
  }

  for (auto& mode : wake.lr.v) {
    const double omega = omega_of(mode);
    const double kappa = omega / (2 * mode.q);
    const double dt_phase = mode.freq == 0 ? ele.value[phi0_multipass] / omega : 0;
    double ca = 1, sa = 0;
    if (mode.is_polarized) {
      ca = std::cos(twopi * mode.angle);
      sa = std::sin(twopi * mode.angle);
    }
    // P (kx, ky): the kick's projection on the polarisation, or itself.
    const auto project = [&](double kx, double ky, double& px, double& py) {
      if (!mode.is_polarized) {
        px = kx;
        py = ky;
        return;
      }
      const double along = ca * kx + sa * ky;
      px = ca * along;
      py = sa * along;
    };

    double self_kick = 0;
    for (auto& orb : p) {
      if (orb.state != alive) continue;
      const double dt = orb.t - mode.t_ref + dt_phase;
      const double c = std::cos(-omega * dt), s = std::sin(-omega * dt);
      const double r = std::abs(orb.charge) * mode.r_over_q;

      double kx, ky;
      ab_multipole_kick(0, 1, mode.m, orb.species, 1, orb, kx, ky);
      double pkx, pky;
      project(kx, ky, pkx, pky);

      if (wake.lr_self_wake_on) self_kick -= omega * r / (2 * p0c_ele) * (kx * pkx + ky * pky);

      const double e = std::exp(-kappa * dt) / p0c_ele;
      const double u = omega * c + kappa * s;
      const double v = kappa * c - omega * s;
      orb.vec[5] += (kx * (mode.b_sin * u + mode.b_cos * v) + ky * (mode.a_sin * u + mode.a_cos * v)) * e / c_light;

      if (mode.m != 0) {
        double kx1, ky1;
        ab_multipole_kick((mode.a_sin * s + mode.a_cos * c) * e, (mode.b_sin * s + mode.b_cos * c) * e, mode.m - 1,
                          orb.species, 1, orb, kx1, ky1);
        orb.vec[1] += mode.m * kx1;
        orb.vec[3] += mode.m * ky1;
      }

      const double a = r * c_light * std::exp(kappa * dt);
      mode.b_sin -= c * a * pkx;
      mode.b_cos += s * a * pkx;
      mode.a_sin -= c * a * pky;
      mode.a_cos += s * a * pky;
    }

    if (wake.lr_self_wake_on)
      for (auto& orb : p) orb.vec[5] += self_kick;
  }
}

}  // namespace kesp
