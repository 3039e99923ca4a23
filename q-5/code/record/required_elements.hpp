#pragma once
// Elements the program looks up by name in the lattice, and the one way a
// missing one is told: the lattice file, the name and what needs it.

#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace q5 {

// "the lattice file F has no element named NAME, which WHY" ("whose name
// holds NAME" for a lookup by a part of the name, `part`).
std::string missing_element_fault(const kesp::lat_struct& lat, std::string_view name, std::string_view why,
                                  bool part = false);

// The same as a line of its own: " <routine>: " and the fault.
std::string missing_element_text(const kesp::lat_struct& lat, std::string_view routine, std::string_view name,
                                 std::string_view why, bool part = false);

// "the lattice file F" (or "the lattice" when it has no file name).
std::string lattice_file_words(const kesp::lat_struct& lat);

// The first element named `name`; nullptr when there is none.
kesp::ele_struct* element_named(kesp::lat_struct& lat, std::string_view name);

}  // namespace q5
