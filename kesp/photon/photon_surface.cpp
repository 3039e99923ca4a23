// Surface shape, facets of segmented surfaces and the search for the point
// where a photon meets the surface.

#include "kesp/photon/photon_surface.hpp"

#include <cmath>

#include "kesp/modules/kesp_struct_ext.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "sim_utils/math/super_recipes_mod.hpp"
#include "sim_utils/special_functions/special_functions.hpp"

namespace kesp {

namespace {

struct curvature_terms {
  double gx, gy, gz, sx, sy;
};

curvature_terms curvature_of(const photon_surface_struct& surf) {
  curvature_terms c{};
  c.gx = surf.spherical_curvature + surf.elliptical_curvature[0];
  c.gy = surf.spherical_curvature + surf.elliptical_curvature[1];
  c.gz = surf.spherical_curvature + surf.elliptical_curvature[2];
  c.sx = c.gx < 0 ? -1 : 1;
  c.sy = c.gy < 0 ? -1 : 1;
  return c;
}

double ipow(double x, int n) {
  double r = 1;
  for (int i = 0; i < n; ++i) r *= x;
  return r;
}

// Polynomial part: value, slopes and (half) second derivatives.
struct poly_terms {
  double z = 0, dx = 0, dy = 0, axx = 0, ayy = 0, axy = 0;
};

poly_terms polynomial(const photon_surface_struct& surf, double x, double y) {
  poly_terms p;
  for (int i = 0; i <= 6; ++i) {
    for (int j = 0; i + j <= 6; ++j) {
      const double c = surf.curvature_xy[i][j];
      if (c == 0) continue;
      p.z -= c * ipow(x, i) * ipow(y, j);
      if (i > 0) p.dx -= c * i * ipow(x, i - 1) * ipow(y, j);
      if (j > 0) p.dy -= c * j * ipow(x, i) * ipow(y, j - 1);
      if (i > 1) p.axx -= 0.5 * c * i * (i - 1) * ipow(x, i - 2) * ipow(y, j);
      if (j > 1) p.ayy -= 0.5 * c * j * (j - 1) * ipow(x, i) * ipow(y, j - 2);
      if (i > 0 && j > 0) p.axy -= c * i * j * ipow(x, i - 1) * ipow(y, j - 1);
    }
  }
  return p;
}

int facet_index(double r, double dr) { return dr == 0 ? 0 : static_cast<int>(std::lround(r / dr)); }

void compute_facet(photon_surface_struct& surf, int ix, int iy) {
  auto& seg = surf.segment;
  if (ix == seg.ix && iy == seg.iy) return;
  const double x0 = ix * surf.grid.dr[0], y0 = iy * surf.grid.dr[1];
  poly_terms p = polynomial(surf, x0, y0);
  const curvature_terms c = curvature_of(surf);
  const double r = 1 - c.sx * (c.gx * x0) * (c.gx * x0) - c.sy * (c.gy * y0) * (c.gy * y0);
  if (c.gz != 0 && r > 0) {
    const double sr = std::sqrt(r);
    p.z += sim_utils::sqrt_one(r - 1) / c.gz;
    p.dx -= x0 * c.sx * c.gx * c.gx / (c.gz * sr);
    p.dy -= y0 * c.sy * c.gy * c.gy / (c.gz * sr);
    p.axx -= (c.sx * c.gx * c.gx / sr + x0 * x0 * ipow(c.gx, 4) / (r * sr)) / (2 * c.gz);
    p.ayy -= (c.sy * c.gy * c.gy / sr + y0 * y0 * ipow(c.gy, 4) / (r * sr)) / (2 * c.gz);
    p.axy -= x0 * y0 * c.sx * c.sy * c.gx * c.gx * c.gy * c.gy / (r * sr * c.gz);
  }
  const double hx = surf.grid.dr[0] / 2, hy = surf.grid.dr[1] / 2;
  const double a = hx * hx * p.axx, b = hy * hy * p.ayy;
  const double d = a - std::abs(hx * hy * p.axy) + b;
  if (std::abs(d) > std::abs(a) && std::abs(d) > std::abs(b)) {
    p.z += d;
  } else if (std::abs(a) > std::abs(b)) {
    p.z += a;
  } else {
    p.z += b;
  }
  seg = {ix, iy, x0, y0, p.z, p.dx, p.dy};
}

// Slopes of the smooth surface shape.
void surface_slopes(const photon_surface_struct& surf, double x, double y, double& sx, double& sy) {
  const poly_terms p = polynomial(surf, x, y);
  sx = p.dx;
  sy = p.dy;
  const curvature_terms c = curvature_of(surf);
  if (c.gz == 0) return;
  const double r = 1 - c.sx * (c.gx * x) * (c.gx * x) - c.sy * (c.gy * y) * (c.gy * y);
  if (r <= 0) return;
  const double sr = std::sqrt(r);
  sx -= x * c.sx * c.gx * c.gx / (c.gz * sr);
  sy -= y * c.sy * c.gy * c.gy / (c.gz * sr);
}

}  // namespace

double z_at_surface(const ele_struct& ele, double x, double y, bool& err_flag) {
  err_flag = false;
  if (!ele.photon) return 0;
  auto& surf = ele.photon->surface;
  if (surf.grid.type == segmented) {
    compute_facet(surf, facet_index(x, surf.grid.dr[0]), facet_index(y, surf.grid.dr[1]));
    const auto& seg = surf.segment;
    return seg.z0 + (x - seg.x0) * seg.slope_x + (y - seg.y0) * seg.slope_y;
  }
  double z = polynomial(surf, x, y).z;
  const curvature_terms c = curvature_of(surf);
  if (c.gz != 0) {
    const double arg = -c.sx * (c.gx * x) * (c.gx * x) - c.sy * (c.gy * y) * (c.gy * y);
    if (1 + arg < 0) {
      err_flag = true;
      return z;
    }
    z += sim_utils::sqrt_one(arg) / c.gz;
  }
  return z;
}

void init_surface_segment(double x, double y, const ele_struct& ele) {
  if (!ele.photon) return;
  auto& surf = ele.photon->surface;
  compute_facet(surf, facet_index(x, surf.grid.dr[0]), facet_index(y, surf.grid.dr[1]));
}

void track_to_surface(const ele_struct& ele, coord_struct& orbit, bool use_rotation) {
  auto& v = orbit.vec;
  const bool curved = ele.photon && ele.photon->surface.has_curvature;
  if (!curved) {
    const double len = -v[4] / v[5];
    v[0] += v[1] * len, v[2] += v[3] * len, v[4] += v[5] * len;
    orbit.t += len / photon_c_light;
    return;
  }

  ele.photon->surface.segment.ix = int_garbage;
  ele.photon->surface.segment.iy = int_garbage;

  auto photon_depth_in_element = [&](double len, int& status) {
    bool err = false;
    const double z_surf = z_at_surface(ele, v[0] + v[1] * len, v[2] + v[3] * len, err);
    if (err) {
      orbit.state = lost;
      status = 1;
      return 0.0;
    }
    return v[4] + v[5] * len - z_surf;
  };

  constexpr double step = 0.1, max_len = 10;
  int status = 0;
  double l1 = 0;
  double depth = photon_depth_in_element(l1, status);
  if (status != 0) return;
  double l2 = l1;
  if (depth > 0) {
    while (depth >= 0) {
      l2 = l1;
      l1 -= step;
      if (l1 < -max_len) {
        orbit.state = lost;
        return;
      }
      depth = photon_depth_in_element(l1, status);
      if (status != 0) return;
    }
  } else {
    while (depth <= 0) {
      l1 = l2;
      l2 += step;
      if (l2 > max_len) {
        orbit.state = lost;
        return;
      }
      depth = photon_depth_in_element(l2, status);
      if (status != 0) return;
    }
  }

  const double len = sim_utils::super_zbrent(photon_depth_in_element, l1, l2, 0, 1e-10, status);
  if (orbit.state != alive) return;
  v[0] += v[1] * len, v[2] += v[3] * len, v[4] += v[5] * len;
  orbit.t += len / photon_c_light;

  if (use_rotation) rotate_for_curved_surface(ele, orbit, true);
}

void rotate_for_curved_surface(const ele_struct& ele, coord_struct& orbit, bool set, photon_rot_mat* rot_mat) {
  if (rot_mat) *rot_mat = {{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
  if (!ele.photon) return;
  auto& surf = ele.photon->surface;
  auto& v = orbit.vec;
  double sx = 0, sy = 0;
  if (surf.grid.type == segmented) {
    init_surface_segment(v[0], v[2], ele);
    sx = surf.segment.slope_x;
    sy = surf.segment.slope_y;
  } else {
    surface_slopes(surf, v[0], v[2], sx, sy);
  }
  if (sx == 0 && sy == 0) return;

  double angle = std::atan2(std::sqrt(sx * sx + sy * sy), 1.0);
  if (set) angle = -angle;
  sim_utils::mat3_t m{};
  sim_utils::axis_angle_to_w_mat({sy, -sx, 0}, angle, m);
  const double vx = v[1], vy = v[3], vz = v[5];
  v[1] = m[0][0] * vx + m[0][1] * vy + m[0][2] * vz;
  v[3] = m[1][0] * vx + m[1][1] * vy + m[1][2] * vz;
  v[5] = m[2][0] * vx + m[2][1] * vy + m[2][2] * vz;
  if (rot_mat) *rot_mat = m;
}

int photon_type(const ele_struct& ele) {
  if (!ele.branch || !ele.branch->lat) return incoherent;
  return ele.branch->lat->photon_type;
}

}  // namespace kesp
