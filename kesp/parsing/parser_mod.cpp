// The parser's state, its message routine, the PRINT directive and the small
// services around them.

#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_superimpose.hpp"
#include "kesp/parsing/parser_values.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/custom/kesp_hooks.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "numerical/nr_view.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/physical_constants.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/math/indexx_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

std::string_view rtrim(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

std::string cut(std::string_view s, std::size_t len) { return std::string(s.substr(0, len)); }

std::string_view ltrim(std::string_view s) {
  const auto n = s.find_first_not_of(" \t");
  return n == std::string_view::npos ? std::string_view{} : s.substr(n);
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

// An error that ends the parse on the spot goes through the one error stop:
// the files written so far are closed, the program records the stop, and the
// tables go with the release the parse holds for its stops.
[[noreturn]] void stop_on_parse_error() { sim_utils::err_exit(); }

}  // namespace

void parser_release_tables() {
  auto& ctx = parse_context;
  deallocate_lat_pointers(ctx.in_lat);
  ctx.plat.ele.clear();
  deallocate_ele_array_pointers(ctx.super_ele);
  parser_release_superimpose_copies();
}

void init_kesp_parser_common() {
  auto& c = bp_com.const_k;
  c.lb = 1;
  c.v.assign(num_predefined_const, parser_constant_struct{});
  c.allocated = true;
  std::vector<std::string> names;
  for (int i = 0; i < num_predefined_const; ++i) {
    c.v[static_cast<std::size_t>(i)].name = upcase(physical_const_list[static_cast<std::size_t>(i)].name);
    c.v[static_cast<std::size_t>(i)].value = physical_const_list[static_cast<std::size_t>(i)].value;
    names.push_back(c.v[static_cast<std::size_t>(i)].name);
  }
  std::vector<int> ix(names.size());
  indexx_str(names, numerical::ivec(ix.data(), static_cast<int>(ix.size())));
  for (std::size_t i = 0; i < ix.size(); ++i) c.v[i].indexx = ix[i];
  bp_com.num_const = num_predefined_const;
  bp_com.num_const_predefined = num_predefined_const;
}

void note_definition_place(ele_struct& ele) {
  if (const parser_file_struct* cf = bp_com.current_file) {
    ele.def_file = cf->full_name;
    ele.def_line = cf->i_line;
  }
}

bool parser_locate_eles(std::string_view name, lat_struct& lat, sim_utils::bounded_array<ele_ref_struct>& hits,
                        int& n_found, bool& err, const parser_ele_struct* pele) {
  std::string fault;
  lat_ele_locator(name, lat, hits, n_found, &err, true, -1, &fault);
  if (fault.empty()) return false;
  parser_error(fault, std::nullopt, std::nullopt, std::nullopt, nullptr, pele);
  return true;
}

void parser_error(std::string_view what1, std::optional<std::string_view> what2,
                  std::optional<std::string_view> what3, std::optional<std::string_view> what4,
                  const sequence_struct* seq, const parser_ele_struct* pele, bool stop_here, int level,
                  const std::vector<double>* r_array, const std::vector<int>* i_array, bool whole) {
  if (bp_com.print_err) {
    std::vector<std::string> lines;
    auto add = [&](std::string_view s) { lines.push_back(cut(s, parser_msg_line_len)); };
    auto add_what = [&](std::string_view s) { lines.push_back(whole ? std::string(s) : cut(s, parser_msg_line_len)); };
    // A file's name is shown whole, in a folder of any depth.
    auto add_file = [&](std::string_view head, std::string_view name) {
      lines.push_back(std::string(head) + std::string(name));
    };
    const std::string w1(rtrim(what1));
    const std::string pname(rtrim(bp_com.parser_name));
    const bool named = !pname.empty();
    if (level == s_info) add_what(named ? "Note from: " + pname + ": " + w1 : "Note: " + w1);
    else if (level == s_warn) add_what(named ? "WARNING IN " + pname + ": " + w1 : "WARNING: " + w1);
    else if (level == s_error) add_what(named ? "ERROR IN " + pname + ": " + w1 : "ERROR: " + w1);
    for (const auto& w : {what2, what3, what4}) {
      if (w) add_what("     " + std::string(rtrim(ltrim(*w))));
    }
    const parser_file_struct* cf = bp_com.current_file;
    const bool have_file = cf != nullptr && !is_blank(cf->full_name);
    if (seq != nullptr) {
      add_file("      IN FILE: ", rtrim(seq->file_name));
      add("      AT LINE: " + std::to_string(seq->line_number));
    } else if (have_file) {
      if (bp_com.input_line_valid) {
        add_file("      IN FILE: ", rtrim(cf->full_name));
        add("      AT OR BEFORE LINE: " + std::to_string(cf->i_line));
      } else {
        add_file("      ROOT FILE: ", rtrim(cf->full_name));
      }
    }
    if (bp_com.input_line_valid) {
      for (const auto* l : {&bp_com.input_line1, &bp_com.input_line2}) {
        if (!is_blank(*l)) add("     " + std::string(rtrim(ltrim(*l))));
      }
    }
    if (pele != nullptr) {
      add_file("      ELEMENT DEFINED IN FILE: ", rtrim(pele->lat_file));
      add("      AT LINE: " + std::to_string(pele->ix_line_in_file));
    }
    lines.emplace_back();
    out_io_nums nums;
    if (r_array != nullptr) nums.r_array = *r_array;
    if (i_array != nullptr) nums.i_array = *i_array;
    out_io(level, "parser_error", std::span<const std::string>(lines), nums, false);
  }

  if (level == s_warn) bp_com.write_digested = false;
  if (level == s_error) {
    bp_com.error_flag = true;
    if (stop_here) {
      if (global_com.stop_on_error) stop_on_parse_error();
      bp_com.fatal_error_flag = true;
    }
  }
}

void add_lat_file_name(std::string_view name) {
  auto& f = bp_com.lat_file_names;
  if (!f.allocated) {
    f.lb = 1;
    f.allocated = true;
  }
  if (bp_com.num_lat_files >= f.size()) f.v.resize(static_cast<std::size_t>(f.size() + 100));
  ++bp_com.num_lat_files;
  // A file's name whole, at any depth: the digested file checks it again.
  f(bp_com.num_lat_files) = name.starts_with('!') ? cut(rtrim(name), parser_file_name_len) : std::string(rtrim(name));
  bp_com.lat_sources.resize(static_cast<std::size_t>(bp_com.num_lat_files));
  bp_com.lat_sources.back() = {};
}

void parser_print_line(lat_struct& lat, bool& end_of_file) {
  // The keyword and the one character after it go.
  std::string_view line = bp_com.input_line2;
  const auto i0 = line.find_first_not_of(" \t");
  line = i0 == std::string_view::npos ? std::string_view{} : line.substr(i0);
  const auto iw = line.find_first_of(" ,\t");
  line = iw == std::string_view::npos ? std::string_view{} : line.substr(iw + 1);
  std::string text = cut(ltrim(line), parse_line_len);

  while (true) {
    const auto a = text.find('`');
    if (a == std::string::npos) break;
    const auto b = text.find('`', a + 1);
    if (b == std::string::npos) break;
    const std::string expr = text.substr(a + 1, b - a - 1);
    double value = 0;
    char delim = ' ';
    bool delim_found = false, err = true;
    parse_evaluate_value("PRINT STATEMENT EVALUATION", value, lat, delim, delim_found, err, std::nullopt, nullptr,
                         std::string_view(expr));
    const std::string val = err ? "???" : std::string(rtrim(ltrim(real_to_string(value, 20, 14))));
    text = cut(text.substr(0, a) + val + text.substr(b + 1), parse_line_len);
  }

  const std::string shown(rtrim(text));
  add_lat_file_name("!PRINT:" + shown);
  out_io(s_important, "parser_print_line", "Message in Lattice File: " + shown, out_io_nums{}, false);
  load_parse_line("init", 1, end_of_file);
}

void parser_init_custom_elements(lat_struct& lat) {
  for (auto& branch : lat.branch) {
    if (!branch.ele || branch.n_ele_max == nullptr) continue;
    const int n_max = std::min(*branch.n_ele_max, branch.ele.ubound());
    for (int i = 1; i <= n_max; ++i) {
      ele_struct& ele = branch.ele[i];
      if (ele.tracking_method == custom || ele.mat6_calc_method == custom ||
          ele.spin_tracking_method == custom || ele.field_calc == custom || ele.aperture_type == custom) {
        bool err = false;
        kesp_hooks.init_custom(ele, err);
        if (err) bp_com.error_flag = true;
      }
    }
  }
}

void bp_set_ran_status() {
  if (bp_com.digest_info.ran_status == 0) bp_com.digest_info.ran_used_unseeded = true;
  else if (bp_com.digest_info.ran_status == 1) bp_com.digest_info.ran_used_seeded = true;
}

void allocate_plat(parser_lat_struct& plat, int n_ele_max) {
  const auto n = static_cast<std::size_t>(n_ele_max + 1);
  if (plat.ele.size() < n) plat.ele.resize(n);
}

std::string parser_translate_attribute_name(int key, std::string_view name) {
  const std::string_view n = rtrim(name);
  if (n == "REF") return "REFERENCE";
  if (key == rbend) {
    if (n == "L") return "L_CHORD";
    if (n == "L_ARC") return "L";
  }
  if (key == rfcavity && n == "LAG") return "PHI0";
  return std::string(n);
}

}  // namespace kesp
