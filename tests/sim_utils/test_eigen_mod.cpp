#include <gtest/gtest.h>

#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>
#include <sys/wait.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "numerical/nr_view.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/matrix/eigen_mod.hpp"
#include "tests/support/message_capture.hpp"

using namespace sim_utils;
using numerical::mat_view;
using numerical::nr_matrix;
using numerical::vec_view;
using cplx = std::complex<double>;
using rmat = nr_matrix<double>;

namespace {

rmat unit(int n) {
  rmat m(n, n);
  for (int i = 1; i <= n; ++i) m(i, i) = 1;
  return m;
}

rmat mul(const rmat& a, const rmat& b) {
  rmat c(a.rows(), b.cols());
  for (int i = 1; i <= a.rows(); ++i) {
    for (int j = 1; j <= b.cols(); ++j) {
      double s = 0;
      for (int k = 1; k <= a.cols(); ++k) s += a(i, k) * b(k, j);
      c(i, j) = s;
    }
  }
  return c;
}

// Twiss-form rotation by mu in plane p: eigenvalues exp(+-i mu) whatever
// beta and alpha, but not a normal matrix unless beta = 1, alpha = 0.
rmat plane_rotation(int n, int p, double mu, double beta = 1, double alpha = 0) {
  rmat m = unit(n);
  const double c = std::cos(mu), s = std::sin(mu), gamma = (1 + alpha * alpha) / beta;
  const int i = 2 * p - 1;
  m(i, i) = c + alpha * s;
  m(i, i + 1) = beta * s;
  m(i + 1, i) = -gamma * s;
  m(i + 1, i + 1) = c - alpha * s;
  return m;
}

// Symplectic building blocks of a 6x6 one-turn matrix.
rmat drift(double l) {
  rmat m = unit(6);
  m(1, 2) = l;
  m(3, 4) = l;
  return m;
}
rmat thin_quad(double k) {
  rmat m = unit(6);
  m(2, 1) = -k;
  m(4, 3) = k;
  return m;
}
rmat thin_skew(double k) {
  rmat m = unit(6);
  m(2, 3) = k;
  m(4, 1) = k;
  return m;
}
rmat dispersive(double d) {  // px += d pz, z -= d x
  rmat m = unit(6);
  m(2, 6) = d;
  m(5, 1) = -d;
  return m;
}

// Symplectic product of columns a and b (pairs (1,2), (3,4), ...).
double symp(const rmat& v, int a, int b) {
  double s = 0;
  for (int i = 1; i <= v.rows() / 2; ++i) s += v(2 * i - 1, a) * v(2 * i, b) - v(2 * i, a) * v(2 * i - 1, b);
  return s;
}

double symplectic_error(const rmat& m) {
  double e = 0;
  for (int a = 1; a <= m.cols(); ++a) {
    for (int b = 1; b <= m.cols(); ++b) {
      const double want = (b == a + 1 && a % 2 == 1) ? 1 : (a == b + 1 && b % 2 == 1) ? -1 : 0;
      e = std::max(e, std::fabs(symp(m, a, b) - want));
    }
  }
  return e;
}

struct eig_result {
  std::vector<cplx> val;
  nr_matrix<cplx> vec;
  bool error = true;
};

eig_result run_mat_eigen(const rmat& m) {
  eig_result r{std::vector<cplx>(static_cast<std::size_t>(m.rows())), nr_matrix<cplx>(m.rows(), m.rows()), true};
  mat_eigen(m.view(), vec_view<cplx>(r.val), r.vec.view(), r.error);
  return r;
}

// |M v - lambda v| / |v| for row i of eigen_vec.
double residual(const rmat& m, const eig_result& r, int i) {
  const int n = m.rows();
  double num = 0, den = 0;
  for (int a = 1; a <= n; ++a) {
    cplx s = 0;
    for (int b = 1; b <= n; ++b) s += m(a, b) * r.vec(i, b);
    num += std::norm(s - r.val[static_cast<std::size_t>(i - 1)] * r.vec(i, a));
    den += std::norm(r.vec(i, a));
  }
  return std::sqrt(num / den);
}

struct gsl_eigen {
  std::vector<cplx> val;
  std::vector<std::vector<cplx>> vec;  // vec[k]: eigenvector of val[k], unit norm
};

gsl_eigen gsl_oracle(const rmat& m) {
  const auto n = static_cast<std::size_t>(m.rows());
  gsl_matrix* a = gsl_matrix_alloc(n, n);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < n; ++j) gsl_matrix_set(a, i, j, m(static_cast<int>(i) + 1, static_cast<int>(j) + 1));
  }
  gsl_vector_complex* ev = gsl_vector_complex_alloc(n);
  gsl_matrix_complex* evec = gsl_matrix_complex_alloc(n, n);
  gsl_eigen_nonsymmv_workspace* w = gsl_eigen_nonsymmv_alloc(n);
  const int status = gsl_eigen_nonsymmv(a, ev, evec, w);
  gsl_eigen out;
  if (status == 0) {
    for (std::size_t k = 0; k < n; ++k) {
      const gsl_complex z = gsl_vector_complex_get(ev, k);
      out.val.emplace_back(GSL_REAL(z), GSL_IMAG(z));
      std::vector<cplx> v;
      for (std::size_t i = 0; i < n; ++i) {
        const gsl_complex c = gsl_matrix_complex_get(evec, i, k);
        v.emplace_back(GSL_REAL(c), GSL_IMAG(c));
      }
      out.vec.push_back(v);
    }
  }
  gsl_eigen_nonsymmv_free(w);
  gsl_matrix_complex_free(evec);
  gsl_vector_complex_free(ev);
  gsl_matrix_free(a);
  return out;
}

