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
#include "vok/layouts/vok_spin_push.hpp"
#include "vok/polymorphic/polymorphic_complextaylor.hpp"
#include "vok/taylor/tpsalie_analysis.hpp"
#include "vok/tracking/s_def_all_kinds.hpp"
#include "vok/tracking/s_status.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  vok::vok_stop(record_io::list_directed_line({std::string(routine) + ": not available in this build"}));
}

}  // namespace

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

// spin steps of the probe step
namespace vok::vok_spin {

void push_spinr(integration_node&, double, double, probe&, bool, const internal_state&, int) {
  not_available("push_spinr");
}
void push_spinp(integration_node&, const real_8&, double, probe_8&, bool, const internal_state&, int) {
  not_available("push_spinp");
}
void track_fringe_spin_r(integration_node&, probe&, const internal_state&) { not_available("track_fringe_spin_r"); }
void track_fringe_spin_p(integration_node&, probe_8&, const internal_state&) { not_available("track_fringe_spin_p"); }
void patch_spinr(fibre&, probe&, bool) { not_available("patch_spinr"); }
void patch_spinp(fibre&, probe_8&, bool) { not_available("patch_spinp"); }
void mis_spinr(fibre&, probe&, bool) { not_available("mis_spinr"); }
void mis_spinp(fibre&, probe_8&, bool) { not_available("mis_spinp"); }

}  // namespace vok::vok_spin
