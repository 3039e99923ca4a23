// The attribute setter: the order in which an item is examined, attribute
// names (renames, old forms, abbreviations, the free check), overlay and
// group items, superposition items, flags written without a value, plain
// numeric values and the indexed form name(index) = value.

#include "kesp/parsing/parser_attribute.hpp"

#include <array>
#include <cmath>
#include <numbers>
#include <string>
#include <string_view>

#include "kesp/code/attribute_free.hpp"
#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/pointer_to_branch_mod.hpp"
#include "kesp/multiparticle/wake_tracking.hpp"
#include "kesp/parsing/parser_field_maps.hpp"
#include "kesp/parsing/parser_lists.hpp"
#include "kesp/parsing/parser_lords.hpp"
#include "kesp/parsing/parser_strings_wakes.hpp"
#include "kesp/parsing/parser_taylor_terms.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "kesp/parsing/parser_walls.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

std::string trimmed(std::string_view s) { return std::string(trim_trailing(s)); }

std::string cut40(std::string_view s) { return std::string(s.substr(0, parser_name_len)); }

// The structured-value names handed whole to their readers.
bool is_field_map_name(std::string_view w) {
  return w == "CARTESIAN_MAP" || w == "CYLINDRICAL_MAP" || w == "GRID_FIELD" || w == "TAYLOR_FIELD";
}

bool is_string_attribute(std::string_view w) {
  static constexpr std::array<std::string_view, 12> names = {
      "TYPE",    "ALIAS",   "DESCRIP",      "SR_WAKE_FILE",  "LR_WAKE_FILE", "LATTICE",
      "TO_LINE", "TO_ELEMENT", "CRYSTAL_TYPE", "MATERIAL_TYPE", "ORIGIN_ELE",  "PHYSICAL_SOURCE"};
  for (std::string_view n : names)
    if (w == n) return true;
  return false;
}

// "INTERNAL ERROR..." of a superposition item given without a parser record.
bool need_pele(const attribute_item_struct& item) {
  if (item.pele) return true;
  parser_error("INTERNAL ERROR...");
  return false;
}

// Free-format integer read of the text after CUSTOM_ATTRIBUTE.
bool read_custom_index(std::string_view text, int& n) {
  std::size_t p = text.find_first_not_of(" \t");
  if (p == std::string_view::npos) return false;
  std::size_t q = p;
  if (text[q] == '+' || text[q] == '-') ++q;
  const std::size_t digits = q;
  long long v = 0;
  while (q < text.size() && text[q] >= '0' && text[q] <= '9') {
    v = v * 10 + (text[q] - '0');
    if (v > 1000000000) return false;
    ++q;
  }
  if (q == digits) return false;
  if (text.find_first_not_of(" \t", q) != std::string_view::npos) return false;
  n = static_cast<int>(text[p] == '-' ? -v : v);
  return true;
}

void custom_attribute_item(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  const std::string w = trimmed(item.word);
  int n = 0;
  if (!read_custom_index(std::string_view(w).substr(16), n)) {
    parser_error("BAD NUMBER FOR: PARAMETER[" + w + "]");
    err_flag = true;
    return;
  }
  std::string text;
  int ix = 0;
  get_next_word(text, ix, ",= ", delim, delim_found, false);
  set_custom_attribute_name(trimmed(remove_quotes(text)), err_flag, n);
  if (err_flag) parser_error("CANNOT SET PARAMETER[" + w + "]");
}

