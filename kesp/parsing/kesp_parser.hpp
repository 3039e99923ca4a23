#pragma once
// The top-level parse of a lattice file: `kesp_parser`, its statement loop,
// definitions and redefinitions, the building of the branches, the finishing
// of the lattice with its closing step, and the parser debug listing.
//
// `kesp_parser` runs the stages below in turn. Each stage works on the tables
// of `parse_context` (parser_mod.hpp) and on one `kesp_parser_locals_struct`,
// and tells the caller how to go on; a stage never runs the closing step
// itself, so that tests can drive one stage at a time.

#include <optional>
#include <string>
#include <string_view>

#include "kesp/modules/kesp_struct.hpp"
#include "kesp/parsing/parser_mod.hpp"

namespace kesp {

// The statement words and switches of one main parse.
struct kesp_parser_locals_struct {
  std::string word_1;           // first word of the statement
  int ix_word = 0;              // its length
  std::string word_2;           // 40
  char delim = ' ';
  bool delim_found = false;
  std::string parse_line_save;  // parse_line_len
  std::string name;             // 40
  std::string debug_line;       // 80, the PARSER_DEBUG options
  std::string call_file;        // 200
  bool detected_expand_lattice_cmd = false;  // EXPAND_LATTICE (or the XSIF end) met
  bool xsif_called = false;                  // finishing starts at the RF frequencies
  bool auto_bookkeeper_saved = true;         // kesp_com's switch on entry
  bool* err_flag = nullptr;                  // the caller's optional output
  bool make_matrices = true;
  std::string use_line;         // the caller's USE line, blank for the file's
  std::string full_lat_file_name;  // 200, full path of the root file
  std::string digested_file;       // 200
  int digested_version = -1;       // version of the digested file read, -1 for none
};

// How a stage ends.
enum class parser_stage_end {
  go_on,          // the next stage follows
  expand,         // statement loop: EXPAND_LATTICE met, branches follow
  xsif,           // statement loop: XSIF call, finishing resumes at the RF step
  end_release,    // closing step with the parse tables released, then return
  end_keep,       // closing step keeping the parse tables, then return
};

// How one statement ends.
enum class parser_statement_end {
  next,        // read the next statement
  root_done,   // the root file is finished
  expand,      // EXPAND_LATTICE
  xsif,        // a CALL of an XSIF file with stop_on_error clear
  end_release,
  end_keep,
};

// ------------------------------------------------------------- the entry

// Reads the lattice file `lat_file_name` (and every file it calls) into `lat`.
// `use_line` blank means the file's USE statement. `err_flag` is set true on
// entry and returns bp_com.error_flag. With global_com.stop_on_error set a
// parse with errors stops the program in the closing step.
void kesp_parser(std::string_view lat_file_name, lat_struct& lat, bool make_matrices = true,
                 bool* from_digested = nullptr, std::string_view use_line = "", bool* err_flag = nullptr);

// Forces kesp_com.auto_bookkeeper on for its life and restores the caller's
// value on every way out.
class auto_bookkeeper_guard {
 public:
  auto_bookkeeper_guard();
  ~auto_bookkeeper_guard();
  auto_bookkeeper_guard(const auto_bookkeeper_guard&) = delete;
  auto_bookkeeper_guard& operator=(const auto_bookkeeper_guard&) = delete;
  bool saved() const { return saved_; }

 private:
  bool saved_;
};

// Clears global_com.stop_on_error for its life (around the second parser).
class stop_on_error_guard {
 public:
  stop_on_error_guard();
  ~stop_on_error_guard();
  stop_on_error_guard(const stop_on_error_guard&) = delete;
  stop_on_error_guard& operator=(const stop_on_error_guard&) = delete;

