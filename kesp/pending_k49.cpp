// Stand-ins of routines the beam-beam body calls that are built later: each
// reports that it is not available and stops the run.

#include <span>
#include <string>

#include "kesp/code/pending_k49.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

[[gnu::weak]] void bbi_kick(double, double, double, double&, double&) { not_available("bbi_kick"); }

[[gnu::weak]] void bbi_slice_calc(const ele_struct&, int, std::span<double>) { not_available("bbi_slice_calc"); }

}  // namespace kesp
