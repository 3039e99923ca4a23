// The entry of the lattice-file parser, the set-up of one parse and the
// statement loop with its directives.

#include "kesp/parsing/kesp_parser.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/digested/digested_file.hpp"
#include "kesp/low_level/allocate_lat.hpp"
#include "kesp/low_level/set_ele_defaults.hpp"
#include "kesp/parsing/parser_attribute.hpp"
#include "kesp/parsing/parser_digested.hpp"
#include "kesp/parsing/parser_strings_wakes.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr std::string_view r_name = "kesp_parser";

std::string_view rtrim(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

std::string cut(std::string_view s, std::size_t len) { return std::string(s.substr(0, len)); }

std::string delim_text(const kesp_parser_locals_struct& loc) { return std::string(1, loc.delim); }

// Step 4 of the entry: true when the lattice was taken from the digested file.
bool use_digested_file(kesp_parser_locals_struct& loc, std::string_view lat_file_name, lat_struct& lat) {
  if (bp_com.always_parse) return false;
  bool rejected = false;
  form_digested_kesp_file_name(lat_file_name, loc.digested_file, &loc.full_lat_file_name, loc.use_line);
  if (loc.digested_file.empty()) return false;  // a name too long for a digested file
  // A digested name that leads back to the lattice file is no digested file:
  // it is not read (the writer's note names it).
  std::error_code ec;
  if (std::filesystem::equivalent(loc.digested_file, loc.full_lat_file_name, ec)) return false;
  read_digested_kesp_file(loc.digested_file, lat, loc.digested_version, rejected, true, loc.use_line);
  if (!is_blank(loc.use_line) && upcase(rtrim(loc.use_line)) != rtrim(lat.use_name)) rejected = true;
  if (rejected) return false;

  const int order_now = vok_com.order_in_force;
  if (order_now != 0 && lat.input_taylor_order != 0 && lat.input_taylor_order != order_now) {
    out_io(s_info, r_name,
           {"Taylor_order has changed.", "Taylor_order in digested file: \\i4\\ ",
            "Taylor_order now:              \\i4\\ ", "Will now set to the new Taylor order..."},
           out_io_nums{.i_array = std::vector<int>{lat.input_taylor_order, order_now}});
    if (lat.input_taylor_order > order_now) bp_com.write_digested = false;
    return false;
  }
  return true;
}

// A pseudo-element of the set-up, entered under its reserved name.
void enter_pseudo_element(lat_struct& in_lat, int ix, std::string_view name) {
  auto& ctx = parse_context;
  ele_struct& ele = in_lat.ele[static_cast<std::size_t>(ix)];
  ele.name = std::string(name);
  ele.ix_ele = ix;
  ele.ix_parse = ix;
  ele.branch = &in_lat.branch[0];
  const auto pos = std::lower_bound(ctx.in_indexx.begin(), ctx.in_indexx.end(), name,
                                    [&](int slot, std::string_view n) {
                                      return ctx.in_name[static_cast<std::size_t>(slot)] < n;
                                    });
  ctx.in_name.emplace_back(name);
  ctx.in_indexx.insert(pos, ix);
  in_lat.n_ele_max = ix;
}

// USE, name1, name2, ...
void read_use_statement(kesp_parser_locals_struct& loc, lat_struct& lat) {
  lat.use_name.clear();
  if (bp_com.current_file != nullptr) {
    bp_com.use_file = bp_com.current_file->full_name;
    bp_com.use_line = bp_com.current_file->i_line;
  }
  while (true) {
    if (loc.delim != ',') parser_error("MISSING COMMA IN \"USE\" STATEMENT.");
    int ix = 0;
    get_next_word(loc.word_2, ix, ":(=,)", loc.delim, loc.delim_found);
    if (ix == 0) {
      parser_error("CONFUSED \"USE\" STATEMENT");
      break;
    }
    if (!verify_valid_name(loc.word_2, ix)) break;
    // Every name of the list is kept: a cut list would name lines that do not exist.
    lat.use_name = cut(std::string(rtrim(lat.use_name)) + "," + loc.word_2, parse_line_len);
    if (!loc.delim_found && is_blank(bp_com.parse_line)) break;
  }
  if (!lat.use_name.empty() && lat.use_name[0] == ',') lat.use_name.erase(0, 1);
}

void read_title_statement(kesp_parser_locals_struct& loc, lat_struct& lat) {
  if (loc.delim_found) {
    if (loc.delim != ' ' && loc.delim != ',') parser_error("BAD DELIMITOR IN \"TITLE\" COMMAND");
    ele_struct scratch;
    kesp_parser_string_attribute_set(scratch, "DESCRIP", loc.delim, loc.delim_found);
    lat.title = scratch.descrip ? std::string(rtrim(*scratch.descrip)) : std::string{};
    return;
  }
  parser_file_struct* cf = bp_com.current_file;
  std::string line;
  const int ios = cf == nullptr || cf->f_unit <= 0 ? -1 : record_io::read_record(cf->f_unit, line, line_text_limit - 1);
  if (ios != 0 && ios != record_io::record_too_long) {
    parser_error("NO LINE FOR \"TITLE\" TO READ: THE FILE ENDS AFTER IT");
    return;
  }
  ++cf->i_line;
  if (ios == record_io::record_too_long) parser_error("INPUT LINE HAS TOO MANY CHARACTERS:", cut(line, raw_line_len));
  if (parser_refuse_nul_byte(line)) return;
  lat.title = std::string(rtrim(line));
}

}  // namespace

