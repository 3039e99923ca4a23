// Normal-mode decoupling, periodic Twiss parameters from a one-turn matrix
// and propagation of Twiss, coupling and dispersion through an element.
// Work matrices are stack scratch; U in particular is cleared before every
// decoupling, so a stop-band growth rate never reads an earlier matrix.

#include "kesp/code/twiss_decouple.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/c_to_cbar.hpp"
#include "kesp/code/match_ele_to_mat6.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/mat_symp.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

using sim_utils::out_io;
using sim_utils::out_io_nums;

namespace {

constexpr double two_pi = 2 * std::numbers::pi;
// Single-precision thresholds widened.
constexpr double small_phase = 0.100000001490116;
constexpr double flip_lo = 0.100000001490116;
constexpr double flip_hi = 0.899999976158142;

double det2(const mat2_t& a) { return a[0][0] * a[1][1] - a[0][1] * a[1][0]; }

mat2_t conj2(const mat2_t& a) { return {{{a[1][1], -a[0][1]}, {-a[1][0], a[0][0]}}}; }

mat2_t mul2(const mat2_t& a, const mat2_t& b) {
  mat2_t c{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) c[i][j] = a[i][0] * b[0][j] + a[i][1] * b[1][j];
  return c;
}

mat2_t add2(const mat2_t& a, const mat2_t& b, double fa = 1, double fb = 1) {
  mat2_t c{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) c[i][j] = fa * a[i][j] + fb * b[i][j];
  return c;
}

mat2_t scale2(const mat2_t& a, double f) { return add2(a, a, f, 0); }

template <std::size_t N>
mat2_t block(const std::array<std::array<double, N>, N>& t, int r, int c) {
  return {{{t[r][c], t[r][c + 1]}, {t[r + 1][c], t[r + 1][c + 1]}}};
}

void set_block(mat4_t& t, int r, int c, const mat2_t& b) {
  t[r][c] = b[0][0];
  t[r][c + 1] = b[0][1];
  t[r + 1][c] = b[1][0];
  t[r + 1][c + 1] = b[1][1];
}

// Determinant of the upper-left 4x4 block by 2x2 minors of the first two
// rows and the last two (the Laplace expansion): no pivoting, no scratch.
double det4_of(const mat6_t& t) {
  auto minor = [&t](int r, int a, int b) { return t[r][a] * t[r + 1][b] - t[r][b] * t[r + 1][a]; };
  return minor(0, 0, 1) * minor(2, 2, 3) - minor(0, 0, 2) * minor(2, 1, 3) + minor(0, 0, 3) * minor(2, 1, 2) +
         minor(0, 1, 2) * minor(2, 0, 3) - minor(0, 1, 3) * minor(2, 0, 2) + minor(0, 2, 3) * minor(2, 0, 1);
}

mat4_t mul4(const mat4_t& a, const mat4_t& b) {
  mat4_t c{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      double s = 0;
      for (int k = 0; k < 4; ++k) s += a[i][k] * b[k][j];
      c[i][j] = s;
    }
  return c;
}

// The 4x4 symplectic conjugate: block (i, j) is the 2x2 conjugate of block (j, i).
mat4_t conj4(const mat4_t& a) {
  mat4_t c{};
  for (int i = 0; i < 4; i += 2)
    for (int j = 0; j < 4; j += 2) set_block(c, i, j, conj2(block(a, j, i)));
  return c;
}

mat2_t norm_mat(const twiss_struct& t) {
  const double sb = std::sqrt(t.beta);
  return {{{1 / sb, 0}, {t.alpha / sb, sb}}};
}

void set_twiss_core(twiss_struct& to, const twiss_struct& from) {
  to.beta = from.beta;
  to.alpha = from.alpha;
  to.gamma = from.gamma;
  to.phi = from.phi;
}

// (a.eta, a.etap, b.eta, b.etap) = V^-1 (x.eta, x.etap, y.eta, y.etap).
void set_mode_dispersion(ele_struct& ele, const mat4_t& v_inv) {
  const std::array<double, 4> e = {ele.x.eta, ele.x.etap, ele.y.eta, ele.y.etap};
  std::array<double, 4> m{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i] += v_inv[i][j] * e[j];
  ele.a.eta = m[0];
  ele.a.etap = m[1];
  ele.b.eta = m[2];
  ele.b.etap = m[3];
}

}  // namespace

