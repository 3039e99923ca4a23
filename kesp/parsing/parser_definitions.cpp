// Element, line and list definitions and attribute redefinitions of the
// statement loop, and the entering of a new name into the definition tables.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_lords.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

std::string_view rtrim(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

std::string cut(std::string_view s, std::size_t len) { return std::string(s.substr(0, len)); }

bool has_wildcard(std::string_view s) { return s.find_first_of("*%") != std::string_view::npos; }

// Sorted position of `name` in the definitions' name index (first of equals).
std::vector<int>::iterator name_position(std::string_view name) {
  auto& ctx = parse_context;
  return std::lower_bound(ctx.in_indexx.begin(), ctx.in_indexx.end(), name, [&](int slot, std::string_view n) {
    return std::string_view(ctx.in_name[static_cast<std::size_t>(slot)]) < n;
  });
}

// Keys of the pseudo-elements that class and wildcard redefinitions never reach.
bool is_global_pseudo_key(int key) {
  return key == bend_sol_ || key == def_mad_beam || key == def_parameter || key == beginning_ele ||
         key == def_beam_start;
}

}  // namespace

int parser_find_definition(std::string_view name) {
  auto& ctx = parse_context;
  const std::string_view n = rtrim(name);
  const auto it = name_position(n);
  if (it == ctx.in_indexx.end() || ctx.in_name[static_cast<std::size_t>(*it)] != n) return -1;
  return *it;
}

bool new_element_init(std::string_view name_in) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;
  const std::string name = cut(rtrim(name_in), parser_name_len);

  if (name == "BEGINNING" || name == "BEAM" || name == "BEAM_START" || name == "END") {
    parser_error("ELEMENT NAME CORRESPONDS TO A RESERVED WORD: " + name);
    return true;
  }

  const auto pos = name_position(name);
  if (pos != ctx.in_indexx.end() && ctx.in_name[static_cast<std::size_t>(*pos)] == name) {
    parser_error("DUPLICATE ELEMENT, LINE, OR LIST NAME: " + name);
    return true;
  }
  const auto at = pos - ctx.in_indexx.begin();

  if (in_lat.n_ele_max + 1 > static_cast<int>(in_lat.ele.size()) - 1) {
    allocate_lat_ele_array(in_lat);
    const int last = static_cast<int>(in_lat.ele.size()) - 1;
    allocate_plat(ctx.plat, last);
    for (int i = in_lat.n_ele_max + 1; i <= last; ++i) in_lat.ele[static_cast<std::size_t>(i)].ix_parse = i;
  }

  const int ix = in_lat.n_ele_max + 1;
  ctx.in_name.push_back(name);
  ctx.in_indexx.insert(ctx.in_indexx.begin() + at, ix);
  in_lat.n_ele_max = ix;

  ele_struct& ele = in_lat.ele[static_cast<std::size_t>(ix)];
  ele.name = name;
  ele.ix_ele = ix;
  ele.ix_parse = ix;
  ele.branch = &in_lat.branch[0];
  parser_ele_struct& pele = ctx.plat.ele[static_cast<std::size_t>(ix)];
  if (const parser_file_struct* cf = bp_com.current_file) {
    pele.lat_file = cf->full_name;
    pele.ix_line_in_file = cf->i_line;
  }
  note_definition_place(ele);
  return false;
}

parser_statement_end parser_replacement_line(kesp_parser_locals_struct& loc) {
  auto& ctx = parse_context;
  // The arguments go into the record after the last, which the definition
  // then takes; the table always has it.
  std::vector<std::string> args;
  char d = ' ';
  bool err = true;
  get_sequence_args(loc.word_1, args, d, err);
  if (err) return parser_statement_end::next;
  sequence_struct& next_seq = ctx.sequence(ctx.n_sequence + 1);
  next_seq.current_arg.assign(args.size(), std::string{});
  next_seq.dummy_arg = std::move(args);

  int ix = 0;
  get_next_word(loc.word_2, ix, "(): =,", loc.delim, loc.delim_found);
  if (ix != 0) {
    parser_error("\":\" NOT FOUND AFTER REPLACEMENT LINE ARGUMENT LIST. FOUND: " + loc.word_2,
                 "FOR LINE: " + loc.word_1);
    return parser_statement_end::next;
  }
  if (loc.delim != ':') {
    parser_error("EXPECTED DELIMITER TO BE \":\". BUT IT IS: \"" + std::string(1, loc.delim),
                 "\" AFTER WORD: " + loc.word_1);
    return parser_statement_end::next;
  }
  return parser_element_definition(loc, true);
}

