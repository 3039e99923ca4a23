// mat_eigen and eigensys: the solver on fixed work storage and its complex,
// plane-ordered result. ordersys and norm66: ordering into planes and
// symplectic normalisation of a real-form eigensystem.

#include "sim_utils/matrix/eigen_mod.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace sim_utils {

using namespace eigen_mod;
using numerical::mat_view;
using numerical::vec_view;

namespace {

constexpr std::size_t ix(int i) { return static_cast<std::size_t>(i - 1); }
// Element (i, j) of NMX x NMX column-major work storage.
constexpr std::size_t ix2(int i, int j) { return ix(i) + static_cast<std::size_t>(NMX) * ix(j); }
// ORDER(p, j).
double& order(int p, int j) { return ORDER[ix(p) + static_cast<std::size_t>(NMX / 2) * ix(j)]; }

}  // namespace

void mat_eigen(mat_view<const double> mat, vec_view<std::complex<double>> eigen_val,
               mat_view<std::complex<double>> eigen_vec, bool& error, bool print_err) {
  const int n = mat.rows();
  error = false;

  // Work arrays on the stack; eigensys refuses n > NMX before touching them.
  const int nw = std::min(n, NMX);
  std::array<int, NMX> iv_w{};
  std::array<double, NMX * NMX> vecs_w{};
  std::array<double, NMX> eval_w{};
  const vec_view<int> iv(iv_w.data(), nw);
  const mat_view<double> vecs(vecs_w.data(), nw, nw);
  const vec_view<double> eval(eval_w.data(), nw);

  int ierr = 0;
  eigensys(mat, eval, vecs, iv, n, ierr, print_err);
  if (ierr != 0) {
    error = true;
    return;
  }

  ordersys(eval, vecs, iv, n);

  using cplx = std::complex<double>;
  const int ncomp = std::min(eigen_vec.cols(), n);
  for (int i = 1; i + 1 <= n; i += 2) {
    if (iv(i) == 0) {
      eigen_val(i) = cplx(eval(i), 0.0);
      eigen_val(i + 1) = cplx(eval(i + 1), 0.0);
      for (int k = 1; k <= ncomp; ++k) {
        eigen_vec(i, k) = cplx(vecs(k, i), 0.0);
        eigen_vec(i + 1, k) = cplx(vecs(k, i + 1), 0.0);
      }
    } else if (iv(i) == 1) {
      eigen_val(i) = cplx(eval(i), eval(i + 1));
      eigen_val(i + 1) = std::conj(eigen_val(i));
      for (int k = 1; k <= ncomp; ++k) {
        eigen_vec(i, k) = cplx(vecs(k, i), vecs(k, i + 1));
        eigen_vec(i + 1, k) = std::conj(eigen_vec(i, k));
      }
    } else {
      out_io(s_fatal, "mat_eigen", "BAD IV FROM EIGENSYS");
      if (global_com.stop_on_error) err_exit();
    }
  }
  // Odd n: the column no plane took stays last; pass it on when it is real.
  if (n % 2 != 0 && iv(n) == 0) {
    eigen_val(n) = cplx(eval(n), 0.0);
    for (int k = 1; k <= ncomp; ++k) eigen_vec(n, k) = cplx(vecs(k, n), 0.0);
  }
}

void eigensys(mat_view<const double> mat, vec_view<double> eval, mat_view<double> vecs, vec_view<int> iv, int n,
              int& ierr, bool print_err) {
  if (n > NMX) {
    out_io(s_fatal, "EIGENSYS", "dimension too high, increase NMX");
    if (global_com.stop_on_error) err_exit();
    // The work storage holds NMX x NMX: refuse rather than write past it.
    ierr = 1;
    return;
  }

  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) DNS[ix2(i, j)] = mat(i, j);
  }
  ety(NMX, n, 1, n, DNS, ORT);
  etyt(NMX, n, 1, n, DNS, ORT, Z);
  int status = 0;
  ety2(NMX, n, 1, n, DNS, VR, VI, Z, status);

  if (status != 0) {
    if (print_err) out_io(s_error, "EIGENSYS", "no eigensystem found ; skipping");
    ierr = 1;
    return;
  }

  ierr = 0;
  for (int i = 1; i <= n;) {
    if (VI[ix(i)] == 0) {
      eval(i) = VR[ix(i)];
      iv(i) = 0;
      for (int k = 1; k <= n; ++k) vecs(k, i) = Z[ix2(k, i)];
      i += 1;
    } else {
      iv(i) = 1;
      iv(i + 1) = 2;
      eval(i) = VR[ix(i)];
      if (VI[ix(i)] < 0) out_io(s_error, "EIGENSYS", "eigenvectors missinterpreted");
      eval(i + 1) = VI[ix(i)];
      for (int k = 1; k <= n; ++k) {
        vecs(k, i) = Z[ix2(k, i)];
        vecs(k, i + 1) = Z[ix2(k, i + 1)];
      }
      i += 2;
    }
  }
}

