#pragma once
// The unit table: files are reached by unit number. Unit 5 is standard input
// and unit 6 standard output; other units are opened on files.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace record_io {

constexpr int stdin_unit = 5;
constexpr int stdout_unit = 6;

// new_file: a file made under the name itself, where nothing stands (not even
// a link to nothing, which is not followed).
enum class file_status { unknown, old, new_file, replace, scratch };
enum class file_action { readwrite, read, write };
enum class file_form { formatted, unformatted };
enum class file_position { rewind, append };

struct open_options {
  file_status status = file_status::unknown;
  file_action action = file_action::readwrite;
  file_form form = file_form::formatted;
  file_position position = file_position::rewind;
  // For a file that is read back later: records go to a temporary file
  // "<name>.part-<pid>-XXXXXX" beside the file (the name cut to leave the
  // suffix room where it is too long for it: a temporary fits wherever its
  // file fits; a symbolic link followed to
  // the file it names, which is replaced; the link stays), which only a clean
  // close (with keep) renames onto it, so a file cut short never stands under
  // its name. Nothing is renamed onto what is not a regular file, there at
  // the open or at the close (see open_for_writing). A failed write, a close without keep, an error stop
  // (close_units_on_error) or the end of the process before the close
  // removes the temporary; the open removes those left by writers that no
  // longer run. In a folder that takes no new file the file is written in
  // place, as without this option (the old contents then go), unless
  // `keep_old` is set: then the open is refused and the old file stays. The
  // file starts empty.
  bool atomic_replace = false;
  bool keep_old = false;
  // A result file of the program: the system's refusal of its open, or of a
  // write, flush, close or rename on it, goes to the io_failure_handler, and
  // write_formatted refuses a real that is not finite. Any other file is its
  // opener's: a failure on it is only returned (iostat and last_error()).
  bool result = false;
  // Read from a file the program itself writes and replaces (a cache): not
  // kept as an input of the run (guard_input_files).
  bool own_cache = false;
  // An input file: a unit opened for reading only takes a regular file
  // alone, opened through the descriptor of its look (open_for_reading), so
  // that nothing put under the name meanwhile is read. Without it a FIFO is
  // read as it comes, never waited on.
  bool regular_only = false;
};

// iostat convention: 0 success, -1 end of file, > 0 error (see last_error()).
// When the system refuses to open a result file, the failure goes to the
// io_failure_handler too.
int open_unit(int unit, const std::string& path, const open_options& opts = {});
// Every file written here, through a unit or not, is opened through one
// guard: only a regular file (links followed) or a new name, which is made.
// A FIFO, a device, a socket or a folder under the name, or at the end of
// its links, is refused and left as it is: never opened for writing, cut,
// renamed over or waited on. last_error() names the file and what it is,
// "not a regular file (a FIFO)" as input_file_refusal says it ("Is a
// directory" for a folder). Nor does a unit opened for reading wait for the
// writer of a FIFO; open_for_reading opens a regular file alone. The name is
// looked at through a descriptor that opens nothing, and the file looked at
// is opened through it: a file put under the name between the two is never
// opened. A new name is made only where nothing stands.
// A descriptor open for writing on `path`, the file kept as it is (the
// caller closes it); -1 when refused (last_error()).
int open_for_writing(const std::string& path);
// Why that open would refuse to write `path` now, looked at as it looks,
// without opening anything: "" when it would write it (a regular file it
// may write in place, or a new name where nothing stands), else its words
// ("cannot open "F": not a regular file (a FIFO)"). For a check of the names
// a run writes before it writes any; the open still refuses at the write
// whatever stands there by then.
std::string output_file_refusal(const std::string& path);
// A descriptor open for reading on the regular file `path` (links
// followed), opened as every file here is: nothing else under the name is
// opened, not even between the look and the open. -1 when refused
// (last_error()).
int open_for_reading(const std::string& path);
// Copies the regular file `from` byte for byte onto `to`, which is written
// in place; the iostat. `to` that is `from` itself (a link) is refused
// before anything is cut. With `as_new` the copy is a new file made under
// `to` itself: anything there (a file, a link, even to nothing) is refused
// and left as it is.
int copy_file(const std::string& from, const std::string& to, bool as_new = false);
// While on (a run), every regular file read (a unit opened for reading,
// open_for_reading, the source of copy_file) is kept by device and inode, and the guard above
// refuses to open it for writing, to rename onto it or to copy onto it,
// whatever name leads there: no write of the run lands on a file it has
// read. A kept file is held open, so that its inode is never that of a file
// the run makes after the input was replaced or removed. Nor is a file that
// other names (hard links) lead to written in place while it is on: the
// write would change it under each of them. Each call forgets the files
// kept before.
void guard_input_files(bool on);
// A file the run reads later, kept as read from now on (the regular file
// the name leads to now, links followed; nothing for any other), so that no
// write before its read lands on it. Nothing while the guard is off.
void keep_as_input(const std::string& path);
// For tests: `f` is called with the name between the look at it and its
// open, where another file may be put under it, and at the close of an
// atomic_replace file between the look that finds no file in place and the
// rename (empty: none).
void set_between_look_and_open(std::function<void(const std::string&)> f);
// For tests: every open is made as where /proc is missing (by the name,
// without waiting, kept only when it is the file looked at).
void set_open_without_proc(bool on);
bool unit_is_open(int unit);
// Whether records on the unit go to a result file: one opened with `result`,
// or a default file (open or not yet).
bool unit_holds_results(int unit);
// Closes the unit; the file is kept unless `keep` is false. Closing a unit
// that is not open does nothing. Units 5 and 6 are never closed. Returns the
// iostat: > 0 when a write on the unit failed or the file cannot be
// completed (flushed, cut, closed, renamed into place).
int close_unit(int unit, bool keep = true);
// Closes every open unit from lo to hi inclusive, in increasing order.
void close_units(int lo, int hi);
// The same on a stop on an error: a file written in place is kept as far as
// it was written, an atomic_replace file was never finished and is discarded
// (the file under its name stays as it was).
void close_units_on_error(int lo, int hi);
// Path the unit was opened on ("" when not open; "stdin"/"stdout" for 5/6).
std::string unit_path(int unit);
// The unit on which the file `path` names is open (scratch files and units 5
// and 6 aside); 0 when none.
int unit_open_on(const std::string& path);
// The file the unit writes now: its temporary file while an atomic_replace
// unit is open (unit_path when it is written in place), else unit_path.
std::string unit_write_path(int unit);
// Text of the last failure of an operation on the unit table.
const std::string& last_error();

