#include "vok/base/file_handler.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "record_io/format.hpp"
#include "record_io/list_directed.hpp"
#include "record_io/units.hpp"
#include "sim_utils/misc/err_exit.hpp"

namespace vok {

namespace {

void put(std::string_view record) { record_io::write_record(record_io::stdout_unit, record); }

int pause_read(std::string_view routine) {
  int value = 0;
  const std::array<record_io::read_target, 1> t = {&value};
  pause_answer(routine, t);
  return value;
}

}  // namespace

void vok_stop(std::string_view record, int code) {
  if (!record.empty()) put(record);
  if (code != 0) put("STOP " + std::to_string(code));
  sim_utils::err_exit();
}

void pause_answer(std::string_view routine, std::span<const record_io::read_target> targets) {
  // What was written before must be seen, whether the run stops or waits.
  record_io::flush_unit(record_io::stdout_unit);
  if (pause_answer_unit == 0)
    vok_stop(record_io::list_directed_line(
        {std::string(routine) + ": stopped: the run reads no answer to a pause or question"}));
  const record_io::read_status st = record_io::list_read_unit(pause_answer_unit, targets);
  if (st.iostat != 0) {
    const std::string why = st.iostat < 0 ? "end of the answers" : st.message;
    vok_stop(record_io::list_directed_line({std::string(routine) + ": no answer to go on:", std::string_view(why)}));
  }
}

int mypause(int /*number*/) {
  put(record_io::list_directed_line({" ipause=mypause(0)  "}));
  return pause_read("mypause");
}

int mypauses(int /*number*/, std::string_view text) {
  put(record_io::list_directed_line({text}));
  put(record_io::list_directed_line({" ipause=mypause(0)  "}));
  return pause_read("mypauses");
}

}  // namespace vok

namespace vok::file_handler {

namespace {

constexpr int first_unit = 7;
constexpr int last_unit = 9999;
constexpr int pool_lo = 20;
constexpr int pool_hi = 99;
constexpr std::size_t max_unit_name = 400;

void put(std::string_view record) { record_io::write_record(record_io::stdout_unit, record); }

}  // namespace

void kanalnummer(int& unit, std::optional<std::string_view> file, std::optional<bool> old) {
  int u = last_unit;
  while (u >= first_unit && record_io::unit_is_open(u)) --u;
  if (u < first_unit) {
    put(record_io::list_directed_line({" cannot find free unit within the range 7-9999.."}));
    reportopenfiles();
    vok_stop("");
  }
  unit = u;
  if (!file) return;
  const std::string name(*file);
  record_io::open_options opts;
  if (!old) {
    if (record_io::open_unit(u, name, opts) != 0)
      vok_stop(record_io::list_directed_line({" kanalnummer:", std::string_view(record_io::last_error())}));
  } else if (*old) {
    opts.status = record_io::file_status::old;
    if (record_io::open_unit(u, name, opts) != 0)
      vok_stop(record_io::list_directed_line({" file ", std::string_view(name), " does not exist "}), 864);
  } else {
    opts.status = record_io::file_status::new_file;
    if (record_io::open_unit(u, name, opts) != 0)
      vok_stop(record_io::list_directed_line({" file ", std::string_view(name), "  exists already "}), 865);
  }
}

void reportopenfiles() {
  for (int u = last_unit; u >= first_unit; --u) {
    if (!record_io::unit_is_open(u)) continue;
    std::string name = record_io::unit_path(u);
    if (name.size() > max_unit_name) name.resize(max_unit_name);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    put(record_io::format_line("(a,i3,a,a,a)", {" iUnit:", u, ", name: \"", std::string_view(name), "\""}));
  }
}

void context(std::string& text, std::optional<bool> blank, std::optional<bool> dollar, std::optional<bool> upper) {
  const bool to_underscore = dollar.value_or(false);
  const bool keep_one_blank = blank.has_value();
  const bool to_upper = upper.value_or(true);
  std::size_t out = 0;
  int blanks = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    text[i] = ' ';
    if (to_underscore && c == '$') c = '_';
    if (c == ' ') {
      ++blanks;
      continue;
    }
    if (blanks > 0) {
      if (keep_one_blank) text[out++] = ' ';
      blanks = 0;
    }
    if (to_upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    text[out++] = c;
  }
  text.resize(out);
}

void create_name(std::string_view root, int index, std::string_view suffix, std::string& name) {
  std::string r(root), s(suffix);
  context(r);
  context(s);
  std::string idx = record_io::list_directed_line({index});
  context(idx);
  name = r + idx + "." + s;
}

void zerofile() {
  myfile.fill(false);
  for (const int u : winterfile) myfile[static_cast<std::size_t>(u)] = true;
}

void intfile(int& unit) {
  if (doit) {
    zerofile();
    doit = false;
  }
  for (int u = pool_lo; u <= pool_hi; ++u) {
    if (!myfile[static_cast<std::size_t>(u)]) {
      myfile[static_cast<std::size_t>(u)] = true;
      unit = u;
      return;
    }
  }
  vok_stop(record_io::list_directed_line({" intfile: every unit of the pool 20-99 is taken"}));
}

void intfile_k(int& unit, bool check) {
  const bool in_pool = unit >= pool_lo && unit <= pool_hi;
  if (in_pool && myfile[static_cast<std::size_t>(unit)]) {
    myfile[static_cast<std::size_t>(unit)] = false;
  } else {
    const std::string line =
        in_pool ? record_io::format_line("(a30,1x,i4,1x,l1)", {"PROBLEMS WITH UNITS: INTFILE_K", unit,
                                                               static_cast<bool>(myfile[static_cast<std::size_t>(unit)])})
                : record_io::format_line("(a30,1x,i4)", {"PROBLEMS WITH UNITS: INTFILE_K", unit});
    put(line);
    mypause(0);
  }
  record_io::close_unit(unit);
  unit = -unit;
  if (check) {
    put(record_io::format_line("(a9,l1)", {" s1%mf = ", true}));
    mypause(0);
  }
}

}  // namespace vok::file_handler
