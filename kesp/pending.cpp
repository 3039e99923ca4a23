// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <string>

#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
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

}  // namespace kesp
