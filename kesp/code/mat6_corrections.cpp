// Body-frame matrices turned into lab-frame ones, and the matrices of thin
// multipole kicks.

#include "kesp/code/mat6_corrections.hpp"
#include "kesp/code/element_end_tools.hpp"

#include <cmath>

#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/offset_particle.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"

namespace kesp {

void tilt_mat6(mat6_t& mat, double tilt) {
  if (tilt == 0) return;
  const double c = std::cos(tilt), s = std::sin(tilt);
  mat6_t r;
  for (int j = 0; j < 6; ++j) {
    r[0][j] = c * mat[0][j] - s * mat[2][j];
    r[1][j] = c * mat[1][j] - s * mat[3][j];
    r[2][j] = c * mat[2][j] + s * mat[0][j];
    r[3][j] = c * mat[3][j] + s * mat[1][j];
    r[4][j] = mat[4][j];
    r[5][j] = mat[5][j];
  }
  for (int i = 0; i < 6; ++i) {
    mat[i][0] = c * r[i][0] - s * r[i][2];
    mat[i][1] = c * r[i][1] - s * r[i][3];
    mat[i][2] = c * r[i][2] + s * r[i][0];
    mat[i][3] = c * r[i][3] + s * r[i][1];
    mat[i][4] = r[i][4];
    mat[i][5] = r[i][5];
  }
}

void mat6_add_pitch(double x_pitch_tot, double y_pitch_tot, int orientation, mat6_t& mat6) {
  if (x_pitch_tot == 0 && y_pitch_tot == 0) return;
  const double a = x_pitch_tot * orientation;
  const double b = y_pitch_tot * orientation;
  // Entrance: px -= a pz, py -= b pz, z += a x + b y, as column operations.
  for (int i = 0; i < 6; ++i) {
    mat6[i][0] += a * mat6[i][4];
    mat6[i][2] += b * mat6[i][4];
    mat6[i][5] -= a * mat6[i][1] + b * mat6[i][3];
  }
  // Exit: px += a pz, py += b pz, z -= a x + b y, as row operations.
  for (int j = 0; j < 6; ++j) {
    mat6[1][j] += a * mat6[5][j];
    mat6[3][j] += b * mat6[5][j];
    mat6[4][j] -= a * mat6[0][j] + b * mat6[2][j];
  }
}

// The body map holds the element's steering: the frame change leaves it out.
void mat6_add_offsets(ele_struct& ele, const lat_param_struct& param) {
  coord_struct orb;
  orb.species = default_tracking_species(param);
  offset_particle(ele, param, true, orb, true, false);
  std::array<double, 6> body;
  for (int i = 0; i < 6; ++i) {
    double sum = ele.vec0[i];
    for (int j = 0; j < 6; ++j) sum += ele.mat6[i][j] * orb.vec[j];
    body[i] = sum;
  }
  orb.vec = body;
  offset_particle(ele, param, false, orb, true, false);
  ele.vec0 = orb.vec;

  offset_particle(ele, param, false, ele.mat6_orb_in, true, false, true, 0.0);
  offset_particle(ele, param, false, ele.mat6_orb_out, true, false);

  if (ele.value[tilt_tot] != 0) tilt_mat6(ele.mat6, ele.value[tilt_tot]);
  mat6_add_pitch(ele.value[x_pitch_tot], ele.value[y_pitch_tot], ele.orientation, ele.mat6);
}

void mat4_multipole(double knl, double tilt, int n, const coord_struct& orbit,
                    std::array<std::array<double, 4>, 4>& kick_mat) {
  kick_mat = {};
  for (int i = 0; i < 4; ++i) kick_mat[i][i] = 1;
  const double x = orbit.vec[0], y = orbit.vec[2];
  if (knl == 0 || (x == 0 && y == 0 && n != 1)) return;

  double c = 1, s = 0, xm = x, ym = y;
  if (tilt != 0) {
    c = std::cos(tilt);
    s = std::sin(tilt);
    xm = c * x + s * y;
    ym = -s * x + c * y;
  }

  // k[0][*]: d(px)/d(x, y), k[1][*]: d(py)/d(x, y), in the multipole frame.
  double k[2][2] = {{0, 0}, {0, 0}};
  for (int m = 0; m <= n; ++m) {
    const double cm = c_multi(n, m);
    const int row = m % 2;
    k[row][0] += knl * (n - m) * cm * mexp(xm, n - m - 1) * mexp(ym, m);
    k[row][1] += knl * m * cm * mexp(xm, n - m) * mexp(ym, m - 1);
  }

  if (tilt != 0) {
    // k := R k R^T with R = [[c, -s], [s, c]].
    const double r00 = c * k[0][0] - s * k[1][0], r01 = c * k[0][1] - s * k[1][1];
    const double r10 = s * k[0][0] + c * k[1][0], r11 = s * k[0][1] + c * k[1][1];
    k[0][0] = r00 * c - r01 * s;
    k[0][1] = r00 * s + r01 * c;
    k[1][0] = r10 * c - r11 * s;
    k[1][1] = r10 * s + r11 * c;
  }

  kick_mat[1][0] = k[0][0];
  kick_mat[1][2] = k[0][1];
  kick_mat[3][0] = k[1][0];
  kick_mat[3][2] = k[1][1];
}

void multipole_kick_mat(const multipole_array_t& knl, const multipole_array_t& tilt, int ref_species,
                        const ele_struct& ele, const coord_struct& orb, double factor, mat6_t& mat6) {
  mat6[1][0] = 0;
  mat6[3][0] = 0;
  mat6[1][2] = 0;
  mat6[3][2] = 0;
  if (orb.vec[0] == 0 && orb.vec[2] == 0 && knl[1] == 0) return;

  const double r = rel_tracking_charge_to_mass(orb.species, ref_species);
  std::array<std::array<double, 4>, 4> k4;
  for (int n = 1; n <= n_pole_maxx; ++n) {
    if (knl[n] == 0) continue;
    const double strength = ele.orientation * orb.direction * r * knl[n];
    mat4_multipole(strength, tilt[n], n, orb, k4);
    mat6[1][0] += factor * k4[1][0];
    mat6[3][0] += factor * k4[3][0];
    mat6[1][2] += factor * k4[1][2];
    mat6[3][2] += factor * k4[3][2];
  }
}

}  // namespace kesp
