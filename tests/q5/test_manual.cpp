// The user's manual stays whole: every item of the configuration group is
// described in docs/input.md and listed in its index, every file a run of the
// bundled examples (or one of the optional-file switches) writes is described
// in docs/results.md, every message that stops a run has a row in
// docs/messages.md, every input file has a layout section, and no sentence of
// the pages runs over 40 words. And the manual is true: every text it quotes
// as the program's is one the sources print, a message a run of its fault
// does not print says so, and what the pages say of a run holds for a run.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

#include "q-5/code/record/run_config.hpp"
#include "tests/q5/whole_run.hpp"
#include "tests/support/build_paths.hpp"
#include "tests/support/cpp_source.hpp"
#include "tests/support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The checkout, found as the whole-run tests find "examples/".
fs::path checkout_dir() { return fs::path(test_support::test_data_dir).parent_path().parent_path(); }

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every designator of the group, its parts from the item down
// ({"QUAD_PARAMS", "SHORT_QUAD_PLATE_INDEX", "INNER"}).
using designator = std::vector<std::string>;

void collect(const record_io::name_group_item& item, designator path, std::vector<designator>& out) {
  path.push_back(item.name);
  bool leaf = false;
  for (const auto& m : item.members) {
    if (m.nested) {
      // A nested record or array: its own members under its name.
      record_io::name_group_item inner = m.nested(item.lbound);
      inner.name = m.name;
      collect(inner, path, out);
    } else if (m.name.empty()) {
      leaf = true;
    } else {
      designator d = path;
      d.push_back(m.name);
      out.push_back(d);
    }
  }
  if (leaf) out.push_back(path);
}

std::vector<designator> input_designators_of_group() {
  q5::run_input_struct in;
  q5::run_shared_items s;
  std::vector<designator> out;
  for (const auto& item : q5::input_group(in, s).items) collect(item, {}, out);
  return out;
}

std::string joined(const designator& d) {
  std::string t;
  for (const auto& p : d) t += (t.empty() ? "" : "%") + p;
  return t;
}

// The texts in backquotes of a page, each without its indices
// ("QUAD_PARAMS%LONG_QUAD_PLATE_INDEX(k)%INNER" -> "...INDEX%INNER").
std::set<std::string> quoted_designators(const std::string& page) {
  std::set<std::string> out;
  for (std::size_t a = page.find('`'); a != std::string::npos;) {
    const std::size_t b = page.find('`', a + 1);
    if (b == std::string::npos) break;
    std::string t;
    int depth = 0;
    for (const char c : page.substr(a + 1, b - a - 1)) {
      if (c == '(') ++depth;
      if (depth == 0) t += c;
      if (c == ')' && depth > 0) --depth;
    }
    out.insert(t);
    a = page.find('`', b + 1);
  }
  return out;
}

// Designators `page` does not describe. An item is described by its name in
// backquotes, alone or with a member (`TWISS%BETAX`). A member is described
// by its whole designator, or, where its holder is described, by `%MEMBER`
// or `MEMBER` alone (a table of a record's members).
std::vector<std::string> undescribed_items(const std::string& page, const std::vector<designator>& items) {
  const std::set<std::string> quoted = quoted_designators(page);
  auto starts = [&quoted](const std::string& holder) {
    return std::any_of(quoted.begin(), quoted.end(), [&holder](const std::string& q) {
      return q == holder || q.rfind(holder + "%", 0) == 0;
    });
  };
  std::vector<std::string> missing;
  for (const designator& d : items) {
    const std::string whole = joined(d);
    bool ok = quoted.count(whole) > 0;
    if (!ok && d.size() > 1) {
      const designator holder(d.begin(), d.end() - 1);
      ok = starts(joined(holder)) && (quoted.count("%" + d.back()) > 0 || quoted.count(d.back()) > 0);
    }
    if (!ok && d.size() == 1) ok = starts(whole);
    if (!ok) missing.push_back(whole);
  }
  return missing;
}

// A file is described by its name in double quotes.
std::vector<std::string> undescribed_files(const std::string& page, const std::vector<std::string>& files) {
  std::vector<std::string> missing;
  for (const std::string& f : files)
    if (page.find('"' + f + '"') == std::string::npos) missing.push_back(f);
  return missing;
}

std::string listed(const std::vector<std::string>& names) {
  std::string t;
  for (const auto& n : names) t += "\n  " + n;
  return t;
}

// Files a run of a bundled example writes, as stored for the whole-run
// comparison (which keeps the stored set equal to what a run writes), by the
// names the manual gives them: the lattice copy as "<lattice file>".
std::vector<std::string> example_run_files() {
  std::set<std::string> names;
  const fs::path golden = fs::path(test_support::test_data_dir) / "golden";
  for (const auto& example : fs::directory_iterator(checkout_dir() / "examples")) {
    for (const char* place : {"run", "work"}) {
      const fs::path stored = golden / example.path().filename() / place;
      EXPECT_TRUE(fs::is_directory(stored)) << stored;
      if (!fs::is_directory(stored)) continue;
      for (const auto& f : fs::directory_iterator(stored)) {
        const fs::path name = f.path().filename();
        names.insert(fs::exists(example.path() / name) && name.extension() == ".lat" ? "<lattice file>"
                                                                                      : name.string());
      }
    }
  }
  return {names.begin(), names.end()};
}

// Files the optional-file switches add (found by runs of the small ring),
// by switch; names that vary are given as the manual writes them.
const std::vector<std::pair<std::string, std::vector<std::string>>>& optional_files() {
  static const std::vector<std::pair<std::string, std::vector<std::string>>> files = {
      {"NMUONS = 1",
       {"single_particle_tbt.dat", "single_particle_by_element.dat", "injection_line_trajectory.dat",
        "injection_line_twiss.dat", "fort.73"}},
      {"NMUONS = 1, MUON_DECAY_ON = F", {"betatron_tunes.dat", "spin_tunes.dat"}},
      {"WRITE_PHASE_SPACE_FILE = T", {"<element>_phase_space.dat"}},
      {"NEW_FILE", {"<NEW_FILE>_phase_space.dat"}},
      {"TIME_BIN_WIDTH", {"Time_Dep_Moments_at_<element>.dat"}},
      {"LOOP = T", {"VparamDependence.dat"}},
      {"TWISS_FILE = T",
       {"twiss_file.dat", "transfer_matrix_file_branch00.dat", "transfer_matrix_file_branch01.dat",
        "<element>_taylor.dat", "ARC_taylor.dat", "BACKLEG_START_taylor.dat", "D_BACKLEG_taylor.dat", "END_taylor.dat",
        "FORK_RING_taylor.dat", "INFLECTOR_taylor.dat", "Q5_taylor.dat"}},
      {"INT_BETACROSSE = T", {"BetaCrossE_turn.dat", "Trajectory_and_E.dat"}},
      {"ERROR_FIELDS = T", {"field_error.dat"}},
      {"MAKE_MOVIE = T",
       {"floor.dat", "QUAD_elements.dat", "KICKER_elements.dat", "INFLECTOR_elements.dat", "end_of_turn.dat",
        "decay_positrons.dat"}},
  };
  return files;
}

// --- Messages that stop a run, as the program's sources write them ---------

// The end of a quoted literal starting at s[i] (a '"' or '\'').
std::size_t past_literal(const std::string& s, std::size_t i) {
  const char q = s[i];
  for (++i; i < s.size() && s[i] != q; ++i)
    if (s[i] == '\\') ++i;
  return i + 1;
}

