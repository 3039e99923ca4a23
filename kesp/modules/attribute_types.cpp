// What an attribute is beyond its index: its kind of value, its units, the
// text of a string attribute and the name of a switch's value. These serve
// the parser and the element listing, not tracking.

#include <algorithm>
#include <array>
#include <climits>
#include <cmath>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using sim_utils::trim_trailing;

constexpr std::size_t units_len = 16;

std::string cut(std::string_view s, std::size_t width) {
  return std::string(trim_trailing(s.substr(0, std::min(s.size(), width))));
}

// Nearest integer, halves away from zero; values past the int range are
// clamped so that they name no code.
int nint(double v) {
  if (!(v > -INT_MAX && v < INT_MAX)) return v > 0 ? INT_MAX : -INT_MAX;
  return static_cast<int>(std::lround(v));
}

const std::unordered_map<std::string_view, int>& type_table() {
  static const std::unordered_map<std::string_view, int> table = [] {
    std::unordered_map<std::string_view, int> t;
    const auto add = [&t](int type, std::initializer_list<std::string_view> names) {
      for (std::string_view n : names) t.emplace(n, type);
    };
    add(attrib_type_logical,
        {"MATCH_END", "MATCH_END_ORBIT", "NO_END_MARKER", "SYMPLECTIFY", "IS_ON", "LIVE_BRANCH",
         "APERTURE_LIMIT_ON", "ABSOLUTE_TIME_TRACKING", "AUTOSCALE_PHASE", "GANG", "AUTOSCALE_AMPLITUDE",
         "CSR_CALC_ON", "VOK_EXACT_MODEL", "VOK_EXACT_MISALIGN", "TAYLOR_MAP_INCLUDES_OFFSETS",
         "OFFSET_MOVES_APERTURE", "FIELD_MASTER", "SCALE_MULTIPOLES", "FLEXIBLE", "USE_HARD_EDGE_DRIFTS",
         "NEW_BRANCH", "SPIN_FRINGE_ON", "BRANCHES_ARE_COHERENT", "E_CENTER_RELATIVE_TO_REF",
         "SCALE_FIELD_TO_ONE", "DIFFRACTION_LIMITED", "MULTIPOLES_ON", "LR_SELF_WAKE_ON", "MATCH_END_INPUT",
         "MATCH_END_ORBIT_INPUT", "GEO", "CONSTANT_REF_ENERGY", "CREATE_JUMBO_SLAVE"});
    add(attrib_type_integer,
        {"TAYLOR_ORDER", "N_SLICE", "N_REF_PASS", "DIRECTION", "N_CELL", "SAD_N_DIV_MAX", "IX_TO_BRANCH",
         "IX_TO_ELEMENT", "NUM_STEPS", "INTEGRATOR_ORDER", "N_SLAVE", "N_LORD", "VOK_MAX_FRINGE_ORDER",
         "UPSTREAM_ELE_DIR", "DOWNSTREAM_ELE_DIR", "RUNGE_KUTTA_ORDER"});
    add(attrib_type_switch,
        {"APERTURE_AT", "APERTURE_TYPE", "COUPLER_AT", "FIELD_CALC", "EXACT_MULTIPOLES", "FRINGE_TYPE",
         "GEOMETRY", "FRINGE_AT", "MAT6_CALC_METHOD", "HIGHER_ORDER_FRINGE_TYPE", "ORIGIN_ELE_REF_PT",
         "PARTICLE", "VOK_FIELD_GEOMETRY", "DEFAULT_TRACKING_SPECIES", "VOK_INTEGRATION_TYPE",
         "SPIN_TRACKING_METHOD", "VOK_FRINGE_GEOMETRY", "INTERPOLATION", "TRACKING_METHOD", "REF_ORBIT_FOLLOWS",
         "REF_COORDINATES", "MODE", "CAVITY_TYPE", "SPATIAL_DISTRIBUTION", "ENERGY_DISTRIBUTION",
         "VELOCITY_DISTRIBUTION", "KEY", "SLAVE_STATUS", "LORD_STATUS", "PHOTON_TYPE", "ELE_ORIGIN",
         "REF_ORIGIN"});
    add(attrib_type_string,
        {"TYPE", "ALIAS", "DESCRIP", "SR_WAKE_FILE", "LR_WAKE_FILE", "LATTICE", "PHYSICAL_SOURCE",
         "CRYSTAL_TYPE", "MATERIAL_TYPE", "REFERENCE", "TO_LINE", "TO_ELEMENT", "ORIGIN_ELE", "NAME"});
    add(attrib_type_struct,
        {"CARTESIAN_MAP", "CYLINDRICAL_MAP", "FIELD_OVERLAPS", "GRID_FIELD", "LR_WAKE_SPLINE", "REF_ORBIT",
         "SUPERIMPOSE", "SURFACE", "TAYLOR_FIELD", "TERM", "VAR"});
    return t;
  }();
  return table;
}

