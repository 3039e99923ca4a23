#pragma once
// What the result-file writers share: opening a file of the run directory and
// writing formatted lines without allocating once warm.

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "q-5/code/finite_results.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"

namespace q5 {

// Opens `file_name` in the run directory on a free unit (by default replacing
// an older file). When it cannot, the failure goes to the program's handler
// of refused files (record_io), as a refused write does, and is reported
// naming `routine`, the file and the reason; the run stops when the error
// stop is on, else 0 is returned and the writers write nothing to it.
int open_result_file(std::string_view routine, std::string_view file_name,
                     const record_io::open_options& opts = {});

// The records of the items on unit `lun`; nothing for unit 0. A number that
// is not finite stops the run (see finite_results.hpp) rather than be written.
inline void write_items(int lun, const record_io::compiled_format& f, std::span<const record_io::item> items) {
  if (lun != 0 && result_line_finite("write_items", lun, items)) record_io::write_formatted(lun, f, items);
}
inline void write_items(int lun, const record_io::compiled_format& f,
                        std::initializer_list<record_io::item> items) {
  write_items(lun, f, std::span<const record_io::item>(items.begin(), items.size()));
}

// The first `width` characters of a name as a text field: left-aligned,
// filled with blanks (an "a" edit descriptor would right-align a short text).
inline std::string fixed_name(std::string_view name, std::size_t width) {
  std::string s(name.substr(0, width));
  s.resize(width, ' ');
  return s;
}

// A name as a 16-character text field (cut, or filled with blanks), held in
// the caller's `store`.
inline std::string_view name16(std::string_view name, std::string& store) {
  store.assign(name.substr(0, 16));
  store.resize(16, ' ');
  return store;
}

}  // namespace q5
