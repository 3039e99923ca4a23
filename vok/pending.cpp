// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <optional>
#include <string>

#include "record_io/list_directed.hpp"
#include "vok/code/file_handler.hpp"
#include "vok/code/c_tpsa.hpp"
#include "vok/code/polymorphic_complextaylor.hpp"
#include "vok/code/s_status.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  vok::vok_stop(record_io::list_directed_line({std::string(routine) + ": not available in this build"}));
}

}  // namespace

namespace vok::s_status {

[[gnu::weak]] void set_s_b() { not_available("set_s_b"); }
[[gnu::weak]] void set_s_e() { not_available("set_s_e"); }
[[gnu::weak]] void set_s_b_brathune() { not_available("set_s_b_brathune"); }
[[gnu::weak]] void set_s_e_brathune() { not_available("set_s_e_brathune"); }
[[gnu::weak]] void recompute_curved_coefficients() { not_available("recompute_curved_coefficients"); }

}  // namespace vok::s_status

namespace vok::s_extend_poly {

[[gnu::weak]] void make_scale_knobs(bool) { not_available("make_scale_knobs"); }

}  // namespace vok::s_extend_poly

namespace vok::polymorphic_complextaylor {

[[gnu::weak]] void init_map_cp(int, int, int, int, bool) { not_available("init_map_cp"); }

}  // namespace vok::polymorphic_complextaylor

namespace vok::c_tpsa {

[[gnu::weak]] void c_init(int, int, std::optional<int>, std::optional<int>, std::optional<int>, std::optional<bool>) {
  not_available("c_init");
}

}  // namespace vok::c_tpsa