// "1/m", "1/m^2", ...: base with power p, the power left out when it is 1.
std::string power_units(std::string_view base, int p) {
  std::string u(base);
  if (p != 1) u.append("^").append(std::to_string(p));
  return u;
}

const std::unordered_map<std::string, std::string>& units_table() {
  static const std::unordered_map<std::string, std::string> table = [] {
    std::unordered_map<std::string, std::string> t;
    const auto add = [&t](std::string_view units, std::initializer_list<std::string_view> names) {
      for (std::string_view n : names) t.emplace(std::string(n), std::string(units));
    };
    for (int n = 0; n <= n_pole_maxx; ++n) {
      const std::string ns = std::to_string(n);
      const std::string mag = n == 0 ? std::string() : power_units("1/m", n);
      t.emplace("A" + ns, mag);
      t.emplace("B" + ns, mag);
      t.emplace("K" + ns + "L", mag);
      t.emplace("A" + ns + "_ELEC", power_units("V/m", n + 1));
      t.emplace("B" + ns + "_ELEC", power_units("V/m", n + 1));
      t.emplace("T" + ns, "rad");
    }
    t["K1"] = "1/m^2";
    t["K2"] = "1/m^3";
    t["K3"] = "1/m^4";
    for (int i = 0; i <= 6; ++i)
      for (int j = 0; j <= 6; ++j)
        if (i + j >= 2 && i + j <= 6)
          t.emplace("CURVATURE_X" + std::to_string(i) + "_Y" + std::to_string(j), power_units("1/m", i + j - 1));

    add("", {"ALPHA_A", "ALPHA_A0", "ALPHA_A1", "ALPHA_ANGLE", "ALPHA_B", "ALPHA_B0", "ALPHA_B1",
             "AUTOSCALE_AMP_REL_TOL", "BBI_CONSTANT", "BETA_A", "BETA_A0", "BETA_A1", "BETA_B", "BETA_B0",
             "BETA_B1", "B_PARAM", "CHARGE", "CMAT_11", "CMAT_12", "CMAT_21", "CMAT_22", "COUPLER_STRENGTH",
             "DE_ETA_MEAS", "ELECTRIC_DIPOLE_MOMENT", "ETAP_X", "ETAP_X0", "ETAP_X1", "ETAP_Y", "ETAP_Y0",
             "ETAP_Y1", "FIELD_AUTOSCALE", "FIELD_SCALE_FACTOR", "FIELD_X", "FIELD_Y", "FINT", "FINTX", "GAP",
             "HARMON", "HKICK", "KICK", "MAX_NUM_RUNGE_KUTTA_STEP", "NOISE", "N_PART", "N_POLE", "N_SAMPLE",
             "N_SLICE_SPLINE", "OSC_AMPLITUDE", "POLARITY", "PX", "PX0", "PX1", "PX_REF", "PY", "PY0", "PY1",
             "PY_REF", "PZ", "PZ0", "PZ1", "PZ_REF", "RAN_SEED", "REF_CAP_GAMMA", "REL_TOL_ADAPTIVE_TRACKING",
             "REL_TOL_TRACKING", "SIG_E", "SIG_VX", "SIG_VY", "SPIN_X", "SPIN_Y", "SPIN_Z",
             "TRANSVERSE_SIGMA_CUT", "VKICK", "X_PITCH", "X_PITCH_MULT", "X_PITCH_TOT", "Y_PITCH",
             "Y_PITCH_MULT", "Y_PITCH_TOT"});
    add("m", {"ABS_TOL_ADAPTIVE_TRACKING", "ABS_TOL_TRACKING", "ACCORDION_EDGE", "APERTURE", "D1_THICKNESS",
              "D2_THICKNESS", "DEFAULT_DS_STEP", "DS_SLICE", "DS_STEP", "DX_ORIGIN", "DY_ORIGIN", "DZ_ORIGIN",
              "D_SPACING", "END_EDGE", "EPS_STEP_SCALE", "ETA_X", "ETA_X0", "ETA_X1", "ETA_Y", "ETA_Y0",
              "ETA_Y1", "ETA_Z", "FATAL_DS_ADAPTIVE_TRACKING", "FB1", "FB2", "FQ1", "FQ2", "HGAP", "HGAPX",
              "H_DISPLACE", "INIT_DS_ADAPTIVE_TRACKING", "L", "LORD_PAD1", "LORD_PAD2", "L_CHORD",
              "L_HARD_EDGE", "L_POLE", "L_SAGITTA", "MAX_APERTURE_LIMIT", "MIN_DS_ADAPTIVE_TRACKING", "OFFSET",
              "PENDELLOSUNG_PERIOD_PI", "PENDELLOSUNG_PERIOD_SIGMA", "R0_ELEC", "R0_MAG", "REF_WAVELENGTH",
              "RHO", "S", "SIGNIFICANT_LENGTH", "SIG_X", "SIG_Y", "SIG_Z", "S_POSITION", "THICKNESS", "X", "X0",
              "X1", "X1_LIMIT", "X2_LIMIT", "X_GAIN_CALIB", "X_GAIN_ERR", "X_LIMIT", "X_OFFSET",
              "X_OFFSET_CALIB", "X_OFFSET_MULT", "X_OFFSET_TOT", "X_POSITION", "X_QUAD", "X_RAY_LINE_LEN",
              "X_REF", "Y", "Y0", "Y1", "Y1_LIMIT", "Y2_LIMIT", "Y_GAIN_CALIB", "Y_GAIN_ERR", "Y_LIMIT",
              "Y_OFFSET", "Y_OFFSET_CALIB", "Y_OFFSET_MULT", "Y_OFFSET_TOT", "Y_POSITION", "Y_QUAD", "Y_REF",
              "Z", "Z0", "Z1", "Z_OFFSET", "Z_OFFSET_TOT", "Z_POSITION", "Z_REF"});
    add("m^3", {"V1_UNITCELL", "V2_UNITCELL", "V_DISPLACE", "V_UNITCELL"});
    add("rad", {"ANGLE", "BEND_TILT", "BRAGG_ANGLE", "BRAGG_ANGLE_IN", "BRAGG_ANGLE_OUT", "COUPLER_ANGLE",
                "CRITICAL_ANGLE", "CRUNCH", "CRUNCH_CALIB", "DARWIN_WIDTH_PI", "DARWIN_WIDTH_SIGMA", "DPHI_A",
                "DPHI_B", "DPHI_ORIGIN", "DPSI_ORIGIN", "DTHETA_ORIGIN", "E1", "E2", "GRAZE_ANGLE",
                "GRAZE_ANGLE_IN", "GRAZE_ANGLE_OUT", "PHASE_X", "PHASE_Y", "PHI_A", "PHI_B", "PHI_POSITION",
                "PSI_ANGLE", "PSI_POSITION", "QUAD_TILT", "REF_TILT", "REF_TILT_TOT", "ROLL", "ROLL_TOT",
                "THETA_POSITION", "TILT", "TILT_CALIB", "TILT_CORR", "TILT_TOT"});
    add("rad/2pi", {"AUTOSCALE_PHASE_TOL", "COUPLER_PHASE", "PHI0", "PHI0_AUTOSCALE", "PHI0_ERR", "PHI0_MULTIPASS"});
    add("rad*eV", {"CRITICAL_ANGLE_FACTOR"});
    add("1/m", {"ELLIPTICAL_CURVATURE_X", "ELLIPTICAL_CURVATURE_Y", "ELLIPTICAL_CURVATURE_Z", "G", "G_ERR", "H1",
                "H2", "KS", "SPHERICAL_CURVATURE"});
    add("1/m^2", {"DKS_DS"});
    add("rad/eV", {"DBRAGG_ANGLE_DE"});
    add("eV", {"AUTOSCALE_AMP_ABS_TOL", "DELTA_E", "ENERGY", "E_CENTER", "E_LOSS", "E_PHOTON", "E_TOT",
               "E_TOT_OFFSET", "E_TOT_START", "P0C", "P0C_START", "PC"});
    add("sec", {"DELTA_REF_TIME", "REF_TIME", "T", "T_OFFSET"});
    add("m*rad", {"EMITTANCE_A", "EMITTANCE_B", "EMITTANCE_Z"});
    add("V/m", {"E_FIELD", "E_FIELD_X", "E_FIELD_Y"});
    add("Volt", {"VOLTAGE", "VOLTAGE_ERR"});
    add("eV/m", {"GRADIENT", "GRADIENT_ERR"});
    add("Hz", {"LR_FREQ_SPREAD", "RF_FREQUENCY"});
    add("T", {"BS_FIELD", "B_FIELD", "B_FIELD_ERR", "B_MAX"});
    add("T/m", {"B1_GRADIENT"});
    add("T/m^2", {"B2_GRADIENT"});
    add("T/m^3", {"B3_GRADIENT"});
    add("T*m", {"BL_HKICK", "BL_VKICK", "BL_KICK"});
    return t;
  }();
  return table;
}

