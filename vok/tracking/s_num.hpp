#pragma once
// What the real and the real_8 forms of a map do differently, gathered in one
// traits struct so that each map is written once as a template: the guarded
// root, the plain root of the expanded time forms, the constant part read by
// the tests of a particle, assignment, and named work values (a plain local
// on reals; made ready and released around the call on real_8).

#include <cmath>
#include <string_view>

#include "vok/base/definition.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::num_forms {

using polymorphic_taylor::real_8;

template <class T>
struct num;

template <>
struct num<double> {
  // Work values are plain locals.
  struct local {
    double v = 0;
  };
  // The guard's ordinary case inline (the same sqrt); everything else goes
  // through the guard itself.
  static double root(double x) {
    if (precision_constants::check_stable && x >= 0) return std::sqrt(x);
    return definition::root(x);
  }
  static double plain_root(double x) { return std::sqrt(x); }
  static double constant(double x) { return x; }
  static void set(double& t, double s) { t = s; }
  static void set_value(double& t, double v) { t = v; }
};

template <>
struct num<real_8> {
  // A named real_8 is made ready on entry and released on exit.
  struct local {
    real_8 v;
    local() { polymorphic_taylor::a_opt(v); }
    ~local() { polymorphic_taylor::k_opt(v); }
    local(const local&) = delete;
    local& operator=(const local&) = delete;
  };
  static real_8 root(const real_8& x) { return polymorphic_taylor::dsqrtt(x); }
  static real_8 plain_root(const real_8& x) { return polymorphic_taylor::dsqrtt(x); }
  static double constant(const real_8& x) {
    double r = 0;
    polymorphic_taylor::realequal(r, x);
    return r;
  }
  static void set(real_8& t, const real_8& s) { polymorphic_taylor::equal(t, s); }
  static void set_value(real_8& t, double v) { polymorphic_taylor::dequaldacon(t, v); }
};

// A particle that cannot go on: flag down and the reason kept.
inline void lose(std::string_view text) {
  precision_constants::check_stable = false;
  precision_constants::set_messagelost(text);
}

}  // namespace vok::num_forms