// Index of the bracket closing the one at s[k], or npos.
std::size_t closing(const std::string& s, std::size_t k) {
  const char open = s[k];
  const char close = open == '(' ? ')' : '}';
  int depth = 0;
  for (std::size_t i = k; i < s.size();) {
    if (s[i] == '"' || s[i] == '\'') {
      i = past_literal(s, i);
      continue;
    }
    if (s[i] == open) ++depth;
    if (s[i] == close && --depth == 0) return i;
    ++i;
  }
  return std::string::npos;
}

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; }

// The string literals of a text, unescaped.
std::vector<std::string> literals_of(const std::string& s) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < s.size();) {
    if (s[i] != '"') {
      ++i;
      continue;
    }
    const std::size_t e = past_literal(s, i);
    std::string t;
    for (std::size_t j = i + 1; j + 1 < e; ++j) {
      if (s[j] == '\\' && j + 2 < e) ++j;
      t += s[j];
    }
    out.push_back(t);
    i = e;
  }
  return out;
}

// A call or definition `name(...)` at each identifier followed by '(':
// its name, where its arguments stand, and whether a body follows.
struct call_site {
  std::string name;
  std::size_t open = 0, close = 0;
  bool defines = false;
};

std::vector<call_site> call_sites(const std::string& s) {
  std::vector<call_site> out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '"' || s[i] == '\'') {
      i = past_literal(s, i) - 1;
      continue;
    }
    if (s[i] != '(' || i == 0 || !ident_char(s[i - 1])) continue;
    std::size_t b = i;
    while (b > 0 && ident_char(s[b - 1])) --b;
    if (b > 0 && (s[b - 1] == '.' || s[b - 1] == '>')) continue;  // a member's call
    const std::size_t e = closing(s, i);
    if (e == std::string::npos) continue;
    std::size_t n = s.find_first_not_of(" \n\t", e + 1);
    if (n != std::string::npos && s.compare(n, 8, "noexcept") == 0) n = s.find_first_not_of(" \n\t", n + 8);
    out.push_back({s.substr(b, i - b), i, e, n != std::string::npos && s[n] == '{'});
  }
  return out;
}

