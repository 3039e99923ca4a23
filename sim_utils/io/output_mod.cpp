#include "sim_utils/io/output_mod.hpp"

#include <cstdio>

#include "record_io/format.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/misc/parallel_mod.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace sim_utils {

namespace {

std::string_view rtrim(std::string_view s) {
  auto n = s.find_last_not_of(' ');
  return n == std::string_view::npos ? std::string_view{} : s.substr(0, n + 1);
}

// The message being written, when its level is s_error or above.
struct error_record {
  bool on = false;
  std::vector<std::string> lines;
};
error_record& error_store() {
  static error_record r;
  return r;
}

bool unbuffered_for(int level) {
  return out_io_com.capture_mode == "UNBUFFERED" && out_io_com.print_flag[level];
}

std::string_view header_prefix(int level) {
  switch (level) {
    case 0: return "[INFO] ";
    case 1: return "[INFO ";
    case 2: return "[SUCCESS] ";
    case 3: return "[WARNING] ";
    case 5: return "[WARNING | ";
    case 7: return "[ERROR | ";
    case 8: return "[FATAL | ";
    case 9:
    case 10: return "[ABORT | ";
    default: return {};
  }
}

// Open headers carry a time stamp after the prefix.
bool header_has_stamp(int level) { return level == 1 || level == 5 || level >= 7; }

// Counters of the numbers of each array already used in one message.
struct used_counts {
  std::size_t r = 0, i = 0, l = 0;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

char to_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Fills every placeholder of the line from the arrays and writes it.
void insert_numbers(int level, std::string_view line, const out_io_nums& nums, used_counts& used,
                    bool indent) {
  if (!nums.r_array && !nums.i_array && !nums.l_array) {
    out_io_line_out(line, level, indent);
    return;
  }
  std::string cur(line);
  for (;;) {
    found_format ff = find_format(cur);
    if (!ff.found) break;
    std::string_view desc = std::string_view(ff.format);
    while (!desc.empty() && is_digit(desc.front())) desc.remove_prefix(1);  // repeat count
    std::string filled;
    auto n = static_cast<std::size_t>(ff.repeat);
    bool ok = true;
    switch (ff.letter) {
      case 'L':
        if (!nums.l_array || used.l + n > nums.l_array->size()) { ok = false; break; }
        for (std::size_t k = 0; k < n; ++k)
          filled += record_io::format_value(desc, static_cast<bool>((*nums.l_array)[used.l + k]));
        used.l += n;
        break;
      case 'I': case 'O': case 'Z':
        if (!nums.i_array || used.i + n > nums.i_array->size()) { ok = false; break; }
        for (std::size_t k = 0; k < n; ++k) filled += record_io::format_value(desc, (*nums.i_array)[used.i + k]);
        used.i += n;
        break;
      default:  // E, F, G
        if (!nums.r_array || used.r + n > nums.r_array->size()) { ok = false; break; }
        for (std::size_t k = 0; k < n; ++k) filled += record_io::format_value(desc, (*nums.r_array)[used.r + k]);
        used.r += n;
        break;
    }
    // A placeholder without numbers to fill it stays as written.
    if (!ok) break;
    std::string next = cur.substr(0, ff.ix_before);
    next += filled;
    next += rtrim(std::string_view(cur).substr(ff.ix_after));
    cur = std::move(next);
  }
  out_io_line_out(cur, level, indent);
}

template <class Lines>
void out_io_message(int level, std::string_view routine_name, const Lines& lines, const out_io_nums& nums,
                    bool with_header) {
  if (global_rank != 0) return;
  header_io(level, routine_name, with_header);
  used_counts used;
  for (const auto& line : lines) insert_numbers(level, line, nums, used, with_header);
  if (unbuffered_for(level)) out_io_end();
}

// The single-number forms fill only the first placeholder, with their one
// value: as in formatted output, the repeats of the descriptor beyond the
// values given write nothing.
template <class T>
void out_io_single(int level, std::string_view routine_name, std::string_view line, T value,
                   bool with_header) {
  if (global_rank != 0) return;
  header_io(level, routine_name, with_header);
  std::string cur(line);
  found_format ff = find_format(cur);
  if (ff.found) {
    std::string_view desc = std::string_view(ff.format);
    while (!desc.empty() && is_digit(desc.front())) desc.remove_prefix(1);
    std::string next = cur.substr(0, ff.ix_before);
    next += record_io::format_value(desc, value);
    next += rtrim(std::string_view(cur).substr(ff.ix_after));
    cur = std::move(next);
  }
  out_io_line_out(cur, level, with_header);
  if (unbuffered_for(level)) out_io_end();
}

}  // namespace

void out_io(int level, std::string_view routine_name, out_io_text line, const out_io_nums& nums,
            bool with_header) {
  std::string_view one[1] = {line.s};
  out_io_message(level, routine_name, one, nums, with_header);
}

void out_io(int level, std::string_view routine_name, std::initializer_list<std::string_view> lines,
            const out_io_nums& nums, bool with_header) {
  out_io_message(level, routine_name, lines, nums, with_header);
}

void out_io(int level, std::string_view routine_name, std::span<const std::string> lines,
            const out_io_nums& nums, bool with_header) {
  out_io_message(level, routine_name, lines, nums, with_header);
}

void out_io(int level, std::string_view routine_name, out_io_text line, int i_num, bool with_header) {
  out_io_single(level, routine_name, line.s, i_num, with_header);
}

void out_io(int level, std::string_view routine_name, out_io_text line, double r_num,
            bool with_header) {
  out_io_single(level, routine_name, line.s, r_num, with_header);
}

void out_io(int level, std::string_view routine_name, out_io_text line, bool l_num, bool with_header) {
  out_io_single(level, routine_name, line.s, l_num, with_header);
}

void header_io(int level, std::string_view routine_name, bool with_header) {
  // Every message starts here.
  error_record& rec = error_store();
  rec.on = level >= s_error;
  if (rec.on) rec.lines.clear();
  std::string_view name = rtrim(routine_name);
  if (unbuffered_for(level)) {
    std::string n(name);
    if (out_io_com.null_terminate) n += '\0';
    out_io_called(level, n);
  }
  std::string_view prefix = header_prefix(level);
  if (!with_header || prefix.empty()) return;
  std::string head(prefix);
  if (header_has_stamp(level)) {
    head += date_and_time_stamp();
    head += "] ";
  }
  head += name;
  head += ':';
  out_io_line_out(head, level, false);
}

found_format find_format(std::string_view line) {
  static constexpr std::string_view allowed = "0123456789EFGIOLZS.";
  static constexpr std::string_view letters = "EFGIOZL";
  found_format ff;
  const std::size_t n = line.size();
  std::size_t pos = 0;
  for (;;) {
    std::size_t i1 = line.find('\\', pos);
    // The opening backslash must stand at most at (1-based) position length - 2.
    if (i1 == std::string_view::npos || i1 + 3 > n) return ff;
    pos = i1 + 1;
    std::size_t i2 = line.find('\\', i1 + 1);
    if (i2 == std::string_view::npos) return ff;
    if (i2 == i1 + 1) continue;
    std::string text(line.substr(i1 + 1, i2 - i1 - 1));
    for (char& c : text) c = to_upper(c);
    if (text.find_first_not_of(allowed) != std::string::npos) continue;
    std::size_t k = 0;
    int repeat = 0;
    // Saturates rather than overflow on a run of digits no caller writes.
    for (; k < text.size() && is_digit(text[k]); ++k)
      repeat = repeat >= 100000000 ? 999999999 : repeat * 10 + (text[k] - '0');
    if (k == 0) repeat = 1;
    if (k == text.size()) continue;
    char letter = text[k];
    if (letters.find(letter) == std::string_view::npos) continue;
    bool ok = true;
    if (k + 1 < text.size() && std::string_view("0123456789.S").find(text[k + 1]) == std::string_view::npos)
      ok = false;
    for (std::size_t j = k + 2; ok && j < text.size(); ++j)
      if (std::string_view("0123456789.").find(text[j]) == std::string_view::npos) ok = false;
    if (!ok) continue;
    ff.found = true;
    ff.format = std::move(text);
    ff.repeat = repeat;
    ff.letter = letter;
    ff.ix_before = i1;
    ff.ix_after = i2 + 1;
    return ff;
  }
}

void out_io_line_out(std::string_view line, int level, bool indent) {
  std::string work;
  work.reserve(line.size() + 20);
  if (indent) work.assign(static_cast<std::size_t>(out_io_com.indent_width[level]), ' ');
  // A control byte (a name read with one, say) is shown as ^X, so that the
  // line says what the text holds rather than what a terminal makes of it.
  for (const char c : rtrim(line)) {
    const auto b = static_cast<unsigned char>(c);
    if ((b < 0x20 && c != '\t') || b == 0x7f) {
      work += '^';
      work += static_cast<char>(b ^ 0x40);
    } else {
      work += c;
    }
  }
  std::string_view trimmed = rtrim(work);
  if (error_record& rec = error_store(); rec.on && level >= s_error) rec.lines.emplace_back(trimmed);

  if (out_io_com.output_unit[level] >= 0) record_io::write_record(out_io_com.output_unit[level], trimmed);

  if (!out_io_com.print_flag[level]) return;
  if (out_io_com.to_terminal) record_io::write_record(record_io::stdout_unit, trimmed);

  if (out_io_com.capture_mode == "BUFFERED") {
    std::string cap(trimmed);
    if (out_io_com.null_terminate) cap += '\0';
    if (cap.size() > out_io_capture_width) cap.resize(out_io_capture_width);
    int n = ++out_io_com.n_captured;
    auto& buf = out_io_com.capture_lines;
    if (buf.empty()) buf.resize(21);  // 20 lines, slot 0 unused
    if (static_cast<int>(buf.size()) - 1 < n) buf.resize(static_cast<std::size_t>(2 * n) + 1);
    buf[static_cast<std::size_t>(n)] = std::move(cap);
  } else if (out_io_com.capture_mode == "UNBUFFERED") {
    std::string l(trimmed);
    if (out_io_com.null_terminate) l += '\0';
    out_io_line(l);
  }
}

std::span<const std::string> last_error_message() { return error_store().lines; }

void output_direct(std::optional<int> file_unit, std::optional<bool> do_print, std::optional<int> min_level,
                   std::optional<int> max_level) {
  int lo = min_level.value_or(min_out_io_level);
  int hi = max_level.value_or(max_out_io_level);
  for (int lev = lo; lev <= hi; ++lev) {
    if (lev < min_out_io_level || lev > max_out_io_level) continue;
    if (file_unit) out_io_com.output_unit[lev] = *file_unit;
    if (do_print) out_io_com.print_flag[lev] = *do_print;
  }
}

void out_io_print_and_capture_setup(std::optional<bool> to_terminal, std::optional<std::string_view> capture_mode,
                                    std::optional<bool> null_terminate) {
  if (to_terminal) out_io_com.to_terminal = *to_terminal;
  if (null_terminate) out_io_com.null_terminate = *null_terminate;
  if (!capture_mode) return;
  std::string_view mode = rtrim(*capture_mode);
  if (mode == "OFF" || mode == "BUFFERED" || mode == "UNBUFFERED") {
    out_io_com.capture_mode = std::string(mode);
    return;
  }
  record_io::write_record(record_io::stdout_unit, " OUT_IO_PRINT_AND_CAPTURE_SETUP: SHOULD NOT BE HERE!");
  if (global_com.stop_on_error) err_exit();
}

void out_io_buffer_reset() { out_io_com.n_captured = 0; }

int out_io_buffer_num_lines() { return out_io_com.n_captured; }

std::string out_io_buffer_get_line(int i) {
  if (i < 1 || i > out_io_com.n_captured) return "Garbage!";
  return out_io_com.capture_lines[static_cast<std::size_t>(i)];
}

// Empty hooks, weak: a program's own definitions take their place when it is
// linked (see output_mod.hpp).
[[gnu::weak]] void out_io_called(int, std::string_view) {}
[[gnu::weak]] void out_io_line(std::string_view) {}
[[gnu::weak]] void out_io_end() {}

}  // namespace sim_utils
