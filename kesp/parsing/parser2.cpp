#include "kesp/parsing/parser2.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/control_bookkeeper.hpp"
#include "kesp/code/convert_total_energy_to.hpp"
#include "kesp/code/create_lords.hpp"
#include "kesp/code/insert_remove.hpp"
#include "kesp/code/lat_ele_locator.hpp"
#include "kesp/code/lat_make_mat6.hpp"
#include "kesp/code/lat_sanity_check.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/deallocate_pointers.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/modules/attribute_mod.hpp"
#include "kesp/modules/changed_attribute_bookkeeper.hpp"
#include "kesp/modules/coord_mod.hpp"
#include "kesp/modules/equal_mod.hpp"
#include "kesp/modules/geometry_mod.hpp"
#include "kesp/modules/pointer_to_ele_mod.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_dependent.hpp"
#include "kesp/parsing/parser_lords.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "kesp/parsing/parser_superimpose.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr std::string_view r_name = "kesp_parser2";
constexpr std::size_t word_1_len = 32;
constexpr int n_fixed_pseudo = 5;  // BEAM, PARAMETER, BEAM_START, KESP_COM, BEGINNING

std::size_t ux(int i) { return static_cast<std::size_t>(i); }

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

std::string trimmed(std::string_view s) {
  const auto a = s.find_first_not_of(" \t");
  if (a == std::string_view::npos) return {};
  const auto b = s.find_last_not_of(" \t");
  return std::string(s.substr(a, b - a + 1));
}

// Words in messages are their fixed-width fields.
std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, std::min(s.size(), width)));
  out.resize(width, ' ');
  return out;
}

std::string cut(std::string_view s, std::size_t width) { return std::string(s.substr(0, std::min(s.size(), width))); }

bool is_set(double v) { return v != real_garbage; }

int nint(double v) { return static_cast<int>(std::lround(v)); }

// State of one call.
struct parser2_locals {
  std::string word_1;  // 32
  int ix_word = 0;
  char delim = ' ';
  bool delim_found = false;
  std::string word_2;           // 40
  std::string parse_line_save;  // 280
  std::string debug_line;       // 80
  std::string call_file;        // 280
  parser_lat_struct plat;
  int n_parse = 0;       // parser indices in use
  int n0 = 0;            // branch 0's element count at entry
  int ix_beam = 0;       // where the pseudo-elements went
  int ix_parameter = 0;
  int ix_first_new = 0;  // first new definition
};

// Restores the parser name and releases the superposition copies on every
// way out and, until disarmed, takes the pseudo-elements and definitions
// appended to branch 0 away again, so that an early end leaves the lattice as
// it came.
class parser2_scope {
 public:
  parser2_scope(lat_struct& lat, int n0) : lat_(lat), n0_(n0), old_parser_name_(bp_com.parser_name) {}
  ~parser2_scope() {
    if (armed_) drop_appended();
    parser_release_superimpose_copies();
    bp_com.parser_name = old_parser_name_;
    bp_com.input_line_valid = false;
  }
  parser2_scope(const parser2_scope&) = delete;
  parser2_scope& operator=(const parser2_scope&) = delete;

  void drop_appended() {
    for (int i = n0_ + 1; i <= lat_.n_ele_max; ++i) {
      init_ele(lat_.ele[ux(i)], std::nullopt, std::nullopt, i, &lat_.branch[0]);
    }
    lat_.n_ele_max = n0_;
    armed_ = false;
  }

 private:
  lat_struct& lat_;
  int n0_;
  std::string old_parser_name_;
  bool armed_ = true;
};

