// Text-valued attributes and the wake files they name.

#include "kesp/parsing/parser_strings_wakes.hpp"

#include <array>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "kesp/multiparticle/wake_tracking.hpp"
#include "kesp/parsing/parser_values.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/name_groups.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

constexpr std::size_t name_field_len = 40;
constexpr std::size_t long_text_len = 200;

std::string_view ltrim(std::string_view s) {
  const auto n = s.find_first_not_of(" \t");
  return n == std::string_view::npos ? std::string_view{} : s.substr(n);
}

std::string_view rtrim(std::string_view s) {
  const auto n = s.find_last_not_of(" \t");
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

std::string cut(std::string_view s, std::size_t len) { return std::string(rtrim(s.substr(0, len))); }

std::string for_element(const ele_struct& ele) { return "FOR ELEMENT: " + ele.name; }

// The wake record, made when absent, with the lists the readers keep
// present (empty when they were absent).
wake_struct& wake_of(ele_struct& ele) {
  if (!ele.wake) ele.wake = std::make_unique<wake_struct>();
  return *ele.wake;
}

template <class T>
void make_present(sim_utils::bounded_array<T>& a) {
  if (!a.allocated) {
    a = {};
    a.allocated = true;
  }
}

template <class T>
void set_list(sim_utils::bounded_array<T>& a, std::vector<T> v) {
  a.lb = 1;
  a.v = std::move(v);
  a.allocated = true;
}

bool read_real(std::string_view text, double& x) {
  const std::array<record_io::read_target, 1> t{&x};
  const auto st = record_io::list_read_string(text, t);
  return st.iostat == 0 && st.n_read == 1;
}

bool read_int(std::string_view text, int& i) {
  const std::array<record_io::read_target, 1> t{&i};
  const auto st = record_io::list_read_string(text, t);
  return st.iostat == 0 && st.n_read == 1;
}

// One entry of the long-range input table.
struct lr_input {
  double freq = -1;
  double r_over_q = 0;
  double q = 0;
  int m = 0;
  std::string angle;
  double b_sin = 0;
  double b_cos = 0;
  double a_sin = 0;
  double a_cos = 0;
  double t_ref = 0;
};

// ------------------------------------------------- short-range line pieces

// The two tables and z_max of one short-range wake file, filled line by line.
class sr_reader {
 public:
  sr_reader(ele_struct& ele, std::string_view file) : ele_(ele), file_(file) {}

  // false: reported, the reading stops.
  bool handle(std::string_view raw, std::string_view line) {
    raw_ = raw;
    if (line.substr(0, 12) == "longitudinal" || line.substr(0, 10) == "transverse") {
      const bool lon = line.substr(0, 12) == "longitudinal";
      rest_ = std::string(ltrim(line.substr(lon ? 12 : 10)));
      int ix = 0;
      if (!index(ix)) return false;
      wake_sr_mode_struct& m = (lon ? longitudinal : transverse)[static_cast<std::size_t>(ix - 1)];
      if (lon) m.polarization = 1;
      m.transverse_dependence = lon ? 1 : 2;
      return equal_sign() && number(m.amp) && number(m.damp) && number(m.k) && number(m.phi) &&
             switch_name(sr_polarization_name, m.polarization) &&
             switch_name(sr_transverse_dependence_name, m.transverse_dependence) && nothing_more();
    }
    const auto blank = line.find(' ');
    if (line.substr(0, blank) == "z_max") {
      rest_ = blank == std::string_view::npos ? std::string{} : std::string(ltrim(line.substr(blank)));
      return equal_sign() && number(z_max) && nothing_more();
    }
    parser_error("BAD PARAMETER NAME IN SHORT_RANGE_MODES NAMELIST: " + std::string(raw_),
                 "(MUST BE \"LONGITUDINAL\", \"TRANSVERSE\", OR \"Z_MAX\")", "FROM FILE: " + std::string(file_),
                 for_element(ele_));
    return false;
  }

  std::array<wake_sr_mode_struct, sr_wake_table_size> longitudinal;
  std::array<wake_sr_mode_struct, sr_wake_table_size> transverse;
  double z_max = real_garbage;

 private:
  bool fail(std::string_view what) {
    parser_error(std::string(what) + std::string(raw_), "FROM FILE: " + std::string(file_), for_element(ele_));
    return false;
  }

  void advance(std::size_t n) { rest_ = std::string(ltrim(std::string_view(rest_).substr(n))); }

  bool index(int& ix) {
    const auto close = rest_.find(')');
    if (rest_.empty() || rest_[0] != '(' || close == std::string::npos)
      return fail("MISING \"(\" IN SHORT_RANGE_MODES NAMELIST: ");
    if (!read_int(std::string_view(rest_).substr(1, close - 1), ix) || ix < 1 || ix > sr_wake_table_size)
      return fail("BAD WAKE MODE INDEX IN SHORT_RANGE_MODES NAMELIST: ");
    advance(close + 1);
    return true;
  }

  bool equal_sign() {
    if (rest_.empty() || rest_[0] != '=') return fail("MISING \"=\" SIGN IN SHORT_RANGE_MODES NAMELIST: ");
    advance(1);
    return true;
  }

  std::string next_word() {
    const auto end = rest_.find(' ');
    std::string w = rest_.substr(0, end);
    advance(end == std::string::npos ? rest_.size() : end);
    return w;
  }

  bool number(double& x) {
    if (rest_.empty()) return fail("MISING NUMBER IN SHORT_RANGE_MODES NAMELIST: ");
    if (!read_real(next_word(), x)) return fail("MALFORMED NUMBER IN SHORT_RANGE_MODES NAMELIST: ");
    return true;
  }

  bool switch_name(const std::array<std::string_view, 4>& table, int& code) {
    if (rest_.empty()) return true;
    const std::vector<std::string> names(table.begin() + 1, table.end());
    int ix = 0;
    match_word(next_word(), names, ix, false, true);
    if (ix <= 0) return fail("BAD SWITCH NAME IN SHORT_RANGE_MODES NAMELIST: ");
    code = ix;
    return true;
  }

  bool nothing_more() {
    if (!rest_.empty()) return fail("EXTRA STUFF ON LINE: ");
    return true;
  }

  ele_struct& ele_;
  std::string_view file_;
  std::string_view raw_;
  std::string rest_;
};

// Moves records 1..n with phi set into `list`; false when records among
// the first n lack phi (the indices were not 1..n).
bool take_modes(const std::array<wake_sr_mode_struct, sr_wake_table_size>& table, wake_sr_struct& list) {
  std::size_t n = 0;
  for (const auto& m : table)
    if (m.phi != real_garbage) ++n;
  set_list(list.mode, std::vector<wake_sr_mode_struct>(table.begin(), table.begin() + static_cast<long>(n)));
  for (std::size_t i = 0; i < n; ++i)
    if (table[i].phi == real_garbage) return false;
  return true;
}

}  // namespace

