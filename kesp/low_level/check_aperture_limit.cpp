#include "kesp/low_level/check_aperture_limit.hpp"

#include <algorithm>
#include <cmath>

#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/aperture_hooks.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

// Position of a point in units of the aperture box's half-widths, measured
// from its centre; a zero pair of limits stands for max_aperture_limit.
struct box_coords {
  double dx, dy, hx, hy, u, v;
};

box_coords aperture_box(const ele_struct& ele, double x, double y) {
  const auto& val = ele.value;
  box_coords b;
  b.hx = (val[x1_limit] + val[x2_limit]) / 2;
  b.hy = (val[y1_limit] + val[y2_limit]) / 2;
  if (b.hx == 0) b.hx = kesp_com.max_aperture_limit;
  if (b.hy == 0) b.hy = kesp_com.max_aperture_limit;
  b.dx = x - (val[x2_limit] - val[x1_limit]) / 2;
  b.dy = y - (val[y2_limit] - val[y1_limit]) / 2;
  b.u = b.dx / b.hx;
  b.v = b.dy / b.hy;
  return b;
}

// The side a particle outside the box left by: x when |u| > |v|, else y.
int lost_side(const box_coords& b) {
  if (std::abs(b.u) > std::abs(b.v)) return b.dx > 0 ? lost_pos_x_aperture : lost_neg_x_aperture;
  return b.dy > 0 ? lost_pos_y_aperture : lost_neg_y_aperture;
}

// The lords through which a super slave's aperture applies at its physical
// end physical_end.
bool lord_aperture_applies(const ele_struct& slave, int physical_end, const ele_struct& lord) {
  return lord.lord_status == super_lord &&
         (lord_edge_aligned(slave, physical_end, lord) || lord.aperture_at == continuous);
}

void unknown_type(const ele_struct& ele) {
  sim_utils::out_io(sim_utils::s_fatal, "check_aperture_limit", "UNKNOWN APERTURE_TYPE FOR ELEMENT: " + ele.name);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

bool photon_surface_key(int key) { return key == mirror || key == crystal || key == multilayer_mirror; }

void wall_check(const ele_struct& ele, const coord_struct& orbit, double& d, bool& no_wall, double& r_wall) {
  const auto pos = wall3d_to_position(orbit, ele);
  no_wall = false;
  r_wall = -1;
  d = wall3d_d_radius(pos, ele, 1, nullptr, nullptr, &no_wall, &r_wall);
}

}  // namespace

