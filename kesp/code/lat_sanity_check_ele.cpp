// Checks of the lattice sanity check that look at one element: its method
// switches, the rules of single element kinds, and its attached walls,
// wakes, photon data and field maps.

#include <algorithm>
#include <cmath>

#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/low_level/rf_time.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/multipole_mod.hpp"
#include "sim_utils/interfaces/sim_utils_struct.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp::sanity_detail {

using sim_utils::is_true;
using sim_utils::out_io_nums;
using sim_utils::upcase;

namespace {

// Whether the element's key has the named attribute. An unknown key has
// none (a lookup would stop the run over a corrupted key).
bool has_attrib(const ele_check& c, std::array<signed char, n_key + 1>& cache, std::string_view name) {
  const int key = c.ele.key;
  if (key < 0 || key > n_key) return false;
  // Group and Overlay lords may carry controller variables of any name.
  if (key == group || key == overlay) return attribute_index1(c.ele, name) > 0;
  signed char& known = cache[static_cast<std::size_t>(key)];
  if (known == 0) known = attribute_index1(c.ele, name) > 0 ? 1 : 2;
  return known == 1;
}

bool blank(std::string_view s) { return trimmed(s).empty(); }

bool has_walls(const ele_struct& ele) { return ele.wall3d && !ele.wall3d->empty(); }

}  // namespace

void check_setting_ranges(const ele_check& c) {
  const ele_struct& ele = c.ele;
  struct range_test {
    int value;
    int max;
    const char* text;
  };
  const range_test tests[] = {
      {ele.field_calc, static_cast<int>(field_calc_name.size()) - 1, "HAS FIELD_CALC SETTING OUT OF RANGE: \\i0\\ "},
      {ele.tracking_method, static_cast<int>(tracking_method_name.size()) - 1,
       "HAS TRACKING_METHOD SETTING OUT OF RANGE: \\i0\\ "},
      {ele.spin_tracking_method, static_cast<int>(spin_tracking_method_name.size()) - 1,
       "HAS SPIN_TRACKING_METHOD SETTING OUT OF RANGE: \\i0\\ "},
      {ele.mat6_calc_method, static_cast<int>(mat6_calc_method_name.size()) - 1,
       "HAS MAT6_CALC_METHOD SETTING OUT OF RANGE: \\i0\\ "},
      {ele.vok_integration_type, static_cast<int>(vok_integration_type_name.size()) - 1,
       "HAS VOK_INTEGRATION_TYPE SETTING OUT OF RANGE: \\i0\\ "},
  };
  for (const range_test& t : tests) {
    if (t.value < 1 || t.value > t.max) fail(c, {ele_label(c), t.text}, ints({t.value}));
  }
}

// What the lattice takes is tracked: a method the element's kind, fields,
// species or spin would refuse at the first track is refused here.
void check_tracking_method(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key < 1 || ele.key > n_key || ele.tracking_method < 1 ||
      ele.tracking_method >= static_cast<int>(tracking_method_name.size()))
    return;
  const int species = c.branch.param ? default_tracking_species(*c.branch.param) : c.lat.param.particle;
  const std::string kind = "WHICH IS A: " + std::string(trimmed(key_name[static_cast<std::size_t>(ele.key)]));
  if (const std::string why = tracking_misfit(ele, species); !why.empty()) {
    fail(c, {ele_label(c), kind,
                      "CANNOT BE TRACKED BY TRACKING_METHOD = " +
                          upcase(tracking_method_name[static_cast<std::size_t>(ele.tracking_method)]) + ": " + why});
  }
  if (const std::string why = spin_misfit(ele); !why.empty()) {
    fail(c, {ele_label(c), kind, "CANNOT TRACK ITS SPIN BY SPIN_TRACKING_METHOD = SYMP_LIE_VOK: " + why});
  }
  const int m6 = ele.mat6_calc_method;
  if (m6 < 1 || m6 >= static_cast<int>(mat6_calc_method_name.size())) return;
  if (const std::string why = matrix_misfit(ele, species); !why.empty()) {
    fail(c, {ele_label(c), kind,
                      "CANNOT MAKE ITS MATRIX BY MAT6_CALC_METHOD = " +
                          upcase(mat6_calc_method_name[static_cast<std::size_t>(m6)]) + ": " + why});
  }
}