// A new element at the end of branch 0 (growing its array when full) with
// the next parser index and a parser record.
ele_struct& append_element(lat_struct& lat, parser2_locals& loc, std::string_view name, int key) {
  const int ix = lat.n_ele_max + 1;
  if (ix > lat.branch[0].ele.ubound()) allocate_lat_ele_array(lat, ix + 100);
  lat.n_ele_max = ix;
  ele_struct& ele = lat.ele[ux(ix)];
  init_ele(ele, key, 0, ix, &lat.branch[0]);
  ele.name = cut(name, parser_name_len);

  ++loc.n_parse;
  std::vector<parser_ele_struct>& records = loc.plat.ele;
  if (ux(loc.n_parse) >= records.size()) records.resize(std::max(2 * records.size(), ux(loc.n_parse + 1)));
  loc.plat.ele[ux(loc.n_parse)] = parser_ele_struct{};
  ele.ix_parse = loc.n_parse;
  return ele;
}

void drop_last_element(lat_struct& lat) {
  const int ix = lat.n_ele_max;
  init_ele(lat.ele[ux(ix)], std::nullopt, std::nullopt, ix, &lat.branch[0]);
  --lat.n_ele_max;
}

void append_pseudo_elements(lat_struct& lat, parser2_locals& loc) {
  const int n_branch = static_cast<int>(lat.branch.size());
  const int need = lat.n_ele_max + n_fixed_pseudo + n_branch + 100;
  if (lat.branch[0].ele.ubound() < need) allocate_lat_ele_array(lat, need);
  loc.plat.ele.assign(ux(n_fixed_pseudo + n_branch + 1), parser_ele_struct{});

  loc.ix_beam = lat.n_ele_max + 1;
  ele_struct& beam = append_element(lat, loc, "BEAM", def_mad_beam);
  beam.value[n_part] = real_garbage;
  beam.value[particle] = real_garbage;
  loc.ix_parameter = lat.n_ele_max + 1;
  ele_struct& param = append_element(lat, loc, "PARAMETER", def_parameter);
  param.value[n_part] = real_garbage;
  param.value[particle] = real_garbage;
  param.value[ix_branch] = -1;
  append_element(lat, loc, "BEAM_START", def_beam_start);
  append_element(lat, loc, "KESP_COM", bend_sol_);
  append_element(lat, loc, "BEGINNING", beginning_ele);
  for (int ib = 0; ib < n_branch; ++ib) {
    ele_struct& line = append_element(lat, loc, lat.branch[ux(ib)].name, line_ele);
    line.value[ix_branch] = ib;
  }
}

// A pseudo-element by the index it was given: a lattice element of the same
// name is no internal inconsistency.
ele_struct& pseudo_element(lat_struct& lat, int ix, std::string_view name) {
  if (ix < 1 || ix > lat.n_ele_max || lat.ele[ux(ix)].name != name) {
    out_io(s_fatal, r_name, "INTERNAL ERROR: PSEUDO-ELEMENT " + std::string(name) + " LOST.");
    err_exit();
  }
  return lat.ele[ux(ix)];
}

bool is_pseudo_name(std::string_view name) {
  return name == "BEGINNING" || name == "BEAM" || name == "PARAMETER" || name == "BEAM_START" || name == "KESP_COM";
}

bool has_wildcard(std::string_view s) { return s.find_first_of("*%") != std::string_view::npos; }

// ---------------------------------------------------------------- statements

void read_beam(lat_struct& lat, parser2_locals& loc) {
  if (loc.delim != ',') parser_error("\"BEAM\" NOT FOLLOWED BY COMMA");
  while (loc.delim_found) {
    if (loc.delim != ',') {
      parser_error("EXPECTING: \",\" BUT GOT: " + std::string(1, loc.delim), "FOR \"BEAM\" COMMAND");
      return;
    }
    ele_struct& beam = pseudo_element(lat, loc.ix_beam, "BEAM");
    bool err = true;
    parser_set_attribute(def_mode, beam, loc.delim, loc.delim_found, err, &loc.plat.ele[ux(beam.ix_parse)]);
    if (err) return;
  }
}

void read_lattice_name(lat_struct& lat, parser2_locals& loc) {
  if (loc.delim != '=') {
    parser_error("\"LATTICE\" NOT FOLLOWED BY \":=\"");
    bp_com.parse_line.clear();
    return;
  }
  std::string word;
  int ix = 0;
  get_next_word(word, ix, ",", loc.delim, loc.delim_found, true);
  lat.lattice = cut(word, parser_name_len);
}

