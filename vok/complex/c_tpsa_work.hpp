#pragma once
// Work objects of the complex layer's routines: allocated on construction and
// released on destruction, so that every path out of a routine (an engine
// failure midway included) gives its series back.

#include <algorithm>
#include <array>
#include <complex>

#include "vok/complex/c_tpsa.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/da/c_dabnew_arith.hpp"

namespace vok::c_tpsa {

struct work_taylor {
  c_taylor t;
  work_taylor() { c_allocda(t); }
  ~work_taylor() { c_killda(t); }
  work_taylor(const work_taylor&) = delete;
  work_taylor& operator=(const work_taylor&) = delete;
};

struct work_spinor {
  c_spinor s;
  work_spinor() { alloc_c_spinor(s); }
  ~work_spinor() { kill_c_spinor(s); }
  work_spinor(const work_spinor&) = delete;
  work_spinor& operator=(const work_spinor&) = delete;
};

struct work_spinmatrix {
  c_spinmatrix s;
  work_spinmatrix() { alloc_c_spinmatrix(s); }
  ~work_spinmatrix() { kill_c_spinmatrix(s); }
  work_spinmatrix(const work_spinmatrix&) = delete;
  work_spinmatrix& operator=(const work_spinmatrix&) = delete;
};

struct work_quaternion {
  c_quaternion q;
  work_quaternion() { alloc_c_quaternion(q); }
  ~work_quaternion() { kill_c_quaternion(q); }
  work_quaternion(const work_quaternion&) = delete;
  work_quaternion& operator=(const work_quaternion&) = delete;
};

// n = 0: nd2 components.
struct work_map {
  c_damap m;
  explicit work_map(int n = 0) {
    m.n = n;
    alloc_c_damap(m);
  }
  ~work_map() { kill_c_damap(m); }
  work_map(const work_map&) = delete;
  work_map& operator=(const work_map&) = delete;
};

// n = 0: nd2 components; nrmax and eps as allocation gives them.
struct work_field {
  c_vector_field f;
  explicit work_field(int n = 0) {
    f.n = n;
    alloc_c_vector_field(f);
  }
  ~work_field() { kill_c_vector_field(f); }
  work_field(const work_field&) = delete;
  work_field& operator=(const work_field&) = delete;
};

// Stored terms of a series (0 for a handle that is none).
inline int term_count(const c_taylor& t) {
  if (t.i == 0) return 0;
  int no_ = 0, nv_ = 0, first = 0, room = 0, n = 0;
  c_dabnew::dainf(t.i, no_, nv_, first, room, n);
  return n;
}

// A series without terms beyond its constant: the Lie operators take it to 0.
inline bool constant_only(const c_taylor& t) {
  const int n = term_count(t);
  if (n == 0) return true;
  if (n > 1) return false;
  static constexpr std::array<int, 100> zero{};
  std::complex<double> c{0.0, 0.0};
  c_dabnew::c_dapek(t.i, zero, c);
  return c != std::complex<double>{0.0, 0.0};
}

inline bool zero_quaternion(const c_quaternion& q) {
  return std::all_of(q.x.begin(), q.x.end(), [](const c_taylor& t) { return term_count(t) == 0; });
}

// A field with no terms at all: its exponential is the identity.
inline bool zero_field(const c_vector_field& f) {
  for (int i = 1; i <= std::min(f.n, 100); ++i)
    if (term_count(f.v[static_cast<std::size_t>(i)]) != 0) return false;
  return zero_quaternion(f.q);
}

}  // namespace vok::c_tpsa
