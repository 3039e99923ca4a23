#include "kesp/parsing/parser_lists.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "kesp/code/pointers_to_attribute.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

std::string cat(std::string_view a, std::string_view b) {
  std::string s(a);
  s += b;
  return s;
}

// The generic list reader: one expression per item; `store` puts item n into
// the table (growing it) and may refuse the value.
template <class Store>
bool read_list(lat_struct& lat, std::string_view number_msg, char separator, char close_delim, int& num_found,
               std::string_view err_str, Store store) {
  for (;;) {
    double value = 0;
    char delim = ' ';
    bool delim_found = false;
    bool err = true;
    parse_evaluate_value(number_msg, value, lat, delim, delim_found, err);
    if (err) return false;
    ++num_found;
    if (!store(num_found, value)) return false;
    if (delim_found && delim == close_delim) return true;
    if (delim_found && delim == separator) continue;
    parser_error(cat("BAD SEPARATOR IN: ", err_str));
    return false;
  }
}

}  // namespace

bool parse_real_list2(lat_struct& lat, std::string_view err_str, bounded_array<double>& table, int& num_found,
                      int num_expected, char open_delim, char separator, char close_delim, double default_value) {
  num_found = 0;
  std::string word;
  int ix_word = 0;
  char delim = ' ';
  bool delim_found = false;
  get_next_word(word, ix_word, std::string(1, open_delim), delim, delim_found);
  if (!word.empty() || !delim_found || delim != open_delim) {
    parser_error(cat("BAD OPENING DELIMITER IN: ", err_str));
    return false;
  }

  if (!table.allocated || table.size() < num_expected) re_allocate_real(table, num_expected, false);
  std::fill(table.v.begin(), table.v.end(), default_value);

  return read_list(lat, cat("BAD REAL NUMBER IN: ", err_str), separator, close_delim, num_found, err_str,
                   [&](int n, double value) {
                     if (n > table.size()) re_allocate_real(table, 2 * n, true, default_value);
                     table(n) = value;
                     return true;
                   });
}

bool parse_integer_list2(std::string_view err_str, lat_struct& lat, bounded_array<int>& table, int& num_found,
                         int num_expected, char open_delim, char separator, char close_delim, int default_value) {
  num_found = 0;
  if (open_delim != ' ') {
    std::string word;
    int ix_word = 0;
    char delim = ' ';
    bool delim_found = false;
    get_next_word(word, ix_word, std::string(1, open_delim), delim, delim_found);
    if (!word.empty() || !delim_found || delim != open_delim) {
      parser_error(err_str);
      return false;
    }
  }

  if (!table.allocated || table.size() < num_expected) re_allocate_integer(table, num_expected, false);
  std::fill(table.v.begin(), table.v.end(), default_value);

  return read_list(lat, cat("BAD NUMBER IN: ", err_str), separator, close_delim, num_found, err_str,
                   [&](int n, double value) {
                     const double r = std::nearbyint(value);
                     // Out of the integer range counts as not an integer.
                     if (std::abs(value - r) > 1e-10 || !(std::abs(r) <= std::numeric_limits<int>::max())) {
                       parser_error(cat("BAD INTEGER NUMBER IN: ", err_str));
                       return false;
                     }
                     if (n > table.size()) re_allocate_integer(table, 2 * n, true, default_value);
                     table(n) = static_cast<int>(r);
                     return true;
                   });
}

bool parse_real_list(lat_struct& lat, std::string_view err_str, std::span<double> real_array, bool exact_size,
                     char open_delim, char separator, char close_delim, double default_value) {
  bounded_array<double> work;
  int num_found = 0;
  const int n_array = static_cast<int>(real_array.size());
  if (!parse_real_list2(lat, err_str, work, num_found, n_array, open_delim, separator, close_delim, default_value))
    return false;
  if (num_found > n_array || (exact_size && num_found < n_array)) {
    parser_error(err_str);
    return false;
  }
  for (int i = 1; i <= num_found; ++i) real_array[static_cast<std::size_t>(i - 1)] = work(i);
  return true;
}

bool parse_integer_list(std::string_view err_str, lat_struct& lat, std::span<int> int_array, bool exact_size,
                        char open_delim, char separator, char close_delim, int default_value) {
  bounded_array<int> work;
  int num_found = 0;
  const int n_array = static_cast<int>(int_array.size());
  if (!parse_integer_list2(err_str, lat, work, num_found, n_array, open_delim, separator, close_delim,
                           default_value))
    return false;
  if (num_found > n_array || (exact_size && num_found < n_array)) {
    parser_error(err_str);
    return false;
  }
  for (int i = 1; i <= num_found; ++i) int_array[static_cast<std::size_t>(i - 1)] = work(i);
  return true;
}

