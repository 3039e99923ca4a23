#pragma once
// Numbers as the run's messages show them: one form for every message, so
// that a value reads alike wherever it is named.

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace q5 {

// A number as messages show it: `digits` significant digits in ES form,
// with the "E" kept before an exponent of three digits ("1.000E+300").
std::string message_number(double x, int digits = 4);

// A value the user gave (or a scan pass computed) as messages show it: the
// fewest significant digits, four at least, that read back as the value, so
// that it is told from a bound it passes ("1.0005E+03" beside 1E+03).
std::string message_value(double x);

// The edit descriptors, comma-separated, that write each of `values` by the
// fixed-point descriptor `fw_d` ("f12.6") where it fits, and else whole
// after a blank ("1x, f0.6"): a value a result file takes never reads as
// asterisks, though its column then runs wider. In a table of columns
// (`apart`) a value must fit with a blank before it, so that it never runs
// into the column before; after a label ("betax =") it may fill its field.
std::vector<std::string> whole_fixed_fields(std::string_view fw_d, std::initializer_list<double> values,
                                            bool apart = true);
// The same, joined by commas.
std::string whole_fixed_descriptors(std::string_view fw_d, std::initializer_list<double> values, bool apart = true);

// The format of a line of labelled values, "(a, 3x, a, F, 3x, a, F, ...)"
// (without the first "a, " when there is no `lead` text), each F written
// whole (whole_fixed_fields after a label).
std::string labelled_fixed_format(std::string_view fw_d, std::initializer_list<double> values, bool lead);

}  // namespace q5
