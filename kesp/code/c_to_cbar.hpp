#pragma once
// The normalised coupling matrix of the linear optics.

#include <array>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// The normalised coupling matrix Cbar of the element.
void c_to_cbar(const ele_struct& ele, std::array<std::array<double, 2>, 2>& cbar_mat);

}  // namespace kesp
