// Every element kind that tracking takes, forward and reversed, with
// misalignments and each fringe type the kind takes, by every method that
// valid_tracking_method accepts, at 0, 0.3 and 3 mm and pz -1e-3, 0, 1e-3,
// orbit and spin, against runge_kutta at its refined tolerances (1e-12) or a
// closed form. A method's allowance is its order: each element has a twin
// `_2` at half its steps, and Richardson's 4/3 of their difference (with 5 %
// of the largest component for the next order) bounds the error at the
// default steps. What does not fall with the step is added from its closed
// form as lattice.md states it: the expanded body's L p^3, the standard spin
// integral's 1e-5 of its angle, mad's dropped fourth order, the curved
// frame's y^2 term of a bend's gradient, the standard lcavity's paraxial
// slope, and the standard's step count for a bend's multipole kicks, which
// the twin does not halve. A map about the design orbit
// (linear) is held to the reference's own second and third orders, read off
// its parity. Also: a reversed element is its forward twin, and zero
// strengths, zero lengths and attributes given as zero change nothing.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/make_mat6.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "tests/kesp/richardson_bound.hpp"
#include "tests/kesp/kind_sweep_cases.hpp"
#include "tests/kesp/single_elements_fixture.hpp"

namespace {

using namespace kesp;

// What a row's case is held to beyond the steps, from lattice.md.
enum limit_bits : unsigned {
  // Rows of the map's limits table whose figures are the test's own
  // elements (full-fringe sbend, sad_mult, wiggler): their own work.
  map_row = 1,
  // A planar wiggler's standard body is averaged: x and y quadratic in the
  // amplitude off the field, and the spin off the axis (the wiggler row).
  averaged_body = 2,
  // The sbend with k2 row of the map: 3.7e-9 m and 5.7e-8 at 3 mm.
  bend_k2 = 8,
  // The Taylor library's hard quadrupole face of a sol_quad with faces:
  // 2 |k1| A^3 / 3 over both faces, the spin about s by (1 + a) k1 x y at each.
  quad_faces = 16,
};

struct sweep_ele {
  const char* name;
  const char* text;
  double k_body = 0;  // focusing of an expanded body [1/m^2], 0 if exact
  double pitch = 0;   // pitches' share of the angle inside [rad]
  double offset = 0;  // offsets' share of the amplitude [m]
  double g = 0;       // curvature [1/m]
  double k1 = 0;      // a bend's gradient without exact_multipoles [1/m^2]
  double g_err = 0;   // the field off the geometry [1/m]
  double e_grad = 0;  // electric gradient [V/m^2]
  unsigned limits = 0;
  double k2 = 0;      // sextupole strength [1/m^3]
  double e_sext = 0;  // electric sextupole [V/m^3]
  // The map's limits table for the kind at 3 mm (orbit [m], spin), which
  // the Taylor library's methods take.
  double map_orbit = 0, map_spin = 0;
  double soft_F = 0;  // the smaller 12 fint hgap of soft faces
};

constexpr double g_arc = 0.205 / 1.46;

const std::vector<sweep_ele>& sweep_elements() {
  static const std::vector<sweep_ele> v = {
      {"D", "drift, l = 0.5"},
      {"PA", "patch, x_offset = 1e-3, x_pitch = 2e-4, tilt = 0.1, z_offset = 2e-3"},
      {"MKR", "marker"},
      {"MON", "monitor, l = 0.2, x_offset = 1e-3, x_pitch = 1e-4", 0, 1e-4, 1e-3},
      {"INS", "instrument, l = 0.2, y_pitch = -2e-4", 0, 2e-4},
      {"RC", "rcollimator, l = 0.2, x_offset = 1e-3", 0, 0, 1e-3},
      {"EC", "ecollimator, l = 0.2, tilt = 0.3"},
      {"PIPE1", "pipe, l = 0.5, x_pitch = 1e-4", 0, 1e-4},
      {"BN", "sbend, l = 1.46, angle = 0.205, fringe_type = none, x_offset = 5e-4, roll = 0.01, y_pitch = 2e-4",
       0, 2e-4 + 0.01 * 0.205 / 2, 5e-4 + 0.01 * 1.46 * 0.205 / 8, g_arc},
      {"BB", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, "
             "hgapx = 0.03, ref_tilt = 0.05",
       0, 0, 0, g_arc},
      {"BL", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, "
             "hgapx = 0.03, fringe_type = linear_edge, x_offset = 5e-4",
       0, 0, 5e-4, g_arc},
      {"BS", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, "
             "hgapx = 0.03, fringe_type = soft_edge_only",
       0, 0, 0, g_arc},
      {"BH", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, "
             "fringe_type = hard_edge_only, y_offset = 3e-4",
       0, 0, 3e-4, g_arc},
      {"BSAD", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, "
               "hgapx = 0.03, fringe_type = sad_full",
       0, 0, 0, g_arc},
      {"BF", "sbend, l = 1.46, angle = 0.205, e1 = 0.1, e2 = -0.05, fint = 0.5, hgap = 0.02, fintx = 0.3, "
             "hgapx = 0.03, fringe_type = full",
       0, 0, 0, g_arc, 0, 0, 0, map_row},
      {"BK1", "sbend, l = 1.46, angle = 0.205, k1 = 0.05, fringe_type = none, x_pitch = 1e-4", 0, 1e-4, 0, g_arc,
       0.05},
      {"BK1E", "sbend, l = 1.46, angle = 0.205, k1 = 0.3, exact_multipoles = horizontally_pure, "
               "e1 = 0.05, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.02, fringe_type = linear_edge",
       0, 0, 0, g_arc},
      {"BK2", "sbend, l = 1.46, angle = 0.205, k2 = 2, fringe_type = none, y_offset = 5e-4", 0, 0, 5e-4, g_arc, 0, 0,
       0, bend_k2, 2},
      {"BG", "sbend, l = 1.46, angle = 0.205, g_err = 0.0014, e1 = 0.05, fint = 0.5, hgap = 0.02, "
             "fringe_type = linear_edge, ref_tilt = 0.1",
       0, 0, 0, g_arc, 0, 0.0014},
      {"RB", "rbend, l = 1.2, angle = 0.15, e1 = 0.04, e2 = -0.02, fint = 0.4, hgap = 0.025, "
             "fringe_type = linear_edge",
       0, 0, 0, 0.15 / 1.2},
      {"Q", "quadrupole, l = 0.3, k1 = 0.5, x_offset = 1e-3, x_pitch = 2e-4, tilt = 0.2", 0.5, 2e-4, 1e-3},
      {"QH", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = hard_edge_only, y_offset = 5e-4", 0.5, 0, 5e-4},
      {"QS", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = soft_edge_only", 0.5},
      {"QF", "quadrupole, l = 0.3, k1 = 0.5, fringe_type = full", 0.5},
      {"QE", "quadrupole, l = 0.5, k1 = 0.2, b1_elec = 8.6e6, a2_elec = 1e8", 0.2, 0, 0, 0, 0, 0, 8.6e6, 0, 0, 1e8},
      {"SX", "sextupole, l = 0.3, k2 = 5, y_offset = -1e-3, tilt = 0.3", 0, 0, 1e-3, 0, 0, 0, 0, 0, 5},
      {"OC", "octupole, l = 0.3, k3 = 20, x_pitch = 1e-4", 0, 1e-4},
      {"MP", "multipole, k0l = 1e-3, t0 = 0.2, k1l = 0.05, t1 = 0.1, k2l = 0.3"},
      {"MPO", "multipole, k0l = 1e-3, t0 = 0.2, k1l = 0.05, x_offset = 1e-4, y_offset = -2e-4, tilt = 0.1"},
      {"AB", "ab_multipole, a0 = 1e-4, b1 = 0.05, a2 = 0.3, tilt = 0.1"},
      {"SAD", "sad_mult, l = 0.3, b1 = 0.15, x_offset = 2e-4", 0, 0, 2e-4, 0, 0, 0, 0, map_row},
      {"SOL", "solenoid, l = 1, ks = 0.2, x_offset = 1e-3, y_pitch = 1e-4", 0.01, 1e-4 + 1e-4, 1e-3},
      {"SOLF", "solenoid, l = 1, ks = 0.2, fringe_type = full", 0.01},
      {"SOLH", "solenoid, l = 1, ks = 0.2, fringe_type = hard_edge_only", 0.01},
      {"SOLS", "solenoid, l = 1, ks = 0.2, fringe_type = soft_edge_only", 0.01},
      {"SQ", "sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, y_offset = 5e-4", 0.31, 0, 5e-4},
      {"SQF", "sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, fringe_type = full", 0.31},
      {"SQH", "sol_quad, l = 0.5, ks = 0.2, k1 = 0.3, fringe_type = hard_edge_only", 0.31},
      {"HK", "hkicker, l = 0.3, kick = 1e-3, y_offset = 1e-3", 0, 1e-3, 1e-3},
      {"VK", "vkicker, l = 0.3, kick = -1e-3, x_offset = 1e-3, y_pitch = 1e-4", 0, 1.1e-3, 1e-3},
      {"K", "kicker, l = 0.3, hkick = 1e-3, vkick = 5e-4, tilt = 0.1", 0, 1.2e-3},
      {"HK0", "hkicker, kick = 1e-3"},
      {"K0", "kicker, hkick = 1e-3, vkick = -5e-4, tilt = 0.2"},
      {"SEP", "elseparator, l = 1, hkick = 1e-3, vkick = 2e-4, tilt = 0.1, y_offset = 1e-3", 0, 1.1e-3, 1e-3},
      {"SEPE", "elseparator, l = 1, hkick = 1e-3, a1_elec = 4e6", 0, 1e-3, 0, 0, 0, 0, 4e6},
      {"RF0", "rfcavity, l = 0.5, voltage = 0, rf_frequency = 5e8"},
      {"LC0", "lcavity, l = 0.5, gradient = 0, rf_frequency = 5e8, x_offset = 1e-3", 0, 0, 1e-3},
      {"W", "wiggler, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model", 0, 0, 0, 0, 0, 0, 0,
       averaged_body | map_row},
      {"UND", "undulator, l = 1, b_max = 0.5, n_pole = 8, field_calc = planar_model, y_offset = 2e-4", 0, 0, 2e-4,
       0, 0, 0, 0, averaged_body | map_row},
  };
  return v;
}

// The limits that lattice.md states per kind, set apart from the table
// above so that each row reads as its element.
const std::vector<sweep_ele>& sweep_rows() {
  static const std::vector<sweep_ele> v = [] {
    std::vector<sweep_ele> r = sweep_elements();
    for (sweep_ele& s : r) {
      const std::string n = s.name;
      if (n == "BS" || n == "BSAD" || n == "BF") s.soft_F = 12 * 0.3 * 0.03;
      if (n == "SQF" || n == "SQH") s.limits |= quad_faces;
      if (n == "SOL" || n.rfind("SOL", 0) == 0) s.map_orbit = 2e-16, s.map_spin = 5.5e-9;
      if (n == "SX") s.map_orbit = 1.9e-7, s.map_spin = 2.6e-8;
      if (n == "OC") s.map_orbit = 5.6e-10, s.map_spin = 2.6e-8;
      if (n == "HK" || n == "VK" || n == "K" || n.rfind("SEP", 0) == 0) s.map_orbit = 8.4e-8, s.map_spin = 5.9e-10;
      if (n == "Q" || n == "QH" || n == "QS" || n == "QF") s.map_orbit = 2.2e-9, s.map_spin = 1.3e-6;
    }
    return r;
  }();
  return v;
}

bool has_twin(const sweep_ele& s) {
  const std::string t = s.text;
  return t.find("l = ") != std::string::npos && t.rfind("patch", 0) != 0;
}

// Each reversed element R of the sweep and its forward twin T: angle, k1,
// k2, kicks, every magnetic multipole and a planar wiggler's b_max of the
// other sign, the faces swapped; offsets and tilts kept, pitches reversed;
// the solenoid's and the electric fields kept.
struct twin_pair {
  const char* reversed;
  const char* twin;
  const char* text;
};
const std::vector<twin_pair>& twin_pairs() {
  static const std::vector<twin_pair> v = {
      {"BK1E", "T_BK1E", "sbend, l = 1.46, angle = -0.205, k1 = -0.3, exact_multipoles = horizontally_pure, "
                         "e2 = 0.05, fint = 0.5, hgap = 0.02, fintx = 0.5, hgapx = 0.02, fringe_type = linear_edge"},
      {"BK2", "T_BK2", "sbend, l = 1.46, angle = -0.205, k2 = -2, fringe_type = none, y_offset = 5e-4"},
      {"BS", "T_BS", "sbend, l = 1.46, angle = -0.205, e1 = -0.05, e2 = 0.1, fint = 0.3, hgap = 0.03, fintx = 0.5, "
                     "hgapx = 0.02, fringe_type = soft_edge_only"},
      {"BSAD", "T_BSAD", "sbend, l = 1.46, angle = -0.205, e1 = -0.05, e2 = 0.1, fint = 0.3, hgap = 0.03, "
                         "fintx = 0.5, hgapx = 0.02, fringe_type = sad_full"},
      {"BH", "T_BH", "sbend, l = 1.46, angle = -0.205, e1 = -0.05, e2 = 0.1, fint = 0.5, hgap = 0.02, "
                     "fringe_type = hard_edge_only, y_offset = 3e-4"},
      {"QH", "T_QH", "quadrupole, l = 0.3, k1 = -0.5, fringe_type = hard_edge_only, y_offset = 5e-4"},
      {"QS", "T_QS", "quadrupole, l = 0.3, k1 = -0.5, fringe_type = soft_edge_only"},
      {"QE", "T_QE", "quadrupole, l = 0.5, k1 = -0.2, b1_elec = 8.6e6, a2_elec = 1e8"},
      {"MP", "T_MP", "multipole, k0l = -1e-3, t0 = 0.2, k1l = -0.05, t1 = 0.1, k2l = -0.3"},
      {"AB", "T_AB", "ab_multipole, a0 = -1e-4, b1 = -0.05, a2 = -0.3, tilt = 0.1"},
      {"SAD", "T_SAD", "sad_mult, l = 0.3, b1 = -0.15, x_offset = 2e-4"},
      {"SOLH", "T_SOLH", "solenoid, l = 1, ks = 0.2, fringe_type = hard_edge_only"},
      {"SOLS", "T_SOLS", "solenoid, l = 1, ks = 0.2, fringe_type = soft_edge_only"},
      {"SQF", "T_SQF", "sol_quad, l = 0.5, ks = 0.2, k1 = -0.3, fringe_type = full"},
      {"SQH", "T_SQH", "sol_quad, l = 0.5, ks = 0.2, k1 = -0.3, fringe_type = hard_edge_only"},
      {"SEPE", "T_SEPE", "elseparator, l = 1, hkick = 1e-3, a1_elec = 4e6"},
      {"UND", "T_UND", "undulator, l = 1, b_max = -0.5, n_pole = 8, field_calc = planar_model, y_offset = 2e-4"},
      {"HK0", "T_HK0", "hkicker, kick = -1e-3"},
      {"K0", "T_K0", "kicker, hkick = -1e-3, vkick = 5e-4, tilt = 0.2"},
  };
  return v;
}

// Pairs that differ only by attributes given as zero, and elements with no
// strength or no length, each against the closed form of a drift of its
// length (zero: nothing).
struct same_pair {
  const char* name;
  const char* text;
  const char* as;  // the element it equals; nullptr: the drift's closed form
};
const std::vector<same_pair>& same_pairs() {
  static const std::vector<same_pair> v = {
      {"QQ", "quadrupole, l = 0.3, k1 = 0.5", nullptr},
      {"QZ", "quadrupole, l = 0.3, k1 = 0.5, x_offset = 0, y_pitch = 0, tilt = 0, hkick = 0, b1_elec = 0", "QQ"},
      {"BP", "sbend, l = 1.46, angle = 0.205", nullptr},
      {"BZ", "sbend, l = 1.46, angle = 0.205, e1 = 0, e2 = 0, fint = 0, hgap = 0.02, g_err = 0, ref_tilt = 0, "
             "roll = 0, k1 = 0",
       "BP"},
      {"BZH", "sbend, l = 1.46, angle = 0.205, fint = 0.5, hgap = 0", "BP"},
      {"BPL", "sbend, l = 1.46, angle = 0.205, fringe_type = linear_edge", nullptr},
      {"BZL", "sbend, l = 1.46, angle = 0.205, fringe_type = linear_edge, fint = 0.5, hgap = 0, fintx = 0, "
              "hgapx = 0.03",
       "BPL"},
      {"SOLP", "solenoid, l = 1, ks = 0.2", nullptr},
      // A uniform field moved across is the same field: the reference turns
      // about the lab's axis.
      {"K0L", "multipole, k0l = 1e-3, t0 = 0.2", nullptr},
      {"K0LO", "multipole, k0l = 1e-3, t0 = 0.2, x_offset = 1e-4, y_offset = -2e-4", "K0L"},
      {"K0L4", "multipole, k0l = 4e-3, t0 = 0.2, k1l = 0.05, t1 = 0.1, k2l = 0.3", nullptr},
      {"SOLZ", "solenoid, l = 1, ks = 0.2, x_offset = 0, tilt = 0, x_pitch = 0", "SOLP"},
      {"Q0", "quadrupole, l = 0.3", ""},
      {"SX0", "sextupole, l = 0.3", ""},
      {"OC0", "octupole, l = 0.3", ""},
      {"SOL0", "solenoid, l = 0.3", ""},
      {"SQ0", "sol_quad, l = 0.3", ""},
      {"HKZ", "hkicker, l = 0.3", ""},
      {"KZ", "kicker, l = 0.3", ""},
      {"SEP0", "elseparator, l = 0.3", ""},
      {"SAD0", "sad_mult, l = 0.3", ""},
      {"B0", "sbend, l = 0.3", ""},
      {"RFZ", "rfcavity, l = 0.3, rf_frequency = 5e8", ""},
      {"QL0", "quadrupole, k1 = 0.5", ""},
      {"SXL0", "sextupole, k2 = 5", ""},
      {"OCL0", "octupole, k3 = 20", ""},
      {"SOLL0", "solenoid, ks = 0.2", ""},
      {"SQL0", "sol_quad, k1 = 0.3, ks = 0.2", ""},
      {"DL0", "drift", ""},
      {"MP0", "multipole", ""},
      {"AB0", "ab_multipole", ""},
  };
  return v;
}

std::string sweep_lattice_text() {
  std::string text, line, back;
  const auto add = [&line](const std::string& name) { line += (line.empty() ? "" : ",\n  ") + name; };
  for (const sweep_ele& s : sweep_elements()) {
    text += std::string(s.name) + ": " + s.text + "\n";
    add(s.name);
    back += std::string(",\n  --") + s.name;
    if (has_twin(s)) {
      text += std::string(s.name) + "_2: " + s.name + "\n";
      add(std::string(s.name) + "_2");
      back += std::string(",\n  --") + s.name + "_2";
    }
  }
  for (const twin_pair& t : twin_pairs()) {
    text += std::string(t.twin) + ": " + t.text + "\n";
    add(t.twin);
  }
  for (const same_pair& p : same_pairs()) {
    text += std::string(p.name) + ": " + p.text + "\n";
    add(p.name);
  }
  // A marker between, so that no patch is followed by a reversed element (a
  // patch that turns the direction).
  return text + "MID: marker\nL: line = (" + line + ",\n  MID" + back + ")\nuse, L\n";
}

using kind_sweep::method_name;
using kind_sweep::methods;
using kind_sweep::spin0;
using kind_sweep::starts;

bool is_map_library(int m) { return m == taylor || m == symp_map || m == symp_lie_vok; }
bool follows_field(int m) {
  return m == runge_kutta || m == time_runge_kutta || m == fixed_step_runge_kutta ||
         m == fixed_step_time_runge_kutta;
}
bool takes_standard_spin(int m) {
  return m == kesp_standard || m == symp_map || m == symp_lie_kesp || m == mad || m == linear;
}

class EveryKindSweep : public single_elements::spinning_twins<EveryKindSweep> {
 public:
  static inline const std::string lattice_text = sweep_lattice_text();
  static constexpr const char* folder = "every_kind_sweep";

 protected:
  static double a_gamma() { return a_gamma_at(ele("D")); }
  static double gamma_ref() { return ele("D").value[e_tot] / sim_utils::mass_of(species()); }
};

double spin_angle(const coord_struct& end) {
  double dot = 0;
  for (int i = 0; i < 3; ++i) dot += end.spin[i] * spin0[i];
  return std::acos(std::clamp(dot, -1.0, 1.0));
}

// mad's second-order map drops the Hamiltonian's fourth order, p^2 pz^2 / 2 +
// p^4 / 8 - g x p^2 pz / 2, over L, compounded by the body's focusing, and
// the speed's 2 pz^3 / gamma^2 in z; a bend off its geometry is the bend at
// the momentum (1 + pz) g / (g + g_err); an electric gradient F' is kicked
// at the ends of a kicked orbit: L |F' theta| / 12; electric multipoles by
// halves at the ends also miss their commutator with the body's focusing k,
// L^3 |F' k| A / 6 in the angle.
// A sextupole's kick F = k2 L A^2 / 2 adds its own third order: F pz (1 + L),
// L |F' F| / 6 and L^2 |F''| p^2 / 12; electric multipoles kicked by halves
// at the ends, where the field spreads them: the drift-kick bound, L^2 |F'| p
// / 6 in x and L |F' F| / 12 + L^2 |F''| p^2 / 12 in the angle, F the
// electric kick over p v.
double mad_bound(const sweep_ele& s, double len, double amp, double p, double pz, double k_body, double gamma,
                 double pv) {
  const double d = std::abs(pz) + (s.g != 0 ? std::abs(s.g_err / s.g) : 0);
  const double a_in = amp + s.g * len * len / 2 * d;
  const double q = p + k_body * len * a_in + std::sqrt(k_body) * a_in + s.g * len * d;
  const double fourth = q * (d * d + q * q / 2 + s.g * a_in * d) + s.g * q * q * d / 2 + q * q * d +
                        s.g * a_in * q * q / 2 + 2 * d * d * d / (gamma * gamma);
  double bound = len * fourth * (1 + 2 * (q + d) + 2 * k_body * len * len);
  const double f = s.k2 * len * a_in * a_in / 2, f1 = s.k2 * len * a_in, f2 = s.k2 * len;
  bound += f * d * (1 + len) + len * f1 * f / 6 + len * len * f2 * q * q / 12;
  const double ke = s.e_grad / pv, ks = s.e_sext / pv;
  const double fe = (ke * a_in + ks * a_in * a_in) * len + s.pitch, fe1 = (ke + 2 * ks * a_in) * len,
               fe2 = 2 * ks * len;
  const double p_in = p + std::abs(fe);
  bound += len * len * fe1 * p_in / 6 + len * fe1 * fe / 12 + len * len * fe2 * p_in * p_in / 12;
  // The halves at the ends miss their commutator with the body's focusing:
  // L^3 |F' k| A / 6 in the angle.
  bound += len * len * fe1 * k_body * a_in / 6;
  return bound;
}

// The standard spin integral takes the field and the frame's turn in order
// along the body. It follows a cubic fit of the orbit, which misses x by u4
// s^2 (L - s)^2 / 24, u4 the fourth derivative, L^5 u4 / 720 over the body:
// |x4| <= w^4 X + w^2 g |pz|, w^2 = |k1| + g^2, and |y4| = k1^2 Y. The
// field's miss turns the spin (1 + a gamma) (w^2, |k1|) times that. X and Y
// grow by cosh(w L).
double fit_spin(double g, double k1, double len, double amp, double yp, double pz, double ag) {
  const double w2 = std::abs(k1) + g * g, grow = std::cosh(std::sqrt(w2) * len);
  const double big = (amp + yp * len) * grow;
  const double x4 = w2 * w2 * big + w2 * std::abs(g * pz), y4 = k1 * k1 * big;
  return (1 + ag) * (w2 * x4 + std::abs(k1) * y4) * std::pow(len, 5) / 720;
}

TEST_F(EveryKindSweep, EveryMethodOnEveryKindMeetsItsOrderAgainstTheField) {
  const double ag = a_gamma(), gam = gamma_ref();
  const double p0 = ele("D").value[p0c], beta0 = p0 / ele("D").value[e_tot];
  int compared = 0;
  for (const sweep_ele& s : sweep_rows()) {
    for (int orient : {1, -1}) {
      ele_struct& e = ele_of(s.name, orient);
      ele_struct& half = has_twin(s) ? ele_of(std::string(s.name) + "_2", orient) : e;
      const double len = std::abs(e.value[l]);
      const bool rk_ok = valid_tracking_method(e, species(), runge_kutta);
      const int ref_method = rk_ok ? runge_kutta : kesp_standard;
      const bool with_linear = valid_tracking_method(e, species(), linear);
      // The map methods' passes from every start first: each map made once.
      const std::vector<std::array<double, 6>> from = starts();
      const single_elements::map_passes by_map = single_elements::passes_by_map(
          from.size(),
          [&](int m) { return m != ref_method && valid_tracking_method(e, species(), m) && !(s.limits & map_row); },
          [&](int m, std::size_t k) {
            const coord_struct at_e = track_by(e, m, from[k], spin0);
            return std::pair(at_e, track_by(half, m, from[k], spin0));
          });
      for (std::size_t k = 0; k < from.size(); ++k) {
        const std::array<double, 6>& vec = from[k];
        const double a = vec[0], pz = vec[5];
        const coord_struct ref = track(e, ref_method, vec, spin0);
        ASSERT_EQ(ref.state, alive) << s.name;
        // linear takes the standard method's matrix: its error is the
        // standard's second order and up, the even part Q(v) = (S(v) + S(-v))
        // / 2 - S(0) and the cubic from the odd part at v and v / 2.
        std::array<double, 6> beyond_linear{};
        if (with_linear) {
          std::array<double, 6> mv, hv, mhv;
          for (int i = 0; i < 6; ++i) mv[i] = -vec[i], hv[i] = vec[i] / 2, mhv[i] = -vec[i] / 2;
          const coord_struct r_v = track(e, kesp_standard, vec, spin0), r_m = track(e, kesp_standard, mv, spin0),
                             r_0 = track(e, kesp_standard, {}, spin0), r_h = track(e, kesp_standard, hv, spin0),
                             r_mh = track(e, kesp_standard, mhv, spin0);
          for (int i = 0; i < 6; ++i) {
            const double even = std::abs((r_v.vec[i] + r_m.vec[i]) / 2 - r_0.vec[i]);
            const double odd = (r_v.vec[i] - r_m.vec[i]) / 2, odd_h = (r_h.vec[i] - r_mh.vec[i]) / 2;
            beyond_linear[i] = 1.05 * (even + 4.0 / 3.0 * std::abs(odd - 2 * odd_h));
          }
        }
        const double amp = std::hypot(a, 0.7 * a) + s.offset, p = std::hypot(a / 10, a / 20) + s.pitch;
        // A bend's gradient focuses with or without exact_multipoles.
        const double k_body = s.k_body + s.g * s.g + (s.g != 0 ? std::abs(e.value[kesp::k1]) : 0);
        for (const method_name& m : methods) {
          if (m.method == ref_method || !valid_tracking_method(e, species(), m.method)) continue;
          if ((s.limits & map_row) && is_map_library(m.method)) continue;
          const bool averaged = (s.limits & averaged_body) && (m.method == kesp_standard || m.method == linear);
          if (averaged) continue;
          const auto* made = single_elements::made_pass(by_map, m.method, k);
          const coord_struct at_h = made ? made->first : track_by(e, m.method, vec, spin0);
          const coord_struct at_half = made ? made->second : track_by(half, m.method, vec, spin0);
          char where[160];
          std::snprintf(where, sizeof where, "%s%s by %s at %g, pz %g", orient < 0 ? "--" : "", s.name, m.name, a,
                        pz);
          ASSERT_EQ(at_h.state, alive) << where;
          ASSERT_EQ(at_half.state, alive) << where;
          std::array<double, 6> tol = step_error::richardson_bound(at_h.vec, at_half.vec);
          double beyond = 3e-12;
          // The expanded body's kinematic terms, by every method but those
          // through the field.
          const double q = p + s.k_body * len * amp + std::sqrt(s.k_body) * amp;
          if (s.k_body > 0 && !follows_field(m.method) && m.method != boris) beyond += len * q * q * q;
          // The curved frame's term -g k1 y^2 / 2 of (1 + g x) B_y, which
          // runge_kutta's straight expansion lacks.
          const double y_in = 0.7 * a + s.offset;
          const double y2 = s.g * std::abs(s.k1) * y_in * y_in;
          if (!follows_field(m.method)) beyond += y2 * len * len / 4 + y2 * len / 2;
          if (m.method == mad) beyond += mad_bound(s, len, amp, p, pz, k_body, gam, p0 * beta0);
          if ((s.limits & bend_k2) && is_map_library(m.method)) beyond += 3.7e-9;
          // The standard body kicks a bend's multipoles between its n exact
          // steps, n from the library's rule for a second-order scheme, which
          // the twin's steps do not change: the drift-kick bound over n^2,
          // L^2 |F'| p / (6 n^2), p with the bend's turn and the kick.
          if (s.k2 != 0 && s.g != 0 && (m.method == kesp_standard || m.method == linear)) {
            const double n = second_order_steps(e);
            const double f1 = std::abs(s.k2) * len * amp, p_in = p + s.g * s.g * amp * len + f1 * amp / 2;
            beyond += len * len * f1 * p_in / (6 * n * n);
          }
          // It kicks an element's own gradient, K = own_gradient, between n
          // such steps too where the rule chose a higher order: L^2 K L p / (6
          // n^2) in x, L K L |F| / (12 n^2) in the angle, F = K L A.
          if (own_gradient(e) != 0 && e.value[integrator_order] > 2 &&
              (m.method == kesp_standard || m.method == linear)) {
            const double n = second_order_steps(e), f1 = own_gradient(e) * len, p_in = p + f1 * amp;
            beyond += (len * len * f1 * p_in / 6 + len * f1 * f1 * amp / 12) / (n * n);
          }
          // The standard lcavity body moves x by L px / (1 + pz), the slope
          // paraxial: a drift's L p^3 / 2 is left out.
          if (e.key == lcavity && (m.method == kesp_standard || m.method == linear)) {
            const double sl = p / (1 - std::abs(pz));
            beyond += len * sl * sl * sl / 2;
          }
          if (is_map_library(m.method)) beyond += s.map_orbit;
          // A map of order n drops the drift's next order, L (p + |pz|)^(n + 1),
          // and the chromatic part of the focusing K / (1 + pz): L K A^2
          // |pz|^(n - 1) / 2 in z, K L^2 A |pz|^n in x.
          if (m.method == taylor || m.method == symp_map) {
            const int n = vok_com.taylor_order_wanted;
            const double a_in = amp + p * len;
            beyond += 2 * len * std::pow(p + std::abs(pz), n + 1) +
                      k_body * len * a_in * std::pow(std::abs(pz), n - 1) * (a_in + len * std::abs(pz));
          }
          // A soft face's py += c3 y^3 / p and the body's y += L py / p: a map
          // of order n >= 3 drops their pz^(n - 2) terms, (n - 1) L c3 y^3 in
          // y and c3 y^3 in py at each face, c3 = 2 g^2 / (3 F).
          if (s.soft_F > 0 && (m.method == taylor || m.method == symp_map)) {
            const int n = vok_com.taylor_order_wanted;
            const double c3 = 2 * s.g * s.g / (3 * s.soft_F), y3 = std::pow(y_in + p * len, 3);
            beyond += n >= 3 ? c3 * y3 * std::pow(std::abs(pz), n - 2) * ((n - 1) * len + 2) : 2 * c3 * y3 * (len + 1);
          }
          if ((s.limits & quad_faces) && is_map_library(m.method)) beyond += 2 * s.k_body * std::pow(amp, 3) / 3;
          // boris, symp_lie_kesp and the library kick electric multipoles and
          // the gradient with them between drifts: L |F' F| / 6 in the angle.
          if (s.e_grad != 0 && (is_map_library(m.method) || m.method == boris || m.method == symp_lie_kesp)) {
            const double ke = s.e_grad / (p0 * beta0) + s.k_body, ks = s.e_sext / (p0 * beta0);
            const double f = (ke * amp + ks * amp * amp) * len, f1 = (ke + 2 * ks * amp) * len, f2 = 2 * ks * len;
            const double p_in = p + std::abs(f);
            beyond += len * len * f1 * p_in / 6 + len * f1 * f / 6 + len * len * f2 * p_in * p_in / 12;
          }
          // A soft face's py -= c3 y^3, c3 = 2 g^2 / (3 F), past mad's order: at
          // each face in py, the entrance's over L in y; its z, c3 y^4.
          if (s.soft_F > 0 && m.method == mad) {
            const double c3 = 2 * s.g * s.g / (3 * s.soft_F), y_max = y_in + p * len;
            tol[2] += c3 * std::pow(y_max, 3) * len;
            tol[3] += 2 * c3 * std::pow(y_max, 3);
            tol[4] += 2 * c3 * std::pow(y_max, 4);
          }
          for (int i = 0; i < 6; ++i) {
            tol[i] += beyond;
            if (m.method == linear) tol[i] += beyond_linear[i];
            EXPECT_LE(std::abs(at_h.vec[i] - ref.vec[i]), tol[i]) << where << ", coordinate " << i;
          }
          // The spin: its own steps; the standard spin integral's 1e-5 of
          // the angle (1e-8 at least) along the method's orbit, whose angle,
          // off by the orbit's bound, turns it (1 + a gamma) times; the
          // reference's and the method's own 1e-10 each.
          std::array<double, 3> spin_tol = step_error::richardson_bound(at_h.spin, at_half.spin);
          double floor = 2e-10 + (1 + ag) * y2 * len / 2;
          if (takes_standard_spin(m.method)) {
            floor += 1e-8 + 1e-5 * spin_angle(ref) + (1 + ag) * 2 * std::max(tol[1], tol[3]);
            if (s.g != 0) floor += fit_spin(s.g, e.value[kesp::k1], len, amp, p, pz, ag);
          }
          if ((s.limits & bend_k2) && is_map_library(m.method)) floor += 5.7e-8;
          if (is_map_library(m.method)) floor += s.map_spin;
          // The library's spin in a bend with a gradient keeps a part of the
          // offset's second order whatever its steps, within the curved
          // frame's (1 + a gamma) g |k1| y^2 L / 2, y the largest height
          // (3.4e-10 at 3 mm for k1 0.3, reversed): its steps' share of the
          // offset's first order, which hid it, is gone.
          if (is_map_library(m.method) && e.key == sbend) {
            const double y_top = std::max(std::abs(vec[2]), std::abs(ref.vec[2]));
            floor += (1 + ag) * std::abs(s.g * e.value[kesp::k1]) * y_top * y_top * len / 2;
          }
          if ((s.limits & quad_faces) && is_map_library(m.method))
            floor += (1 + sim_utils::anomalous_moment_of(species())) * 0.3 *
                     (std::abs(vec[0] * vec[2]) + std::abs(ref.vec[0] * ref.vec[2]));
          for (int i = 0; i < 3; ++i)
            EXPECT_LE(std::abs(at_h.spin[i] - ref.spin[i]), spin_tol[i] + floor) << where << ", spin " << i;
          ++compared;
        }
      }
    }
  }
  EXPECT_GT(compared, 5000);
}

// A reversed element is its forward twin, orbit and spin, by every method
// the two take (lattice.md: to 1e-13 m and 1e-12).
TEST_F(EveryKindSweep, EveryReversedKindIsItsForwardTwin) {
  int compared = 0;
  for (const twin_pair& t : twin_pairs()) {
    ele_struct& rev = ele_of(t.reversed, -1);
    ele_struct& twin = ele_of(t.twin, 1);
    for (const method_name& m : methods) {
      if (!valid_tracking_method(rev, species(), m.method) || !valid_tracking_method(twin, species(), m.method))
        continue;
      for (const std::array<double, 6>& vec : starts()) {
        SCOPED_TRACE(std::string("--") + t.reversed + " by " + m.name + " at " + std::to_string(vec[0]) + ", pz " +
                     std::to_string(vec[5]));
        const coord_struct a = track_by(rev, m.method, vec, spin0), b = track_by(twin, m.method, vec, spin0);
        ASSERT_EQ(a.state, alive);
        ASSERT_EQ(b.state, alive);
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-13) << "coordinate " << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.spin[i], b.spin[i], 1e-12) << "spin " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

// An attribute given as zero changes nothing, and an element with no strength
// is a drift of its length by every method (of no length: nothing). The
// drift's closed form: x += L px / ps, z += L (beta / beta0 - (1 + pz) / ps),
// the spin kept. linear takes its matrix, mad its second order: mad drops L p
// (pz^2 + p^2 / 2) in x and y and L p^2 (|pz| + 3 pz^2 / 2 + 3 p^2 / 8) + 2 L
// |pz|^3 / gamma^2 in z.
TEST_F(EveryKindSweep, ZeroStrengthsLengthsAndAttributesChangeNothing) {
  const double p0 = ele("D").value[p0c], m0 = sim_utils::mass_of(species());
  const double beta0 = p0 / std::hypot(p0, m0), gam = std::hypot(p0, m0) / m0;
  ASSERT_GT(vok_com.taylor_order_wanted, 0);
  int compared = 0;
  for (const same_pair& pr : same_pairs()) {
    if (pr.as == nullptr) continue;
    ele_struct& e = ele(pr.name);
    const bool drift_form = std::string(pr.as).empty();
    ele_struct& other = drift_form ? e : ele(pr.as);
    const double len = e.value[l];
    for (const method_name& m : methods) {
      if (!valid_tracking_method(e, species(), m.method)) continue;
      if (!drift_form && !valid_tracking_method(other, species(), m.method)) continue;
      for (const std::array<double, 6>& vec : starts()) {
        SCOPED_TRACE(std::string(pr.name) + " by " + m.name + " at " + std::to_string(vec[0]) + ", pz " +
                     std::to_string(vec[5]));
        const coord_struct a = track_by(e, m.method, vec, spin0);
        ASSERT_EQ(a.state, alive);
        if (!drift_form) {
          const coord_struct b = track_by(other, m.method, vec, spin0);
          for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-15) << "coordinate " << i;
          for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.spin[i], b.spin[i], 1e-15) << "spin " << i;
          ++compared;
          continue;
        }
        const double px = vec[1], py = vec[3], pz = vec[5], p1 = 1 + pz;
        const double ps = std::sqrt(p1 * p1 - px * px - py * py);
        const double beta = p1 * p0 / std::hypot(p1 * p0, m0);
        std::array<double, 6> want = vec;
        if (m.method == linear) {
          want[0] += len * px;
          want[2] += len * py;
          want[4] += len * pz / (gam * gam);
        } else {
          want[0] += len * px / ps;
          want[2] += len * py / ps;
          want[4] += len * (beta / beta0 - p1 / ps);
        }
        const double pp = std::hypot(px, py);
        std::array<double, 6> tol;
        tol.fill(follows_field(m.method) || m.method == boris || m.method == symp_lie_kesp ? 3e-12 : 1e-14);
        if (m.method == mad) {
          tol[0] = tol[2] = 1e-14 + len * pp * (pz * pz + pp * pp / 2);
          // z's third and fourth orders, which the second-order map drops.
          tol[4] = 1e-14 + len * pp * pp * (std::abs(pz) + 1.5 * pz * pz + 0.375 * pp * pp) +
                   2 * len * std::pow(std::abs(pz), 3) / (gam * gam);
        }
        // A map of order n drops the drift's next order, L (p + |pz|)^(n + 1)
        // and below.
        if (m.method == taylor || m.method == symp_map)
          for (double& t : tol) t += 2 * len * std::pow(pp + std::abs(pz), vok_com.taylor_order_wanted + 1);
        // The expanded body of a quadrupole, sol_quad or SAD multipole (and
        // symp_lie_kesp's solenoid) drops the kinematic L p^3.
        const bool expanded = e.key == quadrupole || e.key == sol_quad || e.key == sad_mult ||
                              (e.key == solenoid && m.method == symp_lie_kesp);
        if (expanded && !follows_field(m.method) && m.method != boris)
          for (double& t : tol) t += len * pp * pp * pp;
        for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], want[i], tol[i]) << "coordinate " << i;
        for (int i = 0; i < 3; ++i) EXPECT_NEAR(a.spin[i], spin0[i], 1e-13) << "spin " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

// A fixed-step time integrator takes a field-free patch, which has no
// ds_step, with no error, as the fixed-step Runge-Kutta does.
TEST_F(EveryKindSweep, FixedStepIntegratorsTakeAPatchWithoutAStepQuietly) {
  ele_struct& e = ele("PA");
  ASSERT_EQ(e.value[ds_step], 0);
  const sim_utils::output_mod_com_struct saved = sim_utils::out_io_com;
  for (int method : {fixed_step_runge_kutta, fixed_step_time_runge_kutta}) {
    ASSERT_TRUE(valid_tracking_method(e, species(), method));
    sim_utils::out_io_print_and_capture_setup(false, "BUFFERED", false);
    sim_utils::out_io_buffer_reset();
    const coord_struct a = track(e, method, {1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3}, spin0);
    const coord_struct b = track(e, kesp_standard, {1e-3, 2e-4, -5e-4, 1e-4, 0, 1e-3}, spin0);
    EXPECT_EQ(sim_utils::out_io_buffer_num_lines(), 0) << method << ": " << sim_utils::out_io_buffer_get_line(1);
    sim_utils::out_io_com = saved;
    for (int i = 0; i < 6; ++i) EXPECT_NEAR(a.vec[i], b.vec[i], 1e-14) << method << " coordinate " << i;
  }
}


// A thin multipole's spin against BMT's closed form for an impulse: the
// velocity turns by psi about the field's axis B (the orbit's own kick, |p|
// kept), and in the frame turning with it the spin turns by psi (a gamma B_perp
// + a B_par); then it is read in the frame the reference's velocity turned to,
// as the exit orbit is (the reference leaves along s). Each method takes one
// rotation: the commutator of the two turns, a gamma psi^2 p with p the
// velocity's angle from s, and its mean's 1/ps, a gamma psi^3 / 8. Before,
// the standard took the exit's velocity in the turned frame (1.1e-9 at 3 mm)
// and the library its frame by the kick alone, (1 + a gamma) k0l^3 / 4 on the
// axis.
TEST_F(EveryKindSweep, AThinMultipolesSpinIsTheImpulsesClosedForm) {
  const double m0 = sim_utils::mass_of(species()), p0 = ele("D").value[p0c];
  const double an = sim_utils::anomalous_moment_of(species());
  using v3 = std::array<double, 3>;
  const auto dot = [](const v3& u, const v3& v) { return u[0] * v[0] + u[1] * v[1] + u[2] * v[2]; };
  const auto cross = [](const v3& u, const v3& v) {
    return v3{u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
  };
  const auto unit = [&dot](v3 v) {
    const double n = std::sqrt(dot(v, v));
    for (double& c : v) c /= n;
    return v;
  };
  // Rodrigues: v turned by th about the unit axis n.
  const auto turn_by = [&](const v3& n, double th, const v3& v) {
    const v3 x = cross(n, v);
    const double c = std::cos(th), s = std::sin(th), d = dot(n, v);
    return v3{v[0] * c + x[0] * s + n[0] * d * (1 - c), v[1] * c + x[1] * s + n[1] * d * (1 - c),
              v[2] * c + x[2] * s + n[2] * d * (1 - c)};
  };
  // The angle about the unit axis n that takes v0 to v1 (both on its cone).
  const auto angle_about = [&](const v3& n, const v3& v0, const v3& v1) {
    const auto across = [&](const v3& v) {
      const double d = dot(n, v);
      return v3{v[0] - d * n[0], v[1] - d * n[1], v[2] - d * n[2]};
    };
    const v3 u0 = across(v0), u1 = across(v1);
    return std::atan2(dot(n, cross(u0, u1)), dot(u0, u1));
  };
  int compared = 0;
  for (const char* name : {"MP", "K0L", "K0L4"}) {
    ele_struct& e = ele_of(name, 1);
    multipole_array_t a{}, b{};
    int ix = -1;
    multipole_ele_to_ab(e, false, ix, a, b, magnetic_pole, include_kicks_all);
    // The kick px -= Re F, py += Im F, F = sum (b_n + i a_n) (x + i y)^n, of
    // the field along (Im F, Re F, 0).
    const auto kick = [&](double x, double y) {
      std::complex<double> sum = 0;
      for (int n = ix; n >= 0; --n) sum = sum * std::complex<double>(x, y) + std::complex<double>(b[n], a[n]);
      return std::array<double, 2>{sum.real(), sum.imag()};
    };
    const v3 b_ref = unit({a[0], b[0], 0});
    const double psi_ref = angle_about(b_ref, {0, 0, 1}, unit({-b[0], a[0], std::sqrt(1 - b[0] * b[0] - a[0] * a[0])}));
    for (const std::array<double, 6>& vec : starts()) {
      const double px = vec[1], py = vec[3], p1 = 1 + vec[5];
      const std::array<double, 2> f = kick(vec[0], vec[2]);
      const v3 bh = unit({f[1], f[0], 0});
      const v3 v0 = unit({px, py, std::sqrt(p1 * p1 - px * px - py * py)});
      const double px1 = px - f[0], py1 = py + f[1];
      const double psi = angle_about(bh, v0, unit({px1, py1, std::sqrt(p1 * p1 - px1 * px1 - py1 * py1)}));
      const double ag = an * std::hypot(p1 * p0, m0) / m0, d = dot(bh, v0);
      v3 w;
      for (int i = 0; i < 3; ++i) w[i] = psi * (ag * (bh[i] - d * v0[i]) + an * d * v0[i]);
      const double wn = std::sqrt(dot(w, w));
      v3 want = {spin0[0], spin0[1], spin0[2]};
      if (wn > 0) want = turn_by({w[0] / wn, w[1] / wn, w[2] / wn}, wn, want);
      want = turn_by(b_ref, -psi_ref, turn_by(bh, psi, want));
      const double p = std::hypot(px, py) / p1 + std::abs(psi) / 2;
      const double tol = 2e-12 + ag * std::abs(psi) * (psi * psi / 8 + std::abs(psi) * p);
      for (const method_name& m : methods) {
        // linear's spin is along its matrix's orbit, without the kick's second
        // order: the sweep holds it to the standard's.
        if (m.method == linear || !valid_tracking_method(e, species(), m.method)) continue;
        const coord_struct end = track_by(e, m.method, vec, spin0);
        ASSERT_EQ(end.state, alive);
        for (int i = 0; i < 3; ++i)
          EXPECT_NEAR(end.spin[i], want[i], tol) << name << " by " << m.name << " at " << vec[0] << ", pz " << vec[5]
                                                 << ", spin " << i;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 100);
}
}  // namespace
