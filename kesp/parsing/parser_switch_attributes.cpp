// Attribute items whose value is a switch name, a logical or an integer
// handled by name, or a particle species; and the items of the global
// records (KESP_COM, BEAM_START and the PARAMETER settings that moved to
// KESP_COM).

#include <array>
#include <cmath>
#include <span>
#include <string>
#include <string_view>

#include "kesp/code/pointers_to_attribute.hpp"
#include "kesp/code/valid_methods.hpp"
#include "kesp/interface/vok_interface_setup.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_lists.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

// Codes 1..n of a name table indexed by code.
template <std::size_t N>
std::span<const std::string_view> slice(const std::array<std::string_view, N>& table, std::size_t n) {
  return std::span<const std::string_view>(table).subspan(1, n);
}

// A table's name of a code; a code from element[name] may lie outside it.
template <std::size_t N>
std::string name_of(const std::array<std::string_view, N>& table, int code) {
  return std::string(code >= 0 && static_cast<std::size_t>(code) < N ? table[static_cast<std::size_t>(code)]
                                                                       : std::string_view("GARBAGE!"));
}

// The branch an element's slot 6 names; nullptr when negative or out of range.
branch_struct* slot6_branch(lat_struct& lat, const ele_struct& ele) {
  const double v = ele.value[ix_branch];
  if (!(v >= 0) || v >= static_cast<double>(lat.branch.size())) return nullptr;
  return &lat.branch[static_cast<std::size_t>(v)];
}

// The set mark of each kesp_com field a lattice file may set.
struct com_mark {
  std::string_view name;
  bool parse_settings_struct::*mark;
};

constexpr std::array<com_mark, 42> com_marks = {{
    {"D_ORB", &parse_settings_struct::d_orb},
    {"MAX_APERTURE_LIMIT", &parse_settings_struct::max_aperture_limit},
    {"DEFAULT_DS_STEP", &parse_settings_struct::default_ds_step},
    {"SIGNIFICANT_LENGTH", &parse_settings_struct::significant_length},
    {"REL_TOL_TRACKING", &parse_settings_struct::rel_tol_tracking},
    {"ABS_TOL_TRACKING", &parse_settings_struct::abs_tol_tracking},
    {"REL_TOL_ADAPTIVE_TRACKING", &parse_settings_struct::rel_tol_adaptive_tracking},
    {"ABS_TOL_ADAPTIVE_TRACKING", &parse_settings_struct::abs_tol_adaptive_tracking},
    {"INIT_DS_ADAPTIVE_TRACKING", &parse_settings_struct::init_ds_adaptive_tracking},
    {"MIN_DS_ADAPTIVE_TRACKING", &parse_settings_struct::min_ds_adaptive_tracking},
    {"FATAL_DS_ADAPTIVE_TRACKING", &parse_settings_struct::fatal_ds_adaptive_tracking},
    {"AUTOSCALE_AMP_ABS_TOL", &parse_settings_struct::autoscale_amp_abs_tol},
    {"AUTOSCALE_AMP_REL_TOL", &parse_settings_struct::autoscale_amp_rel_tol},
    {"AUTOSCALE_PHASE_TOL", &parse_settings_struct::autoscale_phase_tol},
    {"RF_PHASE_BELOW_TRANSITION_REF", &parse_settings_struct::rf_phase_below_transition_ref},
    {"ELECTRIC_DIPOLE_MOMENT", &parse_settings_struct::electric_dipole_moment},
    {"VOK_CUT_FACTOR", &parse_settings_struct::vok_cut_factor},
    {"TAYLOR_ORDER", &parse_settings_struct::taylor_order},
    {"RUNGE_KUTTA_ORDER", &parse_settings_struct::runge_kutta_order},
    {"DEFAULT_INTEG_ORDER", &parse_settings_struct::default_integ_order},
    {"VOK_MAX_FRINGE_ORDER", &parse_settings_struct::vok_max_fringe_order},
    {"USE_HARD_EDGE_DRIFTS", &parse_settings_struct::use_hard_edge_drifts},
    {"SR_WAKES_ON", &parse_settings_struct::sr_wakes_on},
    {"LR_WAKES_ON", &parse_settings_struct::lr_wakes_on},
    {"MAT6_TRACK_SYMMETRIC", &parse_settings_struct::mat6_track_symmetric},
    {"AUTO_BOOKKEEPER", &parse_settings_struct::auto_bookkeeper},
    {"SPACE_CHARGE_ON", &parse_settings_struct::space_charge_on},
    {"COHERENT_SYNCH_RAD_ON", &parse_settings_struct::coherent_synch_rad_on},
    {"SPIN_TRACKING_ON", &parse_settings_struct::spin_tracking_on},
    {"SPIN_SOKOLOV_TERNOV_FLIPPING_ON", &parse_settings_struct::spin_sokolov_ternov_flipping_on},
    {"RADIATION_DAMPING_ON", &parse_settings_struct::radiation_damping_on},
    {"RADIATION_FLUCTUATIONS_ON", &parse_settings_struct::radiation_fluctuations_on},
    {"CONSERVE_TAYLOR_MAPS", &parse_settings_struct::conserve_taylor_maps},
    {"ABSOLUTE_TIME_TRACKING_DEFAULT", &parse_settings_struct::absolute_time_tracking_default},
    {"CONVERT_TO_KINETIC_MOMENTUM", &parse_settings_struct::convert_to_kinetic_momentum},
    {"APERTURE_LIMIT_ON", &parse_settings_struct::aperture_limit_on},
    {"SAD_EPS_SCALE", &parse_settings_struct::sad_eps_scale},
    {"SAD_AMP_MAX", &parse_settings_struct::sad_amp_max},
    {"SAD_N_DIV_MAX", &parse_settings_struct::sad_n_div_max},
    {"MAX_NUM_RUNGE_KUTTA_STEP", &parse_settings_struct::max_num_runge_kutta_step},
    {"VOK_PRINT_INFO_MESSAGES", &parse_settings_struct::vok_print_info_messages},
    {"DEBUG", &parse_settings_struct::debug},
}};

