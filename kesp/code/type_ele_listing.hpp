#pragma once
// Shared parts of the element listing's translation units.

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "record_io/format.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp::listing_detail {

using ld_item = std::variant<int, std::string_view>;

// The listing's lines, each at most 200 characters, kept without trailing
// blanks.
struct listing {
  std::vector<std::string> lines;
  void add(std::string_view s);
  // One write with a layout; a "/" in it gives several lines.
  void fmt(std::string_view layout, std::initializer_list<record_io::item> items);
  // A free-format line: a leading blank, texts as they stand, integers in 12
  // columns.
  void ld(std::initializer_list<ld_item> items);
  bool last_is_blank() const;
};

// Text blank-padded or cut to `width`, as a fixed-length text holds it.
std::string fixed(std::string_view s, std::size_t width);
std::string trimmed(std::string_view s);
// Nearest integer, halves away from zero.
int nint(double x);

// Entry `code` of a name table padded to its width; a code outside the table
// shows its number instead of reading past the end.
template <std::size_t N>
std::string table_name(const std::array<std::string_view, N>& table, int code, std::size_t width) {
  if (code < 0 || code >= static_cast<int>(N)) return fixed("BAD VALUE! " + std::to_string(code), width);
  return fixed(table[static_cast<std::size_t>(code)], width);
}

void field_map_section(listing& out, const ele_struct& ele, bool show_field_maps);
void wall_photon_fork_section(listing& out, const ele_struct& ele, const lat_struct* lat, bool show_wall);
void control_section(listing& out, ele_struct& ele, const lat_struct& lat);
void twiss_matrix_taylor_section(listing& out, const ele_struct& ele, int twiss_units, int matrix_size,
                                 bool show_taylor_terms);
void wake_section(listing& out, const ele_struct& ele, bool show_wake_modes);
void floor_section(listing& out, ele_struct& ele);

}  // namespace kesp::listing_detail