// The parser record of an element this call appended, or nullptr for one of
// the lattice's own elements (whose parser index belongs to another parse).
parser_ele_struct* own_record(parser2_locals& loc, const ele_struct& ele) {
  if (ele.ix_branch != 0 || ele.ix_ele <= loc.n0 || ele.ix_parse < 1 || ele.ix_parse > loc.n_parse) return nullptr;
  return &loc.plat.ele[ux(ele.ix_parse)];
}

void read_redefinition(lat_struct& lat, parser2_locals& loc) {
  std::string word_2;
  int ix = 0;
  get_next_word(word_2, ix, "]", loc.delim, loc.delim_found, true, false, parser_name_len);
  if (!loc.delim_found) {
    parser_error("OPENING \"[\" FOUND WITHOUT MATCHING \"]\"");
    bp_com.parse_line.clear();
    return;
  }
  loc.word_2 = word_2;

  // The tokenizer reads ":=" as "=": look for the colon first.
  const auto first = bp_com.parse_line.find_first_of(":=");
  const bool colon = first != std::string::npos && bp_com.parse_line[first] == ':';
  std::string this_name;
  get_next_word(this_name, ix, ":=", loc.delim, loc.delim_found, true, false, parser_name_len);
  if (!loc.delim_found || ix != 0) {
    parser_error("MALFORMED ELEMENT ATTRIBUTE REDEFINITION");
    bp_com.parse_line.clear();
    return;
  }
  if (colon) {
    parser_error("MALFORMED ELEMENT ATTRIBUTE REDEF");
    bp_com.parse_line.clear();
    return;
  }

  std::string word_1 = loc.word_1;
  if (!word_1.empty() && word_1[0] == '+') {
    word_1.erase(0, 1);
    parser_error("\"+\" sign prefix construct deprecated. Please remove it.", std::nullopt, std::nullopt,
                 std::nullopt, nullptr, nullptr, false, s_warn);
  }

  loc.parse_line_save = cut(trimmed(loc.word_2) + " = " + bp_com.parse_line, parse_line_len);

  std::string name = word_1;
  for (std::size_t k = 1; k < key_name.size(); ++k) {
    if (upcase(std::string(key_name[k])) == word_1) {
      name = trimmed(key_name[k]) + "::*";
      break;
    }
  }

  const bool wild = has_wildcard(word_1);
  bool skip_without_attribute = false;
  if (wild) {
    const auto dc = word_1.find("::");
    skip_without_attribute = dc == std::string::npos || key_name_to_key_index(word_1.substr(0, dc)) == 0;
  }

  bounded_array<ele_ref_struct> eles;
  int n_loc = 0;
  bool err = false;
  parser_locate_eles(name, lat, eles, n_loc, err);
  if (err) {
    bp_com.error_flag = true;
    bp_com.parse_line.clear();
    return;
  }

  bool changed = false;
  const std::string attrib = trimmed(loc.word_2);
  for (int i = 1; i <= n_loc; ++i) {
    ele_struct& ele = *eles(i).ele;
    if (is_pseudo_name(ele.name) && word_1 != ele.name) continue;
    if (skip_without_attribute && attribute_index1(ele, attrib) < 1) continue;
    bp_com.parse_line = loc.parse_line_save;
    bool set_err = true;
    parser_set_attribute(redef_mode, ele, loc.delim, loc.delim_found, set_err, own_record(loc, ele));
    set_flags_for_changed_real_attribute(ele);
    changed = true;
    if (!set_err && loc.delim_found) {
      parser_error("BAD DELIMITER: " + std::string(1, loc.delim));
      break;
    }
  }
  bp_com.parse_line.clear();

  if (changed || wild) return;
  if (bp_com.parser2_in_main && bp_com.in_lat_ptr != nullptr) {
    const lat_struct& in_lat = *bp_com.in_lat_ptr;
    for (int i = 0; i <= in_lat.n_ele_max; ++i) {
      if (in_lat.ele[ux(i)].name == word_1) return;
    }
  }
  parser_error("ELEMENT NOT FOUND: " + padded(loc.word_1, word_1_len));
}

