// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <optional>
#include <string>
#include <vector>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/init_a_photon_from_a_photon_init_ele.hpp"
#include "kesp/code/lat_compute_reference_energy.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/s_calc.hpp"
#include "kesp/code/stream_ele_end.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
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

void set_ele_defaults(ele_struct&, std::optional<bool>) { not_available("set_ele_defaults"); }

void kill_vok_genfield(vok::genfield*&) { not_available("kill_vok_genfield"); }

void kill_vok_layouts(lat_struct&) { not_available("kill_vok_layouts"); }

void control_bookkeeper(lat_struct&, ele_struct*, bool*) { not_available("control_bookkeeper"); }

void s_calc(lat_struct&) { not_available("s_calc"); }

void makeup_super_slave1(ele_struct&, const ele_struct&, double, const lat_param_struct&, bool, bool, bool&) {
  not_available("makeup_super_slave1");
}

void ele_compute_ref_energy_and_time(const ele_struct&, ele_struct&, const lat_param_struct&, bool&) {
  not_available("ele_compute_ref_energy_and_time");
}

int stream_ele_end(int, int) { not_available("stream_ele_end"); }

void lat_sanity_check(const lat_struct&, bool&) { not_available("lat_sanity_check"); }

void init_a_photon_from_a_photon_init_ele(const ele_struct&, const lat_param_struct&, coord_struct&) {
  not_available("init_a_photon_from_a_photon_init_ele");
}

void track_all(lat_struct&, std::vector<coord_struct>&, int, int*, bool*, std::vector<coord_struct>*) {
  not_available("track_all");
}

void lat_make_mat6(lat_struct&, int, const std::vector<coord_struct>*, int, bool*) { not_available("lat_make_mat6"); }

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

}  // namespace kesp
