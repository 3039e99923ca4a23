#pragma once
// Fixed-size work arrays of the field-map kinds: made ready on entry and
// released on exit on real_8, plain on doubles.

#include <array>
#include <type_traits>

#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::s_def_kind {

template <class T, std::size_t M>
struct workn {
  std::array<T, M> v{};
  workn() {
    if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::allocpolyn(v);
  }
  ~workn() {
    if constexpr (!std::is_same_v<T, double>) polymorphic_taylor::resetpolyn0(v);
  }
  workn(const workn&) = delete;
  workn& operator=(const workn&) = delete;
};
// Three rows of C derivatives.
template <class T, std::size_t C = 2>
struct work_da {
  std::array<std::array<T, C>, 3> v{};
  work_da() {
    if constexpr (!std::is_same_v<T, double>)
      for (auto& r : v) polymorphic_taylor::allocpolyn(r);
  }
  ~work_da() {
    if constexpr (!std::is_same_v<T, double>)
      for (auto& r : v) polymorphic_taylor::resetpolyn0(r);
  }
  work_da(const work_da&) = delete;
  work_da& operator=(const work_da&) = delete;
};

}  // namespace vok::s_def_kind