// Called with the failure text (file and system reason) when the system
// refuses an open, write, flush, close or rename of a result file (see
// open_options::result; default files are results), and when a record is
// refused for what it holds (refuse_record), once for each unit: a program
// that must not lose a result stops there. It is not called again while it
// runs. When it returns, the operation returns its iostat as before.
// nullptr: none.
using io_failure_handler = void (*)(const std::string& message);
// Installs `h`; returns the handler it replaces.
io_failure_handler set_io_failure_handler(io_failure_handler h);

// Formatted sequential records.
int write_record(int unit, std::string_view record);
// A record the unit's file must not take (`why` names the file and the
// item): nothing is written and the unit fails as on a refused write (kept
// for the close, a temporary removed, the handler told for a result file).
// The iostat (> 0).
int refuse_record(int unit, const std::string& why);
// The last record written to standard output: what a program stopping on an
// error printed last.
const std::string& last_output_record();

// Lets the unit be written without an open: while it is not open, a write
// goes to its default file (default_file_name) in the working directory,
// made anew at the first write and kept until the unit is closed; it is a
// result file (open_options::result). A default
// file that cannot be opened fails the write as any refused write does
// (reported once; enabling the unit again tries again). Other units stay
// errors when written unopened. Units 5, 6 and negative numbers
// are ignored.
void enable_default_file(int unit);
// "fort.<unit>".
std::string default_file_name(int unit);
// Why `path` cannot be read as an input file: "" when it is a regular file
// (through any links); `missing` when nothing is there; for a symbolic link
// to a name where nothing is, that it is such a link (naming the end of the
// chain); else what it is, "not a regular file (a directory)" (a FIFO, a
// socket, a character device, a block device), or the system's reason when
// its kind cannot be learnt. A FIFO or a device would block a reader or
// never end.
// A name holding a NUL byte is refused before any look: the system would
// end it there and take another file.
std::string input_file_refusal(const std::string& path, std::string_view missing = "does not exist");
// `text` with each NUL byte shown as "<NUL>", for a message.
std::string nul_bytes_shown(std::string_view text);
// Why a name holding a NUL byte is refused: "" for one without.
std::string nul_byte_refusal(std::string_view name);

// Reads the next text line whole into `record` (its line end dropped). A
// line whose text runs past `limit` characters (trailing blanks and tabs
// aside) is never cut: it is taken whole into `record`, counted, and
// refused with the iostat record_too_long, last_error() naming the file,
// the line and the limit. Every reader of text lines reads through here.
inline constexpr std::size_t no_record_limit = static_cast<std::size_t>(-1);
inline constexpr int record_too_long = 1000;  // above every system error number
int read_record(int unit, std::string& record, std::size_t limit = no_record_limit);
// For a reader that must know the very bytes it parsed: `tap` is handed the
// bytes each record read takes from the file, line end included, as they
// were read (an unformatted record with its two length markers). It stays
// with the unit until the close (an empty one removes it).
void set_read_tap(int unit, std::function<void(std::span<const char>)> tap);
// Inode, size and modification time (whole seconds) of the file open on the
// unit, asked of the open file itself; false when there is none.
struct open_file_status {
  std::uint64_t inode = 0;
  long long size = 0;
  long long mtime = 0;
};
bool unit_file_status(int unit, open_file_status& st);
// Number of the last record read on the unit (1 for the first), for messages.
long record_number(int unit);
void rewind_unit(int unit);
// Writes out what the unit holds; the iostat.
int flush_unit(int unit);

// Unformatted sequential records (length-delimited binary records).
int write_unformatted(int unit, std::span<const std::byte> data);
int read_unformatted(int unit, std::vector<std::byte>& data);

}  // namespace record_io
