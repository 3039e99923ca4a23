#pragma once
// Pieces of value scanning and record sources that the list-directed reader
// and the name = value group reader share.

#include <cstddef>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"

namespace record_io::detail {

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Where an unquoted value starting at `pos` ends: at a blank, ',', '/' or
// the end of the record.
inline std::size_t value_end(std::string_view rec, std::size_t pos) {
  while (pos < rec.size() && !is_blank(rec[pos]) && rec[pos] != ',' && rec[pos] != '/') ++pos;
  return pos;
}

// Appends the quoted text (quote `q`) from `pos` on to `out`, a doubled
// quote standing for one; true with `pos` after the closing quote, false
// when the record ends first (the text goes on in the next record).
inline bool scan_quoted(std::string_view rec, std::size_t& pos, char q, std::string& out) {
  while (pos < rec.size()) {
    const char c = rec[pos++];
    if (c != q) {
      out += c;
      continue;
    }
    if (pos < rec.size() && rec[pos] == q) {
      out += q;
      ++pos;
      continue;
    }
    return true;
  }
  return false;
}

// The records of one text, separated by '\n'.
inline record_source text_records(std::string_view text) {
  return [text, pos = std::size_t{0}](std::string& record) mutable {
    if (pos >= text.size()) return false;
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    record.assign(text.substr(pos, end - pos));
    pos = end + 1;
    return true;
  };
}

// The formatted records of an open unit; `unit_status` holds the outcome
// of the last read (> 0: the unit itself failed).
inline record_source unit_records(int unit, int& unit_status) {
  return [unit, &unit_status](std::string& record) {
    unit_status = read_record(unit, record);
    return unit_status == 0;
  };
}

}  // namespace record_io::detail
