// The kind of a path that the program reads as an input file.

#include "q-5/code/record/input_files.hpp"

#include <span>
#include <system_error>

#include "q-5/code/record/run_config.hpp"
#include "record_io/units.hpp"
#include "sim_utils/interfaces/precision_def.hpp"
#include "sim_utils/io/lunget.hpp"
#include "sim_utils/io/output_mod.hpp"
#include "sim_utils/misc/err_exit.hpp"
#include "sim_utils/string/string_utils.hpp"

namespace q5 {

std::string input_file_refusal(const std::filesystem::path& p, std::string_view missing) {
  return record_io::input_file_refusal(p.string(), missing);
}

int open_input_file(const std::filesystem::path& p, std::string& why, std::string_view missing) {
  why = input_file_refusal(p, missing);
  if (!why.empty()) return 0;
  const int lun = sim_utils::lunget();
  if (lun == 0) {
    why = "no free unit to read it on";
    return 0;
  }
  const int rc =
      record_io::open_unit(lun, p.string(),
                           {.status = record_io::file_status::old, .action = record_io::file_action::read, .regular_only = true});
  if (rc == 0) return lun;
  // A system refusal carries its number; the unit table's own refusals
  // (the file open on another unit) are told as the table tells them.
  why = "cannot be read: " + (rc > 1 ? std::generic_category().message(rc) : record_io::last_error());
  return 0;
}

std::string why_unreadable(const std::filesystem::path& p) {
  const input_file in{p};
  return in.is_open() ? std::string() : in.why();
}

bool read_input_text(const std::filesystem::path& p, std::string& text, std::string& why) {
  text.clear();
  input_file in{p};
  if (!in.is_open()) {
    why = in.why();
    return false;
  }
  record_io::set_read_tap(in.unit(), [&text](std::span<const char> b) { text.append(b.data(), b.size()); });
  std::string line;
  int ios = 0;
  while ((ios = in.next(line)) == 0) {
  }
  if (ios > 0) why = in.why();
  return ios < 0;
}

input_file::~input_file() {
  if (unit_ != 0) record_io::close_unit(unit_);
}

int input_file::next(std::string& line, std::size_t limit) {
  const int ios = record_io::read_record(unit_, line, limit);
  if (ios > 0) why_ = record_io::last_error();
  return ios;
}

long input_file::line_number() const { return record_io::record_number(unit_); }

void input_file::rewind() { record_io::rewind_unit(unit_); }

bool names_no_file(std::string_view text) {
  const std::string_view t = sim_utils::trim_blanks(text);
  return t.empty() || sim_utils::downcase(t) == "none";
}

std::string file_fault::in_file() const {
  return line > 0 ? "line " + std::to_string(line) + ": " + why : why;
}

std::string file_fault_line(std::string_view file, const file_fault& fault) {
  std::string text(file);
  if (fault.line > 0) text += ", line " + std::to_string(fault.line);
  text += ": ";
  text += fault.why;
  return text;
}

std::string file_fault_line(std::string_view file, std::string_view in_file) {
  std::string text(file);
  text += in_file.starts_with("line ") ? ", " : ": ";
  text += in_file.starts_with("line ") ? in_file.substr(5) : in_file;
  return text;
}

bool refuse_file(std::string_view routine, std::string_view file, const file_fault& fault) {
  sim_utils::out_io(sim_utils::s_error, routine, file_fault_line(file, fault));
  if (sim_utils::global_com.stop_on_error) sim_utils::err_exit();
  return false;
}

std::string double_quoted(std::string_view text) {
  // Built by append: g++ 12 warns falsely on "\"" + string&&.
  std::string q(1, '"');
  q += text;
  q += '"';
  return q;
}

std::string unreadable_input_line(std::string_view item, std::string_view shown, std::string_view why,
                                  std::string_view reader) {
  std::string line = input_item_where(item);
  line += shown;
  line += ": ";
  line += why;
  line += ", and ";
  line += reader;
  return line;
}

}  // namespace q5
