#include "kesp/parsing/parser_values.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>

#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/pointers_to_attribute.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/expression_mod.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "record_io/list_directed.hpp"
#include "sim_utils/interfaces/particle_species_mod.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr std::string_view value_delims = "(),:}+-|";

std::string_view trim_both(std::string_view s) {
  const std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  const std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// A plain number, read whole. Overflow counts as unreadable.
bool read_real(std::string_view text, double& value) {
  if (!is_real(text)) return false;
  double v = 0;
  const record_io::read_target target = &v;
  const record_io::read_status st = record_io::list_read_string(text, std::span(&target, 1));
  if (st.iostat != 0 || st.n_read != 1 || !std::isfinite(v)) return false;
  value = v;
  return true;
}

std::string_view sorted_name(int pos) {
  return bp_com.const_k(bp_com.const_k(pos).indexx).name;
}

// First sorted position whose name is not below `name` (num_const + 1 when
// all are). Stored names carry no trailing blanks, and every name character
// sorts after the blank, so plain comparison is the blank-padded order.
int const_lower_bound(std::string_view name) {
  int lo = 1;
  int hi = bp_com.num_const + 1;
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    if (sorted_name(mid) < name) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

std::string const_key(std::string_view name) {
  std::string key = upcase(trim_trailing(name));
  if (key.size() > parser_name_len) key.resize(parser_name_len);
  return key;
}

// Appends the variable (value 0) and inserts it into the sort permutation.
int add_parser_constant(std::string_view key) {
  const int pos = const_lower_bound(key);
  if (bp_com.num_const + 1 > bp_com.const_k.size()) reallocate_bp_com_const();
  const int n = bp_com.num_const + 1;
  parser_constant_struct& c = bp_com.const_k(n);
  c.name = std::string(key);
  c.value = 0;
  for (int k = bp_com.num_const; k >= pos; --k) bp_com.const_k(k + 1).indexx = bp_com.const_k(k).indexx;
  bp_com.const_k(pos).indexx = n;
  bp_com.num_const = n;
  return n;
}

void error(std::string_view what1, std::optional<std::string_view> what2 = std::nullopt) {
  parser_error(what1, what2);
}

void warning(std::string_view what1, std::optional<std::string_view> what2 = std::nullopt) {
  parser_error(what1, what2, std::nullopt, std::nullopt, nullptr, nullptr, false, s_warn);
}

const std::string multiple_msg =
    "MULTIPLE ELEMENTS OF THE SAME NAME BUT WITH DIFFERENT ATTRIBUTE VALUES REFERENCED IN: ";

// APERTURE, X_LIMIT and Y_LIMIT read a pair (or all four) of limits that must agree.
void limit_to_value(std::string_view word, std::string_view ele_part, std::string_view attrib, lat_struct& lat,
                    double& value, bool& err_flag) {
  bounded_array<ele_ref_struct> hits;
  int n_found = 0;
  bool loc_err = false;
  if (parser_locate_eles(ele_part, lat, hits, n_found, loc_err)) return;
  if (n_found == 0) {
    err_flag = loc_err;
    return;
  }

  const ele_struct& first = *hits(1).ele;
  const double x1 = first.value[x1_limit];
  const double y1 = first.value[y1_limit];
  if (attrib == "X_LIMIT") {
    if (x1 != first.value[x2_limit]) return;
    value = x1;
  } else if (attrib == "Y_LIMIT") {
    if (y1 != first.value[y2_limit]) return;
    value = y1;
  } else {
    if (x1 != first.value[x2_limit] || x1 != y1 || y1 != first.value[y2_limit]) return;
    value = x1;
  }

  for (int i = 2; i <= n_found; ++i) {
    const ele_struct& e = *hits(i).ele;
    if (e.value[x1_limit] != x1 || e.value[y1_limit] != y1) {
      error(multiple_msg + std::string(word));
      return;
    }
  }
  err_flag = false;
}

void attribute_to_value(std::string_view word, std::string_view ele_part, std::string_view attrib,
                        lat_struct& lat, double& value, bool& err_flag) {
  bounded_array<all_pointer_struct> ptrs;
  bounded_array<ele_ref_struct> eles;
  bool err = false;
  int ix_attrib = 0;
  int n_found = 0;
  // The attribute's lookup takes every match of a rank the file may not give.
  if (ele_part.find("##") != std::string_view::npos && parser_locate_eles(ele_part, lat, eles, n_found, err)) return;
  pointers_to_attribute(lat, ele_part, attrib, true, ptrs, err, false, &eles, &ix_attrib);
  if (err || ptrs.size() == 0) {
    error("BAD ATTRIBUTE: " + std::string(word));
    return;
  }

  auto as_real = [](const all_pointer_struct& p, double& v) {
    if (p.real_ptr) v = *p.real_ptr;
    else if (p.int_ptr) v = static_cast<double>(*p.int_ptr);
    else return false;
    return true;
  };

  double v0 = 0;
  if (!as_real(ptrs(1), v0)) {
    error("ATTRIBUTE IS NOT REAL OR INTEGER: " + std::string(word));
    return;
  }

  // Dependent values are computed only when the lattice is expanded.
  if (bp_com.parser_name == "kesp_parser") {
    for (int i = 1; i <= eles.size(); ++i) {
      const ele_struct* e = eles(i).ele;
      if (!e) continue;
      const int ix = attribute_index1(*e, attrib);
      if (ix > 0 && attribute_info(*e, ix).state == attrib_dependent) {
        error("DEPENDENT ATTRIBUTE IS NOT CALCULATED BEFORE LATTICE EXPANSION AND",
              "THEREFORE CANNOT BE USED BEFORE ANY EXPAND_LATTICE COMMAND: " + std::string(word));
        return;
      }
    }
  }

  for (int i = 2; i <= ptrs.size(); ++i) {
    double v = 0;
    if (!as_real(ptrs(i), v) || v != v0) {
      error(multiple_msg + std::string(word));
      return;
    }
  }
  value = v0;
  err_flag = false;
}

}  // namespace

// ---------------------------------------------------------------- table

void reallocate_bp_com_const() {
  auto& c = bp_com.const_k;
  const int n = std::max(bp_com.num_const + 100, c.size());
  c.lb = 1;
  c.v.resize(static_cast<std::size_t>(n));
  c.allocated = true;
}

int find_parser_constant(std::string_view name) {
  const std::string key = const_key(name);
  const int pos = const_lower_bound(key);
  if (pos > bp_com.num_const || sorted_name(pos) != key) return 0;
  return bp_com.const_k(pos).indexx;
}

// ---------------------------------------------------------------- values

void parse_evaluate_value(std::string_view err_str, double& value, lat_struct& lat, char& delim, bool& delim_found,
                          bool& err_flag, std::optional<std::string_view> end_delims, std::string* string_out,
                          std::optional<std::string_view> str_in) {
  err_flag = true;

  std::string rest;
  if (str_in) rest = std::string(str_in->substr(0, value_text_len));

  auto next_word = [&](std::string& word, bool first) {
    int ix_word = 0;
    if (str_in) {
      std::string d;
      word_read(rest, value_delims, word, ix_word, d, delim_found, rest);
      delim = d.empty() ? ' ' : d[0];
    } else {
      get_next_word(word, ix_word, value_delims, delim, delim_found, false, first);
    }
  };

  std::string text;
  std::string word;
  int n_parens = 0;
  bool first = true;
  const bool fatal_before = bp_com.fatal_error_flag;
  for (;;) {
    next_word(word, first);
    // An inline file that could not be opened ends the value.
    if (first && !fatal_before && bp_com.fatal_error_flag) return;
    first = false;
    text += word;
    if (!delim_found) break;
    if (delim == ',' || delim == ')' || delim == '}') {
      if (n_parens == 0) break;
      text += delim;
      if (delim == ')') --n_parens;
    } else if (delim == ':' || delim == '|') {
      break;
    } else {
      text += delim;
      if (delim == '(') ++n_parens;
    }
    if (text.size() > value_text_len) text.resize(value_text_len);
  }
  if (text.size() > value_text_len) text.resize(value_text_len);

  if (end_delims && (!delim_found || end_delims->find(delim) == std::string_view::npos)) {
    error("BAD DELIMITOR AFTER VALUE", "FOR: " + std::string(err_str));
    return;
  }

  if (string_out) {
    *string_out = text;
    err_flag = false;
    return;
  }

  if (double v = 0; read_real(text, v)) {
    value = v;
    err_flag = false;
    return;
  }

  expression_stack_t stack;
  int n_atom = 0;
  bool err = false;
  std::string err_msg;
  expression_string_to_stack(text, stack, n_atom, err, err_msg);
  if (err) {
    error(err_msg, "FOR: " + std::string(err_str));
    if (err_msg == "MALFORMED EXPRESSION") bp_com.parse_line.clear();
    return;
  }

  for (int i = 1; i <= n_atom; ++i) {
    expression_atom_struct& atom = stack(i);
    switch (atom.type) {
      case expr_ran:
      case expr_ran_gauss:
        bp_set_ran_status();
        break;
      case expr_variable: {
        bool w_err = true;
        word_to_value(atom.name, lat, atom.value, w_err);
        if (w_err) return;
        break;
      }
      case expr_species_const: {
        const int id = species_id(atom.name);
        if (id == invalid_species) {
          error("INVALID PARTICLE SPECIES: " + atom.name);
          return;
        }
        atom.value = id;
        break;
      }
      default:
        break;
    }
  }

  // A failed evaluation stores nothing and is reported as a failure.
  double v = 0;
  evaluate_expression_stack(stack, v, err, err_msg);
  if (err) {
    error(err_msg, "FOR: " + std::string(err_str));
    return;
  }
  value = v;
  err_flag = false;
}

void word_to_value(std::string_view word, lat_struct& lat, double& value, bool& err_flag) {
  err_flag = true;
  const std::string_view w = trim_both(word);

  if (!w.empty() && std::string_view("-+.0123456789").find(w[0]) != std::string_view::npos) {
    if (!read_real(w, value)) {
      error("BAD VARIABLE: " + std::string(word));
      return;
    }
    err_flag = false;
    return;
  }

  std::string name = upcase(w);
  int ix_name = static_cast<int>(name.size());
  if (name.size() > 80) name.resize(80);
  if (!verify_valid_name(name, ix_name, 80)) return;

  const std::size_t ix_open = name.find('[');
  if (ix_open == std::string::npos) {
    if (const int ix = find_parser_constant(name); ix > 0) {
      value = bp_com.const_k(ix).value;
      err_flag = false;
      return;
    }

    for (std::size_t i = 0; i < old_style_physical_const_list.size(); ++i) {
      const named_constant_struct& old = old_style_physical_const_list[i];
      if (upcase(old.name) != name) continue;
      // The old names are the anomalous moments, the last four predefined constants.
      const named_constant_struct& now = physical_const_list[physical_const_list.size() - 4 + i];
      warning("DEPRECATED OLD STYLE PHYSICAL CONSTANT: " + std::string(old.name),
              "PLEASE REPLACE WITH: " + std::string(now.name));
      value = old.value;
      err_flag = false;
      return;
    }

    warning("VARIABLE USED BUT NOT YET DEFINED: " + name, "WILL TREAT AS ZERO.");
    value = 0;
    add_parser_constant(const_key(name));
    err_flag = false;
    return;
  }

  const std::string ele_part = name.substr(0, ix_open);
  const std::size_t ix_close = name.find(']', ix_open);
  const std::string attrib = name.substr(ix_open + 1, ix_close == std::string::npos ? std::string::npos
                                                                                   : ix_close - ix_open - 1);

  if (attrib == "S" && bp_com.parser_name == "kesp_parser") {
    error("\"S\" ATTRIBUTE CAN ONLY BE USED WITH KESP_PARSER2");
    return;
  }

  if (attrib == "APERTURE" || attrib == "X_LIMIT" || attrib == "Y_LIMIT") {
    limit_to_value(name, ele_part, attrib, lat, value, err_flag);
    return;
  }

  attribute_to_value(name, ele_part, attrib, lat, value, err_flag);
}

// ---------------------------------------------------------------- definitions

void parser_add_constant(std::string_view word, lat_struct& lat) {
  const std::string key = const_key(word);
  char delim = ' ';
  bool delim_found = false;
  bool err = true;
  double value = 0;

  if (const int ix = find_parser_constant(key); ix > 0) {
    const double old_value = bp_com.const_k(ix).value;
    parse_evaluate_value(key, value, lat, delim, delim_found, err);
    // A failed evaluation has been reported already and leaves the old value.
    if (!err) {
      bp_com.const_k(ix).value = value;
      if (value == old_value) {
        warning("CONSTANTS ARE NOT ALLOWED TO BE REDEFINED: " + key,
                "BUT SINCE OLD_VALUE = NEW_VALUE THIS IS ONLY A WARNING...");
      } else {
        error("CONSTANTS ARE NOT ALLOWED TO BE REDEFINED: " + key);
      }
    }
  } else {
    // The entry exists (at 0) while its own expression is evaluated.
    const int n = add_parser_constant(key);
    parse_evaluate_value(key, value, lat, delim, delim_found, err);
    if (!err) bp_com.const_k(n).value = value;

    auto& c = lat.constant;
    expression_atom_struct atom;
    atom.name = key;
    atom.value = bp_com.const_k(n).value;
    c.lb = 1;
    c.v.push_back(atom);
    c.allocated = true;
  }

  if (delim_found && !err) {
    error("EXTRA CHARACTERS ON RHS: " + std::string(trim_both(bp_com.parse_line)), "FOR CONSTANT: " + key);
  }
}

// ---------------------------------------------------------------- small readers

bool evaluate_logical(std::string_view word, int& iostat) {
  iostat = -1;
  const std::string_view w = trim_both(word);
  if (w.empty()) return false;
  const std::string piece = upcase(w.substr(0, w.find_first_of(" \t")));
  if (piece == ".TRUE." || piece == "TRUE" || piece == "T") {
    iostat = 0;
    return true;
  }
  if (piece == ".FALSE." || piece == "FALSE" || piece == "F") iostat = 0;
  return false;
}

void parser_get_integer(int& int_val, std::string& word, int& ix_word, char& delim, bool& delim_found, bool& err_flag,
                        std::optional<std::string_view> err_str1, std::optional<std::string_view> err_str2) {
  get_next_word(word, ix_word, ":,=(){} ", delim, delim_found);
  if (is_integer(word)) {
    const std::string_view w = trim_both(word);
    const std::size_t skip = (!w.empty() && w[0] == '+') ? 1 : 0;
    int v = 0;
    const auto res = std::from_chars(w.data() + skip, w.data() + w.size(), v);
    // A number beyond the integer range is no integer.
    if (res.ec == std::errc()) {
      int_val = v;
      err_flag = false;
      return;
    }
  }
  err_flag = true;
  if (err_str1) parser_error(*err_str1, err_str2);
  else error("INTEGER EXPECTED, I DO NOT UNDERSTAND: " + word);
}

void parser_get_logical(const ele_struct& ele, std::string_view attrib_name, bool& logic_val, std::string& word,
                        int& ix_word, char& delim, bool& delim_found, bool& err_flag) {
  get_next_word(word, ix_word, ":,=()", delim, delim_found);
  int iostat = -1;
  logic_val = evaluate_logical(word, iostat);
  if (iostat == 0 && !word.empty()) {
    err_flag = false;
    return;
  }
  error("BAD \"" + std::string(trim_trailing(attrib_name)) + "\" SWITCH FOR: " + ele.name,
        "I DO NOT UNDERSTAND: " + word);
  err_flag = true;
}

int evaluate_array_index(bool& err_flag, std::string_view delim_list1, std::string& word2,
                         std::string_view delim_list2, char& delim2) {
  err_flag = true;
  std::string word;
  int ix_word = 0;
  char delim = ' ';
  bool delim_found = false;
  get_next_word(word, ix_word, delim_list1, delim, delim_found, true, false, 20);
  if (!delim_found || !is_integer(word)) return -1;
  const std::string_view w = trim_both(word);
  const std::size_t skip = (!w.empty() && w[0] == '+') ? 1 : 0;
  int index = 0;
  if (std::from_chars(w.data() + skip, w.data() + w.size(), index).ec != std::errc()) return -1;

  bool found2 = false;
  int ix2 = 0;
  get_next_word(word2, ix2, delim_list2, delim2, found2);
  err_flag = !found2;
  return index;
}

}  // namespace kesp
