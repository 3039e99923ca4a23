#pragma once
// The one kernel behind the reciprocal, logarithm and exponential of a pair:
// the argument split into its constant part z0 and a nilpotent part S, the
// powers of S summed to order no on the engine's vectors, the scalar
// function of z0 folded in.

#include "vok/polymorphic/complex_taylor.hpp"

namespace vok::complex_taylor::detail {

enum class series_fn { inv, log, exp };

// s2 = f(s1); s2 allocated by the caller (it may be s1).
void nilpotent_kernel(series_fn f, const complextaylor& s1, complextaylor& s2);

}  // namespace vok::complex_taylor::detail
