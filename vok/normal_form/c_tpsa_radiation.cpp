// Radiation test and the equilibrium moments and emittances of a map with a
// stochastic part.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstddef>

#include "numerical/nr_view.hpp"
#include "vok/complex/c_tpsa_maps.hpp"
#include "vok/complex/c_tpsa_work.hpp"
#include "vok/normal_form/c_tpsa_envelopes.hpp"

namespace vok::c_tpsa {

void c_check_rad(const std::array<std::array<cplx, 6>, 6>& e, bool& rad) {
  double s = 0.0;
  for (const auto& row : e)
    for (const cplx& c : row) s += std::hypot(c.real(), c.imag());
  rad = s != 0.0;
}

void c_normal_radiation(c_damap& m, c_normal_form& nf) {
  // Planes beyond the map's components keep eigenvalue 0: their entries are
  // divided by 1.
  std::array<std::array<cplx, 6>, 6> lin{};
  const int n = std::min(m.n, 6);
  matrixmapr(numerical::mat_view<cplx>(&lin[0][0], n, n, 6, 1), m);
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t j = 0; j < 6; ++j) {
      cplx& d = m.stochastic[i][j];
      // An undamped pair without diffusion stays without moments.
      if (d != cplx{0.0, 0.0}) d = d / (1.0 - lin[i][i] * lin[j][j]);
      nf.sigma_a[i][j] = d;
    }
  }
  for (std::size_t k = 1; k <= 3; ++k) nf.emittance[k] = 0.5 * std::abs(nf.sigma_a[2 * k - 2][2 * k - 1]);
  work_map f;
  c_equalmap(f.m, from_phasor());
  c_equalmap(m, c_adjoint(nf.normalising_map, c_adjoint(f.m, m, 1), 1));
  nf.sigma_b = m.stochastic;
}

}  // namespace vok::c_tpsa
