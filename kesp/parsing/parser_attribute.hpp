#pragma once
// The attribute setter of the lattice language: one attribute = value item
// (or a flag, or a structured value in braces) of an element definition or
// redefinition, of BEAM, PARAMETER, BEAM_START and KESP_COM, read from the
// parse stream and stored.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"

namespace kesp {

// Modes of parser_set_attribute.
inline constexpr int def_mode = 1;    // definition
inline constexpr int redef_mode = 2;  // redefinition

// The item parser_set_attribute is reading. The readers of structured values
// (Taylor and wiggler terms, walls, surfaces, field maps, wake splines,
// AC-kicker curves, REF_ORBIT, FIELD_OVERLAPS) take it whole.
struct attribute_item_struct {
  int how = def_mode;
  ele_struct* ele = nullptr;
  lat_struct* lat = nullptr;                // the element's lattice
  parser_ele_struct* pele = nullptr;        // absent: nullptr
  bool check_free = false;
  bool mixed_ele_list = false;
  bool set_field_master = true;
  std::string word;         // 40, the name as read (upper case)
  std::string attrib_word;  // 40, the full attribute name it resolves to
  int ix_attrib = 0;        // attribute slot
  double value = 0;        // the value read
};

// Reads one item from the parse stream and stores it in `ele` (whose branch's
// lattice is used for every lookup). `how`: def_mode or redef_mode. On return
// the stream stands at the delimiter after the item (`delim`, blank and
// `delim_found` false at the end of the statement). `err_flag` is true unless
// the item was stored (or skipped silently for a mixed element list).
// `pele` is the definition's parser record (needed by the superposition
// items); `check_free` demands an attribute free to vary; with
// `mixed_ele_list` items that do not fit this element are skipped silently;
// `set_field_master` false keeps field_master as it is.
void parser_set_attribute(int how, ele_struct& ele, char& delim, bool& delim_found, bool& err_flag,
                          parser_ele_struct* pele = nullptr, bool check_free = false,
                          bool mixed_ele_list = false, bool set_field_master = true);

// True when the attribute `name` may not be set on the item's element: not
// free (check_free, sets err_flag) or dependent (reported unless the list is
// mixed). Reports through parser_error.
bool attrib_free_problem(const attribute_item_struct& item, std::string_view name, bool& err_flag);

// Reads a logical value word (delimiters ":,=()") into `this_logic`; `name`
// labels the message. `err` false on success.
void get_logical(std::string_view name, bool& this_logic, bool& err, const ele_struct& ele, char& delim,
                 bool& delim_found);

// As get_logical, storing 1.0 (true) or 0.0 (false).
void get_logical_real(std::string_view name, double& logic_real, bool& err, const ele_struct& ele, char& delim,
                      bool& delim_found);

// The form NAME = other[NAME]: reads "NAME]", checks that nothing follows and
// finds the one element `ele_name` of `lat`. Returns it, or nullptr after an
// error (reported). `ele` names the element being set in messages.
ele_struct* parser_find_ele_for_attrib_transfer(std::string_view attrib_name, std::string_view ele_name,
                                                lat_struct& lat, const ele_struct& ele, char& delim,
                                                bool& delim_found);

// The items whose value is a switch name, a logical or integer handled by
// name, or a particle species (item.attrib_word, "=" already read). Returns
// false, reading nothing, for any other attribute.
bool parser_set_named_attribute(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// A reference momentum or energy (P0C, E_TOT and the like, the BEAM's PC and
// ENERGY, BEAM_START's E_PHOTON) below zero is none the tracking can use: it
// is reported, naming the item, and false returned. Any other item passes.
bool reference_energy_usable(std::string_view aw, double value, const ele_struct& ele);

// One item of a global record: `record` is KESP_COM, BEAM_START (or another
// record pointers_to_attribute knows); item.word is the first word read.
void parser_set_global_attribute(attribute_item_struct& item, std::string_view record, char& delim,
                                 bool& delim_found, bool& err_flag);

}  // namespace kesp
