// Linear normal form of a one-turn matrix (library size, 8 by 8 storage with
// an active nd2 block) and of a beam envelope (6 by 6): one code for both,
// the envelope's differences taken from the size.

#include <array>
#include <cmath>
#include <numbers>
#include <span>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "vok/base/matinv.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/lie/lielib_kolp_vimo.hpp"

namespace vok::lielib_kolp_vimo {

namespace pc = vok::precision_constants;

namespace {

// The library's form (N = 8) checks symplecticity, real eigenvalues and Krein
// collisions, chooses eigenvectors, fixes the phase and treats a time-like
// plane; the envelope's (N = 6) does none of these.
template <int N>
struct form_traits {
  static constexpr bool library = (N == 8);
};

template <int N>
struct form_work {
  lie_matrix<N> W, XJ, S1, VR, VI, RTO, product, P;
  std::array<double, N> RR{}, RI{};
  std::array<double, 5> X{}, XX{}, phase{};
  std::array<int, 5> col{};
};

template <int N>
form_work<N>& work_of() {
  static form_work<N> w;
  return w;
}

void say(std::initializer_list<record_io::item> items) {
  record_io::write_record(record_io::stdout_unit, record_io::list_directed_line(items));
}

void lose(std::string_view text) {
  pc::stable_da = false;
  pc::check_stable = false;
  pc::set_messagelost(text);
}

// Active block of the library's matrices; all of an envelope matrix.
template <int N>
int block() {
  return form_traits<N>::library ? nd2 : N;
}
template <int N>
int plane_count() {
  return form_traits<N>::library ? nd : N / 2;
}

template <int N>
void set_j(lie_matrix<N>& j) {
  j = {};
  for (int k = 1; k <= N / 2; ++k) {
    j(2 * k - 1, 2 * k) = 1.0;
    j(2 * k, 2 * k - 1) = -1.0;
  }
}

// rtt := rt rtt on the active block, through the work product.
template <int N>
void mul_block(const lie_matrix<N>& rt, lie_matrix<N>& rtt) {
  if (!pc::stable_da) return;
  const int n = block<N>();
  lie_matrix<N>& p = work_of<N>().product;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = 1; k <= n; ++k) s += rt(i, k) * rtt(k, j);
      p(i, j) = s;
    }
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) rtt(i, j) = p(i, j);
}

template <int N>
void move_mul(const lie_matrix<N>& rt, const lie_matrix<N>& xy, lie_matrix<N>& rto, double& xr) {
  if (!pc::stable_da) return;
  const int n = block<N>();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) {
      double s = 0;
      for (int k = 1; k <= n; ++k) s += xy(i, k) * rt(k, j);
      rto(i, j) = s;
    }
  xr = 0;
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) xr += std::abs(rto(i, j));
  for (int q = 1; q <= plane_count<N>(); ++q)
    xr -= std::abs(rto(2 * q - 1, 2 * q - 1)) + std::abs(rto(2 * q - 1, 2 * q)) + std::abs(rto(2 * q, 2 * q - 1)) +
          std::abs(rto(2 * q, 2 * q));
}

// For result planes 1..4, the plane of rt they take.
constexpr std::array<std::array<int, 4>, 21> plane_orders = {{
    {1, 2, 3, 4}, {2, 1, 3, 4}, {3, 2, 1, 4}, {1, 3, 2, 4}, {2, 3, 1, 4}, {3, 1, 2, 4}, {4, 2, 3, 1},
    {1, 4, 3, 2}, {1, 2, 4, 3}, {2, 4, 3, 1}, {4, 1, 3, 2}, {1, 3, 4, 2}, {1, 4, 2, 3}, {3, 2, 4, 1},
    {4, 2, 1, 3}, {2, 3, 4, 1}, {2, 4, 1, 3}, {3, 4, 2, 1}, {3, 1, 4, 2}, {4, 1, 2, 3}, {4, 3, 1, 2},
}};

template <int N>
void permutation(int index, lie_matrix<N>& p) {
  p = {};
  for (int i = 1; i <= N / 2; ++i) {
    const int j = plane_orders[static_cast<std::size_t>(index)][static_cast<std::size_t>(i - 1)];
    p(2 * i - 1, 2 * j - 1) = 1.0;
    p(2 * i, 2 * j) = 1.0;
  }
}

