#pragma once
// Lord definitions of a lattice file: reading the slave list of an overlay,
// group or girder (and the VAR list), and making the lords once the lattice
// has been expanded.

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"

namespace kesp {

// Reads a "{...}" slave list (or, with is_control_var_list, a VAR list) from
// the parse stream into `pele` (slave entries) or into ele's controller
// record (variables). `lat` is the definitions lattice, for evaluating knot
// values. On return `delim` is the delimiter after the closing brace.
void get_overlay_group_names(ele_struct& ele, lat_struct& lat, parser_ele_struct& pele, char& delim,
                             bool& delim_found, bool is_control_var_list, bool& err_flag);

// Makes the overlay, group and girder lords of definitions 1..n_ele_max of
// `in_lat` in the expanded lattice `lat` (lords appended to branch 0). A
// definition's parse record is plat.ele[its ix_parse].
void parser_add_lord(lat_struct& in_lat, int n_ele_max, parser_lat_struct& plat, lat_struct& lat);

}  // namespace kesp
