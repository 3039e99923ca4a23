#pragma once
// Line layer of the classic flat file: list, wide and text lines out; whole
// lines in, values taken from one line at a time, so no reader runs past the
// record it reads. Every read failure names the file and the line and ends
// the run.

#include <initializer_list>
#include <string>
#include <string_view>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"

namespace vok::madx_keywords::lines {

// Ends the run: "<file>, line N: what", then the stop code when not 0.
[[noreturn]] void fail(int mf, std::string_view what, int code = 0);

void text(int mf, std::string_view t);
void list(int mf, std::initializer_list<record_io::item> items);
// The list line padded with blanks to exactly `width` characters; a line
// that cannot fit stops the run rather than lose values.
void wide(int mf, std::initializer_list<record_io::item> items, std::size_t width = 255);

// The next line, whole; the end of the file fails.
std::string line(int mf);
// The next line cut or padded to `width` characters.
std::string line_as_text(int mf, std::size_t width);
// The first word of the next line (up to a blank, comma or slash).
std::string first_word(int mf);
// Values from the given text, which is line `mf` just read; too few values
// or a bad one fail.
void values_from(int mf, std::string_view text, std::initializer_list<record_io::read_target> targets);
// Values from the next line.
void values(int mf, std::initializer_list<record_io::read_target> targets);
// Counts read from the file, checked before anything is sized by them.
// n records of at least `bytes_per_item` bytes each are to follow (a line
// with a value is two bytes at least): fails unless 0 <= n and the file is
// long enough to hold them. A file that is not regular has no length to
// check against: what is made from it must grow as it is read.
void count_fits(int mf, long long n, std::string_view what, unsigned bytes_per_item = 2);
// The largest SECTOR_NMUL_MAX a file may ask for: the tilt and factorial
// tables, the multipole blocks and the files' multipole arrays hold 22
// orders, and the cost of recomputing the curved tables grows steeply beyond.
inline constexpr int sector_nmul_limit = 22;
// The curved-multipole sizes a file asks for: both in 0..sector_nmul_limit,
// else the read fails.
void sector_sizes_fit(int mf, int sector_nmul, int sector_nmul_max);

// Blanks out, upper case.
std::string compressed(std::string_view s);
bool contains(std::string_view s, std::string_view what);

}  // namespace vok::madx_keywords::lines
