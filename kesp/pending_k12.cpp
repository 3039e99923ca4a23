// Routines of this session that other parts build: each reports that it is
// not available and stops the run until its owner defines it.

#include <string>
#include <string_view>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/attribute_free.hpp"
#include "kesp/code/lat_compute_reference_energy.hpp"
#include "kesp/code/lat_geometry.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/modules/bookkeeper_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

[[gnu::weak]] void attribute_bookkeeper(ele_struct&, bool) { not_available("attribute_bookkeeper"); }

[[gnu::weak]] void makeup_super_slave(lat_struct&, ele_struct&, bool&) { not_available("makeup_super_slave"); }

[[gnu::weak]] void makeup_multipass_slave(lat_struct&, ele_struct&, bool&) {
  not_available("makeup_multipass_slave");
}

[[gnu::weak]] void lat_geometry(lat_struct&) { not_available("lat_geometry"); }

[[gnu::weak]] void ele_geometry(const floor_position_struct&, ele_struct&, floor_position_struct&, double, bool,
                                bool) {
  not_available("ele_geometry");
}

[[gnu::weak]] void lat_compute_ref_energy_and_time(lat_struct&, bool&) {
  not_available("lat_compute_ref_energy_and_time");
}

[[gnu::weak]] void pointer_to_attribute(ele_struct&, std::string_view, bool, sim_utils::all_pointer_struct&, bool&,
                                        bool, int*) {
  not_available("pointer_to_attribute");
}

[[gnu::weak]] bool attribute_free2(ele_struct&, std::string_view, bool, bool, bool) {
  not_available("attribute_free2");
}

}  // namespace kesp