void set_com_mark(std::string_view record, std::string_view word) {
  if (record != "KESP_COM") return;
  std::string_view name = trim_trailing(word);
  if (const auto p = name.find('('); p != std::string_view::npos) name = trim_trailing(name.substr(0, p));
  for (const com_mark& m : com_marks)
    if (m.name == name) bp_com.digest_info.*m.mark = true;
}

// TRACKING_METHOD, MAT6_CALC_METHOD, SPIN_TRACKING_METHOD: stored only when
// the element's key allows the method.
void method_item(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  const std::string& aw = item.attrib_word;
  int code = 0;

  if (aw == "SPIN_TRACKING_METHOD") {
    // The old value KESP_STANDARD now reads as TRACKING.
    std::string& line = bp_com.parse_line;
    const std::size_t b = line.find_first_not_of(" \t");
    if (b != std::string::npos) {
      std::size_t e = line.find_first_of(" \t:,=(){}", b);
      if (e == std::string::npos) e = line.size();
      if (upcase(std::string_view(line).substr(b, e - b)) == "KESP_STANDARD") {
        parser_error("SPIN_TRACKING_METHOD = KESP_STANDARD NOW NO LONGER VALID.",
                     "PLEASE REPLACE WITH SPIN_TRACKING_METHOD = TRACKING.", "THIS PROGRAM WILL RUN NORMALLY...",
                     std::nullopt, nullptr, nullptr, false, s_warn);
        line.replace(b, e - b, "TRACKING");
      }
    }
  }

  bool err = true;
  std::string first;
  bool valid = false;
  int* target = nullptr;
  if (aw == "TRACKING_METHOD") {
    get_switch(aw, slice(tracking_method_name, 15), code, err, ele, delim, delim_found);
    if (err) return;
    // A method that misses only the field map given before it is taken as
    // one given before the map: the bookkeeping gives it way, saying so.
    valid = valid_tracking_method(ele, -999, code) || gives_way_to_map(ele, -999, code, false);
    first = "NOT A VALID TRACKING_METHOD: " + bp_com.last_word;
    target = &ele.tracking_method;
  } else if (aw == "MAT6_CALC_METHOD") {
    get_switch(aw, slice(mat6_calc_method_name, 15), code, err, ele, delim, delim_found);
    if (err) return;
    valid = valid_mat6_calc_method(ele, -999, code) || gives_way_to_map(ele, -999, code, true);
    first = "NOT A VALID MAT6_CALC_METHOD: " + name_of(mat6_calc_method_name, code);
    target = &ele.mat6_calc_method;
  } else {
    get_switch(aw, slice(spin_tracking_method_name, 15), code, err, ele, delim, delim_found);
    if (err) return;
    valid = valid_spin_tracking_method(ele, code);
    first = "NOT A VALID SPIN_TRACKING_METHOD: " + name_of(spin_tracking_method_name, code);
    target = &ele.spin_tracking_method;
  }

  if (valid) {
    *target = code;
    err_flag = false;
    return;
  }
  if (item.mixed_ele_list) {
    err_flag = false;
    return;
  }
  err_flag = true;
  parser_error(first, "FOR: " + trimmed(ele.name), "WHICH IS A: " + name_of(key_name, ele.key));
}

