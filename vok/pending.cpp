// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  vok::vok_stop(record_io::list_directed_line({std::string(routine) + ": not available in this build"}));
}

}  // namespace

namespace vok {

void trackr(element&, std::array<double, 6>&, const s_status::internal_state&, mid_orbit*) {
  not_available("trackr");
}

}  // namespace vok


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

// Element operations the fibre utilities call.
namespace vok::s_def_element {

void el_work(element&, const work&) { not_available("el_work"); }
void elp_work(elementp&, const work&) { not_available("elp_work"); }
void work_el(work&, const element&) { not_available("work_el"); }
void add_anbnr(element&, int, int, double, std::optional<bool>) { not_available("add_anbnr"); }
void add_anbnp(elementp&, int, int, double, std::optional<bool>) { not_available("add_anbnp"); }
void put_aperture_el(element&, int, const std::array<double, 2>&, double, double, double, double) {
  not_available("put_aperture_el");
}
void put_aperture_elp(elementp&, int, const std::array<double, 2>&, double, double, double, double) {
  not_available("put_aperture_elp");
}
void remove_aperture_el(element&) { not_available("remove_aperture_el"); }
void remove_aperture_elp(elementp&) { not_available("remove_aperture_elp"); }
void cop_el_el(const element&, element&) { not_available("cop_el_el"); }
void cop_el_elp(const element&, elementp&) { not_available("cop_el_elp"); }
void cop_elp_el(const elementp&, element&) { not_available("cop_elp_el"); }
void el_bl(element&, const multipole_block&) { not_available("el_bl"); }
void elp_bl(elementp&, const multipole_block&) { not_available("elp_bl"); }
void bl_el(multipole_block&, const element&) { not_available("bl_el"); }
void elp_pol(elementp&, const pol_block&) { not_available("elp_pol"); }
void elp_pol_force(elementp&, const pol_block&) { not_available("elp_pol_force"); }
void elp_pol_print(const elementp&) { not_available("elp_pol_print"); }
void reset31(elementp&) { not_available("reset31"); }

}  // namespace vok::s_def_element