 private:
  bool saved_;
};

// ------------------------------------------------- set-up and statement loop

// Resets bp_com for a new main parse (entry steps 3) and clears `loc`.
void parser_start_bp_com(kesp_parser_locals_struct& loc);

// Entry step 5: `lat` reinitialised, the definition lattice with room for 1000
// definitions, its name index and parser records.
void parser_init_tables(lat_struct& lat);

// Entry steps 8 and 9 (after the root file was pushed): the sequence table,
// digest_info, the pseudo-elements 0-4 and the line reader.
void parser_init_definitions(lat_struct& lat);

// Reads one statement and acts on it.
parser_statement_end parser_read_statement(kesp_parser_locals_struct& loc, lat_struct& lat);

// Reads statements until the root file is finished or the loop ends otherwise:
// go_on (root finished), expand, xsif, end_release or end_keep.
parser_stage_end parser_statement_loop(kesp_parser_locals_struct& loc, lat_struct& lat);

// Raises the sequence count by one, doubling the table (new records default)
// when the count reaches its size, so the record after the last always exists.
void parser_raise_sequence_count();

// ----------------------------------------- definitions and redefinitions

// Index in the definition lattice of the definition named `name` (by
// bisection through the sorted name index), -1 when there is none.
int parser_find_definition(std::string_view name);

// Enters `name` as a new definition of the definition lattice (growing it, the
// name index and the parser records when full). Returns true on failure
// (reserved word, duplicate name).
bool new_element_init(std::string_view name);

// "name: class, ..." / "name: LINE = (...)"; `arg_list_found` after "name(...)".
parser_statement_end parser_element_definition(kesp_parser_locals_struct& loc, bool arg_list_found);

// "name(a, b, ...): LINE = (...)": the arguments, then the definition.
parser_statement_end parser_replacement_line(kesp_parser_locals_struct& loc);

// "target[attribute] = value".
parser_statement_end parser_attribute_redefinition(kesp_parser_locals_struct& loc);

// ------------------------------------------------------ building the branches

// Checks on the tables, the line-name index and the USE name (`use_line`
// replaces the file's when not blank): go_on or end_release.
parser_stage_end parser_check_tables(lat_struct& lat, std::string_view use_line);

// One branch per USE name and per fork: go_on, end_release or end_keep.
parser_stage_end parser_make_branches(lat_struct& lat);

// Parameters and reference energy of branch `ib` made from line `line_name`.
// Returns true when error_flag is set afterwards (or the line has no
// definition).
bool parser_branch_setup(lat_struct& lat, int ib, std::string_view line_name, bool photon_fork);

// The lattice-wide part of that set-up (branch 0 only): the beginning element
// from the BEGINNING definition, what lattice-level statements stored in the
// definition lattice, particle count, species, name, live switch, geometry.
void parser_lattice_settings(lat_struct& lat);

// The per-branch part: species, live switch, geometry, default tracking
// species, beginning values from the line's definition, reference energy.
void parser_branch_parameters(lat_struct& lat, int ib, const ele_struct& line_def, bool photon_fork);

// ----------------------------------------------------------- finishing

// From the multipass lords to the final check (from the RF-frequency step
// after an XSIF call): go_on (closing step with release follows), end_release
// or end_keep.
parser_stage_end parser_finish_lattice(kesp_parser_locals_struct& loc, lat_struct& lat, bool from_rf_step);

// One multipass lord per group of copies (same multipass mark and name) of
// an element of a multipass line; the marks are cleared.
void parser_multipass_lords(lat_struct& lat);

// Girder slave entries that name a line give way to the line's elements.
void parser_girder_line_lists(lat_struct& lat);

// Superposition references that match nothing in the lattice nor among the
// definitions are reported, and so is a rank ##N no branch can give.
void parser_check_superimpose_refs(lat_struct& lat);
// An origin element (ORIGIN_ELE, a girder's origin) whose rank ##N no branch
// can give is reported, with its definition's place; true when one was.
bool parser_check_origin_ranks(lat_struct& lat);
// A warning, naming the line, for a closed branch whose bends turn it by more
// than one turn.
void parser_check_closed_turns(const lat_struct& lat);

// Superposition attributes given without SUPERIMPOSE are reported.
void parser_check_superimpose_attribs();

// RF_FREQUENCY of every RFcavity with HARMON set and no frequency given.
void parser_set_rf_frequencies(lat_struct& lat);

// Removes every Null_Ele and checks the lattice; true when the check fails.
bool parser_remove_null_eles(lat_struct& lat);
// lat_sanity_check; with say_warnings false its warnings are held back (a
// later check of the same lattice says them).
void parser_sanity_check(const lat_struct& lat, bool& err_flag, bool say_warnings);

// The warning block for planar or helical wigglers of branch 0 whose N_POLE
// is not an even whole number.
void parser_wiggler_pole_check(const lat_struct& lat);

// The closing step every exit of kesp_parser runs. Stops the program
// ("KESP_PARSER FINISHED. EXITING ON ERRORS") when the parse had errors and
// global_com.stop_on_error is set.
void parser_end_stuff(kesp_parser_locals_struct& loc, lat_struct& lat, bool release = true);

// ---------------------------------------------------------- debug listing

// Listing of the parser's state on standard output, one section per keyword
// of `debug_line` (upper-cased in place). `sequence` holds records 1 to
// `n_sequence`; absent from the second parser.
void parser_debug_print_info(lat_struct& lat, std::string& debug_line,
                             const sim_utils::bounded_array<sequence_struct>* sequence = nullptr,
                             int n_sequence = 0);

// Text of a sequence type, 20 characters.
std::string this_type(int ix_type);

}  // namespace kesp