// Switches stored as a code. Returns false when aw is none of them.
bool switch_item(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string& aw = item.attrib_word;

  std::span<const std::string_view> names;
  int* int_target = nullptr;
  int slot = 0;
  const bool bend = ele.key == sbend || ele.key == rbend;

  if (aw == "APERTURE_AT") names = slice(aperture_at_name, 7), int_target = &ele.aperture_at;
  else if (aw == "APERTURE_TYPE") names = slice(aperture_type_name, 7), int_target = &ele.aperture_type;
  else if (aw == "CAVITY_TYPE") names = slice(cavity_type_name, 3), slot = cavity_type;
  else if (aw == "COUPLER_AT") names = slice(end_at_name, 4), slot = coupler_at;
  else if (aw == "ENERGY_DISTRIBUTION") names = slice(distribution_name, 3), slot = energy_distribution;
  else if (aw == "EXACT_MULTIPOLES") names = slice(exact_multipoles_name, 3), slot = exact_multipoles;
  else if (aw == "FIELD_CALC") names = slice(field_calc_name, 7), int_target = &ele.field_calc;
  else if (aw == "REF_ORIGIN" || aw == "ELE_ORIGIN") {
    if (!item.pele) {
      parser_error("INTERNAL ERROR...");
      return true;
    }
    names = slice(anchor_pt_name, 3);
    int_target = aw == "REF_ORIGIN" ? &item.pele->ref_pt : &item.pele->ele_pt;
  } else if (aw == "VOK_FRINGE_GEOMETRY") names = slice(vok_fringe_geometry_name, 2), slot = vok_fringe_geometry;
  else if (aw == "FRINGE_TYPE") names = slice(fringe_type_name, bend ? 8 : 4), slot = fringe_type;
  else if (aw == "HIGHER_ORDER_FRINGE_TYPE")
    names = slice(higher_order_fringe_type_name, 4), slot = higher_order_fringe_type;
  else if (aw == "INTERPOLATION") names = slice(interpolation_name, 4), slot = interpolation;
  else if (aw == "REF_COORDINATES") names = slice(end_at_name, 2), slot = ref_coordinates;
  else if (aw == "REF_ORBIT_FOLLOWS") names = slice(ref_orbit_follows_name, 3), slot = ref_orbit_follows;
  else if (aw == "MODE") names = slice(mode_name, 2), slot = mode;
  else if (aw == "VOK_INTEGRATION_TYPE")
    names = slice(vok_integration_type_name, 3), int_target = &ele.vok_integration_type;
  else if (aw == "VOK_FIELD_GEOMETRY") names = slice(vok_field_geometry_name, 3), slot = vok_field_geometry;
  else if (aw == "GEOMETRY") names = slice(geometry_name, 2), slot = geometry;
  else if (aw == "PHOTON_TYPE") names = slice(photon_type_name, 2), int_target = &lat.photon_type;
  else if (aw == "LATTICE_TYPE") names = slice(lattice_type_name, 2), slot = geometry;
  else if (aw == "FRINGE_AT") names = slice(end_at_name, 4), slot = fringe_at;
  else if (aw == "ORIGIN_ELE_REF_PT") names = slice(ref_pt_name, 3), slot = origin_ele_ref_pt;
  else if (aw == "SPATIAL_DISTRIBUTION") names = slice(distribution_name, 3), slot = spatial_distribution;
  else if (aw == "VELOCITY_DISTRIBUTION") names = slice(distribution_name, 3), slot = velocity_distribution;
  else return false;

  if (aw == "LATTICE_TYPE")
    parser_error("PARAMETER[LATTICE_TYPE] IS OLD SYNTAX.", "PLEASE REPLACE WITH PARAMETER[GEOMETRY] = OPEN/CLOSED",
                 "THIS PROGRAM WILL RUN NORMALLY...", std::nullopt, nullptr, nullptr, false, s_warn);

  int code = 0;
  bool err = true;
  get_switch(aw, names, code, err, ele, delim, delim_found);
  if (err) return true;

  if (int_target) *int_target = code;
  else ele.value[static_cast<std::size_t>(slot)] = code;
  err_flag = false;

  if (aw == "VOK_FIELD_GEOMETRY" && ele.key == sbend && code == true_rbend)
    parser_error("TRUE_RBEND IS NOT A VALID VOK_FIELD_GEOMETRY VALUE FOR AN SBEND");
  if (aw == "GEOMETRY")
    if (branch_struct* br = slot6_branch(lat, ele); br && br->param) br->param->geometry = code;
  return true;
}