// The body of a definition whose parameter list closes at `close`.
std::string body_after(const std::string& s, std::size_t close) {
  const std::size_t b = s.find('{', close);
  const std::size_t e = closing(s, b);
  return e == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

bool stops_or_reports_error(const std::string& body) {
  return body.find("out_io(sim_utils::s_fatal") != std::string::npos ||
         body.find("out_io(sim_utils::s_error") != std::string::npos ||
         body.find("err_exit()") != std::string::npos || body.find("std::exit(") != std::string::npos;
}

// The text by which a manual names a message: the longest literal of the call
// that reads as words (not a format, a routine name or a file name), cut of
// the blanks and punctuation around it. Empty when the call has none.
std::string message_words(const std::string& args) {
  std::string best;
  for (std::string t : literals_of(args)) {
    if (!t.empty() && t.front() == '(') continue;  // a format
    const std::size_t a = t.find_first_not_of(" :,=");
    if (a == std::string::npos) continue;
    t = t.substr(a, t.find_last_not_of(" :,=") - a + 1);
    if (t.size() >= 10 && t.find(' ') != std::string::npos && t.size() > best.size()) best = t;
  }
  return best;
}

// Every message the program's sources print at error or fatal level, hand to
// a short routine that stops the run, or print just before a stop, by its
// words and where it stands ("arrival_times.cpp:115").
std::map<std::string, std::string> stop_messages_of_sources(const std::vector<fs::path>& sources) {
  std::vector<std::string> texts;
  for (const fs::path& p : sources) texts.push_back(test_support::without_comments(read_text(p)));
  std::set<std::string> stoppers = {"out_io"};
  for (const std::string& s : texts)
    for (const call_site& c : call_sites(s)) {
      if (!c.defines) continue;
      const std::string body = body_after(s, c.close);
      if (body.size() < 600 && stops_or_reports_error(body)) stoppers.insert(c.name);
    }
  std::map<std::string, std::string> out;
  const auto note = [&out, &sources](std::size_t k, const std::string& s, std::size_t at, const std::string& words) {
    if (words.empty()) return;
    out.emplace(words, sources[k].filename().string() + ":" +
                           std::to_string(1 + std::count(s.begin(), s.begin() + static_cast<std::ptrdiff_t>(at), '\n')));
  };
  // The lines printed in the block before a stop: back to its nearest brace.
  const auto before = [](const std::string& s, std::size_t at) {
    const std::size_t b = s.find_last_of("{}", at);
    return b == std::string::npos ? std::string() : s.substr(b + 1, at - b - 1);
  };
  for (std::size_t k = 0; k < texts.size(); ++k) {
    const std::string& s = texts[k];
    for (const call_site& c : call_sites(s)) {
      const bool stop =
          c.name == "err_exit" || (c.name == "exit" && c.open >= 9 && s.compare(c.open - 9, 9, "std::exit") == 0);
      if (c.defines || (stoppers.count(c.name) == 0 && !stop)) continue;
      std::string args = s.substr(c.open + 1, c.close - c.open - 1);
      if (c.name == "out_io") {
        const std::size_t a = args.find_first_not_of(" \n\t");
        if (a == std::string::npos || (args.compare(a, 18, "sim_utils::s_fatal") != 0 &&
                                       args.compare(a, 18, "sim_utils::s_error") != 0))
          continue;
      }
      const std::string words = message_words(args);
      note(k, s, c.open, words.empty() && (stop || args.find_first_not_of(" \n\t") == std::string::npos)
                             ? message_words(before(s, c.open))
                             : words);
    }
  }
  return out;
}

std::vector<fs::path> program_sources() {
  std::vector<fs::path> out;
  for (const char* dir : {"q-5/code", "q-5/programs"})
    for (const auto& f : fs::recursive_directory_iterator(checkout_dir() / dir))
      if (f.path().extension() == ".cpp") out.push_back(f.path());
  std::sort(out.begin(), out.end());
  return out;
}

// Messages of the library layers a run meets, as printed (found by runs of
// the examples with the settings named), that the sources of q-5 do not hold.
const std::vector<std::pair<std::string, std::string>>& library_messages() {
  static const std::vector<std::pair<std::string, std::string>> m = {
      {"INFLECTOR_FIELD = 10", "3D GRID_FIELD INTERPOLATION INDEX OUT OF BOUNDS"},
      {"INFLECTOR_FIELD = 10", "rk_adaptive_step:"},
      {"INFLECTOR_FIELD = 10", "Problem with field calc. Tracked particle will be marked as dead."},
      {"a reference orbit at an aperture's edge", "make_mat6_tracking:"},
      {"a reference orbit at an aperture's edge", "MATRIX NOT CALCULATED FOR ELEMENT"},
      {"a ring without stable optics", "twiss_from_mat6:"},
      {"a ring without stable optics", "BAD 1-TURN MATRIX"},
      {"a ring near instability", "1-TURN MATRIX MARGINALLY SYMPLECTIC"},
      {"a lattice with errors", "KESP_PARSER FINISHED. EXITING ON ERRORS"},
      {"a lattice in a folder without write access", "write_digested_kesp_file:"},
      {"a lattice in a folder without write access", "NOTE: CANNOT OPEN FILE FOR OUTPUT:"},
      {"an input.dat cut short", "INPUT: end of input inside group &INPUT"},
      {"a full disk", "cannot write to unit 31"},
      {"every error stop", "ERR_EXIT:"},
  };
  return m;
}

// --- Input files, the index, sentences --------------------------------------

// The sources that read an input file (each asks input_file_refusal first)
// and the heading of the page that gives that file's layout.
struct layout_section {
  const char* source;
  const char* page;
  const char* heading;
};
constexpr layout_section layout_sections[] = {
    {"arrival_times.cpp", "input.md", "### Pulse-shape files (`TDISTR = 'K604-Pn'`)"},
    {"distribution_files.cpp", "input.md", "### The muon file (`MUON_FILE`)"},
    {"fibre_energy_loss.cpp", "input.md", "### \"eloss.dat\": the fibre energy loss"},
    {"field_map_2d.cpp", "input.md", "### The 2-D kicker map (`KICKERFIELDTYPE = 2`)"},
    {"gnu_input.cpp", "input.md", "# The configuration \"input.dat\""},
    {"initial_ensemble.cpp", "input.md", "### The muon file (`MUON_FILE`)"},
    {"injection_field_grids.cpp", "input.md", "### Field grid files (`FRINGE_FILE`, `INFLECTOR_FILE`)"},
    {"kicker_focus_fields.cpp", "input.md", "### The kicker pulse file (`KICKERPULSEFILE`)"},
    {"q5_settings.cpp", "input.md", "### \"quad_multipoles.dat\": the quadrupole multipoles"},
    {"ring_field_errors.cpp", "input.md", "### Fourier files (`AZIMUTHAL_EXP_Z`, `AZIMUTHAL_EXP_R`)"},
    {"run_config.cpp", "input.md", "# The configuration \"input.dat\""},
    {"run_driver.cpp", "lattice.md", "# The lattice file"},
};

// The items of "input.dat" that name a file to read.
constexpr const char* file_items[] = {"MUON_FILE",       "KICKERPULSEFILE", "FRINGE_FILE",
                                      "INFLECTOR_FILE",  "AZIMUTHAL_EXP_Z", "AZIMUTHAL_EXP_R"};

bool has_line(const std::string& page, const std::string& line) {
  return page.rfind(line + "\n", 0) == 0 || page.find("\n" + line + "\n") != std::string::npos;
}

// The text of a page's section: from its heading to the next heading of its level.
std::string section(const std::string& page, const std::string& heading) {
  const std::size_t a = page.find("\n" + heading + "\n");
  if (a == std::string::npos) return {};
  const std::size_t level = heading.find(' ');
  const std::size_t b = page.find("\n" + heading.substr(0, level) + " ", a + 1);
  return page.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
}

// The anchor a page gives item `d` ("TWISS%BETAX" -> "item-twiss-betax").
std::string item_anchor(const std::string& d) {
  std::string a = "item-";
  for (const char c : d) a += c == '%' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return a;
}

// Sentences of a page's prose over `limit` words. Tables, code, headings and
// pictures are left out; a paragraph or list item ends every sentence in it.
std::vector<std::string> long_sentences(const std::string& page, std::size_t limit) {
  std::vector<std::string> out;
  std::vector<std::string> words;
  const auto flush = [&] {
    if (words.size() > limit) {
      std::string t;
      for (const auto& w : words) t += (t.empty() ? "" : " ") + w;
      out.push_back(std::to_string(words.size()) + " words: " + t);
    }
    words.clear();
  };
  std::istringstream in(page);
  bool fenced = false;
  bool code = false;        // an indented block after a blank line
  bool after_blank = true;
  for (std::string line; std::getline(in, line);) {
    const bool fence = line.rfind("```", 0) == 0;
    if (fence) fenced = !fenced;
    const std::size_t first = line.find_first_not_of(' ');
    code = first != std::string::npos && first >= 4 && (code || after_blank);
    after_blank = first == std::string::npos;
    if (first == std::string::npos || fence || fenced || code || line[first] == '|' || line[first] == '#' ||
        line[first] == '!' || line[first] == '<') {
      flush();
      continue;
    }
    std::string rest = line.substr(first);
    if (rest.rfind("- ", 0) == 0 || (std::isdigit(static_cast<unsigned char>(rest[0])) && rest.find(". ") < 4)) flush();
    std::istringstream ws(rest);
    for (std::string w; ws >> w;) {
      words.push_back(w);
      const char e = w.back();
      if ((e == '.' || e == '?' || e == '!') && w != "e.g." && w != "i.e.") flush();
    }
  }
  flush();
  return out;
}

std::vector<fs::path> manual_pages() {
  std::vector<fs::path> out = {checkout_dir() / "README.md"};
  for (const auto& f : fs::directory_iterator(checkout_dir() / "docs"))
    if (f.path().extension() == ".md") out.push_back(f.path());
  std::sort(out.begin(), out.end());
  return out;
}

// The warnings and errors a run printed: the routine of each and its lines
// after the head, indentation taken off, joined by newlines.
std::vector<std::pair<std::string, std::string>> warnings_and_errors(const std::string& output) {
  std::vector<std::pair<std::string, std::string>> out;
  std::istringstream in(output);
  bool in_message = false;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == ':' &&
        (line.starts_with("[WARNING") || line.starts_with("[ERROR") || line.starts_with("[FATAL") ||
         line.starts_with("[ABORT"))) {
      const std::string head = line.substr(line.rfind(' ') + 1);
      out.emplace_back(head.substr(0, head.size() - 1), "");
      in_message = true;
    } else if (in_message && line.starts_with("    ")) {
      std::string& text = out.back().second;
      text += (text.empty() ? "" : "\n") + line.substr(line.find_first_not_of(' '));
    } else {
      in_message = false;
    }
  }
  return out;
}

// The quotes of the first column of the tables of messages.md, each as a
// pattern: a word of one capital with or without digits (N, F, V1, Z2) or
// one of NAME, ITEM, LABEL, REASON, VALUE, ROUTINE stands for any text of one
// line, "..." for any text, a blank for blanks or a line break. A quote
// matches a message when it matches its start up to the end of a line.
std::vector<std::pair<std::string, std::regex>> message_patterns(const std::string& page) {
  std::vector<std::pair<std::string, std::regex>> out;
  const std::regex quoted("\"([^\"]+)\"|`([^`]+)`");
  const std::regex token(R"(\.\.\.|\b(?:[A-Z][0-9]*|NAME|ITEM|LABEL|REASON|VALUE|ROUTINE)\b| +)");
  std::istringstream in(page);
  for (std::string row; std::getline(in, row);) {
    if (!row.starts_with("| ")) continue;
    const std::string first = row.substr(0, row.find(" | "));
    for (std::sregex_iterator q(first.begin(), first.end(), quoted), end; q != end; ++q) {
      std::string quote = (*q)[1].matched ? (*q)[1].str() : (*q)[2].str();
      quote.erase(0, quote.find_first_not_of(' '));
      std::string pattern;
      std::size_t at = 0;
      const auto literal = [&pattern](const std::string& text) {
        for (const char c : text) {
          if (std::strchr("\\^$.|?*+()[]{}", c) != nullptr) pattern += '\\';
          pattern += c;
        }
      };
      for (std::sregex_iterator t(quote.begin(), quote.end(), token); t != end; ++t) {
        literal(quote.substr(at, static_cast<std::size_t>(t->position()) - at));
        const std::string w = t->str();
        pattern += w == "..." ? "[\\s\\S]*?" : w[0] == ' ' ? "\\s+" : "[^\\n]+?";
        at = static_cast<std::size_t>(t->position() + t->length());
      }
      literal(quote.substr(at));
      out.emplace_back(quote, std::regex("^" + pattern + "(?=\\n|$)"));
    }
  }
  return out;
}

