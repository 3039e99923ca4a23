// Chamber-wall sections (completion, radius in a direction) and the signed
// distance of a particle from the wall.

#include "kesp/code/wall3d.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "kesp/code/coords_frames.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/parser_walls.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/bracket_index.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::bounded_array;
using sim_utils::out_io;
using sim_utils::out_io_nums;

namespace {

constexpr double pi = std::numbers::pi;
constexpr double twopi = 2 * std::numbers::pi;

using vertex_list = std::vector<wall3d_vertex_struct>;

// 1-based view of a vertex vector, as the vertex numbers in messages count.
wall3d_vertex_struct& vx(vertex_list& v, int i) { return v[static_cast<std::size_t>(i - 1)]; }

std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// ---------------------------------------------------------- section set-up

struct section_context {
  wall3d_section_struct& sec;
  std::string descrip;

  void error(const std::string& text, const out_io_nums& nums = {}) const {
    out_io(sim_utils::s_error, "wall3d_section_initializer", descrip + text, nums);
  }
};

// Mirror of vertices 1..n across the y axis (x_axis false: x -> -x) or the x
// axis (x_axis true: y -> -y). Returns the new count.
int mirror_vertices(bounded_array<wall3d_vertex_struct>& arr, int n, bool x_axis) {
  const auto on_axis = [&](const wall3d_vertex_struct& p) { return x_axis ? p.y == 0 : p.x == 0; };
  const bool last_on_axis = on_axis(arr.v[static_cast<std::size_t>(n - 1)]);
  const int m = last_on_axis ? 2 * n - 1 : 2 * n;
  re_allocate_wall3d_vertex_array(arr, m, false);
  vertex_list& v = arr.v;
  if (last_on_axis) {
    for (int k = 1; k <= n - 1; ++k) vx(v, n + k) = vx(v, n - k);
  } else {
    for (int k = 1; k <= n; ++k) vx(v, n + k) = vx(v, n - k + 1);
    // The piece that crosses the axis is straight.
    wall3d_vertex_struct& cross = vx(v, n + 1);
    cross.radius_x = cross.radius_y = cross.tilt = 0;
    cross.type = 1;
  }
  for (int i = n + 1; i <= m; ++i) {
    wall3d_vertex_struct& p = vx(v, i);
    if (x_axis) {
      p.y = -p.y;
      p.angle = twopi - p.angle;
    } else {
      p.x = -p.x;
      p.angle = pi - p.angle;
    }
  }
  // The piece ending at a mirrored vertex mirrors the piece that began at
  // its original.
  for (int k = 2; k <= n; ++k) {
    wall3d_vertex_struct& to = vx(v, m - n + k);
    const wall3d_vertex_struct& from = vx(v, n - k + 2);
    to.radius_x = from.radius_x;
    to.radius_y = from.radius_y;
    to.type = from.type;
    to.tilt = -from.tilt;
  }
  return m;
}

// After a mirror whose axis holds the first vertex, the last vertex is its
// duplicate: the first takes its shape (the closing piece) and the last goes.
int remove_duplicate_and_trim(bounded_array<wall3d_vertex_struct>& arr, int m, bool x_axis) {
  vertex_list& v = arr.v;
  const wall3d_vertex_struct& first = vx(v, 1);
  if (x_axis ? first.y == 0 : first.x == 0) {
    const double angle = first.angle;
    vx(v, 1) = vx(v, m);
    vx(v, 1).angle = angle;
    --m;
  }
  re_allocate_wall3d_vertex_array(arr, m, true);
  return m;
}

// Centre of the arc from vertex i1 to vertex i2, stored in vertex i2.
bool calc_vertex_center(const section_context& ctx, int i1, int i2) {
  vertex_list& v = ctx.sec.v.v;
  wall3d_vertex_struct& p2 = vx(v, i2);
  const wall3d_vertex_struct& p1 = vx(v, i1);
  if (p2.radius_x == 0) return false;

  double x1 = p1.x, y1 = p1.y, x2 = p2.x, y2 = p2.y;
  const double t = p2.tilt;
  const double ct = std::cos(t), st = std::sin(t);
  if (t != 0) {
    const double a1 = x1 * ct + y1 * st, b1 = y1 * ct - x1 * st;
    const double a2 = x2 * ct + y2 * st, b2 = y2 * ct - x2 * st;
    x1 = a1, y1 = b1, x2 = a2, y2 = b2;
  }
  if (p2.radius_y != 0) {
    y1 *= p2.radius_x / p2.radius_y;
    y2 *= p2.radius_x / p2.radius_y;
  }
  const double xm = (x1 + x2) / 2, ym = (y1 + y2) / 2;
  const double dx = (x2 - x1) / 2, dy = (y2 - y1) / 2;
  const double a2 = (p2.radius_x * p2.radius_x - dx * dx - dy * dy) / (dx * dx + dy * dy);
  if (a2 < 0) {
    ctx.error(" VERTEX POINTS TOO FAR APART FOR CIRCLE OR ELLIPSE FOR VERTICES: \\i0\\ TO \\i0\\ ",
              out_io_nums{.i_array = std::vector<int>{i1, i2}});
    return true;
  }
  double a = std::sqrt(a2);
  if (dy * xm > dx * ym) a = -a;
  if (p2.radius_x < 0) a = -a;
  const double xc = xm + dy * a;
  double yc = ym - dx * a;
  if (p2.radius_y != 0) yc = yc * p2.radius_y / p2.radius_x;
  if (t != 0) {
    p2.x0 = xc * ct - yc * st;
    p2.y0 = xc * st + yc * ct;
  } else {
    p2.x0 = xc;
    p2.y0 = yc;
  }
  return false;
}

// Mean of the section radius over k 2 pi / 100, k = 1 .. 100.
double mean_radius(const wall3d_section_struct& sec) {
  double sum = 0;
  for (int k = 1; k <= 100; ++k) {
    const double theta = k * twopi / 100;
    double r = 0, dr = 0;
    calc_wall_radius(sec.v, std::cos(theta), std::sin(theta), r, dr);
    sum += r;
  }
  return sum / 100;
}

}  // namespace