template <int N>
bool candidate_tried(int index) {
  if constexpr (!form_traits<N>::library) return index <= 5;
  if (index == 0) return true;
  if (index == 1) return nd >= 2;
  if (index <= 5) return nd >= 3;
  return nd == 4;
}

template <int N>
void move_around(lie_matrix<N>& rt) {
  if (!pc::stable_da) return;
  form_work<N>& w = work_of<N>();
  constexpr int count = form_traits<N>::library ? 21 : 6;
  double best = 0;
  permutation<N>(0, w.P);
  move_mul<N>(rt, w.P, w.RTO, best);
  best = std::min(best, 1e9);
  int chosen = 0;
  for (int c = 1; c < count; ++c) {
    if (!candidate_tried<N>(c)) continue;
    double score = 0;
    permutation<N>(c, w.P);
    move_mul<N>(rt, w.P, w.RTO, score);
    if (score < best) {
      best = score;
      chosen = c;
    }
  }
  permutation<N>(chosen, w.P);
  move_mul<N>(rt, w.P, w.RTO, best);
  const int n = block<N>();
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j) rt(i, j) = w.RTO(i, j);
}

template <int N>
bool finite_block(const lie_matrix<N>& m, int n) {
  for (int i = 1; i <= n; ++i)
    for (int j = 1; j <= n; ++j)
      if (!std::isfinite(m(i, j))) return false;
  return true;
}

// Library form: the one-turn matrix's checks and the eigenvector choice.
// Returns false when the choice is refused.
bool library_checks(form_work<8>& w, double xsu) {
  const int n = nd2 - ndc2;
  const int m = nd - ndc;
  // Real eigenvalues.
  bool real_eigen = false;
  for (int j = 1; j <= n; ++j) {
    if (w.RI[static_cast<std::size_t>(j - 1)] == 0.0) {
      lose("d_lielib mapflol : one of ri components is 0");
      real_eigen = true;
    }
  }
  if (real_eigen) {
    if (pc::no_hyperbolic_in_normal_form) {
      say({" Eigenvalues are "});
      for (int j = 1; j <= n; ++j) say({j, w.RR[static_cast<std::size_t>(j - 1)], w.RI[static_cast<std::size_t>(j - 1)]});
      say({" HYPERBOLIC NORMAL FORM DETECTED "});
      say({" All TPSA/DA/LIE CALCULATIONS INTERRUPTED AT YOUR REQUEST "});
      say({" PLEASE RESET STABLE FLAGS "});
    } else {
      say({" HYPERBOLIC NORMAL FORM DETECTED "});
      say({" HOPE YOU KNOW WHAT YOU ARE DOING "});
    }
  }
  // Krein collision: eigenvalues leaving the unit circle in reciprocal pairs.
  if (!real_eigen && check_krein && nd2 > 2) {
    double s = 0, a = 0;
    for (std::size_t k = 0; k < 4; ++k) {
      const double r = std::log(w.RR[k] * w.RR[k] + w.RI[k] * w.RI[k]);
      s += r;
      a += std::abs(r);
    }
    if (s >= 0 && a > size_krein && size_krein >= xsu / nd2) {
      say({" A Krein collision seemed to have happened "});
      say({" All calculations interrupted "});
      for (int k = 1; k <= nd2 - ndc; ++k) {
        const auto u = static_cast<std::size_t>(k - 1);
        say({"damping ", std::log(w.RR[u] * w.RR[u] + w.RI[u] * w.RI[u])});
      }
      for (int k = 1; k <= nd2 - ndc; ++k) {
        const auto u = static_cast<std::size_t>(k - 1);
        say({"tunes ", std::atan2(w.RI[u], w.RR[u]) / (2 * std::numbers::pi)});
      }
      for (int k = 1; k <= nd2; ++k) {
        const auto u = static_cast<std::size_t>(k - 1);
        say({"eigenvalues ", w.RR[u], w.RI[u]});
      }
      lose("d_lielib: mapflol: A Krein collision seemed to have happened");
    }
  }
  // Eigenvector column per plane.
  if (pc::lielib_print[7] == -1) {
    for (int k = 1; k <= m; ++k) {
      const auto u1 = static_cast<std::size_t>(2 * k - 2), u2 = static_cast<std::size_t>(2 * k - 1);
      const double l1 = std::hypot(w.RR[u1], w.RI[u1]), l2 = std::hypot(w.RR[u2], w.RI[u2]);
      record_io::write_record(record_io::stdout_unit,
                              record_io::format_line("(I4,2(1X,G21.14))", {2 * k - 1, w.RR[u1],
                                                                           std::asin(w.RI[u1] / l1) / (2 * std::numbers::pi)}));
      record_io::write_record(record_io::stdout_unit,
                              record_io::format_line("(I4,2(1X,G21.14))", {2 * k, w.RR[u2],
                                                                           std::asin(w.RI[u2] / l2) / (2 * std::numbers::pi)}));
      record_io::write_record(record_io::stdout_unit,
                              record_io::format_line("(A8,G21.14)", {" alphas ", std::log(std::sqrt(l1 * l2))}));
    }
    record_io::write_record(record_io::stdout_unit, record_io::format_line("(A8,I4,A40)",
                                                                           {" select ", m, " eigenplanes (odd integers <0 real axis)"}));
    std::array<int, 4> typed{};
    pc::read_int_a(typed, m);
    for (int k = 1; k <= m; ++k) w.col[static_cast<std::size_t>(k)] = typed[static_cast<std::size_t>(k - 1)];
  } else if (pc::lielib_print[8] == -1) {
    for (int k = 1; k <= m; ++k) w.col[static_cast<std::size_t>(k)] = nplane[static_cast<std::size_t>(k)];
  } else {
    for (int k = 1; k <= m; ++k)
      w.col[static_cast<std::size_t>(k)] = w.RI[static_cast<std::size_t>(2 * k - 1)] != 0.0 ? 2 * k - 1 : -(2 * k - 1);
  }
  // A column that is not the first of an eigenvalue pair would address
  // storage outside the eigenvectors.
  for (int k = 1; k <= m; ++k) {
    const int c = std::abs(w.col[static_cast<std::size_t>(k)]);
    if (c < 1 || c > n - 1 || c % 2 == 0) {
      say({" mapflol: eigenvector column", w.col[static_cast<std::size_t>(k)], "refused for plane", k});
      lose("d_lielib mapflol : eigenvector column not odd in 1..n-1");
      return false;
    }
  }
  return true;
}

