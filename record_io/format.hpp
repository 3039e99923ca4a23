#pragma once
// Formatted output by edit descriptor and format text, as the record output of
// the programs' file writers and messages expects it: I, O, Z, F, E, ES, EN, D,
// G, A, L, X, quoted text, "/", repeat counts and parenthesised groups. The
// exact text of every form follows the usual rules of formatted record output
// (the committed reference table in tests/record_io is the authority).

#include <complex>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace record_io {

// One item of an output list. A complex value takes two real descriptors.
using item = std::variant<int, std::int64_t, double, bool, std::string_view,
                          std::complex<double>>;

// Format one value by one data edit descriptor (case ignored, no repeat
// count): "i0", "i8.3", "f10.4", "es15.7", "e12.4e3", "en12.3", "d20.12",
// "g20.13", "g0", "a", "a10", "l1", "o8", "z4". A value that does not fit its
// width gives w asterisks. A descriptor that does not suit the value is
// handled as the usual rules say (an integer under G is written as Iw, a
// real under I gives asterisks of the width). A descriptor without a width
// ("i", "g", "e", "f", "l", "a") takes a form wide enough for any value: I0,
// G0 for every real descriptor, L2, A. A scale factor may lead ("1pe12.4").
// An invalid descriptor gives "*".
std::string format_value(std::string_view descriptor, int v);
std::string format_value(std::string_view descriptor, std::int64_t v);
std::string format_value(std::string_view descriptor, double v);
std::string format_value(std::string_view descriptor, bool v);
std::string format_value(std::string_view descriptor, std::string_view v);
// A text literal is a text, not a logical.
inline std::string format_value(std::string_view descriptor, const char* v) {
  return format_value(descriptor, std::string_view(v));
}

// The short list-directed real: 15 significant digits in fixed notation from
// 0.1 up ("0.500000000000000", "-210.000000000000"), else 16 with E and a
// three-digit exponent ("2.734375000000002E-002"); no blanks.
std::string short_list_real(double x);

// Kept storage for formatting without allocating once it has grown: the
// records one after the other in `text`, record i ending at `ends[i]`.
struct format_buffer {
  std::string text;
  std::vector<std::size_t> ends;
  std::string rec, scratch;
  std::size_t size() const { return ends.size(); }
  std::string_view record(std::size_t i) const {
    const std::size_t b = i == 0 ? 0 : ends[i - 1];
    return std::string_view(text).substr(b, ends[i] - b);
  }
};

// A format text, parsed once, e.g. "(1x,g20.13,2(1x,i8))" or "(a, es15.7)".
// The outer parentheses may be left out. Parsing errors are reported through
// `ok()` and `error()`; formatting with a bad format gives no records.
class compiled_format {
public:
  explicit compiled_format(std::string_view format_text);
  ~compiled_format();
  compiled_format(compiled_format&&) noexcept;
  compiled_format& operator=(compiled_format&&) noexcept;

  bool ok() const;
  const std::string& error() const;
  // The format holds "$": its last record is not ended by a new line.
  bool no_advance() const;

  // The records written for the items: "/" ends a record, and when the items
  // outlast the format, control reverts to the last top-level group (or the
  // whole format) and a new record starts. Trailing blanks are kept as the
  // descriptors produce them (X at the end of a record adds nothing).
  std::vector<std::string> records(std::span<const item> items) const;
  // The same records into kept storage (no records with a bad format).
  void format_into(std::span<const item> items, format_buffer& buf) const;

private:
  struct impl;
  std::unique_ptr<impl> p_;
};

// Formats the items and writes the records to a unit (see units.hpp), through
// storage kept per thread, so a writer called every turn does not allocate.
// Returns the first non-zero status of the writes.
//
// A result file takes only finite numbers: on a unit that holds results
// (unit_holds_results) a real or complex item that is not finite, unless
// its flag in `exempt` is set, is refused with refuse_record and nothing of
// the line is written; the text is non_finite_text(file, names[i], item),
// with "column i + 1" for an item without a name. The check costs a look at
// each item and allocates nothing while the items are finite.
int write_formatted(int unit, const compiled_format& f, std::span<const item> items,
                    std::span<const std::string_view> names = {}, std::span<const bool> exempt = {});
inline int write_formatted(int unit, const compiled_format& f, std::initializer_list<item> items,
                           std::span<const std::string_view> names = {}) {
  return write_formatted(unit, f, std::span<const item>(items.begin(), items.size()), names);
}

// False for a real or complex item that is NaN or infinite.
bool finite_item(const item& it);

// "FILE: QUANTITY is not finite (VALUE): the run stops rather than write it".
std::string non_finite_text(std::string_view file, std::string_view quantity, const item& value);

// Convenience: parse, format, and join the records with '\n'.
std::string format_records(std::string_view format_text, std::span<const item> items);
std::string format_line(std::string_view format_text, std::initializer_list<item> items);

}  // namespace record_io