// Plausibility alone: the multipoles act as the Part of their scaling gives.
void check_scaled_multipoles(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.slave_status == super_slave || ele.slave_status == slice_slave || ele.slave_status == multipass_slave)
    return;
  if (!multipoles_scaled_to_nil(ele)) return;
  const bool wiggler_kind = ele.key == wiggler || ele.key == undulator;
  warn(c, {padded_label(c),
           "HAS MULTIPOLES SCALED BY ITS REFERENCE STRENGTH (SCALE_MULTIPOLES = T), WHICH IS NIL" +
               std::string(wiggler_kind ? " WITHOUT L_POLE." : "."),
           "THEY ACT AS NIL. SCALE_MULTIPOLES = F TAKES THEM AS GIVEN."});
}

void check_ac_kicker(const ele_check& c) {
  if (c.ele.key != ac_kicker) return;
  // A super slave is tracked by its lord's time dependence: it holds none of its own.
  const ac_kicker_struct* ac = ac_kick_of(c.ele);
  const bool amp = ac && ac->amp_vs_time.allocated;
  const bool freq = ac && ac->frequencies.allocated;
  if (!amp && !freq) {
    fail(c, {ele_label(c), "DOES NOT HAVE THE TIME DEPENDENCE (USING AMP_VS_TIME OR FREQUENCIES "
                                    "ATTRIBUTES) DEFINED."});
  }
  if (amp && freq) {
    fail(c, {ele_label(c), "HAS SET BOTH AMP_VS_TIME AND FREQUENCIES ATTRIBUTES SET.",
                      "ONE AND ONLY ONE SHOULD BE SET."});
  }
}

void check_patch_energy(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key != patch) return;
  const std::string label =
      "PATCH ELEMENT: " + std::string(trimmed(ele.name)) + "  " + c.loc;
  const int n_set = (ele.value[e_tot_offset] != 0) + (ele.value[e_tot_set] != 0) + (ele.value[p0c_set] != 0);
  if (n_set > 1) fail(c, {label, "HAS MORE THAN ONE OF E_TOT_OFFSET, E_TOT_SET AND P0C_SET NONZERO!"});
  if ((ele.value[e_tot_set] != 0 || ele.value[p0c_set] != 0) && ele.orientation == -1) {
    fail(c, {label, "HAS REVERSED ORIENTATION AND HAS E_TOT_SET OR P0C_SET NONZERO!"});
  }
}

void check_negative_length(const ele_check& c) {
  const int key = c.ele.key;
  if (key == drift || key == pipe_k || key == patch || !(c.ele.value[l] < 0)) return;
  fail(c, {ele_label(c), "WHICH IS NOT A DRIFT, PIPE, OR PATCH, HAS A NEGATIVE LENGTH."});
}

void check_e_gun(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key != e_gun || ele.slave_status == super_slave) return;

  // The gun's place in the tracking part: its own, or its first slave's.
  int ib = c.ib;
  int ie = c.ie;
  if (ele.lord_status == super_lord) {
    if (ele.n_slave < 1 || !control_in_range(c.lat, ele.ix_first_slave)) return;
    const lat_ele_loc_struct& loc = c.lat.control(ele.ix_first_slave).slave;
    if (!ele_at(c.lat, loc.ix_branch, loc.ix_ele)) return;
    ib = loc.ix_branch;
    ie = loc.ix_ele;
  }
  const branch_struct& branch = c.lat.branch[static_cast<std::size_t>(ib)];
  if (!branch.param || branch.param->geometry != open_k) {
    fail(c.err_flag,
         {ele_label(c), "WHICH IS AN E_GUN CAN ONLY EXIST IN LATTICE BRANCHES WITH AN OPEN GEOMENTRY."});
  }
  for (int j = 1; j < ie; ++j) {
    const int key = branch.ele[j].key;
    if (key == marker || key == null_ele) continue;
    fail(c, {ele_label(c), "WHICH IS AN E_GUN CAN ONLY BE PRECEDED IN THE LATTICE BY MARKER ELEMENTS."});
  }
}

