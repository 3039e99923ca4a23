// Turns and moves of frames and points: elementary rotations, the core turn
// of a basis and a point by three angles read in a basis, rigid turns of a
// magnet frame, translations, change of basis, orthonormalisation.

#include <cmath>

#include "vok/tracking/s_frame.hpp"

namespace vok::s_frame {

namespace {

basis3 product(const basis3& x, const basis3& y) {
  basis3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = x[i][0] * y[0][j] + x[i][1] * y[1][j] + x[i][2] * y[2][j];
  return r;
}

basis3 transpose(const basis3& x) {
  basis3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[i][j] = x[j][i];
  return r;
}

point3 row_times(const point3& v, const basis3& m) {
  point3 r{};
  for (int j = 0; j < 3; ++j) r[j] = v[0] * m[0][j] + v[1] * m[1][j] + v[2] * m[2][j];
  return r;
}

double dot(const point3& x, const point3& y) { return x[0] * y[0] + x[1] * y[1] + x[2] * y[2]; }

// Divides v by its length unless that is zero; returns the length.
double unit(point3& v) {
  const double n = std::sqrt(dot(v, v));
  if (n > 0)
    for (double& c : v) c /= n;
  return n;
}

// The rotation of a row vector by ang read in bt: bt^T Rz Ry Rx bt.
basis3 turn(const point3& ang, const basis3& bt) {
  basis3 rx, ry, rz;
  make_rot_x(rx, ang[0]);
  make_rot_y(ry, ang[1]);
  make_rot_z(rz, ang[2]);
  return product(product(product(product(transpose(bt), rz), ry), rx), bt);
}

void turn_in_place(basis3& ent, point3* a, const point3& ang, int sense, const basis3* basis) {
  const basis3 bt = basis ? *basis : global_frame;
  point3 p = a ? *a : point3{};
  if (sense == 1) {
    geo_rotb(basis3(ent), ent, point3(p), p, ang, &bt);
  } else {
    for (int k = 0; k < 3; ++k) {
      point3 single{};
      single[k] = -ang[k];
      geo_rotb(basis3(ent), ent, point3(p), p, single, &bt);
    }
  }
  if (a) *a = p;
}

point3 in_basis(const point3& d, int factor, const basis3* basis) {
  point3 g = d;
  if (basis) g = row_times(d, *basis);
  for (double& c : g) c *= factor;
  return g;
}

void shift(point3& p, const point3& g) {
  for (int j = 0; j < 3; ++j) p[j] += g[j];
}

}  // namespace

void make_rot_x(basis3& m, double t) {
  const double c = std::cos(t), s = std::sin(t);
  m = {{{1, 0, 0}, {0, c, s}, {0, -s, c}}};
}

void make_rot_y(basis3& m, double t) {
  const double c = std::cos(t), s = std::sin(t);
  m = {{{c, 0, s}, {0, 1, 0}, {-s, 0, c}}};
}

void make_rot_z(basis3& m, double t) {
  const double c = std::cos(t), s = std::sin(t);
  m = {{{c, s, 0}, {-s, c, 0}, {0, 0, 1}}};
}

void geo_rotb(const basis3& ent, basis3& exi, const point3& a, point3& b, const point3& ang,
              const basis3* basis) {
  const basis3 r = turn(ang, basis ? *basis : global_frame);
  const basis3 e = ent;
  b = row_times(a, r);
  exi = product(e, r);
  point3 lengths;
  check_frame(exi, lengths);
}

void geo_rota(basis3& ent, point3& a, const point3& ang, int sense, const basis3* basis) {
  turn_in_place(ent, &a, ang, sense, basis);
}

void geo_rota_no_vec(basis3& ent, const point3& ang, int sense, const basis3* basis) {
  turn_in_place(ent, nullptr, ang, sense, basis);
}

void geo_rotab_no_vec(const basis3& ent, basis3& exi, const point3& ang, const basis3* basis) {
  point3 unused{};
  geo_rotb(ent, exi, point3{}, unused, ang, basis);
}

void rotate_frame(magnet_frame& f, const point3& omega, const point3& ang, int sense, const basis3* basis) {
  const point3 w = omega;
  const point3 angles = ang;
  const basis3 bt = basis ? *basis : global_frame;
  const auto pair = [&](std::optional<point3>& origin, std::optional<basis3>& axes) {
    if (!origin || !axes) return;
    point3 d;
    for (int j = 0; j < 3; ++j) d[j] = (*origin)[j] - w[j];
    geo_rota(*axes, d, angles, sense, &bt);
    for (int j = 0; j < 3; ++j) (*origin)[j] = w[j] + d[j];
  };
  pair(f.a, f.ent);
  pair(f.o, f.mid);
  pair(f.b, f.exi);
}

void geo_tra(point3& p, const basis3& basis, const point3& d, int factor) { shift(p, in_basis(d, factor, &basis)); }

void translate_point(point3& p, const point3& d, int factor, const basis3* basis) {
  shift(p, in_basis(d, factor, basis));
}

void translate_frame(magnet_frame& f, const point3& d, int factor, const basis3* basis) {
  const point3 g = in_basis(d, factor, basis);
  for (auto* p : {&f.a, &f.o, &f.b})
    if (*p) shift(**p, g);
}

void change_basis(const point3& v, const basis3& ent, point3& w, const basis3& exi) {
  const point3 g = row_times(v, ent);
  const basis3 e = exi;
  for (int j = 0; j < 3; ++j) w[j] = dot(e[j], g);
}

void check_frame(basis3& ent, point3& lengths) {
  point3 n;
  for (int i = 0; i < 3; ++i) n[i] = unit(ent[i]);
  const double d12 = dot(ent[0], ent[1]);
  for (int j = 0; j < 3; ++j) ent[1][j] -= d12 * ent[0][j];
  unit(ent[1]);
  const double d13 = dot(ent[0], ent[2]), d23 = dot(ent[1], ent[2]);
  for (int j = 0; j < 3; ++j) ent[2][j] = ent[2][j] - d13 * ent[0][j] - d23 * ent[1][j];
  unit(ent[2]);
  lengths = n;
}

void make_normal(point3& v, double& n) {
  const double s = dot(v, v);
  if (s > 1e-11) {
    n = std::sqrt(s);
    for (double& c : v) c /= n;
  } else {
    n = 0;
  }
}

}  // namespace vok::s_frame
