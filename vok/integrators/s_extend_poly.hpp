#pragma once
// Polymorphic extensions of the integrators.

#include <span>

namespace vok::s_extend_poly {

// The base-2 digits of n, least significant first, into flag (the rest -1);
// every entry -1 for n <= 0.
void analyse_aperture_flag(int n, std::span<int> flag);

}  // namespace vok::s_extend_poly
