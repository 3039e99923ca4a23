#pragma once
// Elements for the bridge's fibres: a muon at the experiment's momentum, the
// vok library set up for it by set_vok. The library's set-up changes
// process-wide state for good, so each scenario runs in a child process
// (VOK_CHILD) that re-runs only its own test.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "tests/support/child_run.hpp"
#include "tests/kesp/vok_compare_fixtures.hpp"

namespace vok_bridge {

#define VOK_CHILD(...) IN_FRESH_CHILD(__VA_ARGS__)

// Inside a child: the error stop off, messages kept instead of printed.
inline void capture_messages() {
  sim_utils::global_com.stop_on_error = false;
  sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
  sim_utils::out_io_buffer_reset();
}
inline std::string captured() {
  std::string all;
  for (int i = 1; i <= sim_utils::out_io_buffer_num_lines(); ++i) all += sim_utils::out_io_buffer_get_line(i) + "\n";
  return all;
}

using vok_compare::p0c;
inline double e_tot() { return std::sqrt(p0c * p0c + vok_compare::muon_mass() * vok_compare::muon_mass()); }

// The library for an antimuon at p0c, sixth-order steps; the exact model
// switch as given.
inline void set_up_vok(int taylor_order = 4, bool exact = false) {
  kesp::set_vok(e_tot(), sim_utils::antimuon, taylor_order, 6, std::nullopt, std::nullopt, exact);
}

// A standalone element of key `key` and length len at p0c; fringes (spin
// fringes too) off,
// sixth-order integration in steps of ds.
inline kesp::ele_struct element(int key, double len, double ds = 0.05) {
  kesp::ele_struct e = vok_compare::quadrupole(len, 0.0);
  e.key = key;
  e.name = "E1";
  kesp::set_ele_defaults(e);
  e.value[kesp::l] = len;
  e.value[kesp::fringe_type] = kesp::none;
  e.value[kesp::spin_fringe_on] = 0;
  e.value[kesp::integrator_order] = 6;
  e.value[kesp::ds_step] = ds;
  return e;
}

inline kesp::ele_struct bend(double len, double ang, double k1) {
  kesp::ele_struct e = element(kesp::sbend, len);
  e.value[kesp::g] = ang / len;
  e.value[kesp::angle] = ang;
  e.value[kesp::rho] = len / ang;
  e.value[kesp::k1] = k1;
  return e;
}

// The example ring's bend: R 7.112 m, pi/6, field index 0.137.
inline kesp::ele_struct example_bend() {
  constexpr double r = 7.112, pi = 3.14159265358979323846;
  return bend(r * pi / 6, pi / 6, -0.137 / (r * r));
}

}  // namespace vok_bridge
