#pragma once
// Transfer matrices of the elements of a lattice about a reference orbit.

#include <vector>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes `mat6` and `vec0` of element `ix_ele` (negative: every element) of
// branch `ix_branch` (-1: every branch) about `ref_orb` (entry i at the exit
// of element i; absent: the zero orbit).
void lat_make_mat6(lat_struct& lat, int ix_ele = -1, const std::vector<coord_struct>* ref_orb = nullptr,
                   int ix_branch = 0, bool* err_flag = nullptr);

}  // namespace kesp
