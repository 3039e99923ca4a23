#pragma once
// What the kind sweeps share: the spin they start with, every tracking method
// by name, and the starts (x, px, y, py, z, pz) = (A, A / 10, 0.7 A, -A / 20,
// A / 5, pz) at A = 0, 0.3 and 3 mm and pz = -1e-3, 0, 1e-3.

#include <array>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kind_sweep {

inline constexpr std::array<double, 3> spin0 = {0.48, 0.6, 0.64};

struct method_name {
  int method;
  const char* name;
};
inline constexpr std::array<method_name, 12> methods = {{{kesp::kesp_standard, "standard"},
                                                         {kesp::symp_lie_vok, "symp_lie_vok"},
                                                         {kesp::runge_kutta, "runge_kutta"},
                                                         {kesp::linear, "linear"},
                                                         {kesp::symp_map, "symp_map"},
                                                         {kesp::taylor, "taylor"},
                                                         {kesp::fixed_step_runge_kutta, "fixed_step_runge_kutta"},
                                                         {kesp::symp_lie_kesp, "symp_lie_kesp"},
                                                         {kesp::boris, "boris"},
                                                         {kesp::fixed_step_time_runge_kutta, "fixed_step_time_runge_kutta"},
                                                         {kesp::mad, "mad"},
                                                         {kesp::time_runge_kutta, "time_runge_kutta"}}};

inline std::vector<std::array<double, 6>> starts() {
  std::vector<std::array<double, 6>> v;
  for (double a : {0.0, 3e-4, 3e-3})
    for (double pz : {-1e-3, 0.0, 1e-3}) v.push_back({a, a / 10, 0.7 * a, -a / 20, a / 5, pz});
  return v;
}

}  // namespace kind_sweep
