#pragma once
// The kind of a path that the program reads as an input file.

#include <filesystem>
#include <string>
#include <string_view>

#include "record_io/units.hpp"

namespace q5 {

// Why `p` cannot be read as an input file (record_io::input_file_refusal).
std::string input_file_refusal(const std::filesystem::path& p, std::string_view missing = "does not exist");

// The one way an input file is opened: checked by input_file_refusal, then
// opened for reading on a free unit. The unit, or 0 with `why` saying why
// the file cannot be read ("cannot be read: " and the system's reason for a
// refused open).
int open_input_file(const std::filesystem::path& p, std::string& why, std::string_view missing = "does not exist");

// Why the input file `p` cannot be opened for reading (open_input_file's
// why), or "" when it can: it is opened and closed again.
std::string why_unreadable(const std::filesystem::path& p);

// The whole text of an input file, its bytes as they stand, read through
// open_input_file. False with `why` when it cannot be opened or read.
bool read_input_text(const std::filesystem::path& p, std::string& text, std::string& why);

// An input file opened by open_input_file and read line by line; closed when
// it goes out of scope.
class input_file {
 public:
  explicit input_file(const std::filesystem::path& p, std::string_view missing = "does not exist")
      : unit_(open_input_file(p, why_, missing)) {}  // why_ is made first: it is declared first
  ~input_file();
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;
  bool is_open() const { return unit_ != 0; }
  int unit() const { return unit_; }
  // Why the file cannot be opened, or why the last read failed.
  const std::string& why() const { return why_; }
  // The next line, whole: 0; -1 at the end; > 0 when it cannot be read or
  // runs past `limit` characters (why() says why).
  int next(std::string& line, std::size_t limit = record_io::no_record_limit);
  // Number of the last line read (1 for the first).
  long line_number() const;
  void rewind();

 private:
  std::string why_;
  int unit_ = 0;
};

// Whether a text item that names a file (NEW_FILE, MUON_FILE, the grid
// files, KICKERPULSEFILE) names none: it is blank, or the word none in any
// case, blanks around it not counting.
bool names_no_file(std::string_view text);

// The line that refuses a file named by `item` of input.dat which cannot be
// read: "input.dat, line N: ITEM: <shown>: <why>, and <reader>", `reader`
// saying what the run reads from it.
std::string unreadable_input_line(std::string_view item, std::string_view shown, std::string_view why,
                                  std::string_view reader);

// A fault of what an input file holds: the line it stands on (0: the file as
// a whole) and why the reader refuses it ("" when there is none).
struct file_fault {
  long line = 0;
  std::string why;
  bool empty() const { return why.empty(); }
  // "line L: <why>" (or "<why>"): the words after the file's name, as a
  // check naming the item of input.dat tells them.
  std::string in_file() const;
};

// "F, line L: <why>" (or "F: <why>" for the file as a whole): the one form in
// which a reader names the place of a fault in its file.
std::string file_fault_line(std::string_view file, const file_fault& fault);
// The same of a parser's words "line L: <why>" (or "<why>").
std::string file_fault_line(std::string_view file, std::string_view in_file);

// A reader's refusal of its file: the error "F, line L: <why>" from
// `routine`, then the stop under stop_on_error. False.
bool refuse_file(std::string_view routine, std::string_view file, const file_fault& fault);

// `text` between double quotes.
std::string double_quoted(std::string_view text);

}  // namespace q5