// Step 9 table: an old form of a superposition point or a renamed attribute.
// Returns true when the item has been dealt with.
bool old_forms(attribute_item_struct& item, bool& err_flag) {
  std::string& word = item.word;
  const ele_struct& ele = *item.ele;
  static constexpr std::array<std::string_view, 3> ref_pts = {"REF_BEGINNING", "REF_CENTER", "REF_END"};
  static constexpr std::array<std::string_view, 3> ele_pts = {"ELE_BEGINNING", "ELE_CENTER", "ELE_END"};
  for (int i = 0; i < 3; ++i) {
    const bool is_ref = word == ref_pts[static_cast<std::size_t>(i)];
    const bool is_ele = word == ele_pts[static_cast<std::size_t>(i)];
    if (!is_ref && !is_ele) continue;
    parser_error("OLD SUPERPOSITION SYNTAX: " + word, "PLEASE CONVERT (SEE THE KESP MANUAL)",
                 "WARNING ONLY, PROGRAM WILL RUN NORMALLY...", std::nullopt, nullptr, nullptr, false, s_warn);
    if (!need_pele(item)) return true;
    (is_ref ? item.pele->ref_pt : item.pele->ele_pt) = i + 1;
    err_flag = false;
    return true;
  }

  if (word == "TILT" && (ele.key == sbend || ele.key == rbend)) {
    parser_error("BENDS HAVE A \"REF_TILT\" ATTRIBUTE BUT NOT A \"TILT\" ATTRIBUTE.");
  } else if (word == "DPHI0") {
    parser_error("THE ATTRIBUTE NAME \"DPHI0\" HAS BEEN CHANGED TO \"PHI0_MULTIPASS\"",
                 "PLEASE MAKE THE CHANGE IN THE LATTICE FILE.",
                 "[THIS IS A WARNING ONLY. THIS PROGRAM WILL RUN NORMALLY]", std::nullopt, nullptr, nullptr, false,
                 s_warn);
    word = "PHI0_MULTIPASS";
  } else if (word == "REL_TRACKING_CHARGE") {
    parser_error("THE ATTRIBUTE NAME \"REL_TRACKING_CHARGE\" HAS BEEN CHANGED TO \"DEFAULT_TRACKING_SPECIES\"",
                 "PLEASE MAKE THE CHANGE IN THE LATTICE FILE.");
  } else if (word == "RADIUS") {
    parser_error("THE ATTRIBUTE \"RADIUS\" HAS BEEN CHANGED TO \"R0_MAG\"",
                 "PLEASE MAKE THE CHANGE IN THE LATTICE FILE.",
                 "[THIS IS A WARNING ONLY. THIS PROGRAM WILL RUN NORMALLY]", std::nullopt, nullptr, nullptr, false,
                 s_warn);
    word = "R0_MAG";
  } else if (word == "FIELD") {
    parser_error(
        "THE \"FIELD = {...}\" SYNTAX HAS BEEN CHANGED TO \"GRID_FIELD = {...} AND/OR CYLINDRICAL_MAP = {...}.",
        "NOTE: THIS INVOLVES MORE THAN CHANGING \"FIELD\" TO \"GRID_FIELD\" OR \"CYLINDRICAL_MAP\".",
        "PLEASE SEE THE KESP MANUAL FOR MORE DETAILS");
  }
  return false;
}

// Value of an overlay or group attribute: 0 unless "=" follows.
void overlay_group_value(attribute_item_struct& item, std::string_view target, char& delim, bool& delim_found,
                         bool& err_flag) {
  ele_struct& ele = *item.ele;
  double value = 0;
  if (delim == '=') {
    bool err = true;
    parse_evaluate_value(trimmed(ele.name) + " " + trimmed(item.word), value, *item.lat, delim, delim_found, err);
    if (err) return;
  }
  item.value = value;
  all_pointer_struct a_ptr;
  bool err = true;
  pointer_to_attribute(ele, target, true, a_ptr, err, true);
  if (err || a_ptr.real_ptr == nullptr) {
    parser_error("");
    return;
  }
  *a_ptr.real_ptr = value;
  if (!attrib_free_problem(item, item.word, err_flag)) err_flag = false;
}

