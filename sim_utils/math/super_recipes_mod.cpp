#include "sim_utils/math/super_recipes_mod.hpp"

#include <array>
#include <cmath>
#include <vector>

#include "numerical/brent_search.hpp"
#include "numerical/ludcmp.hpp"
#include "numerical/nrutil.hpp"
#include "numerical/polint.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

using numerical::crvec;
using numerical::ivec;
using numerical::rmat;

namespace {

constexpr int max_iter = 100;

// Work arrays of matrices up to this order live on the stack.
constexpr int small_order = 8;

bool same_sign(double fa, double fb) { return (fa > 0.0 && fb > 0.0) || (fa < 0.0 && fb < 0.0); }

}  // namespace

double super_rtsafe(const super_rtsafe_func& funcd, double x1, double x2, double xacc, int& status) {
  status = 0;
  double fl = 0.0;
  double fh = 0.0;
  double df = 0.0;
  funcd(x1, fl, df, status);
  if (status != 0) return 0.0;
  funcd(x2, fh, df, status);
  if (status != 0) return 0.0;

  if (same_sign(fl, fh)) {
    status = -1;
    return 1e100;
  }
  if (fl == 0.0) return x1;
  if (fh == 0.0) return x2;

  double xl = x2;
  double xh = x1;
  if (fl < 0.0) {
    xl = x1;
    xh = x2;
  }

  double rts = 0.5 * (x1 + x2);
  double dxold = std::abs(x2 - x1);
  double dx = dxold;
  double f = 0.0;
  funcd(rts, f, df, status);
  if (status != 0) return rts;

  for (int iter = 1; iter <= max_iter; ++iter) {
    if (((rts - xh) * df - f) * ((rts - xl) * df - f) > 0.0 || std::abs(2.0 * f) > std::abs(dxold * df)) {
      dxold = dx;
      dx = 0.5 * (xh - xl);
      rts = xl + dx;
      if (rts == xl) return rts;
    } else {
      dxold = dx;
      dx = f / df;
      const double temp = rts;
      rts = rts - dx;
      if (temp == rts) return rts;
    }
    if (std::abs(dx) < xacc) return rts;
    funcd(rts, f, df, status);
    if (status != 0) return rts;
    if (f < 0.0) {
      xl = rts;
    } else {
      xh = rts;
    }
  }
  status = -2;
  return rts;
}

double super_zbrent(const super_zbrent_func& func, double x1, double x2, double rel_tol, double abs_tol,
                    int& status) {
  status = 0;
  const double fa = func(x1, status);
  if (status != 0) return 0.0;
  const double fb = func(x2, status);
  if (status != 0) return 0.0;

  if (same_sign(fa, fb)) {
    out_io(s_fatal, "super_zbrent", "ROOT NOT BRACKETED!");
    status = -1;
    return 1e100;
  }

  const numerical::brent_root_rules rules{
      .rel = rel_tol, .abs = abs_tol, .halve_tol = true, .secant_finish = true, .itmax = max_iter};
  const numerical::brent_eval eval = [&func, &status](double x, double& fx) {
    fx = func(x, status);
    return status == 0;
  };
  double root = 0.0;
  switch (numerical::brent_root_search(eval, x1, x2, fa, fb, rules, root)) {
    case numerical::brent_root_end::converged:
      return root;
    case numerical::brent_root_end::aborted:
      return 0.0;
    case numerical::brent_root_end::max_iterations:
      break;
  }
  out_io(s_fatal, "super_zbrent", "EXCEEDED MAXIMUM ITERATIONS!");
  status = -2;
  return root;
}

double super_brent(double ax, double bx, double cx, const std::function<double(double)>& func,
                   double rel_tol, double abs_tol, double& xmin) {
  const numerical::brent_min_rules rules{
      .rel = rel_tol, .abs = abs_tol, .flat_exit = true, .ties_take_ax = true, .itmax = max_iter};
  double fmin = 0.0;
  if (numerical::brent_min_search(func, ax, bx, cx, rules, xmin, fmin) != numerical::brent_min_end::max_iterations) {
    return fmin;
  }
  out_io(s_fatal, "super_brent", "EXCEED MAXIMUM ITERATIONS.");
  if (global_com.stop_on_error) err_exit();
  return 0.0;
}

