#pragma once
// Terms of a Taylor element's map ({out: coef, e1 .. e6} or {out: coef | digits})
// and of a wiggler's planar field expansion (TERM(i) = {...}) read from lattice
// text.

#include "kesp/parsing/parser_attribute.hpp"

namespace kesp {

// Smallest wave number a wiggler term keeps where the form needs a nonzero one.
inline constexpr double wiggler_k_floor = 1e-30;

// The attribute setter's readers of these values. Each leaves the stream at
// the delimiter after the value; `err_flag` is true unless it was stored.

// {out: coef, e1 .. e6} or {out: coef | digits} of a Taylor or Hybrid element.
void parse_taylor_ele_term(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// TERM(i) = {...} of a Wiggler or Undulator.
void parse_wiggler_term(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

}  // namespace kesp