void overlay_group_item(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string& word = item.word;
  const int ix = attribute_index1(ele, word);
  const int n_var = ele.control && ele.control->var.allocated ? ele.control->var.size() : 0;

  if (ix == alias || ix == descrip || ix == type) {
    kesp_parser_string_attribute_set(ele, attribute_name(ele, ix).view(), delim, delim_found, item.pele);
    err_flag = false;
    return;
  }

  if (ix == var) {
    if (item.how == redef_mode || n_var > 0) {
      parser_error("RESETTING VAR = {...} IS NOT PERMITTED", "FOR: " + ele.name);
      return;
    }
    parser_ele_struct scratch;
    parser_ele_struct& pele = item.pele ? *item.pele : scratch;
    get_overlay_group_names(ele, lat, pele, delim, delim_found, true, err_flag);
    if (ele.control && ele.control->var.allocated && ele.control->var.size() > 0)
      pele.default_attrib = cut40(ele.control->var(1).name);
    return;
  }

  if (ix == x_knot) {
    if (!ele.control) ele.control = std::make_unique<controller_struct>();
    bounded_array<double>& knot = ele.control->knot_x;
    int n_found = 0;
    if (!parse_real_list2(lat, "ERROR PARSING X_KNOT POINTS FOR: " + ele.name, knot, n_found, 0, '{', ',', '}'))
      return;
    re_allocate(knot, n_found);
    if (!expect_one_of(", ", false, ele, delim, delim_found)) return;
    err_flag = false;
    return;
  }

  if (ix == gang) {
    get_logical_real("GANG", ele.value[gang], err_flag, ele, delim, delim_found);
    return;
  }

  // The first attribute named in a definition becomes the controller variable.
  if (item.how == def_mode && n_var == 0 && !(ix >= 1 && ix <= num_ele_attrib) &&
      (attribute_index2(0, word) > 0 || (ele.key == group && word == "COMMAND"))) {
    const std::string var_name = ele.key == group ? "COMMAND" : cut40(word);
    if (item.pele) item.pele->default_attrib = cut40(word);
    // The slave list has already chosen the controller kind: keep it.
    if (!ele.control) {
      ele.control = std::make_unique<controller_struct>();
      ele.control->interpolation = expression;
    }
    ele.control->var.lb = 1;
    ele.control->var.v.assign(1, controller_var1_struct{});
    ele.control->var.allocated = true;
    ele.control->var(1).name = var_name;
    // A group's variable is COMMAND whatever the word: the value goes there.
    overlay_group_value(item, var_name, delim, delim_found, err_flag);
    return;
  }

  if (ix < 1) {
    if (item.mixed_ele_list) {
      err_flag = false;
      return;
    }
    parser_error("BAD OVERLAY/GROUP ATTRIBUTE: " + word, "FOR: " + ele.name);
    return;
  }
  overlay_group_value(item, word, delim, delim_found, err_flag);
}

// An attribute written without "=" (step 13).
void attribute_alone(attribute_item_struct& item, bool& err_flag) {
  ele_struct& ele = *item.ele;
  const std::string& aw = item.attrib_word;
  err_flag = false;

  // Tn only: custom attributes lie above the multipole slots.
  if (ele.key == multipole && item.ix_attrib >= b0 && item.ix_attrib <= b21) {
    if (!ele.b_pole) multipole_init(ele, magnetic_multipoles);
    const int n = item.ix_attrib - b0;
    (*ele.b_pole)[static_cast<std::size_t>(n)] = std::numbers::pi / (2 * n + 2);
    return;
  }

  if (aw == "TILT") {
    switch (ele.key) {
      case quadrupole:
      case sol_quad:
        ele.value[tilt] = std::numbers::pi / 4;
        return;
      case sextupole:
        ele.value[tilt] = std::numbers::pi / 6;
        return;
      case octupole:
        ele.value[tilt] = std::numbers::pi / 8;
        return;
      default: {
        std::string kname(ele.key >= 1 && ele.key <= n_key ? key_name[static_cast<std::size_t>(ele.key)] : "GARBAGE!");
        kname.resize(20, ' ');
        parser_error("SORRY I'M NOT PROGRAMMED TO USE A \"TILT\" DEFAULTFOR A: " + kname, "FOR: " + ele.name);
        err_flag = true;
        return;
      }
    }
  }

  if ((ele.key == sbend || ele.key == rbend) && (aw == "FINT" || aw == "FINTX")) {
    ele.value[aw == "FINT" ? fint : fintx] = 0.5;
    return;
  }

  if (aw == "SUPERIMPOSE") {
    if (!need_pele(item)) {
      err_flag = true;
      return;
    }
    ele.lord_status = super_lord;
    item.pele->superimpose = true;
    return;
  }

  parser_error("EXPECTING \"=\" AFTER ATTRIBUTE: " + item.word, "FOR ELEMENT: " + ele.name);
  err_flag = true;
}