bool parse_real_lists(lat_struct& lat, const ele_struct& ele, std::string_view err_str, array2d<double>& table,
                      int num_expected) {
  if (!table.allocated) re_allocate_real2d(table, 100, num_expected);

  std::string word;
  int ix_word = 0;
  char delim = ' ';
  bool delim_found = false;
  auto bad_delim = [&] { parser_error("BAD DELIMITOR", "FOR ELEMENT: " + ele.name); };

  get_next_word(word, ix_word, "{}=,()[]", delim, delim_found);
  if (!word.empty() || !delim_found || delim != '{') {
    bad_delim();
    return false;
  }

  bounded_array<double> list;
  int n_list = 0;
  for (;;) {
    int num_found = 0;
    if (!parse_real_list2(lat, err_str, list, num_found, num_expected)) return false;
    if (num_found != num_expected) {
      parser_error(err_str);
      return false;
    }
    ++n_list;
    if (n_list > table.m || num_expected > table.n)
      re_allocate_real2d(table, std::max(table.m, 2 * n_list), std::max(table.n, num_expected), false);
    for (int j = 1; j <= num_expected; ++j) table(n_list, j) = list(j);

    get_next_word(word, ix_word, "{}=,()[]", delim, delim_found);
    if (!word.empty() || !delim_found || (delim != ',' && delim != '}')) {
      bad_delim();
      return false;
    }
    if (delim == '}') {
      re_allocate_real2d(table, n_list, table.n, true);
      return true;
    }
  }
}

void get_list_of_names(std::string_view err_str, string_array& name_list, char& delim, bool& delim_found,
                       bool& err_flag) {
  err_flag = true;
  const std::string first_line = cat("ERROR PARSING: ", err_str);
  std::string word;
  int ix_word = 0;

  get_next_word(word, ix_word, "{,}()", delim, delim_found);
  bool braced = false;
  if (delim_found && delim == '{') {
    if (!word.empty()) {
      parser_error(first_line, "FOUND STUFF BEFORE OPENING \"{\"");
      return;
    }
    braced = true;
    get_next_word(word, ix_word, "{,}()", delim, delim_found);
  }

  re_allocate_string(name_list, 10, true);
  int n_names = 0;
  for (;;) {
    ++n_names;
    if (n_names > name_list.size()) re_allocate_string(name_list, n_names + 10, true);
    name_list(n_names) = word.substr(0, name_list.len);

    auto done = [&] {
      re_allocate_string(name_list, n_names, true);
      err_flag = false;
    };

    if (!delim_found) {
      if (braced) parser_error(first_line, "MISMATCHED {} BRACES");
      else done();
      return;
    }
    if (delim == '}') {
      if (!braced) {
        parser_error(first_line, "MISMATCHED {} BRACES");
        return;
      }
      get_next_word(word, ix_word, ",=:", delim, delim_found);
      done();
      return;
    }
    if (delim == ',') {
      if (!braced) {
        done();
        return;
      }
      get_next_word(word, ix_word, "{,}()", delim, delim_found);
      continue;
    }
    parser_error(first_line, "MALFORMED STATEMENT");
    return;
  }
}

void get_switch(std::string_view name, std::span<const std::string_view> name_list, int& switch_value,
                bool& err_flag, const ele_struct& ele, char& delim, bool& delim_found) {
  err_flag = true;
  std::string word;
  int ix_word = 0;
  get_next_word(word, ix_word, ":,=(){}", delim, delim_found, true, false, switch_word_len);

  const std::string_view name_t = trim_trailing(name);
  if (name_t == "FIELD_CALC" && (word == "GRID" || word == "MAP")) {
    parser_error("FIELD_CALC = " + word, "HAS BEEN CHANGED TO FIELD_CALC = FIELDMAP",
                 "Program will execute as normal...",
                 "[But eventually this warning will be converted to an error. You have been warned!]", nullptr,
                 nullptr, false, s_warn);
    word = "FIELDMAP";
  }

  const std::string line1 = "BAD \"" + std::string(name_t) + "\" SWITCH FOR: " + ele.name;
  const std::string line2 = "I DO NOT UNDERSTAND: " + word;

  if (const std::size_t ix_open = word.find('['); ix_open != std::string::npos) {
    const std::string attrib = word.back() == ']' ? word.substr(ix_open + 1, word.size() - ix_open - 2) : "";
    if (word.back() != ']' || attrib != name_t) {
      parser_error(line1, line2);
      return;
    }
    const std::string ele_part = word.substr(0, ix_open);
    const std::string line_ele = "EVALUATING SWITCH IN ELEMENT: " + ele.name;
    bounded_array<all_pointer_struct> ptrs;
    bounded_array<ele_ref_struct> eles;
    bool err = true;
    int n_found = 0;
    if (ele.branch && ele.branch->lat) {
      pointers_to_attribute(*ele.branch->lat, ele_part, attrib, true, ptrs, err, false, &eles);
      if (!err) n_found = ptrs.size();
    }
    if (n_found == 0) {
      parser_error("NO ELEMENT FOUND TO EVALUATE: " + word, line_ele);
      return;
    }
    if (n_found > 1) {
      parser_error("MULTIPLE ELEMENTS FOUND FOR EVALUATING: " + word, line_ele);
      return;
    }
    const all_pointer_struct& p = ptrs(1);
    if (p.int_ptr) switch_value = *p.int_ptr;
    else if (p.real_ptr) switch_value = static_cast<int>(std::lround(*p.real_ptr));
    else {
      parser_error(line1, line2);
      return;
    }
    err_flag = false;
    return;
  }

  const std::vector<std::string> names(name_list.begin(), name_list.end());
  int ix = 0;
  match_word(word, names, ix, false, false);
  if (ix > 0) {
    switch_value = ix;
    err_flag = false;
    return;
  }

  std::string possible = "POSSIBILITIES ARE: ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string_view nm = trim_trailing(names[i]);
    if (i == 0) {
      possible += nm;
      continue;
    }
    if (nm == "!NULL" || upcase(nm) == "GARBAGE!") continue;
    possible += ", ";
    possible += nm;
  }
  parser_error(line1, line2, possible);
}

}  // namespace kesp
