#pragma once
// Stand-alone slices of elements, for tracking or optics to a point inside an
// element.

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Makes `sliced_ele` the piece of `ele_in` from `offset` (m after its
// entrance) of length `l_slice`, with its own entrance and exit reference
// energy and time: `ix_ele` -2, Slice_Slave, `lord` = `ele_in`. A record that
// already is a slice of `ele_in` is updated in place. `old_slice`, the slice
// that ends where this one starts, saves recomputing the entrance values.
// A length out of range or a Hybrid element is fatal (`err_flag` true when
// the error stop is off).
void create_element_slice(ele_struct& sliced_ele, const ele_struct& ele_in, double l_slice, double offset,
                          const lat_param_struct& param, bool include_upstream_end, bool include_downstream_end,
                          bool& err_flag, const ele_struct* old_slice = nullptr);

// The method that tracks (`matrix` false) or makes the matrix of (`matrix`
// true) a part of `ele` whose whole takes `method`. The map methods need the
// whole element: a part of it goes by the standard body (symp_lie_kesp for a
// wiggler or undulator), or by runge_kutta (tracking for a matrix) where the
// kind or its field map does not take that body, as for an em_field.
int part_method(const ele_struct& ele, int method, bool matrix);

// An element whose body is one map of the whole (a taylor, match or hybrid
// element, or a static matrix, for the optics (`with_matrix`) or for linear
// tracking): a part of it has no map of its own. A walk through it takes the
// whole map once, in the part that reaches the element's exit; the parts
// before leave the particle and the optics as they were at the entrance.
bool has_no_part_form(const ele_struct& ele, bool with_matrix = false);

// Taylor, match, hybrid: the kinds whose body is one map of the whole; an
// element of them cannot be cut.
bool is_whole_map_kind(int key);

}  // namespace kesp