// The indexed form name(index) = value (step 6).
void indexed_item(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  std::string rest;
  int ix = 0;
  get_next_word(rest, ix, "=", delim, delim_found, true);
  const std::string name = trimmed(item.word) + "(" + rest;
  if (!delim_found) {
    parser_error("NO \"=\" SIGN FOUND", "FOR ELEMENT: " + ele.name);
    return;
  }
  all_pointer_struct a_ptr;
  bool err = true;
  pointer_to_attribute(ele, name, item.how == def_mode, a_ptr, err, false);
  if (err || a_ptr.real_ptr == nullptr) {
    parser_error("BAD ATTRIBUTE: " + name, "FOR ELEMENT: " + ele.name);
    return;
  }
  double value = 0;
  parse_evaluate_value(trimmed(ele.name) + " " + name, value, *item.lat, delim, delim_found, err_flag);
  if (err_flag) return;
  item.value = value;
  *a_ptr.real_ptr = value;
}

bool ends_with_after(std::string_view s, std::string_view tail) {
  return s.size() > tail.size() && s.ends_with(tail);
}

// Element 0 of the branch bearing the element's name takes E_TOT or P0C.
void set_named_branch_energy(lat_struct& lat, const ele_struct& ele, int slot, double value) {
  branch_struct* br = pointer_to_branch_given_name(trim_trailing(ele.name), lat);
  if (br == nullptr || br->ele.ubound() < 0) return;
  ele_struct& e0 = br->ele[0];
  e0.value[static_cast<std::size_t>(slot)] = value;
  set_flags_for_changed_real_attribute(e0, &e0.value[static_cast<std::size_t>(slot)]);
}

void spread_lr_wake(ele_struct& ele) {
  // Without a spread there is nothing to draw.
  if (!ele.wake || ele.wake->lr_freq_spread == 0) return;
  bool ran_used = false;
  randomize_lr_wake_frequencies(ele, &ran_used);
  if (ran_used) bp_set_ran_status();
}

// Steps through an element: 0 leaves them to the other setting; a negative
// or unbounded count, or a step shorter than the length the library can
// resolve, would make the tracking step nowhere or forever.
constexpr double max_num_steps = 1e6;

std::string shown_real(double v) {
  std::string t = real_to_string(v, 20, 6);
  t.erase(0, t.find_first_not_of(' '));
  t.erase(t.find_last_not_of(' ') + 1);
  return t;
}

bool step_setting_usable(std::string_view aw, double value, const ele_struct& ele) {
  if (aw == "NUM_STEPS" && !(value >= 0 && value <= max_num_steps)) {
    parser_error("NUM_STEPS = " + shown_real(value) + " IS NOT A NUMBER OF STEPS FROM 0 TO 1000000",
                 "FOR ELEMENT: " + ele.name);
    return false;
  }
  if (aw == "DS_STEP" && !(value == 0 || value >= kesp_com.significant_length)) {
    parser_error("DS_STEP = " + shown_real(value) + " IS NEITHER 0 NOR A STEP OF AT LEAST SIGNIFICANT_LENGTH (" +
                     shown_real(kesp_com.significant_length) + " M)",
                 "FOR ELEMENT: " + ele.name);
    return false;
  }
  return true;
}

