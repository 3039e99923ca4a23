#pragma once
// Stale marking of bookkeeping flags after a change, and the values that must
// follow a changed attribute at once.
//
// A flag is `ok_status` or `stale_status`; 0 means never given a status and
// is left alone. The routines here only raise flags to stale: the
// bookkeepers lower them again once they have recomputed what they cover.

#include <array>
#include <optional>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"

namespace kesp {

// Status groups of set_ele_status_stale.
inline constexpr int attributes_group = 1;
inline constexpr int control_group = 2;
inline constexpr int floor_position_group = 3;
inline constexpr int s_position_group = 4;
inline constexpr int ref_energy_group = 5;
inline constexpr int mat6_group = 6;
inline constexpr int aux_group = 7;
inline constexpr int all_groups = 8;
inline constexpr int s_and_floor_position_group = 9;

// Sets all eight flags of `state` to `status`.
void set_status_flags(bookkeeping_state_struct& state, int status);

// Marks the flags of `status_group` (1..9) stale on the element and its
// summary record (the branch's `param` state, or the lattice's `lord_state`
// for a lord of branch 0), and with `set_slaves` on all its slaves,
// recursively. `mat6` is marked on the element only. A floor change of a
// tracking element also reaches back through zero-length elements to a
// flexible patch upstream, unless `every_element`: the caller marks every
// element of the lattice in turn (those the walk would reach among them),
// and a walk from each would cost the length of the run of zero-length
// elements before it. A bad group marks nothing (error stop when set).
void set_ele_status_stale(ele_struct& ele, int status_group, bool set_slaves = true, bool every_element = false);

// Marks what a change of `real_attribute` (a real of the element; absent:
// anything) makes stale, recomputing the values that follow at once when
// `set_dependent` (default true): the E_TOT / P0C pairs, DS_STEP, a cavity's
// GRADIENT, a bend's G and the beginning element's Twiss gamma.
void set_flags_for_changed_real_attribute(ele_struct& ele, double* real_attribute = nullptr,
                                          std::optional<bool> set_dependent = std::nullopt);

// The same for an integer switch of the element (`tracking_method`,
// `field_calc`, ...); a multipass lord hands its method and aperture switches
// on to its slaves.
void set_flags_for_changed_integer_attribute(ele_struct& ele, int& int_attribute,
                                             std::optional<bool> set_dependent = std::nullopt);

// The same for a logical switch of the element; a multipass lord hands
// `offset_moves_aperture` on to its slaves.
void set_flags_for_changed_logical_attribute(ele_struct& ele, bool& logic_attribute,
                                             std::optional<bool> set_dependent = std::nullopt);

// Dispatches on whichever references of `attribute` are set (real, then
// integer, then logical).
void set_flags_for_changed_all_attribute(ele_struct& ele, const sim_utils::all_pointer_struct& attribute,
                                         std::optional<bool> set_dependent = std::nullopt);

// Marks every flag of every branch's parameters and of every element of
// every branch (lords included) stale; the lattice's `lord_state` is not
// touched.
void set_flags_for_changed_lat_attribute(lat_struct& lat);

// Sets the check sum (slot `check_sum`) and then the element's `attributes`
// flag: stale when any slot differs from `old_value` (scratch slots and
// aperture limits aside), and always for a Capillary. `dval` receives
// |value - old_value| by slot 1..80 (slot 0 untouched). `old_value` is not
// changed.
void attributes_need_bookkeeping(ele_struct& ele, std::array<double, num_ele_attrib + 1>* dval = nullptr);

}  // namespace kesp