void read_definition(lat_struct& lat, parser2_locals& loc) {
  int ix = 0;
  get_next_word(loc.word_2, ix, ":=,", loc.delim, loc.delim_found, true, false, parser_name_len);
  if (ix == 0) {
    parser_error("NOTHING FOUND AFTER: " + padded(loc.word_1, word_1_len), std::nullopt, std::nullopt,
                 std::nullopt, nullptr, nullptr, true);
    return;
  }
  if (!verify_valid_name(loc.word_2, ix, parser_name_len)) return;
  if (loc.word_2 == "LINE" || loc.word_2 == "LIST") {
    parser_error("LINES OR LISTS NOT PERMITTED: " + padded(loc.word_1, word_1_len));
    bp_com.parse_line.clear();
    return;
  }

  const int ix_new = lat.n_ele_max + 1;
  {
    ele_struct& ele = append_element(lat, loc, loc.word_1, drift);
    parser_ele_struct& pele = loc.plat.ele[ux(ele.ix_parse)];
    if (bp_com.current_file != nullptr) {
      pele.lat_file = bp_com.current_file->full_name;
      pele.ix_line_in_file = bp_com.current_file->i_line;
    }
    note_definition_place(ele);
  }
  const std::string for_element = "FOR ELEMENT: " + padded(loc.word_1, parser_name_len);
  auto drop = [&] {
    drop_last_element(lat);
    bp_com.parse_line.clear();
  };

  int ix_class = -1;
  for (int i = 0; i < ix_new; ++i) {
    const std::string& n = lat.ele[ux(i)].name;
    if (n == loc.word_1) parser_error("DUPLICATE ELEMENT NAME " + padded(loc.word_1, parser_name_len));
    if (ix_class < 0 && n == loc.word_2) ix_class = i;
  }

  ele_struct& ele = lat.ele[ux(ix_new)];
  const int ix_parse = ele.ix_parse;
  if (ix_class >= 0) {
    ele_equal_ele(ele, lat.ele[ux(ix_class)]);
    ele.name = cut(loc.word_1, parser_name_len);
    note_definition_place(ele);
    ele.ix_parse = ix_parse;
    // A copy starts outside the lord/slave structure of what it copies.
    ele.lord_status = not_a_lord;
    ele.slave_status = free_k;
    ele.n_slave = ele.n_slave_overlap = ele.ix_first_slave = 0;
    ele.n_lord = ele.n_lord_overlap = ele.ic_first_lord = 0;
    ele.ix_work = 0;
  } else {
    int key = key_name_to_key_index(loc.word_2, true);
    if (key < 1) {
      parser_error("KEY NAME NOT RECOGNIZED OR AMBIGUOUS: " + padded(loc.word_2, parser_name_len), for_element);
      key = drift;
    }
    ele.key = key;
    set_ele_defaults(ele);
  }
  parser_ele_struct& pele = loc.plat.ele[ux(ix_parse)];

  if (ele.key == overlay || ele.key == group || ele.key == girder) {
    if (loc.delim != '=') {
      parser_error("EXPECTING: \"=\" BUT GOT: " + std::string(1, loc.delim), for_element);
    } else {
      ele.lord_status = ele.key == overlay ? overlay_lord : ele.key == group ? group_lord : girder_lord;
      bool err = true;
      get_overlay_group_names(ele, lat, pele, loc.delim, loc.delim_found, false, err);
      if (err) {
        bp_com.parse_line.clear();
        return;
      }
      if (ele.key != girder && !loc.delim_found) {
        parser_error("NO CONTROL ATTRIBUTE GIVEN AFTER CLOSING \"}\"", for_element);
        drop();
        return;
      }
    }
  }

  while (loc.delim_found) {
    ele_struct& e = lat.ele[ux(ix_new)];
    if (loc.delim != ',') {
      parser_error("EXPECTING: \",\" BUT GOT: " + std::string(1, loc.delim), for_element);
      drop();
      return;
    }
    bool err = true;
    parser_set_attribute(def_mode, e, loc.delim, loc.delim_found, err, &loc.plat.ele[ux(ix_parse)]);
    set_flags_for_changed_real_attribute(lat.ele[ux(ix_new)]);
    if (err) {
      drop();
      return;
    }
  }

  const ele_struct& e = lat.ele[ux(ix_new)];
  if (e.key != overlay && e.key != group && e.lord_status != super_lord) {
    parser_error("ELEMENT MUST BE AN OVERLAY, SUPERIMPOSE, OR GROUP: " + padded(loc.word_1, word_1_len));
    drop();
  }
}