// --- Quotes of the manual against the texts the program prints -------------

// The sources of everything a run prints from.
std::vector<fs::path> printing_sources() {
  std::vector<fs::path> out;
  for (const char* dir : {"q-5", "kesp", "sim_utils", "record_io", "vok"})
    for (const auto& f : fs::recursive_directory_iterator(checkout_dir() / dir))
      if (f.path().extension() == ".cpp" || f.path().extension() == ".hpp") out.push_back(f.path());
  std::sort(out.begin(), out.end());
  out.push_back(checkout_dir() / "Makefile");  // what `make run` adds
  return out;
}

// The string literals of a source, unescaped, adjacent ones joined as the
// compiler joins them, each after a '\x1f' (so that a search finds a text
// only within one literal). Comments, character literals and digit
// separators (100'000) are passed over.
std::string literals_of_source(const std::string& code) {
  std::string out;
  bool joining = false;
  for (std::size_t i = 0; i < code.size();) {
    const char c = code[i];
    if (code.compare(i, 2, "//") == 0) {
      i = std::min(code.find('\n', i), code.size());
      continue;
    }
    if (code.compare(i, 2, "/*") == 0) {
      const std::size_t e = code.find("*/", i + 2);
      i = e == std::string::npos ? code.size() : e + 2;
      continue;
    }
    if (c == '\'') {
      const bool separator = i > 0 && std::isxdigit(static_cast<unsigned char>(code[i - 1])) != 0 &&
                             i + 1 < code.size() && std::isxdigit(static_cast<unsigned char>(code[i + 1])) != 0;
      i = separator ? i + 1 : past_literal(code, i);
      joining = false;
      continue;
    }
    if (c != '"') {
      if (std::isspace(static_cast<unsigned char>(c)) == 0) joining = false;
      ++i;
      continue;
    }
    const std::size_t e = std::min(past_literal(code, i), code.size());
    if (!joining) out += '\x1f';
    for (std::size_t j = i + 1; j + 1 < e; ++j) {
      if (code[j] == '\\' && j + 2 < e) {
        ++j;
        out += code[j] == 'n' ? '\n' : code[j] == 't' ? '\t' : code[j];
      } else {
        out += code[j];
      }
    }
    joining = true;
    i = e;
  }
  return out;
}

// Runs of blanks as one: a quote does not count the blanks of a column.
std::string one_blank(const std::string& s) {
  std::string out;
  for (const char c : s)
    if (c != ' ' || out.empty() || out.back() != ' ') out += c;
  return out;
}

// The literals of all those sources, the formats' value codes of the
// tracking library ("\i0\") cut out as values, and the system's reasons for
// a failed call ("No space left on device"), which messages quote too.
const std::string& printed_literals() {
  static const std::string all = [] {
    std::string t;
    for (const fs::path& p : printing_sources()) {
      if (p.extension() != ".cpp" && p.extension() != ".hpp") {
        // The Makefile: its texts in double quotes, line by line.
        std::istringstream in(read_text(p));
        for (std::string line; std::getline(in, line);)
          for (std::size_t a = line.find('"'); a != std::string::npos && line.find('"', a + 1) != std::string::npos;
               a = line.find('"', line.find('"', a + 1) + 1))
            t += '\x1f' + line.substr(a + 1, line.find('"', a + 1) - a - 1);
        continue;
      }
      t += literals_of_source(read_text(p));
    }
    t = std::regex_replace(t, std::regex(R"(\\[a-z]+[0-9.]*\\)"), "\x1f");
    for (int e = 1; e < 134; ++e) t += '\x1f' + std::string(std::strerror(e));
    // A literal's blanks at its ends join it to a value.
    return std::regex_replace(one_blank(t), std::regex(" ?\x1f ?"), "\x1f") + '\x1f';
  }();
  return all;
}

// A word of a quote that stands for a value: a capital letter, with a digit
// perhaps (N, V0, I1), a name in capitals the pages use for one (NAME, ITEM,
// ...), a number, an elision ("...") or a name in angle brackets.
bool placeholder_word(const std::string& w) {
  static const std::set<std::string> names = {"NAME",  "ITEM",     "LABEL", "ROUTINE", "QUANTITY",
                                              "VALUE", "REASON",   "PLANE", "A-B"};
  if (w.empty()) return false;
  if (names.count(w) > 0) return true;
  if (w.find_first_not_of('.') == std::string::npos) return w.size() >= 3;
  if (w.front() == '<' && w.back() == '>') return true;
  if (w.size() <= 2 && std::isupper(static_cast<unsigned char>(w[0])) != 0 &&
      (w.size() == 1 || std::isdigit(static_cast<unsigned char>(w[1])) != 0))
    return true;
  char* end = nullptr;
  std::strtod(w.c_str(), &end);
  return end != w.c_str() && *end == '\0' && std::isdigit(static_cast<unsigned char>(w.back())) != 0;
}

bool has_letter(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; });
}

std::string trimmed(const std::string& s) {
  const std::size_t a = s.find_first_not_of(' ');
  return a == std::string::npos ? std::string() : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The fixed parts of a quote: its text between the words that stand for
// values (a number glued to a word, "3D", ".digested232", is a value too),
// each cut of the blanks around it; parts without a letter are left out.
std::vector<std::string> fixed_parts(const std::string& quote) {
  std::vector<std::string> parts(1);
  const auto word_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || std::strchr("_.+-", c) != nullptr;
  };
  const auto digit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  for (std::size_t i = 0; i < quote.size();) {
    std::size_t e = i;
    if (quote[i] == '<') {
      e = quote.find('>', i);
      e = e == std::string::npos ? i + 1 : e + 1;
    } else {
      while (e < quote.size() && word_char(quote[e])) ++e;
    }
    if (e == i) {
      parts.back() += quote[i++];
      continue;
    }
    std::string w = quote.substr(i, e - i);
    i = e;
    // A full stop or a dash after a value is fixed text.
    std::size_t kept = w.size();
    while (kept > 0 && (w[kept - 1] == '.' || w[kept - 1] == '-') && w.find_first_not_of('.') != std::string::npos)
      --kept;
    const std::string core = w.substr(0, kept), tail = w.substr(kept);
    std::size_t lead = 0, trail = core.size();
    while (lead < core.size() && digit(core[lead])) ++lead;
    while (trail > 0 && digit(core[trail - 1])) --trail;
    if (placeholder_word(core)) {
      parts.emplace_back(tail);
    } else if (lead > 0 && lead < core.size() && std::isalpha(static_cast<unsigned char>(core[lead])) != 0) {
      parts.emplace_back(core.substr(lead) + tail);
    } else if (trail < core.size() && trail > 0 && std::isalpha(static_cast<unsigned char>(core[trail - 1])) != 0) {
      parts.back() += core.substr(0, trail);
      parts.emplace_back(tail);
    } else {
      parts.back() += w;
    }
  }
  std::vector<std::string> out;
  for (const std::string& p : parts)
    if (has_letter(p)) out.push_back(one_blank(trimmed(p)));
  return out;
}