void ordersys(vec_view<double> eval, mat_view<double> vecs, vec_view<int> iv, int n) {
  if (n > NMX) {
    out_io(s_error, "ORDERSYS", "increase NMX");
    // The work storage holds NMX columns: leave the system as it is.
    return;
  }
  if (n % 2 != 0) out_io(s_error, "ORDERSYS", "eigensystem not even dimensional");
  const int h = n / 2;

  for (int j = 1; j <= n; ++j) {
    for (int p = 1; p <= h; ++p) {
      order(p, j) = vecs(2 * p - 1, j) * vecs(2 * p - 1, j) + vecs(2 * p, j) * vecs(2 * p, j);
    }
  }
  for (int p = 1; p <= h; ++p) IDM[ix(p)] = p;
  for (int c = 1; c <= n; ++c) JDM[ix(c)] = c;
  auto idm = [](int k) -> int& { return IDM[ix(k)]; };
  auto jdm = [](int c) -> int& { return JDM[ix(c)]; };

  for (int s = 1; s <= h; ++s) {
    // Weights of the unassigned columns over the unassigned planes only.
    for (int c = 2 * s - 1; c <= n; ++c) {
      const int j = jdm(c);
      double sum = 0;
      for (int k = s; k <= h; ++k) sum += order(idm(k), j);
      if (sum < 1e-99) out_io(s_error, "ORDERSYS", "column of zeros");
      for (int k = s; k <= h; ++k) order(idm(k), j) /= sum;
    }

    double best = -1e38;
    int ks = s;
    int cs = 2 * s - 1;
    for (int k = s; k <= h; ++k) {
      for (int c = 2 * s - 1; c <= n; ++c) {
        if (order(idm(k), jdm(c)) > best) {
          best = order(idm(k), jdm(c));
          ks = k;
          cs = c;
        }
      }
    }

    const int plane = idm(ks);
    for (int k = ks; k > s; --k) idm(k) = idm(k - 1);
    idm(s) = plane;

    // A code whose partner would lie outside the unassigned columns (or an
    // unknown code) is paired like a real column.
    const int code = iv(jdm(cs));
    int lo = 0;
    if (code == 1 && cs < n) {
      lo = cs;
    } else if (code == 2 && cs > 2 * s - 1) {
      lo = cs - 1;
    } else {
      double wbest = -1e38;
      int t = 0;
      for (int c = 2 * s - 1; c <= n; ++c) {
        if (c == cs || iv(jdm(c)) != 0) continue;
        if (order(plane, jdm(c)) > wbest) {
          wbest = order(plane, jdm(c));
          t = c;
        }
      }
      if (t == 0) {
        out_io(s_fatal, "ORDERSYS", "odd number of real columns");
        // Planes and columns not yet paired keep their present order.
        break;
      }
      lo = std::min(cs, t);
      const int hi = std::max(cs, t);
      const int moved = jdm(hi);
      for (int c = hi; c > lo + 1; --c) jdm(c) = jdm(c - 1);
      jdm(lo + 1) = moved;
      if (std::fabs(eval(jdm(lo + 1))) > std::fabs(eval(jdm(lo)))) std::swap(jdm(lo), jdm(lo + 1));
    }

    const int first = jdm(lo);
    const int second = jdm(lo + 1);
    for (int c = lo + 1; c > 2 * s; --c) jdm(c) = jdm(c - 2);
    jdm(2 * s - 1) = first;
    jdm(2 * s) = second;
  }

  auto take = [&](int to, int from) {
    for (int i = 1; i <= n; ++i) DN[ix2(i, to)] = vecs(i, from);
    DVN[ix(to)] = eval(from);
    IVN[ix(to)] = iv(from);
  };
  for (int s = 1; s <= h; ++s) {
    const int p = idm(s);
    take(2 * p - 1, jdm(2 * s - 1));
    take(2 * p, jdm(2 * s));
  }
  // Odd n: the column that no plane took stays last.
  if (n % 2 != 0) take(n, jdm(n));

  for (int j = 1; j <= n; ++j) {
    for (int i = 1; i <= n; ++i) vecs(i, j) = DN[ix2(i, j)];
    eval(j) = DVN[ix(j)];
    iv(j) = IVN[ix(j)];
  }
}

void norm66(vec_view<double> eval, mat_view<double> vecs, vec_view<const int> iv, int n) {
  if (n % 2 != 0) out_io(s_fatal, "NORM66", "eigensystem not even dimensional");

  for (int k = 1; k + 1 <= n; k += 2) {
    double s = 0;
    for (int i = 1; i <= n / 2; ++i) {
      s += vecs(2 * i - 1, k) * vecs(2 * i, k + 1) - vecs(2 * i, k) * vecs(2 * i - 1, k + 1);
    }
    const double w = std::sqrt(std::fabs(s));
    if (w < 1e-99) out_io(s_fatal, "NORM66", "non symplectic");
    if (s >= 0) {
      for (int i = 1; i <= n; ++i) {
        vecs(i, k) /= w;
        vecs(i, k + 1) /= w;
      }
    } else {
      for (int i = 1; i <= n; ++i) {
        vecs(i, k) /= w;
        vecs(i, k + 1) /= -w;
      }
      if (iv(k + 1) == 2) eval(k + 1) = -eval(k + 1);
    }
  }
}

}  // namespace sim_utils
