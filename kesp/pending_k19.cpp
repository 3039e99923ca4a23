// Routines of later subsystems that the element listing calls: each reports
// that it is not available and stops the run until its owner defines it.

#include <array>
#include <string>

#include "kesp/code/pending_k19.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

[[gnu::weak]] void c_to_cbar(const ele_struct&, std::array<std::array<double, 2>, 2>&) { not_available("c_to_cbar"); }

}  // namespace kesp
