#include "kesp/code/track_all.hpp"

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/element_end_tools.hpp"
#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/track1.hpp"
#include "kesp/code/twiss_and_track_intra_ele.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

constexpr int got_through = -9;

branch_struct& branch_of(lat_struct& lat, int ix_branch) { return lat.branch[static_cast<std::size_t>(ix_branch)]; }

coord_struct& at(std::vector<coord_struct>& orbit, int i) { return orbit[static_cast<std::size_t>(i)]; }

// Loops of track_many; each returns the element where the particle stopped,
// or got_through.
struct many_loops {
  branch_struct& branch;
  std::vector<coord_struct>& orbit;
  int ix_start;

  int forward(int a, int b) {
    for (int i = a; i <= b; ++i) {
      // The record tracked from is the one whose direction decides the pass.
      at(orbit, i - 1).direction = 1;
      bool err = false;
      track1(at(orbit, i - 1), branch.ele[i], *branch.param, at(orbit, i), nullptr, &err);
      if (err || !particle_is_moving_forward(at(orbit, i))) {
        set_orbit_to_zero(orbit, i + 1, b, ix_start);
        if (at(orbit, i).location == upstream_end) at(orbit, i).vec = {};
        return i;
      }
    }
    return got_through;
  }

  int backward(int a, int b) {
    for (int i = a; i >= b; --i) {
      at(orbit, i).direction = -1;
      bool err = false;
      track1(at(orbit, i), branch.ele[i], *branch.param, at(orbit, i - 1), nullptr, &err);
      if (err || !particle_is_moving_backwards(at(orbit, i - 1))) {
        set_orbit_to_zero(orbit, b - 1, i - 2, ix_start);
        if (at(orbit, i - 1).location == upstream_end) at(orbit, i - 1).vec = {};
        return i;
      }
    }
    return got_through;
  }
};

}  // namespace

branch_struct& track_all_begin(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_branch, int* track_state,
                               bool* err_flag) {
  if (err_flag != nullptr) *err_flag = true;
  branch_struct& branch = branch_of(lat, ix_branch);
  if (track_state != nullptr) *track_state = got_through;

  reallocate_coord_n(orbit, *branch.n_ele_max);

  coord_struct& o0 = at(orbit, 0);
  ele_struct& ele0 = branch.ele[0];
  if (o0.state == not_set) {
    const std::array<double, 6> vec = o0.vec;
    init_coord1(o0, vec, &ele0, downstream_end);
  }

  if (kesp_com.auto_bookkeeper) control_bookkeeper(lat);

  o0.ix_ele = 0;
  o0.location = downstream_end;
  if (o0.species != sim_utils::photon) {
    convert_pc_to(ele0.value[p0c] * (1 + o0.vec[5]), o0.species, nullptr, nullptr, nullptr, &o0.beta);
    o0.p0c = ele0.value[p0c];
  }

  if (err_flag != nullptr) *err_flag = false;
  return branch;
}

bool track_all_stopped(std::vector<coord_struct>& orbit, int i, int n_track, bool err, int* track_state,
                       bool* err_flag) {
  if (!err && particle_is_moving_forward(at(orbit, i))) return false;
  if (track_state != nullptr) *track_state = i;
  set_orbit_to_zero(orbit, i + 1, n_track);
  if (at(orbit, i).location == upstream_end) at(orbit, i).vec = {};
  if (err_flag != nullptr) *err_flag = true;
  return true;
}

void track_all_lord_orbits(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_branch,
                           std::vector<coord_struct>* orbit0) {
  std::vector<coord_struct>* target = (ix_branch == 0) ? &orbit : orbit0;
  if (target == nullptr) return;
  if (target != &orbit) reallocate_coord_n(*target, lat.n_ele_max);
  for (int ie = lat.n_ele_track + 1; ie <= lat.n_ele_max; ++ie) {
    const ele_struct& lord = lat.ele[static_cast<std::size_t>(ie)];
    if (lord.lord_status != super_lord) continue;
    const ele_struct* slave = pointer_to_slave(lord, lord.n_slave);
    if (slave == nullptr || slave->ix_branch != ix_branch) continue;
    at(*target, lord.ix_ele) = at(orbit, slave->ix_ele);
  }
}

