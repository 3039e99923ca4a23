#pragma once
// The experiment's custom field: ring elements (Sbend) get the ring model or
// the library's own field of their grids and electric multipoles, plus the
// ring field errors when the run enables them; every other Custom element
// gets the injection-line model. Runs at every Runge-Kutta stage.

#include <optional>
#include <vector>

#include "kesp/code/em_field_calc.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/kesp_struct_ext.hpp"

namespace q5 {

inline constexpr double storage_half_width = 0.069f;  // m

// The hook of kesp_hooks.em_field_custom (same argument list). The element's
// field_calc is changed during the call and is Custom again on return.
void em_field_custom(kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s_pos,
                     const kesp::coord_struct& orbit, bool local_ref_frame, kesp::em_field_struct& field,
                     bool calc_dfield, bool* err_flag, bool calc_potential, bool use_overlap,
                     bool grid_allow_s_out_of_bounds, std::optional<double> rf_time,
                     std::vector<kesp::ele_pointer_struct>* used_eles);

// Puts em_field_custom into `hooks`.
void install_em_field_custom_hook(kesp::kesp_hooks_struct& hooks = kesp::kesp_hooks);

// The ring model alone (fields at x, y, s, t), with no storage-region test,
// no grid or multipole branch and no field errors.
void em_field_custom_ring(kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s, double,
                          const kesp::coord_struct& orbit, bool, kesp::em_field_struct& field);

}  // namespace q5
