// Routines the attribute setter calls that are built later: each reports that
// it is not available and stops the run.

#include <string>

#include "kesp/code/pending_k37.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

namespace kesp {

[[gnu::weak]] void parse_taylor_ele_term(attribute_item_struct&, char&, bool&, bool&) {
  not_available("parse_taylor_ele_term");
}

[[gnu::weak]] void parse_wiggler_term(attribute_item_struct&, char&, bool&, bool&) {
  not_available("parse_wiggler_term");
}

[[gnu::weak]] void parse_wall3d(attribute_item_struct&, char&, bool&, bool&) { not_available("parse_wall3d"); }

[[gnu::weak]] void parse_photon_surface(attribute_item_struct&, char&, bool&, bool&) {
  not_available("parse_photon_surface");
}

}  // namespace kesp
