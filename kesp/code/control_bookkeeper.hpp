#pragma once
// Bringing a lattice up to date after a change, and the small bookkeepers
// callers use around that pass.

#include <optional>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Lords onto slaves, geometry, positions and energies, three times over, then
// a report of whatever stayed stale. err_flag is false when the pass completed.
void lattice_bookkeeper(lat_struct& lat, bool* err_flag = nullptr);

// Makes the element (or, without one, every lord and every element) up from
// its lords where its attributes or control are stale, then its slaves.
// `err_flag` reports a failed make-up.
void control_bookkeeper(lat_struct& lat, ele_struct* ele = nullptr, bool* err_flag = nullptr);

inline constexpr int off_switch = 1;
inline constexpr int on_switch = 2;
inline constexpr int save_switch = 3;
inline constexpr int restore_switch = 4;
inline constexpr int save_and_off_switch = 5;

// Switches an attribute (default IS_ON) of every element of one key
// (elements 1..n_ele_max of every branch, or of branch ix_branch), remaking
// the matrix of each element that changed. Saved values are kept in visit
// order; a restore, or an on switch with saved values, over more elements
// than values held is refused before anything changes.
void set_on_off(int key, lat_struct& lat, int switch_code, const std::vector<coord_struct>* orb = nullptr,
                bool use_ref_orb = false, std::optional<int> ix_branch = std::nullopt,
                sim_utils::bounded_array<double>* saved_values = nullptr, std::optional<std::string_view> attribute = std::nullopt);

// The four aperture limits from the element's chamber wall or surface grid.
void aperture_bookkeeper(ele_struct& ele);

}  // namespace kesp