// A value in the element's real array (rule 6 of the general path).
void store_value_slot(attribute_item_struct& item, double value) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string& aw = item.attrib_word;
  const auto ix = static_cast<std::size_t>(item.ix_attrib);
  ele.value[ix] = value;
  // A definition of the main parse keeps the values as given: the dependent
  // ones are derived once, after expansion, from all of them (an Sbend's G
  // from ANGLE and L whatever their order).
  const bool in_definitions = item.lat == &parse_context.in_lat;
  set_flags_for_changed_real_attribute(ele, &ele.value[ix], !in_definitions);

  if (item.set_field_master &&
      (ends_with_after(aw, "_GRADIENT") || ends_with_after(aw, "_FIELD") || ends_with_after(aw, "_FIELD_ERR") ||
       aw.starts_with("BL_") || (ele.key == elseparator && (aw == "VOLTAGE" || aw == "E_FIELD"))))
    ele.field_master = true;

  ele_struct* e0 = lat.ele.empty() ? nullptr : &lat.ele[0];
  if (aw == "E_TOT" || aw == "P0C") {
    const int own = aw == "E_TOT" ? e_tot : p0c;
    const int other = aw == "E_TOT" ? p0c : e_tot;
    if (ele.key == def_parameter) {
      if (e0) {
        e0->value[static_cast<std::size_t>(own)] = value;
        e0->value[static_cast<std::size_t>(other)] = -1;
      }
    } else {
      ele.value[static_cast<std::size_t>(other)] = -1;
    }
    set_named_branch_energy(lat, ele, own, value);
  } else if (aw == "ENERGY" && ele.key == def_mad_beam) {
    if (e0) {
      e0->value[e_tot] = value * 1e9;
      e0->value[p0c] = -1;
    }
  } else if (aw == "PC" && ele.key == def_mad_beam) {
    if (e0) e0->value[p0c] = value * 1e9;
    ele.value[energy] = -1;
  } else if (aw == "LR_FREQ_SPREAD") {
    spread_lr_wake(ele);
  } else if (aw == "N_PART") {
    if (branch_struct* br = pointer_to_branch_given_name(trim_trailing(ele.name), lat); br && br->param)
      br->param->n_part = value;
  }
}

// The general value path (step 15).
void general_value(attribute_item_struct& item, char& delim, bool& delim_found, bool& err_flag) {
  ele_struct& ele = *item.ele;
  lat_struct& lat = *item.lat;
  const std::string& aw = item.attrib_word;
  const int ix = item.ix_attrib;
  const std::string label = trimmed(ele.name) + " " + aw;

  all_pointer_struct a_ptr;
  bool ptr_err = true;
  pointer_to_attribute(ele, aw, true, a_ptr, ptr_err, false);

  if (attribute_type(aw, &ele) == attrib_type_logical) {
    bool err = true;
    if (ix >= 1 && ix <= num_ele_attrib) {
      get_logical_real(label, ele.value[static_cast<std::size_t>(ix)], err, ele, delim, delim_found);
    } else if (a_ptr.logic_ptr) {
      get_logical(label, *a_ptr.logic_ptr, err, ele, delim, delim_found);
    } else {
      parser_error("BAD ATTRIBUTE: " + aw, "FOR ELEMENT: " + ele.name);
      return;
    }
    if (err) return;
    err_flag = false;
    return;
  }

  double value = 0;
  bool err = true;
  parse_evaluate_value(label, value, lat, delim, delim_found, err);
  if (err) return;
  if (!step_setting_usable(aw, value, ele) || !reference_energy_usable(aw, value, ele)) return;
  item.value = value;

  const bool mag_slot = ix >= a0 && ix <= b21;
  const bool elec_slot = ix >= a0_elec && ix <= b21_elec;

  if (ele.key == hybrid && ix >= a0 + 1 && ix <= a0 + 6) {
    ele.vec0[static_cast<std::size_t>(ix - a0 - 1)] = value;
  } else if (ele.key == hybrid && ix >= a0 + 7 && ix <= a0 + 42) {
    // Column by column.
    const int k = ix - (a0 + 7);
    ele.mat6[static_cast<std::size_t>(k % 6)][static_cast<std::size_t>(k / 6)] = value;
  } else if (ele.key == hybrid && ix >= a0_elec + 1 && ix <= a0_elec + 36) {
    // Row by row.
    const int k = ix - (a0_elec + 1);
    ele.mat6[static_cast<std::size_t>(k / 6)][static_cast<std::size_t>(k % 6)] = value;
  } else if (mag_slot && !aw.starts_with("CURV")) {
    if (!ele.a_pole || !ele.b_pole) multipole_init(ele, magnetic_multipoles);
    if (ix < b0) (*ele.a_pole)[static_cast<std::size_t>(ix - a0)] = value;
    else (*ele.b_pole)[static_cast<std::size_t>(ix - b0)] = value;
  } else if (elec_slot) {
    if (!ele.a_pole_elec || !ele.b_pole_elec) multipole_init(ele, electric_multipoles);
    if (ix < b0_elec) (*ele.a_pole_elec)[static_cast<std::size_t>(ix - a0_elec)] = value;
    else (*ele.b_pole_elec)[static_cast<std::size_t>(ix - b0_elec)] = value;
  } else if (aw == "RAN_SEED") {
    const int seed = static_cast<int>(std::lround(value));
    ran_seed_put(seed);
    bp_com.digest_info.ran_status = seed == 0 ? 0 : 2;
  } else if (aw == "APERTURE") {
    for (int s : {x1_limit, x2_limit, y1_limit, y2_limit}) ele.value[static_cast<std::size_t>(s)] = value;
  } else if (aw == "X_LIMIT") {
    ele.value[x1_limit] = ele.value[x2_limit] = value;
  } else if (aw == "Y_LIMIT") {
    ele.value[y1_limit] = ele.value[y2_limit] = value;
  } else if (ix >= 1 && ix <= num_ele_attrib) {
    store_value_slot(item, value);
  } else {
    if (ptr_err || a_ptr.real_ptr == nullptr) {
      parser_error("BAD ATTRIBUTE: " + aw, "FOR ELEMENT: " + ele.name);
      return;
    }
    *a_ptr.real_ptr = value;
    set_flags_for_changed_all_attribute(ele, a_ptr);
    if (aw == "X_POSITION" || aw == "Y_POSITION" || aw == "Z_POSITION" || aw == "THETA_POSITION" ||
        aw == "PHI_POSITION" || aw == "PSI_POSITION")
      ele.value[floor_set] = 1.0;
    // The spread lives in the wake record, outside the real array.
    if (aw == "LR_FREQ_SPREAD") spread_lr_wake(ele);
  }
  err_flag = false;
}