void check_aperture_limit(coord_struct& orbit, const ele_struct& ele, int particle_at, lat_param_struct& param,
                          const coord_struct* old_orbit, bool check_momentum) {
  param.unstable_factor = 0;
  if (check_momentum && orbit_too_large(orbit, &param)) return;
  if (!kesp_com.aperture_limit_on) return;

  const int physical_end = physical_ele_end(particle_at, orbit.direction, ele.orientation);

  if (ele.slave_status == super_slave) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, i);
      if (lord == nullptr || !lord_aperture_applies(ele, physical_end, *lord)) continue;
      check_aperture_limit(orbit, *lord, particle_at, param, old_orbit, false);
      if (orbit.state != alive) return;
    }
    return;
  }

  if (ele.aperture_type == custom_aperture) {
    bool err = false;
    kesp_hooks.check_aperture_limit_custom(orbit, ele, particle_at, param, err);
    // A hook that failed must not leave the aperture silently off.
    if (err && sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  if (!at_this_ele_end(physical_end, ele.aperture_at)) return;

  double x = orbit.vec[0], y = orbit.vec[2];
  if (photon_surface_key(ele.key)) {
    if (ele.aperture_at == surface && !ele.offset_moves_aperture)
      sim_utils::out_io(sim_utils::s_error, "check_aperture_limit",
                        "Surface aperture must have offset_moves_aperture = True for element: " + ele.name);
    if (ele.aperture_at != surface && ele.offset_moves_aperture)
      sim_utils::out_io(sim_utils::s_error, "check_aperture_limit",
                        "Non-Surface aperture must have offset_moves_aperture = False for element: " + ele.name);
  } else if (ele.offset_moves_aperture && physical_end != surface) {
    coord_struct body = orbit;
    if (orbit.species == sim_utils::photon) {
      offset_photon(ele, body, true);
    } else {
      const bool tilt = ele.key == rcollimator || ele.key == ecollimator;
      offset_particle(ele, param, true, body, tilt, false, true, orbit.s - ele.s_start);
    }
    x = body.vec[0];
    y = body.vec[2];
  }

  if (ele.aperture_at == wall_transition) {
    if (old_orbit == nullptr) return;
    switch (ele.aperture_type) {
      case auto_aperture:
      case rectangular: {
        const box_coords b = aperture_box(ele, x, y);
        const box_coords b0 = aperture_box(ele, old_orbit->vec[0], old_orbit->vec[2]);
        const bool x_changed = (std::abs(b.dx) < b.hx) != (std::abs(b0.dx) < b0.hx);
        const bool y_changed = (std::abs(b.dy) < b.hy) != (std::abs(b0.dy) < b0.hy);
        if (!x_changed && !y_changed) return;
        orbit.state = lost;
        const double ex = std::abs(std::abs(b.u) - 1), ey = std::abs(std::abs(b.v) - 1);
        param.unstable_factor = x_changed && y_changed ? std::max(ex, ey) : (x_changed ? ex : ey);
        return;
      }
      case elliptical: {
        const box_coords b = aperture_box(ele, x, y);
        const box_coords b0 = aperture_box(ele, old_orbit->vec[0], old_orbit->vec[2]);
        const double r2 = b.u * b.u + b.v * b.v;
        if ((r2 > 1) == (b0.u * b0.u + b0.v * b0.v > 1)) return;
        orbit.state = lost;
        param.unstable_factor = std::abs(std::sqrt(r2) - 1);
        return;
      }
      case wall3d_aperture: {
        double d0, r0, d1, r1;
        bool no_wall0, no_wall1;
        wall_check(ele, *old_orbit, d0, no_wall0, r0);
        wall_check(ele, orbit, d1, no_wall1, r1);
        if (no_wall0 || (d0 > 0) == (d1 > 0)) return;
        orbit.state = lost;
        param.unstable_factor = std::abs(d1) / r0;
        return;
      }
      default:
        unknown_type(ele);
        return;
    }
  }

  switch (ele.aperture_type) {
    case auto_aperture:
    case rectangular: {
      const box_coords b = aperture_box(ele, x, y);
      if (std::abs(b.dx) < b.hx && std::abs(b.dy) < b.hy) return;
      orbit.state = lost_side(b);
      param.unstable_factor = std::max(std::abs(b.u), std::abs(b.v)) - 1;
      return;
    }
    case elliptical: {
      const box_coords b = aperture_box(ele, x, y);
      const double r2 = b.u * b.u + b.v * b.v;
      if (r2 < 1) return;
      orbit.state = lost_side(b);
      param.unstable_factor = std::sqrt(r2) - 1;
      return;
    }
    case wall3d_aperture: {
      double d, r_w;
      bool no_wall;
      wall_check(ele, orbit, d, no_wall, r_w);
      if (no_wall || !(d > 0)) return;
      orbit.state = lost;
      param.unstable_factor = d / r_w;
      return;
    }
    default:
      unknown_type(ele);
  }
}

bool orbit_too_large(coord_struct& orbit, lat_param_struct* param) {
  const double a = kesp_com.max_aperture_limit;
  const auto& vec = orbit.vec;
  auto excess = [&](double e) {
    if (param != nullptr) param->unstable_factor = e;
  };

  if (std::abs(vec[0]) > a) {
    orbit.state = vec[0] > 0 ? lost_pos_x_aperture : lost_neg_x_aperture;
    excess((std::abs(vec[0]) - a) / a);
    return true;
  }
  if (std::abs(vec[2]) > a) {
    orbit.state = vec[2] > 0 ? lost_pos_y_aperture : lost_neg_y_aperture;
    excess((std::abs(vec[2]) - a) / a);
    return true;
  }
  if (orbit.species == sim_utils::photon) {
    if (std::abs(vec[5]) <= 1) return false;
    orbit.state = lost_z_aperture;
    excess(std::abs(vec[5]) - 1);
    return true;
  }
  const double p = 1 + vec[5];
  if (p < 0) {
    orbit.state = lost_z_aperture;
    return true;
  }
  const double pt2 = vec[1] * vec[1] + vec[3] * vec[3];
  // No comparison holds for a NaN, which would be carried into every element
  // after: a coordinate that is not a number, or an endless z or energy, is
  // a loss.
  if (!std::isfinite(vec[4] + p) || std::isnan(vec[0] + vec[2] + pt2)) {
    orbit.state = lost;
    return true;
  }
  if (pt2 <= p * p) return false;
  excess(std::sqrt(pt2 - p * p));
  if (std::abs(vec[1]) > std::abs(vec[3]))
    orbit.state = vec[1] > 0 ? lost_pos_x_aperture : lost_neg_x_aperture;
  else
    orbit.state = vec[3] > 0 ? lost_pos_y_aperture : lost_neg_y_aperture;
  return true;
}

bool lost_at_rest(coord_struct& orbit, const ele_struct& ele) {
  if (orbit.state != alive || orbit.species == sim_utils::photon || 1 + orbit.vec[5] != 0 || ele.key == e_gun)
    return false;
  orbit.state = lost_z_aperture;
  return true;
}

double distance_to_aperture(const coord_struct& orbit, int particle_at, const ele_struct& ele,
                            bool& no_aperture_here) {
  no_aperture_here = true;
  if (!kesp_com.aperture_limit_on) return real_garbage;

  const int physical_end = physical_ele_end(particle_at, orbit.direction, ele.orientation);

  if (ele.slave_status == super_slave) {
    double dist = real_garbage;
    bool first = true;
    for (int i = 1; i <= ele.n_lord; ++i) {
      const ele_struct* lord = pointer_to_lord(ele, i);
      if (lord == nullptr || !lord_aperture_applies(ele, physical_end, *lord)) continue;
      bool no_ap = true;
      const double d = distance_to_aperture(orbit, particle_at, *lord, no_ap);
      if (first || d > dist) {
        dist = d;
        no_aperture_here = no_ap;
        first = false;
      }
    }
    return dist;
  }

  if (ele.aperture_type == custom_aperture) return kesp_hooks.distance_to_aperture_custom(orbit, particle_at, ele, no_aperture_here);

  if (!at_this_ele_end(physical_end, ele.aperture_at)) return real_garbage;
  no_aperture_here = false;

  switch (ele.aperture_type) {
    case auto_aperture:
    case rectangular: {
      const box_coords b = aperture_box(ele, orbit.vec[0], orbit.vec[2]);
      return std::max(std::abs(b.u), std::abs(b.v)) - 1;
    }
    case elliptical: {
      const box_coords b = aperture_box(ele, orbit.vec[0], orbit.vec[2]);
      return std::sqrt(b.u * b.u + b.v * b.v) - 1;
    }
    case wall3d_aperture: {
      double d, r_w;
      bool no_wall;
      wall_check(ele, orbit, d, no_wall, r_w);
      no_aperture_here = no_wall;
      return d / r_w;
    }
    default:
      return real_garbage;
  }
}

int diffraction_plate_or_mask_hit_spot(const ele_struct& ele, const coord_struct& orbit) {
  if (!ele.wall3d || ele.wall3d->empty()) return 0;
  const auto& sections = ele.wall3d->front().section;
  const double x = orbit.vec[0], y = orbit.vec[2];

  // A particle at a section's centre is inside without asking for the radius.
  auto inside = [&](const wall3d_section_struct& sec) {
    const double dx = x - sec.r0[0], dy = y - sec.r0[1];
    const double r = std::hypot(dx, dy);
    if (r == 0) return true;
    double r_wall = 0, dr_dtheta = 0;
    calc_wall_radius(sec.v, dx / r, dy / r, r_wall, dr_dtheta);
    return r <= r_wall;
  };

  const int last = sections.ubound();
  int i = sections.lbound();
  while (i <= last) {
    if (sections(i).type != clear || !inside(sections(i))) {
      ++i;
      continue;
    }
    int j = i + 1;
    bool blocked = false;
    for (; j <= last && sections(j).type != clear; ++j) {
      if (inside(sections(j))) {
        blocked = true;
        break;
      }
    }
    if (!blocked) return i;
    i = j + 1;
  }
  return 0;
}

void track_a_mask(coord_struct& orbit, const ele_struct& ele, const lat_param_struct& param, mat6_t*, bool) {
  if (!ele.is_on) return;
  coord_struct body = orbit;
  offset_particle(ele, param, true, body, true, false);
  if (diffraction_plate_or_mask_hit_spot(ele, body) == 0) orbit.state = lost;
}

}  // namespace kesp
