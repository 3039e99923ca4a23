#pragma once
// Routines the attribute setter calls that are built later: the readers of
// structured attribute values.
// Each reader takes the item being read (its element, lattice, parser
// record, word and full attribute name) and leaves the stream at the
// delimiter after the value; `err_flag` is true unless the value was stored.

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_attribute.hpp"

namespace kesp {

// {out: coef, e1 .. e6} or {out: coef | digits} of a Taylor or Hybrid element.
void parse_taylor_ele_term(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// TERM(i) = {...} of a Wiggler or Undulator.
void parse_wiggler_term(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// WALL = {...} or WALL = other[WALL].
void parse_wall3d(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// SURFACE = {...} of a photon element.
void parse_photon_surface(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

}  // namespace kesp