enum class statement_end { next, done, abort };

statement_end read_statement(lat_struct& lat, parser2_locals& loc) {
  bool end_of_file = false;
  load_parse_line("new_command", 1, end_of_file);
  get_next_word(loc.word_1, loc.ix_word, "[:](,)= ", loc.delim, loc.delim_found, true, false);
  if (end_of_file) {
    loc.word_1 = "END_FILE";
    loc.ix_word = 8;
  }

  bool key_qualified = false;
  if (loc.delim == ':' && !bp_com.parse_line.empty() && bp_com.parse_line[0] == ':') {
    const auto ib = bp_com.parse_line.find('[');
    if (ib != std::string::npos) {
      loc.word_1 = trimmed(loc.word_1) + ":" + upcase(std::string_view(bp_com.parse_line).substr(0, ib));
      loc.word_1 = trimmed(loc.word_1);
      bp_com.parse_line.erase(0, ib + 1);
      loc.delim = '[';
      loc.delim_found = true;
      loc.ix_word = static_cast<int>(loc.word_1.size());
      key_qualified = true;
    }
  }
  if (!key_qualified && loc.delim != '[' && !verify_valid_name(loc.word_1, loc.ix_word)) {
    bp_com.parse_line.clear();
    return statement_end::next;
  }

  const std::string_view word = loc.word_1;
  if (word == "PARSER_DEBUG") {
    loc.debug_line = cut(bp_com.parse_line, 80);
    bp_com.parse_line.clear();
    out_io(s_info, r_name, "FOUND IN FILE: \"PARSER_DEBUG\". DEBUG IS NOW ON");
    return statement_end::next;
  }
  if (word == "PRINT") {
    parser_print_line(lat, end_of_file);
    return statement_end::next;
  }
  if (word == "NO_DIGESTED") {
    if (bp_com.write_digested2)
      out_io(s_info, r_name, "Found in file: \"NO_DIGESTED\". No digested file will be created");
    bp_com.write_digested = false;
    bp_com.write_digested2 = false;
    return statement_end::next;
  }
  if (word == "WRITE_DIGESTED") {
    if (!bp_com.write_digested2)
      out_io(s_info, r_name, "Found in file: \"WRITE_DIGESTED\". A digested file will be created");
    bp_com.write_digested = true;
    bp_com.write_digested2 = true;
    return statement_end::next;
  }
  if (word == "CALL") {
    bool xsif_called = false, err = true;
    get_called_file(loc.delim, loc.call_file, xsif_called, err);
    return err ? statement_end::abort : statement_end::next;
  }
  if (word == "BEAM") {
    read_beam(lat, loc);
    return statement_end::next;
  }
  if (word == "LATTICE") {
    read_lattice_name(lat, loc);
    return statement_end::next;
  }
  if (word == "EXPAND_LATTICE") return statement_end::done;
  if (word == "RETURN" || word == "END_FILE") {
    bool finished = false, err = true;
    parser_file_stack("pop", "", &finished, &err);
    if (err) return statement_end::abort;
    return finished ? statement_end::done : statement_end::next;
  }

  switch (loc.delim) {
    case '[':
      read_redefinition(lat, loc);
      break;
    case '=':
      parser_add_constant(loc.word_1, lat);
      break;
    case ':':
      read_definition(lat, loc);
      break;
    case ' ':
      parser_error("UNRECOGNIZED COMMAND: " + padded(loc.word_1, word_1_len));
      bp_com.parse_line.clear();
      break;
    default:
      parser_error("EXPECTED DELIMITER TO BE \":\". BUT IT IS: \"" + std::string(1, loc.delim),
                   "\" AFTER WORD: " + padded(loc.word_1, word_1_len));
      bp_com.parse_line.clear();
  }
  return statement_end::next;
}

