// Stand-ins for routines of later subsystems that the string, wake and
// dependent-attribute readers call: each reports that it is not available
// and stops the run. Weak, so that the real definitions replace them.

#include <array>
#include <string>

#include "kesp/code/pending_k38.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

[[gnu::weak]] void randomize_lr_wake_frequencies(ele_struct&, bool*) {
  not_available("randomize_lr_wake_frequencies");
}

}  // namespace kesp
