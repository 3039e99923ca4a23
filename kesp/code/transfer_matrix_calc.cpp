#include "kesp/code/transfer_matrix_calc.hpp"

#include <cmath>
#include <string>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

using vec6 = std::array<double, 6>;

constexpr const char* r_name = "transfer_matrix_calc";

void make_unit(mat6_t& m) {
  m = mat6_t{};
  for (int i = 0; i < 6; ++i) m[i][i] = 1;
}

// xfer_mat := M_i xfer_mat and xfer_vec := M_i xfer_vec + v_i.
void add_on_to_xfer_mat(const ele_struct& ele, mat6_t& xfer_mat, vec6* xfer_vec) {
  const mat6_t& m = ele.mat6;
  mat6_t r;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      double sum = 0;
      for (int k = 0; k < 6; ++k) sum += m[i][k] * xfer_mat[k][j];
      r[i][j] = sum;
    }
  }
  xfer_mat = r;
  if (xfer_vec) {
    vec6 v;
    for (int i = 0; i < 6; ++i) {
      double sum = ele.vec0[i];
      for (int k = 0; k < 6; ++k) sum += m[i][k] * (*xfer_vec)[k];
      v[i] = sum;
    }
    *xfer_vec = v;
  }
}

// mat_inverse only catches a zero row; a product of maps that is singular
// otherwise shows in how far m * inv is from the unit matrix.
bool invert_checked(const mat6_t& m, mat6_t& inv) {
  bool ok = true;
  sim_utils::mat_inverse(sim_utils::mview(m), sim_utils::mview(inv), &ok, false);
  if (!ok) return false;
  for (int i = 0; i < 6; ++i) {
    for (int j = 0; j < 6; ++j) {
      double sum = 0;
      for (int k = 0; k < 6; ++k) sum += m[i][k] * inv[k][j];
      const double want = i == j ? 1 : 0;
      if (!std::isfinite(sum) || std::abs(sum - want) > 1e-6) return false;
    }
  }
  return true;
}

void zero_map(mat6_t& xfer_mat, vec6* xfer_vec) {
  xfer_mat = mat6_t{};
  if (xfer_vec) *xfer_vec = vec6{};
}

}  // namespace

void transfer_matrix_calc(const lat_struct& lat, mat6_t& xfer_mat, vec6* xfer_vec, std::optional<int> ix1,
                          std::optional<int> ix2, int ix_branch, bool one_turn) {
  if (xfer_vec) *xfer_vec = vec6{};
  make_unit(xfer_mat);

  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size()) || !lat.branch[ix_branch].ele ||
      !lat.branch[ix_branch].n_ele_track) {
    sim_utils::out_io(sim_utils::s_fatal, r_name, "BRANCH INDEX OUT OF BOUNDS: \\i0\\ ", ix_branch);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    zero_map(xfer_mat, xfer_vec);
    return;
  }

  const branch_struct& branch = lat.branch[ix_branch];
  const int n_track = *branch.n_ele_track;
  int i1 = ix1.value_or(0);
  int i2 = ix2.value_or(n_track);

  if (i1 < 0 || i2 < 0 || i1 > n_track || i2 > n_track) {
    sim_utils::out_io(sim_utils::s_fatal, r_name, "ELEMENT INDEXES OUT OF BOUNDS: \\i0\\, \\i0\\ ",
                      {.i_array = std::vector<int>{i1, i2}});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    zero_map(xfer_mat, xfer_vec);
    return;
  }

  const bool closed_branch = branch.param && branch.param->geometry == closed;
  // ix1 alone on a closed branch asks for the full turn from there, which
  // equal indices would otherwise turn into the unit map.
  if (closed_branch && ix1 && !ix2) {
    i2 = i1;
    one_turn = true;
  }

  if (i1 == i2 && !one_turn) return;

  if (i1 < i2) {
    for (int i = i1 + 1; i <= i2; ++i) add_on_to_xfer_mat(branch.ele[i], xfer_mat, xfer_vec);
    return;
  }

  if (closed_branch) {
    for (int i = i1 + 1; i <= n_track; ++i) add_on_to_xfer_mat(branch.ele[i], xfer_mat, xfer_vec);
    for (int i = 1; i <= i2; ++i) add_on_to_xfer_mat(branch.ele[i], xfer_mat, xfer_vec);
    return;
  }

  for (int i = i2 + 1; i <= i1; ++i) add_on_to_xfer_mat(branch.ele[i], xfer_mat, xfer_vec);
  mat6_t inv;
  if (!invert_checked(xfer_mat, inv)) {
    // The forward product is no answer to a backward request.
    sim_utils::out_io(sim_utils::s_error, r_name, "SINGULAR TRANSFER MATRIX: NO INVERSE MAP FROM \\i0\\ TO \\i0\\ ",
                      {.i_array = std::vector<int>{i1, i2}});
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    zero_map(xfer_mat, xfer_vec);
    return;
  }
  xfer_mat = inv;
  if (xfer_vec) {
    vec6 v;
    for (int i = 0; i < 6; ++i) {
      double sum = 0;
      for (int k = 0; k < 6; ++k) sum -= inv[i][k] * (*xfer_vec)[k];
      v[i] = sum;
    }
    *xfer_vec = v;
  }
}

void clear_lat_1turn_mats(lat_struct& lat) {
  lat.param.t1_with_rf = mat6_t{};
  lat.param.t1_no_rf = mat6_t{};
}

}  // namespace kesp