// Captures messages into the buffer and switches stop_on_error off.
class EigenQuiet : public test_support::MessageCapture {
};

using EtyQr = EigenQuiet;
using MatEigen = EigenQuiet;
using Eigensys = EigenQuiet;
using Ordersys = EigenQuiet;
using Norm66 = EigenQuiet;
using EigenErrors = EigenQuiet;

bool exited_with_failure(int status) { return WIFEXITED(status) && WEXITSTATUS(status) != 0; }

}  // namespace

TEST(Etdiv, DividesWithoutOverflowOrUnderflow) {
  struct Case {
    double nr, ni, dr, di, qr, qi;
  };
  const Case cases[] = {
      {1, 0, 0, 2, 0, -0.5},
      {3, 4, 1, 2, 2.2, -0.4},
      {1e300, 1e300, 1e300, 1e300, 1, 0},            // naive |den|^2 overflows
      {1e-300, 1e-300, 1e-300, 2e-300, 0.6, -0.2},   // naive |den|^2 underflows
      {1, 1, 1e200, 1e-200, 1e-200, 1e-200},
      {-2, 6, 0, -2, -3, -1},
  };
  for (const Case& c : cases) {
    double qr = 9, qi = 9;
    etdiv(qr, qi, c.nr, c.ni, c.dr, c.di);
    const cplx want(c.qr, c.qi);
    EXPECT_LE(std::abs(cplx(qr, qi) - want), 4e-16 * std::abs(want))
        << c.nr << " " << c.ni << " / " << c.dr << " " << c.di << " gives " << qr << " " << qi;
  }

  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::uniform_int_distribution<int> e(-100, 100);
  for (int k = 0; k < 200; ++k) {
    const cplx num(std::ldexp(u(gen), e(gen)), std::ldexp(u(gen), e(gen)));
    const cplx den(std::ldexp(u(gen), e(gen)), std::ldexp(u(gen), e(gen)));
    const cplx want = num / den;
    double qr = 0, qi = 0;
    etdiv(qr, qi, num.real(), num.imag(), den.real(), den.imag());
    EXPECT_LE(std::abs(cplx(qr, qi) - want), 1e-14 * std::abs(want)) << num << " / " << den;
  }
}

