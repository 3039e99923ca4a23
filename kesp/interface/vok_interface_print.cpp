// Listings of vok tracking states and vok maps.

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

void type_vok_internal_state(const vok::s_status::internal_state*, sim_utils::string_array*, int*) { not_available("type_vok_internal_state"); }

void type_map1(std::span<const vok::polymorphic_taylor::real_8>, bool, int) { not_available("type_map1"); }

double map_coef(std::span<const vok::polymorphic_taylor::real_8>, int, std::optional<int>, std::optional<int>, std::optional<int>) { not_available("map_coef"); }

void type_map(std::span<const vok::polymorphic_taylor::real_8>) { not_available("type_map"); }

void type_real_8_taylors(std::span<const vok::polymorphic_taylor::real_8>) { not_available("type_real_8_taylors"); }

}  // namespace kesp
