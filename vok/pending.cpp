// Routines of subsystems not built yet: each reports that it is not available
// and stops the run.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "record_io/list_directed.hpp"
#include "vok/base/file_handler.hpp"
#include "vok/flat_files/madx_keywords.hpp"
#include "vok/layouts/mad_like.hpp"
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
