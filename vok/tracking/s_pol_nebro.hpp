#pragma once
// The wiggler part of a knob recipe: which parameters of a wiggler's
// polymorphic object become knobs, and with which scales.

#include <array>

namespace vok {

struct pol_block_nebro {
  std::array<int, 6> iinternal{};  // knob index of internal(1..6); 0: none
  std::array<double, 6> sinternal{};
  std::array<int, 10> ia{};        // knob index of the first ten term amplitudes
  std::array<double, 10> sa{};
};

}  // namespace vok

namespace vok::s_pol_nebro {

// Indices 0, scales 1; i is not read.
void blpol2_0(pol_block_nebro& part, int i);

}  // namespace vok::s_pol_nebro
