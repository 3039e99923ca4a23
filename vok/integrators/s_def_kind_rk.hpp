#pragma once
// Explicit Runge-Kutta steps of order 2 (midpoint), 4 (classical) and 6
// (eight stages, Butcher's rational tableau) on a phase-space 6-vector, one
// template over the number type. Each stage is k_i = h F(y + sum a_ij k_j),
// the sums formed as (c_1 k_1 + c_2 k_2 + ...)/den in the tableau's order so
// that real results do not depend on the caller.

#include <array>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "vok/tracking/s_euclidean.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

// A 6-vector of work values: made ready on entry and released on exit on
// real_8, plain on doubles.
template <class T>
struct work6 {
  s_euclidean::vec6<T> v{};
  work6() {
    if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::allocpolyn(v);
  }
  ~work6() {
    if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::resetpolyn0(v);
  }
  work6(const work6&) = delete;
  work6& operator=(const work6&) = delete;
};

namespace rk_detail {

// Row of a tableau: integer weights of k_1.. over one denominator.
struct row {
  std::array<double, 8> c;
  double den;
};

template <int order>
struct tableau;

template <>
struct tableau<2> {
  static constexpr int stages = 2;
  static constexpr std::array<row, 2> a = {{{{}, 1}, {{1}, 2}}};
  static constexpr row b = {{0, 1}, 1};
};

template <>
struct tableau<4> {
  static constexpr int stages = 4;
  static constexpr std::array<row, 4> a = {{{{}, 1}, {{1}, 2}, {{0, 1}, 2}, {{0, 0, 1}, 1}}};
  static constexpr row b = {{1, 2, 2, 1}, 6};
};

template <>
struct tableau<6> {
  static constexpr int stages = 8;
  static constexpr std::array<row, 8> a = {{{{}, 1},
                                            {{1}, 9},
                                            {{1, 3}, 24},
                                            {{1, -3, 4}, 6},
                                            {{-5, 27, -24, 6}, 8},
                                            {{221, -981, 867, -102, 1}, 9},
                                            {{-183, 678, -472, -66, 80, 3}, 48},
                                            {{716, -2079, 1002, 834, -454, -9, 72}, 82}}};
  static constexpr row b = {{41, 0, 216, 27, 272, 27, 216, 41}, 840};
};

// Row s of a tableau: the stage rows, then the final weights as row
// `stages`.
template <class tab, std::size_t s>
constexpr const row& row_of() {
  if constexpr (s == tab::stages) return tab::b;
  else return tab::a[s];
}

// sum = (sum of c[j] k_j[i], j < n) of row s in the row's order, a weight of
// 1 taken as the stage itself, zero weights skipped; false when every weight
// is 0. The row is a compile-time constant so that the stage sums unroll.
template <class tab, std::size_t s, class T, std::size_t S, std::size_t... J>
bool weigh(const std::array<work6<T>, S>& k, std::size_t i, T& sum, std::index_sequence<J...>) {
  using N = num_forms::num<T>;
  bool first = true;
  [[maybe_unused]] const auto term = [&]<std::size_t j>(std::integral_constant<std::size_t, j>) {
    constexpr double c = row_of<tab, s>().c[j];
    if constexpr (c != 0) {
      const T& kj = k[j].v[i];
      if (first) {
        if constexpr (c == 1) N::set(sum, kj);
        else N::set(sum, c * kj);
        first = false;
      } else {
        N::set(sum, sum + c * kj);
      }
    }
  };
  (term(std::integral_constant<std::size_t, J>{}), ...);
  return !first;
}

// t = y + sum / den of row s.
template <class tab, std::size_t s, class T>
void advance(const T& y, const T& sum, T& t) {
  using N = num_forms::num<T>;
  constexpr double den = row_of<tab, s>().den;
  if constexpr (den == 1) N::set(t, y + sum);
  else N::set(t, y + sum / den);
}

// Stage s: arg = y + (sum of a_sj k_j)/den, then k_s = h F(arg); feval gets
// the stage index as a compile-time constant.
template <class tab, std::size_t s, class T, std::size_t S, class F>
void stage(const T& h, const s_euclidean::vec6<T>& y, std::array<work6<T>, S>& k, work6<T>& arg, work6<T>& f,
           T& sum, F& feval) {
  using N = num_forms::num<T>;
  for (std::size_t i = 0; i < 6; ++i) {
    if (weigh<tab, s>(k, i, sum, std::make_index_sequence<s>{})) advance<tab, s>(y[i], sum, arg.v[i]);
    else N::set(arg.v[i], y[i]);
  }
  feval(std::integral_constant<std::size_t, s>{}, arg.v, f.v);
  for (std::size_t i = 0; i < 6; ++i) N::set(k[s].v[i], h * f.v[i]);
}

// One step, feval(stage, y, f) told the stage index.
template <int order, class T, class F>
void rk_step_staged(const T& h, s_euclidean::vec6<T>& y, F&& feval) {
  using N = num_forms::num<T>;
  using tab = tableau<order>;
  constexpr std::size_t ns = tab::stages;
  work6<T> arg, f;
  std::array<work6<T>, ns> k;
  typename N::local sum;
  [&]<std::size_t... s>(std::index_sequence<s...>) {
    (stage<tab, s>(h, y, k, arg, f, sum.v, feval), ...);
  }(std::make_index_sequence<ns>{});
  for (std::size_t i = 0; i < 6; ++i) {
    if (weigh<tab, ns>(k, i, sum.v, std::make_index_sequence<ns>{})) advance<tab, ns>(y[i], sum.v, y[i]);
  }
}

}  // namespace rk_detail

