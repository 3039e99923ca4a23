#pragma once
// Step counts of the Taylor tracking library's integrators.

#include <array>

namespace vok {

// t(1..6) from length L, strength g and tolerance dl; order the chosen
// integrator order. t(0) is unused.
void check_bend(double xl, double ne, double rhoi, double eps, std::array<double, 7>& t, int& order);

}  // namespace vok
