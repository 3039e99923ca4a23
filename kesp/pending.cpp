// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "kesp/code/aperture_hooks.hpp"
#include "kesp/code/c_to_cbar.hpp"
#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/em_field_calc.hpp"
#include "kesp/code/g_bending_strength_from_em_field.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/taylor_tools.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/track_a_element.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/code/wall_and_photon_tools.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/photon/init_a_photon_from_a_photon_init_ele.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn, maybe_unused]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

}  // namespace kesp
