#include "kesp/modules/twiss_and_track_mod.hpp"

#include <cmath>
#include <cstddef>

#include "kesp/code/closed_orbit_calc.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/code/twiss_at_start.hpp"
#include "kesp/code/twiss_propagate.hpp"
#include "kesp/low_level/transfer_ele.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

// "MATCH_END" of a Match element.
constexpr int match_end_slot = 21;

branch_struct& branch_at(lat_struct& lat, int ix_branch) { return lat.branch[static_cast<std::size_t>(ix_branch)]; }

int branch_sequence(lat_struct& lat, std::vector<coord_struct>& orb, int ix_branch) {
  branch_struct& branch = branch_at(lat, ix_branch);
  int status = ok;
  bool err = false;

  if (branch.param->geometry == closed) {
    lat_make_mat6(lat, -1, nullptr, ix_branch);
    twiss_at_start(lat, &status, ix_branch);
    if (status != ok) return status;
    closed_orbit_calc(lat, orb, rf_is_on(branch) ? 6 : 4, 1, ix_branch, &err);
    if (err) return no_closed_orbit;
  } else {
    for (int i = 1; i <= *branch.n_ele_track; ++i) {
      const ele_struct& ele = branch.ele[i];
      if (ele.key == match && ele.value[match_end_slot] != 0) {
        twiss_propagate_all(lat, ix_branch);
        break;
      }
    }
    track_all(lat, orb, ix_branch);
  }

  status = ok;
  err = false;
  lat_make_mat6(lat, -1, orb.empty() ? nullptr : &orb, ix_branch, &err);
  if (err) return xfer_mat_calc_failure;

  if (lat.param.geometry == closed) {
    twiss_at_start(lat, &status);
    if (status != ok) return -status;
  }

  twiss_propagate_all(lat, ix_branch, &err);
  if (err) status = twiss_propagate_failure;
  return status;
}

}  // namespace

void twiss_and_track_branch(lat_struct& lat, std::vector<coord_struct>& orb, int* status, int ix_branch,
                            bool use_beam_start) {
  branch_struct& branch = branch_at(lat, ix_branch);
  reallocate_coord_n(orb, *branch.n_ele_max);
  if (use_beam_start) init_coord(orb[0], lat.beam_start, &branch.ele[0], downstream_end);
  const int st = branch_sequence(lat, orb, ix_branch);
  if (status) *status = st;
}

void twiss_and_track1(lat_struct& lat, std::vector<coord_struct>& orb, int ix_branch, int& status) {
  status = branch_sequence(lat, orb, ix_branch);
}

void twiss_and_track_all(lat_struct& lat, std::vector<coord_array_struct>& orb_array, int* status) {
  reallocate_coord_array(orb_array, lat);
  const int n_branch = static_cast<int>(lat.branch.size());
  // An array of the right length is kept as it is; each orbit must still
  // reach the end of its branch.
  for (int ib = 0; ib < n_branch; ++ib) reallocate_coord_n(orb_array[ib].orbit, *branch_at(lat, ib).n_ele_max);

  for (int ib = 0; ib < n_branch; ++ib) {
    branch_struct& branch = branch_at(lat, ib);
    if (branch.param->particle == sim_utils::photon) continue;

    // A branch without a fork origin has no exit values to start from.
    const int ib_from = branch.ix_from_branch;
    const int ie_from = branch.ix_from_ele;
    if (ib > 0 && branch.param->geometry == open_k && ib_from >= 0 && ib_from < n_branch && ie_from >= 0 &&
        ie_from <= *branch_at(lat, ib_from).n_ele_max) {
      orb_array[ib].orbit[0] = orb_array[ib_from].orbit[ie_from];
      transfer_twiss(branch_at(lat, ib_from).ele[ie_from], branch.ele[0]);
    }

    const int st = branch_sequence(lat, orb_array[ib].orbit, ib);
    if (status) *status = st;
    if (st != ok) return;
  }
}

void twiss_and_track_at_s(lat_struct& lat, double s, ele_struct* ele_at_s, const std::vector<coord_struct>* orb,
                          coord_struct* orb_at_s, int ix_branch, bool* err, bool use_last,
                          bool compute_floor_coords) {
  constexpr std::string_view r_name = "twiss_and_track_at_s";
  bool err_local = false;
  bool& error = err ? *err : err_local;

  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) {
    sim_utils::out_io(sim_utils::s_error, r_name, "BRANCH INDEX OUT OF RANGE: \\i0\\ ", ix_branch);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    error = true;
    return;
  }

  bool off_branch = false;
  double s_used = s;
  const int ix = element_at_s_lat(lat, s, false, ix_branch, &off_branch, &s_used);
  if (off_branch) {
    sim_utils::out_io(sim_utils::s_error, r_name, "Bad S-position. Cannot compute Twiss parameters.");
    error = true;
    return;
  }

  branch_struct& branch = branch_at(lat, ix_branch);
  ele_struct& ele = branch.ele[ix];

  // At the element's exit its own data answer; element 0 has nothing in
  // front of it to start from.
  if (ix == 0 || std::abs(s_used - ele.s) < kesp_com.significant_length) {
    if (ele_at_s) transfer_ele(ele, *ele_at_s, true);
    if (orb_at_s && orb) *orb_at_s = (*orb)[static_cast<std::size_t>(ix)];
    error = false;
    return;
  }

  const double s0 = ele.s_start;
  if (use_last && (ele_at_s || orb_at_s)) {
    const double v = ele_at_s ? ele_at_s->s : orb_at_s->s;
    if (s0 < v && v < s_used) {
      twiss_and_track_intra_ele(ele, *branch.param, v - s0, s_used - s0, true, true, orb_at_s, orb_at_s, ele_at_s,
                                ele_at_s, &error, compute_floor_coords);
      return;
    }
  }

  const ele_struct& ele_before = branch.ele[ix - 1];
  if (orb) {
    twiss_and_track_intra_ele(ele, *branch.param, 0, s_used - s0, true, true,
                              &(*orb)[static_cast<std::size_t>(ix - 1)], orb_at_s, &ele_before, ele_at_s, &error,
                              compute_floor_coords);
  } else {
    twiss_and_track_intra_ele(ele, *branch.param, 0, s_used - s0, true, true, nullptr, nullptr, &ele_before,
                              ele_at_s, &error, compute_floor_coords);
  }
}

}  // namespace kesp