// A fresh element of ele's key with the key's defaults.
void default_ele(const ele_struct& ele, ele_struct& ele_default) {
  ele_default = ele_struct();
  ele_default.key = ele.key;
  ele_default.sub_key = ele.key;
  set_ele_defaults(ele_default, false);
}

// The key's default of one slot, rounded.
int default_value(const ele_struct& ele, int ix_slot) {
  ele_struct d;
  default_ele(ele, d);
  return nint(d.value[static_cast<std::size_t>(ix_slot)]);
}

// Entry `code` of a name table whose entries belong to codes c0 .. c_last;
// "!NULL" outside. name_list, when given, gets the table over those codes.
template <std::size_t N>
std::string get_this_attrib_name(int code, const std::array<std::string_view, N>& table, int c0, int c_last,
                                 sim_utils::string_array* name_list) {
  if (name_list) {
    sim_utils::re_allocate2_string(*name_list, c0, c_last);
    for (int c = c0; c <= c_last; ++c) (*name_list)(c) = cut(table[static_cast<std::size_t>(c)], name_list->len);
  }
  if (code < c0 || code > c_last) return "!NULL";
  return std::string(table[static_cast<std::size_t>(code)]);
}

template <std::size_t N>
std::string whole_table(int code, const std::array<std::string_view, N>& table, sim_utils::string_array* name_list) {
  return get_this_attrib_name(code, table, 0, static_cast<int>(N) - 1, name_list);
}

}  // namespace

