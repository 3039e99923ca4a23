// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <optional>
#include <string>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/default_tracking_species.hpp"
#include "kesp/code/ele_has_constant_ds_dt_ref.hpp"
#include "kesp/code/init_a_photon_from_a_photon_init_ele.hpp"
#include "kesp/code/lat_compute_reference_energy.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/stream_ele_end.hpp"
#include "kesp/modules/bookkeeper_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

void control_bookkeeper(lat_struct&, ele_struct*, bool*) { not_available("control_bookkeeper"); }

void s_calc(lat_struct&) { not_available("s_calc"); }

void makeup_super_slave1(ele_struct&, const ele_struct&, double, const lat_param_struct&, bool, bool, bool&) {
  not_available("makeup_super_slave1");
}

void ele_compute_ref_energy_and_time(const ele_struct&, ele_struct&, const lat_param_struct&, bool&) {
  not_available("ele_compute_ref_energy_and_time");
}

bool ele_has_constant_ds_dt_ref(const ele_struct&) { not_available("ele_has_constant_ds_dt_ref"); }

int default_tracking_species(const lat_param_struct&) { not_available("default_tracking_species"); }

int stream_ele_end(int, int) { not_available("stream_ele_end"); }

void lat_sanity_check(const lat_struct&, bool&) { not_available("lat_sanity_check"); }

void init_a_photon_from_a_photon_init_ele(const ele_struct&, const lat_param_struct&, coord_struct&) {
  not_available("init_a_photon_from_a_photon_init_ele");
}

}  // namespace kesp
