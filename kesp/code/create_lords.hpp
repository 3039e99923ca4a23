#pragma once
// Turning an element into an overlay, group or girder lord of other elements
// of its lattice, and recording field overlaps between elements.
//
// The control records passed in name the slaves; lords live in branch 0. The
// slaves' values are set later by the control bookkeeper.

#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Makes `ele` (already in a lattice, with its controller record and
// variables) an overlay lord over the slaves of contrl(1..n). Each record has
// its slave, attribute name and index, and either its expression stack or
// its knot values set. err_flag is true on failure; a slave attribute that is
// not free to vary fails the lord after all its controls are made.
void create_overlay(ele_struct& ele, const sim_utils::bounded_array<control_struct>& contrl, bool& err_flag,
                    bool err_print_flag = true);

// The same for a group lord. A group may also drive its slaves' edges and
// position through START_EDGE, END_EDGE, ACCORDION_EDGE and S_POSITION; it
// refuses a slave attribute that is not free (overlay control included).
void create_group(ele_struct& ele, const sim_utils::bounded_array<control_struct>& contrl, bool& err_flag,
                  bool err_print_flag = true);

// Makes element `ix_girder` of branch 0 (already added to the lord part) a
// girder over the slaves of contrl(1..n), taking name, alias, values, origin
// element and description from `girder_info`. The girder's length runs from
// the exit of the element before its first slave to the exit of its last.
void create_girder(lat_struct& lat, int ix_girder, const sim_utils::bounded_array<control_struct>& contrl,
                   const ele_struct& girder_info, bool& err_flag);

// Every element matching `lord_name` gets a field-overlap control of the
// element matching `slave_name` whose middle is nearest to its own.
void create_field_overlap(lat_struct& lat, std::string_view lord_name, std::string_view slave_name,
                          bool& err_flag);

}  // namespace kesp