// ------------------------------------------------------------- guards

auto_bookkeeper_guard::auto_bookkeeper_guard() : saved_(kesp_com.auto_bookkeeper) {
  kesp_com.auto_bookkeeper = true;
}

auto_bookkeeper_guard::~auto_bookkeeper_guard() { kesp_com.auto_bookkeeper = saved_; }

stop_on_error_guard::stop_on_error_guard() : saved_(global_com.stop_on_error) { global_com.stop_on_error = false; }

stop_on_error_guard::~stop_on_error_guard() { global_com.stop_on_error = saved_; }

// ------------------------------------------------------------- set-up

void parser_start_bp_com(kesp_parser_locals_struct& loc) {
  bp_com.error_flag = false;
  bp_com.fatal_error_flag = false;
  bp_com.parser_name = std::string(r_name);
  bp_com.do_superimpose = true;
  bp_com.input_from_file = true;
  bp_com.write_digested = true;
  bp_com.use_local_lat_file = false;
  bp_com.use_file.clear();
  bp_com.use_line = 0;
  loc.debug_line.clear();
}

void parser_init_tables(lat_struct& lat) {
  auto& ctx = parse_context;
  init_lat(lat, 1);
  init_lat(ctx.in_lat, 1000);
  ctx.in_lat.n_ele_max = -1;
  ctx.in_name.clear();
  ctx.in_indexx.clear();
  ctx.in_name.reserve(1001);
  ctx.in_indexx.reserve(1001);
  ctx.plat.ele.clear();
  const int last = ctx.in_lat.ele.empty() ? 0 : static_cast<int>(ctx.in_lat.ele.size()) - 1;
  allocate_plat(ctx.plat, last);
  for (int i = 0; i <= last; ++i) ctx.in_lat.ele[static_cast<std::size_t>(i)].ix_parse = i;
}

void parser_init_definitions(lat_struct& lat) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;

  ctx.sequence = {};
  ctx.sequence.lb = 1;
  ctx.sequence.v.assign(500, sequence_struct{});
  ctx.sequence.allocated = true;
  ctx.n_sequence = 0;
  ctx.seq_name.clear();
  ctx.reference_energy_refused = false;
  ctx.seq_indexx.clear();

  bp_com.digest_info = parse_settings_struct{};
  ran_default_state(nullptr, &bp_com.digest_info.ran_state);
  bp_com.digest_info.ran_status = bp_com.digest_info.ran_state.shift_word == -1 ? 0 : 1;

  bp_com.input_line_valid = true;

  ele_struct& beginning = in_lat.ele[0];
  beginning.key = beginning_ele;
  set_ele_defaults(beginning);
  enter_pseudo_element(in_lat, 0, "BEGINNING");

  init_ele(in_lat.ele[1], def_mad_beam, 0, 1);
  set_ele_defaults(in_lat.ele[1]);
  enter_pseudo_element(in_lat, 1, "BEAM");

  init_ele(in_lat.ele[2], def_parameter, 0, 2);
  enter_pseudo_element(in_lat, 2, "PARAMETER");

  in_lat.ele[3].key = def_beam_start;
  enter_pseudo_element(in_lat, 3, "BEAM_START");

  in_lat.ele[4].key = bend_sol_;
  enter_pseudo_element(in_lat, 4, "KESP_COM");

  lat.n_control_max = 0;
  bool eof = false;
  load_parse_line("init", 1, eof);
}

