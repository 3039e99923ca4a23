#pragma once
// The linear optics of a branch as files in the run directory: the transverse
// 4x4 blocks of the element matrices, and each element's 6x6 matrix restated
// as a Taylor element of the lattice language.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// "transfer_matrix_file_branchNN.dat" (NN the branch index, two digits) with
// the 4x4 block of every tracked element, and a Taylor-element file of each.
void write_transfermatrix(const kesp::lat_struct& lat, int ix_branch);

// The name of the Taylor-element file of the element named `ele_name`.
std::string taylor_file_name(std::string_view ele_name);

// "<name>_taylor.dat", the element's name whole (as inside the file): the
// element's matrix as a Taylor element with its length and x_angle = px of
// `ref`.
void create_taylor_ele(const kesp::ele_struct& ele, const kesp::coord_struct& ref);

// "<name>_inv_taylor.dat" (the name whole): the symplectic
// inverse of the element's matrix as a Taylor element; the matrices used are
// printed on standard output.
void create_inv_taylor_ele(const kesp::ele_struct& ele);

}  // namespace q5
