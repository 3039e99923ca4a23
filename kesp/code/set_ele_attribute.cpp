// Run-time attribute setting by name, as text or as a number.

#include "kesp/code/set_ele_attribute.hpp"

#include <cmath>
#include <limits>
#include <string>

#include "kesp/code/attribute_bookkeeper.hpp"
#include "kesp/code/attribute_free.hpp"
#include "kesp/code/pointer_to_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace kesp {

using sim_utils::all_pointer_struct;

namespace {

constexpr std::size_t set_string_len = 100;

std::string upper_cut(std::string_view s, std::size_t n) {
  std::string out(s.substr(0, std::min(n, s.size())));
  sim_utils::upcase_string(out);
  return out;
}

std::string trim_blanks(std::string_view s) {
  const auto b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const auto e = s.find_last_not_of(" \t");
  return std::string(s.substr(b, e - b + 1));
}

// The cavity rule acts only where the key keeps VOLTAGE and GRADIENT in
// their usual slots.
bool has_voltage_and_gradient(const ele_struct& ele) {
  return attribute_name(ele, voltage) == "VOLTAGE" && attribute_name(ele, gradient) == "GRADIENT";
}

// The value behind an attribute reference, to put back on a refused setting.
struct saved_value {
  all_pointer_struct ptr;
  double r = 0;
  int i = 0;
  bool b = false;

  void save() {
    if (ptr.real_ptr) r = *ptr.real_ptr;
    if (ptr.int_ptr) i = *ptr.int_ptr;
    if (ptr.logic_ptr) b = *ptr.logic_ptr;
  }
  void restore() const {
    if (ptr.real_ptr) *ptr.real_ptr = r;
    if (ptr.int_ptr) *ptr.int_ptr = i;
    if (ptr.logic_ptr) *ptr.logic_ptr = b;
  }
};

}  // namespace

void attribute_set_bookkeeping(ele_struct& ele, std::string_view attrib_name, bool& err_flag,
                               all_pointer_struct* a_ptr) {
  const std::string name = upper_cut(attrib_name, parser_name_len);

  if (name == "VOLTAGE" && has_voltage_and_gradient(ele)) {
    if (ele.value[l] != 0) ele.value[gradient] = ele.value[voltage] / ele.value[l];
  } else if (name == "GRADIENT" && has_voltage_and_gradient(ele)) {
    ele.value[voltage] = ele.value[gradient] * ele.value[l];
  } else if (!field_attribute_free(ele, name)) {
    // The value just set is taken as the independent one while its partner is remade.
    ele.field_master = !ele.field_master;
    attribute_bookkeeper(ele, true);
    ele.field_master = !ele.field_master;
  }

  // A text or structured value has no numeric storage to point at: it is
  // stored already, and a lookup would only report a failure.
  const int type = attribute_type(name, &ele);
  if (type == attrib_type_string || type == attrib_type_struct) {
    if (type == attrib_type_struct) set_flags_for_changed_real_attribute(ele);
    err_flag = false;
    return;
  }

  all_pointer_struct local;
  all_pointer_struct& ptr = a_ptr ? *a_ptr : local;
  pointer_to_attribute(ele, name, true, ptr, err_flag);
  set_flags_for_changed_all_attribute(ele, ptr);
}

void set_ele_real_attribute(ele_struct& ele, std::string_view attrib_name, double value, bool& err_flag,
                            bool err_print_flag) {
  err_flag = true;
  const std::string name = upper_cut(attrib_name, parser_name_len);

  if (!attribute_free2(ele, name, err_print_flag, false, true)) return;

  all_pointer_struct a_ptr;
  pointer_to_attribute(ele, name, true, a_ptr, err_flag, err_print_flag);
  if (a_ptr.real_ptr) {
    *a_ptr.real_ptr = value;
  } else if (a_ptr.int_ptr && std::abs(value) <= static_cast<double>(std::numeric_limits<int>::max())) {
    *a_ptr.int_ptr = static_cast<int>(std::lround(value));  // halves away from zero
  } else {
    // Nothing was stored, whatever the lookup said.
    if (err_print_flag) sim_utils::out_io(sim_utils::s_error, "set_ele_real_attribute", "BAD ATTRIBUTE: " + name);
    err_flag = true;
    return;
  }

  attribute_set_bookkeeping(ele, name, err_flag, &a_ptr);
}

void set_ele_attribute(ele_struct& ele, std::string_view set_string, bool& err_flag, bool err_print_flag) {
  const std::string text = upper_cut(set_string, set_string_len);
  err_flag = true;

  const auto ix_eq = text.find('=');
  if (ix_eq == std::string::npos) {
    sim_utils::out_io(sim_utils::s_error, "set_ele_attribute", "NO \"=\" SIGN FOUND");
    return;
  }
  std::string name = trim_blanks(std::string_view(text).substr(0, ix_eq));
  if (name.size() > parser_name_len) name.resize(parser_name_len);
  if (!attribute_free2(ele, name, err_print_flag, false, true)) return;

  init_kesp_parser_common();
  const bool saved_print = bp_com.print_err;
  const bool saved_from_file = bp_com.input_from_file;
  const bool saved_line_valid = bp_com.input_line_valid;
  parser_file_struct* const saved_file = bp_com.current_file;

  // Lives only for this call; bp_com never keeps a reference to it.
  parser_file_struct blank_file;
  bp_com.parser_name = "set_ele_attribute";
  bp_com.parse_line = text;
  bp_com.current_file = &blank_file;
  bp_com.input_from_file = false;
  bp_com.input_line_valid = false;
  bp_com.print_err = err_print_flag;

  // The old value is kept so that a value the parser refuses after storing
  // (an unknown variable, read as 0) is put back.
  saved_value old;
  {
    bool lookup_err = true;
    pointer_to_attribute(ele, name, false, old.ptr, lookup_err, false);
    old.save();
  }

  char delim = ' ';
  bool delim_found = false;
  parser_set_attribute(redef_mode, ele, delim, delim_found, err_flag, nullptr, false, false, false);

  // Only the predefined constants are known here: a lattice variable the
  // value reader entered as new is an error, not a zero.
  if (bp_com.num_const > bp_com.num_const_predefined) {
    std::string unknown;
    for (int i = bp_com.num_const_predefined + 1; i <= bp_com.num_const; ++i)
      unknown += (unknown.empty() ? "" : ", ") + bp_com.const_k(i).name;
    parser_error("VARIABLE NOT DEFINED: " + unknown, "ONLY PREDEFINED CONSTANTS MAY BE USED IN: " + text);
    init_kesp_parser_common();
    old.restore();
    err_flag = true;
  }

  bp_com.print_err = saved_print;
  bp_com.input_from_file = saved_from_file;
  bp_com.input_line_valid = saved_line_valid;
  bp_com.current_file = saved_file;
  if (err_flag) return;

  attribute_set_bookkeeping(ele, name, err_flag);
}

}  // namespace kesp