template <int N>
void linear_form(lie_matrix<N>& sa, lie_matrix<N>& sai, lie_matrix<N>& cr, lie_matrix<N>& cm, std::span<double> st) {
  if (!pc::stable_da) return;
  constexpr bool library = form_traits<N>::library;
  form_work<N>& w = work_of<N>();
  const int nb = block<N>();
  const int n = library ? nd2 - ndc2 : N;
  const int m = library ? nd - ndc : N / 2;
  // 1. Set-up.
  for (int i = 1; i <= N; ++i)
    for (int j = 1; j <= N; ++j) cr(i, j) = cm(j, i);
  sai = {};
  w.col.fill(0);
  double xsu = 0;
  bool real_plane = false;
  if constexpr (library) {
    w.W = cm;
    set_j(w.XJ);
    w.S1 = {};
    if (ndc == 1) {
      w.S1(nd2 - 1, nd2 - 1) = w.S1(nd2, nd2) = 1.0;
      sai(nd2 - 1, nd2 - 1) = sai(nd2, nd2) = 1.0;
    }
    // 2. W = M^T J M against J.
    mul_block<N>(w.XJ, w.W);
    mul_block<N>(cr, w.W);
    for (int i = 1; i <= nd2; ++i)
      for (int j = 1; j <= nd2; ++j) xsu += std::abs(w.W(i, j) - w.XJ(i, j));
    if (pc::lielib_print[6] == 1)
      record_io::write_record(record_io::stdout_unit, record_io::format_line("(A29,G23.16,A2)",
                                                                             {"Deviation from symplecticity ",
                                                                              100 * xsu / nd2, " %"}));
    // 3. Left eigenvectors of M.
    eig6(cr, w.RR, w.RI, w.VR, w.VI);
    for (std::size_t i = 0; i < 8; ++i) {
      rr_eigen[i + 1] = w.RR[i];
      ri_eigen[i + 1] = w.RI[i];
    }
    if (!library_checks(w, xsu)) return;
  } else {
    eig6s(cr, w.RR, w.RI, w.VR, w.VI);
    for (std::size_t i = 0; i < 6; ++i) say({w.RR[i], w.RI[i]});
    for (int k = 1; k <= 3; ++k) w.col[static_cast<std::size_t>(k)] = 2 * k - 1;
  }
  // 7. Stability and symplectic norms.
  std::array<double, 5> stab{};
  for (int k = 1; k <= m; ++k) {
    const auto u = static_cast<std::size_t>(k);
    if (w.col[u] < 0) {
      w.col[u] = -w.col[u];
      stab[u] = 0.0;
      real_plane = true;
    } else {
      stab[u] = 1.0;
    }
    const int c = w.col[u];
    double x = 0;
    for (int l = 1; l <= m; ++l) x += w.VR(2 * l - 1, c) * w.VI(2 * l, c) - w.VR(2 * l, c) * w.VI(2 * l - 1, c);
    w.XX[u] = x < 0 ? -1.0 : 1.0;
    w.X[u] = (!library || courant_snyder) ? std::sqrt(std::abs(x)) : 1.0;
    if (w.X[u] == 0.0 || !std::isfinite(w.X[u])) {
      // An eigenvector of zero symplectic norm cannot be normalised.
      lose("d_lielib mapflol : zero symplectic norm of an eigenvector");
      w.X[u] = 1.0;
    }
    if constexpr (library) st[static_cast<std::size_t>(k - 1)] = stab[u];
  }
  // 8. Rows of A^-1.
  for (int c = 1; c <= n; ++c)
    for (int k = 1; k <= m; ++k) {
      const auto u = static_cast<std::size_t>(k);
      const int e = w.col[u];
      const double a = w.VR(c, e) * w.XX[u] / w.X[u];
      const double b = w.VI(c, e) / w.X[u];
      if (stab[u] + 0.001 > 1) {
        sai(2 * k - 1, c) = a;
        sai(2 * k, c) = b;
      } else {
        sai(2 * k - 1, c) = (a + b) / 1.4142135623730951;
        sai(2 * k, c) = (b - a) / 1.4142135623730951;
      }
    }
  // 9. Plane order.
  if (!library || pc::lielib_print[7] != -1) move_around<N>(sai);
  // 10. Phase and sign (library form, no real plane).
  if constexpr (library) {
    if (!real_plane) {
      for (int k = 1; k <= m; ++k) {
        const double num = -sai(2 * k - 1, 2 * k), den = sai(2 * k, 2 * k);
        const double p = (num == 0.0 && den == 0.0) ? 0.0 : std::atan(num / den);
        w.S1(2 * k - 1, 2 * k - 1) = std::cos(p);
        w.S1(2 * k - 1, 2 * k) = std::sin(p);
        w.S1(2 * k, 2 * k - 1) = -std::sin(p);
        w.S1(2 * k, 2 * k) = std::cos(p);
      }
      mul_block<N>(w.S1, sai);
      for (int k = 1; k <= m; ++k) {
        const double s = sai(2 * k - 1, 2 * k - 1) < 0 ? -1.0 : 1.0;
        w.S1(2 * k - 1, 2 * k - 1) = s;
        w.S1(2 * k - 1, 2 * k) = 0.0;
        w.S1(2 * k, 2 * k - 1) = 0.0;
        w.S1(2 * k, 2 * k) = s;
      }
      if (courant_snyder) mul_block<N>(w.S1, sai);
    }
  }
  // 11. A, A^-1 M and A^-1 M A.
  int ier = 0;
  vok::da_arrays::matinv(sai.a, sa.a, nb, N, ier);
  if (ier != 0 || !finite_block(sa, nb)) lose("d_lielib mapflol : the normalising matrix is singular");
  mul_block<N>(sai, cm);
  for (int i = 1; i <= nb; ++i)
    for (int j = 1; j <= nb; ++j) cr(i, j) = sa(i, j);
  mul_block<N>(cm, cr);
  // 12. Decouple the plane before the time-like one from the time-like
  // coordinate.
  if constexpr (library) {
    if (ndpt != 0) {
      const int p = ndpt % 2 == 1 ? ndpt + 1 : ndpt - 1;
      const int u = nd2 - 3, v = nd2 - 2;
      w.VR = {};
      w.VI = {};
      for (int i = 1; i <= nd2; ++i) w.VR(i, i) = w.VI(i, i) = 1.0;
      const double q = cr(u, v) / (1.0 - cr(u, u));
      w.VR(p, u) = -(cr(p, u) - q * cr(p, v)) / 2.0;
      w.VR(p, v) = -(q * cr(p, u) + cr(p, v)) / 2.0;
      w.VI(p, u) = -w.VR(p, u);
      w.VI(p, v) = -w.VR(p, v);
      lie_matrix<N>& t = w.product;
      for (int i = 1; i <= nd2; ++i)
        for (int j = 1; j <= nd2; ++j) {
          double s = 0;
          for (int k = 1; k <= nd2; ++k) s += sa(i, k) * w.VR(k, j);
          t(i, j) = s;
        }
      for (int i = 1; i <= nd2; ++i)
        for (int j = 1; j <= nd2; ++j) sa(i, j) = t(i, j);
      for (int i = 1; i <= nd2; ++i)
        for (int j = 1; j <= nd2; ++j) {
          double s = 0;
          for (int k = 1; k <= nd2; ++k) s += w.VI(i, k) * sai(k, j);
          t(i, j) = s;
        }
      for (int i = 1; i <= nd2; ++i)
        for (int j = 1; j <= nd2; ++j) sai(i, j) = t(i, j);
      mul_block<N>(cr, w.VR);
      mul_block<N>(w.VI, w.VR);
      cr = w.VR;
    }
  }
}

}  // namespace

