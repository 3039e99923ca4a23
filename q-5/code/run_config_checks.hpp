#pragma once
// The checks of a configuration that a parameter scan changes pass by pass.

#include <string>
#include <string_view>

#include "q-5/code/run_record.hpp"

namespace q5 {

// A number as messages show it: `digits` significant digits in ES form,
// with the "E" kept before an exponent of three digits ("1.000E+300").
std::string message_number(double x, int digits = 4);

// A value the user gave (or a scan pass computed) as messages show it: the
// fewest significant digits, four at least, that read back as the value, so
// that it is told from a bound it passes ("1.0005E+03" beside 1E+03).
std::string message_value(double x);

// Scan pass `pass` (1 for the first) of the configuration `in` as read, the
// scanned parameter set to `value` as the pass sets it (set_scanned_items):
// the values it sets finite, each quadrupole setting it scales of the kind
// it was read as (a plate voltage stays one, a field index one, the marker
// the marker; 0 is no field in either), and then the configuration of the
// pass through every check of a configuration that was read, ranges and
// warnings included. validate_input_dat checks every pass so. Faults are
// reported at fatal level as "input.dat, line N: VPARAM_MIN (the first pass)
// or VPARAM_MAX: scan pass P (VPARAM_ID = I, value V): ITEM: ...", then the
// error stop; false with stop_on_error off. Warnings read alike.
bool check_scan_pass(const run_input_struct& in, int pass, double value);

// "input.dat, line N: VPARAM_MIN: scan pass P (VPARAM_ID = I, value V): ITEM: "
// (VPARAM_MAX from pass 2 on): where a fault of pass `pass` is named.
std::string scan_pass_where(int pass, int vparam_id, double value, std::string_view item);

}  // namespace q5
