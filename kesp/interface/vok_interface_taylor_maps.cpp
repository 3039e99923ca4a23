// kesp maps to vok maps and back with the longitudinal coordinate change.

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

void taylor_kesp_to_vok(std::span<const taylor_struct, 6>, double, std::span<vok::polymorphic_taylor::real_8, 6>) { not_available("taylor_kesp_to_vok"); }

void taylor_vok_to_kesp(std::span<const vok::polymorphic_taylor::real_8, 6>, double, std::span<taylor_struct, 6>) { not_available("taylor_vok_to_kesp"); }

void taylor_to_real_8(std::span<const taylor_struct, 6>, double, double, std::span<vok::polymorphic_taylor::real_8, 6>, std::array<double, 6>*, std::array<double, 6>*) { not_available("taylor_to_real_8"); }

void real_8_to_taylor(std::span<const vok::polymorphic_taylor::real_8>, double, double, std::span<taylor_struct, 6>) { not_available("real_8_to_taylor"); }

}  // namespace kesp