lat_struct& lattice_of(ele_struct& ele) {
  if (ele.branch && ele.branch->lat) return *ele.branch->lat;
  // An element outside a lattice: lookups find nothing.
  static lat_struct no_lattice;
  return no_lattice;
}

}  // namespace

// -1 is the parser's own "not set" for P0C and E_TOT (and BEAM's PC and
// ENERGY, which write them): written so, it keeps that meaning and the
// branch gets its energy as when nothing was written.
bool reference_energy_usable(std::string_view aw, double value, const ele_struct& ele) {
  const bool beam = ele.key == def_mad_beam;
  const bool unset_by_minus_one = aw == "P0C" || aw == "E_TOT" || (beam && (aw == "PC" || aw == "ENERGY"));
  const bool reference = unset_by_minus_one || aw == "P0C_START" || aw == "E_TOT_START" || aw == "P0C_SET" ||
                         aw == "E_TOT_SET" || (ele.key == def_beam_start && aw == "E_PHOTON");
  if (!reference || value >= 0 || (unset_by_minus_one && value == -1)) return true;
  parser_error(std::string(aw) + " = " + shown_real(value) +
                   " IS NEGATIVE: A REFERENCE MOMENTUM OR ENERGY IS AT LEAST 0" +
                   (unset_by_minus_one ? " (-1 LEAVES IT NOT SET)" : ""),
               "FOR ELEMENT: " + ele.name);
  parse_context.reference_energy_refused = true;
  return false;
}

// ----------------------------------------------------------------- routines

bool attrib_free_problem(const attribute_item_struct& item, std::string_view name, bool& err_flag) {
  ele_struct& ele = *item.ele;
  if (item.check_free) {
    if (!attribute_free2(ele, name, bp_com.print_err)) {
      parser_error("ATTRIBUTE NOT FREE TO BE SET: " + std::string(name), "FOR: " + ele.name);
      err_flag = true;
      return true;
    }
    return false;
  }
  const int ix = attribute_index1(ele, name);
  if (attribute_info(ele, ix).state != attrib_dependent) return false;
  if (item.mixed_ele_list) {
    err_flag = false;
    return true;
  }
  parser_error("DEPENDENT ATTRIBUTE NOT FREE TO BE SET: " + std::string(name), "FOR: " + ele.name);
  return true;
}

