#pragma once
// Per-key defaults of a freshly initialised element.

#include <optional>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Blanks `aux_name` and sets the defaults of the element's `key`; with
// `do_allocate` (default true) also creates the parts the key needs from the
// start.
void set_ele_defaults(ele_struct& ele, std::optional<bool> do_allocate = std::nullopt);

inline constexpr int magnetic_multipoles = 1;
inline constexpr int electric_multipoles = 2;
inline constexpr int all_multipoles = 203;

// Creates (zeroed when `zero`) the multipole arrays of kind `who`.
void multipole_init(ele_struct& ele, int who, bool zero = false);

// The planar (or helical) field map of a Wiggler or Undulator into
// cart_map, by the element's `field_calc`. A map without a term record gets
// a new one holding one counted link; whoever owns cart_map releases it.
void create_wiggler_cartesian_map(const ele_struct& ele, cartesian_map_struct& cart_map);

// An element already holding a map read from file_name; fm_type is the slot
// of the map kind (CARTESIAN_MAP .. TAYLOR_FIELD). ix_field -1 when none.
void find_matching_fieldmap(std::string_view file_name, const ele_struct& ele, int fm_type, ele_struct*& match_ele,
                            int& ix_field);

// The value of the attribute slot that scales a field map (0: none).
double master_parameter_value(int master_parameter, const ele_struct& ele);

}  // namespace kesp
