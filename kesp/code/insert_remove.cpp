#include "kesp/code/insert_remove.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace kesp {

namespace {

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool is_fork(int key) { return key == fork_k || key == photon_fork; }

// Element `ix_ele` of branch `ix_branch` goes in this removal pass.
bool carries_marker(const lat_struct& lat, const lat_ele_loc_struct& loc) {
  const ele_struct* ele = pointer_to_ele2(lat, loc);
  if (!ele) return false;
  if (ele->key == -1) return true;
  const branch_struct& branch = lat.branch[ux(loc.ix_branch)];
  return branch.ix_branch == -1 && loc.ix_ele >= 1 && loc.ix_ele <= *branch.n_ele_track;
}

// New index of element i in a map; indices the map does not cover (element
// 0, never moved, and unset -1 slots) stay as they are.
int mapped(const std::vector<lat_ele_loc_struct>& map, int i) {
  if (i < 1 || i >= static_cast<int>(map.size())) return i;
  return map[ux(i)].ix_ele;
}

}  // namespace

void insert_element(lat_struct& lat, const ele_struct& insert_ele, int insert_index, int ix_branch,
                    std::vector<coord_struct>* orbit) {
  const int ix = insert_index;
  const bool branch_ok = ix_branch >= 0 && ix_branch < static_cast<int>(lat.branch.size()) &&
                         lat.branch[ux(ix_branch)].ele;
  if (!branch_ok) {
    sim_utils::out_io(sim_utils::s_error, "insert_element", "NO SUCH BRANCH: \\i0\\ ", ix_branch);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }
  branch_struct& branch = lat.branch[ux(ix_branch)];
  if (ix < 1 || ix > *branch.n_ele_max + 1) {
    sim_utils::out_io(sim_utils::s_error, "insert_element", "INSERTION INDEX OUT OF RANGE: \\i0\\ ", ix);
    if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
    return;
  }

  // The source may sit in the array that is about to grow and shift.
  ele_struct local;
  ele_equal_ele(local, insert_ele);

  int& n_ele_max = *branch.n_ele_max;
  ++n_ele_max;
  if (n_ele_max > branch.ele.ubound()) allocate_lat_ele_array(lat, std::nullopt, ix_branch);
  std::vector<ele_struct>& eles = *branch.ele;

  // The slot taken over at the top is a spare; let go of anything it holds.
  deallocate_ele_pointers(eles[ux(n_ele_max)], false, false);
  for (int i = n_ele_max - 1; i >= ix; --i) {
    eles[ux(i + 1)] = std::move(eles[ux(i)]);
    eles[ux(i + 1)].ix_ele = i + 1;
  }

  if (orbit) {
    reallocate_coord_n(*orbit, n_ele_max);
    for (int k = n_ele_max; k >= ix; --k) (*orbit)[ux(k)] = (*orbit)[ux(k - 1)];
  }

  deallocate_ele_pointers(eles[ux(ix)], true, false);
  eles[ux(ix)] = std::move(local);
  ele_struct& new_ele = eles[ux(ix)];
  new_ele.ix_ele = ix;
  new_ele.ix_branch = ix_branch;
  new_ele.branch = &branch;

  for (int i = 1; i <= lat.n_control_max; ++i) {
    control_struct& ctl = lat.control(i);
    if (ctl.slave.ix_ele >= ix && ctl.slave.ix_branch == ix_branch) ++ctl.slave.ix_ele;
    if (ix_branch == 0 && ctl.lord.ix_ele >= ix) ++ctl.lord.ix_ele;
  }

  if (ix > *branch.n_ele_track + 1) {
    sim_utils::out_io(sim_utils::s_warn, "insert_element",
                      {"YOU ARE INSERTING AN ELEMENT *NOT* INTO THE TRACKING PART OF THE LATTICE!",
                       "ELEMENT: " + new_ele.name});
  } else {
    ++*branch.n_ele_track;
  }

  for (branch_struct& b : lat.branch) {
    if (b.ix_from_branch == ix_branch && b.ix_from_ele >= ix) ++b.ix_from_ele;
  }

  for (branch_struct& b : lat.branch) {
    if (!b.ele) continue;
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      ele_struct& fork = b.ele[i];
      if (!is_fork(fork.key)) continue;
      const ele_struct* target = pointer_to_next_ele(fork, 1, false, true);
      if (target && target->ix_branch == ix_branch && target->ix_ele >= ix) {
        fork.value[ux(ix_to_element)] = target->ix_ele + 1;
      }
    }
  }

  set_flags_for_changed_real_attribute(eles[ux(ix)]);
}

