// Routines of this session that other parts build: each reports that it is
// not available and stops the run until its owner defines it.

#include <string>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/coords_frames.hpp"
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

[[gnu::weak]] floor_position_struct coords_element_frame_to_local(const floor_position_struct&, const ele_struct&,
                                                                  mat3_t*, bool) {
  not_available("coords_element_frame_to_local");
}

}  // namespace kesp
