#pragma once
// A particle crossing a layer of material: multiple scattering (kick and
// displacement) and ionisation energy loss drawn from the Landau
// distribution. Both treat the particle as a muon whose momentum is
// (1 + pz) times the reference momentum.

#include <array>
#include <span>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/beam/materials.hpp"

namespace q5 {

// Layer orientation when none is given.
inline constexpr std::array<double, 3> default_surface_normal = {0, 0, 1};

// Highland kick and correlated displacement through `thickness` metres of
// `mat` (path length thickness / cos of the angle to `normal`); changes x, px,
// y, py and z. Four unit Gaussians per call. A name containing "Vacuum", or a
// layer not crossed forwards (cos <= 0), leaves the particle alone.
void scatter(const material_struct& mat, double thickness, kesp::coord_struct& orb,
             const std::array<double, 3>& normal = default_surface_normal);

// Landau-distributed ionisation loss plus the transition-radiation term;
// changes pz only. One uniform draw per call. The material "Vacuum", or a
// layer not crossed forwards, leaves the particle alone; a particle left with
// no kinetic energy is marked Lost.
void energyloss(const material_struct& mat, double thickness, kesp::coord_struct& orb,
                const std::array<double, 3>& normal = default_surface_normal);

// Scatters `count` particles from rest through five inflector-end stacks and
// prints their spread after each.
void test_inflectork317endscatter(int count = 50000);

// Prints the means and RMS of x, px, y, py over all records (at least one).
void calculatermsscatteringangles(std::span<const kesp::coord_struct> orbs);

}  // namespace q5
