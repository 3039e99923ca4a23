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
#include <optional>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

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

// Rebuilds the short list of one key, and its L_HARD_EDGE answer.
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

// attribute_name1(key, l_hard_edge) == "L_HARD_EDGE", kept per key with the
// short list (the tracking asks at every step).
bool has_l_hard_edge_attribute(int key);

// Slot of the `_TOT` attribute that goes with the orientation attribute at
// ix, or -1.
int corresponding_tot_attribute_index(const ele_struct& ele, int ix);

// Whether index ix names one of the `_TOT` attributes for the element.
bool is_a_tot_attribute(const ele_struct& ele, int ix);

// ------------------------------------------------------------- custom attributes

// Custom index c (1..40) is slot custom_attribute0 + c of every key.
inline constexpr int custom_attribute0 = 233;
inline constexpr int n_custom_attribute_max = 40;

// Defines a custom attribute from "NAME", "KEY::NAME" or "PARAMETER::NAME"
// (case ignored; the name is cut at 40 characters) at custom_index, or at the
// first free index when custom_index is 0. err_flag is cleared only when the
// name has been stored; a refused redefinition is a warning and leaves the
// table as it was.
void set_custom_attribute_name(std::string_view custom_name, bool& err_flag, int custom_index = 0);

// Highest custom index named for the key, 0 when none; 40 for a key outside
// 1..59.
int custom_attribute_ubound_index(int ix_key);

// Every definition in index order, each index's class-less name first:
// "NAME" or "Key::NAME" ("Parameter::NAME" for Def_Parameter, listed even
// when it equals the class-less name, which does not reach it). Both lists
// are indexed from 1. The texts are not cut, so that a replay restores long
// names whole.
void custom_ele_attrib_name_list(sim_utils::bounded_array<int>& index_list,
                                 sim_utils::bounded_array<std::string>& name_list);

// Replays a list made by custom_ele_attrib_name_list (a digested lattice
// file's), so that the table ends as it was when the list was made: an
// index's key entries go before its class-less one, since the class-less
// name fills only free slots. err_flag is set when one definition fails; the
// others are still made.
void set_custom_attribute_names_from_list(const sim_utils::bounded_array<int>& index_list,
                                          const sim_utils::bounded_array<std::string>& name_list, bool& err_flag);

// ------------------------------------------------------------- types, units, switch names

inline constexpr int attrib_type_none = 0;
inline constexpr int attrib_type_logical = 1;
inline constexpr int attrib_type_integer = 2;
inline constexpr int attrib_type_real = 3;
inline constexpr int attrib_type_switch = 4;
inline constexpr int attrib_type_string = 5;
inline constexpr int attrib_type_struct = 6;

// Table entry of index ix for the element, with its units filled in.
attrib_entry_struct attribute_info(const ele_struct& ele, int ix);

// Kind of value an attribute name takes (attrib_type_none when no attribute
// has that name; abbreviations are not taken). With an element, its
// controller variables (and their "OLD_" forms) are real.
int attribute_type(std::string_view attrib_name, const ele_struct* ele = nullptr);

// Units of an attribute as listings show them (16 characters at most);
// blank, or unrecognized_units when given, for a name the units table
// lacks.
std::string attribute_units(std::string_view attrib_name,
                            std::optional<std::string_view> unrecognized_units = std::nullopt);

// Text of a string attribute of the element, cut at `width`; blank when the
// element has none. TO_LINE and TO_ELEMENT are blank when their indices name
// nothing in the lattice.
void string_attrib(std::string_view attrib_name, const ele_struct& ele, std::string& attrib_value,
                   std::size_t width = 200);

// Name of the value stored for a named switch (its code is attrib_value
// rounded). is_default tells whether the code is the key's default;
// name_list, when given, receives the switch's whole name table with the
// codes as indices (empty for species). A name that is no switch is
// reported and gives "!NULL".
std::string switch_attrib_value_name(std::string_view attrib_name, double attrib_value, const ele_struct& ele,
                                     bool* is_default = nullptr, sim_utils::string_array* name_list = nullptr);

}  // namespace kesp
