#include "kesp/code/attribute_free.hpp"

#include <array>
#include <initializer_list>
#include <string>
#include <vector>

#include "kesp/code/lord_slave_nav.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

namespace {

using sim_utils::trim_trailing;

constexpr std::size_t max_line_len = 100;

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names)
    if (name == n) return true;
  return false;
}

// The reason an attribute may not vary, printed only when asked for.
struct reporter {
  const ele_struct& ele;
  std::string_view attrib_name;
  bool print;

  // With `short_form` the line "IS NOT FREE TO VARY SINCE:" is left out.
  bool it_is_not_free(std::initializer_list<std::string_view> reasons, bool short_form = false) const {
    if (!print) return false;
    std::vector<std::string> lines;
    auto add = [&](std::string line) {
      if (line.size() > max_line_len) line.resize(max_line_len);
      lines.push_back(std::move(line));
    };
    add("THE ATTRIBUTE: " + std::string(attrib_name));
    add("OF THE ELEMENT: " + ele.name);
    if (!short_form) add("IS NOT FREE TO VARY SINCE:");
    for (std::string_view r : reasons) add(std::string(r));
    sim_utils::out_io(sim_utils::s_error, "attribute_free", std::span<const std::string>(lines));
    return false;
  }
};

bool check_this_attribute_free(ele_struct& ele, std::string_view attrib_name, bool err_print_flag,
                               bool except_overlay, bool dependent_attribs_free) {
  const std::string_view given = trim_trailing(attrib_name);
  const int ix = attribute_index1(ele, given);
  const int state = attribute_info(ele, ix).state;
  const attrib_name_t a_name = attribute_name2(ele, ix);
  const reporter rep{ele, attrib_name, err_print_flag};
  constexpr std::string_view dependent = "THIS IS A DEPENDENT ATTRIBUTE.";

  if (state == attrib_private) return rep.it_is_not_free({"THIS ATTRIBUTE IS PRIVATE."});

  if (state == attrib_unset) {
    if (one_of(given, {"ALPHA_A", "ALPHA_B", "BETA_A", "BETA_B", "PHI_A", "PHI_B", "DPHI_A", "DPHI_B", "ETA_A",
                       "ETAP_A", "ETA_B", "ETAP_B"}))
      return rep.it_is_not_free({"THIS ATTRIBUTE IS A COMPUTED PARAMETER."});
    sim_utils::all_pointer_struct a_ptr;
    bool err = true;
    pointer_to_attribute(ele, attrib_name, true, a_ptr, err, false);
    if (err) return rep.it_is_not_free({"DOES NOT CORRESPOND TO A VALID ATTRIBUTE."}, true);
    return true;
  }

  if (ele.key == group || ele.key == overlay) {
    if (ele.control && ele.control->var.allocated)
      for (const controller_var1_struct& v : ele.control->var.v)
        if (trim_trailing(v.name) == given) return true;
    return rep.it_is_not_free({"IS NOT A VALID CONTROL VARIABLE"}, true);
  }

  if (state == attrib_dependent) return rep.it_is_not_free({dependent});

  if (!except_overlay) {
    for (int i = 1; i <= ele.n_lord; ++i) {
      control_struct* ctl = nullptr;
      const ele_struct* lord = pointer_to_lord(ele, i, &ctl);
      if (!lord || lord->key != overlay || !ctl || ctl->ix_attrib != ix) continue;
      const std::string reason = "IT IS CONTROLLED BY THE OVERLAY: " + lord->name;
      return rep.it_is_not_free({reason});
    }
  }

  if (ele.slave_status == super_slave) {
    if (a_name == "L" || a_name == "CSR_CALC_ON") return true;
    return rep.it_is_not_free(
        {"THE ELEMENT IS A SUPER_SLAVE.", "[ATTRIBUTES OF SUPER_SLAVE ELEMENTS ARE GENERALLY NOT FREE TO VARY.]"});
  }

  if (ele.slave_status == multipass_slave) {
    if (one_of(a_name, {"CSR_CALC_ON", "DESCRIP", "ALIAS", "TYPE"})) return true;
    if ((ele.key == rfcavity || ele.key == lcavity) && ix == phi0_multipass) return true;
    return rep.it_is_not_free({"THE ELEMENT IS A MULTIPASS_SLAVE.",
                               "[ATTRIBUTES OF MULTIPASS_SLAVE ELEMENTS ARE GENERALLY NOT FREE TO VARY.]"});
  }

  if (a_name == "NUM_STEPS") {
    if (dependent_attribs_free) return true;
    return rep.it_is_not_free({"THIS  IS A DEPENDENT ATTRIBUTE."});
  }

  if (one_of(a_name, {"FIELD_SCALE", "PHI0_FIELDMAP", "CSR_CALC_ON"})) return true;

  if (a_name == "E_TOT" || a_name == "P0C") {
    if (ele.key == beginning_ele) return true;
    // A multipass lord's reference energy is set by hand when no pass
    // carries it.
    const bool lord_sets_energy =
        ele.lord_status == multipass_lord && !ele.field_master && ele.value[n_ref_pass] == 0 &&
        (ele.key == sbend || ele.key == quadrupole || ele.key == sextupole || ele.key == rfcavity ||
         ele.key == elseparator || ele.key == sol_quad || ele.key == kicker || ele.key == octupole ||
         ele.key == solenoid || ele.key == lcavity || ele.key == hkicker || ele.key == vkicker ||
         ele.key == bend_sol_quad || ele.key == ac_kicker);
    if (!dependent_attribs_free && lord_sets_energy) return true;
    return rep.it_is_not_free({dependent});
  }

  if (state == attrib_free) return true;

  if (state == attrib_linked) {
    bool not_free = false;
    switch (ele.key) {
      case sbend:
        not_free = ix == rho || ix == l_chord || ix == angle;
        break;
      case rfcavity:
        if (!dependent_attribs_free)
          not_free = (ix == rf_frequency && ele.field_master) || (ix == harmon && !ele.field_master);
        break;
      case lcavity:
        not_free = (ix == voltage || ix == voltage_err) && ele.value[l] != 0;
        break;
      case elseparator:
        not_free = ix == voltage;
        break;
      default:
        break;
    }
    if (not_free) return rep.it_is_not_free({dependent});
  }

  if (dependent_attribs_free) return true;

  if (!field_attribute_free(ele, given)) {
    const std::string master =
        std::string("THE ELEMENT'S FIELD_MASTER IS SET TO: ") + (ele.field_master ? "True" : "False");
    return rep.it_is_not_free({"THIS IS A DEPENDENT ATTRIBUTE SINCE", master});
  }
  return true;
}

}  // namespace