// ------------------------------------------------------------ wall radius

void calc_wall_radius(const bounded_array<wall3d_vertex_struct>& v, double cos_ang, double sin_ang, double& r_wall,
                      double& dr_dtheta, int* ix_vertex) {
  const int n = v.size();
  r_wall = 0;
  dr_dtheta = 0;
  if (ix_vertex) *ix_vertex = 0;
  if (n == 0) return;
  const wall3d_vertex_struct* vert = v.v.data();  // vert[i - 1] is vertex i

  const wall3d_vertex_struct* p1 = vert;
  const wall3d_vertex_struct* p2 = vert;
  int ix2 = 1;
  if (n > 1) {
    double theta = std::atan2(sin_ang, cos_ang);
    if (theta < vert[0].angle) theta += std::ceil((vert[0].angle - theta) / twopi) * twopi;
    const auto angle_of = [vert](int i) { return vert[i - 1].angle; };
    int i = sim_utils::bracket_index_of(angle_of, 1, n, theta);
    i = std::max(i, 1);  // theta may fall a rounding below angle(1)
    p1 = vert + (i - 1);
    ix2 = i == n ? 1 : i + 1;
    p2 = vert + (ix2 - 1);
  }
  if (ix_vertex) *ix_vertex = ix2;

  const double c = cos_ang, s = sin_ang;
  if (p2->radius_x == 0) {
    if (p1 == p2) return;  // one straight piece has no start point: rejected at set-up
    const double d = c * (p2->y - p1->y) - s * (p2->x - p1->x);
    r_wall = (p1->x * p2->y - p1->y * p2->x) / d;
    dr_dtheta = r_wall * (s * (p2->y - p1->y) + c * (p2->x - p1->x)) / d;
  } else if (p2->radius_y == 0) {
    const double x0 = p2->x0, y0 = p2->y0, rr = p2->radius_x;
    const double k = -2 * (c * x0 + s * y0);
    const double d = std::sqrt(k * k - 4 * (x0 * x0 + y0 * y0 - rr * rr));
    r_wall = rr > 0 ? (d - k) / 2 : -(k + d) / 2;
    const double xw = c * r_wall, yw = s * r_wall;
    dr_dtheta = r_wall * ((y0 - yw) * xw + (xw - x0) * yw) / ((xw - x0) * xw - (y0 - yw) * yw);
  } else {
    const double a = p2->radius_x, b = p2->radius_y, t = p2->tilt;
    double cp = c, sp = s, x0 = p2->x0, y0 = p2->y0;
    if (t != 0) {
      const double ct = std::cos(t), st = std::sin(t);
      cp = c * ct + s * st;
      sp = s * ct - c * st;
      x0 = p2->x0 * ct + p2->y0 * st;
      y0 = p2->y0 * ct - p2->x0 * st;
    }
    const double aa = (cp / a) * (cp / a) + (sp / b) * (sp / b);
    const double bb = -2 * (x0 * cp / (a * a) + y0 * sp / (b * b));
    const double cc = (x0 / a) * (x0 / a) - 1 + (y0 / b) * (y0 / b);
    const double d = std::sqrt(bb * bb - 4 * aa * cc);
    r_wall = a > 0 ? (d - bb) / (2 * aa) : -(bb + d) / (2 * aa);
    const double xe = cp * r_wall, ye = sp * r_wall;
    const double p = -(ye - y0) * a / b, q = (xe - x0) * b / a;
    dr_dtheta = r_wall * (xe * p + ye * q) / (xe * q - ye * p);
  }
}

