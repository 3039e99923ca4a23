#pragma once
// Lines of drifts, bends and other elements for the floor-geometry and frame
// tests, built without the per-key defaults: bends get G, RHO and ANGLE
// directly (they are dependent values computed elsewhere), elements their
// s positions from their lengths.

#include <cstddef>
#include <string>
#include <vector>

#include "kesp/code/control_slots.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace k14_test {

struct geo_spec {
  std::string name;
  int key = kesp::drift;
  double length = 0;
  double angle = 0;  // bend angle of an Sbend
};

inline void set_bend(kesp::ele_struct& ele, double length, double angle) {
  ele.key = kesp::sbend;
  ele.value[kesp::l] = length;
  ele.value[kesp::angle] = angle;
  ele.value[kesp::g] = angle / length;
  ele.value[kesp::rho] = length / angle;
}

// Positions of the tracking part of a branch from its lengths, from s = 0.
inline void place_s(kesp::branch_struct& branch) {
  double s = 0;
  for (int i = 0; i <= *branch.n_ele_track; ++i) {
    kesp::ele_struct& e = branch.ele[i];
    e.s_start = s;
    if (i > 0) s += e.value[kesp::l];
    e.s = s;
  }
  branch.param->total_length = s;
}

inline void fill_branch(kesp::lat_struct& lat, int ib, const std::vector<geo_spec>& specs, int geometry) {
  using namespace kesp;
  branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
  const int n = static_cast<int>(specs.size());
  // Without the start element, whose defaults need the attribute code.
  allocate_element_array(*branch.ele, n);
  allocate_lat_ele_array(lat, n, ib);
  *branch.n_ele_track = n;
  *branch.n_ele_max = n;
  branch.param->geometry = geometry;
  for (int i = 0; i <= n; ++i) {
    ele_struct& e = branch.ele[i];
    e.ix_ele = i;
    e.ix_branch = ib;
    e.branch = &branch;
    if (i == 0) {
      e.name = "BEGINNING";
      e.key = beginning_ele;
      continue;
    }
    const geo_spec& sp = specs[static_cast<std::size_t>(i - 1)];
    e.name = sp.name;
    e.key = sp.key;
    e.value[l] = sp.length;
    if (sp.key == sbend) set_bend(e, sp.length, sp.angle);
  }
  place_s(branch);
}

// Main line: BEGINNING, then the given elements, all tracked.
inline void make_geometry_line(kesp::lat_struct& lat, const std::vector<geo_spec>& specs,
                               int geometry = kesp::open_k) {
  kesp::init_lat(lat);
  fill_branch(lat, 0, specs, geometry);
}

// One more branch; returns its index.
inline int add_geometry_branch(kesp::lat_struct& lat, const std::vector<geo_spec>& specs,
                               int geometry = kesp::open_k) {
  const int ib = static_cast<int>(lat.branch.size());
  kesp::allocate_branch_array(lat, ib);
  fill_branch(lat, ib, specs, geometry);
  return ib;
}

// A lord in the lord part of the main line over `slaves` (elements of the
// main line, in order). Returns its index.
inline int add_lord(kesp::lat_struct& lat, const std::string& name, int key, int lord_status,
                    const std::vector<int>& slaves, int slave_status) {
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
    add_lattice_control_structs(lord, static_cast<int>(slaves.size()));
  }
  const int ix_first = lat.ele[static_cast<std::size_t>(ix)].ix_first_slave;
  for (std::size_t j = 0; j < slaves.size(); ++j) {
    const int ic = ix_first + static_cast<int>(j);
    lat.control(ic).slave = {slaves[j], 0};
    ele_struct& slave = lat.ele[static_cast<std::size_t>(slaves[j])];
    add_lattice_control_structs(slave, 0, 1);
    lat.ic(slave.ic_first_lord + slave.n_lord - 1) = ic;
    slave.slave_status = slave_status;
  }
  return ix;
}

}  // namespace k14_test
