#pragma once
// List-directed ("free format") reading and writing of numbers, logicals and
// texts.

#include <complex>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "record_io/format.hpp"

namespace record_io {

// The one record that list-directed output of these items writes: a leading
// blank, then each item in its list-directed form (integers as I12 for 4-byte
// values, reals in the full-precision form, logicals as "T"/"F", texts as
// they stand, complex values in parentheses), separated as the usual rules
// separate them.
std::string list_directed_record(std::span<const item> items);
std::string list_directed_line(std::initializer_list<item> items);

// A target of list-directed reading.
using read_target = std::variant<int*, double*, bool*, std::string*,
                                 std::complex<double>*>;

// Outcome of one list-directed read statement.
struct read_status {
  int iostat = 0;         // 0 ok, -1 end of input before all items were read, > 0 bad value
  int n_read = 0;         // targets given a value (null values and "/" leave targets unchanged)
  std::string message;    // for iostat > 0: what was wrong, with the record number
  int bad_item = 0;       // for iostat > 0: the item (from 1) that took no value
  std::string bad_text;   // for a bad value: its text as it stood
};

// Source of records for reading: returns false at end of input.
using record_source = std::function<bool(std::string& record)>;

// One list-directed read statement: values separated by commas, blanks or
// both, "r*value" repeats, "r*" and empty fields as null values that leave a
// target unchanged, "/" ending the statement, quoted or unquoted texts, and
// values continued on following records. The rest of the last record read is
// skipped, as a read statement does.
read_status list_read(const record_source& next_record, std::span<const read_target> targets);
// The same, numbering the first record read `first_record_number` in
// messages.
read_status list_read(const record_source& next_record, std::span<const read_target> targets,
                      long first_record_number);

// The same over one text (records separated by '\n').
read_status list_read_string(std::string_view text, std::span<const read_target> targets);

// The same from the formatted records of an open unit; messages name the
// file and the record number in it.
read_status list_read_unit(int unit, std::span<const read_target> targets);

}  // namespace record_io
