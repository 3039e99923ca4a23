#pragma once
// Template bodies of the simple-kind maps; included by the sources that
// instantiate them and by integrators that want them inlined.

#include "vok/integrators/s_def_kind.hpp"
#include "vok/tracking/s_num.hpp"

namespace vok::s_def_kind {

template <class T>
void drift(const T& l, double ld, double beta0, const internal_state& k, bool exact, bool time, vec6<T>& x) {
  using N = num_forms::num<T>;
  const int tp = k.totalpath;
  if (exact) {
    typename N::local pz;
    if (time) {
      N::set(pz.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4] - x[1] * x[1] - x[3] * x[3]));
      N::set(x[0], x[0] + l * x[1] / pz.v);
      N::set(x[2], x[2] + l * x[3] / pz.v);
      N::set(x[5], x[5] + l * (1.0 / beta0 + x[4]) / pz.v - (1 - tp) * ld / beta0);
    } else {
      N::set(pz.v, N::root((1.0 + x[4]) * (1.0 + x[4]) - x[1] * x[1] - x[3] * x[3]));
      N::set(x[0], x[0] + l * x[1] / pz.v);
      N::set(x[2], x[2] + l * x[3] / pz.v);
      N::set(x[5], x[5] + l * (1.0 + x[4]) / pz.v - (1 - tp) * ld);
    }
  } else if (time) {
    typename N::local b;
    N::set(b.v, N::root(1.0 + 2.0 * x[4] / beta0 + x[4] * x[4]));
    N::set(x[0], x[0] + l * x[1] / b.v);
    N::set(x[2], x[2] + l * x[3] / b.v);
    N::set(x[5], x[5] + (1.0 + (x[1] * x[1] + x[3] * x[3]) / (2.0 * (b.v * b.v))) * (1.0 / beta0 + x[4]) * l / b.v -
                     (1 - tp) * l / beta0);
  } else {
    if (N::constant(x[4]) == -1.0) {
      num_forms::lose("s_def_kind drift : 1 + delta = 0 ");
      return;
    }
    typename N::local a;
    N::set(a.v, 1.0 + x[4]);
    N::set(x[5], x[5] + tp * l + l * (x[1] * x[1] + x[3] * x[3]) / (2.0 * (a.v * a.v)));
    N::set(x[0], x[0] + l * x[1] / a.v);
    N::set(x[2], x[2] + l * x[3] / a.v);
  }
}

}  // namespace vok::s_def_kind