// ------------------------------------------------------------- string values

void kesp_parser_string_attribute_set(ele_struct& ele, std::string_view attrib_name, char& delim, bool& delim_found,
                                      parser_ele_struct* pele, std::string* str_out) {
  bp_com.parse_line = std::string(ltrim(bp_com.parse_line));
  std::string value;
  const std::string_view attrib = rtrim(attrib_name);

  const char mark = bp_com.parse_line.empty() ? ' ' : bp_com.parse_line[0];
  if (mark == '"' || mark == '\'') {
    const auto end = bp_com.parse_line.find(mark, 1);
    if (end == std::string::npos) {
      parser_error("MISSING ENDING QUOTE MARK FOR: " + std::string(attrib), for_element(ele));
      // The rest of the statement is inside the broken value.
      bp_com.parse_line.clear();
      delim = ' ';
      delim_found = false;
    } else {
      // Whole here: each attribute takes its own length below, and a file
      // name is opened whole.
      value = bp_com.parse_line.substr(1, end - 1);
      bp_com.parse_line.erase(0, end + 1);
      std::string word;
      int ix = 0;
      get_next_word(word, ix, ",=", delim, delim_found);
      if (ix != 0)
        parser_error("EXTRA CHARACTERS FOUND AFTER VALUE OF: " + std::string(attrib), "I DO NOT UNDERSTAND: " + word,
                     for_element(ele));
    }
  } else {
    int ix = 0;
    get_next_word(value, ix, ", =", delim, delim_found, false);
  }

  if (attrib == "ALIAS") {
    ele.alias = cut(value, name_field_len);
  } else if (attrib == "TYPE") {
    ele.type = cut(value, name_field_len);
  } else if (attrib == "DESCRIP" || attrib == "LATTICE") {
    ele.descrip = cut(value, long_text_len);
  } else if (attrib == "CRYSTAL_TYPE" || attrib == "MATERIAL_TYPE" || attrib == "PHYSICAL_SOURCE") {
    ele.aux_name = cut(value, name_field_len);
  } else if (attrib == "TO_LINE" || attrib == "ORIGIN_ELE") {
    ele.aux_name = upcase(cut(value, name_field_len));
  } else if (attrib == "TO_ELEMENT") {
    if (pele != nullptr) pele->to_element = upcase(cut(value, name_field_len));
  } else if (attrib == "NAME" || attrib == "MATERIAL" || attrib == "CLEAR_MATERIAL" || attrib == "OPAQUE_MATERIAL") {
    if (str_out != nullptr) *str_out = cut(value, long_text_len);
  } else if (attrib == "LR_WAKE_FILE") {
    read_lr_wake(ele, value);
  } else if (attrib == "SR_WAKE_FILE") {
    read_sr_wake(ele, value);
  } else {
    parser_error("INTERNAL ERROR IN KESP_PARSER_STRING_ATTRIBUTE_SET: I NEED HELP!");
    if (global_com.stop_on_error) err_exit();
  }
}

