// Routines of later subsystems that the aperture checks call: each reports
// that it is not available and stops the run until its owner defines it.

#include <array>
#include <string>

#include "kesp/code/pending_k21.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

[[gnu::weak]] void check_aperture_limit_custom(coord_struct&, const ele_struct&, int, lat_param_struct&, bool&) {
  not_available("check_aperture_limit_custom");
}

[[gnu::weak]] double distance_to_aperture_custom(const coord_struct&, int, const ele_struct&, bool&) {
  not_available("distance_to_aperture_custom");
}

[[gnu::weak]] std::array<double, 6> wall3d_to_position(const coord_struct&, const ele_struct&) {
  not_available("wall3d_to_position");
}

[[gnu::weak]] double wall3d_d_radius(const std::array<double, 6>&, const ele_struct&, int, std::array<double, 3>*,
                                     int*, bool*, double*) {
  not_available("wall3d_d_radius");
}

[[gnu::weak]] void offset_photon(const ele_struct&, coord_struct&, bool, bool, std::array<std::array<double, 3>, 3>*) {
  not_available("offset_photon");
}

}  // namespace kesp
