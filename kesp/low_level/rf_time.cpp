#include "kesp/low_level/rf_time.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/low_level/apply_energy_kick.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/bracket_index.hpp"
#include "sim_utils/math/spline_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::c_light;

namespace {

bool is_super_or_slice_slave(const ele_struct& ele) {
  return ele.slave_status == super_slave || ele.slave_status == slice_slave;
}

// The element whose entrance and reference time the clock counts from.
const ele_struct& timing_element(const ele_struct& ele, bool follow_multipass) {
  const ele_struct* r = &ele;
  if (is_super_or_slice_slave(ele)) {
    if (const ele_struct* lord = pointer_to_lord(ele, 1)) r = lord;
  }
  if (follow_multipass) {
    int ix_pass = 0, n_links = 0;
    multipass_chain(*r, ix_pass, n_links);
    if (ix_pass > 1) {
      // The first pass of a multipass slave is its lord's first slave; only
      // the rarer chains through super slaves need the chain list built.
      const ele_struct* m = r->slave_status == multipass_slave ? pointer_to_lord(*r, 1) : nullptr;
      if (const ele_struct* first = m ? pointer_to_slave(*m, 1) : nullptr) {
        r = first;
      } else {
        sim_utils::bounded_array<ele_ref_struct> chain;
        multipass_chain(*r, ix_pass, n_links, &chain);
        if (chain.size() > 0 && chain(1).ele) r = chain(1).ele;
      }
    }
  }
  return *r;
}

std::string name40(const ele_struct& ele) {
  std::string name = ele.name;
  if (name.size() < 40) name.resize(40, ' ');
  return name;
}

void stop_if_asked() {
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

double rf_clock_beta(const ele_struct& ele) {
  const auto& v = ele.value;
  if (v[delta_ref_time] == 0 || ele.key == patch) return v[p0c] / v[e_tot];
  return v[l] / (c_light * v[delta_ref_time]);
}

rf_clock rf_clock_of(const ele_struct& ele, bool apply_hard_edge_offset) {
  const ele_struct& r = timing_element(ele, true);
  const auto& v = ele.value;
  rf_clock k;
  k.absolute = absolute_time_tracking(ele);
  if (k.absolute) {
    k.t_start = r.value[ref_time_start];
  } else {
    k.s_start = ele.s_start;
    k.s_timing = r.s_start;
    k.c_beta = c_light * rf_clock_beta(ele);
  }
  // Only a key with the attribute: in another the slot holds another.
  if (apply_hard_edge_offset && has_l_hard_edge_attribute(r.key)) {
    k.hard_edge = true;
    k.hard_edge_shift = (r.value[l] - hard_edge_model_length(r)) * 0.5 / (c_light * v[p0c_start] / v[e_tot_start]);
  }
  return k;
}

double rf_clock::time_along(const coord_struct& orbit, std::optional<double> along) const {
  double t_rf;
  if (absolute) {
    t_rf = orbit.t - t_start;
  } else {
    if (orbit.beta == 0) {
      // Lost by an energy kick that left it no momentum: its loss is kept,
      // and the steps of the body that still ask the clock end the run no more.
      if (orbit.state != alive) return orbit.t;
      sim_utils::out_io(sim_utils::s_fatal, "particle_rf_time", "PARTICLE IN NON E-GUN ELEMENT HAS VELOCITY = 0!");
      stop_if_asked();
      return orbit.t;
    }
    t_rf = -orbit.vec[4] / (orbit.beta * c_light);
    if (along) t_rf += *along;
  }
  if (hard_edge) t_rf -= hard_edge_shift;
  return t_rf;
}

double particle_rf_time(const coord_struct& orbit, const ele_struct& ele, bool apply_hard_edge_offset,
                        std::optional<double> s_rel) {
  return rf_clock_of(ele, apply_hard_edge_offset).time(orbit, s_rel);
}

double body_rf_time(const coord_struct& body_orbit, const ele_struct& ele, double s_body) {
  double from_entry = ele.orientation * body_orbit.direction == -1 ? ele.value[l] - s_body : s_body;
  // On its way back the particle entered a piece's lord by the lord's far
  // end: the clock counts from there, not from the lord's upstream end.
  if (body_orbit.direction == -1 && is_super_or_slice_slave(ele)) {
    if (const ele_struct* lord = pointer_to_lord(ele, 1))
      from_entry += (lord->s - ele.s) - (ele.s_start - lord->s_start);
  }
  return particle_rf_time(body_orbit, ele, true, from_entry);
}

bool absolute_time_tracking(const ele_struct& ele) {
  const bool dflt = (ele.branch && ele.branch->lat) ? ele.branch->lat->absolute_time_tracking
                                                    : kesp_com.absolute_time_tracking_default;
  if (ele.key == e_gun) return true;
  if (ele.key == em_field && is_super_or_slice_slave(ele) && ele.n_lord > 0) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, i);
      if (lord && lord->key == e_gun) return true;
    }
  }
  return dflt;
}