// ---------------------------------------------------------- long-range file

void read_lr_wake(ele_struct& ele, std::string_view lr_file_name) {
  wake_struct& wake = wake_of(ele);
  make_present(wake.sr_long.mode);
  make_present(wake.sr_trans.mode);
  make_present(wake.lr_wake_spline);
  wake.lr = {};

  bool err = true;
  parser_file_stack("push", lr_file_name, nullptr, &err);
  if (err) return;
  wake.lr_file = cut(lr_file_name, long_text_len);

  std::vector<lr_input> table(lr_wake_table_size);
  using record_io::group_field;
  const record_io::name_group group{
      "LONG_RANGE_MODES",
      {record_io::group_records(
          "LR", std::span(table), 1,
          {group_field("FREQ", &lr_input::freq), group_field("R_OVER_Q", &lr_input::r_over_q),
           group_field("Q", &lr_input::q), group_field("M", &lr_input::m),
           group_field("ANGLE", &lr_input::angle, lr_angle_len), group_field("B_SIN", &lr_input::b_sin),
           group_field("B_COS", &lr_input::b_cos), group_field("A_SIN", &lr_input::a_sin),
           group_field("A_COS", &lr_input::a_cos), group_field("T_REF", &lr_input::t_ref)})}};
  const auto st = record_io::read_name_group_unit(bp_com.current_file->f_unit, group);
  parser_file_stack("pop");

  const std::string from_file = "FROM FILE: " + std::string(lr_file_name);
  // An angle cut to its width would read as another.
  if (!st.cuts.empty()) {
    const auto& c = st.cuts.front();
    parser_error("CANNOT READ LONG_RANGE_MODES NAMELIST FOR ELEMENT: " + ele.name, from_file,
                 "line " + std::to_string(c.record) + ": " + c.item + ": " + c.reason);
    return;
  }
  if (st.iostat != 0 || table[0].freq == -1) {
    // A fault in the text is named with its line; a missing group says enough.
    if (st.iostat > 0)
      parser_error("CANNOT READ LONG_RANGE_MODES NAMELIST FOR ELEMENT: " + ele.name, from_file, st.message);
    else
      parser_error("CANNOT READ LONG_RANGE_MODES NAMELIST FOR ELEMENT: " + ele.name, from_file);
    return;
  }

  std::vector<wake_lr_mode_struct> modes;
  for (const auto& in : table) {
    if (in.freq == -1) continue;
    wake_lr_mode_struct m;
    m.freq = in.freq;
    m.freq_given = in.freq;
    m.r_over_q = in.r_over_q;
    m.q = in.q;
    m.m = in.m;
    m.b_sin = in.b_sin;
    m.b_cos = in.b_cos;
    m.a_sin = in.a_sin;
    m.a_cos = in.a_cos;
    m.t_ref = in.t_ref;
    const std::string angle = downcase(rtrim(ltrim(in.angle)));
    const std::string in_file = "IN FILE: " + std::string(lr_file_name);
    if (angle.empty()) {
      parser_error("LONG_RANGE_MODE ANGLE IS MISSING. MUST BE NUMBER OR \"UNPOLARIZED\"", for_element(ele), in_file);
    } else if (std::string_view("unpolarized").starts_with(angle)) {
      m.is_polarized = false;
      m.angle = 0;
    } else {
      m.is_polarized = true;
      if (!read_real(angle, m.angle))
        parser_error("BAD LONG_RANGE_MODE ANGLE.", for_element(ele), in_file);
    }
    modes.push_back(m);
  }
  set_list(wake.lr, std::move(modes));

  // Only a spread draws random numbers; without one the frequencies stand.
  if (wake.lr_freq_spread != 0) {
    bool set_done = false;
    randomize_lr_wake_frequencies(ele, &set_done);
    if (set_done) bp_set_ran_status();
  }
}

