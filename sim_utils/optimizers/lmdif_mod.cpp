#include "sim_utils/optimizers/lmdif_mod.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

using numerical::crvec;
using numerical::ivec;
using numerical::nr_matrix;
using numerical::rmat;
using numerical::rvec;

namespace sim_utils {

namespace {

constexpr double one = 1.0;
constexpr double zero = 0.0;
constexpr double p1 = 0.1;
constexpr double p5 = 0.5;
constexpr double p25 = 0.25;
constexpr double p75 = 0.75;
constexpr double p0001 = 1e-4;

// Fixed machine constants (precision, smallest and largest magnitude): the
// tolerances of the search are tied to these, not to the hardware values.
double dpmpar(int i) {
  switch (i) {
    case 1: return 1e-15;
    case 2: return 1e-300;
    default: return 1e300;
  }
}

// Euclidean norm with separate sums for tiny, ordinary and huge components,
// so that it neither underflows nor overflows.
double enorm(crvec x) {
  constexpr double rdwarf = 3.834e-20;
  constexpr double rgiant = 1.304e19;
  const int n = x.size();
  double s1 = zero, s2 = zero, s3 = zero, x1max = zero, x3max = zero;
  const double agiant = rgiant / static_cast<double>(n);
  for (int i = 1; i <= n; ++i) {
    const double xabs = std::fabs(x(i));
    if (xabs > rdwarf && xabs < agiant) {
      s2 = s2 + xabs * xabs;
    } else if (xabs > rdwarf) {
      if (xabs > x1max) {
        const double r = x1max / xabs;
        s1 = one + s1 * (r * r);
        x1max = xabs;
      } else {
        const double r = xabs / x1max;
        s1 = s1 + r * r;
      }
    } else {
      if (xabs > x3max) {
        const double r = x3max / xabs;
        s3 = one + s3 * (r * r);
        x3max = xabs;
      } else if (xabs != zero) {
        const double r = xabs / x3max;
        s3 = s3 + r * r;
      }
    }
  }
  if (s1 != zero) return x1max * std::sqrt(s1 + (s2 / x1max) / x1max);
  if (s2 != zero) {
    if (s2 >= x3max) return std::sqrt(s2 * (one + (x3max / s2) * (x3max * s3)));
    return std::sqrt(x3max * ((s2 / x3max) + (x3max * s3)));
  }
  return x3max * std::sqrt(s3);
}

// Householder QR factorisation of the m x n matrix a with optional column
// pivoting. On return the upper triangle of a (without its diagonal) holds
// R, the lower trapezoid the Householder vectors, rdiag the diagonal of R and
// acnorm the norms of the original columns.
void qrfac(int m, int n, rmat a, bool pivot, ivec ipvt, rvec rdiag, rvec acnorm, rvec wa) {
  constexpr double p05 = 0.05;
  const double epsmch = dpmpar(1);
  for (int j = 1; j <= n; ++j) {
    acnorm(j) = enorm(a.col(j).sub(1, m));
    rdiag(j) = acnorm(j);
    wa(j) = rdiag(j);
    if (pivot) ipvt(j) = j;
  }
  const int minmn = std::min(m, n);
  for (int j = 1; j <= minmn; ++j) {
    if (pivot) {
      int kmax = j;
      for (int k = j; k <= n; ++k)
        if (rdiag(k) > rdiag(kmax)) kmax = k;
      if (kmax != j) {
        for (int i = 1; i <= m; ++i) std::swap(a(i, j), a(i, kmax));
        rdiag(kmax) = rdiag(j);
        wa(kmax) = wa(j);
        std::swap(ipvt(j), ipvt(kmax));
      }
    }
    double ajnorm = enorm(a.col(j).sub(j, m));
    if (ajnorm != zero) {
      if (a(j, j) < zero) ajnorm = -ajnorm;
      for (int i = j; i <= m; ++i) a(i, j) = a(i, j) / ajnorm;
      a(j, j) = a(j, j) + one;
      for (int k = j + 1; k <= n; ++k) {
        double sum = zero;
        for (int i = j; i <= m; ++i) sum = sum + a(i, j) * a(i, k);
        const double temp = sum / a(j, j);
        for (int i = j; i <= m; ++i) a(i, k) = a(i, k) - temp * a(i, j);
        if (!pivot || rdiag(k) == zero) continue;
        const double t = a(j, k) / rdiag(k);
        rdiag(k) = rdiag(k) * std::sqrt(std::max(zero, one - t * t));
        const double r = rdiag(k) / wa(k);
        if (p05 * (r * r) <= epsmch) {
          // The downdated norm has lost its accuracy: recompute it.
          rdiag(k) = enorm(a.col(k).sub(j + 1, m));
          wa(k) = rdiag(k);
        }
      }
    }
    rdiag(j) = -ajnorm;
  }
}

// Solves the least-squares system a x = b, d x = 0 given the QR factors of a
// with pivoting (R in the upper triangle of r, Q^T b in qtb). The strict lower
// triangle of r and sdiag receive the triangular factor S of the augmented
// system; the upper triangle of r is kept.
void qrsolv(int n, rmat r, ivec ipvt, crvec diag, crvec qtb, rvec x, rvec sdiag, rvec wa) {
  for (int j = 1; j <= n; ++j) {
    for (int i = j; i <= n; ++i) r(i, j) = r(j, i);
    x(j) = r(j, j);
    wa(j) = qtb(j);
  }
  for (int j = 1; j <= n; ++j) {
    const int l = ipvt(j);
    if (diag(l) != zero) {
      for (int k = j; k <= n; ++k) sdiag(k) = zero;
      sdiag(j) = diag(l);
      double qtbpj = zero;
      for (int k = j; k <= n; ++k) {
        if (sdiag(k) == zero) continue;
        double sin, cos;
        if (std::fabs(r(k, k)) < std::fabs(sdiag(k))) {
          const double cotan = r(k, k) / sdiag(k);
          sin = p5 / std::sqrt(p25 + p25 * (cotan * cotan));
          cos = sin * cotan;
        } else {
          const double tan = sdiag(k) / r(k, k);
          cos = p5 / std::sqrt(p25 + p25 * (tan * tan));
          sin = cos * tan;
        }
        r(k, k) = cos * r(k, k) + sin * sdiag(k);
        const double temp = cos * wa(k) + sin * qtbpj;
        qtbpj = -sin * wa(k) + cos * qtbpj;
        wa(k) = temp;
        for (int i = k + 1; i <= n; ++i) {
          const double t = cos * r(i, k) + sin * sdiag(i);
          sdiag(i) = -sin * r(i, k) + cos * sdiag(i);
          r(i, k) = t;
        }
      }
    }
    sdiag(j) = r(j, j);
    r(j, j) = x(j);
  }
  int nsing = n;
  for (int j = 1; j <= n; ++j) {
    if (sdiag(j) == zero && nsing == n) nsing = j - 1;
    if (nsing < n) wa(j) = zero;
  }
  for (int k = 1; k <= nsing; ++k) {
    const int j = nsing - k + 1;
    double sum = zero;
    for (int i = j + 1; i <= nsing; ++i) sum = sum + r(i, j) * wa(i);
    wa(j) = (wa(j) - sum) / sdiag(j);
  }
  for (int j = 1; j <= n; ++j) x(ipvt(j)) = wa(j);
}

// The Levenberg-Marquardt parameter par for which the scaled step |D x| lies
// within 10 % of delta (or par = 0 when the Gauss-Newton step is short
// enough); x receives that step.
void lmpar(int n, rmat r, ivec ipvt, crvec diag, crvec qtb, double delta, double& par, rvec x, rvec sdiag,
           rvec wa1, rvec wa2) {
  constexpr double p001 = 1e-3;
  const double dwarf = dpmpar(2);

  // Gauss-Newton direction; a least-squares solution if R is singular.
  int nsing = n;
  for (int j = 1; j <= n; ++j) {
    wa1(j) = qtb(j);
    if (r(j, j) == zero && nsing == n) nsing = j - 1;
    if (nsing < n) wa1(j) = zero;
  }
  for (int k = 1; k <= nsing; ++k) {
    const int j = nsing - k + 1;
    wa1(j) = wa1(j) / r(j, j);
    const double temp = wa1(j);
    for (int i = 1; i <= j - 1; ++i) wa1(i) = wa1(i) - r(i, j) * temp;
  }
  for (int j = 1; j <= n; ++j) x(ipvt(j)) = wa1(j);

  int iter = 0;
  for (int j = 1; j <= n; ++j) wa2(j) = diag(j) * x(j);
  double dxnorm = enorm(wa2.sub(1, n));
  double fp = dxnorm - delta;
  if (fp > p1 * delta) {
    // Lower bound parl from the Newton step, when R has full rank.
    double parl = zero;
    if (nsing >= n) {
      for (int j = 1; j <= n; ++j) {
        const int l = ipvt(j);
        wa1(j) = diag(l) * (wa2(l) / dxnorm);
      }
      for (int j = 1; j <= n; ++j) {
        double sum = zero;
        for (int i = 1; i <= j - 1; ++i) sum = sum + r(i, j) * wa1(i);
        wa1(j) = (wa1(j) - sum) / r(j, j);
      }
      const double temp = enorm(wa1.sub(1, n));
      parl = ((fp / delta) / temp) / temp;
    }
    // Upper bound paru.
    for (int j = 1; j <= n; ++j) {
      double sum = zero;
      for (int i = 1; i <= j; ++i) sum = sum + r(i, j) * qtb(i);
      const int l = ipvt(j);
      wa1(j) = sum / diag(l);
    }
    const double gnorm = enorm(wa1.sub(1, n));
    double paru = gnorm / delta;
    if (paru == zero) paru = dwarf / std::min(delta, p1);

    par = std::max(par, parl);
    par = std::min(par, paru);
    if (par == zero) par = gnorm / dxnorm;

    for (;;) {
      ++iter;
      if (par == zero) par = std::max(dwarf, p001 * paru);
      const double sq = std::sqrt(par);
      for (int j = 1; j <= n; ++j) wa1(j) = sq * diag(j);
      qrsolv(n, r, ipvt, wa1, qtb, x, sdiag, wa2);
      for (int j = 1; j <= n; ++j) wa2(j) = diag(j) * x(j);
      dxnorm = enorm(wa2.sub(1, n));
      const double fp_old = fp;
      fp = dxnorm - delta;
      if (std::fabs(fp) <= p1 * delta || (parl == zero && fp <= fp_old && fp_old < zero) || iter == 10) break;

      // Newton correction.
      for (int j = 1; j <= n; ++j) {
        const int l = ipvt(j);
        wa1(j) = diag(l) * (wa2(l) / dxnorm);
      }
      for (int j = 1; j <= n; ++j) {
        wa1(j) = wa1(j) / sdiag(j);
        const double temp = wa1(j);
        for (int i = j + 1; i <= n; ++i) wa1(i) = wa1(i) - r(i, j) * temp;
      }
      const double temp = enorm(wa1.sub(1, n));
      const double parc = ((fp / delta) / temp) / temp;
      if (fp > zero) parl = std::max(parl, par);
      if (fp < zero) paru = std::min(paru, par);
      par = std::max(parl, par + parc);
    }
  }
  if (iter == 0) par = zero;
}

// Saved state of the forward-difference Jacobian, which hands out one
// perturbed point per call.
struct fdjac2_state_struct {
  int j = 0;
  double h = 0;
  double temp = 0;
  double eps = 0;
  std::vector<double> tempf;
  int old_nfv = -1;
};

fdjac2_state_struct fdjac2_state;

// Forms the Jacobian one column per call. `id` = 1 asks the caller for the
// merit vector at the variables as left; `id` = 0 means fjac is complete.
void fdjac2(int m, int n, rvec x, rvec fvec, rmat fjac, double epsfcn, rvec wa, int& id, int& ipos1,
            std::optional<bool> reset = std::nullopt) {
  auto& s = fdjac2_state;
  if (reset) {
    s.j = 0;
    s.eps = 0;
    s.h = 0;
    s.temp = 0;
    s.old_nfv = -1;
    return;
  }
  if (m != s.old_nfv) {
    s.tempf.assign(static_cast<std::size_t>(m), 0.0);
    s.old_nfv = m;
  }
  if (ipos1 != 4) {
    s.eps = std::sqrt(std::max(epsfcn, dpmpar(1)));
    s.j = 0;
  } else {
    for (int i = 1; i <= m; ++i) {
      wa(i) = fvec(i);
      fvec(i) = s.tempf[static_cast<std::size_t>(i - 1)];
    }
    x(s.j) = s.temp;
    for (int i = 1; i <= m; ++i) fjac(i, s.j) = (wa(i) - fvec(i)) / s.h;
    if (s.j == n) {
      ipos1 = 0;
      id = 0;
      return;
    }
  }
  ++s.j;
  s.temp = x(s.j);
  s.h = s.eps * std::fabs(s.temp);
  if (s.h == zero) s.h = s.eps;
  x(s.j) = s.temp + s.h;
  for (int i = 1; i <= m; ++i) s.tempf[static_cast<std::size_t>(i - 1)] = fvec(i);
  ipos1 = 4;
  id = 1;
}

// Saved state of the core between its returns for evaluation.
struct lmdif_state_struct {
  int iter = 0;
  int iflag = 0;
  int id = 0;
  double delta = 0;
  double par = 0;
  double fnorm = 0;
  double pnorm = 0;
  std::vector<double> tempx;
  std::vector<double> tempf;
  int old_nv = -1;
  int old_nfv = -1;
};

lmdif_state_struct lmdif_state;

// States of the core; the numbered ones are kept in ipos between calls.
constexpr int st_start = 0;
constexpr int st_first_eval = 1;
constexpr int st_print_eval = 2;
constexpr int st_trial_eval = 3;
constexpr int st_jacobian = 4;
constexpr int st_final_print = 5;
constexpr int st_factorise = 10;
constexpr int st_inner = 11;
constexpr int st_end = 12;

// The Levenberg-Marquardt core, resumed at state ipos with the merit vector
// of the point it asked for in fvec. Returns with done false and the next
// point to evaluate in x, or with done true at the end of the search.
void lmdif(int m, int n, rvec x, rvec fvec, double ftol, double xtol, double gtol, double aimfit, int maxfev,
           double epsfcn, rvec diag, int mode, double factor, int nprint, int& info, int& nfev, rmat fjac,
           int ldfjac, ivec ipvt, rvec qtf, rvec wa1, rvec wa2, rvec wa3, rvec wa4, bool& done, int& ipos,
           int& ipos1, std::optional<bool> reset = std::nullopt) {
  auto& s = lmdif_state;
  if (reset) {
    s.id = 0;
    s.iflag = 0;
    s.iter = 0;
    s.delta = 0;
    s.fnorm = 0;
    s.par = 0;
    s.pnorm = 0;
    s.old_nv = -1;
    s.old_nfv = -1;
    fdjac2(m, n, x, fvec, fjac, epsfcn, wa4, s.id, ipos1, true);
    return;
  }
  if (n != s.old_nv) {
    s.tempx.assign(static_cast<std::size_t>(std::max(n, 0)), 0.0);
    s.old_nv = n;
  }
  if (m != s.old_nfv) {
    s.tempf.assign(static_cast<std::size_t>(std::max(m, 0)), 0.0);
    s.old_nfv = m;
  }
  const double epsmch = dpmpar(1);
  auto ask = [&](int next) {
    ipos = next;
    done = false;
  };

  int st = ipos;
  for (;;) {
    switch (st) {
      case st_start: {
        info = 0;
        nfev = 0;
        st = st_end;
        if (n < 1 || m < n || ldfjac < m || ftol < zero || xtol < zero || gtol < zero || maxfev < 1 ||
            factor <= zero)
          break;
        if (mode == 2) {
          bool ok = true;
          for (int j = 1; j <= n; ++j)
            if (diag(j) <= zero) ok = false;
          if (!ok) break;
        }
        s.iflag = 1;
        ask(st_first_eval);
        return;
      }
      case st_first_eval:
        nfev = 1;
        s.fnorm = enorm(fvec.sub(1, m));
        s.par = zero;
        s.iter = 1;
        s.iflag = 2;
        st = st_jacobian;
        break;
      case st_jacobian:
        fdjac2(m, n, x, fvec, fjac, epsfcn, wa4, s.id, ipos1);
        if (s.id == 1) {
          ask(st_jacobian);
          return;
        }
        nfev += n;
        st = st_factorise;
        if (nprint > 0 && (s.iter - 1) % nprint == 0) {
          ++nfev;
          ask(st_print_eval);
          return;
        }
        break;
      case st_print_eval:
        st = st_factorise;
        break;
      case st_factorise: {
        qrfac(m, n, fjac, true, ipvt, wa1, wa2, wa3);
        if (s.iter == 1) {
          if (mode != 2)
            for (int j = 1; j <= n; ++j) diag(j) = wa2(j) == zero ? one : wa2(j);
          for (int j = 1; j <= n; ++j) wa3(j) = diag(j) * x(j);
          const double xnorm = enorm(wa3.sub(1, n));
          s.delta = factor * xnorm;
          if (s.delta == zero) s.delta = factor;
        }
        for (int i = 1; i <= m; ++i) wa4(i) = fvec(i);
        for (int j = 1; j <= n; ++j) {
          if (fjac(j, j) != zero) {
            double sum = zero;
            for (int i = j; i <= m; ++i) sum = sum + fjac(i, j) * wa4(i);
            const double temp = -sum / fjac(j, j);
            for (int i = j; i <= m; ++i) wa4(i) = wa4(i) + fjac(i, j) * temp;
          }
          fjac(j, j) = wa1(j);
          qtf(j) = wa4(j);
        }
        if (mode != 2)
          for (int j = 1; j <= n; ++j) diag(j) = std::max(diag(j), wa2(j));
        st = st_inner;
        break;
      }
      case st_inner:
        lmpar(n, fjac, ipvt, diag, qtf, s.delta, s.par, wa1, wa2, wa3, wa4.sub(1, n));
        for (int j = 1; j <= n; ++j) {
          wa1(j) = -wa1(j);
          wa2(j) = x(j) + wa1(j);
          wa3(j) = diag(j) * wa1(j);
        }
        s.pnorm = enorm(wa3.sub(1, n));
        if (s.iter == 1) s.delta = std::min(s.delta, s.pnorm);
        s.iflag = 1;
        for (int j = 1; j <= n; ++j) {
          s.tempx[static_cast<std::size_t>(j - 1)] = x(j);
          x(j) = wa2(j);
        }
        for (int i = 1; i <= m; ++i) s.tempf[static_cast<std::size_t>(i - 1)] = fvec(i);
        ask(st_trial_eval);
        return;
      case st_trial_eval: {
        for (int j = 1; j <= n; ++j) x(j) = s.tempx[static_cast<std::size_t>(j - 1)];
        for (int i = 1; i <= m; ++i) {
          wa4(i) = fvec(i);
          fvec(i) = s.tempf[static_cast<std::size_t>(i - 1)];
        }
        ++nfev;
        const double fnorm1 = enorm(wa4.sub(1, m));
        double actred = -one;
        if (p1 * fnorm1 < s.fnorm) {
          const double r = fnorm1 / s.fnorm;
          actred = one - r * r;
        }
        for (int j = 1; j <= n; ++j) {
          wa3(j) = zero;
          const double temp = wa1(ipvt(j));
          for (int i = 1; i <= j; ++i) wa3(i) = wa3(i) + fjac(i, j) * temp;
        }
        const double temp1 = enorm(wa3.sub(1, n)) / s.fnorm;
        const double temp2 = (std::sqrt(s.par) * s.pnorm) / s.fnorm;
        const double prered = temp1 * temp1 + (temp2 * temp2) / p5;
        const double dirder = -(temp1 * temp1 + temp2 * temp2);
        double ratio = zero;
        if (prered != zero) ratio = actred / prered;

        if (ratio <= p25) {
          double temp = actred >= zero ? p5 : p5 * dirder / (dirder + p5 * actred);
          if (p1 * fnorm1 >= s.fnorm || temp < p1) temp = p1;
          s.delta = temp * std::min(s.delta, s.pnorm / p1);
          s.par = s.par / temp;
        } else if (s.par == zero || ratio >= p75) {
          s.delta = s.pnorm / p5;
          s.par = p5 * s.par;
        }
        if (ratio >= p0001) {
          for (int j = 1; j <= n; ++j) x(j) = wa2(j);
          for (int i = 1; i <= m; ++i) fvec(i) = wa4(i);
          s.fnorm = fnorm1;
          ++s.iter;
        }

        const bool reduction_small = std::fabs(actred) <= ftol && prered <= ftol && p5 * ratio <= one;
        const bool at_precision = std::fabs(actred) <= epsmch && prered <= epsmch && p5 * ratio <= one;
        if (reduction_small) {
          info = s.fnorm <= aimfit ? 9 : 1;
          st = st_end;
        } else if (s.fnorm <= aimfit) {
          info = 9;
          st = st_end;
        } else if (nfev >= maxfev) {
          info = at_precision ? 6 : 5;
          st = st_end;
        } else if (at_precision) {
          info = 6;
          st = st_end;
        } else if (ratio < p0001) {
          st = st_inner;
        } else {
          s.iflag = 2;
          st = st_jacobian;
        }
        break;
      }
      case st_end:
        s.iflag = 0;
        if (nprint <= 0) {
          done = true;
          ipos = 0;
          ipos1 = 0;
          return;
        }
        ++nfev;
        ask(st_final_print);
        return;
      case st_final_print:
      default:
        done = true;
        ipos = 0;
        ipos1 = 0;
        return;
    }
  }
}

// Saved state of suggest_lmdif.
struct suggest_state_struct {
  int iter = 0;
  int ipos = 0;
  int ipos1 = 0;
  int info = 0;
  int nfev = 0;
  double smin = 1e99;
  std::vector<double> xmin;
  std::vector<double> fmin;
  int old_nv = -1;
  int old_nfv = -1;
  std::vector<double> fvv;
  nr_matrix<double> fjac;
  std::vector<double> diag;
  std::vector<int> ipvt;
  std::vector<double> qtf;
  std::vector<double> wa1;
  std::vector<double> wa2;
  std::vector<double> wa3;
  std::vector<double> wa4;
};

suggest_state_struct suggest_state;

}  // namespace

void initial_lmdif() {
  auto& s = suggest_state;
  s.iter = 0;
  s.ipos = 0;
  s.ipos1 = 0;
  s.info = 0;
  s.nfev = 0;
  s.smin = 1e99;
  s.old_nv = -1;
  s.old_nfv = -1;
  bool done = false;
  lmdif(0, 0, {}, {}, 0, 0, 0, 0, 0, 0, {}, 1, 0, 0, s.info, s.nfev, {}, 0, {}, {}, {}, {}, {}, {}, done, s.ipos,
        s.ipos1, true);
}

void suggest_lmdif(rvec vars, rvec merit, double merit_tol, int iter_limit, bool& at_end, std::optional<bool> reset) {
  auto& s = suggest_state;
  const int nv = vars.size();
  const int nfv = merit.size();
  const bool new_sizes = nv != s.old_nv || nfv != s.old_nfv;
  if (reset || new_sizes) initial_lmdif();
  if (reset) return;

  const int m = std::max(nv, nfv);
  if (new_sizes) {
    s.old_nv = nv;
    s.old_nfv = nfv;
    const auto snv = static_cast<std::size_t>(nv);
    const auto sm = static_cast<std::size_t>(m);
    s.xmin.assign(snv, 0.0);
    s.fmin.assign(sm, 0.0);
    s.fvv.assign(sm, 0.0);
    s.fjac = nr_matrix<double>(m, nv);
    s.diag.assign(snv, 0.0);
    s.ipvt.assign(snv, 0);
    s.qtf.assign(snv, 0.0);
    s.wa1.assign(snv, 0.0);
    s.wa2.assign(snv, 0.0);
    s.wa3.assign(snv, 0.0);
    s.wa4.assign(sm, 0.0);
  }

  double sum_sq = 0;
  for (int i = 1; i <= nfv; ++i) sum_sq += merit(i) * merit(i);

  if (iter_limit == 0) {
    at_end = true;
    s.ipos = 0;
    s.ipos1 = 0;
    return;
  }

  if (sum_sq <= s.smin) {
    s.smin = sum_sq;
    for (int j = 1; j <= nv; ++j) s.xmin[static_cast<std::size_t>(j - 1)] = vars(j);
    for (int i = 1; i <= nfv; ++i) s.fmin[static_cast<std::size_t>(i - 1)] = merit(i);
  }

  std::fill(s.fvv.begin(), s.fvv.end(), 0.0);
  for (int i = 1; i <= nfv; ++i) s.fvv[static_cast<std::size_t>(i - 1)] = merit(i);

  constexpr double tiny_tol = 1e-15;
  bool done = false;
  lmdif(m, nv, vars, s.fvv, tiny_tol, tiny_tol, tiny_tol, merit_tol, iter_limit, tiny_tol, s.diag, 1, 100.0, 0,
        s.info, s.nfev, s.fjac, m, s.ipvt, s.qtf, s.wa1, s.wa2, s.wa3, s.wa4, done, s.ipos, s.ipos1);

  if (s.iter + 1 < iter_limit && !done) {
    ++s.iter;
    at_end = false;
    return;
  }

  for (int j = 1; j <= nv; ++j) vars(j) = s.xmin[static_cast<std::size_t>(j - 1)];
  for (int i = 1; i <= nfv; ++i) merit(i) = s.fmin[static_cast<std::size_t>(i - 1)];
  s.iter = 0;
  s.smin = 1e99;
  at_end = true;
  s.ipos = 0;
  s.ipos1 = 0;
}

double opti_lmdif(rvec vars, int iter_limit, const opti_lmdif_merit_func& merit_func, double merit_tol) {
  int status = 0;
  double merit = 0;
  bool at_end = false;
  do {
    merit = merit_func(vars, status);
    suggest_lmdif(vars, rvec(&merit, 1), merit_tol, iter_limit, at_end);
  } while (!at_end);
  return merit_func(vars, status);
}

}  // namespace sim_utils