void check_fringe_types(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key == sbend || ele.key == rbend) {
    const int f = nint(ele.value[fringe_type]);
    if (f < 1 || f > test) {
      fail(c, {ele_label(c), "WHICH IS AN SBEND OR RBEND",
                        "HAS INVALID FRINGE_TYPE ATTRIBUTE: " + fixed(table_entry(fringe_type_name, f), 16)});
    }
    const int h = nint(ele.value[higher_order_fringe_type]);
    if (h < 1 || h > full) {
      fail(c, {ele_label(c), "WHICH IS AN SBEND OR RBEND",
                        "HAS INVALID HIGHER_ORDER_FRINGE_TYPE ATTRIBUTE: " +
                            fixed(table_entry(higher_order_fringe_type_name, h), 16)});
    }
    return;
  }
  if (!has_attrib(c, c.attribs.fringe_type, "FRINGE_TYPE")) return;
  const int f = nint(ele.value[fringe_type]);
  if (f < 1 || f > full) {
    fail(c, {ele_label(c), "WHICH IS A: " + fixed(table_entry(key_name, ele.key), 20),
                      "HAS INVALID FRINGE_TYPE ATTRIBUTE: " + fixed(table_entry(fringe_type_name, f), 16)});
  }
}

void check_match_twiss(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key != match) return;
  const auto& v = ele.value;
  const bool is_end = is_true(v[match_end]);
  const bool all_zero = v[beta_a0] == 0 && v[alpha_a0] == 0 && v[beta_b0] == 0 && v[alpha_b0] == 0 &&
                        v[beta_a1] == 0 && v[alpha_a1] == 0 && v[beta_b1] == 0 && v[alpha_b1] == 0;
  if (all_zero && !is_end) return;
  if (v[beta_a1] <= 0 || v[beta_b1] <= 0) {
    fail(c, {ele_label(c), "WHICH IS A MATCH ELEMENT HAS A BETA_A1 OR BETA_B1 THAT IS NOT POSITIVE."});
  }
  if (!is_end && (v[beta_a0] <= 0 || v[beta_b0] <= 0)) {
    fail(c, {ele_label(c), "WHICH IS A MATCH ELEMENT HAS A BETA_A0 OR BETA_B0 THAT IS NOT POSITIVE."});
  }
  if ((is_end || is_true(v[match_end_orbit])) && v[delta_time] != 0) {
    fail(c, {ele_label(c), "WHICH IS A FINITE DELTA_TIME AND MATCH_END OR MATCH_END_ORBIT IS TRUE.",
                      "THIS IS NOT ALLOWED. SPLIT INTO TWO MATCH ELEMENTS IF NEEDED."});
  }
}

void check_lcavity_length(const ele_check& c) {
  if (c.ele.key != lcavity || c.ele.value[l] != 0) return;
  fail(c, {ele_label(c), "WHICH IS AN LCAVITY HAS ZERO LENGTH WHICH GIVES AN INFINITE GRADIENT."});
}

void check_true_rbend_edges(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key != sbend || nint(ele.value[vok_field_geometry]) != true_rbend) return;
  if (std::abs(ele.value[e1] + ele.value[e2] - ele.value[angle]) > 1e-12) {
    fail(c, {ele_label(c), "WHICH IS AN RBEND WITH VOK_FIELD_GEOMETRY = TRUE_RBEND",
                      "DOES NOT HAVE EDGE ANGLES E1 + E2 = 0"});
  }
}

