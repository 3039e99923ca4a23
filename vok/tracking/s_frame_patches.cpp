// Patches between two frames in the vok and kesp conventions, and the frame
// a patch leads to.

#include <cmath>

#include "vok/tracking/s_frame.hpp"

namespace vok::s_frame {

namespace {

double atan2z(double y, double x) { return (y == 0 && x == 0) ? 0.0 : std::atan2(y, x); }

double dot(const point3& x, const point3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

// t turned by ang about its own axes.
void turn_own(basis3& t, const point3& ang) { geo_rotab_no_vec(t, t, ang, &t); }

point3 difference(const point3& b, const point3& a) { return {b[0] - a[0], b[1] - a[1], b[2] - a[2]}; }

point3 sum(const point3& a, const point3& g) { return {a[0] + g[0], a[1] + g[1], a[2] + g[2]}; }

}  // namespace

void compute_entrance_angle(const basis3& ent_from, const basis3& ent_to, point3& ang) {
  const basis3 f = ent_to;
  basis3 t = ent_from;
  point3 r{};
  r[0] = atan2z(-dot(t[1], f[2]), dot(t[2], f[2]));
  turn_own(t, {r[0], 0, 0});
  r[1] = atan2z(-dot(t[0], f[2]), dot(t[2], f[2]));
  turn_own(t, {0, r[1], 0});
  r[2] = atan2z(dot(t[1], f[0]), dot(t[0], f[0]));
  ang = r;
}

void compute_entrance_angle_kesp(const basis3& ent_from, const basis3& ent_to, point3& ang) {
  const basis3 f = ent_to;
  basis3 t = ent_from;
  const double theta_y = atan2z(-dot(t[0], f[2]), dot(t[2], f[2]));
  turn_own(t, {0, theta_y, 0});
  const double theta_x = atan2z(-dot(t[1], f[2]), dot(t[2], f[2]));
  turn_own(t, {theta_x, 0, 0});
  const double z = atan2z(dot(t[1], f[0]), dot(t[0], f[0]));
  ang = {-theta_x, -theta_y, z};
}

double compute_scalar(const basis3& e, int i, const basis3& f, int j) { return dot(e[i - 1], f[j - 1]); }

void find_patch_b(const point3& a, const basis3& ent, const point3& b, const basis3& exi, point3& d, point3& ang) {
  const point3 dd = difference(b, a);
  const basis3 to = exi;
  compute_entrance_angle(ent, to, ang);
  change_basis(dd, global_frame, d, to);
}

void find_patch_kesp0(const point3& a, const basis3& ent, const point3& b, const basis3& exi, point3& d,
                      point3& ang) {
  const point3 dd = difference(b, a);
  const basis3 from = ent;
  const basis3 to = exi;
  change_basis(dd, global_frame, d, from);
  compute_entrance_angle_kesp(from, to, ang);
}

void inverse_find_patch(const point3& a, const basis3& ent, const point3& d, const point3& ang, point3& b,
                        basis3& exi) {
  const point3 a0 = a, d0 = d;
  basis3 e = ent;
  geo_rotab_no_vec(e, e, ang, &e);
  point3 dd;
  change_basis(d0, e, dd, global_frame);
  exi = e;
  b = sum(a0, dd);
}

void inverse_find_patch_kesp(const point3& a, const basis3& ent, const point3& d, const point3& ang, point3& b,
                             basis3& exi) {
  const point3 a0 = a, d0 = d, an = ang;
  const basis3 axes = ent;
  point3 dd;
  change_basis(d0, axes, dd, global_frame);
  basis3 e = axes;
  geo_rotab_no_vec(e, e, {0, 0, an[2]}, &axes);
  geo_rotab_no_vec(e, e, {-an[0], 0, 0}, &axes);
  geo_rotab_no_vec(e, e, {0, -an[1], 0}, &axes);
  exi = e;
  b = sum(a0, dd);
}

}  // namespace vok::s_frame
