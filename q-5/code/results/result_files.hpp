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
