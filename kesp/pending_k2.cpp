// Tracking, transfer-matrix, closed-orbit and Twiss routines not built yet:
// each reports that it is not available and stops the run.

#include <optional>
#include <string>
#include <vector>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

[[noreturn]] void not_available(const char* routine) {
  sim_utils::out_io(sim_utils::s_fatal, routine, std::string(routine) + ": not available in this build");
  sim_utils::err_exit();
}

}  // namespace

void track_all(lat_struct&, std::vector<coord_struct>&, int, int*, bool*, std::vector<coord_struct>*) {
  not_available("track_all");
}

void lat_make_mat6(lat_struct&, int, const std::vector<coord_struct>*, int, bool*) { not_available("lat_make_mat6"); }

void closed_orbit_calc(lat_struct&, std::vector<coord_struct>&, std::optional<int>, int, int, bool*, bool) {
  not_available("closed_orbit_calc");
}

void twiss_at_start(lat_struct&, int*, int) { not_available("twiss_at_start"); }

void twiss_propagate_all(lat_struct&, int, bool*, int, std::optional<int>, bool) {
  not_available("twiss_propagate_all");
}

void twiss_and_track_intra_ele(ele_struct&, const lat_param_struct&, double, double, bool, bool, const coord_struct*,
                               coord_struct*, const ele_struct*, ele_struct*, bool*, bool) {
  not_available("twiss_and_track_intra_ele");
}

}  // namespace kesp
