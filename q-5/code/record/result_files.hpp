#pragma once
// What the result-file writers share: opening a file of the run directory and
// writing formatted lines without allocating once warm.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "record_io/format.hpp"
#include "record_io/units.hpp"

namespace q5 {

// Opens `file_name` in the run directory on a free unit (by default replacing
// an older file) as a result file (record_io::open_options::result, set
// whatever `opts` say): when it cannot be opened, the failure goes to the
// program's handler of refused files (record_io), as a refused write does,
// and is reported naming `routine`, the file and the reason; the run stops
// when the error stop is on, else 0 is returned and the writers write
// nothing to it. A number that is not finite is refused by the unit layer
// (record_io::write_formatted) rather than be written.
int open_result_file(std::string_view routine, std::string_view file_name,
                     const record_io::open_options& opts = {});

// The records of the items on unit `lun`; nothing for unit 0. `names` are
// the items' quantities, for the message that refuses one that is not finite.
inline void write_items(int lun, const record_io::compiled_format& f, std::span<const record_io::item> items,
                        std::span<const std::string_view> names = {}) {
  if (lun != 0) record_io::write_formatted(lun, f, items, names);
}
inline void write_items(int lun, const record_io::compiled_format& f,
                        std::initializer_list<record_io::item> items, std::span<const std::string_view> names = {}) {
  write_items(lun, f, std::span<const record_io::item>(items.begin(), items.size()), names);
}

// A name as a text field of `width` characters at least: left-aligned and
// filled with blanks (an "a" edit descriptor would right-align a short
// text), a longer name whole (written with "a").
inline std::string whole_name(std::string_view name, std::size_t width) {
  std::string s(name);
  if (s.size() < width) s.resize(width, ' ');
  return s;
}

// An element's name in the 40 columns of the messages that list it (a name
// holds at most 40 characters).
inline std::string name40(std::string_view name) { return whole_name(name.substr(0, 40), 40); }

// A particle state's name as one word of a result file's column
// ("Hit -X Side" is written "Hit_-X_Side").
inline std::string state_word(std::string_view state_name) {
  std::string s(state_name.substr(0, state_name.find_last_not_of(' ') + 1));
  for (char& c : s)
    if (c == ' ') c = '_';
  return s;
}

// A name as a text field of 16 characters at least, held in the caller's
// `store`: left-aligned and filled with blanks, a longer name whole (written
// with the edit descriptor "a"; readers split the columns on blanks).
inline std::string_view name16(std::string_view name, std::string& store) {
  store.assign(name);
  if (store.size() < 16) store.resize(16, ' ');
  return store;
}

// A column of a header line: the name of the column and the width it heads.
struct header_column {
  std::string_view name;
  std::size_t width;
};

// The header line: each name right-aligned in its width, and whole; a name
// as wide as its column or wider takes one blank before it and the columns
// it needs, so that every column's name stands apart from the next.
std::string header_line(std::span<const header_column> columns);
inline std::string header_line(std::initializer_list<header_column> columns) {
  return header_line(std::span<const header_column>(columns.begin(), columns.size()));
}

}  // namespace q5
