#pragma once
// The checks of a configuration that a parameter scan changes pass by pass.

#include "q-5/code/run_record.hpp"

namespace q5 {

// Scan pass `pass` (1 for the first) of the configuration `in` as read, the
// scanned parameter set to `value` as the pass sets it (set_scanned_items):
// the values it sets finite, and what keeps the computation finite (momenta
// that stay positive, a vertical beta wherever a horizontal one is given,
// pulse times not negative, a Twiss gamma that is a number, values that stay
// numbers in the units the program uses), as for the values read; not the
// plausibility ranges of the values read. validate_input_dat checks every
// pass so. Faults are reported at fatal level as "input.dat, line N:
// VPARAM_MIN (the first pass) or VPARAM_MAX: scan pass P (VPARAM_ID = I,
// value V): ITEM: ...", then the error stop; false with stop_on_error off.
bool check_scan_pass(const run_input_struct& in, int pass, double value);

}  // namespace q5