double rf_ref_time_offset(const ele_struct& ele) {
  if (!is_super_or_slice_slave(ele) || !absolute_time_tracking(ele)) return 0;
  const ele_struct& r = timing_element(ele, false);
  return ele.value[ref_time_start] - r.value[ref_time_start];
}

double e_accel_field(const ele_struct& ele, int which) {
  if (!ele.is_on) return 0;
  const auto& v = ele.value;
  switch (ele.key) {
    case rfcavity:
    case e_gun:
    case em_field:
      if (which == voltage) return v[voltage] * v[field_autoscale];
      if (which == gradient) return v[gradient] * v[field_autoscale];
      return 0;
    case lcavity:
      if (which == voltage) return (v[voltage] + v[voltage_err]) * v[field_autoscale];
      if (which == gradient) return (v[gradient] + v[gradient_err]) * v[field_autoscale];
      return 0;
    default:
      return 0;
  }
}

cavity_gain other_speed_cavity_gain(const ele_struct& ele, double amp, double beta, double phase, double s_at,
                                    double s_lo, double s_hi) {
  const auto& v = ele.value;
  const double l_h = hard_edge_model_length(ele);
  const double d = (v[l] - l_h) / 2;
  const double u1 = std::max(s_lo, d) - d, u2 = std::min(s_hi, d + l_h) - d;
  if (l_h <= 0 || u2 <= u1) return {};
  const double k = sim_utils::twopi * v[rf_frequency] / c_light;
  // The body's phase runs with the reference's clock, the wave's at c; the
  // field starts where the reference enters the hard edge. At u the
  // particle meets sin(c0 - a u) of each wave, a = k / beta -+ k.
  const double beta_start = v[p0c_start] / v[e_tot_start];
  const double u_at = s_at - d, w = u2 - u1, um = (u1 + u2) / 2;
  const double c0 = phase - k * s_at / rf_clock_beta(ele) + k * d / beta_start + k * u_at / beta;
  cavity_gain g;
  auto add = [&](double a) {
    const double x = a * w / 2;
    const double sinc = std::abs(x) < 1e-4 ? 1 - x * x / 6 : std::sin(x) / x;
    g.de += amp / l_h * w * sinc * std::sin(c0 - a * um);
    g.dde_dphase += amp / l_h * w * sinc * std::cos(c0 - a * um);
  };
  add(k / beta - k);
  if (std::lround(v[cavity_type]) != traveling_wave) add(k / beta + k);
  return g;
}

const ac_kicker_struct* ac_kick_of(const ele_struct& ele) {
  const ele_struct* data = &ele;
  if (is_super_or_slice_slave(ele)) {
    if (const ele_struct* lord = pointer_to_lord(ele, 1)) data = lord;
  }
  // A slice of a slice (the spin integral halving a half far off the axis)
  // holds no list of its own: the lists are the element's it was cut from.
  for (int depth = 0; !data->ac_kick && is_super_or_slice_slave(*data) && depth < 64; ++depth) {
    const ele_struct* lord = pointer_to_lord(*data, 1);
    if (!lord || lord == data) break;
    data = lord;
  }
  return data->ac_kick.get();
}

double ac_kicker_amp(const ele_struct& ele, double time) {
  if (ele.key != ac_kicker) return 1;

  const ac_kicker_struct* ac = ac_kick_of(ele);
  const double t = time - ele.value[t_offset];

  if (ac && ac->frequencies.allocated) {
    double amp = 0;
    for (int i = ac->frequencies.lbound(); i <= ac->frequencies.ubound(); ++i) {
      const ac_kicker_freq_struct& f = ac->frequencies(i);
      amp += f.amp * std::cos(sim_utils::twopi * (f.f * t + f.phi));
    }
    return amp;
  }

  // Without either list there is no amplitude to read: the kicker keeps its
  // full strength after the report.
  if (!ac || !ac->amp_vs_time.allocated || ac->amp_vs_time.size() == 0) {
    sim_utils::out_io(sim_utils::s_fatal, "ac_kicker_amp",
                      "AC_KICKER HAS NEITHER AN AMPLITUDE TABLE NOR A FREQUENCY LIST: " + name40(ele));
    stop_if_asked();
    return 1;
  }

  const auto& tab = ac->amp_vs_time;
  const int i_lo = tab.lbound();
  const int i_hi = tab.ubound();
  const int i = sim_utils::bracket_index_of([&](int j) { return tab(j).time; }, i_lo, i_hi, t);
  if (i < i_lo) return tab(i_lo).amp;
  if (i == i_hi) return tab(i_hi).amp;

  switch (static_cast<int>(std::lround(ele.value[interpolation]))) {
    case linear: {
      const double r = (t - tab(i).time) / (tab(i + 1).time - tab(i).time);
      return tab(i).amp * (1 - r) + tab(i + 1).amp * r;
    }
    case spline:
      return sim_utils::spline1(tab(i).spline, t);
    default:
      sim_utils::out_io(sim_utils::s_fatal, "ac_kicker_amp",
                        "UNKNOWN INTERPOLATION TYPE FOR AC_KICKER: " + name40(ele));
      stop_if_asked();
      return 1;
  }
}

}  // namespace kesp
