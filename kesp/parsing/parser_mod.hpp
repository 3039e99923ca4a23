#pragma once
// The lattice-file parser's records, its one process-wide state (`bp_com` and
// the parse context), its message routine and its tokenizer.
//
// Texts of fixed width are held without trailing blanks and cut explicitly to
// the widths below; nothing here ever overruns them.
//
// Index origins: the variable table `const_k` and `lat_file_names` count from
// 1 (slot 0 unused); parser records follow the definition lattice from 0.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/modules/kesp_struct.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/math/random_mod.hpp"
#include "sim_utils/misc/re_allocate_mod.hpp"

namespace kesp {

// Widths of the parser's texts.
inline constexpr std::size_t parser_name_len = 40;        // element, line, variable names
inline constexpr std::size_t parser_file_name_len = 200;  // file names, saved statement rests
// Well above the longest line any writer of the project produces (the
// Taylor-element files hold lines of about 190 characters).
inline constexpr std::size_t parse_line_len = 1000;       // statement text, input lines
inline constexpr std::size_t raw_line_len = parse_line_len + 20;  // a physical line as read
// Text of one line must end before this column, counted with the waiting text.
inline constexpr std::size_t line_text_limit = parse_line_len - 21;
inline constexpr std::size_t last_word_len = 100;
inline constexpr std::size_t parser_msg_line_len = 160;   // one line of a parser message
inline constexpr int max_call_level = 20;                 // file stack levels 1..20
inline constexpr int num_predefined_const = 28;

// Superposition point never given (counts as the centre); real_garbage and
// int_garbage come with the data model.
inline constexpr int not_set_pt = -999;

// Sequence type codes, shared with the keys of the pseudo-elements of lists
// and replacement lines.
inline constexpr int line_seq = 1001;
inline constexpr int list_seq = 1002;
inline constexpr int element_seq = 1003;
inline constexpr int replacement_line_seq = 1004;

// ------------------------------------------------------------------ records

struct parser_file_struct {
  std::string full_name;         // whole, at any depth
  std::string dir;               // whole, at any depth
  std::string parse_line_saved;  // whole
  int i_line = 0;
  int f_unit = 0;
};

struct parser_constant_struct {
  std::string name;  // 40, upper case
  double value = 0;
  int indexx = 0;
};

// What the digested file keeps besides the lattice (one flag per kesp_com
// setting a lattice file may change, in the file's order).
struct parse_settings_struct {
  sim_utils::random_state_struct ran_state;
  int ran_status = 0;
  bool ran_used_unseeded = false;
  bool ran_used_seeded = false;
  bool d_orb = false;
  bool max_aperture_limit = false;
  bool default_ds_step = false;
  bool significant_length = false;
  bool rel_tol_tracking = false;
  bool abs_tol_tracking = false;
  bool rel_tol_adaptive_tracking = false;
  bool abs_tol_adaptive_tracking = false;
  bool init_ds_adaptive_tracking = false;
  bool min_ds_adaptive_tracking = false;
  bool fatal_ds_adaptive_tracking = false;
  bool autoscale_amp_abs_tol = false;
  bool autoscale_amp_rel_tol = false;
  bool autoscale_phase_tol = false;
  bool rf_phase_below_transition_ref = false;
  bool electric_dipole_moment = false;
  bool vok_cut_factor = false;
  bool taylor_order = false;
  bool runge_kutta_order = false;
  bool default_integ_order = false;
  bool vok_max_fringe_order = false;
  bool use_hard_edge_drifts = false;
  bool sr_wakes_on = false;
  bool lr_wakes_on = false;
  bool mat6_track_symmetric = false;
  bool auto_bookkeeper = false;
  bool space_charge_on = false;
  bool coherent_synch_rad_on = false;
  bool spin_tracking_on = false;
  bool spin_sokolov_ternov_flipping_on = false;
  bool radiation_damping_on = false;
  bool radiation_fluctuations_on = false;
  bool conserve_taylor_maps = false;
  bool absolute_time_tracking_default = false;
  bool convert_to_kinetic_momentum = false;
  bool aperture_limit_on = false;
  bool sad_eps_scale = false;
  bool sad_amp_max = false;
  bool sad_n_div_max = false;
  bool max_num_runge_kutta_step = false;
  bool vok_print_info_messages = false;
  bool debug = false;
};

struct source_read_struct;  // the sum of the bytes read (digested_file.hpp)

// How one lattice file came to be read, for the digested file to tell later
// whether its name still leads to it and whether it still holds the bytes
// read from it.
struct lat_source_struct {
  int level = 0;             // call level; 0: not opened by the file stack
  std::string text;          // the name as written, its variable unexpanded
  std::string folder;        // absolute folder a relative name was taken in; blank for an absolute name
  std::string local_folder;  // absolute main folder when its copy comes first (USE_LOCAL_LAT_FILE)
  std::string vars;          // environment variables the name used
  std::string opened;        // absolute name opened, links not followed
  std::uint64_t inode = 0;   // of the file opened, when it was opened
  long long size = 0;
  long long mtime = 0;
  std::shared_ptr<source_read_struct> read;
};

// The parser's single state record. `const_k` is the variable table (named
// "const" in the language's documentation; renamed for the keyword).
struct bp_common_struct {
  parser_file_struct* current_file = nullptr;
  parser_file_struct* calling_file = nullptr;
  lat_struct* in_lat_ptr = nullptr;
  sim_utils::bounded_array<parser_constant_struct> const_k;  // from 1
  parse_settings_struct digest_info;
  int num_lat_files = 0;
  int num_const = 0;
  int num_const_predefined = 0;
  sim_utils::bounded_array<std::string> lat_file_names;  // from 1, 200 each
  std::vector<lat_source_struct> lat_sources;            // lat_sources[i - 1] for lat_file_names(i)
  std::string line2_location;  // 200
  std::string use_file;        // the file and line of the USE statement, for its messages
  int use_line = 0;
  std::string parse_line;      // parse_line_len
  std::string input_line1;     // parse_line_len
  std::string input_line2;     // parse_line_len
  std::string parser_name;     // 40
  std::string last_word;       // 100
  bool parser2_in_main = false;
  bool error_flag = false;
  bool fatal_error_flag = false;
  bool input_line_valid = false;
  bool do_superimpose = false;
  bool write_digested = false;
  bool write_digested2 = false;
  bool always_parse = false;
  bool input_from_file = false;
  bool inline_call_active = false;
  bool print_err = true;
  bool use_local_lat_file = false;
};

// One slave of a group, overlay or girder definition.
struct parser_controller_struct {
  std::string name;         // 40
  std::string attrib_name;  // 40, blank for the default
  std::vector<expression_atom_struct> stack;
  std::vector<double> y_knot;
  int n_stk = 0;
};

// The parser's side record of one element definition.
struct parser_ele_struct {
  std::vector<parser_controller_struct> control;
  std::vector<std::string> field_overlaps;
  std::string ref_name;    // 40
  int ix_ref_multipass = 0;
  std::string to_element;  // 40
  std::string lat_file;    // 200
  double offset = 0;
  int ix_line_in_file = 0;
  int ele_pt = not_set_pt;
  int ref_pt = not_set_pt;
  bool superimpose = false;
  bool create_jumbo_slave = false;
  bool is_range = false;
  std::string default_attrib;  // 40
  // A superposition's reference was found when the element was placed: the
  // splits of that placement may leave the reference's name unmatched.
  bool ref_found = false;
};

// In step with the elements of the definition lattice, from 0.
struct parser_lat_struct {
  std::vector<parser_ele_struct> ele;
};

// One member of a line or list.
struct sequence_member_struct {
  std::string name;  // 40
  std::vector<std::string> actual_arg;
  std::string tag;   // 40
  int type = 0;
  int index = 0;
  int arg_index = 0;
  int rep_count = 1;
};

// One LINE, LIST, replacement line or internal sub-line.
struct sequence_struct {
  std::string name;  // 40
  sim_utils::bounded_array<sequence_member_struct> member;  // from 1
  std::vector<std::string> dummy_arg;    // absent when empty
  std::vector<std::string> current_arg;  // as long as dummy_arg
  int type = 0;
  int list_pos = 0;
  std::string file_name;  // 200
  int line_number = 0;
  bool multipass = false;
};

// ------------------------------------------------- the process-wide state

inline bp_common_struct bp_com;

// Everything else the parser keeps between calls: the lattice-file stack and
// the line reader's saved text (process-wide), and the tables of one main
// parse (owned by it and released in its closing step). Tests reach the
// stages through this record.
struct parse_context_struct {
  // Lattice-file stack: level 0 is the working directory, 1 the root file.
  std::array<parser_file_struct, max_call_level + 1> file;
  int i_level = 0;
  // Text after a ";" that is read as the next piece of a statement.
  std::string saved_line;  // 300
  bool have_saved_line = false;