TEST_F(EtyQr, HessenbergReductionIsAnOrthogonalSimilarity) {
  constexpr int ld = 8, n = 7;
  std::mt19937 gen(3);
  std::uniform_real_distribution<double> u(-2, 2);
  std::array<double, ld * ld> a{}, hess{}, zmat{};
  std::array<double, ld> ort{};
  a.fill(99);  // rows beyond n must be left alone
  for (int j = 0; j < n; ++j) {
    for (int i = 0; i < n; ++i) a[i + ld * j] = u(gen);
  }
  hess = a;
  ety(ld, n, 1, n, hess, ort);
  etyt(ld, n, 1, n, hess, ort, zmat);

  auto A = [&](int i, int j) { return a[(i - 1) + ld * (j - 1)]; };
  auto Z = [&](int i, int j) { return zmat[(i - 1) + ld * (j - 1)]; };
  for (int i = 1; i <= n; ++i) {
    for (int j = 1; j <= n; ++j) {
      double ztz = 0, ztaz = 0;
      for (int k = 1; k <= n; ++k) {
        ztz += Z(k, i) * Z(k, j);
        for (int l = 1; l <= n; ++l) ztaz += Z(k, i) * A(k, l) * Z(l, j);
      }
      EXPECT_NEAR(ztz, i == j ? 1 : 0, 1e-14) << i << "," << j;
      // Z^T A Z is upper Hessenberg and equals the reduced matrix there.
      const double want = (i <= j + 1) ? hess[(i - 1) + ld * (j - 1)] : 0.0;
      EXPECT_NEAR(ztaz, want, 1e-13) << i << "," << j;
    }
  }
  for (int j = 0; j < ld; ++j) {
    for (int i = n; i < ld; ++i) EXPECT_EQ(hess[i + ld * j], 99);
  }
}

TEST_F(MatEigen, BlockRotationsGiveUnitCirclePairsByPlane) {
  struct Case {
    double mu1, mu2, mu3, beta, alpha;
  };
  const Case cases[] = {
      {0.3, 1.1, 0.05, 1, 0},
      {2.9, 0.7, 1.6, 12.5, -1.3},
      {4.0, 0.2, 5.5, 0.4, 2.0},  // sin(mu) < 0 in two planes
  };
  for (const Case& c : cases) {
    const double mus[3] = {c.mu1, c.mu2, c.mu3};
    rmat m = unit(6);
    for (int p = 1; p <= 3; ++p) m = mul(m, plane_rotation(6, p, mus[p - 1], c.beta * p, c.alpha / p));
    const eig_result r = run_mat_eigen(m);
    ASSERT_FALSE(r.error);
    for (int p = 1; p <= 3; ++p) {
      const cplx want(std::cos(mus[p - 1]), std::fabs(std::sin(mus[p - 1])));
      const auto i = static_cast<std::size_t>(2 * p - 2);
      EXPECT_NEAR(std::abs(r.val[i] - want), 0, 1e-13) << "plane " << p << " mu " << mus[p - 1];
      EXPECT_EQ(r.val[i + 1], std::conj(r.val[i]));
      double row_norm = 0;
      for (int k = 1; k <= 6; ++k) row_norm += std::norm(r.vec(2 * p - 1, k));
      row_norm = std::sqrt(row_norm);
      for (int k = 1; k <= 6; ++k) {
        EXPECT_EQ(r.vec(2 * p, k), std::conj(r.vec(2 * p - 1, k)));
        if ((k + 1) / 2 != p) {
          EXPECT_LE(std::abs(r.vec(2 * p - 1, k)), 1e-13 * row_norm) << p << " " << k;
        }
      }
      EXPECT_LT(residual(m, r, 2 * p - 1), 1e-13);
      EXPECT_LT(residual(m, r, 2 * p), 1e-13);
    }
  }
}