void check_fork_target(const ele_check& c) {
  if (c.ele.key != fork_k && c.ele.key != photon_fork) return;
  const int t = nint(c.ele.value[ix_to_branch]);
  if (t < 0 || t > n_branch(c.lat) - 1 || t == c.ib) {
    fail(c, {padded_label(c), "WHICH IS A: BRANCH OR PHOTON_BRANCH ELEMENT",
                      "HAS A IX_TO_BRANCH INDEX OUT OF RANGE: \\i0\\ "},
         ints({t}));
  }
}

void check_match_end(const ele_check& c) {
  if (c.ele.key != match || !is_true(c.ele.value[match_end]) || c.lat.param.geometry == open_k) return;
  fail(c, {padded_label(c), "WHICH IS A: MATCH ELEMENT",
                    "HAS THE MATCH_END ATTRIBUTE SET BUT THIS IS NOT AN OPEN LATTICE!"});
}

void check_autoscale_phase(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.field_calc != fieldmap || !has_attrib(c, c.attribs.autoscale_phase, "AUTOSCALE_PHASE") ||
      !is_true(ele.value[autoscale_phase])) {
    return;
  }
  for (const cylindrical_map_struct& m : ele.cylindrical_map.v) {
    if (m.harmonic != 0) return;
  }
  for (const grid_field_struct& g : ele.grid_field.v) {
    if (g.harmonic != 0) return;
  }
  fail(c, {ele_label(c), "HAS AUTOSCALE_PHASE = T AND FIELD_CALC = FIELDMAP BUT ALL FIELD MAPS HAVE "
                                  "HARMONIC = 0.",
                    "THAT IS, THERE ARE NO NO AC FIELDS PRESENT!"});
}

void check_mask_walls(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key != diffraction_plate && ele.key != mask) return;
  const std::string key_text = fixed(table_entry(key_name, ele.key), 20);
  const std::string middle = "WHICH IS A " + key_text;

  if (!has_walls(ele)) {
    fail(c, {ele_label(c), middle, "DOES NOT HAVE AN ASSOCIATED WALL"});
  } else {
    const auto& sections = (*ele.wall3d)[0].section.v;
    // A wall without sections has no Clear first section either.
    if (sections.empty() || sections.front().type != clear) {
      fail(c, {ele_label(c), middle, "MUST HAVE ITS FIRST SECTION BE OF TYPE CLEAR"});
    }
    for (const wall3d_section_struct& sec : sections) {
      if (sec.s != 0) {
        fail(c, {ele_label(c), middle, "HAS A FINITE \"S\" VALUE. THIS DOES NOT MAKE SENSE."});
        break;
      }
      if (sec.type != clear && sec.type != opaque) {
        fail(c, {ele_label(c), middle, "HAS A SECTION WITH TYPE NOT CLEAR OR OPAQUE."});
        break;
      }
    }
  }

  if (nint(ele.value[mode]) == reflection) {
    fail(c, {"REFLECTION MODE NOT YET IMPLEMENTED FOR ELEMENT OF TYPE: " + key_text, ele_label(c),
                      "PLEASE CONTACT A KESP MAINTAINER..."});
  }
}