// The parts of a quote no literal of the sources holds. A fixed part is
// found whole in one literal, or, where a message is put together, each of
// its pieces is: the pieces between punctuation (", ", ": ", brackets,
// quotes) and the names a literal gives whole (an element's, "BACKLEG_START",
// or a file's, "quad_multipoles.dat"). A piece of words alone, each a
// literal, is a line of column names.
std::vector<std::string> unprinted_parts(const std::string& quote, const std::string& literals) {
  const auto whole_literal = [&literals](const std::string& w) {
    return literals.find('\x1f' + w + '\x1f') != std::string::npos;
  };
  const auto name_word = [&](std::string w) {
    if (!w.empty() && w.front() == '&') w.erase(0, 1);  // a group's name
    const auto ident = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    const bool capitals = w.size() >= 2 && std::all_of(w.begin(), w.end(), [&ident](char c) {
      return ident(c) && std::islower(static_cast<unsigned char>(c)) == 0;
    });
    const bool routine = w.find('_') != std::string::npos && std::all_of(w.begin(), w.end(), ident);
    const bool file = w.find('.') != std::string::npos && w.find('.') > 0 && w.find('.') + 1 < w.size();
    std::string lower = w;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return (capitals || routine || file) && (whole_literal(w) || whole_literal(lower));
  };
  // Words a message puts together from literals: the end of one, whole
  // ones, the start of another.
  const auto joined_literals = [&literals, &whole_literal](const std::vector<std::string>& words) {
    const std::size_t n = words.size();
    const auto text = [&words](std::size_t a, std::size_t b) {
      std::string t;
      for (std::size_t i = a; i < b; ++i) t += (t.empty() ? "" : " ") + words[i];
      return t;
    };
    std::vector<bool> reach(n + 1, false);
    for (std::size_t k = 1; k < n; ++k) reach[k] = literals.find(text(0, k) + '\x1f') != std::string::npos;
    for (std::size_t j = 1; j < n; ++j) {
      if (!reach[j]) continue;
      if (literals.find('\x1f' + text(j, n)) != std::string::npos) return true;
      for (std::size_t k = j + 1; k < n; ++k)
        if (whole_literal(text(j, k))) reach[k] = true;
    }
    return false;
  };
  std::vector<std::string> missing;
  for (const std::string& part : fixed_parts(quote)) {
    if (literals.find(part) != std::string::npos) continue;
    std::vector<std::string> pieces(1);
    for (std::size_t i = 0; i < part.size(); ++i) {
      const char c = part[i];
      const bool cut = std::strchr("()\"", c) != nullptr ||
                       ((c == ',' || c == ':' || c == ';') && (i + 1 == part.size() || part[i + 1] == ' '));
      if (cut) pieces.emplace_back();
      else pieces.back() += c;
    }
    for (const std::string& raw : pieces) {
      const std::string piece = trimmed(raw);
      if (!has_letter(piece) || literals.find(piece) != std::string::npos) continue;
      std::vector<std::string> words;
      std::istringstream ws(piece);
      for (std::string w; ws >> w;) words.push_back(w);
      if (std::all_of(words.begin(), words.end(), whole_literal)) continue;
      std::vector<std::string> run;
      const auto settle = [&] {
        std::string t;
        for (const auto& w : run) t += (t.empty() ? "" : " ") + w;
        if (has_letter(t) && literals.find(t) == std::string::npos && !joined_literals(run)) missing.push_back(t);
        run.clear();
      };
      for (const std::string& w : words) {
        if (name_word(w)) {
          settle();
        } else {
          run.push_back(w);
        }
      }
      settle();
    }
  }
  return missing;
}

// The texts a page quotes as the program's: every text in double quotes
// that holds a blank, outside code; in docs/messages.md also the texts in
// backquotes of a table's first column (the message column), where a message
// that holds double quotes stands.
std::vector<std::string> quotes_of(const std::string& page, bool message_table) {
  std::vector<std::string> out;
  std::istringstream in(page);
  bool fenced = false;
  bool after_blank = true;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    const bool code = line.rfind("    ", 0) == 0 && after_blank;
    after_blank = line.find_first_not_of(' ') == std::string::npos || (code && after_blank);
    if (fenced || code || line.rfind("```", 0) == 0) continue;
    bool first_column = false;
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] == '|') {
        ++column;
        continue;
      }
      first_column = line[0] == '|' && column == 1;
      if (line[i] == '`') {
        const std::size_t e = line.find('`', i + 1);
        if (e == std::string::npos) break;
        const std::string t = line.substr(i + 1, e - i - 1);
        if (message_table && first_column && (t.find(' ') != std::string::npos || t.back() == ':')) out.push_back(t);
        i = e;
      } else if (line[i] == '"') {
        const std::size_t e = line.find('"', i + 1);
        if (e == std::string::npos) break;
        const std::string t = line.substr(i + 1, e - i - 1);
        if (t.find(' ') != std::string::npos) out.push_back(t);
        i = e;
      }
    }
  }
  return out;
}

// Runs that print messages at a level, the library's among them: each
// message printed has its row.
TEST(Manual, MessagesOfRunsHaveRows) {
  const std::string page = read_text(checkout_dir() / "docs" / "messages.md");
  const std::vector<std::pair<std::string, std::regex>> patterns = message_patterns(page);
  struct trial {
    const char* what;
    std::vector<std::string> items;
    std::string lattice_from, lattice_to;  // an edit of the lattice
    int status;
    const char* routine;  // one routine the run must have heard from
    const char* example = "q5_ring";
  };
  const std::vector<std::string> scan = {"LOOP = T", "VPARAM_MIN = 1", "VPARAM_MAX = 2", "DELTA_VPARAM = 1"};
  const auto scan_of = [&scan](const char* id) {
    std::vector<std::string> items = scan;
    items.push_back(std::string("VPARAM_ID = ") + id);
    return items;
  };
  const trial trials[] = {
      {"a grid left by the beam", {"INITIAL_OFFSETS%PXMEAN = 0.03"}, "", "", 0, "track_muon:"},
      {"an unstable ring", {}, "N_INDEX = 0.137", "N_INDEX = -0.5", 1, "twiss_from_mat6:"},
      {"a lattice that does not parse", {}, "k1 = 0", "k1 = = 0", 1, "kesp_parser:"},
      {"input.dat without its end", {}, "", "", 1, "read_input_dat:"},
      {"settings that act on nothing",
       {"MAKE_MOVIE = T", "BETACROSSE_VERBOSE = T", "STEERING(1) = 'ARC'", "RF_QUAD(2)%T_MAX = 1e-6",
        "QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 0.1, 0.1, 0.1, 0.1", "TIME_BIN_WIDTH = 2"},
       "", "", 0, "settings_on_the_lattice:"},
      {"a scan of settings that never act", scan_of("9"), "", "", 0, "settings_on_the_lattice:"},
      {"a scan of four kickers on a ring of three", scan_of("4"), "", "", 0, "settings_on_the_lattice:",
       "q5_storage_ring"},
      {"a scan of a kicker the ring lacks", {"KICKER_TSTART(4) = 1e-8", "KICKER_PARAMS%KICK_WIDTH(4) = 1e-8"}, "", "",
       0, "settings_on_the_lattice:", "q5_storage_ring"},
      {"an injection that loses the beam",
       {"INITIAL_OFFSETS%PXMEAN = 0.03", "OPT_INCIDENT = T", "EPSY = 0", "TWISS_REF = 'use_as_is'", "KICKER_TSTART(1) = 2"}, "",
       "", 0, "inject_muons:"},
      {"the reference muon lost", {"KICKER_PARAMS%KICKER_FIELD = 0, 0, 0, 0"}, "", "", 0, "matchtoring:",
       "q5_storage_ring"},
      {"a scan beyond a bound", scan_of("14"), "", "", 0, "validate_input_dat:"},
      {"a quadrupole scan of a ring without quadrupoles",
       [&scan_of] {
         std::vector<std::string> items = scan_of("18");
         items.push_back("QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = 0.1, 0.1, 0.1, 0.1");
         return items;
       }(),
       "", "", 0, "set_quad_params:"},
      {"a chromaticity not known", {"QUAD_PARAMS%LONG_QUAD_FIELD_INDEX = -171432, -171432, -171432, -171432"}, "", "",
       0, "closed_orbit_calc:", "quad_ring"},
      {"no closed orbit", {"B_RADIAL = 0.01"}, "", "", 1, "run_closed_orbit:", "quad_ring"},
  };
  const fs::path work = test_support::test_temp_dir() / "manual_runs";
  for (const trial& t : trials) {
    fs::remove_all(work);
    std::vector<std::string> items = {"NMUONS = 5", "NTURNS = 1"};
    items.insert(items.end(), t.items.begin(), t.items.end());
    // The storage ring with its focusing sections named as the quadrupole
    // set-up looks them up.
    if (std::string(t.example) == "quad_ring")
      whole_run::prepare_quad_ring(work, items);
    else
      whole_run::prepare_example(work, items, {}, whole_run::example_dir(t.example));
    const fs::path lattice = work / (std::string(t.example) + ".lat");
    if (!t.lattice_from.empty()) {
      std::string lat = read_text(lattice);
      ASSERT_NE(lat.find(t.lattice_from), std::string::npos) << t.what;
      lat.replace(lat.find(t.lattice_from), t.lattice_from.size(), t.lattice_to);
      std::ofstream(lattice) << lat;
      fs::remove(work / (std::string(t.example) + ".lat.digested232"));
    }
    if (std::string(t.routine) == "read_input_dat:") {
      std::string in = read_text(work / "input.dat");
      std::ofstream(work / "input.dat") << in.substr(0, in.rfind("\n/"));
    }
    whole_run::run_in_child(work, t.status);
    const std::string output = read_text(work / "stdout.txt");
    EXPECT_NE(output.find(t.routine), std::string::npos) << t.what << ": no message of " << t.routine;
    // Every warning and error stands in a row: its routine named, its text
    // quoted with its values as placeholders.
    for (const auto& [routine, text] : warnings_and_errors(output)) {
      EXPECT_NE(page.find(routine), std::string::npos) << t.what << ": no row names " << routine;
      EXPECT_TRUE(std::any_of(patterns.begin(), patterns.end(),
                              [&text](const auto& p) { return std::regex_search(text, p.second); }))
          << t.what << ": no row quotes the message of " << routine << ":\n" << text;
    }
  }
  fs::remove_all(work);
}