void track_all(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_branch, int* track_state, bool* err_flag,
               std::vector<coord_struct>* orbit0) {
  branch_struct& branch = track_all_begin(lat, orbit, ix_branch, track_state, err_flag);
  const int n_track = *branch.n_ele_track;

  for (int i = 1; i <= n_track; ++i) {
    bool err = false;
    track1(at(orbit, i - 1), branch.ele[i], *branch.param, at(orbit, i), nullptr, &err);
    if (track_all_stopped(orbit, i, n_track, err, track_state, err_flag)) break;
  }

  track_all_lord_orbits(lat, orbit, ix_branch, orbit0);
}

void track_many(lat_struct& lat, std::vector<coord_struct>& orbit, int ix_start, int ix_end, int direction,
                int ix_branch, int* track_state) {
  if (kesp_com.auto_bookkeeper) control_bookkeeper(lat);
  branch_struct& branch = branch_of(lat, ix_branch);
  if (track_state != nullptr) *track_state = got_through;
  const int n = *branch.n_ele_track;
  many_loops loops{branch, orbit, ix_start};
  int state = got_through;

  if (direction == 1) {
    if (ix_start < ix_end) {
      state = loops.forward(ix_start + 1, ix_end);
    } else {
      state = loops.forward(ix_start + 1, n);
      if (state == got_through) {
        at(orbit, 0) = at(orbit, n);
        state = loops.forward(1, ix_end);
      } else {
        set_orbit_to_zero(orbit, 0, ix_end);
      }
    }
  } else if (direction == -1) {
    if (ix_end < ix_start) {
      state = loops.backward(ix_start, ix_end + 1);
    } else {
      state = loops.backward(ix_start, 1);
      if (state == got_through) {
        at(orbit, n) = at(orbit, 0);
        state = loops.backward(n, ix_end + 1);
      } else {
        set_orbit_to_zero(orbit, ix_end, n);
      }
    }
  } else {
    sim_utils::out_io(sim_utils::s_fatal, "track_many", "BAD DIRECTION: \\i0\\ ", direction);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  if (track_state != nullptr) *track_state = state;
}

void track_from_s_to_s(lat_struct& lat, double s_start, double s_end, const coord_struct& orbit_start,
                       coord_struct& orbit_end, std::vector<coord_struct>* all_orb, int ix_branch, int* track_state) {
  branch_struct& branch = branch_of(lat, ix_branch);
  if (track_state != nullptr) *track_state = got_through;
  const bool open = (branch.param->geometry == open_k);

  if (s_start == s_end && open) {
    orbit_end = orbit_start;
    return;
  }
  if (s_start > s_end && open) {
    sim_utils::out_io(sim_utils::s_abort, "track_from_s_to_s", "S_END < S_START WITH AN OPEN LATTICE.");
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  const int ix_start = (s_start == branch.ele[0].s) ? 1 : element_at_s_branch(branch, s_start, true);
  const double s0 = branch.ele[ix_start].s_start;
  const int ix_end = element_at_s_lat(lat, s_end, true, ix_branch);
  lat_param_struct& param = *branch.param;

  const auto stopped_at = [&](int i) {
    if (particle_is_moving_forward(orbit_end)) return false;
    if (track_state != nullptr) *track_state = i;
    return true;
  };

  if (s_end > s_start && ix_start == ix_end) {
    twiss_and_track_intra_ele(branch.ele[ix_start], param, s_start - s0, s_end - s0, true, true, &orbit_start,
                              &orbit_end);
    stopped_at(ix_start);
    return;
  }

  ele_struct& first = branch.ele[ix_start];
  twiss_and_track_intra_ele(first, param, s_start - s0, first.value[l], true, true, &orbit_start, &orbit_end);
  if (stopped_at(ix_start)) return;
  if (all_orb != nullptr) {
    reallocate_coord_n(*all_orb, *branch.n_ele_max);
    at(*all_orb, ix_start) = orbit_end;
  }

  const int n = *branch.n_ele_track;
  for (int i = ix_start % n + 1; i != ix_end; i = i % n + 1) {
    track1(orbit_end, branch.ele[i], param, orbit_end);
    if (all_orb != nullptr) at(*all_orb, i) = orbit_end;
    if (stopped_at(i)) return;
  }

  ele_struct& last = branch.ele[ix_end];
  twiss_and_track_intra_ele(last, param, 0.0, s_end - last.s_start, true, true, &orbit_end, &orbit_end);
  stopped_at(ix_end);
}

}  // namespace kesp
