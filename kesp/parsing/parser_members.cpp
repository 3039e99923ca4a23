// Member lists of LINE and LIST statements and the argument lists of
// replacement lines, read from the parse stream into the sequence table.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kesp/parsing/parser_mod.hpp"
#include "kesp/parsing/parser_sequences.hpp"

namespace kesp {

namespace {

std::string cut40(std::string_view s) { return std::string(s.substr(0, std::min(s.size(), parser_name_len))); }

std::string delim_text(char delim) { return std::string(1, delim); }

// The table has no room for the record at iseq: grow it by half (never below
// iseq), keeping the records, so a nested sub-line never writes past it.
void ensure_sequence_room(sim_utils::bounded_array<sequence_struct>& sequence, int iseq) {
  if (iseq <= sequence.ubound()) return;
  const int n_old = sequence.size();
  const int n_new = std::max(iseq, n_old + n_old / 2 + 10);
  sequence.v.resize(static_cast<std::size_t>(n_new));
  sequence.allocated = true;
}

// A word of blanks only (the end of the statement) is no word.
void next_word(std::string& word, std::string_view delims, char& delim, bool& delim_found) {
  int ix_word = 0;
  get_next_word(word, ix_word, delims, delim, delim_found);
  if (word.find_first_not_of(" \t") == std::string::npos) word.clear();
}

void set_member_signs(int iseq, std::vector<sequence_member_sign_struct> signs) {
  auto& table = sequence_side.member_sign;
  if (iseq < 0) return;
  if (static_cast<std::size_t>(iseq) >= table.size()) table.resize(static_cast<std::size_t>(iseq) + 1);
  table[static_cast<std::size_t>(iseq)] = std::move(signs);
}

// Reads "a, b, ...)" into the argument table; true on success with n_arg set.
bool read_arg_list(std::string_view seq_name, int& n_arg, char& delim) {
  std::vector<std::string>& table = parse_context.arg_name;
  if (table.size() < static_cast<std::size_t>(max_line_args) + 1) table.resize(max_line_args + 1);
  n_arg = 0;
  std::string word;
  bool delim_found = false;
  while (true) {
    next_word(word, "(): =,", delim, delim_found);
    if (word.empty() || delim == '(' || delim == ' ' || delim == ':' || delim == '=') {
      parser_error("BAD ARGUMENT LIST FOR: " + std::string(seq_name));
      return false;
    }
    if (n_arg == max_line_args) {
      parser_error("MORE THAN 20 ARGUMENTS IN THE ARGUMENT LIST FOR: " + std::string(seq_name));
      return false;
    }
    table[static_cast<std::size_t>(++n_arg)] = cut40(word);
    if (delim == ')') return true;
  }
}

bool read_integer(std::string_view word, int& value) {
  if (word.empty()) return false;
  const char* end = word.data() + word.size();
  const auto r = std::from_chars(word.data(), end, value);
  return r.ec == std::errc() && r.ptr == end;
}

}  // namespace

sequence_member_sign_struct member_sign(int iseq, int j) {
  const auto& table = sequence_side.member_sign;
  if (iseq < 0 || static_cast<std::size_t>(iseq) >= table.size()) return {};
  const auto& row = table[static_cast<std::size_t>(iseq)];
  if (j < 0 || static_cast<std::size_t>(j) >= row.size()) return {};
  return row[static_cast<std::size_t>(j)];
}

void get_sequence_args(std::string_view seq_name, std::vector<std::string>& arg_list, char& delim,
                       bool& err_flag) {
  err_flag = true;
  int n_arg = 0;
  if (!read_arg_list(seq_name, n_arg, delim)) return;
  const std::vector<std::string>& table = parse_context.arg_name;
  arg_list.assign(table.begin() + 1, table.begin() + 1 + n_arg);
  err_flag = false;
}

void parse_line_or_list(sim_utils::bounded_array<sequence_struct>& sequence, int& iseq, lat_struct& in_lat,
                        bool top_level) {
  const int ix_this = iseq;
  ensure_sequence_room(sequence, ix_this);
  // Fetched afresh after every nested call: the table may grow under it.
  auto seq = [&]() -> sequence_struct& { return sequence(ix_this); };

  if (bp_com.current_file) {
    seq().file_name = bp_com.current_file->full_name;
    seq().line_number = bp_com.current_file->i_line;
  }
  seq().member = {};
  set_member_signs(ix_this, {});

  std::string word;
  char delim = ' ';
  bool delim_found = false;

  next_word(word, ":=(),", delim, delim_found);
  if (delim != '(') parser_error("EXPECTING \"(\", GOT: " + delim_text(delim), "FOR LINE: " + seq().name);
  if (!word.empty()) parser_error("EXTRANEOUS STUFF BEFORE \"(\", GOT: " + word, "FOR LINE: " + seq().name);

  std::vector<sequence_member_struct> members;
  std::vector<sequence_member_sign_struct> signs;
  members.reserve(static_cast<std::size_t>(std::clamp(in_lat.n_ele_max + 1, 1, 64)));

  while (true) {
    sequence_member_struct m;
    sequence_member_sign_struct sign;

    next_word(word, ":=(,)[]*", delim, delim_found);
    if (!word.empty() && word[0] == '-') {
      sign.reflect = true;
      word.erase(0, 1);
      if (!word.empty() && word[0] == '-') {
        sign.orientation = -1;
        word.erase(0, 1);
      }
    }

    if (delim == '*') {
      if (!read_integer(word, m.rep_count)) {
        parser_error("MALFORMED REPETITION COUNT: " + (word.empty() ? std::string("(NOTHING)") : word) +
                         " FOUND IN SEQUENCE: " + seq().name,
                     "A REPETITION COUNT IS A WRITTEN INTEGER (12*ARC), NOT A VARIABLE OR AN EXPRESSION");
        return;
      }
      next_word(word, ":=(,)[]*", delim, delim_found);
    }

    if (!word.empty()) {
      int ix_name = static_cast<int>(word.size());
      if (!verify_valid_name(word, ix_name)) return;
    }
    m.name = cut40(word);

    if (delim == '[') {
      next_word(word, "[]:=(,)", delim, delim_found);
      if (delim != ']') {
        parser_error("NO MATCHING \"]\" FOUND FOR OPENING \"[\" IN SEQUENCE: " + seq().name);
        return;
      }
      m.tag = cut40(word);
      next_word(word, "[]:=(,)", delim, delim_found);
      if (!word.empty()) {
        parser_error("ILLEGAL CHARACTERS AFTER CLOSING \"]\" FOUND IN SEQUENCE: " + seq().name);
        return;
      }
    }

    if (delim == '(') {
      if (m.name.empty()) {
        char buf[24];
        std::snprintf(buf, sizeof buf, "#Internal%03d", ++parse_context.n_internal);
        m.name = buf;
        ++iseq;
        ensure_sequence_room(sequence, iseq);
        sequence_struct sub;
        sub.name = m.name;
        sub.type = seq().type;
        sub.multipass = seq().multipass;
        if (seq().type == replacement_line_seq) {
          sub.dummy_arg = seq().dummy_arg;
          sub.current_arg.assign(sub.dummy_arg.size(), std::string());
          m.actual_arg = seq().dummy_arg;
        }
        sequence(iseq) = std::move(sub);
        bp_com.parse_line = "(" + bp_com.parse_line;
        parse_line_or_list(sequence, iseq, in_lat, false);
      } else {
        bool err = true;
        get_sequence_args(m.name, m.actual_arg, delim, err);
        if (err) return;
      }
      next_word(word, ":=(),", delim, delim_found);
      if (!word.empty())
        parser_error("NO COMMA AFTER SUBLINE OR REPLACEMENT LINE. FOUND: " + word, "IN THE SEQUENCE: " + seq().name);
    }

    if (m.name.empty()) parser_error("SUB-ELEMENT NAME IS BLANK FOR LINE/LIST: " + seq().name);

    m.arg_index = 0;
    if (seq().type == replacement_line_seq) {
      const std::vector<std::string>& dummy = seq().dummy_arg;
      for (std::size_t k = 0; k < dummy.size(); ++k) {
        if (dummy[k] == m.name) {
          m.arg_index = static_cast<int>(k) + 1;
          break;
        }
      }
    }

    members.push_back(std::move(m));
    signs.push_back(sign);
    if (delim == ')') break;
    if (delim == ',') continue;
    if (!delim_found) {
      parser_error("UNBALANCED \"(\": THE STATEMENT ENDS BEFORE THE \")\" THAT CLOSES THE MEMBERS",
                   "FOR LINE: " + seq().name);
    } else {
      parser_error("EXPECTING \",\" GOT: " + delim_text(delim), "FOR LINE: " + seq().name);
    }
    break;
  }

  if (top_level) {
    next_word(word, ":=() ", delim, delim_found);
    if (!word.empty() || delim_found) parser_error("EXTRA CHARACTERS AFTER CLOSING \")\"", "FOR LINE: " + seq().name);
  }

  sequence_struct& s = seq();
  s.member.lb = 1;
  s.member.v = std::move(members);
  s.member.allocated = true;
  signs.insert(signs.begin(), sequence_member_sign_struct{});
  set_member_signs(ix_this, std::move(signs));
}

}  // namespace kesp
