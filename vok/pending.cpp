// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <optional>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "vok/code/file_handler.hpp"
#include "vok/code/c_tpsa.hpp"
#include "vok/code/polymorphic_complextaylor.hpp"
#include "vok/code/s_status.hpp"
#include "vok/code/s_status_coef.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  vok::vok_stop(record_io::list_directed_line({std::string(routine) + ": not available in this build"}));
}

}  // namespace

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

namespace vok::s_status {

void get_bend_magnetic_potential(bend_coef&, int, std::optional<double>, std::optional<bool>) {
  not_available("get_bend_magnetic_potential");
}
void get_bend_electric_coeff(bend_coef&, int, std::optional<double>, std::optional<bool>) {
  not_available("get_bend_electric_coeff");
}
void print_curv(std::string_view, const bend_coef&) { not_available("print_curv"); }
void print_curv_elec(std::string_view, const bend_coef&) { not_available("print_curv_elec"); }

}  // namespace vok::s_status
