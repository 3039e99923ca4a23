#pragma once
// Per-key defaults of a freshly initialised element.

#include <optional>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Blanks `aux_name` and sets the defaults of the element's `key`; with
// `do_allocate` (default true) also creates the parts the key needs from the
// start.
void set_ele_defaults(ele_struct& ele, std::optional<bool> do_allocate = std::nullopt);

}  // namespace kesp