void get_logical(std::string_view name, bool& this_logic, bool& err, const ele_struct& ele, char& delim,
                 bool& delim_found) {
  std::string word;
  int ix = 0;
  get_next_word(word, ix, ":,=()", delim, delim_found, true);
  int iostat = -1;
  const bool v = word.empty() ? false : evaluate_logical(word, iostat);
  if (word.empty() || iostat != 0) {
    parser_error("BAD \"" + trimmed(name) + "\" SWITCH FOR: " + ele.name, "I DO NOT UNDERSTAND: " + word);
    err = true;
    return;
  }
  this_logic = v;
  err = false;
}

void get_logical_real(std::string_view name, double& logic_real, bool& err, const ele_struct& ele, char& delim,
                      bool& delim_found) {
  bool v = false;
  get_logical(name, v, err, ele, delim, delim_found);
  if (!err) logic_real = v ? 1.0 : 0.0;
}

ele_struct* parser_find_ele_for_attrib_transfer(std::string_view attrib_name, std::string_view ele_name,
                                                lat_struct& lat, const ele_struct& ele, char& delim,
                                                bool& delim_found) {
  std::string word;
  int ix = 0;
  get_next_word(word, ix, "[],(){}", delim, delim_found, true);
  const std::string aname = trimmed(attrib_name);
  if (word != aname || delim != ']') {
    parser_error("BAD " + aname + " CONSTRUCT", "FOR ELEMENT: " + ele.name);
    return nullptr;
  }
  if (!expect_this(" ", false, false, "FOR ELEMENT: " + ele.name, ele, delim, delim_found)) return nullptr;
  bounded_array<ele_ref_struct> hits;
  int n_found = 0;
  bool err = false;
  if (parser_locate_eles(trim_trailing(ele_name), lat, hits, n_found, err)) return nullptr;
  if (err || n_found != 1) {
    parser_error("LATTICE ELEMENT NOT FOUND: " + trimmed(ele_name));
    return nullptr;
  }
  return hits(1).ele;
}