// ---------------------------------------------------------------- decoupling

void twiss_from_mat2(const mat2_t& mat_in, twiss_struct& twiss, int& status, bool type_out) {
  constexpr const char* r_name = "twiss_from_mat2";
  const double det = det2(mat_in);
  // A singular or orientation-reversing matrix has no Twiss parameters; the
  // division below would only give infinities.
  if (!(det > 0) || !std::isfinite(det)) {
    if (type_out) out_io(sim_utils::s_warn, r_name, "NON-SYMPLECTIC MATRIX");
    status = non_symplectic;
    return;
  }
  const mat2_t mat = scale2(mat_in, 1 / det);

  const double c = (mat[0][0] + mat[1][1]) / 2;
  if (std::abs(c) >= 1) {
    if (type_out) out_io(sim_utils::s_warn, r_name, "UNSTABLE MATRIX");
    status = unstable;
    return;
  }

  const double s = std::copysign(std::sqrt(1 - c * c), mat[0][1] == 0 ? 1.0 : mat[0][1]);
  double phi = std::atan2(s, c);
  if (phi < 0) phi += two_pi;
  twiss.phi = phi;
  const double alpha = (mat[0][0] - mat[1][1]) / (2 * s);
  twiss.alpha = alpha;

  const double beta2 = mat[0][1] * (1 + alpha * alpha) / (-mat[1][0]);
  if (!(beta2 > 0)) {
    if (type_out) out_io(sim_utils::s_warn, r_name, "NON-SYMPLECTIC MATRIX");
    status = non_symplectic;
    return;
  }
  twiss.beta = std::sqrt(beta2);
  twiss.gamma = (1 + alpha * alpha) / twiss.beta;
  status = ok;
}

void mat_symp_decouple(const mat4_t& t, int& status, mat4_t& u, mat4_t& v, mat4_t& ubar, mat4_t& vbar, mat4_t& g,
                       twiss_struct& twiss1, twiss_struct& twiss2, double& gamma, bool type_out) {
  constexpr const char* r_name = "mat_symp_decouple";
  const mat2_t m = block(t, 0, 2);
  const mat2_t n = block(t, 2, 0);
  const mat2_t h = add2(m, conj2(n));
  const double tr = (t[0][0] + t[1][1]) - (t[2][2] + t[3][3]);
  const double d = 4 * det2(h) + tr * tr;

  if (d <= 0) {
    status = in_stop_band;
    u[0][0] = u[1][1] = 1 - d;
    return;
  }

  gamma = std::sqrt(0.5 + 0.5 * std::sqrt(tr * tr / d));
  const double sgn = tr >= 0 ? 1 : -1;
  const mat2_t c = scale2(h, -sgn / (gamma * std::sqrt(d)));

  v = mat4_t{};
  for (int i = 0; i < 4; ++i) v[i][i] = gamma;
  set_block(v, 0, 2, c);
  set_block(v, 2, 0, scale2(conj2(c), -1));

  u = mul4(conj4(v), mul4(t, v));

  const double a_tr = std::abs(u[0][0] + u[1][1]);
  const double b_tr = std::abs(u[2][2] + u[3][3]);
  if (a_tr > 2 && b_tr > 2) {
    status = unstable;
    return;
  }
  if (a_tr > 2) {
    status = unstable_a;
    return;
  }
  if (b_tr > 2) {
    status = unstable_b;
    return;
  }

  int st = ok;
  twiss_from_mat2(block(u, 0, 0), twiss1, st, false);
  if (st != ok) {
    status = unstable_a;
    if (type_out) out_io(sim_utils::s_warn, r_name, "UNABLE TO COMPUTE \"A\" mode TWISS");
    return;
  }
  twiss_from_mat2(block(u, 2, 2), twiss2, st, false);
  if (st != ok) {
    status = unstable_b;
    if (type_out) out_io(sim_utils::s_warn, r_name, "UNABLE TO COMPUTE \"B\" mode TWISS");
    return;
  }

  const mat2_t ga = norm_mat(twiss1);
  const mat2_t gb = norm_mat(twiss2);
  g = mat4_t{};
  set_block(g, 0, 0, ga);
  set_block(g, 2, 2, gb);
  mat4_t g_inv{};
  set_block(g_inv, 0, 0, conj2(ga));
  set_block(g_inv, 2, 2, conj2(gb));

  ubar = mul4(g, mul4(u, g_inv));
  vbar = mul4(g, mul4(v, g_inv));
  status = ok;
}

