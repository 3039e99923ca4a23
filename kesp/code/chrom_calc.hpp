#pragma once
// Linear chromaticity of a ring branch.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Chromaticities dQ/dpz of the a and b modes from 4-D closed orbits and
// periodic Twiss at pz - delta_e and pz + delta_e, on copies of `lat` with
// the RF off; where an element's pz changes with x, px, y or py (an electric
// field off momentum) the tunes are the eigen-tunes of the one-turn matrix
// over (x, px, y, py, pz), each eigen-pair named after the on-momentum normal
// mode whose action it carries most. A non-positive delta_e becomes 1e-4
// (written back). chrom_a and chrom_b are set only on success; `err_flag` is
// true until then, and stays true (with a message) when a side has no closed
// orbit, no stable Twiss or not two oscillating eigen-pairs. The optional
// lattices and orbits receive the low and high sides.
void chrom_calc(const lat_struct& lat, double& delta_e, double& chrom_a, double& chrom_b, bool* err_flag = nullptr,
                double pz = 0, lat_struct* lat_low = nullptr, lat_struct* lat_high = nullptr,
                std::vector<coord_struct>* orbit_low = nullptr, std::vector<coord_struct>* orbit_high = nullptr,
                int ix_branch = 0);

}  // namespace kesp