void move_branch_elements(lat_struct& lat, int ix_branch, const std::vector<int>& new_index, int n_ele_max,
                          int n_ele_track) {
  branch_struct& branch = lat.branch[ux(ix_branch)];
  const int n_old = *branch.n_ele_max;
  if (n_ele_max > branch.ele.ubound()) allocate_lat_ele_array(lat, n_ele_max, ix_branch);
  std::vector<ele_struct>& eles = *branch.ele;

  auto map = [&](int i) { return i >= 1 && i <= n_old ? new_index[ux(i)] : i; };
  // Spare slots taken over at the top let go of anything they hold.
  for (int k = n_old + 1; k <= n_ele_max; ++k) deallocate_ele_pointers(eles[ux(k)], false, false);
  std::vector<char> landed(ux(std::max(n_ele_max, n_old) + 1), 0);
  landed[0] = 1;
  auto move_one = [&](int i) {
    const int j = new_index[ux(i)];
    if (j < 0) return;
    landed[ux(j)] = 1;
    if (j == i) return;
    eles[ux(j)] = std::move(eles[ux(i)]);
    eles[ux(j)].ix_ele = j;
  };
  const bool raising = n_ele_max >= n_old;
  if (raising) {
    for (int i = n_old; i >= 1; --i) move_one(i);
  } else {
    for (int i = 1; i <= n_old; ++i) move_one(i);
  }
  for (int k = 1; k < static_cast<int>(landed.size()); ++k) {
    if (landed[ux(k)]) continue;
    // What a move left behind is forgotten, never released, then emptied.
    deallocate_ele_pointers(eles[ux(k)], true, false);
    init_ele(eles[ux(k)], std::nullopt, std::nullopt, k, &branch);
  }
  *branch.n_ele_max = n_ele_max;
  *branch.n_ele_track = n_ele_track;

  for (int i = 1; i <= lat.n_control_max; ++i) {
    control_struct& ctl = lat.control(i);
    if (ctl.slave.ix_branch == ix_branch) ctl.slave.ix_ele = map(ctl.slave.ix_ele);
    if (ix_branch == 0) ctl.lord.ix_ele = map(ctl.lord.ix_ele);
  }
  for (branch_struct& b : lat.branch) {
    if (b.ix_from_branch == ix_branch) b.ix_from_ele = map(b.ix_from_ele);
  }
  for (branch_struct& b : lat.branch) {
    if (!b.ele) continue;
    for (int i = 1; i <= *b.n_ele_track; ++i) {
      ele_struct& fork = b.ele[i];
      if (!is_fork(fork.key)) continue;
      if (std::lround(fork.value[ux(ix_to_branch)]) != ix_branch) continue;
      const int to = static_cast<int>(std::lround(fork.value[ux(ix_to_element)]));
      if (to >= 1 && to <= n_old) fork.value[ux(ix_to_element)] = new_index[ux(to)];
    }
  }
}