TEST_F(MatEigen, AgreesWithGslOnRandomSymplecticMatrices) {
  std::mt19937 gen(2024);
  std::uniform_real_distribution<double> u(0, 1);
  int n_real_pairs = 0, n_complex_pairs = 0, n_compared = 0;
  for (int trial = 0; trial < 40; ++trial) {
    rmat m = unit(6);
    for (int p = 1; p <= 3; ++p) m = mul(plane_rotation(6, p, 6 * u(gen), 0.5 + 5 * u(gen)), m);
    for (int e = 0; e < 10; ++e) {
      switch (static_cast<int>(u(gen) * 5)) {
        case 0: m = mul(plane_rotation(6, 1 + static_cast<int>(u(gen) * 3), 6 * u(gen), 0.5 + 5 * u(gen)), m); break;
        case 1: m = mul(drift(3 * u(gen)), m); break;
        case 2: m = mul(thin_quad(2 * u(gen) - 1), m); break;
        case 3: m = mul(thin_skew(0.6 * u(gen) - 0.3), m); break;
        default: m = mul(dispersive(0.4 * u(gen) - 0.2), m); break;
      }
    }
    ASSERT_LT(symplectic_error(m), 1e-12);  // the fixture itself

    const gsl_eigen g = gsl_oracle(m);
    ASSERT_EQ(g.val.size(), 6u);
    // Eigenvectors of (nearly) repeated eigenvalues are not comparable.
    double sep = 1e300;
    for (std::size_t a = 0; a < 6; ++a) {
      for (std::size_t b = a + 1; b < 6; ++b) sep = std::min(sep, std::abs(g.val[a] - g.val[b]));
    }
    if (sep < 1e-3) continue;
    ++n_compared;
    const eig_result r = run_mat_eigen(m);
    ASSERT_FALSE(r.error) << "trial " << trial;

    double scale = 0;
    for (const cplx& v : g.val) scale = std::max(scale, std::abs(v));
    std::vector<bool> used(6, false);
    for (int i = 1; i <= 6; ++i) {
      const cplx lam = r.val[static_cast<std::size_t>(i - 1)];
      std::size_t best = 6;
      for (std::size_t k = 0; k < 6; ++k) {
        if (!used[k] && (best == 6 || std::abs(g.val[k] - lam) < std::abs(g.val[best] - lam))) best = k;
      }
      ASSERT_LT(best, 6u);
      used[best] = true;
      EXPECT_LT(std::abs(g.val[best] - lam), 1e-9 * scale) << "trial " << trial << " entry " << i;
      EXPECT_LT(residual(m, r, i), 1e-9 * scale) << "trial " << trial << " entry " << i;

      // Same eigenvector up to a complex factor.
      cplx dot = 0;
      double nv = 0;
      for (int k = 1; k <= 6; ++k) {
        dot += std::conj(r.vec(i, k)) * g.vec[best][static_cast<std::size_t>(k - 1)];
        nv += std::norm(r.vec(i, k));
      }
      EXPECT_NEAR(std::abs(dot) / std::sqrt(nv), 1, 1e-7) << "trial " << trial << " entry " << i;
    }
    for (int i = 1; i <= 5; i += 2) {
      const cplx a = r.val[static_cast<std::size_t>(i - 1)], b = r.val[static_cast<std::size_t>(i)];
      if (a.imag() == 0) {
        ++n_real_pairs;
        EXPECT_EQ(b.imag(), 0);
        EXPECT_GE(std::fabs(a.real()), std::fabs(b.real()));
      } else {
        ++n_complex_pairs;
        EXPECT_GT(a.imag(), 0);
        EXPECT_EQ(b, std::conj(a));
      }
    }
  }
  // The sample must be large and exercise both kinds of pair.
  EXPECT_GE(n_compared, 30);
  EXPECT_GT(n_real_pairs, 0);
  EXPECT_GT(n_complex_pairs, 0);
}

TEST_F(MatEigen, CoupledPairsAreOrderedByTheirDominantPlane) {
  // M = T B T^-1 with B rotations by mu_p in plane p and T a symplectic
  // coupling: exact eigenvalues exp(+-i mu_p), eigenvectors T v_p.
  const double mus[3] = {0.82, 0.18, 2.01}, betas[3] = {6.2, 7.0, 4.4}, alphas[3] = {0.3, -0.2, 0.1};
  const double a = -0.18, b = -0.13, c = -0.21;
  rmat y_z = unit(6), y_z_inv = unit(6);  // py += c pz, z -= c y
  y_z(4, 6) = c, y_z(5, 3) = -c;
  y_z_inv(4, 6) = -c, y_z_inv(5, 3) = c;
  rmat bm = unit(6);
  for (int p = 1; p <= 3; ++p) bm = mul(bm, plane_rotation(6, p, mus[p - 1], betas[p - 1], alphas[p - 1]));
  const rmat t = mul(thin_skew(a), mul(dispersive(b), y_z));
  const rmat t_inv = mul(y_z_inv, mul(dispersive(-b), thin_skew(-a)));
  const rmat m = mul(t, mul(bm, t_inv));

  // Fixture checks: T v_p lies mostly in plane p, and the solver finds the
  // planes out of order, so the ordering has work to do.
  for (int p = 1; p <= 3; ++p) {
    std::array<cplx, 6> v{};
    v[2 * p - 2] = betas[p - 1];
    v[2 * p - 1] = cplx(-alphas[p - 1], 1);
    double in_plane = 0, total = 0;
    for (int i = 1; i <= 6; ++i) {
      cplx tv = 0;
      for (int k = 1; k <= 6; ++k) tv += t(i, k) * v[k - 1];
      total += std::norm(tv);
      if ((i + 1) / 2 == p) in_plane += std::norm(tv);
    }
    ASSERT_GT(in_plane / total, 0.85) << p;
  }
  std::vector<double> eval(6);
  rmat vecs(6, 6);
  std::vector<int> iv(6);
  int ierr = -1;
  eigensys(m.view(), vec_view<double>(eval), vecs.view(), vec_view<int>(iv), 6, ierr);
  ASSERT_EQ(ierr, 0);
  int n_moved = 0;
  for (int p = 1; p <= 3; ++p) n_moved += std::fabs(eval[static_cast<std::size_t>(2 * p - 2)] - std::cos(mus[p - 1])) > 0.1;
  ASSERT_GT(n_moved, 0);

  const eig_result r = run_mat_eigen(m);
  ASSERT_FALSE(r.error);
  for (int p = 1; p <= 3; ++p) {
    const auto i = static_cast<std::size_t>(2 * p - 2);
    EXPECT_NEAR(std::abs(r.val[i] - std::polar(1.0, mus[p - 1])), 0, 1e-12) << p;
    EXPECT_EQ(r.val[i + 1], std::conj(r.val[i]));
    EXPECT_LT(residual(m, r, 2 * p - 1), 1e-12);
  }
}

