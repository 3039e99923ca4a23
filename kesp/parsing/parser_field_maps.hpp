#pragma once
// Readers of the field-map blocks of an element definition (CARTESIAN_MAP,
// CYLINDRICAL_MAP, GRID_FIELD, TAYLOR_FIELD = {...}), and the adder of one
// Taylor element term.
//
// Each block reader is called with the stream just after the opening "{" and
// the new map (settings at their defaults, a new shared list with one link)
// already appended to the element. It reads to the closing "}", checks that
// "," or the end of the statement follows, and then shares the list of an
// earlier element's map of the same kind when both came from the same place
// of the same lattice file and hold the same data. `err_flag` is true when
// the block was abandoned; what was read so far stays in the map.

#include <array>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_attribute.hpp"

namespace kesp {

// Largest number of points of a grid field, of values in a cylindrical
// coefficient list.
inline constexpr long long max_grid_field_cells = 100'000'000;
inline constexpr int max_cylindrical_map_values = 100'000;

void parse_cartesian_map(cartesian_map_struct& ct_map, ele_struct& ele, lat_struct& lat, char& delim,
                         bool& delim_found, bool& err_flag);

void parse_cylindrical_map(cylindrical_map_struct& cl_map, ele_struct& ele, lat_struct& lat, char& delim,
                           bool& delim_found, bool& err_flag);

void parse_grid_field(grid_field_struct& g_field, ele_struct& ele, lat_struct& lat, char& delim,
                      bool& delim_found, bool& err_flag);

void parse_taylor_field(taylor_field_struct& t_field, ele_struct& ele, lat_struct& lat, char& delim,
                        bool& delim_found, bool& err_flag);

// Adds one term to the element's orbital Taylor map (i_out 1..6) or, with
// i_out 100..103, to its spin map (i_out is reduced by 100). A term with the
// same exponents takes the new coefficient.
void add_this_taylor_term(ele_struct& ele, int& i_out, double coef, const std::array<int, 6>& expn);

// The attribute setter's readers of these values. Each leaves the stream at
// the delimiter after the value; `err_flag` is true unless it was stored.

// CARTESIAN_MAP, CYLINDRICAL_MAP, GRID_FIELD or TAYLOR_FIELD (item.attrib_word).
void parse_field_map_attribute(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// LR_WAKE_SPLINE = {...}.
void parse_lr_wake_spline_attribute(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// AMP_VS_TIME = {(t, a), ...} of an AC_Kicker.
void parse_ac_kicker_amp_vs_time(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// FREQUENCIES = {(f, a, phi), ...} of an AC_Kicker.
void parse_ac_kicker_frequencies(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// REF_ORBIT = (six reals).
void parse_ref_orbit(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// FIELD_OVERLAPS = name or {names}.
void parse_field_overlaps(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

}  // namespace kesp
