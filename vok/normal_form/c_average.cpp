// Averaging of a phase-space function over the angles of a normal form.

#include <array>
#include <span>

#include "vok/complex/c_tpsa_arith.hpp"
#include "vok/complex/c_tpsa_kernel.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_parts.hpp"
#include "vok/da/c_dabnew.hpp"
#include "vok/normal_form/c_normal.hpp"

namespace vok::c_tpsa {

void c_average(const c_taylor& f, const c_damap& a, c_taylor& f_average) {
  if (!c_dabnew::c_stable_da) return;
  c_taylor sum;
  c_allocda(sum);
  equal(f_average, c_trxtaylor(c_trxtaylor(f, a), from_phasor()));
  std::array<int, 100> e{};
  std::span<int> ev(e);
  cplx c{0.0, 0.0};
  int k = 1;
  c_cycle(f_average, k, &c, &ev);
  while (k != 0) {
    bool outside = false;
    check_kernel(0, a.n, std::span<int>(e.data(), static_cast<std::size_t>(nv)), outside);
    if (!outside) equal(sum, sum + dputint(c, std::span<const int>(e.data(), static_cast<std::size_t>(nv))));
    c_cycle(f_average, k, &c, &ev);
  }
  equal(f_average, sum);
  c_killda(sum);
}

}  // namespace vok::c_tpsa
