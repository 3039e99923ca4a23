#pragma once
// A small consistent lattice for the sanity-check tests, with a super lord,
// an overlay and a forked second branch, built without the per-key defaults.
//
// Main line (open):
//   0 BEGINNING, 1 D1 drift 1.0, 2 Q1A quadrupole 0.5, 3 Q1B quadrupole 0.5,
//   4 M1 marker, 5 P1 patch, 6 F1 fork to branch 1, 7 D2 drift 1.0;
//   lord part: 8 QS quadrupole super lord over Q1A, Q1B (s 1.0 .. 2.0),
//   9 OV overlay over D2.
// Branch 1 "RING": 0 BEGINNING, 1 RD drift 2.0, forked from element 6.

#include <string>

#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "lattice_fixtures_edit.hpp"

namespace k18_test {

inline constexpr int ix_qs = 8;
inline constexpr int ix_ov = 9;

// Valid fringe models where the key has them and none is set (the data
// model's default is 0).
inline void set_fringe_defaults(kesp::lat_struct& lat) {
  for (kesp::branch_struct& b : lat.branch) {
    for (int i = 0; i <= b.ele.ubound(); ++i) {
      kesp::ele_struct& e = b.ele[i];
      if (e.value[kesp::fringe_type] == 0 && e.key >= 1 && kesp::has_attribute(e, "FRINGE_TYPE")) {
        e.value[kesp::fringe_type] = kesp::none;
      }
      if ((e.key == kesp::sbend || e.key == kesp::rbend) && e.value[kesp::higher_order_fringe_type] == 0) {
        e.value[kesp::higher_order_fringe_type] = kesp::none;
      }
    }
  }
}

inline void make_sanity_lattice(kesp::lat_struct& lat) {
  using namespace kesp;
  kesp_test::make_edit_line(lat, {{"D1", drift, 1.0},
                                  {"Q1A", quadrupole, 0.5},
                                  {"Q1B", quadrupole, 0.5},
                                  {"M1", marker, 0},
                                  {"P1", patch, 0},
                                  {"F1", fork_k, 0},
                                  {"D2", drift, 1.0}});
  kesp_test::add_super_lord(lat, "QS", quadrupole, {2, 3});
  const int ov = kesp_test::add_lord(lat, "OV", overlay, overlay_lord);
  kesp_test::attach(lat, ov, 7, minor_slave);

  const int ring = kesp_test::add_edit_branch(lat, {{"RD", drift, 2.0}});
  branch_struct& b1 = lat.branch[static_cast<std::size_t>(ring)];
  b1.name = "RING";
  b1.ix_from_branch = 0;
  b1.ix_from_ele = 6;
  lat.ele[6].value[ix_to_branch] = ring;
  set_fringe_defaults(lat);
}

}  // namespace k18_test