TEST_F(MatEigen, DiagonalAndUnitMatrices) {
  rmat d(4, 4);
  const double diag[4] = {0.5, 2, 1.0 / 3, 3};
  for (int i = 1; i <= 4; ++i) d(i, i) = diag[i - 1];
  eig_result r = run_mat_eigen(d);
  ASSERT_FALSE(r.error);
  const double want_val[4] = {2, 0.5, 3, 1.0 / 3};
  const int want_axis[4] = {2, 1, 4, 3};
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(r.val[static_cast<std::size_t>(i - 1)], cplx(want_val[i - 1], 0)) << i;
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(std::abs(r.vec(i, k)), k == want_axis[i - 1] ? 1 : 0) << i << "," << k;
  }

  r = run_mat_eigen(unit(4));
  ASSERT_FALSE(r.error);
  for (int i = 1; i <= 4; ++i) {
    EXPECT_EQ(r.val[static_cast<std::size_t>(i - 1)], cplx(1, 0));
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(std::abs(r.vec(i, k)), i == k ? 1 : 0) << i << "," << k;
  }

  const rmat empty(0, 0);
  bool error = true;
  mat_eigen(empty.view(), vec_view<cplx>(), mat_view<cplx>(), error);
  EXPECT_FALSE(error);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(Eigensys, UpperTriangularNeedsNoIteration) {
  constexpr int n = 5;
  rmat a(n, n);
  const double diag[n] = {1.5, -0.25, 4, 0.75, -3};
  for (int j = 1; j <= n; ++j) {
    a(j, j) = diag[j - 1];
    for (int i = 1; i < j; ++i) a(i, j) = 0.1 * i - 0.3 * j;
  }
  std::vector<double> eval(n);
  rmat vecs(n, n);
  std::vector<int> iv(n, 9);
  int ierr = -1;
  eigensys(a.view(), vec_view<double>(eval), vecs.view(), vec_view<int>(iv), n, ierr);
  ASSERT_EQ(ierr, 0);
  for (int i = 1; i <= n; ++i) {
    EXPECT_EQ(eval[static_cast<std::size_t>(i - 1)], diag[i - 1]);
    EXPECT_EQ(iv[static_cast<std::size_t>(i - 1)], 0);
    EXPECT_EQ(vecs(i, i), 1);
    for (int k = i + 1; k <= n; ++k) EXPECT_EQ(vecs(k, i), 0);  // triangular eigenvector matrix
    for (int k = 1; k <= n; ++k) {
      double av = 0;
      for (int l = 1; l <= n; ++l) av += a(k, l) * vecs(l, i);
      EXPECT_NEAR(av, diag[i - 1] * vecs(k, i), 1e-14);
    }
  }
}

