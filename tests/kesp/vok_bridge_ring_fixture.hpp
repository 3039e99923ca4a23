#pragma once
// The 16-bend combined-function antimuon ring (radius 7.112 m, field index
// 0.108: tunes sqrt(1 - n) and sqrt(n)), parsed by kesp from a lattice text
// in the test's scratch directory, with the Taylor tracking library set up
// for it (exact model, sixth-order steps of 0.1 m). The library's and kesp's
// settings touched here are given back, and the ring's layouts released.

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <fstream>
#include <numbers>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/track_all.hpp"
#include "kesp/interface/kill_vok_layouts.hpp"
#include "kesp/interface/vok_interface_mod.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/math/rotation_3d_mod.hpp"
#include "tests/support/message_capture.hpp"
#include "tests/support/temp_dir.hpp"
#include "vok/base/precision_constants.hpp"
#include "vok/integrators/s_def_kind.hpp"
#include "vok/layouts/mad_like.hpp"
#include "vok/layouts/s_def_element.hpp"
#include "vok/layouts/s_fibre_bundle.hpp"
#include "vok/layouts/vok_spin.hpp"
#include "vok/polymorphic/tree_element_module.hpp"
#include "vok/tracking/s_status.hpp"

namespace vok_bridge_ring {

constexpr double r_magic = 7.112;  // m
constexpr double n_index = 0.108;
constexpr int n_bends = 16;
constexpr double p0c = 3094349662.748;  // eV

inline std::string lattice_text() {
  return "parameter[particle] = antimuon\n"
         "parameter[p0c] = 3094349662.748\n"
         "parameter[geometry] = closed\n"
         "R_MAGIC = 7.112\n"
         "N_INDEX = 0.108\n"
         "ARC: sbend, l = R_MAGIC * twopi / 16, angle = twopi / 16, k1 = -N_INDEX / R_MAGIC^2,\n"
         "  integrator_order = 6, ds_step = 0.1\n"
         "RING: line = (16*ARC)\n"
         "use, RING\n";
}

// The ring's text with its bends reversed, each cell met from its exit face.
inline std::string with_reversed_cells(std::string text) {
  std::string cells;
  for (int i = 0; i < n_bends; ++i) cells += std::string(i ? ", " : "") + "--ARC";
  const std::string line = "RING: line = (16*ARC)";
  text.replace(text.find(line), line.size(), "RING: line = (" + cells + ")");
  return text;
}

// The ring with faces of `type` that focus through the fringe integral, its
// bends reversed (met from their exit faces) when `reversed`; `more` is added
// to the bend, `faces` are its fringe integrals and gaps.
inline std::string faced_ring_text(const std::string& type, bool reversed, const std::string& more = "",
                                   const std::string& faces = "fint = 0.5, hgap = 0.02, fintx = 0.4, hgapx = 0.03") {
  std::string text = lattice_text();
  const std::string arc = "integrator_order = 6, ds_step = 0.1";
  text.replace(text.find(arc), arc.size(), arc + ", " + faces + ", fringe_type = " + type + more);
  if (reversed) text = with_reversed_cells(text);
  return text;
}

// An open antimuon line at the ring's momentum: `body` defines the elements
// and a line R, which is used.
inline std::string muon_line_text(std::string_view body) {
  return "parameter[particle] = antimuon\nparameter[p0c] = 3094349662.748\nparameter[geometry] = open\n" +
         std::string(body) + "use, R\n";
}

// One turn of the ring's layout from the exit of element 0 by the library's
// probe walk, orbit and spin, in kesp units.
inline kesp::coord_struct layout_turn(kesp::branch_struct& b, const kesp::coord_struct& start) {
  const double beta0 = b.ele[0].value[kesp::p0c] / b.ele[0].value[kesp::e_tot];
  vok::tree_element_module::probe p;
  std::array<double, 6> x{};
  kesp::vec_kesp_to_vok(start.vec, beta0, x);
  vok::tree_element_module::equal_probe_real6(p, x);
  p.spin_as_quaternion = true;
  p.quat.x = {1, 0, 0, 0};
  vok::vok_spin::track_node_layout_flag_pr_t12_r(p, vok::s_status::default_k + vok::s_status::spin0,
                                                 b.ele[1].vok_fibre);
  kesp::coord_struct end = start;
  kesp::vec_vok_to_kesp(p.orbit, beta0, end.vec);
  end.spin = sim_utils::rotate_vec_given_quat({p.quat.x[0], p.quat.x[1], p.quat.x[2], p.quat.x[3]}, start.spin);
  end.state = p.lost ? kesp::lost : kesp::alive;
  return end;
}

// Every bend's entrance gap set to `gap` as a change to the lattice, so that
// the bookkeeping refreshes their fibres in the ring's layout.
inline void change_bend_gaps(kesp::lat_struct& lat, double gap) {
  kesp::branch_struct& b = lat.branch[0];
  for (int i = 1; i <= *b.n_ele_track; ++i) {
    kesp::ele_struct& e = b.ele[i];
    if (e.key != kesp::sbend) continue;
    e.value[kesp::hgap] = gap;
    kesp::set_flags_for_changed_real_attribute(e, &e.value[kesp::hgap]);
  }
  kesp::lattice_bookkeeper(lat);
}

// One turn of the layout against the ring tracked (track_all, each element
// by its own method) from amplitude `a`, with spin: the same exact bodies and
// faces walked, they part by rounding (1e-16 of the amplitude over some 3000
// operations).
inline void expect_layout_turn_is_tracked(kesp::lat_struct& lat, double a = 1e-3) {
  kesp::branch_struct& b = lat.branch[0];
  const int n = *b.n_ele_track;
  std::vector<kesp::coord_struct> orbit;
  kesp::reallocate_coord_n(orbit, *b.n_ele_max);
  kesp::init_coord1(orbit[0], {a, -0.1 * a, a, 0.05 * a, 0, 1e-3}, &b.ele[0], kesp::downstream_end);
  orbit[0].spin = {0.6, 0, 0.8};
  int state = 0;
  bool err = true;
  kesp::track_all(lat, orbit, 0, &state, &err);
  ASSERT_FALSE(err);
  const kesp::coord_struct turn = layout_turn(b, orbit[0]);
  ASSERT_EQ(turn.state, kesp::alive);
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(turn.vec[k], orbit[n].vec[k], 3e-13 * a / 1e-3) << k;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(turn.spin[k], orbit[n].spin[k], 1e-12) << k;
}

class VokBridgeRing : public test_support::MessageCapture {
 protected:
  void SetUp() override {
    MessageCapture::SetUp();
    saved_kesp_com_ = kesp::kesp_com;
    saved_vok_com_ = kesp::vok_com;

    // The library's settings are taken once the parse has set it up: the
    // parse may be the process's first set-up, whose particle and time
    // state set_vok then takes as made, and restoring what came before
    // it would leave a later lattice tracked as another particle.
    const bool parsed = parse("vok_bridge_ring.lat", lattice_text(), lat);
    saved_exact_ = vok::s_status::exact_model;
    saved_exactmis_ = vok::s_def_element::always_exactmis;
    saved_default_k_ = vok::s_status::default_k;
    saved_check_stable_ = vok::precision_constants::check_stable;
    saved_print_ = vok::precision_constants::lielib_print;
    saved_c_verbose_ = vok::c_tpsa::c_verbose;
    saved_c_ = vok::precision_constants::c_;
    saved_a_ = vok::precision_constants::a_particle;
    saved_muon_ = vok::s_status::muon;
    saved_electron_ = vok::s_status::electron;
    saved_madx_ = vok::mad_like::madx;
    saved_use_info_ = vok::s_fibre_bundle::use_info;
    saved_use_info_m_ = vok::s_fibre_bundle::use_info_m;
    saved_superkill_ = vok::s_fibre_bundle::superkill;
    ASSERT_TRUE(parsed) << captured();
    // Whatever species an earlier lattice left the library in, it starts
    // again for this ring.
    const double e_tot = lat.ele[0].value[kesp::e_tot];
    kesp::set_vok(e_tot, sim_utils::antimuon, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true,
                  std::nullopt, false, true);
    vok::precision_constants::check_stable = true;
  }
  void TearDown() override {
    kesp::kill_vok_layouts(lat);
    // An element's maps and generating function are held by pointer: freed
    // while the series packages that made them still run.
    kesp::deallocate_lat_pointers(lat);
    // The parser's process-wide state as a fresh parse finds it.
    bool eof = false;
    kesp::parser_file_stack("init");
    kesp::load_parse_line("init", 1, eof);
    kesp::bp_com = kesp::bp_common_struct{};
    vok::s_fibre_bundle::superkill = saved_superkill_;
    vok::s_fibre_bundle::use_info_m = saved_use_info_m_;
    vok::s_fibre_bundle::use_info = saved_use_info_;
    vok::mad_like::madx = saved_madx_;
    vok::s_status::electron = saved_electron_;
    vok::s_status::muon = saved_muon_;
    vok::precision_constants::a_particle = saved_a_;
    vok::precision_constants::c_ = saved_c_;
    vok::c_tpsa::c_verbose = saved_c_verbose_;
    vok::precision_constants::lielib_print = saved_print_;
    vok::precision_constants::check_stable = saved_check_stable_;
    vok::s_status::default_k = saved_default_k_;
    vok::s_def_element::always_exactmis = saved_exactmis_;
    vok::s_status::exact_model = saved_exact_;
    // The packages go back to the order the bookkeeping will claim.
    const int order = saved_vok_com_.order_in_force;
    if (order != 0 && order != kesp::vok_com.order_in_force) vok::s_status::s_init(saved_default_k_, order, 0);
    kesp::vok_com = saved_vok_com_;
    kesp::kesp_com = saved_kesp_com_;
    MessageCapture::TearDown();
  }

  kesp::branch_struct& ring() { return lat.branch[0]; }

  // `text` written to file_name in the scratch directory and parsed into
  // target; false on a parse error.
  static bool parse(const std::string& file_name, const std::string& text, kesp::lat_struct& target) {
    const std::string file = test_support::temp_path(file_name);
    std::ofstream(file) << text;
    bool err = true;
    kesp::kesp_parser(file, target, false, nullptr, "", &err);
    return !err;
  }

  kesp::lat_struct lat;

 private:
  kesp::kesp_common_struct saved_kesp_com_;
  kesp::vok_common_struct saved_vok_com_;
  bool saved_exact_ = false, saved_exactmis_ = true, saved_check_stable_ = true, saved_c_verbose_ = true;
  vok::s_status::internal_state saved_default_k_{};
  std::array<int, 16> saved_print_{};
  vok::precision_constants::global_switches saved_c_{};
  double saved_a_ = 0, saved_muon_ = 1;
  bool saved_electron_ = false, saved_madx_ = false;
  bool saved_use_info_ = true, saved_use_info_m_ = false, saved_superkill_ = false;
};

}  // namespace vok_bridge_ring