parser_statement_end parser_element_definition(kesp_parser_locals_struct& loc, bool arg_list_found) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;
  const std::string name = cut(rtrim(loc.word_1), parser_name_len);

  int ix_class = 0;
  get_next_word(loc.word_2, ix_class, ":=,", loc.delim, loc.delim_found);
  if (ix_class == 0) {
    parser_error("NOTHING FOUND AFTER: " + name);
    return parser_statement_end::end_release;
  }

  bool multipass = false;
  if (loc.word_2 == "LINE[MULTIPASS]") {
    loc.word_2 = "LINE";
    ix_class = 4;
    multipass = true;
  }
  if (!verify_valid_name(loc.word_2, ix_class)) return parser_statement_end::next;

  if (arg_list_found && loc.word_2 != "LINE") {
    parser_error("ARGUMENTS \"XYZ(...):\" ARE ONLY USED WITH REPLACEMENT LINES.", "FOR: " + name);
    return parser_statement_end::next;
  }

  // LINE and LIST.
  if (loc.word_2 == "LINE" || loc.word_2 == "LIST") {
    parser_raise_sequence_count();
    int iseq = ctx.n_sequence;
    {
      sequence_struct& seq = ctx.sequence(iseq);
      seq.name = name;
      seq.multipass = multipass;
      if (!arg_list_found) {
        seq.dummy_arg.clear();
        seq.current_arg.clear();
      }
      if (const parser_file_struct* cf = bp_com.current_file) {
        seq.file_name = cf->full_name;
        seq.line_number = cf->i_line;
      }
    }
    const bool failed = new_element_init(name);
    if (loc.delim != '=') parser_error("EXPECTING: \"=\" BUT GOT: " + std::string(1, loc.delim));

    sequence_struct& seq = ctx.sequence(iseq);
    int key = 0;
    if (loc.word_2 == "LIST") {
      seq.type = list_seq;
      key = list_seq;
    } else if (arg_list_found) {
      seq.type = replacement_line_seq;
      key = replacement_line_seq;
    } else {
      seq.type = line_seq;
      key = line_ele;
    }
    if (!failed) {
      ele_struct& ele = in_lat.ele[static_cast<std::size_t>(in_lat.n_ele_max)];
      ele.key = key;
      if (key == line_ele) set_ele_defaults(ele);
    }

    parse_line_or_list(ctx.sequence, iseq, in_lat, true);
    // Internal sub-lines took the records up to iseq; the one after stays present.
    ctx.n_sequence = std::max(ctx.n_sequence, iseq);
    if (ctx.n_sequence >= ctx.sequence.size()) {
      --ctx.n_sequence;
      parser_raise_sequence_count();
    }
    return parser_statement_end::next;
  }

  // Element definition.
  if (new_element_init(name)) return parser_statement_end::next;
  const int ix = in_lat.n_ele_max;
  ele_struct& ele = in_lat.ele[static_cast<std::size_t>(ix)];
  parser_ele_struct& pele = ctx.plat.ele[static_cast<std::size_t>(ix)];

  const int ix_from = parser_find_definition(loc.word_2);
  if (ix_from >= 0 && ix_from < ix) {
    pele = ctx.plat.ele[static_cast<std::size_t>(ix_from)];
    ele_equal_ele(ele, in_lat.ele[static_cast<std::size_t>(ix_from)]);
    note_definition_place(ele);
    ele.name = name;
    ele.ix_ele = ix;
    ele.ix_parse = ix;
    ele.branch = &in_lat.branch[0];
  } else {
    if (loc.word_2 == "BRANCH") {
      parser_error("\"BRANCH\" ELEMENT IS NOW NAMED A \"FORK\" ELEMENT.",
                   "PLEASE MODIFY YOUR LATTICE FILE ACCORDINGLY.", std::nullopt, std::nullopt, nullptr, nullptr,
                   false, s_warn);
      loc.word_2 = "FORK";
    } else if (loc.word_2 == "PHOTON_BRANCH") {
      parser_error("\"PHOTON_BRANCH\" ELEMENT IS NOW NAMED A \"PHOTON_FORK\" ELEMENT.",
                   "PLEASE MODIFY YOUR LATTICE FILE ACCORDINGLY.", std::nullopt, std::nullopt, nullptr, nullptr,
                   false, s_warn);
      loc.word_2 = "PHOTON_FORK";
    }
    const int key = key_name_to_key_index(loc.word_2, true);
    if (key < 1) {
      parser_error("KEY NAME NOT RECOGNIZED OR AMBIGUOUS: " + loc.word_2, "FOR ELEMENT: " + name);
      return parser_statement_end::next;
    }
    ele.key = key;
    set_ele_defaults(ele);
  }

  // Lords: the slave list comes first.
  if (ele.key == group || ele.key == overlay || ele.key == girder) {
    if (loc.delim != '=') {
      parser_error("EXPECTING: \"=\" BUT GOT: " + std::string(1, loc.delim), "FOR ELEMENT: " + name);
      return parser_statement_end::next;
    }
    ele.lord_status = ele.key == group ? group_lord : ele.key == overlay ? overlay_lord : girder_lord;
    bool err = true;
    get_overlay_group_names(ele, in_lat, pele, loc.delim, loc.delim_found, false, err);
    if (err) return parser_statement_end::next;
    if (ele.key != girder && !loc.delim_found) {
      parser_error("NO CONTROL ATTRIBUTE GIVEN AFTER CLOSING \"}\"", "FOR ELEMENT: " + name);
      return parser_statement_end::next;
    }
  }

  while (loc.delim_found) {
    if (loc.delim != ',') {
      parser_error("EXPECTING: \",\" BUT GOT: " + std::string(1, loc.delim), "FOR ELEMENT: " + name);
      return parser_statement_end::next;
    }
    bool err = true;
    parser_set_attribute(def_mode, in_lat.ele[static_cast<std::size_t>(ix)], loc.delim, loc.delim_found, err,
                         &ctx.plat.ele[static_cast<std::size_t>(ix)]);
    if (bp_com.fatal_error_flag) return parser_statement_end::end_release;
    if (err) return parser_statement_end::next;
  }
  return parser_statement_end::next;
}

