#pragma once
// Completing an element once all of its attributes are set from lattice text:
// walls initialised, automatic apertures set, conflicting ways of giving one
// quantity reported, and the dependent attributes derived (bends by ANGLE,
// G, RHO, L or L_CHORD, cavity voltages, wiggler poles, Twiss of a branch's
// beginning element). An Rbend leaves as an Sbend with sub_key Rbend.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Changes `ele` in place; problems go through parser_error.
void settable_dep_var_bookkeeping(ele_struct& ele);
// Warns of an element tracked by linear whose matrix is made by tracking it,
// so by linear too: with its name, file and line.
void warn_linear_through_its_own_matrix(const ele_struct& ele);

}  // namespace kesp