double super_qromb(const numerical::trapzd_func& func, double a, double b, double rel_tol, double abs_tol,
                   int k, bool& err_flag) {
  constexpr int jmax = 50;
  err_flag = false;
  if (a == b) return 0.0;
  if (k < 1 || k > jmax) {
    err_flag = true;
    return 0.0;
  }

  // Step sizes (relative, in h^2) and trapezoid estimates, 1-based.
  std::array<double, jmax + 2> h{};
  std::array<double, jmax + 2> s{};
  h[1] = 1.0;
  double ss = 0.0;
  for (int j = 1; j <= jmax; ++j) {
    const auto uj = static_cast<std::size_t>(j);
    numerical::trapzd(func, a, b, s[uj], j);
    if (j >= k) {
      // polint leaves the error estimate unwritten for a single point.
      double dss = 0.0;
      const auto first = static_cast<std::size_t>(j - k + 1);
      numerical::polint(crvec(&h[first], k), crvec(&s[first], k), 0.0, ss, dss);
      if (std::abs(dss) <= rel_tol * std::abs(ss) + abs_tol) return ss;
    }
    s[uj + 1] = s[uj];
    h[uj + 1] = 0.25 * h[uj];
  }
  err_flag = true;
  return ss;
}

void super_ludcmp(rmat a, ivec indx, double& d, bool& err_flag) {
  err_flag = true;
  const int n = numerical::assert_eq3(a.rows(), a.cols(), indx.size(), "ludcmp");
  d = 1.0;
  // The same zero-row test as ludcmp's stop, made before anything is touched.
  for (int i = 1; i <= n; ++i) {
    double big = 0.0;
    for (int j = 1; j <= n; ++j) {
      const double t = std::abs(a(i, j));
      if (t > big) big = t;
    }
    if (big == 0.0) {
      out_io(s_error, "super_ludcmp", "singular matrix");
      return;
    }
  }
  numerical::ludcmp(a, indx, d);
  err_flag = false;
}

void super_gaussj(rmat a, rmat b, int& status) {
  const int n = numerical::assert_eq3(a.rows(), a.cols(), b.rows(), "gaussj");
  const int m = b.cols();
  const auto un = static_cast<std::size_t>(n);

  std::array<int, 3 * small_order> ifixed{};
  std::array<double, small_order> dfixed{};
  std::vector<int> iheap;
  std::vector<double> dheap;
  int* iwork = ifixed.data();
  double* dumc = dfixed.data();
  if (n > small_order) {
    iheap.assign(3 * un, 0);
    dheap.resize(un);
    iwork = iheap.data();
    dumc = dheap.data();
  }
  // Pivot counts and the recorded row and column of each pass, 1-based.
  auto ipiv = [&](int i) -> int& { return iwork[i - 1]; };
  auto indxr = [&](int i) -> int& { return iwork[n + i - 1]; };
  auto indxc = [&](int i) -> int& { return iwork[2 * n + i - 1]; };
  for (int i = 1; i <= n; ++i) ipiv(i) = 0;

  for (int i = 1; i <= n; ++i) {
    int irow = 1;
    int icol = 1;
    bool found = false;
    double big = 0.0;
    for (int jc = 1; jc <= n; ++jc) {
      if (ipiv(jc) != 0) continue;
      for (int ir = 1; ir <= n; ++ir) {
        if (ipiv(ir) != 0) continue;
        const double t = std::abs(a(ir, jc));
        if (!found || t > big) {
          found = true;
          big = t;
          irow = ir;
          icol = jc;
        }
      }
    }

    ipiv(icol) = ipiv(icol) + 1;
    if (ipiv(icol) > 1) {
      status = -1;
      out_io(s_error, "super_gaussj", "SINGULAR MATRIX! (1)");
      return;
    }
    if (irow != icol) {
      numerical::swap_rv(a.row(irow), a.row(icol));
      numerical::swap_rv(b.row(irow), b.row(icol));
    }
    indxr(i) = irow;
    indxc(i) = icol;
    if (a(icol, icol) == 0.0) {
      status = -2;
      out_io(s_error, "super_gaussj", "SINGULAR MATRIX! (2)");
      return;
    }

    const double pivinv = 1.0 / a(icol, icol);
    a(icol, icol) = 1.0;
    for (int j = 1; j <= n; ++j) a(icol, j) = a(icol, j) * pivinv;
    for (int j = 1; j <= m; ++j) b(icol, j) = b(icol, j) * pivinv;

    for (int r = 1; r <= n; ++r) {
      dumc[r - 1] = a(r, icol);
      a(r, icol) = 0.0;
    }
    a(icol, icol) = pivinv;

    // Rank-one update of every other row; row icol itself is only read.
    for (int r = 1; r <= n; ++r) {
      if (r == icol) continue;
      const double f = dumc[r - 1];
      for (int j = 1; j <= n; ++j) a(r, j) = a(r, j) - f * a(icol, j);
      for (int j = 1; j <= m; ++j) b(r, j) = b(r, j) - f * b(icol, j);
    }
  }

  for (int l = n; l >= 1; --l) {
    if (indxr(l) != indxc(l)) numerical::swap_rv(a.col(indxr(l)), a.col(indxc(l)));
  }
  status = 0;
}

}  // namespace sim_utils
