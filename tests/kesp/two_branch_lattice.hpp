#pragma once
// A two-branch lattice for the element-list, slice and Twiss-and-track tests,
// built without the per-key defaults (they need the attribute code).
//
// Branch 0 "MAIN" (tracking part 0..10, lords 11..12):
//   0 BEGINNING  1 R1 Rbend   2 Q1 Quad   3 B1 Sbend     4 Q2 Quad
//   5 D2 Drift   6 Q3 Quad    7 B2 Sbend (sub_key Rbend)  8 Q4 Quad
//   9 M1 Marker 10 END Marker | 11 QSUP Quad (lord)  12 G1 Group
// Branch 1 "TRANS" (0..14, all tracked): 0 BEGINNING, odd i "QB<i>" Quad,
//   even i "DB<i>" Drift.
// Every element is 1 m long except the markers and the lords, so that
// element i of a branch ends at s = i (branch 0 from element 9 on: 8 m).

#include <string>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/modules/kesp_struct.hpp"

namespace kesp_test {

inline void set_ele(kesp::ele_struct& ele, const char* name, int key, double length, int sub_key = 0) {
  ele.name = name;
  ele.key = key;
  ele.sub_key = sub_key;
  ele.value[kesp::l] = length;
}

// Gives every element of branch ib of the lattice its branch and the positions
// from the lengths (s of element 0 is 0).
inline void place_branch(kesp::lat_struct& lat, int ib) {
  kesp::branch_struct& branch = lat.branch[static_cast<std::size_t>(ib)];
  double s = 0;
  for (int i = 0; i <= branch.ele.ubound(); ++i) {
    kesp::ele_struct& ele = branch.ele[i];
    ele.branch = &branch;
    ele.ix_branch = ib;
    ele.ix_ele = i;
    if (i > *branch.n_ele_track) continue;
    ele.s_start = s;
    if (i > 0) s += ele.value[kesp::l];
    ele.s = s;
  }
}

inline void make_two_branch_lattice(kesp::lat_struct& lat) {
  using namespace kesp;
  init_lat(lat);
  allocate_element_array(lat.ele, 12);
  allocate_lat_ele_array(lat, 12);
  lat.n_ele_track = 10;
  lat.n_ele_max = 12;
  lat.branch[0].name = "MAIN";
  std::vector<ele_struct>& e = lat.ele;
  set_ele(e[0], "BEGINNING", beginning_ele, 0);
  set_ele(e[1], "R1", rbend, 1);
  set_ele(e[2], "Q1", quadrupole, 1);
  set_ele(e[3], "B1", sbend, 1);
  set_ele(e[4], "Q2", quadrupole, 1);
  set_ele(e[5], "D2", drift, 1);
  set_ele(e[6], "Q3", quadrupole, 1);
  set_ele(e[7], "B2", sbend, 1, rbend);
  set_ele(e[8], "Q4", quadrupole, 1);
  set_ele(e[9], "M1", marker, 0);
  set_ele(e[10], "END", marker, 0);
  set_ele(e[11], "QSUP", quadrupole, 1);
  set_ele(e[12], "G1", group, 0);
  e[11].lord_status = super_lord;
  e[12].lord_status = group_lord;

  allocate_branch_array(lat, 1);
  branch_struct& b1 = lat.branch[1];
  b1.name = "TRANS";
  allocate_element_array(*b1.ele, 14);
  *b1.n_ele_track = 14;
  *b1.n_ele_max = 14;
  set_ele(b1.ele[0], "BEGINNING", beginning_ele, 0);
  for (int i = 1; i <= 14; ++i) {
    const std::string name = (i % 2 ? "QB" : "DB") + std::to_string(i);
    set_ele(b1.ele[i], name.c_str(), i % 2 ? quadrupole : drift, 1);
  }
  place_branch(lat, 0);
  place_branch(lat, 1);
}

}  // namespace kesp_test
