// Map sums, constant removal and the generating function.

#include "kesp/interface/vok_interface_taylor.hpp"

#include <string>

#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace


namespace kesp {

std::vector<taylor_struct> taylor_plus_taylor(std::span<const taylor_struct>, std::span<const taylor_struct>) { not_available("taylor_plus_taylor"); }

std::vector<taylor_struct> taylor_minus_taylor(std::span<const taylor_struct>, std::span<const taylor_struct>) { not_available("taylor_minus_taylor"); }

void remove_constant_taylor(std::span<const taylor_struct>, std::span<taylor_struct>, std::span<double>, bool) { not_available("remove_constant_taylor"); }

}  // namespace kesp
