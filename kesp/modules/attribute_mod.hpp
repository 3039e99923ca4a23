#pragma once
// The attribute vocabulary of the lattice language: for every element key
// and slot the attribute's name and state, built once on the first read, and
// the lookups between names and attribute indices.
//
// Attribute indices: 1..273 are slots (kesp_struct_codes.hpp); 1000 + j and
// 2000 + j are the old value and the value of control variable j of a Group
// or Overlay; 1,000,000,000 + digits is a Taylor term ("TT" + digits 1..6) of
// a Taylor element; 0 is no attribute.
//
// The table, its short lists and the per-key flags are process-wide and not
// reentrant. The by-slot lookups neither allocate nor build strings.

#include <array>
#include <iosfwd>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// ------------------------------------------------------------- states

inline constexpr int attrib_unset = -1;     // no attribute of this key
inline constexpr int attrib_free = 1;
inline constexpr int attrib_linked = 2;     // one of several forms of a quantity; may be set
inline constexpr int attrib_dependent = 3;  // computed by the bookkeeping
inline constexpr int attrib_private = 4;    // internal; hidden from lookups and listings

inline constexpr int old_var_index_offset = 1000;
inline constexpr int var_index_offset = 2000;
inline constexpr int taylor_term_index_offset = 1000000000;

// ------------------------------------------------------------- table

struct attrib_entry_struct {
  std::string name = "!NULL";  // up to 40 characters
  int state = attrib_unset;
  std::string units;           // blank in the table; attribute_info fills its copy
  friend bool operator==(const attrib_entry_struct&, const attrib_entry_struct&) = default;
};

// [key][slot], keys 1..59 and slots 1..273; row and column 0 unused.
using attrib_table_t = std::array<std::array<attrib_entry_struct, n_attrib_maxx + 1>, n_key + 1>;

inline attrib_table_t attrib_array;
inline bool attribute_array_init_needed = true;

// Per key, entries 1..attrib_num(key): name and slot of every named,
// non-private entry in slot order. Entries past the count are stale.
inline std::array<std::array<std::string, n_attrib_maxx + 1>, n_key + 1> short_attrib_array;
inline std::array<std::array<int, n_attrib_maxx + 1>, n_key + 1> attrib_ix{};
inline std::array<int, n_key + 1> attrib_num{};

// Set once by the build (with has_kick_attributes and has_hkick_attributes
// of the data model) and never refreshed; false until the build has run.
inline std::array<bool, n_key + 1> has_orientation_attributes_key{};

// Builds the whole table on the first call; later calls do nothing.
void init_attribute_name_array();

// Stores one entry (name cut at 40 characters). An occupied entry without
// `override` is reported (fatal, stop on error) and, when the run goes on,
// replaced. A key outside 1..59 or slot outside 1..273 is reported the same
// way and nothing is stored. After the build the key's short list is rebuilt
// at once.
void init_attribute_name1(int ix_key, int ix_attrib, std::string_view name, int attrib_state = attrib_free,
                          bool override = false);

// Rebuilds the short list of one key.
void init_short_attrib_array(int ix_key);

// Longest attribute name in the table (private and "!NULL" included),
// computed on the first call and remembered.
int n_attrib_string_max_len();

// ------------------------------------------------------------- lookups

// An attribute name by value: at most 40 characters, no heap. Reads as a
// std::string_view; str() gives a std::string.
class attrib_name_t {
public:
  attrib_name_t() = default;
  attrib_name_t(std::string_view s) { assign(s); }
  void assign(std::string_view s);
  void append(std::string_view s);
  std::string_view view() const { return {buf_.data(), static_cast<std::size_t>(len_)}; }
  operator std::string_view() const { return view(); }
  std::string str() const { return std::string(view()); }
  bool empty() const { return len_ == 0; }
  friend bool operator==(const attrib_name_t& a, std::string_view b) { return a.view() == b; }
  friend std::ostream& operator<<(std::ostream& os, const attrib_name_t& a);

private:
  std::array<char, 40> buf_{};
  int len_ = 0;
};

// Index of `name` for the element: its control variables ("OLD_" + name for
// old values) first, then attribute_index2 of its key.
int attribute_index1(const ele_struct& ele, std::string_view name, std::string* full_name = nullptr,
                     bool can_abbreviate = true);

// Index of `name` for a key (0 searches all keys, the first key with an exact
// match winning). An exact match wins; otherwise a unique abbreviation of at
// least three characters. 0 when nothing or more than one entry matches. A
// key outside 0..59 is reported (fatal, stop on error) and gives 0.
int attribute_index2(int key, std::string_view name, std::string* full_name = nullptr,
                     bool can_abbreviate = true);

bool has_attribute(const ele_struct& ele, std::string_view name);

// Name of index ix: "!NULL" for an empty or private slot, "!BAD INDEX" for an
// index that names nothing, "!BAD ELE KEY" for a key outside 1..59.
attrib_name_t attribute_name2(const ele_struct& ele, int ix);
// The same for a bare key (no control variables).
attrib_name_t attribute_name1(int key, int ix);
inline attrib_name_t attribute_name(const ele_struct& ele, int ix) { return attribute_name2(ele, ix); }
inline attrib_name_t attribute_name(int key, int ix) { return attribute_name1(key, ix); }

// Whether the element's key carries the offsets, pitches and tilt; false for
// an EM_Field super or multipass slave.
bool has_orientation_attributes(const ele_struct& ele);

// Slot of the `_TOT` attribute that goes with the orientation attribute at
// ix, or -1.
int corresponding_tot_attribute_index(const ele_struct& ele, int ix);

// Whether index ix names one of the `_TOT` attributes for the element.
bool is_a_tot_attribute(const ele_struct& ele, int ix);

}  // namespace kesp