void make_v_mats(const ele_struct& ele, mat4_t* v_mat, mat4_t* v_inv_mat) {
  const mat2_t& c = ele.c_mat;
  const mat2_t cc = conj2(c);
  const double gc = ele.gamma_c;
  if (v_mat) {
    *v_mat = mat4_t{};
    for (int i = 0; i < 4; ++i) (*v_mat)[i][i] = gc;
    set_block(*v_mat, 0, 2, c);
    set_block(*v_mat, 2, 0, scale2(cc, -1));
  }
  if (v_inv_mat) {
    *v_inv_mat = mat4_t{};
    for (int i = 0; i < 4; ++i) (*v_inv_mat)[i][i] = gc;
    set_block(*v_inv_mat, 0, 2, scale2(c, -1));
    set_block(*v_inv_mat, 2, 0, cc);
  }
}

// ------------------------------------------------------- one-turn matrix

void twiss_from_mat6(const sim_utils::mat6_t& mat6, const std::array<double, 6>& orb0, ele_struct& ele, bool& stable,
                     double& growth_rate, int& status, bool type_out) {
  constexpr const char* r_name = "twiss_from_mat6";
  mat4_t mat4{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) mat4[i][j] = mat6[i][j];

  for (const auto& row : mat4)
    for (double x : row)
      if (std::abs(x) > 1e10) {
        if (type_out) out_io(sim_utils::s_error, r_name, {"BAD 1-TURN MATRIX: UNSTABLE.", "TWISS PARAMETERS NOT COMPUTED"});
        status = unstable;
        return;
      }

  const double err = sim_utils::mat_symp_error(sim_utils::mview(mat4));
  // The negated test also turns away a not-a-number error.
  if (!(err <= 1)) {
    if (type_out)
      out_io(sim_utils::s_error, r_name,
             {"BAD 1-TURN MATRIX. NON_SYMPLECTIC WITH SYMPLECTIC ERROR OF: \\f8.1\\ ", "TWISS PARAMETERS NOT COMPUTED"},
             out_io_nums{.r_array = std::vector<double>{err}});
    status = non_symplectic;
    return;
  }
  if (err > 0.003 && type_out)
    out_io(sim_utils::s_warn, r_name, "1-TURN MATRIX MARGINALLY SYMPLECTIC WITH SYMPLECTIC ERROR OF: \\f10.4\\ ", err);

  mat4_t u{}, v{}, ubar{}, vbar{}, g{};
  mat_symp_decouple(mat4, status, u, v, ubar, vbar, g, ele.a, ele.b, ele.gamma_c, false);

  if (status != ok) {
    if (type_out)
      out_io(sim_utils::s_error, r_name,
             {"BAD 1-TURN MATRIX: " + std::string(matrix_status_name[static_cast<std::size_t>(status)]),
              "TWISS PARAMETERS NOT COMPUTED"});
    const double ra = std::sqrt(std::max(std::abs(u[0][0] + u[1][1]) - 2, 0.0));
    const double rb = std::sqrt(std::max(std::abs(u[2][2] + u[3][3]) - 2, 0.0));
    growth_rate = std::max(ra, rb);
    stable = false;
    return;
  }

  growth_rate = 0;
  stable = true;
  if (ele.a.beta != 0 && ele.b.beta != 0) {
    ele.mode_flip = false;
    ele.c_mat = block(v, 0, 2);
  }

  const double px = orb0[1], py = orb0[3], pz = orb0[5];
  const std::array<double, 4> p = {0, px, 0, py};
  std::array<double, 4> dv{};
  for (int i = 0; i < 4; ++i) dv[i] = mat6[i][5] + (mat6[i][1] * px + mat6[i][3] * py - p[i]) / (1 + pz);

  mat4_t one_minus_t{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) one_minus_t[i][j] = (i == j ? 1.0 : 0.0) - mat4[i][j];
  mat4_t inv{};
  sim_utils::mat_inverse(sim_utils::mview(std::as_const(one_minus_t)), sim_utils::mview(inv));
  std::array<double, 4> e{};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) e[i] += inv[i][j] * dv[j];

  ele.x.eta = e[0];
  ele.x.etap = e[1] / (1 + pz);
  ele.y.eta = e[2];
  ele.y.etap = e[3] / (1 + pz);
  ele.z.eta = 0;
  ele.z.etap = 1;
  set_mode_dispersion(ele, conj4(v));
}

