// Lattice files and the tokenizer: the file stack, the line reader, the word
// splitter and the small checks every statement reader uses.

#include <algorithm>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <system_error>

#include "kesp/digested/digested_file.hpp"
#include "kesp/parsing/parser_digested.hpp"
#include "kesp/parsing/parser_mod.hpp"
#include "record_io/units.hpp"
#include "sim_utils/file/filename_mod.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

using namespace sim_utils;

namespace kesp {

namespace {

namespace fs = std::filesystem;

std::string_view rtrim(std::string_view s) {
  const auto n = s.find_last_not_of(" \t");
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

std::string_view ltrim(std::string_view s) {
  const auto n = s.find_first_not_of(" \t");
  return n == std::string_view::npos ? std::string_view{} : s.substr(n);
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t") == std::string_view::npos; }

std::string cut(std::string_view s, std::size_t len) { return std::string(s.substr(0, len)); }

// Closes the files of every level from 1 to top.
void close_levels(int top) {
  auto& ctx = parse_context;
  for (int i = 1; i <= top && i <= max_call_level; ++i) {
    auto& f = ctx.file[static_cast<std::size_t>(i)];
    if (f.f_unit > 0) record_io::close_unit(f.f_unit);
    f.f_unit = 0;
  }
}

void set_level(int level) {
  auto& ctx = parse_context;
  ctx.i_level = level;
  bp_com.current_file = &ctx.file[static_cast<std::size_t>(level)];
  bp_com.calling_file = level > 0 ? &ctx.file[static_cast<std::size_t>(level - 1)] : nullptr;
}

// Resolved full path as the file system reports it; the name itself when the
// file system cannot tell.
std::string full_path(const std::string& name) {
  std::error_code ec;
  fs::path p = fs::absolute(fs::path(name), ec);
  if (ec) return name;
  fs::path c = fs::weakly_canonical(p, ec);
  return ec ? p.lexically_normal().string() : c.string();
}

bool file_exists(const std::string& name) {
  std::error_code ec;
  return fs::is_regular_file(fs::path(name), ec);
}

// The digested file's account of a file just pushed: how it was named and,
// when it is read through `unit`, its status on the open file and from here
// on the sum of every byte read.
void note_source(int level, std::string_view text, const lattice_file_place& at, std::string_view calling_folder,
                 std::string_view local_folder, int unit) {
  lat_source_struct& s = bp_com.lat_sources.back();
  s.level = level;
  s.text = std::string(rtrim(text));
  // The calling folder even for a file found in the local folder: a later
  // run from a folder without its copy takes the file from there.
  if (at.relative) s.folder = absolute_name(calling_folder);
  if (!local_folder.empty()) s.local_folder = absolute_name(local_folder);
  s.vars = at.vars;
  s.opened = absolute_name(at.name);
  if (unit > 0) parser_note_opened(unit);
}

}  // namespace

void parser_note_opened(int unit) {
  lat_source_struct& s = bp_com.lat_sources.back();
  record_io::open_file_status st;
  if (record_io::unit_file_status(unit, st)) {
    s.inode = st.inode;
    s.size = st.size;
    s.mtime = st.mtime;
  }
  s.read = std::make_shared<source_read_struct>();
  record_io::set_read_tap(unit, [read = s.read](std::span<const char> bytes) { read->add(bytes); });
}

namespace {

// A failed push: the caller's entry is current again and lower files close.
void refuse_push(int level) {
  set_level(level - 1 < 0 ? 0 : level - 1);
  close_levels(level);
}

void file_push(std::string_view how, std::string_view file_name_in, bool& err, bool open_file) {
  auto& ctx = parse_context;
  const int level = ctx.i_level + 1;
  if (level > max_call_level) {
    // A 21st level is never used: the push is refused like an unopenable file.
    parser_error("CALL NESTING GREATER THAN 20 LEVELS", std::nullopt, std::nullopt, std::nullopt, nullptr,
                 nullptr, true);
    close_levels(ctx.i_level);
    return;
  }
  ctx.i_level = level;
  auto& entry = ctx.file[static_cast<std::size_t>(level)];
  if (how == "push_inline") {
    // Whole: the statement goes on with it after the called file.
    entry.parse_line_saved = bp_com.parse_line;
    bp_com.parse_line.assign(1, '&');
    bp_com.inline_call_active = true;
  }
  set_level(level);

  if (level == 1) {
    bp_com.num_lat_files = 0;
    bp_com.error_flag = false;
    entry.full_name.clear();
    bp_com.input_line_valid = false;
    init_kesp_parser_common();
  }

  const auto& calling = ctx.file[static_cast<std::size_t>(level - 1)];
  const std::string_view local_folder =
      bp_com.use_local_lat_file ? std::string_view(ctx.file[0].dir) : std::string_view{};
  const lattice_file_place at = place_lattice_file(file_name_in, calling.dir, local_folder);
  if (!at.name_ok) {
    parser_error("MALFORMED FILE NAME: " + std::string(file_name_in), std::nullopt, std::nullopt, std::nullopt,
                 nullptr, nullptr, true);
    refuse_push(level);
    return;
  }
  if (at.bad_dir)
    parser_error("BAD DIRECTORY SYNTAX FOR: " + at.name, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr,
                 true);
  entry.dir = at.dir;
  const std::string& name = at.name;
  const std::string& expanded = at.expanded;
  const bool exists = file_exists(name);
  const std::string& full = at.full;
  // Names and folders whole, at any depth: a cut name opens another file.
  entry.full_name = full;
  entry.f_unit = lunget();

  if (open_file) {
    const record_io::open_options opts{record_io::file_status::old, record_io::file_action::read};
    if (!exists || entry.f_unit <= 0 || record_io::open_unit(entry.f_unit, full, opts) != 0) {
      // Why, as the system has it: what stands under the name (a link to
      // nothing, a folder), or the reason the open was refused.
      const std::string why = !exists           ? record_io::input_file_refusal(name, "")
                              : entry.f_unit > 0 ? record_io::last_error()
                                                 : std::string{};
      const std::optional<std::string> why_line =
          why.empty() ? std::nullopt : std::optional<std::string>(why);
      entry.f_unit = 0;
      set_level(level - 1);
      const std::string msg = "UNABLE TO OPEN FILE: " + entry.full_name;
      if (full_path(expanded) != full)
        parser_error(msg, "THIS FROM THE LOGICAL FILE NAME: " + std::string(file_name_in), why_line, std::nullopt,
                     nullptr, nullptr, true, s_error, nullptr, nullptr, true);
      else
        parser_error(msg, why_line, std::nullopt, std::nullopt, nullptr, nullptr, true, s_error, nullptr, nullptr, true);
      refuse_push(level);
      return;
    }
  }

  entry.i_line = 0;
  add_lat_file_name(entry.full_name);
  note_source(level, file_name_in, at, calling.dir, local_folder, open_file ? entry.f_unit : 0);
  err = false;
}

void file_pop(bool& finished, bool& err) {
  auto& ctx = parse_context;
  if (ctx.i_level > 0) {
    auto& f = ctx.file[static_cast<std::size_t>(ctx.i_level)];
    if (f.f_unit > 0) record_io::close_unit(f.f_unit);
    f.f_unit = 0;
  }
  const int left = ctx.i_level;
  --ctx.i_level;
  if (ctx.i_level < 0) {
    ctx.i_level = 0;
    parser_error("BAD \"RETURN\"");
    return;
  }
  if (ctx.i_level == 0) {
    finished = true;
    bp_com.current_file = &ctx.file[1];
    bp_com.calling_file = &ctx.file[0];
  } else {
    set_level(ctx.i_level);
  }
  if (bp_com.inline_call_active) {
    bp_com.parse_line = cut(std::string(rtrim(bp_com.parse_line)) + " " +
                                ctx.file[static_cast<std::size_t>(left)].parse_line_saved,
                            parse_line_len);
    bp_com.inline_call_active = false;
  }
  err = false;
}

// A character that continues an abandoned statement on the next line.
bool ends_in_continuation(std::string_view s) {
  const auto t = rtrim(s);
  return !t.empty() && std::string_view(",+-*/({[=&").find(t.back()) != std::string_view::npos;
}

}  // namespace

std::string lattice_file_target(const std::string& name) { return full_path(name); }

std::string parser_start_folder() {
  std::string dir;
  fullfilename("./", dir);
  return dir;
}

lattice_file_place place_lattice_file(std::string_view text, std::string_view calling_folder,
                                      std::string_view local_folder) {
  lattice_file_place at;
  fullfilename(text, at.name, &at.name_ok);
  if (!at.name_ok) return at;
  at.expanded = at.name;
  // The one variable fullfilename expands: "$NAME/...", "$NAME" or "NAME:...".
  const std::string_view t = rtrim(text);
  if (t.starts_with('$')) {
    const auto slash = t.find('/');
    if (slash == std::string_view::npos)
      at.vars = std::string(t.substr(1));
    else if (slash > 1)
      at.vars = std::string(t.substr(1, slash - 1));
  } else if (const auto colon = t.find(':'); colon != std::string_view::npos && colon > 0) {
    at.vars = std::string(t.substr(0, colon));
  }

  std::string dir, base;
  splitfilename(at.name, dir, base, &at.relative);
  at.dir = dir;
  if (!local_folder.empty()) {
    std::string local;
    bool e = false;
    append_subdirectory(local_folder, base, local, e);
    if (!e && file_exists(local)) {
      at.name = local;
      at.dir = std::string(local_folder);
      at.local = true;
    }
  }
  if (!at.local && at.relative) {
    bool e1 = false, e2 = false;
    std::string d, n;
    append_subdirectory(calling_folder, at.dir, d, e1);
    append_subdirectory(calling_folder, at.name, n, e2);
    if (e1 || e2) {
      at.bad_dir = true;
    } else {
      at.dir = d;
      at.name = n;
    }
  }
  at.full = full_path(at.name);
  return at;
}

void parser_file_stack(std::string_view how, std::string_view file_name_in, bool* finished, bool* err,
                       bool open_file) {
  bool fin = false, e = true;
  auto& ctx = parse_context;
  if (how == "init") {
    // Files a parse abandoned on a fatal error are still open.
    close_levels(ctx.i_level);
    ctx.i_level = 0;
    ctx.file[0].dir = parser_start_folder();
    if (!bp_com.lat_file_names.allocated) {
      bp_com.lat_file_names.lb = 1;
      bp_com.lat_file_names.v.assign(100, std::string{});
      bp_com.lat_file_names.allocated = true;
    }
    bp_com.inline_call_active = false;
    e = false;
  } else if (how == "push" || how == "push_inline") {
    file_push(how, file_name_in, e, open_file);
  } else if (how == "pop") {
    file_pop(fin, e);
  } else {
    parser_error("INTERNAL ERROR IN PARSER_FILE_STACK SUBROUTINE!");
    if (global_com.stop_on_error) err_exit();
  }
  if (finished != nullptr) *finished = fin;
  if (err != nullptr) *err = e;
}

bool parser_refuse_nul_byte(std::string_view text) {
  const std::size_t at = text.find('\0');
  if (at == std::string_view::npos) return false;
  // The item is the word around the byte, quotes and all.
  constexpr std::string_view ends = " ,=:[](){}";
  const std::size_t b = text.substr(0, at).find_last_of(ends);
  const std::size_t from = b == std::string_view::npos ? 0 : b + 1;
  const std::size_t to = std::min(text.find_first_of(ends, at), text.size());
  bp_com.input_line1 = record_io::nul_bytes_shown(bp_com.input_line1);
  bp_com.input_line2 = record_io::nul_bytes_shown(bp_com.input_line2);
  parser_error("A TEXT HOLDING A NUL BYTE (SHOWN AS <NUL>): " + record_io::nul_bytes_shown(text.substr(from, to - from)),
               "THE SYSTEM WOULD END A NAME THERE AND TAKE ANOTHER", std::nullopt, std::nullopt, nullptr, nullptr,
               true);
  return true;
}

void load_parse_line(std::string_view how, int ix_start, bool& end_of_file) {
  auto& ctx = parse_context;
  if (how == "init") {
    ctx.have_saved_line = false;
    bp_com.parse_line.clear();
    return;
  }
  if (how != "new_command" && how != "continue") {
    parser_error("INTERNAL ERROR #4: CALL HELP");
    if (global_com.stop_on_error) err_exit();
    return;
  }
  if (ix_start < 1) ix_start = 1;
  const auto keep = static_cast<std::size_t>(ix_start - 1);

  while (true) {
    end_of_file = false;
    const bool abandoned = how == "new_command" && !ctx.have_saved_line && ends_in_continuation(bp_com.parse_line);

    std::string text;
    while (true) {
      bool from_file = false;
      if (ctx.have_saved_line) {
        text = ctx.saved_line;
        ctx.have_saved_line = false;
      } else {
        parser_file_struct* cf = bp_com.current_file;
        std::string raw;
        // The whole line is measured, so that text beyond the read width
        // is refused and never silently dropped.
        const std::size_t limit = line_text_limit - std::min(static_cast<std::size_t>(ix_start), line_text_limit);
        const int ios = cf == nullptr || cf->f_unit <= 0 ? -1 : record_io::read_record(cf->f_unit, raw, limit);
        if (ios != 0 && ios != record_io::record_too_long) {
          end_of_file = true;
          if (!is_blank(bp_com.parse_line) && !bp_com.inline_call_active)
            parser_error("FILE ENDED BEFORE PARSING FINISHED", std::nullopt, std::nullopt, std::nullopt, nullptr,
                         nullptr, true);
          return;
        }
        text = cut(raw, raw_line_len);
        from_file = true;
        ++cf->i_line;
        if (ios == record_io::record_too_long) parser_error("INPUT LINE HAS TOO MANY CHARACTERS:", text);
      }
      (void)from_file;

      bp_com.input_line1 = how == "continue" ? bp_com.input_line2 : std::string{};
      bp_com.input_line2 = cut(rtrim(text), parse_line_len);
      const parser_file_struct* cf = bp_com.current_file;
      bp_com.line2_location =
          cut(std::string(cf ? rtrim(cf->full_name) : std::string_view{}) + ":" +
                  std::to_string(cf ? cf->i_line : 0),
              parser_file_name_len);

      if (const auto ic = text.find('!'); ic != std::string::npos) text.resize(ic);
      if (const auto is = text.find(';'); is != std::string::npos) {
        ctx.saved_line = text.substr(is + 1);
        ctx.have_saved_line = true;
        text.resize(is);
      } else {
        ctx.have_saved_line = false;
      }
      if (parser_refuse_nul_byte(text)) text.clear();
      text = std::string(ltrim(text));
      if (!text.empty() || ctx.have_saved_line) break;
    }

    for (char& c : text)
      if (c == '\t') c = ' ';
    std::string head = bp_com.parse_line.substr(0, std::min(keep, bp_com.parse_line.size()));
    head.resize(keep, ' ');
    bp_com.parse_line = cut(rtrim(head + text), parse_line_len);
    if (!abandoned) return;
  }
}

void get_next_word(std::string& word, int& ix_word, std::string_view delim_list, char& delim, bool& delim_found,
                   bool upper_case_word, bool call_check, std::size_t word_len) {
  if (call_check) {
    bp_com.parse_line = std::string(ltrim(bp_com.parse_line));
    if (upcase(std::string_view(bp_com.parse_line).substr(0, 6)) == "CALL::") {
      bp_com.parse_line.erase(0, 6);
      std::string name;
      int ix = 0;
      get_next_word(name, ix, ", }", delim, delim_found, false, false);
      const auto ib = name.find(".bin");
      if (ib != std::string::npos && ib + 4 == name.size()) {
        word = "BINARY::" + name;
        // Refused like any word too long, never opened cut.
        if (word.size() > word_len) parser_error("BAD WORD: " + word);
        ix_word = static_cast<int>(word.size());
        bp_com.last_word = cut(word, last_word_len);
        return;
      }
      if (delim_found) bp_com.parse_line = std::string(1, delim) + bp_com.parse_line;
      parser_file_stack("push_inline", name);
      if (bp_com.fatal_error_flag) {
        word.clear();
        ix_word = 0;
        delim = ' ';
        delim_found = false;
        return;
      }
    }
  }

  if (bp_com.input_from_file) {
    bool eof = false;
    while (!is_blank(bp_com.parse_line)) {
      const std::string_view t = rtrim(bp_com.parse_line);
      const int n = static_cast<int>(t.size());
      if (n > 90) break;
      const char last = t.back();
      if (std::string_view(",({[=").find(last) != std::string_view::npos) {
        load_parse_line("continue", n + 2, eof);
        if (eof) break;
      } else if (last == '&') {
        load_parse_line("continue", n, eof);
        if (eof) break;
      } else if (bp_com.inline_call_active) {
        const std::string before(t);
        load_parse_line("continue", n + 2, eof);
        if (!eof) {
          const std::string added = bp_com.parse_line.size() > before.size() ? bp_com.parse_line.substr(before.size())
                                                                              : std::string{};
          std::string s(ltrim(added));
          const std::string head = upcase(std::string_view(s).substr(0, 10));
          s = head + s.substr(std::min<std::size_t>(10, s.size()));
          if (!is_blank(s) && rtrim(s) != "END_FILE") parser_error("EXTRA STUFF IN FILE");
        }
        bp_com.parse_line = before;
        parser_file_stack("pop");
      } else {
        break;
      }
    }
  }

  std::string w, d, rest;
  int ix = 0;
  word_read(bp_com.parse_line, delim_list, w, ix, d, delim_found, rest);
  if (delim_found) {
    delim = d.empty() ? ' ' : d[0];
    bp_com.parse_line = rest;
  } else {
    delim = ' ';
    bp_com.parse_line.clear();
  }
  // A rest of only blanks comes back as those blanks with length 0: no word.
  if (ix == 0) w.clear();
  word = std::move(w);
  ix_word = static_cast<int>(word.size());

  if (word.size() > word_len) {
    // The word itself, where it is first met; a name says what it breaks.
    if (word_len == parser_name_len) parser_error("NAME HAS > 40 CHARACTERS: " + word);
    else parser_error("BAD WORD: " + word);
    word.resize(word_len);
    ix_word = static_cast<int>(word_len);
  }
  if (upper_case_word) upcase_string(word);
  if (delim == ':' && delim_list.find('=') != std::string_view::npos && !bp_com.parse_line.empty() &&
      bp_com.parse_line[0] == '=') {
    delim = '=';
    bp_com.parse_line.erase(0, 1);
  }
  bp_com.last_word = cut(word, last_word_len);
}

void get_called_file(char delim, std::string& call_file, bool& xsif_called, bool& err) {
  auto fail = [](std::string_view msg) {
    parser_error(msg, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, true);
  };
  err = true;
  if (delim != ',') fail("\"CALL\" NOT FOLLOWED BY COMMA");

  std::string word;
  int ix = 0;
  char d = ' ';
  bool found = false;
  get_next_word(word, ix, ":=,", d, found);
  if (ix == 0) return fail("NOTHING AFTER \"CALL\"");
  if (!std::string_view("FILENAME").starts_with(word)) return fail("INVALID \"CALL\" COMMAND");
  if (d != '=') return fail("NO \"=\" AFTER \"FILENAME\"");

  get_next_word(call_file, ix, ",", d, found, false);
  if (ix == 0) return fail("NO FILE NAME SPECIFIED");

  for (const auto& [q, msg] : {std::pair{'"', "MISSING DOUBLE QUOTE MARK (\") FOR CALL STATEMENT"},
                               std::pair{'\'', "MISSING SINGLE QUOTE MARK (') FOR CALL STATEMENT"}}) {
    if (call_file.front() != q) continue;
    const std::string t(rtrim(call_file));
    if (t.size() < 2 || t.back() != q) return fail(msg);
    call_file = t.substr(1, t.size() - 2);
    break;
  }

  if (call_file.starts_with("xsif::")) {
    std::string full;
    fullfilename(std::string_view(call_file).substr(6), full);
    call_file = full;
    add_lat_file_name(full_path(full));
    xsif_called = true;
    err = false;
    return;
  }
  xsif_called = false;
  parser_file_stack("push", call_file, nullptr, &err);
}

bool expect_this(std::string_view expecting, bool check_delim, bool call_check, std::string_view err_str,
                 const ele_struct& ele, char& delim, bool& delim_found) {
  for (std::size_t i = 0; i < expecting.size(); ++i) {
    const char c = expecting[i];
    std::string word;
    int ix = 0;
    if (!(i == 0 && check_delim)) get_next_word(word, ix, std::string(1, c), delim, delim_found, true, call_check);
    if (c == ' ') {
      if (delim_found || ix != 0) {
        parser_error("EXTRA STUFF ON LINE.", err_str);
        return false;
      }
    } else if (delim != c || ix != 0) {
      parser_error("NO \"" + std::string(expecting) + "\" FOUND " + std::string(err_str),
                   "FOR ELEMENT: " + ele.name);
      return false;
    }
  }
  return true;
}

bool expect_one_of(std::string_view delim_list, bool check_delim, const ele_struct& ele, char& delim,
                   bool& delim_found) {
  int ix = 0;
  if (!check_delim) {
    std::string word;
    get_next_word(word, ix, "{}=,()[]", delim, delim_found);
  }
  const bool blank_ok = delim_list.find(' ') != std::string_view::npos;
  if (ix != 0 || (!delim_found && !blank_ok) || (delim_found && delim_list.find(delim) == std::string_view::npos)) {
    parser_error("BAD DELIMITOR", "FOR ELEMENT: " + ele.name);
    return false;
  }
  return true;
}

bool equal_sign_here(const ele_struct& ele, char delim) {
  if (delim == '=') return true;
  parser_error("NO \"=\" SIGN FOUND AFTER: " + bp_com.last_word, "IN GRID_FIELD STRUCTURE IN ELEMENT: " + ele.name);
  return false;
}

bool verify_valid_name(std::string_view name, int& ix_name, std::size_t name_len) {
  const std::size_t len = name_len == 0 ? name.size() : name_len;
  const std::string shown(rtrim(name));
  const std::string_view word = name.substr(0, std::min<std::size_t>(static_cast<std::size_t>(std::max(ix_name, 0)), name.size()));
  auto bad = [&](std::string_view msg) {
    parser_error(std::string(msg) + shown);
    return false;
  };

  if (word.find_first_of(" \t") != std::string_view::npos) return bad("NO DELIMITER BETWEEN NAMES: ");
  if (static_cast<std::size_t>(std::max(ix_name, 0)) > len) {
    ix_name = static_cast<int>(len);
    return bad("NAME TOO LONG: ");
  }
  if (ix_name <= 0) {
    parser_error("BLANK NAME");
    return false;
  }

  static constexpr std::string_view valid = "ABCDEFGHIJKLMNOPQRSTUVWXYZ\\0123456789_[]().#%";
  const char c0 = word[0];
  if (!((c0 >= 'A' && c0 <= 'Z') || c0 == '\\') || word.find_first_not_of(valid) != std::string_view::npos)
    return bad("INVALID NAME: UNRECOGNIZED CHARACTERS IN: ");

  constexpr auto npos = std::string_view::npos;
  if (word.find_first_of("()") != npos) {
    const auto ip = word.find('('), jp = word.find(')');
    if (ip == npos) return bad("UNMATCHED PARENTHESIS: ");
    if (jp == npos || jp < ip || jp == ip + 1) return bad("INVALID: REVERSED PARENTHESES: ");
    if (word.find('(', ip + 1) != npos || word.find(')', jp + 1) != npos) return bad("INVALID: BAD PARENTHESES: ");
  }
  const auto ib = word.find('['), jb = word.find(']');
  if (ib != npos || jb != npos) {
    if (ib == npos) return bad("UNMATCHED BRACKET: ");
    if (jb == npos || jb < ib || jb == ib + 1) return bad("INVALID: REVERSED BRACKETS: ");
    if (word.find('[', ib + 1) != npos || word.find(']', jb + 1) != npos) return bad("INVALID: BAD BRACKETS: ");
    if (jb + 1 < word.size()) return bad("INVALID: SOMETHING AFTER CLOSING \"]\" BRACKET: ");
    if (ib > parser_name_len || jb - ib - 1 > parser_name_len) return bad("NAME HAS > 40 CHARACTERS: ");
  } else if (word.size() > parser_name_len) {
    return bad("NAME HAS > 40 CHARACTERS: ");
  }
  return true;
}

}  // namespace kesp