void remove_eles_from_lat(lat_struct& lat, bool check_sanity) {
  const int n_branch = static_cast<int>(lat.branch.size());

  // Lords all of whose ordinary slaves go, go too; repeated so that lords of
  // such lords follow.
  for (bool marked_one = true; marked_one;) {
    marked_one = false;
    for (int i = lat.n_ele_track + 1; i <= lat.n_ele_max; ++i) {
      ele_struct& lord = lat.ele[ux(i)];
      if (lord.key == -1 || lord.key == null_ele || lord.n_slave < 1 || lord.ix_first_slave < 1) continue;
      bool all_go = true;
      for (int k = 1; k <= lord.n_slave; ++k) {
        if (!carries_marker(lat, lat.control(lord.ix_first_slave + k - 1).slave)) {
          all_go = false;
          break;
        }
      }
      if (all_go) {
        lord.key = -1;
        marked_one = true;
      }
    }
  }

  const int n_control_old = lat.n_control_max;
  const int n_ic_old = lat.n_ic_max;
  std::vector<int> new_control(ux(n_control_old + 1), 0);
  std::vector<int> new_ic(ux(n_ic_old + 1), 0);

  for (int i = 1; i <= n_control_old; ++i) {
    const control_struct& ctl = lat.control(i);
    if (carries_marker(lat, ctl.slave) || carries_marker(lat, ctl.lord) || ctl.attribute == "REMOVE" ||
        ctl.ix_attrib == ix_attrib_remove) {
      new_control[ux(i)] = -1;
    }
  }
  for (int i = 1; i <= n_ic_old; ++i) {
    const int c = lat.ic(i);
    if (c < 1 || c > n_control_old || new_control[ux(c)] == -1) new_ic[ux(i)] = -1;
  }

  // Every branch is compacted, and its map complete, before any fork origin
  // is renumbered: a branch may hang from one of higher index.
  std::vector<std::vector<lat_ele_loc_struct>> new_loc(ux(n_branch));
  for (int ib = 0; ib < n_branch; ++ib) {
    branch_struct& branch = lat.branch[ux(ib)];
    if (!branch.ele) continue;
    std::vector<ele_struct>& eles = *branch.ele;
    const int n_max_old = *branch.n_ele_max;
    const bool drop_tracking_part = branch.ix_branch == -1;
    std::vector<lat_ele_loc_struct>& map = new_loc[ux(ib)];
    map.assign(ux(n_max_old + 1), lat_ele_loc_struct{-1, 0});
    map[0] = {0, ib};

    int j = 0;
    for (int i = 1; i <= n_max_old; ++i) {
      const bool goes = eles[ux(i)].key == -1 || (drop_tracking_part && i <= *branch.n_ele_track);
      if (goes) {
        map[ux(i)] = {-1, -1};
      } else {
        ++j;
        map[ux(i)] = {j, ib};
        if (j != i) {
          // Slot j holds an element that goes (or what a move left): release it first.
          deallocate_ele_pointers(eles[ux(j)], false, false);
          eles[ux(j)] = std::move(eles[ux(i)]);
          eles[ux(j)].ix_ele = j;
          eles[ux(j)].ix_branch = ib;
          eles[ux(j)].branch = &branch;
        }
      }
      if (i == *branch.n_ele_track) *branch.n_ele_track = j;
    }
    for (int k = j + 1; k <= n_max_old; ++k) {
      init_ele(eles[ux(k)]);
      eles[ux(k)].ix_ele = k;
      eles[ux(k)].ix_branch = ib;
      eles[ux(k)].branch = &branch;
    }
    *branch.n_ele_max = j;
  }

  for (branch_struct& branch : lat.branch) {
    if (branch.ix_from_branch < 0 || branch.ix_from_branch >= n_branch) continue;
    const std::vector<lat_ele_loc_struct>& map = new_loc[ux(branch.ix_from_branch)];
    const int ix_from = branch.ix_from_ele;
    int moved_to = -1;
    if (ix_from == 0) {
      moved_to = 0;
    } else if (ix_from >= 1 && ix_from < static_cast<int>(map.size())) {
      moved_to = map[ux(ix_from)].ix_ele;
    }
    branch.ix_from_ele = moved_to;
    if (moved_to < 0) branch.ix_from_branch = -1;
  }

  auto slave_map = [&](int ib) -> const std::vector<lat_ele_loc_struct>* {
    return ib >= 0 && ib < n_branch ? &new_loc[ux(ib)] : nullptr;
  };

  int n_kept = 0;
  for (int i = 1; i <= n_control_old; ++i) {
    if (new_control[ux(i)] == -1) continue;
    ++n_kept;
    new_control[ux(i)] = n_kept;
    if (n_kept != i) lat.control(n_kept) = std::move(lat.control(i));
    control_struct& ctl = lat.control(n_kept);
    if (!new_loc.empty()) ctl.lord.ix_ele = mapped(new_loc[0], ctl.lord.ix_ele);
    if (const auto* map = slave_map(ctl.slave.ix_branch)) ctl.slave.ix_ele = mapped(*map, ctl.slave.ix_ele);
  }
  for (int i = n_kept + 1; i <= n_control_old; ++i) lat.control(i) = control_struct{};
  lat.n_control_max = n_kept;

  int n_ic_kept = 0;
  for (int i = 1; i <= n_ic_old; ++i) {
    if (new_ic[ux(i)] == -1) continue;
    ++n_ic_kept;
    new_ic[ux(i)] = n_ic_kept;
    lat.ic(n_ic_kept) = new_control[ux(lat.ic(i))];
  }
  for (int i = n_ic_kept + 1; i <= n_ic_old; ++i) lat.ic(i) = 0;
  lat.n_ic_max = n_ic_kept;

  // Compaction keeps the order, so a block whose first and last entries kept
  // their indices kept all of them.
  auto control_moved = [&](int c) { return c < 1 || c > n_control_old || new_control[ux(c)] != c; };
  auto ic_moved = [&](int c) { return c < 1 || c > n_ic_old || new_ic[ux(c)] != c; };

  for (int ib = 0; ib < n_branch; ++ib) {
    branch_struct& branch = lat.branch[ux(ib)];
    if (!branch.ele) continue;
    for (int ie = 1; ie <= *branch.n_ele_max; ++ie) {
      ele_struct& ele = branch.ele[ie];

      if (ele.ix_first_slave > 0) {
        const int first = ele.ix_first_slave;
        const int last = first + ele.n_slave + ele.n_slave_overlap - 1;
        if (control_moved(first) || control_moved(last)) {
          ele.ix_first_slave = 0;
          ele.n_slave = 0;
          ele.n_slave_overlap = 0;
          for (int c_old = first; c_old <= last && c_old <= n_control_old; ++c_old) {
            const int c = new_control[ux(c_old)];
            if (c < 1) continue;
            if (ele.ix_first_slave == 0) ele.ix_first_slave = c;
            if (lat.control(c).attribute == "FIELD_OVERLAPS") {
              ++ele.n_slave_overlap;
            } else {
              ++ele.n_slave;
            }
          }
        }
      }

      if (is_fork(ele.key)) {
        const int to_branch = static_cast<int>(std::lround(ele.value[ux(ix_to_branch)]));
        const int to_ele = static_cast<int>(std::lround(ele.value[ux(ix_to_element)]));
        if (const auto* map = slave_map(to_branch); map && to_ele >= 1 && to_ele < static_cast<int>(map->size())) {
          ele.value[ux(ix_to_element)] = (*map)[ux(to_ele)].ix_ele;
        }
      }

      if (ele.ic_first_lord > 0) {
        const int first = ele.ic_first_lord;
        const int last = first + ele.n_lord + ele.n_lord_overlap - 1;
        if (ic_moved(first) || ic_moved(last)) {
          ele.ic_first_lord = 0;
          ele.n_lord = 0;
          ele.n_lord_overlap = 0;
          for (int k_old = first; k_old <= last && k_old <= n_ic_old; ++k_old) {
            const int k = new_ic[ux(k_old)];
            if (k < 1) continue;
            if (ele.ic_first_lord == 0) ele.ic_first_lord = k;
            if (lat.control(lat.ic(k)).attribute == "FIELD_OVERLAPS") {
              ++ele.n_lord_overlap;
            } else {
              ++ele.n_lord;
            }
          }

          ele.slave_status = free_k;
          for (int k = 1; k <= ele.n_lord; ++k) {
            const ele_struct* lord = pointer_to_ele2(lat, lat.control(lat.ic(ele.ic_first_lord + k - 1)).lord);
            if (!lord) continue;
            switch (lord->lord_status) {
              case group_lord:
              case overlay_lord:
              case girder_lord:
                if (ele.slave_status == free_k) ele.slave_status = minor_slave;
                break;
              case multipass_lord:
                ele.slave_status = multipass_slave;
                break;
              case super_lord:
                ele.slave_status = super_slave;
                break;
              default:
                break;
            }
          }
        }
      }
    }
  }

  set_flags_for_changed_lat_attribute(lat);
  if (check_sanity) {
    bool err = false;
    lat_sanity_check(lat, err);
  }
}

}  // namespace kesp