attrib_entry_struct attribute_info(const ele_struct& ele, int ix) {
  attrib_entry_struct info;
  if (attribute_array_init_needed) init_attribute_name_array();
  info.name = "!BAD INDEX";

  if (ele.key == taylor && ix > taylor_term_index_offset) {
    info.name = attribute_name2(ele, ix).str();
    if (info.name != "!BAD INDEX") info.state = attrib_free;
    return info;
  }

  const int n_var = ele.control && ele.control->var.allocated ? ele.control->var.size() : 0;
  if ((ele.key == group || ele.key == overlay) && ix > var_index_offset && ix < var_index_offset + 20) {
    const int j = ix - var_index_offset;
    if (j <= n_var) {
      info.name = ele.control->var(j).name;
      info.state = attrib_free;
    }
    return info;
  }
  if (ele.key == group && ix > old_var_index_offset) {
    const int j = ix - old_var_index_offset;
    if (j <= n_var) {
      info.name = "OLD_" + ele.control->var(j).name;
      info.state = attrib_free;
    }
    return info;
  }

  if (ele.key < 1 || ele.key > n_key) {
    info.name = "!BAD ELE KEY";
    return info;
  }
  if (ix < 1 || ix > n_attrib_maxx) return info;

  info = attrib_array[ele.key][ix];
  info.units = attribute_units(info.name);
  return info;
}

int attribute_type(std::string_view attrib_name, const ele_struct* ele) {
  const std::string_view name = trim_trailing(attrib_name);

  if (ele && ele->control && ele->control->var.allocated && ele->control->var.size() > 0) {
    const std::string_view var_name = name.starts_with("OLD_") ? name.substr(4) : name;
    for (const controller_var1_struct& v : ele->control->var.v)
      if (trim_trailing(v.name) == var_name) return attrib_type_real;
  }

  const auto& types = type_table();
  if (const auto it = types.find(name); it != types.end()) return it->second;

  return attribute_index2(0, name, nullptr, false) != 0 ? attrib_type_real : attrib_type_none;
}