void calc_wall_radius(const bounded_array<wall3d_vertex_struct>& v, double cos_ang, double sin_ang, double& r_wall,
                      double& dr_dtheta) {
  calc_wall_radius(v, cos_ang, sin_ang, r_wall, dr_dtheta, nullptr);
}

// ------------------------------------------------------- section set-up

void wall3d_section_initializer(wall3d_section_struct& section, bool& err) {
  err = true;
  std::string descrip = trim_right(section.name).empty() ? "WALL SECTION" : "WALL SECTION: " + section.name;
  if (descrip.size() > 60) descrip.resize(60);
  const section_context ctx{section, trim_right(descrip)};

  // Done once: the flag is cleared so that a second set-up does not shift again.
  if (section.absolute_vertices) {
    for (wall3d_vertex_struct& p : section.v.v) {
      p.x -= section.r0[0];
      p.y -= section.r0[1];
    }
    section.absolute_vertices = false;
  }

  int n = section.n_vertex_input;
  if (n < 1) {
    ctx.error(" HAS NO VERTICES!");
    return;
  }
  if (n > section.v.size()) {
    ctx.error(" HAS FEWER VERTICES THAN N_VERTEX_INPUT!");
    return;
  }
  vertex_list& v = section.v.v;

  if (n == 1) {
    wall3d_vertex_struct& p = vx(v, 1);
    if (p.radius_x != 0) {
      p.x0 = p.x;
      p.y0 = p.y;
      err = false;
      return;
    }
    if (p.x == 0 || p.y == 0) {
      ctx.error(" WITH SINGLE VERTEX AND ZERO RADIUS HAS X OR Y = 0 WHICH GIVES ZERO CROSS-SECTION AREA!");
      return;
    }
    if (p.x < 0 && p.y < 0) {
      // No mirror applies, and one straight piece has no start point.
      ctx.error(" WITH SINGLE VERTEX AND ZERO RADIUS MUST HAVE X > 0 OR Y > 0!");
      return;
    }
  }

  for (int i = 1; i <= n; ++i) {
    wall3d_vertex_struct& p = vx(v, i);
    p.angle = std::atan2(p.y, p.x);
    if (i == 1) continue;
    const double prev = vx(v, i - 1).angle;
    if (p.angle <= prev) p.angle += twopi;
    if (p.angle >= prev + pi || p.angle <= prev) {
      ctx.error(" VERTEX NOT IN COUNTER-CLOCKWISE ORDER: (\\2F10.5\\)",
                out_io_nums{.r_array = std::vector<double>{p.x, p.y}});
      return;
    }
    if (p.radius_x == 0 && p.radius_y != 0) {
      ctx.error(" VERTEX HAS RADIUS_X = 0 BUT RADIUS_Y != 0 (\\2F10.5\\)",
                out_io_nums{.r_array = std::vector<double>{p.radius_x, p.radius_y}});
      return;
    }
    if (p.radius_x * p.radius_y < 0) {
      ctx.error(" VERTEX HAS RADIUS_X OF DIFFERENT SIGN FROM RADIUS_Y (\\2F10.5\\)",
                out_io_nums{.r_array = std::vector<double>{p.radius_x, p.radius_y}});
      return;
    }
  }

  if (vx(v, n).angle - vx(v, 1).angle >= twopi) {
    ctx.error(" WINDS BY MORE THAN 2PI!");
    return;
  }

  const auto all_of_first = [&](int count, auto pred) {
    for (int i = 1; i <= count; ++i)
      if (!pred(section.v.v[static_cast<std::size_t>(i - 1)])) return false;
    return true;
  };
  const auto x_ge_0 = [](const wall3d_vertex_struct& p) { return p.x >= 0; };
  const auto y_ge_0 = [](const wall3d_vertex_struct& p) { return p.y >= 0; };

  if (all_of_first(n, [](const wall3d_vertex_struct& p) { return p.x >= 0 && p.y >= 0; }))
    n = mirror_vertices(section.v, n, false);
  if (all_of_first(n, y_ge_0)) {
    n = mirror_vertices(section.v, n, true);
    n = remove_duplicate_and_trim(section.v, n, true);
  } else if (all_of_first(n, x_ge_0)) {
    n = mirror_vertices(section.v, n, false);
    n = remove_duplicate_and_trim(section.v, n, false);
  }

  err = false;
  for (int i = 1; i < n; ++i) {
    if (calc_vertex_center(ctx, i, i + 1)) {
      err = true;
      return;
    }
  }
  if (calc_vertex_center(ctx, n, 1)) {
    err = true;
    return;
  }

  for (int k = 1; k <= 32; ++k) {
    const double theta = k * pi / 16;
    double r = 0, dr = 0;
    calc_wall_radius(section.v, std::cos(theta), std::sin(theta), r, dr);
    if (!(r > 0)) {  // a missed arc gives NaN: no enclosure either
      ctx.error(" DOES NOT ENCIRCLE SHAPE CENTER!");
      err = true;
      return;
    }
  }
}