void parser_raise_sequence_count() {
  auto& ctx = parse_context;
  ++ctx.n_sequence;
  if (ctx.n_sequence >= ctx.sequence.size()) {
    ctx.sequence.lb = 1;
    ctx.sequence.allocated = true;
    ctx.sequence.v.resize(static_cast<std::size_t>(std::max(2 * ctx.sequence.size(), ctx.n_sequence + 1)));
  }
}

// ------------------------------------------------------ statement loop

parser_statement_end parser_read_statement(kesp_parser_locals_struct& loc, lat_struct& lat) {
  auto& ctx = parse_context;
  lat_struct& in_lat = ctx.in_lat;

  bool end_of_file = false;
  load_parse_line("new_command", 1, end_of_file);
  get_next_word(loc.word_1, loc.ix_word, "[:](,)= ", loc.delim, loc.delim_found, true, false, parser_name_len);
  if (end_of_file) {
    loc.word_1 = "END_FILE";
    loc.ix_word = 8;
  }

  // class::name[attribute] = value
  bool class_redef = false;
  if (loc.delim == ':' && !bp_com.parse_line.empty() && bp_com.parse_line[0] == ':') {
    const auto ib = bp_com.parse_line.find('[');
    if (ib != std::string::npos) {
      loc.word_1 = std::string(rtrim(loc.word_1)) + ":" + upcase(std::string_view(bp_com.parse_line).substr(0, ib));
      bp_com.parse_line.erase(0, ib + 1);
      loc.delim = '[';
      loc.delim_found = true;
      loc.word_1 = std::string(rtrim(loc.word_1));
      loc.ix_word = static_cast<int>(loc.word_1.size());
      class_redef = true;
    }
  }

  if (loc.delim != '[' && !class_redef && !verify_valid_name(loc.word_1, loc.ix_word)) {
    return parser_statement_end::next;
  }

  const std::string_view word(loc.word_1);

  if (word == "PARSER_DEBUG") {
    loc.debug_line = cut(bp_com.parse_line, 80);
    bp_com.parse_line.clear();
    bp_com.write_digested = false;
    out_io(s_info, r_name, {"Found in file: \"PARSER_DEBUG\". Debug is now on",
                            "Note: No digested file will be made."});
    return parser_statement_end::next;
  }
  if (word == "PRINT") {
    parser_print_line(in_lat, end_of_file);
    return parser_statement_end::next;
  }
  if (word == "USE_LOCAL_LAT_FILE") {
    bp_com.use_local_lat_file = true;
    return parser_statement_end::next;
  }
  if (word == "NO_DIGESTED") {
    if (bp_com.write_digested)
      out_io(s_info, r_name, "Found in file: \"NO_DIGESTED\". No digested file will be created");
    bp_com.write_digested = false;
    return parser_statement_end::next;
  }
  if (word == "WRITE_DIGESTED") {
    if (!bp_com.write_digested)
      out_io(s_info, r_name, "Found in file: \"WRITE_DIGESTED\". A digested file will be created");
    bp_com.write_digested = true;
    return parser_statement_end::next;
  }
  if (word == "NO_SUPERIMPOSE") {
    bp_com.do_superimpose = false;
    return parser_statement_end::next;
  }
  if (word == "DEBUG_MARKER") {
    loc.word_1 = "ABC";
    return parser_statement_end::next;
  }
  if (word == "USE") {
    read_use_statement(loc, lat);
    return parser_statement_end::next;
  }
  if (word == "TITLE") {
    read_title_statement(loc, lat);
    return parser_statement_end::next;
  }
  if (word == "CALL") {
    bool xsif_called = false, err = true;
    get_called_file(loc.delim, loc.call_file, xsif_called, err);
    if (err) return parser_statement_end::end_release;
    if (xsif_called) {
      parser_error("XSIF_PARSER TEMPORARILY DISABLED. PLEASE SEE VKT.");
      if (global_com.stop_on_error) err_exit();
      loc.detected_expand_lattice_cmd = true;
      loc.xsif_called = true;
      return parser_statement_end::xsif;
    }
    return parser_statement_end::next;
  }
  if (word == "BEAM") {
    if (loc.delim != ',') {
      parser_error("\"BEAM\" NOT FOLLOWED BY COMMA");
      // The settings are still read, as if the comma had been there.
      if (loc.delim_found) loc.delim = ',';
    }
    while (loc.delim_found) {
      if (loc.delim != ',') {
        parser_error("EXPECTING: \",\" BUT GOT: " + delim_text(loc), "FOR \"BEAM\" COMMAND");
        break;
      }
      bool err = true;
      parser_set_attribute(def_mode, in_lat.ele[1], loc.delim, loc.delim_found, err, &ctx.plat.ele[1]);
      if (bp_com.fatal_error_flag) return parser_statement_end::end_release;
      if (err) break;
    }
    return parser_statement_end::next;
  }
  if (word == "EXPAND_LATTICE") {
    loc.detected_expand_lattice_cmd = true;
    return parser_statement_end::expand;
  }
  if (word == "RETURN" || word == "END_FILE") {
    bool finished = false, err = true;
    parser_file_stack("pop", "", &finished, &err);
    if (err) return parser_statement_end::end_release;
    return finished ? parser_statement_end::root_done : parser_statement_end::next;
  }

  if (loc.delim == '=') {
    parser_add_constant(loc.word_1, in_lat);
    return parser_statement_end::next;
  }
  if (loc.delim == '[') return parser_attribute_redefinition(loc);
  if (loc.delim == '(') return parser_replacement_line(loc);
  if (loc.delim == ':') return parser_element_definition(loc, false);

  if (!loc.delim_found) {
    parser_error("UNRECOGNIZED COMMAND: " + loc.word_1);
  } else {
    parser_error("EXPECTED DELIMITER TO BE \":\". BUT IT IS: \"" + delim_text(loc),
                 "\" AFTER WORD: " + loc.word_1);
  }
  return parser_statement_end::next;
}