// Logicals handled by name. Returns false when aw is none of them.
bool logical_item(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string& aw = item.attrib_word;

  bool* target = nullptr;
  if (aw == "SYMPLECTIFY") target = &ele.symplectify;
  else if (aw == "IS_ON") target = &ele.is_on;
  else if (aw == "CSR_CALC_ON") target = &ele.csr_calc_on;
  else if (aw == "OFFSET_MOVES_APERTURE") target = &ele.offset_moves_aperture;
  else if (aw == "FIELD_MASTER") target = &ele.field_master;
  else if (aw == "SCALE_MULTIPOLES") target = &ele.scale_multipoles;
  else if (aw == "TAYLOR_MAP_INCLUDES_OFFSETS") target = &ele.taylor_map_includes_offsets;
  else if (aw == "ABSOLUTE_TIME_TRACKING") target = &lat.absolute_time_tracking;
  else if (aw != "VOK_EXACT_MODEL" && aw != "VOK_EXACT_MISALIGN" && aw != "LIVE_BRANCH" && aw != "SUPERIMPOSE" &&
           aw != "CREATE_JUMBO_SLAVE")
    return false;

  if ((aw == "SUPERIMPOSE" || aw == "CREATE_JUMBO_SLAVE") && !item.pele) {
    parser_error("INTERNAL ERROR...");
    return true;
  }

  if (aw == "LIVE_BRANCH") {
    bool err = true;
    get_logical_real(aw, ele.value[live_branch], err, ele, delim, delim_found);
    if (err) return true;
    if (branch_struct* br = slot6_branch(lat, ele); br && br->param) br->param->live_branch = is_true(ele.value[live_branch]);
    err_flag = false;
    return true;
  }

  bool v = false;
  bool err = true;
  get_logical(aw, v, err, ele, delim, delim_found);
  if (err) return true;

  if (target) *target = v;
  else if (aw == "VOK_EXACT_MODEL") set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, v);
  else if (aw == "VOK_EXACT_MISALIGN")
    set_vok(std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, v);
  else if (aw == "SUPERIMPOSE") {
    ele.lord_status = v ? super_lord : not_a_lord;
    item.pele->superimpose = true;
  } else if (aw == "CREATE_JUMBO_SLAVE") {
    item.pele->create_jumbo_slave = v;
  }
  err_flag = false;
  return true;
}

// PARTICLE and DEFAULT_TRACKING_SPECIES.
void species_item(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  const bool ref = item.attrib_word == "PARTICLE";
  std::string word;
  int ix = 0;
  get_next_word(word, ix, ":,=(){}", delim, delim_found, false);
  const int code = species_id(word);
  if (code == -666 || (ref && (code == ref_particle || code == anti_ref_particle))) {
    parser_error((ref ? "INVALID REFERENCE PARTICLE SPECIES: " : "INVALID PARTICLE SPECIES: ") + word);
    return;
  }
  ele.value[ref ? particle : default_tracking_species_k] = code;
  if (branch_struct* br = slot6_branch(*item.lat, ele); br && br->param) {
    if (ref) br->param->particle = code;
    else br->param->default_tracking_species = code;
  }
  err_flag = false;
}

// An order the Taylor library cannot take would stop the run when it starts
// the library: it is refused here, naming the item and the largest order.
bool taylor_order_too_large(const std::string& item_name, long order) {
  const int largest = largest_taylor_order();
  if (order <= largest) return false;
  parser_error(item_name + " = " + std::to_string(order) + " IS LARGER THAN THE TAYLOR LIBRARY TAKES",
               "THE LARGEST TAYLOR ORDER IS " + std::to_string(largest));
  return true;
}

}  // namespace

