#pragma once
// Work objects of the complex layer's routines: allocated on construction and
// released on destruction, so that every path out of a routine (an engine
// failure midway included) gives its series back.

#include "vok/complex/c_tpsa.hpp"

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

}  // namespace vok::c_tpsa