parser_statement_end parser_attribute_redefinition(kesp_parser_locals_struct& loc) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;

  std::string attrib;
  int ix = 0;
  get_next_word(attrib, ix, "]", loc.delim, loc.delim_found);
  if (!loc.delim_found) {
    parser_error("OPENING \"[\" FOUND WITHOUT MATCHING \"]\"");
    return parser_statement_end::next;
  }
  get_next_word(loc.word_2, ix, ":=", loc.delim, loc.delim_found);
  if (!loc.delim_found || ix != 0) {
    parser_error("MALFORMED ELEMENT ATTRIBUTE REDEFINITION");
    return parser_statement_end::next;
  }
  if (loc.delim == ':') {
    parser_error("MALFORMED ELEMENT ATTRIBUTE REDEF");
    return parser_statement_end::next;
  }

  std::string target(rtrim(loc.word_1));
  if (!target.empty() && target[0] == '+') {
    target.erase(0, 1);
    parser_error("\"+\" sign prefix construct deprecated. Please remove it.", std::nullopt, std::nullopt,
                 std::nullopt, nullptr, nullptr, false, s_warn);
  }

  loc.parse_line_save = cut(std::string(rtrim(attrib)) + " = " + bp_com.parse_line, parse_line_len);

  // After one application: true when the statement is over.
  auto applied = [&](bool err) {
    if (!err && loc.delim_found) parser_error("BAD DELIMITER: " + std::string(1, loc.delim));
    if (err || loc.delim_found) {
      bp_com.parse_line.clear();
      return true;
    }
    return false;
  };

  int class_key = 0;
  bool wild = false;
  std::string pattern;
  if (const auto dc = target.find("::"); dc != std::string::npos) {
    const std::string class_text = target.substr(0, dc);
    pattern = target.substr(dc + 2);
    class_key = key_name_to_key_index(class_text, true);
    if (class_key < 1) {
      parser_error("BAD ELEMENT CLASS NAME: " + class_text);
      bp_com.parse_line.clear();
      return parser_statement_end::next;
    }
    wild = has_wildcard(pattern);
  } else if (const int k = key_name_to_key_index(target, false); k >= 1) {
    class_key = k;
    pattern.assign(1, '*');
    wild = true;
  } else if (has_wildcard(target)) {
    pattern = target;
    wild = true;
  } else {
    const int i = parser_find_definition(target);
    if (i < 0) {
      parser_error("ELEMENT NOT FOUND: " + target);
      bp_com.parse_line.clear();
      return parser_statement_end::next;
    }
    bp_com.parse_line = loc.parse_line_save;
    bool err = true;
    ele_struct& ele = in_lat.ele[static_cast<std::size_t>(i)];
    parser_set_attribute(redef_mode, ele, loc.delim, loc.delim_found, err,
                         &ctx.plat.ele[static_cast<std::size_t>(ele.ix_parse)]);
    if (bp_com.fatal_error_flag) return parser_statement_end::end_release;
    applied(err);
    bp_com.parse_line.clear();
    return parser_statement_end::next;
  }

  if (attribute_index2(class_key, attrib) <= 0) {
    parser_error("BAD ATTRIBUTE");
    bp_com.parse_line.clear();
    return parser_statement_end::next;
  }

  const bool mixed = class_key == 0 && wild;
  bool matched = false;
  for (int i = 0; i <= in_lat.n_ele_max; ++i) {
    ele_struct& ele = in_lat.ele[static_cast<std::size_t>(i)];
    if (class_key != 0 && ele.key != class_key) continue;
    if (is_global_pseudo_key(ele.key)) continue;
    if (!match_wild(ele.name, pattern)) continue;
    if (mixed && attribute_index1(ele, attrib) <= 0) continue;
    matched = true;
    bp_com.parse_line = loc.parse_line_save;
    bool err = true;
    parser_set_attribute(redef_mode, ele, loc.delim, loc.delim_found, err,
                         &ctx.plat.ele[static_cast<std::size_t>(ele.ix_parse)], false, mixed);
    if (bp_com.fatal_error_flag) return parser_statement_end::end_release;
    if (applied(err)) return parser_statement_end::next;
  }
  if (!matched && !wild) parser_error("ELEMENT NOT FOUND: " + target);
  bp_com.parse_line.clear();
  return parser_statement_end::next;
}

}  // namespace kesp
