#pragma once
// Helpers shared by the source files of the complex pair series.

#include <string_view>

#include "vok/base/definition.hpp"
#include "vok/polymorphic/complex_taylor.hpp"

namespace vok::complex_taylor::detail {

// A series-valued routine: both parts taken one level up, filled (the real
// part first), and the caller's level put back.
template <class Fill>
complextaylor scratch(Fill fill) {
  const int m0 = definition::master;
  complextaylor r;
  assc(r);
  fill(r);
  definition::master = m0;
  return r;
}

// A pair of the routine's own, released on every way out.
struct work_pair {
  complextaylor p;
  work_pair() { alloccomplex(p); }
  ~work_pair() { killcomplex(p); }
  work_pair(const work_pair&) = delete;
  work_pair& operator=(const work_pair&) = delete;
};

// A series function's domain error: the text kept, the stability flags down.
void domain_error(std::string_view text);

void single_precision_check();

}  // namespace vok::complex_taylor::detail
