#pragma once
// Kick of a bi-Gaussian bunch and the slicing of an opposing bunch.

#include <span>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Normalised transverse kick (kx, ky) of a Gaussian bunch on a particle at
// (x/sigma_x, y/sigma_y), for r = sigma_y/sigma_x.
void bbi_kick(double x, double y, double r, double& kx, double& ky);

// z positions of the n_slice slices of the opposing bunch of a BeamBeam
// element, first slice first: z_slice[i - 1] is slice i, and z_slice[n_slice]
// (the entry after the last slice) is set to 0. z_slice holds at least
// n_slice + 1 entries.
void bbi_slice_calc(const ele_struct& ele, int n_slice, std::span<double> z_slice);

}  // namespace kesp