// --------------------------------------------------------- short-range file

void read_sr_wake(ele_struct& ele, std::string_view sr_file_name) {
  wake_struct& wake = wake_of(ele);
  make_present(wake.lr);
  make_present(wake.lr_wake_spline);
  wake.sr_long.mode = {};
  wake.sr_trans.mode = {};
  wake.sr_file = cut(sr_file_name, long_text_len);

  bool err = true;
  parser_file_stack("push", sr_file_name, nullptr, &err);
  if (err) return;
  const std::string from_file = "FROM FILE: " + std::string(sr_file_name);

  auto reader = std::make_unique<sr_reader>(ele, sr_file_name);
  for (auto* table : {&reader->longitudinal, &reader->transverse}) {
    for (auto& m : *table) {
      m = wake_sr_mode_struct{};
      m.phi = real_garbage;
      m.polarization = 1;
      m.transverse_dependence = -999;
    }
  }

  bool opened = false;
  for (;;) {
    parser_file_struct& f = *bp_com.current_file;
    std::string raw;
    const int ios = record_io::read_record(f.f_unit, raw, sr_wake_line_len);
    if (ios != 0 && ios != record_io::record_too_long) {
      parser_error("END OF FILE REACHED BEFORE SHORT_RANGE_MODES NAMELIST PARSED.", from_file, for_element(ele));
      parser_file_stack("pop");
      return;
    }
    ++f.i_line;
    if (ios == record_io::record_too_long) {
      parser_error("SHORT_RANGE_MODES LINE " + std::to_string(f.i_line) + " HAS TOO MANY CHARACTERS (MORE THAN " +
                       std::to_string(sr_wake_line_len) + "):",
                   raw, from_file, for_element(ele));
      parser_file_stack("pop");
      return;
    }
    std::string line = raw.substr(0, raw.find('!'));
    for (char& c : line)
      if (c == '\t') c = ' ';
    line = downcase(rtrim(ltrim(line)));
    if (line.empty()) continue;
    if (opened && line[0] == '/') break;
    if (!opened && line == "&short_range_modes") {
      opened = true;
      continue;
    }
    if (!reader->handle(rtrim(raw), line)) {
      parser_file_stack("pop");
      return;
    }
  }
  parser_file_stack("pop");

  if (!take_modes(reader->longitudinal, wake.sr_long))
    parser_error("JUMBLED INDEX FOR LONGITUDINAL SHORT_RANGE_MODES FROM FILE: " + std::string(sr_file_name),
                 for_element(ele));
  if (!take_modes(reader->transverse, wake.sr_trans)) {
    parser_error("JUMBLED INDEX FOR TRANSVERSE SHORT_RANGE_MODES FROM FILE: " + std::string(sr_file_name),
                 for_element(ele));
    return;
  }

  wake.z_sr_max = reader->z_max;
  if (reader->z_max == real_garbage)
    parser_error("Z_MAX NOT SET FOR SHORT_RANGE_MODES FROM FILE: " + std::string(sr_file_name), for_element(ele));
}

// ------------------------------------------------------ LR_WAKE_SPLINE value

void parse_wake_lr_spline(wake_lr_spline_struct& spline, const ele_struct& ele, lat_struct& lat, char& delim,
                          bool& delim_found, bool& err_flag) {
  err_flag = true;
  for (;;) {
    std::string name;
    int ix = 0;
    get_next_word(name, ix, "{}=,()", delim, delim_found);
    if (!expect_this("=", true, false, "IN WAKE_LR_SPLINE DEFINITION", ele, delim, delim_found)) return;

    if (name != "T_MAX") {
      if (name.empty())
        parser_error("MANGLED WAKE_LR_SPLINE DEFINITION FOR ELEMENT: " + ele.name);
      else
        parser_error("UNKNOWN WAKE_LR_SPLINE COMPONENT: " + name, for_element(ele));
      return;
    }
    bool err = true;
    parse_evaluate_value(ele.name, spline.t_max, lat, delim, delim_found, err, ",}");
    if (err) return;
    if (delim == '}') break;
  }

  std::string word;
  int ix = 0;
  get_next_word(word, ix, "{}=,()[]", delim, delim_found);
  if (ix != 0 || (delim_found && delim != ',' && delim != ' ')) {
    parser_error("BAD DELIMITOR", for_element(ele));
    return;
  }
  err_flag = false;
}

}  // namespace kesp
