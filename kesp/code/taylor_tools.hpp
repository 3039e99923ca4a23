#pragma once
// Taylor maps held as term lists.

#include <array>
#include <span>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Position (from 1) of the term with these exponents; with do_allocation a
// missing term is appended; otherwise 0.
int taylor_term_index(taylor_struct& bete, const std::array<int, 6>& exponent, bool do_allocation);

// The identity map.
void taylor_make_unit(std::span<taylor_struct> bete, const std::array<double, 6>* ref_orb = nullptr);

// Frees the term arrays of every component.
void kill_taylor(std::span<taylor_struct> bete);

bool eq_cartesian_map(const cartesian_map_struct& f1, const cartesian_map_struct& f2);

}  // namespace kesp
