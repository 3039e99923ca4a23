#include "kesp/code/transfer_mat_from_twiss.hpp"

#include <cmath>
#include <string>

#include "kesp/code/twiss_decouple.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/determinant.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using mat2 = std::array<std::array<double, 2>, 2>;
using mat4 = std::array<std::array<double, 4>, 4>;

bool zero_beta(const ele_struct& ele) {
  if (ele.a.beta != 0 && ele.b.beta != 0) return false;
  std::string name = ele.name;
  if (name.size() < 40) name.resize(40, ' ');
  sim_utils::out_io(sim_utils::s_abort, "transfer_mat_from_twiss", "ZERO BETA IN ELEMENT: " + name);
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return true;
}

bool has_coupling(const ele_struct& ele) {
  for (const auto& row : ele.c_mat)
    for (double c : row)
      if (c != 0) return true;
  return false;
}

void set_gamma_c(ele_struct& ele) { ele.gamma_c = std::sqrt(1 - sim_utils::determinant(sim_utils::mview(ele.c_mat))); }

void put_block(mat6_t& m, int row0, int col0, const mat2& b) {
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 2; ++j) m[row0 + i][col0 + j] = b[i][j];
}

// m(1:4,1:4) := a * m(1:4,1:4) (left) or m(1:4,1:4) * a (right).
void mul_block4(mat6_t& m, const mat4& a, bool left) {
  mat4 r;
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      double sum = 0;
      for (int k = 0; k < 4; ++k) sum += left ? a[i][k] * m[k][j] : m[i][k] * a[k][j];
      r[i][j] = sum;
    }
  }
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) m[i][j] = r[i][j];
}

}  // namespace

void transfer_mat2_from_twiss(const twiss_struct& twiss1, const twiss_struct& twiss2, mat2& mat) {
  const double b1 = twiss1.beta, a1 = twiss1.alpha;
  const double b2 = twiss2.beta, a2 = twiss2.alpha;
  const double dphi = twiss2.phi - twiss1.phi;
  const double c = std::cos(dphi), s = std::sin(dphi);
  const double sq = std::sqrt(b1 * b2);
  mat[0][0] = std::sqrt(b2 / b1) * (c + a1 * s);
  mat[0][1] = sq * s;
  mat[1][0] = -((a2 - a1) * c + (1 + a1 * a2) * s) / sq;
  mat[1][1] = std::sqrt(b1 / b2) * (c - a2 * s);
}

void transfer_mat_from_twiss(ele_struct& ele1, ele_struct& ele2, const std::array<double, 6>& orb1,
                             const std::array<double, 6>& orb2, mat6_t& m) {
  const bool bad1 = zero_beta(ele1);
  const bool bad2 = zero_beta(ele2);
  m = mat6_t{};
  // Going on from a zero beta would only fill the matrix with infinities.
  if (bad1 || bad2) return;
  m[4][4] = 1;
  m[5][5] = 1;

  mat2 ta, tb;
  transfer_mat2_from_twiss(ele1.a, ele2.a, ta);
  transfer_mat2_from_twiss(ele1.b, ele2.b, tb);
  if (!ele1.mode_flip && !ele2.mode_flip) {
    put_block(m, 0, 0, ta);
    put_block(m, 2, 2, tb);
  } else if (!ele1.mode_flip) {
    put_block(m, 2, 0, ta);
    put_block(m, 0, 2, tb);
  } else if (!ele2.mode_flip) {
    put_block(m, 2, 0, tb);
    put_block(m, 0, 2, ta);
  } else {
    put_block(m, 0, 0, tb);
    put_block(m, 2, 2, ta);
  }

  if (has_coupling(ele1)) {
    set_gamma_c(ele1);
    mat4 v_inv;
    make_v_mats(ele1, nullptr, &v_inv);
    mul_block4(m, v_inv, false);
  }
  if (has_coupling(ele2)) {
    set_gamma_c(ele2);
    mat4 v;
    make_v_mats(ele2, &v, nullptr);
    mul_block4(m, v, true);
  }

  const double p1 = 1 + orb1[5], p2 = 1 + orb2[5];
  const std::array<double, 4> eta1 = {ele1.x.eta, ele1.x.etap * p1, ele1.y.eta, ele1.y.etap * p1};
  const std::array<double, 4> end_orb = {0, orb2[1], 0, orb2[3]};
  std::array<double, 4> eta2 = {ele2.x.eta, ele2.x.etap * p2, ele2.y.eta, ele2.y.etap * p2};
  for (int i = 0; i < 4; ++i) eta2[i] += -(m[i][1] * orb1[1] + m[i][3] * orb1[3]) / p1 + end_orb[i] / p2;
  for (int i = 0; i < 4; ++i) {
    double sum = 0;
    for (int j = 0; j < 4; ++j) sum += m[i][j] * eta1[j];
    m[i][5] = eta2[i] - sum;
  }

  for (int j = 0; j < 4; ++j)
    m[4][j] = m[1][j] * m[0][5] - m[0][j] * m[1][5] + m[3][j] * m[2][5] - m[2][j] * m[3][5];
}

}  // namespace kesp