void wall3d_initializer(wall3d_struct& wall, bool& err_flag) {
  err_flag = true;
  for (wall3d_section_struct& sec : wall.section.v) {
    bool err = false;
    wall3d_section_initializer(sec, err);
    if (err) return;
  }

  const int ns = wall.section.size();
  for (int j = 1; j < ns; ++j) {
    wall3d_section_struct& s1 = wall.section.v[static_cast<std::size_t>(j - 1)];
    const wall3d_section_struct& s2 = wall.section.v[static_cast<std::size_t>(j)];
    if (s1.dr_ds == real_garbage || s2.dr_ds == real_garbage) continue;
    const double r1 = mean_radius(s1);
    const double r2 = mean_radius(s2);
    const double ds = s2.s - s1.s;
    const double a = s1.dr_ds * ds + r1 - r2;
    const double b = s2.dr_ds * ds + r1 - r2;
    const std::array<double, 3> coef = {a, -(2 * a + b), a + b};
    for (std::size_t k = 0; k < 3; ++k) {
      s1.w1_coef[k] = coef[k] / (2 * r1);
      s1.w2_coef[k] = coef[k] / (2 * r2);
    }
  }
  err_flag = false;
}

// --------------------------------------------------------- which wall

namespace {

bool has_own_wall_only(const ele_struct& ele) {
  return ele.key == capillary || ele.key == diffraction_plate || ele.key == mask;
}

wall3d_struct* wall_of(const link_ptr<wall3d_list>& walls, int i_wall) {
  if (!walls || i_wall < 1 || i_wall > static_cast<int>(walls->size())) return nullptr;
  return &(*walls)[static_cast<std::size_t>(i_wall - 1)];
}

}  // namespace