// The anchor a heading gets on the page ("## At start-up: \"input.dat\"" ->
// "at-start-up-inputdat"): lower case, punctuation dropped but for '-' and
// '_', each blank a '-'.
std::string heading_anchor(const std::string& heading) {
  std::string a;
  for (const char c : heading.substr(heading.find(' ') + 1)) {
    if (c == ' ') a += '-';
    else if (std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-' || c == '_')
      a += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return a;
}

// The anchors of a page: its headings' and its <a id="..."> marks.
std::set<std::string> anchors_of(const std::string& page) {
  std::set<std::string> out;
  std::istringstream in(page);
  bool fenced = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (!fenced && line.rfind("#", 0) == 0) out.insert(heading_anchor(line));
  }
  for (std::size_t at = page.find("id=\""); at != std::string::npos; at = page.find("id=\"", at + 1))
    out.insert(page.substr(at + 4, page.find('"', at + 4) - at - 4));
  return out;
}

TEST(Manual, EveryInputItemIsDescribed) {
  const std::string page = read_text(checkout_dir() / "docs" / "input.md");
  ASSERT_FALSE(page.empty()) << checkout_dir() / "docs" / "input.md";
  const std::vector<designator> items = input_designators_of_group();
  // The walk reaches members of records and of arrays of records.
  const auto has = [&items](const std::string& d) {
    return std::any_of(items.begin(), items.end(), [&d](const designator& x) { return joined(x) == d; });
  };
  ASSERT_TRUE(has("NMUONS") && has("TWISS%BETAX") && has("KICKER_PARAMS%DTFALL") && has("RF_QUAD%T_MAX") &&
              has("QUAD_PARAMS%LONG_QUAD_PLATE_INDEX%TOP") && has("KICK"));
  const std::vector<std::string> missing = undescribed_items(page, items);
  EXPECT_TRUE(missing.empty()) << "docs/input.md does not describe:" << listed(missing);
}

TEST(Manual, EveryResultFileIsDescribed) {
  const std::string page = read_text(checkout_dir() / "docs" / "results.md");
  ASSERT_FALSE(page.empty()) << checkout_dir() / "docs" / "results.md";
  const std::vector<std::string> run_files = example_run_files();
  ASSERT_GT(run_files.size(), 20u);
  EXPECT_TRUE(undescribed_files(page, run_files).empty())
      << "docs/results.md does not describe these files of the bundled examples' runs:"
      << listed(undescribed_files(page, run_files));
  for (const auto& [set_by, files] : optional_files()) {
    const std::vector<std::string> missing = undescribed_files(page, files);
    EXPECT_TRUE(missing.empty()) << "docs/results.md does not describe these files of " << set_by << ":"
                                 << listed(missing);
  }
  // The digested lattice, whatever its format number.
  EXPECT_NE(page.find("\"<lattice file>.digested"), std::string::npos)
      << "docs/results.md does not describe the digested lattice file";
}

TEST(Manual, EveryMessageThatStopsARunHasARow) {
  const std::string page = read_text(checkout_dir() / "docs" / "messages.md");
  ASSERT_FALSE(page.empty());
  const std::map<std::string, std::string> messages = stop_messages_of_sources(program_sources());
  // The scan reaches the direct fatal calls and the stop routines of the files.
  ASSERT_TRUE(messages.count("cannot open the Fourier file") && messages.count("subroutine fields: line 151: KICKER_ID not found") &&
              messages.count("has one branch: an injection line and a ring branch are needed") &&
              messages.count("cannot open the muon pulse shape file"));
  std::vector<std::string> missing;
  for (const auto& [words, where] : messages)
    if (page.find(words) == std::string::npos) missing.push_back("\"" + words + "\" (" + where + ")");
  for (const auto& [how, words] : library_messages())
    if (page.find(words) == std::string::npos) missing.push_back("\"" + words + "\" (" + how + ")");
  EXPECT_TRUE(missing.empty()) << "docs/messages.md has no row for:" << listed(missing);
}

TEST(Manual, EveryInputFileHasALayoutSection) {
  std::set<std::string> readers;
  for (const fs::path& p : program_sources())
    if (p.filename() != "input_files.cpp") {
      // Every input file is opened through one of these.
      static const std::regex opens{R"((input_file_refusal|open_input_file)\(|\binput_file [a-z_]+\s*[({])"};
      if (std::regex_search(test_support::without_comments(read_text(p)), opens)) readers.insert(p.filename().string());
    }
  ASSERT_TRUE(readers.count("initial_ensemble.cpp") && readers.count("field_map_2d.cpp"));
  for (const std::string& r : readers) {
    const auto* it = std::find_if(std::begin(layout_sections), std::end(layout_sections),
                                  [&r](const layout_section& l) { return r == l.source; });
    EXPECT_NE(it, std::end(layout_sections)) << r << " reads an input file that no layout section describes";
  }
  for (const layout_section& l : layout_sections) {
    const std::string page = read_text(checkout_dir() / "docs" / l.page);
    EXPECT_TRUE(has_line(page, l.heading)) << "docs/" << l.page << " has no section " << l.heading;
    // A layout section shows what a file holds: an example of its lines.
    if (std::string(l.heading).rfind("### ", 0) == 0) {
      EXPECT_NE(section(page, l.heading).find("\n    "), std::string::npos) << l.heading << ": no example";
    }
  }
  const std::vector<designator> items = input_designators_of_group();
  for (const char* item : file_items) {
    EXPECT_TRUE(std::any_of(items.begin(), items.end(), [item](const designator& d) { return d[0] == item; }))
        << item << " is no item of the group";
    bool headed = false;
    for (const layout_section& l : layout_sections)
      headed = headed || std::string(l.heading).find(std::string("`") + item + "`") != std::string::npos;
    EXPECT_TRUE(headed) << item << " names a file, but no layout section is headed by it";
  }
}

TEST(Manual, EveryInputItemIsInTheIndex) {
  const std::string page = read_text(checkout_dir() / "docs" / "input.md");
  const std::string index = section(page, "## Index of items");
  ASSERT_FALSE(index.empty()) << "docs/input.md has no section \"## Index of items\"";
  std::set<std::string> missing;
  for (const designator& d : input_designators_of_group()) {
    // The item, or a member of it, links to an anchor that stands in the page.
    bool found = false;
    for (std::size_t at = index.find("](#" + item_anchor(d[0])); at != std::string::npos && !found;
         at = index.find("](#" + item_anchor(d[0]), at + 1)) {
      const std::size_t e = index.find(')', at);
      const std::string anchor = index.substr(at + 3, e - at - 3);
      found = (anchor == item_anchor(d[0]) || anchor.rfind(item_anchor(d[0]) + "-", 0) == 0) &&
              page.find("id=\"" + anchor + "\"") != std::string::npos;
    }
    if (!found) missing.insert(d[0]);
  }
  EXPECT_TRUE(missing.empty()) << "the index of docs/input.md does not link these items to their rows:"
                               << listed({missing.begin(), missing.end()});
  // In alphabetical order.
  std::vector<std::string> names;
  for (std::size_t at = index.find("]("); at != std::string::npos; at = index.find("](", at + 1))
    names.push_back(index.substr(index.rfind('[', at) + 1, at - index.rfind('[', at) - 1));
  EXPECT_GT(names.size(), 50u);
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end())) << "the index is not in alphabetical order";
}

