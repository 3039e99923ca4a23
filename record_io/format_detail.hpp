#pragma once
// Pieces of the formatted writer that list-directed output shares.

#include <cstdint>
#include <string>

namespace record_io::detail {

// A real in its list-directed form: 25 columns (17 significant digits, fixed
// form for 0.1 <= |x| < 1e17 followed by five blanks, else 1P exponent form
// with three exponent digits); `complex_part`: without padding, and with 18
// significant digits in the exponent form, as gfortran writes complex values.
void put_list_real(std::string& out, double x, bool complex_part);

// An integer right-aligned in w columns.
void put_integer_width(std::string& out, std::int64_t v, int w);

}  // namespace record_io::detail
