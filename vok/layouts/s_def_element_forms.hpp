#pragma once
// What the real and polymorphic forms of a magnet do differently, for the
// element operations written once over both: arithmetic on a parameter and
// the refresh of kind data derived from the multipoles.

#include <type_traits>

#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/polymorphic/polymorphic_taylor.hpp"

namespace vok::s_def_element::forms {

template <class E>
constexpr bool polymorphic = std::is_same_v<E, elementp>;

// x = f x.
inline void scale(double& x, double f) { x *= f; }
inline void scale(polymorphic_taylor::real_8& x, double f) { polymorphic_taylor::equal(x, x * f); }

// x = i x + v.
inline void add_scaled(double& x, int i, double v) { x = i * x + v; }
inline void add_scaled(polymorphic_taylor::real_8& x, int i, double v) {
  polymorphic_taylor::equal(x, polymorphic_taylor::iscmul(i, x) + v);
}

// x = v.
inline void assign(double& x, double v) { x = v; }
inline void assign(polymorphic_taylor::real_8& x, double v) { polymorphic_taylor::dequaldacon(x, v); }

// Curved-multipole data of kind 40 and step matrices of kind 37 follow the
// multipoles they are made from.
inline void refresh_derived(element& el) {
  if (el.kind == 40 && el.mr10) s_def_kind::getaeber(*el.mr10);
  if (el.kind == 37 && el.t7) s_def_kind::getmat7r(*el.t7);
}
inline void refresh_derived(elementp& el) {
  if (el.kind == 40 && el.mr10) s_def_kind::getaebep(*el.mr10);
  if (el.kind == 37 && el.t7) s_def_kind::getmat7d(*el.t7);
}

}  // namespace vok::s_def_element::forms

namespace vok::s_def_element::forms {

// The value of a parameter as a plain real (a series gives its constant part).
inline double value(double x) { return x; }
inline double value(const polymorphic_taylor::real_8& x) {
  double r = 0;
  polymorphic_taylor::realequal(r, x);
  return r;
}

// A new parameter, ready to be assigned.
inline void make(double& x) { x = 0; }
inline void make(polymorphic_taylor::real_8& x) { polymorphic_taylor::a_opt(x); }
inline void unmake(double&) {}
inline void unmake(polymorphic_taylor::real_8& x) { polymorphic_taylor::k_opt(x); }

template <class V>
void release_array(sim_utils::bounded_array<V>& a) {
  for (V& x : a.v) unmake(x);
  a = sim_utils::bounded_array<V>{};
}

}  // namespace vok::s_def_element::forms