// ------------------------------------------------------------ propagation

void twiss1_propagate(const twiss_struct& twiss1, const mat2_t& mat2, int key, double length, twiss_struct& twiss2,
                      bool& err) {
  err = true;
  const double d = det2(mat2);
  if (d == 0 || !std::isfinite(d) || twiss1.beta == 0) return;

  const double b1 = twiss1.beta, a1 = twiss1.alpha;
  const double g1 = (1 + a1 * a1) / b1;
  const double m11 = mat2[0][0], m12 = mat2[0][1], m21 = mat2[1][0], m22 = mat2[1][1];

  const double b2 = (m11 * m11 * b1 - 2 * m11 * m12 * a1 + m12 * m12 * g1) / d;
  const double a2 = a1 + (2 * m12 * m21 * a1 - m11 * m21 * b1 - m12 * m22 * g1) / d;
  double dphi = std::atan2(m12, m11 * b1 - a1 * m12);
  if (key != patch && std::abs(dphi) > small_phase) {
    if (dphi < 0 && length > 0) dphi += two_pi;
    if (dphi > 0 && length < 0) dphi -= two_pi;
  }

  twiss2.beta = b2;
  twiss2.alpha = a2;
  twiss2.gamma = (1 + a2 * a2) / b2;
  twiss2.phi = twiss1.phi + dphi;
  err = false;
}

