#pragma once
// Lattices for the edit tests (insertion, removal, splitting, superposition,
// slave names), built without the per-key defaults: named elements placed by
// their lengths from s = 0, super lords made through the control slots.

#include <algorithm>
#include <string>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures.hpp"

namespace kesp_test {

struct ele_spec {
  std::string name;
  int key = kesp::drift;
  double length = 0;
};

inline std::size_t ix(int i) { return static_cast<std::size_t>(i); }

// Gives the tracking part of branch ib positions from its lengths, element 0
// ending at s0, and the branch its total length.
inline void place_elements(kesp::lat_struct& lat, int ib, double s0 = 0) {
  kesp::branch_struct& branch = lat.branch[ix(ib)];
  double s = s0;
  for (int i = 0; i <= *branch.n_ele_track; ++i) {
    kesp::ele_struct& e = branch.ele[i];
    e.s_start = s;
    if (i > 0) s += e.value[kesp::l];
    e.s = s;
  }
  branch.param->total_length = s - s0;
}

inline void fill_elements(kesp::branch_struct& branch, int ib, const std::vector<ele_spec>& eles) {
  kesp::ele_struct& e0 = branch.ele[0];
  e0.name = "BEGINNING";
  e0.key = kesp::beginning_ele;
  int i = 0;
  for (const ele_spec& item : eles) {
    kesp::ele_struct& e = branch.ele[++i];
    e.name = item.name;
    e.key = item.key;
    e.value[kesp::l] = item.length;
  }
  for (int k = 0; k <= branch.ele.ubound(); ++k) {
    branch.ele[k].ix_ele = k;
    branch.ele[k].ix_branch = ib;
    branch.ele[k].branch = &branch;
  }
}

// Main line: BEGINNING, then the given elements, all tracked.
inline void make_edit_line(kesp::lat_struct& lat, const std::vector<ele_spec>& eles,
                           int geometry = kesp::open_k) {
  const int n = static_cast<int>(eles.size());
  make_main_line(lat, n);
  fill_elements(lat.branch[0], 0, eles);
  lat.param.geometry = geometry;
  place_elements(lat, 0);
}

// One more branch with the given elements, all tracked; returns its index.
inline int add_edit_branch(kesp::lat_struct& lat, const std::vector<ele_spec>& eles,
                           int geometry = kesp::open_k) {
  const int ib = static_cast<int>(lat.branch.size());
  kesp::allocate_branch_array(lat, ib);
  kesp::branch_struct& branch = lat.branch[ix(ib)];
  const int n = static_cast<int>(eles.size());
  // Without the start element's per-key defaults.
  kesp::allocate_element_array(*branch.ele, n);
  *branch.n_ele_track = n;
  *branch.n_ele_max = n;
  fill_elements(branch, ib, eles);
  branch.param->geometry = geometry;
  place_elements(lat, ib);
  return ib;
}

// A new lord in the lord part of the main line, without slaves yet.
inline int add_lord(kesp::lat_struct& lat, const std::string& name, int key, int lord_status) {
  int ix_lord = 0;
  kesp::new_control(lat, ix_lord);
  kesp::ele_struct& lord = lat.ele[ix(ix_lord)];
  lord.name = name;
  lord.key = key;
  lord.lord_status = lord_status;
  lord.ix_ele = ix_lord;
  lord.ix_branch = 0;
  lord.branch = &lat.branch[0];
  return ix_lord;
}

// Makes element `slave` of branch ib one more slave of lord `ix_lord`: one
// more control in the lord's block and one more lord in the slave's.
inline void attach(kesp::lat_struct& lat, int ix_lord, int slave, int slave_status, int ib = 0) {
  kesp::add_lattice_control_structs(lat.ele[ix(ix_lord)], 1);
  const kesp::ele_struct& lord = lat.ele[ix(ix_lord)];
  const int c = lord.ix_first_slave + lord.n_slave - 1;
  lat.control(c).slave = {slave, ib};
  kesp::ele_struct& e = lat.branch[ix(ib)].ele[slave];
  kesp::add_lattice_control_structs(e, 0, 1);
  lat.ic(e.ic_first_lord + e.n_lord - 1) = c;
  e.slave_status = slave_status;
}

// A super lord over the given slaves (element indices of branch ib, in this
// order), spanning them. Returns the lord's index.
inline int add_super_lord(kesp::lat_struct& lat, const std::string& name, int key, std::vector<int> slaves,
                          int ib = 0) {
  const int ix_lord = add_lord(lat, name, key, kesp::super_lord);
  double s_start = 1e30;
  double s_end = -1e30;
  for (const int i : slaves) {
    attach(lat, ix_lord, i, kesp::super_slave, ib);
    const kesp::ele_struct& slave = lat.branch[ix(ib)].ele[i];
    s_start = std::min(s_start, slave.s_start);
    s_end = std::max(s_end, slave.s);
  }
  kesp::ele_struct& lord = lat.ele[ix(ix_lord)];
  lord.s_start = s_start;
  lord.s = s_end;
  lord.value[kesp::l] = s_end - s_start;
  return ix_lord;
}

// Names of the tracking part of branch ib, element 1 on.
inline std::vector<std::string> tracking_names(const kesp::lat_struct& lat, int ib = 0) {
  std::vector<std::string> names;
  const kesp::branch_struct& branch = lat.branch[ix(ib)];
  for (int i = 1; i <= *branch.n_ele_track; ++i) names.push_back(branch.ele[i].name);
  return names;
}

}  // namespace kesp_test
