#pragma once
// Text-valued element attributes read from the parse stream, and the two
// wake files they can name: the long-range file (a "&long_range_modes" group
// of name = value items) and the short-range file (read line by line).

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"

namespace kesp {

// Widths of the wake readers' texts and tables.
inline constexpr int lr_wake_table_size = 500;  // entries of the long-range input table
inline constexpr int sr_wake_table_size = 100;  // records of each short-range table
inline constexpr std::size_t sr_wake_line_len = 140;
inline constexpr std::size_t lr_angle_len = 16;

// Reads the value of the string attribute `attrib_name` (upper case) from the
// current parse line and stores it (ALIAS, TYPE, DESCRIP, LATTICE,
// CRYSTAL_TYPE, MATERIAL_TYPE, PHYSICAL_SOURCE, TO_LINE, ORIGIN_ELE,
// TO_ELEMENT into `pele`, NAME and the materials into `str_out`,
// LR_WAKE_FILE and SR_WAKE_FILE read at once). `delim`/`delim_found` are set
// to what ended the value.
void kesp_parser_string_attribute_set(ele_struct& ele, std::string_view attrib_name, char& delim, bool& delim_found,
                                      parser_ele_struct* pele = nullptr, std::string* str_out = nullptr);

// Replaces the element's long-range modes by those of the file.
void read_lr_wake(ele_struct& ele, std::string_view lr_file_name);

// Replaces the element's short-range modes and z_sr_max by those of the file.
void read_sr_wake(ele_struct& ele, std::string_view sr_file_name);

// Reads the rest of an LR_WAKE_SPLINE value after its "{". `err_flag` is
// false only when the whole value was read.
void parse_wake_lr_spline(wake_lr_spline_struct& spline, const ele_struct& ele, lat_struct& lat, char& delim,
                          bool& delim_found, bool& err_flag);

}  // namespace kesp
