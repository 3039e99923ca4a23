#pragma once
// Template bodies of the matrix-kick kinds (36, 37) and what they share with
// the exact straight kind: the multipole sums, the stop rule of the
// step-matrix series, entries read as 0 when the magnet has none.

#include <cmath>

#include "vok/integrators/s_def_kind_impl.hpp"

namespace vok::s_def_kind::mk {

using sim_utils::bounded_array;

// a(i), or 0 when the magnet has no entry i.
template <class T>
void entry(T& out, const bounded_array<T>& a, int i) {
  using N = num_forms::num<T>;
  if (i >= a.lbound() && i <= a.ubound()) {
    N::set(out, a(i));
  } else {
    N::set_value(out, 0.0);
  }
}

// by + i bx = sum over n = 1..nmul of (bn(n) + i an(n)) (x + i y)^(n-1) by
// Horner's rule; an entry the magnet lacks counts 0.
template <class T>
void field_sums(const bounded_array<T>& an, const bounded_array<T>& bn, int nmul, const T& x, const T& y, T& by,
                T& bx) {
  using N = num_forms::num<T>;
  if (nmul < 1) {
    N::set_value(by, 0.0);
    N::set_value(bx, 0.0);
    return;
  }
  entry(by, bn, nmul);
  entry(bx, an, nmul);
  typename N::local byn;
  for (int j = nmul - 1; j >= 1; --j) {
    const bool hb = j >= bn.lbound() && j <= bn.ubound();
    const bool ha = j >= an.lbound() && j <= an.ubound();
    if (hb) {
      N::set(byn.v, by * x - bx * y + bn(j));
    } else {
      N::set(byn.v, by * x - bx * y);
    }
    if (ha) {
      N::set(bx, by * y + bx * x + an(j));
    } else {
      N::set(bx, by * y + bx * x);
    }
    N::set(by, byn.v);
  }
}

// The two-phase stop rule of the step-matrix series: wait until the measure
// changes by less than 1e-9 once, then stop at the first change that is not
// smaller than the one before.
struct series_stop {
  double m0 = 200000;
  double d0 = 1000000;
  bool checking = true;
  enum result { go_on, settled, failed };
  result next(double m) {
    if (!std::isfinite(m)) return failed;
    const double d = std::abs(m - m0);
    if (checking) {
      checking = d >= 1.0e-9;
    } else if (d >= d0) {
      return settled;
    }
    m0 = m;
    d0 = d;
    return go_on;
  }
  // True when the series ends at this term; a non-finite one with its line.
  bool done(double m);
};

// The line of a series that did not settle; a non-finite measure also marks
// the particle unstable.
void expsolr_failed(bool non_finite);

template <class T>
double magnitude(const T& v) {
  return std::abs(num_forms::num<T>::constant(v));
}

// Makes ready (real 0) or releases every entry of the arrays given.
template <class A>
void ready_all(A& a) {
  for (auto& row : a.v) {
    if constexpr (requires { row.begin(); }) {
      for (auto& e : row) polymorphic_taylor::a_opt(e);
    } else {
      polymorphic_taylor::a_opt(row);
    }
  }
}
template <class A>
void release_all(A& a) {
  for (auto& row : a.v) {
    if constexpr (requires { row.begin(); }) {
      for (auto& e : row) polymorphic_taylor::k_opt(e);
    } else {
      polymorphic_taylor::k_opt(row);
    }
  }
}

// Fixed-size work arrays of real_8 made ready on entry and released on exit;
// on doubles plain arrays.
template <class T, std::size_t N>
struct work_vec {
  std::array<T, N> v{};
  work_vec() {
    if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::allocpolyn(v);
  }
  ~work_vec() {
    if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::resetpolyn0(v);
  }
  work_vec(const work_vec&) = delete;
  work_vec& operator=(const work_vec&) = delete;
};
template <class T, std::size_t R, std::size_t C>
struct work_mat {
  std::array<std::array<T, C>, R> v{};
  work_mat() {
    if constexpr (!std::is_same_v<T, double>)
      for (auto& r : v) polymorphic_taylor::allocpolyn(r);
  }
  ~work_mat() {
    if constexpr (!std::is_same_v<T, double>)
      for (auto& r : v) polymorphic_taylor::resetpolyn0(r);
  }
  work_mat(const work_mat&) = delete;
  work_mat& operator=(const work_mat&) = delete;
};

// Terms H^i / i! of exp(H), i = 1, 2, ..., until the stop rule ends the
// series (or nmaxi terms pass, with the EXPSOLR line); add(term) adds the
// wanted entries of a term to the caller's sums and returns their measure.
template <class T, std::size_t n, class Add>
void exp_series(const std::array<std::array<T, n>, n>& h, Add add) {
  using N = num_forms::num<T>;
  work_mat<T, n, n> ad, temp;
  for (std::size_t r = 0; r < n; ++r)
    for (std::size_t c = 0; c < n; ++c) N::set_value(ad.v[r][c], r == c ? 1.0 : 0.0);
  series_stop st;
  for (int i = 1; i <= nmaxi; ++i) {
    for (std::size_t r = 0; r < n; ++r) {
      for (std::size_t c = 0; c < n; ++c) {
        N::set(temp.v[r][c], h[r][0] * ad.v[0][c]);
        for (std::size_t q = 1; q < n; ++q) N::set(temp.v[r][c], temp.v[r][c] + h[r][q] * ad.v[q][c]);
      }
    }
    for (std::size_t r = 0; r < n; ++r)
      for (std::size_t c = 0; c < n; ++c) N::set(ad.v[r][c], temp.v[r][c] / static_cast<double>(i));
    if (st.done(add(ad.v))) return;
  }
  expsolr_failed(false);
}

// Kick and drift lengths of Boole's rule over l / n: 14, 32, 12, 7 and 6
// ninetieths.
template <class T>
struct boole {
  using N = num_forms::num<T>;
  typename N::local e14, e32, e12, e7, e6;
  boole(const T& l, double n) {
    N::set(e14.v, 14.0 * l / n / 90.0);
    N::set(e32.v, 32.0 * l / n / 90.0);
    N::set(e12.v, 12.0 * l / n / 90.0);
    N::set(e7.v, 0.5 * e14.v);
    N::set(e6.v, 0.5 * e12.v);
  }
};

}  // namespace vok::s_def_kind::mk