std::string attribute_units(std::string_view attrib_name, std::optional<std::string_view> unrecognized_units) {
  const auto& units = units_table();
  if (const auto it = units.find(std::string(trim_trailing(attrib_name))); it != units.end()) return it->second;
  return unrecognized_units ? cut(*unrecognized_units, units_len) : std::string();
}

void string_attrib(std::string_view attrib_name, const ele_struct& ele, std::string& attrib_value,
                   std::size_t width) {
  attrib_value.clear();
  const std::string_view name = trim_trailing(attrib_name);
  std::string_view text;

  // The branch named by IX_TO_BRANCH, when the element sits in a lattice
  // that has it.
  const auto to_branch = [&ele]() -> const branch_struct* {
    if (!ele.branch || !ele.branch->lat) return nullptr;
    const int ib = nint(ele.value[ix_to_branch]);
    const auto& branches = ele.branch->lat->branch;
    if (ib < 0 || ib >= static_cast<int>(branches.size())) return nullptr;
    return &branches[static_cast<std::size_t>(ib)];
  };

  if (name == "TYPE") {
    text = ele.type;
  } else if (name == "ALIAS") {
    text = ele.alias;
  } else if (name == "DESCRIP") {
    if (ele.descrip) text = *ele.descrip;
  } else if (name == "SR_WAKE_FILE") {
    if (ele.wake) text = std::string_view(ele.wake->sr_file).substr(0, 200);
  } else if (name == "LR_WAKE_FILE") {
    if (ele.wake) text = std::string_view(ele.wake->lr_file).substr(0, 200);
  } else if (name == "PHYSICAL_SOURCE" || name == "CRYSTAL_TYPE" || name == "MATERIAL_TYPE" ||
             name == "ORIGIN_ELE") {
    // The component name; a fork's target line shares the field, and forks
    // have none of these attributes.
    if (attribute_index1(ele, name) > 0) text = std::string_view(ele.aux_name).substr(0, 40);
  } else if (name == "NAME") {
    text = ele.name;
  } else if (name == "TO_LINE") {
    if (const branch_struct* b = to_branch()) text = b->name;
  } else if (name == "TO_ELEMENT") {
    if (const branch_struct* b = to_branch()) {
      const int ie = nint(ele.value[ix_to_element]);
      const int n_max = b->n_ele_max ? std::min(*b->n_ele_max, b->ele.ubound()) : b->ele.ubound();
      if (ie >= 0 && ie <= n_max) text = b->ele[ie].name;
    }
  }
  attrib_value = cut(text, width);
}

