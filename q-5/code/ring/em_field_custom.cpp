#include "q-5/code/ring/em_field_custom.hpp"

#include <cmath>
#include <string_view>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/set_ele_attribute.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "q-5/code/ring/injection_field_grids.hpp"
#include "q-5/code/ring/kicker_focus_fields.hpp"
#include "q-5/code/ring/quad_setup.hpp"
#include "q-5/code/ring/ring_field_errors.hpp"
#include "q-5/code/record/q5_settings.hpp"

namespace q5 {

namespace {

constexpr int field_calc_custom = 7;

bool has_grid(const kesp::ele_struct& ele) { return ele.grid_field.allocated && ele.grid_field.size() > 0; }

// Restores the Custom field calculation on every way out.
struct field_calc_guard {
  kesp::ele_struct& ele;
  ~field_calc_guard() { ele.field_calc = field_calc_custom; }
};

// E (and, asked, the potential) of the element's electric multipoles at the
// particle's transverse position as given (no misalignment offsets; the
// integrators ask in the body frame).
void add_electric_multipoles(const kesp::ele_struct& ele, const kesp::coord_struct& orbit, bool local_ref_frame,
                             bool calc_potential, kesp::em_field_struct& field) {
  int ix_max = -1;
  kesp::multipole_array_t a, b;
  kesp::multipole_ele_to_ab(ele, !local_ref_frame, ix_max, a, b, kesp::electric_pole);
  if (calc_potential && ix_max >= 0)
    field.phi += kesp::elec_multipole_potential(a, b, ix_max, orbit.vec[0], orbit.vec[2]);
  for (int n = 0; n <= ix_max; ++n) {
    if (a[n] == 0 && b[n] == 0) continue;
    double ex = 0, ey = 0;
    kesp::elec_multipole_field(a[n], b[n], n, orbit, ex, ey, nullptr, false);
    field.E[0] += ex;
    field.E[1] += ey;
  }
}

// The model inside the storage region: the ring model, or the library's own
// field where the element carries grids or electric multipoles.
// potential_only: the ring model's potential without its field (the
// kickers' set-up and pulses are not run for it).
void storage_region_field(kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s_pos,
                          const kesp::coord_struct& orbit, bool local_ref_frame, kesp::em_field_struct& field,
                          bool calc_dfield, bool* err_flag, bool calc_potential, bool use_overlap,
                          bool grid_allow_s_out_of_bounds, std::optional<double> rf_time,
                          std::vector<kesp::ele_pointer_struct>* used_eles, bool potential_only = false) {
  const double t = orbit.t;
  const double x = orbit.vec[0];
  const double y = orbit.vec[2];
  bool grid = has_grid(ele);
  if (!grid && ele.field_calc == kesp::refer_to_lords) {
    for (int i = 1; i <= ele.n_lord && !grid; ++i) {
      const kesp::ele_struct* lord = kesp::pointer_to_lord(ele, i);
      grid = lord && has_grid(*lord);
    }
  }
  const bool electric = ele.a_pole_elec.has_value() || ele.b_pole_elec.has_value();
  if (!grid && !electric) {
    if (!potential_only) fields(ele, x, y, s_pos, t, field);
    if (calc_potential) field.phi += fields_potential(ele, x, y, t);
    return;
  }
  // The library has no code for "grids and electric multipoles": the grids
  // go through the field-map branch and the multipoles are added here.
  ele.field_calc = grid ? kesp::fieldmap : kesp::kesp_standard;
  const field_calc_guard guard{ele};
  const std::string_view name = ele.name;
  const rf_quad_struct& rf = rf_quad[2];
  if (name.find("QUAD2") != std::string_view::npos && t < rf.t_max) {
    const double v = rf.amp_h * std::sin(rf.freq_h * t + rf.phi_h) + rf.amp_v * std::sin(rf.freq_v * t + rf.phi_v);
    // The very element computed here is rescaled: a name that the set-up's
    // section table does not spell would otherwise keep its field.
    if (name.find("SHORT") != std::string_view::npos) {
      modulate_short_quad2(ele, 1.0 + v);
      ele.field_calc = grid ? kesp::fieldmap : kesp::kesp_standard;
    }
  }
  // The caller's frame flag: forcing the lab frame offsets a misaligned element twice.
  kesp::em_field_calc(ele, param, s_pos, orbit, local_ref_frame, field, calc_dfield, err_flag, calc_potential,
                      use_overlap, grid_allow_s_out_of_bounds, rf_time, used_eles);
  if (grid && electric) add_electric_multipoles(ele, orbit, local_ref_frame, calc_potential, field);
}

}  // namespace

void em_field_custom(kesp::ele_struct& ele, const kesp::lat_param_struct& param, double s_pos,
                     const kesp::coord_struct& orbit, bool local_ref_frame, kesp::em_field_struct& field,
                     bool calc_dfield, bool* err_flag, bool calc_potential, bool use_overlap,
                     bool grid_allow_s_out_of_bounds, std::optional<double> rf_time,
                     std::vector<kesp::ele_pointer_struct>* used_eles) {
  if (ele.key != kesp::sbend) {
    em_field_custom_inj(ele, param, s_pos, orbit.t, orbit, local_ref_frame, field, calc_dfield, err_flag,
                        calc_potential, use_overlap, grid_allow_s_out_of_bounds, rf_time, used_eles);
    return;
  }
  const double x = orbit.vec[0];
  if (std::abs(x) < storage_half_width) {
    storage_region_field(ele, param, s_pos, orbit, local_ref_frame, field, calc_dfield, err_flag, calc_potential,
                         use_overlap, grid_allow_s_out_of_bounds, rf_time, used_eles);
  } else {
    field.E = {0.0, 0.0, 0.0};
    field.B = {0.0, ele.value[kesp::b_field], 0.0};
    // No electric field out here: the potential keeps the edge's value at
    // the muon's y, so that crossing the edge moves no energy at the faces.
    if (calc_potential) {
      kesp::coord_struct at_edge = orbit;
      at_edge.vec[0] = std::copysign(std::nextafter(storage_half_width, 0.0), x);
      kesp::em_field_struct inside;
      storage_region_field(ele, param, s_pos, at_edge, local_ref_frame, inside, false, err_flag, true, use_overlap,
                           grid_allow_s_out_of_bounds, rf_time, nullptr, true);
      field.phi += inside.phi;
    }
  }
  if (param.user_flag == 1) {
    kesp::em_field_struct err_field;
    field_errors(ele, param, s_pos, orbit, err_field);
    for (std::size_t c = 0; c < 3; ++c) {
      field.E[c] += err_field.E[c];
      field.B[c] += err_field.B[c];
    }
  }
}

void em_field_custom_ring(kesp::ele_struct& ele, const kesp::lat_param_struct&, double s, double,
                          const kesp::coord_struct& orbit, bool, kesp::em_field_struct& field) {
  fields(ele, orbit.vec[0], orbit.vec[2], s, orbit.t, field);
}

void install_em_field_custom_hook(kesp::kesp_hooks_struct& hooks) { hooks.em_field_custom = &q5::em_field_custom; }

}  // namespace q5
