#pragma once
// Chamber walls (WALL = {...}) and photon surface grids (SURFACE = {...}) read
// from lattice text, and the resizing of a wall's section and vertex arrays.

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_attribute.hpp"

namespace kesp {

// Resizes a wall's section array to n entries. n = 0 releases it. Otherwise,
// when exact or when n is larger, the array gets n sections, the first
// min(n, old size) copied whole and the rest default; with exact false a
// shorter n leaves the array as it is.
void re_allocate_wall3d_section_array(sim_utils::bounded_array<wall3d_section_struct>& section, int n,
                                      bool exact = true);

// The same for a section's vertex array; n = 0 leaves an allocated, empty array.
void re_allocate_wall3d_vertex_array(sim_utils::bounded_array<wall3d_vertex_struct>& v, int n,
                                     bool exact = true);

// Largest number of cells a surface grid may have.
inline constexpr long long max_surface_grid_cells = 100'000'000;

// The attribute setter's readers of these values. Each leaves the stream at
// the delimiter after the value; `err_flag` is true unless it was stored.

// WALL = {...} or WALL = other[WALL].
void parse_wall3d(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

// SURFACE = {...} of a photon element.
void parse_photon_surface(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag);

}  // namespace kesp
