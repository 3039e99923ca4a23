#pragma once
// Table-driven decisions about one element: the tracking, transfer-matrix and
// spin-tracking methods its key accepts, clearing its kicks and
// misalignments, and predicates on kicks, misalignments and the reference
// velocity. None of them allocates.

#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/ele_has_constant_ds_dt_ref.hpp"
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"

namespace kesp {

// Whether the key accepts the method for `species` (0 the photon, -999 not
// set yet). Keys that are never tracked (Group, Overlay, Girder, Line_Ele,
// ... and codes outside 1..58) stop the run through err_exit when
// global_com.stop_on_error is set, else give false; nothing is printed.
bool valid_tracking_method(const ele_struct& ele, int species, int tracking_method);
bool valid_mat6_calc_method(const ele_struct& ele, int species, int mat6_calc_method);
bool valid_spin_tracking_method(const ele_struct& ele, int spin_tracking_method);
// The field ("TRACKING_METHOD", "MAT6_CALC_METHOD", "SPIN_TRACKING_METHOD"
// when SYMP_LIE_VOK) whose method the key does not accept for `species`, or "" when both fit or the key is never
// tracked. Never stops.
std::string_view method_misfit(const ele_struct& ele, int species);
// What keeps the element from being tracked by its own tracking method as
// `species`: its kind ("THIS KIND"), the species ("A MUON"), a field it
// carries ("ITS GRID_FIELD") or the spin when spin tracking is on. "" when it
// can be tracked, or when its key is never tracked. Never stops.
std::string tracking_misfit(const ele_struct& ele, int species);
// The field that keeps the element's MAT6_CALC_METHOD, which its key takes,
// from making its matrix ("ITS GRID_FIELD"); "" when none.
std::string matrix_misfit(const ele_struct& ele, int species);
// What keeps the Taylor library from tracking the spin of an element of
// SPIN_TRACKING_METHOD = SYMP_LIE_VOK (its kind, a field it carries, no
// field map to build it from); "" when it can, or by another method.
std::string spin_misfit(const ele_struct& ele);
// Whether the method tracks the element by its kind's own strengths (the
// standard's, mad's and symp_lie_kesp's bodies of a quadrupole's k1, a bend's
// g) while its field is its field map (FIELD_CALC = FIELDMAP).
bool kind_body_misses_map(const ele_struct& ele, int method);
// Whether the method, tracking or matrix, fails on the element's field map
// alone: the element's bookkeeping then gives it way for the map's methods.
bool gives_way_to_map(const ele_struct& ele, int species, int method, bool matrix);

// Sets the key's kick attributes (and a cavity's coupler strength) to 0.
void zero_ele_kicks(ele_struct& ele);
// Sets tilt, reference tilt, pitches and offsets and their totals to 0, for
// keys with orientation attributes only.
void zero_ele_offsets(ele_struct& ele);

// Integrated kicks (or a cavity's coupler) not zero.
bool ele_has_nonzero_kick(const ele_struct& ele);
// Any total misalignment not zero; the values the bookkeeping has not yet
// folded into the totals are not seen.
bool ele_has_offset(const ele_struct& ele);

}  // namespace kesp