// One step of length h of y' = F(y), F(y, f) writing f. Stage vectors live
// for the step only.
template <int order, class T, class F>
void rk_step(const T& h, s_euclidean::vec6<T>& y, F&& feval) {
  rk_detail::rk_step_staged<order>(
      h, y, [&](auto, const s_euclidean::vec6<T>& arg, s_euclidean::vec6<T>& f) { feval(arg, f); });
}

namespace rk_stages {

// Stage fractions of the Runge-Kutta tableaus, as num/den.
template <int order>
struct stage_at;
template <>
struct stage_at<2> {
  static constexpr std::array<std::array<int, 2>, 2> c = {{{0, 1}, {1, 2}}};
};
template <>
struct stage_at<4> {
  static constexpr std::array<std::array<int, 2>, 4> c = {{{0, 1}, {1, 2}, {1, 2}, {1, 1}}};
};
template <>
struct stage_at<6> {
  static constexpr std::array<std::array<int, 2>, 8> c = {
      {{0, 1}, {1, 9}, {1, 6}, {1, 3}, {1, 2}, {2, 3}, {5, 6}, {1, 1}}};
};

}  // namespace rk_stages

// One Runge-Kutta step of y' = F(z, y) from z over h: feval(zs, y, f) at the
// stage positions zs = z + (num h)/den.
template <int order, class T, class F>
void rk_step_z(const T& z, const T& h, s_euclidean::vec6<T>& y, F&& feval) {
  using N = num_forms::num<T>;
  typename N::local zs;
  rk_detail::rk_step_staged<order>(h, y, [&](auto s, const s_euclidean::vec6<T>& arg, s_euclidean::vec6<T>& f) {
    constexpr auto c = rk_stages::stage_at<order>::c[decltype(s)::value];
    if constexpr (c[0] == 0) N::set(zs.v, z);
    else if constexpr (c[0] == c[1]) N::set(zs.v, z + h);
    else if constexpr (c[0] == 1) N::set(zs.v, z + h / static_cast<double>(c[1]));
    else N::set(zs.v, z + static_cast<double>(c[0]) * h / static_cast<double>(c[1]));
    feval(zs.v, arg, f);
  });
}

}  // namespace vok::s_def_kind