void parser_set_attribute(int how, ele_struct& ele, char& delim, bool& delim_found, bool& err_flag,
                          parser_ele_struct* pele, bool check_free, bool mixed_ele_list, bool set_field_master) {
  err_flag = true;
  attribute_item_struct item;
  item.how = how;
  item.ele = &ele;
  item.lat = &lattice_of(ele);
  item.pele = pele;
  item.check_free = check_free;
  item.mixed_ele_list = mixed_ele_list;
  item.set_field_master = set_field_master;

  std::string& word = item.word;
  int ix_word = 0;
  get_next_word(word, ix_word, ":, =(){", delim, delim_found, true, true, parser_name_len);

  // 1. A Taylor-map term.
  if ((ele.key == taylor || ele.key == hybrid) && delim == '{' && word.empty()) {
    parse_taylor_ele_term(item, delim, delim_found, err_flag);
    return;
  }

  // 2. Overlay and group items.
  if (ele.key == group || ele.key == overlay) {
    overlay_group_item(item, delim, delim_found, err_flag);
    return;
  }

  // 3. Settings that moved from PARAMETER to KESP_COM.
  const bool moved = ele.key == def_parameter && (word == "APERTURE_LIMIT_ON" || word == "ELECTRIC_DIPOLE_MOMENT" ||
                                                  word == "VOK_CUT_FACTOR" || word == "USE_HARD_EDGE_DRIFTS");

  // 4. The old spinor attributes.
  if (word == "SPINOR_POLARIZATION" || word == "SPINOR_PHI" || word == "SPINOR_THETA" || word == "SPINOR_XI") {
    parser_error("DUE TO BOOKKEEPING COMPLICATIONS, THE OLD SPINOR ATTRIBUTES NO LONGER EXIST: " + word,
                 "PLEASE CONVERT TO SPIN_X, SPIN_Y, SPIN_Z COMPONENTS.", "FOR ELEMENT: " + ele.name);
    return;
  }

  // 5. The global records.
  if (ele.key == bend_sol_ || ele.key == def_beam_start || moved) {
    parser_set_global_attribute(item, moved ? "KESP_COM" : trim_trailing(ele.name), delim, delim_found, err_flag);
    return;
  }

  // 6. name(index) = value.
  if (delim == '(' && !(word == "TERM" && how == def_mode)) {
    indexed_item(item, delim, delim_found, err_flag);
    return;
  }

  // 7. Wall components come only in the indexed form.
  if (word.starts_with("WALL%")) {
    if (word.substr(5) != "SECTION")
      parser_error("BAD WALL COMPONENT REDEF: " + word, "IN ELEMENT: " + ele.name);
    else
      parser_error("MALFORMED WALL COMPONENT REDEF IN ELEMENT: " + ele.name);
    return;
  }

  // 8. A statement that ends in a comma.
  if (word.empty()) {
    parser_error("\",\" NOT FOLLOWED BY ATTRIBUTE NAME FOR: " + ele.name);
    return;
  }

  // 9. Old forms, renames and custom attribute names.
  if (old_forms(item, err_flag)) return;
  if (word.starts_with("CUSTOM_ATTRIBUTE")) {
    custom_attribute_item(item, delim, delim_found, err_flag);
    return;
  }

  // 10. The language's own renames.
  word = cut40(parser_translate_attribute_name(ele.key, word));

  // 11. Lookup.
  item.ix_attrib = attribute_index1(ele, word, &item.attrib_word);
  item.attrib_word = cut40(trim_trailing(item.attrib_word));
  if (attrib_free_problem(item, word, err_flag)) return;
  if (item.ix_attrib < 1) {
    if (ele.key == drift && (word == "HKICK" || word == "VKICK" || word == "BL_HKICK" || word == "BL_VKICK"))
      parser_error("BAD ATTRIBUTE: " + word, "FOR ELEMENT: " + ele.name,
                   "ONE SOLUTION IS TO MAKE THIS DRIFT A \"PIPE\" ELEMENT.");
    else
      parser_error("BAD ATTRIBUTE NAME: " + word, "FOR ELEMENT: " + ele.name);
    return;
  }
  const std::string& aw = item.attrib_word;

  // 12. Structured values.
  if (aw == "AMP_VS_TIME") return parse_ac_kicker_amp_vs_time(item, delim, delim_found, err_flag);
  if (aw == "FREQUENCIES") return parse_ac_kicker_frequencies(item, delim, delim_found, err_flag);
  if (aw == "WALL") return parse_wall3d(item, delim, delim_found, err_flag);
  if (aw == "SURFACE") return parse_photon_surface(item, delim, delim_found, err_flag);
  if (is_field_map_name(aw)) return parse_field_map_attribute(item, delim, delim_found, err_flag);
  if (item.ix_attrib == term_k && (ele.key == wiggler || ele.key == undulator))
    return parse_wiggler_term(item, delim, delim_found, err_flag);

  // 13. A flag.
  if (delim != '=') {
    attribute_alone(item, err_flag);
    return;
  }

  // 14. Values by full name.
  if (aw == "LR_WAKE_SPLINE") return parse_lr_wake_spline_attribute(item, delim, delim_found, err_flag);
  if (aw == "REFERENCE") {
    if (!need_pele(item)) return;
    std::string name;
    int ix = 0;
    get_next_word(name, ix, "=,", delim, delim_found, true);
    pele->ref_name = cut40(name);
    err_flag = false;
    return;
  }
  if (aw == "OFFSET") {
    if (!need_pele(item)) return;
    double value = 0;
    parse_evaluate_value(trimmed(ele.name) + " " + aw, value, *item.lat, delim, delim_found, err_flag);
    if (!err_flag) pele->offset = value;
    return;
  }
  if (aw == "FIELD_OVERLAPS") return parse_field_overlaps(item, delim, delim_found, err_flag);
  if (is_string_attribute(aw)) {
    kesp_parser_string_attribute_set(ele, aw, delim, delim_found, pele);
    err_flag = false;
    return;
  }
  if (aw == "REF_ORBIT") return parse_ref_orbit(item, delim, delim_found, err_flag);
  if (parser_set_named_attribute(item, delim, delim_found, err_flag)) return;

  // 15. Everything else.
  general_value(item, delim, delim_found, err_flag);
}

}  // namespace kesp