wall3d_struct* pointer_to_wall3d(const ele_struct& ele, int i_wall, double* s_shift, bool* from_branch) {
  if (!has_own_wall_only(ele) && ele.branch != nullptr) {
    const branch_struct& br = *ele.branch;
    if (!br.wall3d) return nullptr;
    if (s_shift) *s_shift = ele.s_start - br.ele[0].s;
    if (from_branch) *from_branch = true;
    return wall_of(br.wall3d, i_wall);
  }
  if (from_branch) *from_branch = false;
  wall3d_struct* wall = wall_of(ele.wall3d, i_wall);
  if (wall == nullptr) return nullptr;
  // Section positions count from the anchor point; the position from the entrance.
  if (s_shift) {
    switch (wall->ele_anchor_pt) {
      case anchor_beginning: *s_shift = 0; break;
      case anchor_center: *s_shift = -ele.value[l] / 2; break;
      case anchor_end: *s_shift = -ele.value[l]; break;
      default: break;
    }
  }
  return wall;
}

std::array<double, 6> wall3d_to_position(const coord_struct& orbit, const ele_struct& ele) {
  const double ds = orbit.s - ele.s_start;
  if (ele.key == patch && orbit.direction == 1) {
    mat3_t w{};
    floor_angles_to_w_mat(ele.value[x_pitch], ele.value[y_pitch], ele.value[tilt], &w);
    const std::array<double, 3> r = {orbit.vec[0], orbit.vec[2], ds};
    const std::array<double, 3> off = {ele.value[x_offset], ele.value[y_offset], ele.value[z_offset]};
    std::array<double, 3> p{};
    for (std::size_t i = 0; i < 3; ++i) p[i] = w[i][0] * r[0] + w[i][1] * r[1] + w[i][2] * r[2] + off[i];
    return {p[0], 0, p[1], 0, p[2], 1};
  }
  return {orbit.vec[0], orbit.vec[1], orbit.vec[2], orbit.vec[3], ds, ele.key == patch ? -1.0 : 1.0 * orbit.direction};
}

// ------------------------------------------------------------ distance

double d_radius_at_section(const wall3d_section_struct& section, const std::array<double, 6>& position,
                           std::array<double, 3>* perp, double* wall_r) {
  const double x = position[0] - section.r0[0];
  const double y = position[2] - section.r0[1];
  const double r = std::sqrt(x * x + y * y);
  const double c = r == 0 ? 1 : x / r;
  const double s = r == 0 ? 0 : y / r;
  double r_wall = 0, dr_dtheta = 0;
  calc_wall_radius(section.v, c, s, r_wall, dr_dtheta, nullptr);
  if (wall_r) *wall_r = r_wall;
  if (perp) *perp = {c + s * dr_dtheta / r_wall, s - c * dr_dtheta / r_wall, 0};
  return r - r_wall;
}

floor_position_struct this_coords_to_floor(const ele_struct& ele, const vec3_t& point) {
  floor_position_struct local;
  local.r = point;
  return coords_local_curvilinear_to_floor(local, ele, false, nullptr, false, true);
}

