// The library's bodies of the hooks. This program supplies none of the
// library's own hooks, so a Custom setting that reaches one is a set-up fault:
// it is reported and the caller is told through its error flag.

#include "kesp/custom/kesp_hooks.hpp"

#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

void dummy_called(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, "THIS DUMMY ROUTINE SHOULD NOT HAVE BEEN CALLED IN THE FIRST PLACE.");
}

}  // namespace

void track1_preprocess(coord_struct&, ele_struct&, lat_param_struct&, bool&, bool&, bool&, track_struct*) {}

void track1_custom(const coord_struct&, ele_struct&, lat_param_struct&, coord_struct&, bool& err_flag, bool&,
                   track_struct*) {
  dummy_called("track1_custom");
  err_flag = true;
}

void track1_postprocess(const coord_struct&, ele_struct&, lat_param_struct&, coord_struct&) {}

void em_field_custom(ele_struct&, const lat_param_struct&, double, const coord_struct&, bool, em_field_struct& field,
                     bool, bool* err_flag, bool, bool, bool, std::optional<double>,
                     std::vector<ele_pointer_struct>*) {
  dummy_called("em_field_custom");
  field = em_field_struct{};
  if (err_flag != nullptr) *err_flag = true;
}

void wall_hit_handler_custom(coord_struct&, const ele_struct&, double) { dummy_called("wall_hit_handler_custom"); }

void make_mat6_custom(ele_struct&, const lat_param_struct&, const coord_struct&, coord_struct&, bool& err_flag) {
  dummy_called("make_mat6_custom");
  err_flag = true;
}

void track1_spin_custom(const coord_struct&, const ele_struct&, const lat_param_struct&, coord_struct&,
                        bool& err_flag) {
  dummy_called("track1_spin_custom");
  err_flag = true;
}

void check_aperture_limit_custom(coord_struct&, const ele_struct&, int, lat_param_struct&, bool& err_flag) {
  dummy_called("check_aperture_limit_custom");
  err_flag = true;
}

double distance_to_aperture_custom(const coord_struct&, int, const ele_struct&, bool&) {
  dummy_called("distance_to_aperture_custom");
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return -987654.3125;
}

void apply_element_edge_kick_hook(coord_struct&, fringe_edge_info_struct&, const ele_struct&, const lat_param_struct&,
                                  bool& finished, mat6_t*, bool, std::optional<double>) {
  finished = false;
}

// This program places every element by the standard geometry.
void ele_geometry_hook(const floor_position_struct&, ele_struct&, floor_position_struct&, bool& finished, double) {
  finished = false;
}

void init_custom(ele_struct&, bool& err_flag) { err_flag = false; }

void time_runge_kutta_periodic_kick_hook(coord_struct&, double&, const ele_struct&, const lat_param_struct&,
                                         double& next_kick_time, bool) {
  next_kick_time = -987654.3125;
}

}  // namespace kesp
