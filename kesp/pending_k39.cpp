// Routines the top-level parse calls that are built later: each
// reports that it is not available and stops the run.

#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/pending_k39.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

[[gnu::weak]] void photon_target_setup(ele_struct&) { not_available("photon_target_setup"); }

}  // namespace kesp
