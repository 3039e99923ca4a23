// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_status.hpp"
#include "vok/tracking/s_status_coef.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  vok::vok_stop(record_io::list_directed_line({std::string(routine) + ": not available in this build"}));
}

}  // namespace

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

namespace vok::s_fibre_bundle {

void zero_fibre(fibre&, int) { not_available("zero_fibre"); }
void kill_node_layout(node_layout*&) { not_available("kill_node_layout"); }

}  // namespace vok::s_fibre_bundle

namespace vok::madx_keywords {

void print_new_flat(layout&, std::string_view, std::optional<bool>, std::optional<std::string_view>) {
  not_available("print_new_flat");
}
void print_universe(mad_universe&, std::string_view) { not_available("print_universe"); }
void print_universe_pointed(mad_universe&, mad_universe&, std::string_view,
                            std::optional<std::string_view>) {
  not_available("print_universe_pointed");
}

}  // namespace vok::madx_keywords

// End maps of kinds whose bodies are not built yet.
#include "vok/integrators/s_def_kind_fringe.hpp"

namespace vok::s_def_kind {

void wedge_of(double, vec6<double>&, const internal_state&, const MORLAN&) { not_available("wedger"); }
void wedge_of(double, vec6<real_8>&, const internal_state&, const MORLANP&) { not_available("wedgep"); }
void fringe_straight_of(const SOL5&, vec6<double>&, const internal_state&, int) {
  not_available("fringe_straightr");
}
void fringe_straight_of(const SOL5P&, vec6<real_8>&, const internal_state&, int) {
  not_available("fringe_straightp");
}

}  // namespace vok::s_def_kind