  // Tables of one main parse.
  lat_struct in_lat;                     // the definition lattice
  parser_lat_struct plat;                // side records, in step with in_lat
  // Names of in_lat's definitions, from 0, and their sort permutation
  // (in_indexx[k]: slot of the k-th name in order); both exactly as long as
  // the definitions (in_lat.n_ele_max + 1).
  std::vector<std::string> in_name;
  std::vector<int> in_indexx;
  sim_utils::bounded_array<sequence_struct> sequence;  // from 1
  int n_sequence = 0;
  std::vector<std::string> seq_name;     // sequence names, from 1 (slot 0 unused)
  std::vector<int> seq_indexx;           // sort permutation of sequence names, from 1
  std::vector<std::string> arg_name;     // line-argument table, from 1 (slot 0 unused)
  int n_internal = 0;                    // "#Internal" sub-line counter; never reset
  std::vector<ele_struct> super_ele;     // copies of superimposed elements
  // A reference energy was refused (its error said): the branch set-up then
  // does not also warn that none was set.
  bool reference_energy_refused = false;
};

inline parse_context_struct parse_context;

// ---------------------------------------------------- state and messages

// Rebuilds the variable table with the 28 predefined constants.
void init_kesp_parser_common();

// The parse tables give back the records they hold counted links to (the
// definitions' grid points, the superposition copies and the like): at exit
// the tables are destroyed without unlinking, and the records would be lost.
// A parse calls it at its end and holds it as its sim_utils::release_on_stop
// while it runs, so that any stop on the way releases them too.
void parser_release_tables();

// The parser's only message routine. Texts over 160 characters are cut,
// unless `whole`: texts that name a file, and the system's reason after it,
// are shown whole (a folder of any depth).
// Level 3 clears write_digested; level 7 sets error_flag and, with
// stop_here, stops the run (stop_on_error) or sets fatal_error_flag.
// Records on `ele` the file and line being parsed as its definition's place.
void note_definition_place(ele_struct& ele);
void parser_error(std::string_view what1, std::optional<std::string_view> what2 = std::nullopt,
                  std::optional<std::string_view> what3 = std::nullopt,
                  std::optional<std::string_view> what4 = std::nullopt, const sequence_struct* seq = nullptr,
                  const parser_ele_struct* pele = nullptr, bool stop_here = false,
                  int level = sim_utils::s_error, const std::vector<double>* r_array = nullptr,
                  const std::vector<int>* i_array = nullptr, bool whole = false);

// The elements the lattice file's `name` gives in the lattice `lat`, by the
// element locator. A rank ##N below 1, or past the copies of the name the
// lattice holds, is refused through parser_error, naming the item (and the
// file and line being parsed, or `pele`'s definition place); true then.
// `err` is the locator's error flag.
bool parser_locate_eles(std::string_view name, lat_struct& lat, sim_utils::bounded_array<ele_ref_struct>& hits,
                        int& n_found, bool& err, const parser_ele_struct* pele = nullptr);

// A statement text of a lattice file that holds a NUL byte: the system would
// end a name there (a called file, a field map, a title taken as another),
// so it is refused, naming the item that holds it, the file and the line,
// and the parse ends. False for a text without one.
bool parser_refuse_nul_byte(std::string_view text);

// The PRINT directive whose line is input_line2.
void parser_print_line(lat_struct& lat, bool& end_of_file);

// Calls the init_custom hook for every element with a Custom method.
void parser_init_custom_elements(lat_struct& lat);

// Records that a random-number function was evaluated during a parse.
void bp_set_ran_status();

// Makes plat.ele span 0..n_ele_max, keeping the entries that exist.
void allocate_plat(parser_lat_struct& plat, int n_ele_max);

// Appends a name to lat_file_names (growing by 100) and counts it.
void add_lat_file_name(std::string_view name);

// ------------------------------------------------------------ the tokenizer

// how: "init", "push", "push_inline", "pop".
void parser_file_stack(std::string_view how, std::string_view file_name_in = "", bool* finished = nullptr,
                       bool* err = nullptr, bool open_file = true);
// The file just pushed is open on `unit` (by the parser or a reader of its
// own): its status is taken on the open file, and its bytes are summed as
// they are read, for the digested file.
void parser_note_opened(int unit);

// how: "init", "new_command", "continue"; ix_start counts from 1.
void load_parse_line(std::string_view how, int ix_start, bool& end_of_file);

// `delim` is blank when no delimiter was found. `word_len` is the width of
// the caller's word: a longer word is an error and is cut to it.
void get_next_word(std::string& word, int& ix_word, std::string_view delim_list, char& delim, bool& delim_found,
                   bool upper_case_word = true, bool call_check = false,
                   std::size_t word_len = parse_line_len);

void get_called_file(char delim, std::string& call_file, bool& xsif_called, bool& err);

bool expect_this(std::string_view expecting, bool check_delim, bool call_check, std::string_view err_str,
                 const ele_struct& ele, char& delim, bool& delim_found);

bool expect_one_of(std::string_view delim_list, bool check_delim, const ele_struct& ele, char& delim,
                   bool& delim_found);

bool equal_sign_here(const ele_struct& ele, char delim);

// `name_len` is the width of the caller's name (0: the name's own length).
bool verify_valid_name(std::string_view name, int& ix_name, std::size_t name_len = 0);

std::string parser_translate_attribute_name(int key, std::string_view name);

}  // namespace kesp
