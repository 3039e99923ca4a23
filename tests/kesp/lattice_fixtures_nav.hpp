#pragma once
// Lattices with lords for the lookup, navigation and control-slot tests,
// built without the per-key defaults (they need the attribute code).

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"

namespace kesp_nav_test {

// Tracking part 0..lengths.size() of branch ib with those lengths (element
// i+1 gets lengths[i]); positions from s0 on; element i named "E<i>".
inline void fill_branch(kesp::lat_struct& lat, int ib, const std::vector<double>& lengths, double s0 = 0) {
  using namespace kesp;
  const int n = static_cast<int>(lengths.size());
  branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
  // An array made here without the start element avoids the per-key defaults.
  allocate_element_array(*branch.ele, n);
  allocate_lat_ele_array(lat, n, ib);
  *branch.n_ele_track = n;
  *branch.n_ele_max = n;
  double s = s0;
  for (int i = 0; i <= n; ++i) {
    ele_struct& e = branch.ele[i];
    // Formatted in place: gcc 12 warns falsely on "E" + std::to_string(i).
    char name[16];
    std::snprintf(name, sizeof name, "E%d", i);
    e.name = name;
    e.key = i == 0 ? beginning_ele : drift;
    e.ix_ele = i;
    e.ix_branch = ib;
    e.branch = &branch;
    e.value[l] = i == 0 ? 0 : lengths[static_cast<std::size_t>(i - 1)];
    e.s_start = s;
    s += e.value[l];
    e.s = s;
  }
  branch.param->total_length = s - s0;
}

// Main line with n elements of 1 m each.
inline void make_line(kesp::lat_struct& lat, int n) {
  kesp::init_lat(lat);
  fill_branch(lat, 0, std::vector<double>(static_cast<std::size_t>(n), 1.0));
}

// Adds branch 1 with the given lengths to a lattice that has only branch 0.
inline void add_branch(kesp::lat_struct& lat, const std::vector<double>& lengths, const std::string& name = "B1") {
  kesp::allocate_branch_array(lat, 1);
  lat.branch[1].name = name;
  fill_branch(lat, 1, lengths);
}

// A new lord in the lord part of the main line controlling `slaves` in order;
// each slave gets the lord as its next ordinary lord and `slave_status`
// (unless 0). Returns the lord's index.
inline int add_lord(kesp::lat_struct& lat, const std::string& name, int key, int lord_status,
                    const std::vector<kesp::lat_ele_loc_struct>& slaves, int slave_status) {
  using namespace kesp;
  int ix = 0;
  new_control(lat, ix);
  for (ele_struct& e : lat.ele) e.branch = &lat.branch[0];
  {
    ele_struct& lord = lat.ele[static_cast<std::size_t>(ix)];
    lord.name = name;
    lord.key = key;
    lord.lord_status = lord_status;
    lord.ix_ele = ix;
    lord.ix_branch = 0;
    lord.value[l] = 0;
    add_lattice_control_structs(lord, static_cast<int>(slaves.size()));
  }
  const ele_struct& lord = lat.ele[static_cast<std::size_t>(ix)];
  for (std::size_t j = 0; j < slaves.size(); ++j) {
    const int ic = lord.ix_first_slave + static_cast<int>(j);
    lat.control(ic).slave = slaves[j];
    ele_struct* slave = pointer_to_ele2(lat, slaves[j]);
    add_lattice_control_structs(*slave, 0, 1);
    lat.ic(slave->ic_first_lord + slave->n_lord - 1) = ic;
    if (slave_status != 0) slave->slave_status = slave_status;
  }
  // Lords sit where their slaves are.
  ele_struct& l0 = lat.ele[static_cast<std::size_t>(ix)];
  if (!slaves.empty()) {
    l0.s_start = pointer_to_ele2(lat, slaves.front())->s_start;
    l0.s = pointer_to_ele2(lat, slaves.back())->s;
  }
  return ix;
}

inline kesp::lat_ele_loc_struct at(int ix_ele, int ix_branch = 0) { return {ix_ele, ix_branch}; }

}  // namespace kesp_nav_test