void check_wakes(const ele_check& c) {
  const wake_struct* wake = c.ele.wake.get();
  if (!wake) return;
  for (int i = wake->lr.lbound(); i <= wake->lr.ubound(); ++i) {
    const double q = wake->lr(i).q;
    if (q < 0) {
      fail(c, {ele_label(c), "HAS LR wake (#\\i0\\) with negative Q!  \\es10.1\\ "},
           out_io_nums{.r_array = std::vector<double>{q}, .i_array = std::vector<int>{i}});
    }
  }
  const auto& modes = wake->sr_long.mode;
  for (int i = modes.lbound(); i <= modes.ubound(); ++i) {
    const wake_sr_mode_struct& m = modes(i);
    const bool dep_none = m.transverse_dependence == 1;
    const bool pol_none = m.polarization == 1;
    if (dep_none && !pol_none) {
      fail(c, {ele_label(c), "HAS SR Longitudinal wake (#\\i0\\) with transverse_dependence = None but "
                                      "polarization != None"},
           ints({i}));
    } else if (!dep_none && pol_none) {
      fail(c, {ele_label(c), "HAS SR Longitudinal wake (#\\i0\\) with transverse_dependence != None "
                                      "but polarization = None"},
           ints({i}));
    }
  }
}

void check_wall_sections(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key == diffraction_plate || ele.key == mask || !ele.wall3d) return;
  for (const wall3d_struct& wall : *ele.wall3d) {
    const auto& sec = wall.section.v;
    if (sec.empty()) continue;
    for (std::size_t k = 1; k < sec.size(); ++k) {
      if (sec[k - 1].s > sec[k].s) fail(c, {padded_label(c), "S VALUES FOR WALL3D SECTIONS NOT INCREASING."});
    }
    if (sec.back().s == sec.front().s) {
      warn(c, {"DISTANCE BETWEEN FIRST AND LAST WALL SECTIONS IS ZERO FOR ELEMENT: " + fixed(ele.name, 40)});
    }
  }
}

void check_crystal_graze(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.key != crystal) return;
  const double in = ele.value[graze_angle_in];
  const double out = ele.value[graze_angle_out];
  const std::string for_ele = "FOR ELEMENT: " + fixed(ele.name, 40);
  if (in < 0 || out < 0) {
    fail(c, {"BOTH GRAZE_ANGLE_IN AND GRAZE_ANGLE_OUT MUST BE NON-NEGATIVE.", for_ele});
  }
  if ((in > 0) != (out > 0)) {
    fail(c, {"IF GRAZE_ANGLE_IN IS SET SO MUST GRAZE_ANGLE_OUT BE SET AND VICE VERSA.", for_ele});
  }
}

void check_photon_material(const ele_check& c) {
  const ele_struct& ele = c.ele;
  const int key = ele.key;
  if ((key == mirror || key == crystal || key == multilayer_mirror) && !ele.photon) {
    fail(c, {padded_label(c), "SHOULD HAVE AN ASSOCIATED %PHOTON COMPONENT BUT IT DOES NOT!"});
  }
  // MATERIAL_TYPE and CRYSTAL_TYPE share the element's component name.
  if (blank(ele.aux_name) &&
      (key == multilayer_mirror || (key == sample && nint(ele.value[mode]) == transmission))) {
    fail(c, {padded_label(c), "DOES NOT HAVE ITS MATERIAL_TYPE SET."});
  }
  if (key == crystal && blank(ele.aux_name)) {
    fail(c, {padded_label(c), "DOES NOT HAVE ITS CRYSTAL_TYPE SET."});
  }
}