std::string switch_attrib_value_name(std::string_view attrib_name, double attrib_value, const ele_struct& ele,
                                     bool* is_default, sim_utils::string_array* name_list) {
  const int code = nint(attrib_value);
  const std::string_view name = trim_trailing(attrib_name);

  if (name_list && name_list->allocated) {
    name_list->v.clear();
    name_list->lb = 1;
    name_list->allocated = false;
  }

  const auto set_default = [is_default](bool d) {
    if (is_default) *is_default = d;
  };
  const auto default_method = [&ele, is_default](int ele_struct::*field, int c) {
    if (!is_default) return;
    ele_struct d;
    default_ele(ele, d);
    *is_default = c == d.*field;
  };

  if (name == "APERTURE_AT") {
    set_default(code == exit_end);
    return whole_table(code, aperture_at_name, name_list);
  }
  if (name == "APERTURE_TYPE") {
    set_default(code == (ele.key == ecollimator ? elliptical : rectangular));
    return whole_table(code, aperture_type_name, name_list);
  }
  if (name == "CAVITY_TYPE") {
    if (is_default) *is_default = code == default_value(ele, cavity_type);
    return whole_table(code, cavity_type_name, name_list);
  }
  if (name == "COUPLER_AT") {
    set_default(code == exit_end);
    return whole_table(code, end_at_name, name_list);
  }
  if (name == "DEFAULT_TRACKING_SPECIES" || name == "PARTICLE") {
    if (name == "PARTICLE")
      set_default(ele.key == photon_fork && code == sim_utils::photon);
    else
      set_default(code == sim_utils::ref_particle);
    return cut(sim_utils::species_name(code), 20);
  }
  if (name == "ELE_ORIGIN" || name == "REF_ORIGIN") {
    set_default(code == anchor_center);
    return whole_table(code, anchor_pt_name, name_list);
  }
  if (name == "ENERGY_DISTRIBUTION" || name == "SPATIAL_DISTRIBUTION" || name == "VELOCITY_DISTRIBUTION") {
    set_default(code == gaussian);
    return whole_table(code, distribution_name, name_list);
  }
  if (name == "EXACT_MULTIPOLES") {
    set_default(code == 1);
    return get_this_attrib_name(code, exact_multipoles_name, 1, 3, name_list);
  }
  if (name == "FIELD_CALC") {
    set_default(code == kesp_standard);
    return whole_table(code, field_calc_name, name_list);
  }
  if (name == "FRINGE_AT") {
    set_default(code == both_ends);
    return whole_table(code, end_at_name, name_list);
  }
  if (name == "FRINGE_TYPE") {
    const int d = ele.key == sad_mult ? hard_edge_only : (ele.key == sbend || ele.key == rbend) ? basic_bend : none;
    set_default(code == d);
    return whole_table(code, fringe_type_name, name_list);
  }
  if (name == "GEOMETRY") {
    // A lattice's geometry has no per-key default.
    set_default(false);
    return whole_table(code, geometry_name, name_list);
  }
  if (name == "HIGHER_ORDER_FRINGE_TYPE") {
    set_default(code == none);
    return whole_table(code, higher_order_fringe_type_name, name_list);
  }
  if (name == "INTERPOLATION") {
    set_default(code == spline);
    return get_this_attrib_name(code, interpolation_name, 1, 4, name_list);
  }
  if (name == "KEY") {
    set_default(false);
    return get_this_attrib_name(code, key_name, 1, n_key, name_list);
  }
  if (name == "LORD_STATUS" || name == "SLAVE_STATUS") {
    set_default(false);
    return get_this_attrib_name(code, control_name, 1, 12, name_list);
  }
  if (name == "MAT6_CALC_METHOD") {
    default_method(&ele_struct::mat6_calc_method, code);
    return whole_table(code, mat6_calc_method_name, name_list);
  }
  if (name == "MODE") {
    if (ele.key == diffraction_plate || ele.key == sample || ele.key == mask) {
      if (is_default) *is_default = code == default_value(ele, mode);
      return whole_table(code, mode_name, name_list);
    }
    set_default(code == open_k);
    return whole_table(code, geometry_name, name_list);
  }
  if (name == "ORIGIN_ELE_REF_PT") {
    set_default(code == center);
    return whole_table(code, ref_pt_name, name_list);
  }
  if (name == "PHOTON_TYPE") {
    set_default(code == incoherent);
    return get_this_attrib_name(code, photon_type_name, 1, 2, name_list);
  }
  if (name == "VOK_FIELD_GEOMETRY") {
    set_default(code == sector);
    return whole_table(code, vok_field_geometry_name, name_list);
  }
  if (name == "VOK_FRINGE_GEOMETRY") {
    set_default(code == x_invariant);
    return whole_table(code, vok_fringe_geometry_name, name_list);
  }
  if (name == "VOK_INTEGRATION_TYPE") {
    set_default(code == matrix_kick);
    return whole_table(code, vok_integration_type_name, name_list);
  }
  if (name == "REF_COORDINATES") {
    set_default(code == exit_end);
    return get_this_attrib_name(code, end_at_name, 1, 2, name_list);
  }
  if (name == "REF_ORBIT_FOLLOWS") {
    set_default(code == bragg_diffracted);
    return whole_table(code, ref_orbit_follows_name, name_list);
  }
  if (name == "SPIN_TRACKING_METHOD") {
    default_method(&ele_struct::spin_tracking_method, code);
    return whole_table(code, spin_tracking_method_name, name_list);
  }
  if (name == "TRACKING_METHOD") {
    default_method(&ele_struct::tracking_method, code);
    return whole_table(code, tracking_method_name, name_list);
  }

  sim_utils::out_io(sim_utils::s_fatal, "switch_attrib_value_name", "BAD ATTRIBUTE NAME: " + std::string(attrib_name));
  return "!NULL";
}

}  // namespace kesp