TEST_F(Eigensys, RotationGivesPositiveImaginaryPartFirst) {
  for (double mu : {0.4, 2.5, -1.2, 4.4}) {
    rmat a(2, 2);
    a(1, 1) = std::cos(mu), a(1, 2) = std::sin(mu), a(2, 1) = -std::sin(mu), a(2, 2) = std::cos(mu);
    std::vector<double> eval(2);
    rmat vecs(2, 2);
    std::vector<int> iv(2);
    int ierr = -1;
    eigensys(a.view(), vec_view<double>(eval), vecs.view(), vec_view<int>(iv), 2, ierr);
    ASSERT_EQ(ierr, 0);
    EXPECT_EQ(iv, (std::vector<int>{1, 2}));
    EXPECT_NEAR(eval[0], std::cos(mu), 1e-15);
    EXPECT_NEAR(eval[1], std::fabs(std::sin(mu)), 1e-15);
  }
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(Ordersys, GreedyAssignmentOfPlanes) {
  using col4 = std::array<double, 4>;
  const col4 e1{1, 0, 0, 0}, e2{0, 1, 0, 0}, e3{0, 0, 1, 0}, e4{0, 0, 0, 1};
  struct Case {
    const char* what;
    std::array<col4, 4> cols;
    std::array<double, 4> eval;
    std::array<int, 4> iv;
    std::array<col4, 4> want_cols;
    std::array<double, 4> want_eval;
    std::array<int, 4> want_iv;
  };
  const Case cases[] = {
      {"larger modulus first", {e1, e2, e3, e4}, {0.5, 2, 1.0 / 3, 3}, {0, 0, 0, 0},
       {e2, e1, e4, e3}, {2, 0.5, 3, 1.0 / 3}, {0, 0, 0, 0}},
      {"planes found out of order", {e3, e4, e1, e2}, {3, 1.0 / 3, 2, 0.5}, {0, 0, 0, 0},
       {e1, e2, e3, e4}, {2, 0.5, 3, 1.0 / 3}, {0, 0, 0, 0}},
      {"partner two positions away", {e1, e3, e2, e4}, {2, 3, 0.5, 1.0 / 3}, {0, 0, 0, 0},
       {e1, e2, e3, e4}, {2, 0.5, 3, 1.0 / 3}, {0, 0, 0, 0}},
      {"complex pair goes to its plane",
       {col4{0.1, 0, 1, 0}, col4{0, 0.1, 0, 1}, col4{1, 0.2, 0, 0}, col4{0.3, 1, 0.1, 0}}, {0.6, 0.8, 0.5, 2}, {1, 2, 0, 0},
       {col4{0.3, 1, 0.1, 0}, col4{1, 0.2, 0, 0}, col4{0.1, 0, 1, 0}, col4{0, 0.1, 0, 1}}, {2, 0.5, 0.6, 0.8}, {0, 0, 1, 2}},
      {"equal weights: first maximum wins",
       {col4{1, 1, 1, 1}, col4{1, -1, 1, -1}, col4{1, 1, -1, -1}, col4{-1, 1, 1, -1}}, {1, 2, 3, 4}, {0, 0, 0, 0},
       {col4{1, -1, 1, -1}, col4{1, 1, 1, 1}, col4{-1, 1, 1, -1}, col4{1, 1, -1, -1}}, {2, 1, 4, 3}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    rmat vecs(4, 4);
    for (int j = 1; j <= 4; ++j) {
      for (int i = 1; i <= 4; ++i) vecs(i, j) = c.cols[j - 1][i - 1];
    }
    std::array<double, 4> eval = c.eval;
    std::array<int, 4> iv = c.iv;
    ordersys(eval, vecs.view(), iv, 4);
    EXPECT_EQ(eval, c.want_eval) << c.what;
    EXPECT_EQ(iv, c.want_iv) << c.what;
    for (int j = 1; j <= 4; ++j) {
      for (int i = 1; i <= 4; ++i) EXPECT_EQ(vecs(i, j), c.want_cols[j - 1][i - 1]) << c.what << " " << i << "," << j;
    }
  }
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(Ordersys, OddDimensionIsReportedAndKeepsEveryColumn) {
  // One plane for three columns; the real column wins it but has no real
  // partner. Every column must survive, nothing beyond n be touched.
  rmat vecs(3, 3);
  vecs(3, 1) = 1;                  // complex pair, nothing in plane 1
  vecs(3, 2) = 1;
  vecs(1, 3) = 1, vecs(2, 3) = 1;  // real, all in plane 1
  std::array<double, 3> eval{0.6, 0.8, 1.5};
  std::array<int, 3> iv{1, 2, 0};
  ordersys(eval, vecs.view(), iv, 3);

  std::array<double, 3> sorted_eval = eval;
  std::sort(sorted_eval.begin(), sorted_eval.end());
  EXPECT_EQ(sorted_eval, (std::array<double, 3>{0.6, 0.8, 1.5}));
  for (int j = 1; j <= 3; ++j) {
    const auto k = static_cast<std::size_t>(j - 1);
    const int code = eval[k] == 0.6 ? 1 : eval[k] == 0.8 ? 2 : 0;
    EXPECT_EQ(iv[k], code) << j;
    EXPECT_EQ(vecs(1, j), code == 0 ? 1 : 0) << j;
    EXPECT_EQ(vecs(3, j), code == 0 ? 0 : 1) << j;
  }
  const std::vector<std::string> l = lines();
  auto has = [&](const std::string& text) { return std::find(l.begin(), l.end(), "    " + text) != l.end(); };
  EXPECT_TRUE(has("eigensystem not even dimensional"));
  EXPECT_TRUE(has("odd number of real columns"));
}

TEST_F(Norm66, SymplecticProductBecomesPlusOne) {
  // (e1, e2): already +1. (e2, e1), real: second column negated. Complex pair
  // with product -4: conjugated.
  struct Case {
    std::array<double, 2> c1, c2;
    int code2;
    double eval2;
    std::array<double, 2> w1, w2;
    double want_eval2;
  };
  const Case cases[] = {
      {{1, 0}, {0, 1}, 0, 7, {1, 0}, {0, 1}, 7},
      {{0, 1}, {1, 0}, 0, 7, {0, 1}, {-1, 0}, 7},
      {{0, 2}, {2, 0}, 2, 0.6, {0, 1}, {-1, 0}, -0.6},
  };
  for (const Case& c : cases) {
    rmat v(2, 2);
    v(1, 1) = c.c1[0], v(2, 1) = c.c1[1], v(1, 2) = c.c2[0], v(2, 2) = c.c2[1];
    std::array<double, 2> eval{0.8, c.eval2};
    const std::array<int, 2> iv{c.code2 == 2 ? 1 : 0, c.code2};
    norm66(eval, v.view(), iv, 2);
    EXPECT_EQ(v(1, 1), c.w1[0]);
    EXPECT_EQ(v(2, 1), c.w1[1]);
    EXPECT_EQ(v(1, 2), c.w2[0]);
    EXPECT_EQ(v(2, 2), c.w2[1]);
    EXPECT_EQ(eval[0], 0.8);
    EXPECT_EQ(eval[1], c.want_eval2);
  }
}

TEST_F(Norm66, NormalisesTheEigenvectorsOfASymplecticMatrix) {
  // Stable in planes 1 and 3 (one with sin mu < 0), unstable in plane 2.
  rmat m = mul(plane_rotation(6, 1, 1.3, 4.0, 0.6), plane_rotation(6, 3, 4.2, 0.3, -0.2));
  rmat hyp = unit(6);
  hyp(3, 3) = hyp(4, 4) = std::cosh(0.8);
  hyp(3, 4) = hyp(4, 3) = std::sinh(0.8);
  m = mul(thin_skew(0.05), mul(m, mul(hyp, dispersive(0.03))));

  std::vector<double> eval(6);
  rmat vecs(6, 6);
  std::vector<int> iv(6);
  int ierr = -1;
  eigensys(m.view(), vec_view<double>(eval), vecs.view(), vec_view<int>(iv), 6, ierr);
  ASSERT_EQ(ierr, 0);
  ordersys(vec_view<double>(eval), vecs.view(), vec_view<int>(iv), 6);
  norm66(vec_view<double>(eval), vecs.view(), vec_view<const int>(iv), 6);

  int n_real = 0;
  for (int k = 1; k <= 5; k += 2) {
    EXPECT_NEAR(symp(vecs, k, k + 1), 1, 1e-12) << k;
    // Still eigenvectors, of the (possibly conjugated) eigenvalues.
    const bool cpx = iv[static_cast<std::size_t>(k - 1)] == 1;
    n_real += cpx ? 0 : 1;
    const cplx lam1 = cpx ? cplx(eval[k - 1], eval[k]) : cplx(eval[k - 1], 0);
    for (int i = 1; i <= 6; ++i) {
      cplx mv1 = 0, v1 = cplx(vecs(i, k), cpx ? vecs(i, k + 1) : 0);
      for (int l = 1; l <= 6; ++l) mv1 += m(i, l) * cplx(vecs(l, k), cpx ? vecs(l, k + 1) : 0);
      EXPECT_NEAR(std::abs(mv1 - lam1 * v1), 0, 1e-12) << k << " row " << i;
      if (!cpx) {
        double mv2 = 0;
        for (int l = 1; l <= 6; ++l) mv2 += m(i, l) * vecs(l, k + 1);
        EXPECT_NEAR(mv2, eval[k] * vecs(i, k + 1), 1e-12) << k << " row " << i;
      }
    }
  }
  EXPECT_EQ(n_real, 1);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
}

TEST_F(EigenErrors, FailedSolveLeavesResultsAlone) {
  rmat a = unit(4);
  a(1, 3) = 0.5, a(2, 1) = std::numeric_limits<double>::quiet_NaN(), a(4, 2) = -0.25;
  const std::vector<cplx> sentinel(4, cplx(-7, 7));
  std::vector<cplx> val = sentinel;
  nr_matrix<cplx> vec(4, 4, cplx(-7, 7));

  bool error = false;
  mat_eigen(a.view(), vec_view<cplx>(val), vec.view(), error, false);
  EXPECT_TRUE(error);
  EXPECT_EQ(out_io_buffer_num_lines(), 0);
  EXPECT_EQ(val, sentinel);
  EXPECT_EQ(vec.a, std::vector<cplx>(16, cplx(-7, 7)));

  error = false;
  mat_eigen(a.view(), vec_view<cplx>(val), vec.view(), error);
  EXPECT_TRUE(error);
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[ERROR"), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("EIGENSYS:"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    no eigensystem found ; skipping");
  EXPECT_EQ(val, sentinel);
}

TEST_F(EigenErrors, TooLargeDimensionIsRefusedWithoutWriting) {
  constexpr int n = 9;
  const rmat a = unit(n);

  std::vector<double> eval(n, -5);
  rmat vecs(n, n, -5);
  std::vector<int> iv(n, -5);
  int ierr = 0;
  eigensys(a.view(), vec_view<double>(eval), vecs.view(), vec_view<int>(iv), n, ierr);
  EXPECT_EQ(ierr, 1);
  EXPECT_EQ(eval, std::vector<double>(n, -5));
  EXPECT_EQ(vecs.a, std::vector<double>(n * n, -5));
  EXPECT_EQ(iv, std::vector<int>(n, -5));
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[FATAL"), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("EIGENSYS:"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    dimension too high, increase NMX");

  out_io_buffer_reset();
  std::vector<cplx> val(n, cplx(3, 3));
  nr_matrix<cplx> vec(n, n, cplx(3, 3));
  bool error = false;
  mat_eigen(a.view(), vec_view<cplx>(val), vec.view(), error);
  EXPECT_TRUE(error);
  EXPECT_EQ(val, std::vector<cplx>(n, cplx(3, 3)));
  EXPECT_EQ(out_io_buffer_get_line(2), "    dimension too high, increase NMX");

  out_io_buffer_reset();
  constexpr int n10 = 10;
  std::vector<double> ev10(n10, 1.0);
  rmat v10 = unit(n10);
  std::vector<int> iv10(n10, 0);
  ordersys(vec_view<double>(ev10), v10.view(), vec_view<int>(iv10), n10);
  EXPECT_EQ(ev10, std::vector<double>(n10, 1.0));
  EXPECT_EQ(v10.a, unit(n10).a);
  ASSERT_EQ(out_io_buffer_num_lines(), 2);
  EXPECT_NE(out_io_buffer_get_line(1).find("[ERROR"), std::string::npos);
  EXPECT_NE(out_io_buffer_get_line(1).find("ORDERSYS:"), std::string::npos);
  EXPECT_EQ(out_io_buffer_get_line(2), "    increase NMX");
}

TEST(EigenErrorsDeathTest, TooLargeDimensionStopsWhenStopOnErrorIsSet) {
  ASSERT_TRUE(global_com.stop_on_error);
  const rmat a = unit(9);
  std::vector<double> eval(9);
  rmat vecs(9, 9);
  std::vector<int> iv(9);
  int ierr = 0;
  EXPECT_EXIT(eigensys(a.view(), vec_view<double>(eval), vecs.view(), vec_view<int>(iv), 9, ierr),
              exited_with_failure, "");
}
