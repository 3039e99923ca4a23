// Series exchange between kesp taylor_struct and vok series.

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

void kesp_taylor_equal_vok_taylor(taylor_struct&, const vok::tpsa::taylor&) { not_available("kesp_taylor_equal_vok_taylor"); }

void kesp_taylors_equal_vok_taylors(std::span<taylor_struct>, std::span<const vok::tpsa::taylor>) { not_available("kesp_taylors_equal_vok_taylors"); }

void kesp_taylor_equal_real_8(std::span<taylor_struct>, std::span<const vok::polymorphic_taylor::real_8>) { not_available("kesp_taylor_equal_real_8"); }

void universal_to_kesp_taylor(const vok::tpsa::universal_taylor&, taylor_struct&) { not_available("universal_to_kesp_taylor"); }

void vok_taylor_equal_kesp_taylor(vok::tpsa::taylor&, const taylor_struct&) { not_available("vok_taylor_equal_kesp_taylor"); }

void real_8_equal_kesp_taylor(std::span<vok::polymorphic_taylor::real_8>, std::span<const taylor_struct>) { not_available("real_8_equal_kesp_taylor"); }

void universal_equal_universal(vok::tpsa::universal_taylor&, const vok::tpsa::universal_taylor&) { not_available("universal_equal_universal"); }

void sort_universal_terms(const vok::tpsa::universal_taylor&, vok::tpsa::universal_taylor&) { not_available("sort_universal_terms"); }

}  // namespace kesp