namespace {

using v3 = std::array<double, 3>;

v3 sub(const v3& a, const v3& b) { return {a[0] - b[0], a[1] - b[1], a[2] - b[2]}; }
v3 add(const v3& a, const v3& b) { return {a[0] + b[0], a[1] + b[1], a[2] + b[2]}; }
v3 scale(double f, const v3& a) { return {f * a[0], f * a[1], f * a[2]}; }
double norm(const v3& a) { return std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]); }
v3 cross(const v3& a, const v3& b) {
  return {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
}
void normalise(v3& a) {
  const double n = norm(a);
  if (n != 0) a = scale(1 / n, a);
}

struct span_side {
  double t = 0;          // distance along the axis from this section's plane
  double c = 1, s = 0;   // direction of the particle about the axis
  v3 a{}, w{}, tangent{};
};

// One side of the patch-span interpolation: frame f of this section, frame
// f_other of the other one.
span_side patch_side(const wall3d_section_struct& sec, const floor_position_struct& f,
                     const floor_position_struct& f_other, const floor_position_struct& p, double c0, double s0,
                     bool want_tangent) {
  span_side out;
  const v3 q = coords_floor_to_relative(f, p, false).r;
  const v3 cvec = coords_floor_to_relative(f, f_other, false).r;
  const v3 u = scale(1 / norm(cvec), cvec);
  out.t = q[2] / u[2];
  const v3 a = sub(q, scale(out.t, u));
  out.c = c0;
  out.s = s0;
  if (a[0] != 0 || a[1] != 0) {
    const double h = std::hypot(a[0], a[1]);
    out.c = a[0] / h;
    out.s = a[1] / h;
  }
  double r = 0, dr = 0;
  calc_wall_radius(sec.v, out.c, out.s, r, dr, nullptr);
  out.a = coords_relative_to_floor(f, a).r;
  out.w = coords_relative_to_floor(f, {r * out.c, r * out.s, 0}).r;
  if (want_tangent) {
    const double k = (u[1] * u[1] + u[2] * u[2]) / (u[0] * u[0] + u[2] * u[2]);
    const double y = (out.c * out.c + k * out.s * out.s) / std::sqrt(k);
    const v3 t_loc = {y * (dr * out.c - r * out.s), y * (dr * out.s + r * out.c), 0};
    out.tangent = sub(coords_relative_to_floor(f, t_loc).r, f.r);
  }
  return out;
}

double patch_span_d_radius(const std::array<double, 6>& position, const ele_struct& ele,
                           const wall3d_section_struct& sec1, const wall3d_section_struct& sec2,
                           std::array<double, 3>* perp, double* wall_r) {
  const lat_struct* lat = ele.branch != nullptr ? ele.branch->lat : nullptr;
  const ele_struct* e1 = lat ? pointer_to_ele(*lat, sec1.ix_ele, sec1.ix_branch) : nullptr;
  const ele_struct* e2 = lat ? pointer_to_ele(*lat, sec2.ix_ele, sec2.ix_branch) : nullptr;
  if (e1 == nullptr || e2 == nullptr) return -1;

  const floor_position_struct p = this_coords_to_floor(ele, {position[0], position[2], position[4]});
  const floor_position_struct f1 = this_coords_to_floor(*e1, {sec1.r0[0], sec1.r0[1], sec1.s - e1->s_start});
  const floor_position_struct f2 = this_coords_to_floor(*e2, {sec2.r0[0], sec2.r0[1], sec2.s - e2->s_start});

  const span_side side1 = patch_side(sec1, f1, f2, p, 1, 0, perp != nullptr);
  const span_side side2 = patch_side(sec2, f2, f1, p, side1.c, side1.s, perp != nullptr);

  const double f = side1.t / (side1.t + side2.t);
  const auto& a = sec1.w1_coef;
  const auto& b = sec1.w2_coef;
  const double p1 = (1 - f) + a[0] * f + a[1] * f * f + a[2] * f * f * f;
  const double p2 = f + b[0] * f + b[1] * f * f + b[2] * f * f * f;

  const v3 r_p = add(scale(p1, side1.a), scale(p2, side2.a));
  const v3 r0 = add(scale(p1, f1.r), scale(p2, f2.r));
  const v3 rp = sub(r_p, r0);
  const v3 dw = sub(side2.w, side1.w);
  const v3 rp_x_dw = cross(rp, dw);

  double d = 0;
  v3 rw{};
  if (norm(rp_x_dw) != 0) {
    const double alpha = norm(cross(sub(side1.w, r0), dw)) / norm(rp_x_dw);
    rw = add(r0, scale(alpha, rp));
    const double wr = norm(sub(rw, r0));
    d = norm(rp) - wr;
    if (wall_r) *wall_r = wr;
  } else {
    rw = add(scale(p1, side1.w), scale(p2, side2.w));
    const double wr = norm(sub(rw, r0));
    d = -wr;
    if (wall_r) *wall_r = wr;
  }

  if (perp) {
    const v3 dd = add(scale(norm(sub(rw, side2.w)), side1.tangent), scale(norm(sub(rw, side1.w)), side2.tangent));
    floor_position_struct n_floor;
    n_floor.r = cross(dd, dw);
    v3 n = coords_floor_to_relative(ele.floor, n_floor, false, true).r;
    normalise(n);
    *perp = n;
  }
  return d;
}

void report_gap_error() {
  out_io(sim_utils::s_error, "wall3d_d_radius",
         "WALL SECTION OF TYPE WALL_END NOT FOLLOWED BY A WALL SECTION OF TYPE WALL_START");
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
}

}  // namespace

