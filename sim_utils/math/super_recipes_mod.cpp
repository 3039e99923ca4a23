#include "sim_utils/math/super_recipes_mod.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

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

// Fortran SIGN(|a|, b) with a zero b counting as positive.
double sign_of(double a, double b) { return b >= 0.0 ? std::abs(a) : -std::abs(a); }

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
  double fa = func(x1, status);
  if (status != 0) return 0.0;
  double fb = func(x2, status);
  if (status != 0) return 0.0;

  if (same_sign(fa, fb)) {
    out_io(s_fatal, "super_zbrent", "ROOT NOT BRACKETED!");
    status = -1;
    return 1e100;
  }

  double a = x1;
  double b = x2;
  double c = b;
  double fc = fb;
  double d = 0.0;
  double e = 0.0;

  for (int iter = 1; iter <= max_iter; ++iter) {
    if (same_sign(fb, fc)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
    if (std::abs(fc) < std::abs(fb)) {
      a = b;
      b = c;
      c = a;
      fa = fb;
      fb = fc;
      fc = fa;
    }
    const double tol1 = 0.5 * (rel_tol * std::abs(b) + abs_tol);
    const double xm = 0.5 * (c - b);
    if (std::abs(xm) <= tol1 || fb == 0.0) {
      if (fb == 0.0) return b;
      // The secant point between the two ends beats either end.
      return (b * fc - c * fb) / (fc - fb);
    }
    if (std::abs(e) >= tol1 && std::abs(fa) > std::abs(fb)) {
      const double s = fb / fa;
      double p;
      double q;
      if (a == c) {
        p = 2.0 * xm * s;
        q = 1.0 - s;
      } else {
        const double qq = fa / fc;
        const double r = fb / fc;
        p = s * (2.0 * xm * qq * (qq - r) - (b - a) * (r - 1.0));
        q = (qq - 1.0) * (r - 1.0) * (s - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::abs(p);
      if (2.0 * p < std::min(3.0 * xm * q - std::abs(tol1 * q), std::abs(e * q))) {
        e = d;
        d = p / q;
      } else {
        d = xm;
        e = d;
      }
    } else {
      d = xm;
      e = d;
    }
    a = b;
    fa = fb;
    b = std::abs(d) > tol1 ? b + d : b + sign_of(tol1, xm);
    fb = func(b, status);
    if (status != 0) return 0.0;
  }

  out_io(s_fatal, "super_zbrent", "EXCEEDED MAXIMUM ITERATIONS!");
  status = -2;
  return b;
}

double super_brent(double ax, double bx, double cx, const std::function<double(double)>& func,
                   double rel_tol, double abs_tol, double& xmin) {
  constexpr double cgold = 0.381966;
  constexpr double flat = 0.9999989867210388;  // single-precision 0.999999

  double a = std::min(ax, cx);
  double b = std::max(ax, cx);
  double x = bx;
  double w = bx;
  double v = bx;
  double e = 0.0;
  double d = 0.0;
  double fx = func(x);
  double fw = fx;
  double fv = fx;

  for (int iter = 1; iter <= max_iter; ++iter) {
    const double xm = 0.5 * (a + b);
    const double tol1 = rel_tol * std::abs(x) + abs_tol;
    const double tol2 = 2.0 * tol1;
    if (std::abs(x - xm) <= tol2 - 0.5 * (b - a)) {
      xmin = x;
      return fx;
    }

    bool golden = true;
    if (std::abs(e) > tol1) {
      const double r = (x - w) * (fx - fv);
      double q = (x - v) * (fx - fw);
      double p = (x - v) * q - (x - w) * r;
      q = 2.0 * (q - r);
      if (q > 0.0) p = -p;
      q = std::abs(q);
      const double etemp = e;
      e = d;
      if (!(std::abs(p) >= std::abs(0.5 * q * etemp) || p <= q * (a - x) || p >= q * (b - x))) {
        golden = false;
        d = p / q;
        const double u = x + d;
        if (u - a < tol2 || b - u < tol2) d = sign_of(tol1, xm - x);
      }
    }
    if (golden) {
      e = x >= xm ? a - x : b - x;
      d = cgold * e;
    }

    const double u = std::abs(d) >= tol1 ? x + d : x + sign_of(tol1, d);
    const double fu = func(u);

    if (fu <= fx) {
      if (u >= x) {
        a = x;
      } else {
        b = x;
      }
      v = w;
      fv = fw;
      w = x;
      fw = fx;
      x = u;
      fx = fu;
    } else {
      if (u < x) {
        a = u;
      } else {
        b = u;
      }
      if (fu <= fw || w == x) {
        v = w;
        fv = fw;
        w = u;
        fw = fu;
      } else if (fu <= fv || v == x || v == w) {
        v = u;
        fv = fu;
      }
    }

    if (iter >= 5 && fx >= flat * std::max({fu, fv, fw})) {
      xmin = x;
      return fx;
    }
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
