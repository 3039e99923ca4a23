// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <optional>
#include <string>
#include <vector>

#include "kesp/code/aperture_hooks.hpp"
#include "kesp/code/c_to_cbar.hpp"
#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/init_a_photon_from_a_photon_init_ele.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/interface/vok_bookkeeper.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

void init_a_photon_from_a_photon_init_ele(const ele_struct&, const lat_param_struct&, coord_struct&) {
  not_available("init_a_photon_from_a_photon_init_ele");
}

[[gnu::weak]] void track_all(lat_struct&, std::vector<coord_struct>&, int, int*, bool*, std::vector<coord_struct>*) {
  not_available("track_all");
}

[[gnu::weak]] void lat_make_mat6(lat_struct&, int, const std::vector<coord_struct>*, int, bool*) { not_available("lat_make_mat6"); }

void closed_orbit_calc(lat_struct&, std::vector<coord_struct>&, std::optional<int>, int, int, bool*, bool) {
  not_available("closed_orbit_calc");
}

void twiss_at_start(lat_struct&, int*, int) { not_available("twiss_at_start"); }

void twiss_propagate_all(lat_struct&, int, bool*, int, std::optional<int>, bool) {
  not_available("twiss_propagate_all");
}

void twiss_and_track_intra_ele(ele_struct&, const lat_param_struct&, double, double, bool, bool, const coord_struct*,
                               coord_struct*, const ele_struct*, ele_struct*, bool*, bool) {
  not_available("twiss_and_track_intra_ele");
}

[[gnu::weak]] void track1(const coord_struct&, ele_struct&, const lat_param_struct&, coord_struct&, track_struct*, bool*, bool) {
  not_available("track1");
}

[[gnu::weak]] void em_field_calc(ele_struct&, const lat_param_struct&, double, const coord_struct&, bool, em_field_struct&, bool,
                   bool*) {
  not_available("em_field_calc");
}

[[gnu::weak]] void make_mat6(ele_struct&, const lat_param_struct&, const coord_struct*, coord_struct*, bool*) {
  not_available("make_mat6");
}

void init_wake(std::unique_ptr<wake_struct>&, int, int, int, int, bool) { not_available("init_wake"); }

void calc_wall_radius(const sim_utils::bounded_array<wall3d_vertex_struct>&, double, double, double&, double&) {
  not_available("calc_wall_radius");
}

void crystal_type_to_crystal_params(ele_struct&, bool&) { not_available("crystal_type_to_crystal_params"); }

void multilayer_type_to_multilayer_params(ele_struct&, bool&) {
  not_available("multilayer_type_to_multilayer_params");
}

void crystal_attribute_bookkeeper(ele_struct&) { not_available("crystal_attribute_bookkeeper"); }

void c_to_cbar(const ele_struct&, std::array<std::array<double, 2>, 2>&) { not_available("c_to_cbar"); }

[[gnu::weak]] void check_aperture_limit_custom(coord_struct&, const ele_struct&, int, lat_param_struct&, bool&) {
  not_available("check_aperture_limit_custom");
}

[[gnu::weak]] double distance_to_aperture_custom(const coord_struct&, int, const ele_struct&, bool&) {
  not_available("distance_to_aperture_custom");
}

std::array<double, 6> wall3d_to_position(const coord_struct&, const ele_struct&) {
  not_available("wall3d_to_position");
}

double wall3d_d_radius(const std::array<double, 6>&, const ele_struct&, int, std::array<double, 3>*, int*, bool*,
                       double*) {
  not_available("wall3d_d_radius");
}

void offset_photon(const ele_struct&, coord_struct&, bool, bool, std::array<std::array<double, 3>, 3>*) {
  not_available("offset_photon");
}

void update_vok_fibre_from_kesp(ele_struct&) { not_available("update_vok_fibre_from_kesp"); }

}  // namespace kesp
