// The PARSER_DEBUG listing: the parser's state written to standard output,
// one section per keyword of the debug line.

#include <charconv>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "kesp/code/type_ele.hpp"
#include "kesp/parsing/kesp_parser.hpp"
#include "kesp/parsing/parser_sequences.hpp"
#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

std::string_view rtrim(std::string_view s) {
  const auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

void put(std::string_view line) { record_io::write_record(record_io::stdout_unit, line); }

// A line of label and value: one leading blank, the items one blank apart.
void put_label(std::string_view label, std::string_view value) {
  std::string line(1, ' ');
  line += label;
  if (!line.ends_with(' ')) line += ' ';
  put(line + std::string(value));
}

std::string padded(std::string_view s, std::size_t width) {
  std::string out(s.substr(0, width));
  out.resize(width, ' ');
  return out;
}

std::string_view key_name_text(int key) {
  return key >= 0 && key <= n_key ? key_name[static_cast<std::size_t>(key)] : std::string_view("???");
}

std::string fmt(std::string_view d, int v) { return record_io::format_value(d, v); }
std::string fmt(std::string_view d, double v) { return record_io::format_value(d, v); }

// One blank, then n minus signs.
std::string dashes(std::size_t n) {
  std::string s(n + 1, '-');
  s[0] = ' ';
  return s;
}

void section_start() {
  put("");
  put(dashes(40));
}

void list_element(ele_struct& ele, bool ele_section) {
  // Options in type_ele's order: all attributes, matrix, Taylor terms, Twiss,
  // control, wake modes, floor, field maps, wall.
  type_ele(ele, false, 0, ele_section, 0, true, true, ele_section, true, true);
}

void lattice_line(const ele_struct& ele, int i, std::string_view indent) {
  put(std::string(indent) + fmt("i4", i) + ") " + padded(ele.name, 30) + "   " +
      padded(key_name_text(ele.key), 20) + fmt("f10.2", ele.value[l]) + fmt("f10.2", ele.s));
}

}  // namespace

std::string this_type(int ix_type) {
  switch (ix_type) {
    case line_seq:
      return "Line";
    case list_seq:
      return "List";
    case element_seq:
      return "Element";
    case replacement_line_seq:
      return "Replacement_Line";
    case 0:
      return "Zero!!";
    default:
      return "???";
  }
}

void parser_debug_print_info(lat_struct& lat, std::string& debug_line,
                             const sim_utils::bounded_array<sequence_struct>* sequence, int n_sequence) {
  upcase_string(debug_line);
  const std::string_view dl(debug_line);
  auto has = [&](std::string_view key) { return dl.find(key) != std::string_view::npos; };
  bool found = false;
  branch_struct& branch = lat.branch[0];
  const int n_track = *branch.n_ele_track;
  const int n_max = *branch.n_ele_max;

  if (has("SEQ") && sequence != nullptr) {
    found = true;
    section_start();
    put_label("Number of sequences:", fmt("i0", n_sequence));
    put_label("Use Line: ", rtrim(lat.use_name));
    for (int i = 1; i <= n_sequence; ++i) {
      const sequence_struct& seq = (*sequence)(i);
      put("");
      put(std::string(34, '-'));
      put("Sequence: " + fmt("i3", i) + "  " + std::string(rtrim(seq.name)) + "  " + this_type(seq.type));
      put(" In file:  " + std::string(rtrim(seq.file_name)));
      put_label("Multipass:", seq.multipass ? "T" : "F");
      if (!seq.member.allocated) continue;
      for (int j = 1; j <= seq.member.ubound(); ++j) {
        const sequence_member_struct& m = seq.member(j);
        put(fmt("i5", j) + "  " + padded(this_type(m.type), 16) + "  " + fmt("i2", member_sign(i, j).orientation) +
            "  " + std::string(rtrim(m.name)));
      }
    }
  }

  if (has("CONST")) {
    found = true;
    section_start();
    put_label("Number of Defined Constants:", fmt("i0", bp_com.num_const - bp_com.num_const_predefined));
    for (int i = bp_com.num_const_predefined + 1; i <= bp_com.num_const; ++i) {
      const parser_constant_struct& c = bp_com.const_k(i);
      put(fmt("i6", i) + "  " + padded(c.name, parser_name_len) + fmt("es18.10", c.value));
    }
  }

  if (has("SLAVE")) {
    found = true;
    section_start();
    put_label("Number of Elements in Tracking Lattice:", fmt("i0", n_track));
    for (int i = 1; i <= n_track; ++i) {
      put(dashes(13));
      put_label("Ele #", fmt("i0", i));
      list_element(branch.ele[i], false);
    }
  }

  if (has("LORD")) {
    found = true;
    section_start();
    put_label("LORD elements: ", fmt("i0", n_max - n_track));
    for (int i = n_track + 1; i <= n_max; ++i) {
      put(dashes(13));
      put_label("Ele #", fmt("i0", i));
      list_element(branch.ele[i], false);
    }
  }

  if (has("LATTICE")) {
    found = true;
    section_start();
    put_label("Lattice Used: ", padded(lat.use_name, parser_name_len));
    put_label("Number of lattice elements:", fmt("i0", n_track));
    put(" List:                                 Key                 Length         S");
    for (int i = 1; i <= n_track; ++i) lattice_line(branch.ele[i], i, "");
    put(" ---- Lord Elements ----");
    for (int i = n_track + 1; i <= n_max; ++i) lattice_line(branch.ele[i], i, "  ");
  }

  if (const auto ie = dl.find("ELE"); ie != std::string_view::npos) {
    found = true;
    std::istringstream words{std::string(dl.substr(ie + 3))};
    std::string w;
    while (words >> w) {
      int ix = 0;
      const auto [p, ec] = std::from_chars(w.data(), w.data() + w.size(), ix);
      if (ec != std::errc{} || p != w.data() + w.size()) continue;  // another keyword
      if (ix < 0 || ix > n_max) {
        put_label("NO ELEMENT OF THE MAIN BRANCH HAS INDEX:", w);
        continue;
      }
      section_start();
      put_label("Element #", fmt("i0", ix));
      list_element(branch.ele[ix], true);
    }
  }

  if (has("BEAM_START")) {
    found = true;
    section_start();
    put(" beam_start:");
    std::string line = "   ";
    for (double v : lat.beam_start.vec) line += fmt("es13.4", v);
    put(line);
  }

  if (!found) put_label("BAD PARSER_DEBUG LINE: ", rtrim(debug_line));
}

}  // namespace kesp