// ---------------------------------------------------------------- afterwards

void read_back_parameters(lat_struct& lat, const parser2_locals& loc) {
  ele_struct& param = pseudo_element(lat, loc.ix_parameter, "PARAMETER");
  const ele_struct& beam = pseudo_element(lat, loc.ix_beam, "BEAM");
  auto v = [](const ele_struct& e, int slot) { return e.value[ux(slot)]; };

  if (is_set(v(param, geometry))) lat.param.geometry = nint(v(param, geometry));
  if (is_set(v(param, live_branch))) lat.param.live_branch = v(param, live_branch) != 0;
  if (is_set(v(param, default_tracking_species_k)))
    lat.param.default_tracking_species = nint(v(param, default_tracking_species_k));
  if (is_set(v(param, particle))) lat.param.particle = nint(v(param, particle));
  else if (is_set(v(beam, particle))) lat.param.particle = nint(v(beam, particle));
  if (is_set(v(param, n_part))) lat.param.n_part = v(param, n_part);
  else if (is_set(v(beam, n_part))) lat.param.n_part = v(beam, n_part);

  if (param.descrip) {
    lat.lattice = cut(*param.descrip, parser_name_len);
    param.descrip.reset();
  }

  for (branch_struct& branch : lat.branch) {
    ele_struct& b0 = branch.ele[0];
    const int species = branch.param->particle;
    // A value below zero was cleared by the setting of the other one.
    if (b0.value[e_tot] < 0 && b0.value[p0c] >= 0) {
      convert_pc_to(b0.value[p0c], species, &b0.value[e_tot]);
    } else if (b0.value[p0c] < 0 && b0.value[e_tot] >= 0) {
      convert_total_energy_to(b0.value[e_tot], species, nullptr, nullptr, nullptr, &b0.value[p0c]);
    }
  }
}

}  // namespace