TEST(Manual, NoSentenceRunsOverFortyWords) {
  for (const fs::path& p : manual_pages()) {
    const std::vector<std::string> long_ones = long_sentences(read_text(p), 40);
    EXPECT_TRUE(long_ones.empty()) << p.filename() << " has sentences over 40 words:" << listed(long_ones);
  }
}

TEST(Manual, EveryLinkLeadsToItsPlace) {
  std::vector<std::string> broken;
  std::vector<fs::path> pages = manual_pages();
  pages.push_back(checkout_dir() / "bench" / "README.md");
  for (const fs::path& p : pages) {
    const std::string page = read_text(p);
    for (std::size_t at = page.find("]("); at != std::string::npos; at = page.find("](", at + 1)) {
      const std::string target = page.substr(at + 2, page.find(')', at) - at - 2);
      if (target.find("://") != std::string::npos) continue;
      const std::size_t hash = target.find('#');
      const fs::path file = hash == 0 ? p : p.parent_path() / target.substr(0, hash);
      if (!fs::exists(file)) {
        broken.push_back(p.filename().string() + ": " + target);
        continue;
      }
      if (hash != std::string::npos && anchors_of(read_text(file)).count(target.substr(hash + 1)) == 0)
        broken.push_back(p.filename().string() + ": " + target);
    }
  }
  EXPECT_TRUE(broken.empty()) << "links that lead nowhere:" << listed(broken);
}

// A level's head ("[FATAL ...] routine:") is no text of a literal: the routine
// is.
std::string without_level(const std::string& quote) {
  static const std::regex level{R"(^\[(FATAL|ERROR|WARNING|INFO)( \.\.\.)?\]\s*)"};
  return std::regex_replace(quote, level, "");
}

// Every text the pages quote as the program's is one the sources print:
// their fixed words stand in a literal, in the order and with the
// punctuation quoted, the values given by the words that stand for them.
TEST(Manual, EveryQuotedMessageIsPrinted) {
  const std::string& literals = printed_literals();
  ASSERT_NE(literals.find("ERR_EXIT: PROGRAM STOPPED ON THE ERROR ABOVE"), std::string::npos);
  ASSERT_NE(literals.find("INTERPOLATION INDEX OUT OF BOUNDS"), std::string::npos);
  std::vector<std::string> unprinted;
  std::size_t quotes = 0;
  for (const fs::path& p : manual_pages()) {
    for (const std::string& q : quotes_of(read_text(p), p.filename() == "messages.md")) {
      ++quotes;
      const std::vector<std::string> missing = unprinted_parts(without_level(q), literals);
      std::string t;
      for (const auto& m : missing) t += " [" + m + "]";
      if (!missing.empty()) unprinted.push_back(p.filename().string() + ": \"" + q + "\": no literal holds" + t);
    }
  }
  EXPECT_GT(quotes, 150u);
  EXPECT_TRUE(unprinted.empty()) << "quotes of the manual that the program does not print:" << listed(unprinted);
}

// A message the sources hold but a run of its fault does not print (another
// check stops the run first) is marked so in its row; what the run prints
// instead is quoted.
TEST(Manual, QuotesOfFaultsAreWhatTheirRunsPrint) {
  const std::string page = read_text(checkout_dir() / "docs" / "messages.md");
  struct trial {
    const char* what;
    const char* example;
    std::string lattice_from, lattice_to;
    const char* printed;    // what the run prints, as the page quotes it
    const char* unprinted;  // a text of the sources the run does not print
  };
  const trial trials[] = {
      {"a kicker without kicker_id", "q5_storage_ring", "KICKER1: KICKER, kicker_id = 1", "KICKER1: KICKER",
       "has no KICKER_ID: give it kicker_id = 1, 2, 3 or 4 in the lattice",
       " subroutine fields: line 151: KICKER_ID not found"},
  };
  const fs::path work = test_support::test_temp_dir() / "manual_faults";
  for (const trial& t : trials) {
    fs::remove_all(work);
    whole_run::prepare_example(work, {"NMUONS = 5", "NTURNS = 1"}, {}, whole_run::example_dir(t.example));
    const fs::path lat_file = work / (std::string(t.example) + ".lat");
    std::string lat = read_text(lat_file);
    ASSERT_NE(lat.find(t.lattice_from), std::string::npos) << t.what;
    lat.replace(lat.find(t.lattice_from), t.lattice_from.size(), t.lattice_to);
    std::ofstream(lat_file) << lat;
    whole_run::run_in_child(work, 1);
    const std::string output = one_blank(read_text(work / "stdout.txt"));
    EXPECT_NE(output.find(t.printed), std::string::npos) << t.what << ": the run does not print " << t.printed;
    EXPECT_NE(page.find(t.printed), std::string::npos) << t.what << ": no row quotes " << t.printed;
    EXPECT_EQ(output.find(t.unprinted), std::string::npos) << t.what;
    const std::size_t at = page.find(t.unprinted);
    ASSERT_NE(at, std::string::npos) << t.what << ": no row for " << t.unprinted;
    const std::string row = page.substr(at, page.find('\n', at) - at);
    EXPECT_NE(row.find("never printed by a run"), std::string::npos)
        << t.what << ": the row of \"" << t.unprinted << "\" does not say that no run prints it";
  }
  fs::remove_all(work);
}

