#pragma once
// Lattices for the super and multipass slave tests: named elements placed by
// their lengths from s = 0 on the main line, with lords in the lord part
// tied to their slaves through the control slots. Elements are built by
// setting their key and values directly.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace k13_test {

struct ele_def {
  std::string name;
  int key = kesp::drift;
  double length = 0;
};

inline std::size_t ux(int i) { return static_cast<std::size_t>(i); }

// Main line: BEGINNING, then the given elements, all tracked, placed from
// s = 0 by their lengths.
inline void make_line(kesp::lat_struct& lat, const std::vector<ele_def>& eles, int geometry = kesp::open_k) {
  using namespace kesp;
  const int n = static_cast<int>(eles.size());
  init_lat(lat);
  allocate_element_array(lat.ele, n);
  allocate_lat_ele_array(lat, n);
  lat.n_ele_track = n;
  lat.n_ele_max = n;
  branch_struct& branch = lat.branch[0];
  branch.ele[0].name = "BEGINNING";
  branch.ele[0].key = beginning_ele;
  double s = 0;
  for (int i = 0; i <= n; ++i) {
    ele_struct& e = branch.ele[i];
    if (i > 0) {
      e.name = eles[ux(i - 1)].name;
      e.key = eles[ux(i - 1)].key;
      e.value[l] = eles[ux(i - 1)].length;
    }
    e.ix_ele = i;
    e.ix_branch = 0;
    e.branch = &branch;
    e.s_start = s;
    s += e.value[l];
    e.s = s;
  }
  lat.param.geometry = geometry;
  branch.param->total_length = s;
}

// A new lord of the given status in the lord part of the main line over the
// given slaves (tracking indices, in order); each slave gets the lord as its
// next lord and `slave_status`. A super lord spans its slaves.
inline int add_lord(kesp::lat_struct& lat, const std::string& name, int key, int lord_status,
                    const std::vector<int>& slaves, int slave_status) {
  using namespace kesp;
  int ix_lord = 0;
  new_control(lat, ix_lord);
  for (ele_struct& e : lat.ele) e.branch = &lat.branch[0];
  {
    ele_struct& lord = lat.ele[ux(ix_lord)];
    lord.name = name;
    lord.key = key;
    lord.lord_status = lord_status;
    lord.ix_ele = ix_lord;
    lord.ix_branch = 0;
  }
  double s_start = 1e30;
  double s_end = -1e30;
  for (const int i : slaves) {
    add_lattice_control_structs(lat.ele[ux(ix_lord)], 1);
    const ele_struct& lord = lat.ele[ux(ix_lord)];
    const int c = lord.ix_first_slave + lord.n_slave - 1;
    lat.control(c).slave = {i, 0};
    ele_struct& e = lat.ele[ux(i)];
    add_lattice_control_structs(e, 0, 1);
    lat.ic(e.ic_first_lord + e.n_lord - 1) = c;
    e.slave_status = slave_status;
    s_start = std::min(s_start, e.s_start);
    s_end = std::max(s_end, e.s);
  }
  ele_struct& lord = lat.ele[ux(ix_lord)];
  if (lord_status == super_lord) {
    lord.s_start = s_start;
    lord.s = s_end;
    lord.value[l] = s_end - s_start;
  }
  return ix_lord;
}

// A super lord of `key` over slaves of the given lengths, of key
// `slave_key`; returns the lord's index. The slaves are elements 1..n.
inline int make_cut_lord(kesp::lat_struct& lat, int key, const std::vector<double>& lengths, int slave_key = -1) {
  std::vector<ele_def> defs;
  for (std::size_t i = 0; i < lengths.size(); ++i) {
    // Formatted in place: gcc 12 warns falsely on "S" + std::to_string(i).
    char name[16];
    std::snprintf(name, sizeof name, "S%d", static_cast<int>(i % 1000) + 1);
    defs.push_back({name, slave_key < 0 ? key : slave_key, lengths[i]});
  }
  make_line(lat, defs);
  std::vector<int> slaves;
  for (std::size_t i = 0; i < lengths.size(); ++i) slaves.push_back(static_cast<int>(i) + 1);
  return add_lord(lat, "LORD", key, kesp::super_lord, slaves, kesp::super_slave);
}

}  // namespace k13_test