parser_stage_end parser_statement_loop(kesp_parser_locals_struct& loc, lat_struct& lat) {
  while (true) {
    switch (parser_read_statement(loc, lat)) {
      case parser_statement_end::next:
        break;
      case parser_statement_end::root_done:
        return parser_stage_end::go_on;
      case parser_statement_end::expand:
        return parser_stage_end::expand;
      case parser_statement_end::xsif:
        return parser_stage_end::xsif;
      case parser_statement_end::end_release:
        return parser_stage_end::end_release;
      case parser_statement_end::end_keep:
        return parser_stage_end::end_keep;
    }
  }
}

// ------------------------------------------------------------- the entry

void kesp_parser(std::string_view lat_file_name, lat_struct& lat, bool make_matrices, bool* from_digested,
                 std::string_view use_line, bool* err_flag) {
  const sim_utils::release_on_stop release_tables(parser_release_tables);
  auto_bookkeeper_guard keep_bookkeeper;
  kesp_parser_locals_struct loc;
  loc.auto_bookkeeper_saved = keep_bookkeeper.saved();
  loc.err_flag = err_flag;
  if (err_flag != nullptr) *err_flag = true;
  loc.make_matrices = make_matrices;
  loc.use_line = std::string(use_line);

  parser_start_bp_com(loc);

  if (use_digested_file(loc, lat_file_name, lat)) {
    if (from_digested != nullptr) *from_digested = true;
    parser_end_stuff(loc, lat, false);
    return;
  }

  if (from_digested != nullptr) *from_digested = false;
  parser_init_tables(lat);
  out_io(s_info, r_name, "Parsing lattice file(s). This might take a minute or so...");

  bool err = true;
  parser_file_stack("init");
  parser_file_stack("push", lat_file_name, nullptr, &err);
  if (err) {
    parser_end_stuff(loc, lat, false);
    return;
  }
  if (loc.full_lat_file_name.empty()) loc.full_lat_file_name = parse_context.file[1].full_name;

  parser_init_definitions(lat);

  parser_stage_end end = parser_statement_loop(loc, lat);
  if (end == parser_stage_end::go_on || end == parser_stage_end::expand) {
    if (bp_com.fatal_error_flag) {
      end = parser_stage_end::end_release;
    } else {
      end = parser_check_tables(lat, loc.use_line);
      if (end == parser_stage_end::go_on) end = parser_make_branches(lat);
    }
  }
  if (end == parser_stage_end::go_on || end == parser_stage_end::xsif) {
    end = parser_finish_lattice(loc, lat, end == parser_stage_end::xsif);
  }

  if (end == parser_stage_end::end_keep) {
    parser_end_stuff(loc, lat, false);
    return;
  }
  parser_end_stuff(loc, lat, true);
  if (end == parser_stage_end::go_on && bp_com.digest_info.ran_used_unseeded) {
    out_io(s_warn, r_name,
           {"NOTE: THE RANDOM NUMBER FUNCTION WAS USED IN THE LATTICE FILE SO THIS",
            "      LATTICE WILL DIFFER FROM OTHER LATTICES GENERATED FROM THE SAME FILE."});
  }
}

}  // namespace kesp