void check_photon_surface(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (!ele.photon) return;
  const photon_surface_struct& surf = ele.photon->surface;
  const surface_grid_struct& grid = surf.grid;
  const int g = grid.type;
  if (g < off || g > diffract_target) {
    fail(c, {padded_label(c), "HAS AN INVALID SURFACE%GRID%TYPE SETTING: \\i0\\ "}, ints({g}));
  }
  if (g != off) {
    if (grid.dr[0] == 0 || grid.dr[1] == 0) {
      fail(c, {padded_label(c), "HAS A ZERO DR VALUE BUT THE GRID TYPE IS NOT OFF. \\2f10.2\\ "},
           out_io_nums{.r_array = std::vector<double>{grid.dr[0], grid.dr[1]}});
    }
    if (g == h_misalign) {
      if (!grid.pt.allocated()) fail(c, {padded_label(c), "HAS GRID TYPE H_MISALIGN BUT NO GRID IS DEFINED!"});
      if (ele.value[b_param] > 0) {
        fail(c.err_flag,
             {padded_label(c), "HAS GRID TYPE H_MISALIGN BUT THIS IS NOT IMPLEMENTED FOR LAUE DIFFRACTION!"});
      }
    }
  }
  const double sc = surf.spherical_curvature;
  const double gx = surf.elliptical_curvature[0] + sc;
  const double gy = surf.elliptical_curvature[1] + sc;
  const double gz = surf.elliptical_curvature[2] + sc;
  if (gz == 0 && (gx != 0 || gy != 0)) {
    warn(c, {padded_label(c),
          "HAS ELLIPTICAL_CURVATURE_Z+SPHERICAL_CURVATURE = 0 BUT ELLIPTICAL_CURVATURE_X+SPHERICAL_CURVATURE OR",
          "ELLIPTICAL_CURVATURE_Y+SPHERICAL_CURVATURE IS NON-ZERO. THE CURVATURE WILL BE IGNORED."});
  }
}

void check_field_maps(const ele_check& c) {
  const ele_struct& ele = c.ele;
  if (ele.cylindrical_map.v.empty() && ele.grid_field.v.empty() && ele.taylor_field.v.empty()) return;
  const std::string name = fixed(ele.name, 40);
  const bool rf_key = ele.key == rfcavity || ele.key == lcavity || ele.key == e_gun || ele.key == em_field;
  const std::string not_allowed = "BUT THAT IS NOT ALLOWED FOR THIS TYPE OF ELEMENT: " +
                                  fixed(table_entry(key_name, ele.key), 20);

  // Cylindrical maps and grid fields share the DC and RF tests.
  const auto harmonic_tests = [&](const std::string& head, int harmonic, double phi0) {
    if (harmonic == 0 && phi0 != 0) {
      fail(c, {head, "HAS ZERO HARMONIC (THAT IS, REPRESENTS A DC FIELD) BUT HAS NON-ZERO PHI0_FIELDMAP."});
    }
    if (harmonic != 0 && !rf_key) {
      fail(c, {head, "HAS NON-ZERO HARMONIC (THAT IS, REPRESENTS AN RF FIELD).", not_allowed});
    }
  };

  for (const cylindrical_map_struct& m : ele.cylindrical_map.v) {
    harmonic_tests("CYLINDRICAL_MAP IN ELEMENT: " + name, m.harmonic, m.phi0_fieldmap);
  }
  for (const grid_field_struct& g : ele.grid_field.v) {
    const std::string head = "GRID_FIELD IN ELEMENT: " + name;
    harmonic_tests(head, g.harmonic, g.phi0_fieldmap);
    if (g.harmonic != 0 && g.field_type != mixed) {
      fail(c, {head, "HAS NON-ZERO HARMONIC (THAT IS, REPRESENTS AN RF FIELD).",
                        "BUT THE FIELD_TYPE IS NOT SET TO \"MIXED\"."});
    }
  }
  static constexpr std::array<std::string_view, 3> component = {"X", "Y", "Z"};
  for (const taylor_field_struct& tf : ele.taylor_field.v) {
    if (!tf.ptr) continue;
    const auto& planes = tf.ptr->plane;
    for (int p = planes.lbound(); p <= planes.ubound(); ++p) {
      for (std::size_t k = 0; k < 3; ++k) {
        if (planes(p).field[k].term.allocated) continue;
        fail(c, {"TAYLOR_FIELD IN ELEMENT: " + name,
                          "HAS NO TAYLOR TERMS FOR THE " + std::string(component[k]) +
                              " FIELD COMPONENT OF PLANE WITH INDEX \\i0\\ "},
             ints({p}));
      }
    }
  }
}

}  // namespace kesp::sanity_detail
