#include "sim_utils/matrix/mat_symp.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/mat_inverse.hpp"
#include "sim_utils/matrix/mat_scale_p0.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

namespace {

using cmat = mat_view<const double>;
using rmat = mat_view<double>;

// A square work matrix, on the stack up to 6x6.
class work_mat {
 public:
  explicit work_mat(int n) : n_(n) {
    if (n > 6) {
      heap_.resize(static_cast<std::size_t>(n) * static_cast<std::size_t>(n));
      p_ = heap_.data();
    }
  }
  work_mat(const work_mat&) = delete;
  work_mat& operator=(const work_mat&) = delete;

  rmat view() { return {p_, n_, n_}; }
  double& operator()(int i, int j) { return p_[(i - 1) + (j - 1) * n_]; }

 private:
  int n_;
  std::array<double, 36> fixed_{};
  std::vector<double> heap_;
  double* p_ = fixed_.data();
};

// S couples i with partner(i): S(2k-1, 2k) = +1, S(2k, 2k-1) = -1. An odd
// last index has no partner (0): its row and column of S are zero.
int partner(int i, int n) {
  if (i % 2 == 0) return i - 1;
  return i + 1 <= n ? i + 1 : 0;
}
double sigma(int i) { return i % 2 == 1 ? 1.0 : -1.0; }

// out = S * x, by moving rows and changing signs. out must not alias x.
void s_times(rmat x, rmat out, int n) {
  for (int i = 1; i <= n; ++i) {
    const int pi = partner(i, n);
    for (int j = 1; j <= n; ++j) out(i, j) = pi == 0 ? 0.0 : sigma(i) * x(pi, j);
  }
}

// c = a * b, each element summed in index order.
void mat_mul(rmat a, rmat b, rmat c, int n) {
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      double sum = 0.0;
      for (int l = 1; l <= n; ++l) sum = sum + a(i, l) * b(l, j);
      c(i, j) = sum;
    }
  }
}

void copy(cmat in, rmat out) {
  for (int j = 1; j <= in.cols(); ++j) {
    for (int i = 1; i <= in.rows(); ++i) out(i, j) = in(i, j);
  }
}

void scale_p0(cmat in, rmat out, std::optional<double> ratio, bool invert) {
  mat_scale_p0(in, out, ratio, invert);
}

}  // namespace

void mat_symp_conj(cmat mat, rmat mat_conj) {
  const int n = mat.rows();
  if (n % 2 != 0 || mat.cols() != n || mat_conj.rows() != n || mat_conj.cols() != n) {
    out_io(s_fatal, "mat_symp_conj", "ARRAY SIZE IS NOT EVEN!");
    if (global_com.stop_on_error) err_exit();
    return;
  }
  // -S * M^T * S moves element (p(j), p(i)) of M to (i, j), with the sign
  // sigma(i) * sigma(j). Built apart so that mat_conj may alias mat.
  work_mat c(n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) c(i, j) = sigma(i) * sigma(j) * mat(partner(j, n), partner(i, n));
  }
  copy(c.view(), mat_conj);
}

mat6_t mat_symp_conj(const mat6_t& mat) {
  mat6_t conj;
  mat_symp_conj(mview(mat), mview(conj));
  return conj;
}

double mat_symp_error(cmat mat, std::optional<double> ref_momentum_ratio,
                      std::optional<mat_view<double>> deviation_mat) {
  const int n = mat.rows();
  if (n % 2 != 0 || mat.cols() != n ||
      (deviation_mat && (deviation_mat->rows() != n || deviation_mat->cols() != n))) {
    std::fputs(" ERROR IN MAT_SYMP_ERROR: MATRIX DOES NOT HAVE EVEN SIZE\n", stdout);
    if (global_com.stop_on_error) err_exit();
    return std::numeric_limits<double>::max();
  }

  work_mat m(n);
  scale_p0(mat, m.view(), ref_momentum_ratio, true);

  // Q = (S * M)^T: column 2k-1 is row 2k of M, column 2k is row 2k-1 negated.
  work_mat q(n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) q(i, j) = sigma(j) * m(partner(j, n), i);
  }
  // D = Q * M + S.
  work_mat d(n);
  mat_mul(q.view(), m.view(), d.view(), n);
  for (int k = 1; k < n; k += 2) {
    d(k, k + 1) = d(k, k + 1) + 1.0;
    d(k + 1, k) = d(k + 1, k) - 1.0;
  }

  double err = std::numeric_limits<double>::lowest();
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      const double t = std::abs(d(i, j));
      if (std::isnan(t)) err = t;
      if (!std::isnan(err) && t > err) err = t;
    }
  }
  if (deviation_mat) copy(d.view(), *deviation_mat);
  return err;
}

void mat_symplectify(cmat mat_in, rmat mat_symp, std::optional<double> ref_momentum_ratio,
                     std::optional<double> generator_scale) {
  const int n = mat_in.rows();
  if (mat_symp.cols() != n || mat_symp.rows() != n || mat_in.cols() != n) {
    std::fputs(" ERROR IN MAT_SYMPLECTIFY: UNEQUAL MATRIX SIZES.\n", stdout);
    if (global_com.stop_on_error) err_exit();
    return;
  }

  // Four work matrices, reused as the steps free them.
  work_mat w1(n), w2(n), w3(n), w4(n);

  // M, then A = I - M and B = (I + M)^-1.
  scale_p0(mat_in, w1.view(), ref_momentum_ratio, true);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      const double unit = i == j ? 1.0 : 0.0;
      w2(i, j) = unit - w1(i, j);
      w3(i, j) = unit + w1(i, j);
    }
  }
  mat_inverse(w3.view(), w3.view());

  // V = S * (A * B), and its symmetric part W, the generator.
  mat_mul(w2.view(), w3.view(), w1.view(), n);
  s_times(w1.view(), w4.view(), n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) w2(i, j) = (w4(i, j) + w4(j, i)) / 2;
  }
  if (generator_scale) {
    for (int j = 1; j <= n; ++j) {
      for (int i = 1; i <= n; ++i) w2(i, j) = w2(i, j) * *generator_scale;
    }
  }

  // H = S * W; R = (I + H) * (I - H)^-1 is symplectic for any symmetric W.
  s_times(w2.view(), w4.view(), n);
  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) {
      const double unit = i == j ? 1.0 : 0.0;
      w1(i, j) = unit + w4(i, j);
      w3(i, j) = unit - w4(i, j);
    }
  }
  mat_inverse(w3.view(), w3.view());
  mat_mul(w1.view(), w3.view(), w2.view(), n);

  scale_p0(w2.view(), mat_symp, ref_momentum_ratio, false);
}

}  // namespace sim_utils
