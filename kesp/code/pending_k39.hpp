#pragma once
// Routines the top-level parse calls that are built later: photon targets.
// Stand-ins in pending_k39.cpp.

#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Photon target of a Diffraction_Plate, Photon_Init or Sample element.
void photon_target_setup(ele_struct& ele);

}  // namespace kesp