bool attribute_free1(int ix_ele, std::string_view attrib_name, lat_struct& lat, bool err_print_flag,
                     bool except_overlay, bool dependent_attribs_free) {
  return attribute_free3(ix_ele, 0, attrib_name, lat, err_print_flag, except_overlay, dependent_attribs_free);
}

bool attribute_free2(ele_struct& ele, std::string_view attrib_name, bool err_print_flag, bool except_overlay,
                     bool dependent_attribs_free) {
  if (!ele.branch) return true;
  return check_this_attribute_free(ele, attrib_name, err_print_flag, except_overlay, dependent_attribs_free);
}

bool attribute_free3(int ix_ele, int ix_branch, std::string_view attrib_name, lat_struct& lat,
                     bool err_print_flag, bool except_overlay, bool dependent_attribs_free) {
  // An element that does not exist cannot be varied.
  if (ix_branch < 0 || ix_branch >= static_cast<int>(lat.branch.size())) return false;
  const branch_struct& branch = lat.branch[static_cast<std::size_t>(ix_branch)];
  if (ix_ele < 0 || ix_ele > branch.ele.ubound()) return false;
  return check_this_attribute_free(branch.ele[ix_ele], attrib_name, err_print_flag, except_overlay,
                                   dependent_attribs_free);
}

bool field_attribute_free(const ele_struct& ele, std::string_view attrib_name) {
  // The per-key kick flags are set when the table is built.
  if (attribute_array_init_needed) init_attribute_name_array();
  const std::string_view name = trim_trailing(attrib_name);
  const bool hkick = ele.key >= 1 && ele.key <= n_key && has_hkick_attributes[static_cast<std::size_t>(ele.key)];

  if (ele.field_master) {
    switch (ele.key) {
      case sbend:
        if (one_of(name, {"G", "G_ERR"})) return false;
        break;
      case quadrupole:
        if (name == "K1") return false;
        break;
      case sextupole:
        if (name == "K2") return false;
        break;
      case sol_quad:
        if (one_of(name, {"KS", "K1", "K2"})) return false;
        break;
      case octupole:
        if (name == "K3") return false;
        break;
      case solenoid:
        if (name == "KS") return false;
        break;
      case hkicker:
      case vkicker:
        if (name == "KICK") return false;
        break;
      default:
        break;
    }
    if (hkick && one_of(name, {"HKICK", "VKICK"})) return false;
  } else {
    switch (ele.key) {
      case sbend:
        if (one_of(name, {"B_FIELD", "B_FIELD_ERR", "B1_GRADIENT", "B2_GRADIENT"})) return false;
        break;
      case quadrupole:
        if (name == "B1_GRADIENT") return false;
        break;
      case sextupole:
        if (name == "B2_GRADIENT") return false;
        break;
      case elseparator:
        if (name == "E_FIELD") return false;
        break;
      case sol_quad:
        if (one_of(name, {"BS_FIELD", "B1_GRADIENT"})) return false;
        break;
      case octupole:
        if (name == "B3_GRADIENT") return false;
        break;
      case solenoid:
        if (name == "BS_FIELD") return false;
        break;
      case hkicker:
      case vkicker:
        if (name == "BL_KICK") return false;
        break;
      default:
        break;
    }
    if (hkick && one_of(name, {"BL_HKICK", "BL_VKICK"})) return false;
  }
  return true;
}

}  // namespace kesp