bool parser_set_named_attribute(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  const std::string& aw = item.attrib_word;
  if (aw == "TRACKING_METHOD" || aw == "MAT6_CALC_METHOD" || aw == "SPIN_TRACKING_METHOD") {
    method_item(item, delim, delim_found, err_flag);
    return true;
  }
  if (switch_item(item, delim, delim_found, err_flag)) return true;
  if (logical_item(item, delim, delim_found, err_flag)) return true;

  if (aw == "TAYLOR_ORDER") {
    int order = 0;
    std::string word;
    int ix = 0;
    bool err = true;
    parser_get_integer(order, word, ix, delim, delim_found, err);
    if (err) return true;
    if (order < 1) {
      parser_error("TAYLOR_ORDER IS LESS THAN 1");
      return true;
    }
    if (taylor_order_too_large(item.ele->name + "[TAYLOR_ORDER]", order)) return true;
    vok_com.taylor_order_wanted = order;
    item.lat->input_taylor_order = order;
    err_flag = false;
    return true;
  }

  if (aw == "PARTICLE" || aw == "DEFAULT_TRACKING_SPECIES") {
    species_item(item, delim, delim_found, err_flag);
    return true;
  }
  return false;
}

void parser_set_global_attribute(attribute_item_struct& item, std::string_view record, char& delim,
                                 bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  std::string& word = item.word;

  // An array component such as D_ORB(3): the name runs to the "=".
  if (delim == '(') {
    std::string& line = bp_com.parse_line;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) {
      parser_error("MALFORMED KESP_COM OR PARAMETER SET");
      return;
    }
    word = trimmed(word) + "(" + line.substr(0, eq);
    delim = '=';
    delim_found = true;
    const std::size_t b = line.find_first_not_of(' ', eq + 1);
    line = b == std::string::npos ? std::string{} : line.substr(b);
  }

  bounded_array<all_pointer_struct> ptrs;
  bool err = true;
  pointers_to_attribute(lat, record, word, true, ptrs, err, false);
  if (err || !ptrs.allocated || ptrs.size() != 1) {
    parser_error("BAD ATTRIBUTE: " + word, "FOR ELEMENT: " + ele.name);
    return;
  }
  const all_pointer_struct p = ptrs(1);

  if (ele.key == def_parameter && trim_trailing(word) == "APERTURE_LIMIT_ON")
    parser_error(
        "SYNTAX HAS CHANGED: PARAMETER[APERTURE_LIMIT_ON] = ... NEEDS TO BE REPLACED BY KESP_COM[APERTURE_LIMIT_ON] = ...",
        "THIS IS A WARNING ONLY. THE PROGRAM WILL RUN NORMALLY.", std::nullopt, std::nullopt, nullptr, nullptr, false,
        s_warn);

  const std::string label = trimmed(ele.name) + " " + trimmed(word);
  if (p.real_ptr) {
    double value = 0;
    parse_evaluate_value(label, value, lat, delim, delim_found, err_flag);
    if (err_flag) return;
    if (!reference_energy_usable(trim_trailing(word), value, ele)) {
      err_flag = true;
      return;
    }
    *p.real_ptr = value;
    set_com_mark(record, word);
  } else if (p.int_ptr) {
    double value = 0;
    parse_evaluate_value(label, value, lat, delim, delim_found, err_flag);
    if (err_flag) return;
    const long rounded = std::lround(value);
    if (p.int_ptr == &kesp_com.taylor_order &&
        taylor_order_too_large(trimmed(ele.name) + "[" + trimmed(word) + "]", rounded)) {
      err_flag = true;
      return;
    }
    if (p.int_ptr == &lat.beam_start.direction && rounded != -1 && rounded != 1) {
      parser_error("VALUE OF BEAM_SART[DIRECTION] MUST BE -1 OR 1.");
      return;
    }
    *p.int_ptr = static_cast<int>(rounded);
    set_com_mark(record, word);
  } else if (p.logic_ptr) {
    get_logical(label, *p.logic_ptr, err_flag, ele, delim, delim_found);
    if (!err_flag) set_com_mark(record, word);
  } else {
    parser_error("BOOKKEEPING ERROR. PLEASE CONTACT A KESP MAINTAINER!");
  }
}

}  // namespace kesp