// Headings hold no <...>: a renderer may take it for a tag, and the heading's
// anchor would differ from one renderer to the next.
TEST(Manual, HeadingsHoldNoAngleBrackets) {
  std::vector<fs::path> pages = manual_pages();
  pages.push_back(checkout_dir() / "bench" / "README.md");
  std::vector<std::string> bad;
  for (const fs::path& p : pages) {
    std::istringstream in(read_text(p));
    bool fenced = false;
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("```", 0) == 0) fenced = !fenced;
      if (!fenced && line.rfind("#", 0) == 0 && line.find_first_of("<>") != std::string::npos)
        bad.push_back(p.filename().string() + ": " + line);
    }
  }
  EXPECT_TRUE(bad.empty()) << "headings with <...>:" << listed(bad);
}

// What docs/input.md says of `NMUONS = 1` with `CREATE_NEW_DISTRIBUTION = F`:
// the one muon starts on the reference orbit plus INITIAL_OFFSETS, as with
// a generated ensemble of one, and the muon file is neither used nor read.
TEST(Manual, OneMuonReadsNoMuonFile) {
  const fs::path work = test_support::test_temp_dir() / "manual_one_muon";
  std::string tracks[2];
  for (int k = 0; k < 2; ++k) {
    fs::remove_all(work);
    whole_run::prepare_example(work, {"NMUONS = 1", "NTURNS = 3", "MUON_DECAY_ON = F",
                                      "INITIAL_OFFSETS%X_MEAN = 0.002",
                                      k == 0 ? "CREATE_NEW_DISTRIBUTION = T" : "CREATE_NEW_DISTRIBUTION = F",
                                      "MUON_FILE = 'no_such_muon_file.dat'"});
    whole_run::run_in_child(work, 0);
    tracks[k] = read_text(whole_run::run_directory_in(work) / "single_particle_tbt.dat");
  }
  EXPECT_GT(tracks[0].size(), 100u);
  EXPECT_EQ(tracks[0], tracks[1]);
  fs::remove_all(work);
}

// The checks themselves: a page that leaves an item or a file out is told so,
// by name, and the forms a manual writes count as described.
TEST(Manual, ChecksNameWhatAPageLeavesOut) {
  const std::vector<designator> items = {{"SEED"},
                                         {"TWISS", "BETAX"},
                                         {"TWISS", "ALPHAX"},
                                         {"RF_QUAD", "AMP_H"},
                                         {"QUAD_PARAMS", "LONG_QUAD_PLATE_INDEX", "TOP"},
                                         {"INITIAL_OFFSETS", "TMEAN"}};
  const std::string page =
      "`SEED` `TWISS%BETAX` `RF_QUAD(2)` `AMP_H` `QUAD_PARAMS%LONG_QUAD_PLATE_INDEX(k)%INNER`, `%TOP`, `TMEAN`";
  EXPECT_EQ(undescribed_items(page, items), (std::vector<std::string>{"TWISS%ALPHAX", "INITIAL_OFFSETS%TMEAN"}));
  // A member's bare name counts only under its holder.
  EXPECT_EQ(undescribed_items("`AMP_H`", {{"RF_QUAD", "AMP_H"}}), std::vector<std::string>{"RF_QUAD%AMP_H"});
  // An item's name as part of a longer one is not the item.
  EXPECT_EQ(undescribed_items("`KICKER_TSTART`", {{"KICK"}}), std::vector<std::string>{"KICK"});

  EXPECT_EQ(undescribed_files("### \"log.dat\" and fort.54", {"log.dat", "fort.54"}),
            std::vector<std::string>{"fort.54"});

  // The message scan: a stop routine's calls and the fatal calls count, other
  // lines and formats do not.
  const std::string src =
      "void stop_run(std::string_view line) {\n  put(line);\n  err_exit();\n}\n"
      "void f() {\n  stop_run(\" reader: the file has no lines\");  // \"not this\"\n"
      "  put(\" progress is no stop\");\n"
      "  sim_utils::out_io(sim_utils::s_fatal, \"routine\", \"(a, i0)\", \"a fatal \\\"quoted\\\" text: \" + x);\n"
      "  sim_utils::out_io(sim_utils::s_warn, \"routine\", \"only a warning here\");\n"
      "  if (bad) {\n    put(\" a line just before the stop\");\n    sim_utils::err_exit();\n  }\n}\n";
  const fs::path tmp = fs::temp_directory_path() / ("manual_scan_" + std::to_string(::getpid()) + ".cpp");
  std::ofstream(tmp) << src;
  const std::map<std::string, std::string> found = stop_messages_of_sources({tmp});
  fs::remove(tmp);
  std::vector<std::string> words;
  for (const auto& m : found) words.push_back(m.first);
  EXPECT_EQ(words, (std::vector<std::string>{"a fatal \"quoted\" text", "a line just before the stop",
                                      "reader: the file has no lines"}));

  // Sentences are counted in prose only, and a list item ends its sentence.
  std::string forty;
  for (int i = 0; i < 41; ++i) forty += "word ";
  EXPECT_EQ(long_sentences(forty + "end.\n| " + forty + "|\n\n    " + forty + "\n", 40).size(), 1u);
  EXPECT_TRUE(long_sentences("Short one. " + forty.substr(0, 150) + "\n- " + forty.substr(0, 150) + "\n", 40).empty());
  // The quote check: values stand for their words, fixed words must stand in
  // a literal (or in literals put together), and a stale word is named.
  const std::string lits = std::string("\x1f") + "the muon file" + '\x1f' + "holds" + '\x1f' +
                           "muons, fewer than the" + '\x1f' + "of NMUONS" + '\x1f' + "BACKLEG_START" + '\x1f' +
                           "the lattice file" + '\x1f' + "has no element named" + '\x1f' + ", which" + '\x1f' +
                           "looks it up" + '\x1f';
  EXPECT_TRUE(unprinted_parts("the muon file F holds N muons, fewer than the M of NMUONS", lits).empty());
  EXPECT_TRUE(unprinted_parts("the lattice file F has no element named BACKLEG_START, which looks it up", lits).empty());
  EXPECT_EQ(unprinted_parts("the muon file F holds N muons, more than the M of NMUONS", lits),
            std::vector<std::string>{"more than the"});
  EXPECT_EQ(unprinted_parts(" subroutine fields: line 151: the muon file not found", lits),
            (std::vector<std::string>{"subroutine fields", "line", "the muon file not found"}));
  EXPECT_EQ(fixed_parts("3D INDEX: I1 = 1 (POSITION = X), ... in <lattice file>.digested232."),
            (std::vector<std::string>{"D INDEX:", "(POSITION =", "in", ".digested"}));
  EXPECT_EQ(item_anchor("TWISS%BETAX"), "item-twiss-betax");
  EXPECT_EQ(heading_anchor("### Snapshots of the ensemble: \"LABEL_phase_space.dat\""),
            "snapshots-of-the-ensemble-label_phase_spacedat");
  EXPECT_EQ(heading_anchor("### Pulse-shape files (`TDISTR = 'K604-Pn'`)"), "pulse-shape-files-tdistr--k604-pn");
}

}  // namespace
