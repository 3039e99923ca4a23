#pragma once
// Inflector and kicker settings written into the lattice elements that model
// them.

#include <string>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

// Grid 1 of "INFLECTOR" scaled by -inflector_field; "Q5" gets x_pitch = angle
// and x_offset = 0. `unused` is kept for the callers. Stops the run when
// either element or the inflector's grid is missing. The settings are
// printed unless `verbose` is off.
void set_inflector_params(kesp::lat_struct& lat, int unused, double angle, bool verbose = true);

// Why set_inflector_params cannot set `lat` up (its fatal message), "" when
// it can: checked at start-up, before any result is written. `lat` is only
// read (the element search takes a lattice it may change).
std::string inflector_setup_fault(kesp::lat_struct& lat);

// Every element named with "KICKER" (a super or slice slave through its first
// lord) gets KICKER_FIELD, KICK_WIDTH and DTRISE_AND_FALL of the kicker its
// KICKER_ID selects. Stops the run when KICKER_ID is missing or outside 1..4.
// Each kicker's field is shown on standard output unless `quiet`.
void set_kicker_params(kesp::lat_struct& lat, const kicker_params_struct& kicker_params, bool quiet = false);

// Why set_kicker_params would stop on `lat` (its fatal message), "" when it
// would not: checked at start-up. Reading KICKER_ID by name only reads.
std::string kicker_setup_fault(kesp::lat_struct& lat);

// The kickers whose field is the ring's model (field_calc = custom), each
// with its KICKER_ID; one without a good KICKER_ID is left to
// kicker_setup_fault.
std::vector<pulse_kicker> kickers_of_the_model(kesp::lat_struct& lat);

// Whether some element of `lat` takes the settings of kicker k (1..4).
bool lattice_has_kicker(kesp::lat_struct& lat, int k);

}  // namespace q5