namespace {

// flag_given: the caller passed an error flag, which turns the zero-beta
// stop into a returned failure.
void propagate1(const ele_struct& ele1, ele_struct& ele2, bool& err, bool flag_given) {
  constexpr const char* r_name = "twiss_propagate1";
  err = true;

  if (ele1.a.beta == 0 || ele1.b.beta == 0) {
    if (ele1.branch && ele1.branch->param && ele1.branch->param->particle == sim_utils::photon) {
      err = false;
      return;
    }
    out_io(sim_utils::s_fatal, r_name, {"ZERO BETA DETECTED AT: " + ele1.name, "ELEMENT # \\i0\\ "},
           out_io_nums{.i_array = std::vector<int>{ele1.ix_ele}});
    if (flag_given || !sim_utils::global_com.stop_on_error) return;
    sim_utils::err_exit();
  }

  // ele1 may be read through while ele2 is written: keep what is needed.
  const twiss_struct a1 = ele1.a, b1 = ele1.b;
  const xy_disp_struct x1 = ele1.x, y1 = ele1.y;
  const double z1_eta = ele1.z.eta, z1_etap = ele1.z.etap;
  const mat2_t c1 = ele1.c_mat;
  const double g1 = ele1.gamma_c;
  const bool flip1 = ele1.mode_flip;

  ele2.mode_flip = flip1;

  if (ele2.key == match && ele2.value[match_end] != 0) {
    bool match_err = false;
    const coord_struct orb = ele1.ref_orb_out;
    mat6_t m6 = ele2.mat6;
    std::array<double, 6> v0 = ele2.vec0;
    match_ele_to_mat6(ele2, orb, m6, v0, match_err, &ele1);
    ele2.mat6 = m6;
    ele2.vec0 = v0;
  }

  if (ele2.key == marker || ele2.key == photon_fork || ele2.key == fork_k) {
    if (&ele1 != &ele2) transfer_twiss(ele1, ele2);
    err = false;
    return;
  }

  const mat6_t& t = ele2.mat6;
  const double det4 = det4_of(t);
  // A negative determinant would only give not-a-number Twiss parameters.
  if (!(det4 > 0) || !std::isfinite(det4)) return;
  const double f = std::sqrt(det4);

  const mat2_t big_m = block(t, 0, 0), small_m = block(t, 0, 2);
  const mat2_t small_n = block(t, 2, 0), big_n = block(t, 2, 2);
  mat2_t mat2_a{}, mat2_b{};

  if (small_m[0][0] == 0 && small_m[0][1] == 0 && small_m[1][0] == 0 && small_m[1][1] == 0) {
    mat2_a = big_m;
    mat2_b = big_n;
    ele2.c_mat = scale2(mul2(mul2(big_m, c1), conj2(big_n)), 1 / f);
    ele2.gamma_c = g1;
  } else {
    const mat2_t c_conj = conj2(c1);
    mat2_t mat2 = add2(big_m, mul2(small_m, c_conj), g1, -1);
    double r = det2(mat2) / f;
    if (r > flip_hi || (r > flip_lo && !flip1)) {
      const double g2 = std::sqrt(r);
      mat2_a = scale2(mat2, 1 / g2);
      mat2_b = scale2(add2(big_n, mul2(small_n, c1), g1, 1), 1 / g2);
      ele2.c_mat = mul2(add2(mul2(big_m, c1), small_m, 1, g1), conj2(mat2_b));
      ele2.gamma_c = g2;
    } else {
      mat2 = add2(mul2(big_m, c1), small_m, 1, g1);
      r = det2(mat2) / f;
      if (r < 0)
        out_io(sim_utils::s_error, r_name,
               {"||mat2|| < 0! (Due to roundoff?) \\f10.2\\ ", "When propagating through: [\\i0\\]  " + ele2.name},
               out_io_nums{.r_array = std::vector<double>{r}, .i_array = std::vector<int>{ele2.ix_ele}});
      // Both mode matrices would be divided by zero.
      if (r == 0 || !std::isfinite(r)) return;
      const double g2 = std::sqrt(std::abs(r));
      mat2_a = scale2(add2(small_n, mul2(big_n, c_conj), g1, -1), 1 / g2);
      mat2_b = scale2(mat2, 1 / g2);
      ele2.c_mat = mul2(add2(big_m, mul2(small_m, c_conj), g1, -1), conj2(mat2_a));
      ele2.gamma_c = g2;
      ele2.mode_flip = !flip1;
    }
  }

  const double len = ele2.value[l];
  bool e1 = false, e2 = false;
  twiss_struct ta{}, tb{};
  twiss1_propagate(a1, flip1 ? mat2_b : mat2_a, ele2.key, len, ta, e1);
  if (e1) return;
  set_twiss_core(ele2.a, ta);
  twiss1_propagate(b1, flip1 ? mat2_a : mat2_b, ele2.key, len, tb, e2);
  if (e2) return;
  set_twiss_core(ele2.b, tb);

  if (flip1 && !ele2.mode_flip) {
    ele2.a.phi -= two_pi;
    ele2.b.phi -= two_pi;
  }

  const double p1 = 1 + ele2.mat6_orb_in.vec[5];
  const double p2 = 1 + ele2.mat6_orb_out.vec[5];
  std::array<double, 6> e1v = {x1.eta, x1.etap * p1, y1.eta, y1.etap * p1, z1_eta, 1};
  if (ele2.key == rfcavity) e1v[4] = 0;

  std::array<double, 6> te{};
  for (int i = 0; i < 6; ++i)
    for (int j = 0; j < 6; ++j) te[i] += t[i][j] * e1v[j];
  double q = te[5];
  std::array<double, 5> e2v{};
  if (p1 == 0) {
    for (int i = 0; i < 5; ++i) e2v[i] = te[i] / q;
  } else {
    const double px = ele2.mat6_orb_in.vec[1], py = ele2.mat6_orb_in.vec[3];
    q += (t[5][1] * px + t[5][3] * py) / p1;
    for (int i = 0; i < 5; ++i) e2v[i] = te[i] / q + (t[i][1] * px + t[i][3] * py) / (p1 * q);
    e2v[1] -= ele2.mat6_orb_out.vec[1] / p2;
    e2v[3] -= ele2.mat6_orb_out.vec[3] / p2;
  }
  ele2.x.eta = e2v[0];
  ele2.x.etap = e2v[1] / p2;
  ele2.y.eta = e2v[2];
  ele2.y.etap = e2v[3] / p2;
  ele2.z.eta = e2v[4];
  ele2.z.etap = q * z1_etap;

  mat4_t v_inv{};
  make_v_mats(ele2, nullptr, &v_inv);
  set_mode_dispersion(ele2, v_inv);
  err = false;
}

}  // namespace

