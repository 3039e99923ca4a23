#pragma once
// The checks of a configuration that a parameter scan changes pass by pass.

#include "q-5/code/run_record.hpp"

namespace q5 {

// The values in force for scan pass `pass` (1 for the first), the scanned
// parameter set to `value`: every real finite, and what keeps the
// computation finite (momenta that stay positive, a vertical beta wherever a
// horizontal one is given, pulse times not negative), as for the values
// read. The plausibility ranges of the values read are not applied. Faults
// are reported at fatal level as "input.dat, line N: ITEM: scan pass P
// (VPARAM_ID = I, value V): ...", then the error stop; false with
// stop_on_error off.
bool check_scan_pass(const run_input_struct& in, int pass, double value);

}  // namespace q5