void kesp_parser2(std::string_view lat_file, lat_struct& lat, const std::vector<coord_struct>* orbit,
                  bool make_mats6, bool* err_flag, lat_struct* in_lat) {
  if (err_flag != nullptr) *err_flag = true;
  if (lat.branch.empty() || !lat.branch[0].ele) {
    parser_error("NO LATTICE TO APPLY THE STATEMENTS TO.");
    return;
  }
  bp_com.write_digested2 = !bp_com.always_parse;
  const release_on_stop release_copies(parser_release_superimpose_copies);
  parser2_scope scope(lat, lat.n_ele_max);
  bp_com.parser_name = std::string(r_name);
  bp_com.input_from_file = true;
  bp_com.fatal_error_flag = false;

  parser2_locals loc;
  loc.n0 = lat.n_ele_max;

  if (lat_file != parser2_from_main) {
    bp_com.do_superimpose = true;
    bool err = true;
    parser_file_stack("init");
    parser_file_stack("push", lat_file, nullptr, &err);
    if (err) return;
  }

  append_pseudo_elements(lat, loc);
  loc.ix_first_new = lat.n_ele_max + 1;

  if (!bp_com.parser2_in_main) {
    bool eof = false;
    load_parse_line("init", 1, eof);
  }
  bp_com.input_line_valid = true;

  while (true) {
    const statement_end end = read_statement(lat, loc);
    if (end == statement_end::abort) return;
    if (end == statement_end::done) break;
  }

  bp_com.input_line_valid = false;
  lat.input_taylor_order = kesp_com.taylor_order;
  read_back_parameters(lat, loc);

  // The new definitions move to a lattice of their own; branch 0 goes back
  // to what it was.
  const int n_new = lat.n_ele_max - loc.ix_first_new + 1;
  lat_struct work;
  init_lat(work, std::max(n_new, 1));
  for (int k = 1; k <= n_new; ++k) {
    ele_equal_ele(work.ele[ux(k)], lat.ele[ux(loc.ix_first_new + k - 1)]);
    work.ele[ux(k)].name = lat.ele[ux(loc.ix_first_new + k - 1)].name;
  }
  work.n_ele_max = n_new;
  work.constant = lat.constant;
  scope.drop_appended();

  for (int k = 1; k <= n_new; ++k) settable_dep_var_bookkeeping(work.ele[ux(k)]);

  for (int k = 1; k <= n_new; ++k) {
    ele_struct& def = work.ele[ux(k)];
    if (def.lord_status != super_lord) continue;
    if ((def.key == wiggler || def.key == undulator) &&
        (def.field_calc == planar_model || def.field_calc == helical_model) && def.value[l_pole] == 0 &&
        def.value[n_pole] != 0) {
      def.value[l_pole] = def.value[l] / def.value[n_pole];
    }
    parser2_add_superimpose(lat, def, loc.plat.ele[ux(def.ix_parse)], in_lat);
  }

  drift_multipass_name_correction(lat);
  parser_add_lord(work, n_new, loc.plat, lat);

  bounded_array<ele_ref_struct> hits;
  for (int k = 1; k <= n_new; ++k) {
    const ele_struct& def = work.ele[ux(k)];
    const parser_ele_struct& pele = loc.plat.ele[ux(def.ix_parse)];
    if (pele.field_overlaps.empty()) continue;
    int n = 0;
    bool loc_err = false;
    lat_ele_locator(def.name, lat, hits, n, &loc_err);
    if (n == 0) continue;
    for (const std::string& slave : pele.field_overlaps) {
      bool err = false;
      if (parser_locate_eles(slave, lat, hits, n, err, &pele)) continue;
      create_field_overlap(lat, def.name, slave, err);
      if (err) {
        parser_error("CANNOT FIND ELEMENT: " + padded(slave, parser_name_len),
                     "WHICH HAS FIELD OVERLAP FROM ELEMENT: " + padded(def.name, parser_name_len));
      }
    }
  }

  // Released here, before any stop: its copies may hold counted links.
  deallocate_lat_pointers(work);

  bool any_null = false;
  for (int i = 1; i <= lat.n_ele_max; ++i) {
    if (lat.ele[ux(i)].key != null_ele) continue;
    lat.ele[ux(i)].key = -1;
    any_null = true;
  }
  if (any_null) remove_eles_from_lat(lat, false);

  for (branch_struct& branch : lat.branch) {
    floor_position_struct& f = branch.ele[0].floor;
    floor_angles_to_w_mat(f.theta, f.phi, f.psi, &f.w);
  }

  set_flags_for_changed_lat_attribute(lat);
  lattice_bookkeeper(lat);
  if (make_mats6) lat_make_mat6(lat, -1, orbit, -1);

  if (!is_blank(loc.debug_line)) parser_debug_print_info(lat, loc.debug_line);

  bool sanity_err = false;
  parser_sanity_check(lat, sanity_err, !bp_com.parser2_in_main);
  if (sanity_err) bp_com.error_flag = true;

  if (bp_com.error_flag && global_com.stop_on_error) {
    out_io(s_info, r_name, "FINISHED. EXITING ON ERRORS");
    err_exit();
  }

  if (err_flag != nullptr) *err_flag = bp_com.error_flag;
}

}  // namespace kesp