void mulnd2(const mat8& rt, mat8& rtt) { mul_block<8>(rt, rtt); }

void movemul(const mat8& rt, const mat8& xy, mat8& rto, double& xr) {
  move_mul<8>(rt, xy, rto, xr);
}

void movearou(mat8& rt) { move_around<8>(rt); }

void mapflol(mat8& sa, mat8& sai, mat8& cr, mat8& cm, std::span<double> st) { linear_form<8>(sa, sai, cr, cm, st); }

void movemuls(const mat6& rt, const mat6& xy, mat6& rto, double& xr) { move_mul<6>(rt, xy, rto, xr); }

void movearous(mat6& rt) { move_around<6>(rt); }

void mapflol6s(mat6& sa, mat6& sai, mat6& cr, mat6& cm) { linear_form<6>(sa, sai, cr, cm, {}); }

void diagonalise_envelope_a(const mat6& e, mat6& cr, mat6& sa, mat6& sai, std::span<double> theta) {
  mat6& jb = work_of<6>().W;
  mat6& xj = work_of<6>().XJ;
  set_j(xj);
  for (int i = 1; i <= 6; ++i)
    for (int j = 1; j <= 6; ++j) {
      double s = 0;
      for (int k = 1; k <= 6; ++k) s += xj(i, k) * e(k, j);
      jb(i, j) = s;
    }
  const double n = pc::mat_norm(jb.a);
  if (n == 0.0 || !std::isfinite(n)) {
    // Nothing to scale by: no plane has a size.
    lose("d_lielib diagonalise_envelope_a : zero or undefined envelope");
    for (std::size_t k = 0; k < 3; ++k) theta[k] = 0.0;
    return;
  }
  const double f = 30.0 * n;
  for (double& x : jb.a) x /= f;
  mapflol6s(sa, sai, cr, jb);
  for (int k = 1; k <= 3; ++k) theta[static_cast<std::size_t>(k - 1)] = std::sqrt(std::abs(f * cr(2 * k - 1, 2 * k)));
}

}  // namespace vok::lielib_kolp_vimo
