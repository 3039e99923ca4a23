#pragma once
// Elements the program looks up by name in the lattice, and the one way a
// missing one is told: the lattice file, the name and what needs it.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// " <routine>: the lattice file F has no element named NAME, which WHY"
// ("whose name holds NAME" for a lookup by a part of the name, `part`).
std::string missing_element_text(const kesp::lat_struct& lat, std::string_view routine, std::string_view name,
                                 std::string_view why, bool part = false);

// The first element named `name`; nullptr when there is none.
kesp::ele_struct* element_named(kesp::lat_struct& lat, std::string_view name);

}  // namespace q5