void twiss_propagate1(const ele_struct& ele1, ele_struct& ele2, bool* err_flag) {
  bool err = true;
  propagate1(ele1, ele2, err, err_flag != nullptr);
  if (err_flag) *err_flag = err;
}

void do_mode_flip(ele_struct& ele, bool* err_flag) {
  if (err_flag) *err_flag = true;
  if (ele.gamma_c >= 1) {
    out_io(sim_utils::s_fatal, "do_mode_flip", "CANNOT MODE FLIP ELEMENT");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  const double gp = std::sqrt(1 - ele.gamma_c * ele.gamma_c);
  const mat2_t k = scale2(ele.c_mat, 1 / gp);
  const mat2_t k_conj = conj2(k);
  const twiss_struct a_old = ele.a;

  bool err = false;
  twiss_struct t{};
  twiss1_propagate(ele.b, k, drift, 0, t, err);
  if (err) return;
  set_twiss_core(ele.a, t);
  twiss1_propagate(a_old, scale2(k_conj, -1), drift, 0, t, err);
  if (err) return;
  set_twiss_core(ele.b, t);

  ele.mode_flip = !ele.mode_flip;
  ele.c_mat = scale2(k, -ele.gamma_c);
  ele.gamma_c = gp;
  if (err_flag) *err_flag = false;
}

void c_to_cbar(const ele_struct& ele, mat2_t& cbar_mat) {
  cbar_mat = {};
  double sqrt_beta_a = std::sqrt(std::max(ele.a.beta, 0.0)), alpha_a = ele.a.alpha;
  double sqrt_beta_b = std::sqrt(std::max(ele.b.beta, 0.0)), alpha_b = ele.b.alpha;
  // Without both betas there is no normalisation (and no division by zero).
  if (sqrt_beta_a == 0 || sqrt_beta_b == 0) return;
  if (ele.mode_flip) {
    std::swap(sqrt_beta_a, sqrt_beta_b);
    std::swap(alpha_a, alpha_b);
  }
  const mat2_t g_a{{{1 / sqrt_beta_a, 0}, {alpha_a / sqrt_beta_a, sqrt_beta_a}}};
  const mat2_t g_b_inv{{{sqrt_beta_b, 0}, {-alpha_b / sqrt_beta_b, 1 / sqrt_beta_b}}};
  mat2_t gc{};
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) gc[i][j] = g_a[i][0] * ele.c_mat[0][j] + g_a[i][1] * ele.c_mat[1][j];
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) cbar_mat[i][j] = gc[i][0] * g_b_inv[0][j] + gc[i][1] * g_b_inv[1][j];
}

}  // namespace kesp