double wall3d_d_radius(const std::array<double, 6>& position, const ele_struct& ele, int i_wall,
                       std::array<double, 3>* perp, int* ix_sec, bool* in_wall_gap, double* wall_r) {
  if (in_wall_gap) *in_wall_gap = false;
  if (wall_r) *wall_r = -1;

  double s_shift = 0;
  bool from_branch = false;
  const wall3d_struct* wall = pointer_to_wall3d(ele, i_wall, &s_shift, &from_branch);
  if (wall == nullptr || wall->section.size() == 0) return -1;

  const wall3d_section_struct* secs = wall->section.v.data();  // secs[i - 1] is section i
  const int n = wall->section.size();
  const auto sec_s = [secs](int i) { return secs[i - 1].s; };
  const double s_p = position[4] + s_shift;
  const bool forward = position[5] > 0;
  const double sig_len = kesp_com.significant_length;
  // Wrap-around spans need the branch length; a wall without a branch uses
  // its end section alone outside its range.
  const bool can_wrap = ele.branch != nullptr && ele.branch->param != nullptr;

  const auto single = [&](int i) { return d_radius_at_section(secs[i - 1], position, perp, wall_r); };
  // Outside the range of a wall without a branch: the end section stands for its span.
  const auto end_section = [&](int i) {
    if (ix_sec) *ix_sec = i;
    return single(i);
  };

  int i1 = 0, i2 = 0;
  double s1 = 0, s2 = 0;
  if (s_p < sec_s(1) || (s_p == sec_s(1) && forward)) {
    if (secs[0].type == wall_start) {
      if (s_p < sec_s(1) - sig_len / 10) {
        if (in_wall_gap) *in_wall_gap = true;
        return -1;
      }
      return single(1);
    }
    if (!can_wrap) return end_section(1);
    i1 = n, s1 = sec_s(n) - ele.branch->param->total_length;
    i2 = 1, s2 = sec_s(1);
  } else if (s_p > sec_s(n) || (s_p == sec_s(n) && position[5] < 0)) {
    if (secs[n - 1].type == wall_end) {
      if (s_p > sec_s(n) + sig_len / 10) {
        if (in_wall_gap) *in_wall_gap = true;
        return -1;
      }
      return single(n);
    }
    if (!can_wrap) return end_section(n);
    i1 = n, s1 = sec_s(n);
    i2 = 1, s2 = sec_s(1) + ele.branch->param->total_length;
  } else {
    if (n == 1) return end_section(1);
    int i = sim_utils::bracket_index_of(sec_s, 1, n, s_p);
    if (s_p == sec_s(i) && (forward || i == n)) --i;
    i = std::clamp(i, 1, n - 1);
    i1 = i, s1 = sec_s(i);
    i2 = i + 1, s2 = sec_s(i + 1);
  }
  if (ix_sec) *ix_sec = i1;
  const wall3d_section_struct& sec1 = secs[i1 - 1];
  const wall3d_section_struct& sec2 = secs[i2 - 1];

  if (sec1.type == wall_end) {
    if (in_wall_gap) *in_wall_gap = true;
    if (sec2.type != wall_start) report_gap_error();
    return -1;
  }
  if (sec2.type == wall_start) {
    if (in_wall_gap) *in_wall_gap = true;
    report_gap_error();
    return -1;
  }

  const double ds = s2 - s1;
  if (ds == 0) {
    // Two sections at one position: the larger distance, normal along the motion.
    std::array<double, 3> perp1{}, perp2{};
    double wr1 = 0, wr2 = 0;
    const double d1 = d_radius_at_section(sec1, position, &perp1, &wr1);
    const double d2 = d_radius_at_section(sec2, position, &perp2, &wr2);
    const bool first = d1 > d2;
    if (wall_r) *wall_r = first ? wr1 : wr2;
    if (perp) *perp = {0, 0, forward ? 1.0 : -1.0};
    return first ? d1 : d2;
  }

  if (sec2.patch_in_span) return patch_span_d_radius(position, ele, sec1, sec2, perp, wall_r);

  if (ele.key == patch && s_p != ele.s_start && s_p != ele.s) {
    out_io(sim_utils::s_fatal, "wall3d_d_radius",
           {"WALL3D RADIUS CALCULATION FAILURE IN PATCH ELEMENT: " + trim_right(ele.name) + "  (# \\i0\\)",
            "THE PROBLEM GENERALLY IS A WALL SECTION TOO NEAR A PATCH ELEMENT.", "SEE THE KESP MANUAL FOR MORE DETAILS",
            "THE SOLUTION GENERALLY IS TO MOVE THE WALL SECTION AWAY FROM THE PATH ELEMENT"},
           out_io_nums{.i_array = std::vector<int>{ele.ix_ele}});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return -1;
  }

  const double f = (s_p - s1) / ds;
  const double x0 = (1 - f) * sec1.r0[0] + f * sec2.r0[0];
  const double y0 = (1 - f) * sec1.r0[1] + f * sec2.r0[1];
  const double x = position[0] - x0, y = position[2] - y0;
  const double r = std::sqrt(x * x + y * y);
  const double c = r == 0 ? 1 : x / r;
  const double s = r == 0 ? 0 : y / r;

  double r1 = 0, dr1 = 0, r2 = 0, dr2 = 0;
  calc_wall_radius(sec1.v, c, s, r1, dr1, nullptr);
  calc_wall_radius(sec2.v, c, s, r2, dr2, nullptr);

  const auto& a = sec1.w1_coef;
  const auto& b = sec1.w2_coef;
  const double p1 = (1 - f) + a[0] * f + a[1] * f * f + a[2] * f * f * f;
  const double p2 = f + b[0] * f + b[1] * f * f + b[2] * f * f * f;
  const double r_wall = p1 * r1 + p2 * r2;
  if (wall_r) *wall_r = r_wall;

  if (perp) {
    const double dr_dtheta = p1 * dr1 + p2 * dr2;
    v3 pp = {c + s * dr_dtheta / r_wall, s - c * dr_dtheta / r_wall,
             -((-1 + a[0] + 2 * a[1] * f + 3 * a[2] * f * f) * r1 + (1 + b[0] + 2 * b[1] * f + 3 * b[2] * f * f) * r2) /
                 ds};
    if (ele.key == sbend) {
      const double tilt_tot = ele.value[ref_tilt_tot];
      const double x_b =
          tilt_tot == 0 ? position[0] : position[0] * std::cos(tilt_tot) + position[2] * std::sin(tilt_tot);
      pp[2] /= 1 + ele.value[g] * x_b;
    }
    normalise(pp);
    const double dx0 = sec2.r0[0] - sec1.r0[0], dy0 = sec2.r0[1] - sec1.r0[1];
    if (dx0 != 0 || dy0 != 0) {
      pp[2] -= (pp[0] * dx0 + pp[1] * dy0) / ds;
      normalise(pp);
    }
    *perp = pp;
  }
  return r - r_wall;
}

}  // namespace kesp
